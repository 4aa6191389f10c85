// The remote entries of person segmentation and blending, in the child process: the start-up
// object, the commands on the shared memory (humanseg/vekhumansegmentremote_protocol.h) and the
// runtime texts. The client is another process: every value read from the memory is checked
// against the mapped size before it is used.
#include "vek/vekhumansegmentremote_entry.h"

#include <json/json.h>

#include <cstring>
#include <string>

#include "humanseg/vekhumansegmentremote_protocol.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

// Runs person segmentation and background blending for another process, taking frames from a
// mapped block and putting the results back into it. In both DoProcess methods a frame command
// goes through SharedArea and ReadFrameHeader, then through checks on the sections its header
// describes, and then to the owned segmenter_ or blender_. Sections are placed by offsets from the
// end of the header, and background queries branch off before a frame header is read. Runtime
// texts take a separate path through ParseRuntime and ApplyRuntime. Init has to create the owned
// object first, since until then, and again after Uninit, both paths answer VEK_ERR_NOT_INIT.
constexpr char kTag[] = "vek.VEKHumansegRemoteCalcEntry";
constexpr char kSource[] = "vekhumansegmentremote_entry";
#define ENTRY_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

namespace proto = humseg_remote;

// A missing key and a value of another type both give an empty string, so callers can't tell them
// from an empty text. The object must be a JSON object or null, because jsoncpp rejects a lookup
// by name on other kinds.
std::string TextOf(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  return v.isString() ? v.asString() : std::string();
}

// Gives 0 for a missing key, for a value of another type and for a number outside the range of
// int, such as 4294967295.
int IntOf(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  return v.isInt() ? v.asInt() : 0;
}

// Accepts a 32-bit value in either spelling: 4278190080 is taken as it is, and -16777216 converts
// to the same bits, 0xFF000000. Anything else gives 0.
unsigned UnsignedOf(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  if (v.isUInt()) return v.asUInt();
  return v.isInt() ? static_cast<unsigned>(v.asInt()) : 0u;
}

// The shared memory of a command: its start and size (in[0], *in[1]); false when it cannot hold
// the header.
bool SharedArea(void** in, uint64_t header, unsigned char** memory, uint64_t* size) {
  if (in == nullptr || in[0] == nullptr || in[1] == nullptr) return false;
  uint64_t bytes = 0;
  // Copied bytewise, so in[1] needs no particular alignment.
  std::memcpy(&bytes, in[1], sizeof(bytes));
  // The outputs are set only on success. Callers start size at 0, so a refusal at this point is
  // logged with 0 bytes. Success guarantees size >= header, which the later subtractions size -
  // header rely on.
  if (bytes < header) return false;
  *memory = static_cast<unsigned char*>(in[0]);
  *size = bytes;
  return true;
}

// [offset, offset + size) lies inside a payload of payload bytes.
bool Inside(uint64_t offset, uint64_t size, uint64_t payload) {
  // Testing offset first keeps payload - offset from wrapping, and offset + size is never formed
  // because it could overflow. With a payload of 100, offset 90 and size 10 pass, size 11 fails,
  // and offset 100 with size 0 passes.
  return offset <= payload && size <= payload - offset;
}

bool LutTerminated(const unsigned char* memory, uint64_t at) {
  // The field is later handed on as a C string, so a zero byte must occur within its kLutBytes;
  // without one a reader would run on past the field.
  return std::memchr(memory + at, 0, proto::kLutBytes) != nullptr;
}

// The formats command 1 of segmentation accepts: a full luma plane followed by interleaved chroma
// at half resolution.
bool IsSemiPlanar(int fmt) { return fmt == VEKIMGFMT_NV21 || fmt == VEKIMGFMT_NV12 || fmt == VEKIMGFMT_NV12_VIDEORANGE; }

// The frame fields every frame command starts with, read once.
struct FrameHeader {
  int32_t w, h, fmt, rotation;
  uint64_t frame;  // the Part's F, checked against the header's frame size
};

bool ReadFrameHeader(const unsigned char* m, uint64_t frame_size_at, uint64_t payload, FrameHeader* f) {
  f->w = proto::Get32(m, 0);
  f->h = proto::Get32(m, 4);
  f->fmt = proto::Get32(m, 8);
  f->rotation = proto::Get32(m, 12);
  const int64_t bytes = proto::SemiPlanarBytes(f->w, f->h);
  // The negative case is tested before the cast, which would turn it into a huge unsigned size.
  // The size stated by the client must equal the one computed from width and height, so the two
  // can't disagree later.
  if (bytes < 0 || proto::Get64(m, frame_size_at) != static_cast<uint64_t>(bytes)) return false;
  f->frame = static_cast<uint64_t>(bytes);
  // The frame starts at payload offset 0, so comparing its size with the payload is the whole
  // range check.
  return f->frame <= payload;
}

// Logs the refusal and returns its code, so that a caller can leave with a single return
// statement.
VEKErrorCode_ Refused(unsigned command, uint64_t size) {
  ENTRY_LOG("the header of command %u does not fit the shared memory of %llu bytes", command,
            static_cast<unsigned long long>(size));
  ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(command), VEK_ERR_INVALID_PARAM);
  return VEK_ERR_INVALID_PARAM;
}

// Commands 3 and 4 of both entries: the size of the current background at bytes 0, 4 and 8, and
// for 4 its pixels at the payload when they fit.
template <class Owner>
VEKErrorCode_ CurrentBackground(Owner* owner, unsigned command, unsigned char* m, uint64_t size, uint64_t header) {
  int w = 0, h = 0;
  _VEKImgFmt fmt = VEKIMGFMT_NV12;
  // This first call passes no pixel buffer and is made for the dimensions alone, so that the room
  // can be checked before any pixels are written.
  VEKErrorCode_ ret = owner->GetCurBackground(&w, &h, &fmt, nullptr);
  if (ret == VEK_OK && command == proto::kBackground) {
    // A negative dimension becomes UINT64_MAX, which the next test refuses. The 64-bit product
    // can't overflow even for the largest int values. A 1920 x 1080 background needs 3110400
    // bytes.
    const uint64_t bytes = w < 0 || h < 0 ? UINT64_MAX : static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3 / 2;
    if (bytes > size - header) return Refused(command, size);
    ret = owner->GetCurBackground(&w, &h, &fmt, m + header);
  }
  // These fields are written even when the query failed; they then hold whatever the owner left,
  // starting from 0, 0 and VEKIMGFMT_NV12. A background too large for the payload returns earlier
  // and leaves them untouched.
  proto::Put32(m, 0, w);
  proto::Put32(m, 4, h);
  proto::Put32(m, 8, fmt);
  if (ret != VEK_OK) {
    ENTRY_LOG("get cur background dim failed, ret:%d", ret);
    ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(command), ret);
  }
  return ret;
}

// A runtime text as an object; 2 (logged) when it does not parse or names no type.
VEKErrorCode_ ParseRuntime(const char* json, Json::Value* root, int* type) {
  // Null is replaced because neither a std::string nor a %s argument may be made from a null
  // pointer.
  const char* text = json != nullptr ? json : "";
  if (!Json::Reader().parse(text, *root, true)) {
    ENTRY_LOG("parse json failed, json:%s", text);
    return VEK_ERR_INVALID_PARAM;
  }
  // isObject comes first, since looking up a name in an array or a number is an error in jsoncpp.
  // A missing name yields a null value, which isInt turns down.
  if (!root->isObject() || !(*root)["runtime_param_type"].isInt()) {
    ENTRY_LOG("no runtime param type field");
    return VEK_ERR_INVALID_PARAM;
  }
  *type = (*root)["runtime_param_type"].asInt();
  return VEK_OK;
}

// Types 1 to 3, which both entries apply to a blender-like owner.
template <class Owner, class Blender>
VEKErrorCode_ ApplyRuntime(Owner* owner, Blender* blender, int type, const Json::Value& root, bool* handled) {
  *handled = true;
  VEKErrorCode_ ret = VEK_OK;
  switch (type) {
    case 1: {
      const std::string path = TextOf(root, "back_ground_file");
      ret = owner->SetBackground(path);
      if (ret != VEK_OK) ENTRY_LOG("set bkg file:%s failed, ret:%d", path.c_str(), ret);
      return ret;
    }
    case 2: {
      const int fps = IntOf(root, "frame_rate");
      ret = owner->SetCurFrameRate(fps);
      if (ret != VEK_OK) ENTRY_LOG("set framerate to %d failed, ret:%d", fps, ret);
      return ret;
    }
    case 3: {
      const std::string path = TextOf(root, "default_bkg_file");
      const unsigned argb = UnsignedOf(root, "default_bkg_color");
      // The segmentation entry passes whatever GetBlender() returns, which may be null; the type
      // is then refused with VEK_ERR_WRONG_STATE but still counts as handled.
      ret = blender != nullptr ? blender->SetDefaultBackground(path, argb) : VEK_ERR_WRONG_STATE;
      if (ret != VEK_OK) ENTRY_LOG("set default bkg failed, bkg_file:%s bkg_color:%u", path.c_str(), argb);
      return ret;
    }
    // VEK_OK is no verdict here. The caller must look at handled, which tells an unknown type from
    // one applied successfully.
    default:
      *handled = false;
      return VEK_OK;
  }
}

}  // namespace

// ---- Person segmentation ----

VEKErrorCode_ VEKHumansegRemoteCalcEntry::Init(const Json::Value& ctx) {
  // The base class starts first, and its failure leaves segmenter_ as it was.
  VEKErrorCode_ ret = VEKBizRemoteCalcEntry::Init(ctx);
  if (ret != VEK_OK) {
    ENTRY_LOG("initialize failed, ret:%d", ret);
    return ret;
  }
  const Json::Value& param = ctx["hum_seg_param"];
  if (!param.isObject()) {
    ENTRY_LOG("no humseg init params");
    return VEK_ERR_INVALID_PARAM;
  }
  const std::string model_path = TextOf(param, "model_path");
  const int running_mode = IntOf(param, "running_mode");
  const int is_mobile_net = IntOf(param, "is_mobile_net");
  // Optional, and placed ahead of segmenter_->Init so that the directory is already set when that
  // runs.
  if (ctx["vek_core_plugin_dir"].isString()) {
    VEKSetPluginDir(ctx["vek_core_plugin_dir"].asCString(), "openvino");
  }
  // Lets Init be called again: an earlier object is replaced, and deleting null on the first call
  // does nothing.
  delete segmenter_;
  segmenter_ = new VEKHumanSegment();
  // Only the integer 1 selects the mobile net. A JSON true is not an integer, so IntOf gives 0 and
  // the flag is false.
  ret = segmenter_->Init(context_, model_path, running_mode, is_mobile_net == 1);
  if (ret != VEK_OK) {
    ENTRY_LOG("init _vek_humseg failed, ret:%d", ret);
    return ret;
  }
  return VEK_OK;
}

// The segmenter was given context_, so it is shut down and deleted before the base class.
// Resetting the pointer makes a second call skip this part and DoProcess refuse further commands.
VEKErrorCode_ VEKHumansegRemoteCalcEntry::Uninit() {
  if (segmenter_ != nullptr) {
    segmenter_->Uninit();
    delete segmenter_;
    segmenter_ = nullptr;
  }
  return VEKBizRemoteCalcEntry::Uninit();
}

VEKErrorCode_ VEKHumansegRemoteCalcEntry::DoProcess(unsigned custom_param, void** in, void**) {
  if (segmenter_ == nullptr) {
    ENTRY_LOG("the _vek_humseg is nullptr");
    ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), VEK_ERR_NOT_INIT);
    return VEK_ERR_NOT_INIT;
  }
  namespace s = proto::seg;
  // Needs no shared memory, so it is served before in is looked at.
  if (custom_param == proto::kClearHistory) {
    const VEKErrorCode_ ret = segmenter_->ClearHistoryFrame();
    if (ret != VEK_OK) {
      ENTRY_LOG("reset camera fail, ret:%d", ret);
      ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), ret);
    }
    return ret;
  }
  // Relies on the numeric order of the commands. A value inside this range that no branch below
  // picks out is treated as command 1, so a new command placed there needs its own branch.
  if (custom_param < proto::kProcess || custom_param > proto::kBackground) {
    ENTRY_LOG("the custom_param is %d, err", static_cast<int>(custom_param));
    return VEK_ERR_INVALID_PARAM;
  }
  unsigned char* m = nullptr;
  uint64_t size = 0;
  if (!SharedArea(in, s::kHeader, &m, &size)) return Refused(custom_param, size);
  if (custom_param == proto::kBackgroundSize || custom_param == proto::kBackground) {
    return CurrentBackground(segmenter_, custom_param, m, size, s::kHeader);
  }
  const uint64_t payload_bytes = size - s::kHeader;
  unsigned char* payload = m + s::kHeader;
  FrameHeader f;
  if (!ReadFrameHeader(m, s::kFrameSize, payload_bytes, &f)) return Refused(custom_param, size);
  const bool wants_out = m[s::kWantsOut] != 0;
  // Kept in a local so that the offset checked here is the one used to form the output pointer,
  // even if the client rewrites the header meanwhile.
  const uint64_t out_at = proto::Get64(m, s::kOutOffset);
  // The output is optional. When it isn't wanted its size and offset are ignored; otherwise it
  // must be exactly as large as the input frame.
  if (wants_out && (proto::Get64(m, s::kOutSize) != f.frame || !Inside(out_at, f.frame, payload_bytes))) {
    return Refused(custom_param, size);
  }
  unsigned char* out = wants_out ? payload + out_at : nullptr;

  // Uses only the frame and the optional output, so it leaves before the mask, colormap and lut
  // fields are examined.
  if (custom_param == proto::kBlurByLastFrame) {
    const VEKErrorCode_ ret = segmenter_->BlurByLastFrame(payload, f.w, f.h, static_cast<_VEKImgFmt>(f.fmt), out, nullptr);
    if (ret != VEK_OK) {
      ENTRY_LOG("BlurByLastFrame failed, ret:%d", ret);
      ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), ret);
    }
    return ret;
  }

  // Command 1: the frame must be one the segmenter reads as F bytes.
  const uint64_t pixels = static_cast<uint64_t>(f.w) * static_cast<uint64_t>(f.h);
  const uint64_t mask_at = proto::Get64(m, s::kMaskOffset), colormap_at = proto::Get64(m, s::kColormapOffset);
  const uint64_t has_person_at = proto::Get64(m, s::kHasPersonOffset);
  const bool wants_colormap = m[s::kWantsColormap] != 0;
  // The mask takes one byte per pixel and the colormap three: a 640 x 360 frame needs 230400 and
  // 691200 bytes. The colormap fields count only when it is wanted, while the mask and the
  // has-person slot are required.
  if (!IsSemiPlanar(f.fmt) || proto::Get64(m, s::kMaskSize) != pixels || !Inside(mask_at, pixels, payload_bytes) ||
      (wants_colormap &&
       (proto::Get64(m, s::kColormapSize) != 3 * pixels || !Inside(colormap_at, 3 * pixels, payload_bytes))) ||
      !Inside(has_person_at, sizeof(int32_t), payload_bytes) || !LutTerminated(m, s::kLut)) {
    return Refused(custom_param, size);
  }
  _VEKRect face;
  // Copied out because the field's address in the header need not be aligned for _VEKRect.
  std::memcpy(&face, m + s::kFace, sizeof(face));
  const char* lut = reinterpret_cast<const char*>(m + s::kLut);
  int has_person = 0;
  const unsigned char* mask = nullptr;
  const VEKErrorCode_ ret = segmenter_->Process(
      payload, f.w, f.h, static_cast<_VEKImgFmt>(f.fmt), f.rotation, out, &has_person, &mask, wants_colormap ? payload + colormap_at : nullptr,
      lut, proto::Get32(m, s::kLevel), m[s::kFlag] != 0, &face);
  // Written whatever Process returned, so after a failure that set nothing the client reads 0.
  proto::Put32(payload, has_person_at, has_person);
  // Process hands back a pointer instead of filling the payload, so w * h bytes are copied from
  // it. When it stays null, the client's mask area keeps its old content. The pointer is not freed
  // here.
  if (mask != nullptr) std::memcpy(payload + mask_at, mask, pixels);
  if (ret != VEK_OK) {
    ENTRY_LOG("doprocess failed");
    ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), ret);
  }
  return ret;
}

VEKErrorCode_ VEKHumansegRemoteCalcEntry::UpdateRuntimeParam(const char* json) {
  if (segmenter_ == nullptr) {
    ENTRY_LOG("the _vek_humseg is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  Json::Value root;
  int type = 0;
  VEKErrorCode_ ret = ParseRuntime(json, &root, &type);
  if (ret != VEK_OK) return ret;
  bool handled = false;
  ret = ApplyRuntime(segmenter_, segmenter_->GetBlender(), type, root, &handled);
  // Types 1 to 3 end here, failed or not; type 4 exists for segmentation alone.
  if (handled) return ret;
  if (type == 4) {
    const std::string path = TextOf(root, "low_light_path");
    const int mode = IntOf(root, "running_mode"), w = IntOf(root, "width"), h = IntOf(root, "height");
    ret = segmenter_->UpdateLutParams(path.c_str(), mode, static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (ret != VEK_OK) {
      ENTRY_LOG("udpate lut params failed, lowlight_path:%s, running_mode:%d, width:%d, height:%d, ret:%d",
                path.c_str(), mode, w, h, ret);
    }
    return ret;
  }
  ENTRY_LOG("unknown param type:%d", type);
  return VEK_ERR_INVALID_PARAM;
}

// ---- Background blender ----

VEKErrorCode_ VEKHumansegBlenderRemoteCalcEntry::Init(const Json::Value& ctx) {
  VEKErrorCode_ ret = VEKBizRemoteCalcEntry::Init(ctx);
  if (ret != VEK_OK) {
    ENTRY_LOG("initialize failed, ret:%d", ret);
    return ret;
  }
  // Unlike the segmentation parameters, these have no fallback value. They are checked before
  // blender_ is replaced, so a refused text leaves an earlier blender and its sizes in place.
  for (const char* key : {"nn_width", "nn_height"}) {
    if (!ctx[key].isInt()) {
      ENTRY_LOG("no %s field", key);
      return VEK_ERR_INVALID_PARAM;
    }
  }
  if (!ctx["need_rotation"].isBool()) {
    ENTRY_LOG("no %s field", "need_rotation");
    return VEK_ERR_INVALID_PARAM;
  }
  // Kept as members because DoProcess derives the expected size of the small frame from them.
  work_width_ = ctx["nn_width"].asInt();
  work_height_ = ctx["nn_height"].asInt();
  delete blender_;
  blender_ = new VEKHumanSegmentBlender(context_, work_width_, work_height_, ctx["need_rotation"].asBool());
  return VEK_OK;
}

VEKErrorCode_ VEKHumansegBlenderRemoteCalcEntry::Uninit() {
  // The blender holds context_ from its construction, so it goes before the base class is shut
  // down. Deleting null is harmless, so a repeated call works.
  delete blender_;
  blender_ = nullptr;
  return VEKBizRemoteCalcEntry::Uninit();
}

VEKErrorCode_ VEKHumansegBlenderRemoteCalcEntry::DoProcess(unsigned custom_param, void** in, void**) {
  if (blender_ == nullptr) {
    ENTRY_LOG("the _vek_humseg_blender is nullptr");
    ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), VEK_ERR_NOT_INIT);
    return VEK_ERR_NOT_INIT;
  }
  namespace b = proto::blend;
  // The blender serves only these three commands, so they are listed one by one instead of as a
  // range.
  if (custom_param != proto::kProcess && custom_param != proto::kBackgroundSize &&
      custom_param != proto::kBackground) {
    ENTRY_LOG("the custom_param is %d, err", static_cast<int>(custom_param));
    return VEK_ERR_INVALID_PARAM;
  }
  unsigned char* m = nullptr;
  uint64_t size = 0;
  if (!SharedArea(in, b::kHeader, &m, &size)) return Refused(custom_param, size);
  if (custom_param != proto::kProcess) return CurrentBackground(blender_, custom_param, m, size, b::kHeader);

  const uint64_t payload_bytes = size - b::kHeader;
  unsigned char* payload = m + b::kHeader;
  FrameHeader f;
  if (!ReadFrameHeader(m, b::kFrameSize, payload_bytes, &f)) return Refused(custom_param, size);
  const uint64_t pixels = static_cast<uint64_t>(f.w) * static_cast<uint64_t>(f.h);
  const uint64_t small_at = proto::Get64(m, b::kSmallOffset), small_size = proto::Get64(m, b::kSmallSize);
  const uint64_t out_at = proto::Get64(m, b::kOutOffset), mask_at = proto::Get64(m, b::kMaskOffset);
  // A small frame, when one is given, is one of this blender's blur size.
  const int64_t small_bytes = proto::SemiPlanarBytes(work_width_, work_height_);
  // A size of 0 means no small frame, and its offset is then not looked at. Otherwise the size
  // must match the working dimensions exactly, whatever the size of the main frame.
  const bool small_ok =
      small_size == 0 || (small_bytes >= 0 && small_size == static_cast<uint64_t>(small_bytes) &&
                          Inside(small_at, small_size, payload_bytes));
  // Output and mask are both mandatory here, in contrast to the optional output of segmentation.
  if (!small_ok || proto::Get64(m, b::kOutSize) != f.frame || !Inside(out_at, f.frame, payload_bytes) ||
      proto::Get64(m, b::kMaskSize) != pixels || !Inside(mask_at, pixels, payload_bytes) ||
      !LutTerminated(m, b::kLut)) {
    return Refused(custom_param, size);
  }
  // The blender gets pointers straight into the payload, so nothing has to be copied back
  // afterwards. A missing small frame is passed as null.
  const VEKErrorCode_ ret = blender_->Process(
      payload, f.w, f.h, static_cast<_VEKImgFmt>(f.fmt), f.rotation, small_size != 0 ? payload + small_at : nullptr, payload + out_at,
      payload + mask_at, m[b::kHasMask], m[b::kNeedRotate], reinterpret_cast<const char*>(m + b::kLut),
      proto::Get32(m, b::kLevel), nullptr);
  if (ret != VEK_OK) {
    ENTRY_LOG("doprocess failed");
    ENTRY_LOG("doprocess failed, custom_param:%d, ret:%d", static_cast<int>(custom_param), ret);
  }
  return ret;
}

VEKErrorCode_ VEKHumansegBlenderRemoteCalcEntry::UpdateRuntimeParam(const char* json) {
  if (blender_ == nullptr) {
    ENTRY_LOG("the _vek_humseg_blender is nullptr");
    return VEK_ERR_NOT_INIT;
  }
  Json::Value root;
  int type = 0;
  VEKErrorCode_ ret = ParseRuntime(json, &root, &type);
  if (ret != VEK_OK) return ret;
  bool handled = false;
  // The blender is both owner and blender, and the check above has ruled out null, so type 3 can't
  // end in VEK_ERR_WRONG_STATE for want of one.
  ret = ApplyRuntime(blender_, blender_, type, root, &handled);
  if (handled) return ret;
  ENTRY_LOG("unknown param type:%d", type);
  return VEK_ERR_INVALID_PARAM;
}

}  // namespace vek
