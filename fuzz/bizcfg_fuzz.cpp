// The business configuration file: a Lua script with the seven commands, through VEKSetBizCfgFile
// (small budgets, so that a run stays short), then the store's answers.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "vek/vekbizcfg.h"

namespace {

void Seeds(const vekfuzz::SeedWriter& write) {
  // The script branches on what a command returns, so which mode is set depends on the machine;
  // both branches are valid calls.
  write("modes", vekfuzz::ToBytes(
                     "local code = kLuaCmdGetVEKCoreSupportRunningMode(2)\n"
                     "if tonumber(code) == 0 then kLuaCmdSetBizRunningMode(3, 2) else kLuaCmdSetBizRunningMode(3, 0) end\n"
                     "kLuaCmdPushBizRunningMode(3, 1)\nkLuaCmdSetBizSupport(3, 0)\n"));
  write("versions", vekfuzz::ToBytes("local v = kLuaCmdParseVersionNum('OpenGL ES 3.2 V415.0')\n"
                                     "local m = kLuaCmdParseMaliVersionNum('r12p0 G76')\n"
                                     "kLuaCmdSetBizKVCfg('version', v .. '/' .. m)\n"));
  write("kv", vekfuzz::ToBytes("kLuaCmdSetBizKVCfg('threads', '4')\nkLuaCmdSetBizKVCfg('container_key', 'x')\n"));
  // One command takes effect before the script raises an error, so the store is then queried after
  // a run that stopped midway.
  write("failing", vekfuzz::ToBytes("kLuaCmdSetBizSupport(1, 3)\nerror('stop')\n"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Runs once, before the first script is loaded. The last argument replaces values inherited from
  // the environment, giving 16 MiB and one million instructions.
  static const bool budgets = [] {
    setenv("VEK_LUA_MEMORY_BYTES", "16777216", 1);
    setenv("VEK_LUA_INSTRUCTIONS", "1000000", 1);
    return true;
  }();
  (void)budgets;
  const std::string path = vekfuzz::ScratchFile(data, size, ".lua");
  VEKSetBizCfgFile(path.c_str());
  int mode = 0, code = 0;
  for (int biz = 0; biz <= VEK_BIZ_MAX; ++biz) {
    VEKGetRecommendRunningModeByConfig(biz, &mode);
    // The first answer is passed in as the mode to find a second choice for, and the same variable
    // receives the result.
    VEKGetRecommendSecondRunningModeByConfig(biz, mode, &mode);
    VEKIsBizSupportByConfig(biz, &code);
  }
  char value[256];
  unsigned len = sizeof(value);
  // The null buffer asks for the length alone. The value is fetched only if it fits the 256 bytes,
  // and len then goes in as the size to fill.
  VEKGetBizKVConfig("threads", nullptr, &len);
  if (len <= sizeof(value)) VEKGetBizKVConfig("threads", value, &len);
  VEKSetBizCfgFile("");
  return 0;
}
