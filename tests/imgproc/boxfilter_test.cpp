#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imgproc/filter_fixtures.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::RandomBytes;
using vek::test::RandomFloats;
using vek::test::SteppedImage;

// Where padded coordinate p reads for the box filter: border 0 replicates, anything else
// reflects without repeating the edge, folding back by whole lengths when the window is wider.
int BoxRead(int p, int n, int border) {
  if (p >= 0 && p < n) return p;
  if (border == 0) return p < 0 ? 0 : n - 1;
  if (p < 0) {
    int q = -p;
    while (q >= n) q -= n;
    return q;
  }
  int q = 2 * n - 2 - p;
  while (q < 0) q += n;
  return q;
}

// Window totals straight from the definition (no running sums).
template <class T>
std::vector<double> WindowTotals(const std::vector<T>& src, int src_step, int c, int w, int h, int kx, int ky,
                                 int border) {
  std::vector<double> out(static_cast<size_t>(w) * h * c);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        double s = 0;
        for (int j = 0; j < ky; ++j)
          for (int i = 0; i < kx; ++i) {
            const int sy = BoxRead(y - ky / 2 + j, h, border), sx = BoxRead(x - kx / 2 + i, w, border);
            s += src[static_cast<size_t>(sy) * src_step + sx * c + k];
          }
        out[(static_cast<size_t>(y) * w + x) * c + k] = s;
      }
  return out;
}

// Elements of a row that a path converts in vector blocks (the rest uses the scalar rule).
int VectorBlock(int path, bool bytes) {
  if (path == VEK_SIMD_AVX2) return bytes ? 16 : 8;
  if (path == VEK_SIMD_SSE42) return bytes ? 8 : 4;
  return 0;
}

unsigned char ByteMean(int64_t s, int64_t d, bool vector_rule) {
  const int64_t half = d / 2;
  if (vector_rule) {
    const float v = static_cast<float>(s + half) * static_cast<float>(1.0 / d);
    const long r = std::lrintf(v);
    return static_cast<unsigned char>(r < 0 ? 0 : r > 255 ? 255 : r);
  }
  const double v = static_cast<double>(static_cast<float>(s + half) / static_cast<float>(d)) + 0.5;
  return v >= 255 ? 255 : static_cast<unsigned char>(v);
}

struct BoxCase {
  int w, h, c, kx, ky;
  bool normalize;
  int border;
};

const BoxCase kCases[] = {
    {1, 1, 1, 1, 1, true, 2},    {1, 5, 1, 3, 3, true, 2},    {5, 1, 3, 3, 3, true, 0},     {21, 7, 1, 2, 2, true, 2},
    {21, 7, 1, 2, 2, true, 0},   {13, 11, 3, 3, 3, true, 2},  {13, 11, 3, 31, 31, true, 2}, {3, 4, 1, 9, 1, false, 2},
    {17, 9, 2, 4, 5, true, 2},   {37, 23, 4, 5, 3, false, 0}, {33, 40, 3, 9, 9, true, 2},   {70, 50, 1, 7, 6, true, 1},
    {29, 31, 4, 1, 12, true, 0}, {40, 3, 1, 64, 2, true, 2},  {45, 6, 2, 301, 3, true, 2},
};

class BoxFilterPaths : public vek::test::SimdPathTest {};

// Every path gives the window means of the definition, with its own rounding in its vector
// blocks, on odd sizes, both borders, windows wider than the image and gapped rows.
TEST_P(BoxFilterPaths, BytesMatchTheDefinition) {
  for (const BoxCase& t : kCases) {
    SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << "x" << t.c << " k=" << t.kx << "x" << t.ky
                                    << " norm=" << t.normalize << " border=" << t.border);
    const int n = t.w * t.c, src_step = n + 2;
    const auto src = RandomBytes(static_cast<size_t>(src_step) * t.h, 11 + t.w);
    SteppedImage<unsigned char> dst(t.w, t.h, t.c, n + 3, 0xA5);
    vek::BoxfilterUchar(const_cast<unsigned char*>(src.data()), dst.ptr(), src_step, dst.step, t.c, t.w, t.h, t.kx,
                        t.ky, -1, -1, t.normalize, t.border, nullptr);
    const auto sums = WindowTotals(src, src_step, t.c, t.w, t.h, t.kx, t.ky, t.border);
    const int block = VectorBlock(GetParam(), true);
    const int vector_end = block ? n / block * block : 0;
    const int64_t d = t.normalize ? static_cast<int64_t>(t.kx) * t.ky : 1;
    for (int y = 0; y < t.h; ++y)
      for (int e = 0; e < n; ++e) {
        const auto s = static_cast<int64_t>(sums[static_cast<size_t>(y) * n + e]);
        ASSERT_EQ(dst.data[static_cast<size_t>(y) * dst.step + e], ByteMean(s, d, e < vector_end))
            << "row " << y << " element " << e;
      }
    EXPECT_TRUE(dst.GapsUntouched());
  }
}

TEST_P(BoxFilterPaths, FloatsMatchTheDefinitionAndTheScalarPath) {
  for (const BoxCase& t : kCases) {
    if (t.c == 2) continue;
    SCOPED_TRACE(testing::Message() << t.w << "x" << t.h << "x" << t.c << " k=" << t.kx << "x" << t.ky
                                    << " norm=" << t.normalize << " border=" << t.border);
    const int n = t.w * t.c, src_step = n + 2;
    const auto src = RandomFloats(static_cast<size_t>(src_step) * t.h, 5 + t.h);
    auto run = [&] {
      SteppedImage<float> dst(t.w, t.h, t.c, n + 3, -7.5f);
      vek::BoxfilterFloat(const_cast<float*>(src.data()), dst.ptr(), src_step, dst.step, t.c, t.w, t.h, t.kx, t.ky, -1,
                          -1, t.normalize, t.border, nullptr);
      EXPECT_TRUE(dst.GapsUntouched());
      return dst.Packed();
    };
    const auto got = run();
    std::vector<float> scalar;
    WithScalar([&] { scalar = run(); });
    const auto sums = WindowTotals(src, src_step, t.c, t.w, t.h, t.kx, t.ky, t.border);
    const double d = t.normalize ? static_cast<double>(t.kx) * t.ky : 1.0;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_NEAR(got[i], sums[i] / d, 1e-4 * (1 + std::fabs(sums[i]))) << "element " << i;
      // The paths share their sums; only the division by the area may differ, in the last bit.
      if (t.normalize) {
        ASSERT_NEAR(got[i], scalar[i], 2.5e-7 * std::fabs(scalar[i])) << "element " << i;
      } else {
        ASSERT_EQ(got[i], scalar[i]) << "element " << i;
      }
    }
  }
}

// Flat images stay flat for any odd window, however large, and the result always covers the
// image and nothing else.
TEST_P(BoxFilterPaths, FlatStaysFlatForEveryOddWindow) {
  const int w = 23, h = 17, c = 3;
  const std::vector<unsigned char> bytes(static_cast<size_t>(w) * h * c, 77);
  const std::vector<float> floats(bytes.size(), 0.3f);
  for (int k : {1, 3, 5, 15, 41, 201}) {
    SCOPED_TRACE(testing::Message() << "window " << k);
    SteppedImage<unsigned char> b(w, h, c, w * c + 5, 1);
    vek::BoxfilterUchar(const_cast<unsigned char*>(bytes.data()), b.ptr(), w * c, b.step, c, w, h, k, k, -1, -1, true,
                        2, nullptr);
    EXPECT_EQ(b.Packed(), bytes);
    EXPECT_TRUE(b.GapsUntouched());
    SteppedImage<float> f(w, h, c, w * c + 5, 1.0f);
    vek::BoxfilterFloat(const_cast<float*>(floats.data()), f.ptr(), w * c, f.step, c, w, h, k, k, -1, -1, true, 0,
                        nullptr);
    for (float v : f.Packed()) ASSERT_NEAR(v, 0.3f, 1e-5f);
    EXPECT_TRUE(f.GapsUntouched());
  }
}

// A window of odd area rounds the mean up; the sums sit once in a vector block (x = 2) and once
// in a row tail (x = 18) so both rules are exercised.
TEST_P(BoxFilterPaths, OddAreaRoundsUp) {
  const int w = 21, h = 5;
  for (int s : {9, 10, 13, 18, 19}) {
    std::vector<unsigned char> src(static_cast<size_t>(w) * h, 0), dst(src.size(), 0);
    src[2 * w + 2] = static_cast<unsigned char>(s);
    src[2 * w + 18] = static_cast<unsigned char>(s);
    vek::BoxfilterUchar(src.data(), dst.data(), w, w, 1, w, h, 3, 3, -1, -1, true, 2, nullptr);
    const int expected = (s + 8) / 9;
    EXPECT_EQ(dst[2 * w + 2], expected) << "sum " << s;
    EXPECT_EQ(dst[2 * w + 18], expected) << "sum " << s;
  }
}

// An even area adds half the divisor and rounds again: a flat image gains one in the scalar rule;
// the vector blocks gain one only on odd values.
TEST_P(BoxFilterPaths, EvenAreaOnFlatImages) {
  const int w = 21, h = 4;
  const int vector_end = VectorBlock(GetParam(), true) ? 16 : 0;
  for (int value : {100, 101, 255}) {
    std::vector<unsigned char> src(static_cast<size_t>(w) * h, static_cast<unsigned char>(value)), dst(src.size());
    vek::BoxfilterUchar(src.data(), dst.data(), w, w, 1, w, h, 2, 2, -1, -1, true, 2, nullptr);
    for (int x = 0; x < w; ++x) {
      const int plus_one = value == 255 ? 255 : value + 1;
      const int expected = x < vector_end && value % 2 == 0 ? value : plus_one;
      EXPECT_EQ(dst[w + x], expected) << "value " << value << " x " << x;
    }
  }
}

TEST_P(BoxFilterPaths, OneByOneKeepsBytesAndSumsSaturate) {
  const int w = 19, h = 6, c = 2;
  const auto src = RandomBytes(static_cast<size_t>(w) * h * c, 3);
  std::vector<unsigned char> dst(src.size());
  for (bool normalize : {true, false}) {
    vek::BoxfilterUchar(const_cast<unsigned char*>(src.data()), dst.data(), w * c, w * c, c, w, h, 1, 1, -1, -1,
                        normalize, 2, nullptr);
    EXPECT_EQ(dst, src) << "normalize " << normalize;
  }
  std::vector<unsigned char> flat(static_cast<size_t>(w) * h, 100), sum(flat.size());
  vek::BoxfilterUchar(flat.data(), sum.data(), w, w, 1, w, h, 3, 3, -1, -1, false, 2, nullptr);
  EXPECT_EQ(sum, std::vector<unsigned char>(flat.size(), 255));
}

// In place gives what separate buffers give, whether the horizontal sums are kept whole
// (short image) or as a ring of rows (tall image).
TEST_P(BoxFilterPaths, InPlaceMatchesSeparateBuffers) {
  for (int h : {6, 40}) {
    const int w = 27, c = 3;
    const auto bytes = RandomBytes(static_cast<size_t>(w) * h * c, h);
    std::vector<unsigned char> sep(bytes.size()), in_place = bytes;
    vek::BoxfilterUchar(const_cast<unsigned char*>(bytes.data()), sep.data(), w * c, w * c, c, w, h, 9, 9, -1, -1, true,
                        2, nullptr);
    vek::BoxfilterUchar(in_place.data(), in_place.data(), w * c, w * c, c, w, h, 9, 9, -1, -1, true, 2, nullptr);
    EXPECT_EQ(in_place, sep) << "h " << h;

    const auto floats = RandomFloats(bytes.size(), h);
    std::vector<float> fsep(floats.size()), fin = floats;
    vek::BoxfilterFloat(const_cast<float*>(floats.data()), fsep.data(), w * c, w * c, c, w, h, 9, 9, -1, -1, true, 0,
                        nullptr);
    vek::BoxfilterFloat(fin.data(), fin.data(), w * c, w * c, c, w, h, 9, 9, -1, -1, true, 0, nullptr);
    EXPECT_EQ(fin, fsep) << "h " << h;
  }
}

// The destination step is honoured by both element types (dst rows h*c apart here, wider than the
// source rows), in every path.
TEST_P(BoxFilterPaths, DestinationStepIsHonoured) {
  const int w = 3, h = 6, c = 1;
  const auto bytes = RandomBytes(static_cast<size_t>(w) * h, 9);
  std::vector<unsigned char> packed(bytes.size());
  vek::BoxfilterUchar(const_cast<unsigned char*>(bytes.data()), packed.data(), w, w, c, w, h, 3, 3, -1, -1, true, 2,
                      nullptr);
  SteppedImage<unsigned char> stepped(w, h, c, h * c, 0xEE);
  vek::BoxfilterUchar(const_cast<unsigned char*>(bytes.data()), stepped.ptr(), w, h * c, c, w, h, 3, 3, -1, -1, true, 2,
                      nullptr);
  EXPECT_EQ(stepped.Packed(), packed);
  EXPECT_TRUE(stepped.GapsUntouched());

  const auto floats = RandomFloats(bytes.size(), 9);
  std::vector<float> fpacked(floats.size());
  vek::BoxfilterFloat(const_cast<float*>(floats.data()), fpacked.data(), w, w, c, w, h, 3, 3, -1, -1, true, 2, nullptr);
  SteppedImage<float> fstepped(w, h, c, h * c, -1.0f);
  vek::BoxfilterFloat(const_cast<float*>(floats.data()), fstepped.ptr(), w, h * c, c, w, h, 3, 3, -1, -1, true, 2,
                      nullptr);
  EXPECT_EQ(fstepped.Packed(), fpacked);
  EXPECT_TRUE(fstepped.GapsUntouched());
}

// A one-pixel-wide image reads its only column for every horizontal tap; the rows show each
// border rule.
TEST_P(BoxFilterPaths, OnePixelWideColumn) {
  float src[4] = {10, 20, 30, 40};
  struct {
    int border;
    float expected[4];
  } cases[] = {{2, {150, 180, 270, 300}}, {1, {150, 180, 270, 300}}, {0, {120, 180, 270, 330}}};
  for (const auto& t : cases) {
    float dst[4] = {};
    vek::BoxfilterFloat(src, dst, 1, 1, 1, 1, 4, 3, 3, -1, -1, false, t.border, nullptr);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dst[y], t.expected[y]) << "border " << t.border << " row " << y;
  }
}

// A window of 9 on a row of 3 folds back and forth: column 0 reads columns 1 0 2 1 0 1 2 1 0.
TEST_P(BoxFilterPaths, WindowWiderThanTheImageFolds) {
  float src[3] = {1, 10, 100}, dst[3] = {};
  vek::BoxfilterFloat(src, dst, 3, 3, 1, 3, 1, 9, 1, -1, -1, false, 2, nullptr);
  EXPECT_EQ(dst[0], 243);
  EXPECT_EQ(dst[1], 333);
  EXPECT_EQ(dst[2], 342);
}

TEST_P(BoxFilterPaths, WrongChannelsAreLoggedByThePathThatRuns) {
  const char* tag = GetParam() == VEK_SIMD_SSE42 ? "VEKImgProc_SSE" : "VEKImgProc";
  const char* source = GetParam() == VEK_SIMD_AVX2    ? "vekimgproc_avx"
                       : GetParam() == VEK_SIMD_SSE42 ? "vekimgproc_sse"
                                                      : "vekimgproc";
  std::vector<float> fsrc(5 * 4 * 2, 1.0f), fdst(fsrc.size(), -3.0f);
  vek::test::LogCapture log;
  vek::BoxfilterFloat(fsrc.data(), fdst.data(), 10, 10, 2, 5, 4, 3, 3, -1, -1, true, 2, nullptr);
  vek::test::LogLine line;
  ASSERT_TRUE(log.Find("wrong Channels\r\n", &line)) << log.Dump();
  EXPECT_EQ(line.tag, tag);
  EXPECT_EQ(line.level, 3);
  EXPECT_EQ(line.source, source);
  EXPECT_EQ(fdst, std::vector<float>(fsrc.size(), -3.0f));

  log.Clear();
  std::vector<unsigned char> bsrc(5 * 4 * 5, 9), bdst(bsrc.size(), 0);
  vek::BoxfilterUchar(bsrc.data(), bdst.data(), 25, 25, 5, 5, 4, 3, 3, -1, -1, true, 2, nullptr);
  EXPECT_TRUE(log.Has(tag, 3, "wrong Channels\r\n")) << log.Dump();
  EXPECT_EQ(bdst, std::vector<unsigned char>(bsrc.size(), 0));
}

VEK_INSTANTIATE_SIMD_PATHS(BoxFilterPaths);

// Null buffers, sizes below 1 and byte windows too large for 32-bit totals are refused before any
// read or write.
TEST(BoxFilterArguments, RefusedWithoutTouchingBuffers) {
  std::vector<unsigned char> src(16, 5), dst(16, 0);
  struct {
    unsigned char* src;
    unsigned char* dst;
    int w, h, kx, ky;
    const char* text;
  } cases[] = {
      {nullptr, dst.data(), 4, 4, 3, 3, "img_boxfilter_uchar src or dst is NULL"},
      {src.data(), nullptr, 4, 4, 3, 3, "img_boxfilter_uchar src or dst is NULL"},
      {src.data(), dst.data(), 0, 4, 3, 3, "img_boxfilter_uchar wrong size (w,h,kx,ky)-(0,4,3,3)"},
      {src.data(), dst.data(), 4, -1, 3, 3, "img_boxfilter_uchar wrong size (w,h,kx,ky)-(4,-1,3,3)"},
      {src.data(), dst.data(), 4, 4, 0, 3, "img_boxfilter_uchar wrong size (w,h,kx,ky)-(4,4,0,3)"},
      {src.data(), dst.data(), 4, 4, 3, -5, "img_boxfilter_uchar wrong size (w,h,kx,ky)-(4,4,3,-5)"},
      {src.data(), dst.data(), 4, 4, 4097, 2049, "img_boxfilter_uchar wrong size (w,h,kx,ky)-(4,4,4097,2049)"},
  };
  for (const auto& t : cases) {
    vek::test::LogCapture log;
    vek::BoxfilterUchar(t.src, t.dst, 4, 4, 1, t.w, t.h, t.kx, t.ky, -1, -1, true, 2, nullptr);
    EXPECT_TRUE(log.Has("VEKImgProc", 3, t.text)) << log.Dump();
    EXPECT_EQ(dst, std::vector<unsigned char>(16, 0));
  }
  std::vector<float> fsrc(16, 1.0f), fdst(16, 0.0f);
  vek::test::LogCapture log;
  vek::BoxfilterFloat(fsrc.data(), fdst.data(), 4, 4, 1, 4, 4, 3, 0, -1, -1, true, 2, nullptr);
  EXPECT_TRUE(log.Has("VEKImgProc", 3, "img_boxfilter_float wrong size (w,h,kx,ky)-(4,4,3,0)")) << log.Dump();
  EXPECT_EQ(fdst, std::vector<float>(16, 0.0f));
}

// Scratch that cannot be had (a border table beyond 2 GB) is noticed: nothing is written and
// every block taken goes back to the pool.
TEST(BoxFilterArguments, MissingScratchWritesNothing) {
  vek::VEKBusinessMemPool pool;
  std::vector<float> src(16, 1.0f), dst(16, 0.0f);
  vek::test::LogCapture log;
  vek::BoxfilterFloat(src.data(), dst.data(), 4, 4, 1, 4, 4, 1100000001, 1, -1, -1, true, 2, &pool);
  EXPECT_TRUE(log.Has("VEKMalloc", 3, "VEKMalloc fail")) << log.Dump();
  EXPECT_EQ(dst, std::vector<float>(16, 0.0f));
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

class BoxFilterPool : public vek::test::SimdPathTest {};

// Each path asks the pool for its six blocks (the first five at their sizes, the scalar paths and
// the AVX2 float path rounded up past the next 1 KB), returns them all, and reuses them on the
// next call. The sixth holds the ring of horizontal sums the window needs, not the whole frame's.
TEST_P(BoxFilterPool, BlocksHaveTheirSizesAndAreReused) {
  const int w = 10, h = 40, c = 3, kx = 3, ky = 5;
  for (bool bytes : {true, false}) {
    SCOPED_TRACE(bytes ? "bytes" : "floats");
    const bool rounded = GetParam() == VEK_SIMD_SCALAR || (GetParam() == VEK_SIMD_AVX2 && !bytes);
    const int e = bytes ? 1 : 4, sum = 4, diff = bytes ? 2 : 4;
    const int sizes[] = {(w + 2 * (kx / 2)) * 4, (h + 2 * (ky / 2)) * 4, w * c * sum, (w - 1) * c * diff,
                         (w + 2 * (kx / 2)) * c * e};
    const int whole_frame = w * c * h * sum;
    vek::VEKBusinessMemPool pool;
    std::vector<unsigned char> b(static_cast<size_t>(w) * h * c, 4), bd(b.size());
    std::vector<float> f(b.size(), 1.0f), fd(f.size());
    for (int call = 0; call < 2; ++call) {
      if (bytes) {
        vek::BoxfilterUchar(b.data(), bd.data(), w * c, w * c, c, w, h, kx, ky, -1, -1, true, 2, &pool);
      } else {
        vek::BoxfilterFloat(f.data(), fd.data(), w * c, w * c, c, w, h, kx, ky, -1, -1, true, 2, &pool);
      }
      EXPECT_EQ(pool.BlocksInUse(), 0u);
      EXPECT_EQ(pool.BlockCount(), 6u);
    }
    std::vector<void*> taken;
    for (int size : sizes) taken.push_back(VEKMalloc(rounded ? vek::AlignSize1K(size) : size, &pool));
    EXPECT_EQ(pool.BlockCount(), 6u) << "every block was one of the filter's";
    taken.push_back(VEKMalloc(rounded ? vek::AlignSize1K(whole_frame) : whole_frame, &pool));
    EXPECT_EQ(pool.BlockCount(), 7u) << "no block held the whole frame's sums";
    for (void* p : taken) VEKFree(&p, &pool);
  }
}

VEK_INSTANTIATE_SIMD_PATHS(BoxFilterPool);

}  // namespace
