// Row kernels of the saliency map's top-left anchored enlargement, the scalar reference beside its
// AVX2 twin (veksaliencydetection_avx.cpp). Both round every product and sum to single precision in
// the same order, so they give the same floats.
#pragma once

namespace vek {

// out[x] = (1 - ax[x]) * row[x0[x]] + ax[x] * row[x1[x]] for x < n; row holds sw values and the
// indices never decrease along x.
void AnchoredRowH_c(const float* row, int sw, const int* x0, const int* x1, const float* ax, float* out, int n);
void AnchoredRowH_avx(const float* row, int sw, const int* x0, const int* x1, const float* ax, float* out, int n);

// out[x] = by * a[x] + ay * b[x], by = 1 - ay, held to 0..1 (NaN gives 0) for x < n.
void AnchoredRowV_c(const float* a, const float* b, float ay, float* out, int n);
void AnchoredRowV_avx(const float* a, const float* b, float ay, float* out, int n);

}  // namespace vek
