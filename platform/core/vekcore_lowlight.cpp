// The low-light engine: local tone mapping of a gray image (or the luma of a semi-planar frame).
// The illumination is the image averaged over 4 x 4 blocks and box-filtered over about a thirtieth
// of the shorter side; a tone curve turns each block's illumination into a gain, which is enlarged
// bilinearly and applied per pixel under a curve that keeps black and white where they are.
#include <algorithm>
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

void LowlightQuadSums_c(const uint8_t* src, int quads, uint16_t* acc) {
  for (int i = 0; i < quads; ++i) {
    const uint8_t* p = src + 4 * i;
    acc[i] = static_cast<uint16_t>(acc[i] + p[0] + p[1] + p[2] + p[3]);
  }
}

int LowlightApplyRow_c(const uint8_t* src, uint8_t* dst, const float* e0, const float* e1, float fy, int n,
                       const LowlightRowParams& p) {
  int changed = 0;
  for (int i = 0; i < n; ++i) {
    const float a = e0[i] + (e1[i] - e0[i]) * fy;
    const uint8_t in = src[i];
    const uint8_t out = LowlightPixel(in, a, p);
    changed |= out != in;
    dst[i] = out;
  }
  return changed;
}

}  // namespace core
}  // namespace vek

namespace {

using vek::core::kMaxEngineSide;
using vek::core::LowlightKernels;
using vek::core::LowlightRowParams;

constexpr char kTag[] = "VEKLowlightEngine";
constexpr char kSource[] = "vekcore_lowlight";
constexpr int kBlock = 4;
constexpr int kCurveSteps = 4;  // curve entries per illumination level
constexpr int kCurveSize = 255 * kCurveSteps + 1;

const LowlightKernels& PickKernels() {
  using namespace vek::core;
  static const LowlightKernels kScalar = {LowlightQuadSums_c, LowlightApplyRow_c};
  static const LowlightKernels kSse = {LowlightQuadSums_sse, LowlightApplyRow_sse};
  static const LowlightKernels kAvx = {LowlightQuadSums_avx, LowlightApplyRow_avx};
  return PickKernelSet(kScalar, kSse, kAvx);
}

// Bilinear taps of one axis: destination i samples source (i + 0.5) / 4 - 0.5, ends replicated.
void BlockTaps(int n, int blocks, std::vector<int>& t0, std::vector<int>& t1, std::vector<float>& f) {
  t0.resize(n);
  t1.resize(n);
  f.resize(n);
  for (int i = 0; i < n; ++i) {
    const float s = (static_cast<float>(i) + 0.5f) / kBlock - 0.5f;
    int a = s <= 0 ? 0 : static_cast<int>(s);
    float w = s <= 0 ? 0.f : s - static_cast<float>(a);
    if (a >= blocks - 1) {
      a = blocks - 1;
      w = 0.f;
    }
    t0[i] = a;
    t1[i] = a + 1 < blocks ? a + 1 : a;
    f[i] = w;
  }
}

class LowlightEngine {
 public:
  LowlightEngine(int w, int h, int option_a, int option_b)
      : w_(w), h_(h), sw_((w + kBlock - 1) / kBlock), sh_((h + kBlock - 1) / kBlock) {
    cap_ = (option_a >= 100 && option_a <= 400 ? option_a : 200) / 100.0f;
    black_ = option_b >= 0 && option_b <= 64 ? option_b : 15;
    // Box window in blocks: about a thirtieth of the shorter side, odd.
    const int shorter = w < h ? w : h;
    box_ = static_cast<int>(std::lround(shorter / (30.0 * kBlock)));
    if (box_ < 1) box_ = 1;
    if (box_ % 2 == 0) ++box_;
    const size_t blocks = static_cast<size_t>(sw_) * sh_;
    acc_.resize(sw_);
    level_.resize(blocks);
    smooth_.resize(blocks);
    gain_.resize(blocks);
    column_.resize(sw_);
    curve_.resize(kCurveSize);
    for (auto& row : rows_) row.resize(w_);
    BlockTaps(w_, sw_, x0_, x1_, fx_);
    BlockTaps(h_, sh_, y0_, y1_, fy_);
    row_params_.black = black_;
    row_params_.range = static_cast<float>(255 - black_);
    row_params_.inv_range = 1.0f / row_params_.range;
    row_params_.black_half = static_cast<float>(black_) + 0.5f;
  }

  bool Process(const uint8_t* src, uint8_t* dst, float strength) {
    float s = std::isnan(strength) ? 0.f : strength;
    s = s < -1.f ? -1.f : s > 1.f ? 1.f : s;
    const size_t bytes = static_cast<size_t>(w_) * h_;
    if (s == 0.f) {
      if (dst != src) std::memmove(dst, src, bytes);
      return false;
    }
    const LowlightKernels& k = PickKernels();
    BuildCurve(s);
    MeasureIllumination(src, k);
    slot_key_[0] = slot_key_[1] = -1;
    int changed = 0;
    for (int y = 0; y < h_; ++y) {
      const float* e0 = GainRow(y0_[y], -1);
      const float* e1 = GainRow(y1_[y], y0_[y]);
      const size_t at = static_cast<size_t>(y) * w_;
      changed |= k.apply_row(src + at, dst + at, e0, e1, fy_[y], w_, row_params_);
    }
    return changed != 0;
  }

 private:
  // a of the pixel curve per illumination (in quarter levels). s > 0: the block's level L is to
  // become 255 * x^(1 / (1 + s)) (x: L above black as a part of the range), at most cap times
  // brighter; the pixel curve with that a puts L there and lifts darker pixels relatively more.
  // s < 0: one a for every level, so dark and bright regions darken alike.
  void BuildCurve(float s) {
    if (s == curve_strength_) return;
    curve_strength_ = s;
    if (s < 0) {
      for (float& a : curve_) a = 0.5f * s;
      return;
    }
    const double range = 255.0 - black_;
    const double exponent = 1.0 / (1.0 + s);
    const double most = cap_ - 1.0;
    for (int i = 0; i < kCurveSize; ++i) {
      const double level = static_cast<double>(i) / kCurveSteps - black_;
      double a = most;
      if (level > 0) {
        double x = level / range;
        if (x > 0.999) x = 0.999;
        double gain = std::pow(x, exponent - 1.0);
        if (gain > cap_) gain = cap_;
        a = (gain - 1.0) / (1.0 - x);
        if (a > most) a = most;
        if (a < 0) a = 0;
      }
      curve_[i] = static_cast<float>(a);
    }
  }

  // Block means (x16, rounded) of the image, box-filtered, looked up in the curve.
  void MeasureIllumination(const uint8_t* src, const LowlightKernels& k) {
    const int quads = w_ / kBlock;
    for (int by = 0; by < sh_; ++by) {
      std::fill(acc_.begin(), acc_.end(), 0);
      const int rows = h_ - by * kBlock < kBlock ? h_ - by * kBlock : kBlock;
      for (int r = 0; r < rows; ++r) {
        const uint8_t* row = src + static_cast<size_t>(by * kBlock + r) * w_;
        k.quad_sums(row, quads, acc_.data());
        if (quads < sw_) {
          int rest = 0;
          for (int x = quads * kBlock; x < w_; ++x) rest += row[x];
          acc_[quads] = static_cast<uint16_t>(acc_[quads] + rest);
        }
      }
      for (int bx = 0; bx < sw_; ++bx) {
        const int cols = w_ - bx * kBlock < kBlock ? w_ - bx * kBlock : kBlock;
        const int count = cols * rows;
        level_[static_cast<size_t>(by) * sw_ + bx] = (acc_[bx] * 16 + count / 2) / count;
      }
    }
    BoxFilter();
  }

  static int Clamp(int i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : i; }

  // Running-sum box filter over box_ x box_ blocks, ends replicated; integer, so every kernel
  // path sees the same gains.
  void BoxFilter() {
    const int r = box_ / 2;
    for (int y = 0; y < sh_; ++y) {
      const int32_t* in = level_.data() + static_cast<size_t>(y) * sw_;
      int32_t* out = smooth_.data() + static_cast<size_t>(y) * sw_;
      int32_t sum = 0;
      for (int i = -r; i <= r; ++i) sum += in[Clamp(i, sw_)];
      for (int x = 0; x < sw_; ++x) {
        out[x] = sum;
        sum += in[Clamp(x + r + 1, sw_)] - in[Clamp(x - r, sw_)];
      }
    }
    std::fill(column_.begin(), column_.end(), 0);
    for (int i = -r; i <= r; ++i) {
      const int32_t* in = smooth_.data() + static_cast<size_t>(Clamp(i, sh_)) * sw_;
      for (int x = 0; x < sw_; ++x) column_[x] += in[x];
    }
    const int64_t area = static_cast<int64_t>(box_) * box_ * 16;
    for (int y = 0; y < sh_; ++y) {
      float* out = gain_.data() + static_cast<size_t>(y) * sw_;
      for (int x = 0; x < sw_; ++x) {
        const int64_t index = (static_cast<int64_t>(column_[x]) * kCurveSteps + area / 2) / area;
        out[x] = curve_[index < kCurveSize ? index : kCurveSize - 1];
      }
      const int32_t* add = smooth_.data() + static_cast<size_t>(Clamp(y + r + 1, sh_)) * sw_;
      const int32_t* sub = smooth_.data() + static_cast<size_t>(Clamp(y - r, sh_)) * sw_;
      for (int x = 0; x < sw_; ++x) column_[x] += add[x] - sub[x];
    }
  }

  // Gain block row by enlarged to full width; two rows are kept, keep names the one not to evict.
  const float* GainRow(int by, int keep) {
    for (int i = 0; i < 2; ++i) {
      if (slot_key_[i] == by) return rows_[i].data();
    }
    const int slot = slot_key_[0] == keep ? 1 : 0;
    const float* g = gain_.data() + static_cast<size_t>(by) * sw_;
    float* out = rows_[slot].data();
    for (int x = 0; x < w_; ++x) {
      const float a = g[x0_[x]];
      out[x] = a + (g[x1_[x]] - a) * fx_[x];
    }
    slot_key_[slot] = by;
    return out;
  }

  const int w_, h_, sw_, sh_;
  float cap_ = 2.f;
  int black_ = 15;
  int box_ = 1;
  LowlightRowParams row_params_{};
  std::vector<uint16_t> acc_;
  std::vector<int32_t> level_, smooth_, column_;
  std::vector<float> gain_, curve_;
  float curve_strength_ = 0.f;  // 0: no curve built yet
  std::vector<float> rows_[2];
  int slot_key_[2] = {-1, -1};
  std::vector<int> x0_, x1_, y0_, y1_;
  std::vector<float> fx_, fy_;
};

const vek::core::EngineLog kLog = {kTag, kSource};
vek::core::LiveEngines<LowlightEngine>& Live() { return vek::core::LiveEngines<LowlightEngine>::Instance(); }

}  // namespace

extern "C" {

VEKErrorCode_ VEKLowlightEngineCreate(VEKHANDLE ctx, int w, int h, int option_a, int option_b, VEKRunningMode_ mode,
                                      VEKHANDLE* engine) {
  constexpr const char* kCall = "VEKLowlightEngineCreate";
  if (engine == nullptr) return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "no place for the engine handle");
  *engine = nullptr;
  if (!kLog.IsContext(kCall, ctx)) return VEK_ERR_INVALID_PARAM;
  if (w < 1 || h < 1 || w > kMaxEngineSide || h > kMaxEngineSide) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "%s: size %dx%d is outside 1 to %d", kCall, w, h, kMaxEngineSide);
    return VEK_ERR_INVALID_PARAM;
  }
  if (!kLog.ModeRuns(kCall, mode)) return VEK_ERR_NOT_SUPPORTED;
  return Live().Create(
      kLog, kCall, [&] { return new LowlightEngine(w, h, option_a, option_b); }, engine);
}

VEKErrorCode_ VEKLowlightEngineDoProcess(VEKHANDLE engine, void** inputs, void** outputs) {
  constexpr const char* kCall = "VEKLowlightEngineDoProcess";
  LowlightEngine* e = Live().Find(engine);
  if (e == nullptr) return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "not a live engine");
  if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
      outputs[0] == nullptr) {
    return kLog.Refuse(kCall, VEK_ERR_INVALID_PARAM, "inputs {frame, strength} and outputs {frame, result} are needed");
  }
  const auto* src = static_cast<const uint8_t*>(inputs[0]);
  auto* dst = static_cast<uint8_t*>(outputs[0]);
  const bool changed = e->Process(src, dst, *static_cast<const float*>(inputs[1]));
  if (outputs[1] != nullptr) *static_cast<uint8_t*>(outputs[1]) = changed ? 1 : 0;
  return VEK_OK;
}

VEKErrorCode_ VEKLowlightEngineDestroy(VEKHANDLE engine) {
  return Live().Destroy(kLog, "VEKLowlightEngineDestroy", engine);
}

}  // extern "C"
