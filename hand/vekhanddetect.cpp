// Hand detection: letterbox into the canvas, one run of the single-shot network, then prior
// decoding, candidates, top-k, suppression and the mapping back into frame pixels.
#include "vek/vekhanddetect.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

#include "framework/vekfeature_common.h"
#include "hand/vekhandutil.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

// Finds hands in a frame with a network that scores a fixed grid of prior boxes on a 160 x 160
// canvas. Init sets the defaults, reads the score threshold, creates the engine, sizes the buffers
// from its outputs and builds the priors; Process then fits each frame into the canvas, runs the
// engine and leaves the rectangles in boxes_ for GetBoxes. PrepareCanvas stores the offsets and
// scale that DecodeBoxes needs to get back to frame pixels, so the two must always belong to the
// same frame. Buffers and vectors are members reused from frame to frame, so one detector cannot
// process two frames at once. The flat functions at the end wrap all this behind a handle.
constexpr char kTag[] = "VEKHandDetect";
constexpr char kSource[] = "vekhanddetect";
constexpr char kInputBlob[] = "Input_0_0";
constexpr char kLocBlob[] = "Concat_0_0";
constexpr char kConfBlob[] = "Permute_9_0";
// One mean per channel. Process brings the frame to BGR before they are subtracted, so the values
// belong to that channel order.
constexpr float kCanvasMean[3] = {104.f, 117.f, 123.f};

// A decoded coordinate that (int)(v + 0.5) can take: finite and inside the int range.
inline bool RoundsToInt(float v) {
  if (!std::isfinite(v)) return false;
  const double d = static_cast<double>(v) + 0.5;
  // The bounds are exclusive and one wider below, because the cast truncates toward zero:
  // -2147483648.5 still becomes the smallest int, while 2147483648.0 no longer fits.
  return d > -2147483649.0 && d < 2147483648.0;
}

// Call only after RoundsToInt has agreed, since casting a double outside the int range is
// undefined. For values from zero up, 7.4 gives 7 and 7.5 gives 8. The sum is made in double
// because in float the largest value below 0.5 would add up to 1.
inline int RoundHalfUp(float v) { return static_cast<int>(static_cast<double>(v) + 0.5); }

// (x2 - x1 + 1) * (y2 - y1 + 1) of a box, without overflow.
inline float BoxArea(const NmsBoxes& b) {
  // Corners are inclusive pixels, hence the + 1: x from 10 to 19 is 10 wide. Widening to 64 bits
  // comes before the subtraction, as x2 - x1 alone can leave the int range.
  return static_cast<float>((int64_t{b.x2} - b.x1 + 1) * (int64_t{b.y2} - b.y1 + 1));
}

}  // namespace

VEKHandDetect::VEKHandDetect() = default;

VEKHandDetect::~VEKHandDetect() {
  // A detector deleted without Uninit still gives its engine back.
  ReleaseResources();
}

void VEKHandDetect::ReleaseResources() {
  VEKFreeT(canvas_, &pool_);
  VEKFreeT(scaled_frame_, &pool_);
  VEKFreeT(colour_frame_, &pool_);
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(outputs_[0], &pool_);
  VEKFreeT(outputs_[1], &pool_);
  // The capacities go to zero along with their buffers, so that EnsureBuffer allocates anew after
  // a later Init.
  scaled_capacity_ = 0;
  colour_capacity_ = 0;
  output_counts_[0] = output_counts_[1] = 0;
  // The null check and the reset below let this run again, as it does when the destructor follows
  // Uninit, without destroying the engine twice.
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

bool VEKHandDetect::ParseConifg(std::string path) {
  std::ifstream in;
  OpenIfstreamUtf8(in, path, std::ios_base::in);
  if (!in.is_open()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "The config file is not exist!!!!");
    return false;
  }
  float threshold = score_threshold_;
  // Only the first token is used, clamped to 0..1, so 1.7 becomes 1. If it does not read, the
  // default from Init stays and the call still succeeds; only a file that does not open is a
  // failure.
  if (ReadConfigToken(in, threshold)) score_threshold_ = std::min(std::max(threshold, 0.f), 1.f);
  return true;
}

void VEKHandDetect::FillPriorDescription() {
  prior_description_ = PriorBoxes();
  // Each layer pairs a map of cells with its box sizes and cell step in canvas pixels. The counts
  // are 20*20*3 + 10*10*2 + 5*5*2 + 3*3*3 = 1200 + 200 + 50 + 27 = 1477 priors, and the network's
  // outputs are read against exactly this list, so the tables can change only together with the
  // model.
  prior_description_.min_sizes = {{10, 16, 24}, {32, 48}, {64, 96}, {128, 196, 256}};
  prior_description_.feature_maps = {{20, 20}, {10, 10}, {5, 5}, {3, 3}};
  prior_description_.steps = {8, 16, 32, 64};
  prior_description_.image_width = canvas_side_;
  prior_description_.image_height = canvas_side_;
}

void VEKHandDetect::PreparePriors() {
  FillPriorDescription();
  // The priors depend on the description only, so they are made once.
  PriorBoxForward(prior_description_, priors_);
  // Room for one entry per prior and for the top-k limits is taken now, so that frames do not have
  // to grow these vectors.
  decoded_.reserve(priors_.size());
  scored_.reserve(priors_.size());
  candidates_.reserve(keep_top_k_);
  kept_.reserve(keep_top_k_);
  boxes_.reserve(keep_after_nms_);
}

void VEKHandDetect::PriorBoxForward(PriorBoxes priors, std::list<BboxF_>& out) {
  out.clear();
  const float image_w = static_cast<float>(priors.image_width);
  const float image_h = static_cast<float>(priors.image_height);
  // Layers are cut to the shortest of the three lists, so the indexing below stays inside each of
  // them.
  const size_t layers = std::min({priors.feature_maps.size(), priors.steps.size(), priors.min_sizes.size()});
  for (size_t layer = 0; layer < layers; ++layer) {
    const std::vector<int>& map = priors.feature_maps[layer];
    if (map.size() < 2) continue;
    const float step = static_cast<float>(priors.steps[layer]);
    // The order of these loops is a contract with the model: rows, then columns, then sizes. The
    // k-th prior made here is matched with the k-th group of offsets and scores.
    for (int i = 0; i < map[0]; ++i) {
      for (int j = 0; j < map[1]; ++j) {
        for (int m : priors.min_sizes[layer]) {
          BboxF_ prior;
          // Centres and sizes are fractions of the canvas. Column 3 of the first layer, with step
          // 8, gives 3.5 * 8 / 160 = 0.175, which is pixel 28.
          prior.v0 = (static_cast<float>(j) + 0.5f) * step / image_h;
          prior.v1 = (static_cast<float>(i) + 0.5f) * step / image_w;
          prior.v2 = static_cast<float>(m) / image_w;
          prior.v3 = static_cast<float>(m) / image_h;
          out.push_back(prior);
        }
      }
    }
  }
}

void VEKHandDetect::PriorBoxDecode(const std::list<BboxF_>& priors, float* loc, std::vector<BboxF_>& out,
                                   float* scale, int loc_count, const float* scores, int score_count) {
  out.clear();
  // There are four offsets per prior and two scores, of which the second is the one used. Decoding
  // stops at the shorter of the priors and the complete offset groups.
  const size_t with_offsets = loc_count > 0 ? static_cast<size_t>(loc_count) / 4 : 0;
  const size_t scored = score_count > 0 ? static_cast<size_t>(score_count) : 0;
  size_t k = 0;
  for (auto prior = priors.begin(); prior != priors.end() && k < with_offsets; ++prior, ++k) {
    // Priors that cannot become candidates skip the two exponentials. The test must match the one
    // in DecodeBoxes, and the zero box still has to be pushed so that out[k] keeps belonging to
    // prior k. Written as a negation, it also skips a NaN score.
    if (scores != nullptr && !(2 * k + 1 < scored && scores[2 * k + 1] > candidate_threshold_)) {
      out.push_back({0.f, 0.f, 0.f, 0.f});  // never read: no candidate
      continue;
    }
    const float* l = loc + 4 * k;
    // Sizes scale exponentially and centres shift in proportion to the prior. With variances 0.2
    // and 0.1, offsets of 1 turn a 16 pixel side into 16 * e^0.2, about 19.5, and move the centre
    // by 1.6 pixels.
    const float w = prior->v2 * std::exp(l[2] * size_variance_);
    const float h = prior->v3 * std::exp(l[3] * size_variance_);
    const float x1 = l[0] * center_variance_ * prior->v2 + prior->v0 - w / 2;
    const float y1 = l[1] * center_variance_ * prior->v3 + prior->v1 - h / 2;
    out.push_back({x1 * scale[0], y1 * scale[1], (x1 + w) * scale[2], (y1 + h) * scale[3]});
  }
}

std::vector<NmsBoxes> VEKHandDetect::Nms(std::vector<NmsBoxes>& boxes, float threshold) {
  // The result takes over the kept boxes' storage, so that steady frames allocate nothing.
  std::vector<NmsBoxes> result;
  // kept_ is empty from here until the caller assigns the result back to it, which also returns
  // the storage. Passing kept_ itself as boxes would therefore empty the input.
  result.swap(kept_);
  result.clear();
  // Highest score first; an in-place insertion sort keeps equal scores in their order and needs no
  // scratch (the candidates arrive sorted already).
  for (size_t i = 1; i < boxes.size(); ++i) {
    const NmsBoxes moving = boxes[i];
    size_t j = i;
    for (; j > 0 && boxes[j - 1].score < moving.score; --j) boxes[j] = boxes[j - 1];
    boxes[j] = moving;
  }
  size_t remaining = boxes.size();
  size_t first = 0;
  while (first < remaining) {
    const NmsBoxes best = boxes[first++];
    result.push_back(best);
    const float best_area = BoxArea(best);
    // Survivors are packed down in place right after the boxes already chosen, in their order, so
    // the next round again starts with the highest score left. At the end boxes holds the same
    // boxes as the result.
    size_t write = first;
    for (size_t read = first; read < remaining; ++read) {
      const NmsBoxes& other = boxes[read];
      const int64_t inter_w = int64_t{std::min(best.x2, other.x2)} - std::max(best.x1, other.x1) + 1;
      const int64_t inter_h = int64_t{std::min(best.y2, other.y2)} - std::max(best.y1, other.y1) + 1;
      const float inter = inter_w > 0 && inter_h > 0 ? static_cast<float>(inter_w * inter_h) : 0.f;
      const float overlap = inter / (best_area + BoxArea(other) - inter);
      // Overlap is intersection over union. Two 10 x 10 boxes shifted by 4 pixels share 60 of 140,
      // about 0.43, and the weaker goes at a threshold of 0.4; shifted by 5 they share 50 of 150,
      // about 0.33, and both stay. An overlap equal to the threshold, or NaN, keeps the box.
      if (!(overlap > threshold)) boxes[write++] = other;
    }
    remaining = write;
  }
  boxes.resize(remaining);
  return result;
}

bool VEKHandDetect::EnsureBuffer(unsigned char*& buffer, int& capacity, int64_t bytes) {
  // The buffer only grows, so a smaller frame reuses it. Growing frees the old block first and
  // does not carry its contents over; if the new one fails, the capacity is already zero.
  if (buffer != nullptr && bytes <= capacity) return true;
  VEKFreeT(buffer, &pool_);
  capacity = 0;
  buffer = static_cast<unsigned char*>(VEKMalloc(static_cast<int>(bytes), &pool_));
  if (buffer == nullptr) return false;
  capacity = static_cast<int>(bytes);
  return true;
}

VEKErrorCode_ VEKHandDetect::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init !");
    return VEK_ERR_WRONG_STATE;
  }
  // The state becomes ready only at the very end. After a failure it stays busy, so Init answers
  // wrong state while Process and Uninit answer not init; such a detector can only be deleted, and
  // its destructor frees what was taken.
  state_ = VEK_STATE_BUSY;
  try {
    target_size_ = 160.f;
    canvas_side_ = 160;
    center_variance_ = 0.1f;
    size_variance_ = 0.2f;
    candidate_threshold_ = 0.02f;
    overlap_threshold_ = 0.4f;
    score_threshold_ = 0.6f;
    keep_top_k_ = 200;
    keep_after_nms_ = 200;
    input_width_ = canvas_side_;
    input_height_ = canvas_side_;
    input_channels_ = 3;
    context_ = ctx;
    input_blob_name_ = kInputBlob;
    loc_blob_name_ = kLocBlob;
    conf_blob_name_ = kConfBlob;
    model_dir_ = model_dir;
    // This has to come after the defaults above, because the parser falls back on the score
    // threshold already set.
    if (!ParseConifg(ModelDirFile(model_dir, "ssd.config"))) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse config fail !!!");
      return VEK_ERR_INVALID_PARAM;
    }
    // This order fixes the meaning of outputs_: index 0 holds the box offsets and index 1 the
    // scores, as DecodeBoxes reads them.
    const std::string outputs[2] = {loc_blob_name_, conf_blob_name_};
    int dims[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    const VEKErrorCode_ ret =
        CreateHandEngine(kTag, kSource, ctx, ModelDirFile(model_dir, "handdetect"), input_blob_name_, outputs, 2,
                         input_width_, input_height_, mode, " !!!", &engine_, dims);
    if (ret != VEK_OK) return ret;
    const int canvas_bytes = canvas_side_ * canvas_side_ * 3;
    canvas_ = static_cast<unsigned char*>(VEKMalloc(canvas_bytes, &pool_));
    input_bufs_[0] = static_cast<float*>(VEKMalloc(canvas_bytes * static_cast<int>(sizeof(float)), &pool_));
    for (int k = 0; k < 2; ++k) {
      // The output sizes are known only once the engine exists, so the buffers come after it.
      // dims[k][0] is not part of the count.
      output_counts_[k] = dims[k][1] * dims[k][2] * dims[k][3];
      outputs_[k] = static_cast<float*>(VEKMalloc(output_counts_[k] * static_cast<int>(sizeof(float)), &pool_));
    }
    if (canvas_ == nullptr || input_bufs_[0] == nullptr || outputs_[0] == nullptr || outputs_[1] == nullptr) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail !!!");
      ReleaseResources();
      return VEK_ERR_NO_MEMORY;
    }
    std::memset(canvas_, 0, canvas_bytes);
    boxes_.clear();
    PreparePriors();
  } catch (const std::bad_alloc&) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail !!!");
    ReleaseResources();
    return VEK_ERR_NO_MEMORY;
  }
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKHandDetect::Uninit() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  ReleaseResources();
  context_ = nullptr;
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

void VEKHandDetect::PrepareCanvas(const unsigned char* scaled, int nw, int nh, int w, int h) {
  const int side = canvas_side_;
  // Clearing for each frame keeps the bars beside the picture black; otherwise a frame of another
  // shape would leave parts of the previous picture there.
  std::memset(canvas_, 0, static_cast<size_t>(side) * side * 3);
  const size_t row = static_cast<size_t>(nw) * 3;
  if (nw >= nh) {
    const int pad = (side - nh) >> 1;
    for (int r = 0; r < nh; ++r) std::memcpy(canvas_ + static_cast<size_t>(pad + r) * side * 3, scaled + r * row, row);
    x_offset_ = 0.f;
    // The offset is the bar's height in frame pixels. A 640 x 480 frame scales to 160 x 120, so
    // the bar is 20 rows, the offset 20 * 640 / 160 = 80 and the inverse scale 4.
    y_offset_ = static_cast<float>(pad) * static_cast<float>(w) / target_size_;
    inverse_scale_ = static_cast<float>(w) / target_size_;
  } else {
    const int pad = (side - nw) >> 1;
    for (int r = 0; r < nh; ++r) {
      std::memcpy(canvas_ + (static_cast<size_t>(r) * side + pad) * 3, scaled + r * row, row);
    }
    x_offset_ = static_cast<float>(pad) * static_cast<float>(h) / target_size_;
    y_offset_ = 0.f;
    inverse_scale_ = static_cast<float>(h) / target_size_;
  }
}

VEKErrorCode_ VEKHandDetect::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  // The old result goes before the frame is checked, so a refused frame leaves no boxes from the
  // one before.
  boxes_.clear();
  VEKErrorCode_ ret = CheckHandFrame(kTag, kSource, img, w, h, fmt);
  if (ret != VEK_OK) return ret;

  unsigned char* colour = img;
  // A BGR frame is used where it lies; other formats are converted into colour_frame_, which stays
  // allocated for the next frame.
  if (fmt != VEKIMGFMT_BGR) {
    if (!EnsureBuffer(colour_frame_, colour_capacity_, int64_t{w} * h * 3)) return VEK_ERR_NO_MEMORY;
    ret = CvtColorChecked(img, fmt, colour_frame_, VEKIMGFMT_BGR, w, h);
    if (ret == VEK_ERR_NOT_SUPPORTED) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the image format %d is not allowed", fmt);
      return VEK_ERR_IMGFMT_NOT_ALLOWED;
    }
    if (ret != VEK_OK) return VEK_ERR_INVALID_PARAM;
    colour = colour_frame_;
  }

  const int longer = std::max(w, h), shorter = std::min(w, h);
  const float side = static_cast<float>(canvas_side_);
  // The first try scales the shorter side to 160. If the longer side then rounds to more than 160,
  // it sets the scale instead: 640 x 480 would become 213 x 160, so s drops from 1/3 to 0.25 and
  // the picture is 160 x 120.
  float s = target_size_ / static_cast<float>(shorter);
  if (static_cast<int>(static_cast<double>(static_cast<float>(longer) * s) + 0.5) > canvas_side_) {
    s = side / static_cast<float>(longer);
  }
  const int nw = std::min(static_cast<int>(static_cast<float>(w) * s), canvas_side_);
  const int nh = std::min(static_cast<int>(static_cast<float>(h) * s), canvas_side_);
  // A very long frame can lose its short side altogether: 1600 x 5 scales by 0.1, and 0.5 rows
  // truncate to 0.
  if (nw < 1 || nh < 1) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the frame is too thin for the network, w:%d, h:%d", w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  const unsigned char* scaled = colour;
  // At scale 1, as with a 160 x 100 frame, the copy into the canvas reads straight from the colour
  // frame.
  if (s != 1.f) {
    if (!EnsureBuffer(scaled_frame_, scaled_capacity_, int64_t{nw} * nh * 3)) return VEK_ERR_NO_MEMORY;
    ResizeFast(colour, w, h, scaled_frame_, nw, nh, 3, &pool_, VEKDATATYPE_U8);
    scaled = scaled_frame_;
  }
  PrepareCanvas(scaled, nw, nh, w, h);
  ConvertTo(canvas_, input_bufs_[0], VEKDATATYPE_U8, VEKDATATYPE_F32, canvas_side_, canvas_side_, 3, true, 1.0f);
  SubstractMeanNormalize(input_bufs_[0], canvas_side_, canvas_side_, 3, kCanvasMean, nullptr);

  ret = VEKModelEngineDoProcess(engine_, input_bufs_, outputs_);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "_base do process fail !!!");
    return ret;
  }
  DecodeBoxes();
  return VEK_OK;
}

void VEKHandDetect::DecodeBoxes() {
  boxes_.clear();
  const float side = static_cast<float>(canvas_side_);
  float scale[4] = {side, side, side, side};
  PriorBoxDecode(priors_, outputs_[0], decoded_, scale, output_counts_[0], outputs_[1], output_counts_[1]);

  // Candidates in prior order; a box that no int can hold is none (it could not be mapped).
  const float* conf = outputs_[1];
  const size_t scores = output_counts_[1] > 0 ? static_cast<size_t>(output_counts_[1]) : 0;
  scored_.clear();
  for (size_t k = 0; k < decoded_.size() && 2 * k + 1 < scores; ++k) {
    const float score = conf[2 * k + 1];
    if (!(score > candidate_threshold_)) continue;
    const BboxF_& b = decoded_[k];
    if (!RoundsToInt(b.v0) || !RoundsToInt(b.v1) || !RoundsToInt(b.v2) || !RoundsToInt(b.v3)) continue;
    scored_.push_back({{RoundHalfUp(b.v0), RoundHalfUp(b.v1), RoundHalfUp(b.v2), RoundHalfUp(b.v3), score},
                       static_cast<int>(k)});
  }
  const size_t top = std::min(scored_.size(), static_cast<size_t>(keep_top_k_));
  // Only the best keep_top_k_ are sorted. partial_sort is not stable, so equal scores are settled
  // by prior index, which keeps the result the same from run to run.
  std::partial_sort(scored_.begin(), scored_.begin() + top, scored_.end(), [](const ScoredBox& a, const ScoredBox& b) {
    return a.box.score > b.box.score || (a.box.score == b.box.score && a.prior < b.prior);
  });
  candidates_.clear();
  for (size_t i = 0; i < top; ++i) candidates_.push_back(scored_[i].box);

  kept_ = Nms(candidates_, overlap_threshold_);
  // With both limits at 200, as Init sets them, this cuts nothing; it takes effect once
  // keep_after_nms_ is below keep_top_k_.
  if (kept_.size() > static_cast<size_t>(keep_after_nms_)) kept_.resize(keep_after_nms_);

  for (const NmsBoxes& b : kept_) {
    // Filtering after suppression loses no strong box, since a box is only ever suppressed by one
    // scoring at least as high. kept_ is in falling order of score, so boxes_ is too.
    if (!(b.score >= score_threshold_)) continue;
    // Scale first, then remove the bar, as the offsets are in frame pixels. For 640 x 480, corners
    // (40, 50) and (79, 109) map to (160, 120) and (316, 356), giving top 120, left 160, width 156
    // and height 236. Nothing is clipped to the frame, so a box reaching into a bar can lie partly
    // outside it.
    const int x1 = TruncateToInt(static_cast<float>(TruncateToInt(b.x1 * inverse_scale_)) - x_offset_);
    const int y1 = TruncateToInt(static_cast<float>(TruncateToInt(b.y1 * inverse_scale_)) - y_offset_);
    const int x2 = TruncateToInt(static_cast<float>(TruncateToInt(b.x2 * inverse_scale_)) - x_offset_);
    const int y2 = TruncateToInt(static_cast<float>(TruncateToInt(b.y2 * inverse_scale_)) - y_offset_);
    VEKRect_ rect;
    rect.top = TruncateToInt(y1 + 0.5);
    rect.left = TruncateToInt(x1 + 0.5);
    rect.width = TruncateToInt(static_cast<double>(x2) - x1 + 0.5);
    rect.height = TruncateToInt(static_cast<double>(y2) - y1 + 0.5);
    boxes_.push_back(rect);
  }
}

// Returns a copy, so a caller's list is not touched by the next Process.
std::vector<VEKRect_> VEKHandDetect::GetBoxes() { return boxes_; }

}  // namespace vek

namespace {

constexpr char kFlatTag[] = "VEKHandDetect";
constexpr char kFlatSource[] = "vekhanddetect";

// Logs a null handle under the caller's name and returns it as null for the caller to test. The
// handle must come from VEKHandDetectCreate, since the cast cannot check its type.
vek::VEKHandDetect* Detector(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, kFlatTag, kFlatSource, "%s: the handle is null", call);
  return static_cast<vek::VEKHandDetect*>(handle);
}

}  // namespace

VEKErrorCode_ VEKHandDetectCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr || model_dir == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kFlatTag, kFlatSource, "VEKHandDetectCreate: null %s",
           out == nullptr ? "out pointer" : "model dir");
    if (out != nullptr) *out = nullptr;
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  return vek::CreateFeature<vek::VEKHandDetect>(vek::NewZeroFilled<vek::VEKHandDetect>(), ctx, model_dir, mode, out,
                                                kFlatTag, kFlatSource);
}

VEKErrorCode_ VEKHandDetectProcess(VEKHANDLE handle, unsigned char* img, int w, int h, _VEKImgFmt fmt) {
  vek::VEKHandDetect* detector = Detector(handle, "VEKHandDetectProcess");
  if (detector == nullptr) return VEK_ERR_INVALID_PARAM;
  return detector->Process(img, w, h, fmt);
}

VEKErrorCode_ VEKHandDetectDestroy(VEKHANDLE handle) {
  if (Detector(handle, "VEKHandDetectDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKHandDetect>(handle, kFlatTag, kFlatSource);
}
