/*
 * Checks dilation and erosion of byte and float images with 1, 3 and 4 interleaved channels, both
 * through the functions for one channel count and through the facade functions that take the count
 * as an argument. Expected images come from a plain loop over the definition, and the
 * parameterised tests repeat the comparison on each SIMD path. Float results have to agree to the
 * bit, NaN and signed zeros included, which makes the order in which cells are visited part of
 * what is tested. The remaining tests pin down single properties such as borders, orientation and
 * in-place use, and the refusals, where both the log text and the destination are checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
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

// The largest finite float, not infinity, is the starting value, so dilating an image of minus
// infinity gives -kMax.
constexpr float kMax = 3.4028235e38f;

// Dilation or erosion from the definition: cells in row-major order, each non-zero cell's pixel
// replacing the running value unless that is already larger (dilation) or smaller (erosion).
template <class T>
std::vector<T> Reference(bool dilate, const std::vector<T>& src, int w, int h, int c,
                         const std::vector<unsigned char>& element, int kw, int kh, int border) {
  std::vector<T> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < c; ++k) {
        // The start is the lowest value for dilation and the highest for erosion. For floats that
        // must be -kMax, since starting at 0 would swallow negative pixels.
        T m = dilate ? (std::is_same<T, float>::value ? T(-kMax) : T(0))
                     : (std::is_same<T, float>::value ? T(kMax) : T(255));
        // The visiting order must stay row-major: with NaN or zeros of both signs under the
        // element, another order gives another result.
        for (int j = 0; j < kh; ++j)
          for (int i = 0; i < kw; ++i) {
            if (!element[j * kw + i]) continue;
            // The element is centred on the pixel: with kw = 3, cell i = 0 reads x - 1 and cell i
            // = 2 reads x + 1. A negative coordinate from BorderRead stands for constant padding,
            // which counts as a pixel of value 0.
            const int sx = BorderRead(x + i - kw / 2, w, border), sy = BorderRead(y + j - kh / 2, h, border);
            const T v = sx < 0 || sy < 0 ? T(0) : src[(static_cast<size_t>(sy) * w + sx) * c + k];
            if (dilate) {
              // A comparison with NaN is false, so v is taken: a NaN replaces the running value
              // and is itself replaced by the next cell. The cells 7, NaN, 2 therefore dilate to
              // 2, not 7. Equal zeros also take the later one, with its sign.
              m = m > v ? m : v;
            } else {
              // This is written as v > m so that NaN and equal values again take v, as in the
              // dilation. Testing v < m and keeping m otherwise would drop each NaN.
              m = v > m ? m : v;
            }
          }
        out[(static_cast<size_t>(y) * w + x) * c + k] = m;
      }
  return out;
}

// The third argument is the destination step, counted in elements and not in bytes or pixels; the
// source has no step and is packed. The source and element pointers are not const, hence the casts
// and copies in the tests.
template <class T>
using Member = void (*)(T*, T*, int, int, int, unsigned char*, int, int, int, VEKBusinessMemPool*);

// The general template has no body, so only the float and unsigned char specialisations can be
// used.
template <class T>
Member<T> MemberFor(bool dilate, int c);
template <>
Member<float> MemberFor<float>(bool dilate, int c) {
  // A channel count other than 1 or 3 falls through to the 4-channel function.
  if (dilate) return c == 1 ? vek::img_dilate_1c_float : c == 3 ? vek::img_dilate_3c_float : vek::img_dilate_4c_float;
  return c == 1 ? vek::img_erode_1c_float : c == 3 ? vek::img_erode_3c_float : vek::img_erode_4c_float;
}
template <>
Member<unsigned char> MemberFor<unsigned char>(bool dilate, int c) {
  if (dilate) return c == 1 ? vek::img_dilate_1c_uchar : c == 3 ? vek::img_dilate_3c_uchar : vek::img_dilate_4c_uchar;
  return c == 1 ? vek::img_erode_1c_uchar : c == 3 ? vek::img_erode_3c_uchar : vek::img_erode_4c_uchar;
}

// The cells are stored row by row, kw * kh of them, and only zero or non-zero matters.
struct Element {
  int kw, kh;
  std::vector<unsigned char> cells;
};

// Values such as 7, 9 and 3 would show up in the output if a cell were used as a weight. The 5 x 3
// element has no symmetry and an empty centre, so mirrored or transposed reads cannot pass
// unnoticed, and the pixel itself does not take part.
const Element kElements[] = {
    {3, 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {5, 5, std::vector<unsigned char>(25, 7)},
    {3, 3, {0, 1, 0, 1, 1, 1, 0, 1, 0}},
    {5, 3, {0, 2, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 9, 0, 1}},
    {3, 1, {1, 0, 0}},
    {1, 7, {1, 1, 1, 1, 1, 1, 1}},
    {7, 1, {3, 3, 3, 3, 3, 3, 3}},
};

class MorphologyPaths : public vek::test::SimdPathTest {};

// Every member on every path gives the definition's values, with rows step elements apart, on
// widths that leave partial blocks (37, 70), odd and even heights, every border and full, sparse
// and one-sided elements.
// Floats include NaN and both zeros, whose outcome depends on the order of the cells.
TEST_P(MorphologyPaths, MembersMatchTheDefinition) {
  // One pool serves all combinations, so scratch blocks are reused across image sizes, types and
  // borders; the check at the end finds a block that was not returned.
  vek::VEKBusinessMemPool pool;
  for (int w : {37, 70})
    for (int h : {11, 8})
      for (int c : {1, 3, 4})
        for (int border : {0, 1, 2})
          for (const Element& el : kElements)
            for (bool dilate : {true, false}) {
              SCOPED_TRACE(testing::Message() << (dilate ? "dilate " : "erode ") << c << "c " << w << "x" << h
                                              << " border " << border << " element " << el.kw << "x" << el.kh);
              const int n = w * c;
              auto fsrc = RandomFloats(static_cast<size_t>(n) * h, w + c + border);
              // The special values sit in different rows: NaN in rows 0 and 2, and in row 1 a
              // negative and a positive zero in the same channel of neighbouring pixels, so that
              // one window can hold both.
              fsrc[5] = std::numeric_limits<float>::quiet_NaN();
              fsrc[n + 9] = -0.0f;
              fsrc[n + 9 + c] = 0.0f;
              fsrc[2 * n + 3] = std::numeric_limits<float>::quiet_NaN();
              const auto bsrc = RandomBytes(fsrc.size(), w * c + border);
              auto cells = el.cells;
              // A step of n + 3 leaves three elements between rows. A vector store that runs over
              // the end of a row lands there and is caught by GapsUntouched.
              SteppedImage<float> fd(w, h, c, n + 3, 1.5f);
              SteppedImage<unsigned char> bd(w, h, c, n + 3, 0x3C);
              MemberFor<float>(dilate, c)(fsrc.data(), fd.ptr(), fd.step, w, h, cells.data(), el.kw, el.kh, border,
                                          &pool);
              MemberFor<unsigned char>(dilate, c)(const_cast<unsigned char*>(bsrc.data()), bd.ptr(), bd.step, w, h,
                                                  cells.data(), el.kw, el.kh, border, &pool);
              const auto fref = Reference(dilate, fsrc, w, h, c, cells, el.kw, el.kh, border);
              const auto fgot = fd.Packed();
              // The bytes are compared because == would reject two equal NaNs and accept -0 for
              // +0.
              for (size_t i = 0; i < fref.size(); ++i)
                ASSERT_TRUE(std::memcmp(&fgot[i], &fref[i], sizeof(float)) == 0)
                    << "element " << i << ": " << fgot[i] << " against " << fref[i];
              EXPECT_EQ(bd.Packed(), Reference(dilate, bsrc, w, h, c, cells, el.kw, el.kh, border));
              EXPECT_TRUE(fd.GapsUntouched());
              EXPECT_TRUE(bd.GapsUntouched());
            }
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

// A lone bright pixel grows into the element's square; eroding the square gives the pixel back.
TEST_P(MorphologyPaths, ImpulseGrowsAndShrinksBack) {
  const int w = 40, h = 9;
  unsigned char ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<unsigned char> src(static_cast<size_t>(w) * h, 0), grown(src.size()), back(src.size());
  // Column 33 lies just past the first 32 bytes of the row, so the grown square, columns 32 to 34
  // and rows 3 to 5, starts right at the edge of a 32-byte block.
  src[4 * w + 33] = 255;
  vek::DilateUhcar(src.data(), grown.data(), w, h, 1, ones, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(grown[y * w + x], std::abs(x - 33) <= 1 && std::abs(y - 4) <= 1 ? 255 : 0) << x << "," << y;
  // Only the centre has all nine neighbours at 255; any other pixel of the square sees a 0 and
  // goes dark.
  vek::ErodeUhcar(grown.data(), back.data(), w, h, 1, ones, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_EQ(back, src);
}

// An element without cells leaves every element at the starting value.
TEST_P(MorphologyPaths, EmptyElementGivesTheStartingValues) {
  const int w = 35, h = 6;
  unsigned char none[9] = {};
  auto f = RandomFloats(static_cast<size_t>(w) * h * 3, 1);
  auto b = RandomBytes(f.size(), 1);
  std::vector<float> fd(f.size());
  std::vector<unsigned char> bd(b.size());
  vek::DilateFloat(f.data(), fd.data(), w, h, 3, none, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_EQ(fd, std::vector<float>(f.size(), -kMax));
  // The buffer still holds -kMax from the dilation, so the erosion has to write each element to
  // pass.
  vek::ErodeFloat(f.data(), fd.data(), w, h, 3, none, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_EQ(fd, std::vector<float>(f.size(), kMax));
  vek::DilateUhcar(b.data(), bd.data(), w, h, 3, none, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_EQ(bd, std::vector<unsigned char>(b.size(), 0));
  vek::ErodeUhcar(b.data(), bd.data(), w, h, 3, none, 3, 3, vek::BORDER_REFLECT_101, nullptr);
  EXPECT_EQ(bd, std::vector<unsigned char>(b.size(), 255));
}

// A constant border pads with 0 for both operations: the one-pixel frame of a flat image shows it,
// the other borders leave the image flat.
TEST_P(MorphologyPaths, ConstantBorderShowsOnTheFrame) {
  const int w = 36, h = 7;
  unsigned char ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int border : {0, 1, 2}) {
    // The operations are chosen so that a padding of 0 wins: it is below 255 in the erosion and
    // above -1 in the dilation. Dilating the 255 image or eroding the -1 image would hide the
    // border.
    std::vector<unsigned char> b(static_cast<size_t>(w) * h, 255), bd(b.size());
    std::vector<float> f(b.size(), -1.0f), fd(f.size());
    vek::ErodeUhcar(b.data(), bd.data(), w, h, 1, ones, 3, 3, static_cast<vek::BORDER_TYPE>(border), nullptr);
    vek::DilateFloat(f.data(), fd.data(), w, h, 1, ones, 3, 3, static_cast<vek::BORDER_TYPE>(border), nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A 3 x 3 element reaches one pixel outwards, so only the outermost rows and columns can
        // see the padding.
        const bool frame = border == 0 && (x == 0 || y == 0 || x == w - 1 || y == h - 1);
        ASSERT_EQ(bd[y * w + x], frame ? 0 : 255) << "border " << border << " at " << x << "," << y;
        ASSERT_EQ(fd[y * w + x], frame ? 0.0f : -1.0f) << "border " << border << " at " << x << "," << y;
      }
  }
}

// The element is not mirrored: a 3x1 element with its left cell set shifts the image right.
TEST_P(MorphologyPaths, ElementIsNotMirrored) {
  const int w = 40, h = 5;
  unsigned char left[3] = {1, 0, 0};
  const auto src = RandomBytes(static_cast<size_t>(w) * h, 4);
  std::vector<unsigned char> dil(src.size()), ero(src.size());
  vek::DilateUhcar(const_cast<unsigned char*>(src.data()), dil.data(), w, h, 1, left, 3, 1, vek::BORDER_REFLECT_101,
                   nullptr);
  vek::ErodeUhcar(const_cast<unsigned char*>(src.data()), ero.data(), w, h, 1, left, 3, 1, vek::BORDER_REFLECT_101,
                  nullptr);
  // Column 0 is left out because its only cell reads x = -1, which the border supplies. With a
  // single cell there is nothing to compare, so dilation and erosion give the same shifted image.
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w; ++x) {
      EXPECT_EQ(dil[y * w + x], src[y * w + x - 1]);
      EXPECT_EQ(ero[y * w + x], src[y * w + x - 1]);
    }
}

// With the destination on top of the source, rows are overwritten while later rows still need
// them, so the original pixels have to be kept until their last use. The run into a separate
// buffer is the reference.
TEST_P(MorphologyPaths, InPlaceMatchesSeparateBuffers) {
  const int w = 45, h = 12;
  unsigned char ones[25];
  std::fill(ones, ones + 25, 1);
  for (int c : {1, 3, 4}) {
    const auto b = RandomBytes(static_cast<size_t>(w) * h * c, c);
    const auto f = RandomFloats(b.size(), c);
    std::vector<unsigned char> bsep(b.size()), bin = b;
    std::vector<float> fsep(f.size()), fin = f;
    vek::DilateUhcar(const_cast<unsigned char*>(b.data()), bsep.data(), w, h, c, ones, 5, 5, vek::BORDER_REFLECT_101,
                     nullptr);
    vek::DilateUhcar(bin.data(), bin.data(), w, h, c, ones, 5, 5, vek::BORDER_REFLECT_101, nullptr);
    vek::ErodeFloat(const_cast<float*>(f.data()), fsep.data(), w, h, c, ones, 5, 3, vek::BORDER_REPLICATE, nullptr);
    vek::ErodeFloat(fin.data(), fin.data(), w, h, c, ones, 5, 3, vek::BORDER_REPLICATE, nullptr);
    EXPECT_EQ(bin, bsep) << "channels " << c;
    EXPECT_EQ(fin, fsep) << "channels " << c;
  }
}

// Member checks, logged by the path that runs under its own name; a too-small image is copied row
// by row into the stepped destination, reading no further than the packed source.
TEST_P(MorphologyPaths, MemberChecksNameTheirPath) {
  // Dilation has a log name for each of the three paths, while erosion tells only AVX2 from the
  // rest: on the SSE path it logs the plain name, with the plain tag and source.
  const bool avx = GetParam() == VEK_SIMD_AVX2, sse = GetParam() == VEK_SIMD_SSE42;
  const char* source = avx ? "vekimgproc_avx" : "vekimgproc";
  unsigned char ones[15] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  struct {
    bool dilate;
    const char* text;
  } cases[] = {
      {true, avx   ? "img_dilate_1c_uchar_avx src(width,height)-(3,9) is too small"
             : sse ? "img_dilate_1c_uchar_sse src(width,height)-(3,9) is too small"
                   : "img_dilate_1c_uchar src(width,height)-(3,9) is too small"},
      {false, avx ? "img_erode_1c_uchar_avx src (width,height) is (3,9) too small"
                  : "img_erode_1c_uchar src (width,height) is (3,9) too small"},
  };
  for (const auto& t : cases) {
    // The width of 3 equals that of the element, and this already counts as too small: the image
    // has to be larger than the element. The height of 9 against 5 would pass.
    const auto src = RandomBytes(3 * 9, 6);
    // The destination step is 8 while source rows are 3 bytes apart. Using the destination step
    // for the source as well would start the last row at byte 64 of a 27-byte buffer.
    SteppedImage<unsigned char> dst(3, 9, 1, 8, 0);
    vek::test::LogCapture log;
    MemberFor<unsigned char>(t.dilate, 1)(const_cast<unsigned char*>(src.data()), dst.ptr(), dst.step, 3, 9, ones, 3, 5,
                                          2, nullptr);
    vek::test::LogLine line;
    ASSERT_TRUE(log.Find(t.text, &line)) << log.Dump();
    const bool sse_path = sse && t.dilate;
    EXPECT_EQ(line.tag, sse_path ? "VEKImgProc_SSE" : "VEKImgProc");
    EXPECT_EQ(line.source, sse_path ? "vekimgproc_sse" : source);
    EXPECT_EQ(dst.Packed(), src);
    EXPECT_TRUE(dst.GapsUntouched());
  }
  // Erosion of floats keeps the long text only for bytes.
  std::vector<float> f(3 * 9, 1.0f), fd(f.size());
  // The captures of the loop are gone by now, so the counts below cover only the three calls that
  // follow.
  vek::test::LogCapture log;
  vek::img_erode_3c_float(f.data(), fd.data(), 9, 3, 3, ones, 3, 3, 2, nullptr);
  EXPECT_EQ(log.Count("src(width,height)-(3,3) is too small"), 1) << log.Dump();
  // An even element size writes nothing.
  std::vector<unsigned char> b(20 * 9, 1), bd(b.size(), 0);
  vek::img_dilate_1c_uchar(b.data(), bd.data(), 20, 20, 9, ones, 4, 3, 2, nullptr);
  // A height of 0 is refused with the same message as the even width of 4 above, which makes the
  // count 2. Unlike with a too-small image, nothing is copied here.
  vek::img_erode_4c_uchar(b.data(), bd.data(), 20, 5, 9, ones, 3, 0, 2, nullptr);
  EXPECT_EQ(log.Count("wrong element size!\r\n"), 2) << log.Dump();
  EXPECT_EQ(bd, std::vector<unsigned char>(b.size(), 0));
}

VEK_INSTANTIATE_SIMD_PATHS(MorphologyPaths);

// The façade checks in their order; each refusal copies the source.
TEST(MorphologyArguments, FacadeRefusalsLogAndCopy) {
  unsigned char ones[25];
  std::fill(ones, ones + 25, 1);
  // Each case breaks one condition and leaves the others valid, so the expected text can only come
  // from that check. With element set to false a null element pointer is passed.
  struct {
    int w, h, c, kw, kh;
    bool element;
    const char* text;
  } cases[] = {
      {10, 10, 1, 4, 3, true, "wrong enter . Size=[4,3]\r\n"},
      {10, 10, 1, 0, 3, true, "wrong enter . Size=[0,3]\r\n"},
      {10, 10, 1, 3, -1, true, "wrong enter . Size=[3,-1]\r\n"},
      {3, 10, 1, 3, 3, true, "%s src(width,height)-(3,10) is too small"},
      {10, 5, 3, 3, 5, true, "%s src(width,height)-(10,5) is too small"},
      {10, 10, 2, 3, 3, true, "DilateUhcar do not support this channel [2]"},
      {10, 10, 1, 3, 3, false, "%s input pointer is NULL"},
  };
  const char* names[] = {"DilateUhcar", "ErodeUhcar", "DilateFloat", "ErodeFloat"};
  for (const auto& t : cases)
    for (int op = 0; op < 4; ++op) {
      std::string text = t.text;
      // A leading %s stands for the name of the called function. The other texts are expected word
      // for word from all four, so the channel message reads DilateUhcar whichever one is called.
      if (text.compare(0, 2, "%s") == 0) text = names[op] + text.substr(2);
      // The size includes the channels, so the refused 2-channel image must still be copied in
      // full: 10 * 10 * 2 = 200 elements.
      const size_t count = static_cast<size_t>(t.w) * t.h * t.c;
      auto b = RandomBytes(count, 3);
      auto f = RandomFloats(count, 3);
      std::vector<unsigned char> bd(count, 0);
      std::vector<float> fd(count, 0.0f);
      unsigned char* el = t.element ? ones : nullptr;
      const auto border = vek::BORDER_REFLECT_101;
      // Each call gets its own capture, otherwise a message from the previous function could
      // satisfy the check.
      vek::test::LogCapture log;
      switch (op) {
        case 0:
          vek::DilateUhcar(b.data(), bd.data(), t.w, t.h, t.c, el, t.kw, t.kh, border, nullptr);
          break;
        case 1:
          vek::ErodeUhcar(b.data(), bd.data(), t.w, t.h, t.c, el, t.kw, t.kh, border, nullptr);
          break;
        case 2:
          vek::DilateFloat(f.data(), fd.data(), t.w, t.h, t.c, el, t.kw, t.kh, border, nullptr);
          break;
        default:
          vek::ErodeFloat(f.data(), fd.data(), t.w, t.h, t.c, el, t.kw, t.kh, border, nullptr);
          break;
      }
      EXPECT_TRUE(log.Has("VEKFUNC", 3, text)) << names[op] << ": " << log.Dump();
      // Operations 0 and 1 work on bytes, 2 and 3 on floats; the other destination stays at zero
      // and says nothing.
      if (op < 2) {
        EXPECT_EQ(bd, b) << names[op] << ": " << text;
      } else {
        EXPECT_EQ(fd, f) << names[op] << ": " << text;
      }
    }
}

}  // namespace
