// "Deconvolution" (transposed convolution): weights [in_channels, num_output / group, kh, kw],
// bias [num_output]; "output_pad" adds rows and columns at the bottom and right.
#include "layers.h"

namespace vek {
namespace core {

bool BuildDeconvolution(LayerBuild& b) {
  int num_output = 0, group = 1;
  bool bias = true;
  int output_pad[2] = {0, 0};
  LayerBuild::Window window;
  // The chain runs left to right, so num_output is already read when it bounds group.
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1) || !b.Int("num_output", &num_output, 1, 1 << 20, true) ||
      !b.ReadWindow(&window, true, true, true) || !b.Bool("bias", &bias) || !b.Int("group", &group, 1, num_output) ||
      !b.Pair("output_pad", output_pad, 0) || !b.Finish()) {
    return false;
  }
  if (num_output % group != 0) return b.Fail("\"num_output\" must be a multiple of \"group\"");
  // Stride 2 allows 0 or 1, stride 1 only 0. With stride 2, kernel 3 and padding 1, input 4 gives
  // 7 rows, or 8 with output_pad 1; 2 would give 9, the size input 5 gives without it.
  if (output_pad[0] >= window.stride[0] || output_pad[1] >= window.stride[1]) {
    return b.Fail("\"output_pad\" must be smaller than \"stride\"");
  }
  if (!b.LoadBlobs(bias ? 2 : 1, bias ? 2 : 1)) return false;
  const cv::Mat& w = b.out.blobs[0];
  // The channel axes are swapped against a convolution: num_output 32 in 4 groups needs size[1] =
  // 8, and size[0] is not compared.
  if (w.dims != 4 || w.size[1] * group != num_output || w.size[2] != window.kernel[0] ||
      w.size[3] != window.kernel[1]) {
    return b.Fail("weight blob must be [in_channels, num_output / group, kernel_h, kernel_w]");
  }
  if (bias && !b.BlobCount(1, static_cast<size_t>(num_output), "bias")) return false;
  b.out.type = "Deconvolution";
  b.out.set("num_output", num_output);
  b.out.set("group", group);
  b.out.set("bias_term", bias);
  b.out.set("adj_h", output_pad[0]);
  b.out.set("adj_w", output_pad[1]);
  b.PutWindow(window, true);
  return true;
}

}  // namespace core
}  // namespace vek
