// The chroma keyer's support check and version file, its set-up (configuration names, engine
// records, remote settings, the complex rule, output checks, refusals and what a failed set-up
// releases), its accessors and the flat API's handle checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chromakey_fixtures.h"
#include "humanseg/vekchromakey_internal.h"
#include "support/deviceanswers.h"
#include "support/logcapture.h"
#include "vek/vekchromakey_api.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using namespace cktest;
using vek::test::EngineSubstitute;
using vek::test::LogCapture;
using vek::test::ScopedDeviceAnswers;
using vek::test::TempDir;
// Every log.Has check below pairs this tag with a level: 1 for ordinary progress, 3 for refusals
// and failures.
constexpr char kTag[] = "VEKChromaKey";

// Mode 0 is accepted whatever the device says, and modes 1, 5, 36 and 99 give 5 even where the
// device accepts them. For the other modes a device refusal passes its own code on, and modes 2,
// 3, 4, 37 and 38 add conditions of their own.
TEST(ChromaKeySupport, ModeTable) {
  struct Case {
    const char* what;
    // Semicolon-separated device answers. modeN=a,b gives whether the mode is supported and the
    // code that goes with it, so mode13=0,4 is a refusal with code 4; cpus and platform set the
    // processor count and the platform number.
    const char* answers;
    int mode;
    int expect;
  } cases[] = {
      {"mode 0 asks nothing", "mode0=0,7", 0, 0},
      {"mode 1", "", 1, 5},
      {"modes 5, 6, 35, 36", "mode5=1,0", 5, 5},
      {"mode 36", "mode36=1,0", 36, 5},
      {"an unlisted mode", "", 99, 5},
      {"mode 12 supported", "mode12=1,0", 12, 0},
      {"mode 13 not supported: the core's code", "mode13=0,4", 13, 4},
      {"mode 40 not supported", "mode40=0,6", 40, 6},
      {"mode 2 with one processor", "mode2=1,0;cpus=1", 2, 1},
      {"mode 2 with four", "mode2=1,0;cpus=4", 2, 0},
      {"mode 2 not supported", "mode2=0,5;cpus=4", 2, 5},
      {"mode 3 without the version file", "mode3=1,0;platform=2", 3, 2},
      {"mode 4 without the version file", "mode4=1,0;platform=2", 4, 2},
      {"mode 37 without the version file", "mode37=1,0;platform=2", 37, 2},
      {"mode 38 without the version file", "mode38=1,0;platform=2", 38, 2},
      {"mode 38 on platform 4", "mode38=1,0;platform=4", 38, 5},
      {"mode 3 not supported", "mode3=0,3;platform=2", 3, 3},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the answers of one case do not reach the next.
    ScopedDeviceAnswers answers(c.answers);
    EXPECT_EQ(VEKChromaKeyConfirmIsSupport(c.mode), c.expect) << c.what;
  }
  LogCapture log;
  // Repeats the mode 3 case through the class's static method to see the log: without a version
  // file the version reads 0.0 and folds to 0, which leads to the refusal with 2.
  ScopedDeviceAnswers answers("mode3=1,0;platform=2");
  EXPECT_EQ(VEKChromaKey::ConfirmIsSupport(3), 2);
  EXPECT_TRUE(log.Has(kTag, 1, "system version:0.0->0")) << log.Dump();
}

// The version is taken from the line after the ProductVersion key, behind that line's first '>',
// and folded as major * 1000 + minor: 10.12 becomes 10012. The minor number is read three
// characters after the number's start, so 10.11.6 gives 10011, while 9.5 finds none there and
// gives 9000. Anything unreadable gives 0, and a result too large for an int stays at its maximum.
TEST(ChromaKeySupport, VersionFile) {
  struct Case {
    const char* what;
    const char* text;  // null: no file
    int expect;
  } cases[] = {
      {"no file", nullptr, 0},
      {"10.12", "<dict>\n<key>ProductVersion</key>\n<string>10.12</string>\n</dict>\n", 10012},
      {"10.11.6", "  <key>ProductVersion</key>\n  <string>10.11.6</string>\n", 10011},
      {"11.2: the minor number three characters on", "<key>ProductVersion</key>\n<string>11.2</string>\n", 11002},
      {"9.5 has no minor there", "<key>ProductVersion</key>\n<string>9.5</string>\n", 9000},
      {"no ProductVersion line", "<key>ProductName</key>\n<string>10.14</string>\n", 0},
      {"the key on the last line", "<key>ProductVersion</key>", 0},
      {"no '>' in the value line", "<key>ProductVersion</key>\n10.14\n", 0},
      {"no number after '>'", "<key>ProductVersion</key>\n<string>abc</string>\n", 0},
      {"'>' at the line's end", "<key>ProductVersion</key>\n<string>\n", 0},
      {"a huge major number", "<key>ProductVersion</key>\n>99999999999999999999.1\n", 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // For the case without text the path is only named and no file is written, so the reader meets
    // a missing file.
    const std::string path = c.text ? dir.Write("SystemVersion.plist", c.text) : dir.File("absent.plist");
    LogCapture log;
    EXPECT_EQ(vek::ReadChromaKeySystemVersion(path), c.expect);
    if (c.expect == 10012) {
      EXPECT_TRUE(log.Has(kTag, 1, "<key>ProductVersion</key>"));
      EXPECT_TRUE(log.Has(kTag, 1, "system version:10.12->10012"));
    }
  }
}

TEST(ChromaKeyInit, EngineRecordsAndNames) {
  // Starts from an empty configuration, so that settings left by other tests cannot turn the
  // engines remote or change their modes.
  ScopedEmptyBizConfig config;
  ModelDir dir;
  Substitutes s;
  {
    // The frame is 1280 by 720, yet the networks are still asked for inputs of 640 by 360 and 128
    // by 72: the frame size does not change the input size of the engines.
    Keyer k(dir.path(), 1280, 720);
    ASSERT_EQ(s.main.Requests().size(), 1u);
    ASSERT_EQ(s.search.Requests().size(), 1u);
    const vek::ModelEngineRequest main = s.main.Requests()[0], search = s.search.Requests()[0];
    // The directory and the file name are joined with a backslash, and the paths checked below
    // follow the same rule.
    EXPECT_EQ(main.model_file, dir.path() + "\\" + ckm::kModelFile);
    EXPECT_EQ(main.weight_file, dir.path() + "\\" + ckm::kWeightFile);
    EXPECT_EQ(main.input_names, std::vector<std::string>{"Input_0_0"});
    EXPECT_EQ(main.output_names, (std::vector<std::string>{"CKAlphaMap_1_0", "Filter_0_0"}));
    EXPECT_EQ(main.input_dims, (std::vector<std::array<int, 4>>{{1, 3, 360, 640}}));
    EXPECT_EQ(main.input_data_code, 16);
    EXPECT_EQ(main.output_data_code, 1);
    EXPECT_FALSE(main.remote);
    EXPECT_EQ(search.model_file, dir.path() + "\\" + ckm::kSearchModelFile);
    EXPECT_EQ(search.weight_file, dir.path() + "\\" + ckm::kSearchWeightFile);
    EXPECT_EQ(search.input_names, std::vector<std::string>{"Input_0_0"});
    EXPECT_EQ(search.output_names, std::vector<std::string>{"CKAlphaMap_0_0"});
    EXPECT_EQ(search.input_dims, (std::vector<std::array<int, 4>>{{1, 3, 72, 128}}));
    EXPECT_EQ(search.input_data_code, 16);
    EXPECT_NE(k->GetBlender(), nullptr);
    void* blender = nullptr;
    EXPECT_EQ(k->GetBlender(&blender), VEK_OK);
    // The out parameter is a void pointer, so it must hold the address of the interface part of
    // the object. The cast makes the comparison use that address, which can differ from the
    // object's own under multiple inheritance.
    EXPECT_EQ(blender, static_cast<vek::VEKHumanSegmentBlenderInterface*>(k->GetBlender()));
    EXPECT_EQ(k->GetBlender(nullptr), VEK_ERR_NO_MEMORY) << "a null pointer answers 1 even with a blender";
    // The starting values are ones the call should not return, so the zeros and NV12 checked below
    // prove that it wrote them. The null last argument shows that the background data itself is
    // optional.
    int w = -1, h = -1;
    _VEKImgFmt fmt = VEKIMGFMT_GRAY;
    EXPECT_EQ(k->GetCurBackground(&w, &h, &fmt, nullptr), VEK_OK);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(fmt, VEKIMGFMT_NV12);
    // The engine is alive as long as the keyer; the counts after the closing brace show that both
    // engines are released with it.
    EXPECT_EQ(s.main.LiveEngines(), 1);
  }
  EXPECT_EQ(s.main.LiveEngines(), 0);
  EXPECT_EQ(s.search.LiveEngines(), 0);
}

// With model_type const_size, _width_height goes in before the first '.' of the main model and
// weight names, so net.v2.json at 1280 by 720 becomes net_1280_720.v2.json. The search names stay
// as they are.
TEST(ChromaKeyInit, ConstSizeNames) {
  struct Case {
    const char* model, *weights;
    unsigned w, h;
    const char* expect_model, *expect_weights;
  } cases[] = {
      {"net.json", "w.bin", 640, 480, "net_640_480.json", "w_640_480.bin"},
      {"net.v2.json", "w.bin", 1280, 720, "net_1280_720.v2.json", "w_1280_720.bin"},
      {"net", "w", 640, 480, "net_640_480", "w_640_480"},  // no '.': the size goes at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    TempDir dir;
    Json::Value config = ckm::Config();
    config["model_type"] = "const_size";
    config["model_file"] = c.model;
    config["weight_file"] = c.weights;
    dir.Write("config.json", Json::FastWriter().write(config));
    EngineSubstitute any("");
    // One substitute serves both networks here, so it needs the output blobs of both, and its
    // request list holds the main engine first and the search engine second.
    any.Blob("CKAlphaMap_1_0", {1, 1, 360, 640}).Blob("Filter_0_0", {1, 1, 360, 640}).Blob("CKAlphaMap_0_0", {1, 1, 72, 128});
    vek::test::ScopedContext ctx;
    VEKChromaKey keyer;
    ASSERT_EQ(keyer.Init(ctx.get(), dir.path(), c.w, c.h, 0), VEK_OK);
    EXPECT_EQ(any.Requests()[0].model_file, dir.path() + "\\" + c.expect_model);
    EXPECT_EQ(any.Requests()[0].weight_file, dir.path() + "\\" + c.expect_weights);
    EXPECT_EQ(any.Requests()[1].weight_file, dir.path() + "\\" + ckm::kSearchWeightFile) << "the search files as read";
    EXPECT_EQ(keyer.Uninit(), VEK_OK);
  }
  // The generated const-size directory opens with the real networks.
  ckm::Settings settings;
  // The frame size is part of the file names, so the keyer below must be opened with these same
  // 320 by 240 for its names to match the generated files.
  settings.const_size = true, settings.width = 320, settings.height = 240;
  ModelDir dir(settings);
  Keyer k(dir.path(), 320, 240);
}

// Sizes and file names are checked before any engine is made, engine errors pass their own code
// on, and output maps of the wrong size are refused with 1. After each failure the handle must be
// null and no engine may be left alive.
TEST(ChromaKeyInit, Refusals) {
  ScopedEmptyBizConfig config;
  struct Case {
    const char* what;
    std::string key;     // a config.json member to replace ("" none)
    Json::Value value;
    // The size must be non-zero and the frame's bytes must fit an int: 65536 * 65536 * 3 is about
    // 12.9 billion, far beyond 2147483647.
    unsigned w, h;
    std::array<int, 4> main_dims, search_dims;
    // What the substitutes answer when an engine is created: 0 lets it succeed, anything else must
    // come back unchanged from the set-up.
    VEKErrorCode_ main_code, search_code;
    VEKErrorCode_ expect;
    const char* log;
  } cases[] = {
      {"a zero width", "", {}, 0, 720, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 0, 2, nullptr},
      {"a frame beyond an int's bytes", "", {}, 65536, 65536, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 0, 2, nullptr},
      {"a path in the model file", "model_file", "../chromakey.json", 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 0,
       0, 8, "the model_file of config.json is not a plain file name"},
      {"a slash in the weight file", "weight_file", "sub/w.bin", 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 0, 8,
       "the weight_file of config.json is not a plain file name"},
      {"a backslash in the search model", "search_model_file", "a\\b.json", 64, 64, {1, 1, 360, 640},
       {1, 1, 72, 128}, 0, 0, 8, "the search_model_file of config.json is not a plain file name"},
      {"no search weights", "search_weight_file", Json::Value(), 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 0, 8,
       "the search_weight_file of config.json is not a plain file name"},
      {"a number for a name", "model_file", 7, 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 0, 8,
       "the model_file of config.json is not a plain file name"},
      {"the main engine refused", "", {}, 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 10001, 0, 10001,
       "CreateVEKModelEngine fail"},
      {"the search engine refused", "", {}, 64, 64, {1, 1, 360, 640}, {1, 1, 72, 128}, 0, 10021, 10021,
       "InitSmallModel fail"},
      {"a main output of another size", "", {}, 64, 64, {1, 1, 180, 320}, {1, 1, 72, 128}, 0, 0, 1,
       "alloc memery fail"},
      {"a search output of another size", "", {}, 64, 64, {1, 1, 360, 640}, {1, 1, 36, 64}, 0, 0, 1,
       "InitSmallModel fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelDir dir;
    if (!c.key.empty()) {
      Json::Value config = ckm::Config();
      // A null value removes the member instead of storing null, which gives the case of a name
      // that is absent from config.json.
      if (c.value.isNull()) {
        config.removeMember(c.key);
      } else {
        config[c.key] = c.value;
      }
      dir.dir.Write("config.json", Json::FastWriter().write(config));
    }
    // Each substitute is picked by a part of the model file name, so the main and the search
    // engine can be made to fail separately.
    EngineSubstitute main("chromakey.json"), search("chromakey_search");
    main.Blob("CKAlphaMap_1_0", c.main_dims).Blob("Filter_0_0", c.main_dims).CreateCode(c.main_code);
    search.Blob("CKAlphaMap_0_0", c.search_dims).CreateCode(c.search_code);
    vek::test::ScopedContext ctx;
    LogCapture log;
    // Starts as a non-null value, so the null check below shows that a failed create clears the
    // caller's handle.
    VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(1);
    EXPECT_EQ(VEKChromaKeyCreate(ctx.get(), dir.path().c_str(), c.w, c.h, 0, &handle), c.expect);
    EXPECT_EQ(handle, nullptr);
    if (c.log != nullptr) { EXPECT_TRUE(log.Has(kTag, 3, c.log)) << log.Dump(); }
    if (c.expect == VEK_ERR_MODEL_MISSING || c.expect == VEK_ERR_INVALID_PARAM) {
      EXPECT_TRUE(main.Requests().empty()) << "refused before any engine is made";
    }
    // The main engine is created before the search engine, so when the search side fails there is
    // already a live main engine to give back.
    EXPECT_EQ(main.LiveEngines(), 0) << "a failed set-up releases its engines";
    EXPECT_EQ(search.LiveEngines(), 0);
  }
  // No configuration at all: every name is empty.
  TempDir empty;
  vek::test::ScopedContext ctx;
  VEKChromaKey keyer;
  EXPECT_EQ(keyer.Init(ctx.get(), empty.path(), 64, 64, 0), VEK_ERR_MODEL_MISSING);
}

// Uninit and both process calls are refused before Init, and a second Init is refused until Uninit
// has run. After that the same object can be set up again, even for another frame size.
TEST(ChromaKeyInit, StateRules) {
  ModelDir dir;
  Substitutes s;
  vek::test::ScopedContext ctx;
  // Declared after the substitutes and the context, so it is destroyed first, while both still
  // exist for the engines it releases.
  VEKChromaKey keyer;
  LogCapture log;
  EXPECT_EQ(keyer.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));
  Bytes frame = Uniform(64, 64, 0, 177, 64);
  EXPECT_EQ(keyer.Process(frame.data(), 64, 64, VEKIMGFMT_RGB, nullptr, nullptr), VEK_ERR_NOT_INIT);
  EXPECT_EQ(keyer.ProcessByLastFrame(frame.data(), 64, 64, VEKIMGFMT_NV12, frame.data()), VEK_ERR_NOT_INIT);
  ASSERT_EQ(keyer.Init(ctx.get(), dir.path(), 64, 64, 0), VEK_OK);
  EXPECT_EQ(keyer.Init(ctx.get(), dir.path(), 64, 64, 0), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(keyer.Uninit(), VEK_OK);
  EXPECT_EQ(s.main.LiveEngines(), 0);
  ASSERT_EQ(keyer.Init(ctx.get(), dir.path(), 32, 32, 0), VEK_OK) << "again after Uninit";
  EXPECT_EQ(s.main.LiveEngines(), 1);
  // Destroyed without Uninit: the engines go with the object.
}

// An engine goes remote only if the switch is exactly "1" and the mode allows it: 12, 13, 39 and
// 40 do, 0 and 3 do not. A time-out that is no number or does not fit an int is logged and becomes
// 0, and the set-up still succeeds. A missing key becomes vek_chroma. If the engine stays local,
// the time-out and key are not passed on.
TEST(ChromaKeyInit, RemoteSettingsInTheRemoteModes) {
  // A process-wide switch, not tied to a scope, so it is turned off again after the table to keep
  // it from reaching later tests.
  vek::SetEmulateGpuModes(true);
  struct Case {
    const char* what;
    int mode;
    const char* remote;   // null: absent
    const char* timeout;  // null: absent
    const char* key;      // null: absent
    bool expect_remote;
    int expect_timeout;
    const char* expect_key;
    const char* log;
  } cases[] = {
      {"mode 12, no time-out, no key", 12, "1", nullptr, nullptr, true, 0, "vek_chroma", "chromakey use remote calc"},
      {"mode 13 with both", 13, "1", "5000", "box", true, 5000, "box", nullptr},
      {"mode 39, an empty time-out and key", 39, "1", "", "", true, 0, "", nullptr},
      {"mode 40, a time-out that is no number", 40, "1", "soon", nullptr, true, 0, "vek_chroma",
       "the remote_calc_timeout_str:soon is not number"},
      {"a time-out beyond an int", 12, "1", "99999999999", nullptr, true, 0, "vek_chroma",
       "the remote_calc_timeout_str:99999999999 is out of range"},
      {"the switch off", 12, "0", "5000", "box", false, 0, "", nullptr},
      {"the switch absent", 12, nullptr, "5000", "box", false, 0, "", nullptr},
      {"two characters are not 1", 12, "11", nullptr, nullptr, false, 0, "", nullptr},
      {"mode 0 stays local", 0, "1", "5000", "box", false, 0, "", nullptr},
      {"mode 3 stays local", 3, "1", nullptr, nullptr, false, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEmptyBizConfig config;
    // A null entry leaves the setting absent, which is not the same case as an empty one. The
    // settings have to be in place before the keyer is made, because its set-up reads them.
    if (c.remote) VEKBizConfig::GetInstance()->SetBizKVConfig("enable_chromakey_d3d_remote_calc", c.remote);
    if (c.timeout) VEKBizConfig::GetInstance()->SetBizKVConfig("chromakey_remote_calc_init_timeout", c.timeout);
    if (c.key) VEKBizConfig::GetInstance()->SetBizKVConfig("vek_chroma_container_proc_key", c.key);
    ModelDir dir;
    Substitutes s;
    LogCapture log;
    {
      Keyer k(dir.path(), 64, 64, c.mode);
    }
    // Both engines must get the same remote settings. Their requests are recorded in the
    // substitutes, so they can still be read after the keyer is gone.
    for (const auto* sub : {&s.main, &s.search}) {
      ASSERT_EQ(sub->Requests().size(), 1u);
      const vek::ModelEngineRequest r = sub->Requests()[0];
      EXPECT_EQ(r.remote, c.expect_remote);
      EXPECT_EQ(r.remote_timeout_ms, c.expect_timeout);
      EXPECT_EQ(r.container_key, c.expect_key);
      EXPECT_EQ(r.running_mode, c.mode);
    }
    if (c.log != nullptr) { EXPECT_TRUE(log.Count(c.log) > 0) << log.Dump(); }
  }
  vek::SetEmulateGpuModes(false);
}

// A keyer in a GPU mode takes the first later entry of the business type's list that is not a GPU
// mode as its second mode: from 12, 13, 2 it takes 2. With no such entry, or in a processor mode,
// the request carries 54.
TEST(ChromaKeyInit, ComplexEnginesInGpuModesWithASecondMode) {
  vek::SetEmulateGpuModes(true);
  vek::SetEnableDefaultComplexMode(true);
  struct Case {
    int mode;
    std::vector<int> modes;  // business type 6's running modes
    int expect_second;       // 54: a plain engine
  } cases[] = {
      {12, {12, 0}, 0},
      {12, {12, 13, 2}, 2},  // GPU modes are skipped
      {12, {12, 54}, 54},
      {12, {}, 54},
      {0, {0, 2}, 54},  // a processor mode makes no complex engine
  };
  for (const Case& c : cases) {
    ScopedEmptyBizConfig config;
    // The order of these calls is the order of the list, and it decides which second mode is found
    // first.
    for (int m : c.modes) VEKBizConfig::GetInstance()->PushBizRunningMode(6, m);
    ModelDir dir;
    Substitutes s;
    { Keyer k(dir.path(), 64, 64, c.mode); }
    EXPECT_EQ(s.main.Requests()[0].second_running_mode, c.expect_second) << c.mode;
    EXPECT_EQ(s.search.Requests()[0].second_running_mode, c.expect_second) << c.mode;
  }
  // Both switches are process-wide, so they are put back for the tests that follow.
  vek::SetEnableDefaultComplexMode(false);
  vek::SetEmulateGpuModes(false);
}

// The first half passes a null handle to each call with otherwise usable arguments, so only the
// handle can be the cause of the refusal. The second half drives a real keyer and checks that the
// calls reach it, by its log, by the values read back and by the texts sent to the main engine.
TEST(ChromaKeyFlatApi, NullHandlesAndForwarding) {
  unsigned char r = 1, g = 2, b = 3;
  Bytes frame(64 * 64 * 3);
  const unsigned char* alpha = nullptr;
  void* blender = nullptr;
  int w = 0;
  EXPECT_EQ(VEKChromaKeyDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyProcess(nullptr, frame.data(), 64, 64, VEKIMGFMT_RGB, nullptr, &alpha), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyProcessByLastFrame(nullptr, frame.data(), 64, 64, VEKIMGFMT_NV12, frame.data()),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetBackground(nullptr, ""), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetFrameRate(nullptr, 30), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyGetCurBackground(nullptr, &w, &w, nullptr, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyGetBlender(nullptr, &blender), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyGetKeyRGB(nullptr, r, g, b), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetKeyRGB(nullptr, 1, 2, 3), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetKeyRGBByPosition(nullptr, 1, 2), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyReset(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetSimilarity(nullptr, 0.1f), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetSmoothness(nullptr, 0.1f), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetSpill(nullptr, 0.1f), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeyCreate(nullptr, "x", 64, 64, 0, nullptr), VEK_ERR_INVALID_PARAM);

  ModelDir dir;
  Substitutes s;
  vek::test::ScopedContext ctx;
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKChromaKeyCreate(ctx.get(), dir.path().c_str(), 64, 64, 0, &handle), VEK_OK);
  LogCapture log;
  EXPECT_EQ(VEKChromaKeySetKeyRGB(handle, 10, 20, 30), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "SetKeyRGB [10 20 30]"));
  // GetKeyRGB writes through references, so r, g and b change from 1, 2, 3 to the key just set.
  EXPECT_EQ(VEKChromaKeyGetKeyRGB(handle, r, g, b), VEK_OK);
  EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({10, 20, 30}));
  EXPECT_EQ(VEKChromaKeySetKeyRGBByPosition(handle, 5, 6), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "SetKeyRGBByPosition [5 6]"));
  EXPECT_EQ(VEKChromaKeyReset(handle), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "Reset Chromakey"));
  EXPECT_EQ(VEKChromaKeySetSimilarity(handle, 0.25f), VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "SetSimilarity [0.250000]"));
  EXPECT_EQ(VEKChromaKeySetSmoothness(handle, 0.5f), VEK_OK);
  EXPECT_EQ(VEKChromaKeySetSpill(handle, 0.75f), VEK_OK);
  // The list holds the texts sent to this node since the engine was made, in call order. Exactly
  // three means that creation, the key calls and Reset sent nothing to it.
  const std::vector<std::string> sent = Substitutes::Texts(s.main, ckm::kColorAdjustNode);
  ASSERT_EQ(sent.size(), 3u);
  // 0.25, 0.5 and 0.75 are exact in binary, so they can be compared for equality after the trip
  // through text.
  EXPECT_EQ(Parse(sent[0])["similarity"].asFloat(), 0.25f);
  EXPECT_EQ(Parse(sent[1])["smoothness"].asFloat(), 0.5f);
  EXPECT_EQ(Parse(sent[2])["spill"].asFloat(), 0.75f);
  // Each setter sends only its own parameter, so changing one does not overwrite the other two in
  // the network.
  EXPECT_EQ(Parse(sent[0]).size(), 1u);
  EXPECT_EQ(VEKChromaKeyGetBlender(handle, &blender), VEK_OK);
  EXPECT_NE(blender, nullptr);
  EXPECT_EQ(VEKChromaKeySetFrameRate(handle, 25), VEK_OK);
  // A null path is refused, but an empty one is accepted.
  EXPECT_EQ(VEKChromaKeySetBackground(handle, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKChromaKeySetBackground(handle, ""), VEK_OK);
  EXPECT_EQ(VEKChromaKeyDestroy(handle), VEK_OK);
  EXPECT_EQ(s.main.LiveEngines(), 0);
}

}  // namespace
