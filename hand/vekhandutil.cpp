#include "hand/vekhandutil.h"

#include <climits>
#include <cmath>
#include <fstream>

#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_log.h"

namespace vek {

int ReduceHandRotation(int rotation) {
  int reduced = rotation % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

bool HandBufferFits(int64_t w, int64_t h, int64_t c, int64_t elem) {
  if (w <= 0 || h <= 0 || c <= 0 || elem <= 0) return false;
  // Each factor is below 2^31, so the checks never overflow.
  if (w * h > INT_MAX) return false;
  if (w * h * c > INT_MAX) return false;
  return w * h * c * elem <= INT_MAX;
}

bool HandBlobFits(const int dims[4], int64_t elem) { return HandBufferFits(dims[3], dims[2], dims[1], elem); }

VEKErrorCode_ CheckHandFrame(const char* tag, const char* source, const unsigned char* img, int w, int h, int fmt) {
  if (img == nullptr) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "the frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  const int channels = (fmt == VEKIMGFMT_RGBA || fmt == VEKIMGFMT_BGRA) ? 4 : 3;
  const bool semi_planar = fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
  if (!HandBufferFits(w, h, channels, 1) || (semi_planar && (w % 2 != 0 || h % 2 != 0))) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "invalid frame size, w:%d, h:%d, fmt:%d", w, h, fmt);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

VEKErrorCode_ MakeUprightHandFrame(const char* tag, const char* source, unsigned char* img, int w, int h, int fmt,
                                   int rotation, int want_fmt, VEKBusinessMemPool* pool, HandFrame* out) {
  *out = HandFrame();
  if (fmt == want_fmt && rotation == 0) {
    *out = {img, w, h, false};
    return VEK_OK;
  }
  auto* copy = static_cast<unsigned char*>(VEKMalloc(w * h * 3, pool));
  if (copy == nullptr) return VEK_ERR_NO_MEMORY;
  const VEKErrorCode_ converted =
      CvtColorChecked(img, static_cast<_VEKImgFmt>(fmt), copy, static_cast<_VEKImgFmt>(want_fmt), w, h);
  if (converted != VEK_OK) {
    void* block = copy;
    VEKFree(&block, pool);
    if (converted == VEK_ERR_NOT_SUPPORTED) {
      VEKLOG(VEK_LOG_ERROR, tag, source, "the image format %d is not allowed", fmt);
      return VEK_ERR_IMGFMT_NOT_ALLOWED;
    }
    return VEK_ERR_INVALID_PARAM;
  }
  int rw = w, rh = h;
  if (rotation != 0) Rotate(copy, w, h, 3, 360 - rotation, &rw, &rh, pool, VEKDATATYPE_U8);
  *out = {copy, rw, rh, true};
  return VEK_OK;
}

void ReleaseHandFrame(HandFrame* frame, VEKBusinessMemPool* pool) {
  if (frame->owned) {
    void* block = frame->data;
    VEKFree(&block, pool);
  }
  *frame = HandFrame();
}

MapCrop LetterboxMapCrop(int out_w, int out_h, int in_w, int in_h, int inner_w, int inner_h) {
  MapCrop crop;
  if (in_w <= 0 || in_h <= 0) return crop;
  crop.x = static_cast<int>((out_w - int64_t{out_w} * inner_w / in_w) / 2);
  crop.y = static_cast<int>((out_h - int64_t{out_h} * inner_h / in_h) / 2);
  crop.w = out_w - 2 * crop.x;
  crop.h = out_h - 2 * crop.y;
  return crop;
}

bool HasModelDirMarker(const std::string& model_dir, const std::string& marker) {
  std::ifstream probe;
  OpenIfstreamUtf8(probe, ModelDirFile(model_dir, marker), std::ios_base::in);
  const bool found = !probe.fail() && !probe.bad();
  probe.close();
  return found;
}

int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace vek
