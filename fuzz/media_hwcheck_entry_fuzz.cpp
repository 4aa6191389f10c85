// The hardware-decode check entry on outside input: the bytes are the start-up text at byte 764
// of a start-up record (filling the whole field, without a terminator, when they are that long),
// then Init, the padded answer and Uninit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vek/vekmediadecoder.h"
#include "vek/vekremotehwdecodecheckentry.h"
#include "vekcore/vekcore_remotecalc.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  write("empty", vekfuzz::ToBytes(""));
  write("no_path", vekfuzz::ToBytes(R"({"other": 1})"));
  write("empty_path", vekfuzz::ToBytes(R"({"file_path": ""})"));
  write("missing_file", vekfuzz::ToBytes(R"({"file_path": "/no/such/clip.mp4"})"));
  write("comment", vekfuzz::ToBytes("// the check\n{\"file_path\": \"\"}"));
  write("path_not_a_text", vekfuzz::ToBytes(R"({"file_path": [1, {"a": null}]})"));
  write("not_an_object", vekfuzz::ToBytes("\"/no/such/clip.mp4\""));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = std::make_unique<_VEKRCParam>();
  std::memset(record.get(), 0, sizeof(*record));
  if (size > 0) {
    std::memcpy(record->startup_json, data, size < sizeof(record->startup_json) ? size : sizeof(record->startup_json));
  }
  VEKHANDLE handle = nullptr;
  if (VEKHWDecodeCheckEntryInit(reinterpret_cast<const unsigned char*>(record.get()), &handle) == VEK_OK) {
    // The area the check gives the answer: the padded length and a terminator.
    static std::vector<char> area(0xFFFFF + 1);
    char* out[1] = {area.data()};
    VEKHWDecodeCheckEntryDoProcess(handle, 0, nullptr, out);
    VEKHWDecodeCheckEntryUninit(handle);
  }
  vek::SetHWDecodeMode(-1);
  return 0;
}
