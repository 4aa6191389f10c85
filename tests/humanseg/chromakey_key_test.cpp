// The chroma keyer's key colour: hue or brightness keying for both networks, the estimate from
// the clusters, the similarity sweep through a scripted search network, the key taken at a point,
// and the per-frame refinement with its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chromakey_fixtures.h"
#include "support/logcapture.h"

namespace {

using namespace cktest;
using vek::test::LogCapture;
constexpr char kTag[] = "VEKChromaKey";

// The key colour as a network received it, read back from the JSON text. Hue keying is h_weight 1
// with luma_weight 0; brightness keying is h_weight 0 with luma_weight 0.24.
struct Sent {
  int r, g, b;
  double h_weight, luma_weight;
};
// Reads the newest key sent to the layer. If none was sent it returns -1 everywhere, a value no
// colour has, so the caller's checks fail without back() being called on an empty list.
Sent LastKey(const vek::test::EngineSubstitute& s, const std::string& layer) {
  const std::vector<std::string> texts = Substitutes::Texts(s, layer);
  EXPECT_FALSE(texts.empty()) << layer;
  if (texts.empty()) return {-1, -1, -1, -1, -1};
  const Json::Value v = Parse(texts.back());
  EXPECT_EQ(v.size(), 5u);
  return {v["r"].asInt(), v["g"].asInt(), v["b"].asInt(), v["h_weight"].asDouble(), v["luma_weight"].asDouble()};
}

TEST(ChromaKeyEstimation, HueOrBrightnessForEachNetwork) {
  // The weights are compared exactly. 0.24f is about 0.2399999946, which rounds to this literal at
  // nine digits; writing 0.24 would not match.
  const double luma = 0.239999995;  // 0.24 in single precision, as sent
  struct Case {
    const char* what;
    unsigned char r, g, b;
    // The mean is taken over the three channels. (0, 177, 64) has mean 80.3 and green 96.7 above
    // it, so both use hue. (100, 100, 130) has mean 110 and blue exactly 20 above: enough for the
    // main network, not for the search network. Red never leads to hue, even at 200 against a mean
    // of 93.3.
    bool main_hue, search_hue;
  } cases[] = {
      {"green stands out by more than 20", 0, 177, 64, true, true},
      {"red above green and blue", 200, 40, 40, false, false},
      {"no channel 20 above the mean", 128, 128, 140, false, false},
      {"blue exactly at mean + 20", 100, 100, 130, true, false},
      {"blue screen", 28, 72, 188, true, true},
      {"grey", 128, 128, 128, false, false},
  };
  ModelDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Substitutes s;
    Keyer k(dir.path(), kMainW, kMainH);
    LogCapture log;
    Bytes frame = Uniform(kMainW, kMainH, c.r, c.g, c.b);
    // -1 for each channel means that no colour is asked for, so the key comes from the picture
    // alone.
    ASSERT_EQ(k->SetDefaultKeyRGB(frame.data(), kMainW, kMainH, -1, -1, -1), VEK_OK);
    const Sent main = LastKey(s.main, ckm::kKeyAdjustNode), search = LastKey(s.search, "CKSUVDistance_0");
    for (const Sent& sent : {main, search}) {
      EXPECT_EQ(sent.r, c.r);
      EXPECT_EQ(sent.g, c.g);
      EXPECT_EQ(sent.b, c.b);
    }
    EXPECT_EQ(main.h_weight, c.main_hue ? 1.0 : 0.0);
    EXPECT_EQ(main.luma_weight, c.main_hue ? 0.0 : luma);
    EXPECT_EQ(search.h_weight, c.search_hue ? 1.0 : 0.0);
    EXPECT_EQ(search.luma_weight, c.search_hue ? 0.0 : luma);
    // The two rules can disagree, as they do at exactly mean + 20. The keyer's own flag then
    // follows the search network's answer.
    EXPECT_EQ(VEKChromaKeyPeer::LumaKey(k.keyer), !c.search_hue) << "the search rule is applied last";
    EXPECT_TRUE(VEKChromaKeyPeer::HasKey(k.keyer));
    unsigned char r = 0, g = 0, b = 0;
    k->GetKeyRGB(r, g, b);
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({c.r, c.g, c.b}));
    const std::string colour = std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b);
    // 9216 is 128 x 72, the pixels of the search picture. The frame has one colour, so all of them
    // fall into cluster 0.
    EXPECT_TRUE(log.Has(kTag, 1, "set user kmeans 0 [" + colour + "] 9216")) << log.Dump();
    EXPECT_TRUE(log.Has(kTag, 1, "SetDefaultKeyRGB [" + colour + "]"));
    // Every sweep step ran on the search network, with alpha 0 everywhere: no ratio, no similarity.
    EXPECT_EQ(s.search.Calls().size(), 166u);
    // 166 runs are the steps 35 to 200, both included. With no pixel keyed firmly there is no best
    // step to choose, and the starting value 0.3 stays.
    EXPECT_EQ(VEKChromaKeyPeer::Similarity(k.keyer), 0.3f);
  }
}

TEST(ChromaKeyEstimation, AroundAGivenColour) {
  ModelDir dir;
  Substitutes s;
  Keyer k(dir.path(), kMainW, kMainH);
  LogCapture log;
  Bytes frame = Uniform(kMainW, kMainH, 0, 177, 64);
  ASSERT_EQ(k->SetDefaultKeyRGB(frame.data(), kMainW, kMainH, 40, 200, 100), VEK_OK);
  // 0.25 of the colour asked for and 0.75 of the nearest cluster's centre, truncated.
  const Sent main = LastKey(s.main, ckm::kKeyAdjustNode);
  // Red is 0.25 x 40 + 0.75 x 0 = 10, green 50 + 132.75 = 182.75, cut to 182, and blue 25 + 48 =
  // 73.
  EXPECT_EQ(std::vector<int>({main.r, main.g, main.b}), std::vector<int>({10, 182, 73}));
  unsigned char est[3];
  VEKChromaKeyPeer::Estimated(k.keyer, est);
  EXPECT_EQ(std::vector<int>({est[0], est[1], est[2]}), std::vector<int>({10, 182, 73}));
  EXPECT_TRUE(log.Has(kTag, 1, "kmeans 0 [0, 177, 64] 9216 ")) << log.Dump();
}

// A search picture whose left three quarters are screen and right quarter foreground; run s of the
// sweep answers the share ratio(s) of the foreground keyed firmly.
struct Sweep {
  // Three quarters of the 128 columns. The remaining 32 columns by 72 rows make 2304 foreground
  // pixels.
  static constexpr int kScreenColumns = 96;
  Bytes picture = [] {
    Bytes rgb = Uniform(kSearchW, kSearchH, 0, 177, 64);
    for (int y = 0; y < kSearchH; ++y)
      for (int x = kScreenColumns; x < kSearchW; ++x) {
        unsigned char* p = &rgb[(static_cast<size_t>(y) * kSearchW + x) * 3];
        // Magenta lies opposite green, so the clusters and the split between screen and foreground
        // are beyond doubt.
        p[0] = 255, p[1] = 0, p[2] = 255;
      }
    return rgb;
  }();
  template <class Ratio>
  void Script(vek::test::EngineSubstitute& search, Ratio ratio) {
    const int foreground = (kSearchW - kScreenColumns) * kSearchH;
    // Queues one answer for each step, in the order the sweep asks for them. It must be called
    // before the estimation starts, and its limits must match the sweep's or the answers shift to
    // other steps.
    for (int s = 35; s <= 200; ++s) {
      std::vector<float> alpha(kSearchPixels, 0.0f);
      // Rounded to whole pixels: a ratio of 0.9 gives 2073.6, so 2074 pixels are firm. They are
      // filled row by row within the foreground columns, and the screen stays at alpha 0.
      int firm = static_cast<int>(ratio(s) * foreground + 0.5);
      for (int y = 0; y < kSearchH && firm > 0; ++y)
        for (int x = kScreenColumns; x < kSearchW && firm > 0; ++x, --firm) alpha[static_cast<size_t>(y) * kSearchW + x] = 255.0f;
      search.Run(VEK_OK, {alpha});
    }
  }
};

TEST(ChromaKeyEstimation, SimilaritySweepChoices) {
  struct Case {
    const char* what;
    // The best ratio is 1.0, so the limit is 0.87: 0.9 passes and 0.5 does not. The choice is the
    // first passing step, but no lower than the best step minus 50. With the best at 150 that
    // floor is 100, which lifts 80 to 100 and leaves 101 and 120 alone.
    int first_high;  // from here up to 149 the ratio is 0.9; 1.0 at 150 (and at 180, which does not replace it)
    int expect;      // similarity x 1000
  } cases[] = {
      {"first above 0.87 of the best at 80: 50 below the best", 80, 100},
      {"first above at 120: taken as it is", 120, 120},
      {"first above at 101", 101, 101},
      {"only the best", 150, 150},
  };
  ModelDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Substitutes s;
    Keyer k(dir.path(), kMainW, kMainH);
    Sweep sweep;
    sweep.Script(s.search, [&](int step) {
      // The tie at 180 shows that the first best step counts. If the later one won, the floor
      // would be 130 and three of the four expectations would change.
      if (step == 150 || step == 180) return 1.0;
      return step >= c.first_high && step < 150 ? 0.9 : 0.5;
    });
    LogCapture log;
    // The picture already has the search network's size, so it is not resized. That is what allows
    // the byte comparison with the network's input at the end.
    ASSERT_EQ(k->SetDefaultKeyRGB(sweep.picture.data(), kSearchW, kSearchH, -1, -1, -1), VEK_OK);
    // Multiplied in single precision, so that the exact comparisons below meet the same rounding;
    // dividing by 1000.0 could differ in the last bit.
    const float expect = static_cast<float>(c.expect) * 0.001f;
    EXPECT_EQ(VEKChromaKeyPeer::Similarity(k.keyer), expect);
    const std::vector<std::string> sent = Substitutes::Texts(s.main, ckm::kColorAdjustNode);
    // The main network hears of the final choice alone, not of the steps tried on the way.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Parse(sent[0])["similarity"].asFloat(), expect);
    // The sweep's own similarities, one per run, s / 1000.
    const std::vector<std::string> steps = Substitutes::Texts(s.search, "CKAlphaAdjust_0");
    ASSERT_EQ(steps.size(), 166u);
    EXPECT_EQ(Parse(steps.front())["similarity"].asFloat(), 35 * 0.001f);
    EXPECT_EQ(Parse(steps.back())["similarity"].asFloat(), 200 * 0.001f);
    // The search network was fed the estimation picture.
    EXPECT_EQ(s.search.Calls()[0].inputs[0], sweep.picture);
  }
}

TEST(ChromaKeyEstimation, AFailedSearchRunKeepsTheKeyAndTheSimilarity) {
  ModelDir dir;
  Substitutes s;
  Keyer k(dir.path(), kMainW, kMainH);
  // Fails the first step of the sweep. By then the colour has gone to the main network, and the
  // similarity, which depends on the sweep's result, has not.
  s.search.Run(VEK_CORE_ENGINE_LOST);
  LogCapture log;
  Bytes frame = Uniform(kMainW, kMainH, 0, 177, 64);
  EXPECT_EQ(k->SetDefaultKeyRGB(frame.data(), kMainW, kMainH, -1, -1, -1), VEK_CORE_ENGINE_LOST);
  EXPECT_TRUE(log.Has(kTag, 3, "smallengine DoProcess fail"));
  // One call instead of 166: the sweep ends at the first error and passes its code on.
  EXPECT_EQ(s.search.Calls().size(), 1u);
  EXPECT_EQ(LastKey(s.main, ckm::kKeyAdjustNode).g, 177) << "the main network has the key already";
  EXPECT_TRUE(VEKChromaKeyPeer::HasKey(k.keyer)) << "as the main network's answer left it";
  EXPECT_EQ(VEKChromaKeyPeer::Similarity(k.keyer), 0.3f);
  EXPECT_TRUE(Substitutes::Texts(s.main, ckm::kColorAdjustNode).empty());
}

TEST(ChromaKeyEstimation, FramesEstimateOnlyWhenAsked) {
  ModelDir dir;
  Substitutes s;
  Keyer k(dir.path(), kMainW, kMainH);
  Bytes frame = Uniform(kMainW, kMainH, 0, 177, 64);
  // A full estimation makes 166 search runs and keying a frame makes none, so the quotient counts
  // the estimations.
  auto estimations = [&] { return s.search.Calls().size() / 166; };
  ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(estimations(), 1u) << "no key yet: estimated automatically";
  ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(estimations(), 1u);
  // Stores a request and runs nothing itself. The next Process estimates around this colour and
  // clears the request, which is why the frame after it adds no estimation.
  k->SetKeyRGB(10, 180, 70);
  ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(estimations(), 2u) << "a requested colour, once";
  ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(estimations(), 2u);
  k->Reset();
  ASSERT_EQ(k->Process(frame.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  EXPECT_EQ(estimations(), 3u) << "after Reset";
}

TEST(ChromaKeyEstimation, KeyAtAPoint) {
  // Black frame whose last two columns are magenta: a window at column 0 reaches back into them.
  const int w = kMainW, h = kMainH;
  Bytes frame = Uniform(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = w - 2; x < w; ++x) {
      unsigned char* p = &frame[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = 255, p[2] = 255;
    }
  struct Case {
    const char* what;
    // Large enough to overflow 32 bits. For the last row the byte offset (y * 640 + x) * 3 would
    // wrap to -643, and one row further down to 1277, inside the frame.
    unsigned x, y;
    // The window is four by four pixels, from two before the point to one after, in running
    // offsets. At (0, 10) half of each row is magenta, giving 127. At (0, 0) six pixels lie in the
    // frame, two of them magenta: 255 / 3 = 85. At the last pixel it is 255 x 6 / 11 = 139.
    const char* log;
  } cases[] = {
      {"column 0 takes the last two pixels of the row above", 0, 10, "rgb in update_key_by_position [127 0 127]"},
      {"inside the black", 100, 100, "rgb in update_key_by_position [0 0 0]"},
      {"the first pixel: only what lies in the frame", 0, 0, "rgb in update_key_by_position [85 0 85]"},
      {"the last pixel: 11 pixels, 6 of them magenta", 639, 359, "rgb in update_key_by_position [139 0 139]"},
      {"beyond the frame", 5000, 5000, "can not update key by position:[5000 5000]"},
      {"far beyond: 64-bit offsets never wrap into the frame", 4294967295u, 1431655765u,
       "can not update key by position:[-1 1431655765]"},
  };
  ModelDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Substitutes s;
    Keyer k(dir.path(), w, h);
    ASSERT_EQ(k->Process(frame.data(), w, h, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);  // the first key
    // Starts after the first frame, so the messages of the automatic estimate are not captured.
    LogCapture log;
    // Takes the position only; the colour is read from the next frame processed. A point outside
    // the frame is therefore found out there, in the log, while Process still returns VEK_OK.
    k->SetKeyRGBByPosition(c.x, c.y);
    ASSERT_EQ(k->Process(frame.data(), w, h, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
    EXPECT_TRUE(log.Has(c.log)) << log.Dump();
    ASSERT_EQ(k->Process(frame.data(), w, h, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
    // Counted after one more frame. An accepted and a refused request each log one line with this
    // word, so a request that stayed pending would make it 2.
    EXPECT_EQ(log.Count("update"), 1) << "the request is cleared";
  }
}

TEST(ChromaKeyRefinement, MovesTowardTheScreenSeenWithinItsBound) {
  struct Case {
    const char* what;
    unsigned char r, g, b;  // the second frame's screen
    // The largest difference is limited to 10 and the others shrink in proportion. From (0, 177,
    // 64) to (0, 207, 69) green moves 10 to 187 and blue 5 x 10 / 30 = 1.67, so 65.67 is cut to
    // 65.
    int expect_r, expect_g, expect_b;
  } cases[] = {
      {"30 above in green and 5 in blue: green by 10, blue by 5 x 10 / 30", 0, 207, 69, 0, 187, 65},
      {"within the bound: all the way (the weighted sum may fall just short)", 0, 183, 66, 0, 183, 66},
      {"30 below in green", 0, 147, 64, 0, 167, 64},
  };
  ModelDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Substitutes s;  // the main network keys everything as screen
    Keyer k(dir.path(), kMainW, kMainH);
    Bytes first = Uniform(kMainW, kMainH, 0, 177, 64), second = Uniform(kMainW, kMainH, c.r, c.g, c.b);
    ASSERT_EQ(k->Process(first.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
    const size_t sent = Substitutes::Texts(s.main, ckm::kKeyAdjustNode).size();
    EXPECT_EQ(sent, 1u) << "the estimate only: the first frame's screen has the key's hue, so nothing moves";
    // The second pass shows that the bound is measured from the estimate and does not add up. If
    // each frame could move 10 further, green would reach 197.
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_EQ(k->Process(second.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
      const Sent key = LastKey(s.main, ckm::kKeyAdjustNode);
      // The target is a float sum over 9,216 pixels, truncated: it may come out one below.
      EXPECT_NEAR(key.r, c.expect_r, 1) << "frame " << frame;
      EXPECT_NEAR(key.g, c.expect_g, 1) << "frame " << frame << ": never further than the bound from the estimate";
      EXPECT_NEAR(key.b, c.expect_b, 1) << "frame " << frame;
      // The tolerance of 1 above must not hide an overshoot, so green is also held to the exact
      // upper limit, or to the estimate's 177 where the screen is darker.
      EXPECT_LE(key.g, std::max(c.expect_g, 177));
    }
    unsigned char r = 0, g = 0, b = 0;
    k->GetKeyRGB(r, g, b);
    // Refinement changes what the main network is sent, while callers keep reading the colour that
    // was estimated.
    EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({0, 177, 64})) << "the key colour is not moved";
  }
}

TEST(ChromaKeyRefinement, ForegroundPixelsDoNotCount) {
  ModelDir dir;
  Substitutes s;
  // The main network keys the whole frame as foreground: no background pixel, no move.
  s.main.Always({std::vector<float>(kMainPixels, 255.0f), std::vector<float>(kMainPixels, 0.0f)});
  Keyer k(dir.path(), kMainW, kMainH);
  Bytes first = Uniform(kMainW, kMainH, 0, 177, 64), second = Uniform(kMainW, kMainH, 0, 207, 69);
  ASSERT_EQ(k->Process(first.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  ASSERT_EQ(k->Process(second.data(), kMainW, kMainH, VEKIMGFMT_RGB, nullptr, nullptr), VEK_OK);
  // The one key is from the estimate. The second frame's colour is 30 away in green and would have
  // caused another, had its pixels counted as background.
  EXPECT_EQ(Substitutes::Texts(s.main, ckm::kKeyAdjustNode).size(), 1u);
}

}  // namespace
