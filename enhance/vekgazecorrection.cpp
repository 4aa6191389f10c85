// Eye-contact correction: the rates from the host's face measurements, the per-eye warp by the
// network's flow, and the blend back into the NV12 frame. Every buffer comes from the object's
// pool; crop-dependent ones are sized by two size classes so that the pool reuses them.
#include "vek/vekgazecorrection.h"

#include <json/json.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "imgproc/vekdispatch.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "VEKGazeCorrection";
constexpr char kSource[] = "vekgazecorrection";
constexpr const char* kInputName = "Input_0_0";
constexpr const char* kFlowName = "Slice_0_0";
constexpr const char* kWeightName = "Softmax_0";
constexpr int kModelW = 64, kModelH = 32;
constexpr int kModelPlane = kModelW * kModelH;
constexpr int kWorkW = 128, kWorkH = 64;
constexpr int kWorkPlane = kWorkW * kWorkH;
// The work picture with a border of one pixel on each side: 130 x 66 = 8580 floats per plane.
constexpr int kPaddedPlane = (kWorkW + 2) * (kWorkH + 2);
// Stays in force when the configured timeout is missing or cannot be read as an int.
constexpr int kDefaultRemoteTimeoutMs = 5000;
constexpr float kRateGate = 1e-5f;
// Past this the counter goes back to 1, not 0, because 0 tells DoCorrection that there is no flow
// history yet.
constexpr int kMaxFrameCount = 99999;
// Three float planes of a whole frame must stay within VEKMalloc's int sizes.
constexpr int64_t kMaxFramePixels = INT_MAX / 12;

// Linear from 0 at a to 1 at b: Ramp(0.03, 0.01, 0.05) is 0.5. With a equal to b the two tests
// catch every number, so the division by zero is not reached.
float Ramp(float x, float a, float b) {
  if (x <= a) return 0.f;
  if (x > b) return 1.f;
  return (x - a) / (b - a);
}

float Distance(const _VEKPointF& a, const _VEKPointF& b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// Smaller over larger, so the order does not matter: 2 and 4 give 0.5 either way. Two zero
// distances give NaN.
float Ratio(float a, float b) { return a <= b ? a / b : b / a; }

// Float to byte: (v + 1) * 127.5 in double precision, truncated toward zero, the low byte kept.
// A value no int holds (a non-finite network output) becomes 0 instead of undefined behaviour.
inline unsigned char FloatToByte(float v) {
  // -1 gives 0, 0 gives 127 and 1 gives 255. Values beyond that wrap instead of saturating: 1.1
  // becomes 267.75, then 267, and its low byte is 11.
  double d = (static_cast<double>(v) + 1.0) * 127.5;
  // The comparisons are written so that NaN fails the first one and ends at 0.0.
  d = d > -2e9 ? (d < 2e9 ? d : 0.0) : 0.0;
  return static_cast<unsigned char>(static_cast<int>(d) & 0xff);
}

// Byte to float, b * 0.007843138 - 1 in single precision, as a table.
struct ByteToFloat {
  float v[256];
  ByteToFloat() {
    // Byte 0 becomes -1 and byte 255 about 1, the range that FloatToByte maps back.
    for (int b = 0; b < 256; ++b) v[b] = static_cast<float>(b) * 0.007843138f - 1.f;
  }
};
const ByteToFloat kByteToFloat;

// Base sampling grid of w x h points: x / (w - 1) and y / (h - 1), then 2v - 1.
void BuildBaseGrid(int w, int h, float* grid) {
  // The grid holds all x values first and all y values after them. Three columns get x = -1, 0 and
  // 1; a single column or row gets -1, since w - 1 would be a zero divisor.
  float* gx = grid;
  float* gy = grid + static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    float vy = h > 1 ? static_cast<float>(y) / static_cast<float>(h - 1) : 0.f;
    for (int x = 0; x < w; ++x) {
      float vx = w > 1 ? static_cast<float>(x) / static_cast<float>(w - 1) : 0.f;
      gx[y * w + x] = 2.f * vx - 1.f;
      gy[y * w + x] = 2.f * vy - 1.f;
    }
  }
}

// Takes count elements, not bytes, from the pool. The byte size is narrowed to int, which is why
// Process limits the frame size. Callers test for null and give the buffer back to the same pool.
template <class T>
T* Take(size_t count, VEKBusinessMemPool* pool) {
  return static_cast<T*>(VEKMalloc(static_cast<int>(count * sizeof(T)), pool));
}

}  // namespace

// ---- hysteresis ----

void GazeHysteresis::SetThresholds(float t0, float t1, float t2, float t3) {
  // The first pair is the ramp used while the unit is up, the second pair the one used while it is
  // down. A wrong order is logged, and the values are stored all the same.
  if (t0 >= t3 || t0 >= t2) VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong input in Hysteresis");
  t_[0] = t0;
  t_[1] = t1;
  t_[2] = t2;
  t_[3] = t3;
}

// Answers a rate from 0 to 1, or -1 for input outside 0 to 1; the negated test also catches NaN.
// Bad input leaves the up or down state alone.
float GazeHysteresis::Evaluate(float x) {
  if (!(x >= 0.f && x <= 1.f)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "wrong input x in Hysteresis");
    return -1.f;
  }
  // Between t_[0] and t_[3] the state of the last call stays, so the answer depends on history.
  // With 0.01, 0.05, 0.45, 0.5 an input of 0.3 gives 0 while down; after one call with 0.6 the
  // same 0.3 gives 1, until the input drops below 0.01.
  if (x < t_[0]) {
    up_ = false;
  } else if (x > t_[3]) {
    up_ = true;
  }
  return up_ ? Ramp(x, t_[0], t_[1]) : Ramp(x, t_[2], t_[3]);
}

// ---- gain and offset ----

void GazeApplyGainOffset_c(float* p, float* q, int w, int h) {
  // Plane 0 of q is the gain, plane 1 is added and plane 2 subtracted, the same for all three
  // colours. As DoCorrection makes the three weights sum to 1, the result mixes the pixel with
  // white (+1) and black (-1): weights 0.75, 0.25, 0 turn a pixel of 0 into 0.25.
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    float g = q[i];
    float d = q[n + i] - q[2 * n + i];
    p[i] = g * p[i] + d;
    p[n + i] = g * p[n + i] + d;
    p[2 * n + i] = g * p[2 * n + i] + d;
  }
}

// Changes planes in place and leaves the weights for the caller to free. Null pointers or an empty
// size make it return with nothing done. The kernel is chosen at run time, so a change to the
// formula has to be made in both versions.
void GazeApplyGainOffset(float* planes, float* weights, int w, int h) {
  if (planes == nullptr || weights == nullptr || w < 1 || h < 1) return;
  if (NoteKernel(ChooseKernelPath(false)) == KernelPath::kAVX2) return GazeApplyGainOffset_avx(planes, weights, w, h);
  GazeApplyGainOffset_c(planes, weights, w, h);
}

// ---- the object ----

VEKGazeCorrection::VEKGazeCorrection() {
  input_blob_name_ = kInputName;
  input_width_ = kModelW;
  input_height_ = kModelH;
  // Two RGB pictures, the eye to correct and the other one, three channels each.
  input_channels_ = 6;
}

VEKGazeCorrection::~VEKGazeCorrection() {
  // An object whose Init failed half-way (the flat Create deletes it without Uninit) still
  // releases its engine.
  ReleaseBuffers();
  // Uninit leaves engine_ null, so an object that was shut down properly does not destroy it
  // twice.
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
}

// The index is clamped: -1 reads unit 0 and 7 reads unit 4.
const GazeHysteresis& VEKGazeCorrection::Unit(int index) const { return units_[std::min(std::max(index, 0), 4)]; }

void VEKGazeCorrection::ReleaseBuffers() {
  VEKFreeT(base_grid_, &pool_);
  VEKFreeT(window_, &pool_);
  // The loops bind references so that VEKFreeT gets the fields themselves and not copies.
  // DoCorrection allocates a buffer when its field is null, so a freed field must read as null.
  for (float*& p : planes_) VEKFreeT(p, &pool_);
  for (unsigned char*& c : crops_) VEKFreeT(c, &pool_);
  for (float*& f : flow_history_) VEKFreeT(f, &pool_);
}

VEKErrorCode_ VEKGazeCorrection::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init !");
    return VEK_ERR_WRONG_STATE;
  }
  // Each failure below returns with the state still busy. Such an object is refused by Init,
  // Process and Uninit alike and can just be deleted, as the flat create does.
  state_ = VEK_STATE_BUSY;

  std::string config_path = ModelDirFile(model_dir, "config.json");
  std::ifstream config;
  OpenIfstreamUtf8(config, config_path, std::ios::in);
  if (!config.is_open() || config.fail()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no config file[%s]", config_path.c_str());
    return VEK_ERR_MODEL_MISSING;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  Json::parseFromStream(builder, config, &root, &errors);  // a file that does not parse reads as empty
  // The lookups by key below need an object, so a file holding an array, say, is treated like an
  // empty one.
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  const Json::Value& version = root["version"];
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "model version %s", version.isString() ? version.asCString() : "");
  const Json::Value& qo = root["qo_net"];
  // A missing entry means false, and a number counts as true unless it is zero. Text is refused.
  // The flag doubles the flow scale in DoCorrection.
  if (qo.isNull()) {
    qo_net_ = false;
  } else if (qo.isBool() || qo.isNumeric()) {
    qo_net_ = qo.asBool();
  } else {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "qo_net is neither a bool nor a number");
    return VEK_ERR_INVALID_PARAM;
  }

  context_ = ctx;
  model_dir_ = model_dir;
  std::string param, bin;
  if (!ConfirmModelFile(ModelDirFile(model_dir, "model"), param, bin)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "found no model file !!!");
    return VEK_ERR_MODEL_MISSING;
  }

  const char* input_names[] = {kInputName};
  const char* output_names[] = {kFlowName, kWeightName};
  // NCHW order: batch, channels, then height before width.
  const int input_dims[] = {1, 6, kModelH, kModelW};
  VEKModelEngineParam_ record;
  // Fields that are not set below, among them remote when the setting is off, must read as zero.
  std::memset(&record, 0, sizeof(record));
  // The record holds bare pointers into local strings and arrays, so these have to live until
  // VEKModelEngineCreate has returned. The container key is kept in a field instead.
  record.model_file = param.c_str();
  record.weight_file = bin.c_str();
  record.input_names = input_names;
  record.input_count = 1;
  record.output_names = output_names;
  record.output_count = 2;
  record.fixed_word = 1;
  record.input_dims = input_dims;
  record.running_mode = mode;
  record.input_data_code = VEK_DATA_FLOAT_NCHW;
  record.output_data_code = VEK_DATA_FLOAT_NCHW;

  std::string remote;
  if (VEKBizConfig::GetInstance()->GetBizKVConfig("gaze_remote_calc", remote) == VEK_OK) {
    // Just the text "1" turns the remote engine on; with a different value or no setting
    // record.remote stays 0.
    if (remote == "1") {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gaze remote enable");
      record.remote = 1;
      record.remote_timeout_ms = kDefaultRemoteTimeoutMs;
      std::string timeout;
      if (VEKBizConfig::GetInstance()->GetBizKVConfig("gaze_remote_calc_init_timeout", timeout) == VEK_OK &&
          !timeout.empty()) {
        // stoi throws on text without a leading number or beyond int; caught here, that keeps the
        // default instead of failing Init. It reads leading digits, so "300ms" gives 300.
        try {
          record.remote_timeout_ms = std::stoi(timeout);
        } catch (const std::invalid_argument&) {
          VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the init_time_out_str:%s is not number", timeout.c_str());
        } catch (const std::out_of_range&) {
          VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the init_time_out_str:%s is out of range", timeout.c_str());
        }
      }
      if (VEKBizConfig::GetInstance()->GetBizKVConfig("vek_gaze_container_proc_key", container_key_) == VEK_OK &&
          !container_key_.empty()) {
        record.container_key = container_key_.c_str();
      }
    } else {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gaze remote disable");
    }
  }

  ReleaseBuffers();
  // A count of 0 makes the first corrected frame start a new flow history.
  frame_count_[0] = frame_count_[1] = 0;
  size_small_ = size_full_ = 0;
  window_w_ = kModelW;
  window_h_ = kModelH;
  model_w_ = kModelW;
  model_h_ = kModelH;
  border_ = 1;
  padded_w_ = kWorkW + 2;
  padded_h_ = kWorkH + 2;

  base_grid_ = Take<float>(2 * kWorkPlane, &pool_);
  window_ = Take<float>(kModelPlane, &pool_);
  float* mask = Take<float>(kModelPlane, &pool_);
  if (base_grid_ == nullptr || window_ == nullptr || mask == nullptr) {
    // mask is a local buffer that ReleaseBuffers does not know, so it is given back here; the
    // other two are fields and wait for the destructor.
    VEKFreeT(mask, &pool_);
    return VEK_ERR_NO_MEMORY;
  }
  // This grid serves crops that are scaled to the work size. Smaller crops get a grid of their own
  // in DoCorrection, since the spacing depends on the size.
  BuildBaseGrid(work_w_, work_h_, base_grid_);

  // Unit 0 judges eye openness, units 1 to 3 the head angles and unit 4 the pupil position. Unit 0
  // has very steep ramps and acts almost as a switch: it comes on above 0.0401 and goes off below
  // 0.0299.
  units_[0].SetThresholds(0.0299f, 0.03f, 0.04f, 0.0401f);
  for (int i = 1; i <= 3; ++i) units_[i].SetThresholds(0.01f, 0.05f, 0.45f, 0.5f);
  units_[4].SetThresholds(0.399f, 0.4f, 0.6f, 0.601f);
  for (GazeHysteresis& unit : units_) unit.Reset();
  // The same number as the lowest threshold of unit 0; GetPupilRate relies on the two being equal.
  pupil_gate_ = 0.0299f;

  // The window: an ellipse of ones, softened by an 11-tap Gaussian.
  const float a = 0.44444445f, b = 0.3888889f;
  // Both coordinates run from -0.5 to 0.5. On the middle rows columns 4 to 59 lie inside the
  // ellipse, so before the blur four columns on each side are zero.
  for (int y = 0; y < window_h_; ++y) {
    float fy = static_cast<float>(y) / 31.f - 0.5f;
    for (int x = 0; x < window_w_; ++x) {
      float fx = static_cast<float>(x) / 63.f - 0.5f;
      mask[y * window_w_ + x] = (fy * fy / (b * b) + fx * fx / (a * a) <= 1.f) ? 1.f : 0.f;
    }
  }
  GaussianBlurFloat(mask, window_, window_w_, window_h_, 1, 11, 0.f, BORDER_REFLECT_101, &pool_);
  VEKFreeT(mask, &pool_);

  VEKErrorCode_ ret = VEKModelEngineCreate(ctx, &record, &engine_);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "CreateVEKModelEngine fail !!!");
    return ret;
  }
  // The buffers are fixed at the model's 64 x 32: outputs of another shape are refused.
  const struct {
    const char* name;
    int channels;
  } outputs[] = {{kFlowName, 2}, {kWeightName, 3}};
  for (const auto& out : outputs) {
    int dims[4] = {0, 0, 0, 0};
    // If this call fails the engine stays in its field and the destructor releases it.
    ret = VEKModelEngineGetBlobDimension(engine_, out.name, dims);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "GetBlobDimension fail !!!");
      return ret;
    }
    if (dims[0] != 1 || dims[1] != out.channels || dims[2] != kModelH || dims[3] != kModelW) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "blob %s is [%d,%d,%d,%d], not [1,%d,%d,%d]", out.name, dims[0], dims[1],
             dims[2], dims[3], out.channels, kModelH, kModelW);
      VEKModelEngineDestroy(engine_);
      engine_ = nullptr;
      return VEK_ERR_WRONG_STATE;
    }
  }
  // Set last, so that Process cannot run before the output shapes are known to fit the buffers.
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

// The score scales the openness rate: 0.5 gives nothing, 0.65 half, and 0.8 or more all of it. The
// unit is asked before the score is looked at, so its state follows the openness even in frames
// with a poor score. A -1 from the unit stays negative when the score is above 0.5.
float VEKGazeCorrection::GetCorrectionRate(float eye, float score) {
  float u = units_[0].Evaluate(eye);
  // A score that is no number corrects nothing.
  if (!(score >= 0.5f)) return u * 0.f;
  if (score <= 0.8f) return u * ((score - 0.5f) / 0.3f);
  return u * 1.f;
}

// Each angle becomes a closeness of 1 at 0 degrees and 0 at 30, and the three unit answers are
// multiplied, so one turned axis is enough to stop the correction. A unit comes on within 15
// degrees, gives the full rate up to 28.5 while on, and fades out towards 29.7.
float VEKGazeCorrection::GetHeadposeRate(float a1, float a2, float a3) {
  const float angles[3] = {a1, a2, a3};
  float f[3];
  for (int i = 0; i < 3; ++i) {
    float a = angles[i];
    if (a >= -30.f && a <= 30.f) {
      f[i] = units_[1 + i].Evaluate(a >= 0.f ? 1.f - a / 30.f : 1.f - a / -30.f);
    } else {
      // An angle beyond 30 degrees, or NaN, gives 0 without asking the unit, whose state stays as
      // it was.
      f[i] = 0.f;
    }
  }
  return (f[1] * f[0]) * f[2];
}

// Compares the distances of points 16 and 17 to two reference points each, and lets the more
// uneven pair decide: distances 3 and 4 give 0.75, which is above 0.601 and switches unit 4 on.
// The array needs at least 18 points.
float VEKGazeCorrection::GetPupilRate(const _VEKPointF* p, float eye) {
  float d1 = Distance(p[0], p[16]), d2 = Distance(p[4], p[16]);
  float d3 = Distance(p[12], p[17]), d4 = Distance(p[8], p[17]);
  float m = std::min(Ratio(d1, d2), Ratio(d3, d4));
  // Below the gate unit 0 already yields no positive rate, so this 1 lets no correction through;
  // it merely keeps unit 4 from being updated.
  if (eye < pupil_gate_) return 1.f;
  return units_[4].Evaluate(m);
}

// Corrects both eyes in the caller's buffer. Arguments are checked first, then the rates are
// worked out, then each eye goes through GazeCorrection. VEK_OK means that the frame was
// acceptable, not that an eye was changed: a rate too low or a failed model run also ends with it.
VEKErrorCode_ VEKGazeCorrection::Process(unsigned char* img, int width, int height, _VEKImgFmt fmt,
                                         GazeParams& params) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  if (fmt != VEKIMGFMT_NV12 && fmt != VEKIMGFMT_NV12_VIDEORANGE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "imgfmt is not support![%d]", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  // NV12 has one chroma pair for every 2 x 2 pixels, hence the even sizes. The product is formed
  // in 64 bits so that it cannot overflow before the comparison.
  if (img == nullptr || width < 2 || height < 2 || (width & 1) || (height & 1) ||
      static_cast<int64_t>(width) * height > kMaxFramePixels) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gaze frame is invalid [%p,%d,%d]", static_cast<void*>(img), width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  // Both crops are taken at the first eye's crop size; they must lie inside the frame.
  const _VEKRect& e1 = params.first_eye;
  const _VEKRect& e2 = params.second_eye;
  // Rounded down to even for the chroma plane: a width of 101 gives a crop of 100.
  const int cw = (e1.width / 2) * 2, ch = (e1.height / 2) * 2;
  auto fits = [&](const _VEKRect& r) {
    // The crop is subtracted from the frame size instead of added to left, so a huge left cannot
    // overflow.
    return r.width >= 2 && r.height >= 2 && r.left >= 0 && r.top >= 0 && r.left <= width - cw && r.top <= height - ch;
  };
  if (cw < 2 || ch < 2 || !fits(e1) || !fits(e2)) {
    // The row of corrected frames is broken, so the next one must not be smoothed with old flow.
    frame_count_[0] = frame_count_[1] = 0;
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gaze eye rects out of frame [%d,%d,%d,%d] [%d,%d,%d,%d] in [%d,%d]", e1.top,
           e1.left, e1.width, e1.height, e2.top, e2.left, e2.width, e2.height, width, height);
    return VEK_ERR_INVALID_PARAM;
  }

  const float o1 = params.first_openness, o2 = params.second_openness;
  // std::min could hide a NaN in one of the two values, so both are checked first. The NaN then
  // makes unit 0 answer -1, and neither eye is corrected. Otherwise the less open eye decides for
  // both.
  const float eye = std::isfinite(o1) && std::isfinite(o2) ? std::min(o1, o2) : NAN;
  const float hp = GetHeadposeRate(params.angles[0], params.angles[1], params.angles[2]);
  const float pr = GetPupilRate(params.landmarks, eye);
  const float c1 = GetCorrectionRate(eye, params.first_score);
  // Unit 0 sees the same openness again, which leaves its state unchanged; the two rates differ by
  // the score alone.
  const float c2 = GetCorrectionRate(eye, params.second_score);
  const float r1 = (c1 * hp) * pr;
  const float r2 = (c2 * hp) * pr;

  // Tells GazeCorrection to cut both crops now; the call for the second eye then uses them again,
  // so the order of the two calls below matters.
  first_call_ = true;
  // The two size classes for the crop buffers. A 1280 x 720 frame gives 102400 and 921600.
  size_small_ = width * height / 9;
  size_full_ = width * height;
  crop_w_ = cw;
  crop_h_ = ch;
  // A unit that answered -1 (bad input) corrects nothing, even where two of them would multiply
  // to a positive rate.
  bool valid = c1 >= 0.f && c2 >= 0.f && hp >= 0.f && pr >= 0.f;
  // The lower rate decides for both eyes: with 0.5 and 0 neither is touched.
  if (valid && std::min(r1, r2) > kRateGate) {
    if (GazeCorrection(img, fmt, width, height, e1, e2, r1, true)) {
      // Counts only frames where this eye was really changed, since a count above 0 promises
      // DoCorrection a valid flow history.
      frame_count_[0] = frame_count_[0] + 1 > kMaxFrameCount ? 1 : frame_count_[0] + 1;
    }
    if (GazeCorrection(img, fmt, width, height, e2, e1, r2, false)) {
      frame_count_[1] = frame_count_[1] + 1 > kMaxFrameCount ? 1 : frame_count_[1] + 1;
    }
  } else {
    frame_count_[0] = frame_count_[1] = 0;
  }
  return VEK_OK;
}

// To be called when the next frame does not continue the last one. The history buffers stay
// allocated; with a count of 0 their content is overwritten before it is used.
void VEKGazeCorrection::ClearFrame() {
  frame_count_[0] = frame_count_[1] = 0;
  for (GazeHysteresis& unit : units_) unit.Reset();
}

// Works from the ready state alone. Going back to VEK_STATE_NONE is what allows a new Init on the
// same object.
VEKErrorCode_ VEKGazeCorrection::Uninit() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init !");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_BUSY;
  ReleaseBuffers();
  if (engine_ != nullptr) VEKModelEngineDestroy(engine_);
  engine_ = nullptr;
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

// ---- one eye ----

void VEKGazeCorrection::NormInput(unsigned char* src, float* dst, unsigned w, unsigned h, unsigned c) {
  // Turns interleaved bytes into one float plane per channel. The branch for three channels gives
  // the same result as the general loop below it.
  const size_t plane = static_cast<size_t>(w) * h;
  const float* table = kByteToFloat.v;
  if (c == 3) {
    float* d0 = dst;
    float* d1 = dst + plane;
    float* d2 = dst + 2 * plane;
    for (size_t i = 0; i < plane; ++i) {
      d0[i] = table[src[3 * i]];
      d1[i] = table[src[3 * i + 1]];
      d2[i] = table[src[3 * i + 2]];
    }
    return;
  }
  for (size_t i = 0; i < plane; ++i) {
    for (unsigned k = 0; k < c; ++k) dst[k * plane + i] = table[src[i * c + k]];
  }
}

// The way back from NormInput: separate planes of floats to interleaved bytes.
void VEKGazeCorrection::RecoverOutput(float* src, unsigned char* dst, unsigned w, unsigned h, unsigned c) {
  const size_t plane = static_cast<size_t>(w) * h;
  if (c == 3) {
    const float* s0 = src;
    const float* s1 = src + plane;
    const float* s2 = src + 2 * plane;
    for (size_t i = 0; i < plane; ++i) {
      dst[3 * i] = FloatToByte(s0[i]);
      dst[3 * i + 1] = FloatToByte(s1[i]);
      dst[3 * i + 2] = FloatToByte(s2[i]);
    }
    return;
  }
  for (size_t i = 0; i < plane; ++i) {
    for (unsigned k = 0; k < c; ++k) dst[i * c + k] = FloatToByte(src[k * plane + i]);
  }
}

void VEKGazeCorrection::CropEyeRGB(unsigned char* img, _VEKImgFmt fmt, int w, int h, unsigned char* dst, int left,
                                   int top, int cw, int ch) {
  const int s = SizeClass(cw, ch);
  // NV12 needs one and a half bytes per pixel: a full luma plane and half as much chroma.
  auto* nv = Take<unsigned char>(static_cast<size_t>(s) * 3 / 2, &pool_);
  if (nv == nullptr) return;
  CropImg(img, w, h, 1, left, top, cw, ch, nv);
  // The chroma plane is handled as a picture of half size with two bytes per pixel. A crop at left
  // 101, top 51 starts at pair 50 in chroma row 25.
  CropImg(img + static_cast<size_t>(w) * h, w / 2, h / 2, 2, left >> 1, top >> 1, cw / 2, ch / 2,
          nv + static_cast<size_t>(cw) * ch);
  CvtColor(nv, fmt, dst, VEKIMGFMT_RGB, cw, ch);
  VEKFreeT(nv, &pool_);
}

// Scales the same soft ellipse twice, once for luma and once for the half-size chroma plane, so
// both fade at the same places of the eye.
void VEKGazeCorrection::GetBlendingMask(int cw, int ch, float* mask, float* half_mask) {
  ResizeFast(window_, window_w_, window_h_, mask, cw, ch, 1, &pool_, VEKDATATYPE_F32);
  ResizeFast(window_, window_w_, window_h_, half_mask, cw / 2, ch / 2, 1, &pool_, VEKDATATYPE_F32);
}

// Mixes the corrected crop into the frame. Where the mask is 0 the frame keeps its pixel, so the
// edge of the crop does not show as a hard line. Mask values have to lie between 0 and 1 for the
// result to fit a byte.
void VEKGazeCorrection::BlendingWindowNV12(unsigned char* crop, int left, int top, int cw, int ch, unsigned char* img,
                                           int w, int h, float* mask, float* half_mask) {
  for (int y = 0; y < ch; ++y) {
    unsigned char* row = img + static_cast<size_t>(top + y) * w + left;
    for (int x = 0; x < cw; ++x) {
      float m = mask[y * cw + x];
      float c = crop[y * cw + x];
      float f = row[x];
      // Adding 0.5 before the cut rounds to nearest. Crop 200, frame 100 and mask 0.25 give 125.
      row[x] = static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * m + (1.f - m) * f) + 0.5));
    }
  }
  if (ch < 2) return;
  const unsigned char* crop_uv = crop + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < ch / 2; ++y) {
    // An odd left is moved to the start of its chroma pair, 101 to 100, the place where CropEyeRGB
    // took the chroma from. Otherwise U and V would change places.
    unsigned char* row = img + static_cast<size_t>(w) * h + static_cast<size_t>(top / 2 + y) * w + (left & ~1);
    for (int k = 0; k < cw / 2; ++k) {
      float m = half_mask[y * (cw / 2) + k];
      // U and V of one pair share a single mask value.
      for (int j = 0; j < 2; ++j) {
        float c = crop_uv[y * cw + 2 * k + j];
        float f = row[2 * k + j];
        row[2 * k + j] = static_cast<unsigned char>(static_cast<int>(static_cast<double>(c * m + f * (1.f - m)) + 0.5));
      }
    }
  }
}

// Handles one eye from crop to blend and returns true only if the frame was changed. The crops
// outlive the first call, since the second eye is corrected from pixels cut before the first one
// was blended in, even where the two areas overlap.
bool VEKGazeCorrection::GazeCorrection(unsigned char* img, _VEKImgFmt fmt, int w, int h, _VEKRect eye,
                                       _VEKRect other, float rate, bool mirrored) {
  // The second eye works on the crop taken at its place in the first call, at that call's size.
  const int cw = crop_w_, ch = crop_h_;
  const int s = SizeClass(cw, ch);
  const size_t rgb_bytes = static_cast<size_t>(s) * 3;
  if (first_call_) {
    for (unsigned char*& c : crops_) {
      // The crop size can differ from frame to frame, so the buffers are taken anew for each
      // frame.
      VEKFreeT(c, &pool_);
      c = Take<unsigned char>(rgb_bytes, &pool_);
    }
    if (crops_[0] == nullptr || crops_[1] == nullptr) return false;
    CropEyeRGB(img, fmt, w, h, crops_[0], eye.left, eye.top, cw, ch);
    CropEyeRGB(img, fmt, w, h, crops_[1], other.left, other.top, cw, ch);
  } else {
    if (crops_[0] == nullptr || crops_[1] == nullptr) return false;
    // Afterwards crops_[0] is again the eye to correct, as the code below expects.
    std::swap(crops_[0], crops_[1]);
  }

  bool corrected = false;
  if (mirrored) {
    auto* m0 = Take<unsigned char>(rgb_bytes, &pool_);
    auto* m1 = Take<unsigned char>(rgb_bytes, &pool_);
    if (m0 != nullptr && m1 != nullptr) {
      // Both pictures are mirrored for the first eye, but only m0 is turned back, because
      // DoCorrection writes its result into its first argument.
      FlipImg(crops_[0], cw, ch, 3, m0);
      FlipImg(crops_[1], cw, ch, 3, m1);
      corrected = DoCorrection(m0, m1, cw, ch, rate, true);
      if (corrected) FlipImg(m0, cw, ch, 3, crops_[0]);
    }
    VEKFreeT(m0, &pool_);
    VEKFreeT(m1, &pool_);
  } else {
    corrected = DoCorrection(crops_[0], crops_[1], cw, ch, rate, false);
  }

  if (corrected) {
    auto* nv = Take<unsigned char>(static_cast<size_t>(s) * 3 / 2, &pool_);
    auto* mask = Take<float>(static_cast<size_t>(s), &pool_);
    // Half the width times half the height, so a quarter of the floats.
    auto* half = Take<float>(static_cast<size_t>(s) / 4, &pool_);
    if (nv != nullptr && mask != nullptr && half != nullptr) {
      CvtColor(crops_[0], VEKIMGFMT_RGB, nv, fmt, cw, ch);
      GetBlendingMask(cw, ch, mask, half);
      BlendingWindowNV12(nv, eye.left, eye.top, cw, ch, img, w, h, mask, half);
    } else {
      corrected = false;
    }
    VEKFreeT(nv, &pool_);
    VEKFreeT(mask, &pool_);
    VEKFreeT(half, &pool_);
  }
  // The second call ends the frame, and nothing needs the crops after it.
  if (!first_call_) {
    for (unsigned char*& c : crops_) VEKFreeT(c, &pool_);
  }
  first_call_ = false;
  return corrected;
}

// Runs the network on both eyes, then bends the eye picture along the resulting flow and adjusts
// its brightness, writing the result over eye. It returns false when a buffer is missing or the
// network fails; eye then still holds its old pixels.
bool VEKGazeCorrection::DoCorrection(unsigned char* eye, unsigned char* other, int cw, int ch, float rate,
                                     bool mirrored) {
  const int s = SizeClass(cw, ch);
  // One side over the limit is enough: 140 x 40 is worked at 128 x 64, while 100 x 50 keeps its
  // own size.
  const bool large = cw > kWorkW || ch > kWorkH;
  const int ww = large ? kWorkW : cw, wh = large ? kWorkH : ch;
  const size_t wplane = static_cast<size_t>(ww) * wh;

  float* full = Take<float>(static_cast<size_t>(s) * 3, &pool_);
  float* input = Take<float>(6 * kModelPlane, &pool_);
  float* flow = Take<float>(2 * kModelPlane, &pool_);
  float* weights = Take<float>(3 * kModelPlane, &pool_);
  float* work = Take<float>(3 * kWorkPlane, &pool_);
  float* work_flow = Take<float>(2 * kWorkPlane, &pool_);
  float* work_weights = Take<float>(3 * kWorkPlane, &pool_);
  float* grid = Take<float>(2 * kWorkPlane, &pool_);
  float* own_grid = large ? nullptr : Take<float>(2 * kWorkPlane, &pool_);
  float* padded = Take<float>(3 * kPaddedPlane, &pool_);
  float* warped = Take<float>(3 * kWorkPlane, &pool_);
  auto* bytes = large ? Take<unsigned char>(3 * kWorkPlane, &pool_) : nullptr;
  auto* small0 = Take<unsigned char>(3 * kModelPlane, &pool_);
  auto* small1 = Take<unsigned char>(3 * kModelPlane, &pool_);
  const int history = mirrored ? 0 : 1;
  // One history per eye, as the first eye's flow belongs to a mirrored picture. These buffers last
  // from frame to frame.
  if (flow_history_[history] == nullptr) flow_history_[history] = Take<float>(2 * kModelPlane, &pool_);
  if (first_call_) {
    for (int i = 0; i < 4; ++i) {
      if (planes_[i] == nullptr) planes_[i] = Take<float>(3 * kModelPlane, &pool_);
    }
  }
  // All buffers are tested together, so that success and failure both pass through the same
  // release code at the end.
  bool ok = full && input && flow && weights && work && work_flow && work_weights && grid && (large || own_grid) &&
            padded && warped && (!large || bytes) && small0 && small1 && flow_history_[history] && planes_[0] &&
            planes_[1] && planes_[2] && planes_[3];

  if (ok) {
    NormInput(eye, full, cw, ch, 3);
    const size_t set = 3 * kModelPlane;
    if (first_call_) {
      ResizeFast(eye, cw, ch, small0, kModelW, kModelH, 3, &pool_, VEKDATATYPE_U8);
      ResizeFast(other, cw, ch, small1, kModelW, kModelH, 3, &pool_, VEKDATATYPE_U8);
      NormInput(small0, planes_[0], kModelW, kModelH, 3);
      NormInput(small1, planes_[1], kModelW, kModelH, 3);
      // The eye to correct fills the first three channels, the other eye the last three.
      std::memcpy(input, planes_[0], set * sizeof(float));
      std::memcpy(input + set, planes_[1], set * sizeof(float));
    } else {
      // The planes kept from the first call are mirrored, and flipping them gives the upright
      // pictures without another resize. planes_[3] is the second eye, now the one to correct, so
      // it goes in first. The parameter other is not read in this call.
      FlipImgFloat_chw(planes_[0], kModelW, kModelH, 3, planes_[2]);
      FlipImgFloat_chw(planes_[1], kModelW, kModelH, 3, planes_[3]);
      std::memcpy(input, planes_[3], set * sizeof(float));
      std::memcpy(input + set, planes_[2], set * sizeof(float));
    }

    float* inputs[] = {input};
    float* outputs[] = {flow, weights};
    VEKErrorCode_ ret = VEKModelEngineDoProcess(engine_, inputs, outputs);
    if (ret != VEK_OK) {
      // The eye stays as it is and its flow history unchanged.
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, "gaze model run fail, ret:%d", ret);
      ok = false;
    }
  }

  if (ok) {
    float* hist = flow_history_[history];
    const float* used = flow;
    if (frame_count_[history] == 0) {
      std::memcpy(hist, flow, 2 * kModelPlane * sizeof(float));
    } else {
      // A running mean with a quarter of the new flow: history 4 and flow 8 give 5. This damps
      // jitter between frames.
      for (int i = 0; i < 2 * kModelPlane; ++i) hist[i] = flow[i] * 0.25f + hist[i] * 0.75f;
      used = hist;
    }
    // The cube makes the brightness change fade faster than the warp. At rate 0.5 the factor is
    // 0.125, so weights of 0.4 and 0.2 shrink to 0.05 and 0.025, and the pixel keeps the remaining
    // 0.925.
    const float c = rate * rate * rate;
    float* s0 = weights;
    float* s1 = weights + kModelPlane;
    float* s2 = weights + 2 * kModelPlane;
    for (int i = 0; i < kModelPlane; ++i) {
      s1[i] = s1[i] * c;
      s2[i] = s2[i] * c;
      s0[i] = (1.f - s1[i]) - s2[i];
    }

    const float* planes = full;
    const float* base = base_grid_;
    if (large) {
      // The picture is planar here, so each colour is scaled as a picture with one channel.
      for (int k = 0; k < 3; ++k) {
        ResizeFast(full + static_cast<size_t>(k) * cw * ch, cw, ch, work + k * wplane, ww, wh, 1, &pool_,
                   VEKDATATYPE_F32);
      }
      planes = work;
    } else {
      BuildBaseGrid(ww, wh, own_grid);
      base = own_grid;
    }
    for (int k = 0; k < 2; ++k) {
      ResizeFast(const_cast<float*>(used) + k * kModelPlane, kModelW, kModelH, work_flow + k * wplane, ww, wh, 1,
                 &pool_, VEKDATATYPE_F32);
    }
    for (int k = 0; k < 3; ++k) {
      ResizeFast(weights + k * kModelPlane, kModelW, kModelH, work_weights + k * wplane, ww, wh, 1, &pool_,
                 VEKDATATYPE_F32);
    }

    const float k = qo_net_ ? rate * 2.f : rate;
    // The flow is divided by the model's size, not the work size, so it needs no rescaling after
    // the resize above. A flow of 6.4 at rate 0.5 moves x by 0.05 on the axis from -1 to 1, or by
    // 0.1 with qo_net_ set.
    const float kx = k / static_cast<float>(model_w_), ky = k / static_cast<float>(model_h_);
    for (size_t i = 0; i < wplane; ++i) {
      // The clamp keeps the sampling point on the picture, however large the flow is.
      grid[i] = std::min(std::max(kx * work_flow[i] + base[i], -1.f), 1.f);
      grid[wplane + i] = std::min(std::max(ky * work_flow[wplane + i] + base[wplane + i], -1.f), 1.f);
    }

    const int pw = ww + 2, ph = wh + 2;
    const size_t pplane = static_cast<size_t>(pw) * ph;
    // Leaves a border of zeros, one pixel wide, around each plane: a pixel at (x, y) lands at (x +
    // 1, y + 1), and a 100 x 50 picture takes 102 x 52.
    std::memset(padded, 0, 3 * pplane * sizeof(float));
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < wh; ++y) {
        std::memcpy(padded + p * pplane + static_cast<size_t>(y + 1) * pw + 1, planes + p * wplane + y * ww,
                    ww * sizeof(float));
      }
    }
    GridSampler(padded, 3, ww, wh, grid, 2, warped, 3);
    GazeApplyGainOffset(warped, work_weights, ww, wh);
    if (large) {
      RecoverOutput(warped, bytes, ww, wh, 3);
      // Brings the work picture back to the crop size. Small crops were never scaled, so they are
      // written to eye directly.
      ResizeFast(bytes, ww, wh, eye, cw, ch, 3, &pool_, VEKDATATYPE_U8);
    } else {
      RecoverOutput(warped, eye, cw, ch, 3);
    }
  }

  for (float* p : {full, input, flow, weights, work, work_flow, work_weights, grid, own_grid, padded, warped}) {
    VEKFreeT(p, &pool_);
  }
  for (unsigned char* p : {bytes, small0, small1}) VEKFreeT(p, &pool_);
  // The planes are shared by the two calls of one frame and go back after the second;
  // flow_history_ is kept.
  if (!first_call_) {
    for (float*& p : planes_) VEKFreeT(p, &pool_);
  }
  return ok;
}

}  // namespace vek

// ---- flat API ----

VEKErrorCode_ VEKGazeCorrectionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr) return VEK_ERR_INVALID_PARAM;
  *out = nullptr;
  // Checked before Init is called, because the conversion to std::string does not allow a null
  // pointer.
  if (model_dir == nullptr) return VEK_ERR_INVALID_PARAM;
  try {
    auto* object = new vek::VEKGazeCorrection();
    VEKErrorCode_ ret = object->Init(ctx, model_dir, mode);
    if (ret != VEK_OK) {
      delete object;
      return ret;
    }
    *out = object;
    return VEK_OK;
  } catch (const std::bad_alloc&) {
    return VEK_ERR_NO_MEMORY;
  } catch (const std::exception& e) {
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "create failed: %s", e.what());
    return VEK_ERR_WRONG_STATE;
  }
}

VEKErrorCode_ VEKGazeCorrectionProcess(VEKHANDLE h, unsigned char* img, int width, int height, _VEKImgFmt fmt,
                                       const void* params) {
  if (h == nullptr || params == nullptr) return VEK_ERR_INVALID_PARAM;
  vek::GazeParams copy;
  // Process works on a copy, so the caller's block is not changed and needs no special alignment.
  // It must be at least sizeof(GazeParams) bytes long.
  std::memcpy(&copy, params, sizeof(copy));
  return static_cast<vek::VEKGazeCorrection*>(h)->Process(img, width, height, fmt, copy);
}

VEKErrorCode_ VEKGazeCorrectionClearFrame(VEKHANDLE h) {
  // A null handle is accepted and also answers VEK_OK.
  if (h != nullptr) static_cast<vek::VEKGazeCorrection*>(h)->ClearFrame();
  return VEK_OK;
}

// Destroying null is a successful no-op. Otherwise the object is deleted whatever Uninit answers,
// and the handle must not be used again.
VEKErrorCode_ VEKGazeCorrectionDestroy(VEKHANDLE h) {
  if (h == nullptr) return VEK_OK;
  auto* object = static_cast<vek::VEKGazeCorrection*>(h);
  VEKErrorCode_ ret = object->Uninit();
  delete object;
  return ret;
}
