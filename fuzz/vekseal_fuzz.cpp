// vekseal's inputs: the key file and the file it seals or checks (the key text, a NUL byte, the
// file's bytes), through the program's own commands.
#include "fuzz/fuzz_support.h"

#define main vekseal_main
#include "tools/vekseal.cpp"
#undef main

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  vekfuzz::Bytes b = vekfuzz::ToBytes(std::string(64, '1') + "\n");
  b.push_back(0);
  vekfuzz::Append(b, vekfuzz::ToBytes("{\"layers\": []}"));
  write("key_and_plain", b);
  vekfuzz::Bytes bad = vekfuzz::ToBytes("not hex at all");
  bad.push_back(0);
  bad.push_back('x');
  write("bad_key", bad);
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string key;
  vekfuzz::Bytes file;
  vekfuzz::SplitAtNul(data, size, key, file);
  const std::string dir = vekfuzz::ScratchDir();
  const std::string key_path = dir + "/key", in = dir + "/in", out = dir + "/out";
  vekfuzz::ScratchFile(reinterpret_cast<const uint8_t*>(key.data()), key.size(), "");
  std::rename((dir + "/input").c_str(), key_path.c_str());
  vekfuzz::ScratchFile(file.data(), file.size(), "");
  std::rename((dir + "/input").c_str(), in.c_str());
  std::string a0 = "vekseal", a1 = "--key-file", c1 = "check", s1 = "seal";
  char* check[] = {&a0[0], &a1[0], const_cast<char*>(key_path.c_str()), &c1[0], const_cast<char*>(in.c_str()), nullptr};
  char* seal[] = {&a0[0], &a1[0], const_cast<char*>(key_path.c_str()), &s1[0], const_cast<char*>(in.c_str()),
                  const_cast<char*>(out.c_str()), nullptr};
  vekseal_main(5, check);
  if (vekseal_main(6, seal) == 0) {
    char* again[] = {&a0[0], &a1[0], const_cast<char*>(key_path.c_str()), &c1[0], const_cast<char*>(out.c_str()), nullptr};
    if (vekseal_main(5, again) != 0) __builtin_trap();  // what it sealed must open with the same key
  }
  VEKSetModelKey(nullptr, 0);
  return 0;
}
