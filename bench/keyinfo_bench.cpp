// The model inputs of key information extraction for a 49-character sentence (ideographs, Latin
// letters, digits, punctuation and spaces) over a 21,000-entry vocabulary, beside the floor of
// any per-character tokenizer: each character decoded with utf8proc_iterate and looked up in a
// hash table. Both give the same ids on this sentence.
#include <unistd.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_harness.h"
#include "tests/support/keyinfovocab.h"
#include "vek/vekkeyinfoextraction.h"
#include "vekcore/vekcore_context.h"
#include "vekcore/vekcore_engine.h"
#include "platform/core/vekcore_testhooks.h"

namespace {

// Measures how long a 49-character sentence takes to become model input ids, against a plain
// decode-and-look-up loop. Both rows share one Setup, built on first use, which holds the
// vocabulary, the feature running on an idle engine, and a hash table over the same lines. The
// feature's ids are compared with the reference ids before its timed loop starts, so it is timed
// only when the two agree. The length limit goes into the feature, the engine's dimensions and the
// reference's padding alike.
constexpr unsigned kMaxLen = 50;

// The sentence: "tomorrow 10:30, room 3 ..." in ideographs with Latin words, digits and punctuation.
std::string Sentence() {
  using vek::test::Utf8;
  // The pieces hold 4 + 6 + 3 + 1 + 1 + 13 + 10 + 6 + 1 + 4 = 49 characters in 87 bytes, as the 19
  // non-ASCII ones take three bytes each. Setup does not become ready at another count.
  std::string s;
  for (uint32_t cp : {0x4E0Eu, 0x4E8Cu, 0x4E0Au, 0x4E2Du}) s += Utf8(cp);
  s += "10:30 ";
  for (uint32_t cp : {0x4E00u, 0x4E09u, 0x4E03u}) s += Utf8(cp);
  s += "3" + Utf8(0xFF0C) + "Team Q3 plan ";
  for (uint32_t cp : {0x4E4Bu, 0x4E3Au, 0x4E86u, 0x4E8Eu, 0x4E1Au, 0x4E13u, 0x4E25u, 0x4E2Au, 0x4E30u, 0x4E34u}) s += Utf8(cp);
  s += "budget" + Utf8(0x3002) + " ok!";
  return s;
}

size_t CodePoints(const std::string& s) {
  size_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: U+4E0E is E4 B8 8E, and
  // only E4 adds one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Answers at once: the feature is timed only up to its inputs.
class IdleEngine : public vek::VEKEngine {
 public:
  VEKErrorCode_ DoProcess(float**, float**) override { return VEK_OK; }
  VEKErrorCode_ GetBlobDimension(const char*, int dims[4]) override {
    const int d[4] = {1, static_cast<int>(kMaxLen), static_cast<int>(kMaxLen), 8};
    // As a parameter dims is a pointer, so the size has to come from the local array.
    std::memcpy(dims, d, sizeof(d));
    return VEK_OK;
  }
  VEKErrorCode_ Config(const char*, const char*) override { return VEK_OK; }
  VEKErrorCode_ ClearCalcCache() override { return VEK_OK; }
};

struct Setup {
  std::string dir = "/tmp/vek_keyinfo_bench_" + std::to_string(::getpid());
  std::vector<std::string> lines = vek::test::KeyInfoVocab(21000);
  VEKHANDLE ctx = nullptr;
  vek::VEKKeyInfoExtraction ki;
  std::unordered_map<std::string, int> table;
  std::string sentence = Sentence();
  bool ready = false;

  Setup() {
    std::filesystem::create_directories(dir);
    vek::test::WriteKeyInfoVocab(dir + "/vocab.txt", lines);
    vek::SetModelEngineInterceptor([](const vek::ModelEngineRequest&, VEKErrorCode_* code, vek::VEKEngine** engine) {
      *engine = new IdleEngine;
      *code = VEK_OK;
      return true;
    });
    VEKInitParam_ param;
    VEKGetInitParam4CPU(1, &param);
    VEKInitialize(param, &ctx);
    ready = ki.Init(ctx, dir, 0, "", kMaxLen, 0) == VEK_OK;
    // The idle engine is meant for this Init alone, so the hook does not outlive it.
    vek::SetModelEngineInterceptor(nullptr);
    // An entry's id is its zero-based index in the vocabulary; a repeated entry would keep its
    // last index.
    for (size_t i = 0; i < lines.size(); ++i) table[lines[i]] = static_cast<int>(i);
    std::filesystem::remove_all(dir);
    if (CodePoints(sentence) != 49) {
      std::fprintf(stderr, "the sentence holds %zu characters, not 49\n", CodePoints(sentence));
      ready = false;
    }
  }

  // The reference: one decode and one hash look-up per character, the special ids around them.
  void Reference(std::vector<int>& ids) const {
    ids.push_back(table.at("[CLS]"));
    ids.push_back(table.at("[SOS]"));
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(sentence.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(sentence.size());
    while (left > 0) {
      utf8proc_int32_t cp;
      const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
      // A negative result marks invalid UTF-8 and ends the loop, which could not advance
      // otherwise.
      if (n <= 0) break;
      auto it = table.find(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
      // A character outside the vocabulary is dropped without an id.
      if (it != table.end()) ids.push_back(it->second);
      p += n;
      left -= n;
    }
    ids.push_back(table.at("[SEP]"));
    // With every character found, 2 + 49 + 1 = 52 ids already fill kMaxLen + 2; each character
    // dropped above leaves one place for [PAD].
    ids.resize(kMaxLen + 2, table.at("[PAD]"));
  }
};

Setup& Shared() {
  static Setup setup;
  return setup;
}

bool SameIds() {
  Setup& s = Shared();
  std::vector<int> ids, mask, positions, reference;
  int count = 0;
  if (s.ki.Preprocess(s.sentence.c_str(), ids, mask, positions, count) != VEK_OK) return false;
  s.Reference(reference);
  return ids == reference;
}

void PreprocessVek(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ready || !SameIds()) return state.SkipWithError("the two tokenizers disagree");
  std::vector<int> ids, mask, positions;
  int count = 0;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later runs can reuse the storage of the first.
    ids.clear();
    mask.clear();
    positions.clear();
    s.ki.Preprocess(s.sentence.c_str(), ids, mask, positions, count);
    benchmark::DoNotOptimize(ids.data());
  }
}
BENCHMARK(PreprocessVek)->Name("KeyInfoPreprocess/49chars/vek")->Unit(benchmark::kMicrosecond);

void PreprocessReference(benchmark::State& state) {
  Setup& s = Shared();
  if (!s.ready) return state.SkipWithError("set-up failed");
  std::vector<int> ids;
  for (auto _ : state) {
    ids.clear();
    s.Reference(ids);
    benchmark::DoNotOptimize(ids.data());
  }
}
BENCHMARK(PreprocessReference)->Name("KeyInfoPreprocess/49chars/reference")->Unit(benchmark::kMicrosecond);

const bool kLimits = [] {
  vekbench::ExpectRatio("KeyInfoPreprocess/49chars", "reference", 2.5);
  return true;
}();

}  // namespace
