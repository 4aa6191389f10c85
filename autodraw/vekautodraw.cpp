// Shape recognition from strokes: the recogniser object and its configuration, stroke preparation
// and the point-sequence filters, the decision of Process, the open-stroke tests and the hull and
// corner geometry. The fitting steps of the round, polygon and star classes are in vekautodraw_fitting.cpp.
#include "vek/vekautodraw.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/vekfeature_common.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKAUTODRAW";
constexpr char kSource[] = "vekautodraw";
constexpr const char* kInputName = "Input_0_0";
constexpr const char* kOutputName = "Convolution_5_0";
constexpr int kRaster = 64;
constexpr int kClassCount = 32;
constexpr float kRasterScale = 0.21875f;  // 7/32: a square of side 256 covers the cells 4 to 60
constexpr float kRasterOffset = 4.f;
// ParseConfig refuses a larger sample_num, so this bounds the length of the resampled stroke and
// of the arrays later sized from it.
constexpr uint32_t kMaxSampleNum = 4096;
constexpr unsigned kHullDropMinPoints = 256;

// VEKAutoDrawTypeName uses the type value itself as the index, so a name's position is its
// meaning. Inserting or moving an entry changes the text reported for the types after it.
const char* const kTypeNames[] = {
    "VEKAUTODRAW_SPINLINE",      "VEKAUTODRAW_POLYGON",       "VEKAUTODRAW_RIGHTTRIANGLE",
    "VEKAUTODRAW_EQUILATERALTRIANGLE", "VEKAUTODRAW_SQUARE",  "VEKAUTODRAW_DIAMOND",
    "VEKAUTODRAW_RECTANGLE",     "VEKAUTODRAW_PARALLELEPIPED", "VEKAUTODRAW_TRAPEZOID",
    "VEKAUTODRAW_FIVEPOINTSTAR", "VEKAUTODRAW_PENTAGON",      "VEKAUTODRAW_HEXAGON",
    "VEKAUTODRAW_CIRCLE",        "VEKAUTODRAW_ELLIPSE",       "VEKAUTODRAW_STRAIGHTLINE",
    "VEKAUTODRAW_ANGLE",
};

bool IsFinite(_VEKPointF p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// ---- hull sort ----

// A point with its offset from the pivot, the terms the sort order multiplies. Offsets, products
// and turns are taken in double precision: a stroke's points along a side through the pivot are
// collinear only up to the rounding of their coordinates, and single-precision cross products of
// such points are noise that orders them at random (the scan then folds the side back on itself).
// In double precision the sign of a cross product of these floats is their true orientation, so
// the order stays consistent; exactly collinear points still compare as collinear.
struct HullEntry {
  double dx, dy;
  // The untouched input coordinates. The scan works on these and not on the offsets, so hull
  // vertices are exact copies of stroke points.
  _VEKPointF p;
};

// u before v when u turns counter-clockwise into v about the pivot (y up), or, on one ray, when u is
// nearer. A cross product that is not a number puts nothing first.
inline bool PolarAngleLess(const HullEntry& u, const HullEntry& v) {
  // For u = (1, 0) and v = (0, 1) this gives 1 * 1 - 0 * 0 = 1, so u comes first.
  const double c = u.dx * v.dy - v.dx * u.dy;
  if (c > 0.0) return true;
  // The pivot has the smallest x, and the smallest y among those, so no two offsets point in
  // opposite directions and a zero product means one shared ray. Squared lengths are enough to
  // tell which is nearer. Equal offsets answer false both ways.
  if (c == 0.0) return v.dy * v.dy + v.dx * v.dx > u.dy * u.dy + u.dx * u.dx;
  return false;
}

// A natural merge sort: every index it touches is bounded by the sequence, whatever the order's
// consistency (rounded cross products of nearly collinear points need not be transitive). A stroke
// of a convex shape comes nearly sorted in two pieces, split where it passes the pivot, with local
// inversions from the hand's jitter: runs absorb those by short insertions, so such a stroke costs
// two runs and one merge.
void SortByPolarAngle(std::vector<HullEntry>& a, std::vector<HullEntry>& buffer) {
  const size_t n = a.size();
  if (n < 2) return;
  // A run is not cut before it holds 16 elements; until then even an element that belongs far back
  // is inserted, which keeps the number of runs to merge small.
  constexpr size_t kMinRun = 16;
  // Once a run is long enough, an element that sorts before the ninth from its end opens a new
  // run. Whatever is still inserted then stops within 8 shifts, so the insertion cost stays linear
  // in the number of points.
  constexpr size_t kMaxShift = 8;
  // A stroke drawn the other way round comes nearly reversed; a sample of neighbours tells.
  if (n >= kMinRun) {
    int descents = 0;
    for (size_t k = 0; k < kMinRun; ++k) {
      // Spreads 16 probes over the sequence, with i between 1 and n - 1 so that i - 1 exists. For
      // n = 16 the first probe is i = 1 and the last is 1 + 15 * 15 / 16 = 15.
      const size_t i = 1 + k * (n - 1) / kMinRun;
      descents += PolarAngleLess(a[i], a[i - 1]) ? 1 : -1;
    }
    // Pairs that compare equal count as ascending, and 8 against 8 sums to 0, so the sequence is
    // turned round only when a clear majority of the probes descend.
    if (descents > 0) std::reverse(a.begin(), a.end());
  }

  // Exclusive end index of each run in order. A run begins where the one before it ends, the first
  // at 0, and the last entry is n.
  std::vector<size_t> ends;
  size_t s = 0;
  while (s < n) {
    size_t e = s + 1;
    for (; e < n; ++e) {
      const HullEntry x = a[e];
      // An element that belongs far back starts the next run, once this one is long enough.
      if (e - s >= kMinRun && e - s > kMaxShift && PolarAngleLess(x, a[e - 1 - kMaxShift])) break;
      size_t j = e;
      // The test j > s comes first: it keeps the insertion inside the current run and stops it at
      // the run's start even if the comparison keeps answering true.
      while (j > s && PolarAngleLess(x, a[j - 1])) {  // guarded insertion
        a[j] = a[j - 1];
        --j;
      }
      a[j] = x;
    }
    ends.push_back(e);
    s = e;
  }
  buffer.resize(n);
  HullEntry* src = a.data();
  HullEntry* dst = buffer.data();
  // Each pass merges neighbouring runs in pairs from src into dst and then swaps the two roles. A
  // sequence that formed a single run skips the loop and the final copy.
  while (ends.size() > 1) {
    std::vector<size_t> merged;
    size_t begin = 0;
    for (size_t r = 0; r < ends.size(); r += 2) {
      const size_t mid = ends[r];
      // With an odd number of runs the last has no partner. Its right half is then empty and it is
      // copied across unchanged, which is needed because dst becomes the source of the next pass.
      // With ends 16, 40, 50 the third run has begin 40 and mid = end = 50.
      const size_t end = r + 1 < ends.size() ? ends[r + 1] : mid;
      // On a tie the merge takes the left element, since the right one goes first only when it is
      // strictly less.
      size_t i = begin, j = mid, k = begin;
      while (i < mid && j < end) dst[k++] = PolarAngleLess(src[j], src[i]) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < end) dst[k++] = src[j++];
      merged.push_back(end);
      begin = end;
    }
    ends.swap(merged);
    std::swap(src, dst);
  }
  // After an odd number of passes the sorted sequence lies in the buffer and has to be brought
  // back to the caller's vector.
  if (src != a.data()) std::copy(src, src + n, a.data());
}

// Positive when r lies to the left of the directed line p -> q (y up).
inline float Cross(_VEKPointF p, _VEKPointF q, _VEKPointF r) {
  return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

}  // namespace

// Accepts any integer: values outside the table, negative ones included, get the not-known name.
// The string is static and must not be freed.
const char* VEKAutoDrawTypeName(int type) {
  if (type < 0 || type >= static_cast<int>(std::size(kTypeNames))) return "VEKAUTODRAW_NOTKNOWN";
  return kTypeNames[type];
}

// ---- the object ----

VEKAutoDraw::VEKAutoDraw() {
  input_blob_name_ = kInputName;
  output_blob_name_ = kOutputName;
}

VEKAutoDraw::~VEKAutoDraw() {
  // An object deleted without Uninit still gives its engine back; the pool frees the buffers.
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

// A file that cannot be opened is not an error: the members keep the values they have. Keys are
// applied one at a time in table order, so when a key fails, the ones before it have already
// changed their members. The range checks at the end run only if the file was opened.
VEKErrorCode_ VEKAutoDraw::ParseConfig(const std::string& model_dir) {
  std::ifstream file;
  OpenIfstreamUtf8(file, ModelDirFile(model_dir, "config.json"), std::ios::in);
  if (!file.is_open() || file.fail()) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "open file failed, use default value");
    return VEK_OK;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, file, &root, &errors);  // what parsed before an error still counts
  Json::Value params(Json::objectValue);
  // The isObject test has to come first, because JsonCpp does not allow a member lookup on an
  // array or a plain value.
  if (root.isObject() && root.isMember("Params")) {
    if (!root["Params"].isObject()) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "config Params is not an object");
      return VEK_ERR_INVALID_PARAM;
    }
    params = root["Params"];
  }

  // One row of the table ties a key to the member it sets. Exactly one of f and u is non-null, and
  // that choice selects the conversion.
  struct Key {
    const char* name;
    float* f;
    uint32_t* u;
  };
  const Key keys[] = {
      {"close_rate", &close_rate, nullptr},
      {"fixscale", &fixscale, nullptr},
      {"max_num_feature_points", nullptr, &max_num_feature_points},
      {"sagitta_ratio", &sagitta_ratio, nullptr},
      {"min_tip_point_distance", nullptr, &min_tip_point_distance},
      {"is_polygon_feature_point_interval", nullptr, &is_polygon_feature_point_interval},
      {"too_closed_distance", &too_closed_distance, nullptr},
      {"straight_line_ratio", &straight_line_ratio, nullptr},
      {"straight_line_ratio_in_polygon", &straight_line_ratio_in_polygon, nullptr},
      {"circle_polgon_line_ratio", &circle_polgon_line_ratio, nullptr},
      {"right_deg_tolerance", &right_deg_tolerance, nullptr},
      {"square_ratio", &square_ratio, nullptr},
      {"parallel_deg", &parallel_deg, nullptr},
      {"oval_thresh", &oval_thresh, nullptr},
      {"process_polygon_max_convex", nullptr, &process_polygon_max_convex},
      {"max_num_feature_points_in_polygon", nullptr, &max_num_feature_points_in_polygon},
      {"process_polygon_remove_duplicated_points_font", &process_polygon_remove_duplicated_points_font, nullptr},
      {"process_polygon_remove_duplicated_points_alpha", &process_polygon_remove_duplicated_points_alpha, nullptr},
      {"process_polygon_points_deduplication_by_slope", &process_polygon_points_deduplication_by_slope, nullptr},
      {"process_polygon_remove_duplicated_points_beta", &process_polygon_remove_duplicated_points_beta, nullptr},
      {"process_unclosed_polygon_max_convex", nullptr, &process_unclosed_polygon_max_convex},
      {"process_unclosed_polygon_remove_duplicated_points_alpha",
       &process_unclosed_polygon_remove_duplicated_points_alpha, nullptr},
      {"process_unclosed_polygon_points_deduplication_by_slope",
       &process_unclosed_polygon_points_deduplication_by_slope, nullptr},
      {"process_unclosed_polygon_remove_duplicated_points_beta",
       &process_unclosed_polygon_remove_duplicated_points_beta, nullptr},
      {"process_triangle_norm_thresh", &process_triangle_norm_thresh, nullptr},
      {"process_quadrilateral_norm_thresh", &process_quadrilateral_norm_thresh, nullptr},
      {"process_pentagon_norm_thresh", &process_pentagon_norm_thresh, nullptr},
      {"process_hexagon_norm_thresh", &process_hexagon_norm_thresh, nullptr},
      {"process_ellipse_oval_fitting_criteria_thresh", &process_ellipse_oval_fitting_criteria_thresh, nullptr},
      {"points_deduplication_by_slope_process_count", nullptr, &points_deduplication_by_slope_process_count},
      {"remove_duplicated_points_process_count", nullptr, &remove_duplicated_points_process_count},
      {"pixel_thresh", &pixel_thresh, nullptr},
      {"sample_num", nullptr, &sample_num},
      {"resample_min_len", nullptr, &resample_min_len},
      {"straightline_threshold", nullptr, &straightline_threshold},
      {"wavy_line_thresh", &wavy_line_thresh, nullptr},
  };
  for (const Key& key : keys) {
    // On a non-const JSON object, looking up a missing key inserts a null member and returns it.
    // An absent key and an explicit null therefore both leave the member alone.
    const Json::Value& value = params[key.name];
    if (!value.isNull()) {
      // JsonCpp throws when a value has no such conversion, for example text for a number or -1
      // for an unsigned key. The catch turns that into an error code, so no exception leaves Init.
      try {
        if (key.f != nullptr) {
          *key.f = value.asFloat();
        } else {
          *key.u = value.asUInt();
        }
      } catch (const std::exception& e) {
        VEKLOG(VEK_LOG_ERROR, kTag, kSource, "config key %s does not convert: %s", key.name, e.what());
        return VEK_ERR_INVALID_PARAM;
      }
    }
    // The row is recognised by the address of its member; float rows carry a null u and cannot
    // match.
    if (key.u == &straightline_threshold) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "_straightline_threshold:%d", static_cast<int>(straightline_threshold));
    } else {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "_%s:%f", key.name,
             key.f != nullptr ? static_cast<double>(*key.f) : static_cast<double>(static_cast<float>(*key.u)));
    }
  }

  // Values with which a step would leave its sequence or divide by nothing.
  if (!(std::isfinite(fixscale) && fixscale > 0.f)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "config key fixscale out of range: %f", static_cast<double>(fixscale));
    return VEK_ERR_INVALID_PARAM;
  }
  // Resampling divides by sample_num - 1 and produces nothing for fewer than two samples, while
  // Process reads the first and last prepared point without checking for an empty sequence.
  if (sample_num < 2 || sample_num > kMaxSampleNum) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "config key sample_num out of range: %u", sample_num);
    return VEK_ERR_INVALID_PARAM;
  }
  // Preprocess resamples once this many points are kept, and Resampling needs two to have a
  // segment. A minimum of 1 would send a one-point stroke there and get an empty sequence back.
  if (resample_min_len < 2) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "config key resample_min_len out of range: %u", resample_min_len);
    return VEK_ERR_INVALID_PARAM;
  }
  return VEK_OK;
}

// Takes the object from NONE through BUSY to READY, the only state in which Process and Uninit do
// their work. The configuration is read before the engine is created, so a bad value costs no
// engine.
VEKErrorCode_ VEKAutoDraw::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  VEKErrorCode_ ret = ParseConfig(model_dir);
  if (ret != VEK_OK) return ret;

  context_ = ctx;
  model_dir_ = model_dir;
  const std::string model_file = ModelDirFile(model_dir, "model.json.en2");
  const std::string weight_file = ModelDirFile(model_dir, "model.bin");
  const char* input_names[] = {kInputName};
  const char* output_names[] = {kOutputName};
  // Batch, channels, height, width: one single-channel raster of 64 by 64. The output dimensions
  // below are read in the same order.
  const int input_dims[] = {1, 1, kRaster, kRaster};
  VEKModelEngineParam_ record;
  FillSingleBlobRecord(&record, model_file.c_str(), weight_file.c_str(), input_names, output_names, input_dims, mode);
  input_width_ = kRaster;
  input_height_ = kRaster;
  input_channels_ = 1;
  class_count_ = kClassCount;

  ret = VEKModelEngineCreate(ctx, &record, &engine_);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine fail");
    // Clears whatever the failed creation may have left in the handle, since the destructor
    // destroys any engine that is not null.
    engine_ = nullptr;
    return ret;
  }
  // From here on a failure gives the engine back: the object is of no use without it.
  auto fail = [this](VEKErrorCode_ code) {
    VEKFreeT(input_bufs_[0], &pool_);
    VEKFreeT(scores_, &pool_);
    VEKModelEngineDestroy(engine_);
    engine_ = nullptr;
    return code;
  };
  int dims[4] = {0, 0, 0, 0};
  ret = VEKModelEngineGetBlobDimension(engine_, kOutputName, dims);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail");
    return fail(ret);
  }
  output_width_ = dims[3];
  output_height_ = dims[2];
  output_channels_ = dims[1];
  // Widened before the first multiplication, so that large dimensions do not overflow int before
  // the comparison.
  const int64_t outputs = static_cast<int64_t>(output_width_) * output_height_ * output_channels_;
  // ClassifyStroke reads class_count_ scores, so the output must hold exactly 32 values, for
  // example 32 channels of 1 by 1.
  if (outputs != class_count_) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "Output size error");
    return fail(VEK_ERR_NOT_SUPPORTED);
  }
  // One float for each raster cell, 64 * 64 * 4 = 16384 bytes, allocated once and refilled by
  // DrawRaster for each classified stroke.
  input_bufs_[0] = static_cast<float*>(VEKMalloc(kRaster * kRaster * static_cast<int>(sizeof(float)), &pool_));
  scores_ = static_cast<float*>(VEKMalloc(static_cast<int>(outputs * sizeof(float)), &pool_));
  if (input_bufs_[0] == nullptr || scores_ == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "alloc memery fail");
    return fail(VEK_ERR_NO_MEMORY);
  }
  // Set last, so that Process refuses to run until the engine and both buffers exist.
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

// Ends in state NONE, which lets Init run again. The configuration members are not reset, so a key
// absent from the next config keeps the value loaded before.
VEKErrorCode_ VEKAutoDraw::Uninit() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  VEKFreeT(input_bufs_[0], &pool_);
  VEKFreeT(scores_, &pool_);
  if (engine_ != nullptr) {
    VEKModelEngineDestroy(engine_);
    engine_ = nullptr;
  }
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

// The counterpart of SetPointResult, which allocates the points with malloc. Process refuses a
// result whose points are not null, so a result that is to be used again passes through here
// first.
VEKErrorCode_ VEKAutoDraw::ClearVEKAutoDrawData(_VEKAutoDrawData* result) {
  if (result == nullptr) return VEK_ERR_INVALID_PARAM;
  if (result->type != VEKAUTODRAW_CIRCLE && result->type != VEKAUTODRAW_ELLIPSE && result->points != nullptr) {
    std::free(result->points);
  }
  // Zeroing also nulls points, so a second call on the same result finds nothing to free.
  std::memset(result, 0, sizeof(*result));
  return VEK_OK;
}

VEKUnsupportedCode_ VEKAutoDraw::ConfirmIsSupport(VEKRunningMode_ mode) { return VEK_UNSUPPORTED_MODE; }

// The struct is passed by value but its points still belong to the caller's result; they are only
// read here. A null points with a nonzero count prints no coordinates.
std::string VEKAutoDraw::VEKAutoDrawDateToString(_VEKAutoDrawData result) {
  std::ostringstream text;
  text << "------------------- VEKAutoDrawType -------------------\n";
  text << "VEKAutoDrawType : " << VEKAutoDrawTypeName(result.type) << "\n";
  if (result.type == VEKAUTODRAW_CIRCLE) {
    text << "centre : (" << result.centre.x << ", " << result.centre.y << ")\n";
    text << "radius : " << result.radius.x << "\n";
  } else if (result.type == VEKAUTODRAW_ELLIPSE) {
    text << "centre : (" << result.centre.x << ", " << result.centre.y << ")\n";
    text << "radius : (" << result.radius.x << ", " << result.radius.y << ")\n";
    text << "theta :" << result.theta << "\n";
  } else {
    text << "Coordinate Size : " << result.count << "\n";
    text << "Coordinate:";
    for (uint32_t i = 0; result.points != nullptr && i < result.count; ++i) {
      if (i % 10 == 0) text << "\n";
      text << "[" << result.points[i].x << ", " << result.points[i].y << "] ";
    }
  }
  text << "\n" << std::string(55, '-');
  return text.str();
}

// ---- stroke preparation and point-sequence filters ----

_VEKPointF VEKAutoDraw::GetMaxCoordinates(_VEKPointF* pts, unsigned n) {
  if (n == 0) return _VEKPointF{0.f, 0.f};
  _VEKPointF m = pts[0];
  for (unsigned i = 1; i < n; ++i) {
    if (pts[i].x > m.x) m.x = pts[i].x;
    if (pts[i].y > m.y) m.y = pts[i].y;
  }
  return m;
}

_VEKPointF VEKAutoDraw::GetMinCoordinates(_VEKPointF* pts, unsigned n) {
  if (n == 0) return _VEKPointF{0.f, 0.f};
  _VEKPointF m = pts[0];
  for (unsigned i = 1; i < n; ++i) {
    if (pts[i].x < m.x) m.x = pts[i].x;
    if (pts[i].y < m.y) m.y = pts[i].y;
  }
  return m;
}

// Each point is compared with the last one kept and not with its predecessor, so slow movement
// still adds up. With a threshold of 3, the x values 0, 2, 4, 6 on a line keep 0 and 4. The first
// point is kept in every case, the final one only if it is far enough from the last kept.
void VEKAutoDraw::SeqDedupAbsPixel(_VEKPointF* pts, unsigned n, float thresh, std::vector<_VEKPointF>& out) {
  if (n == 0) return;
  out.push_back(pts[0]);
  for (unsigned i = 1; i < n; ++i) {
    if (GetEuclideanDistance(pts[i], out.back()) > thresh) out.push_back(pts[i]);
  }
}

// Places num points at equal steps along the length of the polyline. With fewer than two points or
// samples it returns and leaves out as it was.
void VEKAutoDraw::Resampling(std::vector<_VEKPointF> pts, unsigned num, std::vector<_VEKPointF>& out) {
  const size_t n = pts.size();
  if (n < 2 || num < 2) return;
  std::vector<float> d(n - 1);
  float total = 0.f;
  for (size_t i = 0; i + 1 < n; ++i) {
    d[i] = GetEuclideanDistance(pts[i], pts[i + 1]);
    total += d[i];
  }
  const float step = total / static_cast<float>(num - 1);
  out.assign(num, _VEKPointF{0.f, 0.f});
  // Both ends are copied and not computed, so rounding in the running sums cannot move them. The
  // closed-shape and straight-line tests depend on these two points.
  out[0] = pts[0];
  out[num - 1] = pts[n - 1];
  // The walk looks one target ahead ((k + 1) * step), so a point can land on the line of the next
  // segment before its start; the classifier's raster is built from points placed this way.
  size_t j = 0;
  float acc = 0.f;
  const size_t last_segment = n - 2;
  for (unsigned k = 1; k + 1 < num; ++k) {
    const float next_target = static_cast<float>(k + 1) * step;
    // Take segment lengths 3 and 7 and num = 5, so step = 2.5. At k = 1 the next target 5 exceeds
    // 3, so j moves to the second segment and acc becomes 3. Then t = (2.5 - 3) / 7, about -0.07,
    // a little before that segment's start.
    while (j < last_segment && next_target > acc + d[j]) {
      acc += d[j];
      ++j;
    }
    j = std::min(j, last_segment);
    // The small term keeps a segment of length zero from dividing by zero.
    const float t = (static_cast<float>(k) * step - acc) / (d[j] + 1e-8f);
    out[k].x = pts[j].x + (pts[j + 1].x - pts[j].x) * t;
    out[k].y = pts[j].y + (pts[j + 1].y - pts[j].y) * t;
  }
}

// Finds the box centre and the two scale factors, and moves the points only if apply is set. The
// box centre goes to the origin and the longer side becomes scale. A box from x = 100 to 612 with
// scale 256 gives centre 356, forward 0.5 and inverse 2. An empty sequence leaves the outputs
// unset.
void VEKAutoDraw::SeqNorm(std::vector<_VEKPointF>& pts, float scale, bool apply, float& inverse,
                          _VEKPointF& centre) {
  if (pts.empty()) return;
  const _VEKPointF hi = GetMaxCoordinates(pts.data(), static_cast<unsigned>(pts.size()));
  const _VEKPointF lo = GetMinCoordinates(pts.data(), static_cast<unsigned>(pts.size()));
  centre = _VEKPointF{(lo.x + hi.x) / 2.f, (lo.y + hi.y) / 2.f};
  // One factor from the longer side serves both axes, so proportions and angles survive and a
  // circle stays a circle.
  const float extent = std::max(hi.x - lo.x, hi.y - lo.y);
  float forward = scale / extent;
  // Written as a negation so that a NaN extent also lands here, as does one so small that scale /
  // extent overflows.
  if (!(extent > 0.f) || !std::isfinite(forward)) {
    // A stroke of one distinct point has no size to scale: it stays as large as it is, so that
    // mapping back answers its own coordinates.
    forward = 1.f;
    inverse = 1.f;
  } else {
    inverse = extent / scale;
  }
  forward_factor_ = forward;
  if (!apply) return;
  for (_VEKPointF& p : pts) {
    p.x = (p.x - centre.x) * forward;
    p.y = (p.y - centre.y) * forward;
  }
}

// The order matters: near-duplicates are dropped first, in the caller's units, so pixel_thresh
// does not depend on the stroke's size. Only then is the stroke resampled and scaled. Strokes with
// fewer than resample_min_len kept points skip resampling and keep their own point count.
void VEKAutoDraw::Preprocess(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& out) {
  std::vector<_VEKPointF> kept;
  SeqDedupAbsPixel(pts, n, pixel_thresh, kept);
  // The mapping back needs defined values even if SeqNorm returns early; these two make it a pure
  // shift.
  inverse_factor_ = 1.f;
  centre_ = _VEKPointF{0.f, 0.f};
  std::vector<_VEKPointF> resampled;
  std::vector<_VEKPointF>* prepared = &kept;
  if (kept.size() >= resample_min_len) {
    Resampling(kept, sample_num, resampled);
    prepared = &resampled;
  }
  SeqNorm(*prepared, fixscale, true, inverse_factor_, centre_);
  // SeqNorm centres the box on the origin. The shift by half puts its longer side on 0 to
  // fixscale, the range the raster scaling expects.
  const float half = fixscale / 2.f;
  out.reserve(out.size() + prepared->size());
  for (const _VEKPointF& p : *prepared) out.push_back(_VEKPointF{p.x + half, p.y + half});
}

// Undoes Preprocess in reverse order: remove the half shift, scale, then add the centre. With
// fixscale 256, inverse 2 and centre x = 356, the normalised x = 0 becomes (0 - 128) * 2 + 356 =
// 100.
void VEKAutoDraw::DeNormResult(_VEKAutoDrawData& result) {
  const float half = fixscale / 2.f;
  auto back = [&](_VEKPointF p) {
    return _VEKPointF{(p.x - half) * inverse_factor_ + centre_.x, (p.y - half) * inverse_factor_ + centre_.y};
  };
  if (result.type == VEKAUTODRAW_CIRCLE || result.type == VEKAUTODRAW_ELLIPSE) {
    result.centre = back(result.centre);
    // Radii are lengths, so they are scaled but not shifted. The ellipse angle needs no change
    // because both axes share one factor.
    result.radius.x *= inverse_factor_;
    if (result.type == VEKAUTODRAW_ELLIPSE) result.radius.y *= inverse_factor_;
    return;
  }
  for (uint32_t i = 0; result.points != nullptr && i < result.count; ++i) result.points[i] = back(result.points[i]);
}

// Replaces each run of neighbouring vertices by its mean. The cut distance is a share of the
// square root of the box area, so it grows with the shape. In a 100 by 100 box with ratio 0.1 the
// cut is 10: vertices at x = 0, 4, 8 on a line merge into 4, and 12 starts the next cluster.
void VEKAutoDraw::RemoveDuplicatedPoints(std::vector<_VEKPointF>& poly, float ratio, bool closed) {
  const size_t k = poly.size();
  if (k <= remove_duplicated_points_process_count) return;
  const _VEKPointF hi = GetMaxCoordinates(poly.data(), static_cast<unsigned>(k));
  const _VEKPointF lo = GetMinCoordinates(poly.data(), static_cast<unsigned>(k));
  const float cut = std::sqrt((hi.y - lo.y) * (hi.x - lo.x)) * ratio;
  // Without a positive cut distance every cluster would close before it held a vertex.
  if (!(cut > 0.f)) return;
  size_t written = 0;
  _VEKPointF first = poly[0];
  float sum_x = poly[0].x, sum_y = poly[0].y;
  size_t members = 1;
  for (size_t i = 1; i < k; ++i) {
    const _VEKPointF v = poly[i];
    // Measured from the first member of the cluster and not from its moving mean, so a chain of
    // close vertices cannot stretch a cluster without limit.
    if (GetEuclideanDistance(v, first) >= cut) {
      // Writing in place is possible because written stays below i here and v has already been
      // copied.
      poly[written++] = _VEKPointF{sum_x / static_cast<float>(members), sum_y / static_cast<float>(members)};
      first = v;
      sum_x = v.x;
      sum_y = v.y;
      members = 1;
    } else {
      sum_x += v.x;
      sum_y += v.y;
      ++members;
    }
  }
  // The last cluster is still open when the loop ends.
  poly[written++] = _VEKPointF{sum_x / static_cast<float>(members), sum_y / static_cast<float>(members)};
  poly.resize(written);
  // In a closed outline the last and first vertices are neighbours too, which the loop does not
  // see. If they are close, the last is dropped and the first keeps its position.
  if (closed && cut > GetEuclideanDistance(poly.front(), poly.back())) poly.pop_back();
}

// Removes vertices where the outline runs nearly straight on. The sequence is treated as closed,
// so the first and last vertices are tested as well. Neighbours come from the input list, even
// those that are dropped themselves. The result starts at the old vertex 1, with the cyclic order
// unchanged.
void VEKAutoDraw::PointsDeduplicationBySlope(std::vector<_VEKPointF>& poly, float cos_thresh) {
  const size_t k = poly.size();
  if (k <= points_deduplication_by_slope_process_count) return;
  std::vector<_VEKPointF> kept;
  kept.reserve(k);
  for (size_t step = 1; step <= k; ++step) {
    const size_t i = step % k;  // 1, 2, ..., k - 1, then 0
    const _VEKPointF v = poly[i];
    const _VEKPointF prev = poly[(i + k - 1) % k];
    const _VEKPointF next = poly[(i + 1) % k];
    const _VEKPointF u{prev.x - v.x, prev.y - v.y};
    const _VEKPointF w{next.x - v.x, next.y - v.y};
    // Cosine of the angle at v between the directions to its neighbours. For (0, 0), (5, 0), (10,
    // 0) it is -25 / 25 = -1, a straight pass; a right angle gives 0.
    const float cosine = (u.x * w.x + u.y * w.y) / (FrobeniusNorm(u) * FrobeniusNorm(w));
    // A neighbour that coincides with v makes the cosine NaN, which fails the comparison, so the
    // vertex is dropped.
    if (cosine > cos_thresh) kept.push_back(v);
  }
  poly.swap(kept);
}

// Tells whether the values are nearly equal, by their variance divided by the squared mean, which
// does not depend on their unit. For 9, 10, 11 the spread is 2 and the quotient 2 / (100 * 3),
// about 0.0067, so a threshold of 0.01 answers true. A mean of zero answers false.
bool VEKAutoDraw::NeedToNorm(std::vector<float> values, float thresh) {
  if (values.empty()) return false;
  const float k = static_cast<float>(values.size());
  float sum = 0.f;
  for (float v : values) sum += v;
  const float mean = sum / k;
  float spread = 0.f;
  for (float v : values) spread += (v - mean) * (v - mean);
  return thresh > spread / (mean * mean * k);
}

// ---- classification and the decision ----

bool VEKAutoDraw::IsClosedShape(_VEKPointF* pts, unsigned n) {
  if (n == 0) return false;
  const _VEKPointF hi = GetMaxCoordinates(pts, n);
  const _VEKPointF lo = GetMinCoordinates(pts, n);
  const float side = std::min(hi.x - lo.x, hi.y - lo.y);
  return side * close_rate > GetEuclideanDistance(pts[0], pts[n - 1]);
}

// Marks only the cells hit by a point, 1 on a background of -1, without joining neighbours by
// lines. How dense the trace looks therefore depends on the resampling.
void VEKAutoDraw::DrawRaster(const std::vector<_VEKPointF>& pts) {
  float* cells = input_bufs_[0];
  std::fill(cells, cells + input_width_ * input_height_ * input_channels_, -1.f);
  // Clamped in floating point first, so that no conversion leaves the int range; a point that is
  // not a number marks no cell.
  auto cell = [](float v) {
    v = v * kRasterScale + kRasterOffset;
    if (v > static_cast<float>(kRaster - 1)) v = static_cast<float>(kRaster - 1);
    if (v < 0.f) v = 0.f;
    return static_cast<int>(v);
  };
  for (const _VEKPointF& p : pts) {
    if (std::isnan(p.x) || std::isnan(p.y)) continue;
    // Row by row, y first. The clamp limits both indices to 63, so the highest index is 63 * 64 +
    // 63 = 4095, the last cell. A point at (128, 128) falls in column and row 128 * 0.21875 + 4 =
    // 32.
    cells[cell(p.y) * kRaster + cell(p.x)] = 1.f;
  }
}

// Answers the index of the highest score, the lowest such index on a tie. Process gives the index
// its meaning in its switch. If the engine fails, cls is left unchanged.
VEKErrorCode_ VEKAutoDraw::ClassifyStroke(const std::vector<_VEKPointF>& pts, int& cls) {
  DrawRaster(pts);
  float* outputs[] = {scores_};
  VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, input_bufs_, outputs);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "DoProcess fail");
    return ret;
  }
  cls = 0;
  float best = scores_[0];
  for (int i = 1; i < class_count_; ++i) {
    if (scores_[i] > best) {
      best = scores_[i];
      cls = i;
    }
  }
  return VEK_OK;
}

// Gives the result its own malloc copy, since the callers pass local arrays or vectors that end
// with the call. Points already in the result are overwritten without being freed. A count of zero
// stores null. If the allocation fails, the result is zeroed and an error returned.
VEKErrorCode_ VEKAutoDraw::SetPointResult(_VEKAutoDrawData* result, int type, const _VEKPointF* pts,
                                          unsigned count) {
  _VEKPointF* copy = nullptr;
  if (count != 0) {
    copy = static_cast<_VEKPointF*>(std::malloc(static_cast<size_t>(count) * sizeof(_VEKPointF)));
    if (copy == nullptr) {
      std::memset(result, 0, sizeof(*result));
      return VEK_ERR_NO_MEMORY;
    }
    std::memcpy(copy, pts, static_cast<size_t>(count) * sizeof(_VEKPointF));
  }
  result->type = type;
  result->count = count;
  result->points = copy;
  return VEK_OK;
}

VEKErrorCode_ VEKAutoDraw::SetFreeStroke(_VEKAutoDrawData* result, const _VEKPointF* pts, unsigned count) {
  return SetPointResult(result, VEKAUTODRAW_SPINLINE, pts, count);
}

// Checks the input, prepares the stroke, then picks one of two routes. Open or very short strokes
// are only tested for straightness; closed ones are classified and passed to the matching fitting
// step. Both routes fill the result in the normalised frame, and it is mapped back once at the
// end.
VEKErrorCode_ VEKAutoDraw::Process(_VEKPointF* points, unsigned count, _VEKAutoDrawData* result) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (result == nullptr || (points == nullptr && count != 0)) return VEK_ERR_INVALID_PARAM;
  // The result is about to be overwritten, which would lose the only pointer to an earlier
  // allocation.
  if (result->points != nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "coordinates ptr must be nullptr!");
    return VEK_ERR_INVALID_PARAM;
  }
  if (count < 3) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "number of coordinates less than 3, will not process!");
    // These raw points never entered the normalised frame, so they are returned without being
    // mapped back.
    return SetFreeStroke(result, points, count);
  }
  // Coordinates that are no finite numbers, or a box no float spans, have no normalised frame.
  for (unsigned i = 0; i < count; ++i) {
    if (!IsFinite(points[i])) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "coordinate %u is not a finite number", i);
      return VEK_ERR_INVALID_PARAM;
    }
  }
  const _VEKPointF hi = GetMaxCoordinates(points, count);
  const _VEKPointF lo = GetMinCoordinates(points, count);
  // The sums are tested as well because SeqNorm adds both limits before halving. Two limits near
  // 3e38 have a small difference, but their sum overflows a float.
  if (!std::isfinite(hi.x - lo.x) || !std::isfinite(hi.y - lo.y) || !std::isfinite(hi.x + lo.x) ||
      !std::isfinite(hi.y + lo.y)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the stroke's extent is not finite");
    return VEK_ERR_INVALID_PARAM;
  }

  std::memset(result, 0, sizeof(*result));
  // The ends as drawn, in the caller's units. IsStraightLine takes its minimum length from them,
  // independent of the normalisation.
  first_point_ = points[0];
  last_point_ = points[count - 1];
  std::vector<_VEKPointF> prepared;
  Preprocess(points, count, prepared);
  _VEKPointF* pts = prepared.data();
  const unsigned m = static_cast<unsigned>(prepared.size());

  bool straight = false;
  VEKErrorCode_ ret = VEK_OK;
  if (!IsClosedShape(pts, m) || m <= resample_min_len) {
    straight = IsStraightLine(pts, m, straight_line_ratio);
    // The free stroke holds the prepared points, so the caller gets the thinned and possibly
    // resampled stroke back and not its exact input.
    if (!straight) ret = SetFreeStroke(result, pts, m);
  } else {
    int cls = 0;
    ret = ClassifyStroke(prepared, cls);
    if (ret != VEK_OK) return ret;
    std::vector<unsigned> corners;
    // Class 0 is taken as a straight line on the classifier's word, without the geometric test of
    // the other route. Classes without a case come back as a free stroke.
    switch (cls) {
      case 0:
        straight = true;
        break;
      case 2:
        ret = ProcessCircle(pts, m, result);
        break;
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 10:
        // Only the number of corners goes on to the fitting step, not their positions.
        GetFeaturePoint(pts, m, corners);
        ret = ProcessPolygon(pts, m, static_cast<int>(corners.size()), result);
        break;
      case 9:
        GetFeaturePoint(pts, m, corners);
        ret = ProcessPentagram(pts, m, static_cast<int>(corners.size()), result);
        break;
      default:
        ret = SetFreeStroke(result, pts, m);
        break;
    }
  }
  if (straight) {
    // A straight line is reported by its two ends alone, taken from the prepared stroke.
    const _VEKPointF ends[2] = {pts[0], pts[m - 1]};
    ret = SetPointResult(result, VEKAUTODRAW_STRAIGHTLINE, ends, 2);
  }
  // Leaves before the mapping, which expects a completely filled result.
  if (ret != VEK_OK) return ret;
  DeNormResult(*result);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "\n%s", VEKAutoDrawDateToString(*result).c_str());
  return VEK_OK;
}

// ---- open strokes ----

bool VEKAutoDraw::IsStraightLine(_VEKPointF* pts, unsigned n, float ratio) {
  const float ends = GetEuclideanDistance(first_point_, last_point_);
  if (static_cast<float>(straightline_threshold) > ends) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "straightline len:%f too short!", static_cast<double>(ends * forward_factor_));
    return false;
  }
  if (n == 0) return false;
  std::vector<float> dists(n, 0.f);
  DistancePoint2Cord(pts, n, pts[0], pts[n - 1], dists);
  float largest = dists[0];
  bool nan = false;
  for (float d : dists) {
    nan = nan || std::isnan(d);
    if (d > largest) largest = d;
  }
  const float chord = GetEuclideanDistance(pts[0], pts[n - 1]);
  // Ends that coincide give no chord to measure against, and no number passes as straight.
  if (!(chord > 0.f) || nan) return false;
  if (chord * ratio < largest) return false;
  // Has to come after the maximum is taken: the distances go in by reference, and ApplyFFT pads
  // the vector with zeros.
  if (IsWavyLine(dists)) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "pred as wavy line");
    return false;
  }
  return true;
}

bool VEKAutoDraw::IsWavyLine(std::vector<float>& dists) {
  float freq_sum = 0.f;
  ApplyFFT(dists, freq_sum);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "====> freq_sum:%f\n", static_cast<double>(freq_sum));
  return freq_sum > wavy_line_thresh;
}

// Adds up the weighted strength of the faster oscillations in seq. The sequence is padded in place
// to a power of two, so the caller's vector may grow.
bool VEKAutoDraw::ApplyFFT(std::vector<float>& seq, float& freq_sum) {
  freq_sum = 0.f;
  // Above 2^31 the next power of two does not fit in 32 bits and the rounding below would wrap to
  // zero.
  if (seq.empty() || seq.size() > (1u << 31)) return false;
  uint32_t size = static_cast<uint32_t>(seq.size()) - 1u;
  // Copies the highest set bit into all lower ones, so that adding 1 gives a power of two. 100
  // points: 99 becomes 127, then 128. 64 points: 63 stays 63 and gives 64 again.
  size |= size >> 1;
  size |= size >> 2;
  size |= size >> 4;
  size |= size >> 8;
  size |= size >> 16;
  size += 1u;
  // Halved before the cast because 2^31 does not fit in an int; the + 1 makes up for it. Size 128
  // gives IntLog2(64) + 1 = 7.
  const unsigned levels = size > 1 ? IntLog2(static_cast<int>(size / 2)) + 1 : 0;
  seq.resize(size, 0.f);
  // Interleaved complex values, real part at 2 * i and imaginary part at 2 * i + 1. The samples
  // are real, so the odd entries stay zero.
  std::vector<float> in(2 * static_cast<size_t>(size), 0.f), out(2 * static_cast<size_t>(size), 0.f);
  for (uint32_t i = 0; i < size; ++i) in[2 * i] = seq[i];
  ComputeFFT(in.data(), out.data(), levels);
  const uint32_t bins = size < 22 ? size / 2 : 10;
  // Skips frequencies 0 to 3, where an even offset or a slow bend shows up, and weights the
  // following ones 1, 2, 3 and so on. With 10 bins it reads frequencies 4 to 9 with weights 1 to
  // 6. For a padded size of 8 or less the loop does not run and the sum is 0.
  for (uint32_t k = 1; k + 4 <= bins; ++k) {
    const float re = out[2 * (k + 3)], im = out[2 * (k + 3) + 1];
    freq_sum += static_cast<float>(k) * std::sqrt(re * re + im * im);
  }
  return true;
}

// Looks for two strokes of an angle: the hull is simplified and must come down to exactly three
// vertices, with the stroke's ends at two different ones. Everything else becomes a free stroke.
VEKErrorCode_ VEKAutoDraw::ProcessUnclosedPolygon(_VEKPointF* pts, unsigned n, _VEKAutoDrawData* result) {
  if (result == nullptr) return VEK_ERR_INVALID_PARAM;
  if (n == 0 || pts == nullptr) return SetFreeStroke(result, pts, 0);
  std::vector<_VEKPointF> hull;
  ConvexHull(pts, n, hull);
  bool three = false;
  if (hull.size() <= process_unclosed_polygon_max_convex) {
    // Merging before the slope test removes tiny edges whose directions are mostly noise. The
    // second merge catches vertices that are neighbours only after the slope test.
    RemoveDuplicatedPoints(hull, process_unclosed_polygon_remove_duplicated_points_alpha, true);
    PointsDeduplicationBySlope(hull, process_unclosed_polygon_points_deduplication_by_slope);
    RemoveDuplicatedPoints(hull, process_unclosed_polygon_remove_duplicated_points_beta, true);
    three = hull.size() == 3;
  }
  if (three) {
    auto nearest = [&](_VEKPointF p) {
      size_t best = 0;
      float best_d = GetEuclideanDistance(hull[0], p);
      for (size_t i = 1; i < hull.size(); ++i) {
        const float d = GetEuclideanDistance(hull[i], p);
        if (d < best_d) {
          best_d = d;
          best = i;
        }
      }
      return best;
    };
    const size_t a = nearest(pts[0]);
    const size_t b = nearest(pts[n - 1]);
    // If both ends lie nearest the same vertex, the stroke has come back to its start and has no
    // two separate arms.
    if (a != b) {
      // The indices 0, 1 and 2 add up to 3, so 3 - a - b is the remaining vertex, the corner
      // between the arms. For a = 0 and b = 2 it is 1.
      const _VEKPointF angle[3] = {hull[a], hull[3 - a - b], hull[b]};
      return SetPointResult(result, VEKAUTODRAW_ANGLE, angle, 3);
    }
  }
  return SetFreeStroke(result, pts, n);
}

// Rounds down, so 10 gives 3. Values of 1 or less, negative ones included, give 0.
unsigned IntLog2(int v) {
  unsigned levels = 0;
  while (v > 1) {
    v >>= 1;
    ++levels;
  }
  return levels;
}

// Forward transform of 2^levels interleaved complex values, divided by their number. Both arrays
// must hold twice that many floats. The input is copied before anything is written. Null pointers
// or more than 30 levels leave out untouched.
void ComputeFFT(const float* in, float* out, unsigned levels) {
  if (in == nullptr || out == nullptr || levels > 30) return;
  const size_t n = size_t{1} << levels;
  std::vector<float> twiddles(n);  // n / 2 complex values
  for (size_t k = 0; k < n / 2; ++k) {
    // k is made signed before the multiplication; with size_t the negative factor would wrap to a
    // huge number.
    const float theta = static_cast<float>(-2 * static_cast<int64_t>(k)) * 3.1415927f / static_cast<float>(n);
    twiddles[2 * k] = static_cast<float>(std::cos(static_cast<double>(theta)));
    twiddles[2 * k + 1] = static_cast<float>(std::sin(static_cast<double>(theta)));
  }
  auto reverse = [levels](size_t v) {
    size_t r = 0;
    for (unsigned b = 0; b < levels; ++b) {
      r = (r << 1) | (v & 1);
      v >>= 1;
    }
    return r;
  };
  std::vector<float> a(in, in + 2 * n), b(2 * n);
  // Pairs lie half an array apart in the first stage and next to each other in the last. For n =
  // 8, half runs through 4, 2, 1 and groups through 1, 2, 4.
  for (int s = static_cast<int>(levels) - 1; s >= 0; --s) {
    const size_t half = size_t{1} << s;
    const size_t groups = size_t{1} << (levels - 1 - s);
    for (size_t g = 0; g < groups; ++g) {
      for (size_t j = 0; j < half; ++j) {
        const size_t ia = g * (half << 1) + j;
        const size_t ib = ia + half;
        // Because j is below half, ia >> s equals 2 * g. That is even, so its reversal has the top
        // bit clear and r stays below n / 2, inside the table. For n = 8, s = 1, g = 1 the value 2
        // (010) reverses to 2.
        const size_t r = reverse(ia >> s);
        const float wr = twiddles[2 * r], wi = twiddles[2 * r + 1];
        const float br = a[2 * ib], bi = a[2 * ib + 1];
        const float pr = wr * br - wi * bi, pi = wr * bi + wi * br;
        b[2 * ia] = a[2 * ia] + pr;
        b[2 * ia + 1] = a[2 * ia + 1] + pi;
        b[2 * ib] = a[2 * ia] - pr;
        b[2 * ib + 1] = a[2 * ia + 1] - pi;
      }
    }
    a.swap(b);
  }
  // Dividing by n makes the bins averages, so a constant sequence of value c gives c in bin 0
  // whatever its length.
  const float scale = static_cast<float>(n);
  for (size_t k = 0; k < n; ++k) {
    // The stages take input in natural order and leave the results in bit-reversed order; this
    // puts each frequency at its own index.
    const size_t r = reverse(k);
    out[2 * k] = a[2 * r] / scale;
    out[2 * k + 1] = a[2 * r + 1] / scale;
  }
}

// ---- convex hull, corners and geometry ----

void VEKAutoDraw::ConvexHull(_VEKPointF* pts, unsigned n, std::vector<_VEKPointF>& hull) {
  hull.clear();
  if (pts == nullptr || n == 0) return;
  // Pivot: smallest x, then smallest y, so that the points straight above it all lie on one ray
  // and the sort order stays consistent there.
  unsigned pivot = 0, right = 0, bottom = 0, top = 0;
  for (unsigned i = 1; i < n; ++i) {
    const _VEKPointF v = pts[i];
    if (v.x < pts[pivot].x || (v.x == pts[pivot].x && v.y < pts[pivot].y)) pivot = i;
    if (v.x > pts[right].x) right = i;
    if (v.y < pts[bottom].y) bottom = i;
    if (v.y > pts[top].y) top = i;
  }
  const _VEKPointF p = pts[pivot];
  // Points strictly inside the quadrilateral of the four extreme points are no hull vertices;
  // dropping them first leaves less to sort. A stroke has few such points: below a few hundred
  // points the test costs more than it saves.
  const bool drop = hull_drops_interior_ && n >= kHullDropMinPoints;
  // Left, bottom, right, top is counter-clockwise, so an interior point lies to the left of all
  // four edges. If one point is extreme in two neighbouring directions, that edge has no length,
  // its product is 0 and nothing is dropped.
  const _VEKPointF q0 = p, q1 = pts[bottom], q2 = pts[right], q3 = pts[top];

  std::vector<HullEntry> rest;
  rest.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    const _VEKPointF v = pts[i];
    // The pivot and its copies; by index too, since a pivot that is no number equals nothing.
    if (i == pivot || (v.x == p.x && v.y == p.y)) continue;
    if (drop && Cross(q0, q1, v) > 0.f && Cross(q1, q2, v) > 0.f && Cross(q2, q3, v) > 0.f &&
        Cross(q3, q0, v) > 0.f) {
      continue;
    }
    rest.push_back(HullEntry{static_cast<double>(v.x) - p.x, static_cast<double>(v.y) - p.y, v});
  }
  std::vector<HullEntry> buffer;
  SortByPolarAngle(rest, buffer);

  // The scan, on a stack of at most every point.
  hull.resize(rest.size() + 1);
  // The vector has its full size by now and does not grow during the scan, so this pointer stays
  // valid. It is still used after the final resize, which only shrinks.
  _VEKPointF* stack = hull.data();
  size_t size = 0;
  stack[size++] = p;
  for (const HullEntry& e : rest) {
    const _VEKPointF c = e.p;
    while (true) {
      // With the pivot alone there is no edge to measure a turn against. This also ends a chain of
      // removals, so the pivot is not removed.
      if (size == 1) {
        stack[size++] = c;
        break;
      }
      const _VEKPointF top_point = stack[size - 1];
      const _VEKPointF below = stack[size - 2];
      // Twice the signed area of the triangle below, top, c, with the opposite sign to Cross:
      // positive means a right turn.
      const double t = (static_cast<double>(c.x) - top_point.x) * (static_cast<double>(top_point.y) - below.y) -
                       (static_cast<double>(c.y) - top_point.y) * (static_cast<double>(top_point.x) - below.x);
      if (t > 0.0) {  // a right turn: the top is no vertex
        --size;
        // Removing the top exposes an older vertex, which has to be tested against the same c
        // again.
        continue;
      }
      if (t == 0.0) {  // collinear: c replaces the top
        // Only the far end of a straight side is a vertex. With below (0, 0), top (2, 0) and c (5,
        // 0) the turn is 0 and (5, 0) takes the place of (2, 0).
        stack[size - 1] = c;
        break;
      }
      stack[size++] = c;  // a left turn, or no number: both stay
      break;
    }
  }
  hull.resize(size);

  // Start at the vertex nearest the origin, keeping the cyclic order.
  size_t start = 0;
  float nearest = std::sqrt(stack[0].y * stack[0].y + stack[0].x * stack[0].x);
  for (size_t i = 1; i < size; ++i) {
    const float norm = std::sqrt(stack[i].y * stack[i].y + stack[i].x * stack[i].x);  // FrobeniusNorm, inline
    if (norm < nearest) {
      nearest = norm;
      start = i;
    }
  }
  std::rotate(hull.begin(), hull.begin() + static_cast<std::ptrdiff_t>(start), hull.end());
}

// Writes the unsigned distance of each point to the infinite line through a and b, not to the
// segment. For a = (0, 0), b = (4, 0) and the point (1, 3) it is |4 * 3| / 4 = 3. If a equals b
// the result is 0 / 0, no number, so callers have to deal with that.
void VEKAutoDraw::DistancePoint2Cord(_VEKPointF* pts, unsigned n, _VEKPointF a, _VEKPointF b,
                                     std::vector<float>& out) {
  const float A = a.y - b.y;
  const float B = b.x - a.x;
  const float C = (a.x - b.x) * b.y + (b.y - a.y) * b.x;
  const float D = static_cast<float>(
      std::sqrt(static_cast<double>(B) * static_cast<double>(B) + static_cast<double>(A) * static_cast<double>(A)));
  // The vector only grows; entries past n keep their old values.
  if (out.size() < n) out.resize(n, 0.f);
  for (unsigned i = 0; i < n; ++i) out[i] = std::fabs(A * pts[i].x + B * pts[i].y + C) / D;
}

// Splits the stroke at the point farthest from its chord and treats both parts the same way, with
// an explicit stack in place of recursion. Corners are appended in the order found, not in stroke
// order. The loop stops once their count exceeds max_num_feature_points, which tells IsPolygon
// that the limit was passed.
void VEKAutoDraw::GetFeaturePoint(_VEKPointF* pts, unsigned n, std::vector<unsigned>& corners) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // Ranges are half open: the second index is one past the last point.
  ranges.emplace_back(0u, n);
  std::vector<float> d;
  while (!ranges.empty() && corners.size() <= max_num_feature_points) {
    const auto range = ranges.back();
    ranges.pop_back();
    const uint32_t s = range.first, e = range.second;
    const uint32_t len = e - s;
    if (len < 2) continue;  // nothing between its ends
    _VEKPointF* sub = pts + s;
    d.assign(len, 0.f);
    DistancePoint2Cord(sub, len, sub[0], sub[len - 1], d);
    uint32_t i = 0;
    for (uint32_t k = 1; k < len; ++k) {
      if (d[k] > d[i]) i = k;
    }
    const float chord = GetEuclideanDistance(sub[0], sub[len - 1]);
    // The deviation is judged relative to the chord, so short and long parts follow the same rule.
    // The remaining conditions keep a corner away from both ends of its range, in number of points
    // as well as in distance, so that one rounded corner is not reported several times.
    if (d[i] / chord >= sagitta_ratio && i >= min_tip_point_distance && len - i >= min_tip_point_distance &&
        GetEuclideanDistance(sub[i], sub[0]) >= too_closed_distance &&
        GetEuclideanDistance(sub[i], sub[len - 1]) >= too_closed_distance) {
      const uint32_t f = s + i;
      corners.push_back(f);
      ranges.emplace_back(f, e);
      // Pushed last and therefore examined first, so the earlier part of the stroke is searched
      // before the later one.
      ranges.emplace_back(s, f);
    }
  }
}

// Few corners settle it at once. With more, the first sufficiently long straight piece between
// neighbouring corners decides alone: the shape is a polygon if that piece is long compared with
// the shape's size. Without such a piece it is not. corner_count is set in every case.
bool VEKAutoDraw::IsPolygon(_VEKPointF* pts, unsigned n, int& corner_count) {
  const _VEKPointF hi = GetMaxCoordinates(pts, n);
  const _VEKPointF lo = GetMinCoordinates(pts, n);
  // Mean of height and width, so a 200 by 100 shape has size 150.
  const float size = ((hi.y - lo.y) + (hi.x - lo.x)) / 2.f;
  std::vector<unsigned> corners;
  GetFeaturePoint(pts, n, corners);
  corner_count = static_cast<int>(corners.size());
  if (corners.size() <= max_num_feature_points) return true;
  // The differences below are unsigned and need the corners in stroke order; unsorted ones would
  // wrap to huge intervals.
  std::sort(corners.begin(), corners.end());
  for (size_t i = 0; i + 1 < corners.size(); ++i) {
    const unsigned a = corners[i], b = corners[i + 1];
    if (b - a >= is_polygon_feature_point_interval && IsStraightLine(&pts[a], b - a, straight_line_ratio)) {
      return GetEuclideanDistance(pts[a], pts[b - 1]) > size * circle_polgon_line_ratio;
    }
  }
  return false;
}

// Negative for a left turn with y up, the opposite sign to Cross: (0, 0), (1, 0), (1, 1) gives 0 *
// 0 - 1 * 1 = -1. Collinear points give zero.
float VEKAutoDraw::Orientation(_VEKPointF p, _VEKPointF q, _VEKPointF r) {
  return (q.y - p.y) * (r.x - q.x) - (q.x - p.x) * (r.y - q.y);
}

// Rotates about the origin, with the angle in radians and counter-clockwise for y up: a quarter
// turn takes (1, 0) to (0, 1). To turn about another centre, the caller shifts the point before
// and after.
_VEKPointF VEKAutoDraw::RotationByAngle(_VEKPointF p, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return _VEKPointF{c * p.x - s * p.y, s * p.x + c * p.y};
}

}  // namespace vek
