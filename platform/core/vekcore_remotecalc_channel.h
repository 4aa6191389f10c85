// The messages between the core and its remote host program, over one SOCK_SEQPACKET socket pair
// (message boundaries kept, in order, a shared-memory descriptor passed along when it changes).
// Built into both vek_core and vek_remote_host; not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vek {
namespace rc {

enum MessageType : uint32_t {
  kStart = 1,     // core → host: payload the start-up record, fd the shared memory; a, b, c sizes
  kInitDone,      // host → core: code = the initialisation entry's answer
  kMemInfo,       // core → host: a input size, b output size, c mapped size; fd when replaced
  kDoProcess,     // core → host: a = command
  kRuntimeParam,  // core → host: payload the runtime-parameter record
  kUninit,        // core → host: release the entry, then end
  kAnswer,        // host → core: code = the entry's answer
  kLog,           // host → core: code = level, a = line; payload tag \0 source \0 text \0
  kReport,        // host → core: code = level; payload event \0 data \0 (data a JSON object of texts)
};

struct MessageHeader {
  uint32_t type;
  int32_t code;
  uint64_t a;
  uint64_t b;
  uint64_t c;
};

// Largest message either side sends or accepts (the start-up record is the largest).
constexpr size_t kMaxMessageBytes = 64 * 1024;
// Size of the shared memory the child maps before the first resize.
constexpr size_t kInitialSharedBytes = 4096;

struct Message {
  MessageHeader header{};
  std::vector<char> payload;
  int fd = -1;  // a descriptor passed with the message, owned by the receiver
};

enum class ReceiveStatus { kOk, kClosed, kTimeout, kBroken };

// Sends one message; false when the peer is gone. Never raises SIGPIPE.
bool SendMessage(int socket, const MessageHeader& header, const void* payload = nullptr, size_t size = 0, int fd = -1);
// Waits at most timeout_ms (negative: without limit) for one message. kBroken: a message shorter
// than its header, longer than kMaxMessageBytes, or a read error.
ReceiveStatus ReceiveMessage(int socket, Message* message, int timeout_ms);

// A report message's event and data; false when the payload is not two terminated texts or the
// data is not a JSON object (values that are not texts are dropped).
bool ParseReport(const Message& message, std::string* event, std::map<std::string, std::string>* data);

// Bounded length of a text field that may lack its terminator.
inline size_t FieldLength(const char* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != '\0') ++n;
  return n;
}

}  // namespace rc
}  // namespace vek
