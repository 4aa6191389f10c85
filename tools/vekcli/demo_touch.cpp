// Touch-point smoothing over a stroke: a generated noisy stroke (a loop written by a shaky pen), or
// --input, a text file of "x y" lines (other lines are skipped). Raw and smoothed positions are
// printed and written to touch.txt; touch.ppm shows the raw stroke in red and the smoothed one in
// green.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "vek/vektouchtracker.h"

namespace {

constexpr unsigned char kRaw[3] = {230, 40, 40};
constexpr unsigned char kSmooth[3] = {40, 200, 60};
// Reading stops at this many points, and lines after that are neither read nor counted as skipped.
constexpr size_t kMaxPoints = 1000000;

std::vector<_VEKPointF> Generated(int n) {
  // The seed is fixed, so a given n gives the same shaky stroke on each run with the same standard
  // library.
  std::mt19937 rng(7);
  std::normal_distribution<float> shake(0.f, 4.f);
  std::vector<_VEKPointF> points;
  for (int i = 0; i < n; ++i) {
    // t runs from 0 to just under one full turn (6.2832 is about 2 pi). With n = 400, i = 100
    // gives t = 1.5708, so before the shake x = 320 + 220 - 40 = 500 and y = 240.
    const float t = 6.2832f * static_cast<float>(i) / static_cast<float>(n);
    const float jx = shake(rng), jy = shake(rng);
    points.push_back({320.f + 220.f * std::sin(t) + 40.f * std::sin(3.f * t) + jx,
                      240.f + 150.f * std::sin(2.f * t) + jy});
  }
  return points;
}

// "x y" per line; answers false when the file does not open.
bool ReadPoints(const std::string& path, std::vector<_VEKPointF>* points, int* skipped) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (points->size() < kMaxPoints && std::getline(in, line)) {
    std::istringstream fields(line);
    _VEKPointF p;
    // Only the first two numbers count: "10 20 0.5" gives the point (10, 20). A line whose first
    // two fields are not numbers adds no point, and it counts as skipped unless it is blank.
    if (fields >> p.x >> p.y) {
      points->push_back(p);
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      ++*skipped;
    }
  }
  return true;
}

}  // namespace

// Answers 1 when there are no points, the tracker cannot be created or an output cannot be
// written. Points the tracker refuses are only counted, so a run with refusals still answers 0.
VEKCLI_DEMO(touch, "touch-point smoothing: a noisy stroke through the Kalman filter, raw and smoothed") {
  std::vector<_VEKPointF> raw;
  if (!options.input.empty()) {
    int skipped = 0;
    if (!ReadPoints(options.input, &raw, &skipped)) {
      std::printf("   %s does not open\n", options.input.c_str());
      return 1;
    }
    std::printf("   input %s: %zu points%s\n", options.input.c_str(), raw.size(),
                skipped > 0 ? (", " + std::to_string(skipped) + " lines skipped").c_str() : "");
  } else {
    raw = Generated(options.quick ? 120 : 400);
  }
  // An input file that opens but holds no usable line ends here, before there is a tracker to
  // destroy.
  if (raw.empty()) {
    std::printf("   no points\n");
    return 1;
  }

  VEKHANDLE tracker = nullptr;
  VEKErrorCode_ ret = VEKTouchTrackerCreate(nullptr, nullptr, VEK_RUNNING_MODE_CPU, &tracker);
  if (ret != VEK_OK) {
    std::printf("   VEKTouchTrackerCreate failed (%d)\n", ret);
    return 1;
  }
  const std::string report_path = options.out_dir + "/touch.txt";
  FILE* report = std::fopen(report_path.c_str(), "w");
  if (report == nullptr) {
    std::printf("   cannot write %s\n", report_path.c_str());
    // The tracker already exists at this point, so this early exit has to destroy it too.
    VEKTouchTrackerDestroy(tracker);
    return 1;
  }
  std::fprintf(report, "# point raw_x raw_y smoothed_x smoothed_y\n");
  std::vector<_VEKPointF> smoothed;
  int refused = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    _VEKPointF out = raw[i];
    // One tracker takes the whole stroke in order, because a Kalman filter builds each estimate on
    // the points before it.
    ret = VEKTouchTrackerProcess(tracker, raw[i], &out);
    if (ret != VEK_OK) {
      // A refused point goes into the report with its error code but not into smoothed, so after a
      // refusal the indices of raw and smoothed no longer match.
      ++refused;
      std::fprintf(report, "%zu %.3f %.3f refused %d\n", i, raw[i].x, raw[i].y, ret);
      continue;
    }
    smoothed.push_back(out);
    std::fprintf(report, "%zu %.3f %.3f %.3f %.3f\n", i, raw[i].x, raw[i].y, out.x, out.y);
    // The console gets the first 12 points and then every 40th, 21 lines for 400 accepted points;
    // the report has them all.
    if (i < 12 || i % 40 == 0) {
      std::printf("   point %3zu: raw (%7.2f, %7.2f)  smoothed (%7.2f, %7.2f)\n", i, raw[i].x, raw[i].y, out.x, out.y);
    }
  }
  std::fclose(report);
  VEKTouchTrackerDestroy(tracker);

  // A picture of both strokes, framed to the points given.
  float max_x = 1.f, max_y = 1.f;
  for (const _VEKPointF& p : raw) {
    // NaN and infinite coordinates must not set the picture size. Starting from 1 keeps the size
    // positive even when all points are negative.
    if (std::isfinite(p.x) && std::isfinite(p.y)) max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
  }
  // A margin of 20 pixels is added and each side stops at 2048: a largest x of 566.4 gives a width
  // of 586. DrawLine leaves out what lies beyond the edge.
  const int w = std::min(static_cast<int>(max_x) + 20, 2048), h = std::min(static_cast<int>(max_y) + 20, 2048);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3, 250);
  auto draw = [&](const std::vector<_VEKPointF>& stroke, const unsigned char* colour) {
    // Each segment joins a point to the one before it, so a stroke of zero or one point draws
    // nothing.
    for (size_t i = 1; i < stroke.size(); ++i) {
      vekcli::DrawLine(rgb, w, h, stroke[i - 1].x, stroke[i - 1].y, stroke[i].x, stroke[i].y, colour, 1);
    }
  };
  std::vector<_VEKPointF> valid;
  for (const _VEKPointF& p : raw) {
    // Raw points that are negative or not finite are left out of the picture, and their neighbours
    // are then joined by a straight line.
    if (p.x >= 0 && p.y >= 0 && std::isfinite(p.x) && std::isfinite(p.y)) valid.push_back(p);
  }
  draw(valid, kRaw);
  // Drawn second, so green covers red where the strokes overlap.
  draw(smoothed, kSmooth);
  const std::string picture = options.out_dir + "/touch.ppm";
  if (!vekcli::WritePPM(picture, rgb.data(), w, h)) {
    std::printf("   cannot write %s\n", picture.c_str());
    return 1;
  }
  std::printf("   %zu points smoothed, %d refused; wrote %s and %s (%dx%d)\n", smoothed.size(), refused,
              report_path.c_str(), picture.c_str(), w, h);
  return 0;
}
