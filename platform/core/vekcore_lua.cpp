#include "vekcore/vekcore_lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"
#include "vekcore_guard.h"

// Lua reports errors with longjmp, which skips C++ destructors. Every function below that may
// raise a Lua error therefore holds no C++ object with a destructor while it can raise, and the
// C++ work happens between such points, with Lua calls that allocate made in protected mode.

namespace {

constexpr char kTag[] = "VEKLuaEnv";
constexpr char kSource[] = "vekcore_lua";
// The count hook runs every this many instructions.
constexpr int kHookStep = 1000;
// Script files larger than this are not read.
constexpr uint64_t kMaxScriptBytes = uint64_t(16) << 20;

uint64_t SettingOr(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value == 0) return fallback;
  return value;
}

vek::VEKLuaEnv* EnvOf(lua_State* L) { return *static_cast<vek::VEKLuaEnv**>(lua_getextraspace(L)); }

// Reads a regular file of at most kMaxScriptBytes; 26 otherwise.
VEKErrorCode_ ReadScript(const std::string& path, std::string& out) {
  const std::string native = vek::ToNativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "open lua file %s failed", path.c_str());
    return VEK_ERR_FILE_NOT_EXIST;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxScriptBytes) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read lua file %s failed: larger than %llu bytes", path.c_str(),
           static_cast<unsigned long long>(kMaxScriptBytes));
    return VEK_ERR_FILE_NOT_EXIST;
  }
  std::FILE* f = std::fopen(native.c_str(), "rb");
  if (f == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "open lua file %s failed", path.c_str());
    return VEK_ERR_FILE_NOT_EXIST;
  }
  out.clear();
  char buffer[8192];
  size_t n;
  bool too_big = false;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
    if (out.size() + n > kMaxScriptBytes) {
      too_big = true;
      break;
    }
    out.append(buffer, n);
  }
  bool failed = std::ferror(f) != 0 || too_big;
  std::fclose(f);
  if (failed) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "read lua file %s failed", path.c_str());
    return VEK_ERR_FILE_NOT_EXIST;
  }
  return VEK_OK;
}

// print: to the log, not to the host's stdout.
int LuaPrint(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&buffer, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&buffer);
  }
  luaL_pushresult(&buffer);
  VEKLOG(VEK_LOG_INFO, kTag, kSource, "lua: %s", lua_tostring(L, -1));
  return 0;
}

// Opens the libraries a configuration script may use; runs in protected mode.
int OpenRestrictedLibraries(lua_State* L) {
  const luaL_Reg libraries[] = {{LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string},
                                {LUA_TABLIBNAME, luaopen_table}, {LUA_MATHLIBNAME, luaopen_math},
                                {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_COLIBNAME, luaopen_coroutine}};
  for (const luaL_Reg& lib : libraries) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  // Functions of the base library that reach files or compile code at run time.
  for (const char* name : {"dofile", "loadfile", "load", "require"}) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  lua_pushcfunction(L, LuaPrint);
  lua_setglobal(L, "print");

  // os: only the clock and the calendar.
  luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 0);
  lua_newtable(L);
  for (const char* name : {"time", "clock", "date"}) {
    lua_getfield(L, -2, name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, LUA_OSLIBNAME);
  lua_pop(L, 1);
  return 0;
}

// Pushes the result texts; runs in protected mode so that a failed allocation does not jump over
// the caller's C++ objects.
int PushTexts(lua_State* L) {
  const auto* texts = static_cast<const std::list<std::string>*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  luaL_checkstack(L, static_cast<int>(texts->size()), "too many results");
  for (const std::string& t : *texts) lua_pushlstring(L, t.data(), t.size());
  return static_cast<int>(texts->size());
}

int Traceback(lua_State* L) {
  const char* message = lua_tostring(L, 1);
  if (message == nullptr) message = luaL_typename(L, 1);
  luaL_traceback(L, L, message, 1);
  return 1;
}

bool IsIdentifier(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Runs the delegate for the command whose texts are on the stack. Answers the number of results
// pushed, or -1 with a message in error.
int DispatchCommand(lua_State* L, vek::VEKLuaEnv::Delegate* delegate, char* error, size_t error_size) {
  const char* name = lua_tostring(L, lua_upvalueindex(2));
  if (delegate == nullptr) {
    std::snprintf(error, error_size, "no delegate for command %s", name);
    return -1;
  }
  int n = lua_gettop(L);
  std::list<std::string> results;
  try {
    std::vector<std::string> params;
    params.reserve(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
      size_t size = 0;
      const char* text = lua_tolstring(L, i, &size);  // already texts: no allocation here
      params.emplace_back(text, size);
    }
    bool handled = false;
    results = delegate->OnLuaCommand(name, params, &handled);
    if (!handled) {
      std::snprintf(error, error_size, "command %s is not handled", name);
      return -1;
    }
  } catch (const std::exception& e) {
    std::snprintf(error, error_size, "command %s failed: %s", name, e.what());
    return -1;
  }
  int base = lua_gettop(L);
  lua_pushcfunction(L, PushTexts);
  lua_pushlightuserdata(L, &results);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) {
    std::snprintf(error, error_size, "command %s: %s", name, lua_tostring(L, -1));
    return -1;
  }
  return lua_gettop(L) - base;
}

}  // namespace

namespace vek {

VEKLuaEnv::VEKLuaEnv() = default;

VEKLuaEnv::~VEKLuaEnv() {
  if (state_ != nullptr) lua_close(state_);
}

void* VEKLuaEnv::Allocate(void* ud, void* block, size_t old_size, size_t new_size) {
  auto* env = static_cast<VEKLuaEnv*>(ud);
  const size_t old_bytes = block != nullptr ? old_size : 0;
  if (new_size == 0) {
    std::free(block);
    env->memory_used_ -= old_bytes;
    return nullptr;
  }
  if (new_size > old_bytes && new_size - old_bytes > env->memory_cap_ - std::min(env->memory_cap_, env->memory_used_)) {
    return nullptr;  // past the budget: Lua raises a memory error
  }
  void* moved = std::realloc(block, new_size);
  if (moved != nullptr) env->memory_used_ = env->memory_used_ - old_bytes + new_size;
  return moved;
}

void VEKLuaEnv::CountHook(lua_State* L, lua_Debug*) {
  VEKLuaEnv* env = EnvOf(L);
  env->instructions_ += kHookStep;
  if (env->instructions_ > env->instruction_cap_) {
    env->out_of_instructions_ = true;
    luaL_error(L, "the script ran past its budget of %I instructions", static_cast<lua_Integer>(env->instruction_cap_));
  }
}

void VEKLuaEnv::SetBudgets(size_t memory_bytes, uint64_t instructions) {
  memory_cap_ = memory_bytes ? memory_bytes : static_cast<size_t>(SettingOr("VEK_LUA_MEMORY_BYTES", kDefaultMemoryBytes));
  instruction_cap_ = instructions ? instructions : SettingOr("VEK_LUA_INSTRUCTIONS", kDefaultInstructions);
}

VEKErrorCode_ VEKLuaEnv::Init() {
  if (state_ != nullptr) return VEK_ERR_WRONG_STATE;
  if (memory_cap_ == 0 || instruction_cap_ == 0) SetBudgets(memory_cap_, instruction_cap_);
  lua_State* L = lua_newstate(&VEKLuaEnv::Allocate, this);
  if (L == nullptr) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "create lua state failed");
    return VEK_ERR_NO_MEMORY;
  }
  *static_cast<VEKLuaEnv**>(lua_getextraspace(L)) = this;
  lua_atpanic(L, [](lua_State* state) -> int {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "lua panic: %s", lua_tostring(state, -1));
    std::abort();
  });
  lua_pushcfunction(L, OpenRestrictedLibraries);
  if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "open lua libraries failed: %s", lua_tostring(L, -1));
    lua_close(L);
    return VEK_ERR_NO_MEMORY;
  }
  state_ = L;
  return VEK_OK;
}

void VEKLuaEnv::SetDelegate(Delegate* delegate) { delegate_ = delegate; }

VEKErrorCode_ VEKLuaEnv::AddCommand(const std::string& cmd) {
  if (state_ == nullptr) return VEK_ERR_NOT_INIT;
  if (!IsIdentifier(cmd)) return VEK_ERR_INVALID_PARAM;
  // global cmd = closure(OnCommand, env, cmd), made in protected mode: it allocates
  lua_pushcfunction(state_, [](lua_State* L) -> int {
    const auto* name = static_cast<const std::string*>(lua_touserdata(L, 2));
    lua_pushvalue(L, 1);
    lua_pushlstring(L, name->data(), name->size());
    lua_pushcclosure(L, &VEKLuaEnv::OnCommand, 2);
    lua_setglobal(L, name->c_str());
    return 0;
  });
  lua_pushlightuserdata(state_, this);
  lua_pushlightuserdata(state_, const_cast<std::string*>(&cmd));
  if (lua_pcall(state_, 2, 0, 0) != LUA_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "add command %s failed: %s", cmd.c_str(), lua_tostring(state_, -1));
    lua_pop(state_, 1);
    return VEK_ERR_NO_MEMORY;
  }
  return VEK_OK;
}

int VEKLuaEnv::OnCommand(lua_State* L) {
  // Arguments become texts first (strings as they are, numbers as Lua writes them); anything else
  // is an argument error. This part may raise, so it runs before any C++ object exists.
  auto* env = static_cast<VEKLuaEnv*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (!env->running_) {
    // A finalizer or a saved closure outlived the script's run: the run's outcome is settled.
    return luaL_error(L, "command %s after the script ended", lua_tostring(L, lua_upvalueindex(2)));
  }
  int n = lua_gettop(L);
  for (int i = 1; i <= n; ++i) luaL_checklstring(L, i, nullptr);
  char error[512];
  int results = DispatchCommand(L, env->delegate_, error, sizeof(error));
  if (results < 0) return luaL_error(L, "%s", error);
  return results;
}

VEKErrorCode_ VEKLuaEnv::LoadLuaFile(const std::string& path) {
  return GuardedCall(kTag, kSource, "LoadLuaFile", VEK_ERR_WRONG_STATE, [&] {
    VEKErrorCode_ ret = RunFile(path);
    running_ = false;
    if (state_ != nullptr) lua_sethook(state_, nullptr, 0, 0);
    return ret;
  });
}

VEKErrorCode_ VEKLuaEnv::RunFile(const std::string& path) {
  if (state_ == nullptr) return VEK_ERR_NOT_INIT;
  std::string script;
  VEKErrorCode_ read = ReadScript(path, script);
  if (read != VEK_OK) return read;
  std::string chunk_name = "@" + GetFileName(path);

  lua_State* L = state_;
  int top = lua_gettop(L);
  lua_pushcfunction(L, Traceback);
  // Text chunks only: precompiled bytecode is not checked by Lua and could corrupt the state.
  int status = luaL_loadbufferx(L, script.data(), script.size(), chunk_name.c_str(), "t");
  if (status != LUA_OK) {
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "load lua file %s failed: %s", path.c_str(), lua_tostring(L, -1));
    lua_settop(L, top);
    return status == LUA_ERRMEM ? VEK_ERR_NO_MEMORY : VEK_ERR_INVALID_PARAM;
  }
  instructions_ = 0;
  out_of_instructions_ = false;
  lua_sethook(L, &VEKLuaEnv::CountHook, LUA_MASKCOUNT, kHookStep);
  running_ = true;
  status = lua_pcall(L, 0, 0, top + 1);
  running_ = false;
  lua_sethook(L, nullptr, 0, 0);
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    VEKLOG(VEK_LOG_ERROR, kTag, kSource, "run lua file %s failed: %s", path.c_str(), message ? message : "(no message)");
    lua_settop(L, top);
    if (status == LUA_ERRMEM) return VEK_ERR_NO_MEMORY;
    return out_of_instructions_ ? VEK_ERR_TIMEOUT : VEK_ERR_WRONG_STATE;
  }
  lua_settop(L, top);
  return VEK_OK;
}

}  // namespace vek
