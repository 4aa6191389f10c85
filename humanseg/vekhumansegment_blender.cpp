// The background blender: construction (relighting support and mode), the frame pipeline (mirror,
// relight, background or blur, light fusion, blend), the two-pass box blur and the masked blend;
// then where the background comes from: a decoder for a picture or video file (with the default
// file and then the default colour as fall-backs) or for a packed RGB buffer, the report of each
// decoder creation, video pacing by the host's frame rate, the still cache keyed by size and
// rotation, and the luminance of still backgrounds for light fusion.
#include "vek/vekhumansegment_blender.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "humanseg/vekhumansegment_ops.h"
#include "imgproc/vekdispatch.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfacebeauty.h"
#include "vek/vekfunc.h"
#include "vek/vekmediadecoder.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_report.h"

namespace vek {

namespace {

// Composes a semi-planar frame with a replacement background. Process picks its path from two
// facts: whether there is a mask, and whether decoder_ is set. Without a decoder the frame's own
// blurred copy is the background; with one, GetBackgroundCache supplies an NV12 picture already
// turned to the frame's orientation. The SetBackground overloads swap decoder_ and invalidate the
// cache, so the next Process decodes anew. The constructor settles whether relighting is possible,
// and Relight can only switch it off. These members are shared without a lock here, so settings
// and frames must not run at the same time.
constexpr int kBlurWindow = 9;
// Relighting is switched off for frames smaller than this on either side, and for frames of at
// least kLargeSide on both sides on machines with fewer than kLargeFrameCpus physical cores.
constexpr int kMinRelightSide = 541;
constexpr int kLargeSide = 1080;
constexpr int kLargeFrameCpus = 8;

// For these two modes the constructor creates a context of the blender's own, and Relight hands
// that one to the engine instead of the host's.
bool IsOpenGlMode(VEKRunningMode_ mode) { return mode == 17 || mode == 18; }
// Expects an angle already reduced into 0..359: -90 would not count as a quarter turn, though its
// reduced form 270 does.
bool IsQuarterTurn(int rotation) { return rotation == 90 || rotation == 270; }

// Degrees reduced into 0..359, negative angles included.
int ReducedRotation(int rotation) {
  // The remainder takes the sign of the dividend, so -90 stays -90 here and becomes 270 below,
  // while 450 gives 90.
  int r = rotation % 360;
  return r < 0 ? r + 360 : r;
}

// A pool block of (bytes + 1024) with the low ten bits cleared; null when bytes cannot be met.
unsigned char* TakeRounded(int64_t bytes, VEKBusinessMemPool* pool) {
  // The limit leaves headroom for the 1024 added during rounding, so the int cannot overflow. The
  // rounded size exceeds the request: 1000 bytes take 1024, and 1024 bytes take 2048.
  if (bytes < 0 || bytes > INT_MAX - 2048) return nullptr;
  return static_cast<unsigned char*>(VEKMalloc(AlignSize1K(static_cast<int>(bytes)), pool));
}

// The blocks of one frame, all handed back when it is done.
class FrameBlocks {
 public:
  explicit FrameBlocks(VEKBusinessMemPool* pool) : pool_(pool) {}
  ~FrameBlocks() {
    // Running in the destructor, this covers the early error returns of BlurInto as well as its
    // normal end.
    for (unsigned char*& p : held_) VEKFreeT(p, pool_);
  }
  // A copy would hand the same blocks back to the pool a second time.
  FrameBlocks(const FrameBlocks&) = delete;
  FrameBlocks& operator=(const FrameBlocks&) = delete;
  // The slot is overwritten without freeing what it held, so use a slot (0 to 2) once per object.
  // A refused request leaves null in it, which the caller must check.
  unsigned char* Take(int slot, int64_t bytes) { return held_[slot] = TakeRounded(bytes, pool_); }

 private:
  // Borrowed, not owned: the pool must outlive this object.
  VEKBusinessMemPool* pool_;
  unsigned char* held_[3] = {nullptr, nullptr, nullptr};
};

// The background's w x h x 3 / 2 bytes into out; an NV21 frame gets the NV12 background's pairs
// swapped, so out is one consistent frame.
void CopyBackground(const unsigned char* bg, unsigned char* out, int w, int h, bool nv21) {
  // The copy relies on packed rows and even sides, which Process has checked; chroma is then an
  // even byte count and the loop below leaves no half pair behind.
  const size_t luma = static_cast<size_t>(w) * h;
  const size_t chroma = luma / 2;
  std::memcpy(out, bg, luma);
  if (!nv21) {
    std::memcpy(out + luma, bg + luma, chroma);
    return;
  }
  const unsigned char* s = bg + luma;
  unsigned char* d = out + luma;
  for (size_t k = 0; k + 1 < chroma; k += 2) {
    d[k] = s[k + 1];
    d[k + 1] = s[k];
  }
}

}  // namespace

// ---- Masked blend ----

void BlendLumaRow_c(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o, int n) {
  // The weight is m out of 256 with rounding: frame 200 over background 100 at mask 128 gives
  // (25600 + 12800 + 128) >> 8 = 150. Mask 0 returns the background byte exactly.
  for (int i = 0; i < n; ++i) o[i] = BlendByte(f[i], b[i], m[i]);
}

// One chroma row is as wide as a luma row, with a pair for every two pixels. Both bytes of a pair
// take the mask byte of the left pixel, so the two colour components get the same weight: k = 5
// reads mask byte 4, and with swapping also background byte 4.
void BlendChromaRow_c(const unsigned char* f, const unsigned char* b, const unsigned char* m, unsigned char* o, int n,
                      bool swap_bg_pairs) {
  for (int k = 0; k < n; ++k) o[k] = BlendByte(f[k], b[swap_bg_pairs ? (k ^ 1) : k], m[k & ~1]);
}

// Blends packed planes row by row; swap_bg_pairs is for a background whose chroma order is the
// opposite of the frame's. Invalid arguments return silently with out untouched, so a caller that
// needs an error code must check first, as Process does.
void BlendSemiPlanar(const unsigned char* frame, const unsigned char* bg, const unsigned char* mask,
                     unsigned char* out, int w, int h, bool swap_bg_pairs) {
  // Odd sides are refused because every chroma pair must cover a full block of two by two pixels.
  if (frame == nullptr || bg == nullptr || mask == nullptr || out == nullptr || w < 2 || h < 2 || (w & 1) != 0 ||
      (h & 1) != 0) {
    return;
  }
  using LumaFn = decltype(&BlendLumaRow_c);
  using ChromaFn = decltype(&BlendChromaRow_c);
  // The AVX2 row kernels give the same bytes as the scalar ones, so the choice affects speed only.
  // A change to the formula has to be made in both.
  const LumaFn luma_row = PickKernel<LumaFn>(BlendLumaRow_c, nullptr, BlendLumaRow_avx);
  const ChromaFn chroma_row = PickKernel<ChromaFn>(BlendChromaRow_c, nullptr, BlendChromaRow_avx);
  const size_t stride = static_cast<size_t>(w);
  const size_t luma = stride * h;
  for (int y = 0; y < h; ++y) {
    const size_t at = y * stride;
    luma_row(frame + at, bg + at, mask + at, out + at, w);
  }
  for (int j = 0; j < h / 2; ++j) {
    const size_t at = luma + j * stride;
    // The mask has no half-size plane, so chroma row j takes mask row 2 * j, the upper of the two
    // luma rows it covers.
    chroma_row(frame + at, bg + at, mask + 2 * j * stride, out + at, w, swap_bg_pairs);
  }
}

// ---- Construction and destruction ----

VEKHumanSegmentBlenderInterface::~VEKHumanSegmentBlenderInterface() = default;

// Settles three things in order: whether relighting is supported, which running mode it uses, and
// the blur scratch. No failure here is reported to the caller beyond the log; the feature
// concerned is refused later, when a frame asks for it.
VEKHumanSegmentBlender::VEKHumanSegmentBlender(void* ctx, int w, int h, bool has_hv)
    : cache_(std::make_shared<std::vector<unsigned char>>()),
      work_width_(w),
      work_height_(h),
      has_hv_(has_hv),
      physical_cpus_(VEKDevInfo::GetPhysicalCpuCount()),
      context_(ctx),
      turned_(std::make_shared<std::vector<unsigned char>>()),
      light_fusion_(std::make_shared<VEKHumanSegmentLightFusion>(ctx)) {
  int code = VEK_UNSUPPORTED_MODE;
  const VEKErrorCode_ ret = VEKIsBizSupportByConfig(VEK_BIZ_FACE_BEAUTY, &code);
  if (ret == VEK_OK) {
    HUMANSEG_LOG(VEK_LOG_INFO, "get beauty supported code by config:%d", code);
  } else if (ret == VEK_ERR_NO_CFG_ENTRY) {
    // A missing configuration entry is not a failure: the platform decides, and only 2 and 5 are
    // refused. Any other error code disables relighting.
    const int platform = VEKGetRunningPlatform();
    code = (platform == 2 || platform == 5) ? VEK_UNSUPPORTED_MODE : VEK_SUPPORTED;
    HUMANSEG_LOG(VEK_LOG_INFO, "beauty supported code by default:%d", code);
  } else {
    code = VEK_UNSUPPORTED_MODE;
    HUMANSEG_LOG(VEK_LOG_INFO, "get facebeauty supported code failed:%d", ret);
  }
  beauty_support_code_ = code;

  if (beauty_support_code_ == VEK_SUPPORTED) {
    int mode = VEK_RUNNING_MODE_NONE;
    const VEKErrorCode_ mode_ret = VEKGetRecommendRunningModeByConfig(VEK_BIZ_FACE_BEAUTY, &mode);
    if (mode_ret == VEK_OK) {
      beauty_running_mode_ = mode;
      HUMANSEG_LOG(VEK_LOG_INFO, "beauty_running_mode by config:%d", mode);
      // Such a mode needs a context made here, which the destructor must release.
      if (IsOpenGlMode(mode)) {
        VEKInitParam_ param;
        std::memset(&param, 0, sizeof(param));
        if (VEKGetInitParam4OpenGL(0, &param) != VEK_OK || VEKInitialize(param, &own_context_) != VEK_OK) {
          // Cleared so that the destructor does not uninitialize a context that was not set up.
          // The support code set below then makes Relight return before it reaches the engine.
          own_context_ = nullptr;
          HUMANSEG_LOG(VEK_LOG_INFO, "the opengl init failed, mark the beauty unsupported");
          beauty_support_code_ = VEK_UNSUPPORTED_GFX_CONTEXT;
        }
      }
    } else if (mode_ret == VEK_ERR_NO_CFG_ENTRY) {
      // Built-in modes for platforms without a configuration entry. On a platform not named here
      // the mode member keeps the value it had, and only the log tells.
      const int platform = VEKGetRunningPlatform();
      if (platform == 4 || platform == 1) {
        beauty_running_mode_ = 3;
      } else if (platform == 0) {
        beauty_running_mode_ = 12;
      } else if (platform == 3) {
        beauty_running_mode_ = 5;
      } else {
        HUMANSEG_LOG(VEK_LOG_ERROR, "get facebeauty running_mode platform:%d", platform);
      }
    } else {
      HUMANSEG_LOG(VEK_LOG_ERROR, "VEKGetRecommendRunningModeByConfig failed, ret:%d", mode_ret);
    }
  }

  // Sizes below 1 take no scratch: every blur is then refused.
  const int64_t work_bytes = static_cast<int64_t>(work_width_) * work_height_;
  // The area is computed in 64 bits so that large sides cannot wrap before this test. One byte per
  // pixel is enough scratch, since luma and chroma are blurred separately and the chroma plane is
  // half as large.
  if (work_width_ > 0 && work_height_ > 0 && work_bytes <= INT_MAX - 2048) {
    blur_scratch_ = TakeRounded(work_bytes, &pool_);
    if (blur_scratch_ != nullptr) blur_scratch_bytes_ = work_bytes;
  }
}

// The engine goes first because it may have been created on own_context_. The scratch is returned
// explicitly while pool_, a member, is still alive.
VEKHumanSegmentBlender::~VEKHumanSegmentBlender() {
  if (relight_engine_ != nullptr) VEKFaceBeautyDestroy(relight_engine_);
  relight_engine_ = nullptr;
  if (own_context_ != nullptr) VEKUninitialize(own_context_);
  own_context_ = nullptr;
  ReleaseDecoder();
  VEKFreeT(blur_scratch_, &pool_);
  light_fusion_.reset();
}

// ---- Settings ----

VEKErrorCode_ VEKHumanSegmentBlender::SetCurFrameRate(int fps) {
  // Read when the next video frame is fetched; zero or a negative rate turns off pacing by
  // duration there.
  frame_rate_ = fps;
  return VEK_OK;
}

// Without has_hv_ the sides are exchanged for quarter turns: a 320 x 180 work size at rotation 90,
// or at -270, reports 180 x 320. The area stays the same, so the scratch fits both ways. Either
// output pointer may be null.
void VEKHumanSegmentBlender::GetBlurSize(int rotation, int* w, int* h) const {
  const bool turn = !has_hv_ && IsQuarterTurn(ReducedRotation(rotation));
  if (w != nullptr) *w = turn ? work_height_ : work_width_;
  if (h != nullptr) *h = turn ? work_width_ : work_height_;
}

// The result of Init decides the switch, so a failed update also turns off a light fusion that was
// working before. The size is only logged.
VEKErrorCode_ VEKHumanSegmentBlender::UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode,
                                                      unsigned int w, unsigned int h) {
  const VEKErrorCode_ code = light_fusion_->Init(lowlight_model_path, mode);
  light_fusion_enabled_ = code == VEK_OK;
  HUMANSEG_LOG(VEK_LOG_INFO, "[lf] light fusion becomes:[%s], path:[%s], running_mode:[%d], width:[%d], height:[%d]",
              light_fusion_enabled_ ? "true" : "false", lowlight_model_path ? lowlight_model_path : "nullptr", mode,
              static_cast<int>(w), static_cast<int>(h));
  return code;
}

// Being switched off counts as success, so the pipeline goes on with the plain frame. UpdateAlpha
// comes before Enhance so that it measures the frame as it was before enhancement.
VEKErrorCode_ VEKHumanSegmentBlender::DoLightFusion(unsigned char* frame, unsigned char* out,
                                                    unsigned char* background, unsigned int w, unsigned int h,
                                                    const _VEKRect* face) {
  if (!light_fusion_enabled_) return VEK_OK;
  if (frame == nullptr) return VEK_ERR_INVALID_PARAM;
  light_fusion_->UpdateAlpha(frame, w, h, face);
  return light_fusion_->Enhance(frame, w, h);
}

// ---- Blur ----

VEKErrorCode_ VEKHumanSegmentBlender::SimilarGaussianBlur(unsigned char* src, unsigned char* dst, int w, int h,
                                                          int c) {
  // Null when the constructor got a size below 1, too large an area, or nothing from the pool.
  if (blur_scratch_ == nullptr) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "the blur scratch is missing");
    return VEK_ERR_NO_MEMORY;
  }
  // The scratch must hold the whole intermediate plane, channels included. A 320 x 180 scratch of
  // 57600 bytes takes that luma plane, or its 160 x 90 chroma plane with two channels (28800
  // bytes).
  if (src == nullptr || dst == nullptr || w < 1 || h < 1 || c < 1 || c > 4 ||
      static_cast<int64_t>(w) * h * c > blur_scratch_bytes_) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "blur refused, width:%d, height:%d, channels:%d", w, h, c);
    return VEK_ERR_INVALID_PARAM;
  }
  // Packed rows on both sides: the box filter honours the destination's step.
  const int step = w * c;
  // Two 9 x 9 box passes, through the scratch and on into dst, weigh pixels by a tent over 17 x
  // 17, closer to a Gaussian than one box and at a cost of two simple filters.
  BoxfilterUchar(src, blur_scratch_, step, step, c, w, h, kBlurWindow, kBlurWindow, -1, -1, true, BORDER_REFLECT_101,
                 &pool_);
  BoxfilterUchar(blur_scratch_, dst, step, step, c, w, h, kBlurWindow, kBlurWindow, -1, -1, true, BORDER_REFLECT_101,
                 &pool_);
  return VEK_OK;
}

// The frame blurred at bw x bh and enlarged back: straight into out without a mask, else as the
// background the frame is blended over.
VEKErrorCode_ VEKHumanSegmentBlender::BlurInto(unsigned char* frame, unsigned char* small_frame, int w, int h, int bw,
                                               int bh, unsigned char* out, const unsigned char* mask) {
  // Both sides need at least 2 so that the halved chroma plane is not empty. The product is
  // checked for the largest block taken below, three bytes per pixel.
  if (bw < 2 || bh < 2 || static_cast<int64_t>(bw) * bh * 3 > INT_MAX - 2048) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "blur size refused, width:%d, height:%d", bw, bh);
    return VEK_ERR_INVALID_PARAM;
  }
  const int64_t blur_pixels = static_cast<int64_t>(bw) * bh;
  FrameBlocks blocks(&pool_);
  // A reduced frame from the caller is used as it stands, so it must already be packed, bw x bh,
  // and in the frame's chroma order.
  unsigned char* src = small_frame;
  if (src == nullptr) {
    src = blocks.Take(0, blur_pixels * 3 / 2);
    if (src == nullptr) return VEK_ERR_NO_MEMORY;
    ResizeNV21(frame, w, h, src, bw, bh, &pool_);
  }
  unsigned char* blurred = blocks.Take(1, blur_pixels * 3);
  if (blurred == nullptr) return VEK_ERR_NO_MEMORY;
  VEKErrorCode_ ret = SimilarGaussianBlur(src, blurred, bw, bh, 1);
  // Chroma is filtered as two-channel pixels at half size, which keeps the two components of a
  // pair from mixing.
  if (ret == VEK_OK) ret = SimilarGaussianBlur(src + blur_pixels, blurred + blur_pixels, bw / 2, bh / 2, 2);
  if (ret != VEK_OK) return ret;
  // With no mask there is no person to keep sharp, so the enlarged blur is the whole result and no
  // third block is needed.
  if (mask == nullptr) {
    ResizeNV21(blurred, bw, bh, out, w, h, &pool_);
    return VEK_OK;
  }
  unsigned char* background = blocks.Take(2, static_cast<int64_t>(w) * h * 3 / 2);
  if (background == nullptr) return VEK_ERR_NO_MEMORY;
  ResizeNV21(blurred, bw, bh, background, w, h, &pool_);
  // No pair swap: this background was made from the frame and has its chroma order, whether NV12
  // or NV21.
  BlendSemiPlanar(frame, background, mask, out, w, h, false);
  return VEK_OK;
}

// ---- Relighting ----

void VEKHumanSegmentBlender::Relight(unsigned char* frame, int w, int h, _VEKImgFmt fmt, const char* lut, int level) {
  // Both tests only clear the flag, so a later frame of another size does not set it again here.
  // 960 x 540 is switched off, since 540 is below 541; 1920 x 1080 is switched off with 4 cores,
  // while 1280 x 720 passes.
  if (w < kMinRelightSide || h < kMinRelightSide) relighting_on_ = false;
  if (w >= kLargeSide && h >= kLargeSide && physical_cpus_ < kLargeFrameCpus) relighting_on_ = false;
  if (!relighting_on_ || relighting_failed_ || beauty_support_code_ != VEK_SUPPORTED || lut == nullptr ||
      lut[0] == '\0') {
    return;
  }
  // The engine serves the size and table it was made for.
  if (relight_engine_ != nullptr && (relight_lut_path_ != lut || relight_width_ != w || relight_height_ != h)) {
    VEKFaceBeautyDestroy(relight_engine_);
    relight_engine_ = nullptr;
  }
  if (relight_engine_ == nullptr) {
    // The engine has to be created on the context that matches its mode.
    void* ctx = IsOpenGlMode(beauty_running_mode_) ? own_context_ : context_;
    const VEKErrorCode_ ret = VEKFaceBeautyCreateWithLutFile(ctx, w, h, 0, level, lut, beauty_running_mode_,
                                                             &relight_engine_, false, 0);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "VEKFaceBeautyCreateWithLutFile error:%d", ret);
      relight_engine_ = nullptr;
      // Both flags are set so that a failed creation is not tried again with every frame.
      relighting_on_ = false;
      relighting_failed_ = true;
    } else {
      // Recorded only after success; these values decide on the next frame whether the engine can
      // be kept.
      relight_lut_path_ = lut;
      relight_width_ = w;
      relight_height_ = h;
      whitening_level_ = level;
    }
    HUMANSEG_LOG(VEK_LOG_INFO, "relighting runningmode:%d relighting_level:%d", beauty_running_mode_, level);
  }
  if (relight_engine_ == nullptr) return;
  // A new level is applied to the living engine, without the rebuild that a new size or table
  // needs. Right after creation the levels are equal and this is skipped.
  if (level != whitening_level_) {
    VEKFaceBeautySetWhiteningLevel(relight_engine_, level);
    whitening_level_ = level;
  }
  // The engine works on frame itself. Without mirroring that is the host's own image, so the host
  // sees it changed.
  const VEKErrorCode_ ret = VEKFaceBeautyProcess(relight_engine_, frame, fmt);
  if (ret != VEK_OK) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "VEKFaceBeautyProcess failed ret:%d ", ret);
    relighting_on_ = false;
    relighting_failed_ = true;
  }
}

// ---- Frame pipeline ----

VEKErrorCode_ VEKHumanSegmentBlender::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                              unsigned char* small_frame, unsigned char* out,
                                              const unsigned char* mask, int has_mask, int need_rotate,
                                              const char* lut, int level, const _VEKRect* face) {
  // The check comes before any buffer is touched, since everything below assumes a luma plane
  // followed by interleaved chroma.
  if (fmt != VEKIMGFMT_NV12 && fmt != VEKIMGFMT_NV21) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "BackgroundBlur imgfmt only support VEKIMGFMT_NV12 and VEKIMGFMT_NV21");
    return VEK_ERR_IMGFMT_NOT_ALLOWED;
  }
  // These conditions cover what the mirror functions and BlendSemiPlanar demand; those return
  // silently on bad arguments, so the error must be raised here.
  if (img == nullptr || out == nullptr || w < 2 || h < 2 || (w & 1) != 0 || (h & 1) != 0 ||
      static_cast<int64_t>(w) * h * 3 / 2 > INT_MAX) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "invalid frame, img:%p, out:%p, width:%d, height:%d", static_cast<void*>(img),
                static_cast<void*>(out), w, h);
    return VEK_ERR_INVALID_PARAM;
  }
  // Later tests compare with 90 and 270 and the cache compares angles directly, so -90 and 270
  // must become the same number.
  rotation = ReducedRotation(rotation);
  const bool nv21 = fmt == VEKIMGFMT_NV21;
  const size_t frame_bytes = static_cast<size_t>(w) * h * 3 / 2;
  // From here on a null alpha alone means that no mask applies, whether has_mask is 0 or the
  // pointer is null.
  const unsigned char* alpha = has_mask != 0 ? mask : nullptr;

  unsigned char* frame = img;
  if (need_rotate != 0) {
    // In a frame stored with a quarter turn, left and right of the upright picture run along the
    // stored columns, so mirroring it means reversing the rows. The mask goes through the same
    // mirror to stay aligned.
    auto mirror = IsQuarterTurn(rotation) ? FlipNv12Vertical : MirrorNv12Horizontal;
    mirror(img, w, h, alpha, &mirror_frame_, &mirror_mask_);
    frame = mirror_frame_.data();
    if (alpha != nullptr) alpha = mirror_mask_.data();
  }
  int bw = 0, bh = 0;
  GetBlurSize(rotation, &bw, &bh);

  // Without a mask no person is kept: the output is the whole background or the whole blurred
  // frame, and relighting and light fusion are skipped.
  if (alpha == nullptr) {
    if (decoder_ == nullptr) return BlurInto(frame, small_frame, w, h, bw, bh, out, nullptr);
    const std::vector<unsigned char>& background = GetBackgroundCache(w, h, rotation, VEKIMGFMT_NV12);
    // GetBackgroundCache returns no error code; an empty or short vector is how a failure shows.
    // Longer is allowed, because reused buffers do not shrink.
    if (background.size() < frame_bytes) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "GetBackgroundCache failed");
      return VEK_ERR_WRONG_STATE;
    }
    CopyBackground(background.data(), out, w, h, nv21);
    return VEK_OK;
  }

  // Relighting precedes the blur and the blend, so both read the relit frame.
  Relight(frame, w, h, fmt, lut, level);
  if (decoder_ == nullptr) return BlurInto(frame, small_frame, w, h, bw, bh, out, alpha);
  const std::vector<unsigned char>& background = GetBackgroundCache(w, h, rotation, VEKIMGFMT_NV12);
  if (background.size() < frame_bytes) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "GetBackgroundCache failed");
    return VEK_ERR_WRONG_STATE;
  }
  // Must follow GetBackgroundCache, which passes the luminance of a still background to
  // light_fusion_, and precede the blend, which reads frame.
  DoLightFusion(frame, out, const_cast<unsigned char*>(background.data()), static_cast<unsigned>(w),
                static_cast<unsigned>(h), face);
  // The background was requested as NV12, so its pairs are swapped exactly when the frame is NV21.
  BlendSemiPlanar(frame, background.data(), alpha, out, w, h, nv21);
  return VEK_OK;
}

// ---- Background sources ----

namespace {

constexpr char kDecoderReport[] = "vek_media_decoder_create";

// A still needs decoding once per size and rotation; other media move on with each call.
bool IsStill(int type) { return type == VEK_MEDIA_TYPE_IMAGE || type == VEK_MEDIA_TYPE_RAW_RGB; }

// Lets MP4 and mp4 choose the same decoder.
std::string LowerExtension(const std::string& path) {
  std::string ext = GetFileExtName(path);
  for (char& c : ext) c = static_cast<char>(ToLowerChar(c));
  return ext;
}

}  // namespace

// Does nothing without a decoder, so it can be called repeatedly. Uninit runs before the reference
// is dropped.
void VEKHumanSegmentBlender::ReleaseDecoder() {
  if (decoder_ == nullptr) return;
  decoder_->Uninit();
  decoder_.reset();
}

// Needs decoder_ set, which its caller has checked. The zeros are sent for whatever GetFrameInfo
// does not fill in.
void VEKHumanSegmentBlender::ReportDecoderCreation(const std::string& path, uint64_t t0, uint64_t t1) {
  int width = 0, height = 0, frames = 0, rotation = 0;
  float duration = 0.f;
  decoder_->GetFrameInfo(&width, &height, &frames, &rotation, &duration);
  char duration_text[64];
  std::snprintf(duration_text, sizeof(duration_text), "%f", static_cast<double>(duration));
  const std::map<std::string, std::string> data = {
      {"file_path", GetFileName(path)},
      {"file_size", std::to_string(GetFileSize(path))},
      {"width", std::to_string(width)},
      {"height", std::to_string(height)},
      {"frames", std::to_string(frames)},
      {"rotate", std::to_string(rotation)},
      {"duration", duration_text},
      {"cost_time", std::to_string(t1 - t0)},
  };
  ReportKeyValueData(kDecoderReport, data);
}

// The old decoder is released before the new one is tried, so a failure leaves none and Process
// falls back to blur until a background is set.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackgroundFilePath(const std::string& path) {
  ReleaseDecoder();
  if (path.empty()) return VEK_OK;  // blur mode; the last prepared background stays reported
  const std::string ext = LowerExtension(path);
  const uint64_t t0 = VEKGetTickCount();
  // Videos decode ahead on a producer thread; pictures (and anything else) through the factory.
  const VEKErrorCode_ ret = ext == "mp4" || ext == "mov" ? VEKAsyncMediaDecoderCreate(path, true, decoder_)
                                                         : VEKMediaDecoderCreate(path, false, decoder_);
  if (ret != VEK_OK || decoder_ == nullptr) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "create the decoder for %s failed, ret:%d", path.c_str(), ret);
    decoder_.reset();
    // Success without a decoder is turned into an error, so that SetBackground still reaches its
    // fall-backs.
    return ret != VEK_OK ? ret : VEK_ERR_WRONG_STATE;
  }
  const uint64_t t1 = VEKGetTickCount();
  ReportDecoderCreation(path, t0, t1);
  int type = 0;
  decoder_->GetMediaType(&type);
  cache_still_ = IsStill(type);
  cache_valid_ = false;
  cache_rotation_ = cache_width_ = cache_height_ = 0;
  return VEK_OK;
}

// Tries the file, then the default file, then the default colour. VEK_ERR_BACKGROUND_FALLBACK
// means that a background is in place, but not the requested one.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const std::string& path) {
  HUMANSEG_LOG(VEK_LOG_INFO, "SetBackground:%s", path.c_str());
  const VEKErrorCode_ ret = SetBackgroundFilePath(path);
  if (ret == VEK_OK) return VEK_OK;
  VEKErrorCode_ last = ret;
  if (!default_path_.empty()) {
    last = SetBackgroundFilePath(default_path_);
    if (last == VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "decode %s failed, ret:%d,use default vbk:%s", path.c_str(), ret, default_path_.c_str());
      return VEK_ERR_BACKGROUND_FALLBACK;
    }
  }
  const unsigned char colour[3] = {static_cast<unsigned char>(default_argb_ & 0xFF),
                                   static_cast<unsigned char>((default_argb_ >> 8) & 0xFF),
                                   static_cast<unsigned char>((default_argb_ >> 16) & 0xFF)};
  // One pixel is enough, because GetBackgroundCache asks the decoder for the size it needs. The
  // top byte of the colour is not used.
  const VEKErrorCode_ colour_ret = SetBackground(colour, 1, 1);
  if (colour_ret != VEK_OK) return colour_ret;
  HUMANSEG_LOG(VEK_LOG_ERROR, "decode default vbk:%s failed, ret:%d,use default color:%08x", default_path_.c_str(), last,
         default_argb_);
  return VEK_ERR_BACKGROUND_FALLBACK;
}

// A null buffer or a zero side selects blur mode.
VEKErrorCode_ VEKHumanSegmentBlender::SetBackground(const unsigned char* rgb, int w, int h) {
  if (rgb != nullptr && w != 0 && h != 0) {
    std::shared_ptr<VEKMediaDecoderInterface> decoder;
    // Built in a local first: if this fails, the current decoder and its cache stay in use, unlike
    // with a file path.
    const VEKErrorCode_ ret = VEKMediaDecoderCreate(rgb, w, h, VEKIMGFMT_RGB, false, decoder);
    if (ret != VEK_OK) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "create decoder failed, ret:%d", ret);
      return ret;
    }
    ReleaseDecoder();
    decoder_ = std::move(decoder);
  } else {
    decoder_.reset();
  }
  // Only the validity and the key are reset; the old pixels remain until the next frame replaces
  // them.
  cache_valid_ = false;
  cache_still_ = true;
  cache_rotation_ = cache_width_ = cache_height_ = 0;
  return VEK_OK;
}

// Takes effect when a later SetBackground fails; the current background does not change.
VEKErrorCode_ VEKHumanSegmentBlender::SetDefaultBackground(const std::string& path, unsigned int argb) {
  default_path_ = path;
  default_argb_ = argb;
  return VEK_OK;
}

// Stored for blenders that pre-decode videos; this one decodes frame by frame.
VEKErrorCode_ VEKHumanSegmentBlender::SetEnableVideoBkgPreDecode(bool enable) {
  pre_decode_ = enable;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxBkgDecodeFrameRate(int fps) {
  max_decode_fps_ = fps;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetWaitForVideoPreDecodeFinish(bool wait) {
  wait_pre_decode_ = wait;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeSize(int size) {
  max_decode_size_ = size;
  return VEK_OK;
}
VEKErrorCode_ VEKHumanSegmentBlender::SetMaxVbgDecodeDuration(int duration) {
  max_decode_duration_ = duration;
  return VEK_OK;
}

// Call it with a null dst to learn the size, then with a buffer of w * h * 3 / 2 bytes. With
// nothing prepared it still succeeds and reports 0 x 0.
VEKErrorCode_ VEKHumanSegmentBlender::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  const bool held = cache_ != nullptr && !cache_->empty();
  const int cw = held ? cache_width_ : 0, ch = held ? cache_height_ : 0;
  if (w != nullptr) *w = cw;
  if (h != nullptr) *h = ch;
  if (fmt != nullptr) *fmt = VEKIMGFMT_NV12;
  if (held && dst != nullptr) {
    // After a background change the size is zero until the next frame, so nothing is copied even
    // though old pixels are held. The minimum keeps the read inside a cache shorter than its
    // stated size.
    const size_t bytes = std::min(static_cast<size_t>(cw) * ch * 3 / 2, cache_->size());
    std::memcpy(dst, cache_->data(), bytes);
  }
  return VEK_OK;
}

// The decoded frame (dw x dh) turned by rotation into the blender's own buffer: the still
// decoders hand out the frames they keep, which must stay as they were decoded.
void VEKHumanSegmentBlender::RotateBackground(int dw, int dh, int rotation) {
  const size_t luma = static_cast<size_t>(dw) * dh;
  if (cache_->size() < luma * 3 / 2) return;  // too short to turn; Process refuses it
  if (turned_->size() < luma * 3 / 2) turned_->resize(luma * 3 / 2);
  std::memcpy(turned_->data(), cache_->data(), luma * 3 / 2);
  int ow = 0, oh = 0;
  Rotate(turned_->data(), dw, dh, 1, rotation, &ow, &oh, &pool_, VEKDATATYPE_U8);
  // Chroma is turned as a half-size plane of two-channel pixels, so that pairs move as units.
  Rotate(turned_->data() + luma, dw / 2, dh / 2, 2, rotation, &ow, &oh, &pool_, VEKDATATYPE_U8);
  // Both pointers now share one buffer, which may be longer than this frame if an earlier one was
  // larger.
  cache_ = turned_;
}

// Returns the background for a w x h frame, decoded and turned. The reference points into cache_,
// so it holds only until the next call or background change.
const std::vector<unsigned char>& VEKHumanSegmentBlender::GetBackgroundCache(int w, int h, int rotation,
                                                                            _VEKImgFmt fmt) {
  // Only stills can be answered from the cache; a video has to advance with every call. Luminance
  // is not measured again, as the picture is the same.
  if (cache_still_ && cache_valid_ && rotation == cache_rotation_ && w == cache_width_ && h == cache_height_) {
    return *cache_;
  }
  if (decoder_ == nullptr) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "_decoder is null");
    // A fresh empty vector makes the size check in Process fail, without clearing a buffer that a
    // decoder may share.
    cache_ = std::make_shared<std::vector<unsigned char>>();
    return *cache_;
  }
  const bool quarter = rotation == 90 || rotation == 270;
  // Decoding uses the size before the turn: a 720 x 1280 frame at rotation 90 asks for 1280 x 720,
  // which the turn makes 720 x 1280.
  const int dw = quarter ? h : w, dh = quarter ? w : h;
  int type = 0;
  decoder_->GetMediaType(&type);
  // The decoder receives the current buffer and may leave a different one in its place, so the
  // result is read back from decoded.
  VEKMediaFrame decoded = cache_;
  VEKErrorCode_ ret = VEK_OK;
  if (IsStill(type)) {
    ret = decoder_->GetNextFrame(dw, dh, fmt, decoded);
  } else if (type == VEK_MEDIA_TYPE_VIDEO) {
    int iw = 0, ih = 0, frames = 0, irot = 0;
    float duration = 0.f;
    decoder_->GetFrameInfo(&iw, &ih, &frames, &irot, &duration);
    if (duration != 0.f && frame_rate_ > 0) {
      // The time between two host frames, 33.3 ms at 30 frames a second, lets the video keep its
      // own speed whatever the host's rate.
      const float step_ms = static_cast<float>(1.0 / frame_rate_ * 1000.0);
      ret = decoder_->GetNextFrameWithDuration(dw, dh, fmt, step_ms, decoded);
    } else {
      ret = decoder_->GetNextFrame(dw, dh, fmt, decoded);
    }
  } else {
    HUMANSEG_LOG(VEK_LOG_ERROR, "the media type is err:%d", type);
    return *cache_;
  }
  // A null frame becomes an empty vector, so cache_ can be dereferenced below and by the caller.
  cache_ = decoded != nullptr ? decoded : std::make_shared<std::vector<unsigned char>>();
  if (ret != VEK_OK || cache_->empty()) {
    HUMANSEG_LOG(VEK_LOG_ERROR, "decode failed, ret:%d", ret);
    return *cache_;
  }
  const size_t luma = static_cast<size_t>(dw) * dh;
  // The mean of the luma plane, 0 to 255. It is taken before the turn, which does not alter a
  // mean, and only for stills, so a video does not pay for a full pass per frame.
  if (IsStill(type) && luma > 0 && cache_->size() >= luma) {
    uint64_t sum = 0;
    const unsigned char* y = cache_->data();
    for (size_t i = 0; i < luma; ++i) sum += y[i];
    light_fusion_->SetBackgroundLuminance(static_cast<float>(sum) / static_cast<float>(dw) / static_cast<float>(dh));
  }
  if (rotation != 0) {
    if (fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
      HUMANSEG_LOG(VEK_LOG_ERROR, "rotate error:%d", fmt);
    } else {
      RotateBackground(dw, dh, rotation);
    }
  }
  // Set after decoding and turning, so that a hit returns the finished picture.
  if (IsStill(type)) cache_valid_ = true;
  // The key holds the frame's size, not the decoding size, to match the comparison at the top and
  // what GetCurBackground reports.
  cache_rotation_ = rotation;
  cache_width_ = w;
  cache_height_ = h;
  return *cache_;
}

}  // namespace vek
