// File-name helpers, the raw RGB file reader and the box text.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_file.h"

namespace {

TEST(FileNames, ExtensionAndDirectory) {
  struct Case {
    const char* path;
    const char* ext;
    const char* dir;
  } cases[] = {
      {"a/b/c.MP4", "MP4", "a/b"}, {"noext", "", ""},        {"dir.d/file", "d/file", "dir.d"}, {"name.", "", ""},
      {"a\\b\\c.png", "png", ""},  {"/root.txt", "txt", ""}, {"x/y.tar.gz", "gz", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::FileExtName(c.path), c.ext) << c.path;
    EXPECT_EQ(vek::GetDirPath(c.path), c.dir) << c.path;
  }
}

// Declared in the public header, ToLowerChar was not exported: a caller outside the library could
// not link it (this program links libvek as a host does).
TEST(FileNames, LowerCasedExtensionThroughTheExportedMapping) {
  std::string ext = vek::FileExtName("a/b/c.MP4");
  std::transform(ext.begin(), ext.end(), ext.begin(), vek::ToLowerChar);
  EXPECT_EQ(ext, "mp4");
}

std::string Int32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<char>(u & 255), static_cast<char>((u >> 8) & 255), static_cast<char>((u >> 16) & 255),
          static_cast<char>(u >> 24)};
}

// A 40-byte header with the size at bytes 4 and 8, then the given pixel bytes.
std::string RawFile(int32_t w, int32_t h, const std::string& pixels) {
  return std::string(4, 'H') + Int32(w) + Int32(h) + std::string(28, 'x') + pixels;
}

TEST(RawRgbFile, ReadsHeaderAndPixels) {
  vek::test::TempDir dir;
  const std::string pixels = "abcdefghijkl";
  const std::string path = dir.Write("two.rgb", RawFile(2, 2, pixels + "trailing bytes are ignored"));
  std::vector<unsigned char> out;
  int w = 0, h = 0;
  ASSERT_TRUE(vek::ParseRawRGBFile(path, out, w, h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::string(out.begin(), out.end()), pixels);
}

// Each failure is logged with the file's path and answers false. The size in the header is
// outside input: it must be positive and its w·h·3 bytes must fit an int and the file, before any
// memory is taken for it.
TEST(RawRgbFile, Failures) {
  vek::test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
    int w, h;
  } cases[] = {
      {"short_header.rgb", std::string(39, 'x'), "read the header failed, file_path:%s", 0, 0},
      {"short_pixels.rgb", RawFile(2, 2, std::string(11, 'p')), "read the contents failed, file_path:%s", 2, 2},
      {"huge_claim.rgb", RawFile(18000, 18000, "ppp"), "read the contents failed, file_path:%s", 18000, 18000},
      {"past_the_cap.rgb", RawFile(20000, 20000, "ppp"), "invalid image size [20000,20000] in the header, file_path:%s",
       20000, 20000},
      {"negative.rgb", RawFile(-2, 2, std::string(12, 'p')), "invalid image size [-2,2] in the header, file_path:%s",
       -2, 2},
      {"zero.rgb", RawFile(4, 0, ""), "invalid image size [4,0] in the header, file_path:%s", 4, 0},
      {"overflow.rgb", RawFile(65536, 65536, "p"), "invalid image size [65536,65536] in the header, file_path:%s",
       65536, 65536},
      // Sides whose product times 3 leaves 64 bits.
      {"overflow64.rgb", RawFile(INT_MAX, INT_MAX, "p"),
       "invalid image size [2147483647,2147483647] in the header, file_path:%s", INT_MAX, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.bytes);
    std::vector<unsigned char> out;
    int w = 0, h = 0;
    vek::test::LogCapture log;
    EXPECT_FALSE(vek::ParseRawRGBFile(path, out, w, h));
    std::string message = c.message;
    message.replace(message.find("%s"), 2, path);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, message)) << log.Dump();
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_TRUE(out.empty());  // nothing allocated for a size the file does not hold
  }

  // A missing file, and a directory named like an image: regular files only.
  for (const std::string& missing : {dir.File("missing.rgb"), dir.path()}) {
    std::vector<unsigned char> out;
    int w = 0, h = 0;
    vek::test::LogCapture log;
    EXPECT_FALSE(vek::ParseRawRGBFile(missing, out, w, h));
    EXPECT_TRUE(log.Has("VEKFUNC", 3, "open the file:" + missing + ", failed")) << log.Dump();
  }

  // The image cap is a setting: a file within it reads, the same file past a lowered cap does not.
  const std::string small = dir.Write("small.rgb", RawFile(4, 4, std::string(48, 'p')));
  std::vector<unsigned char> out;
  int w = 0, h = 0;
  EXPECT_TRUE(vek::ParseRawRGBFile(small, out, w, h));
  vek::SetMaxImageBytes(47);
  EXPECT_FALSE(vek::ParseRawRGBFile(small, out, w, h));
  vek::SetMaxImageBytes(0);
  EXPECT_TRUE(vek::ParseRawRGBFile(small, out, w, h));
}

TEST(BoxText, FormatsLeftTopWidthHeightProbAndIndex) {
  vek::VEKSSDBox_ box{{1, 2, 3, 4}, 5, 0.5f, 0};
  EXPECT_EQ(vek::StringWithBox(box), "box-rc(2.000000,1.000000,3.000000,4.000000),prob(0.500000),idx(5)");
  box = {{-1.5f, 1e30f, 0, 0}, -7, 1.0f, 3};
  const std::string text = vek::StringWithBox(box);
  EXPECT_EQ(text.rfind("box-rc(1000000015047466219876688855040.000000,-1.500000,", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 7), "idx(-7)") << text;
}

}  // namespace
