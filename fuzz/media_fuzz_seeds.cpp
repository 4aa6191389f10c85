// Writes the seed corpora of the media fuzz targets, made by the fixture library:
//   media_fuzz_seeds DIR   ->  DIR/media_decoder/ and DIR/media_rawrgb/
// Each seed starts with the 8 bytes the target reads its choices from, then the file's bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/fixtures/vekfixtures.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteSeed(const std::string& path, const std::vector<uint8_t>& choices, const std::vector<uint8_t>& body) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(choices.data()), static_cast<std::streamsize>(choices.size()));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  return static_cast<bool>(out);
}

}  // namespace

namespace vekfuzz {

int WriteMediaSeeds(const std::string& dir) {
  const std::string decoder_dir = dir + "/media_decoder", raw_dir = dir + "/media_rawrgb";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir(decoder_dir.c_str(), 0755);
  ::mkdir(raw_dir.c_str(), 0755);
  const std::string scratch = dir + "/.scratch";
  int failures = 0;

  // Videos: small ones of each container, rotation and codec, and damaged copies.
  struct Video {
    const char* name;
    const char* ext;
    int type;  // the target's first byte: 0 mp4, 1 mov
    int w, h, frames, rotation;
    vekfixtures::VideoCodec codec;
  };
  const Video videos[] = {
      {"h264_mp4", "mp4", 0, 32, 24, 6, 0, vekfixtures::VideoCodec::kAuto},
      {"h264_mov_r90", "mov", 1, 32, 24, 5, 90, vekfixtures::VideoCodec::kAuto},
      {"mpeg4_mp4_r270", "mp4", 0, 48, 32, 4, 270, vekfixtures::VideoCodec::kMpeg4},
  };
  for (const Video& v : videos) {
    vekfixtures::VideoSpec spec;
    spec.width = v.w;
    spec.height = v.h;
    spec.frames = v.frames;
    spec.rotation = v.rotation;
    spec.gop = 3;
    spec.codec = v.codec;
    const std::string file = scratch + "." + v.ext;
    if (!vekfixtures::WriteVideo(file, spec)) {
      ++failures;
      continue;
    }
    const std::vector<uint8_t> choices = {static_cast<uint8_t>(v.type), 1, 31, 17, 0xE4, 0x1B, 3, 128};
    failures += !WriteSeed(decoder_dir + "/" + v.name, choices, ReadFile(file));
    vekfixtures::WriteTruncatedCopy(file, file + ".t", 0.6);
    failures += !WriteSeed(decoder_dir + "/" + std::string(v.name) + "_truncated", choices, ReadFile(file + ".t"));
    vekfixtures::WriteCorruptedCopy(file, file + ".c", 5);
    failures += !WriteSeed(decoder_dir + "/" + std::string(v.name) + "_corrupted", choices, ReadFile(file + ".c"));
    std::remove((file + ".t").c_str());
    std::remove((file + ".c").c_str());
    std::remove(file.c_str());
  }
  // Stills of each type.
  const std::vector<uint8_t> picture = vekfixtures::FramePicture(24, 16, 5);
  const char* const stills[] = {"jpg", "png", "bmp"};
  for (int i = 0; i < 3; ++i) {
    const std::string file = scratch + "." + stills[i];
    if (!vekfixtures::WriteStill(file, picture.data(), 24, 16)) {
      ++failures;
      continue;
    }
    const std::vector<uint8_t> choices = {static_cast<uint8_t>(2 + i), 0, 11, 7, 0x9C, 0x72, 1, 40};
    failures += !WriteSeed(decoder_dir + "/still_" + stills[i], choices, ReadFile(file));
    std::remove(file.c_str());
  }
  // Raw RGB files: a good one and one whose header claims more than it holds.
  const std::string raw = scratch + ".bin";
  vekfixtures::WriteRawRGB(raw, picture.data(), 24, 16);
  std::vector<uint8_t> bytes = ReadFile(raw);
  const std::vector<uint8_t> raw_choices = {12, 9, 40, 3, 0, 1, 8, 8};
  failures += !WriteSeed(raw_dir + "/raw_24x16", raw_choices, bytes);
  bytes.resize(bytes.size() / 2);
  failures += !WriteSeed(raw_dir + "/raw_short", raw_choices, bytes);
  std::remove(raw.c_str());
  std::printf("media seeds in %s and %s%s\n", decoder_dir.c_str(), raw_dir.c_str(), failures ? " (some failed)" : "");
  return failures == 0 ? 0 : 1;
}

}  // namespace vekfuzz

// In the fuzz build the targets write these seeds themselves (media_seedwriter.cpp).
#ifndef VEK_FUZZ_SEEDS_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: media_fuzz_seeds DIR\n");
    return 2;
  }
  return vekfuzz::WriteMediaSeeds(argv[1]);
}
#endif
