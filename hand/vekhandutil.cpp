/*
 * Checks a caller's frame, turns it into an upright image, fits it to a network's input, builds
 * the inference engine and reads JSON settings for the hand features. A frame goes through
 * CheckHandFrame and MakeUprightHandFrame into a HandFrame, which records whether its pixels were
 * allocated here; ReleaseHandFrame needs the same pool later. The check must come first, because
 * later steps multiply the sizes in plain int. Rectangles travel the other way: they are squared
 * in the upright frame and then mapped back to the caller's. Nothing is remembered between calls.
 */
#include "hand/vekhandutil.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <vector>

#include "framework/vekfeature_common.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// The % operator keeps the sign, so -90 stays -90 and needs 360 added to become 270; 450 becomes
// 90. The result is in 0..359 but is not rounded to a quarter turn.
int ReduceHandRotation(int rotation) {
  int reduced = rotation % 360;
  return reduced < 0 ? reduced + 360 : reduced;
}

// A true result lets callers compute the whole byte count in int. As floats, 16384 x 16384 x 3 is
// refused: the element count 805306368 fits, but four times that does not.
bool HandBufferFits(int64_t w, int64_t h, int64_t c, int64_t elem) {
  if (w <= 0 || h <= 0 || c <= 0 || elem <= 0) return false;
  // Each factor is below 2^31, so the checks never overflow.
  if (w * h > INT_MAX) return false;
  if (w * h * c > INT_MAX) return false;
  return w * h * c * elem <= INT_MAX;
}

// Reads a blob as batch, channels, height, width; dims[0] is not examined.
bool HandBlobFits(const int dims[4], int64_t elem) { return HandBufferFits(dims[3], dims[2], dims[1], elem); }

VEKErrorCode_ CheckHandFrame(const char* tag, const char* source, const unsigned char* img, int w, int h, int fmt) {
  if (img == nullptr) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "the frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // Semi-planar formats count as 3 channels although they hold only 1.5 bytes a pixel, because the
  // converted copy made later takes w * h * 3.
  const int channels = (fmt == VEKIMGFMT_RGBA || fmt == VEKIMGFMT_BGRA) ? 4 : 3;
  // These formats store one chroma pair for each 2 x 2 block of pixels, so an odd width or height
  // is refused.
  const bool semi_planar = fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
  if (!HandBufferFits(w, h, channels, 1) || (semi_planar && (w % 2 != 0 || h % 2 != 0))) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "invalid frame size, w:%d, h:%d, fmt:%d", w, h, fmt);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// Expects sizes that CheckHandFrame accepted. If neither colour nor orientation has to change, the
// result borrows the caller's pixels, which must then outlive the frame.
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
      // An unsupported format gets its own code, so a caller can tell it from other conversion
      // failures.
      VEKLOG(VEK_LOG_ERROR, tag, source, "the image format %d is not allowed", fmt);
      return VEK_ERR_IMGFMT_NOT_ALLOWED;
    }
    return VEK_ERR_INVALID_PARAM;
  }
  int rw = w, rh = h;
  // Turning by the rest of the circle undoes the rotation: 90 is turned by 270. A 640 x 480 frame
  // becomes 480 x 640, with the same byte count, and the new sizes come back in rw and rh.
  if (rotation != 0) Rotate(copy, w, h, 3, 360 - rotation, &rw, &rh, pool, VEKDATATYPE_U8);
  *out = {copy, rw, rh, true};
  return VEK_OK;
}

VEKErrorCode_ PrepareHandFrame(const char* tag, const char* source, unsigned char* img, int w, int h, int fmt,
                               int rotation, int want_fmt, VEKBusinessMemPool* pool, HandFrame* out) {
  *out = HandFrame();
  const VEKErrorCode_ ret = CheckHandFrame(tag, source, img, w, h, fmt);
  if (ret != VEK_OK) return ret;
  return MakeUprightHandFrame(tag, source, img, w, h, fmt, rotation, want_fmt, pool, out);
}

// Pixels borrowed from the caller are left alone. The frame is blanked in both cases, so it keeps
// no pointer to a released block.
void ReleaseHandFrame(HandFrame* frame, VEKBusinessMemPool* pool) {
  if (frame->owned) {
    void* block = frame->data;
    VEKFree(&block, pool);
  }
  *frame = HandFrame();
}

// Finds the part of an output map that the picture covers inside the letterbox. With a 56 x 56
// map, a 224 x 224 input and a picture of 224 x 168, x is 0, y is (56 - 42) / 2 = 7 and the height
// 42.
MapCrop LetterboxMapCrop(int out_w, int out_h, int in_w, int in_h, int inner_w, int inner_h) {
  MapCrop crop;
  if (in_w <= 0 || in_h <= 0) return crop;
  crop.x = static_cast<int>((out_w - int64_t{out_w} * inner_w / in_w) / 2);
  crop.y = static_cast<int>((out_h - int64_t{out_h} * inner_h / in_h) / 2);
  // Derived from the margin so that both sides stay equal. An odd rest goes to the crop: a map of
  // 10 with 7 covered has margin 1 and size 8.
  crop.w = out_w - 2 * crop.x;
  crop.h = out_h - 2 * crop.y;
  return crop;
}

// The engine is held in a local until each output has been checked, so on failure *engine stays
// null and the caller has nothing to destroy. dims needs output_count rows.
VEKErrorCode_ CreateHandEngine(const char* tag, const char* source, void* ctx, const std::string& model_base,
                               const std::string& input_blob, const std::string* output_blobs, int output_count,
                               int input_w, int input_h, VEKRunningMode_ mode, const char* text_end,
                               VEKHANDLE* engine, int (*dims)[4]) {
  *engine = nullptr;
  std::string param, bin;
  if (!VEKBusiness::ConfirmModelFile(model_base, param, bin)) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "found no model file%s", text_end);
    return VEK_ERR_MODEL_MISSING;
  }
  const char* input_names[] = {input_blob.c_str()};
  std::vector<const char*> output_names;
  for (int k = 0; k < output_count; ++k) output_names.push_back(output_blobs[k].c_str());
  // Batch, channels, height, width: the height comes before the width.
  const int input_dims[] = {1, 3, input_h, input_w};
  VEKModelEngineParam_ record;
  FillSingleBlobRecord(&record, param.c_str(), bin.c_str(), input_names, output_names.data(), input_dims, mode);
  // FillSingleBlobRecord receives no count, so the real number of outputs is set after it.
  record.output_count = output_count;
  VEKHANDLE made = nullptr;
  VEKErrorCode_ ret = VEKModelEngineCreate(ctx, &record, &made);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "CreateVEKModelEngine fail%s", text_end);
    return ret;
  }
  for (int k = 0; k < output_count && ret == VEK_OK; ++k) {
    int* d = dims[k];
    ret = VEKModelEngineGetBlobDimension(made, output_blobs[k].c_str(), d);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, tag, source, "GetBlobDimension fail%s", text_end);
    } else if (!HandBlobFits(d, sizeof(float))) {
      // Zero, negative or oversized dimensions are refused here, so callers can size their buffers
      // from them without checking again.
      VEKLOG(VEK_LOG_ERROR, tag, source, "the blob %s has unusable dimensions [%d,%d,%d,%d]", output_blobs[k].c_str(),
             d[0], d[1], d[2], d[3]);
      ret = VEK_ERR_NOT_SUPPORTED;
    }
  }
  if (ret != VEK_OK) {
    VEKModelEngineDestroy(made);
    return ret;
  }
  *engine = made;
  return VEK_OK;
}

VEKErrorCode_ CreateHandEngine(const char* tag, const char* source, void* ctx, const std::string& model_base,
                               const std::string& input_blob, const std::string& output_blob, int input_w,
                               int input_h, VEKRunningMode_ mode, VEKHANDLE* engine, int dims[4]) {
  // Views the caller's four ints as a table with one row, the shape the general version fills.
  int(*one)[4] = reinterpret_cast<int(*)[4]>(dims);
  return CreateHandEngine(tag, source, ctx, model_base, input_blob, &output_blob, 1, input_w, input_h, mode, "",
                          engine, one);
}

// BlankReshape has to run first, since it reports the picture's size inside the letterbox, on
// which the crop and the check depend.
VEKErrorCode_ LetterboxHandInput(const char* tag, const char* source, const HandFrame& frame, unsigned char* letterbox,
                                 float* input, int input_w, int input_h, const float mean[3], const float scale[3],
                                 int out_w, int out_h, VEKBusinessMemPool* pool, int* inner_w, int* inner_h) {
  *inner_w = 0;
  *inner_h = 0;
  BlankReshape(frame.data, frame.w, frame.h, letterbox, input_w, input_h, 3, inner_w, inner_h, pool);
  const MapCrop crop = LetterboxMapCrop(out_w, out_h, input_w, input_h, *inner_w, *inner_h);
  // A long, thin frame can vanish in a coarse map: with 8 columns and 10 of 224 input columns
  // covered, 8 * 10 / 224 is 0, x is 4 and the width 8 - 2 * 4 is 0.
  if (*inner_w < 1 || *inner_h < 1 || crop.w < 1 || crop.h < 1) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "the frame is too thin for the network, w:%d, h:%d", frame.w, frame.h);
    return VEK_ERR_INVALID_PARAM;
  }
  ConvertTo(letterbox, input, VEKDATATYPE_U8, VEKDATATYPE_F32, input_w, input_h, 3, true, 1.0f);
  SubstractMeanNormalize(input, input_w, input_h, 3, mean, scale);
  return VEK_OK;
}

// False means only that the file could not be opened. Broken JSON, or JSON that is not an object,
// returns true with an empty object, so callers see missing keys and keep their defaults.
bool ReadHandJsonFile(const std::string& path, Json::Value* root) {
  *root = Json::Value(Json::objectValue);
  std::ifstream stream;
  OpenIfstreamUtf8(stream, path, std::ios_base::binary);
  if (!stream.is_open()) return false;
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  std::string errors;
  Json::Value parsed;
  bool ok = false;
  try {
    ok = Json::parseFromStream(builder, stream, &parsed, &errors);
  } catch (const Json::Exception&) {
    ok = false;  // jsoncpp throws on nesting too deep
  }
  if (ok && parsed.isObject()) *root = std::move(parsed);
  return true;
}

// A missing key is success and leaves *value alone, so the caller's initial value serves as the
// default. Only a wrong type fails.
bool ReadHandJsonText(const char* tag, const char* source, const Json::Value& root, const char* key,
                      std::string* value) {
  if (!root.isMember(key)) return true;
  const Json::Value& v = root[key];
  if (!v.isString()) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "config key %s has the wrong type", key);
    return false;
  }
  *value = v.asString();
  return true;
}

bool ReadHandJsonInt(const char* tag, const char* source, const Json::Value& root, const char* key, int* value) {
  if (!root.isMember(key)) return true;
  const Json::Value& v = root[key];
  // Refuses the string "2", a fraction such as 2.5 and numbers outside the int range, so asInt
  // below cannot throw.
  if (!v.isInt()) {
    VEKLOG(VEK_LOG_ERROR, tag, source, "config key %s has the wrong type", key);
    return false;
  }
  *value = v.asInt();
  return true;
}

// Only tries to open the file; an empty marker counts as present.
bool HasModelDirMarker(const std::string& model_dir, const std::string& marker) {
  std::ifstream probe;
  OpenIfstreamUtf8(probe, ModelDirFile(model_dir, marker), std::ios_base::in);
  const bool found = !probe.fail() && !probe.bad();
  probe.close();
  return found;
}

// Casting a double outside the int range is undefined, so the ends and NaN are handled first. The
// rest is cut towards zero: -2.7 gives -2.
int TruncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// Squares the rectangle around its centre, then grows it by margin. A side of 100 at left 170 with
// margin 0.5 becomes 150 at left 145. The sums use 64 bits, as extreme input could overflow an
// int.
void SquareHandRect(VEKRect_& rect, int w, int h, float margin) {
  const auto clamp = [](int64_t v) {
    return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX));
  };
  const int64_t side = std::max(rect.width, rect.height);
  int64_t left = rect.left - (side - rect.width) / 2;
  int64_t top = rect.top - (side - rect.height) / 2;
  int64_t grown = side;
  if (margin != 0.f) {
    const float half = static_cast<float>(side) * margin * 0.5f;
    grown = TruncateToInt((margin + 1.f) * static_cast<float>(side));
    left = TruncateToInt(static_cast<float>(left) - half);
    top = TruncateToInt(static_cast<float>(top) - half);
  }
  // A negative edge moves the rectangle to 0 without shortening it, while the far edge is cut. In
  // a frame 640 wide, left 600 and side 100 leave a width of 40, so the result is not necessarily
  // square.
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  rect.left = clamp(left);
  rect.top = clamp(top);
  rect.width = clamp(grown + left > w ? w - left : grown);
  rect.height = clamp(grown + top > h ? h - top : grown);
}

// The sums are 64-bit so that a huge width cannot wrap around and pass. An empty rectangle and one
// that touches the far edge are accepted.
bool IsRectInFrame(const VEKRect_& rect, int w, int h) {
  return rect.left >= 0 && rect.top >= 0 && rect.width >= 0 && rect.height >= 0 &&
         int64_t{rect.left} + rect.width <= w && int64_t{rect.top} + rect.height <= h;
}

// The fields are in the order top, left, width, height, and w and h are the caller's sizes. For
// 640 x 480 and rotation 90, top 200, left 100, 50 x 80 becomes top 100, left 640 - 80 - 200 =
// 360, 80 x 50. This must agree with the point mapping in ProcessOutput.
void MapHandRectFromUpright(VEKRect_& rect, int w, int h, int rotation) {
  const VEKRect_ r = rect;
  switch (rotation) {
    case 90:
      rect = {r.left, w - r.height - r.top, r.height, r.width};
      break;
    case 180:
      rect = {h - r.height - r.top, w - r.width - r.left, r.width, r.height};
      break;
    case 270:
      rect = {h - r.width - r.left, r.top, r.height, r.width};
      break;
    default:
      break;
  }
}

void CopyLabelOut(const std::string& label, char* dst, size_t size) {
  if (dst == nullptr || size == 0) return;
  // Cuts the label to fit and still ends it with a zero: size 4 turns "palm" into "pal". The "%s"
  // keeps a percent sign in the label from being read as a format.
  std::snprintf(dst, size, "%s", label.c_str());
}

}  // namespace vek
