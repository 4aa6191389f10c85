// vekcli's PPM reader: the header's size is checked against the file before anything is allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alloccount.h"
#include "support/tempdir.h"
#include "tools/vekcli/vekcli.h"

namespace {

std::string Ppm(int w, int h, const std::string& pixels) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pixels;
}

TEST(PpmReader, ReadsWhatTheFileHoldsAndRefusesWhatItDoesNot) {
  vek::test::TempDir dir;
  std::vector<unsigned char> rgb;
  int w = 0, h = 0;
  ASSERT_TRUE(vekcli::ReadPPM(dir.Write("ok.ppm", Ppm(2, 1, "abcdef")), rgb, w, h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::string(rgb.begin(), rgb.end()), "abcdef");

  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one byte short", Ppm(2, 1, "abcde")},
      // A 16384 x 16384 header on a few bytes used to allocate 805 MB before the read failed.
      {"huge claim", Ppm(16384, 16384, "abc")},
      {"zero size", Ppm(0, 4, "")},
      {"too wide", Ppm(16385, 1, std::string(16385 * 3, 'x'))},
      {"not 255", "P6\n1 1\n65535\nabcdef"},
      {"no header", "P3\n1 1\n255\n1 2 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> out;
    const std::string path = dir.Write("bad.ppm", c.bytes);
    vek::test::AllocationCounter count;
    count.Start();
    EXPECT_FALSE(vekcli::ReadPPM(path, out, w, h));
    count.Stop();
    if (vek::test::AllocationCounter::Available()) {
      EXPECT_LT(count.largest(), size_t(1) << 20) << "allocated for a size the file does not hold";
    }
  }
  // A directory named like an image.
  EXPECT_FALSE(vekcli::ReadPPM(dir.path(), rgb, w, h));
}

}  // namespace
