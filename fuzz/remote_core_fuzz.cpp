// The core's side of the channel: what the child sends (answers, log lines), read by the core's
// receiver and log relay. Input: messages, each a 2-byte little-endian length and its bytes.
#include <sys/socket.h>

#include "fuzz/fuzz_support.h"

#include "platform/core/vekcore_remotecalc.cpp"

namespace {

vekfuzz::Bytes Framed(uint32_t type, int32_t code, uint64_t a, const std::string& payload = "") {
  vek::rc::MessageHeader h{type, code, a, 0, 0};
  vekfuzz::Bytes m(reinterpret_cast<unsigned char*>(&h), reinterpret_cast<unsigned char*>(&h) + sizeof(h));
  m.insert(m.end(), payload.begin(), payload.end());
  vekfuzz::Bytes framed = {static_cast<unsigned char>(m.size() & 0xff), static_cast<unsigned char>(m.size() >> 8)};
  vekfuzz::Append(framed, m);
  return framed;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  vekfuzz::Bytes s = Framed(vek::rc::kInitDone, 0, 0);
  vekfuzz::Append(s, Framed(vek::rc::kLog, 1, 42, std::string("vek.Tag\0source\0a line\0", 23)));
  vekfuzz::Append(s, Framed(vek::rc::kAnswer, 2, 0));
  write("session", s);
  write("bad_log", Framed(vek::rc::kLog, 3, 7, std::string("no\0terminators", 14)));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 0;
  int messages = 0;
  for (size_t at = 0; at + 2 <= size && messages < 64; ++messages) {
    size_t n = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    n = std::min(n, size - at);
    send(pair[1], data + at, n, MSG_NOSIGNAL);
    at += n;
  }
  shutdown(pair[1], SHUT_WR);
  vek::rc::Message message;
  while (vek::rc::ReceiveMessage(pair[0], &message, 0) == vek::rc::ReceiveStatus::kOk) {
    if (message.fd >= 0) close(message.fd);
    message.fd = -1;
    if (message.header.type == vek::rc::kLog) EmitChildLog(message);
  }
  close(pair[0]);
  close(pair[1]);
  return 0;
}
