/*
 * Runs a Lua configuration script and turns its commands into changes to VEKBizConfig. Parse
 * registers the command names with a Lua environment, makes itself the delegate and loads the
 * script; OnLuaCommand looks each command up in the same table and runs its handler. Handlers
 * check their text parameters and queue writes in a per-thread list, which Parse applies once the
 * script is over. Query commands answer at once with a list of strings.
 */
#include <climits>
#include <cstdlib>
#include <functional>

#include "vek/vekbizcfg.h"
#include "vek/vekbizcfgparser.h"
#include "vekcore/vekcore_devinfo.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.VEKBizConfigParserLua";
constexpr char kSource[] = "vekbizcfgparser_lua";

#define LUA_CFG_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

// The C library's atoi, without its undefined behaviour beyond the int range: such texts clamp,
// so that a huge number can never wrap round into a valid business type.
int TextToInt(const std::string& text) {
  // Text without a leading number gives 0, so "abc" reads the same as "0"; trailing text is
  // ignored, so "12x" gives 12.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// One unsigned comparison covers both ends: -1 becomes 4294967295 and fails, as does anything
// above VEK_BIZ_MAX.
bool IsBizType(int biz) { return static_cast<unsigned>(biz) <= static_cast<unsigned>(VEK_BIZ_MAX); }

// Settings that may hold secrets (the container process keys) are not written to the log.
bool IsSecretKey(const std::string& key) {
  static const std::string kSuffix = "_key";
  // The size test comes first because the subtraction would wrap for a key shorter than the
  // suffix. "db_key" matches, "key" and "db_keys" do not.
  return key.size() >= kSuffix.size() && key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

using Params = std::vector<std::string>;
using Results = std::list<std::string>;

// What a run's commands write, kept until the run is over: a script that fails with an error keeps
// what it set before the failing point, a script stopped by its memory or instruction budget
// leaves nothing, and nothing can be written after the run. One list per parsing thread.
using Pending = std::vector<std::function<void(VEKBizConfig*)>>;
thread_local Pending* t_pending = nullptr;

// While Parse is loading a script on this thread the change is queued; otherwise it takes effect
// immediately.
void Write(std::function<void(VEKBizConfig*)> change) {
  if (t_pending != nullptr) {
    t_pending->push_back(std::move(change));
  } else {
    change(VEKBizConfig::GetInstance());
  }
}

// The parameter count check every command starts with; count_message names the count.
bool HasCount(const Params& params, size_t count, const char* count_message) {
  // count_message is used as a format string and must hold exactly one %d, which receives the
  // actual count.
  if (params.size() == count) return true;
  LUA_CFG_LOG(VEK_LOG_ERROR, count_message, static_cast<int>(params.size()));
  return false;
}

// The two running-mode commands differ only in their effect and the wording of one message.
Results RunningModeCommand(const Params& params, const char* count_message, bool push) {
  if (!HasCount(params, 2, count_message)) return {};
  int biz = TextToInt(params[0]);
  int mode = TextToInt(params[1]);
  if (!IsBizType(biz)) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "the biz type is %d", biz);
    return {};
  }
  // Modes from NONE upwards are dropped with a log line; the script gets the same empty result as
  // after a success.
  if (mode >= VEK_RUNNING_MODE_NONE) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "the running_mode is %d", mode);
    return {};
  }
  // Captures by value, since the change runs after this call has returned and its locals are gone.
  Write([=](VEKBizConfig* config) {
    if (push) {
      config->PushBizRunningMode(biz, mode);
    } else {
      config->SetBizRunningMode(biz, mode);
    }
  });
  return {};
}

Results SetBizRunningMode(const Params& params) { return RunningModeCommand(params, "the params.size() is %d", false); }

Results PushBizRunningMode(const Params& params) { return RunningModeCommand(params, "the param.size() is %d", true); }

Results SetBizSupport(const Params& params) {
  if (!HasCount(params, 2, "the params.size() is %d")) return {};
  int biz = TextToInt(params[0]);
  int code = TextToInt(params[1]);
  if (!IsBizType(biz)) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "the biz type is %d", biz);
    return {};
  }
  // The cast makes negative codes huge, so only 0 to 10 pass.
  if (static_cast<unsigned>(code) > 10u) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "the support_code is %d", code);
    return {};
  }
  Write([=](VEKBizConfig* config) { config->SetBizSupport(biz, code); });
  return {};
}

Results SetBizKVCfg(const Params& params) {
  if (!HasCount(params, 2, "the params.size() is %d")) return {};
  const std::string& key = params[0];
  const std::string& value = params[1];
  // For a secret key the log shows just the length, for example "*** (16 bytes)"; the stored value
  // below is the real one.
  std::string shown = IsSecretKey(key) ? "*** (" + std::to_string(value.size()) + " bytes)" : value;
  LUA_CFG_LOG(VEK_LOG_INFO, "set kv cfg from lua, key:%s value:%s", key.c_str(), shown.c_str());
  // key and value are references into params, but the capture copies the strings, so the queued
  // change does not depend on params staying alive.
  Write([key, value](VEKBizConfig* config) { config->SetBizKVConfig(key, value); });
  return {};
}

// A query, answered during the run so that the script can branch on it: "0" style text of
// VEK_SUPPORTED when the mode runs, otherwise the core's reason code. A failed check gives an
// empty list, not a code.
Results GetVEKCoreSupportRunningMode(const Params& params) {
  if (!HasCount(params, 1, "the param.size() is %d")) return {};
  int mode = TextToInt(params[0]);
  bool supported = false;
  VEKUnsupportedCode_ code = VEK_SUPPORTED;
  VEKErrorCode_ ret = VEKIsSupportModelRunningModeDetails(mode, &supported, &code);
  if (ret != VEK_OK) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "the running mode is %d, ret:%d", mode, ret);
    return {};
  }
  return {std::to_string(supported ? VEK_SUPPORTED : code)};
}

Results ParseVersionNum(const Params& params) {
  if (!HasCount(params, 1, "the param.size() is %d")) return {};
  return {std::to_string(vek::ParseLastVersionNumber(params[0], false))};
}

// A wrong parameter count answers "-1" here, while ParseVersionNum answers with an empty list.
// Text without a number after a G still gives "0".
Results ParseMaliVersionNum(const Params& params) {
  if (!HasCount(params, 1, "the param.size() is %d")) return {"-1"};
  return {std::to_string(vek::ParseLastVersionNumber(params[0], true))};
}

struct Command {
  const char* name;
  Results (*run)(const Params&);
};

// Parse registers these names and OnLuaCommand dispatches on them, so a new command needs just its
// handler and a row here.
const Command kCommands[] = {
    {"kLuaCmdSetBizRunningMode", SetBizRunningMode},
    {"kLuaCmdPushBizRunningMode", PushBizRunningMode},
    {"kLuaCmdSetBizSupport", SetBizSupport},
    {"kLuaCmdSetBizKVCfg", SetBizKVCfg},
    {"kLuaCmdGetVEKCoreSupportRunningMode", GetVEKCoreSupportRunningMode},
    {"kLuaCmdParseVersionNum", ParseVersionNum},
    {"kLuaCmdParseMaliVersionNum", ParseMaliVersionNum},
};

}  // namespace

namespace vek {

// Returns the last run of digits, or with after_g the last run directly preceded by a capital G; 0
// when there is none. "Mali-G78 MP14" gives 14 without after_g and 78 with it, because 14 follows
// a P.
int ParseLastVersionNumber(const std::string& text, bool after_g) {
  int number = 0;
  const char* begin = text.c_str();
  const char* p = begin;
  const char* end = begin + text.size();
  while (p < end) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    char* run_end = nullptr;
    long value = std::strtol(p, &run_end, 10);
    // Later matches overwrite earlier ones, which makes the last one win. Values above the int
    // range clamp to INT_MAX.
    if (!after_g || (p > begin && p[-1] == 'G')) number = value > INT_MAX ? INT_MAX : static_cast<int>(value);
    // strtol started on a digit, so run_end lies past p and the loop always advances.
    p = run_end;
  }
  return number;
}

VEKErrorCode_ VEKBizConfigParserLua::Parse(const std::string& path) {
  VEKLuaEnv env;
  VEKErrorCode_ ret = env.Init();
  for (const Command& c : kCommands) {
    if (ret == VEK_OK) ret = env.AddCommand(c.name);
  }
  if (ret != VEK_OK) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "init lua env failed");
    return ret;
  }
  env.SetDelegate(this);
  Pending pending;
  // The previous list is put back after the load, so a nested Parse on the same thread does not
  // take over the outer run's queue.
  Pending* outer = t_pending;
  t_pending = &pending;
  ret = env.LoadLuaFile(path);
  t_pending = outer;
  // VEK_ERR_WRONG_STATE still applies the queued changes but is returned as an error below, so
  // SetCfgFile does not mark the script as in force. Other errors drop the queue.
  if (ret == VEK_OK || ret == VEK_ERR_WRONG_STATE) {
    VEKBizConfig* config = VEKBizConfig::GetInstance();
    // Applied in script order, which matters because a set replaces the modes pushed before it.
    // Each change takes the store lock on its own, so readers may see a partly filled store.
    for (auto& change : pending) change(config);
  }
  if (ret != VEK_OK) {
    LUA_CFG_LOG(VEK_LOG_ERROR, "load file:%s failed, ret:%d", path.c_str(), ret);
    return ret;
  }
  return VEK_OK;
}

// *handled is set before the handler runs, so a command whose parameters are rejected still counts
// as handled. For an unknown name it is left untouched.
std::list<std::string> VEKBizConfigParserLua::OnLuaCommand(const std::string& cmd,
                                                           const std::vector<std::string>& params, bool* handled) {
  for (const Command& c : kCommands) {
    if (cmd == c.name) {
      if (handled != nullptr) *handled = true;
      return c.run(params);
    }
  }
  return {};
}

}  // namespace vek
