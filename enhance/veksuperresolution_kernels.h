// The sharpening of a float super-resolution output, written straight into the output's luma
// bytes. mode 0 clamps to 0..255; 1 adds 0.95 times (blur3 - blur5); 2 is 4.5 v - 3.5 blur3; the
// clamped value becomes a byte rounded half up, as the float-to-byte conversion of ConvertTo does.
// The scalar kernel is the reference; the SIMD twins give the same bytes.
#pragma once

namespace vek {

void SrSharpenToBytes_c(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode);
void SrSharpenToBytes_sse(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode);
void SrSharpenToBytes_avx(const float* v, const float* blur3, const float* blur5, unsigned char* dst, int n, int mode);

}  // namespace vek
