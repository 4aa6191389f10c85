// "Convolution": weights [num_output, in_channels / group, kh, kw], bias [num_output].
// "DepthwiseConvolution": the same with group = num_output (one filter per channel) by default.
#include "layers.h"

namespace vek {
namespace core {

namespace {

bool BuildConvolutionGroups(LayerBuild& b, bool depthwise) {
  int num_output = 0;
  bool bias = true;
  LayerBuild::Window window;
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Int("num_output", &num_output, 1, 1 << 20, true) ||
      !b.ReadWindow(&window, true, true, true) || !b.Bool("bias", &bias)) {
    return false;
  }
  // Read after num_output, which is both the upper bound of group and its depthwise default.
  int group = depthwise ? num_output : 1;
  if (!b.Int("group", &group, 1, num_output) || !b.Finish()) return false;
  if (num_output % group != 0) return b.Fail("\"num_output\" must be a multiple of \"group\"");
  if (!b.LoadBlobs(bias ? 2 : 1, bias ? 2 : 1)) return false;
  const cv::Mat& w = b.out.blobs[0];
  // dims is tested first so that sizes 2 and 3 exist. With num_output 32 and a 3x3 kernel the blob
  // must be [32, n, 3, 3]; n is not compared.
  if (w.dims != 4 || w.size[0] != num_output || w.size[2] != window.kernel[0] || w.size[3] != window.kernel[1]) {
    return b.Fail("weight blob must be [num_output, in_channels / group, kernel_h, kernel_w]");
  }
  if (bias && !b.BlobCount(1, static_cast<size_t>(num_output), "bias")) return false;
  // Depthwise layers get this type too; group alone carries the difference.
  b.out.type = "Convolution";
  b.out.set("num_output", num_output);
  b.out.set("group", group);
  b.out.set("bias_term", bias);
  b.PutWindow(window, true);
  return true;
}

}  // namespace

bool BuildConvolution(LayerBuild& b) { return BuildConvolutionGroups(b, false); }
bool BuildDepthwiseConvolution(LayerBuild& b) { return BuildConvolutionGroups(b, true); }

}  // namespace core
}  // namespace vek
