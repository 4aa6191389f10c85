/*
 * Runs small Lua scripts through a VEKLuaEnv and checks what crosses the border between script and
 * host: command arguments and answers as texts, result codes and log lines. The fixture writes
 * each script to a temporary directory and runs it in one environment whose commands end in a
 * recording delegate, so a test reads the records and the captured log after the run. Init has to
 * come before commands are added or files are run. Tests that need budgets, or must watch an
 * environment close, build their own.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "support/logcapture.h"
#include "support/tempdir.h"
#include "vekcore/vekcore_lua.h"

namespace {

// Echo answers its parameters; Record keeps them; any other command is left unhandled.
class RecordingDelegate : public vek::VEKLuaEnv::Delegate {
 public:
  // Other names leave *handled untouched, which is how the registered command Unhandled ends in
  // the "is not handled" error.
  std::list<std::string> OnLuaCommand(const std::string& cmd, const std::vector<std::string>& params,
                                      bool* handled) override {
    if (cmd == "Echo") {
      *handled = true;
      return std::list<std::string>(params.begin(), params.end());
    }
    if (cmd == "Record") {
      *handled = true;
      // Goes on to the empty answer below, so a script gets no values back from Record.
      records.push_back(params);
    }
    return {};
  }
  // One entry for each Record call, in call order. A call without arguments adds an empty vector,
  // so the size counts calls.
  std::vector<std::vector<std::string>> records;
};

class LuaEnv : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env_.Init(), VEK_OK);
    // Unhandled is registered so that scripts find a function of that name; NotACommand below is
    // not, and fails earlier as a nil global.
    for (const char* cmd : {"Echo", "Record", "Unhandled"}) ASSERT_EQ(env_.AddCommand(cmd), VEK_OK);
    env_.SetDelegate(&delegate_);
  }
  // The fixed file name matters: Lua puts it into its messages, and a test expects "script.lua:2:
  // boom".
  int Run(const std::string& script) { return env_.LoadLuaFile(dir_.Write("script.lua", script)); }

  vek::test::TempDir dir_;
  vek::VEKLuaEnv env_;
  RecordingDelegate delegate_;
  vek::test::LogCapture log_;
};

TEST_F(LuaEnv, CommandsReachTheDelegateAsTextsAndAnswerTexts) {
  ASSERT_EQ(Run("local a, b, c, d = Echo('x', 3, 2.5, 3.0)\n"
                "Record(a, b, c, d, type(b))\n"
                "Record()\n"
                "Record(Echo())\n"),
            VEK_OK)
      << log_.Dump();
  ASSERT_EQ(delegate_.records.size(), 3u);
  // The number 3 comes back from Echo as the text "3", hence type(b) is "string"; the float 3.0
  // keeps its fraction.
  EXPECT_EQ(delegate_.records[0], (std::vector<std::string>{"x", "3", "2.5", "3.0", "string"}));
  EXPECT_TRUE(delegate_.records[1].empty());
  // Echo() answers an empty list, which becomes no value at all rather than one nil.
  EXPECT_TRUE(delegate_.records[2].empty());
}

TEST_F(LuaEnv, ScriptsRunRestricted) {
  const char* refused[] = {
      "os.execute('true')", "io.open('/etc/hostname')", "require('os')",    "package.loadlib('libc.so.6', 'system')",
      "loadfile('x.lua')",  "dofile('x.lua')",          "load('return 1')", "debug.getinfo(1)",
      "os.getenv('HOME')",  "os.remove('x')",
  };
  for (const char* script : refused) {
    log_.Clear();
    // Each script compiles and fails only when it runs, so the code is VEK_ERR_WRONG_STATE, not
    // the VEK_ERR_INVALID_PARAM of a load failure.
    EXPECT_EQ(Run(script), VEK_ERR_WRONG_STATE) << script;
    EXPECT_EQ(log_.Count("run lua file "), 1) << script << "\n" << log_.Dump();
  }
  EXPECT_EQ(Run("Record(os.time() > 0, string.format('%03d', 7), math.floor(2.7), table.concat({'a', 'b'}, '-'),"
                " utf8.char(65), type(os.clock()))"),
            VEK_ERR_WRONG_STATE);  // a boolean is no text
  EXPECT_EQ(log_.Count("bad argument #1 to 'Record'"), 1) << log_.Dump();
  ASSERT_EQ(Run("Record(tostring(os.time() > 0), string.format('%03d', 7), math.floor(2.7),"
                " table.concat({'a', 'b'}, '-'), utf8.char(65))"),
            VEK_OK)
      << log_.Dump();
  // math.floor(2.7) yields the integer 2, so its text is "2" and not "2.0".
  EXPECT_EQ(delegate_.records.back(), (std::vector<std::string>{"true", "007", "2", "a-b", "A"}));
}

TEST_F(LuaEnv, FailuresAnswerACodeAndOneLogLine) {
  struct Case {
    const char* script;
    int code;
    const char* fragment;
  };
  // The first two fail while loading, the others while running. Only the script with Record('a')
  // leaves a record, the single one counted at the end.
  const Case cases[] = {
      {"Record(", VEK_ERR_INVALID_PARAM, "load lua file "},
      {"\x1bLua\x54\x00", VEK_ERR_INVALID_PARAM, "attempt to load a binary chunk"},
      {"Record('a')\nerror('boom')", VEK_ERR_WRONG_STATE, "script.lua:2: boom"},
      {"Record({})", VEK_ERR_WRONG_STATE, "bad argument #1 to 'Record' (string expected, got table)"},
      {"Unhandled()", VEK_ERR_WRONG_STATE, "command Unhandled is not handled"},
      {"NotACommand()", VEK_ERR_WRONG_STATE, "attempt to call a nil value (global 'NotACommand')"},
  };
  for (const Case& c : cases) {
    log_.Clear();
    // The binary chunk is six bytes long and ends in a NUL. A length taken from the C string would
    // drop that byte and give five.
    EXPECT_EQ(Run(std::string(c.script, c.script[0] == '\x1b' ? 6 : std::string(c.script).size())), c.code) << c.script;
    EXPECT_EQ(log_.Count(c.fragment), 1) << c.script << "\n" << log_.Dump();
  }
  log_.Clear();
  EXPECT_EQ(env_.LoadLuaFile(dir_.File("missing.lua")), VEK_ERR_FILE_NOT_EXIST);
  EXPECT_TRUE(log_.Has("VEKLuaEnv", 3, "open lua file " + dir_.File("missing.lua") + " failed"));
  // What ran before the failure stays done; the environment can run further scripts.
  EXPECT_EQ(delegate_.records.size(), 1u);
  EXPECT_EQ(Run("Record('again')"), VEK_OK);
}

TEST_F(LuaEnv, PrintWritesToTheLog) {
  ASSERT_EQ(Run("print('hello', 1, nil)"), VEK_OK);
  EXPECT_TRUE(log_.Has("VEKLuaEnv", 1, "lua: hello\t1\tnil"));
}

TEST(LuaEnvSetUp, AnswersBeforeInitAndForBadNames) {
  vek::VEKLuaEnv env;
  EXPECT_EQ(env.AddCommand("Echo"), VEK_ERR_NOT_INIT);
  EXPECT_EQ(env.LoadLuaFile("x.lua"), VEK_ERR_NOT_INIT);
  ASSERT_EQ(env.Init(), VEK_OK);
  EXPECT_EQ(env.Init(), VEK_ERR_WRONG_STATE);
  // Names a script could not call as a plain global: Lua reads a-b as a subtraction and a.b as a
  // field access.
  for (const char* bad : {"", "1abc", "a-b", "a b", "a.b"})
    EXPECT_EQ(env.AddCommand(bad), VEK_ERR_INVALID_PARAM) << bad;
  EXPECT_EQ(env.AddCommand("_ok9"), VEK_OK);
}

}  // namespace

namespace {

// A finalizer that runs while the state closes must not reach the delegate: the run is over.
TEST_F(LuaEnv, CommandsAfterTheRunAreRefused) {
  {
    vek::VEKLuaEnv env;
    ASSERT_EQ(env.Init(), VEK_OK);
    ASSERT_EQ(env.AddCommand("Record"), VEK_OK);
    env.SetDelegate(&delegate_);
    // keep is a global, so the table stays reachable after the run and its finalizer has to wait
    // for the close.
    ASSERT_EQ(env.LoadLuaFile(dir_.Write("a.lua", "keep = setmetatable({}, {__gc = function() Record('late') end})\n"
                                                  "Record('during')\n")),
              VEK_OK)
        << log_.Dump();
    // A failed run whose garbage is collected only at close.
    EXPECT_EQ(env.LoadLuaFile(dir_.Write("b.lua", "local t = setmetatable({}, {__gc = function() Record('gc') end})\n"
                                                  "error('broken')\n")),
              VEK_ERR_WRONG_STATE);
  }  // the state closes here and runs both finalizers
  // The delegate outlives the inner environment, so a late call would show up here as a further
  // record.
  ASSERT_EQ(delegate_.records.size(), 1u) << "a finalizer reached the delegate after the run";
  EXPECT_EQ(delegate_.records[0], std::vector<std::string>{"during"});
}

TEST_F(LuaEnv, MemoryAndInstructionBudgetsStopAScript) {
  struct Case {
    const char* script;
    int code;
    const char* fragment;
  } cases[] = {
      {"local t = {}\nfor i = 1, 1e9 do t[i] = string.rep('x', 1024) .. i end\n", VEK_ERR_NO_MEMORY, "not enough memory"},
      {"while true do end\n", VEK_ERR_TIMEOUT, "past its budget of"},
      {"local function f() return f() end\nf()\n", VEK_ERR_TIMEOUT, "past its budget of"},
      {"local co = coroutine.wrap(function() while true do end end)\nco()\n", VEK_ERR_TIMEOUT, "past its budget of"},
  };
  for (const Case& c : cases) {
    vek::VEKLuaEnv env;
    env.SetBudgets(8 << 20, 2000000);
    ASSERT_EQ(env.Init(), VEK_OK);
    ASSERT_EQ(env.AddCommand("Record"), VEK_OK);
    env.SetDelegate(&delegate_);
    log_.Clear();
    EXPECT_EQ(env.LoadLuaFile(dir_.Write("budget.lua", c.script)), c.code) << c.script;
    EXPECT_EQ(log_.Count(c.fragment), 1) << c.script << log_.Dump();
    EXPECT_LE(env.MemoryInUse(), size_t(8) << 20);
    // The state stays usable for the next script.
    EXPECT_EQ(env.LoadLuaFile(dir_.Write("after.lua", "Record('after')\n")), VEK_OK) << log_.Dump();
  }
}

TEST_F(LuaEnv, OnlyRegularFilesAreRead) {
  // A directory used to throw out of the call; a FIFO would block it.
  EXPECT_EQ(env_.LoadLuaFile(dir_.path()), VEK_ERR_FILE_NOT_EXIST);
  EXPECT_TRUE(log_.Has("VEKLuaEnv", 3, "open lua file " + dir_.path() + " failed")) << log_.Dump();
  // The null device opens and reads as an empty script, so it has to be refused for its kind, not
  // for a failed read.
  EXPECT_EQ(env_.LoadLuaFile("/dev/null"), VEK_ERR_FILE_NOT_EXIST);
}

}  // namespace
