// The Lua environment (Lua 5.4) that runs configuration scripts. The owner names the commands a
// script may call; each becomes a global Lua function whose call reaches the delegate with its
// arguments as texts and gives the delegate's result texts back to the script as its results.
//
// Scripts run restricted: the base, string, table, math, utf8 and coroutine libraries, and of os
// only time, clock and date. There is no io, package, require, debug, load, loadfile or dofile,
// precompiled chunks are refused, and print writes to the core's log.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "vekcore/vekcore_defs.h"

struct lua_State;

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

  // Makes the interpreter: 0, 18 when already made, 1 when Lua cannot allocate it.
  VEKErrorCode_ Init();
  // The delegate stays the caller's; null detaches it (commands then fail the script).
  void SetDelegate(Delegate* delegate);
  // Exposes the command cmd to scripts as a global function of that name: 0; 2 for a name that
  // is not a Lua identifier; 5 before Init.
  VEKErrorCode_ AddCommand(const std::string& cmd);
  // Runs the script at path to its end (a UTF-8 path; the backslash joins directories). 0; 5
  // before Init; 26 when the file does not exist or cannot be read; 2 when it does not compile
  // or is a precompiled chunk; 18 when it raises an error while it runs. Every failure logs one
  // line that names the file and, for script errors, Lua's message with the line number.
  VEKErrorCode_ LoadLuaFile(const std::string& path);

 private:
  static int OnCommand(lua_State* state);

  lua_State* state_ = nullptr;
  Delegate* delegate_ = nullptr;
};

}  // namespace vek
