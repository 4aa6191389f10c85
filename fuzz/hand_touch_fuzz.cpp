// libFuzzer target: touch points handed in by the host, outside input. The input is a run of
// 9-byte records: an operation byte, then two raw floats (any bit pattern). Operations 0 to 2 feed
// the pair as a point, 3 resets with the first float as dt, 4 ends the stroke through the flat
// Destroy and starts a new tracker. Every answer is checked: a point is refused (3) exactly when a
// coordinate is negative or not finite, a reset (2) exactly when dt is not finite, and an accepted
// point answers itself or, while every point and dt stays in a screen's range, a finite position.
// Seeds: hand_touch_seeds.cpp. tests/hand/touch_fuzz_test.cpp runs both on every test run;
// tools/fuzz.sh hand_touch 60 fuzzes it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vek/vektouchtracker.h"

namespace {

constexpr size_t kRecord = 9;
constexpr size_t kMaxRecords = 4096;
// Coordinates and steps of real screens: the filter's arithmetic stays far from overflow.
constexpr float kScreenRange = 1e6f;
constexpr float kDtRange = 1e3f;

bool InScreenRange(float v, float range) { return std::fabs(v) <= range; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VEKHANDLE tracker = nullptr;
  if (VEKTouchTrackerCreate(nullptr, nullptr, 0, &tracker) != VEK_OK || tracker == nullptr) std::abort();
  bool bounded = true;  // every point and dt so far in range
  const size_t records = size / kRecord < kMaxRecords ? size / kRecord : kMaxRecords;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* record = data + r * kRecord;
    _VEKPointF in;
    std::memcpy(&in.x, record + 1, sizeof(float));
    std::memcpy(&in.y, record + 5, sizeof(float));
    switch (record[0] % 5) {
      case 3: {
        const VEKErrorCode_ code = VEKTouchTrackerReset(tracker, in.x);
        if (code != (std::isfinite(in.x) ? VEK_OK : VEK_ERR_INVALID_PARAM)) std::abort();
        if (code == VEK_OK) bounded = InScreenRange(in.x, kDtRange);
        break;
      }
      case 4:
        if (VEKTouchTrackerDestroy(tracker) != VEK_OK) std::abort();
        if (VEKTouchTrackerCreate(nullptr, "", 0, &tracker) != VEK_OK) std::abort();
        bounded = true;
        break;
      default: {
        _VEKPointF out = {-1.f, -1.f};
        const bool valid = in.x >= 0.f && in.y >= 0.f && std::isfinite(in.x) && std::isfinite(in.y);
        const VEKErrorCode_ code = VEKTouchTrackerProcess(tracker, in, &out);
        if (code != (valid ? VEK_OK : VEK_ERR_NOT_SUPPORTED)) std::abort();
        if (!valid) {
          if (out.x != -1.f || out.y != -1.f) std::abort();  // refused: nothing written
          break;
        }
        bounded = bounded && InScreenRange(in.x, kScreenRange) && InScreenRange(in.y, kScreenRange);
        const bool itself = std::memcmp(&out, &in, sizeof(out)) == 0;
        if (!itself && bounded && !(std::isfinite(out.x) && std::isfinite(out.y))) std::abort();
        break;
      }
    }
  }
  if (VEKTouchTrackerDestroy(tracker) != VEK_OK) std::abort();
  return 0;
}
