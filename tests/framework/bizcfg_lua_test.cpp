/*
 * Hands command names and text parameters straight to the Lua command handler, without running a
 * script, and checks the result list, the logged error and what reached the configuration store.
 * The fixture owns the parser, but accepted values land in the store of the whole process and are
 * read back through the VEKGet and VEKIs calls. That store is therefore emptied before and after
 * each fixture test. The last test leaves the store alone and checks which paths get a parser.
 */
#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "vek/vekbizcfg.h"
#include "vek/vekbizcfgparser.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

constexpr char kTag[] = "vek.VEKBizConfigParserLua";

class LuaCommands : public testing::Test {
 protected:
  // Emulation is off so that mode 12 answers 5 in the table below. The log is cleared last because
  // emptying the store writes a line of its own, which would break the checks for an empty log.
  void SetUp() override {
    vek::SetEmulateGpuModes(false);
    VEKSetBizCfgFile("");
    log_.Clear();
  }
  void TearDown() override { VEKSetBizCfgFile(""); }

  // The flag starts as false, so a command name the handler does not know fails here instead of
  // passing as an empty result.
  std::list<std::string> Run(const std::string& cmd, const std::vector<std::string>& params) {
    bool handled = false;
    std::list<std::string> results = parser_.OnLuaCommand(cmd, params, &handled);
    EXPECT_TRUE(handled) << cmd;
    return results;
  }

  vek::VEKBizConfigParserLua parser_;
  vek::test::LogCapture log_;
};

// One command with its expected results. An empty result list differs from a list holding "0" or
// "-1", which a script would receive as a value.
struct CommandCase {
  const char* cmd;
  std::vector<std::string> params;
  std::list<std::string> results;
  const char* error;  // the error line, or "" for none
};

TEST_F(LuaCommands, ChecksAndResults) {
  const std::string max = std::to_string(INT_MAX);
  // The rows mark the limits. Business type 11 gets as far as the mode check while 12 and -1 are
  // refused. 4294967299 is 2^32 + 3 and would become type 3 if cut to 32 bits; it is held at
  // 2147483647 and refused. Numbers too long for an int are likewise held at INT_MAX. Without a
  // parameter the version command returns nothing, but the Mali one returns "-1".
  const CommandCase cases[] = {
      {"kLuaCmdParseVersionNum", {"OpenGL ES 3.2 V415.0"}, {"0"}, ""},
      {"kLuaCmdParseVersionNum", {"V415.0 (GIT abc12)"}, {"12"}, ""},
      {"kLuaCmdParseVersionNum", {"no digits"}, {"0"}, ""},
      {"kLuaCmdParseVersionNum", {"build 99999999999999999999 r"}, {max}, ""},
      {"kLuaCmdParseVersionNum", {}, {}, "the param.size() is 0"},
      {"kLuaCmdParseMaliVersionNum", {"Mali-G76 MC4"}, {"76"}, ""},
      {"kLuaCmdParseMaliVersionNum", {"Mali-T880"}, {"0"}, ""},
      {"kLuaCmdParseMaliVersionNum", {"G1 x G22 y3"}, {"22"}, ""},
      {"kLuaCmdParseMaliVersionNum", {"G99999999999"}, {max}, ""},
      {"kLuaCmdParseMaliVersionNum", {}, {"-1"}, "the param.size() is 0"},
      {"kLuaCmdParseMaliVersionNum", {"a", "b"}, {"-1"}, "the param.size() is 2"},
      {"kLuaCmdGetVEKCoreSupportRunningMode", {"0"}, {"0"}, ""},
      {"kLuaCmdGetVEKCoreSupportRunningMode", {"12"}, {"5"}, ""},
      {"kLuaCmdGetVEKCoreSupportRunningMode", {"99"}, {"5"}, ""},
      {"kLuaCmdGetVEKCoreSupportRunningMode", {}, {}, "the param.size() is 0"},
      {"kLuaCmdSetBizRunningMode", {"12", "0"}, {}, "the biz type is 12"},
      {"kLuaCmdSetBizRunningMode", {"-1", "0"}, {}, "the biz type is -1"},
      {"kLuaCmdSetBizRunningMode", {"4294967299", "0"}, {}, "the biz type is 2147483647"},
      {"kLuaCmdSetBizRunningMode", {"3", "54"}, {}, "the running_mode is 54"},
      {"kLuaCmdSetBizRunningMode", {"3"}, {}, "the params.size() is 1"},
      {"kLuaCmdPushBizRunningMode", {"3", "0", "1"}, {}, "the param.size() is 3"},
      {"kLuaCmdPushBizRunningMode", {"11", "54"}, {}, "the running_mode is 54"},
      {"kLuaCmdSetBizSupport", {"3", "11"}, {}, "the support_code is 11"},
      {"kLuaCmdSetBizSupport", {"3", "-1"}, {}, "the support_code is -1"},
      {"kLuaCmdSetBizSupport", {"12", "0"}, {}, "the biz type is 12"},
      {"kLuaCmdSetBizSupport", {}, {}, "the params.size() is 0"},
      {"kLuaCmdSetBizKVCfg", {"k"}, {}, "the params.size() is 1"},
  };
  for (const CommandCase& c : cases) {
    // Each row is judged by its own lines; an error left from the row before would satisfy or
    // spoil the check.
    log_.Clear();
    EXPECT_EQ(Run(c.cmd, c.params), c.results) << c.cmd << " " << (c.params.empty() ? "" : c.params[0]);
    if (*c.error) {
      EXPECT_TRUE(log_.Has(kTag, 3, c.error)) << c.cmd << "\n" << log_.Dump();
    } else {
      EXPECT_TRUE(log_.Empty()) << c.cmd << "\n" << log_.Dump();
    }
  }
  // Refused commands stored nothing.
  int value = 0;
  // Type 3 is the one most refused rows named, and also where 4294967299 would land if it wrapped
  // round.
  EXPECT_EQ(VEKGetRecommendRunningModeByConfig(3, &value), VEK_ERR_NO_CFG_ENTRY);
  EXPECT_EQ(VEKIsBizSupportByConfig(3, &value), VEK_ERR_NO_CFG_ENTRY);
}

TEST_F(LuaCommands, AcceptedValuesReachTheStore) {
  Run("kLuaCmdSetBizRunningMode", {"3", "-3"});  // the mode test is signed: negative modes pass
  int mode = 0;
  EXPECT_EQ(VEKGetRecommendRunningModeByConfig(3, &mode), VEK_OK);
  EXPECT_EQ(mode, -3);

  // Type 8 ends up with the list 12, 2, so the mode after 12 is 2. Type 2 is set twice and keeps
  // just 0, so it has no second mode.
  Run("kLuaCmdSetBizRunningMode", {"8", "12"});
  Run("kLuaCmdPushBizRunningMode", {"8", "2"});
  Run("kLuaCmdSetBizRunningMode", {"2", "1"});
  Run("kLuaCmdSetBizRunningMode", {"2", "0"});  // replaces the list
  EXPECT_EQ(VEKGetRecommendSecondRunningModeByConfig(8, 12, &mode), VEK_OK);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(VEKGetRecommendRunningModeByConfig(2, &mode), VEK_OK);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(VEKGetRecommendSecondRunningModeByConfig(2, 0, &mode), VEK_ERR_NO_CFG_ENTRY);

  Run("kLuaCmdSetBizSupport", {"abc", "4"});  // atoi: a text that is no number reads as 0
  // The unreadable type went in as 0, so the code 4 is found under type 0.
  int code = -1;
  EXPECT_EQ(VEKIsBizSupportByConfig(0, &code), VEK_OK);
  EXPECT_EQ(code, 4);

  Run("kLuaCmdSetBizKVCfg", {"enable_sr_remote_calc", "2"});
  EXPECT_TRUE(log_.Has(kTag, 1, "set kv cfg from lua, key:enable_sr_remote_calc value:2"));
  std::string value;
  EXPECT_EQ(VEKBizConfig::GetInstance()->GetBizKVConfig("enable_sr_remote_calc", value), VEK_OK);
  EXPECT_EQ(value, "2");
}

// For this key the log shows the length of the value, 12 bytes, in place of its text, while the
// store keeps the text whole. Both halves matter: masking must not reach the stored value.
TEST_F(LuaCommands, ContainerKeysAreNotLoggedInFull) {
  Run("kLuaCmdSetBizKVCfg", {"vek_humseg_container_proc_key", "s3cr3t-token"});
  EXPECT_TRUE(log_.Has(kTag, 1, "set kv cfg from lua, key:vek_humseg_container_proc_key value:*** (12 bytes)"));
  EXPECT_EQ(log_.Count("s3cr3t"), 0);
  std::string value;
  EXPECT_EQ(VEKBizConfig::GetInstance()->GetBizKVConfig("vek_humseg_container_proc_key", value), VEK_OK);
  EXPECT_EQ(value, "s3cr3t-token");
}

TEST_F(LuaCommands, OtherNamesAreLeftUnhandled) {
  // Near misses: one letter too many, wrong case, and no name. A command must match in full and in
  // case.
  for (const char* name : {"kLuaCmdSetBizRunningModes", "kluacmdsetbizrunningmode", ""}) {
    bool handled = false;
    EXPECT_TRUE(parser_.OnLuaCommand(name, {"3", "0"}, &handled).empty());
    EXPECT_FALSE(handled) << name;
    // The handler does not write the flag for an unknown name, so a caller has to set it to false
    // before the call to learn anything from it.
    handled = true;
    parser_.OnLuaCommand(name, {}, &handled);
    EXPECT_TRUE(handled) << name;  // left as the caller set it
  }
  EXPECT_TRUE(log_.Empty()) << log_.Dump();
}

// "b.json.lua" gets a parser although it also contains ".json", so the Lua part decides. A bare
// "lua" without the dot gets none, and a JSON path is refused with a line of its own.
TEST(BizConfigParserFactory, PicksByASubstringOfThePath) {
  EXPECT_NE(vek::CreateBizConfigParser("b.json.lua"), nullptr);
  EXPECT_NE(vek::CreateBizConfigParser("x.lua"), nullptr);
  vek::test::LogCapture log;
  EXPECT_EQ(vek::CreateBizConfigParser("lua"), nullptr);
  EXPECT_TRUE(log.Has("vek.VEKBizConfigParser", 3, "not support, the file_path is:lua"));
  EXPECT_EQ(vek::CreateBizConfigParser("a.json"), nullptr);
  EXPECT_TRUE(log.Has("vek.VEKBizConfigParser", 3, "do not support json config file"));
}

}  // namespace
