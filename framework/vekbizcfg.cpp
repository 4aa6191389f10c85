/*
 * Holds configuration per business type (a support code and an ordered list of running modes) plus
 * free key/value settings, all in one process-wide instance. Loading a script through SetCfgFile
 * empties these stores, and the parser then refills them through the same setters that direct
 * callers use. Lookups take store_lock_ shared and setters take it exclusively, while script_lock_
 * is held for a whole load so that two loads cannot interleave. The flat functions at the end
 * forward to the instance inside GuardedCall.
 */
#include "vek/vekbizcfg.h"

#include <memory>

#include "vek/vekbizcfgparser.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"
#include "platform/core/vekcore_guard.h"

namespace {

constexpr char kTag[] = "vek.VEKBizConfig";
constexpr char kSource[] = "vekbizcfg";

}  // namespace

// Destroys the instance when the library unloads. It is made on first use, after every object
// built at load, so it is destroyed before them.
struct VEKBizConfigOwner {
  VEKBizConfig* instance = new VEKBizConfig();
  ~VEKBizConfigOwner() { delete instance; }
};

VEKBizConfig* VEKBizConfig::GetInstance() {
  static std::once_flag once;
  static VEKBizConfig* instance = nullptr;
  // Concurrent first callers wait here until the instance exists. If construction throws, the flag
  // stays unset and the next call tries again.
  std::call_once(once, [] {
    static VEKBizConfigOwner owner;
    instance = owner.instance;
  });
  return instance;
}

// A null code turns this into a pure existence check. Without an entry *code is left untouched, so
// the result must be checked before *code is read.
VEKErrorCode_ VEKBizConfig::IsBizSupport(int biz, int* code) {
  std::shared_lock<std::shared_mutex> guard(store_lock_);
  auto it = support_.find(biz);
  if (it == support_.end()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no config for biz:%d", biz);
    return VEK_ERR_NO_CFG_ENTRY;
  }
  if (code != nullptr) *code = it->second;
  return VEK_OK;
}

// The front of the list is the first choice, so the order in which modes were pushed decides the
// answer. As in IsBizSupport, a null mode only asks whether there is an answer.
VEKErrorCode_ VEKBizConfig::GetRecommendRunningMode(int biz, int* mode) {
  std::shared_lock<std::shared_mutex> guard(store_lock_);
  auto it = running_modes_.find(biz);
  if (it == running_modes_.end()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "no config for biz:%d", biz);
    return VEK_ERR_NO_CFG_ENTRY;
  }
  // front() on an empty vector is undefined, so an empty list is answered like a missing entry.
  if (it->second.empty()) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "the runningmode config for biz:%d is empty", biz);
    return VEK_ERR_NO_CFG_ENTRY;
  }
  if (mode != nullptr) *mode = it->second.front();
  return VEK_OK;
}

// Finds the fallback after current_mode: the next mode in the list that does not run on the GPU.
// *mode is written only on success.
VEKErrorCode_ VEKBizConfig::GetRecommendSecondRunningMode(int biz, int current_mode, int* mode) {
  if (mode == nullptr) return VEK_ERR_INVALID_PARAM;
  // Called for its checks and log lines alone. It takes store_lock_ itself, so it has to finish
  // before the guard below is taken: one thread must not lock a shared_mutex twice.
  VEKErrorCode_ ret = GetRecommendRunningMode(biz, nullptr);
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "get runningmodes for biz:%d failed, ret:%d", biz, ret);
    return ret;
  }
  std::shared_lock<std::shared_mutex> guard(store_lock_);
  auto it = running_modes_.find(biz);
  if (it == running_modes_.end()) return VEK_ERR_NO_CFG_ENTRY;  // cleared meanwhile
  const std::vector<int>& modes = it->second;
  // A current_mode that is not in the list leaves start at 0, so it is treated as if it were the
  // first entry, and entry 0 itself is never offered.
  size_t start = 0;
  for (size_t i = 0; i < modes.size(); ++i) {
    if (modes[i] == current_mode) {
      start = i;
      break;
    }
  }
  // With the list {GPU mode A, GPU mode B, CPU mode C} and current mode A, start is 0, B is
  // skipped and C is returned. With C as the current mode, start is 2, the loop has nothing left
  // and the error below is returned. A NONE entry ends the search even if more modes follow it.
  for (size_t i = start + 1; i < modes.size(); ++i) {
    if (vek::IsGpuRunningMode(modes[i])) continue;
    if (modes[i] == VEK_RUNNING_MODE_NONE) return VEK_ERR_NO_CFG_ENTRY;
    *mode = modes[i];
    return VEK_OK;
  }
  return VEK_ERR_NO_CFG_ENTRY;
}

// A missing key leaves value as the caller passed it. It is logged as information, not as an
// error.
VEKErrorCode_ VEKBizConfig::GetBizKVConfig(const std::string& key, std::string& value) {
  std::shared_lock<std::shared_mutex> guard(store_lock_);
  auto it = settings_.find(key);
  if (it == settings_.end()) {
    VEKLOG(VEK_LOG_INFO, kTag, kSource, "no config for key:%s", key.c_str());
    return VEK_ERR_NO_CFG_ENTRY;
  }
  value = it->second;
  return VEK_OK;
}

VEKErrorCode_ VEKBizConfig::SetBizSupport(int biz, int code) {
  std::unique_lock<std::shared_mutex> guard(store_lock_);
  support_[biz] = code;
  return VEK_OK;
}

// Replaces the whole list with this one mode, discarding what was pushed before;
// PushBizRunningMode appends a lower-ranked mode instead.
VEKErrorCode_ VEKBizConfig::SetBizRunningMode(int biz, int mode) {
  std::unique_lock<std::shared_mutex> guard(store_lock_);
  running_modes_[biz].assign(1, mode);
  return VEK_OK;
}

VEKErrorCode_ VEKBizConfig::PushBizRunningMode(int biz, int mode) {
  std::unique_lock<std::shared_mutex> guard(store_lock_);
  running_modes_[biz].push_back(mode);
  return VEK_OK;
}

// A value set here lasts until SetCfgFile next clears the store. Naming the script already in
// force again does not clear it.
VEKErrorCode_ VEKBizConfig::SetBizKVConfig(const std::string& key, const std::string& value) {
  std::unique_lock<std::shared_mutex> guard(store_lock_);
  settings_[key] = value;
  return VEK_OK;
}

VEKErrorCode_ VEKBizConfig::SetCfgFile(const std::string& path) {
  // Held until return, parsing included, so a second caller waits and then compares its path with
  // the finished result of the first.
  std::lock_guard<std::mutex> script_guard(script_lock_);
  {
    // The block ends this lock before parsing starts. The parser's changes come back through the
    // setters, which take store_lock_ exclusively, so holding it any longer would deadlock.
    std::unique_lock<std::shared_mutex> guard(store_lock_);
    // Only a script that ran to its end counts as in force: after a failure, naming the last good
    // script again runs it again rather than answering 0 over a half-filled store.
    if (!path.empty() && path == file_path_ && file_in_force_) {
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "same config_file:%s", path.c_str());
      return VEK_OK;
    }
    // Reset before parsing, so every failure path below leaves it false. From here until the
    // parser applies its changes, lookups find no entries.
    file_in_force_ = false;
    running_modes_.clear();
    support_.clear();
    settings_.clear();
    if (path.empty()) {
      // Clearing is a success, yet no file is in force afterwards.
      file_path_.clear();
      VEKLOG(VEK_LOG_INFO, kTag, kSource, "empty config file, clear all");
      return VEK_OK;
    }
  }
  std::unique_ptr<vek::VEKBizConfigParser> parser = vek::CreateBizConfigParser(path);
  if (parser == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create parser for config_file:%s failed", path.c_str());
    return VEK_ERR_NO_CFG_PARSER;
  }
  VEKErrorCode_ ret = parser->Parse(path);
  parser.reset();
  if (ret != VEK_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "parse file:%s failed", path.c_str());
    return ret;
  }
  // The path is recorded only after a full success, together with the flag and under one lock, so
  // the shortcut above never sees one without the other.
  std::unique_lock<std::shared_mutex> guard(store_lock_);
  file_in_force_ = true;
  file_path_ = path;
  return VEK_OK;
}

bool VEKBizConfig::IsCfgFileInForce() {
  std::shared_lock<std::shared_mutex> guard(store_lock_);
  return file_in_force_;
}

// ---- flat API ----

VEKErrorCode_ VEKSetBizCfgFile(const char* path) {
  return vek::GuardedCall(kTag, kSource, "VEKSetBizCfgFile", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    // Null is refused, whereas an empty string is a valid request that clears the configuration.
    if (path == nullptr) return VEK_ERR_INVALID_PARAM;
    return VEKBizConfig::GetInstance()->SetCfgFile(path);
  });
}

bool VEKIsSetBizCfgFile(void) {
  return vek::GuardedCall(kTag, kSource, "VEKIsSetBizCfgFile", false, [&]() -> bool { return VEKBizConfig::GetInstance()->IsCfgFileInForce(); });
}

VEKErrorCode_ VEKIsBizSupportByConfig(int biz, int* code) {
  return vek::GuardedCall(kTag, kSource, "VEKIsBizSupportByConfig", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return VEKBizConfig::GetInstance()->IsBizSupport(biz, code);
  });
}

VEKErrorCode_ VEKGetRecommendRunningModeByConfig(int biz, int* mode) {
  return vek::GuardedCall(kTag, kSource, "VEKGetRecommendRunningModeByConfig", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return VEKBizConfig::GetInstance()->GetRecommendRunningMode(biz, mode);
  });
}

VEKErrorCode_ VEKGetRecommendSecondRunningModeByConfig(int biz, int current_mode, int* mode) {
  return vek::GuardedCall(kTag, kSource, "VEKGetRecommendSecondRunningModeByConfig", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    return VEKBizConfig::GetInstance()->GetRecommendSecondRunningMode(biz, current_mode, mode);
  });
}

VEKErrorCode_ VEKGetBizKVConfig(const char* key, char* dst, unsigned* len) {
  return vek::GuardedCall(kTag, kSource, "VEKGetBizKVConfig", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (key == nullptr) return VEK_ERR_INVALID_PARAM;
    std::string value;
    VEKErrorCode_ ret = VEKBizConfig::GetInstance()->GetBizKVConfig(key, value);
    if (len != nullptr) *len = static_cast<unsigned>(value.size());
    if (dst != nullptr && !value.empty()) value.copy(dst, value.size());
    return ret;
  });
}

VEKErrorCode_ VEKSetBizKVConfig(const char* key, const char* value) {
  return vek::GuardedCall(kTag, kSource, "VEKSetBizKVConfig", VEK_ERR_WRONG_STATE, [&]() -> VEKErrorCode_ {
    if (key == nullptr || value == nullptr) return VEK_ERR_INVALID_PARAM;
    return VEKBizConfig::GetInstance()->SetBizKVConfig(key, value);
  });
}
