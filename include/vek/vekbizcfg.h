// The process-wide business configuration: per business type a support code and the running modes
// in order of preference, plus free key/value settings. The host fills it with a configuration
// script (VEKSetBizCfgFile) or key/value calls; features read it when they are created.
#pragma once

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vek/vekdefs.h"

class VEK_API VEKBizConfig {
 public:
  // The one instance, made on the first call (safe from any thread) and destroyed when the
  // library unloads.
  static VEKBizConfig* GetInstance();

  // 0 with *code (when given) = the support code of biz; 17 when biz has none.
  VEKErrorCode_ IsBizSupport(int biz, int* code);
  // 0 with *mode (when given) = the first recommended mode; 17 for no list or an empty one.
  VEKErrorCode_ GetRecommendRunningMode(int biz, int* mode);
  // The mode to pair with current_mode in a two-mode engine: the first mode after current_mode
  // in biz's list (after the first entry when current_mode is not listed) that is not a GPU
  // mode. 0 with *mode; 17 when there is none or it is 54 (no mode); 2 for a null mode.
  VEKErrorCode_ GetRecommendSecondRunningMode(int biz, int current_mode, int* mode);
  // 0 with value = the setting; 17 when the key is absent (value untouched).
  VEKErrorCode_ GetBizKVConfig(const std::string& key, std::string& value);

  // The setters store without testing the values; each answers 0.
  VEKErrorCode_ SetBizSupport(int biz, int code);
  VEKErrorCode_ SetBizRunningMode(int biz, int mode);   // biz's list becomes this one mode
  VEKErrorCode_ PushBizRunningMode(int biz, int mode);  // appended to biz's list
  VEKErrorCode_ SetBizKVConfig(const std::string& key, const std::string& value);

  // Runs the configuration script at path after clearing the whole store (key/value settings
  // included); an empty path only clears. Naming the script already in force does nothing. 0; 15
  // when no parser reads such a file; the parser's code when the script fails (what it set
  // before failing stays, and the store is then not in force).
  VEKErrorCode_ SetCfgFile(const std::string& path);
  // True after a script ran to its end without error.
  bool IsCfgFileInForce();

 private:
  VEKBizConfig() = default;
  ~VEKBizConfig() = default;
  friend struct VEKBizConfigOwner;

  // Reads take the lock shared, writes exclusive. Scripts are run one at a time (script_lock_),
  // without holding store_lock_, since their commands call the setters.
  std::shared_mutex store_lock_;
  std::mutex script_lock_;
  std::map<int, int> support_;
  std::map<int, std::vector<int>> running_modes_;
  bool file_in_force_ = false;
  std::map<std::string, std::string> settings_;
  std::string file_path_;
};

extern "C" {
// VEKBizConfig::SetCfgFile; 2 for a null path.
VEK_API VEKErrorCode_ VEKSetBizCfgFile(const char* path);
// Whether a configuration script is in force.
VEK_API bool VEKIsSetBizCfgFile(void);
VEK_API VEKErrorCode_ VEKIsBizSupportByConfig(int biz, int* code);
VEK_API VEKErrorCode_ VEKGetRecommendRunningModeByConfig(int biz, int* mode);
VEK_API VEKErrorCode_ VEKGetRecommendSecondRunningModeByConfig(int biz, int current_mode, int* mode);
// *len (when given) = the value's length in bytes (it is no capacity and is not read); dst (when
// given) receives exactly that many bytes, without a terminating zero. Call first with dst null,
// then with a buffer of at least length + 1 bytes that is zero-filled. 0, or 17 for an absent
// key (length 0, dst untouched); 2 for a null key.
VEK_API VEKErrorCode_ VEKGetBizKVConfig(const char* key, char* dst, unsigned* len);
// 0; 2 for a null key or value.
VEK_API VEKErrorCode_ VEKSetBizKVConfig(const char* key, const char* value);
}
