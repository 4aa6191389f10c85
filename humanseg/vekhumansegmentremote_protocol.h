// The shared-memory layouts of remote person segmentation and remote blending, which the clients
// (vekhumansegmentremote.cpp) write and the entries (vekhumansegmentremote_entry.cpp) read. Values
// are little-endian; offsets stored in a header count from the payload start. Internal.
//
// Segmentation, header of 624 bytes:
//   0 W, 4 H, 8 format, 12 rotation (int32); 16 lut text (512, zero-terminated); 528 level (int32);
//   532 flag, 533 wants out, 534 wants mask, 535 wants colour map, 536 wants has_person (uint8);
//   544 F, 552/560 out offset/size, 568/576 mask offset/size, 584/592 colour-map offset/size,
//   600 has_person offset (uint64); 608 face rectangle (4 x int32).
//   Command 1 payload: [0, F) frame, [F, 2F) out, [2F, 2F + WH) mask, [2F + WH, 2F + 4WH) colour
//   map, then has_person (int32). Command 2: frame and out. Commands 3 / 4: background size at
//   bytes 0, 4, 8 / background pixels at the payload. Command 5: clear the history frames.
// Blending, header of 592 bytes:
//   0 W, 4 H, 8 format, 12 rotation; 16 lut; 528 level; 534 has_mask, 535 need_rotate (uint8);
//   536 F, 544/552 small-frame offset/size (size 0: none given), 560/568 out offset/size,
//   576/584 mask offset/size. Command 1 payload: [0, F) frame, [F, F + A) small frame,
//   [F + A, 2F + A) out, [2F + A, 2F + A + WH) mask. Commands 3 and 4 as above.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

namespace vek {
namespace humseg_remote {

enum Command : int {
  kProcess = 1,
  kBlurByLastFrame = 2,
  kBackgroundSize = 3,
  kBackground = 4,
  kClearHistory = 5,
};

constexpr uint64_t kLutBytes = 512;

namespace seg {
constexpr uint64_t kHeader = 624;
constexpr uint64_t kWidth = 0, kHeight = 4, kFormat = 8, kRotation = 12, kLut = 16, kLevel = 528;
constexpr uint64_t kFlag = 532, kWantsOut = 533, kWantsMask = 534, kWantsColormap = 535, kWantsHasPerson = 536;
constexpr uint64_t kFrameSize = 544, kOutOffset = 552, kOutSize = 560, kMaskOffset = 568, kMaskSize = 576;
constexpr uint64_t kColormapOffset = 584, kColormapSize = 592, kHasPersonOffset = 600, kFace = 608;
}  // namespace seg

namespace blend {
constexpr uint64_t kHeader = 592;
constexpr uint64_t kWidth = 0, kHeight = 4, kFormat = 8, kRotation = 12, kLut = 16, kLevel = 528;
constexpr uint64_t kHasMask = 534, kNeedRotate = 535;
constexpr uint64_t kFrameSize = 536, kSmallOffset = 544, kSmallSize = 552, kOutOffset = 560, kOutSize = 568;
constexpr uint64_t kMaskOffset = 576, kMaskSize = 584;
}  // namespace blend

// Background sides the clients accept from the other side.
constexpr int kMaxBackgroundSide = 16384;

// (w x h x 3) / 2, the 32-bit formula of both sides, for sizes where it cannot overflow; -1 for a
// side of 0 or less or a product beyond int.
inline int64_t SemiPlanarBytes(int w, int h) {
  if (w <= 0 || h <= 0 || static_cast<int64_t>(w) * h > INT_MAX / 3) return -1;
  return static_cast<int64_t>(w * h * 3 / 2);
}

inline void Put32(unsigned char* m, uint64_t at, int32_t v) { std::memcpy(m + at, &v, sizeof(v)); }
inline void Put64(unsigned char* m, uint64_t at, uint64_t v) { std::memcpy(m + at, &v, sizeof(v)); }
inline int32_t Get32(const unsigned char* m, uint64_t at) {
  int32_t v;
  std::memcpy(&v, m + at, sizeof(v));
  return v;
}
inline uint64_t Get64(const unsigned char* m, uint64_t at) {
  uint64_t v;
  std::memcpy(&v, m + at, sizeof(v));
  return v;
}

}  // namespace humseg_remote
}  // namespace vek
