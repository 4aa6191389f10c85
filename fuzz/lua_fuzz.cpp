// Lua scripts through the sandbox with its budgets: commands that echo and record their texts.
#include "fuzz/fuzz_support.h"
#include "vekcore/vekcore_lua.h"

namespace {

class Delegate : public vek::VEKLuaEnv::Delegate {
 public:
  // Sets handled to true for each name other than "Unhandled". Echo returns its parameters in
  // order, which gives the script results to work with, while Record is accepted and returns an
  // empty list.
  std::list<std::string> OnLuaCommand(const std::string& cmd, const std::vector<std::string>& params,
                                      bool* handled) override {
    *handled = cmd != "Unhandled";
    if (cmd == "Echo") return std::list<std::string>(params.begin(), params.end());
    return {};
  }
};

void Seeds(const vekfuzz::SeedWriter& write) {
  write("echo", vekfuzz::ToBytes("local a, b = Echo('x', 3)\nRecord(a, b, string.rep('y', 10))\n"));
  write("gc", vekfuzz::ToBytes("keep = setmetatable({}, {__gc = function() Record('late') end})\nRecord('now')\n"));
  // Runs a command inside a coroutine and yields its result, so the call into the delegate happens
  // off the main Lua thread.
  write("coroutine", vekfuzz::ToBytes("local co = coroutine.wrap(function(x) coroutine.yield(Echo(x)) end)\nco(1)\n"));
  write("tables", vekfuzz::ToBytes("local t = {}\nfor i = 1, 100 do t[#t + 1] = i * 2 end\n"
                                   "table.sort(t, function(a, b) return a > b end)\nRecord(table.concat(t, ','))\n"));
  // Unhandled comes last, so it is reached only if the line before it raises no error.
  write("restricted", vekfuzz::ToBytes("Record(tostring(io), tostring(load), os.time())\nUnhandled()\n"));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vek::VEKLuaEnv env;
  // The budgets are set before Init; the first is 8 * 2^20 = 8388608.
  env.SetBudgets(size_t(8) << 20, 500000);
  if (env.Init() != VEK_OK) return 0;
  // Unhandled is registered like the others, so a script can call it and reach the branch where
  // the delegate declines.
  for (const char* cmd : {"Echo", "Record", "Unhandled"}) env.AddCommand(cmd);
  Delegate delegate;
  env.SetDelegate(&delegate);
  env.LoadLuaFile(vekfuzz::ScratchFile(data, size, ".lua"));
  return 0;
}
