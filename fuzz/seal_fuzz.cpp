// Sealed containers: the raw bytes through the opener (header, lengths, authentication), and,
// since random bytes never pass the authentication, containers this target seals itself from the
// fuzzed plain text and then alters (one byte flipped, a tail cut) as the first bytes say.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "vekcore/vekcore_seal.h"

namespace {

const unsigned char kKey[32] = {7, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};

void Seeds(const vekfuzz::SeedWriter& write) {
  VEKSetModelKey(kKey, 32);
  std::vector<unsigned char> sealed;
  const std::string plain = "{\"inputs\": [{\"name\": \"data\", \"shape\": [1, 3, 4, 4]}], \"layers\": []}";
  vek::SealModelBytes(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), sealed);
  vekfuzz::Bytes raw = {0};  // mode 0: the bytes as a container
  vekfuzz::Append(raw, sealed);
  write("container", raw);
  vekfuzz::Bytes made = {1, 0, 0};  // mode 1: seal what follows, unaltered
  vekfuzz::Append(made, vekfuzz::ToBytes(plain));
  write("sealed_here", made);
  write("flipped", vekfuzz::Bytes{1, 40, 0, 'a', 'b', 'c'});
  write("cut", vekfuzz::Bytes{1, 0, 5, 'x', 'y', 'z', 'w'});
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool keyed = VEKSetModelKey(kKey, 32) == VEK_OK;
  (void)keyed;
  if (size < 1) return 0;
  std::vector<unsigned char> opened;
  std::string error;
  vek::IsSealedModel(data + 1, size - 1);
  if (data[0] % 2 == 0 || size < 3) {
    vek::OpenSealedModel(data + 1, size - 1, opened, &error);
    return 0;
  }
  std::vector<unsigned char> sealed;
  if (vek::SealModelBytes(data + 3, size - 3, sealed) != VEK_OK) return 0;
  if (data[1] != 0 && !sealed.empty()) sealed[data[1] % sealed.size()] ^= 0x5a;
  if (data[2] != 0) sealed.resize(sealed.size() > data[2] ? sealed.size() - data[2] : 0);
  VEKErrorCode_ ret = vek::OpenSealedModel(sealed.data(), sealed.size(), opened, &error);
  // Unaltered, the round trip must give the plain bytes back.
  if (data[1] == 0 && data[2] == 0 && (ret != VEK_OK || opened.size() != size - 3 ||
                                       (size > 3 && std::memcmp(opened.data(), data + 3, size - 3) != 0))) {
    __builtin_trap();
  }
  return 0;
}
