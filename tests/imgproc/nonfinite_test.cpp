// Every floating-point parameter of the image library (sigmas, scales, thresholds, alphas) refuses
// NaN and infinity: a NaN sigma used to be cast to int (undefined behaviour). The refused call
// logs and leaves its output alone (the blurs copy the source, as for their other refusals).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "vek/vekfunc.h"

namespace {

// Feeds NaN and both infinities into one floating-point parameter at a time and checks that the
// call is refused. A table of lambdas adapts the differing signatures to one shape, and a single
// loop fills fresh buffers, runs the row, counts the log message and compares the output with what
// a refusal must leave there. A second test covers functions that answer through their return
// value instead of an output buffer.
constexpr int kW = 16, kH = 16;

struct Case {
  // Also the prefix of the expected log message, so it must match the name the library logs.
  const char* function;
  // Runs the function with the bad value on src (kW x kH, 3 channels of bytes or floats) into dst.
  std::function<void(float bad, std::vector<float>& fsrc, std::vector<float>& fdst, std::vector<unsigned char>& bsrc,
                     std::vector<unsigned char>& bdst)>
      run;
  size_t copied;  // elements of the source a refusal copies (floats when float_io, else bytes)
  // Selects the output buffer to check: fdst when true, bdst when false. It follows the output
  // type, so ConvertTo from bytes to floats is true and binaryThreshold from floats to bytes is
  // false.
  bool float_io;
};

TEST(NonFiniteParameters, AreRefusedByEveryImageFunction) {
  using F = std::vector<float>;
  using B = std::vector<unsigned char>;
  // Each lambda puts v in one parameter and keeps the others finite, so the refusal can only come
  // from v. The one-channel blur copies just kW * kH = 256 of the 768 floats, and the rest must
  // stay untouched. SubstractMeanNormalize works in place, so it gets the destination buffer,
  // whose fill value then shows any change.
  const Case cases[] = {
      {"GaussianBlurFloat", [](float v, F& s, F& d, B&, B&) { vek::GaussianBlurFloat(s.data(), d.data(), kW, kH, 3, 0, v, vek::BORDER_REFLECT_101, nullptr); }, kW * kH * 3, true},
      {"GaussianBlurUhar", [](float v, F&, F&, B& s, B& d) { vek::GaussianBlurUhar(s.data(), d.data(), kW, kH, 3, 5, v, vek::BORDER_REFLECT_101, nullptr); }, kW * kH * 3, false},
      {"img_gaussianblur_1c_float", [](float v, F& s, F& d, B&, B&) { vek::img_gaussianblur_1c_float(s.data(), d.data(), kW, kW, kW, kH, 0, v, 0, nullptr); }, kW * kH, true},
      {"GuidedFilterFloat", [](float v, F& s, F& d, B&, B&) { vek::GuidedFilterFloat(s.data(), s.data(), d.data(), 3, v, kW, kH, 1, nullptr); }, 0, true},
      {"FastGuidedFilterFloat", [](float v, F& s, F& d, B&, B&) { vek::FastGuidedFilterFloat(s.data(), s.data(), d.data(), 5, v, kW, kH, 1, nullptr); }, 0, true},
      {"ConvertTo", [](float v, F&, F& d, B& s, B&) { vek::ConvertTo(s.data(), d.data(), VEKDATATYPE_U8, VEKDATATYPE_F32, kW, kH, 3, false, v); }, 0, true},
      {"SubstractMeanNormalize", [](float v, F&, F& d, B&, B&) { const float scale[3] = {1, v, 1}; vek::SubstractMeanNormalize(d.data(), kW, kH, 3, nullptr, scale); }, 0, true},
      {"linearEquation_u8fp32", [](float v, F&, F& d, B& s, B&) { vek::linearEquation_u8fp32(d.data(), s.data(), v, 0.0f, kW * kH); }, 0, true},
      {"binaryThreshold", [](float v, F& s, F&, B&, B& d) { vek::binaryThreshold(s.data(), d.data(), v, kW * kH); }, 0, false},
      {"AlphaMap", [](float v, F& s, F& d, B&, B&) { vek::AlphaMap(s.data(), d.data(), kW, kH, 0.1f, v); }, 0, true},
      {"history_frame_smooth", [](float v, F& s, F& d, B&, B&) { float* history[] = {s.data()}; float weights[] = {v, 0.5f}; vek::history_frame_smooth(d.data(), history, weights, 2, kW * kH); }, 0, true},
      {"GammaLut", [](float v, F&, F&, B& s, B& d) { vek::GammaLut(s.data(), d.data(), v, kW, kH); }, 0, false},
      {"AdjustColor", [](float v, F& s, F&, B&, B& d) { vek::AdjustColor(kW, kH, d.data(), v, 0.2f, s.data(), s.data()); }, 0, false},
      {"JacobiEigenvalue", [](float v, F& s, F& d, B&, B&) { vek::JacobiEigenvalue(s.data(), 4, v, 10, d.data(), d.data() + 4, nullptr); }, 0, true},
  };
  // NaN fails every ordered comparison and each infinity passes a one-sided limit, so a simple
  // range check would not stop all three.
  const float bads[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()};
  for (const Case& c : cases) {
    for (float bad : bads) {
      SCOPED_TRACE(std::string(c.function) + " with " + std::to_string(bad));
      std::vector<float> fsrc(kW * kH * 3), fdst(kW * kH * 3, -5.0f);
      std::vector<unsigned char> bsrc(kW * kH * 3), bdst(kW * kH * 3, 77);
      for (size_t i = 0; i < fsrc.size(); ++i) {
        // The source stays between 0.1 and 0.9, so a copied element cannot be mistaken for the -5
        // fill.
        fsrc[i] = 0.5f + 0.4f * std::sin(0.3f * static_cast<float>(i));
        bsrc[i] = static_cast<unsigned char>(i * 7);
      }
      vek::test::LogCapture log;
      c.run(bad, fsrc, fdst, bsrc, bdst);
      // Exactly one message is expected: a refusal reported again by an inner call would fail as
      // well.
      EXPECT_EQ(log.Count(std::string(c.function) + ": a parameter is not a finite number"), 1) << log.Dump();
      if (c.float_io) {
        const size_t n = c.copied;
        for (size_t i = 0; i < fdst.size(); ++i) {
          if (i < n) {
            ASSERT_EQ(fdst[i], fsrc[i]) << i;
          } else {
            ASSERT_EQ(fdst[i], -5.0f) << i;
          }
        }
      } else {
        // Byte rows are compared whole, so a nonzero count here has to mean the full 768 bytes.
        EXPECT_EQ(bdst, c.copied ? bsrc : std::vector<unsigned char>(bsrc.size(), 77));
      }
    }
  }
}

TEST(NonFiniteParameters, KernelAndColourAnswers) {
  vek::test::LogCapture log;
  float sigma = std::numeric_limits<float>::quiet_NaN();
  int ksize = 0;
  EXPECT_EQ(vek::img_gaussian_kernel(&sigma, &ksize, nullptr), nullptr);
  EXPECT_EQ(ksize, 0);
  vek::VEKColor_ c = vek::GetHeatMapColor(std::numeric_limits<float>::infinity());
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0);
  std::vector<unsigned char> rgb(12, 9);
  EXPECT_TRUE(vek::RGBKMeans(rgb.data(), 2, 2, std::numeric_limits<float>::quiet_NaN(), 5, 0, 0, 0).empty());
  // The three refused calls share one capture, so the count covers them all. The function name is
  // left out of the text because it differs between them.
  EXPECT_EQ(log.Count("a parameter is not a finite number"), 3) << log.Dump();
}

}  // namespace
