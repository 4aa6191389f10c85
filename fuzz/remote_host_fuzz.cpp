// The remote child's side of the channel: the messages the core sends, through the host program's
// own serving loop. Input: messages, each a 2-byte little-endian length and its bytes. The entry
// behind it writes what its runtime text asks into the shared memory, as the probe entry does.
#include <sys/mman.h>
#include <sys/socket.h>

#include <json/json.h>

#include "fuzz/fuzz_support.h"

// The host source is compiled into this one so that Serve, g_socket and its types can be used
// directly. Renaming its main keeps it from clashing with the one the fuzzing runtime links in.
#define main vek_remote_host_main
#include "platform/core/vekcore_remotehost.cpp"
#undef main

namespace {

// Bytes the next process call handles: set by FakeRuntime, read by FakeProcess, and cleared for
// each input so that runs don't affect each other through it.
int g_frame_bytes = 0;

// Slot 0 of in and out is the data and slot 1 points to its 64-bit size. A frame size that is
// negative or above the smaller of the two sizes returns 2 before memory is touched. Otherwise
// each byte is inverted, 0 becoming 255, and commands other than 1 still return 2 after the write.
int FakeProcess(VEKHANDLE, unsigned command, void** in, void** out) {
  const uint64_t in_bytes = *static_cast<const uint64_t*>(in[1]), out_bytes = *static_cast<const uint64_t*>(out[1]);
  if (g_frame_bytes < 0 || static_cast<uint64_t>(g_frame_bytes) > std::min(in_bytes, out_bytes)) return 2;
  const auto* src = static_cast<const unsigned char*>(in[0]);
  auto* dst = static_cast<unsigned char*>(out[0]);
  for (int i = 0; i < g_frame_bytes; ++i) dst[i] = static_cast<unsigned char>(255 - src[i]);
  return command == 1 ? 0 : 2;
}

// Needs terminated text, as its length comes from strlen. Text that isn't a JSON object returns
// 18; a missing or non-integer frame_bytes keeps the earlier value. A negative one is stored here
// and refused later by FakeProcess.
int FakeRuntime(VEKHANDLE, const char* json) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(json, json + std::strlen(json), &value, &errors) || !value.isObject()) return 18;
  if (value["frame_bytes"].isInt()) g_frame_bytes = value["frame_bytes"].asInt();
  return 0;
}

int FakeUninit(VEKHANDLE) { return 0; }

void Seeds(const vekfuzz::SeedWriter& write) {
  // The message carries the whole parameter record, so the text is laid over zero bytes, which
  // also terminate it.
  std::string runtime(sizeof(_VEKRCRuntimeParam), '\0');
  std::string text = "{\"frame_bytes\": 100}";
  runtime.replace(0, text.size(), text);
  vekfuzz::Bytes s = vekfuzz::Framed(vek::rc::kMemInfo, 0, 1000, 1000, 0);
  vekfuzz::Append(s, vekfuzz::Framed(vek::rc::kRuntimeParam, 0, 0, 0, 0, runtime));
  vekfuzz::Append(s, vekfuzz::Framed(vek::rc::kDoProcess, 0, 1, 0, 0));
  vekfuzz::Append(s, vekfuzz::Framed(vek::rc::kUninit, 0, 0, 0, 0));
  write("session", s);
  // Asks for processing before any memory sizes are sent, then names sizes of 1048576 each, beyond
  // the 65536 mapped, and ends with type 99.
  vekfuzz::Bytes t = vekfuzz::Framed(vek::rc::kDoProcess, 0, 1, 0, 0);
  vekfuzz::Append(t, vekfuzz::Framed(vek::rc::kMemInfo, 0, 1 << 20, 1 << 20, 0));
  vekfuzz::Append(t, vekfuzz::Framed(99, 0, 0, 0, 0, "junk"));
  write("odd", t);
}
VEK_FUZZ_SEEDS(Seeds);

constexpr size_t kMapped = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 0;
  vekfuzz::SendFramed(pair[1], data, size);
  g_socket = pair[0];
  g_frame_bytes = 0;
  // Mapped once and reused, so the bytes in it carry over from one input to the next.
  static void* base = mmap(nullptr, kMapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  SharedMemory memory;
  memory.base = static_cast<unsigned char*>(base);
  memory.capacity = kMapped;
  // Until a message changes them, input and output get half the mapping each, 32768 bytes.
  memory.input_size = memory.output_size = kMapped / 2;
  Entries entries;
  entries.process = FakeProcess;
  entries.runtime = FakeRuntime;
  entries.uninit = FakeUninit;
  // The handle only has to be non-null; the fake entries ignore it.
  Serve(entries, reinterpret_cast<VEKHANDLE>(1), &memory);
  close(pair[0]);
  close(pair[1]);
  // The descriptor is closed by now, so the host's global must not keep its number.
  g_socket = -1;
  return 0;
}
