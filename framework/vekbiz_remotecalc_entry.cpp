/*
 * Receives a host's calls through exported C functions and routes them to one entry object chosen
 * by business type. The names of those functions are written as text into a parameter record, and
 * a record's start-up JSON later tells the Init export which factory to use. The handle it gives
 * out is then passed to the process and parameter calls and finally to the Uninit export, which
 * deletes the object. Factories come from a fixed table or from a mutex-guarded table filled by
 * registration, which has to happen before Init asks for that type.
 */
#include "vek/vekbiz_remotecalc_entry.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "enhance/veksuperresolution_remote_entry.h"
#include "vek/vekfacebeauty_remotecalc_entry.h"
#include "vek/vekhumansegmentremote_entry.h"
#include "vekcore/vekcore_context.h"
#include "platform/core/vekcore_guard.h"

namespace {

constexpr char kTag[] = "vek.VEKBizRemoteCalcStub";
constexpr char kSource[] = "vekbiz_remotecalc_entry";

#define STUB_LOG(...) VEKLOG(VEK_LOG_ERROR, kTag, kSource, __VA_ARGS__)

constexpr int kMinBizType = -1;
// Both ends of the range are legal types, hence the + 1: type -1 uses slot 0, type 0 slot 1, and
// VEK_BIZ_MAX the last slot.
constexpr int kTypeCount = VEK_BIZ_MAX - kMinBizType + 1;

// The library's own entry classes; each feature with a remote entry adds its line here.
struct BuiltinEntry {
  int biz_type;
  vek::VEKBizRemoteCalcEntryFactory create;
};
constexpr BuiltinEntry kBuiltinEntries[] = {
    {VEK_BIZ_FACE_BEAUTY, &vek::VEKFaceBeautyRemoteCalcEntry::Create},
    {VEK_BIZ_HUMAN_SEGMENT, &vek::VEKHumansegRemoteCalcEntry::Create},
    {VEK_BIZ_SUPER_RESOLUTION, vek::VEKSuperResolutionRemoteCalcEntry::Create},
    {VEK_BIZ_HUMAN_SEGMENT_BLENDER, &vek::VEKHumansegBlenderRemoteCalcEntry::Create},
};

// Registered classes, by biz_type - kMinBizType. Constant-initialised: nothing runs at load.
std::mutex g_registered_lock;
vek::VEKBizRemoteCalcEntryFactory g_registered[kTypeCount] = {};

vek::VEKBizRemoteCalcEntryFactory BuiltinFactory(int biz_type) {
  for (const BuiltinEntry& e : kBuiltinEntries) {
    if (e.biz_type == biz_type) return e.create;
  }
  return nullptr;
}

vek::VEKBizRemoteCalcEntryFactory FactoryFor(int biz_type) {
  // The built-in table is constant and needs no lock; only the registered slots can change while
  // other threads read them.
  if (vek::VEKBizRemoteCalcEntryFactory f = BuiltinFactory(biz_type)) return f;
  std::lock_guard<std::mutex> guard(g_registered_lock);
  // The index is not checked here: callers must have confirmed that biz_type lies between
  // kMinBizType and VEK_BIZ_MAX. An unregistered type yields null.
  return g_registered[biz_type - kMinBizType];
}

// Nothing thrown by an entry crosses the exported functions.
template <typename Call>
VEKErrorCode_ Guarded(const char* what, Call call) {
  // Only std::exception types are turned into VEK_ERR_WRONG_STATE here; anything else thrown
  // travels on to the GuardedCall around the exported function.
  try {
    return call();
  } catch (const std::exception& e) {
    STUB_LOG("%s threw: %s", what, e.what());
    return VEK_ERR_WRONG_STATE;
  }
}

// Shared by the calls that need a living entry. The handle must be the base-class pointer that the
// Init export stored, as the cast back cannot check it, and the entry's own code is returned
// unchanged after a failure is logged.
template <typename Call>
int ForwardToEntry(VEKHANDLE entry, const char* what, Call call) {
  if (entry == nullptr) {
    STUB_LOG("null handle");
    return VEK_ERR_REMOTE_ENTRY;
  }
  VEKErrorCode_ ret = Guarded(what, [&] { return call(static_cast<vek::VEKBizRemoteCalcEntry*>(entry)); });
  if (ret != VEK_OK) STUB_LOG("%s failed, ret:%d", what, ret);
  return ret;
}

void CopyField(char* record, size_t offset, size_t size, const char* text) {
  std::strncpy(record + offset, text, size);  // zero-pads the rest of the field
  // strncpy writes no terminator when the text fills the field, so the last byte is overwritten: a
  // text of size or more characters is cut to size - 1. The field must be at least one byte long.
  record[offset + size - 1] = '\0';
}

}  // namespace

namespace vek {

// The texts must match the exported functions below letter for letter. They are plain strings, so
// renaming a function without changing its text here still compiles.
int FillBizRemoteCalcEntryNames(char* record) {
  if (record == nullptr) return VEK_ERR_INVALID_PARAM;
  CopyField(record, offsetof(_VEKRCParam, module_name), sizeof(_VEKRCParam::module_name), "vek.dll");
  CopyField(record, offsetof(_VEKRCParam, log_entry), sizeof(_VEKRCParam::log_entry),
            "VEKBiz_VEKRemoteCalcEntrySetLogCallback");
  CopyField(record, offsetof(_VEKRCParam, init_entry), sizeof(_VEKRCParam::init_entry),
            "VEKBiz_VEKRemoteCalcEntryInit");
  CopyField(record, offsetof(_VEKRCParam, uninit_entry), sizeof(_VEKRCParam::uninit_entry),
            "VEKBiz_VEKRemoteCalcEntryUninit");
  CopyField(record, offsetof(_VEKRCParam, process_entry), sizeof(_VEKRCParam::process_entry),
            "VEKBiz_VEKRemoteCalcEntryDoProcess");
  CopyField(record, offsetof(_VEKRCParam, runtime_entry), sizeof(_VEKRCParam::runtime_entry),
            "VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam");
  return VEK_OK;
}

VEKErrorCode_ VEKBizRemoteCalcEntry::Init(const Json::Value& ctx) {
  // The null singleton stands in for a ctx that is not an object, as a lookup by key is valid only
  // on an object or null. Both branches are references to lasting values, so nothing is copied and
  // p does not dangle.
  const Json::Value& p = ctx.isObject() ? ctx["init_param"] : Json::Value::nullSingleton();
  if (!p.isObject()) {
    STUB_LOG("parse ctx param failed");
    return VEK_ERR_WRONG_STATE;
  }
  VEKInitParam_ param{};
  VEKErrorCode_ ret = JsonToVEKInitParam(p, true, &param);
  if (ret != VEK_OK) {
    STUB_LOG("parse json to init param failed");
    return ret;
  }
  // Fills context_, on which derived classes build their own objects; they therefore call this
  // Init first and stop if it fails.
  ret = VEKInitialize(param, &context_);
  if (ret != VEK_OK) {
    STUB_LOG("init vek fialed, ret:%d", ret);
    return ret;
  }
  return VEK_OK;
}

VEKErrorCode_ VEKBizRemoteCalcEntry::Uninit() {
  // The field keeps its value; the core refuses a context it has already released.
  if (context_ != nullptr) VEKUninitialize(context_);
  return VEK_OK;
}

// A null factory empties the slot, which is also how a type is freed for another class; emptying a
// free slot succeeds.
VEKErrorCode_ RegisterBizRemoteCalcEntry(int biz_type, VEKBizRemoteCalcEntryFactory factory) {
  if (biz_type < kMinBizType || biz_type > VEK_BIZ_MAX) return VEK_ERR_INVALID_PARAM;
  // Built-in types cannot be replaced. FactoryFor looks at them first, so a factory registered for
  // one would not be reached.
  if (BuiltinFactory(biz_type) != nullptr) return VEK_ERR_WRONG_STATE;
  std::lock_guard<std::mutex> guard(g_registered_lock);
  VEKBizRemoteCalcEntryFactory& slot = g_registered[biz_type - kMinBizType];
  // The test and the store below share one lock, so of two threads registering the same type only
  // one succeeds.
  if (factory != nullptr && slot != nullptr) return VEK_ERR_WRONG_STATE;
  slot = factory;
  return VEK_OK;
}

}  // namespace vek

int VEKBiz_VEKRemoteCalcEntrySetLogCallback(VEKLogFuncSimple func, void* user) {
  return vek::GuardedCall(kTag, kSource, "VEKBiz_VEKRemoteCalcEntrySetLogCallback", VEK_ERR_REMOTE_ENTRY, [&]() -> int {
    VEKSetLogFuncSimple(func, user);
    return 0;
  });
}

// Parses the start-up text, builds the entry for its biz_type and initialises it with the whole
// JSON object, so each entry can read its own fields from it.
int VEKBiz_VEKRemoteCalcEntryInit(const unsigned char* record, VEKHANDLE* out) {
  return vek::GuardedCall(kTag, kSource, "VEKBiz_VEKRemoteCalcEntryInit", VEK_ERR_REMOTE_ENTRY, [&]() -> int {
    if (record == nullptr || out == nullptr) {
      STUB_LOG("null handle");
      return VEK_ERR_REMOTE_ENTRY;
    }
    // The text may fill its field without a terminator: it is read with the field as bound.
    const char* text = reinterpret_cast<const char*>(record) + offsetof(_VEKRCParam, startup_json);
    // The parser takes a begin and an end pointer, so the text needs no terminator; the log line
    // below is limited by the same length.
    size_t length = strnlen(text, sizeof(_VEKRCParam::startup_json));
    Json::Value root;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (!reader->parse(text, text + length, &root, &errors)) {
      STUB_LOG("parse failed, usr_data:%.*s", static_cast<int>(length), text);
      return VEK_ERR_REMOTE_ENTRY;
    }
    const Json::Value& biz_value = root.isObject() ? root["biz_type"] : Json::Value::nullSingleton();
    if (!biz_value.isInt()) {
      STUB_LOG("the biz type is not int");
      return VEK_ERR_REMOTE_ENTRY;
    }
    int biz = biz_value.asInt();
    // This check is what makes the table index in FactoryFor valid.
    if (biz < kMinBizType || biz > VEK_BIZ_MAX) {
      STUB_LOG("the biz type %d is not legal", biz);
      return VEK_ERR_REMOTE_ENTRY;
    }
    vek::VEKBizRemoteCalcEntryFactory create = FactoryFor(biz);
    vek::VEKBizRemoteCalcEntry* entry = create != nullptr ? create() : nullptr;
    if (entry == nullptr) {
      STUB_LOG("unsupported biz %d", biz);
      STUB_LOG("create biz:%d, failed, ret:%d", biz, VEK_ERR_NOT_SUPPORTED);
      return VEK_ERR_NOT_SUPPORTED;
    }
    *out = entry;
    // The handle is already stored in out, so when Init fails the entry stays alive and the caller
    // still has to pass it to the Uninit export. That lets the entry's Uninit release whatever a
    // half-finished Init had created.
    VEKErrorCode_ ret = Guarded("Init", [&] { return entry->Init(root); });
    if (ret != VEK_OK) {
      STUB_LOG("initiazlie the customhandle failed, ret:%d", ret);
      return ret;
    }
    return VEK_OK;
  });
}

int VEKBiz_VEKRemoteCalcEntryDoProcess(VEKHANDLE entry, unsigned custom_param, void** in, void** out) {
  return vek::GuardedCall(kTag, kSource, "VEKBiz_VEKRemoteCalcEntryDoProcess", VEK_ERR_REMOTE_ENTRY, [&]() -> int {
    return ForwardToEntry(entry, "DoProcess",
                          [&](vek::VEKBizRemoteCalcEntry* e) { return e->DoProcess(custom_param, in, out); });
  });
}

int VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam(VEKHANDLE entry, const char* json) {
  return vek::GuardedCall(kTag, kSource, "VEKBiz_VEKRemoteCalcEntryUpdateRuntimeParam", VEK_ERR_REMOTE_ENTRY, [&]() -> int {
    return ForwardToEntry(entry, "UpdateRuntimeParam",
                          [&](vek::VEKBizRemoteCalcEntry* e) { return e->UpdateRuntimeParam(json); });
  });
}

int VEKBiz_VEKRemoteCalcEntryUninit(VEKHANDLE entry) {
  return vek::GuardedCall(kTag, kSource, "VEKBiz_VEKRemoteCalcEntryUninit", VEK_ERR_REMOTE_ENTRY, [&]() -> int {
    if (entry == nullptr) {
      STUB_LOG("null handle");
      return VEK_ERR_REMOTE_ENTRY;
    }
    auto* e = static_cast<vek::VEKBizRemoteCalcEntry*>(entry);
    // The inner guard keeps a std::exception from skipping the delete. The result is logged if it
    // threw but not returned, so a non-null handle that gets this far answers VEK_OK.
    Guarded("Uninit", [&] { return e->Uninit(); });
    delete e;
    return VEK_OK;
  });
}
