// The error texts a hand test compares against its table of expected lines.
#pragma once

#include <string>
#include <vector>

#include "support/logcapture.h"

namespace vek {
namespace test {

// The texts of the error lines (level 3) the capture holds under tag, in the order logged.
inline std::vector<std::string> ErrorTexts(const LogCapture& log, const std::string& tag) {
  std::vector<std::string> errors;
  for (const LogLine& line : log.Lines()) {
    if (line.level == 3 && line.tag == tag) errors.push_back(line.text);
  }
  return errors;
}

}  // namespace test
}  // namespace vek
