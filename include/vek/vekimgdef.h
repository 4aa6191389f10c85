// Pixel formats, element types, border and range codes, and the small records shared by the
// image library and the features.
#pragma once

#include "vek/vekdefs.h"

// Pixel format of a frame buffer. Semi-planar formats (5, 6, 7): a w*h luma plane, then h/2 rows
// of w/2 interleaved chroma pairs; width and height must be even.
enum _VEKImgFmt : int {
  VEKIMGFMT_GRAY = 0,
  VEKIMGFMT_RGBA = 1,
  VEKIMGFMT_RGB = 2,
  VEKIMGFMT_BGRA = 3,
  VEKIMGFMT_BGR = 4,
  VEKIMGFMT_NV21 = 5,              // chroma pairs V, U
  VEKIMGFMT_NV12 = 6,              // chroma pairs U, V
  VEKIMGFMT_NV12_VIDEORANGE = 7,   // NV12 layout, luma 16..235, chroma 16..240
  VEKIMGFMT_ARGB = 8,              // accepted only by the mask-cohere functions
};

// Element type of a buffer.
enum VEKDataType_ : int {
  VEKDATATYPE_U8 = 0,
  VEKDATATYPE_F32 = 1,
  VEKDATATYPE_S8 = 4,
};

struct _VEKPointF {
  float x;  // column
  float y;  // row; (-1, -1) means no point
};

struct _VEKRect {
  int top;
  int left;
  int width;
  int height;
};

namespace vek {

// How filters read outside the image: 0 constant, 1 replicate, anything else reflect-101.
enum BORDER_TYPE : int {
  BORDER_CONSTANT = 0,
  BORDER_REPLICATE = 1,
  BORDER_REFLECT_101 = 2,
};

// How bytes are coded for Normalize: 0 full range, 1 video range.
enum IMG_DATA_RANGE : int {
  IMG_DATA_RANGE_FULL = 0,
  IMG_DATA_RANGE_VIDEO = 1,
};

struct VEKPointF_ {
  float x;
  float y;
};

struct VEKRect_ {
  int top;
  int left;
  int width;
  int height;
};

struct VEKRectF_ {
  float top;
  float left;
  float width;
  float height;
};

// One detection of the SSD detectors; state 0 as detected, 1 candidate, 3 tracked.
struct VEKSSDBox_ {
  VEKRectF_ box;
  int idx;
  float prob;
  int state;
};

// One connected component: pixel count, label, bounding rectangle.
struct LabelInfo {
  int pixel_count;
  int label;
  VEKRect_ rect;
};

// One pixel of a colour cluster: colour bytes in the image's order, then column and row.
struct RGBColor {
  unsigned char c0;
  unsigned char c1;
  unsigned char c2;
  int x;
  int y;
};

}  // namespace vek

static_assert(sizeof(_VEKRect) == 16 && sizeof(vek::VEKRect_) == 16, "rectangles are four ints");
static_assert(sizeof(vek::VEKSSDBox_) == 28, "SSD box layout");
static_assert(sizeof(vek::LabelInfo) == 24, "LabelInfo layout");
