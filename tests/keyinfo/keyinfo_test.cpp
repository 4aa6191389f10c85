// The key-information object and its flat API: set-up, the engine record, the inputs handed to
// the network, answers through a generated network, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "keyinfo_fixtures.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"

namespace {

using vek::test::kKeyInfoTag;
using vek::test::SpanLogits;
using vek::test::Utf8;

// Text of up to 7 characters fits, since the start pseudo-character takes one position. kC covers
// O and the seven entity labels.
constexpr int kL = 8;
constexpr int kC = 8;

// Index of the logit of class c of span (s, e), and of the network's features: ids times mask at
// sequence index t, then the position of character i.
int Logit(int s, int e, int c) { return (s * kL + e) * kC + c; }
int IdFeature(int t) { return t; }
// The kL + 2 token features come first, so character 5 is feature 15 of 18.
int PositionFeature(int i) { return kL + 2 + i; }

// The generated network: O spans everywhere, and two entities read off the inputs:
//   span (1, 2) "meeting room": x = ids[2] * mask[2] - id(meeting)  + 2
//   span (3, 5) "time":         x = ids[4] * mask[4] - ids[5] * mask[5] + 0.5 * position[5] - 2.5
vek::test::TinyNet MeetingNet(int meeting_id) {
  // 512 outputs by 18 features, one row of weights per output.
  const int outputs = kL * kL * kC, features = 2 * kL + 2;
  std::vector<float> weights(static_cast<size_t>(outputs) * features, 0.f), bias(outputs, -10.f);
  for (int s = 0; s < kL; ++s) {
    // Mirrors the defaults of SpanLogits: single characters cost nothing as O, longer O spans cost
    // their length, and spans that end before they start get -100, so that plain text splits into
    // single O spans.
    for (int e = 0; e < kL; ++e) bias[Logit(s, e, 0)] = s == e ? 0.f : -static_cast<float>(e >= s ? e - s + 1 : 100);
  }
  auto w = [&](int out, int feature) -> float& { return weights[static_cast<size_t>(out) * features + feature]; };
  const int room = Logit(1, 2, 5), time = Logit(3, 5, 2);
  // Sequence index 2 is the first character of the text, after [CLS] and [SOS].
  w(room, IdFeature(2)) = 1.f;
  // When the first token is exactly meeting_id the id cancels out and x is 2, a score of 0.880797.
  // The logit is linear in the id, so it is not an equality test: a larger id would score higher
  // still.
  bias[room] = 2.f - static_cast<float>(meeting_id);
  w(time, IdFeature(4)) = 1.f;
  w(time, IdFeature(5)) = -1.f;
  // Ties the score to the positions input as well, so a wrong token index for character 5 changes
  // the expected answer by 0.5 per step.
  w(time, PositionFeature(5)) = 0.5f;
  bias[time] = -2.5f;
  return vek::test::SpanNet(kL, kC, weights, bias);
}

class KeyInfo : public testing::Test {
 protected:
  // With code given, the caller judges the result; without it, creation must succeed. Only handles
  // that were really returned are kept for TearDown.
  VEKHANDLE Create(unsigned max_len = kL, int mode = 0, int* code = nullptr, unsigned long long value = 0,
                   const char* text2 = "") {
    // A non-null start value proves that a failed creation sets the handle to null, which the
    // refusal tests rely on.
    VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
    const int ret = VEKKeyInfoExtractionCreate(ctx_.get(), model_.path().c_str(), value, text2, max_len, mode, &h);
    if (code != nullptr) {
      *code = ret;
    } else {
      EXPECT_EQ(ret, VEK_OK) << log_.Dump();
    }
    if (h != nullptr) handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    // Runs after the locals of the test body are gone, so handles made with a substitute engine
    // outlive that substitute.
    for (VEKHANDLE h : handles_) EXPECT_EQ(VEKKeyInfoExtractionDestroy(h), VEK_OK);
  }

  vek::test::ScopedContext ctx_;
  vek::test::KeyInfoModelDir model_{vek::test::KeyInfoVocab(21000)};
  vek::test::LogCapture log_;
  std::vector<VEKHANDLE> handles_;
};

const std::string kMeeting = Utf8(0x4F1A) + Utf8(0x8BAE);  // "meeting"
const std::string kOClock = Utf8(0x70B9);

TEST_F(KeyInfo, KnownSentenceThroughTheGeneratedNetwork) {
  // The files must exist before Create, which loads them. This test has no substitute, so the real
  // core runs the network.
  ASSERT_TRUE(model_.WriteNet(MeetingNet(model_.Id(Utf8(0x4F1A)))));
  VEKHANDLE h = Create();
  ASSERT_NE(h, nullptr);
  // For "10" the tokens at 4 and 5 differ by 1 and character 5 is at position 6, so x = 1 + 3 -
  // 2.5 = 1.5, a score of 0.817574. With the space, position 5 gives x = 1 + 2.5 - 2.5 = 1, a
  // score of 0.731059. The hit still counts characters, so the space is part of its length of 3.
  struct Case {
    std::string text, answer;
  } cases[] = {
      {kMeeting + "10" + kOClock,
       "{\"entity_list\": [{ \"hit\": [0, 2], \"tag\": \"meeting room\", \"score\": 0.880797}, "
       "{ \"hit\": [2, 3], \"tag\": \"time\", \"score\": 0.817574}]}"},
      // Other ids: x = 23 - 23 + 3 - 2.5.
      {kMeeting + "11" + kOClock,
       "{\"entity_list\": [{ \"hit\": [0, 2], \"tag\": \"meeting room\", \"score\": 0.880797}, "
       "{ \"hit\": [2, 3], \"tag\": \"time\", \"score\": 0.622459}]}"},
      // A space gives no token: character 5 is the "0", at position 5.
      {kMeeting + "1 0" + kOClock,
       "{\"entity_list\": [{ \"hit\": [0, 2], \"tag\": \"meeting room\", \"score\": 0.880797}, "
       "{ \"hit\": [2, 3], \"tag\": \"time\", \"score\": 0.731059}]}"},
      {"ab", "{\"entity_list\": []}"},
  };
  char* first = nullptr;
  for (const Case& c : cases) {
    char* json = nullptr;
    ASSERT_EQ(VEKKeyInfoExtractionProcess(h, c.text.c_str(), &json), VEK_OK) << log_.Dump();
    // Compared before the next call, which writes into the same buffer.
    EXPECT_EQ(std::string(json), c.answer) << c.text;
    if (first == nullptr) first = json;
    EXPECT_EQ(json, first);  // the same buffer on every call
  }
}

TEST_F(KeyInfo, EngineRecordAndInputs) {
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  VEKHANDLE h = Create();
  const std::vector<vek::ModelEngineRequest> requests = engine.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const vek::ModelEngineRequest& r = requests[0];
  EXPECT_EQ(r.model_file, model_.path() + "\\lua.json");
  EXPECT_EQ(r.weight_file, model_.path() + "\\lua.bin");
  EXPECT_EQ(r.input_names, (std::vector<std::string>{"Input_0_0", "Input_1_0", "Input_2_0"}));
  EXPECT_EQ(r.output_names, std::vector<std::string>{"Linear_73_0"});
  // Ids and mask have two more entries than max_len, while the positions have one per character
  // position.
  EXPECT_EQ(r.input_dims,
            (std::vector<std::array<int, 4>>{{1, kL + 2, 1, 1}, {1, 1, 1, kL + 2}, {1, kL, 1, 1}}));
  EXPECT_EQ(r.running_mode, 0);
  EXPECT_EQ(r.input_data_code, 1);
  EXPECT_EQ(r.output_data_code, 1);
  EXPECT_FALSE(r.has_extra_file);
  EXPECT_FALSE(r.remote);

  char* json = nullptr;
  ASSERT_EQ(VEKKeyInfoExtractionProcess(h, ("a b" + kOClock).c_str(), &json), VEK_OK);
  // One call in total: creating the object runs no inference.
  ASSERT_EQ(engine.Calls().size(), 1u);
  const float cls = model_.Id("[CLS]"), sos = model_.Id("[SOS]"), sep = model_.Id("[SEP]"), pad = model_.Id("[PAD]");
  const float a = model_.Id("a"), b = model_.Id("b"), oclock = model_.Id(kOClock);
  // The space gives no token, so b directly follows a; [PAD] fills the rest, and the mask below is
  // 1 up to and including [SEP].
  EXPECT_EQ(engine.Calls()[0].Floats(0), (std::vector<float>{cls, sos, a, b, oclock, sep, pad, pad, pad, pad}));
  EXPECT_EQ(engine.Calls()[0].Floats(1), (std::vector<float>{1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
  // Each character position holds the sequence index of its token: 1 for the start, 2 for a. The
  // space has no token and shares index 3 with the b after it. Unused positions hold 9, the last
  // sequence index.
  EXPECT_EQ(engine.Calls()[0].Floats(2), (std::vector<float>{1, 2, 3, 3, 4, 9, 9, 9}));
}

TEST_F(KeyInfo, ThirdAndFourthCreateArgumentsChangeNothing) {
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  // Serves the same logits for every run, as three objects each make one.
  engine.Always({SpanLogits(kL, kC).Set(2, 3, 2, 1.f).values()});
  VEKHANDLE plain = Create(kL, 0, nullptr, 0, "");
  // The extremes of both arguments, and a null text in the next object, must neither fail nor
  // alter the engine request, the inputs or the answer.
  VEKHANDLE other = Create(kL, 0, nullptr, 0xFFFFFFFFFFFFFFFFull, "anything at all");
  VEKHANDLE null_text = Create(kL, 0, nullptr, 42, nullptr);
  std::string answers[3];
  VEKHANDLE handles[3] = {plain, other, null_text};
  for (int i = 0; i < 3; ++i) {
    char* json = nullptr;
    ASSERT_EQ(VEKKeyInfoExtractionProcess(handles[i], "abcd", &json), VEK_OK);
    answers[i] = json;
  }
  EXPECT_EQ(answers[0], "{\"entity_list\": [{ \"hit\": [1, 2], \"tag\": \"time\", \"score\": 0.731059}]}");
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
  ASSERT_EQ(engine.Requests().size(), 3u);
  EXPECT_EQ(engine.Requests()[1].input_dims, engine.Requests()[0].input_dims);
  EXPECT_EQ(engine.Calls()[1].inputs, engine.Calls()[0].inputs);
}

TEST_F(KeyInfo, RunningMode29IsNotSupported) {
  vek::test::EngineSubstitute engine("lua");
  int code = 0;
  EXPECT_EQ(Create(kL, 29, &code), nullptr);
  EXPECT_EQ(code, VEK_ERR_NOT_SUPPORTED);
  // The mode is refused before any engine is asked for.
  EXPECT_TRUE(engine.Requests().empty());
  // The class answers 3 from Process too.
  vek::VEKKeyInfoExtraction ki;
  EXPECT_EQ(ki.Init(ctx_.get(), model_.path(), 0, "", kL, 29), VEK_ERR_NOT_SUPPORTED);
  // A marker value that shows the refused call doesn't write to the answer pointer.
  char* json = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(ki.Process("ab", &json), VEK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(json, reinterpret_cast<char*>(0x1));
}

TEST_F(KeyInfo, OutputOfTheWrongShapeIsRefused) {
  struct Case {
    std::array<int, 4> dims;
    const char* line;
  } cases[] = {
      {{2, kL, kL, 8}, "the output Linear_73_0 is {2, 8, 8, 8}, not {1, 8, 8, C} with C from 1 to 8"},
      {{1, kL - 1, kL - 1, 8}, "the output Linear_73_0 is {1, 7, 7, 8}, not {1, 8, 8, C} with C from 1 to 8"},
      {{1, kL, kL + 1, 8}, "the output Linear_73_0 is {1, 8, 9, 8}, not {1, 8, 8, C} with C from 1 to 8"},
      {{1, kL, kL, 9}, "the output Linear_73_0 is {1, 8, 8, 9}, not {1, 8, 8, C} with C from 1 to 8"},
  };
  for (const Case& c : cases) {
    // A new substitute for each case keeps its engine count separate. The log is shared, but each
    // expected line names its own dimensions, so a line from an earlier case can't satisfy a later
    // one.
    vek::test::EngineSubstitute engine("lua");
    engine.Blob("Linear_73_0", c.dims);
    int code = 0;
    EXPECT_EQ(Create(kL, 0, &code), nullptr);
    EXPECT_EQ(code, VEK_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(log_.Has(kKeyInfoTag, 3, c.line)) << log_.Dump();
    // The shape is known only once the engine exists, so a refusal at this point has to release it
    // again.
    EXPECT_EQ(engine.LiveEngines(), 0);
  }
  vek::test::EngineSubstitute engine("lua");
  // One class is the lower limit and is accepted; such a network can only answer O.
  engine.Blob("Linear_73_0", {1, kL, kL, 1});
  EXPECT_NE(Create(), nullptr);
}

TEST_F(KeyInfo, AGeneratedNetworkOfTheWrongLengthIsRefused) {
  // A real network built for max_len 8 asked for with max_len 7: the core refuses the inputs.
  ASSERT_TRUE(model_.WriteNet(MeetingNet(1)));
  int code = 0;
  EXPECT_EQ(Create(7, 0, &code), nullptr);
  EXPECT_NE(code, VEK_OK);
  EXPECT_TRUE(log_.Has(kKeyInfoTag, 3, "CreateVEKModelEngine fail")) << log_.Dump();
}

TEST_F(KeyInfo, EngineFailuresAreAnsweredWithTheirCodes) {
  {
    vek::test::EngineSubstitute engine("lua");
    // Creation itself fails, and the engine's own code must reach the caller unchanged.
    engine.CreateCode(10001);
    int code = 0;
    EXPECT_EQ(Create(kL, 0, &code), nullptr);
    EXPECT_EQ(code, 10001);
    EXPECT_TRUE(log_.Has(kKeyInfoTag, 3, "CreateVEKModelEngine fail")) << log_.Dump();
  }
  {
    // Here the engine is created and the failure comes one step later, when the output shape is
    // read, so the live engine has to be released as well.
    vek::test::EngineSubstitute engine("lua");  // no dimensions for the output
    int code = 0;
    EXPECT_EQ(Create(kL, 0, &code), nullptr);
    EXPECT_EQ(code, VEK_CORE_BLOB_MISMATCH);
    EXPECT_TRUE(log_.Has(kKeyInfoTag, 3, "GetBlobDimension fail")) << log_.Dump();
    EXPECT_EQ(engine.LiveEngines(), 0);
  }
}

TEST_F(KeyInfo, MissingVocabularyDoesNotStopInit) {
  vek::test::TempDir empty;
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  VEKHANDLE h = nullptr;
  ASSERT_EQ(VEKKeyInfoExtractionCreate(ctx_.get(), empty.path().c_str(), 0, "", kL, 0, &h), VEK_OK);
  // Added by hand because Create uses the directory that has a vocabulary.
  handles_.push_back(h);
  EXPECT_TRUE(log_.Has(kKeyInfoTag, 3,
                       "Can not load any data from " + empty.path() + "\\vocab.txt, please check path and content of file"))
      << log_.Dump();
  char* json = nullptr;
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "ab", &json), VEK_OK);
  // Even [CLS], [SEP] and [PAD] are looked up in the vocabulary, so without one the whole row of
  // ids is 0.
  EXPECT_EQ(engine.Calls()[0].Floats(0), std::vector<float>(kL + 2, 0.f));  // every token unknown: id 0
}

TEST_F(KeyInfo, TooLongTextLeavesTheAnswerPointerAlone) {
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  VEKHANDLE h = Create();
  char* json = reinterpret_cast<char*>(0x1);
  // Eight characters and the start pseudo-character need 9 positions where max_len gives 8. The
  // text is refused before the engine runs, and the seven characters below just fit.
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "abcdefgh", &json), VEK_ERR_TEXT_TOO_LONG);
  EXPECT_EQ(json, reinterpret_cast<char*>(0x1));
  EXPECT_TRUE(engine.Calls().empty());
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "abcdefg", &json), VEK_OK);
}

TEST_F(KeyInfo, NullArguments) {
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  VEKHANDLE h = reinterpret_cast<VEKHANDLE>(0x1);
  EXPECT_EQ(VEKKeyInfoExtractionCreate(ctx_.get(), nullptr, 0, "", kL, 0, &h), VEK_ERR_INVALID_PARAM);
  // The handle is cleared even when the arguments are refused.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(VEKKeyInfoExtractionCreate(ctx_.get(), model_.path().c_str(), 0, "", kL, 0, nullptr),
            VEK_ERR_INVALID_PARAM);
  h = Create();
  char* json = nullptr;
  EXPECT_EQ(VEKKeyInfoExtractionProcess(nullptr, "ab", &json), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, nullptr, &json), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKKeyInfoExtractionProcess(h, "ab", nullptr), VEK_ERR_INVALID_PARAM);
  // Destroying a null handle succeeds, so callers may release without checking.
  EXPECT_EQ(VEKKeyInfoExtractionDestroy(nullptr), VEK_OK);
  EXPECT_EQ(VEKKeyInfoExtractionConfirmIsSupport(), VEK_SUPPORTED);
  // Answers supported even for mode 29, which Init refuses, so this call can't stand in for the
  // code Init returns.
  for (int mode : {0, 1, 29, 53}) EXPECT_EQ(vek::VEKKeyInfoExtraction::ConfirmIsSupport(mode), VEK_SUPPORTED);
}

TEST_F(KeyInfo, BuffersBeyondReachAnswerOutOfMemory) {
  vek::test::EngineSubstitute engine("lua");
  // Two of these also wrap in 32 bits when the 2 extra sequence entries are added: 0xFFFFFFFF + 2
  // is 1 and 0xFFFFFFFE + 2 is 0. Sizes computed that way would look tiny instead of impossible.
  for (unsigned max_len : {0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu}) {
    int code = 0;
    EXPECT_EQ(Create(max_len, 0, &code), nullptr);
    EXPECT_EQ(code, VEK_ERR_NO_MEMORY) << max_len;
  }
  EXPECT_TRUE(engine.Requests().empty());
}

TEST_F(KeyInfo, ObjectWithoutEngineAnswersNotInit) {
  // No Init at all, unlike the refused mode above, which has its own code.
  vek::VEKKeyInfoExtraction fresh;
  std::vector<int> ids, mask, positions;
  int count = 0;
  EXPECT_EQ(fresh.Preprocess("ab", ids, mask, positions, count), VEK_ERR_NOT_INIT);
  char* json = nullptr;
  EXPECT_EQ(fresh.Process("ab", &json), VEK_ERR_NOT_INIT);
  EXPECT_EQ(json, nullptr);
  EXPECT_EQ(fresh.Uninit(), VEK_OK);
  // Uninit may be repeated, and also called on an object that was never set up.
  EXPECT_EQ(fresh.Uninit(), VEK_OK);
}

TEST_F(KeyInfo, SecondInitStartsAfresh) {
  vek::test::EngineSubstitute engine("lua");
  engine.Blob("Linear_73_0", {1, kL, kL, kC});
  vek::VEKKeyInfoExtraction ki;
  ASSERT_EQ(ki.Init(ctx_.get(), model_.path(), 0, "", kL, 0), VEK_OK);
  ASSERT_EQ(ki.Init(ctx_.get(), model_.path(), 0, "", kL, 0), VEK_OK);
  // The second Init must let go of the first engine; otherwise two would be alive here.
  EXPECT_EQ(engine.LiveEngines(), 1);
  EXPECT_EQ(ki.Uninit(), VEK_OK);
  EXPECT_EQ(engine.LiveEngines(), 0);
}

}  // namespace
