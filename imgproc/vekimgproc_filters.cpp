// Scalar kernels of the filters: box, guided, stack blur, Canny, Gaussian, dilation and erosion.
#include "imgproc/vekimgproc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKImgProc";
constexpr char kSource[] = "vekimgproc";
}  // namespace

// ---- Box filter ----

namespace {

// Window totals of 8-bit images are 32-bit: larger windows are refused rather than overflowed.
constexpr int64_t kMaxByteBoxArea = INT_MAX / 256;

// Sizes below 1, null buffers and byte windows too large for 32-bit totals are refused before a
// path is chosen, so no path reads or writes outside the images.
bool BoxArgsOk(const char* name, const void* src, const void* dst, int w, int h, int kx, int ky, int64_t max_area) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  // The sides are tested first, so the product is formed from positive values, and in 64 bits: a
  // 65536 by 65536 window would wrap to 0 in an int and slip under the limit.
  if (w < 1 || h < 1 || kx < 1 || ky < 1 || static_cast<int64_t>(kx) * ky > max_area) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size (w,h,kx,ky)-(%d,%d,%d,%d)", name, w, h, kx, ky);
    return false;
  }
  return true;
}

// Scalar candidate for PickKernel, so its signature has to match the SSE and AVX members.
// BoxFilterRunningSums drives the passes and calls the lambda for the vertical step; the tail
// loop, started at element 0 instead of after a vector part, covers all n elements.
void BoxFloatPlain(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                   int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  // Two-channel float images are refused, while the byte version takes 1 to 4 channels. A refusal
  // logs and leaves dst untouched.
  if (c != 1 && c != 3 && c != 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](float* acc, const float* add, const float* sub, float* out, int n, const BoxScale& scale) {
                         BoxVerticalTail(acc, add, sub, out, 0, n, scale);
                       });
}

// Byte counterpart of BoxFloatPlain. The running totals are int32_t, so adding one row and
// subtracting another is exact and no rounding error builds up down the image.
void BoxUcharPlain(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                   int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (c < 1 || c > 4) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong Channels\r\n");
    return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, true,
                       [](int32_t* acc, const int32_t* add, const int32_t* sub, unsigned char* out, int n,
                          const BoxScale& scale) { BoxVerticalTail(acc, add, sub, out, 0, n, scale); });
}

}  // namespace

void img_boxfilter_float(const float* src, float* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                         int anchor_x, int anchor_y, bool normalize, int border, VEKBusinessMemPool* pool) {
  // Float totals do not wrap, so the area is left unlimited: the product of two int sides cannot
  // exceed INT64_MAX.
  if (!BoxArgsOk("img_boxfilter_float", src, dst, w, h, kx, ky, INT64_MAX)) return;
  PickKernel(BoxFloatPlain, img_boxfilter_float_sse, img_boxfilter_float_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

void img_boxfilter_uchar(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h,
                         int kx, int ky, int anchor_x, int anchor_y, bool normalize, int border,
                         VEKBusinessMemPool* pool) {
  // The largest window holds 8388607 pixels; all at 255 they total 2139094785, which still fits a
  // signed 32-bit sum. The check sits before PickKernel, so the scalar and SIMD members share the
  // same limit.
  if (!BoxArgsOk("img_boxfilter_uchar", src, dst, w, h, kx, ky, kMaxByteBoxArea)) return;
  PickKernel(BoxUcharPlain, img_boxfilter_uchar_sse, img_boxfilter_uchar_avx)(
      src, dst, src_step, dst_step, c, w, h, kx, ky, anchor_x, anchor_y, normalize, border, pool);
}

// ---- Guided filters ----

void MulAddFloat_c(const float* add, const float* a, const float* b, float* dst, int w, int h, int c) {
  // The cast on w makes the whole product size_t, so a large image does not overflow int. There
  // are no row steps: the buffers are taken as packed, which lets one flat loop cover rows and
  // channels.
  const size_t n = static_cast<size_t>(w) * h * c;
  // Each element depends only on the same index of the inputs, so dst may be the very same buffer
  // as add, a or b.
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] * b[i] + add[i];
}

void SubMulFloat_c(const float* a, const float* b, const float* m, float* dst, int w, int h, int c) {
  const size_t n = static_cast<size_t>(w) * h * c;
  for (size_t i = 0; i < n; ++i) dst[i] = a[i] - b[i] * m[i];
}

// ---- Stack blur ----

namespace {

// Division by the tent's total weight (r + 1)^2 as a multiply and shift: shr puts the multiplier
// between 256 and 512, and the multiplier is rounded up, so a constant line keeps its value.
struct StackBlurDivision {
  // Indexed by radius, so radii 0 to 254 are valid. The largest multiplier, 512 at radius 0, needs
  // more than a byte.
  uint16_t mul[255];
  uint8_t shr[255];
  constexpr StackBlurDivision() : mul(), shr() {
    for (int r = 0; r < 255; ++r) {
      const uint32_t weight = static_cast<uint32_t>(r + 1) * (r + 1);
      int log2 = 0;
      while ((weight >> (log2 + 1)) != 0) ++log2;
      // With log2 the floor of the weight's logarithm, 2^shr / weight lies above 256 and at most
      // at 512. Rounding the multiplier up then adds less than 255 * weight / 2^shr, under 1, to a
      // constant line's result, so the shift drops the excess.
      shr[r] = static_cast<uint8_t>(log2 + 9);
      // For r = 2 the weight is 9 and log2 is 3, so shr is 12 and mul is (4096 + 8) / 9 = 456. A
      // flat line of 100 sums to 900, and 900 * 456 >> 12 gives 100 again.
      mul[r] = static_cast<uint16_t>(((1u << shr[r]) + weight - 1) / weight);
    }
  }
};
constexpr StackBlurDivision kStackBlurDivision;
static_assert(kStackBlurDivision.mul[2] == 456 && kStackBlurDivision.shr[2] == 12, "division table");
// The largest radius is also the tightest case for 32 bits: a white line sums to 255 * 65025 =
// 16581375, and times 259 that is 4294576125, just below 2^32.
static_assert(kStackBlurDivision.mul[254] == 259 && kStackBlurDivision.shr[254] == 24, "division table");

// One line of `length` 3-byte pixels, `step` bytes apart, blurred in place. Pixels beyond the ends
// repeat the end pixels; the ring keeps the original values the window still needs.
void StackBlurLine(unsigned char* line, size_t step, unsigned length, unsigned r, unsigned char* stack) {
  // The stack buffer must hold 3 * (2r + 1) bytes, one pixel for each position of the window. The
  // line needs at least one pixel.
  const unsigned ring = 2 * r + 1;
  const uint32_t mul = kStackBlurDivision.mul[r], shr = kStackBlurDivision.shr[r];
  auto px = [&](unsigned i) { return line + i * step; };
  // sum is the tent-weighted total, sum_out the plain total of the centre and the pixels before
  // it, and sum_in the plain total of the pixels after it. Keeping all three makes the cost per
  // pixel independent of the radius.
  uint32_t sum[3] = {0, 0, 0}, sum_in[3] = {0, 0, 0}, sum_out[3] = {0, 0, 0};
  // For the first output the centre and everything before it repeat pixel 0, with weights 1 up to
  // r + 1.
  for (unsigned i = 0; i <= r; ++i) {
    for (int c = 0; c < 3; ++c) {
      stack[3 * i + c] = px(0)[c];
      sum[c] += (i + 1) * px(0)[c];
      sum_out[c] += px(0)[c];
    }
  }
  // The half after the centre has weights r down to 1. Together with the first half they add up to
  // (r + 1)^2, the divisor in the table.
  for (unsigned i = 1; i <= r; ++i) {
    const unsigned char* src = px(std::min(i, length - 1));
    for (int c = 0; c < 3; ++c) {
      stack[3 * (r + i) + c] = src[c];
      sum[c] += (r + 1 - i) * src[c];
      sum_in[c] += src[c];
    }
  }
  // sp is the ring slot of the centre pixel and xp the last source pixel taken into the window,
  // held at the line's end.
  unsigned sp = r, xp = std::min(r, length - 1);
  for (unsigned x = 0; x < length; ++x) {
    unsigned char* dst = px(x);
    // The slot after the newest pixel holds the oldest one. sp + r + 1 is at most 3r + 1, less
    // than twice the ring size, so a single subtraction wraps it.
    unsigned start = sp + r + 1;
    if (start >= ring) start -= ring;
    if (xp < length - 1) ++xp;
    const unsigned char* ahead = px(xp);
    unsigned char* leaving = stack + 3 * start;
    for (int c = 0; c < 3; ++c) {
      // The output is written before the window moves, because sum still belongs to pixel x.
      // Blurring in place works since ahead lies beyond x until the last pixel, after which its
      // value is no longer used.
      dst[c] = static_cast<unsigned char>((sum[c] * mul) >> shr);
      // Moving on by one pixel lowers the weight of the centre and of each pixel before it by 1,
      // and raises that of each later pixel by 1. With r = 1 and pixels 10, 20, 30, sum starts at
      // 50; it loses sum_out = 20 and gains sum_in = 20 + 30, giving 80 = 10 + 2 * 20 + 30.
      sum[c] -= sum_out[c];
      sum_out[c] -= leaving[c];
      // The oldest pixel's slot is reused for the new one, so leaving must have been taken off
      // sum_out by now.
      leaving[c] = ahead[c];
      sum_in[c] += ahead[c];
      sum[c] += sum_in[c];
    }
    if (++sp >= ring) sp = 0;
    const unsigned char* centre = stack + 3 * sp;
    // The new centre changes sides: its weight has just reached the peak and will fall from the
    // next step on, so it moves from sum_in to sum_out.
    for (int c = 0; c < 3; ++c) {
      sum_out[c] += centre[c];
      sum_in[c] -= centre[c];
    }
  }
}

}  // namespace

// Pass 1 blurs rows and pass 2 columns, both in place. Pass 2 reads what pass 1 wrote, so all
// workers must finish pass 1 before any starts pass 2. Workers running together each need their
// own stack buffer. The radius must be within the division table, 0 to 254.
void stackblur_pass(unsigned char* img, unsigned w, unsigned h, unsigned radius, int workers, int worker, int pass,
                    unsigned char* stack) {
  if (pass != 1 && pass != 2) return;
  const unsigned lines = pass == 1 ? h : w;
  // One worker's end is the next one's first, so the ranges neither overlap nor leave gaps,
  // whatever the remainder: 10 lines for 3 workers split into 0-3, 3-6 and 6-10, ends excluded.
  const unsigned first = lines * worker / workers, end = lines * (worker + 1) / workers;
  for (unsigned i = first; i < end; ++i) {
    if (pass == 1) {
      StackBlurLine(img + static_cast<size_t>(3) * w * i, 3, w, radius, stack);
    } else {
      // A column is the same kind of line, with its pixels one packed row of 3 * w bytes apart.
      StackBlurLine(img + static_cast<size_t>(3) * i, static_cast<size_t>(3) * w, h, radius, stack);
    }
  }
}

// ---- Canny edge detector ----

void CannyGradient(const unsigned char* src, float* magnitude, float* angle, int w, int h) {
  // Integer Sobel sums, formed per pixel. gx is 0 in the first and last column and weighs only two
  // rows in the first and last row; gy (row above minus row below) likewise by columns.
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = src + static_cast<size_t>(y) * w;
    // In the first row above is really the row below, and in the last row below is the row above.
    // Edge rows use only above for gx and skip gy, so the swapped direction never reaches a
    // vertical difference. The image must be at least 2 pixels wide and high for these neighbours
    // to exist.
    const unsigned char* above = y > 0 ? row - w : row + w;  // the one neighbour row at the ends
    const unsigned char* below = y < h - 1 ? row + w : row - w;
    const bool edge_row = y == 0 || y == h - 1;
    for (int x = 0; x < w; ++x) {
      int gx = 0, gy = 0;
      if (x > 0 && x < w - 1) {
        const int centre = 2 * (row[x + 1] - row[x - 1]);
        gx = edge_row ? centre + (above[x + 1] - above[x - 1])
                      : (above[x + 1] - above[x - 1]) + centre + (below[x + 1] - below[x - 1]);
      }
      if (!edge_row) {
        if (x == 0 || x == w - 1) {
          // The column next to the edge stands in for both sides, so the weights here are 2 and 1
          // instead of 1, 2, 1.
          const int other = x == 0 ? 1 : w - 2;
          gy = 2 * (above[x] - below[x]) + (above[other] - below[other]);
        } else {
          gy = (above[x - 1] - below[x - 1]) + 2 * (above[x] - below[x]) + (above[x + 1] - below[x + 1]);
        }
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      // The magnitude is the sum of absolute values, not the Euclidean length. It is a small
      // integer, which a float holds exactly, so later comparisons for equality are meaningful.
      magnitude[i] = static_cast<float>(std::abs(gx) + std::abs(gy));
      if (gy == 0) {
        angle[i] = 90.0f;  // atan(0) exactly, without the call
      } else {
        const float g = std::fabs(static_cast<double>(gx)) < 0.0001 ? 0.0001f : static_cast<float>(gx);
        // The shift by 90 maps the arctangent to roughly 0 to 180. As 57.3 is slightly more than
        // 180 / pi, a vertical gradient lands just outside: gy = 4 with gx = 0 gives about
        // 180.005. CannyNonMaxSuppress divides by the same 57.3, so both constants must change
        // together.
        angle[i] = std::atan(static_cast<float>(gy) / g) * 57.3f + 90.0f;
      }
    }
  }
}

void CannyNonMaxSuppress(const float* magnitude, const float* angle, float* suppressed, int w, int h) {
  // Starting from a copy leaves the outermost rows and columns unsuppressed, as the loop below
  // visits interior pixels only. Comparisons read magnitude, not the copy, so pixels already
  // cleared do not affect their neighbours; the two buffers must not overlap.
  std::memcpy(suppressed, magnitude, sizeof(float) * static_cast<size_t>(w) * h);
  // The gradient line through a pixel leaves it between a side neighbour and a diagonal one; each
  // of the two values it meets there is interpolated by the tangent of its slope. Sectors by angle:
  // up to 45 (and the few values just below 0) steep down-right, up to 90 shallow down-right, up to
  // 135 shallow up-right, beyond (and just above 180) steep up-right. A pixel goes when the value
  // ahead is larger or the one behind is at least as large, so a ridge two pixels wide keeps one.
  // Weights are taken in steps of 1/256: an axis-aligned gradient (gx 0 stands in as 0.0001) gets
  // exactly 0 rather than a crumb that would break the tie of a ridge.
  auto weight = [](float t) { return std::round(std::min(1.0f, t) * 256.0f) / 256.0f; };
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float m = magnitude[i];
      // A zero is already zero in the copy, so the tangent and the interpolation can be skipped.
      if (m == 0.0f) continue;
      const float* mid = magnitude + i;
      const float* up = mid - w;
      const float* down = mid + w;
      const float a = angle[i];
      // CannyGradient writes exactly 90 when gy is 0, and this turns it into an exact zero slope.
      const float slope = a == 90.0f ? 0.0f : std::tan((a - 90.0f) / 57.3f);
      float ahead, behind;
      if (a > 45.0f && a <= 135.0f) {
        // For gx = 4 and gy = 2 the angle is about 116.6 and the slope 0.5, so t is 128 / 256. The
        // value ahead is then halfway between the right and the upper right neighbour, and the one
        // behind halfway between the left and the lower left.
        const float t = weight(std::fabs(slope));
        if (a <= 90.0f) {
          ahead = mid[1] + (down[1] - mid[1]) * t;
          behind = mid[-1] + (up[-1] - mid[-1]) * t;
        } else {
          ahead = mid[1] + (up[1] - mid[1]) * t;
          behind = mid[-1] + (down[-1] - mid[-1]) * t;
        }
      } else {
        // In steep sectors the line crosses the row above or below, so the sideways share is the
        // inverse slope. The slope cannot be 0 here, because angles near 90 took the other branch.
        const float t = weight(std::fabs(1.0f / slope));
        if (a <= 45.0f) {
          ahead = down[0] + (down[1] - down[0]) * t;
          behind = up[0] + (up[-1] - up[0]) * t;
        } else {
          ahead = up[0] + (up[1] - up[0]) * t;
          behind = down[0] + (down[-1] - down[0]) * t;
        }
      }
      // With angle 90 and magnitudes 0, 8, 8, 0 the first 8 stays, since 8 ahead is not larger and
      // 0 is behind; the second goes, since 8 behind is equal. Making both comparisons strict
      // would keep both, making both inclusive would drop both.
      if (ahead > m || behind >= m) suppressed[i] = 0.0f;
    }
  }
}

void CannyThreshold(const float* suppressed, unsigned char* dst, unsigned char low, unsigned char high, int w,
                    int h) {
  const float lo = low, hi = high;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = suppressed[i];
      // Strong means strictly above high; a value equal to high counts as weak. Magnitudes may
      // exceed 255 although the thresholds are bytes, so the comparison is made in float.
      unsigned char out = v > hi ? 255 : 0;
      // Outermost pixels lack some of the eight neighbours, so they are kept only when strong
      // themselves.
      const bool interior = x > 0 && y > 0 && x < w - 1 && y < h - 1;
      if (interior && v >= lo && v <= hi) {
        // A weak pixel needs a strong one among its eight neighbours; no chaining through weak ones.
        for (int dy = -1; dy <= 1 && out == 0; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // The neighbours are looked up in suppressed rather than in dst, so the result does
            // not depend on the scan order and a promoted weak pixel cannot promote another.
            if ((dx != 0 || dy != 0) && suppressed[i + dy * w + dx] > hi) {
              out = 255;
              break;
            }
          }
        }
      }
      dst[i] = out;
    }
  }
}

// ---- Gaussian blur ----

float* img_gaussian_kernel(float* sigma, int* ksize, VEKBusinessMemPool* pool) {
  // Small kernels without a sigma: binomial weights, each exact in single precision.
  static const float kFixed[4][7] = {{1.0f},
                                     {0.25f, 0.5f, 0.25f},
                                     {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
                                     {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};
  // The pointers are tested before *sigma is read. On failure the result is null and *ksize keeps
  // its old value.
  if (sigma == nullptr || ksize == nullptr || !FiniteParams("img_gaussian_kernel", {*sigma})) return nullptr;
  const float s = *sigma;
  const int k = GaussianKernelLength(*ksize, s);
  if (k < 1) return nullptr;
  const int64_t bytes = static_cast<int64_t>(k) * static_cast<int64_t>(sizeof(float));
  // VEKMalloc takes an int, so the size is computed in 64 bits and an oversized one is passed as
  // -1 instead of a wrapped, too small count.
  float* w = static_cast<float*>(VEKMalloc(bytes > INT_MAX ? -1 : static_cast<int>(bytes), pool));
  if (w == nullptr) return nullptr;

  // The table serves lengths 1, 3, 5 and 7, and a positive sigma overrides it.
  const bool fixed = k % 2 == 1 && k <= 7 && s <= 0;
  // Without a sigma the width follows from the length: k = 9 gives (4 - 1) * 0.3 + 0.8 = 1.7. Even
  // k = 1 gives 0.5, so the division below has a nonzero divisor.
  const double sigma_x = s > 0 ? s : ((k - 1) * 0.5 - 1) * 0.3 + 0.8;
  const double scale = -0.5 / (sigma_x * sigma_x);
  double sum = 0;
  for (int i = 0; i < k; ++i) {
    // The distance is taken from the middle of the kernel, which for an even length falls between
    // two taps and keeps the weights symmetric.
    const double x = i - (k - 1) * 0.5;
    const double t = fixed ? kFixed[k / 2][i] : std::exp((x * scale) * x);
    w[i] = static_cast<float>(t);
    // The weights are summed after rounding to float, so the scaling matches the values actually
    // stored. The table rows add up to exactly 1 and pass through unchanged.
    sum += static_cast<double>(w[i]);
  }
  const double f = 1.0 / sum;
  for (int i = 0; i < k; ++i) w[i] = static_cast<float>(static_cast<double>(w[i]) * f);
  *ksize = k;
  // The caller owns the block and must release it to the same pool. *ksize now holds the length in
  // use, which may differ from the one passed in.
  return w;
}

namespace {

// The plain loops take a chunk of elements tap by tap: each element still adds its taps in order
// from +0, and the chunk's independent sums let the compiler use vector registers.
struct GaussRowsPlain {
  static constexpr int kChunk = 64;
  template <class T, class Acc, class K>
  void Horizontal(const T* p, Acc* out, int n, int c, const K* taps, int ksize) const {
    for (int e0 = 0; e0 < n; e0 += kChunk) {
      const int len = Smaller(kChunk, n - e0);
      Acc acc[kChunk];
      for (int e = 0; e < len; ++e) acc[e] = 0;
      for (int i = 0; i < ksize; ++i) {
        // Taps are c elements apart so that each channel is filtered with itself. p points at the
        // first tap of the first element, so n + (ksize - 1) * c elements must be readable from
        // it.
        const T* q = p + e0 + i * c;
        for (int e = 0; e < len; ++e) acc[e] = acc[e] + taps[i] * static_cast<Acc>(q[e]);
      }
      for (int e = 0; e < len; ++e) out[e0 + e] = acc[e];
    }
  }
  template <class Acc, class T, class K>
  void Vertical(const Acc* const* rows, T* out, int n, const K* taps, int ksize) const {
    for (int e0 = 0; e0 < n; e0 += kChunk) {
      const int len = Smaller(kChunk, n - e0);
      Acc acc[kChunk];
      for (int e = 0; e < len; ++e) acc[e] = 0;
      for (int i = 0; i < ksize; ++i) {
        const Acc* q = rows[i] + e0;
        for (int e = 0; e < len; ++e) acc[e] = acc[e] + taps[i] * q[e];
      }
      for (int e = 0; e < len; ++e) {
        if constexpr (std::is_same<T, float>::value) {
          out[e0 + e] = acc[e];
        } else {
          // After both passes the integer sum is scaled by 65536, and adding half of that rounds
          // to nearest: 98304, or 1.5, becomes 2. Only the top is clamped, which relies on taps
          // that are not negative.
          const int32_t v = (acc[e] + 32768) >> 16;
          out[e0 + e] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
      }
    }
  }
};

// The members check what would make them read or write outside the images: null buffers, sizes
// below 1, and a kernel (given or derived from sigma) that is even or not shorter than the image.
// A refused call copies the source.
template <class T>
bool GaussMemberArgsOk(const char* name, const T* src, int src_step, T* dst, int dst_step, int w, int h, int c,
                       int ksize, float sigma) {
  // This is the one refusal without a copy, as a buffer is missing.
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s src or dst is NULL", name);
    return false;
  }
  if (!FiniteParams(name, {sigma})) {
    CopyRows(src, src_step, dst, dst_step, w, h, c);
    return false;
  }
  const int k = GaussianKernelLength(ksize, sigma);
  // Once k is known to be at least 1, w <= k also catches zero and negative sizes. A kernel of 5
  // needs at least 6 pixels each way.
  if (k < 1 || k % 2 == 0 || w <= k || h <= k) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong enter (width,height,ksize)-(%d,%d,%d)", name, w, h, k);
    CopyRows(src, src_step, dst, dst_step, w, h, c);
    return false;
  }
  return true;
}

template <int C, class T>
void GaussPlain(T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize, float sigma, int border,
                VEKBusinessMemPool* pool) {
  GaussianMemberRun(src, dst, dst_step, width, height, C, ksize, sigma, border, pool, GaussRowsPlain());
}

// The 4-channel members read the source through its step and resolve border taps by index, with
// the padded members' arithmetic and tap order; a constant border leaves its taps out.
template <class T, class Acc, class K>
void Gauss4cRun(const T* src, T* dst, int src_step, int dst_step, int w, int h, const K* taps, int ksize, int border,
                Acc* hbuf) {
  const int r = ksize / 2;
  for (int y = 0; y < h; ++y) {
    const T* s = src + static_cast<ptrdiff_t>(y) * src_step;
    Acc* out = hbuf + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      // Away from the borders no tap leaves the row, so the BorderIndex call is skipped: with w =
      // 10 and r = 2 that holds for x from 2 to 7.
      const bool inside = x >= r && x < w - r;
      for (int k = 0; k < 4; ++k) {
        Acc acc = 0;
        for (int i = 0; i < ksize; ++i) {
          const int j = inside ? x + i - r : BorderIndex(x + i - r, w, border);
          // Skipped taps count as zero and the sum is not rescaled, so a constant border darkens
          // the edges.
          if (j >= 0) acc = acc + taps[i] * static_cast<Acc>(s[j * 4 + k]);
        }
        out[x * 4 + k] = acc;
      }
    }
  }
  // The vertical pass reads hbuf alone and starts after every source row has been consumed, so
  // writing dst cannot disturb the input even if both are the same image.
  for (int y = 0; y < h; ++y) {
    const bool inside = y >= r && y < h - r;
    T* d = dst + static_cast<ptrdiff_t>(y) * dst_step;
    for (int e = 0; e < w * 4; ++e) {
      Acc acc = 0;
      for (int i = 0; i < ksize; ++i) {
        const int row = inside ? y + i - r : BorderIndex(y + i - r, h, border);
        if (row >= 0) acc = acc + taps[i] * hbuf[static_cast<size_t>(row) * w * 4 + e];
      }
      if constexpr (std::is_same<T, float>::value) {
        d[e] = acc;
      } else {
        const int32_t v = (acc + 32768) >> 16;
        d[e] = static_cast<unsigned char>(v > 255 ? 255 : v);
      }
    }
  }
}

template <class T>
void Gauss4c(const char* name, T* src, T* dst, int src_step, int dst_step, int width, int height, int ksize,
             float sigma, int border, VEKBusinessMemPool* pool) {
  using Acc = typename std::conditional<std::is_same<T, float>::value, float, int32_t>::type;
  if (!GaussMemberArgsOk(name, src, src_step, dst, dst_step, width, height, 4, ksize, sigma)) return;
  ScratchBlocks blocks(pool, false);
  // ksize is passed by address and comes back as the real length, so this call has to precede
  // everything below that sizes or loops by it.
  float* taps = img_gaussian_kernel(&sigma, &ksize, pool);
  // Each allocation is attempted only if the one before succeeded, so a null hbuf or fixed simply
  // skips the filtering.
  Acc* hbuf = taps != nullptr ? blocks.Take<Acc>(static_cast<int64_t>(width) * height * 4, false) : nullptr;
  if constexpr (std::is_same<T, float>::value) {
    if (hbuf != nullptr) Gauss4cRun(src, dst, src_step, dst_step, width, height, taps, ksize, border, hbuf);
  } else {
    int* fixed = hbuf != nullptr ? blocks.Take<int>(ksize, false) : nullptr;
    if (fixed != nullptr) {
      for (int i = 0; i < ksize; ++i) fixed[i] = GaussianFixedTap(taps[i]);
      Gauss4cRun(src, dst, src_step, dst_step, width, height, fixed, ksize, border, hbuf);
    }
  }
  // The outcome is recorded before the blocks are released. taps came from img_gaussian_kernel and
  // not from blocks, so it is freed separately.
  const bool failed = taps == nullptr || blocks.failed();
  blocks.Release();
  VEKFreeT(taps, pool);
  // Running out of memory ends like a refused argument: the destination receives the unfiltered
  // source.
  if (failed) CopyRows(src, src_step, dst, dst_step, width, height, 4);
}

}  // namespace

void img_gaussianblur_1c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  // The check runs before a kernel is picked, so every variant starts from the same conditions.
  // The source step given here is the packed width, and a refused call copies its rows
  // accordingly.
  if (!GaussMemberArgsOk("img_gaussianblur_1c_float", src, width, dst, dst_step, width, height, 1, ksize, sigma))
    return;
  PickKernel(GaussPlain<1, float>, img_gaussianblur_1c_float_sse, img_gaussianblur_1c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_3c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_float", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  // No SSE member is offered for this format. The function type is spelled out because it cannot
  // be deduced from nullptr.
  PickKernel<decltype(&img_gaussianblur_3c_float)>(GaussPlain<3, float>, nullptr, img_gaussianblur_3c_float_avx)(
      src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_4c_float(float* src, float* dst, int src_step, int dst_step, int width, int height, int ksize,
                               float sigma, int border, VEKBusinessMemPool* pool) {
  // Four-channel images bypass PickKernel and run the scalar code on every processor; Gauss4c does
  // its own argument check.
  Gauss4c("img_gaussianblur_4c_float", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

void img_gaussianblur_1c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_1c_uchar", src, width, dst, dst_step, width, height, 1, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_1c_uchar)>(
      GaussPlain<1, unsigned char>, nullptr, img_gaussianblur_1c_uchar_avx)(src, dst, src_step, dst_step, width, height,
                                                                            ksize, sigma, border, pool);
}

void img_gaussianblur_3c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  if (!GaussMemberArgsOk("img_gaussianblur_3c_uchar", src, width * 3, dst, dst_step, width, height, 3, ksize, sigma))
    return;
  PickKernel<decltype(&img_gaussianblur_3c_uchar)>(
      GaussPlain<3, unsigned char>, nullptr, img_gaussianblur_3c_uchar_avx)(src, dst, src_step, dst_step, width, height,
                                                                            ksize, sigma, border, pool);
}

void img_gaussianblur_4c_uchar(unsigned char* src, unsigned char* dst, int src_step, int dst_step, int width,
                               int height, int ksize, float sigma, int border, VEKBusinessMemPool* pool) {
  Gauss4c("img_gaussianblur_4c_uchar", src, dst, src_step, dst_step, width, height, ksize, sigma, border, pool);
}

// ---- Dilation and erosion ----

namespace {

// Row kernels handed to MorphRun. Each one calls a shared tail loop from element 0, so the scalar
// code processes the full row; kDilate selects dilation or erosion at compile time.
template <bool kDilate>
struct MorphRowsPlain {
  // The general form takes an arbitrary element and is a template for float and byte pixels, while
  // the separate row and column passes exist for bytes only.
  template <class T>
  void General(const T* p, size_t prow, T* out, int n, int c, const unsigned char* element, int kw, int kh) const {
    MorphGeneralTail<kDilate>(p, prow, out, 0, n, c, element, kw, kh);
  }
  void RowPass(const unsigned char* p, unsigned char* out, int n, int c, int kw) const {
    MorphRowTail<kDilate>(p, out, 0, n, c, kw);
  }
  void ColumnPass(const unsigned char* const* rows, unsigned char* out, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out, 0, n, kh);
  }
  void ColumnPass2(const unsigned char* const* rows, unsigned char* out0, unsigned char* out1, int n, int kh) const {
    MorphColumnTail<kDilate>(rows, out0, 0, n, kh);
    // The second output row uses the window one row further down, so rows must hold kh + 1
    // pointers.
    MorphColumnTail<kDilate>(rows + 1, out1, 0, n, kh);
  }
};

}  // namespace

// Each member runs the plain loops here or hands the call to its SIMD twin.
#define VEK_MORPH_MEMBER(op, dilate, cn, type, sse, short_text)                                                   \
  namespace {                                                                                                     \
  void op##_##cn##c_##type##_plain(type* src, type* dst, int step, int width, int height, unsigned char* element, \
                                   int kw, int kh, int border, VEKBusinessMemPool* pool) {                        \
    static const MorphSite site{kTag, kSource, #op "_" #cn "c_" #type, short_text};                               \
    MorphRun(site, src, dst, step, width, height, cn, element, kw, kh, border, pool, MorphRowsPlain<dilate>());   \
  }                                                                                                               \
  }                                                                                                               \
  void op##_##cn##c_##type(type* src, type* dst, int step, int width, int height, unsigned char* element, int kw, \
                           int kh, int border, VEKBusinessMemPool* pool) {                                        \
    PickKernel<decltype(&op##_##cn##c_##type)>(op##_##cn##c_##type##_plain, sse, op##_##cn##c_##type##_avx)(      \
        src, dst, step, width, height, element, kw, kh, border, pool);                                            \
  }

using uchar = unsigned char;
// Each line defines a scalar function and the public member that dispatches to it. The type is
// pasted into the names, which is why the one-word alias uchar is needed: the fourth line yields
// img_dilate_1c_uchar and refers to img_dilate_1c_uchar_avx. That line alone supplies an SSE
// version, and single-channel byte erosion alone sets short_text.
VEK_MORPH_MEMBER(img_dilate, true, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 1, uchar, img_dilate_1c_uchar_sse, false)
VEK_MORPH_MEMBER(img_dilate, true, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_dilate, true, 4, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 3, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, float, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 1, uchar, nullptr, true)
VEK_MORPH_MEMBER(img_erode, false, 3, uchar, nullptr, false)
VEK_MORPH_MEMBER(img_erode, false, 4, uchar, nullptr, false)
#undef VEK_MORPH_MEMBER

}  // namespace vek
