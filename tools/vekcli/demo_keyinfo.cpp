// Key information extraction on a generated model: the vocabulary of the test suite and a span
// network that marks every run of digits and colons "time". The network finds each character's
// token through the positions input, tells digits and colons by the band of ids they hold in the
// vocabulary (ReLU steps on the id), leaves out characters that give no token (spaces), and scores
// a run of n such characters 1.5 n - 0.5, more than any split of it or any longer span. A model directory given with
// --model replaces the generated one. Sentences come from --input (UTF-8, one a line) or are
// built in; every answer is printed and written to keyinfo.jsonl.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/keyinfovocab.h"
#include "tools/vekcli/vekcli.h"
#include "tools/vekcli/vekcli_graph.h"
#include "vek/vekkeyinfoextraction.h"
#include "vekcore/vekcore.h"

namespace {

using vekcli::Graph;
using vekcli::Params;

constexpr int kL = 50;       // max_len: positions and tokens of a sentence
constexpr int kClasses = 3;  // "O", "location", "time"
constexpr int kTime = 2;
constexpr int kSeq = kL + 2;
// Ids of "0".."9" and ":" in the generated vocabulary.
constexpr int kBandLow = vek::test::kVocabFirstDigitId;
constexpr int kBandHigh = kBandLow + 10;

Json::Value Shape(std::initializer_list<int> dims) {
  Json::Value list(Json::arrayValue);
  for (int d : dims) list.append(d);
  return list;
}

std::vector<float> Zeros(size_t n) { return std::vector<float>(n, 0.f); }

// One inner product; weights [outputs][inputs].
void Dense(Graph& net, const std::string& name, const std::string& bottom, int outputs, int inputs,
           std::vector<float> weights, std::vector<float> bias) {
  net.Layer("InnerProduct", name, {bottom}, Params({{"num_output", outputs}}),
            {{{outputs, inputs}, std::move(weights)}, {{outputs}, std::move(bias)}});
}

bool WriteModel(const std::string& dir) {
  std::filesystem::create_directories(dir);
  if (!vek::test::WriteKeyInfoVocab(dir + "/vocab.txt", vek::test::KeyInfoVocab(21000))) return false;
  Graph net;
  net.Input("Input_0_0");  // ids {1, 52, 1, 1}
  net.Input("Input_1_0");  // mask {1, 1, 1, 52}
  net.Input("Input_2_0");  // positions {1, 50, 1, 1}
  net.Layer("Reshape", "mask_column", {"Input_1_0"}, Params({{"shape", Shape({1, -1, 1, 1})}}));
  net.Layer("Eltwise", "ids", {"Input_0_0", "mask_column"}, Params({{"operation", "prod"}}));

  // band[t] = 1 when id t is a digit or a colon: relu(id - low + 1) - relu(id - low)
  // - relu(id - high) + relu(id - high - 1) on whole ids.
  {
    std::vector<float> w = Zeros(4 * kSeq * kSeq), b(4 * kSeq);
    const float offsets[4] = {1.f - kBandLow, -static_cast<float>(kBandLow), -static_cast<float>(kBandHigh),
                              -1.f - kBandHigh};
    for (int t = 0; t < kSeq; ++t) {
      for (int k = 0; k < 4; ++k) {
        w[static_cast<size_t>(4 * t + k) * kSeq + t] = 1.f;
        b[4 * t + k] = offsets[k];
      }
    }
    Dense(net, "band_steps", "ids", 4 * kSeq, kSeq, w, b);
    net.Layer("ReLU", "band_relu", {"band_steps"});
    std::vector<float> c = Zeros(kSeq * 4 * kSeq);
    const float signs[4] = {1.f, -1.f, -1.f, 1.f};
    for (int t = 0; t < kSeq; ++t) {
      for (int k = 0; k < 4; ++k) c[static_cast<size_t>(t) * 4 * kSeq + 4 * t + k] = signs[k];
    }
    Dense(net, "band", "band_relu", kSeq, 4 * kSeq, c, Zeros(kSeq));
  }

  // hat[i][t] = 1 when character i's first token is at sequence index t:
  // relu(p - t + 1) - 2 relu(p - t) + relu(p - t - 1).
  const int pairs = kL * kSeq;
  {
    const float shifts[3] = {1.f, 0.f, -1.f};
    const char* names[3] = {"hat_a", "hat_b", "hat_c"};
    for (int k = 0; k < 3; ++k) {
      std::vector<float> w = Zeros(static_cast<size_t>(pairs) * kL), b(pairs);
      for (int i = 0; i < kL; ++i) {
        for (int t = 0; t < kSeq; ++t) {
          w[static_cast<size_t>(i * kSeq + t) * kL + i] = 1.f;
          b[i * kSeq + t] = shifts[k] - static_cast<float>(t);
        }
      }
      Dense(net, std::string(names[k]) + "_pre", "Input_2_0", pairs, kL, w, b);
      net.Layer("ReLU", names[k], {std::string(names[k]) + "_pre"});
    }
    Json::Value coeffs(Json::arrayValue);
    for (float v : {1.f, -2.f, 1.f}) coeffs.append(v);
    net.Layer("Eltwise", "hat", {"hat_a", "hat_b", "hat_c"}, Params({{"operation", "sum"}, {"coeffs", coeffs}}));
  }

  // digit[i] = sum over t of hat[i][t] * band[t]: the band of character i's token.
  {
    std::vector<float> spread = Zeros(static_cast<size_t>(pairs) * kSeq);
    for (int i = 0; i < kL; ++i) {
      for (int t = 0; t < kSeq; ++t) spread[static_cast<size_t>(i * kSeq + t) * kSeq + t] = 1.f;
    }
    Dense(net, "band_per_pair", "band", pairs, kSeq, spread, Zeros(pairs));
    net.Layer("Eltwise", "picked", {"hat", "band_per_pair"}, Params({{"operation", "prod"}}));
    std::vector<float> sum = Zeros(static_cast<size_t>(kL) * pairs);
    for (int i = 0; i < kL; ++i) {
      for (int t = 0; t < kSeq; ++t) sum[static_cast<size_t>(i) * pairs + i * kSeq + t] = 1.f;
    }
    Dense(net, "digit", "picked", kL, pairs, sum, Zeros(kL));
  }

  // A character gives a token when the next one starts later: relu(d) - relu(d - 1) with
  // d = p[i + 1] - p[i] (past the last position, the padding value 51).
  {
    std::vector<float> w = Zeros(2 * kL * kL), b(2 * kL);
    for (int k = 0; k < 2; ++k) {
      for (int i = 0; i < kL; ++i) {
        const size_t row = static_cast<size_t>(k * kL + i) * kL;
        w[row + i] = -1.f;
        if (i + 1 < kL) w[row + i + 1] = 1.f;
        b[k * kL + i] = (i + 1 < kL ? 0.f : static_cast<float>(kL + 1)) - static_cast<float>(k);
      }
    }
    Dense(net, "gaps", "Input_2_0", 2 * kL, kL, w, b);
    net.Layer("ReLU", "gaps_relu", {"gaps"});
    std::vector<float> c = Zeros(kL * 2 * kL);
    for (int i = 0; i < kL; ++i) {
      c[static_cast<size_t>(i) * 2 * kL + i] = 1.f;
      c[static_cast<size_t>(i) * 2 * kL + kL + i] = -1.f;
    }
    Dense(net, "has_token", "gaps_relu", kL, 2 * kL, c, Zeros(kL));
    net.Layer("Eltwise", "timed", {"digit", "has_token"}, Params({{"operation", "prod"}}));
  }

  // Span logits: "O" 0 for one character and -n for n; "time" 6 per timed character minus
  // 4.5 n + 0.5: 1.5 n - 0.5 for a run of n timed characters, and far less once the span takes
  // in anything else. "location" never.
  {
    const int outputs = kL * kL * kClasses;
    std::vector<float> w = Zeros(static_cast<size_t>(outputs) * kL), b(outputs, -10.f);
    for (int s = 0; s < kL; ++s) {
      for (int e = 0; e < kL; ++e) {
        const int base = (s * kL + e) * kClasses;
        const int n = e - s + 1;
        if (n < 1) {
          b[base] = -100.f;
          continue;
        }
        b[base] = n == 1 ? 0.f : -static_cast<float>(n);
        b[base + kTime] = -4.5f * n - 0.5f;
        for (int i = s; i <= e; ++i) w[static_cast<size_t>(base + kTime) * kL + i] = 6.f;
      }
    }
    Dense(net, "span_logits", "timed", outputs, kL, w, b);
    net.Layer("Reshape", "Linear_73_0", {"span_logits"}, Params({{"shape", Shape({1, kL, kL, kClasses})}}));
  }
  return vekcli::WriteGraph(net, dir + "/lua");
}

std::vector<std::string> BuiltInSentences() {
  using vek::test::Utf8;
  auto cjk = [](std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t cp : cps) s += Utf8(cp);
    return s;
  };
  return {
      // "tomorrow morning 10:30, meeting in room 3"
      cjk({0x660E, 0x5929, 0x4E0A, 0x5348}) + "10:30" + cjk({0x5728}) + "3" + cjk({0x53F7, 0x4F1A, 0x8BAE, 0x5BA4}),
      "Meeting at 9:45 in room 12, then lunch.",
      // "afternoon 3 o'clock, discuss the Q3 budget"
      cjk({0x4E0B, 0x5348}) + "3" + cjk({0x70B9, 0xFF0C, 0x8BA8, 0x8BBA}) + "Q3" + cjk({0x9884, 0x7B97}),
      // "no time given"
      cjk({0x6CA1, 0x6709, 0x65F6, 0x95F4}),
      "",
  };
}

bool ReadSentences(const std::string& path, std::vector<std::string>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return true;
}

}  // namespace

VEKCLI_DEMO(keyinfo, "tag the time spans of sentences with a generated vocabulary and span model") {
  std::vector<std::string> sentences;
  if (!options.input.empty()) {
    if (!ReadSentences(options.input, sentences)) {
      std::fprintf(stderr, "keyinfo: cannot read %s\n", options.input.c_str());
      return 2;
    }
  } else {
    sentences = BuiltInSentences();
  }
  const std::string model_dir = options.model_dir.empty() ? options.out_dir + "/keyinfo_model" : options.model_dir;
  if (options.model_dir.empty() && !WriteModel(model_dir)) {
    std::fprintf(stderr, "keyinfo: cannot write the model into %s\n", model_dir.c_str());
    return 1;
  }

  VEKInitParam_ init;
  VEKHANDLE ctx = nullptr;
  VEKGetInitParam4CPU(1, &init);
  if (VEKInitialize(init, &ctx) != VEK_OK) return 1;
  VEKHANDLE ki = nullptr;
  int ret = VEKKeyInfoExtractionCreate(ctx, model_dir.c_str(), 0, "", kL, 0, &ki);
  if (ret != VEK_OK) {
    std::fprintf(stderr, "keyinfo: create failed, ret %d\n", ret);
    VEKUninitialize(ctx);
    return 1;
  }
  const std::string out_path = options.out_dir + "/keyinfo.jsonl";
  std::ofstream out(out_path, std::ios::trunc);
  int answered = 0, failures = 0;
  for (const std::string& sentence : sentences) {
    char* json = nullptr;
    ret = VEKKeyInfoExtractionProcess(ki, sentence.c_str(), &json);
    std::printf("  \"%s\"\n", sentence.c_str());
    if (ret != VEK_OK) {
      std::printf("    refused, ret %d%s\n", ret, ret == VEK_ERR_TEXT_TOO_LONG ? " (longer than the model takes)" : "");
      if (ret != VEK_ERR_TEXT_TOO_LONG) ++failures;
      continue;
    }
    std::printf("    %s\n", json);
    out << json << '\n';
    ++answered;
  }
  const double ms = vekcli::TimeIt(
      [&] {
        char* json = nullptr;
        VEKKeyInfoExtractionProcess(ki, sentences.empty() ? "" : sentences[0].c_str(), &json);
      },
      options.quick ? 1 : 200);
  VEKKeyInfoExtractionDestroy(ki);
  VEKUninitialize(ctx);
  out.close();
  std::printf("keyinfo: %d of %zu sentences answered, %.3f ms per sentence; wrote %s\n", answered, sentences.size(), ms,
              out_path.c_str());
  return failures == 0 && out ? 0 : 1;
}
