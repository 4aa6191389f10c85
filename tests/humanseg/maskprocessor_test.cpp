// The mask processor through the flat API: level encoders and the decoder on both kernel paths,
// joining a frame with its mask in every accepted format (same size and resized), the float-to-byte
// steps for every float, refused arguments, and a steady stream without heap traffic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/alloccount.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_api.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vek::test::LogCapture;
using vek::test::ScopedSimdLimit;

// Owns one mask processor handle for the length of a test. The checks are EXPECT and not ASSERT
// because an ASSERT returns from the function it stands in, which a constructor or destructor does
// not allow. If creation failed, handle_ would stay null, and destroying a null handle still
// answers VEK_OK.
class Processor {
 public:
  Processor() { EXPECT_EQ(VEKHumanSegmentCreateMaskProcessor(&handle_), VEK_OK); }
  ~Processor() { EXPECT_EQ(VEKHumanSegmentDestroyMaskProcessor(handle_), VEK_OK); }
  VEKHANDLE get() const { return handle_; }

 private:
  VEKHANDLE handle_ = nullptr;
};

// Repeatable test bytes that differ by seed. The factor 37 alone would repeat after 256 bytes;
// adding i >> 5 shifts the later stretches. With seed 3, byte 0 is 33, byte 1 is 70 and byte 256
// is 41 instead of 33 again.
Bytes Pattern(size_t n, unsigned seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 37 + seed * 11 + (i >> 5)) & 0xFF);
  return b;
}

// Encoding multiplies by the level count and drops the fraction, so 0.99 * 4 = 3.96 gives 3.
// Decoding goes back with level * 255 / levels: level 2 of 4 is 127.5, which the scalar path
// truncates to 127 and the AVX2 path rounds to 128, so decoded bytes may differ by one between the
// two paths.
TEST(MaskCodec, LevelsOfSinglePixels) {
  struct Case {
    const char* what;
    int simd;  // path forced for the decoder
    // Also picks the call: zero or more goes to the float encoder as the mask value, -1 to the
    // byte encoder and -2 to the decoder. Those two read the byte field instead.
    float value;
    // Input of the byte encoder, or the stored level that the decoder reads. Level 9 of 4 must
    // come out as 255, not as 9 * 255 / 4 = 573 cut down to a byte.
    unsigned char byte;
    unsigned char levels;
    int expect;
  } cases[] = {
      {"float 1.0 at 4 levels", -1, 1.0f, 0, 4, 4},
      {"float 0.99 truncates", -1, 0.99f, 0, 4, 3},
      {"float 0.5 at 255 levels", -1, 0.5f, 0, 255, 127},
      {"byte 128 at 4 levels: 2.0078", -1, -1.0f, 128, 4, 2},
      {"byte 255 at 4 levels", -1, -1.0f, 255, 4, 4},
      {"level 2 of 4 on the scalar path", VEK_SIMD_SCALAR, -2.0f, 2, 4, 127},
      {"level 2 of 4 on the AVX2 path", VEK_SIMD_AVX2, -2.0f, 2, 4, 128},
      {"a level above the count clamps", VEK_SIMD_SCALAR, -2.0f, 9, 4, 255},
  };
  Processor p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A machine without AVX2 skips that row instead of failing it. The encoder rows carry -1
    // because they force no path.
    if (c.simd > vek::VEKDevInfo::GetHardwareSimdLevel()) continue;
    unsigned char out[4] = {0, 0, 0, 0};
    if (c.value >= 0.0f) {
      const float mask[4] = {c.value, c.value, c.value, c.value};
      ASSERT_EQ(VEKHumanSegmentEncodeMask(p.get(), mask, 2, 2, out, 2, 2, c.levels), VEK_OK);
    } else if (c.value == -1.0f) {
      const unsigned char mask[4] = {c.byte, c.byte, c.byte, c.byte};
      ASSERT_EQ(VEKHumanSegmentEncodeMaskU8(p.get(), mask, 2, 2, out, 2, 2, c.levels), VEK_OK);
    } else {
      // A whole vector's worth, so that the AVX2 kernel takes these bytes rather than its tail.
      ScopedSimdLimit limit(c.simd);
      const Bytes plane(64, c.byte);
      Bytes decoded(64);
      ASSERT_EQ(VEKHumanSegmentDecodeMask(p.get(), plane.data(), 8, 8, c.levels, decoded.data(), 8, 8), VEK_OK);
      // The decoded plane is uniform, so its first four bytes stand for the rest and share the
      // check below.
      std::memcpy(out, decoded.data(), 4);
    }
    for (unsigned char v : out) EXPECT_EQ(v, c.expect);
  }
}

// The encoder behaves as if the product became an int that saturates at its limits, of which the
// low byte is stored. Infinity gives INT_MAX and so 255, minus infinity gives INT_MIN and so 0, -1
// * 4 = -4 gives 252, and 64.25 * 4 = 257 wraps to 1. Values outside 0 to 1 are therefore not
// clamped to the level count.
TEST(MaskCodec, FloatsBeyondTheMaskRangeAreDefined) {
  Processor p;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    int expect;
  } cases[] = {
      {nan, 0}, {inf, 255}, {1e20f, 255}, {-inf, 0}, {-1e20f, 0}, {-1.0f, 252}, {64.0f, 0}, {64.25f, 1},
  };
  for (const Case& c : cases) {
    const float mask[1] = {c.value};
    // Starts at 77, which no case expects, so a byte that was not written shows up.
    unsigned char out[1] = {77};
    ASSERT_EQ(VEKHumanSegmentEncodeMask(p.get(), mask, 1, 1, out, 1, 1, 4), VEK_OK) << c.value;
    EXPECT_EQ(out[0], c.expect) << c.value << " times 4, low byte";
    // The cohere alpha of the same float: value * 255.
    unsigned char bgr[3] = {1, 2, 3}, bgra[4] = {0, 0, 0, 0};
    ASSERT_EQ(VEKHumanSegmentFloatMaskCohere(p.get(), bgr, VEKIMGFMT_BGR, 1, 1, mask, bgra, 1, 1), VEK_OK);
    // Taken in double so that the range can be tested before the cast to int, which C++ leaves
    // undefined for a NaN or a value outside the int's range.
    const double product = static_cast<double>(c.value) * 255.0;
    // The same low-byte rule with the factor 255: -1 gives -255 and so 1, and 64 gives 16320 and
    // so 192. The upper limit 2147483520 is the largest float below 2 to the 31st.
    const int expect = std::isnan(product) ? 0
                       : product >= 2147483520.0 ? 255
                       : product <= -2147483648.0 ? 0
                                                  : (static_cast<int>(static_cast<float>(c.value) * 255.0f) & 255);
    EXPECT_EQ(bgra[3], expect) << c.value;
  }
}

TEST(MaskCodec, ResizedRoundTrip) {
  // A 4-level mask of 320 x 180 comes back at 1280 x 720 close to the original ramp.
  Processor p;
  const int w = 1280, h = 720, sw = 320, sh = 180;
  std::vector<float> mask(static_cast<size_t>(w) * h);
  // Each row rises from 0 at the left edge to exactly 1 at x = 1279, and the rows are all alike,
  // so errors depend on the column alone.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask[static_cast<size_t>(y) * w + x] = static_cast<float>(x) / (w - 1);
  Bytes encoded(static_cast<size_t>(sw) * sh), decoded(mask.size());
  ASSERT_EQ(VEKHumanSegmentEncodeMask(p.get(), mask.data(), w, h, encoded.data(), sw, sh, 4), VEK_OK);
  for (unsigned char v : encoded) ASSERT_LE(v, 4);
  ASSERT_EQ(VEKHumanSegmentDecodeMask(p.get(), encoded.data(), sw, sh, 4, decoded.data(), w, h), VEK_OK);
  double error = 0;
  for (size_t i = 0; i < mask.size(); ++i) error += std::fabs(decoded[i] - mask[i] * 255.0);
  // Truncation drops between nothing and one level, which is 255 / 4 = 63.75 in bytes, so the mean
  // error over an even ramp is near 32. The limit of 40 leaves some room for resizing both ways.
  EXPECT_LT(error / mask.size(), 40.0) << "four levels lose at most a level's width";
  EXPECT_EQ(decoded[0], 0);
  // The ramp's last column averages just below 1: 3.99 levels truncate to 3, which decodes as 191.
  EXPECT_EQ(encoded[static_cast<size_t>(sw) - 1], 3);
  EXPECT_EQ(decoded[static_cast<size_t>(w) - 1], 191);
}

// The BGRA the processor must give for a frame of each format, built from the image library's own
// conversions.
Bytes ExpectedBgra(const Bytes& img, _VEKImgFmt fmt, int w, int h, const Bytes& mask) {
  const size_t n = static_cast<size_t>(w) * h;
  Bytes out(n * 4);
  Bytes bgr(n * 3);
  // The semi-planar formats alone fill bgr. For the others it stays zeroed, and the switch below
  // takes the colours from the frame itself.
  if (fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV21) vek::CvtColor(const_cast<unsigned char*>(img.data()), fmt, bgr.data(), VEKIMGFMT_BGR, w, h);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char* p = &img[i * (fmt == VEKIMGFMT_BGR ? 3 : 4)];
    switch (fmt) {
      // The bytes lie as A, R, G, B, so the colours are read backwards and the frame's own alpha
      // is dropped.
      case VEKIMGFMT_ARGB:
        out[4 * i] = p[3], out[4 * i + 1] = p[2], out[4 * i + 2] = p[1];
        break;
      case VEKIMGFMT_BGRA:
      case VEKIMGFMT_BGR:
        out[4 * i] = p[0], out[4 * i + 1] = p[1], out[4 * i + 2] = p[2];
        break;
      default:
        std::memcpy(&out[4 * i], &bgr[3 * i], 3);
    }
    // Alpha comes from the mask whatever the format, even for a BGRA frame that brings an alpha of
    // its own.
    out[4 * i + 3] = mask[i];
  }
  return out;
}

// Bytes of a tightly packed frame. A semi-planar one holds a full luma plane and half as many
// chroma bytes, so 36 x 20 takes 720 + 360 = 1080; that formula expects even sides. ARGB and BGRA
// end at four bytes a pixel.
size_t FrameSize(_VEKImgFmt fmt, int w, int h) {
  const size_t n = static_cast<size_t>(w) * h;
  return fmt == VEKIMGFMT_BGR ? n * 3 : (fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV21) ? n * 3 / 2 : n * 4;
}

// The expected picture is made outside the processor, from the image library's resize and
// conversion. Odd sizes are tried with the packed formats but not with NV12 and NV21, whose chroma
// pairs span two columns and two rows.
TEST(MaskCohere, EveryAcceptedFormat) {
  Processor p;
  {
    // One ARGB pixel.
    unsigned char argb[4] = {10, 20, 30, 40}, mask[1] = {200}, out[4] = {0, 0, 0, 0};
    ASSERT_EQ(VEKHumanSegmentMaskCohere(p.get(), argb, VEKIMGFMT_ARGB, 1, 1, mask, out, 1, 1), VEK_OK);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{40, 30, 20, 200}));
  }
  struct Case {
    _VEKImgFmt fmt;
    int w, h, out_w, out_h;
  } cases[] = {
      {VEKIMGFMT_ARGB, 37, 21, 37, 21}, {VEKIMGFMT_BGRA, 37, 21, 37, 21}, {VEKIMGFMT_BGR, 37, 21, 37, 21},
      {VEKIMGFMT_NV12, 36, 20, 36, 20}, {VEKIMGFMT_NV21, 36, 20, 36, 20}, {VEKIMGFMT_NV12, 640, 360, 320, 180},
      {VEKIMGFMT_NV21, 640, 360, 320, 180}, {VEKIMGFMT_BGR, 641, 359, 320, 181}, {VEKIMGFMT_BGRA, 64, 36, 128, 72},
      {VEKIMGFMT_ARGB, 64, 36, 31, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fmt) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                 std::to_string(c.out_w) + "x" + std::to_string(c.out_h));
    Bytes img = Pattern(FrameSize(c.fmt, c.w, c.h), 3);
    // The mask has the size of the frame, not of the output, so a resizing call has to scale both.
    Bytes mask = Pattern(static_cast<size_t>(c.w) * c.h, 5);
    // Resized first in the frame's own format (a semi-planar one as its two planes), converted after.
    Bytes small_img = img, small_mask = mask;
    if (c.w != c.out_w || c.h != c.out_h) {
      small_img.assign(FrameSize(c.fmt, c.out_w, c.out_h), 0);
      small_mask.assign(static_cast<size_t>(c.out_w) * c.out_h, 0);
      if (c.fmt == VEKIMGFMT_NV12 || c.fmt == VEKIMGFMT_NV21) {
        // Used for NV12 too, because the two layouts differ just in the order of the bytes within
        // a chroma pair.
        vek::ResizeNV21(img.data(), c.w, c.h, small_img.data(), c.out_w, c.out_h, nullptr);
      } else {
        vek::ResizeFast(img.data(), c.w, c.h, small_img.data(), c.out_w, c.out_h, c.fmt == VEKIMGFMT_BGR ? 3 : 4,
                        nullptr, VEKDATATYPE_U8);
      }
      vek::ResizeFast(mask.data(), c.w, c.h, small_mask.data(), c.out_w, c.out_h, 1, nullptr, VEKDATATYPE_U8);
    }
    const Bytes expect = ExpectedBgra(small_img, c.fmt, c.out_w, c.out_h, small_mask);
    Bytes out(expect.size(), 0x5A);
    ASSERT_EQ(VEKHumanSegmentMaskCohere(p.get(), img.data(), c.fmt, c.w, c.h, mask.data(), out.data(), c.out_w,
                                        c.out_h),
              VEK_OK);
    EXPECT_EQ(out, expect);
    // The float mask gives the same picture with mask / 255 (64 / 255 * 255 may land just below 64).
    std::vector<float> fmask(mask.size());
    // The quarter puts the value above the whole number, so truncation returns the same byte: 64
    // becomes 64.25 and then 64, while 255 becomes 255.25 and stays 255 instead of wrapping at
    // 256.
    for (size_t i = 0; i < mask.size(); ++i) fmask[i] = (mask[i] + 0.25f) / 255.0f;
    Bytes fout(expect.size(), 0x5A);
    ASSERT_EQ(VEKHumanSegmentFloatMaskCohere(p.get(), img.data(), c.fmt, c.w, c.h, fmask.data(), fout.data(), c.out_w,
                                             c.out_h),
              VEK_OK);
    int off = 0;
    for (size_t i = 0; i < fout.size(); ++i) {
      if (i % 4 != 3) {
        off += fout[i] != expect[i];
      } else if (c.w == c.out_w) {
        // Alpha is compared at unchanged size alone, since scaling floats and scaling bytes can
        // round differently. Comparing widths is enough to tell, because each resizing row above
        // changes the width.
        off += fout[i] != expect[i];
      }
    }
    EXPECT_EQ(off, 0);
  }
}

// Output widths 64 and 32 send each format number through the same-size and the resizing case, and
// both must turn it down before writing. The output is prefilled with 0x5A, so a single changed
// byte fails the comparison.
TEST(MaskCohere, RefusedFormatsWriteNothing) {
  Processor p;
  Bytes img(64 * 36 * 4, 9), mask(64 * 36, 200);
  LogCapture log;
  for (int fmt : {0, 1, 2, 7, 9, -1}) {
    for (int out_w : {64, 32}) {
      Bytes out(64 * 36 * 4, 0x5A);
      EXPECT_EQ(VEKHumanSegmentMaskCohere(p.get(), img.data(), static_cast<_VEKImgFmt>(fmt), 64, 36, mask.data(),
                                          out.data(), out_w, 36),
                VEK_ERR_NOT_SUPPORTED);
      EXPECT_EQ(out, Bytes(64 * 36 * 4, 0x5A));
      EXPECT_TRUE(log.Has("VEKHumanSegment", 3, "the imgfmt:" + std::to_string(fmt) + " is not supported"));
    }
  }
}

TEST(MaskProcessor, RefusedArgumentsAnswer2BeforeAnyWork) {
  Processor p;
  Bytes img(64 * 64 * 4, 9), mask(64 * 64, 100), out(64 * 64 * 4, 0x5A);
  std::vector<float> fmask(64 * 64, 0.5f);
  // 65536 x 16384 is 2 to the 30th pixels, a count that still fits an int, but at four bytes a
  // pixel it makes 2 to the 32nd, which does not. The real buffers are far smaller than these
  // sizes claim, so the refusal has to come before the memory is touched.
  const int big = 1 << 16;  // big x big exceeds an int's bytes
  struct Case {
    const char* what;
    // Holding each call as a closure lets one loop run them all. The buffers are captured by
    // reference, so a call sees the output as the loop has just refilled it.
    std::function<VEKErrorCode_()> call;
  } cases[] = {
      {"null handle", [&] { return VEKHumanSegmentEncodeMask(nullptr, fmask.data(), 8, 8, out.data(), 8, 8, 4); }},
      {"null mask", [&] { return VEKHumanSegmentEncodeMask(p.get(), nullptr, 8, 8, out.data(), 8, 8, 4); }},
      {"null out", [&] { return VEKHumanSegmentEncodeMaskU8(p.get(), mask.data(), 8, 8, nullptr, 8, 8, 4); }},
      {"zero width", [&] { return VEKHumanSegmentEncodeMaskU8(p.get(), mask.data(), 0, 8, out.data(), 8, 8, 4); }},
      {"negative output", [&] { return VEKHumanSegmentEncodeMask(p.get(), fmask.data(), 8, 8, out.data(), -8, 8, 4); }},
      {"a product beyond an int",
       [&] { return VEKHumanSegmentEncodeMask(p.get(), fmask.data(), 8, 8, out.data(), big, big / 4, 4); }},
      {"decode with 0 levels", [&] { return VEKHumanSegmentDecodeMask(p.get(), mask.data(), 8, 8, 0, out.data(), 8, 8); }},
      {"decode into nothing", [&] { return VEKHumanSegmentDecodeMask(p.get(), mask.data(), 8, 8, 4, nullptr, 8, 8); }},
      {"decode from a huge plane",
       [&] { return VEKHumanSegmentDecodeMask(p.get(), mask.data(), big, big, 4, out.data(), 8, 8); }},
      {"cohere without an image",
       [&] { return VEKHumanSegmentMaskCohere(p.get(), nullptr, VEKIMGFMT_BGR, 8, 8, mask.data(), out.data(), 8, 8); }},
      {"cohere without a mask",
       [&] { return VEKHumanSegmentFloatMaskCohere(p.get(), img.data(), VEKIMGFMT_BGR, 8, 8, nullptr, out.data(), 8, 8); }},
      {"cohere of an odd NV12 frame",
       [&] { return VEKHumanSegmentMaskCohere(p.get(), img.data(), VEKIMGFMT_NV12, 9, 8, mask.data(), out.data(), 9, 8); }},
      {"cohere of NV21 into an odd size",
       [&] { return VEKHumanSegmentMaskCohere(p.get(), img.data(), VEKIMGFMT_NV21, 8, 8, mask.data(), out.data(), 7, 8); }},
      {"cohere beyond an int",
       [&] { return VEKHumanSegmentMaskCohere(p.get(), img.data(), VEKIMGFMT_BGRA, big, big / 4, mask.data(), out.data(), 8, 8); }},
      {"cohere on a null handle",
       [&] { return VEKHumanSegmentMaskCohere(nullptr, img.data(), VEKIMGFMT_BGRA, 8, 8, mask.data(), out.data(), 8, 8); }},
  };
  for (const Case& c : cases) {
    // Filled afresh for each case, so that a stray write is blamed on the call that made it.
    std::fill(out.begin(), out.end(), 0x5A);
    EXPECT_EQ(c.call(), VEK_ERR_INVALID_PARAM) << c.what;
    EXPECT_EQ(out, Bytes(out.size(), 0x5A)) << c.what;
  }
  // Creation needs a place to store the handle and refuses null. Destroying a null handle is
  // accepted, so an owner need not check first.
  EXPECT_EQ(VEKHumanSegmentCreateMaskProcessor(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHumanSegmentDestroyMaskProcessor(nullptr), VEK_OK);
}

TEST(MaskProcessor, ASteadyStreamAllocatesNothingAfterTheFirstCall) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  Processor p;
  const int w = 640, h = 360, sw = 320, sh = 180;
  Bytes nv12 = Pattern(static_cast<size_t>(w) * h * 3 / 2, 1), mask = Pattern(static_cast<size_t>(w) * h, 2);
  std::vector<float> fmask(mask.size(), 0.75f);
  Bytes encoded(static_cast<size_t>(sw) * sh), decoded(mask.size()), bgra(static_cast<size_t>(sw) * sh * 4);
  // One round of the five calls at fixed sizes. The byte encoder overwrites the float encoder's
  // result, so the decoder reads the levels of the byte mask.
  auto frame = [&] {
    EXPECT_EQ(VEKHumanSegmentEncodeMask(p.get(), fmask.data(), w, h, encoded.data(), sw, sh, 4), VEK_OK);
    EXPECT_EQ(VEKHumanSegmentEncodeMaskU8(p.get(), mask.data(), w, h, encoded.data(), sw, sh, 4), VEK_OK);
    EXPECT_EQ(VEKHumanSegmentDecodeMask(p.get(), encoded.data(), sw, sh, 4, decoded.data(), w, h), VEK_OK);
    EXPECT_EQ(VEKHumanSegmentMaskCohere(p.get(), nv12.data(), VEKIMGFMT_NV12, w, h, mask.data(), bgra.data(), sw, sh),
              VEK_OK);
    EXPECT_EQ(VEKHumanSegmentFloatMaskCohere(p.get(), nv12.data(), VEKIMGFMT_NV12, w, h, fmask.data(), bgra.data(), sw,
                                             sh),
              VEK_OK);
  };
  // The warm-up round: allocations made on first use fall here, before counting starts. The test's
  // own vectors are also sized ahead of the counter.
  frame();
  vek::test::AllocationCounter counter;
  counter.Start();
  // Sizes, formats and level count stay the same, so what the first round set up must be enough
  // for these five. A single allocation fails the test.
  for (int i = 0; i < 5; ++i) frame();
  counter.Stop();
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
