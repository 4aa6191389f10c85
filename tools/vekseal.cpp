// vekseal: seals model files for the core (structure files as .json.en2 / .json.en, weights in place).
//
//   vekseal keygen                      prints a fresh key (64 hex digits); keep it out of the sources
//   vekseal seal <in> <out>             seals in into out with the key of VEK_MODEL_KEY
//   vekseal check <file>                answers whether file opens with that key
//   --key-file <path>                   reads the key (64 hex digits) from a file instead
//
// The key is read from the environment or a file, never from the command line, where other users
// of the machine could see it; sealed files are opened in memory only and nothing plain is written.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vekcore/vekcore.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vekseal [--key-file PATH] keygen | seal IN OUT | check FILE\n"
               "the key (64 hex digits) comes from VEK_MODEL_KEY or --key-file\n");
  return 2;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Sets the core's key from the key file; without one the core reads VEK_MODEL_KEY itself.
bool LoadKeyFile(const std::string& path) {
  std::vector<unsigned char> text;
  if (!ReadAll(path, text)) {
    std::fprintf(stderr, "vekseal: cannot read the key file %s\n", path.c_str());
    return false;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  unsigned char key[32];
  size_t len = 0;
  bool ok = text.size() == 64 &&
            sodium_hex2bin(key, sizeof(key), reinterpret_cast<const char*>(text.data()), text.size(), nullptr, &len,
                           nullptr) == 0 &&
            len == sizeof(key) && VEKSetModelKey(key, sizeof(key)) == VEK_OK;
  sodium_memzero(key, sizeof(key));
  sodium_memzero(text.data(), text.size());
  if (!ok) std::fprintf(stderr, "vekseal: the key file %s does not hold 64 hex digits\n", path.c_str());
  return ok;
}

const char* Reason(VEKErrorCode_ code) {
  switch (code) {
    case VEK_CORE_KEY_MISSING: return "no key: set VEK_MODEL_KEY or give --key-file";
    case VEK_CORE_KEY_REJECTED: return "the key does not open it (wrong key or altered file)";
    case VEK_CORE_BAD_MODEL: return "not a sealed model";
    default: return "failed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "--key-file") {
    if (!LoadKeyFile(args[1])) return 1;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  if (sodium_init() < 0) {
    std::fprintf(stderr, "vekseal: the cipher library did not start\n");
    return 1;
  }
  if (args[0] == "keygen" && args.size() == 1) {
    std::printf("%s\n", vek::NewModelKeyHex().c_str());
    return 0;
  }
  if (args[0] == "seal" && args.size() == 3) {
    std::vector<unsigned char> plain, sealed;
    if (!ReadAll(args[1], plain)) {
      std::fprintf(stderr, "vekseal: cannot read %s\n", args[1].c_str());
      return 1;
    }
    if (vek::IsSealedModel(plain.data(), plain.size())) {
      std::fprintf(stderr, "vekseal: %s is sealed already\n", args[1].c_str());
      return 1;
    }
    VEKErrorCode_ ret = vek::SealModelBytes(plain.data(), plain.size(), sealed);
    sodium_memzero(plain.data(), plain.size());
    if (ret != VEK_OK) {
      std::fprintf(stderr, "vekseal: %s: %s\n", args[1].c_str(), Reason(ret));
      return 1;
    }
    if (!WriteAll(args[2], sealed)) {
      std::fprintf(stderr, "vekseal: cannot write %s\n", args[2].c_str());
      return 1;
    }
    std::printf("sealed %s -> %s (%zu bytes)\n", args[1].c_str(), args[2].c_str(), sealed.size());
    return 0;
  }
  if (args[0] == "check" && args.size() == 2) {
    std::vector<unsigned char> sealed, plain;
    if (!ReadAll(args[1], sealed)) {
      std::fprintf(stderr, "vekseal: cannot read %s\n", args[1].c_str());
      return 1;
    }
    VEKErrorCode_ ret = vek::OpenSealedModel(sealed.data(), sealed.size(), plain, nullptr);
    if (!plain.empty()) sodium_memzero(plain.data(), plain.size());
    if (ret != VEK_OK) {
      std::fprintf(stderr, "vekseal: %s: %s\n", args[1].c_str(), Reason(ret));
      return 1;
    }
    std::printf("%s opens with the key (%zu plain bytes)\n", args[1].c_str(), plain.size());
    return 0;
  }
  return Usage();
}
