// The core's side of the channel: what the child sends (answers, log lines), read by the core's
// receiver and log relay. Input: messages, each a 2-byte little-endian length and its bytes.
#include <sys/socket.h>

#include "fuzz/fuzz_support.h"

#include "platform/core/vekcore_remotecalc.cpp"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  vekfuzz::Bytes s = vekfuzz::Framed(vek::rc::kInitDone, 0, 0, 0, 0);
  vekfuzz::Append(s, vekfuzz::Framed(vek::rc::kLog, 1, 42, 0, 0, std::string("vek.Tag\0source\0a line\0", 23)));
  vekfuzz::Append(s, vekfuzz::Framed(vek::rc::kAnswer, 2, 0, 0, 0));
  write("session", s);
  write("bad_log", vekfuzz::Framed(vek::rc::kLog, 3, 7, 0, 0, std::string("no\0terminators", 14)));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 0;
  vekfuzz::SendFramed(pair[1], data, size);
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
