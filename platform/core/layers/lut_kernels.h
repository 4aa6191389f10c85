// Row kernels of the face-beauty table layers ("Lut" in float, "Lutu8" in fixed point), the scalar
// reference first and its AVX2 twin beside it. Both twins give the same bytes.
//
// Luma after smoothing (l) is carried per pixel with a fraction: float for "Lut", Q4 (sixteenths)
// for "Lutu8". Colours are full-range BT.601, with the image library's coefficients.
#pragma once

#include <cstdint>

namespace vek {
namespace core {
namespace lut {

// The colour cube: levels^3 colours packed r | g << 8 | b << 16, red running fastest, then green,
// then blue.
struct Cube {
  int levels = 0;
  const uint32_t* rgb = nullptr;
  int32_t multiplier = 0;  // CubeMultiplier(levels)
};

// Fixed-point scales of "Lutu8".
constexpr int kGainBits = 14;   // smoothing gain a
constexpr int kOffsetBits = 8;  // smoothing offset b
constexpr int kWeightBits = 12; // bilinear weights of the coefficient grids
constexpr int kLumaBits = 4;    // luma and colours per pixel
constexpr int kLevelBits = 16;  // whitening level w / 100

// Q16 cube coordinate per Q4 colour unit: round((levels - 1) * 65536 / 4080).
int32_t CubeMultiplier(int levels);

// Smoothing of one row: l = a * luma + b, with a and b interpolated between the entries x0[x] and
// x0[x] + 1 of the row's coefficients by fx[x] (the coefficient rows hold kRowPadding entries
// beyond the last cell, repeating it).
constexpr int kRowPadding = 9;
void SmoothRowF_c(const uint8_t* luma, int w, const float* a, const float* b, const int32_t* x0, const float* fx, float* l);
void SmoothRowF_avx(const uint8_t* luma, int w, const float* a, const float* b, const int32_t* x0, const float* fx, float* l);
// a in Q14, b in Q8, fx in Q12; l in Q4.
void SmoothRowQ_c(const uint8_t* luma, int w, const int32_t* a, const int32_t* b, const int32_t* x0, const int32_t* fx,
                  int32_t* l);
void SmoothRowQ_avx(const uint8_t* luma, int w, const int32_t* a, const int32_t* b, const int32_t* x0, const int32_t* fx,
                    int32_t* l);

// Whitening of a row pair of a semi-planar frame (w even): l0, l1 the smoothed luma of both rows,
// written to y0, y1 with the colour moved toward the cube's by wk; uv the row's chroma pairs
// (u_at: 0 when U comes first, 1 when V does), updated from the four pixels of each block.
void WhitenSemiPlanarF_c(const float* l0, const float* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                         const Cube& cube, float wk);
void WhitenSemiPlanarF_avx(const float* l0, const float* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                           const Cube& cube, float wk);
void WhitenSemiPlanarQ_c(const int32_t* l0, const int32_t* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                         const Cube& cube, int32_t wk);
void WhitenSemiPlanarQ_avx(const int32_t* l0, const int32_t* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                           const Cube& cube, int32_t wk);

// One row of packed 3-byte pixels (red at byte r_at, blue at 2 - r_at): each channel moves by the
// luma change l - luma, then toward the cube's colour by wk (wk 0: no whitening).
void WhitenPackedF_c(uint8_t* px, const uint8_t* luma, const float* l, int w, int r_at, const Cube& cube, float wk);
void WhitenPackedF_avx(uint8_t* px, const uint8_t* luma, const float* l, int w, int r_at, const Cube& cube, float wk);
void WhitenPackedQ_c(uint8_t* px, const uint8_t* luma, const int32_t* l, int w, int r_at, const Cube& cube, int32_t wk);
void WhitenPackedQ_avx(uint8_t* px, const uint8_t* luma, const int32_t* l, int w, int r_at, const Cube& cube, int32_t wk);

// Luma of a row of packed pixels, the image library's rounding.
void LumaRow_c(const uint8_t* px, int w, int r_at, uint8_t* luma);

// Colour conversion constants (the image library's, Q14).
constexpr int kYR = 4899, kYG = 9617, kYB = 1868;    // luma
constexpr int kUB = 9241, kVR = 11682;               // chroma from (b - y), (r - y)
constexpr int kRV = 22987, kGU = 5636, kGV = 11698, kBU = 29049;  // colour from chroma

}  // namespace lut
}  // namespace core
}  // namespace vek
