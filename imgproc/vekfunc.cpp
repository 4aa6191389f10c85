// Public image functions: argument checks, then the kernel chosen for this call.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

// ---- Bilinear resize ----

// ---- Rotation ----

// ---- Fast 8-bit resize ----

// ---- Connected components ----

namespace {

// Union-find over provisional labels; a set's root is its smallest label, so roots keep the raster
// order of the components' first pixels. Finds compress the path they walk.
inline int FindRoot(int* parent, int i) {
  int root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const int next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

inline void Unite(int* parent, int a, int b) {
  const int ra = FindRoot(parent, a), rb = FindRoot(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

}  // namespace

std::vector<LabelInfo> ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                             VEKBusinessMemPool* pool) {
  std::vector<LabelInfo> result;
  if (w <= 0 || h <= 0) return result;
  // A provisional label starts only at a run of a row, and runs are at least one pixel apart.
  const int max_labels = h * ((w + 1) / 2) + 1;
  int* parent = static_cast<int*>(VEKMalloc(max_labels * static_cast<int>(sizeof(int)), pool));
  if (parent == nullptr) {
    std::memset(labels, 0, sizeof(int) * static_cast<size_t>(w) * h);
    return result;
  }

  // First pass: provisional labels into labels; a pixel continues its left neighbour's run, else
  // takes the label above, else opens a new one. Sets meet where a run touches a second label
  // above; when the pixel up-left is foreground too, that meeting has already been recorded.
  int next = 1;
  parent[0] = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = mask + static_cast<size_t>(y) * w;
    int* row = labels + static_cast<size_t>(y) * w;
    const int* up = y > 0 ? row - w : nullptr;
    for (int x = 0; x < w; ++x) {
      if (m[x] != 1) {
        row[x] = 0;
        continue;
      }
      const int left = x > 0 ? row[x - 1] : 0;
      const int above = up != nullptr ? up[x] : 0;
      if (left != 0) {
        row[x] = left;
        if (above != 0 && above != left && up[x - 1] == 0) Unite(parent, above, left);
      } else if (above != 0) {
        row[x] = above;
      } else {
        parent[next] = next;
        row[x] = next++;
      }
    }
  }

  // Provisional labels to final ones: roots are numbered in ascending order, every other label takes
  // its parent's number (its parent is smaller, so already numbered).
  int count = 0;
  for (int i = 1; i < next; ++i) parent[i] = parent[i] == i ? ++count : parent[parent[i]];

  result.resize(count);
  for (int i = 0; i < count; ++i) result[i] = LabelInfo{0, i + 1, VEKRect_{h, w, -1, -1}};
  // Second pass, run by run: every pixel of a run carries the same provisional label.
  for (int y = 0; y < h; ++y) {
    int* row = labels + static_cast<size_t>(y) * w;
    int x = 0;
    while (x < w) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int provisional = row[x], label = parent[provisional];
      const int start = x;
      while (x < w && row[x] == provisional) row[x++] = label;
      LabelInfo& info = result[label - 1];
      info.pixel_count += x - start;
      VEKRect_& r = info.rect;  // top / left hold the smallest row / column, width / height the largest
      r.top = std::min(r.top, y);
      r.left = std::min(r.left, start);
      r.width = std::max(r.width, x - 1);
      r.height = std::max(r.height, y);
    }
  }
  for (LabelInfo& info : result) {
    VEKRect_& r = info.rect;
    r = with_rect ? VEKRect_{r.top, r.left, r.width - r.left + 1, r.height - r.top + 1} : VEKRect_{0, 0, 0, 0};
  }
  VEKFreeT(parent, pool);
  return result;
}

// ---- Colour distances, hue and RGB k-means ----

namespace {

constexpr float kByteScale = 0.00392156f;
constexpr float kDegToRad = 0.01745329f;

struct Hsv {
  float h, s, v;
};

Hsv ToHsv(unsigned char r, unsigned char g, unsigned char b) {
  const float rf = r * kByteScale, gf = g * kByteScale, bf = b * kByteScale;
  const float mx = std::max(rf, std::max(gf, bf)), mn = std::min(rf, std::min(gf, bf));
  const float delta = mx - mn;
  Hsv out{0.0f, mx == 0.0f ? 0.0f : delta / mx, mx};
  if (delta == 0.0f) return out;
  float h;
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
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (6 * t < 1) return (q - p) * 6 * t + p;
  if (2 * t < 1) return q;
  if (3 * t < 2) return (q - p) * (0.6666666666666666 - t) * 6 + p;
  return p;
}

VEKColor_ GetHeatMapColor(float value) {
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
  for (unsigned int pass = 1; pass < k; ++pass) {
    float best = 0.0f;
    RGBColor chosen = centres.back();
    for (int bin = 0; bin < 512; ++bin) {
      if (bins[bin] == 0) continue;
      const RGBColor c = corner(bin);
      const float hue = GetHFromRGB(c.c0, c.c1, c.c2);
      float d = 500.0f;
      for (const RGBColor& centre : centres) {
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
  const size_t n = static_cast<size_t>(w) * h;
  // Start from the pixels nearest to green, blue and black (the first one in raster order on ties).
  RGBColor centres[3] = {{0, 255, 0, 0, 0}, {0, 0, 255, 0, 0}, {0, 0, 0, 0, 0}};
  for (RGBColor& centre : centres) {
    const RGBColor target = centre;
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

  std::vector<std::vector<RGBColor>> result(4);
  for (unsigned int iter = 0; iter < max_iter; ++iter) {
    Hsv centre_hsv[3];
    for (int k = 0; k < 3; ++k) {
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
      RGBColor moved = centres[k];
      moved.c0 = static_cast<unsigned char>(static_cast<int>(sum[0] / count));
      moved.c1 = static_cast<unsigned char>(static_cast<int>(sum[1] / count));
      moved.c2 = static_cast<unsigned char>(static_cast<int>(sum[2] / count));
      largest_shift = std::max(largest_shift, GetRGBHSVDistance(moved.c0, moved.c1, moved.c2, centres[k].c0,
                                                                centres[k].c1, centres[k].c2));
      centres[k] = moved;
    }
    if (eps >= largest_shift) break;
  }
  result[3].assign(centres, centres + 3);
  return result;
}

// ---- Small matrix algebra ----

namespace {

constexpr float kSingularDet = 1e-7f;

// Scales the adjugate already in inv by 1/det; singular when |det| < 1e-7 (inv keeps the adjugate).
int ScaleAdjugate(float* inv, int n, float det) {
  if (std::fabs(det) < kSingularDet) return -1;
  const float r = 1.0f / det;
  for (int i = 0; i < n * n; ++i) inv[i] *= r;
  return 0;
}

// Determinant of the 3 x 3 minor of the 4 x 4 matrix a without row i and column j.
float Minor3(const float* a, int i, int j) {
  float m[9];
  int k = 0;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (r != i && c != j) m[k++] = a[r * 4 + c];
    }
  }
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The LUP path: decompose a once with partial pivoting, then solve for each unit vector.
int LupInverse(const float* a, float* inv, int n, VEKBusinessMemPool* pool) {
  const int floats = n * n + 2 * n;
  float* block = static_cast<float*>(VEKMalloc((floats + n) * static_cast<int>(sizeof(float)), pool));
  if (block == nullptr) return -1;
  float* lu = block;          // L below the diagonal (unit diagonal implied), U on and above it
  float* y = lu + n * n;      // forward substitution
  float* x = y + n;           // one column of the inverse
  int* perm = reinterpret_cast<int*>(x + n);
  std::memcpy(lu, a, sizeof(float) * n * n);
  for (int i = 0; i < n; ++i) perm[i] = i;

  bool ok = true;
  for (int k = 0; k < n && ok; ++k) {
    int p = k;
    float largest = std::fabs(lu[k * n + k]);
    for (int i = k + 1; i < n; ++i) {
      const float v = std::fabs(lu[i * n + k]);
      if (v > largest) {
        largest = v;
        p = i;
      }
    }
    // The last pivot is tested as well: dividing by a vanished one would fill inv with inf / NaN.
    if (static_cast<double>(largest) < 0.0001) {
      VEKLOG(3, kTag, kSource, "cannot LUP_Descomposition");
      ok = false;
      break;
    }
    if (k == n - 1) break;
    std::swap(perm[k], perm[p]);
    if (p != k) {
      for (int m = 0; m < n; ++m) std::swap(lu[k * n + m], lu[p * n + m]);
    }
    for (int i = k + 1; i < n; ++i) {
      lu[i * n + k] = lu[i * n + k] / lu[k * n + k];
      for (int m = k + 1; m < n; ++m) lu[i * n + m] -= lu[i * n + k] * lu[k * n + m];
    }
  }

  for (int j = 0; ok && j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      float s = 0.0f;
      for (int m = 0; m < i; ++m) s += lu[i * n + m] * y[m];
      y[i] = (perm[i] == j ? 1.0f : 0.0f) - s;
    }
    for (int i = n - 1; i >= 0; --i) {
      float s = 0.0f;
      for (int m = n - 1; m > i; --m) s += lu[i * n + m] * x[m];
      x[i] = (y[i] - s) / lu[i * n + i];
    }
    for (int i = 0; i < n; ++i) inv[i * n + j] = x[i];
  }
  VEKFreeT(block, pool);
  return ok ? 0 : -1;
}

}  // namespace

int LUP_solve_inverse(float* a, float* inv, int n, VEKBusinessMemPool* pool) {
  if (n <= 0) return -1;
  if (n == 1) {
    if (std::fabs(a[0]) < kSingularDet) return -1;
    inv[0] = 1.0f / a[0];
    return 0;
  }
  if (n == 2) {
    inv[0] = a[3];
    inv[1] = -a[1];
    inv[2] = -a[2];
    inv[3] = a[0];
    return ScaleAdjugate(inv, 2, a[0] * a[3] - a[1] * a[2]);
  }
  if (n == 3) {
    inv[0] = a[4] * a[8] - a[7] * a[5];
    inv[1] = a[7] * a[2] - a[8] * a[1];
    inv[2] = a[5] * a[1] - a[4] * a[2];
    inv[3] = a[5] * a[6] - a[8] * a[3];
    inv[4] = a[0] * a[8] - a[6] * a[2];
    inv[5] = a[3] * a[2] - a[5] * a[0];
    inv[6] = a[7] * a[3] - a[4] * a[6];
    inv[7] = a[6] * a[1] - a[7] * a[0];
    inv[8] = a[4] * a[0] - a[3] * a[1];
    return ScaleAdjugate(inv, 3, a[0] * inv[0] + a[1] * inv[3] + a[2] * inv[6]);
  }
  if (n == 4) {
    // Adjugate: element (j, i) is the signed minor of (i, j).
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) inv[j * 4 + i] = ((i + j) % 2 == 0 ? 1.0f : -1.0f) * Minor3(a, i, j);
    }
    return ScaleAdjugate(inv, 4, a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12]);
  }
  return LupInverse(a, inv, n, pool);
}

void MatrixMulti(float* a, int ra, int ca, float* b, int rb, int cb, float* out) {
  for (int i = 0; i < ra; ++i) {
    for (int j = 0; j < cb; ++j) {
      float s = 0.0f;
      for (int k = 0; k < ca; ++k) s += a[i * ca + k] * b[k * cb + j];
      out[i * cb + j] = s;
    }
  }
}

void JacobiEigenvalue(float* a, unsigned int n, float eps, unsigned int max_iter, float* values, float* vectors,
                      VEKBusinessMemPool* pool) {
  if (n == 0) return;
  const int N = static_cast<int>(n);
  for (int i = 0; i < N * N; ++i) vectors[i] = i % (N + 1) == 0 ? 1.0f : 0.0f;
  // A 1 x 1 matrix has no off-diagonal element: it is its own eigenvalue.
  for (unsigned int iter = 0; N > 1 && iter < max_iter; ++iter) {
    int p = 0, q = 1;
    float largest = std::fabs(a[1]);
    for (int i = 0; i < N; ++i) {
      for (int j = 0; j < N; ++j) {
        if (i != j && std::fabs(a[i * N + j]) > largest) {
          largest = std::fabs(a[i * N + j]);
          p = i;
          q = j;
        }
      }
    }
    if (eps > largest) break;
    const float app = a[p * N + p], aqq = a[q * N + q], apq = a[p * N + q];
    const float theta = 0.5f * std::atan2(-2.0f * apq, aqq - app);
    const float s = std::sin(theta), c = std::cos(theta);
    a[p * N + p] = c * c * app + 2.0f * s * c * apq + s * s * aqq;
    a[q * N + q] = s * s * app - 2.0f * s * c * apq + c * c * aqq;
    a[p * N + q] = a[q * N + p] = 0.5f * std::sin(2.0f * theta) * (aqq - app) + std::cos(2.0f * theta) * apq;
    for (int i = 0; i < N; ++i) {
      if (i == p || i == q) continue;
      const float aip = a[i * N + p], aiq = a[i * N + q];
      a[i * N + p] = c * aip + s * aiq;
      a[i * N + q] = c * aiq - s * aip;
      const float api = a[p * N + i], aqi = a[q * N + i];
      a[p * N + i] = c * api + s * aqi;
      a[q * N + i] = c * aqi - s * api;
    }
    for (int i = 0; i < N; ++i) {
      const float vip = vectors[i * N + p], viq = vectors[i * N + q];
      vectors[i * N + p] = c * vip + s * viq;
      vectors[i * N + q] = c * viq - s * vip;
    }
  }
  for (int i = 0; i < N; ++i) values[i] = a[i * N + i];
  for (int j = 0; j < N; ++j) {
    float sum = 0.0f;
    for (int i = 0; i < N; ++i) sum += vectors[i * N + j];
    if (sum < 0.0f) {
      for (int i = 0; i < N; ++i) vectors[i * N + j] = -vectors[i * N + j];
    }
  }
  // Columns to rows, in place: row k becomes the eigenvector of values[k].
  for (int i = 0; i < N; ++i) {
    for (int j = i + 1; j < N; ++j) std::swap(vectors[i * N + j], vectors[j * N + i]);
  }
}

// ---- Point, line and rectangle geometry ----

// ---- File names, raw RGB files and box texts ----

// ---- Box filter ----

// ---- Guided filters ----

// ---- Stack blur ----

void stackblur(unsigned char* img, int w, int h, int radius, int c) {
  if (radius < 2 || radius > 254 || c != 3 || w <= 0 || h <= 0) return;
  // The ring of the largest radius fits on the call stack: no allocation to fail.
  unsigned char stack[(2 * 254 + 1) * 3];
  stackblur_pass(img, w, h, radius, 1, 0, 1, stack);
  stackblur_pass(img, w, h, radius, 1, 0, 2, stack);
}

// ---- Canny edge detector ----

void Canny(unsigned char* src, unsigned char* dst, int w, int h, unsigned char low, unsigned char high,
           VEKBusinessMemPool* pool) {
  // Below 2 x 2 the Sobel sums would read outside the image.
  if (w < 2 || h < 2) return;
  const int bytes = w * h * static_cast<int>(sizeof(float));
  float* magnitude = static_cast<float*>(VEKMalloc(bytes, pool));
  float* angle = static_cast<float*>(VEKMalloc(bytes, pool));
  float* suppressed = static_cast<float*>(VEKMalloc(bytes, pool));
  if (magnitude != nullptr && angle != nullptr && suppressed != nullptr) {
    CannyGradient(src, magnitude, angle, w, h);
    CannyNonMaxSuppress(magnitude, angle, suppressed, w, h);
    CannyThreshold(suppressed, dst, low, high, w, h);
  }
  VEKFreeT(suppressed, pool);
  VEKFreeT(angle, pool);
  VEKFreeT(magnitude, pool);
}

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

void InverseFloat(float* src, int count, float* dst) {
  PickKernel<decltype(&InverseFloat_c)>(InverseFloat_c, nullptr, InverseFloat_avx)(src, count, dst);
}

void MulFloat(float* a, float* b, float* out, int w, int h, int c) {
  PickKernel(MulFloat_c, MulFloat_sse, MulFloat_avx)(a, b, out, w, h, c);
}

void AlphaMap(float* src, float* dst, int w, int h, float low, float high) {
  PickKernel(AlphaMap_c, AlphaMap_sse, AlphaMap_avx)(src, dst, w, h, low, high);
}

void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  PickKernel<decltype(&history_frame_smooth_c)>(history_frame_smooth_c, nullptr, history_frame_smooth_avx)(
      cur, history, weights, frames, count);
}

float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h) {
  // 64-bit sums: a large mask cannot overflow; an empty one answers 0, not 0/0.
  int64_t weighted = 0, total = 0;
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    weighted += img[i] * mask[i];
    total += mask[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(weighted) / static_cast<float>(total);
}

void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h) {
  const int n = w * h;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((255 - src[i]) & 1);
}

void AlphaBlending_c(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                     float* alpha) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 1);
    for (int r = 0; r < h / 2; ++r) {
      const int row = w * h + r * w;
      BlendChromaPairs_c(fg + row, bg + row, dst + row, alpha + 2 * r * w, 0, w / 2);
    }
  } else {
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void AlphaBlending(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                   float* alpha) {
  PickKernel(AlphaBlending_c, AlphaBlending_sse, AlphaBlending_avx)(fg, bg, dst, w, h, fmt, alpha);
}

void ImgFusion(unsigned char* img, unsigned char* bg, float* mask, int w, int h) {
  if (ChooseKernelPath(false) == KernelPath::kAVX2) {
    ImgFusion_avx(img, bg, mask, w, h, img);
  } else {
    ImgFusion_c(img, bg, mask, w, h);
  }
}

void GammaLut(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  PickKernel<decltype(&GammaLut_c)>(GammaLut_c, nullptr, GammaLut_avx)(src, dst, gamma, w, h);
}

void AdjustColor(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                 float* alpha) {
  PickKernel<decltype(&AdjustColor_c)>(AdjustColor_c, nullptr, AdjustColor_avx)(w, h, rgb, range, low, mask, alpha);
}

void DequantizeMask(unsigned char levels, unsigned char* mask, int w, int h) {
  PickKernel<decltype(&DequantizeMask_c)>(DequantizeMask_c, nullptr, DequantizeMask_avx)(levels, mask, w, h);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
