// Super resolution, video quality and windowed scoring on generated networks. The frame is
// enlarged twice: by a float network (bilinear enlargement, then the library's sharpening) and by
// an 8-bit quantised one (the four sub-pixel phases of the same enlargement, placed by the pixel
// shuffle). A model directory given with --model (or --input naming a directory) replaces the
// float network. Then a generated video, dark and then bright, is scored clip by clip, and a
// generated signal window by window.
#include <json/json.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "vek/vekfunc.h"
#include "vek/veklsqa.h"
#include "vek/vekrtvqa.h"
#include "vek/veksuperresolution.h"
#include "vekcore/vekcore.h"

namespace {

using vekcli::Graph;
using vekcli::Params;

// A file that cannot be opened leaves the stream in its failed state, so the insertion does
// nothing and the answer is false.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Float: bilinear enlargement of the luma plane.
bool WriteFloatModel(const std::string& dir) {
  Graph net;
  net.Input("luma");
  net.Layer("Resize", "enlarged", {"luma"}, Params({{"mode", "bilinear"}, {"scale", 2}}));
  Json::Value cfg(Json::objectValue);
  cfg["version"] = "vekcli-bilinear-1";
  // The two blob names must match the graph above: its input is luma and its last layer is
  // enlarged.
  cfg["input_blob"] = "luma";
  cfg["output_blob"] = "enlarged";
  cfg["model_name"] = "sr_float";
  cfg["sharp_mode"] = 1;
  return vekcli::WriteGraph(net, dir + "/sr_float") && WriteText(dir + "/config.json", cfg.toStyledString());
}

// 8-bit: one 3x3 convolution whose four outputs are the sub-pixel phases (dy, dx) of the same
// bilinear enlargement; its quantisation table keeps byte units.
bool WriteQuantisedModel(const std::string& dir) {
  // Row 0 is for the first of two output pixels, row 1 for the second. With pixel centres aligned,
  // they lie a quarter pixel before and after the source centre, so each takes 0.75 of the centre
  // and 0.25 of the neighbour on its side. Each row sums to 1, which keeps flat areas at their
  // level.
  const float taps[2][3] = {{0.25f, 0.75f, 0.f}, {0.f, 0.75f, 0.25f}};
  std::vector<float> weights;
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 3; ++r) {
      // k / 2 is dy and k % 2 is dx. For k = 1 (dy 0, dx 1) the centre weight is 0.75 * 0.75 =
      // 0.5625, the ones above and to the right 0.1875, the upper right corner 0.0625. The pushing
      // order k, r, c is the {4, 1, 3, 3} layout declared below.
      for (int c = 0; c < 3; ++c) weights.push_back(taps[k / 2][r] * taps[k % 2][c]);
    }
  }
  Graph net;
  net.Input("luma");
  // One pixel of padding on each side makes up for what the 3x3 kernel takes off, so each phase
  // keeps the input's size.
  net.Layer("Padding", "padded", {"luma"}, Params({{"pad", 1}, {"mode", "reflect"}}));
  net.Layer("Convolution", "phases", {"padded"}, Params({{"num_output", 4}, {"kernel", 3}}),
            {{{4, 1, 3, 3}, weights}, {{4}, {0.f, 0.f, 0.f, 0.f}}});
  Json::Value cfg(Json::objectValue);
  cfg["version"] = "vekcli-phases-1";
  cfg["input_blob"] = "luma";
  cfg["output_blob"] = "phases";
  cfg["model_name"] = "sr_qat";
  cfg["sharp_mode"] = 0;
  cfg["static_qat_model"] = 1;
  const char* table = R"({"format": "vek-quant", "input": {"scale": 1, "zero_point": 0}, "output": {"scale": 1, "zero_point": 0}})";
  return vekcli::WriteGraph(net, dir + "/sr_qat") && WriteText(dir + "/sr_qat_table.json", table) &&
         WriteText(dir + "/config.json", cfg.toStyledString());
}

// Part 1: 256 features, each the frame's mean normalised level; part 2: three heads whose grades
// lean towards 5 for bright clips and towards 1 for dark ones.
bool WriteQualityModel(const std::string& dir, int frames) {
  Graph part1;
  part1.Input("Input_0_0");
  part1.Layer("Pooling", "mean", {"Input_0_0"}, Params({{"pool", "ave"}, {"global", true}}));
  part1.Layer("Convolution", "Pooling_0_0", {"mean"}, Params({{"num_output", 256}, {"kernel", 1}}),
              {{{256, 3, 1, 1}, std::vector<float>(256 * 3, 1.f / 3)}, {{256}, std::vector<float>(256, 0.f)}});
  Graph part2;
  part2.Input("Input_0_0");
  // The frames come in as channels, as the {5, frames, 1, 1} weights below require, so global
  // pooling leaves one mean value per frame.
  part2.Layer("Pooling", "clip", {"Input_0_0"}, Params({{"pool", "ave"}, {"global", true}}));
  std::vector<float> lean;
  for (int k = 0; k < 5; ++k) {
    // Dividing by frames makes the logits follow the clip's mean level m, whatever its length:
    // summed over the frames they are 2 * (k - 2) * m. With 8 frames the weights are -0.5, -0.25,
    // 0, 0.25 and 0.5, giving -4m to 4m. A positive m favours the last grade, a negative one the
    // first, and 0 leaves all five equal.
    for (int f = 0; f < frames; ++f) lean.push_back((k - 2) * 2.0f / frames);
  }
  Json::Value heads(Json::arrayValue);
  std::vector<std::string> names;
  for (int h = 0; h < 3; ++h) {
    std::string name = "head" + std::to_string(h);
    part2.Layer("Convolution", name + "_logits", {"clip"}, Params({{"num_output", 5}, {"kernel", 1}}),
                {{{5, frames, 1, 1}, lean}, {{5}, std::vector<float>(5, 0.f)}});
    Json::Value shape(Json::arrayValue);
    // Puts the five grades on axis 2, the axis the softmax then normalises over.
    for (int d : {1, 1, 5, 1}) shape.append(d);
    part2.Layer("Reshape", name + "_column", {name + "_logits"}, Params({{"shape", shape}}));
    part2.Layer("Softmax", name, {name + "_column"}, Params({{"axis", 2}}));
    names.push_back(name);
  }
  part2.Layer("Concat", "Concat_6_0", names, Json::Value(Json::objectValue));
  return vekcli::WriteGraph(part1, dir + "/RTVQA_v2_part1") && vekcli::WriteGraph(part2, dir + "/RTVQA_v2_part2");
}

// The windowed scorer: each frame's score is its mean.
bool WriteSignalModel(const std::string& base, int frame_len, int frames) {
  // Frames overlap by half, so 4 frames of 16 samples have a hop of 8 and a window of (4 + 1) * 8
  // = 40. Row f weighs samples 8f to 8f + 15 by 1/16, and the last row ends at 39, the window's
  // last sample. An odd frame_len would lose a sample to the halving.
  const int hop = frame_len / 2, window = (frames + 1) * hop;
  std::vector<float> weights(static_cast<size_t>(frames) * window, 0.f);
  for (int f = 0; f < frames; ++f) {
    for (int j = f * hop; j < f * hop + 2 * hop; ++j) weights[static_cast<size_t>(f) * window + j] = 1.f / (2 * hop);
  }
  Graph net;
  net.Input("Input_1");
  net.Layer("InnerProduct", "Linear_4", {"Input_1"}, Params({{"num_output", frames}}),
            {{{frames, window}, weights}, {{frames}, std::vector<float>(frames, 0.f)}});
  return vekcli::WriteGraph(net, base);
}

bool WriteNV12AsPPM(const std::string& path, std::vector<unsigned char>& nv12, int w, int h) {
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  vek::CvtColor(nv12.data(), VEKIMGFMT_NV12, rgb.data(), VEKIMGFMT_RGB, w, h);
  return vekcli::WritePPM(path, rgb.data(), w, h);
}

// Answers 0 or 1 for the caller to add up. The output size comes from the create call through ow
// and oh, so it has to succeed before the buffer can be sized.
int Enlarge(VEKHANDLE ctx, const std::string& model_dir, int mode, std::vector<unsigned char>& nv12, int w, int h,
            const std::string& out_path, bool quick) {
  VEKHANDLE sr = nullptr;
  int ow = 0, oh = 0;
  VEKErrorCode_ ret = VEKSuperResolutionCreateLocal(ctx, model_dir.c_str(), mode, w, h, &ow, &oh, &sr);
  if (ret != VEK_OK) {
    std::printf("   %s: not created (%d)\n", model_dir.c_str(), ret);
    return 1;
  }
  std::vector<unsigned char> out(static_cast<size_t>(ow) * oh * 3 / 2);
  // The lambda stores each run's code in ret, so the test below sees the last one.
  double ms = vekcli::TimeIt([&] { ret = VEKSuperResolutionDoProcess(sr, nv12.data(), VEKIMGFMT_NV12, out.data()); },
                             quick ? 0 : 300);
  // Released before the result is tested, so the failing path gives the handle back too.
  VEKSuperResolutionDestroy(sr);
  if (ret != VEK_OK || !WriteNV12AsPPM(out_path, out, ow, oh)) {
    std::printf("   %s: failed (%d)\n", model_dir.c_str(), ret);
    return 1;
  }
  std::printf("   %dx%d -> %dx%d in %.2f ms -> %s\n", w, h, ow, oh, ms, out_path.c_str());
  return 0;
}

// A video of `frames` frames of the picture, dimmed to `level` (0..1).
double ScoreVideo(VEKHANDLE scorer, const std::vector<unsigned char>& rgb, int w, int h, float level, int frames) {
  std::vector<unsigned char> dim(rgb.size()), nv12(static_cast<size_t>(w) * h * 3 / 2);
  double sum = 0;
  int clips = 0;
  for (int f = 0; f < frames; ++f) {
    // A slight flicker with a period of four frames: the factor climbs from 0.9 to 1.0 of level,
    // so 0.25 runs from 0.225 to 0.25. It peaks at level itself, which keeps the products within a
    // byte for levels up to 1.
    const float l = level * (0.9f + 0.1f * static_cast<float>(f % 4) / 3);
    for (size_t i = 0; i < rgb.size(); ++i) dim[i] = static_cast<unsigned char>(rgb[i] * l);
    vek::CvtColor(dim.data(), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, w, h);
    unsigned char has = 0;
    float score = 0;
    if (VEKRtvqaDoProcess(scorer, nv12.data(), w, h, VEKIMGFMT_NV12, &has, &score) != VEK_OK) return -1;
    // Not each frame brings a score; has marks the calls that do, and only those enter the mean.
    if (has) {
      std::printf("   clip %d at level %.2f: score %.3f\n", ++clips, level, score);
      sum += score;
    }
  }
  // -1 stands for a video without a score as well as for a failed call, and the caller tests for a
  // negative mean.
  return clips > 0 ? sum / clips : -1;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

VEKCLI_DEMO(superres, "2x super resolution (float and 8-bit), video-quality and signal scores") {
  int w = 640, h = 360;
  std::vector<unsigned char> rgb = vekcli::InputOrSample(options, w, h);
  w &= ~1;
  h &= ~1;
  std::vector<unsigned char> nv12(static_cast<size_t>(w) * h * 3 / 2);
  vek::CvtColor(rgb.data(), VEKIMGFMT_RGB, nv12.data(), VEKIMGFMT_NV12, w, h);
  vekcli::WritePPM(options.out_dir + "/superres_input.ppm", rgb.data(), w, h);

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  int failures = 0;

  // --model wins over a directory given as --input; if neither is there, the empty string leads to
  // the generated network.
  std::string float_dir = !options.model_dir.empty() ? options.model_dir : IsDirectory(options.input) ? options.input : "";
  if (float_dir.empty()) {
    float_dir = options.out_dir + "/superres_float_model";
    ::mkdir(float_dir.c_str(), 0755);
    // A failed write is counted, but Enlarge is still tried and may count a second failure.
    if (!WriteFloatModel(float_dir)) ++failures;
  }
  std::printf("   float network, sharpened (%s)\n", float_dir.c_str());
  failures += Enlarge(ctx, float_dir, 0, nv12, w, h, options.out_dir + "/superres_float.ppm", options.quick);

  const std::string qat_dir = options.out_dir + "/superres_qat_model";
  ::mkdir(qat_dir.c_str(), 0755);
  if (!WriteQuantisedModel(qat_dir)) ++failures;
  std::printf("   8-bit network through the pixel shuffle (running mode 42)\n");
  failures += Enlarge(ctx, qat_dir, 42, nv12, w, h, options.out_dir + "/superres_qat.ppm", options.quick);

  // This number is built into the shape of the second network's weights and also passed to
  // VEKRtvqaCreate, so both have to come from the same constant.
  const int frames_per_clip = 8;
  const std::string vq_dir = options.out_dir + "/rtvqa_model";
  ::mkdir(vq_dir.c_str(), 0755);
  VEKHANDLE scorer = nullptr;
  if (!WriteQualityModel(vq_dir, frames_per_clip) ||
      VEKRtvqaCreate(ctx, vq_dir.c_str(), 0, 0, frames_per_clip, &scorer) != VEK_OK) {
    std::printf("   video-quality scorer not created\n");
    ++failures;
  } else {
    std::printf("   video quality, clips of %d frames:\n", frames_per_clip);
    // Whole clips only (8 or 24 frames): both videos go through the same scorer, and a part clip
    // left by the dark one would mix with the first bright frames.
    const int frames = options.quick ? frames_per_clip : 3 * frames_per_clip;
    double dark = ScoreVideo(scorer, rgb, w, h, 0.25f, frames);
    double bright = ScoreVideo(scorer, rgb, w, h, 1.0f, frames);
    std::printf("   mean score: dark video %.3f, bright video %.3f\n", dark, bright);
    if (dark < 0 || bright < 0) ++failures;
    VEKRtvqaDestoy(scorer);
  }

  const std::string signal_base = options.out_dir + "/lsqa_signal";
  const int frame_len = 16, frame_count = 4;
  VEKHANDLE lsqa = nullptr;
  // The writer gets the path without an extension, the create call the .json and .bin beside it.
  // The || keeps the scorer from being created when the network was not written.
  if (!WriteSignalModel(signal_base, frame_len, frame_count) ||
      VEKLSQACreate(ctx, 0, (signal_base + ".json").c_str(), (signal_base + ".bin").c_str(), "", frame_len, frame_count,
                    &lsqa) != VEK_OK) {
    std::printf("   signal scorer not created\n");
    ++failures;
  } else {
    // A slow rise with a ripple, handed over in pieces of 25 samples.
    std::vector<float> signal(options.quick ? 200 : 1000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.01f * i + std::sin(0.7f * i);
    std::printf("   signal of %zu samples, frames of %d, %d per window:", signal.size(), frame_len, frame_count);
    size_t scored = 0;
    // 25 is no multiple of the hop of 8, so the pieces cut across frame borders. It does divide
    // both signal lengths, 200 and 1000, so the last piece ends exactly at the end of the vector.
    for (size_t at = 0; at < signal.size(); at += 25) {
      bool has = false;
      float* scores = nullptr;
      unsigned count = 0;
      if (VEKLSQADoProcess(lsqa, signal.data() + at, 25, &has, &scores, &count) != VEK_OK) {
        ++failures;
        break;
      }
      // scored runs on across calls, so only the first 12 scores of the whole signal are printed
      // while all are counted.
      for (unsigned i = 0; i < count; ++i, ++scored) {
        if (scored < 12) std::printf(" %.2f", scores[i]);
      }
      // Called after the scores have been printed, as they are read straight from this buffer; a
      // call that gave no scores passes null.
      VEKLSQAFreeResultBuff(count > 0 ? scores : nullptr);
    }
    std::printf("%s (%zu scores)\n", scored > 12 ? " ..." : "", scored);
    VEKLSQADestroy(lsqa);
  }
  // Comes last, after the handles created from ctx have been destroyed.
  VEKUninitialize(ctx);
  return failures == 0 ? 0 : 1;
}
