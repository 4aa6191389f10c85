// The low-light strength model: predicts from one gray frame (or the luma plane of a YUV frame)
// the strength with which low-light enhancement is applied, clipped to a configured range and
// smoothed over time. A small network reads a 96 x 54 thumbnail (54 x 96 for portrait frames).
//
// Model directory: config.json with "version", "model_file", "weight_file" (plain names inside the
// directory), "clip_min", "clip_max", "output_name" and "light_output_name" (default "Tanh_0_0").
#pragma once

#include <string>

#include "vek/vekbusiness.h"

namespace vek {

struct FastResizeTable;

class VEK_API VEKLowlight_Model : public VEKBusiness {
 public:
  VEKLowlight_Model();
  ~VEKLowlight_Model() override;

  // light_output: the "light_output_name" blob with video-range input (light fusion), else the
  // "output_name" blob with full-range input.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, bool portrait, bool light_output, VEKRunningMode_ mode);
  // portrait = height > width, light_output false.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, int width, int height, VEKRunningMode_ mode);
  // gray: width x height bytes, rows packed. alpha = the clipped network output, blended with the
  // last strength as (1 - weight) * new + weight * last unless the last one is 0.
  VEKErrorCode_ DoProcess(const unsigned char* gray, int width, int height, float& alpha);
  // These three check neither the state nor the values.
  void OverrideClip(float clip_min, float clip_max);
  void OverrideWeight(float weight);
  void SyncAlpha(float alpha);
  // Releases the engine and the buffers; answers the engine's destroy code.
  VEKErrorCode_ Uninit();

 private:
  float last_alpha_ = 0.f;
  float clip_min_ = 0.f;
  float clip_max_ = 1.0f;
  float weight_ = 0.5f;
  unsigned char* gray_ = nullptr;  // input width x input height, from the pool
  float* input_ = nullptr;         // the same count of floats
  FastResizeTable* resize_table_ = nullptr;  // the thumbnail's resize tables, kept between frames
  bool light_output_ = false;
  char output_name_[128] = {0};
};

}  // namespace vek
