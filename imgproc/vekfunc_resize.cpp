// Public image functions, resize and rotation: argument checks, then the kernel chosen for this call.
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

// ---- Bilinear resize ----

void Resize(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool, VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return;
  }
  if (type == VEKDATATYPE_U8) {
    ResizeBilinearU8(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst), dw, dh, c, pool);
  } else if (type == VEKDATATYPE_F32) {
    ResizeBilinearF32(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  } else {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  }
}

// ---- Rotation ----

namespace {

// Copies one pixel of C elements (C 0: c elements, known only at run time).
template <int C, class T>
inline void CopyPixel(T* out, const T* in, int c) {
  if (C == 0) {
    for (int k = 0; k < c; ++k) out[k] = in[k];
  } else {
    for (int k = 0; k < C; ++k) out[k] = in[k];
  }
}

// The quarter turns of one copy into data, the destination's window [x0, x1) x [y0, y1) only (the
// whole destination unless a caller keeps less). The destination is walked in square tiles, so
// that the source rows a tile reads stay in the cache while it is written.
template <int C, class T>
void TurnPixels(T* data, const T* copy, int w, int h, int c, int turns, int x0, int y0, int x1, int y1) {
  auto source = [&](int x, int y) { return copy + (static_cast<size_t>(y) * w + x) * c; };
  if (turns == 2) {
    for (int y = y0; y < y1; ++y) {
      T* out = data + (static_cast<size_t>(y) * w + x0) * c;
      const T* row = source(0, h - 1 - y);
      for (int x = w - 1 - x0; x >= w - x1; --x, out += c) CopyPixel<C>(out, row + static_cast<size_t>(x) * c, c);
    }
    return;
  }
  // The destination is h wide and w high; its row y is source column y (90) or w - 1 - y (270).
  constexpr int kTile = 64;
  for (int ty = y0; ty < y1; ty += kTile) {
    const int y_end = std::min(ty + kTile, y1);
    for (int tx = x0; tx < x1; tx += kTile) {
      const int x_end = std::min(tx + kTile, x1);
      // Three-byte pixels move as four bytes, the fourth overwritten by the next pixel. The last
      // pixel of a row moves as three, and so does the last row, which holds the one source
      // pixel with nothing behind it.
      const bool wide_moves = C == 3 && sizeof(T) == 1;
      for (int y = ty; y < y_end; ++y) {
        const int wide_end = wide_moves && y < w - 1 ? std::min(x_end, x1 - 1) : tx;
        T* out = data + (static_cast<size_t>(y) * h + tx) * c;
        // Along a destination row the source walks a column, up (90) or down (270).
        ptrdiff_t in = (turns == 1 ? source(y, h - 1 - tx) : source(w - 1 - y, tx)) - copy;
        const ptrdiff_t step = (turns == 1 ? -1 : 1) * static_cast<ptrdiff_t>(w) * c;
        int x = tx;
        for (; x < wide_end; ++x, out += c, in += step) std::memcpy(out, copy + in, 4);
        for (; x < x_end; ++x, out += c, in += step) CopyPixel<C>(out, copy + in, c);
      }
    }
  }
}

template <class T>
void TurnInto(T* dst, const T* src, int w, int h, int c, int turns, int x0, int y0, int x1, int y1) {
  switch (c) {
    case 1:
      TurnPixels<1>(dst, src, w, h, c, turns, x0, y0, x1, y1);
      break;
    case 3:
      TurnPixels<3>(dst, src, w, h, c, turns, x0, y0, x1, y1);
      break;
    case 4:
      TurnPixels<4>(dst, src, w, h, c, turns, x0, y0, x1, y1);
      break;
    default:
      TurnPixels<0>(dst, src, w, h, c, turns, x0, y0, x1, y1);
      break;
  }
}

// Turns the image clockwise by quarter turns (1, 2 or 3) through one pool copy of it. False when
// the image could not be turned (no copy block, or no buffer); the image is then unchanged.
template <class T>
bool RotateQuarterTurns(T* data, int w, int h, int c, int turns, VEKBusinessMemPool* pool) {
  if (w < 1 || h < 1 || c < 1) return true;
  if (data == nullptr) return false;
  const long long bytes = static_cast<long long>(w) * h * c * static_cast<long long>(sizeof(T));
  if (bytes > INT_MAX) return false;
  T* copy = static_cast<T*>(VEKMalloc(static_cast<int>(bytes), pool));
  if (copy == nullptr) return false;
  std::memcpy(copy, data, static_cast<size_t>(bytes));
  const bool quarter = turns != 2;
  TurnInto(data, copy, w, h, c, turns, 0, 0, quarter ? h : w, quarter ? w : h);
  VEKFreeT(copy, pool);
  return true;
}

}  // namespace

void TurnBytesInto(unsigned char* dst, const unsigned char* src, int w, int h, int c, int turns, int x, int y, int cw,
                   int ch) {
  if (w < 1 || h < 1 || c < 1 || turns < 1 || turns > 3) return;
  const bool quarter = turns != 2;
  const int tw = quarter ? h : w, th = quarter ? w : h;
  if (cw < 0) {  // the whole picture
    x = y = 0;
    cw = tw;
    ch = th;
  }
  if (x < 0 || y < 0 || cw < 1 || ch < 1 || x > tw - cw || y > th - ch) return;
  TurnInto(dst, src, w, h, c, turns, x, y, x + cw, y + ch);
}

void Rotate(void* data, int w, int h, int c, int degree, int* out_w, int* out_h, VEKBusinessMemPool* pool,
            VEKDataType_ type) {
  long long angle = degree;
  if (angle >= 360) {
    angle %= 360;
  } else if (angle < 0) {
    angle = angle + 360 + 360 * ((-angle - 1) / 360);
  }
  bool quarter_turned = false;
  if (type != VEKDATATYPE_U8 && type != VEKDATATYPE_F32) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Rotate not support [%d] data_type", static_cast<int>(type));
  } else if (angle != 0 && angle % 90 != 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Rotate not support [%d] degree", degree);
  } else if (angle != 0) {
    const int turns = static_cast<int>(angle / 90);
    const bool turned = type == VEKDATATYPE_U8
                            ? RotateQuarterTurns(static_cast<unsigned char*>(data), w, h, c, turns, pool)
                            : RotateQuarterTurns(static_cast<float*>(data), w, h, c, turns, pool);
    quarter_turned = turned && turns != 2;
  }
  if (out_w != nullptr) *out_w = quarter_turned ? h : w;
  if (out_h != nullptr) *out_h = quarter_turned ? w : h;
}

int RotationRightUchar90(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 1, pool);
  return 0;
}
int RotationRightUchar180(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 2, pool);
  return 0;
}
int RotationRightUchar270(unsigned char* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 3, pool);
  return 0;
}
int RotationRightFloat90(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 1, pool);
  return 0;
}
int RotationRightFloat180(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 2, pool);
  return 0;
}
int RotationRightFloat270(float* data, int w, int h, int c, VEKBusinessMemPool* pool) {
  RotateQuarterTurns(data, w, h, c, 3, pool);
  return 0;
}

// ---- Fast 8-bit resize ----

namespace {

// Weight in units of 1/2048, rounded to nearest (ties to even) and saturated to 16 bits. The
// tables are built on every call, so the rounding and the floor below avoid library calls: adding
// and removing 1.5 x 2^52 rounds a double of magnitude below 2^51 to nearest, ties to even.
int16_t FastResizeWeight(float v) {
  const double x = static_cast<double>(v * 2048.0f);
  if (!(x > -32768.0 && x < 32767.0)) return static_cast<int16_t>(x > 0 ? 32767 : -32768);
  constexpr double kRound = 6755399441055744.0;
  return static_cast<int16_t>((x + kRound) - kRound);
}

// Source coordinate of output index i on the half-pixel grid; sets the integer part (the floor)
// and leaves the fraction.
float FastResizeCoord(int i, float scale, int* whole) {
  const float f = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(scale) - 0.5);
  int t = static_cast<int>(f);
  if (static_cast<float>(t) > f) --t;
  *whole = t;
  return f - static_cast<float>(t);
}

// An exact halving gives every element the pair (2i, 2i + 1) with weights 1024 and 1024; both
// passes then reduce to (sum of the 2 x 2 block + 2) >> 2.
bool FastTableIsHalving(int sw, int sh, int dw, int dh, int c, int xmax, const int32_t* xofs, const int32_t* yofs,
                        const int16_t* alpha, const int16_t* beta) {
  if (sw != 2 * dw || sh != 2 * dh || xmax != dw) return false;
  for (int x = 0; x < dw * c; ++x) {
    if (xofs[x] != 2 * x - x % c || alpha[2 * x] != 1024 || alpha[2 * x + 1] != 1024) return false;
  }
  for (int j = 0; j < dh; ++j) {
    if (yofs[j] != 2 * j || beta[2 * j] != 1024 || beta[2 * j + 1] != 1024) return false;
  }
  return true;
}

}  // namespace

// The tables for one pair of sizes and the two row buffers of the passes, in one block from the pool.
struct FastResizeTable {
  int sw, sh, dw, dh, c;
  int n, bufstep, xmax;
  bool halving;
  int32_t* xofs;
  int32_t* yofs;
  int16_t* alpha;
  int16_t* beta;
  int32_t* rows;
};

namespace {

FastResizeTable* MakeFastResizeTable(int sw, int sh, int dw, int dh, int c, VEKBusinessMemPool* pool) {
  const int n = dw * c;
  const int bufstep = (n + 15) & ~15;
  // Header, then the rows (32-byte multiples), then xofs, yofs, alpha, beta.
  const int64_t head = (int64_t{sizeof(FastResizeTable)} + 31) & ~int64_t{31};
  const int64_t bytes = head + int64_t{bufstep} * 2 * 4 + (int64_t{n} + dh) * 12;
  void* block = bytes <= INT32_MAX ? VEKMalloc(static_cast<int>(bytes), pool) : nullptr;
  if (block == nullptr) return nullptr;
  FastResizeTable* t = static_cast<FastResizeTable*>(block);
  t->sw = sw;
  t->sh = sh;
  t->dw = dw;
  t->dh = dh;
  t->c = c;
  t->n = n;
  t->bufstep = bufstep;
  t->rows = reinterpret_cast<int32_t*>(static_cast<char*>(block) + head);
  t->xofs = t->rows + 2 * bufstep;
  t->yofs = t->xofs + n;
  t->alpha = reinterpret_cast<int16_t*>(t->yofs + dh);
  t->beta = t->alpha + 2 * n;
  int32_t* xofs = t->xofs;
  int16_t* alpha = t->alpha;

  const float scale_x = 1.0f / (static_cast<float>(dw) / static_cast<float>(sw));
  const float scale_y = 1.0f / (static_cast<float>(dh) / static_cast<float>(sh));
  int xmax = dw;
  for (int i = 0; i < dw; ++i) {
    int sx;
    float fx = FastResizeCoord(i, scale_x, &sx);
    if (sx < 0) {
      sx = 0;
      fx = 0.0f;
    }
    if (sx + 1 >= sw) {
      xmax = std::min(xmax, i);
      if (sx >= sw - 1) {
        sx = sw - 1;
        fx = 0.0f;
      }
    }
    const int16_t a0 = FastResizeWeight(1.0f - fx), a1 = FastResizeWeight(fx);
    for (int k = 0; k < c; ++k) {
      const int x = i * c + k;
      xofs[x] = sx * c + k;
      alpha[2 * x] = a0;
      alpha[2 * x + 1] = a1;
    }
  }
  for (int j = 0; j < dh; ++j) {
    int sy;
    const float fy = FastResizeCoord(j, scale_y, &sy);
    t->yofs[j] = sy;
    t->beta[2 * j] = FastResizeWeight(1.0f - fy);
    t->beta[2 * j + 1] = FastResizeWeight(fy);
  }
  t->xmax = xmax;
  t->halving = FastTableIsHalving(sw, sh, dw, dh, c, xmax, t->xofs, t->yofs, t->alpha, t->beta);
  return t;
}

// The passes over a table of the source's and destination's sizes.
void RunFastResize(FastResizeTable* t, const unsigned char* src, unsigned char* dst) {
  using VFn = decltype(&ResizeFastRowV_c);
  using HFn = decltype(&ResizeFastRowH_c);
  VFn vpass = PickKernel<VFn>(nullptr, ResizeFastRowV_sse, ResizeFastRowV_avx);
  const int c = t->c, n = t->n, dw = t->dw, dh = t->dh, sh = t->sh;
  HFn hpass = c <= 3 ? PickKernel<HFn>(ResizeFastRowH_c, nullptr, ResizeFastRowH_avx) : ResizeFastRowH_c;
  const size_t src_row = static_cast<size_t>(t->sw) * c;
  const int32_t* xofs = t->xofs;
  const int32_t* yofs = t->yofs;
  const int16_t* alpha = t->alpha;
  const int16_t* beta = t->beta;

  if (c <= 3 && t->halving && ChooseKernelPath(true) == KernelPath::kAVX2) {
    NoteKernel(KernelPath::kAVX2);
    for (int j = 0; j < dh; ++j) {
      ResizeHalveRow_u8_avx(src + 2 * j * src_row, src + (2 * j + 1) * src_row, dst + static_cast<size_t>(j) * n, dw, c,
                            2);
    }
    return;
  }
  const bool both_rows = c == 1 && hpass == ResizeFastRowH_avx;
  int32_t* buf[2] = {t->rows, t->rows + t->bufstep};
  int held[2] = {-1, -1};  // source row each buffer holds
  const int xlimit = t->xmax * c;
  for (int j = 0; j < dh; ++j) {
    // A row already held is reused (copied when it sits in the other buffer); k0 is the first
    // buffer that still needs its horizontal pass.
    int want[2];
    int k0 = 2, p = 0;
    for (int k = 0; k < 2; ++k) {
      want[k] = std::min(std::max(yofs[j] + k, 0), sh - 1);
      for (p = std::max(p, k); p < 2; ++p) {
        if (held[p] == want[k]) {
          if (p > k) std::memcpy(buf[k], buf[p], static_cast<size_t>(t->bufstep) * sizeof(int32_t));
          break;
        }
      }
      if (p == 2) k0 = std::min(k0, k);
      held[k] = want[k];
    }
    if (k0 == 0 && both_rows) {
      ResizeFastRowsH2_avx(src + want[0] * src_row, src + want[1] * src_row, static_cast<int>(src_row), buf[0], buf[1],
                           xofs, alpha, xlimit, n);
    } else {
      for (int k = k0; k < 2; ++k)
        hpass(src + want[k] * src_row, static_cast<int>(src_row), buf[k], xofs, alpha, xlimit, n, c);
    }
    vpass(buf[0], buf[1], dst + static_cast<size_t>(j) * n, beta[2 * j], beta[2 * j + 1], n);
  }
}

}  // namespace

VEKErrorCode_ ResizeBilinearFastU8Kept(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, FastResizeTable** table, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (dw < 1 || dh < 1) return VEK_ERR_INVALID_PARAM;
  const int64_t n64 = int64_t{dw} * c;
  const int64_t bufstep64 = (n64 + 15) & ~int64_t{15};
  const bool same = sw == dw && sh == dh;
  if (c < 1 || int64_t{sw} * sh * c > INT32_MAX || n64 * dh > INT32_MAX || (n64 + dh) * 12 > INT32_MAX ||
      bufstep64 * 8 > INT32_MAX || (!same && (sw < 1 || sh < 1))) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize wrong size src[%d,%d] dst[%d,%d] channels[%d]", sw, sh, dw, dh, c);
    return VEK_ERR_INVALID_PARAM;
  }
  if (same) {
    std::memcpy(dst, src, static_cast<size_t>(sw) * sh * c);
    return VEK_OK;
  }
  if (PickKernel<decltype(&ResizeFastRowV_c)>(nullptr, ResizeFastRowV_sse, ResizeFastRowV_avx) == nullptr)
    return ResizeBilinearU8Impl(src, sw, sh, dst, dw, dh, c, pool);
  FastResizeTable* t = *table;
  if (t != nullptr && (t->sw != sw || t->sh != sh || t->dw != dw || t->dh != dh || t->c != c)) {
    FreeFastResizeTable(table, pool);
    t = nullptr;
  }
  if (t == nullptr) {
    t = MakeFastResizeTable(sw, sh, dw, dh, c, pool);
    if (t == nullptr) return VEK_ERR_NO_MEMORY;
    *table = t;
  }
  RunFastResize(t, src, dst);
  return VEK_OK;
}

void FreeFastResizeTable(FastResizeTable** table, VEKBusinessMemPool* pool) {
  void* block = *table;
  VEKFree(&block, pool);
  *table = nullptr;
}

VEKErrorCode_ ResizeBilinearFastU8Impl(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh,
                                       int c, VEKBusinessMemPool* pool) {
  FastResizeTable* table = nullptr;
  const VEKErrorCode_ ret = ResizeBilinearFastU8Kept(src, sw, sh, dst, dw, dh, c, &table, pool);
  if (table != nullptr) FreeFastResizeTable(&table, pool);
  return ret;
}

void ResizeBilinearFastU8(const unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, int c,
                          VEKBusinessMemPool* pool) {
  ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, c, pool);
}

VEKErrorCode_ ResizeFastImpl(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                             VEKDataType_ type) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeFast src or dst pointer is NULL!!!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (type == VEKDATATYPE_U8) {
    return ResizeBilinearFastU8Impl(static_cast<const unsigned char*>(src), sw, sh, static_cast<unsigned char*>(dst),
                                    dw, dh, c, pool);
  }
  if (type == VEKDATATYPE_F32) {
    return ResizeBilinearF32Impl(static_cast<const float*>(src), sw, sh, static_cast<float*>(dst), dw, dh, c, pool);
  }
  VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Resize only support u8/fp32");
  return VEK_ERR_INVALID_PARAM;
}

void ResizeFast(void* src, int sw, int sh, void* dst, int dw, int dh, int c, VEKBusinessMemPool* pool,
                VEKDataType_ type) {
  ResizeFastImpl(src, sw, sh, dst, dw, dh, c, pool, type);
}

void ResizeNV21(unsigned char* src, int sw, int sh, unsigned char* dst, int dw, int dh, VEKBusinessMemPool* pool) {
  if (src == nullptr || dst == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "ResizeNV21 src or dst pointer is NULL!!!");
    return;
  }
  // The chroma plane's offsets are only formed once the luma sizes have been accepted.
  if (ResizeBilinearFastU8Impl(src, sw, sh, dst, dw, dh, 1, pool) != VEK_OK) return;
  ResizeBilinearFastU8(src + static_cast<size_t>(sw) * sh, sw / 2, sh / 2, dst + static_cast<size_t>(dw) * dh, dw / 2,
                       dh / 2, 2, pool);
}

}  // namespace vek
