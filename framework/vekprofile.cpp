/*
 * Gathers named timings in microseconds and logs their averages in milliseconds. A start stamp and
 * the next end stamp under the same name give one duration, appended to that name's list, so a
 * start has to come before its end; the toggling call alternates between the two.
 */
#include "vek/vekprofile.h"

#include <cstdio>

#include "vekcore/vekcore_file.h"
#include "vekcore/vekcore_log.h"

void VEKProfile::ProfileStart(std::string name) { start_us_[name] = VEKGetTickCountUS(); }

void VEKProfile::ProfileEnd(std::string name) {
  uint64_t now = VEKGetTickCountUS();
  end_us_[name] = now;
  auto it = durations_us_.find(name);
  if (it == durations_us_.end()) {
    it = durations_us_.emplace(name, std::vector<uint64_t>()).first;
    names_.push_back(name);
  }
  it->second.push_back(now - start_us_[name]);
}

void VEKProfile::ProfileSmart(std::string name) {
  bool& running = running_[name];
  if (running) {
    ProfileEnd(name);
    running = false;
  } else {
    ProfileStart(name);
    running = true;
  }
}

float VEKProfile::ProfileAvg(std::string name) {
  const std::vector<uint64_t>& durations = durations_us_[name];
  float sum = 0.0f;
  for (uint64_t d : durations) sum += static_cast<float>(d);
  return sum / static_cast<float>(durations.size());
}

void VEKProfile::ProfileAllPrint() {
  std::string text;
  // A name enters this list with its first duration, so the average here never divides by zero.
  // Durations of 1500 and 2500 us print as 2.000000 ms (2 times).
  for (const std::string& name : names_) {
    char avg[64];
    std::snprintf(avg, sizeof(avg), "%f", static_cast<double>(ProfileAvg(name) / 1000.0f));
    text += name + ": " + avg + " ms (" + std::to_string(durations_us_[name].size()) + " times)\n";
  }
  VEKLOG(VEK_LOG_INFO, "VEKProfile", "vekbiz_remotecalc_entry", "Profile cost avg_time: %s", text.c_str());
}
