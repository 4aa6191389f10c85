/*
 * Holds one report callback for the whole process and hands it each key-value report as a JSON
 * object whose values are all strings. Without a callback a report is refused before any JSON is
 * built.
 */
#include "vekcore/vekcore_report.h"

#include <json/json.h>

#include <mutex>

#include "vekcore/vekcore_log.h"
#include "vekcore_guard.h"

namespace {
std::mutex g_report_lock;
VEKKeyValueReportFunc g_report_func = nullptr;
void* g_report_user = nullptr;
}  // namespace

int VEKSetKeyValueReport(VEKKeyValueReportFunc func, void* user) {
  return vek::GuardedCall("VEKCore", "vekcore_report", "VEKSetKeyValueReport", VEK_ERR_WRONG_STATE, [&]() -> int {
    std::lock_guard<std::mutex> guard(g_report_lock);
    g_report_func = func;
    g_report_user = func ? user : nullptr;
    return 0;
  });
}

int VEKDoKeyValueReport(const char* event, const std::map<std::string, std::string>& data, int level) {
  VEKKeyValueReportFunc func;
  void* user;
  {
    // The pair is copied under the lock and called after it, so a callback may itself report or
    // register another. A replaced callback can therefore still be running.
    std::lock_guard<std::mutex> guard(g_report_lock);
    func = g_report_func;
    user = g_report_user;
  }
  if (func == nullptr) return VEK_ERR_NOT_SUPPORTED;
  Json::Value object(Json::objectValue);
  for (const auto& kv : data) object[kv.first] = kv.second;
  Json::StreamWriterBuilder writer;
  // No indentation keeps the JSON on one line.
  writer["indentation"] = "";
  std::string text = Json::writeString(writer, object);
  return func(user, level, event ? event : "", text.c_str());
}

namespace vek {
int ReportKeyValueData(const std::string& event, const std::map<std::string, std::string>& data) {
  return VEKDoKeyValueReport(event.c_str(), data, VEK_LOG_INFO);
}
}  // namespace vek
