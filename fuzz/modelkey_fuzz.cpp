// The model key setting: VEK_MODEL_KEY's hex text, read whenever no key is set. A key that seals
// must open what it sealed.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "vekcore/vekcore_seal.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  write("good", vekfuzz::ToBytes(std::string(64, 'a')));
  write("mixed_case", vekfuzz::ToBytes("00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff"));
  write("short", vekfuzz::ToBytes("abcdef"));
  write("spaced", vekfuzz::ToBytes("0011 2233445566778899aabbccddeeff00112233445566778899aabbccddeeff"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  setenv("VEK_MODEL_KEY", text.c_str(), 1);
  VEKSetModelKey(nullptr, 0);
  const unsigned char plain[] = "{\"layers\": []}";
  std::vector<unsigned char> sealed, opened;
  if (vek::SealModelBytes(plain, sizeof(plain), sealed) == VEK_OK &&
      vek::OpenSealedModel(sealed.data(), sealed.size(), opened, nullptr) != VEK_OK) {
    __builtin_trap();
  }
  unsetenv("VEK_MODEL_KEY");
  return 0;
}
