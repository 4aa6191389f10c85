// libFuzzer target: the "vocab.txt" of key information extraction. The input up to its first NUL
// byte is the vocabulary file; the bytes after it (or a fixed sentence) are tokenized with it,
// whole and character by character. The per-character path must give the pieces of the whole
// pipeline for every character, and every piece must get an id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "support/keyinfovocab.h"
#include "vek/vekkeyinfoextraction.h"

namespace {

const std::vector<std::string>& NeverSplit() {
  static const std::vector<std::string> list = {"[UNK]", "[PAD]", "[CLS]", "[MASK]", "[SOS]", "[SPACE]"};
  return list;
}

std::string Lines(const std::vector<std::string>& lines, const char* end) {
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

void Seeds(const vekfuzz::SeedWriter& write) {
  using vek::test::Utf8;
  const std::string sentence = "ab 1" + Utf8(0x4E00) + Utf8(0x4E01) + ",##x\t" + Utf8(0xA0) + "[SOS]";
  auto emit = [&](const std::string& name, const std::string& vocab) {
    vekfuzz::Bytes bytes = vekfuzz::ToBytes(vocab);
    bytes.push_back(0);
    vekfuzz::Append(bytes, vekfuzz::ToBytes(sentence));
    write(name, bytes);
  };
  const std::vector<std::string> small = vek::test::KeyInfoVocab(300);
  emit("generated", Lines(small, "\n"));
  emit("crlf", Lines(small, "\r\n"));
  emit("padded", "  [UNK]  \n\t[PAD]\nab\n##c\n##c\n" + Utf8(0x4E00) + " \n");
  emit("invalid_utf8", "[UNK]\n\xC3(\n\xFF\xFE\nab\xE4\xB8\n");
  emit("no_line_feed", "[UNK]");
  emit("empty", "");
  write("vocab_only", vekfuzz::ToBytes(Lines(small, "\n")));
}
VEK_FUZZ_SEEDS(Seeds);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string vocab;
  vekfuzz::Bytes rest;
  vekfuzz::SplitAtNul(data, size, vocab, rest);
  const std::string sentence = rest.empty() ? std::string("ab 1,x") : std::string(rest.begin(), rest.end());
  const std::string path =
      vekfuzz::ScratchFile(reinterpret_cast<const uint8_t*>(vocab.data()), vocab.size(), "vocab.txt");
  vek::FullTokenizer full(path, false, NeverSplit(), 0);

  std::vector<std::string> whole;
  full.Tokenize(sentence, whole);
  uint32_t cp = 0;
  for (size_t at = 0, n; (n = vek::test::DecodeUtf8(sentence, at, &cp)) > 0; at += n) {
    std::vector<std::string> fast, slow;
    full.TokenizeCodePoint(sentence.data() + at, n, static_cast<int32_t>(cp), fast);
    full.Tokenize(sentence.substr(at, n), slow);
    if (fast != slow || fast.size() > 1) std::abort();
  }
  std::vector<int> ids;
  const bool converted = full.ConvertTokensToIds(whole, ids);
  if (converted != (whole.size() <= 300) || ids.size() != (converted ? whole.size() : 0)) std::abort();
  return 0;
}
