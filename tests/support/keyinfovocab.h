// A generated "vocab.txt" for key information extraction, one token a line, its id the line
// number: the special tokens, printable ASCII (digits at ids 22..31), "##" pieces of the letters
// and digits, a few accented letters and CJK punctuation, a few characters that the tokenizer
// removes or turns into spaces (they must never come out as tokens), ideographs of the extension
// planes, then CJK ideographs from U+4E00 on until the vocabulary holds `size` lines.
//
//   auto lines = vek::test::KeyInfoVocab(21000);
//   vek::test::WriteKeyInfoVocab(dir.File("vocab.txt"), lines);
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vek {
namespace test {

// The UTF-8 form of one code point.
inline std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return s;
}

// Reads the code point at text[at] the strict way (no overlong forms, surrogates or values past
// U+10FFFF): its length, or 0 at the end or at an invalid sequence.
inline size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* cp) {
  if (at >= text.size()) return 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char b0 = byte(0);
  size_t n = 0;
  uint32_t v = 0, min = 0;
  if (b0 < 0x80) return *cp = b0, 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, v = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, v = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, v = b0 & 0x07, min = 0x10000;
  else return 0;
  if (at + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (byte(i) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

constexpr int kVocabFirstDigitId = 22;  // "0"; "9" is 31

inline std::vector<std::string> KeyInfoVocab(size_t size = 1000) {
  std::vector<std::string> lines = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "[SOS]", "[SPACE]"};
  for (char c = '!'; c <= '~'; ++c) lines.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) lines.push_back(std::string("##") + c);
  for (char c = 'A'; c <= 'Z'; ++c) lines.push_back(std::string("##") + c);
  for (char c = 'a'; c <= 'z'; ++c) lines.push_back(std::string("##") + c);
  for (const char* piece : {"the", "##ing", "meet", "##ing", "room", "to", "##day", "10", "##00"}) lines.push_back(piece);
  // Accented letters, CJK and fullwidth punctuation.
  for (uint32_t cp : {0xE9u, 0xFCu, 0xF1u, 0xDFu, 0x3001u, 0x3002u, 0xFF0Cu, 0xFF1Au, 0xFF01u, 0xFF1Fu, 0xFF08u,
                      0xFF09u, 0x300Cu, 0x300Du}) {
    lines.push_back(Utf8(cp));
  }
  // No-break space, ideographic space (space separators), zero-width space and a private-use
  // character (removed): present in the table, yet no text ever yields them.
  for (uint32_t cp : {0xA0u, 0x3000u, 0x200Bu, 0xE000u}) lines.push_back(Utf8(cp));
  // Ideographs of the extension planes and compatibility ideographs.
  for (uint32_t cp = 0x20000; cp < 0x20010; ++cp) lines.push_back(Utf8(cp));
  for (uint32_t cp = 0x2F800; cp < 0x2F808; ++cp) lines.push_back(Utf8(cp));
  for (uint32_t cp = 0xF900; cp < 0xF908; ++cp) lines.push_back(Utf8(cp));
  for (uint32_t cp = 0x4E00; lines.size() < size && cp <= 0x9FFF; ++cp) lines.push_back(Utf8(cp));
  return lines;
}

// The id of token in lines (the last line holding it), or -1.
inline int VocabId(const std::vector<std::string>& lines, const std::string& token) {
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i] == token) return static_cast<int>(i);
  }
  return -1;
}

// The lines joined by line feeds, with none after the last (so no empty token is entered).
inline bool WriteKeyInfoVocab(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out << '\n';
    out << lines[i];
  }
  return static_cast<bool>(out);
}

}  // namespace test
}  // namespace vek
