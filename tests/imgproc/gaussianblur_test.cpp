/*
 * Checks the Gaussian blur bit for bit, in float and in bytes, against a plain reference computed
 * from the definition. Kernel fetches the library's own weights, so Reference and the impulse test
 * take the weights as given, while the GaussianKernel tests pin their values separately. The
 * GaussianPaths tests repeat on the instantiated SIMD paths and go through both the façade
 * functions and the per-channel members. The GaussianArguments tests cover refusals, where an
 * error is logged and the source, if there is one, is copied to the destination.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "imgproc/filter_fixtures.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::BorderRead;
using vek::test::RandomBytes;
using vek::test::RandomFloats;
using vek::test::SteppedImage;

// The call replaces a ksize of 0 with the length derived from sigma, so the copy has to use ksize
// as it stands afterwards: Kernel(0, 1.0f) returns 7 weights. The taps are allocated without a
// pool and must be freed with a null pool too. Callers must pass arguments that yield a kernel.
std::vector<float> Kernel(int ksize, float sigma) {
  float* taps = vek::img_gaussian_kernel(&sigma, &ksize, nullptr);
  std::vector<float> out(taps, taps + ksize);
  VEKFreeT(taps, nullptr);
  return out;
}

// The blur from its definition: padded pixel reads through the border rule (constant reads 0),
// a horizontal then a vertical pass with the taps in order; bytes in fixed point.
template <class T>
std::vector<T> Reference(const std::vector<T>& src, int src_step, int w, int h, int c, int ksize, float sigma,
                         int border) {
  using Acc = typename std::conditional<std::is_same<T, float>::value, float, int>::type;
  // The length is taken from the returned weights because ksize may be 0 here.
  const std::vector<float> weights = Kernel(ksize, sigma);
  const int k = static_cast<int>(weights.size()), r = k / 2;
  std::vector<Acc> taps(k);
  // Byte taps are the weights scaled by 256 and rounded half up: 0.0540055819 becomes 13.83 and
  // then 14. Each tap is rounded on its own, so their sum can miss 256.
  for (int i = 0; i < k; ++i)
    taps[i] =
        std::is_same<T, float>::value ? weights[i] : static_cast<int>(static_cast<double>(weights[i] * 256.0f) + 0.5);
  // Only a constant border yields a negative index, and one negative coordinate is enough to make
  // the pixel 0. src_step counts elements, not bytes.
  auto pixel = [&](int x, int y, int ch) -> Acc {
    const int sx = BorderRead(x, w, border), sy = BorderRead(y, h, border);
    return sx < 0 || sy < 0 ? Acc(0) : static_cast<Acc>(src[static_cast<size_t>(sy) * src_step + sx * c + ch]);
  };
  // The horizontal pass also covers r rows above and below the image, with source row y stored at
  // row y + r. The vertical pass can then read rows y to y + 2r without a border rule of its own.
  std::vector<Acc> hor(static_cast<size_t>(w) * (h + 2 * r) * c);
  for (int y = -r; y < h + r; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        Acc acc = 0;
        // Float addition depends on order, so summing from the first tap to the last is part of
        // the definition; another order could change the last bits and break the exact
        // comparisons.
        for (int i = 0; i < k; ++i) acc = acc + taps[i] * pixel(x - r + i, y, ch);
        hor[(static_cast<size_t>(y + r) * w + x) * c + ch] = acc;
      }
  std::vector<T> out(static_cast<size_t>(w) * h * c);
  for (int y = 0; y < h; ++y)
    for (int e = 0; e < w * c; ++e) {
      Acc acc = 0;
      for (int i = 0; i < k; ++i) acc = acc + taps[i] * hor[static_cast<size_t>(y + i) * w * c + e];
      if constexpr (std::is_same<T, float>::value) {
        out[static_cast<size_t>(y) * w * c + e] = acc;
      } else {
        // Two passes with taps scaled by 256 leave a factor of 65536, removed by the shift after
        // adding half of it to round. With taps summing to 257, a flat 255 comes out as 257 and
        // needs the clamp.
        const int v = (acc + 32768) >> 16;
        out[static_cast<size_t>(y) * w * c + e] = static_cast<unsigned char>(v > 255 ? 255 : v);
      }
    }
  return out;
}

// The expected lengths for a ksize of 0 agree with 6 * sigma + 1, cut to an integer and made odd:
// 0.1 gives 1.6 and then 1, 0.5 gives 4 and then 5, 2.0 gives 13.
TEST(GaussianKernel, WeightsAndLengths) {
  struct {
    int ksize;
    float sigma;
    int length;
    std::vector<float> weights;  // empty: only the length is checked
  } cases[] = {
      {3, -1, 3, {0.25f, 0.5f, 0.25f}},
      {5, 0, 5, {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f}},
      {7, -2, 7, {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}},
      {3, 1.0f, 3, {0.274068624f, 0.451862752f, 0.274068624f}},  // a sigma never takes the table
      {0,
       1.0f,
       7,
       {0.00443304796f, 0.0540055819f, 0.242036238f, 0.399050266f, 0.242036238f, 0.0540055819f, 0.00443304796f}},
      {0, 0.1f, 1, {1.0f}},
      {0, 0.5f, 5, {}},
      {0, 2.0f, 13, {}},
      {0, 10.0f, 61, {}},
      {21, 0, 21, {}},
  };
  for (const auto& t : cases) {
    // Both arguments go in by pointer, so each case works on copies and the originals stay
    // available for comparison.
    float sigma = t.sigma;
    int ksize = t.ksize;
    float* taps = vek::img_gaussian_kernel(&sigma, &ksize, nullptr);
    ASSERT_NE(taps, nullptr);
    EXPECT_EQ(ksize, t.length) << "ksize " << t.ksize << " sigma " << t.sigma;
    EXPECT_EQ(sigma, t.sigma) << "the caller's sigma is kept";
    double sum = 0;
    for (int i = 0; i < ksize; ++i) {
      sum += taps[i];
      // Symmetry is checked for equality, not closeness, so mirrored taps must be the same float.
      EXPECT_EQ(taps[i], taps[ksize - 1 - i]);
      if (!t.weights.empty()) {
        EXPECT_EQ(taps[i], t.weights[i]) << "tap " << i << " of ksize " << t.ksize;
      }
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    VEKFreeT(taps, nullptr);
  }
}

// With neither a size nor a sigma there is nothing to derive a length from, so the result is null.
// The second call has a valid odd length but asks for more memory than the allocator grants, which
// must end in a logged error and null.
TEST(GaussianKernel, NoLengthOrNoBlockGivesNull) {
  float sigma = 0;
  int ksize = 0;
  EXPECT_EQ(vek::img_gaussian_kernel(&sigma, &ksize, nullptr), nullptr);
  vek::test::LogCapture log;
  ksize = 1000000001;  // 4 GB of taps
  EXPECT_EQ(vek::img_gaussian_kernel(&sigma, &ksize, nullptr), nullptr);
  EXPECT_TRUE(log.Has("VEKMalloc", 3, "VEKMalloc fail")) << log.Dump();
}

// One instance runs per SIMD path, and an instance whose kernels were not the ones that ran
// reports itself skipped instead of passed.
class GaussianPaths : public vek::test::SimdPathTest {};

// A lone impulse comes back as the outer product of the taps: exactly in float, and through the
// fixed-point taps (whose sum need not be 256) for bytes.
TEST_P(GaussianPaths, ImpulseGivesTheKernel) {
  struct {
    int ksize;
    float sigma;
    std::vector<int> fixed;
  } cases[] = {{0, 1.0f, {1, 14, 62, 102, 62, 14, 1}}, {11, 0, {2, 7, 17, 31, 45, 51, 45, 31, 17, 7, 2}}};
  for (const auto& t : cases) {
    // The impulse sits k pixels from every edge, well beyond the radius k / 2, so its whole
    // response lies inside the image: for k = 7 the side is 15 and the response covers 4 to 10.
    const int k = static_cast<int>(t.fixed.size()), n = 2 * k + 1, mid = k;
    const std::vector<float> w = Kernel(t.ksize, t.sigma);
    std::vector<float> fsrc(static_cast<size_t>(n) * n, 0.0f), fdst(fsrc.size());
    std::vector<unsigned char> bsrc(fsrc.size(), 0), bdst(fsrc.size());
    fsrc[mid * n + mid] = 1.0f;
    bsrc[mid * n + mid] = 255;
    vek::GaussianBlurFloat(fsrc.data(), fdst.data(), n, n, 1, t.ksize, t.sigma, vek::BORDER_REFLECT_101, nullptr);
    vek::GaussianBlurUhar(bsrc.data(), bdst.data(), n, n, 1, t.ksize, t.sigma, vek::BORDER_REFLECT_101, nullptr);
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < k; ++i) {
        const int at = (mid - k / 2 + j) * n + (mid - k / 2 + i);
        // Exact equality is possible because every other term in the sums is zero, leaving a
        // single product of two taps.
        EXPECT_EQ(fdst[at], w[j] * w[i]) << "tap " << i << "," << j;
        // For the centre of the 7-tap kernel this is 102 * 102 * 255 + 32768 = 2685788, which
        // shifts down to 40.
        EXPECT_EQ(bdst[at], (t.fixed[j] * t.fixed[i] * 255 + 32768) >> 16) << "tap " << i << "," << j;
      }
  }
}

// Flat images: a kernel whose fixed-point taps sum to 255 darkens bytes by a step; a sum of 257
// is saved by the clamp; a constant border darkens the edges and more so the corners.
TEST_P(GaussianPaths, FlatImages) {
  const int w = 15, h = 13;
  // With taps summing to 255, a value of 255 gives 255 * 255 * 255 + 32768 = 16614143 and shifts
  // to 253. For ksize 3 on a constant border, three quarters of the weight stays inside at an edge
  // and nine sixteenths at a corner, so 200 becomes 150 and 112.5, rounded to 113.
  struct {
    int ksize;
    int border;
    int value;
    int interior, edge, corner;
  } cases[] = {
      {11, 2, 255, 253, 253, 253}, {11, 1, 100, 99, 99, 99},   {9, 2, 255, 255, 255, 255},
      {3, 0, 200, 200, 150, 113},  {3, 1, 200, 200, 200, 200}, {3, 2, 200, 200, 200, 200},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(testing::Message() << "ksize " << t.ksize << " border " << t.border << " value " << t.value);
    // Both values are non-positive, so the weights follow from ksize alone; the two spellings
    // cover zero and negative.
    const float sigma = t.ksize == 3 ? -1.0f : 0.0f;
    std::vector<unsigned char> src(static_cast<size_t>(w) * h, static_cast<unsigned char>(t.value)), dst(src.size());
    vek::GaussianBlurUhar(src.data(), dst.data(), w, h, 1, t.ksize, sigma, static_cast<vek::BORDER_TYPE>(t.border),
                          nullptr);
    // Pixel (7, 6) is at least 6 away from each side, more than the largest radius of 5, so no
    // border value reaches it.
    EXPECT_EQ(dst[6 * w + 7], t.interior);
    EXPECT_EQ(dst[7], t.edge);
    EXPECT_EQ(dst[6 * w + w - 1], t.edge);
    EXPECT_EQ(dst[0], t.corner);
    EXPECT_EQ(dst[(h - 1) * w + w - 1], t.corner);
  }
  std::vector<float> fsrc(static_cast<size_t>(w) * h * 3, 200.0f), fdst(fsrc.size());
  vek::GaussianBlurFloat(fsrc.data(), fdst.data(), w, h, 3, 3, -1, vek::BORDER_CONSTANT, nullptr);
  // The three reads use different channels, and the expected values are exact in binary, so no
  // tolerance is needed.
  EXPECT_EQ(fdst[(6 * w + 7) * 3 + 1], 200.0f);
  EXPECT_EQ(fdst[7 * 3 + 2], 150.0f);
  EXPECT_EQ(fdst[0], 112.5f);
}

// Each border rule on the outermost column of a ramp 16 + 8x (+ channel), through every member.
TEST_P(GaussianPaths, BorderRulesOnTheOuterColumns) {
  const int w = 9, h = 7;
  // The taps are 0.25, 0.5, 0.25 and the first two columns hold 16 and 24. Reflection gives 6 + 8
  // + 6 = 20, replication 4 + 8 + 6 = 18 and a constant border 0 + 8 + 6 = 14. The last column
  // works the same way from 72 and 80.
  struct {
    vek::BORDER_TYPE border;
    int first, last;
  } cases[] = {{vek::BORDER_REFLECT_101, 20, 76}, {vek::BORDER_REPLICATE, 18, 78}, {vek::BORDER_CONSTANT, 14, 58}};
  for (int c : {1, 3, 4})
    for (const auto& t : cases) {
      SCOPED_TRACE(testing::Message() << "channels " << c << " border " << t.border);
      std::vector<float> f(static_cast<size_t>(w) * h * c), fd(f.size());
      std::vector<unsigned char> b(f.size()), bd(f.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < c; ++k) {
            f[(static_cast<size_t>(y) * w + x) * c + k] = static_cast<float>(16 + 8 * x + k);
            b[(static_cast<size_t>(y) * w + x) * c + k] = static_cast<unsigned char>(16 + 8 * x + k);
          }
      vek::GaussianBlurFloat(f.data(), fd.data(), w, h, c, 3, -1, t.border, nullptr);
      vek::GaussianBlurUhar(b.data(), bd.data(), w, h, c, 3, -1, t.border, nullptr);
      // Row 3 of 7 is out of reach of the top and bottom borders, and all rows are alike, so only
      // the horizontal border rule shows.
      const int mid = 3 * w * c;
      for (int k = 0; k < c; ++k) {
        // Adding k to a channel raises the result by k, except on a constant border, where only
        // three quarters of the weight falls inside the image.
        const int first = t.first + (t.border == vek::BORDER_CONSTANT ? k * 3 / 4 : k);
        const int last = t.last + (t.border == vek::BORDER_CONSTANT ? k * 3 / 4 : k);
        EXPECT_EQ(fd[mid + k], static_cast<float>(t.border == vek::BORDER_CONSTANT ? t.first + 0.75f * k : first));
        EXPECT_EQ(fd[mid + (w - 1) * c + k],
                  static_cast<float>(t.border == vek::BORDER_CONSTANT ? t.last + 0.75f * k : last));
        // Bytes are rounded while k * 3 / 4 truncates: channel 1 would be 14.75 and round to 15,
        // but first is 14. On a constant border only channel 0 is therefore compared.
        if (t.border != vek::BORDER_CONSTANT || k == 0) {
          EXPECT_EQ(bd[mid + k], first);
          EXPECT_EQ(bd[mid + (w - 1) * c + k], last);
        }
      }
    }
}

// One direct call of a member: c is the channel count, border a BORDER_TYPE code, and a ksize of 0
// takes its length from sigma.
struct MemberCase {
  int c, w, h, ksize;
  float sigma;
  int border;
};

// Each kernel must be shorter than both sides, since BorderRead reflects only once. Widths such as
// 13 and 37 are not multiples of 4, so a loop working in vector blocks is left with a tail.
const MemberCase kMemberCases[] = {
    {1, 13, 9, 3, -1, 2},  {1, 37, 20, 15, 0, 2},   {1, 70, 17, 5, 0, 0}, {1, 16, 16, 0, 1.5f, 1},
    {3, 13, 9, 3, -1, 0},  {3, 37, 20, 7, 2.0f, 2}, {3, 11, 30, 9, 0, 1}, {4, 13, 9, 3, -1, 0},
    {4, 37, 20, 15, 0, 2}, {4, 10, 12, 0, 1.0f, 1},
};

using FloatMember = void (*)(float*, float*, int, int, int, int, int, float, int, VEKBusinessMemPool*);
using ByteMember = void (*)(unsigned char*, unsigned char*, int, int, int, int, int, float, int, VEKBusinessMemPool*);
// Any count other than 1 or 3 selects the 4-channel member, so callers should pass only 1, 3 or 4.
FloatMember FloatFor(int c) {
  return c == 1   ? vek::img_gaussianblur_1c_float
         : c == 3 ? vek::img_gaussianblur_3c_float
                  : vek::img_gaussianblur_4c_float;
}
ByteMember ByteFor(int c) {
  return c == 1   ? vek::img_gaussianblur_1c_uchar
         : c == 3 ? vek::img_gaussianblur_3c_uchar
                  : vek::img_gaussianblur_4c_uchar;
}

// Every member on every path writes the definition's bits, to rows dst_step apart; the
// 4-channel members also read the source through its step.
TEST_P(GaussianPaths, MembersMatchTheDefinition) {
  // One pool serves all cases, so later calls run on a pool that earlier ones have already used.
  vek::VEKBusinessMemPool pool;
  for (const MemberCase& t : kMemberCases) {
    SCOPED_TRACE(testing::Message() << t.c << "c " << t.w << "x" << t.h << " ksize " << t.ksize << " sigma " << t.sigma
                                    << " border " << t.border);
    // Steps count elements. Only the 4-channel source gets padding, one extra pixel per row; the
    // others are packed.
    const int n = t.w * t.c, src_step = t.c == 4 ? n + 4 : n;
    const auto fsrc = RandomFloats(static_cast<size_t>(src_step) * t.h, t.w * 7 + t.c);
    const auto bsrc = RandomBytes(fsrc.size(), t.w * 5 + t.c);
    // The float sentinel lies outside the random range of -4 to 4, so a stray blurred value cannot
    // be mistaken for an untouched gap.
    SteppedImage<float> fd(t.w, t.h, t.c, n + 5, -9.0f);
    SteppedImage<unsigned char> bd(t.w, t.h, t.c, n + 5, 0x5A);
    FloatFor(t.c)(const_cast<float*>(fsrc.data()), fd.ptr(), src_step, fd.step, t.w, t.h, t.ksize, t.sigma, t.border,
                  &pool);
    ByteFor(t.c)(const_cast<unsigned char*>(bsrc.data()), bd.ptr(), src_step, bd.step, t.w, t.h, t.ksize, t.sigma,
                 t.border, &pool);
    EXPECT_EQ(fd.Packed(), Reference(fsrc, src_step, t.w, t.h, t.c, t.ksize, t.sigma, t.border));
    EXPECT_EQ(bd.Packed(), Reference(bsrc, src_step, t.w, t.h, t.c, t.ksize, t.sigma, t.border));
    EXPECT_TRUE(fd.GapsUntouched());
    EXPECT_TRUE(bd.GapsUntouched());
    // Checked after every case, so a block that was not returned is reported with the case that
    // kept it.
    EXPECT_EQ(pool.BlocksInUse(), 0u);
  }
}

// With 5 taps an output row depends on two source rows above it and two below. An implementation
// that overwrote rows still needed by later ones would differ from the run with separate buffers.
TEST_P(GaussianPaths, InPlaceMatchesSeparateBuffers) {
  for (int c : {1, 3, 4}) {
    const int w = 21, h = 14;
    const auto f = RandomFloats(static_cast<size_t>(w) * h * c, c);
    const auto b = RandomBytes(f.size(), c);
    std::vector<float> fsep(f.size()), fin = f;
    std::vector<unsigned char> bsep(b.size()), bin = b;
    vek::GaussianBlurFloat(const_cast<float*>(f.data()), fsep.data(), w, h, c, 5, 0, vek::BORDER_REFLECT_101, nullptr);
    vek::GaussianBlurFloat(fin.data(), fin.data(), w, h, c, 5, 0, vek::BORDER_REFLECT_101, nullptr);
    vek::GaussianBlurUhar(const_cast<unsigned char*>(b.data()), bsep.data(), w, h, c, 5, 0, vek::BORDER_REPLICATE,
                          nullptr);
    vek::GaussianBlurUhar(bin.data(), bin.data(), w, h, c, 5, 0, vek::BORDER_REPLICATE, nullptr);
    EXPECT_EQ(fin, fsep) << "channels " << c;
    EXPECT_EQ(bin, bsep) << "channels " << c;
  }
}

VEK_INSTANTIATE_SIMD_PATHS(GaussianPaths);

// The façade checks in their order; each refusal copies the source (what it can of it).
TEST(GaussianArguments, RefusalsLogAndCopy) {
  // In the size cases a side equal to the kernel length is already refused, as with 5 against 5
  // and 7 against 7.
  struct {
    int w, h, c, ksize;
    float sigma;
    const char* text;
  } cases[] = {
      {10, 10, 1, 0, 0, "wrong enter . Size=0 and sigma=0\r\n"},
      {10, 10, 1, -3, -1, "wrong enter . Size=0 and sigma=0\r\n"},
      {10, 10, 3, 4, 1, "wrong enter . Size must be odda\r\n"},
      {5, 9, 1, 5, 0, "GaussianBlurFloat src(width,height)-(5,9) is too small"},
      {10, 7, 1, 7, 0, "GaussianBlurFloat src(width,height)-(10,7) is too small"},
      // a length derived from sigma (13 here) is held against the image as well
      {10, 20, 1, 0, 2.0f, "GaussianBlurFloat src(width,height)-(10,20) is too small"},
      {0, 10, 1, 3, 0, "GaussianBlurFloat src(width,height)-(0,10) is too small"},
      {10, 10, 2, 3, 0, "GaussianBlurFloat do not support this channel [2]"},
  };
  for (const auto& t : cases) {
    // The extra element keeps the buffers non-empty when the width is 0 and acts as a guard behind
    // the image.
    const size_t count = static_cast<size_t>(t.w) * t.h * t.c;
    auto src = RandomFloats(count + 1, 1);
    std::vector<float> dst(count + 1, 0.0f);
    vek::test::LogCapture log;
    vek::GaussianBlurFloat(src.data(), dst.data(), t.w, t.h, t.c, t.ksize, t.sigma, vek::BORDER_REFLECT_101, nullptr);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, t.text)) << log.Dump();
    // Clearing the source's guard lets one comparison check both the copy and that the
    // destination's guard is still 0.
    src.back() = 0.0f;  // one past the image: never written
    EXPECT_EQ(dst, src) << t.text;
  }
  std::vector<unsigned char> bsrc(40, 7), bdst(40, 0);
  vek::test::LogCapture log;
  // Two channels are unsupported as well, but the size is what gets reported, so the size check
  // comes first.
  vek::GaussianBlurUhar(bsrc.data(), bdst.data(), 5, 4, 2, 5, 0, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "GaussianBlurUhar src(width,height)-(5,4) is too small")) << log.Dump();
  EXPECT_EQ(bdst, bsrc);
  // Without a source there is nothing to copy, so only the log is checked.
  vek::GaussianBlurUhar(nullptr, bdst.data(), 5, 4, 2, 3, 0, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_TRUE(log.Has("VEKFUNC", 3, "GaussianBlurUhar src or dst is NULL")) << log.Dump();
}

// Called directly, a member refuses what would take it outside the images, and copies.
TEST(GaussianArguments, MembersRefuseWhatTheyCannotFilter) {
  // The last case passes a ksize of 0 and expects 19 in the message: the member resolves the
  // length from sigma before holding it against the image. Its log tag is VEKImgProc, where the
  // façade uses VEKFUNC.
  struct {
    int ksize;
    float sigma;
    int w, h;
    const char* text;
  } cases[] = {
      {4, 0, 10, 10, "img_gaussianblur_3c_uchar wrong enter (width,height,ksize)-(10,10,4)"},
      {0, 0, 10, 10, "img_gaussianblur_3c_uchar wrong enter (width,height,ksize)-(10,10,0)"},
      {11, 0, 10, 12, "img_gaussianblur_3c_uchar wrong enter (width,height,ksize)-(10,12,11)"},
      {0, 3.0f, 30, 12, "img_gaussianblur_3c_uchar wrong enter (width,height,ksize)-(30,12,19)"},
  };
  for (const auto& t : cases) {
    const auto src = RandomBytes(static_cast<size_t>(t.w) * t.h * 3, 2);
    SteppedImage<unsigned char> dst(t.w, t.h, 3, t.w * 3 + 2, 0);
    vek::test::LogCapture log;
    vek::img_gaussianblur_3c_uchar(const_cast<unsigned char*>(src.data()), dst.ptr(), t.w * 3, dst.step, t.w, t.h,
                                   t.ksize, t.sigma, 2, nullptr);
    EXPECT_TRUE(log.Has("VEKImgProc", 3, t.text)) << log.Dump();
    EXPECT_EQ(dst.Packed(), src);
    // The fallback copy has to honour the destination step too, leaving the 2 spare elements of
    // each row alone.
    EXPECT_TRUE(dst.GapsUntouched());
  }
}

}  // namespace
