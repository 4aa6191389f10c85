// Captures key/value reports sent through the core.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vek {
namespace test {

struct Report {
  int level;
  std::string event;
  std::map<std::string, std::string> data;
};

class ReportCapture {
 public:
  ReportCapture();
  ~ReportCapture();
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  std::vector<Report> Reports() const;
  // The first report of this event; false when none.
  bool Find(const std::string& event, Report* out) const;

 private:
  static int OnReport(void* user, int level, const char* event, const char* data);
  mutable std::mutex lock_;
  std::vector<Report> reports_;
};

}  // namespace test
}  // namespace vek
