// The local super-resolution object: model directory, output size, sharpening, chroma, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "enhance_nets.h"
#include "support/enginesubstitute.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"
#include "vek/veksuperresolution.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using vek::test::SrConfig;
using vek::test::TempDir;
using vek::test::WriteSrDir;

constexpr char kTag[] = "VEKSuperResolution";
constexpr int kU8Mode = 42;  // an 8-bit running mode

// One byte per pixel for gray, one and a half for the other formats. The values stay within 0 to
// 250, and the row term adds to the change from one row to the next.
std::vector<unsigned char> Frame(int w, int h, _VEKImgFmt fmt, int seed) {
  size_t bytes = static_cast<size_t>(w) * h * (fmt == VEKIMGFMT_GRAY ? 2 : 3) / 2;
  std::vector<unsigned char> f(bytes);
  for (size_t i = 0; i < bytes; ++i) f[i] = static_cast<unsigned char>((i * 37 + seed * 11 + (i / w) * 5) % 251);
  return f;
}

// The chroma plane is counted from the halved sides: 1280 x 720 gives 921600 luma bytes plus 640 *
// 360 * 2 = 460800.
size_t OutBytes(int ow, int oh, _VEKImgFmt fmt) {
  return static_cast<size_t>(ow) * oh + (fmt == VEKIMGFMT_GRAY ? 0 : static_cast<size_t>(ow / 2) * (oh / 2) * 2);
}

// The chroma plane as the object must enlarge it.
std::vector<unsigned char> ChromaReference(const std::vector<unsigned char>& in, int w, int h, int ow, int oh) {
  std::vector<unsigned char> chroma(static_cast<size_t>(ow / 2) * (oh / 2) * 2);
  vek::VEKBusinessMemPool pool;
  // The chroma plane begins after w * h luma bytes and is resized as a two-channel image of half
  // size. The channels stay interleaved in their order, so NV12 and NV21 need no separate
  // handling.
  vek::Resize(const_cast<unsigned char*>(in.data()) + static_cast<size_t>(w) * h, w / 2, h / 2, chroma.data(), ow / 2,
              oh / 2, 2, &pool, VEKDATATYPE_U8);
  return chroma;
}

class SuperRes : public testing::Test {
 protected:
  VEKErrorCode_ Init(vek::VEKSuperResolution& sr, int mode, int w, int h) {
    return sr.Init(ctx_.get(), dir_.path(), mode, w, h, "", &ow_, &oh_);
  }
  TempDir dir_;
  vek::test::ScopedContext ctx_;
  vek::test::LogCapture log_;
  // No valid size is negative, so -1 shows whether Init has written the output size.
  int ow_ = -1, oh_ = -1;
};

// One row holds the model, its config, the frame and the expected answer. The luma function gets
// the input pixel and the position inside its 2 x 2 output block, so one rule describes the whole
// plane.
struct FrameCase {
  const char* name;
  bool qat;
  float gain;
  Json::Value sharp_mode;  // null: no "sharp_mode" key
  int w, h;
  _VEKImgFmt fmt;
  int fill;  // -1 textured, else a flat value (0..255) for the whole luma plane
  bool null_out;
  int code;
  // Checks the output luma byte at (x, y) against the input luma in(x / 2, y / 2) (-1: no check).
  std::function<int(int in, int dx, int dy)> luma;
};
// Without this, the test framework would print the raw bytes of the struct in a parameter's
// description.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class SuperResFrame : public SuperRes, public testing::WithParamInterface<FrameCase> {};

TEST_P(SuperResFrame, Output) {
  const FrameCase& c = GetParam();
  Json::Value cfg = SrConfig(c.qat);
  // The key is removed, not set to null, because a config without it is the case under test.
  if (c.sharp_mode.isNull()) {
    cfg.removeMember("sharp_mode");
  } else {
    cfg["sharp_mode"] = c.sharp_mode;
  }
  // The last argument adds the table file that a quantised model needs; the qatWithoutTable case
  // further down leaves it out and is refused.
  WriteSrDir(dir_, c.qat ? vek::test::QatSrNet() : vek::test::FloatSrNet(c.gain), cfg, c.qat);
  vek::VEKSuperResolution sr;
  // Model and mode must match: Init refuses a quantised model in a float mode and a float model in
  // an 8-bit mode.
  ASSERT_EQ(Init(sr, c.qat ? kU8Mode : 0, c.w, c.h), VEK_OK) << log_.Dump();
  EXPECT_EQ(ow_, 2 * c.w);
  EXPECT_EQ(oh_, 2 * c.h);
  EXPECT_TRUE(log_.Has(kTag, 1, "model version test-1"));

  std::vector<unsigned char> in = Frame(c.w, c.h, c.fmt, 3);
  // Only the luma plane becomes flat. The chroma behind it keeps its pattern and its own
  // comparison.
  if (c.fill >= 0) std::fill(in.begin(), in.begin() + static_cast<size_t>(c.w) * c.h, c.fill);
  // The 16 extra bytes are a guard zone, and the fill value marks every byte that nobody has
  // written.
  std::vector<unsigned char> out(OutBytes(ow_, oh_, c.fmt) + 16, 0xA5);
  ASSERT_EQ(sr.DoProcess(in.data(), c.fmt, c.null_out ? nullptr : out.data()), c.code) << log_.Dump();
  // A refused frame must leave the output untouched. With a null output the buffer is never handed
  // over, so it must still be all fill as well.
  if (c.code != VEK_OK || c.null_out) {
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xA5; }));
    return;
  }
  for (int y = 0; y < oh_; ++y) {
    for (int x = 0; x < ow_; ++x) {
      // Output pixels (2x, 2y) to (2x + 1, 2y + 1) all come from input pixel (x, y); the
      // remainders tell which of the four this is.
      int expected = c.luma(in[static_cast<size_t>(y / 2) * c.w + x / 2], x % 2, y % 2);
      if (expected < 0) continue;
      // Flat areas may be off by one, since blur weights and rounding need not add up exactly.
      // Textured frames must match to the byte.
      ASSERT_NEAR(out[static_cast<size_t>(y) * ow_ + x], expected, c.fill >= 0 ? 1 : 0) << "at " << x << "," << y;
    }
  }
  // The reference is built from the input chroma alone, so the model and the sharpening must not
  // have touched that plane.
  if (c.fmt != VEKIMGFMT_GRAY) {
    std::vector<unsigned char> chroma = ChromaReference(in, c.w, c.h, ow_, oh_);
    EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), out.begin() + static_cast<size_t>(ow_) * oh_));
  }
  // Nothing is written past the frame.
  EXPECT_TRUE(std::all_of(out.end() - 16, out.end(), [](unsigned char b) { return b == 0xA5; }));
}

int Same(int in, int, int) { return in; }
// The quantised net's four output planes hold the input plus 0, 1, 2 and 3, and the pixel shuffle
// lays them out as a 2 x 2 block. An input of 100 gives 100, 101 above 102, 103; 254 gives 254 and
// then 255 three times.
int Shuffled(int in, int dx, int dy) { return std::min(255, in + 2 * dy + dx); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SuperResFrame,
    testing::Values(
        // 640 x 360 NV12, float output blob 1 x 1 x 720 x 1280.
        FrameCase{"floatNV12", false, 1.f, 0, 640, 360, VEKIMGFMT_NV12, -1, false, VEK_OK, Same},
        FrameCase{"floatNV21", false, 1.f, 0, 64, 36, VEKIMGFMT_NV21, -1, false, VEK_OK, Same},
        // Quantised output blob 1 x 4 x 360 x 640: 1280 x 720 through the pixel shuffle.
        FrameCase{"qatNV12", true, 1.f, 0, 640, 360, VEKIMGFMT_NV12, -1, false, VEK_OK, Shuffled},
        FrameCase{"sharp2KeepsAFlatArea", false, 1.f, 2, 64, 32, VEKIMGFMT_GRAY, 100, false, VEK_OK,
                  [](int, int, int) { return 100; }},
        FrameCase{"sharp1KeepsAFlatArea", false, 1.f, 1, 64, 32, VEKIMGFMT_GRAY, 77, false, VEK_OK,
                  [](int, int, int) { return 77; }},
        FrameCase{"mode0Clamps300To255", false, 1.5f, 0, 32, 16, VEKIMGFMT_GRAY, 200, false, VEK_OK,
                  [](int, int, int) { return 255; }},
        FrameCase{"noSharpModeClamps", false, 1.5f, Json::Value(), 32, 16, VEKIMGFMT_GRAY, -1, false, VEK_OK,
                  [](int in, int, int) { return std::min(255, static_cast<int>(std::lround(in * 1.5))); }},
        FrameCase{"unknownSharpModeLeavesTheOutput", false, 1.f, 7, 32, 16, VEKIMGFMT_GRAY, -1, false, VEK_OK, Same},
        FrameCase{"nullOut", false, 1.f, 0, 32, 16, VEKIMGFMT_NV12, -1, true, VEK_OK, Same},
        FrameCase{"rgbRefused", false, 1.f, 0, 32, 16, VEKIMGFMT_RGB, -1, false, VEK_ERR_NOT_SUPPORTED, Same}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(SuperRes, RefusedFormatIsLogged) {
  WriteSrDir(dir_, vek::test::FloatSrNet(), SrConfig());
  vek::VEKSuperResolution sr;
  ASSERT_EQ(Init(sr, 0, 8, 8), VEK_OK);
  // Both buffers have the full three bytes per pixel of an RGB frame, so the format alone is the
  // reason for the refusal.
  std::vector<unsigned char> in(64 * 3), out(256 * 3);
  EXPECT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_RGB, out.data()), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(log_.Has(kTag, 3, "the imgfmt:2 is not supported"));
  // Uninit puts the object back into the state before Init, so the frame and the second Uninit
  // below both answer VEK_ERR_NOT_INIT.
  EXPECT_EQ(sr.Uninit(), VEK_OK);
  EXPECT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log_.Has(kTag, 3, "it is not init"));
  EXPECT_EQ(sr.Uninit(), VEK_ERR_NOT_INIT);
}

TEST_F(SuperRes, InitAsyncIsNotSupportedLocally) {
  WriteSrDir(dir_, vek::test::FloatSrNet(), SrConfig());
  vek::VEKSuperResolution sr;
  EXPECT_EQ(sr.InitAsync(ctx_.get(), dir_.path(), 0, 8, 8, "", &ow_, &oh_), VEK_ERR_NOT_SUPPORTED);
  // This differs from a failed Init, after which the object refuses another one.
  EXPECT_EQ(Init(sr, 0, 8, 8), VEK_OK);  // nothing was started
}

// The sharpening as written directly from its formulas, on floats and on bytes.
struct SharpCase {
  const char* name;
  bool qat;
  int sharp_mode;
};
void PrintTo(const SharpCase& c, std::ostream* os) { *os << c.name; }

class SuperResSharpen : public SuperRes, public testing::WithParamInterface<SharpCase> {};

TEST_P(SuperResSharpen, EqualsTheFormula) {
  const SharpCase& c = GetParam();
  // The 74 x 44 output keeps the odd input width possible, since a gray frame has no chroma plane
  // that would need even sides.
  const int w = 37, h = 22, ow = 2 * w, oh = 2 * h;
  Json::Value cfg = SrConfig(c.qat);
  cfg["sharp_mode"] = c.sharp_mode;
  WriteSrDir(dir_, c.qat ? vek::test::QatSrNet() : vek::test::FloatSrNet(), cfg, c.qat);
  vek::VEKSuperResolution sr;
  ASSERT_EQ(Init(sr, c.qat ? kU8Mode : 0, w, h), VEK_OK) << log_.Dump();
  std::vector<unsigned char> in = Frame(w, h, VEKIMGFMT_GRAY, 9);
  // Every seventh byte becomes 250 at an even index and 0 at an odd one. Such jumps push the
  // sharpened values below 0 and above 255, so both clamps are used.
  for (size_t i = 0; i < in.size(); i += 7) in[i] = static_cast<unsigned char>(i % 2 ? 0 : 250);  // sharp edges
  std::vector<unsigned char> out(static_cast<size_t>(ow) * oh);
  ASSERT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_OK);

  vek::VEKBusinessMemPool pool;
  std::vector<unsigned char> expected(out.size());
  if (!c.qat) {
    std::vector<float> v(out.size()), b3(out.size()), b5(out.size());
    for (int y = 0; y < oh; ++y) {
      // The float model at gain 1 repeats each input pixel in a 2 x 2 block, so the sharpening
      // input can be rebuilt without running it.
      for (int x = 0; x < ow; ++x) v[static_cast<size_t>(y) * ow + x] = in[static_cast<size_t>(y / 2) * w + x / 2];
    }
    // Both modes use the narrow blur, mode 1 the wide one too. Kernel size, sigma and border mode
    // are part of the formula: changing one in the object alone breaks the match.
    vek::GaussianBlurFloat(v.data(), b3.data(), ow, oh, 1, 3, 1.0f, vek::BORDER_REFLECT_101, &pool);
    vek::GaussianBlurFloat(v.data(), b5.data(), ow, oh, 1, 5, 10.0f, vek::BORDER_REFLECT_101, &pool);
    for (size_t i = 0; i < v.size(); ++i) {
      // Mode 1 adds the band between the two blurs; mode 2 moves the pixel away from its blur.
      // Both leave flat areas alone: at 100 the blurs cancel in mode 1, and mode 2 gives 450 - 350
      // = 100.
      float s = c.sharp_mode == 1 ? (b3[i] - b5[i]) * 0.949999988f + v[i] : v[i] * 4.5f - b3[i] * 3.5f;
      s = std::min(255.f, std::max(0.f, s));
      // The half is added in double precision because a float sum could round up by itself:
      // 0.49999997 + 0.5 becomes 1 in float but stays below 1 in double.
      expected[i] = static_cast<unsigned char>(static_cast<double>(s) + 0.5);  // float to byte rounds half up
    }
  } else {
    std::vector<unsigned char> v(out.size()), b3(out.size()), b5(out.size());
    for (int y = 0; y < oh; ++y) {
      for (int x = 0; x < ow; ++x) {
        // The sharpening works on the picture after the pixel shuffle, so the reference starts
        // from the shuffled values and not from a plain doubling.
        v[static_cast<size_t>(y) * ow + x] =
            static_cast<unsigned char>(Shuffled(in[static_cast<size_t>(y / 2) * w + x / 2], x % 2, y % 2));
      }
    }
    // The byte blurs round their results to whole numbers before the formula uses them, so the
    // float reference above would not give the same bytes.
    vek::GaussianBlurUhar(v.data(), b3.data(), ow, oh, 1, 3, 1.0f, vek::BORDER_REFLECT_101, &pool);
    vek::GaussianBlurUhar(v.data(), b5.data(), ow, oh, 1, 5, 10.0f, vek::BORDER_REFLECT_101, &pool);
    for (size_t i = 0; i < v.size(); ++i) {
      // The difference is taken as int and may be negative. With blurs of 90 and 100 it is -10 and
      // lowers the pixel by about 9.5; as an unsigned byte it would wrap to 246.
      float s = c.sharp_mode == 1 ? static_cast<float>(b3[i] - b5[i]) * 0.949999988f + v[i] : v[i] * 4.5f - b3[i] * 3.5f;
      // The cast drops the fraction, so 100.9 becomes 100 here where the float path gives 101.
      expected[i] = static_cast<unsigned char>(std::min(255.f, std::max(0.f, s)));  // truncated
    }
  }
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "at " << i % ow << "," << i / ow;
}

INSTANTIATE_TEST_SUITE_P(Cases, SuperResSharpen,
                         testing::Values(SharpCase{"float1", false, 1}, SharpCase{"float2", false, 2},
                                         SharpCase{"bytes1", true, 1}, SharpCase{"bytes2", true, 2}),
                         [](const testing::TestParamInfo<SharpCase>& info) { return std::string(info.param.name); });

// Init's refusals: the code, the log line, and what the object takes from it.
struct InitCase {
  const char* name;
  std::function<void(const TempDir&)> make;  // writes the model directory
  int mode, w, h;
  int code;
  std::string line;  // an error line of the object, "" for none
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class SuperResInit : public SuperRes, public testing::WithParamInterface<InitCase> {};

void FloatDir(const TempDir& d) { WriteSrDir(d, vek::test::FloatSrNet(), SrConfig()); }
// The config comes in by value, so the change stays in the copy that is returned.
Json::Value With(Json::Value cfg, const char* key, Json::Value value) {
  cfg[key] = value;
  return cfg;
}
// Writes a compiled model's directory with either of its two files left out on request. The
// contents are mere filler: the cases depend only on which files exist.
void Compiled(const TempDir& d, bool net, bool shape) {
  d.Write("config.json", With(SrConfig(), "mlmodel_name", "srm").toStyledString());
  if (net) d.Write("srm.mlmodelc/model.espresso.net.en2", "sealed");
  if (shape) d.Write("srm.mlmodelc/model.espresso.shape.en2", "sealed");
}

TEST_P(SuperResInit, Refused) {
  const InitCase& c = GetParam();
  c.make(dir_);
  vek::VEKSuperResolution sr;
  // The expected code alone would not tell many cases apart, as several share one; the log line
  // below names the reason where a row gives one.
  EXPECT_EQ(sr.Init(ctx_.get(), dir_.path(), c.mode, c.w, c.h, "", &ow_, &oh_), c.code) << log_.Dump();
  if (!c.line.empty()) {
    EXPECT_TRUE(log_.Has(kTag, 3, c.line)) << log_.Dump();
  }
  EXPECT_EQ(ow_, -1);  // the output size is written only once the engine answered it
  // A failed Init leaves the object refusing a second one.
  EXPECT_EQ(sr.Init(ctx_.get(), dir_.path(), c.mode, c.w, c.h, "", &ow_, &oh_), VEK_ERR_WRONG_STATE);
  // The line is needed beside the code, because the qatWithThreePlanes case already answers
  // VEK_ERR_WRONG_STATE on its first Init.
  EXPECT_TRUE(log_.Has(kTag, 3, "it is already init"));
}

const std::string kNoCompiledNet = "/srm.mlmodelc/model.espresso.net.en2";

// The largest frame, 32768 x 16384, has 536870912 pixels. As floats that is 2147483648 bytes, one
// more than a 32-bit int can hold, so Init must refuse it before such a size is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, SuperResInit,
    testing::Values(
        InitCase{"noConfig", [](const TempDir&) {}, 0, 8, 8, VEK_ERR_MODEL_MISSING, ""},
        InitCase{"noModelFile",
                 [](const TempDir& d) { d.Write("config.json", SrConfig().toStyledString()); }, 0, 8, 8,
                 VEK_ERR_MODEL_MISSING, "found no model file"},
        InitCase{"qatWithoutTable",
                 [](const TempDir& d) { WriteSrDir(d, vek::test::QatSrNet(), SrConfig(true)); }, kU8Mode, 8, 8,
                 VEK_ERR_MODEL_MISSING, "found no model file"},
        InitCase{"compiledWithoutNet", [](const TempDir& d) { Compiled(d, false, true); }, 47, 8, 8,
                 VEK_ERR_MODEL_MISSING, ""},
        InitCase{"compiledWithoutShape", [](const TempDir& d) { Compiled(d, true, false); }, 47, 8, 8,
                 VEK_ERR_MODEL_MISSING, ""},
        InitCase{"compiledNotRunHere", [](const TempDir& d) { Compiled(d, true, true); }, 47, 8, 8,
                 VEK_ERR_NOT_SUPPORTED, ""},
        InitCase{"qatOutsideAnU8Mode",
                 [](const TempDir& d) { WriteSrDir(d, vek::test::QatSrNet(), SrConfig(true), true); }, 0, 8, 8,
                 VEK_ERR_MODEL_MISSING, "u8 runingmode with no qat model is not support"},
        InitCase{"floatInAnU8Mode", FloatDir, kU8Mode, 8, 8, VEK_ERR_MODEL_MISSING,
                 "u8 runingmode with no qat model is not support"},
        InitCase{"qatWithThreePlanes",
                 [](const TempDir& d) { WriteSrDir(d, vek::test::QatSrNet(3), SrConfig(true), true); }, kU8Mode, 8,
                 8, VEK_ERR_WRONG_STATE, "the output blob Output_0_0 of 1x3x8x8 cannot be used"},
        InitCase{"modelNameWithSeparator",
                 [](const TempDir& d) {
                   // A complete, working directory is written first and only its config replaced,
                   // so the model name is the one thing left to refuse.
                   FloatDir(d);
                   d.Write("config.json", With(SrConfig(), "model_name", "../sr").toStyledString());
                 },
                 0, 8, 8, VEK_ERR_INVALID_PARAM, "model_name [../sr] is not a plain file name"},
        InitCase{"modelNameWithBackslash",
                 [](const TempDir& d) {
                   // The backslash needs its own case: the object builds its paths with it, so it
                   // separates directories just as the slash does.
                   FloatDir(d);
                   d.Write("config.json", With(SrConfig(), "model_name", "x\\sr").toStyledString());
                 },
                 0, 8, 8, VEK_ERR_INVALID_PARAM, "model_name [x\\sr] is not a plain file name"},
        InitCase{"mlmodelNameWithDots",
                 [](const TempDir& d) {
                   // This name has no separator at all, yet it would lead to the parent directory.
                   d.Write("config.json", With(SrConfig(), "mlmodel_name", "..").toStyledString());
                 },
                 47, 8, 8, VEK_ERR_INVALID_PARAM, "mlmodel_name [..] is not a plain file name"},
        InitCase{"sharpModeAsText",
                 [](const TempDir& d) { WriteSrDir(d, vek::test::FloatSrNet(), With(SrConfig(), "sharp_mode", "1")); },
                 0, 8, 8, VEK_ERR_INVALID_PARAM, "config key sharp_mode is not an integer"},
        InitCase{"blobNameAsNumber",
                 [](const TempDir& d) { WriteSrDir(d, vek::test::FloatSrNet(), With(SrConfig(), "input_blob", 3)); },
                 0, 8, 8, VEK_ERR_INVALID_PARAM, "config key input_blob is not a text"},
        InitCase{"configNotParsing",
                 [](const TempDir& d) {
                   // The model file is present, so the refusal comes from the config alone. Its
                   // 100000 opening brackets never close, and the valid object at the end must not
                   // be picked up as if it stood by itself.
                   vek::test::FloatSrNet().Write(d.File("sr"));
                   d.Write("config.json", std::string(100000, '[') + "{\"model_name\": \"sr\"}");
                 },
                 0, 8, 8, VEK_ERR_MODEL_MISSING, "found no model file"},  // keys absent: no model name
        InitCase{"zeroWidth", FloatDir, 0, 0, 8, VEK_ERR_INVALID_PARAM, "the frame size 0x8 is not supported"},
        InitCase{"negativeHeight", FloatDir, 0, 8, -2, VEK_ERR_INVALID_PARAM, "the frame size 8x-2 is not supported"},
        InitCase{"bytesBeyondInt", FloatDir, 0, 32768, 16384, VEK_ERR_INVALID_PARAM,
                 "the frame size 32768x16384 is not supported"}),
    [](const testing::TestParamInfo<InitCase>& info) { return std::string(info.param.name); });

TEST_F(SuperRes, MissingFilesAreNamed) {
  // Two objects are needed because a failed Init leaves the first one refusing any further call.
  vek::VEKSuperResolution a, b;
  EXPECT_EQ(Init(a, 0, 8, 8), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log_.Has(kTag, 3, "found no config file[" + dir_.path() + "\\config.json]"));
  // The net file exists and the shape file does not, so the line must name the second file and not
  // just the directory.
  Compiled(dir_, true, false);
  EXPECT_EQ(Init(b, 47, 8, 8), VEK_ERR_MODEL_MISSING);
  EXPECT_TRUE(log_.Has(kTag, 3, "found no " + dir_.path() + "\\srm.mlmodelc\\model.espresso.shape.en2")) << log_.Dump();
}

TEST_F(SuperRes, CompiledModelIsNeitherDecipheredNorRun) {
  Compiled(dir_, true, true);
  // The substitute records what is asked of the engine; an empty record shows that the refusal
  // came before any engine was requested.
  vek::test::EngineSubstitute engine;
  vek::VEKSuperResolution sr;
  EXPECT_EQ(Init(sr, 47, 8, 8), VEK_ERR_NOT_SUPPORTED);
  EXPECT_TRUE(engine.Requests().empty());
  // The names without the .en2 ending are where plain copies of the two files would lie. Neither
  // may appear in the model directory.
  EXPECT_FALSE(vek::IsFileOpenableUtf8(dir_.File("srm.mlmodelc/model.espresso.net")));
  EXPECT_FALSE(vek::IsFileOpenableUtf8(dir_.File("srm.mlmodelc/model.espresso.shape")));
}

TEST_F(SuperRes, EngineRecordAsFilled) {
  WriteSrDir(dir_, vek::test::QatSrNet(), SrConfig(true), true);
  vek::test::EngineSubstitute engine("sr.json");
  // The substitute stands in for the model's output: four planes of 6 rows and 10 columns, which
  // the shuffle turns into 20 x 12.
  engine.Blob(vek::test::kSrOut, {1, 4, 6, 10});
  vek::VEKSuperResolution sr;
  ASSERT_EQ(Init(sr, kU8Mode, 10, 6), VEK_OK) << log_.Dump();
  ASSERT_EQ(engine.Requests().size(), 1u);
  const vek::ModelEngineRequest r = engine.Requests()[0];
  EXPECT_EQ(r.model_file, dir_.path() + "\\sr.json");
  EXPECT_EQ(r.weight_file, dir_.path() + "\\sr.bin");
  // The table travels as the extra file, and the flag beside it must be set as well.
  EXPECT_EQ(r.extra_file, dir_.path() + "\\sr_table.json");
  EXPECT_TRUE(r.has_extra_file);
  EXPECT_EQ(r.input_names, std::vector<std::string>{vek::test::kSrIn});
  EXPECT_EQ(r.output_names, std::vector<std::string>{vek::test::kSrOut});
  ASSERT_EQ(r.input_dims.size(), 1u);
  // The order is batch, channels, height, width, so the frame given as 10 x 6 appears with the 6
  // first.
  EXPECT_EQ(r.input_dims[0], (std::array<int, 4>{1, 1, 6, 10}));
  EXPECT_EQ(r.running_mode, kU8Mode);
  EXPECT_EQ(r.input_data_code, VEK_DATA_SR_U8_IN);
  EXPECT_EQ(r.output_data_code, VEK_DATA_SR_U8_OUT);
  EXPECT_EQ(ow_, 20);
  EXPECT_EQ(oh_, 12);
  // The luma goes in as bytes.
  std::vector<unsigned char> in = Frame(10, 6, VEKIMGFMT_GRAY, 1), out(240);
  ASSERT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_OK);
  ASSERT_EQ(engine.Calls().size(), 1u);
  // The 8-bit path must hand over the 60 luma bytes exactly as they came, with no scaling or
  // conversion to float.
  EXPECT_EQ(engine.Calls()[0].inputs[0], std::vector<unsigned char>(in.begin(), in.end()));
}

// Output blobs the engine reports: the buffers hold the whole blob; unusable blobs answer 18.
TEST_F(SuperRes, OutputBlobShapes) {
  // The sizes are what Init reports: a single plane's own width and height without doubling, or -1
  // where it failed before writing them.
  struct Case {
    const char* name;
    std::array<int, 4> dims;
    int code;
    int ow, oh;
  } cases[] = {
      {"threePlanes", {1, 3, 16, 16}, VEK_OK, 16, 16},  // a plane beyond the first is held, not read
      {"zeroHeight", {1, 1, 0, 16}, VEK_ERR_WRONG_STATE, -1, -1},
      {"negativeWidth", {1, 1, 16, -16}, VEK_ERR_WRONG_STATE, -1, -1},
      {"bytesBeyondInt", {1, 1, 32768, 16384}, VEK_ERR_WRONG_STATE, -1, -1},
  };
  WriteSrDir(dir_, vek::test::FloatSrNet(), SrConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh substitute for each case keeps the engine count below from including an earlier
    // round.
    vek::test::EngineSubstitute engine("sr.json");
    engine.Blob(vek::test::kSrOut, c.dims);
    // Fills the whole blob, 3 * 16 * 16 = 768 floats for the first case, so a buffer sized for one
    // plane would be overrun. The value 300 lies above the byte range and must come out as 255.
    std::vector<float> written(c.code == VEK_OK ? static_cast<size_t>(c.dims[1]) * c.dims[2] * c.dims[3] : 0, 300.f);
    if (!written.empty()) engine.Always({written});
    vek::VEKSuperResolution sr;
    // The members keep the sizes from the round before, so without this reset a failing case would
    // show 16 x 16.
    ow_ = oh_ = -1;
    EXPECT_EQ(Init(sr, 0, 8, 8), c.code);
    EXPECT_EQ(ow_, c.ow);
    EXPECT_EQ(oh_, c.oh);
    EXPECT_EQ(engine.LiveEngines(), c.code == VEK_OK ? 1 : 0);  // a failed Init keeps no engine
    if (c.code == VEK_OK) {
      std::vector<unsigned char> in(64, 1), out(static_cast<size_t>(c.ow) * c.oh);
      ASSERT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_OK);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 255; }));
    }
  }
}

TEST_F(SuperRes, RefusedFrames) {
  WriteSrDir(dir_, vek::test::FloatSrNet(), SrConfig());
  vek::VEKSuperResolution sr;
  // Init accepts the odd size because the format is only known with each frame.
  ASSERT_EQ(Init(sr, 0, 7, 5), VEK_OK);
  std::vector<unsigned char> in(7 * 5 * 2), out(14 * 10 * 2);
  EXPECT_EQ(sr.DoProcess(nullptr, VEKIMGFMT_GRAY, out.data()), VEK_ERR_INVALID_PARAM);
  // A semi-planar frame needs an even size; gray does not.
  EXPECT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_NV12, out.data()), VEK_ERR_INVALID_PARAM);
  // Coming after two refused frames, this also shows that a refusal leaves the object usable.
  EXPECT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_OK);
}

}  // namespace

namespace {

// The sharpening kernels of every path give the scalar kernel's bytes, tails and halves included.
class SuperResPaths : public vek::test::SimdPathTest {};

TEST_P(SuperResPaths, MatchScalar) {
  // The leftover pixels at the end of a row or plane go through separate code in a vector kernel,
  // and that is where it most easily departs from the scalar one.
  const int w = 45, h = 19;  // 90 x 38 outputs: no whole number of vector blocks per row or plane
  // Gain 0.5 turns odd inputs into exact halves, such as 5 into 2.5, where rounding rules differ
  // most visibly. Gain 1.5 also gives halves and takes inputs above 170 past 255 into the clamp.
  for (float gain : {0.5f, 1.5f}) {
    // Mode 0 skips the sharpening, so it compares the plain conversion from float to byte; the
    // other two add the blurs and their formulas.
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "gain " << gain << " mode " << mode);
      TempDir dir;
      Json::Value cfg = SrConfig();
      cfg["sharp_mode"] = mode;
      WriteSrDir(dir, vek::test::FloatSrNet(gain), cfg);
      vek::test::ScopedContext ctx;
      vek::VEKSuperResolution sr;
      ASSERT_EQ(sr.Init(ctx.get(), dir.path(), 0, w, h, "", nullptr, nullptr), VEK_OK);
      std::vector<unsigned char> in = Frame(w, h, VEKIMGFMT_GRAY, mode);
      std::vector<unsigned char> out(4 * w * h), reference(4 * w * h);
      ASSERT_EQ(sr.DoProcess(in.data(), VEKIMGFMT_GRAY, out.data()), VEK_OK);
      // The same object runs the same frame again with the scalar kernels, so model and settings
      // are equal and only the kernel path differs.
      WithScalar([&] { sr.DoProcess(in.data(), VEKIMGFMT_GRAY, reference.data()); });
      // The match is exact, with no tolerance: a result must not depend on the processor it was
      // computed on.
      ASSERT_EQ(out, reference);
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(SuperResPaths);

}  // namespace
