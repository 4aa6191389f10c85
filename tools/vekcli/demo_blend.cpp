// Compositing and mask analysis on a real image: the image (or the sample scene) is cut out with a
// soft elliptical mask and laid over a stack-blurred second scene, in RGB and in NV12; then its
// bright regions are labelled, its colours clustered into three groups and its edges traced.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vekfunc.h"
#include "vek/veksystematic.h"

namespace {

// A second scene to composite onto: diagonal colour bands with bright dots, blurred like an
// out-of-focus backdrop.
std::vector<unsigned char> Backdrop(int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      // Pixels with the same x + y share a band, 40 steps wide, and the three colours repeat every
      // 120. At (100, 30) the sum 130 gives 130 / 40 = 3 and 3 % 3 = 0, hence the colour (40, 60,
      // 140).
      const int band = ((x + y) / 40) % 3;
      p[0] = static_cast<unsigned char>(band == 0 ? 40 : band == 1 ? 90 : 20);
      p[1] = static_cast<unsigned char>(band == 0 ? 60 : band == 1 ? 30 : 110);
      p[2] = static_cast<unsigned char>(band == 0 ? 140 : band == 1 ? 120 : 90);
      // One dot sits in the middle of each 64 x 48 cell, compared by squared distance to avoid a
      // root. Five pixels right of the centre gives 25 and is inside; six gives 36 and is outside.
      if ((x % 64 - 32) * (x % 64 - 32) + (y % 48 - 24) * (y % 48 - 24) < 36) p[0] = p[1] = p[2] = 250;
    }
  }
  return rgb;
}

std::vector<unsigned char> Gray(const std::vector<unsigned char>& rgb, int w, int h) {
  std::vector<unsigned char> gray(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < gray.size(); ++i) {
    // The weights add up to 256, so the shift by 8 is the matching division and white stays 255
    // without overflow. For (40, 60, 140): 3080 + 9000 + 4060 = 16140, shifted to 63.
    gray[i] = static_cast<unsigned char>((rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8);
  }
  return gray;
}

// An NV12 frame with the image's luma and neutral chroma, enough to time the semi-planar blend.
std::vector<unsigned char> LumaFrame(const std::vector<unsigned char>& gray) {
  // Full-size luma is followed by half as many bytes of interleaved chroma: 640 x 480 gives 307200
  // + 153600. The size formula holds only for even width and height, which the demo ensures before
  // it calls this.
  std::vector<unsigned char> nv12(gray.size() * 3 / 2, 128);
  std::copy(gray.begin(), gray.end(), nv12.begin());
  return nv12;
}

}  // namespace

// The stages feed one another: the blurred backdrop and the alpha map go into both blends, and the
// gray picture serves the NV12 luma, the bright-region mask and the edge detector. Results are
// kept in memory and written together near the end, so file output stays out of the timings.
VEKCLI_DEMO(blend, "soft-mask compositing, components, colour clusters and edges") {
  int w = 640, h = 480;
  std::vector<unsigned char> image = vekcli::InputOrSample(options, w, h);
  if (w % 2 != 0 || h % 2 != 0) {  // NV12 needs even sizes: drop a last odd column / row
    const int ew = w & ~1, eh = h & ~1;
    std::vector<unsigned char> even(static_cast<size_t>(ew) * eh * 3);
    // Copied row by row because the two row lengths can differ: the source advances by w * 3 bytes
    // and the target by ew * 3. A 641 x 481 picture becomes 640 x 480.
    for (int y = 0; y < eh; ++y) std::copy_n(&image[static_cast<size_t>(y) * w * 3], ew * 3, &even[static_cast<size_t>(y) * ew * 3]);
    image.swap(even);
    w = ew;
    h = eh;
  }
  // Tested after the crop, so a 5 x 3 picture, now 4 x 2, is turned away too.
  if (w < 4 || h < 4) {
    std::printf("   image too small (%dx%d)\n", w, h);
    return 1;
  }
  const double budget = options.quick ? 5 : 100;
  const std::string out = options.out_dir + "/";
  const size_t n = static_cast<size_t>(w) * h;
  std::printf("   image %dx%d (%s)\n", w, h, options.input.empty() ? "sample scene" : options.input.c_str());

  // Backdrop, blurred in place.
  std::vector<unsigned char> backdrop = Backdrop(w, h), blurred;
  const double t_blur = vekcli::TimeIt([&] {
    // The blur overwrites its input and TimeIt may repeat the lambda, so each run starts from a
    // fresh copy; otherwise later runs would blur an already blurred picture. The copy is part of
    // the reported time.
    blurred = backdrop;
    vek::stackblur(blurred.data(), w, h, 12, 3);
  }, budget);

  // Soft mask: normalised distance from an ellipse around the centre, ramped by AlphaMap.
  std::vector<float> distance(n), alpha(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double dx = (x - w * 0.5) / (w * 0.36), dy = (y - h * 0.5) / (h * 0.42);
      // The value is 1 at the centre, 0 on the ellipse and negative outside. In a 640 x 480
      // picture the half axes are 230.4 and 201.6 pixels, so (435, 240) gives about 0.5 and the
      // corner (0, 0) about -0.83.
      distance[static_cast<size_t>(y) * w + x] = static_cast<float>(1.0 - std::sqrt(dx * dx + dy * dy));
    }
  }
  const double t_map = vekcli::TimeIt([&] { vek::AlphaMap(distance.data(), alpha.data(), w, h, 0.0f, 0.15f); }, budget);

  std::vector<unsigned char> composite(n * 3);
  const double t_rgb = vekcli::TimeIt([&] {
    vek::AlphaBlending(image.data(), blurred.data(), composite.data(), w, h, VEKIMGFMT_RGB, alpha.data());
  }, budget);

  std::vector<unsigned char> gray = Gray(image, w, h);
  // Both frames are built from pictures of the same w x h, so the alpha map made for RGB fits here
  // unchanged, with one value per luma pixel.
  std::vector<unsigned char> fg_nv12 = LumaFrame(gray), bg_nv12 = LumaFrame(Gray(blurred, w, h)), nv12(fg_nv12.size());
  const double t_nv12 = vekcli::TimeIt([&] {
    vek::AlphaBlending(fg_nv12.data(), bg_nv12.data(), nv12.data(), w, h, VEKIMGFMT_NV12, alpha.data());
  }, budget);

  std::vector<unsigned char> mask_view(n);
  // Adding 0.5 turns the truncating cast into rounding: 0.5 becomes 128, and 1.0 becomes 255.5,
  // cut to 255. This relies on alpha staying within 0 to 1, as a larger value would not fit a
  // byte.
  for (size_t i = 0; i < n; ++i) mask_view[i] = static_cast<unsigned char>(alpha[i] * 255.0f + 0.5f);

  // Components of the bright parts of the image.
  std::vector<unsigned char> bright(n);
  // The threshold is strict: 170 counts as dark, 171 as bright.
  for (size_t i = 0; i < n; ++i) bright[i] = gray[i] > 170 ? 1 : 0;
  std::vector<int> labels(n);
  std::vector<vek::LabelInfo> components;
  // Declared outside the timed lambdas because the labelling and the Canny call further down share
  // it.
  vek::VEKBusinessMemPool pool;
  const double t_cc = vekcli::TimeIt([&] {
    components = vek::ConnectivityDetection(bright.data(), labels.data(), w, h, true, &pool);
  }, budget);
  std::vector<unsigned char> component_view(n * 3, 0);
  for (size_t i = 0; i < n; ++i) {
    // Label 0 marks pixels outside the bright regions; they keep the black the view was filled
    // with.
    if (labels[i] == 0) continue;
    // Spread neighbouring labels over the heat map so adjacent components differ.
    const float v = static_cast<float>((labels[i] * 37) % 101) / 100.0f;
    const vek::VEKColor_ c = vek::GetHeatMapColor(v);
    component_view[3 * i] = c.r;
    component_view[3 * i + 1] = c.g;
    component_view[3 * i + 2] = c.b;
  }
  // Sorting works on a copy, so components keeps the order the detection returned; the report
  // takes its first three entries from this one.
  std::vector<vek::LabelInfo> largest = components;
  std::sort(largest.begin(), largest.end(),
            [](const vek::LabelInfo& a, const vek::LabelInfo& b) { return a.pixel_count > b.pixel_count; });

  // Three colour clusters, each pixel painted with its centre.
  std::vector<std::vector<vek::RGBColor>> clusters;
  const double t_km = vekcli::TimeIt([&] { clusters = vek::RGBKMeans(image.data(), w, h, 0.002f, 10, 0, 0, 0); },
                                     options.quick ? 1 : budget);
  std::vector<unsigned char> cluster_view(n * 3, 0);
  for (int k = 0; k < 3; ++k) {
    // The result has four lists: 0 to 2 hold the member pixels of each cluster and list 3 holds
    // the three centres, so centre k belongs to list k. Members carry their own x and y, which is
    // why they can be painted back in whatever order they come.
    const vek::RGBColor& centre = clusters[3][k];
    for (const vek::RGBColor& px : clusters[k]) {
      unsigned char* p = &cluster_view[(static_cast<size_t>(px.y) * w + px.x) * 3];
      p[0] = centre.c0;
      p[1] = centre.c1;
      p[2] = centre.c2;
    }
  }

  std::vector<unsigned char> edges(n);
  const double t_canny = vekcli::TimeIt([&] { vek::Canny(gray.data(), edges.data(), w, h, 60, 140, &pool); }, budget);
  size_t edge_pixels = 0;
  // The comparison adds 1 for each non-zero byte, so the count doesn't depend on the value used to
  // mark an edge.
  for (unsigned char e : edges) edge_pixels += e != 0;

  // The chain stops at the first file that can't be written and skips the later ones; the timings
  // are still printed and the exit code becomes 1. The NV12 result can go to the gray writer as it
  // is, because its first w * h bytes are the luma plane.
  bool ok = vekcli::WritePPM(out + "blend_backdrop.ppm", blurred.data(), w, h) &&
            vekcli::WritePGM(out + "blend_mask.pgm", mask_view.data(), w, h) &&
            vekcli::WritePPM(out + "blend_composite.ppm", composite.data(), w, h) &&
            vekcli::WritePGM(out + "blend_composite_nv12_luma.pgm", nv12.data(), w, h) &&
            vekcli::WritePPM(out + "blend_components.ppm", component_view.data(), w, h) &&
            vekcli::WritePPM(out + "blend_kmeans.ppm", cluster_view.data(), w, h) &&
            vekcli::WritePGM(out + "blend_canny.pgm", edges.data(), w, h);

  std::printf("   stack blur r=12       %8.3f ms  -> blend_backdrop.ppm\n", t_blur);
  std::printf("   alpha ramp            %8.3f ms  -> blend_mask.pgm\n", t_map);
  std::printf("   blend RGB             %8.3f ms  -> blend_composite.ppm\n", t_rgb);
  std::printf("   blend NV12            %8.3f ms  -> blend_composite_nv12_luma.pgm\n", t_nv12);
  std::printf("   components            %8.3f ms  -> blend_components.ppm: %zu bright regions", t_cc, components.size());
  // The components line was left open above, so up to three regions are appended to it, and the
  // bare line break after the loop ends it even when there are none.
  for (size_t i = 0; i < largest.size() && i < 3; ++i) {
    const vek::LabelInfo& c = largest[i];
    std::printf("%s #%d %d px at (%d,%d) %dx%d", i == 0 ? ", largest" : ";", c.label, c.pixel_count, c.rect.left,
                c.rect.top, c.rect.width, c.rect.height);
  }
  std::printf("\n");
  std::printf("   k-means, 3 clusters   %8.3f ms  -> blend_kmeans.ppm:", t_km);
  for (int k = 0; k < 3; ++k) {
    const vek::RGBColor& c = clusters[3][k];
    std::printf(" (%d,%d,%d) x %zu", c.c0, c.c1, c.c2, clusters[k].size());
  }
  std::printf("\n");
  std::printf("   canny 60/140          %8.3f ms  -> blend_canny.pgm: %zu edge pixels\n", t_canny, edge_pixels);
  if (!ok) std::printf("   could not write the results into %s\n", options.out_dir.c_str());
  return ok ? 0 : 1;
}
