// Parsers of business configuration files. The Lua parser runs the script in the core's Lua
// environment and is the delegate of its seven commands, which write VEKBizConfig.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "vek/vekdefs.h"
#include "vekcore/vekcore_lua.h"

namespace vek {

class VEK_API VEKBizConfigParser {
 public:
  virtual ~VEKBizConfigParser() = default;
  // Runs the file to its end: 0 or the failing code.
  virtual VEKErrorCode_ Parse(const std::string& path) = 0;
};

// A parser for path: the Lua parser when the path contains ".lua" anywhere; null otherwise.
VEK_API std::unique_ptr<VEKBizConfigParser> CreateBizConfigParser(const std::string& path);

class VEK_API VEKBizConfigParserLua : public VEKBizConfigParser, public VEKLuaEnv::Delegate {
 public:
  ~VEKBizConfigParserLua() override = default;
  VEKErrorCode_ Parse(const std::string& path) override;
  // One of the seven commands: *handled = true and the command runs; any other name leaves
  // *handled as it was and answers an empty list. Bad parameters are logged and skipped.
  std::list<std::string> OnLuaCommand(const std::string& cmd, const std::vector<std::string>& params,
                                      bool* handled) override;
};

// The value of the last run of decimal digits in text (0 when none); a run beyond the int range
// reads as the largest int. With after_g, only runs right after an upper-case 'G' count.
VEK_API int ParseLastVersionNumber(const std::string& text, bool after_g);

}  // namespace vek
