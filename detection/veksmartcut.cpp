// Smart cropping: the key-colour centre cut, or the border removed, the people found by the inner
// segmenter and the window placed around them.
#include "vek/veksmartcut.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vek/vekfunc.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_complex.h"
#include "vek/vekmediaencoder.h"
#include "vekcore/vekcore_log.h"

namespace {
constexpr char kTag[] = "vek.VEKSmartCut";
constexpr char kSource[] = "veksmartcut";

constexpr int kPersonMaskLevel = 5;
constexpr int kUnionStart = 251658239;
constexpr int kSmallestDrawnBox = 100;
constexpr int kDebugThickness = 4;
constexpr int kBoxColour = 0xff;           // red on channel 0
constexpr int kWindowColour = 0xff0000;    // blue on channel 2

// A heap block for one picture (the pool keeps every size it ever handed out; pictures come in
// any size).
struct HeapBlock {
  explicit HeapBlock(size_t bytes) : data(static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes))) {}
  ~HeapBlock() { std::free(data); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  unsigned char* data;
};

struct Window {
  int left, top, width, height;
};

_VEKRect ToRect(const Window& w) { return {w.top, w.left, w.width, w.height}; }

// The channel bounds of a colour within a tolerance: a pixel is off the colour when a channel lies
// outside [lo, hi].
struct ColourRange {
  ColourRange(int color, int tolerance) {
    for (int c = 0; c < 3; ++c) {
      const int byte = (color >> (8 * c)) & 255;
      lo[c] = byte - tolerance;
      hi[c] = byte + tolerance;
    }
  }
  bool Off(const unsigned char* p) const {
    return p[0] < lo[0] || p[0] > hi[0] || p[1] < lo[1] || p[1] > hi[1] || p[2] < lo[2] || p[2] > hi[2];
  }
  int lo[3], hi[3];
};

// Whether any pixel of [begin, end) of the row is off the colour.
bool AnyOff(const unsigned char* row, int begin, int end, const ColourRange& range) {
  for (int x = begin; x < end; ++x) {
    if (range.Off(row + 3 * x)) return true;
  }
  return false;
}

}  // namespace

VEKErrorCode_ VEKSmartCut::Init(void* context, std::string model_dir, VEKRunningMode_ mode, int obj_color,
                                int tolerance, float target_ratio, int key, int key_tol, float key_share) {
  ctx = context;
  border_color = obj_color;
  border_tolerance = tolerance;
  ratio = target_ratio;
  key_color = key;
  key_tolerance = key_tol;
  key_proportion = key_share;
  // The window sizes divide by the ratio and scale by it.
  if (!(target_ratio > 0.0f) || !std::isfinite(target_ratio)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the ratio %f is not a positive number", static_cast<double>(target_ratio));
    return VEK_ERR_INVALID_PARAM;
  }
  const VEKErrorCode_ code = VEKHumanSegmentCreateLocal(ctx, model_dir.c_str(), mode, &humseg);
  if (code != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "init inner humseg failed, ret:%d", code);
    humseg = nullptr;
    return code;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKSmartCut::DetectBorder(const unsigned char* rgb, int w, int h, int color, int tolerance, int* left,
                                        int* top, int* right, int* bottom) {
  const ColourRange range(color, tolerance);
  const size_t stride = static_cast<size_t>(w) * 3;
  int t = 0;
  while (t < h && !AnyOff(rgb + t * stride, 0, w, range)) ++t;
  if (t == h) {
    *left = 0;
    *top = 0;
    *right = w - 1;
    *bottom = h - 1;
    return VEK_OK;
  }
  int b = h - 1;
  while (b > t && !AnyOff(rgb + b * stride, 0, w, range)) --b;
  // Columns: each row only needs to look where it could still move an edge outward.
  int l = w, r = -1;
  for (int y = t; y <= b; ++y) {
    const unsigned char* row = rgb + y * stride;
    for (int x = 0; x < l; ++x) {
      if (range.Off(row + 3 * x)) {
        l = x;
        break;
      }
    }
    for (int x = w - 1; x > r; --x) {
      if (range.Off(row + 3 * x)) {
        r = x;
        break;
      }
    }
  }
  *left = l;
  *top = t;
  *right = r;
  *bottom = b;
  return VEK_OK;
}

VEKErrorCode_ VEKSmartCut::Process(const unsigned char* rgb, int w, int h, unsigned char** out, int* out_w,
                                   int* out_h) {
  if (rgb == nullptr || out == nullptr || out_w == nullptr || out_h == nullptr || w <= 0 || h <= 0) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "invalid image, img[%p] w[%d] h[%d]", static_cast<const void*>(rgb), w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (static_cast<long long>(w) * h * 3 > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "image too large, w[%d] h[%d]", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // The image functions take writable pointers; nothing here writes through this one.
  unsigned char* image = const_cast<unsigned char*>(rgb);
  const bool debug = !debug_dir.empty() && !debug_prefix.empty();
  auto debug_path = [&](const char* suffix) { return debug_dir + "/" + debug_prefix + suffix; };
  auto save = [&](const unsigned char* picture, int pw, int ph, const char* suffix) {
    const std::string path = debug_path(suffix);
    const VEKErrorCode_ code = VEKMediaEncoder(picture, pw, ph, VEKIMGFMT_RGB, path.c_str());
    if (code != VEK_OK) VEKLOG(VEK_LOG_WARN, kTag, kSource, "write debug image %s failed, ret:%d", path.c_str(), code);
  };
  // The window copied into a new array handed to the caller.
  auto hand_out = [&](unsigned char* from, int fw, int fh, const Window& window) -> VEKErrorCode_ {
    if (window.width < 1 || window.height < 1) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the output window %dx%d is empty", window.width, window.height);
      return VEK_ERR_WRONG_STATE;
    }
    auto* result = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(window.width) * window.height * 3));
    if (result == nullptr) return VEK_ERR_NO_MEMORY;
    if (!vek::CropImg(from, fw, fh, 3, window.left, window.top, window.width, window.height, result)) {
      std::free(result);
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "crop img failed");
      return VEK_ERR_WRONG_STATE;
    }
    *out = result;
    *out_w = window.width;
    *out_h = window.height;
    return VEK_OK;
  };

  // 1. Mostly the key colour: the centre cut of the whole picture.
  if (key_color != -1) {
    const ColourRange key(key_color, key_tolerance);
    long long count = 0;
    const long long pixels = static_cast<long long>(w) * h;
    for (long long i = 0; i < pixels; ++i) count += key.Off(rgb + 3 * i) ? 0 : 1;
    const float share = static_cast<float>(count) / static_cast<float>(pixels);
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "key color proportion is %.4f", static_cast<double>(share));
    if (share >= key_proportion) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "the key color check result is true");
      Window window;
      if (static_cast<float>(h) / static_cast<float>(w) <= ratio) {
        window.width = static_cast<int>(static_cast<float>(h) / ratio);
        window.height = h;
        window.left = (w - window.width) / 2;
        window.top = 0;
      } else {
        window.width = w;
        window.height = static_cast<int>(ratio * static_cast<float>(w));
        window.left = 0;
        window.top = (h - window.height) / 2;
      }
      return hand_out(image, w, h, window);
    }
  }

  // 2. The border.
  int left = 0, top = 0, right = 0, bottom = 0;
  const VEKErrorCode_ border = DetectBorder(rgb, w, h, border_color, border_tolerance, &left, &top, &right, &bottom);
  if (border != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "detect border failed, ret:%d", border);
    return border;
  }
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "border detected, left:%d, top:%d, right:%d, bottom:%d", left, top, right, bottom);
  const int crop_w = right - left + 1, crop_h = bottom - top + 1;
  if (crop_w < 1 || crop_h < 1) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "the crop_img_width:%d, crop_img_height:%d", crop_w, crop_h);
    return VEK_ERR_WRONG_STATE;
  }

  // 3. The picture without its border; the debug canvas is a copy of it.
  const size_t crop_pixels = static_cast<size_t>(crop_w) * crop_h;
  HeapBlock crop(crop_pixels * 3);
  if (crop.data == nullptr) return VEK_ERR_NO_MEMORY;
  if (!vek::CropImg(image, w, h, 3, left, top, crop_w, crop_h, crop.data)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "crop img failed");
    return VEK_ERR_WRONG_STATE;
  }
  HeapBlock canvas(debug ? crop_pixels * 3 : 0);
  if (debug) {
    if (canvas.data == nullptr) return VEK_ERR_NO_MEMORY;
    std::memcpy(canvas.data, crop.data, crop_pixels * 3);
    save(canvas.data, crop_w, crop_h, "_cropborder.jpg");
  }

  // 4. The people. Pictures are unrelated: nothing of the previous one may show in this mask.
  // (The looper variant of the complex mode forgets on both of its segmenters.)
  auto* inner = static_cast<vek::VEKHumanSegmentInterface*>(humseg);
  if (auto* segmenter = dynamic_cast<vek::VEKHumanSegment*>(inner)) {
    segmenter->ResetHistory();
  } else if (auto* looper = dynamic_cast<vek::VEKHumansegmentComplex*>(inner)) {
    looper->ResetHistory();
  }
  const unsigned char* mask = nullptr;
  int has_person = 0;
  const VEKErrorCode_ seg = VEKHumanSegmentProcess(humseg, crop.data, crop_w, crop_h, VEKIMGFMT_RGB, 0, &mask,
                                                   &has_person);
  if (seg != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "humseg do process failed, ret:%d", seg);
    return seg;
  }

  // 5. The person mask and its components.
  HeapBlock person(crop_pixels);
  HeapBlock labels(crop_pixels * sizeof(int));
  if (person.data == nullptr || labels.data == nullptr) return VEK_ERR_NO_MEMORY;
  for (size_t i = 0; i < crop_pixels; ++i) person.data[i] = mask != nullptr && mask[i] >= kPersonMaskLevel ? 1 : 0;
  const std::vector<vek::LabelInfo> components = vek::ConnectivityDetection(
      person.data, reinterpret_cast<int*>(labels.data), crop_w, crop_h, true, &pool);

  // 6. The people's box: the union of the components; the whole crop without a person (or when the
  // segmenter reports one that no mask byte shows).
  Window box = {0, 0, crop_w, crop_h};
  if (has_person != 0 && !components.empty()) {
    int min_x = kUnionStart, min_y = kUnionStart, max_x = 0, max_y = 0;
    for (const vek::LabelInfo& c : components) {
      min_x = std::min(min_x, c.rect.left);
      min_y = std::min(min_y, c.rect.top);
      max_x = std::max(max_x, c.rect.left + c.rect.width - 1);
      max_y = std::max(max_y, c.rect.top + c.rect.height - 1);
    }
    box = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
  }

  // 7. Debug: the box on the canvas, the mask painted on a fresh copy of the crop.
  if (debug) {
    const bool drawn_box = static_cast<long long>(box.width) * box.height >= kSmallestDrawnBox;
    vek::DrawRectBorder(canvas.data, crop_w, crop_h, ToRect(drawn_box ? box : Window{0, 0, crop_w, crop_h}),
                        kDebugThickness, kBoxColour);
    HeapBlock painted(crop_pixels * 3);
    if (painted.data != nullptr) {
      std::memcpy(painted.data, crop.data, crop_pixels * 3);
      for (size_t i = 0; i < crop_pixels; ++i) {
        if (person.data[i] == 1) {
          painted.data[i * 3] = 255;
          painted.data[i * 3 + 1] = 0;
          painted.data[i * 3 + 2] = 0;
        }
      }
      save(painted.data, crop_w, crop_h, "_hummask.jpg");
    }
  }

  // 8. The window inside the crop (ratio = height / width), around the box and clamped to the crop.
  Window window;
  if (static_cast<float>(crop_h) / static_cast<float>(crop_w) <= ratio) {
    window.height = crop_h;
    window.width = static_cast<int>(static_cast<float>(crop_h) / ratio);
    window.top = 0;
    if (window.width >= box.width) {
      window.left = box.left - (window.width - box.width) / 2;
      if (window.left < 0) {
        window.left = 0;
      } else if (window.left + window.width >= crop_w) {
        window.left = crop_w - window.width;
      }
    } else {
      window.left = box.left;
    }
  } else {
    window.width = crop_w;
    window.height = static_cast<int>(ratio * static_cast<float>(crop_w));
    window.left = 0;
    if (window.height >= box.height) {
      window.top = box.top - (window.height - box.height) / 2;
      if (window.top < 0) {
        window.top = 0;
      } else if (window.top + window.height >= crop_h) {
        window.top = crop_h - window.height;
      }
    } else {
      window.top = box.top;
    }
  }

  if (window.width < 1 || window.height < 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the output window %dx%d is empty", window.width, window.height);
    return VEK_ERR_WRONG_STATE;
  }

  // 9. Debug: the window on the canvas.
  if (debug) {
    vek::DrawRectBorder(canvas.data, crop_w, crop_h, ToRect(window), kDebugThickness, kWindowColour);
    save(canvas.data, crop_w, crop_h, "_crop_rect.jpg");
  }

  // 10. The window out of the crop.
  return hand_out(crop.data, crop_w, crop_h, window);
}

void VEKSmartCut::Release() {
  if (humseg != nullptr) VEKHumanSegmentDestroy(humseg);
  humseg = nullptr;
  debug_dir.clear();
  debug_prefix.clear();
}
