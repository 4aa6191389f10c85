// The remote clients of person segmentation and blending: the start-up record, the shared memory
// of each command (humanseg/vekhumansegmentremote_protocol.h), the runtime texts; the asynchronous
// segmenter with its local fall-back.
#include "vek/vekhumansegmentremote.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "framework/vekfeature_common.h"
#include "humanseg/vekhumansegmentremote_protocol.h"
#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekbizcfg.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.VEKHumansegmentRemote";
constexpr char kSource[] = "vekhumansegmentremote";
#define REMOTE_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)
// Code 10012 (the other side is not ready yet) is passed up without a line where this is used.
#define REMOTE_LOG_UNLESS_NOT_READY(ret, ...) \
  do {                                        \
    if ((ret) != VEK_CORE_REMOTE_NOT_READY) REMOTE_LOG(VEK_LOG_ERROR, __VA_ARGS__); \
  } while (0)

namespace proto = humseg_remote;

// Used when the configured timeout cannot be read as a number or is out of range. With no setting
// at all this value is not used and the record's field stays 0.
constexpr int kDefaultInitTimeoutMs = 2000;
// The size of the buffer in Init that receives the plugin directory, terminator included.
constexpr int kPluginDirBytes = 260;

// The lookup's answer is dropped, so a key that leaves value untouched reads as an empty string,
// the same as a key set to nothing.
std::string Setting(const char* key) {
  std::string value;
  VEKBizConfig::GetInstance()->GetBizKVConfig(key, value);
  return value;
}

// The formats the frame commands accept. All three hold a full plane of luma followed by one
// interleaved chroma plane of half its size, which the offsets and sizes in the shared memory
// depend on.
bool IsSemiPlanar(_VEKImgFmt fmt) {
  return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE;
}

// The frame's bytes F when the frame can be sent: present, sides above 0 and even, F within int.
int64_t SendableFrameBytes(const unsigned char* img, int w, int h) {
  const int64_t f = proto::SemiPlanarBytes(w, h);
  // Chroma is stored once per 2x2 block of pixels, so odd sides have no exact layout: 641x480 is
  // refused. The answer is -1 and not an error code; the callers turn it into
  // VEK_ERR_INVALID_PARAM.
  if (img == nullptr || f < 0 || (w & 1) != 0 || (h & 1) != 0) {
    REMOTE_LOG(VEK_LOG_ERROR, "invalid frame, img:%p, width:%d, height:%d", static_cast<const void*>(img), w, h);
    return -1;
  }
  return f;
}

// The fields both frame commands share (size, format, the output wish, the face) and the frame
// itself after the header; answers where the payload starts.
unsigned char* PutFrame(unsigned char* m, const unsigned char* img, int w, int h, _VEKImgFmt fmt, uint64_t frame,
                        bool wants_out, const _VEKRect* face) {
  namespace s = proto::seg;
  // The caller must already have sized the shared memory for the header and two frames, as nothing
  // is checked here.
  proto::Put32(m, s::kWidth, w);
  proto::Put32(m, s::kHeight, h);
  proto::Put32(m, s::kFormat, fmt);
  m[s::kWantsOut] = wants_out ? 1 : 0;
  proto::Put64(m, s::kFrameSize, frame);
  // Offsets count from the end of the header, not from the start of the memory. The frame lies at
  // 0, so the output begins right behind it at offset frame. Both are written even when no output
  // is wanted; kWantsOut carries the wish.
  proto::Put64(m, s::kOutOffset, frame);
  proto::Put64(m, s::kOutSize, frame);
  // With a null face nothing is written, so the field keeps what the caller's clearing left there.
  if (face != nullptr) {
    // The order top, left, width, height is part of the protocol. Copying through this array keeps
    // it independent of how _VEKRect arranges its members.
    const int32_t rect[4] = {face->top, face->left, face->width, face->height};
    std::memcpy(m + s::kFace, rect, sizeof(rect));
  }
  unsigned char* payload = m + s::kHeader;
  std::memcpy(payload, img, frame);
  return payload;
}

// The shared memory of one calculation: grows to exactly the size asked, never shrinks.
VEKErrorCode_ ResizeShared(void* handle, unsigned char** memory, uint64_t* size, unsigned long long want) {
  // A block that is large enough is kept as it is. After asking for 1000 bytes, a request for 600
  // returns here and the recorded size stays 1000; a request for 1500 then resizes to 1500.
  if (*size >= want && *memory != nullptr) return VEK_OK;
  if (handle == nullptr) {
    REMOTE_LOG(VEK_LOG_ERROR, "the remote calc handle is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  _VEKRCMemInfo info;
  std::memset(&info, 0, sizeof(info));
  info.input_size = want;
  info.input_count = 1;
  VEKErrorCode_ ret = VEKRemoteCalcUpdateMemInfo(handle, &info);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "update mem size to %llu failed, ret:%d", want, ret);
    return ret;
  }
  void* address = nullptr;
  // The address is asked for anew after every resize, because it may have changed. Pointers taken
  // from the old block, including a mask handed to a caller, must not be used past this point.
  ret = VEKRemoteCalcGetSharedMem(handle, &address);
  if (ret != VEK_OK || address == nullptr) {
    // Success with a null address is turned into an error, so VEK_OK from this function always
    // means *memory can be used.
    if (ret == VEK_OK) ret = VEK_ERR_WRONG_STATE;
    REMOTE_LOG(VEK_LOG_ERROR, "get shared mem failed, ret:%d", ret);
    // The memory may have moved with the resize: the old address is not used again.
    *memory = nullptr;
    *size = 0;
    return ret;
  }
  *memory = static_cast<unsigned char*>(address);
  *size = want;
  return VEK_OK;
}

// A runtime text (styled JSON) in a zeroed record, cut to keep its terminator.
VEKErrorCode_ SendRuntime(void* handle, const Json::Value& object) {
  if (handle == nullptr) {
    REMOTE_LOG(VEK_LOG_ERROR, "the remote calc handle is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  const std::string text = Json::StyledWriter().write(object);
  std::unique_ptr<_VEKRCRuntimeParam> param(new _VEKRCRuntimeParam());
  std::memset(param.get(), 0, sizeof(*param));
  // Copying at most one byte less than the field leaves its last zero byte in place, so the text
  // is terminated whatever its length.
  std::memcpy(param->json, text.data(), std::min(text.size(), sizeof(param->json) - 1));
  return VEKRemoteCalcUpdateRuntimeParam(handle, param.get());
}

// Starts a runtime message. The type says which other members follow: 1 a background file, 2 a
// frame rate, 3 a default background, 4 the parameters of UpdateLutParams.
Json::Value RuntimeText(int type) {
  Json::Value object(Json::objectValue);
  object["runtime_param_type"] = type;
  return object;
}

VEKErrorCode_ SendBackgroundFile(void* handle, const std::string& path) {
  Json::Value object = RuntimeText(1);
  object["back_ground_file"] = path;
  const VEKErrorCode_ ret = SendRuntime(handle, object);
  // Unlike the frame commands, the runtime messages log every failure, code 10012 included.
  if (ret != VEK_OK) REMOTE_LOG(VEK_LOG_ERROR, "update bkg failed, path:%s, ret:%d", path.c_str(), ret);
  return ret;
}

VEKErrorCode_ SendFrameRate(void* handle, int fps) {
  Json::Value object = RuntimeText(2);
  object["frame_rate"] = fps;
  const VEKErrorCode_ ret = SendRuntime(handle, object);
  if (ret != VEK_OK) REMOTE_LOG(VEK_LOG_ERROR, "set framerate failed, frame_rate:%d, ret:%d", fps, ret);
  return ret;
}

// The default-background update of both clients and the remote segmenter's blender face.
VEKErrorCode_ SendDefaultBackground(void* handle, const std::string& path, unsigned int argb) {
  Json::Value object = RuntimeText(3);
  object["default_bkg_file"] = path;
  // The colour goes into the JSON unsigned but is logged as a signed int, so 0xFF000000 is sent as
  // 4278190080 and appears in the log as -16777216.
  object["default_bkg_color"] = argb;
  const VEKErrorCode_ ret = SendRuntime(handle, object);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "set default bkg failed, default_file:%s default_color:%d, ret:%d", path.c_str(),
               static_cast<int>(argb), ret);
  }
  return ret;
}

// A zeroed start-up record with the entry names, the text and the container key of key_setting.
// 2 (logged) when the text does not fit its field with its terminator.
VEKErrorCode_ FillStartupRecord(_VEKRCParam* record, const Json::Value& startup, const char* key_setting) {
  // Clearing has to come first, since it would wipe the entry names written by the next call. It
  // also wipes init_timeout_ms, so a caller sets that field after this function and not before.
  std::memset(record, 0, sizeof(*record));
  FillBizRemoteCalcEntryNames(reinterpret_cast<char*>(record));
  const std::string text = Json::StyledWriter().write(startup);
  // A text exactly as long as the field is refused too, as no byte would be left for the
  // terminator. Here an overlong text is an error, whereas SendRuntime cuts it: a child cannot be
  // started from half a JSON text.
  if (text.size() >= sizeof(record->startup_json)) {
    REMOTE_LOG(VEK_LOG_ERROR, "the startup json of %zu bytes does not fit the record", text.size());
    return VEK_ERR_INVALID_PARAM;
  }
  std::memcpy(record->startup_json, text.data(), text.size());
  // The key is never logged. One that fills the field has no terminator, which the core allows.
  const std::string key = Setting(key_setting);
  std::memcpy(record->container_key, key.data(), std::min(key.size(), sizeof(record->container_key)));
  return VEK_OK;
}

// Commands 3 and 4 over a header of header bytes.
VEKErrorCode_ FetchBackground(void* handle, unsigned char** memory, uint64_t* size, uint64_t header, int* w, int* h,
                              _VEKImgFmt* fmt, unsigned char* dst) {
  // Works in two steps: one command asks for the size and format, and a second fetches the pixels
  // if dst is given. memory and size belong to the calling client and may both change in here, so
  // *memory is read again after each resize.
  VEKErrorCode_ ret = ResizeShared(handle, memory, size, header);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "resize shared mem to %llu failed, ret:%d", static_cast<unsigned long long>(header), ret);
    return ret;
  }
  // The frame commands use the same memory, so without this the three numbers read below could be
  // left over from an earlier frame's header.
  std::memset(*memory, 0, header);
  ret = VEKRemoteCalcDoProcess(handle, proto::kBackgroundSize);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "get bkg dim failed, ret:%d", ret);
    return ret;
  }
  // The child answers the size command in the first 12 bytes: width, height and format, 4 bytes
  // each.
  const int32_t bw = proto::Get32(*memory, 0), bh = proto::Get32(*memory, 4), bf = proto::Get32(*memory, 8);
  // Sizes from the other process: checked before anything is sized or copied by them.
  if (bw < 0 || bh < 0 || bw > proto::kMaxBackgroundSide || bh > proto::kMaxBackgroundSide) {
    REMOTE_LOG(VEK_LOG_ERROR, "get bkg dim failed, ret:%d", VEK_ERR_WRONG_STATE);
    return VEK_ERR_WRONG_STATE;
  }
  // The sizes are written before the pixels are fetched, so the caller has them even if the second
  // step fails.
  if (w != nullptr) *w = bw;
  if (h != nullptr) *h = bh;
  if (fmt != nullptr) *fmt = static_cast<_VEKImgFmt>(bf);
  // A null dst makes this a pure size query and spares the second command.
  if (dst == nullptr) return VEK_OK;
  // One and a half bytes per pixel: 1280x720 gives 1382400. The factors are widened first so that
  // the product cannot overflow int. dst must have room for this many bytes, as its size is not
  // passed in.
  const uint64_t bytes = static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh) * 3 / 2;
  ret = ResizeShared(handle, memory, size, header + bytes);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "resize shared mem to %llu failed, ret:%d",
               static_cast<unsigned long long>(header + bytes), ret);
    return ret;
  }
  ret = VEKRemoteCalcDoProcess(handle, proto::kBackground);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "get bkg failed, ret:%d", ret);
    return ret;
  }
  std::memcpy(dst, *memory + header, bytes);
  return VEK_OK;
}

void PutLut(unsigned char* memory, uint64_t at, const char* lut) {
  // At most kLutBytes - 1 characters are copied and no terminator is written. The field must
  // therefore be zeroed beforehand, which both Process methods do with their memset from kLut on.
  // A longer text is cut.
  if (lut != nullptr) std::memcpy(memory + at, lut, strnlen(lut, proto::kLutBytes - 1));
}

}  // namespace

// ---- VEKHumansegmentRemote ----

VEKHumansegmentRemote::VEKHumansegmentRemote() = default;

VEKHumansegmentRemote::~VEKHumansegmentRemote() {
  // A client deleted without Uninit still ends its child.
  if (remote_handle_ != nullptr) VEKRemoteCalcDestroy(remote_handle_);
  remote_handle_ = nullptr;
}

// The one step of Init that VEKHumanSegmentRemoteAsync replaces. This version starts the child
// with the synchronous call.
VEKErrorCode_ VEKHumansegmentRemote::CreateRemoteCalcHandle(_VEKRCParam* record) {
  return VEKRemoteCalcStartup(record, &remote_handle_);
}

VEKErrorCode_ VEKHumansegmentRemote::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode, bool mobile_net) {
  // A live handle means a child is running; starting another over it would lose the only pointer
  // to the first. Uninit clears the handle and so permits a new Init.
  if (remote_handle_ != nullptr) {
    REMOTE_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // Face beauty's support decides the mode the child's context is described for.
  int code = VEK_UNSUPPORTED_GPU_UNKNOWN;
  // Three outcomes: the configuration has an answer and code holds it; it has no entry and the
  // capability test for mode 12 decides; or the query failed, which counts as unsupported. None of
  // them makes Init fail.
  const VEKErrorCode_ support = VEKIsBizSupportByConfig(VEK_BIZ_FACE_BEAUTY, &code);
  if (support == VEK_OK) {
    REMOTE_LOG(VEK_LOG_INFO, "get beauty supported code by config:%d", code);
  } else if (support == VEK_ERR_NO_CFG_ENTRY) {
    bool supported = false;
    VEKIsSupportModelRunningMode(12, &supported);
    code = supported ? VEK_SUPPORTED : VEK_UNSUPPORTED_GPU_UNKNOWN;
    REMOTE_LOG(VEK_LOG_INFO, "beauty supported code by default:%d", code);
  } else {
    code = VEK_UNSUPPORTED_MODE;
    REMOTE_LOG(VEK_LOG_INFO, "get facebeauty supported code failed:%d", support);
  }

  Json::Value startup(Json::objectValue);
  startup["biz_type"] = VEK_BIZ_HUMAN_SEGMENT;
  // Just the description of the context switches to 12. The segmenter's own mode is sent unchanged
  // below, so with mode 40 and face beauty supported the child gets a context described for 12 and
  // a running_mode of 40.
  VEKErrorCode_ ret = GenerateInitParamJsonObject(ctx, code == VEK_SUPPORTED ? 12 : mode, startup["init_param"]);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "gen init_param json obj failed, ret:%d", ret);
    return ret;
  }
  Json::Value& param = startup["hum_seg_param"];
  param["model_path"] = model_dir;
  param["running_mode"] = mode;
  param["is_mobile_net"] = mobile_net ? 1 : 0;
  char plugin_dir[kPluginDirBytes] = {};
  // The answer is not tested. The zeroed buffer and the forced terminator make plugin_dir a valid
  // C string whether or not the call wrote to it.
  VEKGetPluginDir(plugin_dir, sizeof(plugin_dir), "openvino");
  plugin_dir[sizeof(plugin_dir) - 1] = '\0';
  startup["vek_core_plugin_dir"] = plugin_dir;

  std::unique_ptr<_VEKRCParam> record(new _VEKRCParam());
  // Must come before the timeout is set, because it zeroes the whole record.
  ret = FillStartupRecord(record.get(), startup, "vek_humseg_container_proc_key");
  if (ret != VEK_OK) return ret;

  const std::string timeout = Setting("humseg_remote_calc_init_timeout");
  if (!timeout.empty()) {
    int value = 0;
    // A setting of "3000" puts 3000 in the record, while "abc" is logged and gives 2000. A bad
    // timeout does not stop the start.
    switch (ParseLeadingInt(timeout, &value)) {
      case LeadingInt::kOk:
        record->init_timeout_ms = value;
        break;
      case LeadingInt::kNotNumber:
        REMOTE_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is not number", timeout.c_str());
        record->init_timeout_ms = kDefaultInitTimeoutMs;
        break;
      case LeadingInt::kOutOfRange:
        REMOTE_LOG(VEK_LOG_ERROR, "the remote_calc_timeout_str:%s is out of range", timeout.c_str());
        record->init_timeout_ms = kDefaultInitTimeoutMs;
        break;
    }
  }

  ret = CreateRemoteCalcHandle(record.get());
  if (ret != VEK_OK) {
    // Whatever the failed start left in the handle is dropped, so the destructor does not try to
    // destroy it and a later Init is not refused.
    remote_handle_ = nullptr;
    REMOTE_LOG(VEK_LOG_ERROR, "startup the remote calc failed, ret:%d", ret);
    return ret;
  }
  // The blender gets a plain pointer back to this client and does not own it. It is made last, so
  // GetBlender answers null until a start has succeeded.
  inner_blender_.reset(new VEKHumansegmentRemoteInnerBlender<VEKHumansegmentRemote>(this));
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentRemote::Uninit() {
  // The null test lets Uninit run twice, or after a failed Init, without harm.
  if (remote_handle_ != nullptr) VEKRemoteCalcDestroy(remote_handle_);
  remote_handle_ = nullptr;
  // The memory went with the calculation.
  shared_mem_ = nullptr;
  // Size and address are reset together. With an old size left behind, the first frame after a new
  // Init could skip nothing but the null test in ResizeShared.
  shared_size_ = 0;
  // A blender pointer obtained from GetBlender is dangling from here on.
  inner_blender_.reset();
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentRemote::ResizeSharedMem(unsigned long long size) {
  return ResizeShared(remote_handle_, &shared_mem_, &shared_size_, size);
}

VEKErrorCode_ VEKHumansegmentRemote::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                             unsigned char* out, int* has_person, const unsigned char** mask,
                                             unsigned char* colormap, const char* lut, int level, bool flag,
                                             const _VEKRect* face) {
  if (!IsSemiPlanar(fmt)) {
    REMOTE_LOG(VEK_LOG_ERROR, "the img fmt is %d", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  const int64_t f = SendableFrameBytes(img, w, h);
  if (f < 0) return VEK_ERR_INVALID_PARAM;
  // Both are widened to 64 bits before any arithmetic, since the sums below could exceed int for
  // large frames.
  const uint64_t frame = static_cast<uint64_t>(f), pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // After the header come the frame, the output, one byte of mask and three of colormap per pixel,
  // and 4 bytes for the person flag. For 640x480, frame is 460800 and pixels 307200, so the
  // payload is 921600 + 1228800 + 4 = 2150404 bytes. Space is kept for every part, wanted or not,
  // so the offsets depend on the frame size alone.
  const unsigned long long size = proto::seg::kHeader + 4 + 2 * frame + 4 * pixels;
  VEKErrorCode_ ret = ResizeSharedMem(size);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "resize shared mem to %llu failed, ret:%d", size, ret);
    return ret;
  }
  namespace s = proto::seg;
  // Read after the resize, which may have moved the memory.
  unsigned char* m = shared_mem_;
  std::memset(m + s::kLut, 0, s::kHeader - s::kLut);
  unsigned char* payload = PutFrame(m, img, w, h, fmt, frame, out != nullptr, face);
  proto::Put32(m, s::kRotation, rotation);
  PutLut(m, s::kLut, lut);
  proto::Put32(m, s::kLevel, level);
  m[s::kFlag] = flag ? 1 : 0;
  m[s::kWantsMask] = mask != nullptr ? 1 : 0;
  m[s::kWantsColormap] = colormap != nullptr ? 1 : 0;
  m[s::kWantsHasPerson] = has_person != nullptr ? 1 : 0;
  // Offsets from the start of the payload. For 640x480 the mask is at 921600, the colormap at
  // 1228800 and the person flag at 2150400, the last 4 bytes.
  const uint64_t mask_at = 2 * frame, colormap_at = mask_at + pixels, has_person_at = 2 * frame + 4 * pixels;
  proto::Put64(m, s::kMaskOffset, mask_at);
  proto::Put64(m, s::kMaskSize, pixels);
  proto::Put64(m, s::kColormapOffset, colormap_at);
  proto::Put64(m, s::kColormapSize, 3 * pixels);
  proto::Put64(m, s::kHasPersonOffset, has_person_at);

  ret = VEKRemoteCalcDoProcess(remote_handle_, proto::kProcess);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "doprocess failed, ret:%d", ret);
    return ret;
  }
  // The frame is copied back as well, so img is both input and output. Nothing of the caller's is
  // written before the command has succeeded; this is what allows the asynchronous client to hand
  // the same img to its local segmenter after a failure.
  std::memcpy(img, payload, frame);
  if (out != nullptr) std::memcpy(out, payload + frame, frame);
  if (colormap != nullptr) std::memcpy(colormap, payload + colormap_at, 3 * pixels);
  if (has_person != nullptr) *has_person = proto::Get32(payload, has_person_at);
  // The mask is not copied: the caller gets a pointer into the shared memory. It holds until the
  // next command or resize on this client, and Uninit ends it.
  if (mask != nullptr) *mask = payload + mask_at;
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentRemote::BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                     unsigned char* out, const _VEKRect* face) {
  if (!IsSemiPlanar(fmt)) {
    REMOTE_LOG(VEK_LOG_ERROR, "the img fmt is %d", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  const int64_t f = SendableFrameBytes(img, w, h);
  if (f < 0) return VEK_ERR_INVALID_PARAM;
  const uint64_t frame = static_cast<uint64_t>(f);
  // Room for the frame and the output is enough, since this command returns no mask, colormap or
  // person flag. For 640x480 that is the header plus 921600 bytes. A larger block left by Process
  // is reused.
  const unsigned long long size = proto::seg::kHeader + 2 * frame;
  VEKErrorCode_ ret = ResizeSharedMem(size);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "resize shared mem to %llu failed, ret:%d", size, ret);
    return ret;
  }
  namespace s = proto::seg;
  unsigned char* m = shared_mem_;
  // The header is cleared as a whole, so fields this command does not set, such as the mask and
  // colormap wishes of an earlier Process, read as 0.
  std::memset(m, 0, s::kHeader);
  unsigned char* payload = PutFrame(m, img, w, h, fmt, frame, out != nullptr, face);
  ret = VEKRemoteCalcDoProcess(remote_handle_, proto::kBlurByLastFrame);
  if (ret != VEK_OK) {
    // Here code 10012 is logged like any other failure, while Process passes it up silently.
    REMOTE_LOG(VEK_LOG_ERROR, "doprocess failed, ret:%d", ret);
    return ret;
  }
  std::memcpy(img, payload, frame);
  if (out != nullptr) std::memcpy(out, payload + frame, frame);
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentRemote::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  return FetchBackground(remote_handle_, &shared_mem_, &shared_size_, proto::seg::kHeader, w, h, fmt, dst);
}

VEKErrorCode_ VEKHumansegmentRemote::ClearHistoryFrame() {
  // This command carries no data, so no shared memory is sized for it and the handle has to be
  // tested here; elsewhere ResizeShared or SendRuntime does that.
  if (remote_handle_ == nullptr) return VEK_ERR_NOT_INIT;
  return VEKRemoteCalcDoProcess(remote_handle_, proto::kClearHistory);
}

VEKErrorCode_ VEKHumansegmentRemote::UpdateLutParams(const char* lowlight_model_path, VEKRunningMode_ mode,
                                                     unsigned int w, unsigned int h) {
  Json::Value object = RuntimeText(4);
  // A null path cannot become a JSON string, so an empty one is sent in its place.
  object["low_light_path"] = lowlight_model_path != nullptr ? lowlight_model_path : "";
  object["running_mode"] = mode;
  object["width"] = w;
  object["height"] = h;
  const VEKErrorCode_ ret = SendRuntime(remote_handle_, object);
  if (ret != VEK_OK) REMOTE_LOG(VEK_LOG_ERROR, "update runtime param failed, ret:%d", ret);
  return ret;
}

VEKErrorCode_ VEKHumansegmentRemote::SetBackground(const std::string& path) {
  return SendBackgroundFile(remote_handle_, path);
}

// The runtime message for a background carries a file path, so raw pixels are refused here.
VEKErrorCode_ VEKHumansegmentRemote::SetBackground(const unsigned char*, int, int) { return VEK_ERR_NOT_SUPPORTED; }

VEKErrorCode_ VEKHumansegmentRemote::SetCurFrameRate(int fps) { return SendFrameRate(remote_handle_, fps); }

VEKErrorCode_ VEKHumansegmentRemote::SetDefaultBackground(const std::string& path, unsigned int argb) {
  return SendDefaultBackground(remote_handle_, path, argb);
}

VEKHumanSegmentBlenderInterface* VEKHumansegmentRemote::GetBlender() { return inner_blender_.get(); }

// ---- VEKHumanSegmentRemoteAsync ----

VEKErrorCode_ VEKHumanSegmentRemoteAsync::CreateRemoteCalcHandle(_VEKRCParam* record) {
  // Fills the same handle as the synchronous version but does not wait for the child to be ready.
  // Until it is, commands can answer code 10012, which RemoteFirst treats as a reason to work
  // locally for that call.
  return VEKRemoteCalcStartupAsync(record, &remote_handle_);
}

_VEKRCInitState VEKHumanSegmentRemoteAsync::GetRemoteRCInitState() {
  // The answer of the query is not tested; if it leaves state untouched, VEK_RC_INIT_NONE is
  // reported.
  _VEKRCInitState state = VEK_RC_INIT_NONE;
  VEKRemoteCalcIsInited(remote_handle_, &state);
  return state;
}

// ---- VEKHumanSegmentRemoteAsyncWithCpuMode ----

VEKHumanSegmentRemoteAsyncWithCpuMode::VEKHumanSegmentRemoteAsyncWithCpuMode() = default;
VEKHumanSegmentRemoteAsyncWithCpuMode::~VEKHumanSegmentRemoteAsyncWithCpuMode() = default;

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::Init(void* ctx, std::string model_dir, VEKRunningMode_ mode,
                                                          bool mobile_net) {
  if (local_ != nullptr || remote_ != nullptr) {
    REMOTE_LOG(VEK_LOG_ERROR, "it is already init");
    return VEK_ERR_WRONG_STATE;
  }
  // 26 is the local mode if the lookup writes nothing. The recommended second mode goes to the
  // local segmenter and the caller's own mode to the remote one.
  int second = 26;
  VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(VEK_BIZ_HUMAN_SEGMENT, mode, &second);
  // The local segmenter comes first because it has to serve frames while the remote child is still
  // starting. If it fails, no child is started at all.
  local_ = std::make_shared<VEKHumanSegment>();
  VEKErrorCode_ ret = local_->Init(ctx, model_dir, second, mobile_net);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "init the local humseg failed, ret:%d", ret);
    local_->Uninit();
    local_.reset();
    return ret;
  }
  remote_ = std::make_shared<VEKHumanSegmentRemoteAsync>();
  ret = remote_->Init(ctx, model_dir, mode, mobile_net);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "init the remote humseg failed, ret:%d", ret);
    remote_->Uninit();
    remote_.reset();
    return ret;
  }
  // This blender points back to the combined client and not to either half, so calls through it
  // can reach both.
  inner_blender_.reset(new VEKHumansegmentRemoteInnerBlender<VEKHumanSegmentRemoteAsyncWithCpuMode>(this));
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::Uninit() {
  if (local_ != nullptr) {
    local_->Uninit();
    local_.reset();
  }
  if (remote_ != nullptr) {
    remote_->Uninit();
    remote_.reset();
  }
  // Goes last, and any pointer handed out by GetBlender ends here.
  inner_blender_.reset();
  return VEK_OK;
}

// Tries the remote segmenter, then the local one. Code 10012 falls back for this call alone and
// without a log line; another error is logged and, with gives_up, sets remote_failed_, after which
// calls skip the remote. For example, frames run locally while the child starts, then remotely,
// and after a real error locally again. Both texts are used as log formats with one int, so each
// must hold exactly one %d.
template <class Remote, class Local>
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::RemoteFirst(const char* remote_failed, const char* local_failed,
                                                                 bool gives_up, Remote remote, Local local) {
  // The local half is created first and is required, so its absence means that Init has not
  // succeeded.
  if (local_ == nullptr) {
    REMOTE_LOG(VEK_LOG_ERROR, "it is not init");
    return VEK_ERR_NOT_INIT;
  }
  if (remote_ != nullptr && !remote_failed_) {
    const VEKErrorCode_ ret = remote(remote_.get());
    if (ret == VEK_OK) return VEK_OK;
    if (ret != VEK_CORE_REMOTE_NOT_READY) {
      VEKLOG(VEK_LOG_WARN, kTag, kSource, remote_failed, ret);
      if (gives_up) remote_failed_ = true;
    }
  }
  // From here the local code is the answer. The remote error is not passed on; it shows in the log
  // alone.
  const VEKErrorCode_ ret = local(local_.get());
  if (ret != VEK_OK) VEKLOG(VEK_LOG_ERROR, kTag, kSource, local_failed, ret);
  return ret;
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                             int rotation, unsigned char* out, int* has_person,
                                                             const unsigned char** mask, unsigned char* colormap,
                                                             const char* lut, int level, bool flag,
                                                             const _VEKRect* face) {
  // Falling back on the same img works because the remote Process leaves img, out and the other
  // results untouched when it fails. A returned mask may belong to either half, so it should be
  // used before the next call.
  return RemoteFirst(
      "Process with remote_humseg failed, ret:%d", "Process with _local_humseg failed, ret:%d", true,
      [&](VEKHumanSegmentRemoteAsync* r) {
        return r->Process(img, w, h, fmt, rotation, out, has_person, mask, colormap, lut, level, flag, face);
      },
      // The local segmenter works without the face.
      [&](VEKHumanSegment* l) {
        return l->Process(img, w, h, fmt, rotation, out, has_person, mask, colormap, lut, level, flag, nullptr);
      });
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::BlurByLastFrame(unsigned char* img, int w, int h, _VEKImgFmt fmt,
                                                                     unsigned char* out, const _VEKRect* face) {
  // Unlike Process, the face is passed to the local segmenter too.
  return RemoteFirst(
      "BlurByLastFrame with remote_humseg failed, ret:%d", "BlurByLastFrame with _local_humseg failed, ret:%d", true,
      [&](VEKHumanSegmentRemoteAsync* r) { return r->BlurByLastFrame(img, w, h, fmt, out, face); },
      [&](VEKHumanSegment* l) { return l->BlurByLastFrame(img, w, h, fmt, out, face); });
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt,
                                                                      unsigned char* dst) {
  return RemoteFirst(
      "GetCurBackground with remote_humseg failed, ret:%d", "GetCurBackground with _local_humseg failed, ret:%d", true,
      [&](VEKHumanSegmentRemoteAsync* r) { return r->GetCurBackground(w, h, fmt, dst); },
      [&](VEKHumanSegment* l) { return l->GetCurBackground(w, h, fmt, dst); });
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::UpdateLutParams(const char* lowlight_model_path,
                                                                     VEKRunningMode_ mode, unsigned int w,
                                                                     unsigned int h) {
  return RemoteFirst(
      "UpdateLutParams with remote_humseg failed, ret:%d", "UpdateLutParams with _local_humseg failed, ret:%d", true,
      [&](VEKHumanSegmentRemoteAsync* r) { return r->UpdateLutParams(lowlight_model_path, mode, w, h); },
      [&](VEKHumanSegment* l) { return l->UpdateLutParams(lowlight_model_path, mode, w, h); });
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::ClearHistoryFrame() {
  // gives_up is false here, so a failed clear does not cost the remote its place: the next frame
  // is still offered to it.
  return RemoteFirst(
      "ClearHistoryFrame with _remote_humseg failed, ret:%d", "ClearHistoryFrame with _local_humseg failed, ret:%d",
      false, [](VEKHumanSegmentRemoteAsync* r) { return r->ClearHistoryFrame(); },
      [](VEKHumanSegment* l) { return l->ClearHistoryFrame(); });
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetBackground(const std::string& path) {
  VEKErrorCode_ remote_ret = VEK_OK;
  // Settings go to both halves and not to the first that works, because either may serve the next
  // frame. Any failure drops the remote, code 10012 included, which RemoteFirst would forgive; a
  // remote that missed the new background thus serves no further frames.
  if (remote_ != nullptr && !remote_failed_) {
    remote_ret = remote_->SetBackground(path);
    if (remote_ret != VEK_OK) {
      remote_failed_ = true;
      REMOTE_LOG(VEK_LOG_WARN, "set bkg for remote_humseg failed, file_path:%s, ret:%d", path.c_str(), remote_ret);
    }
  }
  // With a local half its result alone decides. If the remote answers 18 and the local 0, the
  // caller gets 0 and the remote is out of use.
  if (local_ == nullptr) return remote_ret;
  const VEKErrorCode_ ret = local_->SetBackground(path);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "set bkg for local_humseg failed, file_path:%s, ret:%d", path.c_str(), ret);
    return ret;
  }
  return VEK_OK;
}

// The same scheme as SetBackground: both halves are told, a remote failure drops the remote, and
// the local code is the answer.
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetCurFrameRate(int fps) {
  VEKErrorCode_ remote_ret = VEK_OK;
  if (remote_ != nullptr && !remote_failed_) {
    remote_ret = remote_->SetCurFrameRate(fps);
    if (remote_ret != VEK_OK) {
      remote_failed_ = true;
      REMOTE_LOG(VEK_LOG_WARN, "SetCurFrameRate for remote_humseg failed, frame_rate:%d, ret:%d", fps, remote_ret);
    }
  }
  if (local_ == nullptr) return remote_ret;
  const VEKErrorCode_ ret = local_->SetCurFrameRate(fps);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "SetCurFrameRate for local_humseg failed, frame_rate:%d, ret:%d", fps, ret);
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetDefaultBackground(const std::string& path, unsigned int argb) {
  if (remote_ != nullptr && !remote_failed_) {
    // Both halves are reached through their blenders. A missing blender counts as a failure with
    // VEK_ERR_WRONG_STATE, which for the remote half means it is dropped.
    VEKHumanSegmentBlenderInterface* blender = remote_->GetBlender();
    const VEKErrorCode_ ret = blender != nullptr ? blender->SetDefaultBackground(path, argb) : VEK_ERR_WRONG_STATE;
    if (ret != VEK_OK) {
      remote_failed_ = true;
      REMOTE_LOG(VEK_LOG_WARN, "SetDefaultBackground for remote_humseg failed, default_bkg:%s, ret:%d", path.c_str(),
                 ret);
    }
  }
  if (local_ != nullptr) {
    VEKHumanSegmentBlenderInterface* blender = local_->GetBlender();
    const VEKErrorCode_ ret = blender != nullptr ? blender->SetDefaultBackground(path, argb) : VEK_ERR_WRONG_STATE;
    if (ret != VEK_OK) {
      REMOTE_LOG(VEK_LOG_WARN, "SetDefaultBackground for local_humseg failed, default_bkg:%s, ret:%d", path.c_str(),
                 ret);
    }
  }
  // The answer is VEK_OK whatever happened above; failures of either half show in the log.
  return VEK_OK;
}

_VEKRCInitState VEKHumanSegmentRemoteAsyncWithCpuMode::GetRemoteHumsegInitState() {
  // Without a remote half, before Init or after Uninit, the state is VEK_RC_INIT_NONE. It does not
  // tell whether the remote has been given up: a ready child is still reported as such after
  // remote_failed_ is set.
  return remote_ == nullptr ? VEK_RC_INIT_NONE : remote_->GetRemoteRCInitState();
}

VEKHumanSegmentBlenderInterface* VEKHumanSegmentRemoteAsyncWithCpuMode::GetBlender() { return inner_blender_.get(); }

VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetBackground(const unsigned char*, int, int) {
  return VEK_ERR_NOT_SUPPORTED;
}
// This setter and the ones below refuse with VEK_ERR_NOT_SUPPORTED, where
// VEKHumansegmentRemoteBlender answers VEK_OK to the same calls.
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetEnableVideoBkgPreDecode(bool) { return VEK_ERR_NOT_SUPPORTED; }
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetMaxBkgDecodeFrameRate(int) { return VEK_ERR_NOT_SUPPORTED; }
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetWaitForVideoPreDecodeFinish(bool) {
  return VEK_ERR_NOT_SUPPORTED;
}
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetMaxVbgDecodeSize(int) { return VEK_ERR_NOT_SUPPORTED; }
VEKErrorCode_ VEKHumanSegmentRemoteAsyncWithCpuMode::SetMaxVbgDecodeDuration(int) { return VEK_ERR_NOT_SUPPORTED; }

// ---- VEKHumansegmentRemoteBlender ----

VEKHumansegmentRemoteBlender::VEKHumansegmentRemoteBlender(void* ctx, int w, int h, bool has_hv)
    : work_width_(w), work_height_(h) {
  bool supported = false;
  VEKIsSupportModelRunningMode(13, &supported);
  // Used to describe the context to the child: 13 where the device supports it, otherwise 26.
  const VEKRunningMode_ mode = supported ? 13 : 26;
  Json::Value startup(Json::objectValue);
  startup["biz_type"] = VEK_BIZ_HUMAN_SEGMENT_BLENDER;
  VEKErrorCode_ ret = GenerateInitParamJsonObject(ctx, mode, startup["init_param"]);
  if (ret != VEK_OK) {
    REMOTE_LOG(VEK_LOG_ERROR, "gen the ctx init param failed, ret:%d", ret);
    // A constructor cannot return a code, so each failing step throws with its own, and
    // VEKHumanSegmentCreateBlenderRemote turns it back into an answer.
    throw VEKHumansegmentRemoteBlenderCreateException(ret);
  }
  // The same working size is kept in work_width_ and work_height_, and Process lays out the small
  // frame by it. The two sides must agree on it for the life of the object.
  startup["nn_width"] = w;
  startup["nn_height"] = h;
  startup["need_rotation"] = has_hv;
  std::unique_ptr<_VEKRCParam> record(new _VEKRCParam());
  ret = FillStartupRecord(record.get(), startup, "vek_humsegblender_container_proc_key");
  if (ret != VEK_OK) throw VEKHumansegmentRemoteBlenderCreateException(ret);
  // The start is the last step that can fail. The destructor does not run after a throw from the
  // constructor, so a step added behind this one would have to destroy the handle itself before
  // throwing.
  ret = VEKRemoteCalcStartup(record.get(), &remote_handle_);
  if (ret != VEK_OK) {
    remote_handle_ = nullptr;
    REMOTE_LOG(VEK_LOG_ERROR, "startup the remote proc failed, ret:%d", ret);
    throw VEKHumansegmentRemoteBlenderCreateException(ret);
  }
}

VEKHumansegmentRemoteBlender::~VEKHumansegmentRemoteBlender() {
  if (remote_handle_ != nullptr) VEKRemoteCalcDestroy(remote_handle_);
  remote_handle_ = nullptr;
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::ResizeSharedMem(unsigned long long size) {
  return ResizeShared(remote_handle_, &shared_mem_, &shared_size_, size);
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation,
                                                    unsigned char* small_frame, unsigned char* out,
                                                    const unsigned char* mask, int has_mask, int need_rotate,
                                                    const char* lut, int level, const _VEKRect*) {
  if (!IsSemiPlanar(fmt)) {
    REMOTE_LOG(VEK_LOG_ERROR, "the img fmt is %d", static_cast<int>(fmt));
    return VEK_ERR_NOT_SUPPORTED;
  }
  const int64_t f = SendableFrameBytes(img, w, h);
  if (f < 0) return VEK_ERR_INVALID_PARAM;
  // The constructor does not test the working size, so an unusable one is found here, at the first
  // frame.
  const int64_t a = proto::SemiPlanarBytes(work_width_, work_height_);
  if (a < 0) {
    REMOTE_LOG(VEK_LOG_ERROR, "invalid working size, width:%d, height:%d", work_width_, work_height_);
    return VEK_ERR_INVALID_PARAM;
  }
  const uint64_t frame = static_cast<uint64_t>(f), small = static_cast<uint64_t>(a);
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // Frame, small frame, output and mask follow the header in this order. For 640x480 with a
  // working size of 256x144, the frame takes 460800 bytes, the small one 55296, the output 460800
  // and the mask 307200, in all 1284096. Parts that are not given keep their space, so the offsets
  // stay the same.
  const unsigned long long size = proto::blend::kHeader + 2 * frame + small + pixels;
  VEKErrorCode_ ret = ResizeSharedMem(size);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "resize shared mem to %llu failed, ret:%d", size, ret);
    return ret;
  }
  namespace b = proto::blend;
  unsigned char* m = shared_mem_;
  std::memset(m + b::kLut, 0, b::kHeader - b::kLut);
  proto::Put32(m, b::kWidth, w);
  proto::Put32(m, b::kHeight, h);
  proto::Put32(m, b::kFormat, fmt);
  proto::Put32(m, b::kRotation, rotation);
  PutLut(m, b::kLut, lut);
  proto::Put32(m, b::kLevel, level);
  // A mask flag without a mask composites nothing, as the local blender reads it.
  m[b::kHasMask] = has_mask != 0 && mask != nullptr ? 1 : 0;
  m[b::kNeedRotate] = need_rotate != 0 ? 1 : 0;
  proto::Put64(m, b::kFrameSize, frame);
  proto::Put64(m, b::kSmallOffset, frame);
  // Size 0 tells the other side that no small frame was given, so it resizes the frame itself.
  proto::Put64(m, b::kSmallSize, small_frame != nullptr ? small : 0);
  // With the sizes above, the output starts at 516096 and the mask at 976896, counted from the end
  // of the header.
  proto::Put64(m, b::kOutOffset, frame + small);
  proto::Put64(m, b::kOutSize, frame);
  proto::Put64(m, b::kMaskOffset, 2 * frame + small);
  proto::Put64(m, b::kMaskSize, pixels);
  unsigned char* payload = m + b::kHeader;
  std::memcpy(payload, img, frame);
  if (small_frame != nullptr) std::memcpy(payload + frame, small_frame, small);
  // The mask is copied whenever there is one, even with has_mask 0; the flag in the header decides
  // whether it counts.
  if (mask != nullptr) std::memcpy(payload + 2 * frame + small, mask, pixels);
  ret = VEKRemoteCalcDoProcess(remote_handle_, proto::kProcess);
  if (ret != VEK_OK) {
    REMOTE_LOG_UNLESS_NOT_READY(ret, "doprocess failed, ret:%d", ret);
    return ret;
  }
  // Unlike the segmenter's Process, this one leaves img as it was: the result goes to out, and
  // with a null out it is not delivered. The face parameter is unnamed and has no effect.
  if (out != nullptr) std::memcpy(out, payload + frame + small, frame);
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::GetCurBackground(int* w, int* h, _VEKImgFmt* fmt, unsigned char* dst) {
  // Shares FetchBackground with the segmenter client, but with the blender's header size, since
  // the pixels start right behind the header.
  return FetchBackground(remote_handle_, &shared_mem_, &shared_size_, proto::blend::kHeader, w, h, fmt, dst);
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::SetBackground(const std::string& path) {
  return SendBackgroundFile(remote_handle_, path);
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::SetBackground(const unsigned char*, int, int) {
  return VEK_ERR_NOT_SUPPORTED;
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::SetCurFrameRate(int fps) { return SendFrameRate(remote_handle_, fps); }

VEKErrorCode_ VEKHumansegmentRemoteBlender::UpdateLutParams(const char*, VEKRunningMode_, unsigned int,
                                                            unsigned int) {
  throw "";
}

VEKErrorCode_ VEKHumansegmentRemoteBlender::SetDefaultBackground(const std::string& path, unsigned int argb) {
  return SendDefaultBackground(remote_handle_, path, argb);
}

// Answers VEK_OK without sending anything to the child, as do the four setters below.
VEKErrorCode_ VEKHumansegmentRemoteBlender::SetEnableVideoBkgPreDecode(bool) { return VEK_OK; }
VEKErrorCode_ VEKHumansegmentRemoteBlender::SetMaxBkgDecodeFrameRate(int) { return VEK_OK; }
VEKErrorCode_ VEKHumansegmentRemoteBlender::SetWaitForVideoPreDecodeFinish(bool) { return VEK_OK; }
VEKErrorCode_ VEKHumansegmentRemoteBlender::SetMaxVbgDecodeSize(int) { return VEK_OK; }
VEKErrorCode_ VEKHumansegmentRemoteBlender::SetMaxVbgDecodeDuration(int) { return VEK_OK; }

}  // namespace vek
