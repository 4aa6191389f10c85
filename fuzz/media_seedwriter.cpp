// The seeds of the media targets, through the support library: the fixture library writes both
// corpora into a scratch directory (media_fuzz_seeds.cpp), and the target hands over its own.
// VEK_MEDIA_SEED_DIR names the target's corpus ("media_decoder" or "media_rawrgb").
#include <dirent.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"

namespace vekfuzz {
int WriteMediaSeeds(const std::string& dir);
}

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  const std::string dir = vekfuzz::ScratchDir() + "/media_seeds";
  vekfuzz::WriteMediaSeeds(dir);
  const std::string mine = dir + "/" VEK_MEDIA_SEED_DIR;
  if (DIR* d = opendir(mine.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(mine + "/" + e->d_name, std::ios::binary);
      write(e->d_name, vekfuzz::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    closedir(d);
  }
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace
