// The Lua environment (Lua 5.4) that runs configuration scripts. The owner names the commands a
// script may call; each becomes a global Lua function whose call reaches the delegate with its
// arguments as texts and gives the delegate's result texts back to the script as its results.
//
// Scripts run restricted: the base, string, table, math, utf8 and coroutine libraries, and of os
// only time, clock and date. There is no io, package, require, debug, load, loadfile or dofile,
// precompiled chunks are refused, and print writes to the core's log.
//
// Each run has budgets: the interpreter's memory (VEK_LUA_MEMORY_BYTES, default 64 MiB) and the
// instructions a script may execute (VEK_LUA_INSTRUCTIONS, default 200,000,000), read from the
// environment at Init or set with SetBudgets. Commands are answered only while a script runs:
// code that runs after its end (a finalizer while the state closes, for one) is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "vekcore/vekcore_defs.h"

struct lua_State;
struct lua_Debug;

namespace vek {

class VEKCORE_API VEKLuaEnv {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Called for every command the script issues. A delegate that knows cmd sets *handled to
    // true; an unhandled command is a script error.
    virtual std::list<std::string> OnLuaCommand(const std::string& cmd, const std::vector<std::string>& params,
                                                bool* handled) = 0;
  };

  VEKLuaEnv();
  ~VEKLuaEnv();
  VEKLuaEnv(const VEKLuaEnv&) = delete;
  VEKLuaEnv& operator=(const VEKLuaEnv&) = delete;

  static constexpr size_t kDefaultMemoryBytes = size_t(64) << 20;
  static constexpr uint64_t kDefaultInstructions = 200000000;

  // Makes the interpreter: 0, 18 when already made, 1 when Lua cannot allocate it.
  VEKErrorCode_ Init();
  // Budgets of the runs from now on; 0 takes the setting (or the default) for that budget.
  void SetBudgets(size_t memory_bytes, uint64_t instructions);
  // The delegate stays the caller's; null detaches it (commands then fail the script).
  void SetDelegate(Delegate* delegate);
  // Exposes the command cmd to scripts as a global function of that name: 0; 2 for a name that
  // is not a Lua identifier; 5 before Init.
  VEKErrorCode_ AddCommand(const std::string& cmd);
  // Runs the script at path to its end (a UTF-8 path; the backslash joins directories). 0; 5
  // before Init; 26 when the file does not exist or cannot be read; 2 when it does not compile
  // or is a precompiled chunk; 18 when it raises an error while it runs; 1 when it passes the
  // memory budget; 25 when it passes the instruction budget. Every failure logs one line that
  // names the file and, for script errors, Lua's message with the line number. path must name a
  // regular file. Nothing thrown inside leaves the call.
  VEKErrorCode_ LoadLuaFile(const std::string& path);

  // Interpreter memory in use and instructions executed by the last run (for tests).
  size_t MemoryInUse() const { return memory_used_; }
  uint64_t InstructionsRun() const { return instructions_; }

 private:
  static int OnCommand(lua_State* state);
  static void* Allocate(void* env, void* block, size_t old_size, size_t new_size);
  static void CountHook(lua_State* state, lua_Debug* ar);
  VEKErrorCode_ RunFile(const std::string& path);

  lua_State* state_ = nullptr;
  Delegate* delegate_ = nullptr;
  size_t memory_used_ = 0;
  size_t memory_cap_ = 0;
  uint64_t instructions_ = 0;
  uint64_t instruction_cap_ = 0;
  bool running_ = false;
  bool out_of_instructions_ = false;
};

}  // namespace vek
