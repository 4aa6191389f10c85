/*
 * Scores a video stream clip by clip with two networks. DoProcess measures the frame rate, samples
 * frames at a spacing derived from it and passes those to Process. There the frame is shrunk to
 * 224x224 and normalized, the first network writes its features into a slot of clip_features_, and
 * once frames_per_clip_ slots are filled the second network grades the clip. The engines come from
 * a shared cache and are borrowed and given back within a call, so Init keeps dimensions and
 * buffers but no engine pointer.
 */
#include "vek/vekrtvqa.h"

#include <climits>

#include "framework/vekfeature_common.h"
#include "framework/veklibstatics.h"
#include "vek/vekfunc.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.VEKRtvqa";
constexpr char kSource[] = "vekrtvqa";

#define VQA_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

constexpr int kSide = 224;
constexpr size_t kPlanarValues = kSide * kSide * 3;  // 150528
constexpr size_t kNvBytes = kSide * kSide * 2;       // 100352
constexpr char kPart1Output[] = "Pooling_0_0";
constexpr char kPart2Output[] = "Concat_6_0";
constexpr int kHeads = 3, kGrades = 5;

// Product of four positive dimensions, 0 when one is not positive or the product passes int.
size_t BlobValues(const int dims[4]) {
  int64_t n = 1;
  for (int k = 0; k < 4; ++k) {
    if (dims[k] <= 0) return 0;
    // n is at most INT_MAX before each multiplication, so the 64-bit product cannot overflow
    // before it is tested.
    n *= dims[k];
    if (n > INT_MAX) return 0;
  }
  return static_cast<size_t>(n);
}

// Frames to let pass between two sampled ones; the float is clamped before it becomes an int.
int SkipThreshold(int clip_seconds, float fps, int frames_per_clip) {
  if (frames_per_clip < 1) return 0;
  const float t = static_cast<float>(clip_seconds) * fps / static_cast<float>(frames_per_clip);
  // The negated test also catches NaN, whose conversion to int is undefined. A clip of 10 seconds
  // at 30 fps with 16 frames gives 300 / 16 = 18.75, cut to 18.
  if (!(t > 0.f)) return 0;
  if (t >= static_cast<float>(INT_MAX)) return INT_MAX;
  return static_cast<int>(t);
}

}  // namespace

VEKFrameRateMonitor::VEKFrameRateMonitor(Delegate* delegate) : last_us_(VEKGetTickCountUS()), delegate_(delegate) {}

void VEKFrameRateMonitor::OnFrame() {
  const uint64_t now = VEKGetTickCountUS();
  const uint64_t elapsed = now - last_us_;
  // The current frame is counted after the report and so belongs to the next interval: 60 counted
  // frames over 2 seconds are reported as 30 fps.
  if (elapsed / 1000000 >= static_cast<uint64_t>(interval_s_)) {
    if (delegate_ != nullptr) {
      delegate_->OnFrameRate(static_cast<float>(count_) * 1000000.f / static_cast<float>(elapsed));
    }
    last_us_ = now;
    count_ = 0;
  }
  count_ += 1;
}

// The reference on the shared cache is held from construction to destruction, whatever Init and
// Uninit do.
VEKRtvqa::VEKRtvqa() { RtvqaEngineCache().AddRef(); }

VEKRtvqa::~VEKRtvqa() { RtvqaEngineCache().Release(); }

VEKErrorCode_ VEKRtvqa::Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int clip_seconds,
                             int frames_per_clip) {
  if (frames_per_clip < 1) {
    VQA_LOG(VEK_LOG_ERROR, "frames_per_clip %d must be at least 1", frames_per_clip);
    return VEK_ERR_INVALID_PARAM;
  }
  frames_per_clip_ = frames_per_clip;
  clip_seconds_ = clip_seconds;
  // ctx_ also marks a successful Init, which Process tests, so ctx has to be non-null.
  ctx_ = ctx;
  monitor_ = std::make_shared<VEKFrameRateMonitor>(this);
  model_dir_ = model_dir;
  input_dims_[0] = 1;
  input_dims_[1] = 3;
  input_dims_[2] = kSide;
  input_dims_[3] = kSide;
  mode_ = mode;
  input_.assign(kPlanarValues, 0.f);
  rgb_scaled_.assign(kPlanarValues, 0);
  bgr_scaled_.assign(kPlanarValues, 0);
  nv_scaled_.assign(kNvBytes, 0);

  // A failed Init leaves the scorer as if it had none, so that Process answers 5.
  auto fail = [this](VEKErrorCode_ code) {
    ctx_ = nullptr;
    return code;
  };
  void* part1 = nullptr;
  void* part2 = nullptr;
  // Borrowed here just to read the blob dimensions; once this succeeds, each exit below has to
  // give the pair back.
  VEKErrorCode_ ret = BorrowEngines(&part1, &part2);
  if (ret != VEK_OK) return fail(ret);
  int part2_input[4] = {0, 0, 0, 0};
  const char* failed_blob = nullptr;
  if ((ret = VEKModelEngineGetBlobDimension(part1, kPart1Output, part1_dims_)) != VEK_OK) {
    failed_blob = kPart1Output;
  } else if ((ret = VEKModelEngineGetBlobDimension(part2, kPart2Output, part2_dims_)) != VEK_OK) {
    failed_blob = kPart2Output;
  } else if ((ret = VEKModelEngineGetBlobDimension(part2, "Input_0_0", part2_input)) != VEK_OK) {
    failed_blob = "Input_0_0";
  }
  if (failed_blob != nullptr) {
    VQA_LOG(VEK_LOG_ERROR, "get the outputblob %s dim failed, ret:%d", failed_blob, ret);
    RtvqaEngineCache().ReturnEngines(part1, part2);
    return fail(ret);
  }
  // The clip network reads the clip's frame-network outputs, and the score reads three heads of five.
  part1_count_ = BlobValues(part1_dims_);
  const size_t features = part1_count_ * static_cast<size_t>(frames_per_clip_);
  const size_t grades = BlobValues(part2_dims_);
  // A dimension that is not positive makes grades 0 and ends the test before part2_dims_[2] serves
  // as the stride. For instance, 512 features a frame and 16 frames need a clip input of exactly
  // 8192 values, and a stride of 5 needs at least 2 * 5 + 5 = 15 grades.
  if (part1_count_ == 0 || grades == 0 || features > INT_MAX || features != BlobValues(part2_input) ||
      grades < static_cast<size_t>((kHeads - 1) * part2_dims_[2] + kGrades)) {
    VQA_LOG(VEK_LOG_ERROR, "the blobs %s %dx%dx%dx%d and %s %dx%dx%dx%d do not fit %d frames per clip", kPart1Output,
            part1_dims_[0], part1_dims_[1], part1_dims_[2], part1_dims_[3], kPart2Output, part2_dims_[0],
            part2_dims_[1], part2_dims_[2], part2_dims_[3], frames_per_clip_);
    RtvqaEngineCache().ReturnEngines(part1, part2);
    return fail(VEK_ERR_WRONG_STATE);
  }
  clip_features_.assign(features, 0.f);
  grades_.assign(grades, 0.f);
  clip_index_ = 0;

  ret = RtvqaEngineCache().ReturnEngines(part1, part2);
  if (ret != VEK_OK) return fail(ret);
  mean_[0] = 0.485f;
  mean_[1] = 0.456f;
  mean_[2] = 0.406f;
  scale_[0] = 4.366812f;
  scale_[1] = 4.464286f;
  scale_[2] = 4.444445f;
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqa::BorrowEngines(void** part1, void** part2) {
  VEKErrorCode_ ret = RtvqaEngineCache().GetEngines(ctx_, model_dir_, mode_, frames_per_clip_, input_dims_, part1, part2);
  if (ret != VEK_OK) VQA_LOG(VEK_LOG_ERROR, "get model failed, ret:%d", ret);
  return ret;
}

VEKErrorCode_ VEKRtvqa::DoProcess(unsigned char* img, int width, int height, _VEKImgFmt fmt, unsigned char* has_score,
                                  float* score) {
  if (img == nullptr || has_score == nullptr || score == nullptr || width < 1 || height < 1) {
    VQA_LOG(VEK_LOG_ERROR, "invalid frame: %p %dx%d", static_cast<void*>(img), width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  *has_score = 0;
  if (monitor_) monitor_->OnFrame();
  skip_counter_ += 1;
  // The monitor has already seen the frame, so skipped frames count towards the rate too. A
  // threshold of 18 lets every 18th frame through; 0 or 1 lets all of them through.
  if (skip_counter_ < SkipThreshold(clip_seconds_, fps_, frames_per_clip_)) return VEK_OK;
  VEKErrorCode_ ret = Process(img, width, height, fmt, has_score, score);
  skip_counter_ = 0;
  return ret;
}

VEKErrorCode_ VEKRtvqa::PrepareInput(unsigned char* img, int width, int height, _VEKImgFmt fmt) {
  switch (fmt) {
    case VEKIMGFMT_NV21:
    case VEKIMGFMT_NV12:
      // These formats store one chroma pair for each 2x2 block of pixels, so an odd side would
      // leave a block incomplete.
      if (width % 2 != 0 || height % 2 != 0) {
        VQA_LOG(VEK_LOG_ERROR, "the format %d needs an even frame size, not %dx%d", fmt, width, height);
        return VEK_ERR_INVALID_PARAM;
      }
      // NV12 can share this resize: both formats are a luma plane followed by interleaved chroma
      // pairs, and the order within a pair matters only to CvtColor, which is given fmt.
      ResizeNV21(img, width, height, nv_scaled_.data(), kSide, kSide, &pool_);
      CvtColor(nv_scaled_.data(), fmt, bgr_scaled_.data(), VEKIMGFMT_BGR, kSide, kSide);
      break;
    case VEKIMGFMT_RGB:
      Resize(img, width, height, rgb_scaled_.data(), kSide, kSide, 3, &pool_, VEKDATATYPE_U8);
      CvtColor(rgb_scaled_.data(), VEKIMGFMT_RGB, bgr_scaled_.data(), VEKIMGFMT_BGR, kSide, kSide);
      break;
    case VEKIMGFMT_BGR:
      Resize(img, width, height, bgr_scaled_.data(), kSide, kSide, 3, &pool_, VEKDATATYPE_U8);
      break;
    default:
      VQA_LOG(VEK_LOG_ERROR, "the format %d is not supported", fmt);
      return VEK_ERR_NOT_SUPPORTED;
  }
  ConvertTo(bgr_scaled_.data(), input_.data(), VEKDATATYPE_U8, VEKDATATYPE_F32, kSide, kSide, 3, true, 1.0f);
  const float to_unit[3] = {1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f};
  // mean_ and scale_ apply to values from 0 to 1, so the division by 255 has to come first. In the
  // first channel a byte of 255 becomes 1.0 and then (1.0 - 0.485) * 4.366812, about 2.249.
  SubstractMeanNormalize(input_.data(), kSide, kSide, 3, nullptr, to_unit);
  SubstractMeanNormalize(input_.data(), kSide, kSide, 3, mean_, scale_);
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqa::RunParts(void* part1, void* part2, unsigned char* has_score, float* score) {
  float* in1[1] = {input_.data()};
  // The slots lie back to back, so the second network can take the whole clip as one input. If
  // this run fails, clip_index_ stays and the next sampled frame writes the same slot.
  float* out1[1] = {clip_features_.data() + static_cast<size_t>(clip_index_) * part1_count_};
  VEKErrorCode_ ret = VEKModelEngineDoProcess(part1, in1, out1);
  if (ret != VEK_OK) {
    VQA_LOG(VEK_LOG_ERROR, "the part1 model do process failed, ret:%d", ret);
    return ret;
  }
  clip_index_ += 1;
  if (clip_index_ < frames_per_clip_) return VEK_OK;
  // Reset before the second network runs, so a failure there drops this clip and the next one
  // starts at slot 0. Clips share no frames.
  clip_index_ = 0;
  float* in2[1] = {clip_features_.data()};
  float* out2[1] = {grades_.data()};
  ret = VEKModelEngineDoProcess(part2, in2, out2);
  if (ret != VEK_OK) {
    VQA_LOG(VEK_LOG_ERROR, "run the part2 model failed, ret:%d", ret);
    return ret;
  }
  const int stride = part2_dims_[2];
  float sum = 0.f;
  for (int h = 0; h < kHeads; ++h) {
    // Each head contributes its grades weighted by 1 to 5, and the score is the mean of the three
    // heads. If every head has 1.0 at k = 4 and 0 elsewhere, sum is 12 and the score 4. Heads lie
    // stride values apart, and just the first five of each are read.
    for (int k = 1; k <= kGrades; ++k) sum += static_cast<float>(k) * grades_[h * stride + k - 1];
  }
  *score = static_cast<float>(sum / 3.0);
  *has_score = 1;
  VQA_LOG(VEK_LOG_INFO, "the score of this clip is %.4f", *score);
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqa::Process(unsigned char* img, int width, int height, _VEKImgFmt fmt, unsigned char* has_score,
                                float* score) {
  if (ctx_ == nullptr) {
    VQA_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (img == nullptr || has_score == nullptr || score == nullptr || width < 1 || height < 1) {
    VQA_LOG(VEK_LOG_ERROR, "invalid frame: %p %dx%d", static_cast<void*>(img), width, height);
    return VEK_ERR_INVALID_PARAM;
  }
  void* part1 = nullptr;
  void* part2 = nullptr;
  VEKErrorCode_ ret = BorrowEngines(&part1, &part2);
  if (ret != VEK_OK) return ret;
  ret = PrepareInput(img, width, height, fmt);
  // A failed preparation skips the networks but still reaches the return of the engines below.
  if (ret == VEK_OK) ret = RunParts(part1, part2, has_score, score);
  RtvqaEngineCache().ReturnEngines(part1, part2);
  return ret;
}

int VEKRtvqa::OnFrameRate(float fps) {
  fps_ = fps;
  return 0;
}

VEKErrorCode_ VEKRtvqa::Uninit() {
  // Ends the rate measurement; fps_ keeps its last value, and the cache reference stays until the
  // destructor.
  monitor_.reset();
  return VEK_OK;
}

VEKUnsupportedCode_ VEKRtvqa::ConfirmIsSupport(VEKRunningMode_ mode) {
  switch (mode) {
    case 0:
      return VEK_SUPPORTED;
    case 1:
      return CoreModeSupport(mode, false);
    case 2:
      return CoreModeSupport(mode, true);
    default:
      return VEK_UNSUPPORTED_MODE;
  }
}

}  // namespace vek
