// SSE4.2 twins of the denoise kernels (built with -msse4.2).
#define VEKCORE_SIMD_BYTES 16
#define VEKCORE_SIMD_NAME(name) name##_sse
#include "vekcore_denoise_simd.inc"
