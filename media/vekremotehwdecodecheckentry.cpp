/*
 * Answers a host's question whether hardware decoding works, through a set of entry operations.
 * Init does the check once: it takes the general support answer or, when the start-up JSON names a
 * file, tries to open that file. The resulting code lives in a heap int whose address is the
 * handle. DoProcess can then write it out as JSON repeatedly until Uninit frees it. The report
 * callback is separate from the handles and shared by all of them.
 */
#include "vek/vekremotehwdecodecheckentry.h"

#include <json/json.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "vek/vekbiz_remotecalc_entry.h"
#include "vek/vekmediadecoder_wrapper.h"
#include "vekcore/vekcore_media.h"
#include "vekcore/vekcore_remotecalc.h"
#include "vekcore/vekcore_report.h"

namespace {

constexpr char kTag[] = "vek.VEKRemoteHWDecodeCheck";
constexpr char kSource[] = "vekremotehwdecodecheckentry";
// Bytes DoProcess writes: the answer and zero bytes up to this length.
constexpr size_t kAnswerBytes = 0xFFFFF;

#define CHECK_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

// Atomic so that one thread can replace the callback while a report on another thread reads it.
std::atomic<VEKHWDecodeCheckReportFunc> g_report_callback{nullptr};

// The core calls (user, level, event, data); the host's callback takes (user, event, data, level).
int ForwardReport(void* user, int level, const char* event, const char* data) {
  // Loaded once into a local, so the pointer tested for null is the one called, even if the
  // callback is replaced in between.
  VEKHWDecodeCheckReportFunc callback = g_report_callback.load();
  if (callback == nullptr) return 0;
  return callback(user, event, data, static_cast<int32_t>(level));
}

// Opens the file with hardware decoding asked for: 0 and *code 1, or 18.
VEKErrorCode_ CheckFile(const std::string& path, int* code) {
  // Set before the decoder is created, and left in force after this function returns.
  VEKMediaDecoderSetHWDecode(1);
  VEKHANDLE decoder = nullptr;
  const VEKErrorCode_ created = VEKMediaDecoderCreate(path.c_str(), true, &decoder);
  // Both failures become 18, so the host cannot tell an unreadable file from a decoder that would
  // not start.
  if (created != VEK_OK || decoder == nullptr) {
    CHECK_LOG("create the decoder for %s failed", path.c_str());
    return VEK_ERR_WRONG_STATE;
  }
  // The values are dropped; only the success of the query matters. GetFrameInfo refuses null
  // pointers, so all five variables are needed. No frame is fetched.
  int width = 0, height = 0, frames = 0, rotation = 0;
  float duration_ms = 0;
  const VEKErrorCode_ info = VEKMediaDecoderGetFrameInfo(decoder, &width, &height, &frames, &rotation, &duration_ms);
  // Destroyed either way, so no decoder stays in the registry.
  VEKMediaDecoderDestroy(decoder);
  if (info != VEK_OK) {
    CHECK_LOG("get frame info failed");
    return VEK_ERR_WRONG_STATE;
  }
  *code = 1;
  return VEK_OK;
}

VEKErrorCode_ InitSupportCode(const unsigned char* record, int* code) {
  // The text may fill its field without a terminator: it is read with the field as bound.
  const char* text = reinterpret_cast<const char*>(record) + offsetof(_VEKRCParam, startup_json);
  // Stops at the size of the field, so a full field without a terminator is not read past its end.
  // A length of 0 means no JSON was given and selects the general answer.
  const size_t length = strnlen(text, sizeof(_VEKRCParam::startup_json));
  if (length == 0) {
    *code = VEKIsSupportDecoderHwaccels();
    return VEK_OK;
  }
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const bool parsed = reader->parse(text, text + length, &root, &errors);
  // Only an object can name a file; a "file_path" that is an array or an object names none.
  const Json::Value& file = parsed && root.isObject() ? root["file_path"] : Json::Value::nullSingleton();
  // A missing "file_path" reads as null, which converts to empty text, so {} leads to the general
  // answer below. {"file_path": "a.mp4"} goes on to CheckFile, and {"file_path": ["a.mp4"]} ends
  // here with 18.
  if (!parsed || !root.isObject() || !file.isConvertibleTo(Json::stringValue)) {
    CHECK_LOG("parse data failed");
    return VEK_ERR_WRONG_STATE;
  }
  const std::string path = file.asString();
  if (path.empty()) {
    *code = VEKIsSupportDecoderHwaccels();
    return VEK_OK;
  }
  return CheckFile(path, code);
}

}  // namespace

VEKErrorCode_ VEKHWDecodeCheckEntryInit(const unsigned char* record, VEKHANDLE* out) {
  if (record == nullptr || out == nullptr) {
    CHECK_LOG("the record or the out handle is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  // The nothrow form turns a failed allocation into code 1 instead of an exception, since this
  // line stands outside the try block.
  int* code = new (std::nothrow) int(0);
  if (code == nullptr) {
    CHECK_LOG("init failed, ret:%d", VEK_ERR_NO_MEMORY);
    return VEK_ERR_NO_MEMORY;
  }
  VEKErrorCode_ ret;
  // JSON and string work may throw; catching it here lets the cleanup below free code on that path
  // too.
  try {
    ret = InitSupportCode(record, code);
  } catch (const std::exception& e) {
    CHECK_LOG("the check threw: %s", e.what());
    ret = VEK_ERR_WRONG_STATE;
  }
  if (ret != VEK_OK) {
    CHECK_LOG("init failed, ret:%d", ret);
    // On failure the int is freed and *out stays as it was, so the host has no handle to release.
    delete code;
    return ret;
  }
  *out = code;
  return VEK_OK;
}

VEKErrorCode_ VEKHWDecodeCheckEntryDoProcess(VEKHANDLE handle, unsigned, void**, char** out) {
  // The handle must come from a successful Init and not yet have gone through Uninit. The host
  // provides out[0] with room for kAnswerBytes, which is 1,048,575 bytes.
  if (handle == nullptr || out == nullptr || out[0] == nullptr) {
    CHECK_LOG("the handle or the output area is nullptr");
    return VEK_ERR_INVALID_PARAM;
  }
  try {
    Json::Value answer(Json::objectValue);
    answer["support_code"] = *static_cast<int*>(handle);
    const std::string text = answer.toStyledString();
    // strncpy fills the rest of the area with zeros after the short answer, which also terminates
    // the text and clears what an earlier call left there.
    std::strncpy(out[0], text.c_str(), kAnswerBytes);
  } catch (const std::exception& e) {
    CHECK_LOG("the answer threw: %s", e.what());
    return VEK_ERR_WRONG_STATE;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKHWDecodeCheckEntryUninit(VEKHANDLE handle) {
  // Deleting null does nothing, so a null handle is accepted. Any other handle may be passed only
  // once.
  delete static_cast<int*>(handle);
  return VEK_OK;
}

// The check takes no run-time parameters, so each update is accepted and ignored.
VEKErrorCode_ VEKHWDecodeCheckEntryUpdateRuntimeParam(VEKHANDLE, const char*) { return VEK_OK; }

VEKErrorCode_ VEKHWDecodeCheckEntrySetLogCallback(VEKLogFuncSimple func, void* user) {
  return VEKBiz_VEKRemoteCalcEntrySetLogCallback(func, user);
}

VEKErrorCode_ VEKHWDecodeCheckEntrySetReport(VEKHWDecodeCheckReportFunc callback, void* user) {
  // Stored before ForwardReport is registered, so a report that arrives at once finds the new
  // callback. A null callback leaves ForwardReport registered, where it answers 0. The user
  // pointer goes to the core, which hands it back with each report.
  g_report_callback.store(callback);
  VEKSetKeyValueReport(ForwardReport, user);
  return VEK_OK;
}
