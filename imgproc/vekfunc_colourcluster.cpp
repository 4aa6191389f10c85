// Public image functions: colour distances, hue and RGB k-means.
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

// ---- Colour distances, hue and RGB k-means ----

namespace {

// Slightly below 1 / 255, so a byte of 255 scales to just under 1.
constexpr float kByteScale = 0.00392156f;
constexpr float kDegToRad = 0.01745329f;

struct Hsv {
  float h, s, v;
};

// Hue comes out in degrees from 0 up to 360, saturation and value on a scale of 0 to 1. For (255,
// 0, 128) red is largest and (gf - bf) / delta is about -0.502. Adding 6 gives 5.498, and times 60
// that is a hue of about 329.9.
Hsv ToHsv(unsigned char r, unsigned char g, unsigned char b) {
  const float rf = r * kByteScale, gf = g * kByteScale, bf = b * kByteScale;
  const float mx = std::max(rf, std::max(gf, bf)), mn = std::min(rf, std::min(gf, bf));
  const float delta = mx - mn;
  Hsv out{0.0f, mx == 0.0f ? 0.0f : delta / mx, mx};
  // Greys leave here, before the divisions by delta. Their hue is 0, the same as pure red, so hue
  // alone cannot tell the two apart.
  if (delta == 0.0f) return out;
  float h;
  // The exact comparison works because mx is a copy of one of the three values. On a tie red is
  // taken before green: yellow gives (1 - 0) / 1 = 1, a hue of 60.
  if (rf == mx) {
    h = (gf - bf) / delta;
    if (h < 0.0f) h += 6.0f;
  } else if (gf == mx) {
    h = (bf - rf) / delta + 2.0f;
  } else {
    h = (rf - gf) / delta + 4.0f;
  }
  out.h = h * 60.0f;
  return out;
}

// Hue weighs 0.3, saturation 0.6 and value 0.1, and the RGB distance adds at most about 0.05. The
// sum therefore stays far below the 500 that RGBKMeans uses as its starting minimum.
float HsvDistance(const Hsv& a, const Hsv& b, float rgb_distance) {
  float d = ((1.0f - std::cos((a.h - b.h) * kDegToRad)) * 0.5f) * 0.3f;
  d = d + std::fabs(a.s - b.s) * 0.6f;
  d = d + std::fabs(a.v - b.v) * 0.1f;
  return d + rgb_distance * 0.000117647f;
}

float ColourDistance(const RGBColor& a, const RGBColor& b) {
  return GetRGBDistance(a.c0, a.c1, a.c2, b.c0, b.c1, b.c2);
}

}  // namespace

float GetHFromRGB(unsigned char r, unsigned char g, unsigned char b) { return ToHsv(r, g, b).h; }

// The cosine makes the hue circle close on itself: 350 and 10 degrees count as 20 apart and give
// about 0.03. Equal hues give 0 and opposite ones 1.
float GetHDistance(float h1, float h2) { return (1.0f - std::cos((h1 - h2) * kDegToRad)) * 0.5f; }

float GetRGBDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                     unsigned char b2) {
  const double dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return static_cast<float>(std::sqrt(dr * dr + dg * dg + db * db));
}

float GetRGBH001Distance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                         unsigned char b2) {
  return GetHDistance(GetHFromRGB(r1, g1, b1), GetHFromRGB(r2, g2, b2)) +
         GetRGBDistance(r1, g1, b1, r2, g2, b2) * 0.000392156f;
}

float GetRGBHSVDistance(unsigned char r1, unsigned char g1, unsigned char b1, unsigned char r2, unsigned char g2,
                        unsigned char b2) {
  return HsvDistance(ToHsv(r1, g1, b1), ToHsv(r2, g2, b2), GetRGBDistance(r1, g1, b1, r2, g2, b2));
}

double Hue2RGB(double p, double q, double t) {
  // A single wrap is enough only while t lies between -1 and 2, as it does for a hue of 0 to 1
  // shifted by a third either way.
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return (q - p) * 6 * t + p;
  if (2 * t < 1) return q;
  if (3 * t < 2) return (q - p) * (0.6666666666666666 - t) * 6 + p;
  return p;
}

VEKColor_ GetHeatMapColor(float value) {
  if (!FiniteParams("GetHeatMapColor", {value})) return VEKColor_{0, 0, 0, 0};
  // Values from 0 to 1 run from blue to red. A value of 0 gives h = 2/3, where only the blue
  // channel is full; a value of 1 gives h = 0, where only red is.
  const double h = (1.0 - value) * 240.0 / 360.0;
  VEKColor_ c;
  c.r = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h + 1.0 / 3.0) * 255));
  c.g = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h) * 255));
  c.b = static_cast<unsigned char>(static_cast<int>(Hue2RGB(0, 1, h - 1.0 / 3.0) * 255));
  c.a = 80;
  return c;
}

std::vector<RGBColor> GetRGBKMeansInitCentres(unsigned char* rgb, int w, int h, unsigned int k) {
  // 8 x 8 x 8 bins of the top three bits of each channel.
  std::vector<int> bins(512, 0);
  int fullest = 0, fullest_count = 0;
  const int n = w > 0 && h > 0 ? w * h : 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char* p = rgb + 3 * i;
    // The three 3-bit parts form one index from 0 to 511. For (200, 100, 50) they are 6, 3 and 1,
    // so the bin is 384 + 24 + 1 = 409, and corner() turns that back into (192, 96, 32).
    const int bin = (p[0] >> 5) * 64 + (p[1] >> 5) * 8 + (p[2] >> 5);
    if (++bins[bin] > fullest_count) {
      fullest_count = bins[bin];
      fullest = bin;
    }
  }
  auto corner = [](int bin) {
    return RGBColor{static_cast<unsigned char>((bin >> 6) * 32), static_cast<unsigned char>(((bin >> 3) & 7) * 32),
                    static_cast<unsigned char>((bin & 7) * 32), 0, 0};
  };
  std::vector<RGBColor> centres{corner(fullest)};
  // Each pass adds the occupied bin whose distance to its closest existing centre is largest,
  // which spreads the centres out. The first centre is there before the loop, so even k = 0
  // returns one.
  for (unsigned int pass = 1; pass < k; ++pass) {
    float best = 0.0f;
    // If no bin stands apart from the centres so far, the last centre is repeated. The list still
    // reaches k entries, but they may contain duplicates.
    RGBColor chosen = centres.back();
    for (int bin = 0; bin < 512; ++bin) {
      if (bins[bin] == 0) continue;
      const RGBColor c = corner(bin);
      const float hue = GetHFromRGB(c.c0, c.c1, c.c2);
      float d = 500.0f;
      for (const RGBColor& centre : centres) {
        // As a product, this is zero when the hues agree, however different the brightness. Greys
        // have hue 0, so a grey bin is never chosen once a grey or pure red centre exists.
        const float dd = GetHDistance(hue, GetHFromRGB(centre.c0, centre.c1, centre.c2)) *
                         (ColourDistance(c, centre) * kByteScale);
        if (dd < d) d = dd;
      }
      if (d > 0.0f && d > best) {
        best = d;
        chosen = c;
      }
    }
    centres.push_back(chosen);
  }
  return centres;
}

std::vector<std::vector<RGBColor>> RGBKMeans(unsigned char* rgb, unsigned int w, unsigned int h, float eps,
                                             unsigned int max_iter, unsigned char r, unsigned char g,
                                             unsigned char b) {
  // A rejected eps gives an empty outer vector, not four empty lists, so callers must check the
  // size before indexing.
  if (!FiniteParams("RGBKMeans", {eps})) return {};
  const size_t n = static_cast<size_t>(w) * h;
  // Start from the pixels nearest to green, blue and black (the first one in raster order on ties).
  RGBColor centres[3] = {{0, 255, 0, 0, 0}, {0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}};
  for (RGBColor& centre : centres) {
    const RGBColor target = centre;
    // No RGB distance exceeds about 441.7, so the first pixel always beats this start value.
    // Without pixels the centre stays black at (0, 0).
    float nearest = 500.0f;
    centre = RGBColor{0, 0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      const unsigned char* p = rgb + 3 * i;
      const float d = GetRGBDistance(target.c0, target.c1, target.c2, p[0], p[1], p[2]);
      if (d < nearest) {
        nearest = d;
        centre = RGBColor{p[0], p[1], p[2], static_cast<int>(i % w), static_cast<int>(i / w)};
      }
    }
  }

  // Lists 0 to 2 hold the pixels of the clusters seeded from green, blue and black, and list 3
  // holds the three centres. With max_iter = 0 the clusters stay empty and the seeds are returned.
  std::vector<std::vector<RGBColor>> result(4);
  for (unsigned int iter = 0; iter < max_iter; ++iter) {
    Hsv centre_hsv[3];
    for (int k = 0; k < 3; ++k) {
      // The lists are rebuilt in each round, otherwise pixels from earlier assignments would be
      // counted again.
      result[k].clear();
      centre_hsv[k] = ToHsv(centres[k].c0, centres[k].c1, centres[k].c2);
    }
    for (size_t i = 0; i < n; ++i) {
      const RGBColor px{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], static_cast<int>(i % w), static_cast<int>(i / w)};
      const Hsv px_hsv = ToHsv(px.c0, px.c1, px.c2);
      int nearest = 0;
      float nearest_d = 500.0f;
      for (int k = 0; k < 3; ++k) {
        const float d = HsvDistance(centre_hsv[k], px_hsv, ColourDistance(centres[k], px));
        // The strict comparison gives a tie to the lower cluster index.
        if (d < nearest_d) {
          nearest_d = d;
          nearest = k;
        }
      }
      result[nearest].push_back(px);
    }
    float largest_shift = -1.0f;
    for (int k = 0; k < 3; ++k) {
      float sum[3] = {0.0f, 0.0f, 0.0f};
      for (const RGBColor& px : result[k]) {
        sum[0] += px.c0;
        sum[1] += px.c1;
        sum[2] += px.c2;
      }
      // The small addend keeps an empty cluster at 0 / 0.00001: its centre moves to black.
      const float count = static_cast<float>(result[k].size()) + 0.00001f;
      // Copying the old centre keeps the seed pixel's coordinates. Only the colour moves, so the
      // position is not the cluster's middle.
      RGBColor moved = centres[k];
      moved.c0 = static_cast<unsigned char>(static_cast<int>(sum[0] / count));
      moved.c1 = static_cast<unsigned char>(static_cast<int>(sum[1] / count));
      moved.c2 = static_cast<unsigned char>(static_cast<int>(sum[2] / count));
      // The shift must be measured before centres[k] is overwritten, and the largest of the three
      // decides whether to go on.
      largest_shift = std::max(largest_shift, GetRGBHSVDistance(moved.c0, moved.c1, moved.c2, centres[k].c0,
                                                                centres[k].c1, centres[k].c2));
      centres[k] = moved;
    }
    // Shifts are never negative, so eps = 0 stops only when no centre moved, and a negative eps
    // runs all max_iter rounds.
    if (eps >= largest_shift) break;
  }
  // These centres include the last move, while the pixel lists were assigned with the centres
  // before it.
  result[3].assign(centres, centres + 3);
  return result;
}

}  // namespace vek
