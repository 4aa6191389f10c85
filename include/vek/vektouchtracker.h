// Touch-point smoothing: a Kalman filter over position and velocity (x, y, vx, vy) that the host
// feeds one touch or pointer position at a time. The first three points of a stroke re-seed the
// state and come back unchanged; up to the smoothing start the filter runs but the raw point is
// answered; after it, the filtered position. Reset begins a new stroke and sets dt, which only
// enters the measurement matrix (the transition advances one velocity step per point) and picks
// the smoothing start: 10 for dt <= 1, 12 up to 2, 22 up to 3, 40 beyond.
//
// No model and no engine: the model directory and the running mode are accepted and not used.
#pragma once

#include <cstdint>
#include <string>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

// A dense matrix of at most 4 x 4 floats, row by row, held in place (no heap). Every operation
// answers a new matrix and leaves its inputs alone; shapes that do not fit answer the empty
// matrix. Products sum over k from 0 up, in single precision.
class VEK_API TrackerMatrix {
 public:
  static constexpr int kMaxSide = 4;

  TrackerMatrix() = default;
  // rows x cols zeros; a side outside 1..4 gives the empty matrix.
  TrackerMatrix(int rows, int cols);
  static TrackerMatrix Identity(int n);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  bool empty() const { return rows_ == 0; }
  float& at(int r, int c) { return data_[r * cols_ + c]; }
  float at(int r, int c) const { return data_[r * cols_ + c]; }

  TrackerMatrix operator*(const TrackerMatrix& b) const;
  TrackerMatrix operator+(const TrackerMatrix& b) const;
  TrackerMatrix operator-(const TrackerMatrix& b) const;
  TrackerMatrix Transpose() const;
  void Scale(float s);

 private:
  float data_[kMaxSide * kMaxSide] = {};
  int32_t cols_ = 0;
  int32_t rows_ = 0;
};

class VEK_API VEKTouchTracker : private VEKBusiness {
 public:
  VEKTouchTracker();
  ~VEKTouchTracker() override;

  // model_dir and mode are not used. Builds the filter with Reset(1).
  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  VEKErrorCode_ Uninit();
  // A point with a negative or non-finite coordinate answers 3 and changes nothing.
  VEKErrorCode_ Process(_VEKPointF in, _VEKPointF& out);
  // In any state: rebuilds the filter for dt and restarts the point count. A dt that is not a
  // finite number answers 2 and changes nothing.
  VEKErrorCode_ Reset(float dt);
  // 5 (not supported) for every mode.
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

 private:
  friend struct VEKTouchTrackerPeer;

  VEKErrorCode_ Predict();
  VEKErrorCode_ Update();

  float dt_ = 1.f;
  int32_t state_size_ = 4;        // n
  int32_t measurement_size_ = 2;  // m
  int32_t smoothing_start_ = 10;
  int32_t point_count_ = 0;
  float covariance_scale_ = 1.f;      // s
  float measurement_noise_ = 100.f;   // r
  float velocity_noise_ = 25.f;       // q
  TrackerMatrix x_;      // state (x, y, vx, vy)
  TrackerMatrix P_;      // covariance
  TrackerMatrix Q_;      // process noise
  TrackerMatrix F_;      // transition
  TrackerMatrix H_;      // measurement
  TrackerMatrix R_;      // measurement noise
  TrackerMatrix z_;      // last measurement
  TrackerMatrix K_;      // gain
  TrackerMatrix y_;      // innovation
  TrackerMatrix S_;      // innovation covariance
  TrackerMatrix S_inv_;  // its inverse
  TrackerMatrix I_;      // identity
};

}  // namespace vek

extern "C" {
// *out is set to null first; model_dir may be null (it is not used). A null out answers 2.
VEK_API VEKErrorCode_ VEKTouchTrackerCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// The point itself or its filtered position into *out.
VEK_API VEKErrorCode_ VEKTouchTrackerProcess(VEKHANDLE handle, _VEKPointF in, _VEKPointF* out);
VEK_API VEKErrorCode_ VEKTouchTrackerReset(VEKHANDLE handle, float dt);
// Uninit and delete; answers Uninit's code.
VEK_API VEKErrorCode_ VEKTouchTrackerDestroy(VEKHANDLE handle);
VEK_API VEKUnsupportedCode_ VEKTouchTrackerConfirmIsSupport(VEKRunningMode_ mode);
}
