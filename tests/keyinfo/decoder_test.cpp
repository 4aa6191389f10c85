// Span decoding and the JSON answer: the class of every span, the best segmentation, the walk
// back and the text written, with scripted span logits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "keyinfo_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"

namespace {

using vek::test::SpanLogits;
using Type = vek::VEKKeyInfoExtraction::VEKKeyInfoType;

// Comparisons with NaN are false, so a strict greater-than search can neither move to it nor away
// from it.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// classes holds one id per span, at s * L + e. back[e] is the position just before the span chosen
// to end at e, so that span is (back[e] + 1, e), and -1 marks the start of the sequence.
struct Decoded {
  std::vector<int> classes, back;
};

// Takes L and C from the logits themselves, so a test can use any small table without a model or
// an engine.
Decoded Decode(const SpanLogits& logits) {
  const int dims[4] = {1, logits.L(), logits.L(), logits.C()};
  vek::KeyInfoSpanDecoder decoder(dims);
  Decoded d;
  decoder.Decode(logits.values().data(), d.classes, d.back);
  return d;
}

TEST(KeyInfoDecode, ClassTiesGoToTheLowerIdAndNaNNeverWins) {
  SpanLogits logits(2, 3);
  // One row per span of a 2 by 2 table. {NaN, 5, 6} is expected to give class 0, because nothing
  // compares greater than the NaN the search starts from; in {1, NaN, 3} the NaN is passed over
  // and 3 still wins.
  const float rows[4][3] = {{1, 1, 0}, {0, 2, 2}, {kNaN, 5, 6}, {1, kNaN, 3}};
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 3; ++c) logits.At(p / 2, p % 2, c) = rows[p][c];
  }
  EXPECT_EQ(Decode(logits).classes, (std::vector<int>{0, 1, 0, 2}));

  SpanLogits one(2, 1);
  one.Fill(4);
  EXPECT_EQ(Decode(one).classes, (std::vector<int>{0, 0, 0, 0}));
}

TEST(KeyInfoDecode, BestSegmentationAndEqualTotals) {
  SpanLogits logits(4, 2);
  // Position 0 alone; then (1, 2) as one span beats 1 and 2 apart; 3 alone.
  logits.Set(1, 2, 1, 0.5f);
  // End 2 weighs 0.5 for (1, 2) against 0 + 0 for two single spans, so back[2] is 0. End 3 then
  // reaches 0.5 + 0 through k = 2, ahead of -3 for (1, 3) and -2 for (2, 3).
  Decoded d = Decode(logits);
  EXPECT_EQ(d.back, (std::vector<int>{-1, 0, 0, 2}));
  EXPECT_EQ(d.classes[1 * 4 + 2], 1);

  // Equal totals for end 3: (1, 3) in one span against 1, 2, 3 apart: the first k wins, so the
  // longest last span.
  SpanLogits tie(4, 2);
  // Raising (1, 3) from -3 to 0 puts it level with three single spans at 0 each, and k = 0 is
  // tried before k = 2. back[2] stays 1 because (1, 2) still costs -2.
  tie.Set(1, 3, 0, 0.f);
  EXPECT_EQ(Decode(tie).back, (std::vector<int>{-1, 0, 1, 0}));
}

TEST(KeyInfoDecode, NaNAndVeryNegativeTotalsTakeTheFirstK) {
  // Every total NaN, or at most the initial best: no candidate is strictly greater, and every end
  // position takes k = 0 instead of keeping an unusable pointer.
  for (float x : {kNaN, -2e6f, -999999.0f}) {
    SpanLogits logits(5, 3);
    logits.Fill(x);
    Decoded d = Decode(logits);
    EXPECT_EQ(d.back, (std::vector<int>{-1, 0, 0, 0, 0})) << x;
  }
  // Only some end positions are stuck; the others keep their choice.
  SpanLogits logits(4, 2);
  // The NaN sits at class 0, which therefore stays the class of these spans and spoils every total
  // for end 2. End 3 gains nothing by passing through 2 and takes (2, 3) at -2 over (1, 3) at -3,
  // hence back[3] = 1.
  for (int s = 0; s < 4; ++s) logits.Set(s, 2, 0, kNaN);
  Decoded d = Decode(logits);
  EXPECT_EQ(d.back, (std::vector<int>{-1, 0, 0, 1}));
}

TEST(KeyInfoPostProcess, WalkStopsAtPointersOutsideItsRange) {
  vek::VEKKeyInfoExtraction ki;  // max_len 50, 8 classes until Init
  std::vector<float> logits(50 * 50 * 8, 0.f);
  std::vector<int> classes(50 * 50, 0);
  classes[1 * 50 + 2] = 2;
  // The stale item shows that PostProcess replaces the contents of out instead of appending to
  // them.
  std::vector<Type> out = {{"stale", 9, 9, 1.f}};

  // The walk starts at the last position, here 2, and emits (back[e] + 1, e) until it meets -1 or
  // a pointer it can't use. Spans collected before that are kept: {-1, -3, 1} gives (2, 2) and
  // then stops at position 1. The spans come out in ascending order although the walk runs
  // backwards.
  struct Case {
    std::vector<int> back;
    std::vector<std::pair<int, int>> spans;
  } cases[] = {
      {{-1, 0, 0}, {{0, 0}, {1, 2}}},
      {{-1, 0, 5}, {}},             // past the end
      {{-1, -3, 1}, {{2, 2}}},      // below -1
      {{-1, 1, 1}, {{2, 2}}},       // a pointer to itself would never end
      {{-2, 0, 0}, {{1, 2}}},
  };
  for (const Case& c : cases) {
    std::vector<int> back = c.back;
    // Rows and pointers are laid out for max_len 50; the count of 3 decides where the walk begins.
    back.resize(50, -1);
    EXPECT_EQ(ki.PostProcess(logits.data(), 3, classes, back, out), VEK_OK);
    std::vector<std::pair<int, int>> spans;
    for (const Type& t : out) spans.push_back({t.start, t.end});
    EXPECT_EQ(spans, c.spans);
  }
  // With no positions there is nothing to walk, and the span left in out by the last case must
  // still be cleared.
  EXPECT_EQ(ki.PostProcess(logits.data(), 0, classes, std::vector<int>(50, -1), out), VEK_OK);
  EXPECT_TRUE(out.empty());
}

TEST(KeyInfoPostProcess, ScoresAreTheLogisticOfTheChosenClass) {
  vek::VEKKeyInfoExtraction ki;
  std::vector<float> logits(50 * 50 * 8, 0.f);
  std::vector<int> classes(50 * 50, 0);
  classes[1 * 50 + 2] = 2;
  logits[(1 * 50 + 2) * 8 + 2] = 1.5f;
  logits[0] = -2.f;
  std::vector<int> back(50, -1);
  // Joins positions 1 and 2 in one span and leads on to position 0, whose -1 ends the walk.
  // back[1] is not visited.
  back[2] = 0;
  std::vector<Type> out;
  ASSERT_EQ(ki.PostProcess(logits.data(), 3, classes, back, out), VEK_OK);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].tag, "O");
  // A logit of -2 gives about 0.119. PostProcess still returns the O span with its score; it is
  // the JSON text that leaves O spans out.
  EXPECT_EQ(out[0].score, 1.0f / (1.0f + std::exp(2.f)));
  EXPECT_EQ(out[1].tag, "time");
  EXPECT_EQ(out[1].start, 1);
  EXPECT_EQ(out[1].end, 2);
  EXPECT_FLOAT_EQ(out[1].score, 0.81757448f);
}

// ---- answers through the object, with scripted logits ----

class Answers : public testing::Test {
 protected:
  static constexpr int kL = 8;

  // The output shape has to be scripted before the object is created, because Init reads it and
  // takes the class count from it.
  VEKHANDLE Create(int classes = 8) {
    engine_.Blob("Linear_73_0", {1, kL, kL, classes});
    VEKHANDLE h = nullptr;
    EXPECT_EQ(VEKKeyInfoExtractionCreate(ctx_.get(), model_.path().c_str(), 0, "", kL, 0, &h), VEK_OK) << log_.Dump();
    handles_.push_back(h);
    return h;
  }
  // Scripts one successful run and returns a copy of the answer, since the buffer behind json
  // belongs to the object and its next call overwrites it.
  std::string Ask(VEKHANDLE h, const std::string& text, const SpanLogits& logits, int* code = nullptr) {
    engine_.Run(VEK_OK, {logits.values()});
    char* json = nullptr;
    const int ret = VEKKeyInfoExtractionProcess(h, text.c_str(), &json);
    if (code != nullptr) *code = ret;
    EXPECT_NE(json, nullptr);
    return json != nullptr ? json : "";
  }
  void TearDown() override {
    for (VEKHANDLE h : handles_) EXPECT_EQ(VEKKeyInfoExtractionDestroy(h), VEK_OK);
  }

  // Declared first, so it is in place before any object is created and is destroyed after the
  // other members; TearDown has released the handles by then.
  vek::test::EngineSubstitute engine_{"lua"};
  vek::test::ScopedContext ctx_;
  vek::test::KeyInfoModelDir model_;
  vek::test::LogCapture log_;
  std::vector<VEKHANDLE> handles_;
};

// Position 0 is the start pseudo-character, so a span (s, e) is written as offset s - 1 and length
// e - s + 1: (3, 4) becomes [2, 2]. A two-character entity at logit 0 wins because it ties with
// two single O spans and the earlier start is tried first. For the empty text only position 0
// exists, so the logit set on (1, 1) is not reached.
TEST_F(Answers, Cases) {
  VEKHANDLE h = Create();
  struct Case {
    const char* what;
    std::string text;
    SpanLogits logits;
    std::string answer;
  } cases[] = {
      {"only O spans", "abcdef", SpanLogits(kL, 8), "{\"entity_list\": []}"},
      {"a time span, x = 0", "abcdef", SpanLogits(kL, 8).Set(3, 4, 2, 0.f),
       "{\"entity_list\": [{ \"hit\": [2, 2], \"tag\": \"time\", \"score\": 0.500000}]}"},
      {"two entities, then O to the end", "abcdef", SpanLogits(kL, 8).Set(1, 2, 1, 1.f).Set(5, 5, 3, 2.f),
       "{\"entity_list\": [{ \"hit\": [0, 2], \"tag\": \"location\", \"score\": 0.731059}, "
       "{ \"hit\": [4, 1], \"tag\": \"person\", \"score\": 0.880797}]}"},
      {"every label", "abcdefg",
       SpanLogits(kL, 8).Set(1, 1, 1, 1).Set(2, 2, 2, 1).Set(3, 3, 3, 1).Set(4, 4, 4, 1).Set(5, 5, 5, 1)
           .Set(6, 6, 6, 1).Set(7, 7, 7, 1),
       vek::test::Answer({{0, 1, "location", 0.7310586f}, {1, 1, "time", 0.7310586f}, {2, 1, "person", 0.7310586f},
                          {3, 1, "theme", 0.7310586f}, {4, 1, "meeting room", 0.7310586f},
                          {5, 1, "task", 0.7310586f}, {6, 1, "meeting theme", 0.7310586f}})},
      {"a leading space counts", " abcde", SpanLogits(kL, 8).Set(2, 3, 2, 1.f),
       "{\"entity_list\": [{ \"hit\": [1, 2], \"tag\": \"time\", \"score\": 0.731059}]}"},
      {"the start pseudo-character labelled", "ab", SpanLogits(kL, 8).Set(0, 0, 3, 3.f),
       "{\"entity_list\": [{ \"hit\": [-1, 1], \"tag\": \"person\", \"score\": 0.952574}]}"},
      {"O wins a logit tie", "abcdef", SpanLogits(kL, 8).Set(3, 4, 0, 1.f).Set(3, 4, 2, 1.f), "{\"entity_list\": []}"},
      {"equal totals at the last end: the earlier start", "abcdef", SpanLogits(kL, 8).Set(5, 6, 1, 0.f),
       "{\"entity_list\": [{ \"hit\": [4, 2], \"tag\": \"location\", \"score\": 0.500000}]}"},
      {"all NaN", "abcdef", SpanLogits(kL, 8).Fill(kNaN), "{\"entity_list\": []}"},
      {"very negative: the first k", "abcdef", SpanLogits(kL, 8).Fill(-2e6f).Set(1, 6, 4, -1.5e6f),
       "{\"entity_list\": [{ \"hit\": [0, 6], \"tag\": \"theme\", \"score\": 0.000000}]}"},
      {"empty text", "", SpanLogits(kL, 8).Set(1, 1, 2, 5.f), "{\"entity_list\": []}"},
  };
  for (const Case& c : cases) {
    int code = -1;
    EXPECT_EQ(Ask(h, c.text, c.logits, &code), c.answer) << c.what;
    EXPECT_EQ(code, VEK_OK) << c.what;
  }
}

TEST_F(Answers, FewerClassesThanLabels) {
  VEKHANDLE h = Create(3);
  SpanLogits logits(kL, 3);
  // Class 2 at 0 beats O at -2 within span (2, 3), and the tie with two single O spans goes to the
  // earlier start. A wrong class stride would read other logits, as C is 3 here and not 8.
  logits.Set(2, 3, 2, 0.f).Set(4, 4, 1, 1.f);
  EXPECT_EQ(Ask(h, "abcd", logits),
            "{\"entity_list\": [{ \"hit\": [1, 2], \"tag\": \"time\", \"score\": 0.500000}, "
            "{ \"hit\": [3, 1], \"tag\": \"location\", \"score\": 0.731059}]}");
}

TEST_F(Answers, InferenceCodeIsAnsweredWithTheAnswerStillWritten) {
  VEKHANDLE h = Create();
  // The first run fails: the zero-filled buffer decodes to O spans.
  engine_.Run(21);
  char* json = nullptr;
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "abc", &json), 21);
  ASSERT_NE(json, nullptr);
  EXPECT_STREQ(json, "{\"entity_list\": []}");
  const std::string time = "{\"entity_list\": [{ \"hit\": [1, 1], \"tag\": \"time\", \"score\": 0.500000}]}";
  // O has to be lowered to -1 on this span: a single character scores 0 as O by default, and a tie
  // at 0 would go to the lower id.
  EXPECT_EQ(Ask(h, "abc", SpanLogits(kL, 8).Set(2, 2, 2, 0.f).Set(2, 2, 0, -1.f)), time);
  // A later failure decodes what the buffer still holds.
  engine_.Run(10022);
  char* again = nullptr;
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "abc", &again), 10022);
  // Compares the pointers, not the text: the object keeps one answer buffer, so json now shows the
  // latest answer too.
  EXPECT_EQ(again, json);
  EXPECT_EQ(std::string(again), time);
}

TEST_F(Answers, LargestAnswerFits) {
  // Every position a one-character span with the longest label and a score of 1.000000, over the
  // longest sentence the id limit allows: more than (max_len + 1) * 50 bytes.
  constexpr int L = 298;
  engine_.Blob("Linear_73_0", {1, L, L, 8});
  vek::VEKKeyInfoExtraction ki;
  ASSERT_EQ(ki.Init(ctx_.get(), model_.path(), 0, "", L, 0), VEK_OK) << log_.Dump();
  std::string text;
  // L - 1 characters plus the start pseudo-character fill the L positions exactly.
  for (int i = 0; i < L - 1; ++i) text += vek::test::Utf8(0x4E00 + i % 500);
  SpanLogits logits(L, 8);
  std::vector<vek::test::AnswerItem> items;
  for (int s = 0; s < L; ++s) {
    // The logistic of 30 prints as 1.000000. Offsets run from -1 to 296, and an item with a
    // three-digit offset takes 61 bytes plus 2 for the separator, which is what exceeds 50 bytes
    // per position.
    logits.Set(s, s, 7, 30.f);
    items.push_back({s - 1, 1, "meeting theme", 1.f});
  }
  engine_.Run(VEK_OK, {logits.values()});
  char* json = nullptr;
  ASSERT_EQ(ki.Process(text.c_str(), &json), VEK_OK);
  const std::string expected = vek::test::Answer(items);
  EXPECT_EQ(std::string(json), expected);
  EXPECT_GT(expected.size(), static_cast<size_t>(L + 1) * 50);
  // Strictly less, to leave room for the terminating zero.
  EXPECT_LT(expected.size(), ki.AnswerCapacity());
  EXPECT_GE(vek::VEKKeyInfoExtraction::AnswerBytesFor(L), expected.size() + 1);
}

TEST(KeyInfoAnswerBytes, HoldTheLongestAnswerForEveryCount) {
  for (size_t n : {1, 2, 9, 10, 11, 99, 100, 101, 298}) {
    std::vector<vek::test::AnswerItem> items;
    for (size_t s = 0; s < n; ++s) items.push_back({static_cast<int>(s) - 1, 1, "meeting theme", 1.f});
    EXPECT_GE(vek::VEKKeyInfoExtraction::AnswerBytesFor(n), vek::test::Answer(items).size() + 1) << n;
  }
  // The size saturates for a huge count; a wrapped product would yield a small buffer.
  EXPECT_EQ(vek::VEKKeyInfoExtraction::AnswerBytesFor(SIZE_MAX / 2), SIZE_MAX);
}

}  // namespace
