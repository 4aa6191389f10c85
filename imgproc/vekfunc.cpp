// Public image functions: argument checks, then the kernel chosen for this call.
#include "vek/vekfunc.h"

#include <cstring>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekimgproc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kTag[] = "VEKFUNC";
constexpr char kSource[] = "vekfunc";
}  // namespace

// ---- Colour conversion ----

// ---- Alpha mask and byte reorders ----

// ---- Bilinear resize ----

// ---- Rotation ----

// ---- Fast 8-bit resize ----

// ---- Connected components ----

namespace {

// Union-find over provisional labels; a set's root is its smallest label, so roots keep the raster
// order of the components' first pixels. Finds compress the path they walk.
inline int FindRoot(int* parent, int i) {
  int root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const int next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

inline void Unite(int* parent, int a, int b) {
  const int ra = FindRoot(parent, a), rb = FindRoot(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

}  // namespace

std::vector<LabelInfo> ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                             VEKBusinessMemPool* pool) {
  std::vector<LabelInfo> result;
  if (w <= 0 || h <= 0) return result;
  // A provisional label starts only at a run of a row, and runs are at least one pixel apart.
  const int max_labels = h * ((w + 1) / 2) + 1;
  int* parent = static_cast<int*>(VEKMalloc(max_labels * static_cast<int>(sizeof(int)), pool));
  if (parent == nullptr) {
    std::memset(labels, 0, sizeof(int) * static_cast<size_t>(w) * h);
    return result;
  }

  // First pass: provisional labels into labels; a pixel continues its left neighbour's run, else
  // takes the label above, else opens a new one. Sets meet where a run touches a second label
  // above; when the pixel up-left is foreground too, that meeting has already been recorded.
  int next = 1;
  parent[0] = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = mask + static_cast<size_t>(y) * w;
    int* row = labels + static_cast<size_t>(y) * w;
    const int* up = y > 0 ? row - w : nullptr;
    for (int x = 0; x < w; ++x) {
      if (m[x] != 1) {
        row[x] = 0;
        continue;
      }
      const int left = x > 0 ? row[x - 1] : 0;
      const int above = up != nullptr ? up[x] : 0;
      if (left != 0) {
        row[x] = left;
        if (above != 0 && above != left && up[x - 1] == 0) Unite(parent, above, left);
      } else if (above != 0) {
        row[x] = above;
      } else {
        parent[next] = next;
        row[x] = next++;
      }
    }
  }

  // Provisional labels to final ones: roots are numbered in ascending order, every other label takes
  // its parent's number (its parent is smaller, so already numbered).
  int count = 0;
  for (int i = 1; i < next; ++i) parent[i] = parent[i] == i ? ++count : parent[parent[i]];

  result.resize(count);
  for (int i = 0; i < count; ++i) result[i] = LabelInfo{0, i + 1, VEKRect_{h, w, -1, -1}};
  // Second pass, run by run: every pixel of a run carries the same provisional label.
  for (int y = 0; y < h; ++y) {
    int* row = labels + static_cast<size_t>(y) * w;
    int x = 0;
    while (x < w) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int provisional = row[x], label = parent[provisional];
      const int start = x;
      while (x < w && row[x] == provisional) row[x++] = label;
      LabelInfo& info = result[label - 1];
      info.pixel_count += x - start;
      VEKRect_& r = info.rect;  // top / left hold the smallest row / column, width / height the largest
      r.top = std::min(r.top, y);
      r.left = std::min(r.left, start);
      r.width = std::max(r.width, x - 1);
      r.height = std::max(r.height, y);
    }
  }
  for (LabelInfo& info : result) {
    VEKRect_& r = info.rect;
    r = with_rect ? VEKRect_{r.top, r.left, r.width - r.left + 1, r.height - r.top + 1} : VEKRect_{0, 0, 0, 0};
  }
  VEKFreeT(parent, pool);
  return result;
}

// ---- Colour distances, hue and RGB k-means ----

// ---- Small matrix algebra ----

// ---- Point, line and rectangle geometry ----

// ---- File names, raw RGB files and box texts ----

// ---- Box filter ----

// ---- Guided filters ----

// ---- Stack blur ----

// ---- Canny edge detector ----

// ---- Gaussian blur ----

// ---- Dilation and erosion ----

// ---- Network input preparation ----

// ---- Network output decoding ----

// ---- Blending and mask arithmetic ----

void InverseFloat(float* src, int count, float* dst) {
  PickKernel<decltype(&InverseFloat_c)>(InverseFloat_c, nullptr, InverseFloat_avx)(src, count, dst);
}

void MulFloat(float* a, float* b, float* out, int w, int h, int c) {
  PickKernel(MulFloat_c, MulFloat_sse, MulFloat_avx)(a, b, out, w, h, c);
}

void AlphaMap(float* src, float* dst, int w, int h, float low, float high) {
  PickKernel(AlphaMap_c, AlphaMap_sse, AlphaMap_avx)(src, dst, w, h, low, high);
}

void history_frame_smooth(float* cur, float** history, float* weights, int frames, int count) {
  if (frames < 1) return;
  PickKernel<decltype(&history_frame_smooth_c)>(history_frame_smooth_c, nullptr, history_frame_smooth_avx)(
      cur, history, weights, frames, count);
}

float img_calc_luminance(unsigned char* img, unsigned char* mask, int w, int h) {
  // 64-bit sums: a large mask cannot overflow; an empty one answers 0, not 0/0.
  int64_t weighted = 0, total = 0;
  const int n = w * h;
  for (int i = 0; i < n; ++i) {
    weighted += img[i] * mask[i];
    total += mask[i];
  }
  if (total == 0) return 0.0f;
  return static_cast<float>(weighted) / static_cast<float>(total);
}

void BitWiseNotNormlize(unsigned char* src, unsigned char* dst, int w, int h) {
  const int n = w * h;
  for (int i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>((255 - src[i]) & 1);
}

void AlphaBlending_c(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                     float* alpha) {
  if (fmt == VEKIMGFMT_RGB || fmt == VEKIMGFMT_BGR) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 3);
  } else if (fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12) {
    BlendPixels_c(fg, bg, dst, alpha, 0, w * h, 1);
    for (int r = 0; r < h / 2; ++r) {
      const int row = w * h + r * w;
      BlendChromaPairs_c(fg + row, bg + row, dst + row, alpha + 2 * r * w, 0, w / 2);
    }
  } else {
    VEKLOG(3, kTag, kSource, "AlphaBlending not support imgfmt: %d", fmt);
  }
}

void AlphaBlending(unsigned char* fg, unsigned char* bg, unsigned char* dst, int w, int h, _VEKImgFmt fmt,
                   float* alpha) {
  PickKernel(AlphaBlending_c, AlphaBlending_sse, AlphaBlending_avx)(fg, bg, dst, w, h, fmt, alpha);
}

void ImgFusion(unsigned char* img, unsigned char* bg, float* mask, int w, int h) {
  if (ChooseKernelPath(false) == KernelPath::kAVX2) {
    ImgFusion_avx(img, bg, mask, w, h, img);
  } else {
    ImgFusion_c(img, bg, mask, w, h);
  }
}

void GammaLut(unsigned char* src, unsigned char* dst, float gamma, int w, int h) {
  PickKernel<decltype(&GammaLut_c)>(GammaLut_c, nullptr, GammaLut_avx)(src, dst, gamma, w, h);
}

void AdjustColor(unsigned int w, unsigned int h, unsigned char* rgb, float range, float low, float* mask,
                 float* alpha) {
  PickKernel<decltype(&AdjustColor_c)>(AdjustColor_c, nullptr, AdjustColor_avx)(w, h, rgb, range, low, mask, alpha);
}

void DequantizeMask(unsigned char levels, unsigned char* mask, int w, int h) {
  PickKernel<decltype(&DequantizeMask_c)>(DequantizeMask_c, nullptr, DequantizeMask_avx)(levels, mask, w, h);
}

// ---- Crop, flip, border and letterbox ----

// ---- Grid sampler ----

// ---- Skin colour and rectangle outline ----

}  // namespace vek
