#include "vek/vekbizcfgparser.h"

#include <new>

#include "vekcore/vekcore_log.h"

namespace vek {

std::unique_ptr<VEKBizConfigParser> CreateBizConfigParser(const std::string& path) {
  // A substring test, not the last extension: a.lua.bak gets the Lua parser too.
  if (path.find(".lua") != std::string::npos)
    return std::unique_ptr<VEKBizConfigParser>(new (std::nothrow) VEKBizConfigParserLua());
  if (path.find(".json") != std::string::npos) {
    VEKLOG(VEK_LOG_ERROR, "vek.VEKBizConfigParser", "vekbizcfgparser", "do not support json config file");
  } else {
    VEKLOG(VEK_LOG_ERROR, "vek.VEKBizConfigParser", "vekbizcfgparser", "not support, the file_path is:%s",
           path.c_str());
  }
  return nullptr;
}

}  // namespace vek
