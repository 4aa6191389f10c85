/*
 * Runs face beauty for a caller on the other side of a remote link: settings come in as JSON,
 * frames as raw pointers, and both become calls on the flat face beauty API. Init builds the
 * engine and keeps its settings in fields, because UpdateRuntimeParam replaces the engine when the
 * frame size changes and needs them again. DoProcess and UpdateRuntimeParam both refuse to work
 * without a context and an engine, so a successful Init has to come first.
 */
#include "vek/vekfacebeauty_remotecalc_entry.h"

#include "vek/vekfacebeauty.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {

constexpr char kTag[] = "vek.VEKFacebeautyRemoteCalcStub";
constexpr char kSource[] = "vekfacebeauty_remotecalc_entry";

#define STUB_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// A missing key, a string such as "5" or a number outside int all read as 0.
int IntOf(const Json::Value& value) { return value.isInt() ? value.asInt() : 0; }

}  // namespace

VEKErrorCode_ VEKFaceBeautyRemoteCalcEntry::Init(const Json::Value& ctx) {
  VEKErrorCode_ ret = VEKBizRemoteCalcEntry::Init(ctx);
  if (ret != VEK_OK) {
    STUB_LOG(VEK_LOG_ERROR, "init failed, ret:%d", ret);
    return ret;
  }
  const Json::Value& fb = ctx["fb_param"];
  if (!fb.isObject()) {
    STUB_LOG(VEK_LOG_ERROR, "no fb param");
    return VEK_ERR_WRONG_STATE;
  }
  width_ = IntOf(fb["width"]);
  height_ = IntOf(fb["height"]);
  beauty_level_ = IntOf(fb["beauty_level"]);
  whiten_level_ = IntOf(fb["whiten_level"]);
  running_mode_ = IntOf(fb["running_mode"]);
  // Needs the integer 1; a JSON true is no integer and leaves this false.
  is_async_ = IntOf(fb["is_async"]) == 1;
  lut_file_ = fb["lut_file"].isString() ? fb["lut_file"].asString() : std::string();
  // The last argument, 0, forces a local engine, so modes 12 and 13 do not start another remote
  // client from here.
  ret = VEKFaceBeautyCreateWithLutFile(context_, width_, height_, beauty_level_, whiten_level_, lut_file_.c_str(),
                                       running_mode_, &engine_, is_async_, 0);
  if (ret != VEK_OK) {
    STUB_LOG(VEK_LOG_ERROR, "create facebeauty engine failed");
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKFaceBeautyRemoteCalcEntry::Uninit() {
  // Clearing the handle lets a second Uninit skip the destroy.
  if (engine_ != nullptr) {
    VEKFaceBeautyDestroy(engine_);
    engine_ = nullptr;
  }
  return VEKBizRemoteCalcEntry::Uninit();
}

VEKErrorCode_ VEKFaceBeautyRemoteCalcEntry::DoProcess(unsigned custom_param, void** in, void**) {
  if (context_ == nullptr || engine_ == nullptr) {
    STUB_LOG(VEK_LOG_ERROR, "the stub is not inited");
    return VEK_ERR_NOT_INIT;
  }
  // The number is cast straight to an image format below, so 9 still passes and 10 is refused.
  if (custom_param > 9) {
    STUB_LOG(VEK_LOG_ERROR, "unknown fmt:%d", static_cast<int>(custom_param));
    return VEK_ERR_INVALID_PARAM;
  }
  if (in == nullptr) return VEK_ERR_INVALID_PARAM;
  VEKErrorCode_ ret =
      VEKFaceBeautyProcess(engine_, static_cast<unsigned char*>(in[0]), static_cast<_VEKImgFmt>(custom_param));
  if (ret != VEK_OK) {
    STUB_LOG(VEK_LOG_ERROR, "doprocess failed, ret:%d", ret);
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKFaceBeautyRemoteCalcEntry::UpdateRuntimeParam(const char* json) {
  if (context_ == nullptr || engine_ == nullptr) {
    STUB_LOG(VEK_LOG_ERROR, "the stub is not inited");
    return VEK_ERR_NOT_INIT;
  }
  Json::Value root;
  if (json == nullptr || !Json::Reader().parse(json, root, true)) {
    STUB_LOG(VEK_LOG_ERROR, "parse runtime param failed:%s", json ? json : "(null)");
    return VEK_ERR_WRONG_STATE;
  }
  // Lookup by key needs an object; input such as [1] thus counts as no change.
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  // A level given as an integer is set on the engine and kept for a re-created one.
  struct Level {
    const char* key;
    VEKErrorCode_ (*set)(VEKHANDLE, int);
    const char* failed;
    int* kept;
  };
  const Level levels[] = {{"whiten_level", VEKFaceBeautySetWhiteningLevel, "set whiten failed, ret:%d", &whiten_level_},
                          {"beauty_level", VEKFaceBeautySetBeautyLevel, "set beauty failed, ret:%d", &beauty_level_}};
  for (const Level& level : levels) {
    if (!root[level.key].isInt()) continue;
    const int value = root[level.key].asInt();
    VEKErrorCode_ ret = level.set(engine_, value);
    if (ret != VEK_OK) {
      VEKLOG(VEK_LOG_ERROR, kTag, kSource, level.failed, ret);
      return ret;
    }
    *level.kept = value;
  }
  // A size left out keeps its current value: {"width":640} on 320 x 240 asks for 640 x 240.
  const int width = root["width"].isInt() ? root["width"].asInt() : width_;
  const int height = root["height"].isInt() ? root["height"].asInt() : height_;
  if (width != width_ || height != height_) {
    STUB_LOG(VEK_LOG_INFO, "set to new size, width:%d, height:%d", width, height);
    VEKFaceBeautyDestroy(engine_);
    // If creation fails the handle stays null, and DoProcess then answers VEK_ERR_NOT_INIT.
    engine_ = nullptr;
    VEKErrorCode_ ret = VEKFaceBeautyCreateWithLutFile(context_, width, height, beauty_level_, whiten_level_,
                                                       lut_file_.c_str(), running_mode_, &engine_, is_async_, 0);
    if (ret != VEK_OK) {
      STUB_LOG(VEK_LOG_ERROR, "create facebeauty engine failed");
      STUB_LOG(VEK_LOG_ERROR, "update to new size, width:%d, height:%d failed, ret:%d", width, height, ret);
      return ret;
    }
    width_ = width;
    height_ = height;
  }
  return VEK_OK;
}

}  // namespace vek
