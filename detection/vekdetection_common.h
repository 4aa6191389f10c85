// What the detection features share: the checks every caller frame passes before any work, the
// upright copy the networks see, the mapping of results back into the caller's frame, and the
// engine record they fill.
#pragma once

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "vek/vekimgdef.h"
#include "framework/vekfeature_common.h"
#include "vek/vekbusiness.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// The rotation argument reduced into 0..359.
int NormalizeRotation(int rotation);

// 0 for a frame the conversion to to_fmt accepts; 2 for a null buffer, a size below 1, odd sizes
// of a semi-planar format, or a frame whose bytes (or w * h * 3) exceed the int range; 3 for a
// format without a conversion to to_fmt. Refusals are logged under tag and source.
VEKErrorCode_ CheckFrame(const unsigned char* img, int w, int h, _VEKImgFmt fmt, _VEKImgFmt to_fmt, const char* tag,
                         const char* source);

// The upright picture of a caller's frame in a three-byte format: the caller's buffer itself when it
// already has that format and stands upright, else a pool copy converted and turned clockwise by
// 360 - rotation. The copy goes back to the pool with Release or when the object goes.
class UprightFrame {
 public:
  explicit UprightFrame(VEKBusinessMemPool* pool) : pool_(pool) {}
  ~UprightFrame() { Release(); }
  UprightFrame(const UprightFrame&) = delete;
  UprightFrame& operator=(const UprightFrame&) = delete;

  // rotation already normalised; the frame already checked with CheckFrame. A caller that goes on
  // with CropReshape to crop_w x crop_h passes that size: a turned frame then holds only the
  // window CropReshape reads.
  VEKErrorCode_ Make(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, _VEKImgFmt to_fmt,
                     int crop_w = 0, int crop_h = 0);
  void Release();

  unsigned char* data = nullptr;
  int width = 0, height = 0;

 private:
  VEKBusinessMemPool* pool_;
  unsigned char* copy_ = nullptr;
};

// Fits an upright picture into the network's input size (vek::CropReshape, vek::BlankReshape or a
// plain resize), answering the size the picture takes there (inner_w x inner_h).
using NetworkReshape = void (*)(unsigned char* src, int w, int h, unsigned char* dst, int dw, int dh, int c,
                                int* inner_w, int* inner_h, VEKBusinessMemPool* pool);

// Where a network input is made: the 8-bit work buffer and the planar float input of w x h x 3,
// and the per-plane means and scales (either may be null).
struct NetworkInput {
  unsigned char* work;
  float* input;
  int w, h;
  const float* mean;
  const float* scale;
};

// The front of every frame pipeline here: the frame checked, converted to net_fmt, turned upright,
// fitted into the network's size and written as planar floats, (x - mean) * scale. rotation is
// already reduced into 0..359.
VEKErrorCode_ PrepareNetworkInput(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, _VEKImgFmt net_fmt,
                                  NetworkReshape reshape, const NetworkInput& net, VEKBusinessMemPool* pool,
                                  const char* tag, const char* source, int* upright_w, int* upright_h, int* inner_w,
                                  int* inner_h);

// A rectangle of the upright frame in the caller's w x h frame, for rotations 90, 180 and 270;
// other rotations leave it as it is.
template <class T>
void MapRectFromUpright(T& top, T& left, T& width, T& height, int w, int h, int rotation) {
  const T t = top, l = left, rw = width, rh = height;
  if (rotation == 90) {
    top = l;
    left = w - (t + rh);
    width = rh;
    height = rw;
  } else if (rotation == 180) {
    top = h - (t + rh);
    left = w - (l + rw);
  } else if (rotation == 270) {
    top = h - (l + rw);
    left = t;
    width = rh;
    height = rw;
  }
}

// A float field as an int, truncated toward zero; NaN reads 0 and values beyond the int range
// saturate (a model can answer anything).
inline int TruncateToInt(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483648.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

// A point of the upright frame in the caller's w x h frame, likewise.
inline VEKPointF_ MapPointFromUpright(float x, float y, int w, int h, int rotation) {
  if (rotation == 90) return {w - y, x};
  if (rotation == 180) return {w - x, h - y};
  if (rotation == 270) return {y, h - x};
  return {x, y};
}

// Fills a zeroed engine record (planar float in and out, the running mode unchanged) and creates
// the engine: one {n, c, h, w} entry of input_dims per input name.
VEKErrorCode_ CreateDetectionEngine(void* ctx, const std::string& model_file, const std::string& weight_file,
                                    const std::vector<std::string>& inputs,
                                    const std::vector<std::array<int, 4>>& input_dims,
                                    const std::vector<std::string>& outputs, VEKRunningMode_ mode, VEKHANDLE* engine);

// Elements of a {n, c, h, w} output (c * h * w), or -1 when a dimension is below 1 or the float
// buffer would not fit an int byte count.
long long OutputElementCount(const int dims[4]);
// The same over all four dimensions (n * c * h * w).
long long BlobElementCount(const int dims[4]);

// The ImageNet normalisation of each byte value per RGB plane: (x / 255 - mean) / deviation, the
// division by 255 in single precision and the rest in double precision.
void ImageNetInputTable(float table[3][256]);

}  // namespace vek
