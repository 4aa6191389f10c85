// Public image functions: small matrix algebra.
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
  if (n == 0 || !FiniteParams("JacobiEigenvalue", {eps})) return;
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

}  // namespace vek
