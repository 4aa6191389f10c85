// Times named code sections with the core's microsecond ticks and logs average times.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vek/vekdefs.h"

class VEK_API VEKProfile {
 public:
  VEKProfile() = default;

  void ProfileStart(std::string name);
  void ProfileEnd(std::string name);
  // Starts the section on odd calls and ends it on even calls, per name.
  void ProfileSmart(std::string name);
  // Mean duration in microseconds (NaN for a section never ended).
  float ProfileAvg(std::string name);
  // Logs "Profile cost avg_time: " and one line per section, in the order sections first ended.
  void ProfileAllPrint();

 private:
  std::map<std::string, uint64_t> start_us_;
  std::map<std::string, uint64_t> end_us_;
  std::map<std::string, std::vector<uint64_t>> durations_us_;
  std::map<std::string, bool> running_;
  std::vector<std::string> names_;
};
