// Row kernels of the low-light and denoise engines: the scalar reference (vekcore_lowlight.cpp,
// vekcore_denoise.cpp) and its SSE4.2 / AVX2 twins (the *_sse.cpp / *_avx.cpp files, the only ones
// built with those instruction sets). Every twin matches its reference byte for byte. The engines
// pick the set on every call, so a change of the SIMD limit takes effect on the next frame.
#pragma once

#include <cstdint>

#include "vekcore/vekcore_devinfo.h"
#include "vekcore_testhooks.h"

namespace vek {
namespace core {

// ---- Low light ----

struct LowlightRowParams {
  int black;         // pixels at or below it are kept
  float range;       // 255 - black
  float inv_range;   // 1 / range
  float black_half;  // black + 0.5 (the output rounds half up)
};

// acc[i] += src[4i] + src[4i + 1] + src[4i + 2] + src[4i + 3] for i < quads.
using LowlightQuadSumsFn = void (*)(const uint8_t* src, int quads, uint16_t* acc);
// dst[x] = the pixel src[x] under the curve of gain a = e0[x] + (e1[x] - e0[x]) * fy; answers 1
// when a byte of dst differs from src. dst may be src.
using LowlightApplyRowFn = int (*)(const uint8_t* src, uint8_t* dst, const float* e0, const float* e1, float fy, int n,
                                   const LowlightRowParams& p);

void LowlightQuadSums_c(const uint8_t* src, int quads, uint16_t* acc);
void LowlightQuadSums_sse(const uint8_t* src, int quads, uint16_t* acc);
void LowlightQuadSums_avx(const uint8_t* src, int quads, uint16_t* acc);
int LowlightApplyRow_c(const uint8_t* src, uint8_t* dst, const float* e0, const float* e1, float fy, int n,
                       const LowlightRowParams& p);
int LowlightApplyRow_sse(const uint8_t* src, uint8_t* dst, const float* e0, const float* e1, float fy, int n,
                         const LowlightRowParams& p);
int LowlightApplyRow_avx(const uint8_t* src, uint8_t* dst, const float* e0, const float* e1, float fy, int n,
                         const LowlightRowParams& p);

// One pixel of the curve: q = p - black, out = black + q + a * q * (range - q) / range, rounded
// half up, at most 255. With a in [-1, cap - 1] it never lowers a pixel for a >= 0, never raises
// one for a <= 0, and never multiplies one by more than cap.
static inline uint8_t LowlightPixel(int p, float a, const LowlightRowParams& k) {
  if (p <= k.black) return static_cast<uint8_t>(p);
  const float q = static_cast<float>(p - k.black);
  float t = q * (k.range - q);
  t = t * k.inv_range;
  t = t * a;
  float v = q + t;
  v = v + k.black_half;
  const int o = static_cast<int>(v);
  return static_cast<uint8_t>(o > 255 ? 255 : o);
}

// ---- Denoise ----

struct DenoiseParams {
  int span;     // e2 - e1: where the averaging weight falls from full to none
  int e2;       // motion energy from which nothing is averaged
  int slope;    // 128 * 256 / span, rounded
  int kmax;     // strongest history weight, in 1/128
  float eps81;  // 81 x the guided filter's regulariser
};

// Motion energy of a pixel: the 3 x 3 sum of |cur - prev| (d9), or 4.5 x its own difference when
// that is larger, so an isolated change is not averaged away by calm neighbours.
static inline int DenoiseEnergy(int d9, int d) {
  const int own = (9 * d) >> 1;
  return d9 > own ? d9 : own;
}
// 0..128: how much the history and the raw pixel count (128: all; 0: spatial filter only).
static inline int DenoiseRamp(int energy, const DenoiseParams& p) {
  int x = p.e2 - (energy < p.e2 ? energy : p.e2);
  if (x > p.span) x = p.span;
  const int r = (x * p.slope + 128) >> 8;
  return r > 128 ? 128 : r;
}
static inline int DenoiseMix(int from, int to, int weight) { return from + (((to - from) * weight + 64) >> 7); }

// One luma pixel: the raw pixel blended toward the spatial result as motion grows, then toward the
// history with weight k.
static inline uint8_t DenoiseLumaPixel(int cur, int prev, int guided, int energy, const DenoiseParams& p) {
  const int ramp = DenoiseRamp(energy, p);
  const int k = (ramp * p.kmax + 64) >> 7;
  const int c = DenoiseMix(guided, cur, ramp);
  return static_cast<uint8_t>(DenoiseMix(c, prev, k));
}

// Guided-filter coefficients of one pixel from its 3 x 3 sums of I and I^2 (self-guided, r = 1).
static inline void GuidedCoefficient(int s1, int s2, float eps81, float* a, float* b) {
  const float var = static_cast<float>(9 * s2 - s1 * s1);
  const float av = var / (var + eps81);
  float m = static_cast<float>(s1) * (1.0f / 9.0f);
  *a = av;
  *b = m * (1.0f - av);
}
static inline uint8_t GuidedPixel(float sa, float sb, int guide) {
  float qa = sa * (1.0f / 9.0f);
  qa = qa * static_cast<float>(guide);
  const float qb = sb * (1.0f / 9.0f);
  const float q = qa + qb + 0.5f;
  const int o = static_cast<int>(q);
  return static_cast<uint8_t>(o < 0 ? 0 : o > 255 ? 255 : o);
}

// Pixel x of a row of coefficients or of guided output, the row ends replicated.
static inline void GuidedCoefficientAt(const int32_t* s1, const int32_t* s2, int w, int x, float eps81, float* a,
                                       float* b) {
  const int l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
  GuidedCoefficient(s1[l] + s1[x] + s1[r], s2[l] + s2[x] + s2[r], eps81, a + x, b + x);
}
static inline void GuidedOutputAt(const float* va, const float* vb, const uint8_t* guide, int w, int x, uint8_t* out) {
  const int l = x > 0 ? x - 1 : 0, r = x + 1 < w ? x + 1 : w - 1;
  out[x] = GuidedPixel((va[l] + va[x]) + va[r], (vb[l] + vb[x]) + vb[r], guide[x]);
}

// Sum of |a[i] - b[i]|.
using DenoiseSadFn = uint64_t (*)(const uint8_t* a, const uint8_t* b, int n);
// s1 = r0 + r1 + r2, s2 = r0^2 + r1^2 + r2^2, per column.
using GuidedColumnSumsFn = void (*)(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int n, int32_t* s1,
                                    int32_t* s2);
// a, b of every pixel of a row from its column sums, the row ends replicated.
using GuidedCoefficientsFn = void (*)(const int32_t* s1, const int32_t* s2, int w, float eps81, float* a, float* b);
// out = (r0 + r1) + r2.
using GuidedColumnSumsFFn = void (*)(const float* r0, const float* r1, const float* r2, int n, float* out);
// out = mean3x3(a) * guide + mean3x3(b) from the column sums of a and b, the row ends replicated.
using GuidedOutputFn = void (*)(const float* va, const float* vb, const uint8_t* guide, int w, uint8_t* out);
// d = |a - b|.
using DenoiseAbsDiffFn = void (*)(const uint8_t* a, const uint8_t* b, int n, uint8_t* d);

// One luma row of the temporal filter. d0, d1, d2: |cur - prev| of the rows above, at and below.
// out (may be cur) and hist receive the result, energy the motion energy of each pixel.
struct DenoiseLumaRow {
  const uint8_t* cur;
  const uint8_t* prev;
  const uint8_t* guided;
  const uint8_t* d0;
  const uint8_t* d1;
  const uint8_t* d2;
  int w;
  uint8_t* out;
  uint8_t* hist;
  uint16_t* energy;
};
using DenoiseLumaRowFn = void (*)(const DenoiseLumaRow& row, const DenoiseParams& p);
// One chroma row (n bytes of pairs): each pair takes the largest energy of its 2 x 2 luma block
// (e0, e1: the two luma rows) or of its own larger difference.
using DenoiseChromaRowFn = void (*)(const uint8_t* cur, const uint8_t* prev, const uint16_t* e0, const uint16_t* e1,
                                    int n, const DenoiseParams& p, uint8_t* out, uint8_t* hist);

// The luma pixel x of a row, its 3 x 3 differences read with the row ends replicated.
static inline void DenoiseLumaAt(const DenoiseLumaRow& r, int x, const DenoiseParams& p) {
  const int l = x > 0 ? x - 1 : 0, rt = x + 1 < r.w ? x + 1 : r.w - 1;
  const int d9 = r.d0[l] + r.d0[x] + r.d0[rt] + r.d1[l] + r.d1[x] + r.d1[rt] + r.d2[l] + r.d2[x] + r.d2[rt];
  const int e = DenoiseEnergy(d9, r.d1[x]);
  const uint8_t o = DenoiseLumaPixel(r.cur[x], r.prev[x], r.guided[x], e, p);
  r.energy[x] = static_cast<uint16_t>(e);
  r.out[x] = o;
  r.hist[x] = o;
}

// The chroma pair at bytes i, i + 1 (i even); both are read before either is written, since out
// may be cur and hist may be prev.
static inline void DenoiseChromaPair(const uint8_t* cur, const uint8_t* prev, const uint16_t* e0, const uint16_t* e1,
                                     int i, const DenoiseParams& p, uint8_t* out, uint8_t* hist) {
  int e = e0[i];
  if (e0[i + 1] > e) e = e0[i + 1];
  if (e1[i] > e) e = e1[i];
  if (e1[i + 1] > e) e = e1[i + 1];
  const int u = cur[i], v = cur[i + 1], pu = prev[i], pv = prev[i + 1];
  const int du = u > pu ? u - pu : pu - u, dv = v > pv ? v - pv : pv - v;
  e = DenoiseEnergy(e, du > dv ? du : dv);
  const int k = (DenoiseRamp(e, p) * p.kmax + 64) >> 7;
  const uint8_t ou = static_cast<uint8_t>(DenoiseMix(u, pu, k)), ov = static_cast<uint8_t>(DenoiseMix(v, pv, k));
  out[i] = ou;
  out[i + 1] = ov;
  hist[i] = ou;
  hist[i + 1] = ov;
}

#define VEKCORE_DENOISE_KERNELS(suffix)                                                                               \
  uint64_t DenoiseSad_##suffix(const uint8_t* a, const uint8_t* b, int n);                                            \
  void GuidedColumnSums_##suffix(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int n, int32_t* s1,         \
                                 int32_t* s2);                                                                        \
  void GuidedCoefficients_##suffix(const int32_t* s1, const int32_t* s2, int w, float eps81, float* a, float* b);     \
  void GuidedColumnSumsF_##suffix(const float* r0, const float* r1, const float* r2, int n, float* out);              \
  void GuidedOutput_##suffix(const float* va, const float* vb, const uint8_t* guide, int w, uint8_t* out);            \
  void DenoiseAbsDiff_##suffix(const uint8_t* a, const uint8_t* b, int n, uint8_t* d);                                \
  void DenoiseLuma_##suffix(const DenoiseLumaRow& row, const DenoiseParams& p);                                       \
  void DenoiseChroma_##suffix(const uint8_t* cur, const uint8_t* prev, const uint16_t* e0, const uint16_t* e1, int n, \
                              const DenoiseParams& p, uint8_t* out, uint8_t* hist);
VEKCORE_DENOISE_KERNELS(c)
VEKCORE_DENOISE_KERNELS(sse)
VEKCORE_DENOISE_KERNELS(avx)
#undef VEKCORE_DENOISE_KERNELS

// ---- Choice ----

struct LowlightKernels {
  LowlightQuadSumsFn quad_sums;
  LowlightApplyRowFn apply_row;
};
struct DenoiseKernels {
  DenoiseSadFn sad;
  GuidedColumnSumsFn column_sums;
  GuidedCoefficientsFn coefficients;
  GuidedColumnSumsFFn column_sums_f;
  GuidedOutputFn output;
  DenoiseAbsDiffFn abs_diff;
  DenoiseLumaRowFn luma;
  DenoiseChromaRowFn chroma;
};

// The set the SIMD answers allow now: AVX2, else SSE4.2, else the scalar reference (noted for the
// SIMD path tests).
template <class Set>
static inline const Set& PickKernelSet(const Set& scalar, const Set& sse42, const Set& avx2) {
  if (VEKDevInfo::IsSupportAVX2(nullptr)) {
    NoteKernelChoice(VEK_SIMD_AVX2);
    return avx2;
  }
  if (VEKDevInfo::IsSupportSSE42(nullptr)) {
    NoteKernelChoice(VEK_SIMD_SSE42);
    return sse42;
  }
  NoteKernelChoice(VEK_SIMD_SCALAR);
  return scalar;
}

}  // namespace core
}  // namespace vek
