/*
 * Runs the same super resolution in a child process and exchanges frames with it through shared
 * memory. Both ways of starting go through Startup, which tries the model locally to validate it
 * and learn the output size, then describes the job as JSON in a start-up record and launches the
 * child. DoProcess copies the frame in, triggers the remote run and copies the result out, asking
 * for new shared memory whenever the frame format changes. A non-null remote_ marks a started
 * client, and Uninit resets everything for another start.
 */
#include <json/json.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekbizcfg.h"
#include "vek/veksuperresolution.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_log.h"
#include "vekcore/vekcore_remotecalc.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.veksuperresolution_remote";
constexpr char kSource[] = "veksuperresolution_remote";

#define SRR_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

constexpr int kDefaultTimeoutMs = 2000;
constexpr char kTimeoutKey[] = "super_resolution_remote_calc_init_timeout";
constexpr char kHostExecutable[] = "VekExternal.exe";

// Falls back to the default when the setting is empty, does not start with a number or does not
// fit an int. Text after the digits is ignored, so "1500ms" gives 1500.
int InitTimeoutMs() {
  std::string text;
  VEKBizConfig::GetInstance()->GetBizKVConfig(kTimeoutKey, text);
  if (text.empty()) return kDefaultTimeoutMs;
  // A whole decimal int, leading blanks and a sign allowed, as the setting is usually written.
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise be taken
  // for a failure of this call.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin) {
    SRR_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is not number", text.c_str());
    return kDefaultTimeoutMs;
  }
  // Both tests are needed: where long has 32 bits only ERANGE shows an overflow, and where it has
  // 64 bits a value such as 3000000000 parses well but exceeds int.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    SRR_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is out of range", text.c_str());
    return kDefaultTimeoutMs;
  }
  return static_cast<int>(value);
}

}  // namespace

VEKSuperResolutionRemote::~VEKSuperResolutionRemote() {
  // A client deleted without Uninit still ends its child.
  if (remote_ != nullptr) VEKRemoteCalcDestroy(remote_);
}

VEKErrorCode_ VEKSuperResolutionRemote::Init(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int width,
                                             int height, const std::string& running_dir, int* out_width,
                                             int* out_height) {
  return Startup(false, ctx, model_dir, mode, width, height, running_dir, out_width, out_height);
}

// Differs from Init only in how the child is launched. The output size is already filled in on
// return, because it comes from the local check and not from the child.
VEKErrorCode_ VEKSuperResolutionRemote::InitAsync(void* ctx, const std::string& model_dir, VEKRunningMode_ mode,
                                                  int width, int height, const std::string& running_dir,
                                                  int* out_width, int* out_height) {
  return Startup(true, ctx, model_dir, mode, width, height, running_dir, out_width, out_height);
}

VEKErrorCode_ VEKSuperResolutionRemote::Startup(bool async, void* ctx, const std::string& model_dir,
                                                VEKRunningMode_ mode, int width, int height,
                                                const std::string& running_dir, int* out_width, int* out_height) {
  if (remote_ != nullptr) {
    SRR_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  context_ = ctx;
  {
    // The model is checked here first, and its output size known before the child starts.
    VEKSuperResolution inner;
    // The sizes go into the members first, as FrameSizes needs them later even when the caller
    // passes null for both.
    VEKErrorCode_ ret = inner.Init(ctx, model_dir, mode, width, height, std::string(), &out_width_, &out_height_);
    if (ret != VEK_OK) {
      SRR_LOG(VEK_LOG_ERROR, "init the inner_s failed, ret:%d", ret);
      return ret;
    }
    if (out_width != nullptr) *out_width = out_width_;
    if (out_height != nullptr) *out_height = out_height_;
    // Gives the local engine and its buffers back before the child is launched.
    inner.Uninit();
  }

  Json::Value startup(Json::objectValue);
  startup["biz_type"] = VEK_BIZ_SUPER_RESOLUTION;
  // Indexing creates the "init_param" member, and the call fills it in place.
  VEKErrorCode_ ret = GenerateInitParamJsonObject(ctx, mode, startup["init_param"]);
  if (ret != VEK_OK) {
    SRR_LOG(VEK_LOG_ERROR, "gen init_param json obj failed, ret:%d", ret);
    return ret;
  }
  startup["input_width"] = width;
  startup["input_height"] = height;
  startup["model_dir"] = model_dir;
  startup["running_mode"] = mode;
  in_width_ = width;
  in_height_ = height;

  std::unique_ptr<_VEKRCParam> record(new _VEKRCParam);
  // The zeroes also end host_path: the copy below writes at most one byte less than the field
  // holds, so the last byte stays 0. With an empty running_dir the path remains an empty string.
  std::memset(record.get(), 0, sizeof(_VEKRCParam));
  if (!running_dir.empty()) {
    // Recorded as the system names it; the core only ever starts its own host program.
    const std::string host = running_dir + "\\" + kHostExecutable;
    std::strncpy(record->host_path, host.c_str(), sizeof(record->host_path) - 1);
  }
  SRR_LOG(VEK_LOG_DEBUG, "host executable path [%s]", record->host_path);
  FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record.get()));
  const std::string text = startup.toStyledString();
  // A text exactly as long as the field is refused too, since the terminator copied below needs
  // one more byte.
  if (text.size() >= sizeof(record->startup_json)) {
    SRR_LOG(VEK_LOG_ERROR, "the start-up text of %zu bytes does not fit the record", text.size());
    return VEK_ERR_INVALID_PARAM;
  }
  std::memcpy(record->startup_json, text.c_str(), text.size() + 1);
  record->init_timeout_ms = InitTimeoutMs();

  VEKHANDLE handle = nullptr;
  ret = async ? VEKRemoteCalcStartupAsync(record.get(), &handle) : VEKRemoteCalcStartup(record.get(), &handle);
  if (ret != VEK_OK) {
    SRR_LOG(VEK_LOG_ERROR, "start the remote calc failed, ret:%d", ret);
    return ret;
  }
  // Stored only after a successful launch, so a failed one leaves the client unstarted and Startup
  // can be called again.
  remote_ = handle;
  return VEK_OK;
}

// Bytes of one input and one output frame. Semi-planar formats add half for chroma: 1920x1080 is
// 2073600 bytes in gray and 3110400 in NV12. The casts keep the products in 64 bits.
void VEKSuperResolutionRemote::FrameSizes(_VEKImgFmt fmt, uint64_t* in_size, uint64_t* out_size) const {
  const uint64_t in_pixels = static_cast<uint64_t>(in_width_) * in_height_;
  const uint64_t out_pixels = static_cast<uint64_t>(out_width_) * out_height_;
  if (fmt == VEKIMGFMT_GRAY) {
    *in_size = in_pixels;
    *out_size = out_pixels;
  } else {
    *in_size = in_pixels * 3 / 2;
    *out_size = out_pixels * 3 / 2;
  }
}

// Announces the frame sizes for fmt and then fetches the memory address; the sizes must go first,
// as the memory has to hold both frames.
VEKErrorCode_ VEKSuperResolutionRemote::UpdateSharedMem(_VEKImgFmt fmt) {
  _VEKRCMemInfo info;
  std::memset(&info, 0, sizeof(info));
  FrameSizes(fmt, &info.input_size, &info.output_size);
  info.input_count = 1;
  info.output_count = 1;
  info.input_size_again = info.input_size;
  VEKErrorCode_ ret = VEKRemoteCalcUpdateMemInfo(remote_, &info);
  if (ret != VEK_OK) {
    SRR_LOG(VEK_LOG_ERROR, "update mem info failed, ret:%d", ret);
    SRR_LOG(VEK_LOG_ERROR, "update shared mem failed, ret:%d", ret);
    return ret;
  }
  void* memory = nullptr;
  ret = VEKRemoteCalcGetSharedMem(remote_, &memory);
  if (ret != VEK_OK || memory == nullptr) {
    SRR_LOG(VEK_LOG_ERROR, "get shared mem failed, ret:%d", ret);
    SRR_LOG(VEK_LOG_ERROR, "update shared mem failed, ret:%d", ret);
    shared_mem_ = nullptr;
    // A null address reported with VEK_OK still has to fail, or DoProcess would copy into it.
    return ret != VEK_OK ? ret : VEK_ERR_WRONG_STATE;
  }
  shared_mem_ = static_cast<unsigned char*>(memory);
  // Set last, so that a failed update is tried again with the next frame of this format.
  last_fmt_ = fmt;
  return VEK_OK;
}

VEKErrorCode_ VEKSuperResolutionRemote::DoProcess(const unsigned char* in, _VEKImgFmt fmt, unsigned char* out) {
  if (fmt != VEKIMGFMT_GRAY && fmt != VEKIMGFMT_NV21 && fmt != VEKIMGFMT_NV12) {
    SRR_LOG(VEK_LOG_ERROR, "the imgfmt is:%d, not supported", fmt);
    return VEK_ERR_NOT_SUPPORTED;
  }
  if (remote_ == nullptr) {
    SRR_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (out == nullptr) return VEK_OK;  // as the local object
  if (in == nullptr) {
    SRR_LOG(VEK_LOG_ERROR, "the input frame is null");
    return VEK_ERR_INVALID_PARAM;
  }
  // The format itself is compared, not the sizes, so a change from NV21 to NV12 also renews the
  // memory although both need the same number of bytes.
  if (fmt != last_fmt_) {
    VEKErrorCode_ ret = UpdateSharedMem(fmt);
    if (ret != VEK_OK) return ret;
  }
  uint64_t in_size = 0, out_size = 0;
  FrameSizes(fmt, &in_size, &out_size);
  std::memcpy(shared_mem_, in, in_size);
  VEKErrorCode_ ret = VEKRemoteCalcDoProcess(remote_, fmt);
  if (ret != VEK_OK) {
    SRR_LOG(VEK_LOG_ERROR, "do process failed, ret:%d", ret);
    return ret;
  }
  // The output frame lies directly behind the input: for gray 480x270 in and 960x540 out, 518400
  // bytes are read from offset 129600.
  std::memcpy(out, shared_mem_ + in_size, out_size);
  return VEK_OK;
}

// Can be called at any time, also twice or before a start, and reports success each time.
VEKErrorCode_ VEKSuperResolutionRemote::Uninit() {
  in_width_ = in_height_ = out_width_ = out_height_ = 0;
  if (remote_ != nullptr) VEKRemoteCalcDestroy(remote_);
  remote_ = nullptr;
  shared_mem_ = nullptr;
  // Forgets the format, so that after a new start the first frame asks for shared memory again
  // instead of using the cleared pointer.
  last_fmt_ = -1;
  return VEK_OK;
}

}  // namespace vek
