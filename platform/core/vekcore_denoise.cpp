// The video-denoise engine: a motion-adaptive temporal filter over the previous output, with a
// self-guided filter of the luma (3 x 3 windows) for the pixels where motion leaves little to
// average. NV12 / NV21 in place; integer blending, so every kernel path gives the same bytes.
#include <cmath>
#include <cstring>
#include <vector>

#include "vekcore/vekcore_enhance.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_enhance_engines.h"
#include "vekcore_enhance_kernels.h"

namespace vek {
namespace core {

// ---- Scalar reference kernels ----

uint64_t DenoiseSad_c(const uint8_t* a, const uint8_t* b, int n) {
  // The larger byte comes first in each subtraction, so no term is negative when it is cast to
  // unsigned.
  uint64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<uint64_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
  return sum;
}

// Sums each column of three pixels and their squares. The largest values are 3 x 255 = 765 and 3 x
// 65025 = 195075, so the squares need more than 16 bits.
void GuidedColumnSums_c(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int n, int32_t* s1, int32_t* s2) {
  for (int i = 0; i < n; ++i) {
    const int a = r0[i], b = r1[i], c = r2[i];
    s1[i] = a + b + c;
    s2[i] = a * a + b * b + c * c;
  }
}

void GuidedCoefficients_c(const int32_t* s1, const int32_t* s2, int w, float eps81, float* a, float* b) {
  for (int x = 0; x < w; ++x) GuidedCoefficientAt(s1, s2, w, x, eps81, a, b);
}

// The brackets fix the order of the additions. Float addition is not associative, so a kernel that
// added r1 and r2 first could round differently and change output bytes.
void GuidedColumnSumsF_c(const float* r0, const float* r1, const float* r2, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = (r0[i] + r1[i]) + r2[i];
}

void GuidedOutput_c(const float* va, const float* vb, const uint8_t* guide, int w, uint8_t* out) {
  for (int x = 0; x < w; ++x) GuidedOutputAt(va, vb, guide, w, x, out);
}

void DenoiseAbsDiff_c(const uint8_t* a, const uint8_t* b, int n, uint8_t* d) {
  for (int i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
}

void DenoiseLuma_c(const DenoiseLumaRow& row, const DenoiseParams& p) {
  for (int x = 0; x < row.w; ++x) DenoiseLumaAt(row, x, p);
}

// n counts bytes, two per chroma pair; a last odd byte would be left alone. e0 and e1 are the
// energy rows of the two luma rows that share this chroma row.
void DenoiseChroma_c(const uint8_t* cur, const uint8_t* prev, const uint16_t* e0, const uint16_t* e1, int n,
                     const DenoiseParams& p, uint8_t* out, uint8_t* hist) {
  for (int i = 0; i + 1 < n; i += 2) DenoiseChromaPair(cur, prev, e0, e1, i, p, out, hist);
}

}  // namespace core
}  // namespace vek

namespace {

using vek::core::DenoiseKernels;
using vek::core::DenoiseParams;
using vek::core::kMaxEngineSide;

constexpr char kTag[] = "VEKVideoDenoiseEngine";
constexpr char kSource[] = "vekcore_denoise";
constexpr int kFmtNV21 = 5, kFmtNV12 = 6;

// Process asks for the set once per frame and uses it throughout, so one frame never mixes kernel
// paths.
const DenoiseKernels& PickKernels() {
  using namespace vek::core;
// The names fill DenoiseKernels by position, so their order must follow the order of its fields. A
// new kernel needs a version for each of the three suffixes.
#define VEKCORE_DENOISE_SET(s)                                                                             \
  {                                                                                                        \
    DenoiseSad_##s, GuidedColumnSums_##s, GuidedCoefficients_##s, GuidedColumnSumsF_##s, GuidedOutput_##s, \
        DenoiseAbsDiff_##s, DenoiseLuma_##s, DenoiseChroma_##s                                             \
  }
  static const DenoiseKernels kScalar = VEKCORE_DENOISE_SET(c);
  static const DenoiseKernels kSse = VEKCORE_DENOISE_SET(sse);
  static const DenoiseKernels kAvx = VEKCORE_DENOISE_SET(avx);
#undef VEKCORE_DENOISE_SET
  return PickKernelSet(kScalar, kSse, kAvx);
}

class DenoiseEngine {
 public:
  DenoiseEngine(int w, int h, int strength, bool temporal, int mode, int second_mode)
      : w_(w), h_(h), temporal_(temporal), mode_(mode), second_mode_(second_mode) {
    // A strength outside 1 to 3 is taken as 1 rather than refused, and Info() reports the value in
    // use.
    strength_ = strength >= 1 && strength <= 3 ? strength : 1;
    static const int kNoise[] = {4, 7, 10};        // luma steps of noise the strengths expect
    static const int kHistory[] = {96, 112, 116};  // strongest history weight, in 1/128
    const int noise = kNoise[strength_ - 1];
    // Averaging is full up to a mean difference of 1.5 noise levels over 3 x 3 and none from 3.
    params_.e2 = 27 * noise;
    // For strength 1 the noise is 4, so e2 = 108, the sum over nine pixels at a mean difference of
    // 12, and span = 108 - 109 / 2 = 108 - 54 = 54, the distance from there down to a mean of 6.
    params_.span = params_.e2 - (27 * noise + 1) / 2;
    // Rounded to nearest: (32768 + 27) / 54 = 607 for strength 1. Over the whole span this climbs
    // 54 x 607 = 32778, about 128 x 256, which is full weight in 1/128 with eight fraction bits.
    params_.slope = (128 * 256 + params_.span / 2) / params_.span;
    params_.kmax = kHistory[strength_ - 1];
    // 4 x noise x noise is the square of twice the noise: 64 for strength 1, which makes this
    // 5184. Spatial hands it to the coefficient kernel.
    params_.eps81 = 81.0f * static_cast<float>(4 * noise * noise);
    // The mean luma difference beyond which IsCut sees a new scene: 24, 36 and 48 for the three
    // strengths.
    cut_ = 4 * noise + 8;
    const size_t luma = static_cast<size_t>(w) * h;
    guided_.resize(luma);
    // History holds a whole frame, luma and then interleaved chroma at half the luma's size.
    // Without temporal filtering it stays empty, so code that reads it must sit behind the
    // temporal_ test in Process.
    if (temporal_) history_.resize(luma + luma / 2);
    // Differences and coefficients are kept as rings of three rows, indexed by row % 3; energies
    // as a pair, indexed by row & 1.
    diff_.resize(3 * static_cast<size_t>(w));
    energy_.resize(2 * static_cast<size_t>(w));
    s1_.resize(w);
    s2_.resize(w);
    a_.resize(3 * static_cast<size_t>(w));
    b_.resize(3 * static_cast<size_t>(w));
    va_.resize(w);
    vb_.resize(w);
  }

  vek::VideoDenoiseEngineInfo Info() const { return {w_, h_, strength_, temporal_, mode_, second_mode_}; }

  // Filters one frame in place. The call order matters: brightness is matched before the cut test,
  // so that a fade isn't taken for a new scene, and Spatial runs before Temporal, which overwrites
  // the luma that Spatial reads.
  void Process(uint8_t* frame, int fmt) {
    const DenoiseKernels& k = PickKernels();
    const size_t luma = static_cast<size_t>(w_) * h_;
    // A change between NV12 and NV21 swaps the two chroma bytes, so a history in the other order
    // cannot be blended with this frame.
    bool restart = !temporal_ || !has_history_ || fmt != fmt_;
    if (!restart) {
      FollowBrightness(frame);
      restart = IsCut(frame, k);
    }
    if (restart) {
      Spatial(frame, k);
      // Without usable history the luma becomes its spatially filtered version, while the chroma
      // passes through unchanged. An engine without temporal filtering ends here on every frame.
      std::memcpy(frame, guided_.data(), luma);
      if (temporal_) {
        // The history is the output just produced, not the raw input, so the next frame is
        // averaged with filtered pixels.
        std::memcpy(history_.data(), frame, luma + luma / 2);
        has_history_ = true;
        fmt_ = fmt;
      }
      return;
    }
    Spatial(frame, k);
    Temporal(frame, k);
  }

 private:
  static int Clamp(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }
  // Rows beyond the top or bottom repeat the edge row. The clamp uses the luma height, so this
  // serves luma planes only.
  const uint8_t* Row(const uint8_t* plane, int y) const { return plane + static_cast<size_t>(Clamp(y, h_)) * w_; }

  // A fade or an exposure step changes every pixel a little, too little to count as motion, so the
  // history would lag behind it. The history is first brought to the frame's brightness: per
  // plane (per chroma byte), frame = gain x history + offset fitted by least squares over every
  // eighth row (every second pixel of the luma), applied through a table when it moves some level
  // by more than one step. A frame the history does not explain (a new scene: little
  // correlation) is left to the cut test.
  void FollowBrightness(const uint8_t* frame) {
    uint8_t* hist = history_.data();
    const size_t plane = static_cast<size_t>(w_) * h_;
    // Luma: channel 0 of a one-byte step; chroma: channels 1 and 2 of a two-byte step.
    for (int channel = 0; channel < 3; ++channel) {
      // The first chroma byte of each pair starts at plane, the second at plane + 1. The sampling
      // loop also steps by two bytes, so it stays within one channel.
      const size_t start = channel == 0 ? 0 : plane + (channel - 1);
      const int step = channel == 0 ? 1 : 2;
      const int rows = channel == 0 ? h_ : h_ / 2;
      int64_t count = 0, sp = 0, sc = 0, spp = 0, scc = 0, spc = 0;
      for (int y = 0; y < rows; y += 8) {
        const uint8_t* a = frame + start + static_cast<size_t>(y) * w_;
        const uint8_t* b = hist + start + static_cast<size_t>(y) * w_;
        for (int x = 0; x < w_; x += 2) {
          const int p = b[x], c = a[x];
          sp += p;
          sc += c;
          spp += p * p;
          scc += c * c;
          spc += p * c;
          ++count;
        }
      }
      // Never zero: Create demands a width and height of at least 2, so even the chroma gives one
      // sample.
      const double n = static_cast<double>(count);
      const double mp = sp / n, mc = sc / n, var_p = spp / n - mp * mp, var_c = scc / n - mc * mc;
      const double cov = spc / n - mp * mc;
      double gain = 1.0;  // a flat plane only moves
      // With a variance of 4 or less on either side a slope would be fitted mostly to noise, so
      // the gain stays 1 and only the mean is shifted.
      if (var_p > 4.0 && var_c > 4.0) {
        // The test asks for a correlation of at least 0.7. It is made per channel, so one channel
        // may be left as it is while another is adjusted.
        if (cov < 0.7 * std::sqrt(var_p * var_c)) continue;
        gain = cov / var_p;
        gain = gain < 0.67 ? 0.67 : gain > 1.5 ? 1.5 : gain;
      }
      // Maps the history's mean onto the frame's mean even when the gain was clamped. Means of 100
      // and 120 with a gain of 1.1 give an offset of 10, so level 50 becomes 65.
      const double offset = mc - gain * mp;
      uint8_t table[256];
      bool moves = false;
      for (int v = 0; v < 256; ++v) {
        const long t = std::lround(gain * v + offset);
        table[v] = static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
        // Written as additions on both sides so that nothing goes below zero. An offset of 1 at
        // gain 1 shifts each level by one step at most and leaves the history alone; an offset of
        // 2 turns level 10 into 12 and counts.
        moves = moves || table[v] > v + 1 || table[v] + 1 < v;
      }
      if (!moves) continue;
      const size_t end = channel == 0 ? plane : plane + plane / 2;
      // The fit used a sample of the rows, but the table is applied to each byte of the channel.
      for (size_t i = start; i < end; i += step) hist[i] = table[hist[i]];
    }
  }

  // The mean difference to the history over every second row, far above the noise: a new scene.
  bool IsCut(const uint8_t* frame, const DenoiseKernels& k) const {
    uint64_t sum = 0;
    int rows = 0;
    for (int y = 0; y < h_; y += 2, ++rows) sum += k.sad(Row(frame, y), Row(history_.data(), y), w_);
    // Multiplying the threshold by the number of pixels avoids a division and its rounding. At
    // 1280 x 720 and strength 1 the limit is 24 x 1280 x 360 = 11059200.
    return sum > static_cast<uint64_t>(cut_) * static_cast<uint64_t>(w_) * rows;
  }

  // guided_ = the self-guided filter of the luma; coefficient rows kept three at a time.
  void Spatial(const uint8_t* y_plane, const DenoiseKernels& k) {
    int next = 0;
    auto coefficients = [&](int r) {
      const size_t slot = static_cast<size_t>(r % 3) * w_;
      k.column_sums(Row(y_plane, r - 1), Row(y_plane, r), Row(y_plane, r + 1), w_, s1_.data(), s2_.data());
      k.coefficients(s1_.data(), s2_.data(), w_, params_.eps81, a_.data() + slot, b_.data() + slot);
    };
    for (int y = 0; y < h_; ++y) {
      // The first pass computes rows 0 and 1, later passes one row each and the last none. At y =
      // 4 row 5 goes into slot 2 over row 2, which is no longer needed, and the output uses rows
      // 3, 4 and 5.
      for (const int last = Clamp(y + 1, h_); next <= last; ++next) coefficients(next);
      const size_t s0 = static_cast<size_t>(Clamp(y - 1, h_) % 3) * w_;
      const size_t s1 = static_cast<size_t>(y % 3) * w_;
      const size_t s2 = static_cast<size_t>(Clamp(y + 1, h_) % 3) * w_;
      k.column_sums_f(a_.data() + s0, a_.data() + s1, a_.data() + s2, w_, va_.data());
      k.column_sums_f(b_.data() + s0, b_.data() + s1, b_.data() + s2, w_, vb_.data());
      // The result goes to guided_ and not into the frame, because rows below still need the
      // unfiltered luma of this one.
      k.output(va_.data(), vb_.data(), Row(y_plane, y), w_, guided_.data() + static_cast<size_t>(y) * w_);
    }
  }

  // Blends the frame with the history in place (and into the history). A row's differences are
  // taken before the row above it is written.
  void Temporal(uint8_t* frame, const DenoiseKernels& k) {
    uint8_t* hist = history_.data();
    const size_t luma = static_cast<size_t>(w_) * h_;
    int next = 0;
    auto diff_row = [&](int r) {
      k.abs_diff(Row(frame, r), Row(hist, r), w_, diff_.data() + static_cast<size_t>(r % 3) * w_);
    };
    for (int y = 0; y < h_; ++y) {
      // Runs one row ahead of the blending: when row y is written, the differences of y + 1 are
      // already in the ring, and those of y - 1 date from before that row changed.
      for (const int last = Clamp(y + 1, h_); next <= last; ++next) diff_row(next);
      const size_t at = static_cast<size_t>(y) * w_;
      vek::core::DenoiseLumaRow row;
      row.cur = frame + at;
      row.prev = hist + at;
      row.guided = guided_.data() + at;
      row.d0 = diff_.data() + static_cast<size_t>(Clamp(y - 1, h_) % 3) * w_;
      row.d1 = diff_.data() + static_cast<size_t>(y % 3) * w_;
      row.d2 = diff_.data() + static_cast<size_t>(Clamp(y + 1, h_) % 3) * w_;
      row.w = w_;
      // Output and input are the same memory, here and for the history, so a kernel must read a
      // position of cur and prev before it writes there.
      row.out = frame + at;
      row.hist = hist + at;
      row.energy = energy_.data() + static_cast<size_t>(y & 1) * w_;
      k.luma(row, params_);
      // One chroma row covers two luma rows, so it waits for the odd one, when both energy rows
      // are filled: after y = 5, rows 4 and 5 drive chroma row 2. The even height leaves no chroma
      // row over.
      if (y & 1) {
        const size_t c = luma + static_cast<size_t>(y / 2) * w_;
        k.chroma(frame + c, hist + c, energy_.data(), energy_.data() + w_, w_, params_, frame + c, hist + c);
      }
    }
  }

  const int w_, h_;
  int strength_ = 1;
  const bool temporal_;
  const int mode_, second_mode_;
  DenoiseParams params_{};
  int cut_ = 24;
  bool has_history_ = false;
  int fmt_ = -1;
  std::vector<uint8_t> guided_, history_, diff_;
  std::vector<uint16_t> energy_;
  std::vector<int32_t> s1_, s2_;
  std::vector<float> a_, b_, va_, vb_;
};

const vek::core::EngineLog kLog = {kTag, kSource};
vek::core::LiveEngines<DenoiseEngine>& Live() { return vek::core::LiveEngines<DenoiseEngine>::Instance(); }

// Common to both public create calls. The handle is nulled before the other checks, so a caller
// whose request is refused by them is not left with an old value. Sizes must be even because each
// chroma pair covers 2 x 2 luma pixels.
VEKErrorCode_ Create(const char* call, VEKHANDLE ctx, int w, int h, int option, int mode, int second_mode,
                     bool temporal, VEKHANDLE* engine) {
  if (engine == nullptr) return kLog.Refuse(call, VEK_ERR_INVALID_PARAM, "no place for the engine handle");
  *engine = nullptr;
  if (!kLog.IsContext(call, ctx)) return VEK_ERR_INVALID_PARAM;
  if (w < 2 || h < 2 || w > kMaxEngineSide || h > kMaxEngineSide || (w & 1) || (h & 1)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: size %dx%d is not even and within 2 to %d", call, w, h, kMaxEngineSide);
    return VEK_ERR_INVALID_PARAM;
  }
  if (!kLog.ModeRuns(call, mode)) return VEK_ERR_NOT_SUPPORTED;
  if (second_mode != VEK_RUNNING_MODE_NONE && !kLog.ModeRuns(call, second_mode)) return VEK_ERR_NOT_SUPPORTED;
  return Live().Create(
      kLog, call, [&] { return new DenoiseEngine(w, h, option, temporal, mode, second_mode); }, engine);
}

}  // namespace

extern "C" {

VEKErrorCode_ VEKVideoDenoiseEngineCreate(VEKHANDLE ctx, int w, int h, int engine_option, VEKRunningMode_ mode,
                                          bool engine_flag, VEKHANDLE* engine) {
  return Create("VEKVideoDenoiseEngineCreate", ctx, w, h, engine_option, mode, VEK_RUNNING_MODE_NONE, engine_flag,
                engine);
}

VEKErrorCode_ VEKVideoDenoiseEngineComplexCreate(VEKHANDLE ctx, int w, int h, int engine_option, VEKRunningMode_ mode,
                                                 VEKRunningMode_ second_mode, bool engine_flag, bool reserved,
                                                 VEKHANDLE* engine) {
  constexpr const char* kCall = "VEKVideoDenoiseEngineComplexCreate";
  // Create reads this value as "no second mode" and would accept it, so it has to be refused here.
  if (second_mode == VEK_RUNNING_MODE_NONE) {
    if (engine != nullptr) *engine = nullptr;
    return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "no second running mode");
  }
  const VEKErrorCode_ ret = Create(kCall, ctx, w, h, engine_option, mode, second_mode, engine_flag, engine);
  if (ret == VEK_OK) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "%s: the second running mode %d runs as the first (%d) in this core", kCall,
           second_mode, mode);
  }
  return ret;
}

// Only planes[0] is read. It must point to the whole frame without row padding: w x h luma bytes
// followed directly by w x h / 2 bytes of interleaved chroma, in the size the engine was created
// with.
VEKErrorCode_ VEKVideoDenoiseDoProcessInplace(VEKHANDLE engine, unsigned char** planes, int fmt) {
  constexpr const char* kCall = "VEKVideoDenoiseDoProcessInplace";
  DenoiseEngine* e = Live().Find(engine);
  if (e == nullptr) return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "not a live engine");
  if (planes == nullptr || planes[0] == nullptr) return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "no frame");
  if (fmt != kFmtNV21 && fmt != kFmtNV12) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: pixel format %d is neither NV21 (5) nor NV12 (6)", kCall, fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  e->Process(planes[0], fmt);
  return VEK_OK;
}

VEKErrorCode_ VEKVideoDenoiseEngineDestroy(VEKHANDLE engine) {
  return Live().Destroy(kLog, "VEKVideoDenoiseEngineDestroy", engine);
}

}  // extern "C"

namespace vek {

VEKErrorCode_ GetVideoDenoiseEngineInfo(VEKHANDLE engine, VideoDenoiseEngineInfo* info) {
  DenoiseEngine* e = Live().Find(engine);
  if (info == nullptr || e == nullptr) return VEK_ERR_INVALID_PARAM;
  *info = e->Info();
  return VEK_OK;
}

}  // namespace vek
