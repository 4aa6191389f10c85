// The context record: JSON text through JsonToVEKInitParam (strict and lenient), the contexts it
// makes and their description read back; and the raw VEKInitParam_ bytes through VEKInitialize.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "vekcore/vekcore.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  write("cpu", vekfuzz::ToBytes("{\"device\": \"cpu\", \"threads\": 2, \"device_index\": 0}"));
  write("opengl", vekfuzz::ToBytes("{\"device\": \"opengl\", \"threads\": 0, \"device_index\": 1}"));
  // Has no device and gives the thread count as text, to set the strict and lenient readings
  // apart.
  write("lenient", vekfuzz::ToBytes("{\"threads\": \"many\"}"));
  // The NUL ends the JSON half; the bytes behind it are a record copied straight from memory,
  // which reaches VEKInitialize without passing the JSON reader.
  vekfuzz::Bytes raw = vekfuzz::ToBytes("{}");
  raw.push_back(0);
  VEKInitParam_ p{VEK_DEVICE_CPU, 3, 0, 0};
  raw.insert(raw.end(), reinterpret_cast<unsigned char*>(&p), reinterpret_cast<unsigned char*>(&p) + sizeof(p));
  write("raw_record", raw);
}
VEK_FUZZ_SEEDS(Seeds);

// Shared by both halves of the input. A record that VEKInitialize refuses ends here, with no
// context to release.
void TryContext(const VEKInitParam_& param) {
  VEKHANDLE ctx = nullptr;
  if (VEKInitialize(param, &ctx) != VEK_OK) return;
  Json::Value json;
  VEKInitParam_ back;
  // Only a description that was produced and then refused by the strict reader traps; the values
  // read back are not compared with the originals.
  if (vek::GenerateInitParamJsonObject(ctx, VEK_RUNNING_MODE_CPU, json) == VEK_OK &&
      vek::JsonToVEKInitParam(json, true, &back) != VEK_OK) {
    __builtin_trap();  // a context's own description must read back
  }
  VEKUninitialize(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  vekfuzz::Bytes rest;
  vekfuzz::SplitAtNul(data, size, text, rest);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    for (bool strict : {true, false}) {
      VEKInitParam_ param;
      if (vek::JsonToVEKInitParam(root, strict, &param) == VEK_OK) TryContext(param);
    }
  }
  // Shorter remainders are skipped and extra bytes ignored. The copy avoids reading the record at
  // an unaligned address, and its fields can hold any bit pattern.
  if (rest.size() >= sizeof(VEKInitParam_)) {
    VEKInitParam_ param;
    std::memcpy(&param, rest.data(), sizeof(param));
    TryContext(param);
  }
  return 0;
}
