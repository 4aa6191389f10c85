/*
 * Runs small Lua scripts through VEKSetBizCfgFile and reads back the modes, support codes and
 * key/value texts they leave in the process-wide store. A path that is already in force runs
 * nothing, an empty path clears the store, and a script that fails is not in force even where its
 * values remain. Scripts are written to the fixture's temporary directory, and Mode() and Value()
 * turn each lookup into one comparable value. Later tests cover the search for a second mode, the
 * instruction and memory budgets, and readers on other threads while scripts are swapped.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "vek/vekbizcfg.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

constexpr char kTag[] = "vek.VEKBizConfig";

// Every test starts from an empty store, whatever ran before in this process.
class BizConfig : public testing::Test {
 protected:
  // The ASSERT stops a test whose store could not be emptied. Clearing the log comes last, since
  // emptying the store logs a line itself.
  void SetUp() override {
    vek::SetEmulateGpuModes(false);
    ASSERT_EQ(VEKSetBizCfgFile(""), VEK_OK);
    log_.Clear();
  }
  void TearDown() override { VEKSetBizCfgFile(""); }

  std::string Script(const std::string& name, const std::string& text) { return dir_.Write(name, text); }
  // Returns -100 when the type has no entry. Zero or -1 would not do as the mark: 0 is a real
  // mode, and negative modes can be stored.
  static int Mode(int biz) {
    int mode = -100;
    return VEKGetRecommendRunningModeByConfig(biz, &mode) == VEK_OK ? mode : -100;
  }
  // Asks for the length first and then for the bytes. "<absent>" keeps a key that is not there
  // apart from one with an empty text.
  static std::string Value(const char* key) {
    unsigned len = 0;
    if (VEKGetBizKVConfig(key, nullptr, &len) != VEK_OK) return "<absent>";
    // Sized to the exact length, because the copy brings no terminator that could end the text.
    std::string value(len, '\0');
    VEKGetBizKVConfig(key, &value[0], &len);
    return value;
  }

  vek::test::TempDir dir_;
  vek::test::LogCapture log_;
};

// Command results reach the script as texts, hence the comparison with '0' and the tonumber calls.
// Here gpu is '5', so type 3 gets mode 0, then 26, and support code 5. The version text yields 12,
// which just meets the >= 12 condition and stores the first key.
TEST_F(BizConfig, ScriptDecidesFromTheCoreAnswersAndVersionTexts) {
  std::string path =
      Script("biz.lua",
             "local gpu = kLuaCmdGetVEKCoreSupportRunningMode(12)\n"
             "if gpu == '0' then kLuaCmdSetBizRunningMode(3, 12) else kLuaCmdSetBizRunningMode(3, 0) end\n"
             "kLuaCmdPushBizRunningMode(3, 26)\n"
             "kLuaCmdSetBizSupport(3, tonumber(gpu))\n"
             "kLuaCmdSetBizSupport(2, 0)\n"
             "if tonumber(kLuaCmdParseVersionNum('V415.0 (GIT abc12)')) >= 12 then\n"
             "  kLuaCmdSetBizKVCfg('enable_sr_remote_calc', '1')\n"
             "end\n"
             "kLuaCmdSetBizKVCfg('mali', kLuaCmdParseMaliVersionNum('Mali-G76 MC4'))\n");
  ASSERT_EQ(VEKSetBizCfgFile(path.c_str()), VEK_OK) << log_.Dump();
  EXPECT_TRUE(VEKIsSetBizCfgFile());
  // Without a graphics processor mode 12 answers 5: the script falls back to the processor.
  EXPECT_EQ(Mode(3), 0);
  int code = -1;
  EXPECT_EQ(VEKIsBizSupportByConfig(3, &code), VEK_OK);
  EXPECT_EQ(code, VEK_UNSUPPORTED_MODE);
  // The output pointer may be null when the caller wants to know just whether an entry exists and
  // not its code.
  EXPECT_EQ(VEKIsBizSupportByConfig(2, nullptr), VEK_OK);
  int second = -1;
  // The list of type 3 is 0, 26, so the mode after 0 is 26.
  EXPECT_EQ(VEKGetRecommendSecondRunningModeByConfig(3, 0, &second), VEK_OK);
  EXPECT_EQ(second, 26);
  EXPECT_EQ(Value("enable_sr_remote_calc"), "1");
  EXPECT_EQ(Value("mali"), "76");
  EXPECT_TRUE(log_.Has("vek.VEKBizConfigParserLua", 1, "set kv cfg from lua, key:enable_sr_remote_calc value:1"));
}

TEST_F(BizConfig, SameFileKeepsEveryValueAndRunsNothing) {
  std::string path = Script("biz.lua", "kLuaCmdSetBizRunningMode(3, 0)\nkLuaCmdSetBizKVCfg('k', 'from script')\n");
  ASSERT_EQ(VEKSetBizCfgFile(path.c_str()), VEK_OK);
  // Values set after the script has run are the witnesses: running it again would turn "k" back to
  // its first text, and clearing the store would lose "later".
  ASSERT_EQ(VEKSetBizKVConfig("later", "set by the host"), VEK_OK);
  ASSERT_EQ(VEKSetBizKVConfig("k", "changed"), VEK_OK);
  // Removes the lines of the first run, so the zero count below belongs to the second call.
  log_.Clear();
  EXPECT_EQ(VEKSetBizCfgFile(path.c_str()), VEK_OK);
  EXPECT_TRUE(log_.Has(kTag, 1, "same config_file:" + path));
  EXPECT_EQ(log_.Count("set kv cfg from lua"), 0);  // the script did not run again
  EXPECT_EQ(Value("later"), "set by the host");
  EXPECT_EQ(Value("k"), "changed");
  EXPECT_EQ(Mode(3), 0);
  EXPECT_TRUE(VEKIsSetBizCfgFile());

  EXPECT_EQ(VEKSetBizCfgFile(""), VEK_OK);
  EXPECT_TRUE(log_.Has(kTag, 1, "empty config file, clear all"));
  EXPECT_FALSE(VEKIsSetBizCfgFile());
  // An empty path also removes what the host set, not just the values of the script.
  EXPECT_EQ(Value("later"), "<absent>");
  EXPECT_EQ(Mode(3), -100);
}

TEST_F(BizConfig, PathsWithoutAParserAnswer15AfterClearing) {
  struct Case {
    const char* name;
    const char* parser_line;
  };
  const Case cases[] = {{"config.json", "do not support json config file"},
                        {"config.txt", "not support, the file_path is:"}};
  for (const Case& c : cases) {
    // Stored anew for each path, since the attempt before it emptied the store.
    VEKSetBizKVConfig("k", "v");
    log_.Clear();
    std::string path = Script(c.name, "{}");
    EXPECT_EQ(VEKSetBizCfgFile(path.c_str()), VEK_ERR_NO_CFG_PARSER) << c.name;
    std::string parser_line = c.parser_line;
    // A line ending in a colon is followed by the path, which is known only once the file is
    // written; the JSON line carries no path.
    if (parser_line.back() == ':') parser_line += path;
    EXPECT_TRUE(log_.Has("vek.VEKBizConfigParser", 3, parser_line)) << log_.Dump();
    EXPECT_TRUE(log_.Has(kTag, 3, "create parser for config_file:" + path + " failed"));
    EXPECT_EQ(Value("k"), "<absent>");  // cleared before the parser was asked for
  }
  // The test is a substring one: a.lua.bak is run as Lua.
  std::string backup = Script("a.lua.bak", "kLuaCmdSetBizKVCfg('k', 'bak')");
  EXPECT_EQ(VEKSetBizCfgFile(backup.c_str()), VEK_OK);
  EXPECT_EQ(Value("k"), "bak");
}

TEST_F(BizConfig, FailureHalfwayKeepsWhatRanAndIsNotInForce) {
  std::string good = Script("good.lua", "kLuaCmdSetBizRunningMode(2, 0)\nkLuaCmdSetBizKVCfg('good', '1')\n");
  std::string bad =
      Script("bad.lua", "kLuaCmdSetBizRunningMode(3, 1)\nerror('broken')\nkLuaCmdSetBizRunningMode(8, 0)\n");
  // Gives the store a script in force and values to lose, so the failure that follows can be seen
  // to remove both.
  ASSERT_EQ(VEKSetBizCfgFile(good.c_str()), VEK_OK);

  log_.Clear();
  EXPECT_EQ(VEKSetBizCfgFile(bad.c_str()), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log_.Has("vek.VEKBizConfigParserLua", 3, "load file:" + bad + " failed, ret:18")) << log_.Dump();
  EXPECT_TRUE(log_.Has(kTag, 3, "parse file:" + bad + " failed"));
  EXPECT_FALSE(VEKIsSetBizCfgFile());
  EXPECT_EQ(Mode(3), 1);     // set before the failing line
  EXPECT_EQ(Mode(8), -100);  // after it
  EXPECT_EQ(Mode(2), -100);  // the good script's values were cleared
  EXPECT_EQ(Value("good"), "<absent>");

  // Naming the last good script again runs it: the store must not answer success over the
  // failed script's remains.
  log_.Clear();
  EXPECT_EQ(VEKSetBizCfgFile(good.c_str()), VEK_OK);
  // The path was in force before the failure, so the "same file" shortcut would apply if the
  // failed run had not reset it.
  EXPECT_FALSE(log_.Has(kTag, 1, "same config_file:" + good));
  EXPECT_TRUE(VEKIsSetBizCfgFile());
  EXPECT_EQ(Mode(2), 0);
  EXPECT_EQ(Mode(3), -100);
  EXPECT_EQ(Value("good"), "1");

  // A failed script named twice runs twice.
  log_.Clear();
  EXPECT_EQ(VEKSetBizCfgFile(bad.c_str()), VEK_ERR_WRONG_STATE);
  EXPECT_EQ(VEKSetBizCfgFile(bad.c_str()), VEK_ERR_WRONG_STATE);
  // Two failure lines since the last clearing show that neither call was answered by the shortcut.
  EXPECT_EQ(log_.Count("parse file:" + bad + " failed"), 2);

  // This name is never written to disk. A file that does not exist has its own code, distinct from
  // that of a script that stops with an error.
  std::string missing = dir_.File("missing.lua");
  EXPECT_EQ(VEKSetBizCfgFile(missing.c_str()), VEK_ERR_FILE_NOT_EXIST);
  EXPECT_FALSE(VEKIsSetBizCfgFile());
}

TEST_F(BizConfig, KeyValueLengthThenBytesWithoutTerminator) {
  ASSERT_EQ(VEKSetBizKVConfig("key", "abc"), VEK_OK);
  // Starts at a wrong value so that the 3 below must come from the call.
  unsigned len = 99;
  EXPECT_EQ(VEKGetBizKVConfig("key", nullptr, &len), VEK_OK);
  EXPECT_EQ(len, 3u);
  char buffer[8];
  // The filler shows how far the copy goes: three bytes are written and the fourth is still 'x',
  // so there is no terminator.
  std::fill(buffer, buffer + 8, 'x');
  // The length pointer may be null. The buffer must then already be large enough, as this call
  // passes no size.
  EXPECT_EQ(VEKGetBizKVConfig("key", buffer, nullptr), VEK_OK);
  EXPECT_EQ(std::string(buffer, 8), "abcxxxxx");

  len = 99;
  std::fill(buffer, buffer + 8, 'x');
  EXPECT_EQ(VEKGetBizKVConfig("absent", buffer, &len), VEK_ERR_NO_CFG_ENTRY);
  // For an absent key the length is set to 0 while the buffer stays as it was, so the return code
  // and not the bytes tells the caller.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(std::string(buffer, 8), "xxxxxxxx");
  EXPECT_TRUE(log_.Has(kTag, 1, "no config for key:absent"));

  // The C++ form leaves the caller's string alone on a miss, unlike the flat form's length, which
  // is reset.
  std::string value = "kept";
  EXPECT_EQ(VEKBizConfig::GetInstance()->GetBizKVConfig("absent", value), VEK_ERR_NO_CFG_ENTRY);
  EXPECT_EQ(value, "kept");

  EXPECT_EQ(VEKGetBizKVConfig(nullptr, buffer, &len), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSetBizKVConfig(nullptr, "v"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSetBizKVConfig("k", nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSetBizCfgFile(nullptr), VEK_ERR_INVALID_PARAM);
}

TEST_F(BizConfig, LookupsOfUnconfiguredTypes) {
  // 42 must survive each failed lookup: the output is written on success and otherwise left to the
  // caller.
  int value = 42;
  EXPECT_EQ(VEKIsBizSupportByConfig(5, &value), VEK_ERR_NO_CFG_ENTRY);
  EXPECT_EQ(VEKGetRecommendRunningModeByConfig(5, &value), VEK_ERR_NO_CFG_ENTRY);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(log_.Count("no config for biz:5"), 2);

  log_.Clear();
  // A miss here logs two lines: one from the search for the list and one from the call that wanted
  // a mode out of it. The null output below is refused with a different code.
  EXPECT_EQ(VEKGetRecommendSecondRunningModeByConfig(5, 0, &value), VEK_ERR_NO_CFG_ENTRY);
  EXPECT_TRUE(log_.Has(kTag, 3, "no config for biz:5"));
  EXPECT_TRUE(log_.Has(kTag, 3, "get runningmodes for biz:5 failed, ret:17"));
  EXPECT_EQ(VEKGetRecommendSecondRunningModeByConfig(5, 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(value, 42);
}

// modes is the list pushed for type 3, and current is the mode whose successor is wanted.
struct SecondModeCase {
  const char* name;
  std::vector<int> modes;
  int current;
  int code;
  int second;  // when code is 0
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. It makes
// a failure show the case name instead of raw bytes.
void PrintTo(const SecondModeCase& c, std::ostream* os) { *os << c.name; }

// The parameter interface is mixed in because BizConfig is already a testing::Test; each case thus
// also starts from an empty store.
class SecondRunningMode : public BizConfig, public testing::WithParamInterface<SecondModeCase> {};

// The search starts after the first entry equal to the current mode, passes over GPU modes and
// stops at 54. From 12 in {12, 13, 48, 26} it skips 13 and 48 and finds 26; {12, 54, 0} ends at 54
// with nothing. A current mode not in the list starts after the first entry, so 7 in {12, 1, 0}
// gives 1.
TEST_P(SecondRunningMode, ScansAfterTheCurrentModeSkippingGpuModes) {
  const SecondModeCase& c = GetParam();
  VEKBizConfig* config = VEKBizConfig::GetInstance();
  for (int mode : c.modes) config->PushBizRunningMode(3, mode);
  log_.Clear();
  int second = -100;
  EXPECT_EQ(config->GetRecommendSecondRunningMode(3, c.current, &second), c.code);
  // On failure the output keeps the -100 it came with; the second field of such a case is not
  // used.
  EXPECT_EQ(second, c.code == VEK_OK ? c.second : -100);
  EXPECT_TRUE(log_.Empty()) << log_.Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondRunningMode,
                         testing::Values(SecondModeCase{"afterGpuMode", {12, 1, 0}, 12, VEK_OK, 1},
                                         SecondModeCase{"afterProcessorMode", {12, 1, 0}, 1, VEK_OK, 0},
                                         SecondModeCase{"absentStartsAfterFirst", {12, 1, 0}, 7, VEK_OK, 1},
                                         SecondModeCase{"lastHasNoSecond", {12, 1, 0}, 0, VEK_ERR_NO_CFG_ENTRY, 0},
                                         SecondModeCase{"singleMode", {3}, 3, VEK_ERR_NO_CFG_ENTRY, 0},
                                         SecondModeCase{"gpuModesSkipped", {12, 13, 48, 26}, 12, VEK_OK, 26},
                                         SecondModeCase{"noModeEndsTheScan", {12, 54, 0}, 12, VEK_ERR_NO_CFG_ENTRY, 0},
                                         SecondModeCase{"onlyGpuAfter", {0, 12, 13}, 0, VEK_ERR_NO_CFG_ENTRY, 0},
                                         SecondModeCase{"firstMatchCounts", {1, 12, 0, 1}, 1, VEK_OK, 0}),
                         [](const testing::TestParamInfo<SecondModeCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, which the names in the table must respect.
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// A script stopped by a budget leaves nothing behind; one failing with an error keeps what it set
// before the failing point; nothing is written after a run, by a finalizer or otherwise.
TEST_F(BizConfig, BudgetsAndFinalizersLeaveTheStoreAlone) {
  // The mode is set before the endless loop, so its absence afterwards shows that a stopped
  // script's writes were discarded.
  std::string spin = Script("spin.lua", "kLuaCmdSetBizRunningMode(3, 1)\nwhile true do end\n");
  // Each string takes at least 4096 bytes, so 4194304 bytes are used up within about 1024 rounds,
  // well before the instruction budget of one million ends the run.
  std::string hog = Script("hog.lua", "kLuaCmdSetBizRunningMode(3, 1)\nlocal t = {}\n"
                                       "for i = 1, 1e9 do t[i] = string.rep('x', 4096) .. i end\n");
  // The object is held by a global, so its finalizer is due when the Lua state is closed, after
  // the error has already ended the script.
  std::string late = Script("late.lua", "keep = setmetatable({}, {__gc = function() kLuaCmdSetBizRunningMode(4, 1) end})\n"
                                        "kLuaCmdSetBizRunningMode(3, 2)\nerror('broken')\n");
  setenv("VEK_LUA_INSTRUCTIONS", "1000000", 1);
  setenv("VEK_LUA_MEMORY_BYTES", "4194304", 1);
  EXPECT_EQ(VEKSetBizCfgFile(spin.c_str()), VEK_ERR_TIMEOUT);
  EXPECT_EQ(Mode(3), -100);
  EXPECT_EQ(VEKSetBizCfgFile(hog.c_str()), VEK_ERR_NO_MEMORY);
  EXPECT_EQ(Mode(3), -100);
  // The third script has to fail by its own error and not by these small budgets, and later tests
  // must not inherit them. The checks above are EXPECT, so a failure there still reaches this
  // line.
  unsetenv("VEK_LUA_INSTRUCTIONS");
  unsetenv("VEK_LUA_MEMORY_BYTES");
  EXPECT_EQ(VEKSetBizCfgFile(late.c_str()), VEK_ERR_WRONG_STATE);
  // A script error keeps the writes made before it, in contrast to the two budget stops above.
  EXPECT_EQ(Mode(3), 2);
  EXPECT_EQ(Mode(4), -100) << "a finalizer wrote after the run";
  EXPECT_FALSE(VEKIsSetBizCfgFile());
}

TEST_F(BizConfig, OnlyRegularFilesAreConfigurations) {
  // A directory named like a script used to throw out of the call.
  std::string dir = dir_.File("cfg.lua");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // A directory gets the same answer as a path that does not exist, although its name contains
  // ".lua" and would be given a parser.
  EXPECT_EQ(VEKSetBizCfgFile(dir.c_str()), VEK_ERR_FILE_NOT_EXIST);
  EXPECT_FALSE(VEKIsSetBizCfgFile());
}

}  // namespace

namespace {

// The store's locks: readers on several threads while scripts replace what it holds.
TEST_F(BizConfig, ConcurrentReadersWhileScriptsRun) {
  // The two scripts differ in the length of "k", so a text paired with the other's length would
  // show up. Only the second sets a support code.
  std::string a = Script("a.lua", "kLuaCmdSetBizRunningMode(3, 1)\nkLuaCmdPushBizRunningMode(3, 2)\nkLuaCmdSetBizKVCfg('k', 'a')\n");
  std::string b = Script("b.lua", "kLuaCmdSetBizRunningMode(3, 2)\nkLuaCmdSetBizSupport(3, 0)\nkLuaCmdSetBizKVCfg('k', 'bb')\n");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The threads capture locals by reference, so they must be joined before this test returns.
    readers.emplace_back([&] {
      while (!stop.load()) {
        int mode = Mode(3);
        // -100 is a valid sight: a reader may arrive after the store was cleared and before the
        // new script has set its mode.
        EXPECT_TRUE(mode == -100 || mode == 1 || mode == 2) << mode;
        // One call into a buffer larger than any value (the length of a value another thread is
        // replacing may change between a length query and the copy).
        char buffer[64] = {0};
        // The length is an output only: it goes in as 0 and the value is still copied.
        unsigned len = 0;
        if (VEKGetBizKVConfig("k", buffer, &len) == VEK_OK) {
          std::string v(buffer, len);
          EXPECT_TRUE(v == "a" || v == "bb") << v;
        }
        int code = 0;
        // The answer is not checked, as it depends on which script ran last; the call is there to
        // read alongside the writer.
        VEKIsBizSupportByConfig(3, &code);
        VEKIsSetBizCfgFile();
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    // Round 0 runs b and round 1 runs a. Alternating keeps the path different from the one in
    // force, so each round really clears and runs.
    EXPECT_EQ(VEKSetBizCfgFile((round % 2 ? a : b).c_str()), VEK_OK);
    // Writes the text the script has just stored, so readers still meet no other values than "a"
    // and "bb".
    VEKSetBizKVConfig("k", round % 2 ? "a" : "bb");
  }
  stop.store(true);
  for (std::thread& t : readers) t.join();
}

}  // namespace
