/*
 * Moves framed messages, with at most one descriptor kept per message, across a socket that
 * preserves message boundaries, and decodes the text payload of reports. The header and payload
 * travel as two parts of a single send, and the receiver splits them again by the fixed header
 * size, so no length field is needed. A received message then goes to the report parser, which
 * reads only its payload. No state is held between calls; the caller owns the socket and the
 * message object.
 */
#include "vekcore_remotecalc_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vek {
namespace rc {

bool SendMessage(int socket, const MessageHeader& header, const void* payload, size_t size, int fd) {
  // Subtracting from the constant keeps a huge size from wrapping round. The header takes 32
  // bytes, so the largest payload is 65536 - 32 = 65504.
  if (size > kMaxMessageBytes - sizeof(header)) return false;
  iovec parts[2];
  parts[0].iov_base = const_cast<MessageHeader*>(&header);
  parts[0].iov_len = sizeof(header);
  parts[1].iov_base = const_cast<void*>(payload);
  parts[1].iov_len = size;

  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = size > 0 ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof(control));
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  for (;;) {
    ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<size_t>(sent) == sizeof(header) + size;
    if (errno != EINTR) return false;
  }
}

// Use out only after kOk: the other results can leave its payload at full size and its fd from an
// earlier call. The fd is overwritten without being closed, so take or close it before reusing the
// object.
ReceiveStatus ReceiveMessage(int socket, Message* out, int timeout_ms) {
  pollfd waiting{socket, POLLIN, 0};
  for (;;) {
    int ready = ::poll(&waiting, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (ready > 0) break;
    if (ready == 0) return ReceiveStatus::kTimeout;
    if (errno != EINTR) return ReceiveStatus::kBroken;
  }

  // Straight into the message's own buffer: a message object used again allocates nothing.
  out->payload.resize(kMaxMessageBytes - sizeof(MessageHeader));
  iovec parts[2] = {{&out->header, sizeof(MessageHeader)}, {out->payload.data(), out->payload.size()}};
  // Room for four descriptors; a fifth makes the kernel set MSG_CTRUNC, which ends in kBroken
  // below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return ReceiveStatus::kClosed;
  if (got < 0) return errno == ECONNRESET ? ReceiveStatus::kClosed : ReceiveStatus::kBroken;

  // Keep the first descriptor passed; close any other, so none leaks.
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // CMSG_LEN(0) is the control header alone: with a 16-byte header, a cmsg_len of 24 gives 8 / 4
    // = 2 descriptors.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (fd < 0) {
        fd = passed;
      } else {
        ::close(passed);
      }
    }
  }
  // Checked only after the descriptors are collected, since even a rejected message may have
  // installed some in this process.
  bool truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  if (truncated || static_cast<size_t>(got) < sizeof(MessageHeader)) {
    if (fd >= 0) ::close(fd);
    return ReceiveStatus::kBroken;
  }
  out->payload.resize(static_cast<size_t>(got) - sizeof(MessageHeader));
  out->fd = fd;
  return ReceiveStatus::kOk;
}

// For the payload a\0{}\0 the scan finds the event at 0 with length 1 and the data at 2 with
// length 2. Both outputs stay untouched on false.
bool ParseReport(const Message& message, std::string* event, std::map<std::string, std::string>* data) {
  const std::vector<char>& p = message.payload;
  const char* texts[2];
  size_t lengths[2];
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    size_t end = at;
    while (end < p.size() && p[end] != '\0') ++end;
    if (end >= p.size()) return false;
    texts[i] = p.data() + at;
    lengths[i] = end - at;
    at = end + 1;
  }
  Json::Value root;
  std::string errors;
  Json::CharReaderBuilder builder;
  // Strict mode also refuses repeated keys and text after the object, so no value silently
  // replaces another.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(texts[1], texts[1] + lengths[1], &root, &errors) || !root.isObject()) return false;
  event->assign(texts[0], lengths[0]);
  data->clear();
  for (const std::string& key : root.getMemberNames()) {
    const Json::Value& value = root[key];
    if (value.isString()) (*data)[key] = value.asString();
  }
  return true;
}

}  // namespace rc
}  // namespace vek
