// Touch-point smoothing: a four-state Kalman filter in single precision, every operation in the
// order written below, so that results are reproducible to the bit.
#include "vek/vektouchtracker.h"

#include <climits>
#include <cmath>

#include "framework/vekfeature_common.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
// Smooths a stream of touch points with a Kalman filter whose state is a position and a velocity
// for x and y. The flat functions at the end turn a handle into a tracker and call its methods.
// Init ends in Reset, which builds the matrices for a dt. Each point then goes through Process,
// which runs Predict before Update and hands back either the raw point or the filtered position.
// The state, its covariance and the point count carry over from point to point until Reset starts
// afresh.
constexpr char kTag[] = "VEKTOUCHTRACKER";
constexpr char kSource[] = "vektouchtracker";
constexpr int kSeedPoints = 3;

bool SideFits(int side) { return side >= 1 && side <= TrackerMatrix::kMaxSide; }

// The smoothing start for dt; dt is a finite number here.
int32_t SmoothingStart(float dt) {
  // Zero and negative dt also land here. A larger dt delays the first smoothed answer: 2.5 gives
  // 22.
  if (dt <= 1.f) return 10;
  if (dt <= 2.f) return 12;
  if (dt <= 3.f) return 22;
  return 40;
}
}  // namespace

// ---- TrackerMatrix ----

TrackerMatrix::TrackerMatrix(int rows, int cols) {
  // A refused side leaves both sides at their defaults, so no matrix ever has just one side set.
  if (!SideFits(rows) || !SideFits(cols)) return;
  rows_ = rows;
  cols_ = cols;
}

TrackerMatrix TrackerMatrix::Identity(int n) {
  TrackerMatrix m(n, n);
  for (int i = 0; i < m.rows_; ++i) m.at(i, i) = 1.f;
  return m;
}

namespace {
// out (rows x cols) = a (rows x inner) x b (inner x cols), packed row by row. Each element sums its
// products from k = 0 up, starting at 0; the k-outer loop keeps that order for every element while
// the elements of a row are computed side by side.
template <int Rows, int Inner, int Cols>
void MultiplyFixed(const float* a, const float* b, float* out) {
  for (int i = 0; i < Rows * Cols; ++i) out[i] = 0.f;
  for (int i = 0; i < Rows; ++i) {
    for (int k = 0; k < Inner; ++k) {
      const float aik = a[i * Inner + k];
      for (int j = 0; j < Cols; ++j) out[i * Cols + j] += aik * b[k * Cols + j];
    }
  }
}

// Uses the same loop order as MultiplyFixed, so a shape moved between the two keeps its order of
// additions and with it its rounding.
void MultiplyAny(const float* a, const float* b, float* out, int rows, int inner, int cols) {
  for (int i = 0; i < rows * cols; ++i) out[i] = 0.f;
  for (int i = 0; i < rows; ++i) {
    for (int k = 0; k < inner; ++k) {
      const float aik = a[i * inner + k];
      for (int j = 0; j < cols; ++j) out[i * cols + j] += aik * b[k * cols + j];
    }
  }
}
}  // namespace

TrackerMatrix TrackerMatrix::operator*(const TrackerMatrix& b) const {
  // Shapes that do not match give an empty matrix without a log line, and the emptiness passes on
  // through every later product, sum or difference.
  if (empty() || b.empty() || cols_ != b.rows_) return TrackerMatrix();
  TrackerMatrix out(rows_, b.cols_);
  // The filter's shapes get unrolled kernels.
  switch (rows_ * 100 + cols_ * 10 + b.cols_) {
    // The key is made of rows, columns and the columns of b: 241 is 2 x 4 times 4 x 1, the shape
    // of H_ * x_. It stays unique only while every side is a single digit.
    case 444: MultiplyFixed<4, 4, 4>(data_, b.data_, out.data_); break;
    case 441: MultiplyFixed<4, 4, 1>(data_, b.data_, out.data_); break;
    case 442: MultiplyFixed<4, 4, 2>(data_, b.data_, out.data_); break;
    case 241: MultiplyFixed<2, 4, 1>(data_, b.data_, out.data_); break;
    case 242: MultiplyFixed<2, 4, 2>(data_, b.data_, out.data_); break;
    case 422: MultiplyFixed<4, 2, 2>(data_, b.data_, out.data_); break;
    case 421: MultiplyFixed<4, 2, 1>(data_, b.data_, out.data_); break;
    case 424: MultiplyFixed<4, 2, 4>(data_, b.data_, out.data_); break;
    default: MultiplyAny(data_, b.data_, out.data_, rows_, cols_, b.cols_); break;
  }
  return out;
}

// Testing this matrix for emptiness is enough, because b must have the same sides to get past the
// other two tests.
TrackerMatrix TrackerMatrix::operator+(const TrackerMatrix& b) const {
  if (empty() || rows_ != b.rows_ || cols_ != b.cols_) return TrackerMatrix();
  TrackerMatrix out(rows_, cols_);
  for (int i = 0; i < rows_ * cols_; ++i) out.data_[i] = data_[i] + b.data_[i];
  return out;
}

TrackerMatrix TrackerMatrix::operator-(const TrackerMatrix& b) const {
  if (empty() || rows_ != b.rows_ || cols_ != b.cols_) return TrackerMatrix();
  TrackerMatrix out(rows_, cols_);
  for (int i = 0; i < rows_ * cols_; ++i) out.data_[i] = data_[i] - b.data_[i];
  return out;
}

TrackerMatrix TrackerMatrix::Transpose() const {
  TrackerMatrix out(cols_, rows_);
  for (int i = 0; i < rows_; ++i) {
    for (int j = 0; j < cols_; ++j) out.at(j, i) = at(i, j);
  }
  return out;
}

void TrackerMatrix::Scale(float s) {
  for (int i = 0; i < rows_ * cols_; ++i) data_[i] *= s;
}

// ---- VEKTouchTracker ----

VEKTouchTracker::VEKTouchTracker() = default;

VEKTouchTracker::~VEKTouchTracker() = default;

// Only the first call or one after Uninit is accepted. The result of Reset needs no check, since 1
// is a finite dt.
VEKErrorCode_ VEKTouchTracker::Init(void* ctx, std::string /*model_dir*/, VEKRunningMode_ /*mode*/) {
  if (state_ != VEK_STATE_NONE) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  state_ = VEK_STATE_BUSY;
  context_ = ctx;
  Reset(1.f);
  state_ = VEK_STATE_READY;
  return VEK_OK;
}

VEKErrorCode_ VEKTouchTracker::Uninit() {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  state_ = VEK_STATE_NONE;
  return VEK_OK;
}

VEKErrorCode_ VEKTouchTracker::Reset(float dt) {
  // A dt that is no number would fill H with NaN and every smoothed answer after it.
  if (!std::isfinite(dt)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the dt(%f) is not support!!!", dt);
    return VEK_ERR_INVALID_PARAM;
  }
  dt_ = dt;
  state_size_ = 4;
  measurement_size_ = 2;
  covariance_scale_ = 1.f;
  measurement_noise_ = 100.f;
  velocity_noise_ = 25.f;
  const int n = state_size_, m = measurement_size_;

  // The state is x, y, then the velocity of x and of y, in units per point.
  x_ = TrackerMatrix(n, 1);
  P_ = TrackerMatrix::Identity(n);
  Q_ = TrackerMatrix::Identity(n);
  // Velocity gets 25 times the process noise of position, so the filter follows a change of speed
  // sooner than it accepts a jump.
  Q_.at(2, 2) = velocity_noise_;
  Q_.at(3, 3) = velocity_noise_;
  F_ = TrackerMatrix::Identity(n);
  // One step adds the velocity to the position: x = 100 with velocity 5 is predicted as 105.
  F_.at(0, 2) = 1.f;
  F_.at(1, 3) = 1.f;
  H_ = TrackerMatrix(m, n);
  H_.at(0, 0) = 1.f;
  // The measured point is modelled as position minus dt times velocity, so the state runs dt steps
  // ahead of the finger. With dt = 2, position 100 and velocity 5 the expected touch is 90.
  H_.at(0, 2) = -dt;
  H_.at(1, 1) = 1.f;
  H_.at(1, 3) = -dt;
  R_ = TrackerMatrix::Identity(m);
  R_.Scale(measurement_noise_);
  // z_ and S_inv_ need their sides here, because Process and Update write them element by element.
  z_ = TrackerMatrix(m, 1);
  K_ = TrackerMatrix(n, m);
  y_ = TrackerMatrix(m, 1);
  S_ = TrackerMatrix(m, m);
  S_inv_ = TrackerMatrix(m, m);
  I_ = TrackerMatrix::Identity(n);

  smoothing_start_ = SmoothingStart(dt);
  point_count_ = 0;
  return VEK_OK;
}

// The first three points only seed the filter. Those up to smoothing_start_ run through it but
// come back raw, and later ones come back filtered: after Reset(1), point 11 is the first smoothed
// one. out is written only when the answer is VEK_OK.
VEKErrorCode_ VEKTouchTracker::Process(_VEKPointF in, _VEKPointF& out) {
  if (state_ != VEK_STATE_READY) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  // A point that is no finite number would poison the filter for good: refused like a negative one.
  if (!(in.x >= 0.f) || !(in.y >= 0.f) || !std::isfinite(in.x) || !std::isfinite(in.y)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "in_coordinates(%f,%f) is not support!!!", in.x, in.y);
    return VEK_ERR_NOT_SUPPORTED;
  }
  // The count only matters up to the smoothing start; it stops short of overflowing.
  if (point_count_ < INT32_MAX) ++point_count_;
  z_.at(0, 0) = in.x;
  z_.at(1, 0) = in.y;
  if (point_count_ <= kSeedPoints) {
    // Each seed point overwrites the one before, so filtering starts from the third point at rest.
    x_.at(0, 0) = in.x;
    x_.at(1, 0) = in.y;
    x_.at(2, 0) = 0.f;
    x_.at(3, 0) = 0.f;
    out = in;
    return VEK_OK;
  }
  Predict();
  Update();
  if (point_count_ <= smoothing_start_) {
    out = in;
  } else {
    out.x = x_.at(0, 0);
    out.y = x_.at(1, 0);
  }
  return VEK_OK;
}

// Moves the state one step on and widens its covariance by Q_; Update relies on both.
VEKErrorCode_ VEKTouchTracker::Predict() {
  x_ = F_ * x_;
  TrackerMatrix spread = F_ * P_ * F_.Transpose();
  spread.Scale(covariance_scale_);
  P_ = spread + Q_;
  return VEK_OK;
}

// Corrects the prediction by the gap between the measured and the expected point, weighted by the
// gain K_. P_ must keep its predicted value until K_ has been formed from it.
VEKErrorCode_ VEKTouchTracker::Update() {
  y_ = z_ - H_ * x_;
  const TrackerMatrix PHt = P_ * H_.Transpose();
  S_ = H_ * PHt + R_;
  // Closed form of the 2 x 2 inverse, one reciprocal.
  const float a = S_.at(0, 0), b = S_.at(0, 1), c = S_.at(1, 0), d = S_.at(1, 1);
  // R_ adds 100 to both diagonal elements of S_, which keeps this determinant away from zero.
  const float reciprocal = 1.f / ((-c) * b + d * a);
  S_inv_.at(0, 0) = d * reciprocal;
  S_inv_.at(0, 1) = -b * reciprocal;
  S_inv_.at(1, 0) = -c * reciprocal;
  S_inv_.at(1, 1) = a * reciprocal;
  K_ = PHt * S_inv_;
  x_ = x_ + K_ * y_;
  // Joseph form: stays symmetric and positive under rounding.
  const TrackerMatrix A = I_ - K_ * H_;
  P_ = A * P_ * A.Transpose() + K_ * R_ * K_.Transpose();
  return VEK_OK;
}

VEKUnsupportedCode_ VEKTouchTracker::ConfirmIsSupport(VEKRunningMode_ /*mode*/) { return VEK_UNSUPPORTED_MODE; }

}  // namespace vek

namespace {

// Logs a null handle under the caller's name and returns it, so each caller still has to test the
// result. The cast checks nothing: the handle must come from VEKTouchTrackerCreate.
vek::VEKTouchTracker* Tracker(VEKHANDLE handle, const char* call) {
  if (handle == nullptr) VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "%s: the handle is null", call);
  return static_cast<vek::VEKTouchTracker*>(handle);
}

}  // namespace

VEKErrorCode_ VEKTouchTrackerCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out) {
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "VEKTouchTrackerCreate: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  *out = nullptr;
  // A null directory becomes an empty text, because a std::string must not be built from a null
  // pointer.
  return vek::CreateFeature<vek::VEKTouchTracker>(vek::NewZeroFilled<vek::VEKTouchTracker>(), ctx,
                                                  model_dir != nullptr ? model_dir : "", mode, out, vek::kTag,
                                                  vek::kSource);
}

VEKErrorCode_ VEKTouchTrackerProcess(VEKHANDLE handle, _VEKPointF in, _VEKPointF* out) {
  vek::VEKTouchTracker* tracker = Tracker(handle, "VEKTouchTrackerProcess");
  if (tracker == nullptr) return VEK_ERR_INVALID_PARAM;
  if (out == nullptr) {
    VEKLOG(VEK_LOG_ERROR, vek::kTag, vek::kSource, "VEKTouchTrackerProcess: the out pointer is null");
    return VEK_ERR_INVALID_PARAM;
  }
  return tracker->Process(in, *out);
}

VEKErrorCode_ VEKTouchTrackerReset(VEKHANDLE handle, float dt) {
  vek::VEKTouchTracker* tracker = Tracker(handle, "VEKTouchTrackerReset");
  if (tracker == nullptr) return VEK_ERR_INVALID_PARAM;
  return tracker->Reset(dt);
}

VEKErrorCode_ VEKTouchTrackerDestroy(VEKHANDLE handle) {
  if (Tracker(handle, "VEKTouchTrackerDestroy") == nullptr) return VEK_ERR_INVALID_PARAM;
  return vek::DestroyFeature<vek::VEKTouchTracker>(handle, vek::kTag, vek::kSource);
}

VEKUnsupportedCode_ VEKTouchTrackerConfirmIsSupport(VEKRunningMode_ mode) {
  return vek::VEKTouchTracker::ConfirmIsSupport(mode);
}
