// Each layer type of the model format against a plain reference computed here, through a structure
// file and an engine: a parameter that reaches OpenCV under the wrong name shows as a wrong value
// or a wrong shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"

namespace {

using vek::test::EngineRecord;
using vek::test::ScopedContext;
using vek::test::TempDir;
using vek::test::TinyNet;

// Dense 4-D array in row-major order: batch, channel, row, column, with the column index running
// fastest. v must hold as many values as the product of d; the default constructor leaves v empty
// although d is 1x1x1x1, so such a tensor cannot be indexed.
struct Tensor {
  std::array<int, 4> d{1, 1, 1, 1};
  std::vector<float> v;
  Tensor() = default;
  explicit Tensor(std::array<int, 4> dims, float fill = 0.f) : d(dims), v(Count(dims), fill) {}
  // The first factor is widened to size_t, so the whole product is computed in that type rather
  // than in int.
  static size_t Count(const std::array<int, 4>& d) { return static_cast<size_t>(d[0]) * d[1] * d[2] * d[3]; }
  // No bounds check: callers keep each index inside d. For dims {1, 2, 3, 4}, at(0, 1, 2, 3) gives
  // ((0 * 2 + 1) * 3 + 2) * 4 + 3 = 23, the last of 24 values.
  float& at(int n, int c, int y, int x) { return v[((static_cast<size_t>(n) * d[1] + c) * d[2] + y) * d[3] + x]; }
  float at(int n, int c, int y, int x) const { return v[((static_cast<size_t>(n) * d[1] + c) * d[2] + y) * d[3] + x]; }
};

// Smooth, signed, distinct values.
Tensor Wave(std::array<int, 4> dims, float phase = 0.f) {
  Tensor t(dims);
  // Values stay within -2 and 2, and with phase 0 the first one is exactly 0. A different phase
  // gives weights and second inputs that do not coincide with the first input.
  for (size_t i = 0; i < t.v.size(); ++i) t.v[i] = 2.f * std::sin(0.37f * static_cast<float>(i) + phase);
  return t;
}

// Without an explicit shape the blob gets all four dimensions of the tensor. A given shape
// replaces only the dimensions, so its product has to equal the number of values.
TinyNet::Blob AsBlob(const Tensor& t, std::vector<int> shape = {}) {
  if (shape.empty()) shape.assign(t.d.begin(), t.d.end());
  return {shape, t.v};
}

// The parser's result is not examined, so the text passed in has to be valid JSON.
Json::Value P(const char* text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Convolution with stride, pads {top, left, bottom, right}, dilation and groups.
Tensor Conv(const Tensor& in, const Tensor& w, const std::vector<float>& bias, std::array<int, 2> s,
            std::array<int, 4> pad, std::array<int, 2> dil, int group) {
  // Weights are [outputs, input channels per group, kernel height, kernel width]. Cg therefore
  // already accounts for the groups, and only a single batch is computed.
  int K = w.d[0], Cg = w.d[1], kh = w.d[2], kw = w.d[3];
  int H = in.d[2], W = in.d[3];
  // A dilated kernel covers dil * (k - 1) + 1 pixels. For height 7, pads 1 and 1, kernel 3 and
  // stride 2 this gives (7 + 2 - 2 - 1) / 2 + 1 = 4; the division rounds down, so leftover rows
  // are dropped.
  int oh = (H + pad[0] + pad[2] - dil[0] * (kh - 1) - 1) / s[0] + 1;
  int ow = (W + pad[1] + pad[3] - dil[1] * (kw - 1) - 1) / s[1] + 1;
  Tensor out({1, K, oh, ow});
  int Kg = K / group;
  for (int k = 0; k < K; ++k) {
    // Outputs are dealt to the groups in consecutive runs. With 4 outputs and 2 groups, outputs 0
    // and 1 read input channels 0 and 1, while outputs 2 and 3 read channels 2 and 3 through g *
    // Cg + c below.
    int g = k / Kg;
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        // An empty bias stands for no bias. The sum is kept in double so that the reference adds
        // little rounding error of its own.
        double acc = bias.empty() ? 0.0 : bias[k];
        for (int c = 0; c < Cg; ++c) {
          for (int i = 0; i < kh; ++i) {
            for (int j = 0; j < kw; ++j) {
              int iy = y * s[0] - pad[0] + i * dil[0], ix = x * s[1] - pad[1] + j * dil[1];
              // Positions outside the image contribute nothing, which amounts to padding with
              // zeros.
              if (iy < 0 || iy >= H || ix < 0 || ix >= W) continue;
              acc += static_cast<double>(w.at(k, c, i, j)) * in.at(0, g * Cg + c, iy, ix);
            }
          }
        }
        out.at(0, k, y, x) = static_cast<float>(acc);
      }
    }
  }
  return out;
}

// Transposed convolution, weights [C, K, kh, kw], symmetric pads, extra rows/columns at the end.
Tensor Deconv(const Tensor& in, const Tensor& w, const std::vector<float>& bias, int s, int pad, int adj) {
  int C = in.d[1], H = in.d[2], W = in.d[3], K = w.d[1], kh = w.d[2], kw = w.d[3];
  // Inverse of the convolution size formula, with adj added at the bottom and right. For height 3,
  // stride 2, pad 1, kernel 3 and adj 1: 2 * 2 - 2 + 3 + 1 = 6.
  int oh = (H - 1) * s - 2 * pad + kh + adj, ow = (W - 1) * s - 2 * pad + kw + adj;
  Tensor out({1, K, oh, ow});
  for (int k = 0; k < K; ++k) {
    for (int y = 0; y < oh; ++y) {
      // The bias goes in once, before the accumulation: several input pixels add to the same
      // output pixel, so adding it in the loops below would count it repeatedly. Unlike Conv, this
      // needs one bias value per output channel.
      for (int x = 0; x < ow; ++x) out.at(0, k, y, x) = bias[k];
    }
  }
  for (int c = 0; c < C; ++c) {
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        for (int k = 0; k < K; ++k) {
          for (int i = 0; i < kh; ++i) {
            for (int j = 0; j < kw; ++j) {
              // Each input pixel is spread over a kernel-sized patch, and pad crops the border of
              // the result. With stride 2 and pad 1, input row 0 and kernel row 0 land on row -1
              // and are skipped; input row 2 and kernel row 2 land on row 5, the row that adj = 1
              // keeps.
              int oy = y * s - pad + i, ox = x * s - pad + j;
              if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
              // The input channel is the first weight index and the output channel the second, the
              // reverse of Conv.
              out.at(0, k, oy, ox) += in.at(0, c, y, x) * w.at(c, k, i, j);
            }
          }
        }
      }
    }
  }
  return out;
}

// pad: top, left, bottom, right.
Tensor Pool(const Tensor& in, bool max, int k, int s, std::array<int, 4> pad, bool ceil_mode, bool exclude_pad) {
  int H = in.d[2], W = in.d[3];
  // Number of windows along one side. For 8 pixels, kernel 3, stride 2 and no padding the span is
  // 5: rounding down gives 5 / 2 + 1 = 3 windows, rounding up (5 + 1) / 2 + 1 = 4.
  auto out_size = [&](int n, int before, int after) {
    int span = n + before + after - k;
    // Rounding up can yield a window that lies wholly past the image. For 4 pixels, kernel 1 and
    // stride 2 it gives 3 windows, the last starting at 4, so the next line brings the count back
    // to 2.
    int o = (ceil_mode ? (span + s - 1) / s : span / s) + 1;
    if (ceil_mode && (o - 1) * s >= n + before) --o;  // the last window must start inside the image
    return o;
  };
  int oh = out_size(H, pad[0], pad[2]), ow = out_size(W, pad[1], pad[3]);
  Tensor out({1, in.d[1], oh, ow});
  for (int c = 0; c < in.d[1]; ++c) {
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        int y0 = y * s - pad[0], x0 = x * s - pad[1];
        // The window ends at the padded border at the latest. Cells that rounding up adds beyond
        // the padding are thus left out of the averaging area as well.
        int y1 = std::min(y0 + k, H + pad[2]), x1 = std::min(x0 + k, W + pad[3]);
        // Area including padding cells, the divisor when padding counts. For the top left window
        // with kernel 3 and pad 1 it is 9, while only 2 x 2 = 4 pixels are real and end up in
        // valid.
        int padded = (y1 - y0) * (x1 - x0);
        float best = -1e30f, sum = 0.f;
        int valid = 0;
        // Only real pixels are visited, so padding never wins a maximum and adds zero to a sum.
        // Each window has to overlap the image, otherwise best keeps its start value and valid
        // stays 0.
        for (int i = std::max(y0, 0); i < std::min(y1, H); ++i) {
          for (int j = std::max(x0, 0); j < std::min(x1, W); ++j) {
            best = std::max(best, in.at(0, c, i, j));
            sum += in.at(0, c, i, j);
            ++valid;
          }
        }
        out.at(0, c, y, x) = max ? best : sum / static_cast<float>(exclude_pad ? valid : padded);
      }
    }
  }
  return out;
}

Tensor Resize(const Tensor& in, int oh, int ow, bool bilinear, bool align_corners, bool half_pixel) {
  int H = in.d[2], W = in.d[3];
  Tensor out({1, in.d[1], oh, ow});
  // Source pixels per output step. Aligned corners map the last output row onto the last input
  // row: 3 rows to 5 gives 2 / 4 = 0.5. Otherwise it is the plain size ratio, and that branch also
  // serves a single output row, where oh - 1 would be a zero divisor.
  float sy = align_corners && oh > 1 ? float(H - 1) / float(oh - 1) : float(H) / float(oh);
  float sx = align_corners && ow > 1 ? float(W - 1) / float(ow - 1) : float(W) / float(ow);
  for (int c = 0; c < in.d[1]; ++c) {
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        if (!bilinear) {
          // Nearest mode rounds down from the top left corner and ignores half_pixel. Going from 4
          // columns to 6, sx is about 0.667, so outputs 0 to 5 take columns 0, 0, 1, 2, 2, 3.
          int iy = std::min(static_cast<int>(std::floor(y * sy)), H - 1);
          int ix = std::min(static_cast<int>(std::floor(x * sx)), W - 1);
          out.at(0, c, y, x) = in.at(0, c, iy, ix);
          continue;
        }
        // Half-pixel mode maps pixel centres onto pixel centres. At scale 0.5, row 0 gives 0.25 -
        // 0.5 = -0.25, clamped to 0, and row 1 gives 0.75 - 0.5 = 0.25. The clamp also makes the
        // integer cast below equal to rounding down.
        float fy = half_pixel ? std::max((y + 0.5f) * sy - 0.5f, 0.f) : y * sy;
        float fx = half_pixel ? std::max((x + 0.5f) * sx - 0.5f, 0.f) : x * sx;
        int y0 = std::min(static_cast<int>(fy), H - 1), x0 = std::min(static_cast<int>(fx), W - 1);
        // Past the last row or column both neighbours are the same pixel, so the blend repeats the
        // border whatever the fraction. For 3 rows enlarged to 6, output row 5 maps to 2.25 and
        // reads row 2 twice.
        int y1 = std::min(y0 + 1, H - 1), x1 = std::min(x0 + 1, W - 1);
        float ly = fy - y0, lx = fx - x0;
        float top = in.at(0, c, y0, x0) * (1 - lx) + in.at(0, c, y0, x1) * lx;
        float bottom = in.at(0, c, y1, x0) * (1 - lx) + in.at(0, c, y1, x1) * lx;
        out.at(0, c, y, x) = top * (1 - ly) + bottom * ly;
      }
    }
  }
  return out;
}

// Applies f to each value together with its channel index, which lets one helper serve activations
// and per-channel scaling.
Tensor Map(const Tensor& in, const std::function<float(float, int)>& f) {
  Tensor out(in.d);
  size_t plane = static_cast<size_t>(in.d[2]) * in.d[3];
  // Dividing by the plane size numbers the planes, and the modulo restarts the channel at each
  // batch. In {1, 3, 2, 3} a plane has 6 values, so index 13 belongs to channel 2.
  for (size_t i = 0; i < in.v.size(); ++i) out.v[i] = f(in.v[i], static_cast<int>((i / plane) % in.d[1]));
  return out;
}

// Copies the half-open channel range from..to of the first batch; to itself is excluded.
Tensor Channels(const Tensor& in, int from, int to) {
  Tensor out({in.d[0], to - from, in.d[2], in.d[3]});
  for (int c = from; c < to; ++c) {
    for (int y = 0; y < in.d[2]; ++y) {
      for (int x = 0; x < in.d[3]; ++x) out.at(0, c - from, y, x) = in.at(0, c, y, x);
    }
  }
  return out;
}

// Only the dimensions change and the values keep their order, so both shapes need the same
// product.
Tensor Reshaped(Tensor t, std::array<int, 4> d) {
  t.d = d;
  return t;
}

float Sigmoid(float x) { return 1.f / (1.f + std::exp(-x)); }

// One row of the table: how to build a one-layer network, what to feed it and how to compute the
// answer independently. The cases fill it by position, so the member order matters.
struct LayerCase {
  const char* label;
  std::string type;
  Json::Value params;
  // Stored in the order the layer reads them, such as weights before bias, or mean, variance,
  // scale, bias.
  std::vector<TinyNet::Blob> blobs;
  // Their dimensions also declare the network's inputs.
  std::vector<Tensor> inputs;
  // The reference has to return this many tensors, in the same order as the layer's outputs.
  int tops;
  std::function<std::vector<Tensor>(const std::vector<Tensor>&)> reference;
  // Multiplied by 1 + |expected| in the comparison, so it acts as an absolute bound near zero and
  // as a relative one for large values.
  float tolerance = 1e-4f;
};

// Builds the table. References that need weights capture them by value, because the local tensors
// are gone by the time the test calls them.
std::vector<LayerCase> Cases() {
  std::vector<LayerCase> cases;
  {
    Tensor w = Wave({4, 3, 3, 3}, 1.f);
    std::vector<float> b = {0.5f, -0.5f, 1.f, 0.f};
    // The two-value pad is height then width and applies to both sides, hence {1, 0, 1, 0} in the
    // reference. The output is 4 rows by 3 columns.
    cases.push_back({"convolution, stride 2, padding [h, w]",
                     "Convolution",
                     P(R"({"num_output": 4, "kernel": 3, "stride": 2, "pad": [1, 0]})"),
                     {AsBlob(w), {{4}, b}},
                     {Wave({1, 3, 7, 8})},
                     1,
                     [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Conv(in[0], w, b, {2, 2}, {1, 0, 1, 0}, {1, 1}, 1)};
                     }});
  }
  {
    Tensor w = Wave({4, 2, 3, 2}, 2.f);
    // Height and width differ in kernel and pad so that a swap shows: the correct output is 9 x 9,
    // whereas swapped pads would give 7 x 11. With bias off, the layer gets the weights alone.
    cases.push_back({"convolution, two groups, dilation 2, no bias",
                     "Convolution",
                     P(R"({"num_output": 4, "kernel": [3, 2], "dilation": 2, "pad": [2, 1], "group": 2, "bias": false})"),
                     {AsBlob(w)},
                     {Wave({1, 4, 9, 9})},
                     1,
                     [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Conv(in[0], w, {}, {1, 1}, {2, 1, 2, 1}, {2, 2}, 2)};
                     }});
  }
  {
    Tensor w = Wave({3, 1, 3, 3}, 3.f);
    std::vector<float> b = {0.1f, 0.2f, 0.3f};
    // No group count is given: the reference uses one group per channel, which is why the weights
    // have a single input channel each.
    cases.push_back({"depthwise convolution",
                     "DepthwiseConvolution",
                     P(R"({"num_output": 3, "kernel": 3, "pad": 1})"),
                     {AsBlob(w), {{3}, b}},
                     {Wave({1, 3, 6, 5})},
                     1,
                     [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Conv(in[0], w, b, {1, 1}, {1, 1, 1, 1}, {1, 1}, 3)};
                     }});
  }
  {
    Tensor w = Wave({2, 3, 3, 3}, 4.f);
    std::vector<float> b = {0.f, 1.f, -1.f};
    // The weights put the 2 input channels first, so num_output matches their second dimension.
    // The output is 6 x 8; without the output pad it would be 5 x 7.
    cases.push_back({"transposed convolution, stride 2, output pad 1",
                     "Deconvolution",
                     P(R"({"num_output": 3, "kernel": 3, "stride": 2, "pad": 1, "output_pad": 1})"),
                     {AsBlob(w), {{3}, b}},
                     {Wave({1, 2, 3, 4})},
                     1,
                     [=](const std::vector<Tensor>& in) { return std::vector<Tensor>{Deconv(in[0], w, b, 2, 1, 1)}; }});
  }
  {
    Tensor w = Wave({5, 12, 1, 1}, 5.f);
    std::vector<float> b = {1, 2, 3, 4, 5};
    // The 3 x 2 x 2 input is read as 12 values in memory order, one weight row of 12 per output.
    // The result is expected as {1, 1, 1, 5}, with the outputs in the last dimension.
    cases.push_back({"inner product", "InnerProduct", P(R"({"num_output": 5})"), {{{5, 12}, w.v}, {{5}, b}},
                     {Wave({1, 3, 2, 2})}, 1, [=](const std::vector<Tensor>& in) {
                       Tensor out({1, 1, 1, 5});
                       for (int k = 0; k < 5; ++k) {
                         float acc = b[k];
                         for (int i = 0; i < 12; ++i) acc += w.v[k * 12 + i] * in[0].v[i];
                         out.v[k] = acc;
                       }
                       return std::vector<Tensor>{out};
                     }});
  }
  // The pad order is top, left, bottom, right, and four different numbers expose a mix-up. The
  // result has 1 + 2 + 2 = 5 rows and 0 + 3 + 3 = 6 columns.
  cases.push_back({"padding unevenly with a value", "Padding", P(R"({"pad": [1, 0, 2, 3], "value": 0.5})"), {},
                   {Wave({1, 2, 2, 3})}, 1, [](const std::vector<Tensor>& in) {
                     Tensor out({1, 2, 5, 6}, 0.5f);
                     for (int c = 0; c < 2; ++c) {
                       for (int y = 0; y < 2; ++y) {
                         // Shifted down by the top pad of 1 and not sideways, since the left pad
                         // is 0. The cells not written keep the fill value 0.5.
                         for (int x = 0; x < 3; ++x) out.at(0, c, y + 1, x) = in[0].at(0, c, y, x);
                       }
                     }
                     return std::vector<Tensor>{out};
                   }});
  // Eight pixels give 4 windows when rounded up and 3 when rounded down, so a lost ceil_mode shows
  // in the shape. The last window covers only pixels 6 and 7.
  cases.push_back({"max pooling 3x3, stride 2, rounding up", "Pooling", P(R"({"kernel": 3, "stride": 2, "ceil_mode": true})"),
                   {}, {Wave({1, 2, 8, 8})}, 1, [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Pool(in[0], true, 3, 2, {0, 0, 0, 0}, true, false)};
                   }});
  // Differs from the next case only in the divisor: a corner window divides its 4 real pixels by 9
  // here and by 4 there.
  cases.push_back({"average pooling counting the padding", "Pooling",
                   P(R"({"pool": "ave", "kernel": 3, "stride": 2, "pad": 1})"), {}, {Wave({1, 2, 5, 5})}, 1,
                   [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Pool(in[0], false, 3, 2, {1, 1, 1, 1}, false, false)};
                   }});
  cases.push_back({"average pooling without the padding", "Pooling",
                   P(R"({"pool": "ave", "kernel": 3, "stride": 2, "pad": 1, "exclude_pad": true})"), {},
                   {Wave({1, 2, 5, 5})}, 1, [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Pool(in[0], false, 3, 2, {1, 1, 1, 1}, false, true)};
                   }});
  // Padding only at the bottom and right: (5 + 1 - 2) / 2 + 1 = 3 windows per side, where no
  // padding would give 2. The bottom right window holds a single real pixel.
  cases.push_back({"max pooling with uneven padding", "Pooling", P(R"({"kernel": 2, "stride": 2, "pad": [0, 0, 1, 1]})"),
                   {}, {Wave({1, 2, 5, 5})}, 1, [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Pool(in[0], true, 2, 2, {0, 0, 1, 1}, false, false)};
                   }});
  cases.push_back({"global average pooling", "Pooling", P(R"({"pool": "ave", "global": true})"), {}, {Wave({1, 3, 4, 5})},
                   1, [](const std::vector<Tensor>& in) {
                     Tensor out({1, 3, 1, 1});
                     // A channel has 4 x 5 = 20 values, so i / 20 is the channel and each value
                     // adds its twentieth.
                     for (size_t i = 0; i < in[0].v.size(); ++i) out.v[i / 20] += in[0].v[i] / 20.f;
                     return std::vector<Tensor>{out};
                   }});
  // No mode is given, and the reference is bilinear with half-pixel centres.
  cases.push_back({"bilinear resize by 2, pixel centres", "Resize", P(R"({"scale": 2})"), {}, {Wave({1, 2, 3, 4})}, 1,
                   [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Resize(in[0], 6, 8, true, false, true)};
                   }});
  // Both sides step by 0.5, as 2 / 4 and 3 / 6, so every second output is an exact input pixel.
  cases.push_back({"bilinear resize to a size, corners aligned", "Resize", P(R"({"size": [5, 7], "align_corners": true})"),
                   {}, {Wave({1, 2, 3, 4})}, 1, [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Resize(in[0], 5, 7, true, true, false)};
                   }});
  // The two sides scale differently, 3 to 6 and 4 to 6, so exchanging them changes the values.
  cases.push_back({"nearest resize to a size", "Resize", P(R"({"mode": "nearest", "size": [6, 6]})"), {},
                   {Wave({1, 2, 3, 4})}, 1, [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Resize(in[0], 6, 6, false, false, false)};
                   }});
  // Output dimension i takes input dimension order[i], so {1, 2, 3, 4} becomes {1, 3, 4, 2}.
  cases.push_back({"permute to channels last", "Permute", P(R"({"order": [0, 2, 3, 1]})"), {}, {Wave({1, 2, 3, 4})}, 1,
                   [](const std::vector<Tensor>& in) {
                     Tensor out({1, 3, 4, 2});
                     for (int c = 0; c < 2; ++c) {
                       for (int y = 0; y < 3; ++y) {
                         for (int x = 0; x < 4; ++x) out.at(0, y, x, c) = in[0].at(0, c, y, x);
                       }
                     }
                     return std::vector<Tensor>{out};
                   }});
  // A 0 keeps the input's dimension at that place and -1 takes what is left: 24 / (1 * 2 * 1) =
  // 12.
  cases.push_back({"reshape keeping and inferring dimensions", "Reshape", P(R"({"shape": [0, -1, 2, 1]})"), {},
                   {Wave({1, 2, 3, 4})}, 1,
                   [](const std::vector<Tensor>& in) { return std::vector<Tensor>{Reshaped(in[0], {1, 12, 2, 1})}; }});
  cases.push_back({"flatten", "Flatten", Json::Value(Json::objectValue), {}, {Wave({1, 2, 3, 4})}, 1,
                   [](const std::vector<Tensor>& in) { return std::vector<Tensor>{Reshaped(in[0], {1, 1, 1, 24})}; }});
  // Two cut points make three pieces along the channels: 0 to 1, 1 to 3 and 3 to 4, of unequal
  // size so that a wrong cut alters a shape.
  cases.push_back({"slice at points into three", "Slice", P(R"({"points": [1, 3]})"), {}, {Wave({1, 4, 2, 3})}, 3,
                   [](const std::vector<Tensor>& in) {
                     return std::vector<Tensor>{Channels(in[0], 0, 1), Channels(in[0], 1, 3), Channels(in[0], 3, 4)};
                   }});
  // Begin and end cover only the first two dimensions; rows and columns stay whole. The end is
  // exclusive.
  cases.push_back({"slice from begin to end", "Slice", P(R"({"begin": [0, 1], "end": [1, 3]})"), {}, {Wave({1, 4, 2, 3})},
                   1, [](const std::vector<Tensor>& in) { return std::vector<Tensor>{Channels(in[0], 1, 3)}; }});
  // An end of -1 includes the last channel: the reference takes channels 2 and 3, not channel 2
  // alone.
  cases.push_back({"slice to the last element", "Slice", P(R"({"begin": [0, 2], "end": [1, -1]})"), {}, {Wave({1, 4, 2, 3})},
                   1, [](const std::vector<Tensor>& in) { return std::vector<Tensor>{Channels(in[0], 2, 4)}; }});
  cases.push_back({"split into two copies", "Split", Json::Value(Json::objectValue), {}, {Wave({1, 2, 2, 2})}, 2,
                   [](const std::vector<Tensor>& in) { return std::vector<Tensor>{in[0], in[0]}; }});
  {
    // Shared by the three cases below, one value per channel.
    std::vector<float> mean = {0.5f, -1.f, 2.f}, var = {1.f, 4.f, 0.25f}, scale = {2.f, 1.f, -1.f}, bias = {0.f, 1.f, 3.f};
    // eps is added under the square root. For the variance 0.25 it moves the divisor from 0.5 to
    // about 0.501, a change of 0.2 percent, large enough to exceed the tolerance if the parameter
    // were lost.
    cases.push_back({"batch norm with scale and bias", "BatchNorm", P(R"({"eps": 0.001})"),
                     {{{3}, mean}, {{3}, var}, {{3}, scale}, {{3}, bias}}, {Wave({1, 3, 2, 3})}, 1,
                     [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Map(in[0], [&](float x, int c) {
                         return (x - mean[c]) / std::sqrt(var[c] + 0.001f) * scale[c] + bias[c];
                       })};
                     }});
    // With two blobs the result is only normalised, and the reference assumes an eps of 1e-5 when
    // none is given.
    cases.push_back({"batch norm with mean and var only", "BatchNorm", Json::Value(Json::objectValue),
                     {{{3}, mean}, {{3}, var}}, {Wave({1, 3, 2, 3})}, 1, [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{
                           Map(in[0], [&](float x, int c) { return (x - mean[c]) / std::sqrt(var[c] + 1e-5f); })};
                     }});
    cases.push_back({"scale with bias", "Scale", P(R"({"bias": true})"), {{{3}, scale}, {{3}, bias}}, {Wave({1, 3, 2, 3})},
                     1, [=](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Map(in[0], [&](float x, int c) { return x * scale[c] + bias[c]; })};
                     }});
  }
  {
    // One factor per channel; the 1 x 1 plane is spread over all rows and columns of the first
    // input.
    Tensor s({1, 3, 1, 1});
    s.v = {2.f, -1.f, 0.5f};
    cases.push_back({"scale by a second input", "Scale", Json::Value(Json::objectValue), {}, {Wave({1, 3, 2, 3}), s}, 1,
                     [](const std::vector<Tensor>& in) {
                       return std::vector<Tensor>{Map(in[0], [&](float x, int c) { return x * in[1].v[c]; })};
                     }});
  }
  // Builds a case with two inputs of equal shape. The second is shifted in phase, so the operands
  // differ and swapping them matters to an asymmetric operation such as the weighted sum.
  auto pairwise = [](const char* label, const char* params, std::function<float(float, float)> f) {
    return LayerCase{label, "Eltwise", P(params), {}, {Wave({1, 2, 3, 3}), Wave({1, 2, 3, 3}, 0.7f)}, 1,
                     [f](const std::vector<Tensor>& in) {
                       Tensor out(in[0].d);
                       for (size_t i = 0; i < out.v.size(); ++i) out.v[i] = f(in[0].v[i], in[1].v[i]);
                       return std::vector<Tensor>{out};
                     }};
  };
  cases.push_back(pairwise("weighted sum", R"({"coeffs": [2, -1]})", [](float a, float b) { return 2 * a - b; }));
  cases.push_back(pairwise("product", R"({"operation": "prod"})", [](float a, float b) { return a * b; }));
  cases.push_back(pairwise("maximum", R"({"operation": "max"})", [](float a, float b) { return std::max(a, b); }));
  // Inputs of height 2 and 1 stack to height 3; the other dimensions have to agree.
  cases.push_back({"concat along the height", "Concat", P(R"({"axis": 2})"), {}, {Wave({1, 2, 2, 3}), Wave({1, 2, 1, 3}, 1.f)},
                   1, [](const std::vector<Tensor>& in) {
                     Tensor out({1, 2, 3, 3});
                     for (int c = 0; c < 2; ++c) {
                       for (int x = 0; x < 3; ++x) {
                         out.at(0, c, 0, x) = in[0].at(0, c, 0, x);
                         out.at(0, c, 1, x) = in[0].at(0, c, 1, x);
                         out.at(0, c, 2, x) = in[1].at(0, c, 0, x);
                       }
                     }
                     return std::vector<Tensor>{out};
                   }});
  // Works on each pixel across its channels. Subtracting the largest value first leaves the ratios
  // unchanged and keeps each exponential at 1 or below, so it cannot overflow.
  auto softmax = [](const Tensor& in, bool log) {
    Tensor out(in.d);
    for (int y = 0; y < in.d[2]; ++y) {
      for (int x = 0; x < in.d[3]; ++x) {
        float m = -1e30f, sum = 0;
        for (int c = 0; c < in.d[1]; ++c) m = std::max(m, in.at(0, c, y, x));
        for (int c = 0; c < in.d[1]; ++c) sum += std::exp(in.at(0, c, y, x) - m);
        for (int c = 0; c < in.d[1]; ++c) {
          float p = std::exp(in.at(0, c, y, x) - m) / sum;
          out.at(0, c, y, x) = log ? std::log(p) : p;
        }
      }
    }
    return out;
  };
  cases.push_back({"softmax over the channels", "Softmax", Json::Value(Json::objectValue), {}, {Wave({1, 3, 2, 2})}, 1,
                   [=](const std::vector<Tensor>& in) { return std::vector<Tensor>{softmax(in[0], false)}; }});
  cases.push_back({"log softmax", "Softmax", P(R"({"log": true})"), {}, {Wave({1, 3, 2, 2})}, 1,
                   [=](const std::vector<Tensor>& in) { return std::vector<Tensor>{softmax(in[0], true)}; }});
  // Builds a case with one input and a function of value and channel, so that an activation needs
  // only its formula.
  auto unary = [](const char* label, const char* type, const char* params, std::vector<TinyNet::Blob> blobs,
                  std::function<float(float, int)> f) {
    // The 18 input values step by 0.37 and span about one full sine period, so both signs and
    // values near 2 and -2 reach the function.
    return LayerCase{label, type, P(params), blobs, {Wave({1, 3, 2, 3})}, 1,
                     [f](const std::vector<Tensor>& in) { return std::vector<Tensor>{Map(in[0], f)}; }};
  };
  cases.push_back(unary("leaky ReLU", "ReLU", R"({"negative_slope": 0.1})", {},
                        [](float x, int) { return x > 0 ? x : 0.1f * x; }));
  // Both limits lie inside the input range, so each of them takes effect.
  cases.push_back(unary("clip", "Clip", R"({"min": -1, "max": 0.5})", {},
                        [](float x, int) { return std::min(std::max(x, -1.f), 0.5f); }));
  // The slopes 0.1, 0.2 and 0.3 of the blob are rebuilt here as 0.1 * (c + 1).
  cases.push_back(unary("PReLU, one slope per channel", "PReLU", "{}", {{{3}, {0.1f, 0.2f, 0.3f}}},
                        [](float x, int c) { return x > 0 ? x : 0.1f * static_cast<float>(c + 1) * x; }));
  cases.push_back(unary("ELU", "ELU", R"({"alpha": 0.5})", {},
                        [](float x, int) { return x > 0 ? x : 0.5f * (std::exp(x) - 1.f); }));
  // The result reaches 0 at x = -1.6, within the input range; at x = 2 it is 0.9, below the upper
  // limit.
  cases.push_back(unary("hard sigmoid", "HardSigmoid", R"({"alpha": 0.25, "beta": 0.4})", {},
                        [](float x, int) { return std::min(1.f, std::max(0.f, 0.25f * x + 0.4f)); }));
  // Scale and shift apply before the power: x = 2 gives (3 + 0.5 * 2)^2 = 16.
  cases.push_back(unary("power", "Power", R"({"power": 2, "scale": 0.5, "shift": 3})", {},
                        [](float x, int) { return (3.f + 0.5f * x) * (3.f + 0.5f * x); }));
  cases.push_back(unary("sigmoid", "Sigmoid", "{}", {}, [](float x, int) { return Sigmoid(x); }));
  cases.push_back(unary("tanh", "TanH", "{}", {}, [](float x, int) { return std::tanh(x); }));
  cases.push_back(unary("swish", "Swish", "{}", {}, [](float x, int) { return x * Sigmoid(x); }));
  cases.push_back(unary("mish", "Mish", "{}", {}, [](float x, int) { return x * std::tanh(std::log1p(std::exp(x))); }));
  // Within the input range the factor runs from about 1/6 to 5/6, so the values test the sloped
  // middle part.
  cases.push_back(unary("hard swish", "HardSwish", "{}", {},
                        [](float x, int) { return x * std::min(1.f, std::max(0.f, x / 6.f + 0.5f)); }));
  cases.push_back(unary("absolute value", "AbsVal", "{}", {}, [](float x, int) { return std::fabs(x); }));
  cases.push_back(unary("exponential", "Exp", "{}", {}, [](float x, int) { return std::exp(x); }));
  // The OpenCV layers handed over by name, each with the parameters it takes.
  cases.push_back(unary("OpenCV's own layer by name", "opencv:AbsVal", "{}", {}, [](float x, int) { return std::fabs(x); }));
  cases.push_back(unary("OpenCV BNLL", "opencv:BNLL", "{}", {}, [](float x, int) { return std::log1p(std::exp(x)); }));
  cases.push_back(unary("OpenCV TanH", "opencv:TanH", "{}", {}, [](float x, int) { return std::tanh(x); }));
  cases.push_back(unary("OpenCV Sigmoid", "opencv:Sigmoid", "{}", {}, [](float x, int) { return Sigmoid(x); }));
  cases.push_back(unary("OpenCV Swish", "opencv:Swish", "{}", {}, [](float x, int) { return x * Sigmoid(x); }));
  cases.push_back(unary("OpenCV Mish", "opencv:Mish", "{}", {},
                        [](float x, int) { return x * std::tanh(std::log1p(std::exp(x))); }));
  cases.push_back(unary("OpenCV ELU", "opencv:ELU", R"({"alpha": 0.5})", {},
                        [](float x, int) { return x > 0 ? x : 0.5f * (std::exp(x) - 1.f); }));
  // The limits are called min_value and max_value here, unlike min and max of the Clip case.
  cases.push_back(unary("OpenCV ReLU6", "opencv:ReLU6", R"({"min_value": -0.5, "max_value": 0.75})", {},
                        [](float x, int) { return std::min(std::max(x, -0.5f), 0.75f); }));
  cases.push_back(unary("OpenCV Power", "opencv:Power", R"({"power": 2, "scale": 0.5, "shift": 1})", {},
                        [](float x, int) { return (1.f + 0.5f * x) * (1.f + 0.5f * x); }));
  // Scale and shift act on the exponent: x = -2 gives exp(-1 + 1) = 1.
  cases.push_back(unary("OpenCV Exp", "opencv:Exp", R"({"scale": 0.5, "shift": 1})", {},
                        [](float x, int) { return std::exp(0.5f * x + 1.f); }));
  cases.push_back(unary("identity", "Identity", "{}", {}, [](float x, int) { return x; }));
  return cases;
}

// Runs each case through the whole path: write a one-layer network to disk, create an engine from
// it, process the inputs, then compare shapes and values. A failed assertion ends the test, so
// later cases do not run.
TEST(EngineLayers, EachTypeMatchesItsReference) {
  TempDir dir;
  ScopedContext ctx;
  int index = 0;
  for (const LayerCase& c : Cases()) {
    SCOPED_TRACE(c.label);
    TinyNet net;
    std::vector<std::string> bottoms, tops;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      const auto& d = c.inputs[i].d;
      bottoms.push_back("in" + std::to_string(i));
      net.Input(bottoms.back(), {d[0], d[1], d[2], d[3]});
    }
    for (int t = 0; t < c.tops; ++t) tops.push_back("out" + std::to_string(t));
    net.Layer(c.type, "layer", bottoms, c.params, c.blobs, tops);
    // The running index keeps the files of different cases apart in the shared directory.
    std::string base = dir.File("case" + std::to_string(index++));
    ASSERT_TRUE(net.Write(base));
    EngineRecord r(base + ".json", base + ".bin");
    // The record lists inputs and outputs by the names used in the network, in the same order as
    // the pointer arrays passed to the engine below.
    for (size_t i = 0; i < c.inputs.size(); ++i) r.Input(bottoms[i], c.inputs[i].d);
    for (const std::string& t : tops) r.Output(t);

    VEKHANDLE engine = nullptr;
    ASSERT_EQ(VEKModelEngineCreate(ctx.get(), r.get(), &engine), VEK_OK);
    std::vector<Tensor> expected = c.reference(c.inputs);
    std::vector<Tensor> got;
    std::vector<float*> ins, outs;
    // The engine call takes non-const pointers for its inputs, hence the cast; the expected values
    // have already been computed by then.
    for (const Tensor& t : c.inputs) ins.push_back(const_cast<float*>(t.v.data()));
    for (size_t t = 0; t < tops.size(); ++t) {
      int dims[4];
      ASSERT_EQ(VEKModelEngineGetBlobDimension(engine, tops[t].c_str(), dims), VEK_OK);
      // Buffers are sized from the shape the engine reports, not the expected one, so a wrong
      // shape is caught by the comparison below instead of leaving the buffer too small. The fill
      // of -99 makes an unwritten output stand out.
      got.emplace_back(std::array<int, 4>{dims[0], dims[1], dims[2], dims[3]}, -99.f);
    }
    for (Tensor& t : got) outs.push_back(t.v.data());
    ASSERT_EQ(VEKModelEngineDoProcess(engine, ins.data(), outs.data()), VEK_OK);
    // The results live in got, so the engine can go before the comparisons, and a mismatch there
    // does not leave it behind.
    VEKModelEngineDestroy(engine);
    for (size_t t = 0; t < tops.size(); ++t) {
      // Shapes come first: once they are equal, the loop below can index both tensors with the
      // same bound.
      ASSERT_EQ(got[t].d, expected[t].d) << "output " << t;
      for (size_t i = 0; i < got[t].v.size(); ++i) {
        // For an expected 9 the allowed difference is 1e-4 * 10 = 0.001, and for an expected 0 it
        // is 1e-4.
        ASSERT_NEAR(got[t].v[i], expected[t].v[i], c.tolerance * (1.f + std::fabs(expected[t].v[i])))
            << "output " << t << " value " << i;
      }
    }
  }
}

}  // namespace
