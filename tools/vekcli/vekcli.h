// vekcli: the demo program. Each feature adds one file with a demo that runs the feature on real
// inputs and writes what a user would look at into the output directory.
//   VEKCLI_DEMO(colour, "convert a frame between pixel formats") { ...; return 0; }
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vekcli {

struct Options {
  std::string out_dir;    // where demos write their results
  std::string input;      // optional input file given with --input
  std::string model_dir;  // optional model directory given with --model (demos generate one otherwise)
  bool quick = false;     // short runs (CI)
  std::map<std::string, std::string> params;  // --param NAME=VALUE, read by the demos that take them

  // The parameter as an int, or fallback when it is absent or not a number.
  int Int(const std::string& name, int fallback) const;
};

using DemoFn = std::function<int(const Options&)>;

struct Demo {
  std::string name;
  std::string summary;
  DemoFn run;
};

std::vector<Demo>& Demos();

struct Register {
  Register(const char* name, const char* summary, DemoFn fn) { Demos().push_back({name, summary, std::move(fn)}); }
};

// Image files the demos read and write (binary PPM / PGM), and a synthetic scene to run on when
// no --input is given.
bool WritePPM(const std::string& path, const unsigned char* rgb, int w, int h);
bool WritePGM(const std::string& path, const unsigned char* gray, int w, int h);
bool ReadPPM(const std::string& path, std::vector<unsigned char>& rgb, int& w, int& h);
std::vector<unsigned char> SampleImage(int w, int h);
// The --input image when it is a readable PPM (w, h set from it), else SampleImage(w, h).
std::vector<unsigned char> InputOrSample(const Options& options, int& w, int& h);

// A line of square dots (2 * radius + 1 pixels wide) from (x0, y0) to (x1, y1) in an RGB picture;
// what falls outside the picture is left out.
void DrawLine(std::vector<unsigned char>& rgb, int w, int h, float x0, float y0, float x1, float y1,
              const unsigned char colour[3], int radius);

// A picture or video file as packed RGB: a PPM, or the first frame of anything the media decoders
// open (jpg, png, bmp, mp4, mov), scaled down to at most max_side pixels on its longer side (even
// sizes). False when it does not decode.
bool DecodePicture(const std::string& path, int max_side, std::vector<unsigned char>& rgb, int& w, int& h);
// A contact sheet: rows x columns cells of cw x ch RGB on a dark background with 8-pixel gaps.
struct Sheet {
  Sheet(int rows, int columns, int cw, int ch)
      : cw(cw), ch(ch), w(columns * cw + (columns + 1) * kGap), h(rows * ch + (rows + 1) * kGap),
        rgb(static_cast<size_t>(w) * h * 3, 32) {}
  void Put(int row, int column, const unsigned char* cell) {
    const int x0 = kGap + column * (cw + kGap), y0 = kGap + row * (ch + kGap);
    for (int y = 0; y < ch; ++y) {
      const unsigned char* from = cell + static_cast<size_t>(y) * cw * 3;
      std::copy(from, from + static_cast<size_t>(cw) * 3, &rgb[(static_cast<size_t>(y0 + y) * w + x0) * 3]);
    }
  }
  static constexpr int kGap = 8;
  int cw, ch, w, h;
  std::vector<unsigned char> rgb;
};

// Runs fn repeatedly for about budget_ms (at least once) and answers the mean time per run in ms.
double TimeIt(const std::function<void()>& fn, double budget_ms);

}  // namespace vekcli

#define VEKCLI_DEMO(id, summary)                                             \
  static int vekcli_demo_##id(const vekcli::Options& options);               \
  static vekcli::Register vekcli_register_##id(#id, summary, vekcli_demo_##id); \
  static int vekcli_demo_##id(const vekcli::Options& options)
