// Hand segmentation, version 2: the probability map thresholded at 0.5 and closed, its components
// filtered by size and fill; the largest is the hand. Key points are searched on demand.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <fstream>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandnet.h"
#include "hand/vekhandutil.h"
#include "vek/vekfunc.h"
#include "vek/vekhandsegment.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Finds the hand as a connected component of the network's map. Process thresholds the part of the
// map inside the letterbox, closes it, labels it and leaves the components that pass the filter in
// components_, sorted so that the front one is the hand. The getters compute their answers later
// from components_, label_image_, the crop size, the frame size and rotation_, so they describe
// the latest Process call and need the buffers from Init to be still there.
constexpr char kTag[] = "VEKHandSegment_V2";
constexpr char kSource[] = "vekhandsegment_v2";
constexpr float kHandThreshold = 0.5f;
constexpr int kCloseSize = 5;
}  // namespace

VEKHandSegment_V2::VEKHandSegment_V2() = default;

VEKHandSegment_V2::~VEKHandSegment_V2() {
  // A segmenter deleted without Uninit still gives its searcher back.
  delete searcher_;
  searcher_ = nullptr;
}

// Orders the largest first. The strict comparison is what std::sort requires; with equal counts
// either component may end up in front.
bool VEKHandSegment_V2::ComparePixelCount(const LabelInfo& a, const LabelInfo& b) {
  return a.pixel_count > b.pixel_count;
}

bool VEKHandSegment_V2::ParseConifg(std::string path) {
  std::ifstream in;
  if (!OpenConfig(in, path, kTag, kSource)) return false;
  ReadSegmentConfigHead(in, &output_blob_name_, &input_width_, &input_height_, mean_, scale_);
  input_channels_ = 3;
  ReadConfigToken(in, min_side_);
  ReadConfigToken(in, min_fill_);
  // The network input and the letterbox are sized from these.
  return HandBufferFits(input_width_, input_height_, 3, sizeof(float));
}

// Nulling searcher_ matters: the destructor deletes it again, and GetKeyPointsByName takes null as
// not available.
void VEKHandSegment_V2::ReleaseResources() {
  VEKFreeT(label_image_, &pool_);
  VEKFreeT(crop_mask_, &pool_);
  delete searcher_;
  searcher_ = nullptr;
  ReleaseHandNet(&pool_, &engine_, &output_buf_, &input_bufs_[0], &work_buf_);
}

VEKErrorCode_ VEKHandSegment_V2::Init(void* ctx, std::string model_dir, std::string config_path,
                                      VEKRunningMode_ mode) {
  return GuardedHandInit(state_, kTag, kSource, "alloc memery fail", [&]() -> VEKErrorCode_ {
    context_ = ctx;
    input_blob_name_ = "data";
    model_dir_ = model_dir;
    const bool parsed = ParseConifg(config_path.empty() ? ModelDirFile(model_dir, "fcn.config") : config_path);
    searcher_ = new FingerPointSearcher();
    if (!parsed) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config file fail");
      ReleaseResources();
      return VEK_ERR_INVALID_PARAM;
    }
    int dims[4] = {0, 0, 0, 0};
    const VEKErrorCode_ ret =
        CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, "handsegment_fcn"), input_blob_name_,
                         output_blob_name_, input_width_, input_height_, mode, &engine_, dims);
    if (ret != VEK_OK) {
      ReleaseResources();
      return ret;
    }
    output_width_ = dims[3];
    output_height_ = dims[2];
    output_channels_ = dims[1];

    const int cells = output_width_ * output_height_;
    const bool net_buffers = AllocHandNetBuffers(&pool_, input_width_, input_height_, output_width_, output_height_,
                                                 output_channels_, &output_buf_, &input_bufs_[0], &work_buf_);
    // Both buffers cover the whole output map although a run uses just the crop, whose size
    // changes with the picture's shape, so Process can reuse them for each picture.
    crop_mask_ = static_cast<unsigned char*>(VEKMalloc(cells, &pool_));
    label_image_ = static_cast<int*>(VEKMalloc(cells * static_cast<int>(sizeof(int)), &pool_));
    // The allocations are judged together, so one failure releases whichever of them succeeded.
    if (!net_buffers || crop_mask_ == nullptr || label_image_ == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    return VEK_OK;
  }, [this] { ReleaseResources(); });
}

VEKErrorCode_ VEKHandSegment_V2::Uninit() {
  return UninitFeature(state_, context_, kTag, kSource, [this] { ReleaseResources(); });
}

VEKErrorCode_ VEKHandSegment_V2::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                         unsigned char* mask) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  rotation = ReduceHandRotation(rotation);
  // Emptied before the network runs, so that a failed call leaves no hand from the picture before;
  // GetHandRect and GetKeyPointsByName test exactly these.
  components_.clear();
  crop_width_ = 0;
  crop_height_ = 0;
  // Kept for the getters, which map crop cells into this frame after the call has returned.
  frame_width_ = w;
  frame_height_ = h;
  rotation_ = rotation;
  const HandNetRun run = {engine_, input_bufs_, &output_buf_, work_buf_, input_width_, input_height_,
                          mean_, scale_, output_width_, output_height_, &pool_};
  HandFrame frame;
  int inner_w = 0, inner_h = 0;
  VEKErrorCode_ ret =
      RunLetterboxedHandNet(kTag, kSource, run, img, w, h, fmt, rotation, VEKIMGFMT_RGB, &frame, &inner_w, &inner_h);
  if (ret != VEK_OK) return ret;
  try {
    ParseOutput(inner_w, inner_h);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    components_.clear();
    ret = VEK_ERR_NO_MEMORY;
  }
  // The mask comes from crop_mask_, not from components_, so it is written even when no component
  // passed the filter.
  if (ret == VEK_OK && mask != nullptr) GenerateMask(w, h, rotation, mask);
  ReleaseHandFrame(&frame, &pool_);
  return ret;
}

bool VEKHandSegment_V2::ParseOutput(int inner_w, int inner_h) {
  const MapCrop crop =
      LetterboxMapCrop(output_width_, output_height_, input_width_, input_height_, inner_w, inner_h);
  crop_width_ = crop.w;
  crop_height_ = crop.h;
  for (int r = 0; r < crop.h; ++r) {
    // There is no channel offset, so the scores come from the first plane of output_buf_. Rows are
    // packed to crop.w, which makes the crop's width, not output_width_, the stride of crop_mask_
    // and label_image_.
    const float* scores = output_buf_ + static_cast<size_t>(crop.y + r) * output_width_ + crop.x;
    unsigned char* cells = crop_mask_ + static_cast<size_t>(r) * crop.w;
    for (int c = 0; c < crop.w; ++c) cells[c] = scores[c] > kHandThreshold ? 1 : 0;
  }
  // Closing: the label image serves as the dilation's target.
  unsigned char element[kCloseSize * kCloseSize];
  std::fill(std::begin(element), std::end(element), 1);
  // The dilation needs one byte per cell, and label_image_ has room for one int per cell. This use
  // must end before ConnectivityDetection writes labels into the same memory.
  auto* dilated = reinterpret_cast<unsigned char*>(label_image_);
  // Dilating before eroding fills gaps without growing the outline: with the 5 by 5 element, two
  // large areas up to 4 cells apart become one. Swapping the two steps would erase thin parts
  // instead.
  DilateUhcar(crop_mask_, dilated, crop.w, crop.h, 1, element, kCloseSize, kCloseSize, BORDER_REFLECT_101, &pool_);
  ErodeUhcar(dilated, crop_mask_, crop.w, crop.h, 1, element, kCloseSize, kCloseSize, BORDER_REFLECT_101, &pool_);

  components_ = ConnectivityDetection(crop_mask_, label_image_, crop.w, crop.h, true, &pool_);
  std::sort(components_.begin(), components_.end(), ComparePixelCount);
  const int64_t min_side = min_side_;
  // remove_if keeps the order of what stays, so the front is still the largest after the filter. A
  // component needs both sides at least min_side_ and enough fill: 300 pixels in a 20 by 30 box
  // give 0.5.
  components_.erase(std::remove_if(components_.begin(), components_.end(),
                                   [&](const LabelInfo& info) {
                                     const int64_t area = int64_t{info.rect.width} * info.rect.height;
                                     return info.rect.width < min_side || info.rect.height < min_side ||
                                            area < min_side * min_side ||
                                            static_cast<float>(info.pixel_count) / static_cast<float>(area) <
                                                min_fill_;
                                   }),
                    components_.end());
  return true;
}

// Turns the closed map back, then scales it to w * h bytes in mask. crop_mask_ itself is handed to
// Rotate, so the getters read label_image_, which keeps the crop's own orientation.
void VEKHandSegment_V2::GenerateMask(int w, int h, int rotation, unsigned char* mask) {
  if (crop_width_ < 1 || crop_height_ < 1) return;
  int mw = crop_width_, mh = crop_height_;
  if (rotation == 90 || rotation == 180 || rotation == 270) {
    Rotate(crop_mask_, crop_width_, crop_height_, 1, rotation, &mw, &mh, &pool_, VEKDATATYPE_U8);
  }
  Resize(crop_mask_, mw, mh, mask, w, h, 1, &pool_, VEKDATATYPE_U8);
}

// Maps the largest component from crop cells to the caller's frame. Without a hand the position is
// -1 and the size 0.
VEKRect_ VEKHandSegment_V2::GetHandRect() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (components_.empty() || crop_width_ < 1 || crop_height_ < 1) return {-1, -1, 0, 0};
  const VEKRect_& r = components_.front().rect;
  float sx = static_cast<float>(frame_width_) / static_cast<float>(crop_width_);
  float sy = static_cast<float>(frame_height_) / static_cast<float>(crop_height_);
  int x = r.left, y = r.top, width = r.width, height = r.height;
  switch (rotation_) {
    case 90:
      // The axes swap, and so do the divisors. With a crop 40 wide and 30 high, a frame 300 wide
      // and 400 high, and a box at left 5, top 4, 10 wide and 20 high, x is 6, y is 5 and both
      // scales are 10: left 60, top 50, 200 wide, 100 high.
      x = crop_height_ - r.height - r.top;
      y = r.left;
      width = r.height;
      height = r.width;
      sx = static_cast<float>(frame_width_) / static_cast<float>(crop_height_);
      sy = static_cast<float>(frame_height_) / static_cast<float>(crop_width_);
      break;
    case 180:
      x = crop_width_ - r.left - r.width;
      y = crop_height_ - r.top - r.height;
      break;
    case 270:
      x = r.top;
      y = crop_width_ - r.width - r.left;
      width = r.height;
      height = r.width;
      sx = static_cast<float>(frame_width_) / static_cast<float>(crop_height_);
      sy = static_cast<float>(frame_height_) / static_cast<float>(crop_width_);
      break;
    default:
      break;
  }
  VEKRect_ answer;
  answer.left = std::min(std::max(TruncateToInt(x * sx), 0), frame_width_ - 1);
  answer.top = std::min(std::max(TruncateToInt(y * sy), 0), frame_height_ - 1);
  answer.width = std::min(TruncateToInt(width * sx), frame_width_);
  answer.height = std::min(TruncateToInt(height * sy), frame_height_);
  return answer;
}

// Repeats the whole search for each name, using the labels of the latest run. The answer is (-1,
// -1) without a hand, for an unknown name or when memory runs out.
VEKPointF_ VEKHandSegment_V2::GetKeyPointsByName(const std::string& name) {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  if (components_.empty() || searcher_ == nullptr || crop_width_ < 1 || crop_height_ < 1) return {-1.f, -1.f};
  HandKeyPoints key_points;
  try {
    const LabelInfo& hand = components_.front();
    HandMap map(crop_height_, std::vector<int>(crop_width_, 0));
    std::vector<HandPoint> points;
    points.reserve(hand.pixel_count);
    for (int r = 0; r < crop_height_; ++r) {
      const int* labels = label_image_ + static_cast<size_t>(r) * crop_width_;
      for (int c = 0; c < crop_width_; ++c) {
        // Only cells with the hand's own label are copied, so other components cannot influence
        // the search.
        if (labels[c] != hand.label) continue;
        map[r][c] = 1;
        points.push_back(HandPoint(r, c));
      }
    }
    // Just the rows of top and bottom are filled in. The last row is inclusive: a hand starting at
    // row 4 with height 20 ends at row 23.
    HandPoint top(hand.rect.top, 0), bottom(hand.rect.top + hand.rect.height - 1, 0);
    HandPoint leftmost(0, 0), rightmost(0, 0);
    searcher_->Search(map, points, leftmost, top, rightmost, bottom, key_points);
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return {-1.f, -1.f};
  }
  const auto found = key_points.find(name);
  if (found == key_points.end()) {
    VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no keypoint ");
    return {-1.f, -1.f};
  }
  const float row = static_cast<float>(found->second.first), column = static_cast<float>(found->second.second);
  if (column <= 0 || row <= 0) VEKLOG(VEK_LOG_DEBUG, kTag, kSource, "found no keypoint ");
  float sx = static_cast<float>(frame_width_) / static_cast<float>(crop_width_);
  float sy = static_cast<float>(frame_height_) / static_cast<float>(crop_height_);
  float x = column, y = row;
  switch (rotation_) {
    case 90:
      y = column;
      // A point has no extent to subtract, unlike the rectangle: with a crop 30 high, row 12
      // becomes x 18 before scaling.
      x = static_cast<float>(crop_height_) - row;
      sx = static_cast<float>(frame_width_) / static_cast<float>(crop_height_);
      sy = static_cast<float>(frame_height_) / static_cast<float>(crop_width_);
      break;
    case 180:
      y = static_cast<float>(crop_height_) - row;
      x = static_cast<float>(crop_width_) - column;
      break;
    case 270:
      y = static_cast<float>(crop_width_) - column;
      x = row;
      sx = static_cast<float>(frame_width_) / static_cast<float>(crop_height_);
      sy = static_cast<float>(frame_height_) / static_cast<float>(crop_width_);
      break;
    default:
      break;
  }
  VEKPointF_ point;
  // Nothing is truncated here, and the upper limit is the frame size itself, one past the last
  // pixel.
  point.x = std::min(std::max(x * sx, 0.f), static_cast<float>(frame_width_));
  point.y = std::min(std::max(y * sy, 0.f), static_cast<float>(frame_height_));
  return point;
}

// Shows each labelled component, including those the filter dropped, at crop size and without
// undoing the rotation. A null label image gives an empty result.
std::vector<std::vector<unsigned char>> VEKHandSegment_V2::GetHotRegion() {
  if (state_ != VEK_STATE_READY) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
  std::vector<std::vector<unsigned char>> region;
  if (label_image_ == nullptr) return region;
  try {
    region.resize(crop_height_);
    for (int r = 0; r < crop_height_; ++r) {
      const int* labels = label_image_ + static_cast<size_t>(r) * crop_width_;
      region[r].resize(crop_width_);
      for (int c = 0; c < crop_width_; ++c) region[r][c] = labels[c] >= 1 ? 255 : 0;
    }
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    region.clear();
  }
  return region;
}

}  // namespace vek
