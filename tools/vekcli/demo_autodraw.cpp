// Shape recognition of pen strokes. A generated classifier (a ring and an upright square outline as
// templates) is sealed under a fresh key for this run only; the strokes are drawn by the stroke
// generator, or read with --input FILE: "x y" lines, a blank line between strokes. Each result is
// printed in its text form and drawn with its stroke into autodraw_<n>.svg.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/shapenet.h"
#include "tests/support/strokes.h"
#include "tools/vekcli/vekcli.h"
#include "vek/vekautodraw.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_seal.h"

namespace {

using Points = std::vector<_VEKPointF>;

struct Stroke {
  std::string name;
  Points points;
};

std::vector<Stroke> DefaultStrokes() {
  using vek::test::Shape;
  vek::test::StrokeStyle line;
  line.size = 600.f;
  line.rotation = -0.3f;
  line.points = 90;
  line.jitter = 0.4f;
  vek::test::StrokeStyle wave = line;
  wave.rotation = 0.1f;
  wave.wave_amplitude = 0.03f;
  wave.wave_cycles = 4.f;
  wave.jitter = 0.f;
  vek::test::StrokeStyle round;
  round.size = 320.f;
  round.start = 0.3f;
  round.points = 110;
  round.jitter = 2.f;
  round.overlap = 0.04f;
  vek::test::StrokeStyle square = round;
  square.size = 280.f;
  square.rotation = 0.005f;
  square.start = 0.1f;
  square.reverse = true;
  vek::test::StrokeStyle triangle = round;
  triangle.start = 0.f;
  vek::test::StrokeStyle l = line;
  l.size = 300.f;
  l.rotation = 0.f;
  l.points = 81;
  return {{"straight line", vek::test::MakeStroke(Shape::kLine, line)},
          {"wavy line", vek::test::MakeStroke(Shape::kWave, wave)},
          {"circle", vek::test::MakeStroke(Shape::kCircle, round)},
          {"square", vek::test::MakeStroke(Shape::kSquare, square)},
          {"triangle", vek::test::MakeStroke(Shape::kTriangle, triangle)},
          {"L", vek::test::MakeStroke(Shape::kL, l)}};
}

// "x y" per line, strokes separated by blank lines; '#' starts a comment line.
bool ReadStrokes(const std::string& path, std::vector<Stroke>& strokes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  Points current;
  auto flush = [&] {
    if (!current.empty()) strokes.push_back({"stroke " + std::to_string(strokes.size() + 1), current});
    current.clear();
  };
  while (std::getline(in, line)) {
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      flush();
      continue;
    }
    if (line[first] == '#') continue;
    std::istringstream fields(line);
    float x = 0.f, y = 0.f;
    std::string rest;
    if (!(fields >> x >> y) || (fields >> rest)) {
      std::fprintf(stderr, "autodraw: %s: not an \"x y\" line: %s\n", path.c_str(), line.c_str());
      return false;
    }
    current.push_back({x, y});
  }
  flush();
  return !strokes.empty();
}

bool WriteSvg(const std::string& path, const Stroke& stroke, const _VEKAutoDrawData& r) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  auto grow = [&](float x, float y) {
    x0 = std::fmin(x0, x);
    y0 = std::fmin(y0, y);
    x1 = std::fmax(x1, x);
    y1 = std::fmax(y1, y);
  };
  for (const _VEKPointF& p : stroke.points) grow(p.x, p.y);
  const bool round = r.type == VEKAUTODRAW_CIRCLE || r.type == VEKAUTODRAW_ELLIPSE;
  if (round) {
    float reach = std::fmax(r.radius.x, r.type == VEKAUTODRAW_ELLIPSE ? r.radius.y : 0.f);
    grow(r.centre.x - reach, r.centre.y - reach);
    grow(r.centre.x + reach, r.centre.y + reach);
  } else {
    for (uint32_t i = 0; r.points != nullptr && i < r.count; ++i) grow(r.points[i].x, r.points[i].y);
  }
  const float margin = 30.f;
  std::ofstream out(path);
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << x0 - margin << " " << y0 - margin - 20 << " "
      << (x1 - x0) + 2 * margin << " " << (y1 - y0) + 2 * margin + 20 << "\" width=\"" << (x1 - x0) + 2 * margin
      << "\" height=\"" << (y1 - y0) + 2 * margin + 20 << "\">\n";
  out << "<rect x=\"" << x0 - margin << "\" y=\"" << y0 - margin - 20 << "\" width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  out << "<text x=\"" << x0 - margin + 4 << "\" y=\"" << y0 - margin - 4 << "\" font-family=\"monospace\" font-size=\"14\">"
      << stroke.name << ": " << vek::VEKAutoDrawTypeName(r.type) << "</text>\n";
  out << "<polyline fill=\"none\" stroke=\"#999\" stroke-width=\"2\" points=\"";
  for (const _VEKPointF& p : stroke.points) out << p.x << "," << p.y << " ";
  out << "\"/>\n";
  const char* style = "fill=\"none\" stroke=\"#d22\" stroke-width=\"3\"";
  if (r.type == VEKAUTODRAW_CIRCLE) {
    out << "<circle cx=\"" << r.centre.x << "\" cy=\"" << r.centre.y << "\" r=\"" << r.radius.x << "\" " << style
        << "/>\n";
  } else if (r.type == VEKAUTODRAW_ELLIPSE) {
    out << "<ellipse cx=\"" << r.centre.x << "\" cy=\"" << r.centre.y << "\" rx=\"" << r.radius.x << "\" ry=\""
        << r.radius.y << "\" transform=\"rotate(" << r.theta << " " << r.centre.x << " " << r.centre.y << ")\" "
        << style << "/>\n";
  } else if (r.points != nullptr && r.count > 0) {
    // Polygons close; the stroke itself, a line and an angle stay open.
    const bool closed = r.type >= VEKAUTODRAW_POLYGON && r.type <= VEKAUTODRAW_HEXAGON;
    out << "<" << (closed ? "polygon" : "polyline") << " " << style << " points=\"";
    for (uint32_t i = 0; i < r.count; ++i) out << r.points[i].x << "," << r.points[i].y << " ";
    out << "\"/>\n";
    for (uint32_t i = 0; r.type != VEKAUTODRAW_SPINLINE && i < r.count; ++i) {
      out << "<circle cx=\"" << r.points[i].x << "\" cy=\"" << r.points[i].y << "\" r=\"4\" fill=\"#d22\"/>\n";
    }
  }
  out << "</svg>\n";
  return out.good();
}

// A fresh model key for this run, set in the core and never written anywhere.
bool SetFreshModelKey() {
  std::string hex = vek::NewModelKeyHex();
  unsigned char key[32];
  if (hex.size() != 64) return false;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  bool ok = VEKSetModelKey(key, 32) == 0;
  volatile unsigned char* wipe = key;
  for (int i = 0; i < 32; ++i) wipe[i] = 0;
  for (char& c : hex) c = '0';
  return ok;
}

}  // namespace

VEKCLI_DEMO(autodraw, "shape recognition of pen strokes: lines, waves, circles, squares") {
  std::vector<Stroke> strokes;
  if (!options.input.empty()) {
    if (!ReadStrokes(options.input, strokes)) {
      std::fprintf(stderr, "autodraw: no strokes read from %s (\"x y\" lines, a blank line between strokes)\n",
                   options.input.c_str());
      return 2;
    }
  } else {
    strokes = DefaultStrokes();
  }

  std::string model_dir = options.model_dir;
  const bool own_model = model_dir.empty();
  if (own_model) {
    model_dir = options.out_dir + "/autodraw_model";
    if (!SetFreshModelKey() || vek::test::WriteShapeModel(model_dir, vek::test::ShapeNet::Templates()) != 0) {
      std::fprintf(stderr, "autodraw: could not seal the generated classifier into %s\n", model_dir.c_str());
      VEKSetModelKey(nullptr, 0);
      return 1;
    }
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  VEKInitialize(init, &ctx);
  VEKHANDLE h = nullptr;
  int ret = VEKAutoDrawCreate(ctx, model_dir.c_str(), 0, &h);
  if (ret != 0) {
    std::fprintf(stderr, "autodraw: create failed, ret %d\n", ret);
    VEKUninitialize(ctx);
    if (own_model) VEKSetModelKey(nullptr, 0);
    return 1;
  }

  int failures = 0;
  for (size_t n = 0; n < strokes.size(); ++n) {
    Stroke& s = strokes[n];
    _VEKAutoDrawData r;
    std::memset(&r, 0, sizeof(r));
    double ms = vekcli::TimeIt(
        [&] {
          _VEKAutoDrawData t;
          std::memset(&t, 0, sizeof(t));
          VEKAutoDrawProcess(h, s.points.data(), static_cast<unsigned>(s.points.size()), &t);
          VEKAutoDrawClearResult(h, &t);
        },
        options.quick ? 0 : 50);
    ret = VEKAutoDrawProcess(h, s.points.data(), static_cast<unsigned>(s.points.size()), &r);
    if (ret != 0) {
      std::fprintf(stderr, "autodraw: %s: process failed, ret %d\n", s.name.c_str(), ret);
      ++failures;
      continue;
    }
    const std::string file = "autodraw_" + std::to_string(n + 1) + ".svg";
    vek::VEKAutoDraw* object = static_cast<vek::VEKAutoDraw*>(h);
    std::printf("%s (%zu points, %.3f ms):\n%s\n", s.name.c_str(), s.points.size(), ms,
                object->VEKAutoDrawDateToString(r).c_str());
    if (!WriteSvg(options.out_dir + "/" + file, s, r)) ++failures;
    std::printf("wrote %s\n", file.c_str());
    VEKAutoDrawClearResult(h, &r);
  }
  VEKAutoDrawDestroy(h);
  VEKUninitialize(ctx);
  if (own_model) VEKSetModelKey(nullptr, 0);
  return failures == 0 ? 0 : 1;
}
