/*
 * Receives key/value reports from the core, turns each one's JSON object into a string map and
 * appends it to a locked list that Reports and Find copy from. The callback gets this object as
 * its user pointer, so the destructor unregisters it.
 */
#include "support/reportcapture.h"

#include <json/json.h>

#include <memory>

#include "vekcore/vekcore_report.h"

namespace vek {
namespace test {

ReportCapture::ReportCapture() { VEKSetKeyValueReport(&ReportCapture::OnReport, this); }
ReportCapture::~ReportCapture() { VEKSetKeyValueReport(nullptr, nullptr); }

int ReportCapture::OnReport(void* user, int level, const char* event, const char* data) {
  auto* self = static_cast<ReportCapture*>(user);
  Report report{level, event, {}};
  Json::Value object;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string text = data;
  // Text that is not a JSON object still yields a report, with empty data.
  if (reader->parse(text.data(), text.data() + text.size(), &object, nullptr) && object.isObject()) {
    for (const std::string& key : object.getMemberNames()) report.data[key] = object[key].asString();
  }
  // Locked only after parsing, to keep the hold short.
  std::lock_guard<std::mutex> guard(self->lock_);
  self->reports_.push_back(report);
  return 0;
}

std::vector<Report> ReportCapture::Reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

bool ReportCapture::Find(const std::string& event, Report* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Report& r : reports_) {
    if (r.event == event) {
      if (out) *out = r;
      return true;
    }
  }
  return false;
}

}  // namespace test
}  // namespace vek
