// Seed corpus of hand_touch_fuzz: noisy strokes long enough to reach the smoothing phase, with
// resets to every smoothing start, refused points, a new tracker between strokes, and extremes.
// The fuzz build writes them (VEK_FUZZ_SEEDS=DIR build/fuzz/bin/fuzz_hand_touch); the hand tests
// run them.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vekfuzz {

namespace {

void Append(std::string* seed, unsigned char op, float a, float b) {
  char record[9];
  record[0] = static_cast<char>(op);
  std::memcpy(record + 1, &a, sizeof(float));
  std::memcpy(record + 5, &b, sizeof(float));
  seed->append(record, sizeof(record));
}

// n points of a wobbling arc; every seventh value jitters by a few pixels.
void Stroke(std::string* seed, int n, float cx, float cy, float radius) {
  for (int i = 0; i < n; ++i) {
    const float t = 0.05f * static_cast<float>(i);
    const float jitter = (i % 7 == 0) ? 3.f : -1.f;
    Append(seed, static_cast<unsigned char>(i % 3), cx + radius * std::cos(t) + jitter, cy + radius * std::sin(t));
  }
}

}  // namespace

std::vector<std::string> HandTouchSeeds() {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<std::string> seeds;
  std::string seed;
  Stroke(&seed, 60, 300.f, 200.f, 100.f);
  seeds.push_back(seed);
  seed.clear();
  for (float dt : {1.5f, 2.5f, 4.f, 0.25f}) {
    Append(&seed, 3, dt, 0.f);
    Stroke(&seed, 45, 500.f, 400.f, 250.f);
  }
  seeds.push_back(seed);
  seed.clear();
  Stroke(&seed, 12, 100.f, 100.f, 50.f);
  Append(&seed, 0, -1.f, 5.f);
  Append(&seed, 1, nan, 5.f);
  Append(&seed, 2, 5.f, inf);
  Append(&seed, 3, nan, 0.f);
  Append(&seed, 3, -inf, 0.f);
  Append(&seed, 0, 0.f, 0.f);
  Stroke(&seed, 12, 100.f, 100.f, 50.f);
  Append(&seed, 4, 0.f, 0.f);
  Stroke(&seed, 20, 10.f, 10.f, 5.f);
  seeds.push_back(seed);
  seed.clear();
  Stroke(&seed, 15, 1e30f, 1e30f, 1e29f);
  Append(&seed, 3, 1e30f, 0.f);
  Stroke(&seed, 15, 3e38f, 3e38f, 0.f);
  seeds.push_back(seed);
  seeds.push_back(std::string());
  seeds.push_back(std::string("\x03\x00\x00", 3));
  return seeds;
}

}  // namespace vekfuzz
