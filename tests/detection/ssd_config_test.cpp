// "ssd.config" of both detectors: the fields as read, malformed files, models that disagree with
// the configuration, and the state rules of Init.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "detection/detection_fixtures.h"
#include "support/detectionaccess.h"
#include "support/detectionmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"

namespace {

using vek::DetectionTestAccess;
using vek::test::LogCapture;
using vek::test::TempDir;

// Replaces the first occurrence of `from` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The position is checked with EXPECT, which records a failure and carries on, because a gtest
  // ASSERT cannot be used in a function that returns a value. The test below is therefore needed
  // as well: replace() at npos would throw std::out_of_range. A missing pattern thus fails the
  // test with the pattern in the message and hands the text back unchanged.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SsdConfig, GeneratedFourModelConfigReadFieldByField) {
  TempDir dir;
  vek::test::SsdModelOptions shape;
  // The text is produced from the same options object that describes the model, so the literals
  // below pin down the defaults of SsdModelOptions as much as the reader. Changing a default there
  // means changing them here.
  const std::string path = dir.Write("ssd.config", vek::test::SsdConfigText(shape));
  vek::VEKObjectDetection d;
  ASSERT_TRUE(DetectionTestAccess::ParseConifg(d, path));
  const vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(d);
  EXPECT_EQ(DetectionTestAccess::InputWidth(d), 320);
  EXPECT_EQ(DetectionTestAccess::InputHeight(d), 320);
  EXPECT_EQ(c.input_w, 320);
  EXPECT_EQ(c.class_count, 2);
  // The extra parentheses around each braced vector are needed: the preprocessor would otherwise
  // split the macro argument at the commas between the names.
  EXPECT_EQ(DetectionTestAccess::BaseOutputNames(d), (std::vector<std::string>{"base_1", "base_2", "base_3"}));
  EXPECT_EQ(DetectionTestAccess::ExtraInputNames(d),
            (std::vector<std::string>{"extra_in_1", "extra_in_2", "extra_in_3"}));
  EXPECT_EQ(DetectionTestAccess::ExtraOutputNames(d), (std::vector<std::string>{"extra_1", "extra_2", "extra_3"}));
  EXPECT_FLOAT_EQ(DetectionTestAccess::ScaleMin(d), 0.15f);
  EXPECT_FLOAT_EQ(DetectionTestAccess::ScaleMax(d), 0.6f);
  EXPECT_FLOAT_EQ(c.variance_centre, 0.1f);
  EXPECT_FLOAT_EQ(c.variance_size, 0.2f);
  // Means hands out a pointer to the first of three floats; copying them into a vector lets one
  // comparison cover all three and print them on failure.
  const float* means = DetectionTestAccess::Means(d);
  EXPECT_EQ(std::vector<float>(means, means + 3), (std::vector<float>{104, 117, 123}));
  EXPECT_FLOAT_EQ(c.score_threshold, 0.5f);
  EXPECT_FLOAT_EQ(c.nms_threshold, 0.2f);
  // File order: min_area_ratio, min_score, max_area_ratio, high_score.
  EXPECT_FLOAT_EQ(c.min_area_ratio, 0.0005f);
  // These four values all differ, so a reader that swaps any two of the fields fails here.
  EXPECT_FLOAT_EQ(c.min_score, 0.5f);
  EXPECT_FLOAT_EQ(c.max_area_ratio, 1.0f);
  EXPECT_FLOAT_EQ(c.high_score, 0.9f);
  EXPECT_EQ(c.top_k, 200);
  // ASSERT, because the lines below index into the vector and must not run on a shorter one.
  ASSERT_EQ(c.aspects.size(), 9u);
  EXPECT_EQ(c.aspects[0], (std::vector<float>{1, 1}));
  EXPECT_EQ(c.aspects[3], (std::vector<float>{0.8f, 0.8f}));
  EXPECT_EQ(c.labels, (std::vector<std::string>{"background", "human"}));

  // Every read appends its two label words.
  ASSERT_TRUE(DetectionTestAccess::ParseConifg(d, path));
  EXPECT_EQ(c.labels, (std::vector<std::string>{"background", "human", "background", "human"}));
}

TEST(SsdConfig, GeneratedOneModelConfigReadFieldByField) {
  TempDir dir;
  vek::test::SsdModelOptions shape;
  shape.version = 2;
  const std::string path = dir.Write("ssd.config", vek::test::SsdConfigText(shape));
  vek::VEKObjectDetection_V2 d;
  ASSERT_TRUE(DetectionTestAccess::ParseConifg(d, path));
  const vek::VEKSSDDecoder& c = DetectionTestAccess::Decoder(d);
  EXPECT_EQ(c.input_w, 320);
  EXPECT_EQ(c.input_h, 320);
  EXPECT_EQ(c.class_count, 2);
  EXPECT_EQ(DetectionTestAccess::InputNames(d), std::vector<std::string>{"Input_1"});
  EXPECT_EQ(DetectionTestAccess::OutputNames(d), (std::vector<std::string>{"loc", "scores"}));
  const float grids[3] = {20, 10, 5}, sizes[3] = {48, 96, 192};
  // The three grids are square, so both axes expect the same number. Exact comparison is fine here
  // because small whole numbers have an exact float form.
  for (int k = 0; k < 3; ++k) {
    for (int axis = 0; axis < 2; ++axis) {
      EXPECT_EQ(DetectionTestAccess::GridSize(d, k, axis), grids[k]);
      EXPECT_EQ(DetectionTestAccess::PriorSize(d, k, axis), sizes[k]);
    }
  }
  EXPECT_FLOAT_EQ(c.variance_centre, 0.1f);
  EXPECT_FLOAT_EQ(c.min_area_ratio, 0.0005f);
  EXPECT_FLOAT_EQ(c.high_score, 0.9f);
  EXPECT_EQ(c.top_k, 200);
  EXPECT_EQ(c.labels, (std::vector<std::string>{"background", "human"}));
  // The priors are built with the configuration, and built afresh by every read.
  EXPECT_EQ(DetectionTestAccess::Priors(d).size(), static_cast<size_t>(shape.PriorCount()));
  // With grids of 20, 10 and 5 the count is (400 + 100 + 25) x 3 = 1575. A second read that
  // appended its priors, as the four-model reader appends its labels, would give 3150.
  ASSERT_TRUE(DetectionTestAccess::ParseConifg(d, path));
  EXPECT_EQ(DetectionTestAccess::Priors(d).size(), static_cast<size_t>(shape.PriorCount()));
}

// One way to spoil a good configuration: a description printed on failure, and a function that
// takes the intact text and returns a changed copy. The input is const, so the cases do not build
// on each other and their order does not matter.
struct Malformed {
  const char* what;
  std::function<std::string(const std::string&)> edit;
};

// Each answers 2 with "parse config fail"; an intact file would go on to the models (8 here).
void ExpectRefused(int version, const std::vector<Malformed>& cases) {
  vek::test::SsdModelOptions shape;
  shape.version = version;
  const std::string good = vek::test::SsdConfigText(shape);
  vek::test::ScopedContext ctx;
  const char* tag = version == 1 ? "VEKObjectDetection" : "VEKObjectDetection_V2";
  // Every call gets its own directory and its own detector. A detector cannot be shared between
  // cases, since after one failed Init the next answers 18 whatever the file holds. The directory
  // receives only ssd.config and no model, which is why even a good file cannot get past the model
  // lookup.
  auto init = [&](const std::string& text) {
    TempDir dir;
    dir.Write("ssd.config", text);
    std::unique_ptr<vek::VEKObjectDetection_interface> d;
    if (version == 1) {
      d.reset(new vek::VEKObjectDetection());
    } else {
      d.reset(new vek::VEKObjectDetection_V2());
    }
    return d->Init(ctx.get(), dir.path(), 0);
  };
  {
    // The control run comes first: it shows that the unedited text passes the parser, so the
    // refusals below are due to the edits alone. Its capture ends with the block, before the cases
    // open their own.
    LogCapture log;
    EXPECT_EQ(init(good), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has(tag, 3, "found no model file")) << log.Dump();
  }
  for (const Malformed& c : cases) {
    LogCapture log;
    EXPECT_EQ(init(c.edit(good)), VEK_ERR_INVALID_PARAM) << c.what;
    EXPECT_TRUE(log.Has(tag, 3, "parse config fail")) << c.what << "\n" << log.Dump();
  }
}

std::vector<Malformed> SharedCases() {
  // The edits find their place by exact text, including line breaks and double spaces. "\n2\n" is
  // the class count on a line of its own, where a bare "2" would hit the 2 in "320". In "\n9  2 "
  // the 9 is the number of aspect entries and the 2 the length of the first entry. If
  // SsdConfigText changes its layout, Replaced reports the pattern it no longer finds.
  return {
      {"truncated: one label word", [](const std::string& t) { return Replaced(t, "background human", "background"); }},
      {"truncated in the middle", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
      {"empty file", [](const std::string&) { return std::string(); }},
      {"a word where a number belongs", [](const std::string& t) { return Replaced(t, "320 320", "320 wide"); }},
      {"a fraction where an int belongs", [](const std::string& t) { return Replaced(t, "\n2\n", "\n2.5\n"); }},
      {"class count 0", [](const std::string& t) { return Replaced(t, "\n2\n", "\n0\n"); }},
      {"W_in 0", [](const std::string& t) { return Replaced(t, "320 320", "0 320"); }},
      {"H_in 4097", [](const std::string& t) { return Replaced(t, "320 320", "320 4097"); }},
      {"eight aspect entries", [](const std::string& t) { return Replaced(t, "\n9  2 ", "\n8  2 "); }},
      {"an aspect entry of one float", [](const std::string& t) { return Replaced(t, "\n9  2 1 1", "\n9  1 1 1"); }},
      {"65 aspect entries", [](const std::string& t) { return Replaced(t, "\n9  2 ", "\n65  2 "); }},
      {"an aspect entry of 17 floats", [](const std::string& t) { return Replaced(t, "\n9  2 ", "\n9  17 "); }},
      {"top_k -1", [](const std::string& t) { return Replaced(t, "\n200\n", "\n-1\n"); }},
      {"top_k 100001", [](const std::string& t) { return Replaced(t, "\n200\n", "\n100001\n"); }},
      {"a count of a billion", [](const std::string& t) { return Replaced(t, "\n9  2 ", "\n1000000000  2 "); }},
      {"a number beyond 64 bits", [](const std::string& t) { return Replaced(t, "\n200\n", "\n99999999999999999999\n"); }},
      {"nan as a threshold", [](const std::string& t) { return Replaced(t, "\n0.5 0.2\n", "\nnan 0.2\n"); }},
      {"inf as a variance", [](const std::string& t) { return Replaced(t, "\n0.1 0.2\n", "\n0.1 inf\n"); }},
  };
}

TEST(SsdConfig, MalformedFourModelFilesAnswer2) {
  std::vector<Malformed> cases = SharedCases();
  // The count is lowered together with the names, so the list itself is well formed and the rest
  // of the file stays aligned; what is wrong is only that there are two names instead of three.
  cases.push_back({"two names where three are needed",
                   [](const std::string& t) { return Replaced(t, "3 base_1 base_2 base_3", "2 base_1 base_2"); }});
  // Here only the count changes and the three names stay, so a reader that believed it would go on
  // to take the numbers that follow as names.
  cases.push_back({"a billion names", [](const std::string& t) {
                     return Replaced(t, "3 extra_1 extra_2 extra_3", "1000000000 extra_1 extra_2 extra_3");
                   }});
  cases.push_back({"65 names", [](const std::string& t) {
                     return Replaced(t, "3 extra_in_1 extra_in_2 extra_in_3", "65 extra_in_1 extra_in_2 extra_in_3");
                   }});
  ExpectRefused(1, cases);
}

TEST(SsdConfig, MalformedOneModelFilesAnswer2) {
  std::vector<Malformed> cases = SharedCases();
  // As with the base names, count and list agree with each other, so the refusal concerns the
  // number of outputs and not a misread file.
  cases.push_back({"one output name where two are needed",
                   [](const std::string& t) { return Replaced(t, "2 loc scores", "1 loc"); }});
  cases.push_back({"no input name", [](const std::string& t) { return Replaced(t, "1 Input_1", "0"); }});
  cases.push_back({"a grid of a billion",
                   [](const std::string& t) { return Replaced(t, "20 20 10 10", "1000000000 20 10 10"); }});
  // The danger lies in the product: 4096 x 4096 is 16,777,216 cells, and at three priors per cell
  // over 50 million priors for the first map alone.
  cases.push_back({"grids beyond the prior bound",
                   [](const std::string& t) { return Replaced(t, "20 20 10 10 5 5", "4096 4096 10 10 5 5"); }});
  ExpectRefused(2, cases);
}

TEST(SsdConfig, MissingFileLogsBothLines) {
  vek::test::ScopedContext ctx;
  TempDir dir;
  // The directory stays empty for both detectors, so the configuration is what Init misses first,
  // and the answer is 2 rather than the 8 of a missing model.
  for (int version : {1, 2}) {
    LogCapture log;
    std::unique_ptr<vek::VEKObjectDetection_interface> d;
    if (version == 1) {
      d.reset(new vek::VEKObjectDetection());
    } else {
      d.reset(new vek::VEKObjectDetection_V2());
    }
    EXPECT_EQ(d->Init(ctx.get(), dir.path(), 0), VEK_ERR_INVALID_PARAM);
    const char* tag = version == 1 ? "VEKObjectDetection" : "VEKObjectDetection_V2";
    EXPECT_TRUE(log.Has(tag, 3, "the config is not exist")) << log.Dump();
    EXPECT_TRUE(log.Has(tag, 3, "parse config fail")) << log.Dump();
    // A failed Init leaves the object initialising: Init answers 18, Uninit 5.
    EXPECT_EQ(d->Init(ctx.get(), dir.path(), 0), VEK_ERR_WRONG_STATE);
    EXPECT_TRUE(log.Has(tag, 3, "it is already init"));
    EXPECT_EQ(d->Uninit(), VEK_ERR_NOT_INIT);
    EXPECT_TRUE(log.Has(tag, 3, "it is not init"));
  }
}

TEST(SsdConfig, FourModelOutputsMustMatchThePriors) {
  vek::test::ScopedContext ctx;
  vek::test::V1Config config;
  // The maps have 6, 2 and 1 cells, 9 together, and three priors per cell make the 27 in the
  // messages below. The first two are not square, so swapped dimensions would show.
  const std::vector<std::array<int, 2>> maps = {{{2, 3}}, {{1, 2}}, {{1, 1}}};
  {
    vek::test::ScriptedV1 models(config, maps);
    vek::VEKObjectDetection d;
    EXPECT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_OK);
    // The engines were chained: each extra input has the base output's dimensions.
    const auto requests = models.extra.Requests();
    // Exactly one request means the extra model was asked for a single engine; the check also
    // guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].input_names, (std::vector<std::string>{"extra_in_1", "extra_in_2", "extra_in_3"}));
    EXPECT_EQ(requests[0].input_dims[0], (std::array<int, 4>{1, 1, 2, 3}));
    EXPECT_EQ(requests[0].input_dims[1], (std::array<int, 4>{1, 1, 1, 2}));
    EXPECT_EQ(models.loc.Requests()[0].input_names, (std::vector<std::string>{"Input_1", "Input_2", "Input_3"}));
    EXPECT_EQ(models.conf.Requests()[0].output_names,
              (std::vector<std::string>{"Permute_1", "Permute_2", "Permute_3"}));
    EXPECT_EQ(models.base.Requests()[0].input_dims[0], (std::array<int, 4>{1, 3, 64, 64}));
    EXPECT_EQ(d.Uninit(), VEK_OK);
    // The detector still exists at this point, so the zero shows that Uninit itself releases the
    // engines of all four models and does not leave them to the destructor.
    EXPECT_EQ(models.base.LiveEngines() + models.extra.LiveEngines() + models.loc.LiveEngines() +
                  models.conf.LiveEngines(),
              0);
  }
  // The numbers follow from 27 priors. For loc 4 x 27 = 108 is expected, and 114 is six more: one
  // extra value for each of the 6 cells of the first map. For conf 2 x 27 = 54 is expected, while
  // three classes give 81.
  struct Case {
    const char* what;
    int loc_extra, conf_classes;
    const char* log;
  } cases[] = {
      {"loc: one value too many per cell", 1, -1, "_loc outputs hold 114 values, not 4 x 27 priors"},
      {"conf: three classes for two", 0, 3, "_conf outputs hold 81 values, not 2 classes x 27 priors"},
  };
  for (const Case& c : cases) {
    vek::test::ScriptedV1 models(config, maps, c.loc_extra, c.conf_classes);
    LogCapture log;
    {
      // The inner block ends the detector's life before the live engines are counted, while the
      // models and the log capture outlive it.
      vek::VEKObjectDetection d;
      EXPECT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_ERR_INVALID_PARAM) << c.what;
      EXPECT_TRUE(log.Has("VEKObjectDetection", 3, c.log)) << log.Dump();
    }
    // The engines of a failed Init go with the object.
    EXPECT_EQ(models.conf.LiveEngines(), 0);
  }
}

TEST(SsdConfig, OneModelOutputsMustMatchThePriors) {
  vek::test::ScopedContext ctx;
  TempDir dir;
  vek::test::SsdModelOptions shape;
  shape.version = 2;
  // The model is written once and stays the same; each case below replaces only ssd.config, so the
  // disagreement always comes from the configuration side.
  ASSERT_TRUE(vek::test::WriteSsdModelDir(dir.path(), shape));
  const std::string good = vek::test::SsdConfigText(shape);
  // The model's outputs are fixed at 1575 priors: 4 x 1575 = 6300 loc values and 2 x 1575 = 3150
  // scores. A last grid of 4 x 4 gives (400 + 100 + 16) x 3 = 1548 priors, which does not fit the
  // 6300. With three classes, 3 x 1575 = 4725 scores would be needed.
  struct Case {
    const char* what;
    std::string text;
    const char* log;
  } cases[] = {
      {"a grid smaller than the model's", Replaced(good, "20 20 10 10 5 5", "20 20 10 10 4 4"),
       "model output loc holds 6300 values, not 4 x 1548 priors"},
      {"three classes for two", Replaced(good, "\n2\n", "\n3\n"),
       "model output scores holds 3150 values, not 3 classes x 1575 priors"},
  };
  for (const Case& c : cases) {
    dir.Write("ssd.config", c.text);
    LogCapture log;
    vek::VEKObjectDetection_V2 d;
    EXPECT_EQ(d.Init(ctx.get(), dir.path(), 0), VEK_ERR_INVALID_PARAM) << c.what;
    // A malformed file gives the same return code, so it is this message that proves the parser
    // accepted the text and the comparison with the model refused it.
    EXPECT_TRUE(log.Has("VEKObjectDetection_V2", 3, c.log)) << log.Dump();
  }
}

TEST(SsdConfig, InitFailuresOfTheModels) {
  vek::test::ScopedContext ctx;
  vek::test::V1Config config;
  const std::vector<std::array<int, 2>> maps = {{{1, 1}}, {{1, 1}}, {{1, 1}}};
  {
    vek::test::ScriptedV1 models(config, maps);
    // The other three model files stay in place: a single missing one is enough for the answer 8.
    std::remove(models.dir.File("extra.bin").c_str());
    LogCapture log;
    vek::VEKObjectDetection d;
    EXPECT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_ERR_MODEL_MISSING);
    EXPECT_TRUE(log.Has("VEKObjectDetection", 3, "found no model file"));
  }
  // The model field is an index into subs below, so the order base, extra, loc, conf must be the
  // same in both places.
  struct Case {
    int model;
    const char* log;
  } cases[] = {{0, "_base CreateVEKModelEngine fail"},
               {1, "_extra CreateVEKModelEngine fail"},
               {2, "_loc Initialize fail"},
               {3, "_conf Initialize fail"}};
  for (const Case& c : cases) {
    vek::test::ScriptedV1 models(config, maps);
    vek::test::EngineSubstitute* subs[] = {&models.base, &models.extra, &models.loc, &models.conf};
    // Only the chosen model's engine creation is made to fail; Init must pass that code on
    // unchanged instead of turning it into one of its own.
    subs[c.model]->CreateCode(VEK_CORE_REMOTE_NOT_READY);
    LogCapture log;
    {
      vek::VEKObjectDetection d;
      EXPECT_EQ(d.Init(ctx.get(), models.dir.path(), 0), VEK_CORE_REMOTE_NOT_READY);
      EXPECT_TRUE(log.Has("VEKObjectDetection", 3, c.log)) << log.Dump();
    }
    // All four are counted, not just the failing one, because engines created before the failure
    // have to go as well.
    for (auto* s : subs) EXPECT_EQ(s->LiveEngines(), 0);
  }
  {
    vek::test::V2Config v2;
    vek::test::ScriptedV2 model(v2);
    // A different code from the loop above, so a detector that returned one fixed error for every
    // engine failure would not pass both.
    model.engine.CreateCode(VEK_CORE_BAD_MODEL);
    LogCapture log;
    vek::VEKObjectDetection_V2 d;
    EXPECT_EQ(d.Init(ctx.get(), model.dir.path(), 0), VEK_CORE_BAD_MODEL);
    EXPECT_TRUE(log.Has("VEKObjectDetection_V2", 3, "_base CreateVEKModelEngine fail"));
  }
}

}  // namespace
