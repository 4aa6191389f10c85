/*
 * Carries a caller's frame to a network input and sets up the engines that consume it.
 * PrepareNetworkInput runs the whole path: CheckFrame refuses unusable frames, UprightFrame
 * converts and turns the picture, and the chosen reshape and the float conversion fill the buffers
 * the caller supplies. The later steps multiply sizes as plain int and rely on CheckFrame having
 * bounded them first. The remaining functions build an engine record from name lists, count blob
 * elements without overflow and tabulate a normalisation.
 */
#include "detection/vekdetection_common.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "framework/vekfeature_common.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

int NormalizeRotation(int rotation) {
  // The remainder keeps the sign of its left operand, so -90 stays -90 and needs the added 360 to
  // become 270, while 450 gives 90 directly.
  const int r = rotation % 360;
  return r < 0 ? r + 360 : r;
}

namespace {

// These formats store one chroma pair for each 2 x 2 block of pixels, which is why CheckFrame
// demands even sizes for them.
bool IsSemiPlanar(int fmt) {
  return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
}

// Bytes per pixel of the packed formats, 0 for the semi-planar ones, -1 for formats the image
// library has no conversion from.
int PackedBytes(int fmt) {
  switch (fmt) {
    case VEKIMGFMT_GRAY:
      return 1;
    case VEKIMGFMT_RGB:
    case VEKIMGFMT_BGR:
      return 3;
    case VEKIMGFMT_RGBA:
    case VEKIMGFMT_BGRA:
      return 4;
    case VEKIMGFMT_NV21:
    case VEKIMGFMT_NV12:
    case VEKIMGFMT_NV12_VIDEORANGE:
      return 0;
    default:
      // Kept apart from the 0 of the semi-planar formats, since CheckFrame refuses negative
      // answers only.
      return -1;
  }
}

}  // namespace

VEKErrorCode_ CheckFrame(const unsigned char* img, int w, int h, _VEKImgFmt fmt, _VEKImgFmt to_fmt, const char* tag,
                         const char* source) {
  if (img == nullptr || w <= 0 || h <= 0) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "invalid image, img[%p] w[%d] h[%d]", static_cast<const void*>(img), w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // Every format of 0 to 7 converts to the two three-byte formats the networks take.
  const int bytes = PackedBytes(fmt);
  if (bytes < 0 || (to_fmt != VEKIMGFMT_BGR && to_fmt != VEKIMGFMT_RGB)) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "not support image format[%d]", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  // Widened before multiplying: 50000 x 50000 is already beyond the int range.
  const long long pixels = static_cast<long long>(w) * h;
  // The factor of three covers the converted copy, which Make sizes in int arithmetic; the other
  // factor covers the source. A 26000 x 26000 frame passes with three bytes per pixel and is
  // refused with four. Semi-planar formats contribute 0 here and are bounded by the first test.
  if (pixels * 3 > INT_MAX || pixels * bytes > INT_MAX) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "image too large, w[%d] h[%d]", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  if (IsSemiPlanar(fmt) && (w % 2 != 0 || h % 2 != 0)) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "odd size for a semi-planar image, w[%d] h[%d]", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

VEKErrorCode_ UprightFrame::Make(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, _VEKImgFmt to_fmt,
                                 int crop_w, int crop_h) {
  // Returns the copy of an earlier Make, so one object can serve several frames in turn.
  Release();
  if (fmt == to_fmt && rotation == 0) {
    // Nothing is allocated here; data borrows the caller's buffer, which therefore has to stay
    // valid while this object is in use.
    data = img;
    width = w;
    height = h;
    return VEK_OK;
  }
  copy_ = static_cast<unsigned char*>(VEKMalloc(w * h * 3, pool_));
  if (copy_ == nullptr) return VEK_ERR_NO_MEMORY;
  // Undoing a rotation of 90 takes a clockwise turn of 270. Rotation 0 gives 360 and so reduces to
  // 0, meaning no turn.
  const int turn = ((360 - rotation) % 360 + 360) % 360;
  if (turn == 0 || turn % 90 != 0) {
    // Nothing to turn, or an angle Rotate refuses (and logs).
    const VEKErrorCode_ code = CvtColorChecked(img, fmt, copy_, to_fmt, w, h);
    if (code != VEK_OK) {
      Release();
      return code;
    }
    // Works in place on the converted copy and reports the resulting size through width and
    // height.
    Rotate(copy_, w, h, 3, 360 - rotation, &width, &height, pool_, VEKDATATYPE_U8);
    data = copy_;
    return VEK_OK;
  }
  // Converted into a scratch block and turned from there into the copy: one pass over the frame
  // fewer than turning the copy in place.
  unsigned char* converted = static_cast<unsigned char*>(VEKMalloc(w * h * 3, pool_));
  if (converted == nullptr) {
    // The first block was already obtained, so it goes back before the failure is reported.
    Release();
    return VEK_ERR_NO_MEMORY;
  }
  const VEKErrorCode_ code = CvtColorChecked(img, fmt, converted, to_fmt, w, h);
  if (code != VEK_OK) {
    VEKFreeT(converted, pool_);
    Release();
    return code;
  }
  // Quarter turns swap the sides: 640 x 480 becomes 480 x 640, while a half turn keeps them.
  width = turn == 180 ? w : h;
  height = turn == 180 ? h : w;
  // The window stays at -1 x -1 unless a crop size was passed. With one, only the window's pixels
  // are produced, yet width and height still describe the full upright frame that the reshape step
  // calculates with.
  int x = 0, y = 0, cw = -1, ch = -1;
  if (crop_w > 0 && crop_h > 0) CropReshapeWindow(width, height, crop_w, crop_h, &x, &y, &cw, &ch);
  TurnBytesInto(copy_, converted, w, h, 3, turn / 90, x, y, cw, ch);
  VEKFreeT(converted, pool_);
  data = copy_;
  return VEK_OK;
}

// Only copy_ goes back to the pool. The data pointer is merely cleared, since it may be the
// caller's own buffer.
void UprightFrame::Release() {
  VEKFreeT(copy_, pool_);
  data = nullptr;
  width = height = 0;
}

VEKErrorCode_ PrepareNetworkInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, _VEKImgFmt net_fmt,
                                  NetworkReshape reshape, const NetworkInput& net, VEKBusinessMemPool* pool,
                                  const char* tag, const char* source, int* upright_w, int* upright_h, int* inner_w,
                                  int* inner_h) {
  VEKErrorCode_ code = CheckFrame(img, w, h, fmt, net_fmt, tag, source);
  if (code != VEK_OK) return code;
  UprightFrame upright(pool);
  // A centre crop reads only its window of the upright frame.
  const bool crop = reshape == CropReshape;
  // The window is passed for CropReshape alone. Another reshape function reads the full picture
  // and would meet pixels that were not written.
  code = upright.Make(img, w, h, fmt, rotation, net_fmt, crop ? net.w : 0, crop ? net.h : 0);
  if (code != VEK_OK) return code;
  *upright_w = upright.width;
  *upright_h = upright.height;
  reshape(upright.data, upright.width, upright.height, net.work, net.w, net.h, 3, inner_w, inner_h, pool);
  ConvertTo(net.work, net.input, VEKDATATYPE_U8, VEKDATATYPE_F32, net.w, net.h, 3, true, 1.0f);
  // Skipped only when both arrays are null, so the callee has to cope with one of them missing, as
  // when means are given without scales.
  if (net.mean != nullptr || net.scale != nullptr) SubstractMeanNormalize(net.input, net.w, net.h, 3, net.mean, net.scale);
  return VEK_OK;
}

VEKErrorCode_ CreateDetectionEngine(void* ctx, const std::string& model_file, const std::string& weight_file,
                                    const std::vector<std::string>& inputs,
                                    const std::vector<std::array<int, 4>>& input_dims,
                                    const std::vector<std::string>& outputs, VEKRunningMode_ mode, VEKHANDLE* engine) {
  // These hold borrowed c_str pointers, so the strings passed in must stay alive and unchanged
  // until the engine has been created.
  std::vector<const char*> in_names, out_names;
  std::vector<int> dims;
  for (const std::string& name : inputs) in_names.push_back(name.c_str());
  for (const std::string& name : outputs) out_names.push_back(name.c_str());
  for (const std::array<int, 4>& d : input_dims) dims.insert(dims.end(), d.begin(), d.end());
  VEKModelEngineParam_ param;
  FillSingleBlobRecord(&param, model_file.c_str(), weight_file.c_str(), in_names.data(), out_names.data(), dims.data(),
                       mode);
  // Taken from the lists because the fill call above receives no lengths.
  param.input_count = static_cast<int32_t>(in_names.size());
  param.output_count = static_cast<int32_t>(out_names.size());
  *engine = nullptr;
  return VEKModelEngineCreate(ctx, &param, engine);
}

// Dimension 0 must be at least 1 but is not multiplied in. Dividing the limit by the running
// product tests each step before it could overflow: for {1, 1024, 1024, 1024} the product reaches
// 1048576, the limit allows a further factor of 511, and 1024 is refused with -1.
long long OutputElementCount(const int dims[4]) {
  for (int i = 0; i < 4; ++i) {
    if (dims[i] < 1) return -1;
  }
  constexpr long long kMax = INT_MAX / 4;
  long long n = 1;
  for (int i = 1; i < 4; ++i) {
    if (dims[i] > kMax / n) return -1;
    n *= dims[i];
  }
  return n;
}

long long BlobElementCount(const int dims[4]) {
  const long long per_item = OutputElementCount(dims);
  // The negative test has to come first. A valid per_item is at least 1, so the division is then
  // well defined.
  if (per_item < 0 || dims[0] > (INT_MAX / 4) / per_item) return -1;
  return per_item * dims[0];
}

void ImageNetInputTable(float table[3][256]) {
  static constexpr double kMeans[3] = {0.485, 0.456, 0.406};
  static constexpr double kDeviations[3] = {0.229, 0.224, 0.225};
  for (int c = 0; c < 3; ++c) {
    for (int x = 0; x < 256; ++x) {
      // For plane 0, byte 0 gives about -2.118 and byte 255 about 2.249.
      const float unit = static_cast<float>(x) / 255.0f;
      table[c][x] = static_cast<float>((static_cast<double>(unit) - kMeans[c]) / kDeviations[c]);
    }
  }
}

}  // namespace vek
