// libFuzzer target: the sentence handed to key information extraction. Each input is read as a
// sentence by the model-input step of a feature object over the generated vocabulary (max_len 50,
// and 298 so that long sentences pass too), and by every step of the basic and word-piece
// tokenizers. The per-character path must give the pieces of the whole pipeline, and the model
// inputs must keep their sizes: max_len + 2 ids and mask values, max_len positions.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/keyinfovocab.h"
#include "vek/vekkeyinfoextraction.h"

namespace {

constexpr int kNoEngineMode = 29;  // Init builds the tokenizer and stops before the engine

void Seeds(const vekfuzz::SeedWriter& write) {
  using vek::test::Utf8;
  const std::string room = Utf8(0x4F1A) + Utf8(0x8BAE) + Utf8(0x5BA4);
  write("cjk", vekfuzz::ToBytes(Utf8(0x660E) + Utf8(0x5929) + "10:30" + room));
  write("latin", vekfuzz::ToBytes("Meeting at 9:45 in room 12, then lunch."));
  write("spaces", vekfuzz::ToBytes("  a\tb\r\nc " + Utf8(0xA0) + "d" + Utf8(0x3000) + "e  "));
  write("controls", vekfuzz::ToBytes(std::string("a\x01\x7f", 3) + Utf8(0x200B) + Utf8(0xFFFD) + Utf8(0xE000) + "b"));
  write("specials", vekfuzz::ToBytes("[SOS][UNK] [CLS]##a[SEP]"));
  write("accents", vekfuzz::ToBytes(Utf8(0xC9) + "e" + Utf8(0x0301) + Utf8(0xDF) + Utf8(0x1F600)));
  write("invalid", vekfuzz::ToBytes("ab\xC3(cd\xFF\xE4\xB8"));
  write("extension_planes", vekfuzz::ToBytes(Utf8(0x20001) + Utf8(0x2F801) + Utf8(0xF901) + Utf8(0x2A700)));
  write("long_word", vekfuzz::ToBytes(std::string(120, 'a')));
}
VEK_FUZZ_SEEDS(Seeds);

struct Objects {
  std::unique_ptr<vek::VEKKeyInfoExtraction> short_model, long_model;
  std::unique_ptr<vek::FullTokenizer> full;
  vek::BasicTokenizer lower{true, {"[UNK]", "[PAD]", "[CLS]", "[MASK]", "[SOS]", "[SPACE]"}};
  Objects() {
    const std::string dir = vekfuzz::ScratchDir() + "/model";
    std::filesystem::create_directories(dir);
    vek::test::WriteKeyInfoVocab(dir + "/vocab.txt", vek::test::KeyInfoVocab(3000));
    short_model.reset(new vek::VEKKeyInfoExtraction);
    long_model.reset(new vek::VEKKeyInfoExtraction);
    short_model->Init(nullptr, dir, 0, "", 50, kNoEngineMode);
    long_model->Init(nullptr, dir, 0, "", 298, kNoEngineMode);
    full.reset(new vek::FullTokenizer(dir + "/vocab.txt", false, {"[UNK]", "[PAD]", "[CLS]", "[MASK]", "[SOS]", "[SPACE]"}, 0));
  }
};

void CheckInputs(vek::VEKKeyInfoExtraction& ki, const std::string& text, size_t max_len) {
  std::vector<int> ids, mask, positions;
  int count = 0;
  const VEKErrorCode_ ret = ki.Preprocess(text.c_str(), ids, mask, positions, count);
  if (ret == VEK_OK) {
    if (ids.size() != max_len + 2 || mask.size() != max_len + 2 || positions.size() != max_len) std::abort();
    if (count < 1 || static_cast<size_t>(count) > max_len) std::abort();
  } else if (ret != VEK_ERR_TEXT_TOO_LONG || !ids.empty() || !mask.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Objects objects;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckInputs(*objects.short_model, text, 50);
  CheckInputs(*objects.long_model, text, 298);

  // The steps on their own, with and without lower-casing.
  vek::BasicTokenizer& lower = objects.lower;
  std::vector<std::string> pieces;
  lower.Tokenize(text, pieces);
  lower.RunSplitOnPunc(lower.RunStripAccents(lower.TokenizeChineseChars(text)), pieces);
  vek::WhitespaceTokenize(lower.CleanText(text), pieces);
  if (size > 0) vek::SplitString(text.substr(1), text.substr(0, 1));
  std::vector<std::string> wordpieces;
  objects.full->Tokenize(text, wordpieces);

  uint32_t cp = 0;
  for (size_t at = 0, n; (n = vek::test::DecodeUtf8(text, at, &cp)) > 0; at += n) {
    std::vector<std::string> fast, slow;
    objects.full->TokenizeCodePoint(text.data() + at, n, static_cast<int32_t>(cp), fast);
    objects.full->Tokenize(text.substr(at, n), slow);
    if (fast != slow || fast.size() > 1) std::abort();
  }
  return 0;
}
