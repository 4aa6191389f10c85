// Skeletons of the box, Gaussian and morphology kernels: scratch, border tables, padding and the
// row loops. Each kernel file (scalar, _sse, _avx) includes this header and hands in its own row
// functions, so every instruction set gets its own copy (anonymous namespace: the copies compiled
// with -mavx2 never replace the plain ones at link time).
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {
namespace {

// Local helpers instead of std templates: a std template instantiated in a file compiled with
// -mavx2 could be the copy the linker keeps for the plain files too.
template <class T>
inline T Larger(T a, T b) {
  return a > b ? a : b;
}
template <class T>
inline T Smaller(T a, T b) {
  return a < b ? a : b;
}
template <class T>
inline void FillElements(T* p, size_t count, T value) {
  for (size_t i = 0; i < count; ++i) p[i] = value;
}

// ---- scratch ----

// The scratch blocks of one call, handed back together by Release() on every way out. (No
// destructor: the SIMD sources include this and must need no unwind tables.) A byte count beyond
// int is asked for as -1, so it fails (and logs "VEKMalloc fail") like an exhausted pool would.
class ScratchBlocks {
 public:
  ScratchBlocks(VEKBusinessMemPool* pool, bool align_1k) : pool_(pool), align_1k_(align_1k) {}
  void Release() {
    for (int i = count_ - 1; i >= 0; --i) VEKFree(&blocks_[i], pool_);
    count_ = 0;
  }
  ScratchBlocks(const ScratchBlocks&) = delete;
  ScratchBlocks& operator=(const ScratchBlocks&) = delete;

  // count elements of T, zero-filled when asked; null once any block could not be had.
  template <class T>
  T* Take(int64_t count, bool zero) {
    if (failed_ || count_ == kMaxBlocks) {
      failed_ = true;
      return nullptr;
    }
    const int64_t bytes = Larger<int64_t>(count, 0) * static_cast<int64_t>(sizeof(T));
    int request = -1;
    if (bytes <= INT_MAX - 2048) request = align_1k_ ? AlignSize1K(static_cast<int>(bytes)) : static_cast<int>(bytes);
    void* p = VEKMalloc(request, pool_);
    if (p == nullptr) {
      failed_ = true;
      return nullptr;
    }
    blocks_[count_++] = p;
    if (zero) std::memset(p, 0, static_cast<size_t>(bytes));
    return static_cast<T*>(p);
  }
  bool failed() const { return failed_; }

 private:
  static constexpr int kMaxBlocks = 8;
  VEKBusinessMemPool* pool_;
  bool align_1k_;
  void* blocks_[kMaxBlocks] = {};
  int count_ = 0;
  bool failed_ = false;
};

// Copies a w x h image of c-element pixels between row steps (in elements): what a refused call
// leaves in its destination.
template <class T>
void CopyRows(const T* src, int src_step, T* dst, int dst_step, int w, int h, int c) {
  if (src == nullptr || dst == nullptr || src == dst || w <= 0 || h <= 0 || c <= 0) return;
  const size_t row = static_cast<size_t>(w) * c;
  if (src_step == static_cast<int>(row) && dst_step == src_step) {
    std::memmove(dst, src, row * h * sizeof(T));
    return;
  }
  for (int y = 0; y < h; ++y)
    std::memmove(dst + static_cast<ptrdiff_t>(y) * dst_step, src + static_cast<ptrdiff_t>(y) * src_step,
                 row * sizeof(T));
}

// ---- padding ----

// Row y of a packed w x h image padded with top rows and left/right columns of border, into d
// (BorderIndex decides what each border pixel reads; a constant border writes value), for
// filters that pad one row at a time.
template <class T>
void PadRow(const T* src, int w, int h, int c, T* d, int y, int top, int left, int right, int border, T value) {
  const size_t src_row = static_cast<size_t>(w) * c;
  const int sy = BorderIndex(y - top, h, border);
  if (sy < 0) {
    FillElements(d, static_cast<size_t>(w + left + right) * c, value);
    return;
  }
  const T* s = src + src_row * sy;
  for (int x = 0; x < left + right; ++x) {
    const int px = x < left ? x : x + w;
    const int sx = BorderIndex(px - left, w, border);
    for (int k = 0; k < c; ++k) d[px * c + k] = sx < 0 ? value : s[sx * c + k];
  }
  // A plain loop rather than memcpy: for rows this short the compiler's vector copy beats the
  // library call.
  T* middle = d + static_cast<size_t>(left) * c;
  for (size_t i = 0; i < src_row; ++i) middle[i] = s[i];
}

// The whole padded image, rows packed: the library's border copy.
inline void PadImage(const float* src, int w, int h, int c, float* dst, int top, int bottom, int left, int right,
                     int border, float value) {
  CopyMakeBorderFloat(src, w, h, c, dst, top, bottom, left, right, border, value);
}
inline void PadImage(const unsigned char* src, int w, int h, int c, unsigned char* dst, int top, int bottom, int left,
                     int right, int border, unsigned char value) {
  CopyMakeBorderUchar(src, w, h, c, dst, top, bottom, left, right, border, value);
}

// True when the h rows of a (step apart) and of b (step_b apart) share memory.
template <class T>
bool RowsOverlap(const T* a, int step_a, const T* b, int step_b, int h, int n) {
  const uintptr_t a_lo = reinterpret_cast<uintptr_t>(a), b_lo = reinterpret_cast<uintptr_t>(b);
  const uintptr_t a_hi = a_lo + (static_cast<uintptr_t>(h - 1) * step_a + n) * sizeof(T);
  const uintptr_t b_hi = b_lo + (static_cast<uintptr_t>(h - 1) * step_b + n) * sizeof(T);
  return a_lo < b_hi && b_lo < a_hi;
}

// ---- box filter ----

template <class T>
struct BoxSums;
template <>
struct BoxSums<float> {
  using Sum = float;
  using Diff = float;
};
template <>
struct BoxSums<unsigned char> {
  using Sum = int32_t;
  using Diff = int16_t;
};

// The divisor of a window total: D and the half divisor H, with D as a float and its reciprocal
// (taken in double, then rounded) for the vector paths.
struct BoxScale {
  int d;
  int half;
  float d_f;
  float recip;
};

// Border code of the box filter: 0 replicate, anything else reflect-101. Within one reflection
// this is BorderIndex; a window wider than the image keeps folding back by whole image lengths.
inline int BoxBorderIndex(int p, int n, int border) {
  const int type = border == 0 ? BORDER_REPLICATE : BORDER_REFLECT_101;
  if (type == BORDER_REPLICATE || (p > -n && p < 2 * n - 1)) return BorderIndex(p, n, type);
  if (p < 0) return static_cast<int>((-static_cast<int64_t>(p)) % n);
  const int64_t q = (static_cast<int64_t>(2) * n - 2 - p) % n;
  return static_cast<int>(q < 0 ? q + n : q);
}

// Running horizontal sums of one padded row: out[x*c + k] is the total of the kx pixels of
// channel k from padded column x on. One running sum per channel, never recomputed. Channel by
// channel: interleaving the channels' sums invites the compiler to pack them into one vector
// register fed from scalar loads, which is slower than plain scalar code.
template <class P, class Diff, class Sum>
void BoxRowSums(const P* pad, const Diff* diff, Sum* out, int w, int c, int kx) {
  for (int k = 0; k < c; ++k) {
    Sum s = pad[k];
    for (int i = 1; i < kx; ++i) s += pad[i * c + k];
    out[k] = s;
    const Diff* d = diff + k;
    Sum* o = out + k;
    for (int x = 1; x < w; ++x) {
      s += d[(x - 1) * c];
      o[x * c] = s;
    }
  }
}

// Running sums of R padded rows at once, their chains interleaved so the additions of one row
// wait for the one before them in that row only. The same additions, in the same order, as
// BoxRowSums (each difference pad[j + kx*c] - pad[j] is rounded, then added).
template <int R, class P, class Sum>
void BoxRowSumsInterleaved(const P* const* pads, Sum* const* outs, int w, int c, int kx) {
  const int kc = kx * c;
  for (int k = 0; k < c; ++k) {
    Sum s[R];
    for (int r = 0; r < R; ++r) {
      Sum t = pads[r][k];
      for (int i = 1; i < kx; ++i) t += pads[r][i * c + k];
      s[r] = t;
      outs[r][k] = t;
    }
    for (int x = 1; x < w; ++x) {
      const int j = (x - 1) * c + k;
      for (int r = 0; r < R; ++r) {
        const Sum d = static_cast<Sum>(pads[r][j + kc] - pads[r][j]);
        s[r] += d;
        outs[r][x * c + k] = s[r];
      }
    }
  }
}

// The horizontal step of every path: the difference row, then one running sum per channel; rows
// given together have their sums interleaved.
struct BoxRunningSums {
  template <class P, class Diff, class Sum>
  void operator()(const P* const* pads, Sum* const* outs, int count, Diff* diff, Sum* /*extra*/, int w, int c,
                  int kx) const {
    switch (count) {
      case 2:
        BoxRowSumsInterleaved<2>(pads, outs, w, c, kx);
        return;
      case 3:
        BoxRowSumsInterleaved<3>(pads, outs, w, c, kx);
        return;
      case 4:
        BoxRowSumsInterleaved<4>(pads, outs, w, c, kx);
        return;
      default:
        break;
    }
    const int kc = kx * c;
    for (int j = 0; j < (w - 1) * c; ++j) diff[j] = static_cast<Diff>(pads[0][j + kc] - pads[0][j]);
    BoxRowSums(pads[0], diff, outs[0], w, c, kx);
  }
};

constexpr int kMaxBoxBatch = 4;

// Whole filter: tables, horizontal sums into the horizontal-sum image, vertical running sums
// written through vertical_row(acc, add_row, sub_row, out_row, n, scale). Horizontal rows are made
// as late as the vertical pass allows, `batch` at a time, in a ring inside the horizontal-sum
// image, so the image stays in cache; when dst overlaps src other than row for row, every row is
// made first. horizontal(pads, out_rows, count, diff, extra, w, c, kx) makes count rows of HRow
// elements from their padded rows; extra points at extra_elems more HRow elements of the block
// behind the ring (and behind the padded rows of a batch, kept there when HRow is T). A batch that
// does not fit falls back to single rows; answers false, before touching dst, when extra_elems do
// not fit either.
template <class HRow, class T, class Horizontal, class VerticalRow>
bool BoxFilterRun(const T* src, T* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky, bool normalize,
                  int border, VEKBusinessMemPool* pool, bool align_1k, int batch, int64_t extra_elems,
                  Horizontal horizontal, VerticalRow vertical_row) {
  using Sum = typename BoxSums<T>::Sum;
  using Diff = typename BoxSums<T>::Diff;
  static_assert(sizeof(Sum) % sizeof(HRow) == 0, "horizontal rows live in the horizontal-sum block");
  const int rx = kx / 2, ry = ky / 2;
  const int64_t pad_w = static_cast<int64_t>(w) + 2 * static_cast<int64_t>(rx);
  const int64_t pad_h = static_cast<int64_t>(h) + 2 * static_cast<int64_t>(ry);
  const int n = w * c;

  ScratchBlocks blocks(pool, align_1k);
  int* col_table = blocks.Take<int>(pad_w, true);
  int* row_table = blocks.Take<int>(pad_h, true);
  Sum* acc = blocks.Take<Sum>(n, true);
  Diff* diff = blocks.Take<Diff>(static_cast<int64_t>(w - 1) * c, true);
  T* pad = blocks.Take<T>(pad_w * c, true);
  if (blocks.failed()) {
    blocks.Release();
    return true;
  }

  for (int i = 0; i < pad_w; ++i) col_table[i] = BoxBorderIndex(i - rx, w, border);
  for (int i = 0; i < pad_h; ++i) row_table[i] = BoxBorderIndex(i - ry, h, border);

  BoxScale scale;
  const int64_t area = normalize ? static_cast<int64_t>(kx) * ky : 1;
  scale.d = static_cast<int>(Smaller<int64_t>(area, INT_MAX));
  scale.half = normalize ? scale.d / 2 : 0;
  scale.d_f = static_cast<float>(area);
  scale.recip = static_cast<float>(1.0 / static_cast<double>(area));

  // Ring size: the widest span of horizontal rows that must be held at once, rows being made a
  // batch at a time as the vertical pass asks for them.
  const bool row_for_row = src == dst && src_step == dst_step;
  const bool overlap = !row_for_row && RowsOverlap(src, src_step, dst, dst_step, h, n);
  auto advance = [&](int made, int need, int b) {
    while (made < need) made = Smaller(h - 1, made + b);
    return made;
  };
  auto ring_for = [&](int b) {
    if (overlap || ky >= h) return h;
    int made = -1, span = 0;
    for (int t = 0; t + 1 < ky; ++t) {
      made = advance(made, row_table[t], b);
      span = Larger(span, made - row_table[t]);
    }
    for (int y = 0; y < h; ++y) {
      const int add = row_table[y + ky - 1], sub = row_table[y];
      made = advance(made, Larger(add, sub), b);
      span = Larger(span, made - Smaller(add, sub));
      if (made < y) return h;  // a source row would be overwritten before it is read
    }
    return Smaller(h, span + 1);
  };
  const int64_t capacity = static_cast<int64_t>(n) * h * static_cast<int64_t>(sizeof(Sum) / sizeof(HRow));
  auto fits = [&](int b, int ring) {
    const int64_t pad_rows = std::is_same<HRow, T>::value ? (b - 1) * pad_w * c : (b > 1 ? capacity + 1 : 0);
    return static_cast<int64_t>(ring) * n + pad_rows + extra_elems <= capacity;
  };
  batch = Smaller(Larger(batch, 1), kMaxBoxBatch);
  int ring = ring_for(batch);
  if (batch > 1 && !fits(batch, ring)) {
    batch = 1;
    ring = ring_for(1);
  }
  if (!fits(batch, ring)) {
    blocks.Release();
    return false;
  }
  // The block holds what the ring, the batch's padded rows and the extra elements take of that
  // capacity, no more: a new pool block is cleared, and most filters keep a few rows of a frame.
  // Every row of it is written before it is read, so it needs no clearing of its own.
  const int64_t pad_rows = std::is_same<HRow, T>::value ? (batch - 1) * pad_w * c : 0;
  const int64_t used = static_cast<int64_t>(ring) * n + pad_rows + extra_elems;
  const int64_t per_sum = static_cast<int64_t>(sizeof(Sum) / sizeof(HRow));
  Sum* hsum = blocks.Take<Sum>((used + per_sum - 1) / per_sum, false);
  if (blocks.failed()) {
    blocks.Release();
    return true;
  }
  const bool all_first = ring == h;  // every row fits: make them all before the first output
  HRow* rows = reinterpret_cast<HRow*>(hsum);
  T* batch_pads = reinterpret_cast<T*>(rows + static_cast<ptrdiff_t>(ring) * n);
  HRow* extra = rows + static_cast<ptrdiff_t>(ring) * n + (batch - 1) * pad_w * c;

  auto slot = [&](int row) { return rows + static_cast<ptrdiff_t>(row % ring) * n; };
  int made = -1;
  auto make_rows_to = [&](int last) {
    const T* pads[kMaxBoxBatch];
    HRow* outs[kMaxBoxBatch];
    while (made < last) {
      const int count = Smaller(batch, h - 1 - made);
      for (int r = 0; r < count; ++r) {
        T* p = r == 0 ? pad : batch_pads + (r - 1) * pad_w * c;
        const T* s = src + static_cast<ptrdiff_t>(made + 1 + r) * src_step;
        for (int i = 0; i < rx; ++i) std::memcpy(p + i * c, s + col_table[i] * c, c * sizeof(T));
        std::memcpy(p + rx * c, s, n * sizeof(T));
        for (int64_t i = rx + static_cast<int64_t>(w); i < pad_w; ++i)
          std::memcpy(p + i * c, s + col_table[i] * c, c * sizeof(T));
        pads[r] = p;
        outs[r] = slot(made + 1 + r);
      }
      horizontal(pads, outs, count, diff, extra, w, c, kx);
      made += count;
    }
  };
  if (all_first) make_rows_to(h - 1);

  for (int t = 0; t + 1 < ky; ++t) {
    make_rows_to(row_table[t]);
    const HRow* r = slot(row_table[t]);
    for (int j = 0; j < n; ++j) acc[j] = acc[j] + r[j];
  }
  for (int y = 0; y < h; ++y) {
    const int add = row_table[y + ky - 1], sub = row_table[y];
    make_rows_to(Larger(add, sub));
    vertical_row(acc, slot(add), slot(sub), dst + static_cast<ptrdiff_t>(y) * dst_step, n, scale);
  }
  blocks.Release();
  return true;
}

// The running-sum filter on the element type's own sums (float, or 32-bit for bytes). Float rows
// are made four at a time: their sums are chains of additions with a latency of several cycles.
template <class T, class VerticalRow>
void BoxFilterRunningSums(const T* src, T* dst, int src_step, int dst_step, int c, int w, int h, int kx, int ky,
                          bool normalize, int border, VEKBusinessMemPool* pool, bool align_1k,
                          VerticalRow vertical_row) {
  const int batch = std::is_same<T, float>::value ? kMaxBoxBatch : 1;
  BoxFilterRun<typename BoxSums<T>::Sum>(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool,
                                         align_1k, batch, 0, BoxRunningSums(), vertical_row);
}

// Byte rows whose horizontal totals fit 16 bits (kx up to 257) may be summed in 16-bit lanes,
// exactly, modulo 2^16, as a difference of prefix sums.
constexpr int kMaxNarrowBoxWidth = 257;

// The byte path of a SIMD box filter: horizontal totals as 16-bit prefix-sum differences
// (NarrowSums<C>) when the window allows and the block has room, else the running sums; both with
// the path's own vertical step.
template <template <int> class NarrowSums, class Vertical>
void BoxBytesSimd(const unsigned char* src, unsigned char* dst, int src_step, int dst_step, int c, int w, int h, int kx,
                  int ky, bool normalize, int border, VEKBusinessMemPool* pool) {
  if (kx <= kMaxNarrowBoxWidth) {
    const int64_t q_elems = (static_cast<int64_t>(w) + 2 * (kx / 2) + 1) * c;
    auto narrow = [&](auto sums) {
      return BoxFilterRun<uint16_t>(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false, 1,
                                    q_elems, sums, Vertical());
    };
    const bool done = c == 1   ? narrow(NarrowSums<1>())
                      : c == 2 ? narrow(NarrowSums<2>())
                      : c == 3 ? narrow(NarrowSums<3>())
                               : narrow(NarrowSums<4>());
    if (done) return;
  }
  BoxFilterRunningSums(src, dst, src_step, dst_step, c, w, h, kx, ky, normalize, border, pool, false, Vertical());
}

// Scalar conversions of a window total, the reference of every path.
inline float BoxMeanFloat(float s, const BoxScale& scale) { return s / scale.d_f; }
inline unsigned char BoxMeanByte(int32_t s, const BoxScale& scale) {
  const float q = static_cast<float>(s + scale.half) / scale.d_f;
  const double v = static_cast<double>(q) + 0.5;
  return v >= 255.0 ? 255 : static_cast<unsigned char>(static_cast<int>(v));
}

// Vertical step of elements from..n-1 with the scalar conversions.
inline void BoxVerticalTail(float* acc, const float* add, const float* sub, float* out, int from, int n,
                            const BoxScale& scale) {
  for (int j = from; j < n; ++j) {
    const float s = acc[j] + add[j];
    out[j] = BoxMeanFloat(s, scale);
    acc[j] = s - sub[j];
  }
}
template <class Row>
inline void BoxVerticalTail(int32_t* acc, const Row* add, const Row* sub, unsigned char* out, int from, int n,
                            const BoxScale& scale) {
  for (int j = from; j < n; ++j) {
    const int32_t s = acc[j] + add[j];
    out[j] = BoxMeanByte(s, scale);
    acc[j] = s - sub[j];
  }
}

// ---- Gaussian blur ----

// Whole padded member: padded rows, horizontal rows (into a ring of ksize rows inside the
// horizontal-pass block, which has Block elements), vertical rows. Rows supplies
//   Horizontal(const T* padded_row, Acc* out, int n, int c, const K* taps, int ksize)
//   Vertical(const Acc* const* rows, T* out, int n, const K* taps, int ksize)
// with K float for float images and int for bytes. Answers false when scratch was missing.
template <class T, class Block, class Acc, class K, class Rows>
bool GaussianPaddedRun(const T* src, T* dst, int dst_step, int w, int h, int c, const K* taps, int ksize, int border,
                       VEKBusinessMemPool* pool, Rows rows) {
  static_assert(sizeof(Acc) <= sizeof(Block), "ring rows live in the horizontal-pass block");
  const int r = ksize / 2;
  const int pw = w + 2 * r, ph = h + 2 * r;
  const int n = w * c;
  const size_t prow = static_cast<size_t>(pw) * c;
  ScratchBlocks blocks(pool, false);
  T* padded = blocks.Take<T>(static_cast<int64_t>(pw) * ph * c, false);
  Acc* hbuf = reinterpret_cast<Acc*>(blocks.Take<Block>(static_cast<int64_t>(pw) * ph * c, false));
  const Acc** window = blocks.Take<const Acc*>(ksize, false);
  if (blocks.failed()) {
    blocks.Release();
    return false;
  }

  // Unless dst overlaps src, padded rows are made one at a time, two ahead of the horizontal pass
  // (reading a row just written, by unaligned loads, would stall on stores still in flight).
  constexpr int kLag = 2;
  const bool whole_first = RowsOverlap(src, n, dst, dst_step, h, n);
  if (whole_first) PadImage(src, w, h, c, padded, r, r, r, r, border, T(0));
  auto padded_row = [&](int y) { return padded + prow * (whole_first ? y : y % (kLag + 1)); };
  if (!whole_first) {
    for (int y = 0; y < kLag && y < ph; ++y) PadRow(src, w, h, c, padded_row(y), y, r, r, r, border, T(0));
  }
  // Horizontal row Y lives in ring slot Y % ksize, at padded column r.
  auto hrow = [&](int y) { return hbuf + prow * (y % ksize) + static_cast<size_t>(r) * c; };
  for (int y = 0; y < ph; ++y) {
    if (!whole_first && y + kLag < ph) PadRow(src, w, h, c, padded_row(y + kLag), y + kLag, r, r, r, border, T(0));
    rows.Horizontal(padded_row(y), hrow(y), n, c, taps, ksize);
    const int out = y - 2 * r;
    if (out < 0) continue;
    for (int i = 0; i < ksize; ++i) window[i] = hrow(out + i);
    rows.Vertical(window, dst + static_cast<ptrdiff_t>(out) * dst_step, n, taps, ksize);
  }
  blocks.Release();
  return true;
}

// Fixed-point taps that allow 16-bit horizontal rows: every tap pair (0,1), (2,3), ... times 255
// fits a signed 16-bit lane and every horizontal total (at most 255 times the taps' sum) fits 16
// bits unsigned.
inline bool GaussianNarrowTapsOk(const int* taps, int ksize) {
  int sum = 0;
  for (int i = 0; i < ksize; i += 2) {
    const int pair = taps[i] + (i + 1 < ksize ? taps[i + 1] : 0);
    if (taps[i] < 0 || pair > 128) return false;
    sum += pair;
  }
  return sum <= 257;
}

// Marks a path without 16-bit byte rows.
struct NoNarrowRows {};

// The kernel length a member uses: ksize, or when ksize <= 0 and sigma > 0 the length derived
// from sigma (3 sigma each side, made odd); 0 when neither gives one.
inline int GaussianKernelLength(int ksize, float sigma) {
  if (ksize > 0) return ksize;
  if (!(sigma > 0) || !std::isfinite(sigma)) return 0;  // NaN and infinity give no length
  const float t = sigma * 3.0f;
  const float len = t + t + 1.0f;
  return len >= static_cast<float>(INT_MAX) ? INT_MAX : static_cast<int>(len) | 1;
}

// Fixed-point tap: about 256 times the weight, halves rounded up.
inline int GaussianFixedTap(float weight) { return static_cast<int>(static_cast<double>(weight * 256.0f) + 0.5); }

// One padded member on one path: kernel (and for bytes its fixed-point taps), padded copy, both
// passes. Without scratch the source is copied.
template <class Rows>
void GaussianMemberRun(const float* src, float* dst, int dst_step, int w, int h, int c, int ksize, float sigma,
                       int border, VEKBusinessMemPool* pool, Rows rows) {
  float* taps = img_gaussian_kernel(&sigma, &ksize, pool);
  const bool done = taps != nullptr && GaussianPaddedRun<float, float, float>(src, dst, dst_step, w, h, c, taps, ksize,
                                                                              border, pool, rows);
  VEKFreeT(taps, pool);
  if (!done) CopyRows(src, w * c, dst, dst_step, w, h, c);
}
// Bytes: 32-bit horizontal rows through rows, or 16-bit ones through narrow when the taps allow.
template <class Rows, class NarrowRows = NoNarrowRows>
void GaussianMemberRun(const unsigned char* src, unsigned char* dst, int dst_step, int w, int h, int c, int ksize,
                       float sigma, int border, VEKBusinessMemPool* pool, Rows rows,
                       NarrowRows narrow = NoNarrowRows()) {
  float* taps = img_gaussian_kernel(&sigma, &ksize, pool);
  int* fixed = taps != nullptr ? static_cast<int*>(VEKMalloc(ksize * static_cast<int>(sizeof(int)), pool)) : nullptr;
  bool done = false;
  if (fixed != nullptr) {
    for (int i = 0; i < ksize; ++i) fixed[i] = GaussianFixedTap(taps[i]);
    bool narrow_done = false;
    if constexpr (!std::is_same<NarrowRows, NoNarrowRows>::value) {
      if (GaussianNarrowTapsOk(fixed, ksize)) {
        done = GaussianPaddedRun<unsigned char, int32_t, int16_t>(src, dst, dst_step, w, h, c, fixed, ksize, border,
                                                                  pool, narrow);
        narrow_done = true;
      }
    }
    if (!narrow_done)
      done = GaussianPaddedRun<unsigned char, int32_t, int32_t>(src, dst, dst_step, w, h, c, fixed, ksize, border, pool,
                                                                rows);
  }
  VEKFreeT(fixed, pool);
  VEKFreeT(taps, pool);
  if (!done) CopyRows(src, w * c, dst, dst_step, w, h, c);
}

// Plain arithmetic of one element, shared by the loops and the vector tails.
inline float GaussTap(const float* p, int stride, const float* taps, int ksize) {
  float acc = 0.0f;
  for (int i = 0; i < ksize; ++i) acc = acc + taps[i] * p[i * stride];
  return acc;
}
template <class P>
inline int32_t GaussTap(const P* p, int stride, const int* taps, int ksize) {
  int32_t acc = 0;
  for (int i = 0; i < ksize; ++i) acc += taps[i] * static_cast<int32_t>(p[i * stride]);
  return acc;
}
inline float GaussColumn(const float* const* rows, int j, const float* taps, int ksize) {
  float acc = 0.0f;
  for (int i = 0; i < ksize; ++i) acc = acc + taps[i] * rows[i][j];
  return acc;
}
inline unsigned char GaussColumn(const int32_t* const* rows, int j, const int* taps, int ksize) {
  int32_t acc = 0;
  for (int i = 0; i < ksize; ++i) acc += taps[i] * rows[i][j];
  const int32_t v = (acc + 32768) >> 16;
  return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// ---- dilation and erosion ----

template <class T>
struct MorphLimits;
template <>
struct MorphLimits<float> {
  static constexpr float kLowest = -3.4028235e38f;
  static constexpr float kHighest = 3.4028235e38f;
};
template <>
struct MorphLimits<unsigned char> {
  static constexpr unsigned char kLowest = 0;
  static constexpr unsigned char kHighest = 255;
};

// Scalar update rules of the running value m by a cell's value v.
template <bool kDilate>
inline float MorphPick(float m, float v) {
  if (kDilate) return m > v ? m : v;
  return v > m ? m : v;
}
template <bool kDilate>
inline unsigned char MorphPick(unsigned char m, unsigned char v) {
  return kDilate ? Larger(m, v) : Smaller(m, v);
}

// Names and log texts of one member on one path.
struct MorphSite {
  const char* tag;
  const char* source;
  const char* name;      // as "img_dilate_1c_uchar_avx"
  bool short_too_small;  // "%s src (width,height) is (%d,%d) too small"
};

// The member checks; on a too-small image the source is copied. Answers true when the filter
// may run.
template <class T>
bool MorphArgsOk(const MorphSite& site, const T* src, T* dst, int step, int w, int h, int c,
                 const unsigned char* element, int kw, int kh) {
  if (src == nullptr || dst == nullptr || element == nullptr) {
    VEKLOG(VEK_LOG_ERROR, site.tag, site.source, "%s input pointer is NULL", site.name);
    return false;
  }
  if (kw < 1 || kh < 1 || kw % 2 == 0 || kh % 2 == 0) {
    VEKLOG(VEK_LOG_ERROR, site.tag, site.source, "wrong element size!\r\n");
    return false;
  }
  if (w <= kw || h <= kh) {
    if (site.short_too_small) {
      VEKLOG(VEK_LOG_ERROR, site.tag, site.source, "%s src (width,height) is (%d,%d) too small", site.name, w, h);
    } else {
      VEKLOG(VEK_LOG_ERROR, site.tag, site.source, "%s src(width,height)-(%d,%d) is too small", site.name, w, h);
    }
    CopyRows(src, w * c, dst, step, w, h, c);
    return false;
  }
  return true;
}

inline bool MorphElementFull(const unsigned char* element, int kw, int kh) {
  for (int i = 0; i < kw * kh; ++i)
    if (element[i] == 0) return false;
  return true;
}

// Whole member: checks, padded copy, then either
//   rows.General(padded_row, prow, dst_row, n, c, element, kw, kh)   every cell in order, or,
//   for an 8-bit element with every cell set (max and min of bytes do not depend on the order of
//   the cells), rows.RowPass(padded_row, padded_row, n, c, kw) in place over each padded row and
//   rows.ColumnPass(row_pointers, dst_row, n, kh) over kh of them (ColumnPass2: two output rows
//   from kh + 1 rows, which share kh - 1). Unless dst overlaps src, the second form pads one row
//   at a time into a ring of a few rows more than kh, so its rows stay in cache.
template <class T, class Rows>
void MorphRun(const MorphSite& site, const T* src, T* dst, int step, int w, int h, int c, const unsigned char* element,
              int kw, int kh, int border, VEKBusinessMemPool* pool, Rows rows) {
  if (!MorphArgsOk(site, src, dst, step, w, h, c, element, kw, kh)) return;
  const int rx = kw / 2, ry = kh / 2;
  const int pw = w + 2 * rx, ph = h + 2 * ry;
  const int n = w * c;
  const size_t prow = static_cast<size_t>(pw) * c;
  ScratchBlocks blocks(pool, false);
  T* padded = blocks.Take<T>(static_cast<int64_t>(pw) * ph * c, false);
  const T** window = blocks.Take<const T*>(kh + 1, false);
  if (blocks.failed()) {
    blocks.Release();
    CopyRows(src, w * c, dst, step, w, h, c);
    return;
  }
  if constexpr (std::is_same<T, unsigned char>::value) {
    if (MorphElementFull(element, kw, kh)) {
      // Rows are padded two ahead of the row pass: reading a row just written, by unaligned
      // loads, would stall on stores still in flight.
      constexpr int kLag = 2;
      const bool whole_first = RowsOverlap(src, n, dst, step, h, n);
      if (whole_first) PadImage(src, w, h, c, padded, ry, ry, rx, rx, border, T(0));
      const int ring = whole_first ? ph : Smaller(ph, kh + 1 + kLag);
      auto slot = [&](int y) { return padded + prow * (y % ring); };
      for (int y = 0; y < ph + kLag; ++y) {
        if (!whole_first && y < ph) PadRow(src, w, h, c, slot(y), y, ry, rx, rx, border, T(0));
        const int filtered = y - kLag;
        if (filtered < 0) continue;
        rows.RowPass(slot(filtered), slot(filtered), n, c, kw);
        const int last_out = filtered - kh + 1;  // the newest output row whose rows are all ready
        const bool pair = kh > 1 && last_out % 2 == 1;
        const bool single = kh == 1 || (last_out == h - 1 && last_out % 2 == 0);
        if (last_out < 0 || !(pair || single)) continue;
        const int first = pair ? last_out - 1 : last_out;
        for (int j = 0; j < kh + (pair ? 1 : 0); ++j) window[j] = slot(first + j);
        T* out = dst + static_cast<ptrdiff_t>(first) * step;
        if (pair) {
          rows.ColumnPass2(window, out, out + step, n, kh);
        } else {
          rows.ColumnPass(window, out, n, kh);
        }
      }
      blocks.Release();
      return;
    }
  }
  PadImage(src, w, h, c, padded, ry, ry, rx, rx, border, T(0));
  for (int y = 0; y < h; ++y)
    rows.General(padded + prow * y, prow, dst + static_cast<ptrdiff_t>(y) * step, n, c, element, kw, kh);
  blocks.Release();
}

// Plain per-element loops, also the tails of the vector rows.
template <bool kDilate, class T>
void MorphGeneralTail(const T* p, size_t prow, T* out, int from, int n, int c, const unsigned char* element, int kw,
                      int kh) {
  const T start = kDilate ? MorphLimits<T>::kLowest : MorphLimits<T>::kHighest;
  for (int e = from; e < n; ++e) {
    T m = start;
    for (int j = 0; j < kh; ++j) {
      const T* row = p + prow * j + e;
      for (int i = 0; i < kw; ++i)
        if (element[j * kw + i]) m = MorphPick<kDilate>(m, row[i * c]);
    }
    out[e] = m;
  }
}
template <bool kDilate>
void MorphRowTail(const unsigned char* p, unsigned char* out, int from, int n, int c, int kw) {
  for (int e = from; e < n; ++e) {
    unsigned char m = p[e];
    for (int i = 1; i < kw; ++i) m = MorphPick<kDilate>(m, p[e + i * c]);
    out[e] = m;
  }
}
template <bool kDilate>
void MorphColumnTail(const unsigned char* const* rows, unsigned char* out, int from, int n, int kh) {
  for (int e = from; e < n; ++e) {
    unsigned char m = rows[0][e];
    for (int j = 1; j < kh; ++j) m = MorphPick<kDilate>(m, rows[j][e]);
    out[e] = m;
  }
}

}  // namespace
}  // namespace vek
