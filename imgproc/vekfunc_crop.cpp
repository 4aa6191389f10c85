// Public image functions: crop, flip, border, letterbox, grid sampler, skin colour and outlines.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Crop, flip, border and letterbox ----

namespace {

bool CropRectFits(int w, int h, int x, int y, int cw, int ch) {
  // The sums are 64-bit, so a huge x or cw cannot wrap round and pass. In an image 100 wide, x =
  // 90 fits with cw = 10 but not with cw = 11.
  return x >= 0 && y >= 0 && cw > 0 && ch > 0 && int64_t{x} + cw <= w && int64_t{y} + ch <= h;
}

// Both reshapes: a non-empty source, and sizes of both images that fit 32-bit byte counts.
bool ReshapeSizesFit(const char* name, int w, int h, int dw, int dh, int c, int* out_w, int* out_h) {
  // A target side of 0 is accepted here, so that callers can still report a size before they stop.
  // A source of 30000 x 30000 x 3 is 2.7 billion bytes, above INT32_MAX, and is refused.
  if (w >= 1 && h >= 1 && c >= 1 && dw >= 0 && dh >= 0 && int64_t{w} * h * c <= INT32_MAX &&
      int64_t{dw} * dh * c <= INT32_MAX) {
    return true;
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s wrong size src[%d,%d] dst[%d,%d] channels[%d]", name, w, h, dw, dh, c);
  // A refusal sets the reported size to 0 x 0, so the caller is not left with stale numbers.
  if (out_w != nullptr) *out_w = 0;
  if (out_h != nullptr) *out_h = 0;
  return false;
}

// Both reshapes once the reported size is known: refuses null buffers, resizes the whole source
// when the aspects match, else takes the one scratch block. False when there is nothing more to do.
bool ReshapeScratch(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, bool same_aspect,
                    int block_bytes, VEKBusinessMemPool* pool, void** block) {
  *block = nullptr;
  // The match is handled without a scratch block, so a false return never leaves anything to free.
  // After a true return the caller owns *block and must release it to the same pool.
  if (src != nullptr && dst != nullptr && same_aspect) {
    ResizeBilinearU8(src, w, h, dst, dw, dh, c, pool);
    return false;
  }
  if (src != nullptr && dst != nullptr) *block = VEKMalloc(block_bytes, pool);
  // Null buffers and a failed allocation both leave *block null, so they share this message.
  if (*block == nullptr) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
  return *block != nullptr;
}

// Mirrors each row of rows x w pixels of c elements.
template <class T>
void FlipRows(const T* src, int w, int rows, int c, T* dst) {
  // src and dst must not overlap: the first pixel is written to the far end of the row before the
  // pixel there has been read. The order of elements inside a pixel is kept.
  const size_t row = static_cast<size_t>(w) * c;
  for (int y = 0; y < rows; ++y) {
    const T* s = src + y * row;
    T* d = dst + y * row;
    if (c == 3) {  // the common pixel, without a call per pixel
      for (int x = 0; x < w; ++x) {
        T* o = d + static_cast<size_t>(w - 1 - x) * 3;
        const T* i = s + static_cast<size_t>(x) * 3;
        o[0] = i[0];
        o[1] = i[1];
        o[2] = i[2];
      }
      continue;
    }
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < c; ++k) d[static_cast<size_t>(w - 1 - x) * c + k] = s[static_cast<size_t>(x) * c + k];
    }
  }
}

template <class T>
void CopyMakeBorderT(const T* src, int w, int h, int c, T* dst, int top, int bottom, int left, int right,
                     int border_type, T value) {
  // Any type other than constant or replicate is held to the reflect limit: with w = 5, left and
  // right may each be at most 4.
  const bool reflect = border_type != BORDER_CONSTANT && border_type != BORDER_REPLICATE;
  // The padded size is computed in 64 bits so that the limit check below sees the true size and
  // not a wrapped int.
  const int64_t dw = int64_t{w} + left + right, dh = int64_t{h} + top + bottom;
  // A reflect-101 pad as large as its side would mirror past the far edge.
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1 || top < 0 || bottom < 0 || left < 0 || right < 0 ||
      dw * dh * c * static_cast<int64_t>(sizeof(T)) > INT32_MAX ||
      (reflect && (top >= h || bottom >= h || left >= w || right >= w))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CopyMakeBorder wrong size [%d,%d] c[%d] pad[%d,%d,%d,%d] border_type[%d]", w,
           h, c, top, bottom, left, right, border_type);
    return;
  }
  const size_t src_row = static_cast<size_t>(w) * c;
  const size_t dst_row = static_cast<size_t>(dw) * c;
  auto pixel = [c](T* d, const T* s) { std::memcpy(d, s, sizeof(T) * c); };
  if (border_type == BORDER_CONSTANT) {
    // The fill covers the whole destination, window included, so the copy at the end must come
    // after it. All channels receive the same value.
    std::fill(dst, dst + dst_row * dh, value);
  } else {
    for (int y = 0; y < dh; ++y) {
      const bool inside = y >= top && y < top + h;
      // y - top is the row in source coordinates, from -top to h + bottom - 1. BorderIndex maps
      // those outside the image back onto a source row.
      const T* s = src + BorderIndex(y - top, h, border_type) * src_row;
      T* d = dst + y * dst_row;
      for (int x = 0; x < dw; ++x) {
        if (inside && x == left) x += w;  // the window is copied below
        // The jump over the window can land exactly on dw when there is no right pad. With w = 4,
        // left = 2 and right = 0, x goes from 2 to 6 = dw, and without this test a pixel would be
        // written past the row.
        if (x >= dw) break;
        pixel(d + static_cast<size_t>(x) * c, s + static_cast<size_t>(BorderIndex(x - left, w, border_type)) * c);
      }
    }
  }
  for (int y = 0; y < h; ++y) {
    std::memcpy(dst + (y + top) * dst_row + static_cast<size_t>(left) * c, src + y * src_row, sizeof(T) * src_row);
  }
}

}  // namespace

bool CropImg(unsigned char* src, int w, int h, int c, int x, int y, int cw, int ch, unsigned char* dst) {
  // The rectangle is checked before the pointers, so a bad one is logged even when the buffers are
  // null.
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  // Without channels there is nothing to copy, and the call still counts as a success.
  if (c < 1) return true;
  const size_t row = static_cast<size_t>(cw) * c;
  for (int r = 0; r < ch; ++r) {
    // Pixels are interleaved, so the source offset is counted in pixels and then multiplied by c.
    // With w = 10, c = 3, x = 2 and y = 1 the first row starts at (10 + 2) * 3 = 36. The output
    // rows are packed without gaps.
    std::memcpy(dst + r * row, src + (static_cast<size_t>(y + r) * w + x) * c, row);
  }
  return true;
}

bool CropImgFloat(float* src, int w, int h, int c, int x, int y, int cw, int ch, float* dst) {
  if (!CropRectFits(w, h, x, y, cw, ch)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateCropImg enter wrong size range [%d,%d,%d,%d]", x, y, cw, ch);
    return false;
  }
  if (src == nullptr || dst == nullptr) return false;
  const size_t plane = static_cast<size_t>(w) * h;
  for (int k = 0; k < c; ++k) {
    for (int r = 0; r < ch; ++r) {
      // Here the channels are whole planes, w * h floats in the source and cw * ch in the output.
      // For a 2 x 2 crop at (1, 1) from a 4 x 3 image, plane 1 is read from 12 + 4 + 1 = 17 and
      // written from 2 * 2 = 4.
      std::memcpy(dst + (static_cast<size_t>(k) * ch + r) * cw, src + k * plane + static_cast<size_t>(y + r) * w + x,
                  sizeof(float) * cw);
    }
  }
  return true;
}

void CropReshapeWindow(int w, int h, int dw, int dh, int* x, int* y, int* cw, int* ch) {
  // Comparing w * dh with h * dw compares the two aspect ratios without dividing. Going from 1920
  // x 1080 to 100 x 100 gives 192000 against 108000, so the width is cut to 108000 / 100 = 1080
  // and x becomes 420.
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int cw_ = w, ch_ = h;
  // Neither branch can divide by zero: with sides that are not negative, the strictly larger
  // product has a non-zero target side as its factor, and that side is the divisor.
  if (wide < tall) {
    ch_ = static_cast<int>(static_cast<float>(wide) / static_cast<float>(dw));
  } else if (wide > tall) {
    cw_ = static_cast<int>(static_cast<float>(tall) / static_cast<float>(dh));
  }
  // A target far narrower or flatter than the source would leave no crop: keep one row or column.
  cw_ = std::min(std::max(cw_, 1), w);
  ch_ = std::min(std::max(ch_, 1), h);
  *cw = cw_;
  *ch = ch_;
  *x = (w - cw_) / 2;
  *y = (h - ch_) / 2;
}

void CropReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                 VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("CropReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int x = 0, y = 0, cw = w, ch = h;
  CropReshapeWindow(w, h, dw, dh, &x, &y, &cw, &ch);
  // The reported size is that of the crop window in the source, not of dst. It is set before the
  // buffers are looked at, so a call with null buffers can be used to query it.
  if (out_w != nullptr) *out_w = cw;
  if (out_h != nullptr) *out_h = ch;
  void* block;
  // An empty target stops here through the short circuit, before block is set or read. With equal
  // aspects the window is the whole source, and ReshapeScratch has already done the resize.
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, cw * ch * c, pool, &block)) return;
  unsigned char* crop = static_cast<unsigned char*>(block);
  CropImg(src, w, h, c, x, y, cw, ch, crop);
  ResizeBilinearU8(crop, cw, ch, dst, dw, dh, c, pool);
  VEKFree(&block, pool);
}

void BlankReshape(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c, int* out_w, int* out_h,
                  VEKBusinessMemPool* pool) {
  if (!ReshapeSizesFit("BlankReshape", w, h, dw, dh, c, out_w, out_h)) return;
  const int64_t wide = int64_t{w} * dh, tall = int64_t{h} * dw;
  int iw = dw, ih = dh;
  // The side that would overflow the target keeps its full length and the other shrinks. A 200 x
  // 100 source in a 100 x 100 target gives wide = 20000 and tall = 10000, so ih = 10000 / 200 =
  // 50, with 25 rows of bar above and below.
  if (tall > wide) {
    iw = static_cast<int>(static_cast<float>(wide) / static_cast<float>(h));
  } else if (tall < wide) {
    ih = static_cast<int>(static_cast<float>(tall) / static_cast<float>(w));
  }
  // An empty target skips the clamp, which could otherwise raise a computed size of 0 to 1.
  if (dw >= 1 && dh >= 1) {
    // A source far thinner than the target still shows as one column or row.
    iw = std::min(std::max(iw, 1), dw);
    ih = std::min(std::max(ih, 1), dh);
  }
  if (out_w != nullptr) *out_w = iw;
  if (out_h != nullptr) *out_h = ih;
  void* block;
  if (dw < 1 || dh < 1 || !ReshapeScratch(src, w, h, dst, dw, dh, c, wide == tall, iw * ih * c, pool, &block)) return;
  // An odd remainder goes to the right or bottom bar: dw = 101 and iw = 50 give 25 columns on the
  // left and 26 on the right.
  const int left = (dw - iw) / 2, top = (dh - ih) / 2;
  const unsigned char* picture = static_cast<unsigned char*>(block);
  // dst is painted only after the resize succeeds, so on failure it keeps its old contents. The
  // scratch block is freed either way.
  if (ResizeBilinearU8Impl(src, w, h, static_cast<unsigned char*>(block), iw, ih, c, pool) == VEK_OK) {
    // Bars are black, and opaque when there is a fourth channel.
    auto bars = [&](unsigned char* p, size_t pixels) {
      std::memset(p, 0, pixels * c);
      if (c == 4) {
        for (size_t i = 0; i < pixels; ++i) p[i * 4 + 3] = 255;
      }
    };
    const size_t dst_row = static_cast<size_t>(dw) * c, pic_row = static_cast<size_t>(iw) * c;
    bars(dst, static_cast<size_t>(top) * dw);
    for (int y = 0; y < ih; ++y) {
      unsigned char* d = dst + (top + y) * dst_row;
      // bars() counts in pixels, not bytes, while the offsets into d are in bytes and therefore
      // carry the factor c.
      bars(d, left);
      std::memcpy(d + static_cast<size_t>(left) * c, picture + y * pic_row, pic_row);
      bars(d + static_cast<size_t>(left + iw) * c, dw - left - iw);
    }
    bars(dst + (top + ih) * dst_row, static_cast<size_t>(dh - top - ih) * dw);
  }
  VEKFree(&block, pool);
}

bool FlipImg(unsigned char* src, int w, int h, int c, unsigned char* dst) {
  // Null buffers or empty sizes skip the work, yet the function still returns true, so the result
  // does not tell whether dst was written.
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat(float* src, int w, int h, int c, float* dst) {
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h, c, dst);
  return true;
}

bool FlipImgFloat_chw(float* src, int w, int h, int c, float* dst) {
  // The c planes are c * h rows of single floats.
  if (src != nullptr && dst != nullptr && w > 0 && h > 0 && c > 0) FlipRows(src, w, h * c, 1, dst);
  return true;
}

void CopyMakeBorderUchar(const unsigned char* src, int w, int h, int c, unsigned char* dst, int top, int bottom,
                         int left, int right, int border_type, unsigned char value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

void CopyMakeBorderFloat(const float* src, int w, int h, int c, float* dst, int top, int bottom, int left, int right,
                         int border_type, float value) {
  CopyMakeBorderT(src, w, h, c, dst, top, bottom, left, right, border_type, value);
}

// ---- Grid sampler ----

void GridSamplerRow_c(const float* src, int w, int h, const float* grid, float* dst, int c, int y, int x_begin,
                      int x_end) {
  const size_t plane = static_cast<size_t>(w) * h;
  // src must already carry a one-pixel pad on each side, so its planes are (w + 2) x (h + 2),
  // while grid and dst planes are w x h. The grid holds all x coordinates first, then all y
  // coordinates.
  const int pw = w + 2;
  const size_t src_plane = static_cast<size_t>(pw) * (h + 2);
  const float lo = 0.5f, hi_x = static_cast<float>(w) + 0.5f, hi_y = static_cast<float>(h) + 0.5f;
  for (int x = x_begin; x < x_end; ++x) {
    const size_t i = static_cast<size_t>(y) * w + x;
    // Grid values -1 and 1 stand for the outer edges of the image, and the final + 1 skips the
    // pad. With w = 4, -1 maps to 0.5, 0 to 2.5 and 1 to 4.5.
    float px = ((grid[i] + 1.0f) * static_cast<float>(w) - 1.0f) * 0.5f + 1.0f;
    float py = ((grid[plane + i] + 1.0f) * static_cast<float>(h) - 1.0f) * 0.5f + 1.0f;
    // Clamped into the padded image; NaN lands on the lower bound.
    px = px > lo ? (px < hi_x ? px : hi_x) : lo;
    // The comparisons are false for NaN, which is what selects lo. A reordered clamp could let NaN
    // through to the integer casts below, where the conversion is undefined.
    py = py > lo ? (py < hi_y ? py : hi_y) : lo;
    const int x0 = static_cast<int>(std::floor(px)), y0 = static_cast<int>(std::floor(py));
    // Because px is at most w + 0.5, x0 is at most w and x1 at most w + 1, the last padded column;
    // rows work the same way. On a whole coordinate such as 2.0 the weights are 1 and 0, so the
    // second neighbour is read but adds nothing.
    const int x1 = x0 + 1, y1 = y0 + 1;
    const float wx1 = px - static_cast<float>(x0), wx0 = static_cast<float>(x1) - px;
    const float wy1 = py - static_cast<float>(y0), wy0 = static_cast<float>(y1) - py;
    const float tl = wx0 * wy0, tr = wx1 * wy0, bl = wx0 * wy1, br = wx1 * wy1;
    const size_t top = static_cast<size_t>(y0) * pw, bottom = static_cast<size_t>(y1) * pw;
    for (int k = 0; k < c; ++k) {
      const float* P = src + k * src_plane;
      // The brackets fix the order of the additions. Float addition is not associative, so
      // regrouping the terms can change the last bits of the result.
      dst[k * plane + i] = ((tl * P[top + x0] + tr * P[top + x1]) + bl * P[bottom + x0]) + br * P[bottom + x1];
    }
  }
}

void GridSampler_c(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  for (int y = 0; y < h; ++y) GridSamplerRow_c(src, w, h, grid, dst, c, y, 0, w);
}

void GridSampler(float* src, int src_channels, int w, int h, float* grid, int grid_channels, float* dst, int c) {
  // The row function checks nothing itself, so null buffers and empty sizes have to be stopped
  // here.
  if (src == nullptr || grid == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1) return;
  PickKernel<decltype(&GridSampler_c)>(GridSampler_c, nullptr, GridSampler_avx)(src, src_channels, w, h, grid,
                                                                                grid_channels, dst, c);
}

// ---- Skin colour and rectangle outline ----

bool IsSkinColor(unsigned char r, unsigned char g, unsigned char b) {
  const int red = r, green = g, blue = b;
  // The two rules exclude each other, since one needs red and blue more than 15 apart and the
  // other at most 15. (180, 120, 90) passes the first with differences of 90 and 60; (230, 220,
  // 218) passes the second.
  const bool daylight =
      red > 95 && green > 40 && blue > 20 && std::abs(red - blue) > 15 && std::abs(red - green) > 15 && red > blue;
  const bool bright =
      red > 200 && green > 210 && blue > 170 && std::abs(red - blue) <= 15 && red > blue && green > blue;
  return daylight || bright;
}

void CalcSkinArea(unsigned char* img, unsigned long long w, unsigned long long h, int* count) {
  if (count == nullptr) return;
  *count = 0;
  if (img == nullptr || w < 1 || h < 1) return;
  const unsigned long long n = w * h;
  unsigned long long skin = 0;
  // Pixels are four bytes apart, and the fourth byte is ignored.
  for (unsigned long long i = 0; i < n; ++i, img += 4) skin += IsSkinColor(img[0], img[1], img[2]) ? 1 : 0;
  *count = static_cast<int>(skin);
}

bool DrawRectBorder(unsigned char* img, int w, int h, const _VEKRect& rect, int thickness, int color) {
  // Capping the thickness at half of each side keeps opposite bands from crossing. A 10 x 6
  // rectangle with thickness 5 gets min(5, 5, 3) = 3, so the top and bottom bands just meet. A
  // side of 1 gives 0, and nothing is drawn.
  const int t = std::min({thickness, rect.width / 2, rect.height / 2});
  if (t == 0 || img == nullptr) return false;
  // The lowest byte of color goes to the first channel: 0x112233 writes 0x33, 0x22, 0x11.
  const unsigned char c0 = color & 255, c1 = (color >> 8) & 255, c2 = (color >> 16) & 255;
  // Paints rows [top, bottom) and columns [left, right), clipped to the image.
  auto band = [&](long long top, long long bottom, long long left, long long right) {
    // Clipping happens per band, so a rectangle partly outside the image still shows the edges
    // that fall inside. One wholly outside paints nothing but still returns true.
    top = std::max(top, 0LL), bottom = std::min(bottom, static_cast<long long>(h));
    left = std::max(left, 0LL), right = std::min(right, static_cast<long long>(w));
    for (long long y = top; y < bottom; ++y) {
      for (unsigned char* p = img + (y * w + left) * 3; p < img + (y * w + right) * 3; p += 3) {
        p[0] = c0, p[1] = c1, p[2] = c2;
      }
    }
  };
  // The corners are widened first so that top + height and left + width cannot overflow an int.
  const long long top = rect.top, left = rect.left;
  const long long bottom = top + rect.height, right = left + rect.width;
  band(top, top + t, left, right);
  band(bottom - t, bottom, left, right);
  // The side bands run the full height and repaint the corners, which changes nothing because the
  // colour is written, not blended.
  band(top, bottom, left, left + t);
  band(top, bottom, right - t, right);
  return true;
}

}  // namespace vek
