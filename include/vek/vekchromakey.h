// The chroma keyer: keys a uniform screen colour (a green or blue cloth) out from behind a person
// and composites the person over a background through its own background blender. Two networks
// of the core's keying operators do the keying: the main one at 640 x 360 gives an alpha map and a
// spill map for the key colour and three adjustment values; the small one at 128 x 72 serves the
// estimation of the key colour and the similarity. The flat API is in vek/vekchromakey_api.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vek/vekbusiness.h"
#include "vek/vekimgdef.h"

namespace vek {

class VEKHumanSegmentBlender;
class VEKMediaDecoderInterface;

class VEK_API VEKChromaKey : private VEKBusiness {
 public:
  VEKChromaKey();
  ~VEKChromaKey() override;

  // 0 for a mode the keyer runs in here, else the reason it does not (VEKUnsupportedCode_).
  static VEKUnsupportedCode_ ConfirmIsSupport(VEKRunningMode_ mode);

  // Reads model_dir's "config.json", makes both engines for frames of w x h, takes the buffers and
  // makes the blender. 18 when already initialised; 2 for a frame size of 0 or beyond an int's
  // bytes; 8 for a file name in the configuration that is not a plain name; engine codes as the
  // core answers them; 1 for networks of other output sizes. A failed Init releases what it made.
  VEKErrorCode_ Init(void* ctx, std::string model_dir, unsigned int w, unsigned int h, VEKRunningMode_ mode);
  // Releases buffers, engines and blender; 5 when not initialised.
  VEKErrorCode_ Uninit();

  // The blender, through blender: 1 when there is none or blender is null.
  VEKErrorCode_ GetBlender(void** blender);
  VEKHumanSegmentBlender* GetBlender();
  // The keyer's own background store, which nothing fills: 0 x 0, format 6.
  VEKErrorCode_ GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst);
  // The key colour: the one asked for, then the estimated one.
  VEKErrorCode_ GetKeyRGB(unsigned char& r, unsigned char& g, unsigned char& b);
  // The blender's background file and frame rate; 18 without a blender.
  VEKErrorCode_ SetBackground(const std::string& path);
  VEKErrorCode_ SetCurFrameRate(int fps);

  // ---- The key colour ----
  // A key colour to estimate around on the next frame.
  VEKErrorCode_ SetKeyRGB(unsigned char r, unsigned char g, unsigned char b);
  // A point of the frame (column x, row y) whose colour to estimate around on the next frame.
  VEKErrorCode_ SetKeyRGBByPosition(unsigned int x, unsigned int y);
  // Forgets the key: the next frame estimates it again.
  VEKErrorCode_ Reset();
  // Estimates the key colour and the similarity on a w x h RGB picture (the main input), around
  // (r, g, b), or automatically when any of them is -1.
  VEKErrorCode_ SetDefaultKeyRGB(unsigned char* rgb, int w, int h, int r, int g, int b);

  // ---- Frames ----
  // Keys the frame (w x h, Init's size; any format the conversion to RGB takes). out_alpha (when
  // given) receives w x h alpha bytes (255 = person), valid until the next Process or Uninit;
  // out_blend (when given: RGB, BGR, NV21 or NV12, even sizes) the frame composited over the
  // blender's background, in fmt.
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out_blend,
                        const unsigned char** out_alpha);
  // Composites an NV12 or NV21 frame of the last Process's size with that Process's alpha bytes.
  VEKErrorCode_ ProcessByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt, unsigned char* out);
  // The main network's adjustment values, from the next frame on.
  VEKErrorCode_ SetSimilarity(float similarity);
  VEKErrorCode_ SetSmoothness(float smoothness);
  VEKErrorCode_ SetSpill(float spill);

 private:
  friend struct VEKChromaKeyPeer;  // tests reach the steps and buffers

  VEKErrorCode_ InitSmallModel(void* ctx, VEKModelEngineParam_ param, std::string model, std::string weights);
  VEKErrorCode_ CreateEngine(void* ctx, const VEKModelEngineParam_& param, VEKRunningMode_ mode, void** engine);
  VEKErrorCode_ SetNetKeyRGB(unsigned int r, unsigned int g, unsigned int b);
  VEKErrorCode_ UpdateKeyRGB(unsigned char* rgb, float* alpha, int w, int h);
  // Steps 1 to 3 of a frame's key: automatic estimation, the requested colour, the requested point.
  void SettleKey(int w, int h);
  VEKErrorCode_ SweepSimilarity(unsigned char* search_image, float* search_alpha, const float* screen_mask);
  VEKErrorCode_ Composite(int w, int h, _VEKImgFmt fmt, unsigned char* out_blend);
  void FreeBuffers();
  // Buffers, engines and blender: what a failed Init made, or what an object destroyed without
  // Uninit still holds.
  void ReleaseAll();

  // Frame-size and network-size buffers, from the pool in Init.
  unsigned char* frame_rgb_ = nullptr;     // the caller's frame as RGB
  unsigned char* main_input_ = nullptr;    // 640 x 360 x 3
  unsigned char* search_rgb_ = nullptr;    // 128 x 72 x 3, the key refinement's picture
  float* search_alpha_ = nullptr;          // 128 x 72
  float* eroded_alpha_ = nullptr;          // 640 x 640 (640 x 360 used)
  float* hue_weights_ = nullptr;           // 128 x 72
  float* main_alpha_ = nullptr;            // "CKAlphaMap_1_0", later blurred
  float* frame_alpha_ = nullptr;           // w x h
  float* main_spill_ = nullptr;            // "Filter_0_0"
  float* frame_spill_ = nullptr;           // w x h
  std::vector<unsigned char> alpha_bytes_;
  std::vector<unsigned char> blend_frame_;
  int frame_width_ = 0, frame_height_ = 0;  // Init's frame size
  int alpha_width_ = 0, alpha_height_ = 0;  // the size of the last Process (0: none yet)

  bool has_key_ = false;
  bool key_requested_ = false;
  bool position_requested_ = false;
  _VEKImgFmt working_format_ = VEKIMGFMT_RGB;
  void* search_engine_ = nullptr;
  VEKHumanSegmentBlender* blender_ = nullptr;
  int search_width_ = 128, search_height_ = 72;
  float hue_move_limit_ = 1110.008f;
  float channel_move_limit_ = 10.0f;
  int own_background_width_ = 0, own_background_height_ = 0;
  int requested_x_ = 0, requested_y_ = 0;
  unsigned char key_r_ = 0, key_g_ = 0, key_b_ = 0;
  unsigned char estimated_r_ = 0, estimated_g_ = 0, estimated_b_ = 0;
  float similarity_ = 0.3f;
  float adjust_range_ = 0.05f;
  std::shared_ptr<std::vector<unsigned char>> own_background_;
  std::shared_ptr<VEKMediaDecoderInterface> own_background_decoder_;
  bool luma_key_ = false;
  std::string color_adjust_layer_, key_adjust_layer_, model_type_;
  std::string container_key_;  // the remote engines' container key while they are made
};

}  // namespace vek
