// Eye-contact correction: turns the eyes of an NV12 frame toward the camera. The host gives, per
// frame, the two eye rectangles, eighteen eye landmarks, the eye openness and score of each eye
// and three head angles; five hysteresis units turn them into a correction rate per eye, and when
// both rates are large enough a small network's flow warps each eye, which is blended back into
// the frame through a soft elliptical window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

// The per-frame parameters; also the 236-byte record of the flat API.
struct GazeParams {
  _VEKRect first_eye;          // corrected first, mirrored
  _VEKRect second_eye;         // corrected second
  float first_openness;        // the smaller openness drives the rates
  float second_openness;
  float first_score;           // 0.5 (nothing) to 0.8 (full)
  float second_score;
  float angles[3];             // head angles in degrees, each within [-30, 30]
  _VEKPointF landmarks[18];    // 0, 4 first eye; 8, 12 second eye; 16, 17 pupil centres
  uint8_t reserved[32];
};
static_assert(sizeof(GazeParams) == 236, "gaze record size");
static_assert(offsetof(GazeParams, first_eye) == 0, "first_eye");
static_assert(offsetof(GazeParams, second_eye) == 16, "second_eye");
static_assert(offsetof(GazeParams, first_openness) == 32, "first_openness");
static_assert(offsetof(GazeParams, second_openness) == 36, "second_openness");
static_assert(offsetof(GazeParams, first_score) == 40, "first_score");
static_assert(offsetof(GazeParams, second_score) == 44, "second_score");
static_assert(offsetof(GazeParams, angles) == 48, "angles");
static_assert(offsetof(GazeParams, landmarks) == 60, "landmarks");
static_assert(offsetof(GazeParams, reserved) == 204, "reserved");

// A switch with hysteresis: state "up" or "down" and thresholds t0 <= t1 <= t2 <= t3. Below t0 it
// goes down, above t3 up; up it answers the ramp from t0 to t1, down the ramp from t2 to t3.
class VEK_API GazeHysteresis {
 public:
  // Logs "wrong input in Hysteresis" when t0 >= t3 or t0 >= t2, and keeps them anyway.
  void SetThresholds(float t0, float t1, float t2, float t3);
  // x in [0, 1]; anything else (NaN too) logs "wrong input x in Hysteresis" and answers -1.
  float Evaluate(float x);
  void Reset() { up_ = true; }
  bool IsUp() const { return up_; }
  const char* State() const { return up_ ? "up" : "down"; }

 private:
  bool up_ = true;
  float t_[4] = {0, 0, 0, 0};
};

// Scales the warped planes toward white and black: with n = w * h, g = q[i] and
// d = q[n + i] - q[2n + i], each of the three planes becomes g * p + d.
VEK_API void GazeApplyGainOffset(float* planes, float* weights, int w, int h);
VEK_API void GazeApplyGainOffset_avx(float* planes, float* weights, int w, int h);

class VEK_API VEKGazeCorrection : public VEKBusiness {
 public:
  VEKGazeCorrection();
  ~VEKGazeCorrection() override;

  VEKErrorCode_ Init(void* ctx, std::string model_dir, VEKRunningMode_ mode);
  // Corrects the frame in place (fmt 6 or 7).
  VEKErrorCode_ Process(unsigned char* img, int width, int height, _VEKImgFmt fmt, GazeParams& params);
  // Forgets the history of earlier frames (the flow histories are replaced by the next frame).
  void ClearFrame();
  VEKErrorCode_ Uninit();

  // Observers for tests and diagnostics: consecutive corrected frames of an eye (0 first, 1
  // second), and the five units (0 openness, 1 to 3 head angles, 4 pupil).
  int FrameCount(int eye) const { return frame_count_[eye & 1]; }
  const GazeHysteresis& Unit(int index) const;

 private:
  friend struct GazeCorrectionPeer;  // tests reach the steps one by one

  float GetCorrectionRate(float eye, float score);
  float GetHeadposeRate(float a1, float a2, float a3);
  float GetPupilRate(const _VEKPointF* points, float eye);
  // crop_w, crop_h: the crop size of this frame (the first eye's).
  bool GazeCorrection(unsigned char* img, _VEKImgFmt fmt, int w, int h, _VEKRect eye, _VEKRect other, float rate,
                      bool mirrored);
  void CropEyeRGB(unsigned char* img, _VEKImgFmt fmt, int w, int h, unsigned char* dst, int left, int top, int cw,
                  int ch);
  bool DoCorrection(unsigned char* eye, unsigned char* other, int cw, int ch, float rate, bool mirrored);
  void GetBlendingMask(int cw, int ch, float* mask, float* half_mask);
  void BlendingWindowNV12(unsigned char* crop, int left, int top, int cw, int ch, unsigned char* img, int w, int h,
                          float* mask, float* half_mask);
  void NormInput(unsigned char* src, float* dst, unsigned w, unsigned h, unsigned c);
  void RecoverOutput(float* src, unsigned char* dst, unsigned w, unsigned h, unsigned c);

  int SizeClass(int cw, int ch) const { return cw * ch < size_small_ ? size_small_ : size_full_; }
  void ReleaseBuffers();

  float* flow_history_[2] = {nullptr, nullptr};
  float* window_ = nullptr;
  float* planes_[4] = {nullptr, nullptr, nullptr, nullptr};  // P1 ... P4
  float* base_grid_ = nullptr;
  unsigned char* crops_[2] = {nullptr, nullptr};
  int window_w_ = 64, window_h_ = 32;
  int model_w_ = 64, model_h_ = 32;
  int border_ = 1;
  int padded_w_ = 128 + 2, padded_h_ = 64 + 2;
  bool qo_net_ = true;
  bool first_call_ = true;
  int frame_count_[2] = {0, 0};
  int work_w_ = 128, work_h_ = 64;
  int size_small_ = 0, size_full_ = 0;
  int crop_w_ = 0, crop_h_ = 0;  // the crop size of the current frame
  GazeHysteresis units_[5];      // openness, head angles 1 to 3, pupil
  float pupil_gate_ = 0.0299f;
  std::string container_key_;
};

}  // namespace vek

extern "C" {
// *out = null; then the object, initialised; a failed Init deletes it and is answered.
VEK_API VEKErrorCode_ VEKGazeCorrectionCreate(void* ctx, const char* model_dir, VEKRunningMode_ mode, VEKHANDLE* out);
// params: the 236-byte record of vek::GazeParams. 2 for a null handle or record.
VEK_API VEKErrorCode_ VEKGazeCorrectionProcess(VEKHANDLE h, unsigned char* img, int width, int height, _VEKImgFmt fmt,
                                               const void* params);
// Does nothing for a null handle; answers 0.
VEK_API VEKErrorCode_ VEKGazeCorrectionClearFrame(VEKHANDLE h);
// 0 for a null handle; else Uninit's code, the object deleted.
VEK_API VEKErrorCode_ VEKGazeCorrectionDestroy(VEKHANDLE h);
}
