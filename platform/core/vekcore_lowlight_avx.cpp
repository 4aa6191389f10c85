// AVX2 twins of the low-light kernels (built with -mavx2).
#define VEKCORE_SIMD_BYTES 32
#define VEKCORE_SIMD_NAME(name) name##_avx
#include "vekcore_lowlight_simd.inc"
