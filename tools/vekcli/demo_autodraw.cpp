// Shape recognition of pen strokes. No trained classifier exists here, so the classifiers are
// generated and sealed under a fresh key for this run only: a template network (a ring and an
// upright square outline) that tells a circle from a square by itself, and for every other drawn
// shape a network that answers that shape's class, so that its fitting step runs. The strokes are
// drawn by the stroke generator, or read with --input FILE ("x y" lines, a blank line between
// strokes, recognised with the template network or --model DIR). Each result is printed in its text
// form and drawn with its stroke into autodraw_<n>.svg.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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

// The template network's strokes; the others name the class their network answers.
constexpr int kTemplates = -1;

// An entry that leaves out cls goes to the template network.
struct Stroke {
  std::string name;
  Points points;
  int cls = kTemplates;
};

std::vector<Stroke> DefaultStrokes() {
  using vek::test::Shape;
  vek::test::StrokeStyle line;
  line.size = 600.f;
  line.rotation = -0.3f;
  line.points = 90;
  line.jitter = 0.4f;
  // Styles are copied from one another, so a change to line also reaches wave and l, and a change
  // to round reaches square and triangle, except in the fields they set again.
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
  std::vector<Stroke> strokes = {{"straight line", vek::test::MakeStroke(Shape::kLine, line)},
                                 {"wavy line", vek::test::MakeStroke(Shape::kWave, wave)},
                                 {"circle", vek::test::MakeStroke(Shape::kCircle, round)},
                                 {"square", vek::test::MakeStroke(Shape::kSquare, square)},
                                 {"triangle", vek::test::MakeStroke(Shape::kTriangle, triangle), 4},
                                 {"L", vek::test::MakeStroke(Shape::kL, l)}};

  // The drawn shapes, each with the class its network answers: 2 round, 4 to 8 and 10 polygons,
  // 9 the five-point star.
  struct Drawn {
    const char* name;
    Shape shape;
    int cls;
    float size, rotation, start;
    bool reverse;
  } drawn[] = {
      {"ellipse, level", Shape::kEllipse, 2, 380.f, 0.f, 0.1f, false},
      {"ellipse, turned 30 degrees", Shape::kEllipse, 2, 420.f, 0.5236f, 0.6f, true},
      {"ellipse, upright", Shape::kEllipse, 2, 300.f, 1.5708f, 0.3f, false},
      {"ellipse, turned 150 degrees", Shape::kEllipse, 2, 350.f, 2.618f, 0.85f, true},
      {"square, turned", Shape::kSquare, 4, 260.f, 0.5f, 0.38f, false},
      {"rectangle, tilted 11 degrees: snaps upright", Shape::kRectangle, 5, 420.f, 0.2f, 0.07f, true},
      {"rectangle, turned 35 degrees", Shape::kRectangle, 5, 380.f, 0.61f, 0.38f, false},
      {"diamond", Shape::kDiamond, 6, 360.f, 0.f, 0.71f, false},
      {"parallelogram", Shape::kParallelogram, 7, 400.f, 0.f, 0.38f, true},
      {"trapezoid", Shape::kTrapezoid, 8, 380.f, 0.f, 0.07f, false},
      {"right triangle", Shape::kRightTriangle, 10, 300.f, 0.8f, 0.38f, false},
      {"pentagon", Shape::kPentagon, 10, 300.f, 0.3f, 0.07f, false},
      {"hexagon", Shape::kHexagon, 5, 300.f, 0.25f, 0.38f, true},
      {"five-point star", Shape::kStar, 9, 360.f, 0.f, 0.05f, false},
  };
  for (const Drawn& s : drawn) {
    vek::test::StrokeStyle style;
    style.size = s.size;
    style.rotation = s.rotation;
    style.start = s.start;
    style.reverse = s.reverse;
    style.points = 240;
    // The jitter follows the size, so large and small shapes are equally rough: a size of 380
    // gives 1.14.
    style.jitter = 0.003f * s.size;
    // The list's current length serves as the seed, so each shape gets its own number, from 6
    // upwards, and the same one in every run.
    style.seed = static_cast<unsigned>(strokes.size());
    strokes.push_back({s.name, vek::test::MakeStroke(s.shape, style), s.cls});
  }
  return strokes;
}

// "x y" per line, strokes separated by blank lines; '#' starts a comment line.
bool ReadStrokes(const std::string& path, std::vector<Stroke>& strokes) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  Points current;
  // Empty strokes are dropped here, so several blank lines in a row, or blank lines at the start,
  // separate strokes without adding any.
  auto flush = [&] {
    if (!current.empty()) strokes.push_back({"stroke " + std::to_string(strokes.size() + 1), current});
    current.clear();
  };
  while (std::getline(in, line)) {
    // The carriage return counts as white space, so a blank line in a file with CRLF endings still
    // ends a stroke.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
      flush();
      continue;
    }
    // A comment line is skipped without a flush, so it may stand in the middle of a stroke.
    if (line[first] == '#') continue;
    std::istringstream fields(line);
    float x = 0.f, y = 0.f;
    std::string rest;
    // The second extraction must fail: "3 4" is accepted, while "3 4 5" leaves a third field and
    // refuses the whole file. Strokes read before the bad line stay in the vector, so the caller
    // must go by the return value.
    if (!(fields >> x >> y) || (fields >> rest)) {
      std::fprintf(stderr, "autodraw: %s: not an \"x y\" line: %s\n", path.c_str(), line.c_str());
      return false;
    }
    current.push_back({x, y});
  }
  // The last stroke needs no blank line after it.
  flush();
  return !strokes.empty();
}

bool WriteSvg(const std::string& path, const Stroke& stroke, const _VEKAutoDrawData& r) {
  // The box starts inside out, so the first point passed to grow sets all four sides.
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
    // The larger radius on both axes covers an ellipse at any rotation, at the cost of some empty
    // space. A circle is measured by radius.x alone.
    float reach = std::fmax(r.radius.x, r.type == VEKAUTODRAW_ELLIPSE ? r.radius.y : 0.f);
    grow(r.centre.x - reach, r.centre.y - reach);
    grow(r.centre.x + reach, r.centre.y + reach);
  } else {
    for (uint32_t i = 0; r.points != nullptr && i < r.count; ++i) grow(r.points[i].x, r.points[i].y);
  }
  const float margin = 30.f;
  std::ofstream out(path);
  // The extra 20 units at the top make room for the caption. A drawing spanning 0..100 by 0..50
  // gets the view box "-30 -50 160 130".
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" << x0 - margin << " " << y0 - margin - 20 << " "
      << (x1 - x0) + 2 * margin << " " << (y1 - y0) + 2 * margin + 20 << "\" width=\"" << (x1 - x0) + 2 * margin
      << "\" height=\"" << (y1 - y0) + 2 * margin + 20 << "\">\n";
  // The background starts at the view box's corner, not at 0,0, because the strokes may lie
  // anywhere in the plane.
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
    // SVG's rotate takes degrees, so theta is written as it stands, and the centre is passed along
    // because the turn would otherwise be about the origin.
    out << "<ellipse cx=\"" << r.centre.x << "\" cy=\"" << r.centre.y << "\" rx=\"" << r.radius.x << "\" ry=\""
        << r.radius.y << "\" transform=\"rotate(" << r.theta << " " << r.centre.x << " " << r.centre.y << ")\" "
        << style << "/>\n";
  } else if (r.points != nullptr && r.count > 0) {
    // Polygons close (the star through its tips in drawing order); the stroke itself, a line and an
    // angle stay open.
    const bool closed = r.type >= VEKAUTODRAW_POLYGON && r.type <= VEKAUTODRAW_HEXAGON;
    out << "<" << (closed ? "polygon" : "polyline") << " " << style << " points=\"";
    for (uint32_t i = 0; i < r.count; ++i) out << r.points[i].x << "," << r.points[i].y << " ";
    out << "\"/>\n";
    // Each corner gets a dot, except for a spin line, whose points are the stroke itself. A star's
    // tips are numbered too, which shows the order in which the outline visits them.
    for (uint32_t i = 0; r.type != VEKAUTODRAW_SPINLINE && i < r.count; ++i) {
      out << "<circle cx=\"" << r.points[i].x << "\" cy=\"" << r.points[i].y << "\" r=\"4\" fill=\"#d22\"/>\n";
      if (r.type == VEKAUTODRAW_FIVEPOINTSTAR) {
        out << "<text x=\"" << r.points[i].x + 6 << "\" y=\"" << r.points[i].y - 6
            << "\" font-family=\"monospace\" font-size=\"14\" fill=\"#d22\">" << i << "</text>\n";
      }
    }
  }
  out << "</svg>\n";
  return out.good();
}

// A fresh model key for this run, set in the core and never written anywhere.
bool SetFreshModelKey() {
  std::string hex = vek::NewModelKeyHex();
  unsigned char key[32];
  // Two hex digits make one byte, so 32 bytes need exactly 64 digits; any other length leaves the
  // core's key untouched.
  if (hex.size() != 64) return false;
  // Each pair is parsed in base 16, so "1f" becomes 31.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  bool ok = VEKSetModelKey(key, 32) == 0;
  // Writing through a volatile pointer keeps the compiler from dropping the stores to an array
  // that is not read again.
  volatile unsigned char* wipe = key;
  for (int i = 0; i < 32; ++i) wipe[i] = 0;
  for (char& c : hex) c = '0';
  return ok;
}

}  // namespace

// Strokes come from the file or the generator, and each is matched to a recogniser, timed,
// recognised once more for its result, printed and drawn. The exit code is 2 when the input gives
// no strokes, 1 when the set-up or any stroke fails, and 0 otherwise.
VEKCLI_DEMO(autodraw, "shape recognition of pen strokes: lines, circles, ellipses, polygons, stars") {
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

  // A given model directory recognises every stroke; otherwise each network is generated here.
  const bool own_model = options.model_dir.empty();
  // The key has to be in place before the first recogniser is made, because the generated networks
  // are sealed and opened again within this run. With a given model directory the core's key is
  // left as it is.
  if (own_model && !SetFreshModelKey()) {
    std::fprintf(stderr, "autodraw: no model key could be set\n");
    return 1;
  }
  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  VEKInitialize(init, &ctx);
  // Handles are kept for the whole run, so strokes of the same class share one network and it is
  // generated and opened once.
  std::map<int, VEKHANDLE> recognisers;  // by the class their network answers
  // Every return after the context is created goes through here. The recognisers are destroyed
  // before the context they were created with, and the run's key is reset last, only if this run
  // set it.
  auto finish = [&](int code) {
    for (auto& entry : recognisers) VEKAutoDrawDestroy(entry.second);
    VEKUninitialize(ctx);
    if (own_model) VEKSetModelKey(nullptr, 0);
    return code;
  };
  auto recogniser = [&](int cls) -> VEKHANDLE {
    // With a given model all classes fall onto one map entry, so the directory is opened a single
    // time however many strokes there are.
    if (!own_model) cls = kTemplates;
    auto it = recognisers.find(cls);
    if (it != recognisers.end()) return it->second;
    std::string dir = options.model_dir;
    if (own_model) {
      // Each class has its own directory, so writing one generated network does not overwrite
      // another: class 5 goes to autodraw_model_class5.
      dir = options.out_dir + (cls == kTemplates ? std::string("/autodraw_model")
                                                 : "/autodraw_model_class" + std::to_string(cls));
      const vek::test::ShapeNet net =
          cls == kTemplates ? vek::test::ShapeNet::Templates() : vek::test::ShapeNet::Constant(cls);
      if (vek::test::WriteShapeModel(dir, net) != 0) {
        std::fprintf(stderr, "autodraw: could not seal the generated classifier into %s\n", dir.c_str());
        return nullptr;
      }
    }
    VEKHANDLE h = nullptr;
    const int ret = VEKAutoDrawCreate(ctx, dir.c_str(), 0, &h);
    if (ret != 0) {
      std::fprintf(stderr, "autodraw: create failed for %s, ret %d\n", dir.c_str(), ret);
      return nullptr;
    }
    // The handle is stored only after a successful create, so finish does not meet a handle that
    // was never made.
    recognisers[cls] = h;
    return h;
  };

  int failures = 0;
  for (size_t n = 0; n < strokes.size(); ++n) {
    Stroke& s = strokes[n];
    VEKHANDLE h = recogniser(s.cls);
    // Without a recogniser the demo ends at once, whereas a stroke that fails in processing is
    // only counted and the loop goes on to the next.
    if (h == nullptr) return finish(1);
    _VEKAutoDrawData r;
    std::memset(&r, 0, sizeof(r));
    // The timed call works on its own result and clears it on each pass, so repeated runs do not
    // pile up point lists and r stays untouched.
    double ms = vekcli::TimeIt(
        [&] {
          _VEKAutoDrawData t;
          std::memset(&t, 0, sizeof(t));
          VEKAutoDrawProcess(h, s.points.data(), static_cast<unsigned>(s.points.size()), &t);
          VEKAutoDrawClearResult(h, &t);
        },
        options.quick ? 0 : 50);
    // This separate call gives the result that is shown. It must stay uncleared until the text and
    // the SVG are made, since both are given r and WriteSvg reads its points.
    int ret = VEKAutoDrawProcess(h, s.points.data(), static_cast<unsigned>(s.points.size()), &r);
    if (ret != 0) {
      std::fprintf(stderr, "autodraw: %s: process failed, ret %d\n", s.name.c_str(), ret);
      ++failures;
      continue;
    }
    // The number is the stroke's place in the list, counted from 1, so a stroke that failed leaves
    // a gap and the other files keep their names.
    const std::string file = "autodraw_" + std::to_string(n + 1) + ".svg";
    vek::VEKAutoDraw* object = static_cast<vek::VEKAutoDraw*>(h);
    const std::string network = !own_model             ? "the given model"
                                : s.cls == kTemplates ? "the template network"
                                                      : "a network answering class " + std::to_string(s.cls);
    std::printf("%s (%zu points, %s, %.3f ms):\n%s\n", s.name.c_str(), s.points.size(), network.c_str(), ms,
                object->VEKAutoDrawDateToString(r).c_str());
    if (r.type == VEKAUTODRAW_ELLIPSE) std::printf("orientation : %g\n", static_cast<double>(r.orientation));
    if (!WriteSvg(options.out_dir + "/" + file, s, r)) ++failures;
    std::printf("wrote %s\n", file.c_str());
    VEKAutoDrawClearResult(h, &r);
  }
  return finish(failures == 0 ? 0 : 1);
}
