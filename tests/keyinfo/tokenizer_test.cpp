// The tokenizer of key information extraction: vocabulary loading, cleaning, the basic split,
// word pieces, ids, and the model inputs of a sentence.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "keyinfo_fixtures.h"
#include "support/logcapture.h"

namespace {

using vek::test::Utf8;
using Tokens = std::vector<std::string>;

constexpr int kNoEngineMode = 29;  // Init builds the tokenizer and stops before the engine

// "[SEP]" is absent here, so the punctuation split breaks it into "[", "SEP", "]" while the six
// listed texts pass through whole. The order matters too, since one test compares the tokenizer's
// own list with this one as vectors.
const std::vector<std::string>& NeverSplit() {
  static const std::vector<std::string> list = {"[UNK]", "[PAD]", "[CLS]", "[MASK]", "[SOS]", "[SPACE]"};
  return list;
}

std::string WriteFile(const vek::test::TempDir& dir, const std::string& name, const std::string& bytes) {
  return dir.Write(name, bytes);
}

// Holds what one Preprocess call produced. The count starts at -1, which no real character count
// equals, so a call that leaves it unset shows up in a comparison.
struct Inputs {
  int code = -1;
  std::vector<int> ids, mask, positions;
  int count = -1;
};

// Make must run before Run and Id, because both pointers are null until then. Calling Make again
// within one test replaces the vocabulary directory and the extraction object, but log_ goes on
// collecting.
class Preprocessing : public testing::Test {
 protected:
  // VEK_ERR_NOT_SUPPORTED is the expected outcome here: Init gets as far as the tokenizer, which
  // is all that Preprocess needs. A failing ASSERT returns from this helper only, and the calling
  // test carries on.
  void Make(unsigned max_len, std::vector<std::string> lines = vek::test::KeyInfoVocab()) {
    model_.reset(new vek::test::KeyInfoModelDir(std::move(lines)));
    ki_.reset(new vek::VEKKeyInfoExtraction);
    ASSERT_EQ(ki_->Init(nullptr, model_->path(), 0, "", max_len, kNoEngineMode), VEK_ERR_NOT_SUPPORTED);
  }
  // Each call starts from fresh, empty vectors, so a test that finds ids or mask empty knows that
  // this call left nothing in them.
  Inputs Run(const std::string& text) {
    Inputs in;
    in.code = ki_->Preprocess(text.c_str(), in.ids, in.mask, in.positions, in.count);
    return in;
  }
  int Id(const std::string& token) const { return model_->Id(token); }

  std::unique_ptr<vek::test::KeyInfoModelDir> model_;
  std::unique_ptr<vek::VEKKeyInfoExtraction> ki_;
  vek::test::LogCapture log_;
};

// ---- splitting at spaces ----

TEST(KeyInfoSplit, SplitStringKeepsEmptyPieces) {
  // A text with n delimiters gives n + 1 pieces: "a--b--" has two, hence "a", "b" and a last empty
  // piece. An empty text is one empty piece, and an empty delimiter leaves the text whole.
  struct Case {
    std::string text, delimiter;
    Tokens pieces;
  } cases[] = {
      {"a b", " ", {"a", "b"}},   {"a  b", " ", {"a", "", "b"}}, {"", " ", {""}},
      {"a ", " ", {"a", ""}},     {" a", " ", {"", "a"}},        {"a--b--", "--", {"a", "b", ""}},
      {"abc", "", {"abc"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vek::SplitString(c.text, c.delimiter), c.pieces) << "[" << c.text << "]";
}

// The four strips run once each, in order. For " \t a b \t " they leave "\t a b \t ", " a b \t ",
// " a b \t" and finally " a b ", whose outer spaces then give the empty first and last pieces.
TEST(KeyInfoSplit, WhitespaceTokenizeStripsSpacesThenTabs) {
  struct Case {
    std::string text;
    Tokens pieces;
  } cases[] = {
      {"a b", {"a", "b"}},
      {"  a  b  ", {"a", "", "b"}},
      // Leading spaces, then leading tabs, then trailing spaces, then trailing tabs: what lies
      // beyond stays.
      {" \t a b \t ", {"", "a", "b", ""}},
      {"\t \ta", {"", "\ta"}},
      {" ", {""}},
  };
  for (const Case& c : cases) {
    // The old entry must vanish: the result replaces the vector's content, unlike the punctuation
    // split and the word pieces, which append to it.
    Tokens out = {"old"};
    vek::WhitespaceTokenize(c.text, out);
    EXPECT_EQ(out, c.pieces) << "[" << c.text << "]";
  }
  // A text of one space is stripped to nothing and still yields one empty piece, whereas a text
  // that is empty from the start leaves the output as it was.
  Tokens out = {"old"};
  vek::WhitespaceTokenize("", out);
  EXPECT_EQ(out, Tokens{"old"});  // an empty text changes nothing
}

// ---- basic tokenizer ----

TEST(KeyInfoBasic, CleanTextRemovesControlsAndMapsSpaceSeparators) {
  vek::BasicTokenizer basic(false, NeverSplit());
  // Tab, line feed and carriage return are removed, not turned into spaces, so the letters on
  // either side join into one word. The literal with the NUL needs its explicit length of 5, or
  // the string would already end at "ab".
  struct Case {
    std::string text, cleaned;
  } cases[] = {
      {"a\tb", "ab"},
      {"a\nb", "ab"},
      {"a\rb", "ab"},
      {"a" + Utf8(0xA0) + "b", "a b"},     // no-break space (Zs)
      {"a" + Utf8(0x3000) + "b", "a b"},   // ideographic space (Zs)
      {"a" + Utf8(0x2028) + "b", "a" + Utf8(0x2028) + "b"},  // line separator (Zl) stays
      {"a\x01" "b", "ab"},                 // Cc
      {"a" + Utf8(0x200B) + "b", "ab"},    // Cf
      {"a" + Utf8(0xE000) + "b", "ab"},    // Co
      {"a" + Utf8(0x0378) + "b", "ab"},    // Cn (unassigned)
      {"a" + Utf8(0xFFFD) + "b", "ab"},
      {std::string("ab\0cd", 5), "ab"},    // the text ends at its first NUL
      {"ab\xFF" "cd", "ab"},               // and at an invalid sequence
      {"ab\xE4\xB8", "ab"},                // a cut sequence
      {Utf8(0x4E2D) + Utf8(0x1F600), Utf8(0x4E2D) + Utf8(0x1F600)},
  };
  for (const Case& c : cases) EXPECT_EQ(basic.CleanText(c.text), c.cleaned) << "[" << c.text << "]";
}

TEST(KeyInfoBasic, ChineseCharsStandApart) {
  vek::BasicTokenizer basic(false, NeverSplit());
  // A space goes on both sides of the ideograph, so the later split at spaces makes it a token of
  // its own. The padding is added at the ends of the text as well, as the loop below expects.
  EXPECT_EQ(basic.TokenizeChineseChars("a" + Utf8(0x4E2D) + "b"), "a " + Utf8(0x4E2D) + " b");
  // The values are pairs, the first and last code point of each range that counts as Chinese, so a
  // bound that is off by one fails here.
  for (uint32_t cp : {0x4E00u, 0x9FFFu, 0x3400u, 0x4DBFu, 0x20000u, 0x2A6DFu, 0x2A700u, 0x2CEAFu, 0xF900u, 0xFAFFu,
                      0x2F800u, 0x2FA1Fu}) {
    EXPECT_EQ(basic.TokenizeChineseChars(Utf8(cp)), " " + Utf8(cp) + " ") << std::hex << cp;
  }
  // These lie outside the ranges: 0x4DFF falls in the gap between 0x4DBF and 0x4E00, 0x2A6E0 and
  // 0x2FA20 come right after a range's end, and the rest are a CJK full stop, a Hangul syllable
  // and a Hiragana letter.
  for (uint32_t cp : {0x4DFFu, 0x3002u, 0xAC00u, 0x2A6E0u, 0x2FA20u, 0x3041u}) {
    EXPECT_EQ(basic.TokenizeChineseChars(Utf8(cp)), Utf8(cp)) << std::hex << cp;
  }
  EXPECT_EQ(basic.TokenizeChineseChars("a\xFF" + Utf8(0x4E2D)), "a");  // an invalid sequence ends the walk
}

TEST(KeyInfoBasic, SplitOnPunctuation) {
  vek::BasicTokenizer basic(false, NeverSplit());
  struct Case {
    std::string token;
    Tokens pieces;
  } cases[] = {
      {"a,b", {"a", ",", "b"}},
      {"a$b", {"a", "$", "b"}},  // '$' is in the ASCII punctuation ranges though it is a currency sign
      {"ab!?", {"ab", "!", "?"}},
      {Utf8(0x4F60) + Utf8(0x597D) + Utf8(0xFF01), {Utf8(0x4F60) + Utf8(0x597D), Utf8(0xFF01)}},  // Po
      {"x" + Utf8(0x2014) + "y", {"x", Utf8(0x2014), "y"}},                                   // Pd
      {"[UNK]", {"[UNK]"}},
      {"[SOS]", {"[SOS]"}},
      {"[SEP]", {"[", "SEP", "]"}},  // not in the never-split list
      {"", {}},
  };
  for (const Case& c : cases) {
    // The entry put in beforehand must survive, because the split appends its pieces. An empty
    // token adds none.
    Tokens out = {"kept"};
    basic.RunSplitOnPunc(c.token, out);
    Tokens expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << "[" << c.token << "]";
  }
}

TEST(KeyInfoBasic, StripAccentsLowersWithoutDecomposing) {
  vek::BasicTokenizer basic(true, NeverSplit());
  EXPECT_EQ(basic.RunStripAccents("ABC"), "abc");
  // The accented capital maps to its accented small letter as a single code point. Only a mark
  // that is already separate in the text, as in the next check, gets dropped.
  EXPECT_EQ(basic.RunStripAccents(Utf8(0xC9) + "T" + Utf8(0xC9)), Utf8(0xE9) + "t" + Utf8(0xE9));  // keeps its accent
  EXPECT_EQ(basic.RunStripAccents("e" + Utf8(0x0301) + "x"), "ex");  // a combining mark (Mn) is dropped
  EXPECT_EQ(basic.RunStripAccents("A\xFF" "B"), "a");
  // With lower-casing on, never-split tokens keep their case.
  Tokens out;
  // The combining mark after "W" is dropped and the letters are lowered, so the last word comes
  // out as "world". "[UNK]" is recognised before lower-casing could turn it into "[unk]".
  basic.Tokenize("HeLLo [UNK] W" + Utf8(0x0308) + "ORLD", out);
  EXPECT_EQ(out, (Tokens{"hello", "[UNK]", "world"}));
}

TEST(KeyInfoBasic, TokenizeTabsJoinAndSpacesSplit) {
  vek::BasicTokenizer basic(false, NeverSplit());
  Tokens out;
  // Cleaning comes before the split at spaces, so the tab is gone by then and cannot separate the
  // letters. The no-break space below becomes a plain space in the same step and does separate
  // them.
  basic.Tokenize("a\tb", out);
  EXPECT_EQ(out, Tokens{"ab"});
  basic.Tokenize("a" + Utf8(0xA0) + "b", out);
  EXPECT_EQ(out, (Tokens{"a", "b"}));
  // The same vector is reused without clearing, so this Tokenize replaces its content. The doubled
  // spaces would give empty pieces, but none of them reaches the result.
  basic.Tokenize("  Hi,  " + Utf8(0x4E2D) + Utf8(0x6587) + "ok. ", out);
  EXPECT_EQ(out, (Tokens{"Hi", ",", Utf8(0x4E2D), Utf8(0x6587), "ok", "."}));
}

// ---- word pieces ----

TEST(KeyInfoWordpiece, GreedyLongestMatch) {
  // For "abcd" both "ab" and "abc" match at the start and the longer wins; "##d" covers the rest.
  // For "qab" nothing matches at the start, so the word becomes one "[UNK]" and the "ab" inside it
  // is not looked for.
  std::map<std::string, int> vocab = {{"ab", 0}, {"##c", 1}, {"abc", 2}, {"##d", 3}, {"x", 4}, {"##yz", 5}};
  vek::WordpieceTokenizer wp(vocab, "[UNK]", 100);
  struct Case {
    std::string text;
    Tokens pieces;
  } cases[] = {
      {"abcd", {"abc", "##d"}},
      {"xyz", {"x", "##yz"}},
      {"abce", {"abc", "[UNK]"}},  // pieces already matched stay, "[UNK]" follows them
      {"qab", {"[UNK]"}},
      {"ab x", {"ab", "x"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Tokens out = {"kept"};
    wp.Tokenize(c.text, out);
    Tokens expected = {"kept"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(out, expected) << "[" << c.text << "]";
  }
}

TEST(KeyInfoWordpiece, FourLetterWordEndsInUnk) {
  // The first two letters as one piece, the third as a "##" piece, no "##" piece for the fourth.
  vek::WordpieceTokenizer wp({{"wo", 0}, {"##r", 1}, {"d", 2}}, "[UNK]", 100);
  Tokens out;
  // The plain "d" in the vocabulary does not help: after the first piece, only entries with the
  // "##" prefix can match.
  wp.Tokenize("word", out);
  EXPECT_EQ(out, (Tokens{"wo", "##r", "[UNK]"}));
}

TEST(KeyInfoWordpiece, HundredCharactersAreSplitHundredAndOneAreUnknown) {
  const std::string e_acute = Utf8(0xE9);  // two bytes: characters, not bytes, are counted
  vek::WordpieceTokenizer wp({{"a", 0}, {"##a", 1}, {e_acute, 2}, {"##" + e_acute, 3}}, "[UNK]", 100);
  for (const std::string& ch : {std::string("a"), e_acute}) {
    std::string word;
    // For the accented letter this makes 200 bytes but 100 characters, just at the limit given to
    // the constructor.
    for (int i = 0; i < 100; ++i) word += ch;
    Tokens out;
    wp.Tokenize(word, out);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[0], ch);
    EXPECT_EQ(out[99], "##" + ch);
    out.clear();
    // One character over the limit turns the whole word into a single "[UNK]", with no matched
    // pieces before it, although each character is in the vocabulary.
    wp.Tokenize(word + ch, out);
    EXPECT_EQ(out, Tokens{"[UNK]"});
  }
}

TEST(KeyInfoWordpiece, InvalidBytesFormOneLastCharacter) {
  // The literal is broken after \xFF because a hex escape takes in every hex digit that follows,
  // and "b" is one.
  vek::WordpieceTokenizer wp({{"a", 0}, {"##\xFF" "b", 1}}, "[UNK]", 100);
  Tokens out;
  // From the invalid byte on, the rest of the word is taken as one character, so the lookup is for
  // "##\xFFb" as a unit. In the second text the unit is "##\xFFc", which is not in the vocabulary.
  wp.Tokenize("a\xFF" "b", out);
  EXPECT_EQ(out, (Tokens{"a", "##\xFF" "b"}));
  out.clear();
  wp.Tokenize("a\xFF" "c", out);
  EXPECT_EQ(out, (Tokens{"a", "[UNK]"}));
}

// ---- vocabulary ----

TEST(KeyInfoVocabulary, LinesAreTrimmedOfSpacesOnlyAndTheLaterNumberWins) {
  vek::test::TempDir dir;
  vek::test::LogCapture log;
  const std::string path = WriteFile(dir, "vocab.txt", "[PAD]\n  a  \n\tb\nc\r\na\nlast");
  vek::FullTokenizer full(path, false, NeverSplit(), 0);
  const std::map<std::string, int> expected = {{"[PAD]", 0}, {"a", 4}, {"\tb", 2}, {"c\r", 3}, {"last", 5}};
  EXPECT_EQ(full.Vocab(), expected);
  EXPECT_EQ(full.InverseVocab(), (Tokens{"[PAD]", "a", "\tb", "c\r", "a", "last"}));
  // The constructor's last argument was 0, which selects the default limit of 300; a nonzero value
  // such as the 7 in the next test is taken as it is.
  EXPECT_EQ(full.IdLimit(), 300);
  EXPECT_TRUE(log.Empty()) << log.Dump();
}

TEST(KeyInfoVocabulary, FileEndingInLineFeedEntersTheEmptyText) {
  vek::test::TempDir dir;
  // The final line feed is followed by one more line, an empty one, so the empty text gets id 2.
  vek::FullTokenizer full(WriteFile(dir, "vocab.txt", "a\nb\n"), false, NeverSplit(), 7);
  EXPECT_EQ(full.Vocab(), (std::map<std::string, int>{{"a", 0}, {"b", 1}, {"", 2}}));
  EXPECT_EQ(full.IdLimit(), 7);
}

TEST(KeyInfoVocabulary, CarriageReturnsStayInTheTokens) {
  vek::test::TempDir dir;
  vek::FullTokenizer full(WriteFile(dir, "vocab.txt", "[UNK]\r\na\r\nb\r\n"), false, NeverSplit(), 0);
  Tokens out;
  // The lookups are for "a" and "b", but the table holds "a\r" and "b\r", so both words come out
  // unknown.
  full.Tokenize("a b", out);
  EXPECT_EQ(out, (Tokens{"[UNK]", "[UNK]"}));
  std::vector<int> ids;
  EXPECT_TRUE(full.ConvertTokensToIds(out, ids));
  EXPECT_EQ(ids, (std::vector<int>{0, 0}));  // "[UNK]" itself is missing too: "[UNK]\r" is in the table
  EXPECT_EQ(full.Vocab().at("a\r"), 1);
}

TEST(KeyInfoVocabulary, MissingOrEmptyFileIsLoggedAndConstructionGoesOn) {
  vek::test::TempDir dir;
  for (const std::string& path : {dir.File("absent.txt"), WriteFile(dir, "empty.txt", "")}) {
    // The capture lives for one pass only, so the message about the first path cannot satisfy the
    // check for the second.
    vek::test::LogCapture log;
    vek::FullTokenizer full(path, false, NeverSplit(), 0);
    EXPECT_TRUE(full.Vocab().empty());
    EXPECT_TRUE(log.Has(vek::test::kKeyInfoTag, 3,
                        "Can not load any data from " + path + ", please check path and content of file"))
        << log.Dump();
    Tokens out;
    full.Tokenize("ab", out);
    EXPECT_EQ(out, Tokens{"[UNK]"});
  }
}

TEST(KeyInfoVocabulary, InvalidUtf8LineIsKeptButNeverMatched) {
  vek::test::TempDir dir;
  // \xC3 opens a two-byte sequence and "(" cannot continue it. Loading does not reject the line,
  // which keeps its number, so "x" still gets id 2.
  vek::FullTokenizer full(WriteFile(dir, "vocab.txt", "[UNK]\n\xC3(\nx"), false, NeverSplit(), 0);
  EXPECT_EQ(full.Vocab().at("\xC3("), 1);
  Tokens out;
  full.Tokenize("\xC3(", out);  // the cleaning step ends the text at the invalid sequence
  EXPECT_TRUE(out.empty());
}

TEST(KeyInfoVocabulary, UnknownTokenGetsIdZeroAndIsEntered) {
  vek::test::TempDir dir;
  vek::FullTokenizer full(WriteFile(dir, "vocab.txt", "[PAD]\na\nb"), false, NeverSplit(), 0);
  std::vector<int> ids = {9};
  // Ids are appended after the 9 already there: "b" is 2, "zz" is missing and gives 0, "a" is 1.
  // The second "zz" finds the entry made by the first and gives 0 again.
  EXPECT_TRUE(full.ConvertTokensToIds({"b", "zz", "a", "zz"}, ids));
  EXPECT_EQ(ids, (std::vector<int>{9, 2, 0, 1, 0}));
  EXPECT_EQ(full.Vocab().at("zz"), 0);
  // The inverse list keeps to the three lines of the file. "zz" shares id 0 with "[PAD]", so that
  // id still reads back as "[PAD]".
  EXPECT_EQ(full.InverseVocab().size(), 3u);
}

TEST(KeyInfoVocabulary, TableIndexGrowsWithEnteredTokens) {
  vek::VocabTable table({{"abcdefgh1", 1}, {"a", 2}, {"", 3}});
  // These 200 new entries and the three from the constructor make the 203 expected below;
  // inserting "a" again adds none.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(table.Insert("token" + std::to_string(i) + "-with-a-long-tail", 0), 0);
  EXPECT_EQ(table.Insert("a", 9), 2);  // an entry present keeps its id
  const vek::VocabTable copy = table;
  vek::VocabTable assigned;
  assigned = copy;
  // The copy and the assigned table must answer the same lookups as the original. The casts give
  // the list one element type, since &copy is already a pointer to const.
  for (const vek::VocabTable* t : {static_cast<const vek::VocabTable*>(&table), &copy, static_cast<const vek::VocabTable*>(&assigned)}) {
    EXPECT_EQ(t->size(), 203u);
    ASSERT_NE(t->Find("abcdefgh1"), nullptr);
    EXPECT_EQ(*t->Find("abcdefgh1"), 1);
    EXPECT_EQ(t->Find("abcdefgh2"), nullptr);  // differs after the first 8 bytes
    EXPECT_EQ(t->Find("abcdefgh"), nullptr);
    EXPECT_EQ(*t->Find(""), 3);
    EXPECT_EQ(*t->Find("a"), 2);
    // Keys are compared with their length, so "a" followed by a NUL byte is a different key from
    // "a".
    EXPECT_EQ(t->Find(std::string_view("a\0", 2)), nullptr);
    for (int i = 0; i < 200; ++i) EXPECT_NE(t->Find("token" + std::to_string(i) + "-with-a-long-tail"), nullptr);
  }
  EXPECT_EQ(vek::VocabTable().Find("a"), nullptr);
}

TEST(KeyInfoVocabulary, TooManyTokensForTheIdLimit) {
  vek::test::TempDir dir;
  vek::test::LogCapture log;
  vek::FullTokenizer full(WriteFile(dir, "vocab.txt", "a"), false, NeverSplit(), 3);
  std::vector<int> ids = {5};
  // The limit of 3 applies to the tokens of one call, not to the vector: ids holds four entries
  // afterwards and the call still succeeds.
  EXPECT_TRUE(full.ConvertTokensToIds({"a", "a", "a"}, ids));
  // The refusal comes before any id is appended, which is why ids keeps the content of the first
  // call.
  EXPECT_FALSE(full.ConvertTokensToIds({"a", "a", "a", "a"}, ids));
  EXPECT_EQ(ids, (std::vector<int>{5, 0, 0, 0}));
  EXPECT_TRUE(log.Has(vek::test::kKeyInfoTag, 3, "Too many tokens for ConvertTokensToIds")) << log.Dump();
}

TEST(KeyInfoVocabulary, SpecialTextsAndNeverSplitList) {
  vek::test::TempDir dir;
  vek::test::LogCapture log;
  // The directory is empty, so the special texts and the list checked here do not depend on a
  // vocabulary having been loaded.
  vek::KeyInfoTokenizer tokenizer(dir.path());
  EXPECT_EQ(tokenizer.ClsToken(), "[CLS]");
  EXPECT_EQ(tokenizer.SepToken(), "[SEP]");
  EXPECT_EQ(tokenizer.PadToken(), "[PAD]");
  EXPECT_EQ(tokenizer.SosToken(), "[SOS]");
  EXPECT_EQ(tokenizer.SpaceToken(), "[SPACE]");
  EXPECT_EQ(tokenizer.NeverSplit(), NeverSplit());
  // The vocabulary is the directory's "vocab.txt", joined with a backslash.
  EXPECT_TRUE(log.Has(vek::test::kKeyInfoTag, 3,
                      "Can not load any data from " + dir.path() + "\\vocab.txt, please check path and content of file"))
      << log.Dump();
}

// ---- the per-character path ----

TEST(KeyInfoFastPath, EqualsTheFullPipelineForEveryCodePoint) {
  vek::test::TempDir dir;
  vek::test::WriteKeyInfoVocab(dir.File("vocab.txt"), vek::test::KeyInfoVocab(21000));
  vek::FullTokenizer full(dir.File("vocab.txt"), false, NeverSplit(), 0);
  int tokens = 0, unknown = 0, none = 0;
  Tokens fast, slow;
  // The walk starts at 1 because a NUL ends the text. Without the 2048 surrogates, 194559 code
  // points are compared.
  for (uint32_t cp = 1; cp <= 0x2FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // no text decodes to a surrogate
    const std::string bytes = Utf8(cp);
    // Both calls append to their vector, so each code point needs empty ones.
    fast.clear();
    slow.clear();
    full.TokenizeCodePoint(bytes.data(), bytes.size(), static_cast<int32_t>(cp), fast);
    full.Tokenize(bytes, slow);
    ASSERT_EQ(fast, slow) << "U+" << std::hex << cp;
    if (fast.empty()) {
      ++none;
    } else if (fast[0] == "[UNK]") {
      ++unknown;
    } else {
      ++tokens;
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(tokens, 20000);
  // These minimums keep the comparison from passing emptily, for instance with a vocabulary that
  // failed to load and made everything unknown on both sides.
  EXPECT_GT(unknown, 100000);
  EXPECT_GT(none, 1000);
}

TEST_F(Preprocessing, SentencesGiveTheIdsOfTheFullPipeline) {
  // Special-token texts and mixed sentences: each character is tokenized alone, as the full
  // pipeline would tokenize it.
  Make(60, vek::test::KeyInfoVocab(21000));
  // Since each character is tokenized alone, "[SOS]" typed in a sentence is five separate
  // characters and the never-split list does not apply to it.
  for (const std::string& text : {std::string("[SOS][UNK] [CLS]"), "Ab,1" + Utf8(0x4E2D) + Utf8(0x3002) + " \t" + Utf8(0xA0) + "q",
                                 Utf8(0x20001) + Utf8(0x1F600) + "##" + Utf8(0xE9)}) {
    Inputs in = Run(text);
    ASSERT_EQ(in.code, VEK_OK) << text;
    vek::FullTokenizer full(model_->path() + "/vocab.txt", false, NeverSplit(), 0);
    Tokens sequence = {"[CLS]"};
    // This one is handed over whole, so the never-split list keeps it as one token. It lands at
    // index 1, after "[CLS]", which is the first position below.
    full.Tokenize("[SOS]", sequence);
    std::vector<int> positions = {1};
    uint32_t cp = 0;
    for (size_t at = 0, n; (n = vek::test::DecodeUtf8(text, at, &cp)) > 0; at += n) {
      // The position is taken before the character is tokenized, so it is the index its first
      // token would get. A character that yields no token therefore shares its position with the
      // next one that does.
      positions.push_back(static_cast<int>(sequence.size()));
      full.Tokenize(text.substr(at, n), sequence);
    }
    sequence.push_back("[SEP]");
    // Max length 60 plus "[CLS]" and "[SEP]" makes 62 ids. Unused positions are filled with 61,
    // the index of the last id.
    sequence.resize(62, "[PAD]");
    positions.resize(60, 61);
    std::vector<int> ids;
    ASSERT_TRUE(full.ConvertTokensToIds(sequence, ids));
    EXPECT_EQ(in.ids, ids) << text;
    EXPECT_EQ(in.positions, positions) << text;
  }
}

// ---- model inputs ----

TEST_F(Preprocessing, TwoLettersWithMaxLenThree) {
  Make(3);
  Inputs in = Run("ab");
  ASSERT_EQ(in.code, VEK_OK);
  // The sequence is max length + 2 = 5 ids long, and "[SOS]", "a" and "b" use up the three places
  // in between, so there is no padding.
  EXPECT_EQ(in.ids, (std::vector<int>{Id("[CLS]"), Id("[SOS]"), Id("a"), Id("b"), Id("[SEP]")}));
  EXPECT_EQ(in.mask, (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(in.positions, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(in.count, 3);
}

TEST_F(Preprocessing, EmptyTextIsTheStartPseudoCharacterAndPadding) {
  Make(5);
  Inputs in = Run("");
  ASSERT_EQ(in.code, VEK_OK);
  const int pad = Id("[PAD]");
  EXPECT_EQ(in.ids, (std::vector<int>{Id("[CLS]"), Id("[SOS]"), Id("[SEP]"), pad, pad, pad, pad}));
  EXPECT_EQ(in.mask, (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
  // The start pseudo-character sits at index 1; the other four entries are the filler 6, the last
  // index of the 7 ids.
  EXPECT_EQ(in.positions, (std::vector<int>{1, 6, 6, 6, 6}));
  EXPECT_EQ(in.count, 1);
}

TEST_F(Preprocessing, PositionsOfCharactersWithAndWithoutTokens) {
  Make(10);
  const std::string nbsp = Utf8(0xA0);
  struct Case {
    std::string text;
    std::vector<int> positions;  // the first count entries
    int tokens;                  // "[SOS]" included
  } cases[] = {
      {Utf8(0x4F1A) + Utf8(0x8BAE) + Utf8(0x5BA4), {1, 2, 3, 4}, 4},  // n ideographs: n + 1 tokens
      {"ab c", {1, 2, 3, 4, 4}, 4},                                    // the space takes the next token's
      {"a\tb", {1, 2, 3, 3}, 3},                                       // removed: the letters are neighbours
      {"a\nb", {1, 2, 3, 3}, 3},
      {"a\rb", {1, 2, 3, 3}, 3},
      {"a" + nbsp + "b", {1, 2, 3, 3}, 3},
      {" ab", {1, 2, 2, 3}, 3},
      {"a ", {1, 2, 3}, 2},  // a trailing character without a token points past the last token
  };
  for (const Case& c : cases) {
    Inputs in = Run(c.text);
    ASSERT_EQ(in.code, VEK_OK) << c.text;
    EXPECT_EQ(in.count, static_cast<int>(c.positions.size())) << c.text;
    ASSERT_EQ(in.positions.size(), 10u);
    // In "ab c" the tokens "a", "b", "c" sit at 2, 3 and 4, and the space, which has none, takes
    // the 4 of "c". In "a " the space gets 3, the index of "[SEP]".
    EXPECT_EQ(std::vector<int>(in.positions.begin(), in.positions.begin() + in.count), c.positions) << c.text;
    // Every case has fewer than 10 characters, so the last entry is the filler, max length + 1.
    EXPECT_EQ(in.positions.back(), 11) << c.text;
    int ones = 0;
    for (int m : in.mask) ones += m;
    // The two extra ones in the mask are "[CLS]" and "[SEP]".
    EXPECT_EQ(ones, c.tokens + 2) << c.text;
  }
}

TEST_F(Preprocessing, UnknownCharactersAndInvalidBytes) {
  Make(10);
  const std::string hangul = Utf8(0xAC00);  // not in the vocabulary
  // Unlike a removed character, an unknown one keeps a token and a position of its own, so "b"
  // moves on to index 4.
  Inputs in = Run("a" + hangul + "b\xC3(cd");
  ASSERT_EQ(in.code, VEK_OK);
  EXPECT_EQ(in.count, 4);  // [SOS], a, the unknown, b; the sentence ends at the invalid sequence
  EXPECT_EQ(std::vector<int>(in.ids.begin(), in.ids.begin() + 6),
            (std::vector<int>{Id("[CLS]"), Id("[SOS]"), Id("a"), Id("[UNK]"), Id("b"), Id("[SEP]")}));
}

TEST_F(Preprocessing, TokenLimitCountsTheStartPseudoCharacter) {
  Make(50);
  const std::string ideograph = Utf8(0x4E00);
  std::string text;
  for (int i = 0; i < 49; ++i) text += ideograph;
  Inputs in = Run(text);
  EXPECT_EQ(in.code, VEK_OK);
  EXPECT_EQ(in.count, 50);
  // The last of 49 ideographs has its own token at index 50. A filler would be 51, so this shows
  // that every position is in use.
  EXPECT_EQ(in.positions.back(), 50);
  EXPECT_EQ(std::vector<int>(in.mask.end() - 2, in.mask.end()), (std::vector<int>{1, 1}));
  EXPECT_TRUE(log_.Empty()) << log_.Dump();

  in = Run(text + ideograph);
  // With "[SOS]" counted, the 50 ideographs make 51, one more than the max length. The ids and the
  // mask stay empty on this path.
  EXPECT_EQ(in.code, VEK_ERR_TEXT_TOO_LONG);
  EXPECT_TRUE(in.ids.empty());
  EXPECT_TRUE(in.mask.empty());
  EXPECT_TRUE(log_.Has(vek::test::kKeyInfoTag, 3, "input data(parsed length: 51) is too long than set 50"))
      << log_.Dump();
}

TEST_F(Preprocessing, MoreCharactersThanPositionsIsTooLongEvenWhenTheTokensFit) {
  Make(5);
  // The tokens are "[SOS]", "a", "b" and "c", but the two spaces take positions as well, and it is
  // the positions that exceed 5.
  Inputs in = Run("a b c");  // 4 tokens, 6 positions
  EXPECT_EQ(in.code, VEK_ERR_TEXT_TOO_LONG);
  EXPECT_EQ(in.count, 6);
  EXPECT_TRUE(log_.Has(vek::test::kKeyInfoTag, 3, "input data(parsed length: 6) is too long than set 5"))
      << log_.Dump();
  EXPECT_EQ(Run("a bc").code, VEK_OK);  // 5 positions
}

TEST_F(Preprocessing, MaxLenAboveTheIdLimit) {
  // The ids are padded to max length + 2 = 301, over the default limit of 300, so even a
  // two-letter text is refused.
  Make(299);
  Inputs in = Run("ab");
  EXPECT_EQ(in.code, VEK_ERR_TEXT_TOO_LONG);
  EXPECT_TRUE(in.ids.empty());
  EXPECT_TRUE(log_.Has(vek::test::kKeyInfoTag, 3, "Too many tokens for ConvertTokensToIds")) << log_.Dump();

  Make(298);  // 300 ids: the limit itself
  in = Run("ab");
  EXPECT_EQ(in.code, VEK_OK);
  EXPECT_EQ(in.ids.size(), 300u);
  EXPECT_EQ(in.positions.size(), 298u);
}

TEST_F(Preprocessing, LongTextIsCountedWithoutBeingKept) {
  Make(8);
  std::string text(100000, 'a');
  Inputs in = Run(text);
  EXPECT_EQ(in.code, VEK_ERR_TEXT_TOO_LONG);
  // The count covers the whole text plus "[SOS]", so the message can give the true length, while
  // the positions stop growing at the max length.
  EXPECT_EQ(in.count, 100001);
  EXPECT_LE(in.positions.size(), 8u);
  EXPECT_TRUE(log_.Has(vek::test::kKeyInfoTag, 3, "input data(parsed length: 100001) is too long than set 8"))
      << log_.Dump();
}

TEST_F(Preprocessing, MissingSpecialTokens) {
  // A vocabulary without "[SOS]" and "[PAD]": "[SOS]" is pieced together, and the padding token
  // gets id 0.
  Make(8, {"[UNK]", "[CLS]", "[SEP]", "[", "##S", "##O", "##]", "x"});
  Inputs in = Run("x");
  ASSERT_EQ(in.code, VEK_OK);
  // "[SOS]" matches as "[", "##S", "##O", "##S", "##]", which are ids 3, 4, 5, 4, 6. Then come "x"
  // as 7, "[SEP]" as 2 and two paddings. The padding's 0 is also the id of "[UNK]" here, so only
  // the mask tells them apart.
  EXPECT_EQ(in.ids, (std::vector<int>{1, 3, 4, 5, 4, 6, 7, 2, 0, 0}));
  // The five pieces of "[SOS]" fill indices 1 to 5 but count as one character, so "x" is at 6; the
  // filler is 9.
  EXPECT_EQ(in.positions, (std::vector<int>{1, 6, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(in.mask, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

}  // namespace
