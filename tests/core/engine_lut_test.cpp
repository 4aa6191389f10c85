// The face-beauty table layers "Lut" (float) and "Lutu8" (fixed point) in frame engines, built from
// the in-memory description the face-beauty engine writes: the frame is processed in place in the
// format last told.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/faceframe.h"
#include "support/logcapture.h"
#include "support/luttable.h"
#include "support/simdpaths.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vekcore/vekcore_engine.h"

namespace {

using vek::test::EngineRecord;
using vek::test::FaceFrame;
using vek::test::MaxByteDiff;
using vek::test::ScopedContext;

// The order matters to the test that compares pictures across formats: it indexes its results as
// NV12 (6), NV21 (5), RGB (2) and BGR (4).
const int kFormats[] = {6, 5, 2, 4};

// An engine of one table layer, as the face-beauty engine builds it.
class TableEngine {
 public:
  // Describes an Input layer feeding one table layer, then creates the engine from that
  // description. The result of creation is kept in created() and not asserted here, because some
  // tests want a refusal. The table side is text so that a test can pass one that is no number,
  // and dims starting with 0 ask for the shape that suits the code.
  TableEngine(VEKHANDLE ctx, const char* type, int w, int h, int beauty, int whiten, const std::vector<unsigned char>& table,
              int code = 20, const std::string& side = "512", std::array<int, 4> dims = {0, 0, 0, 0}) {
    VEKHANDLE desc = nullptr;
    EXPECT_EQ(VEKGetModelDesc(&desc), VEK_OK);
    const char* zeros[] = {"0", "0", "0"};
    const char* reader[] = {"face_beauty"};
    EXPECT_EQ(VEKModelDescAddLayer(desc, "Input", 3, zeros, 0, nullptr, 1, reader, "Input_1"), VEK_OK);
    // The parameter array holds bare pointers, so the level texts need names of their own: the
    // temporaries from to_string would be gone before the call below reads them.
    const std::string b = std::to_string(beauty), wl = std::to_string(whiten);
    const char* params[] = {b.c_str(), wl.c_str(), side.c_str()};
    const char* from[] = {"Input_1"};
    // The byte count is that of the vector, whatever the side says. Adding the layer must succeed
    // even with a table too short for its side; the size check is expected later, from
    // VEKModelEngineCreate.
    EXPECT_EQ(VEKModelDescAddLayerWithBin(desc, type, 3, params, static_cast<int>(table.size()), table.data(), 1, from, 0,
                                          nullptr, "face_beauty"),
              VEK_OK);
    // Code 20 describes a frame as {1, 4, h, w}, another code as the 4:2:0 view {1, 6, h / 2, w /
    // 2}: 128x72 gives {1, 4, 72, 128} or {1, 6, 36, 64}. The halves drop a remainder, so the
    // second form needs an even w and h.
    if (dims[0] == 0) dims = code == 20 ? std::array<int, 4>{1, 4, h, w} : std::array<int, 4>{1, 6, h / 2, w / 2};
    record_.Input("Input_1", dims).Output("face_beauty").Codes(code, code).Desc(desc, "face_beauty");
    created_ = VEKModelEngineCreate(ctx, record_.get(), &engine_);
  }
  // engine_ is null until creation fills it in, so a refused creation leaves nothing to destroy.
  // Tests that take ctx_ from a fixture hold their engines as locals, so the engines go before
  // their context.
  ~TableEngine() {
    if (engine_) VEKModelEngineDestroy(engine_);
  }
  int created() const { return created_; }
  VEKHANDLE get() const { return engine_; }
  // Returns the engine's code unchecked, so tests can expect refusals. A frame_format sent this
  // way does not reach told_, so Run would not know of it and could skip telling its own format.
  int Config(const std::string& json) { return VEKModelEngineConfig(engine_, "face_beauty", json.c_str()); }
  // Tells the format when it changes, then runs the frame in place.
  int Run(std::vector<uint8_t>& frame, int fmt) {
    // told_ starts at -1, which is no format code in these tests, so an engine's first frame tells
    // its format; later frames tell it only on a change.
    if (fmt != told_) {
      EXPECT_EQ(Config("{\"frame_format\":" + std::to_string(fmt) + "}"), VEK_OK);
      told_ = fmt;
    }
    // One pointer array serves as both input and output, so the layer reads and writes the same
    // buffer.
    unsigned char* io[] = {frame.data()};
    return VEKModelEngineDoProcess(engine_, io, io);
  }
  // Takes the frame by value and runs the copy, so the caller's picture stays available to compare
  // with and to feed to a second engine.
  std::vector<uint8_t> Processed(std::vector<uint8_t> frame, int fmt) {
    EXPECT_EQ(Run(frame, fmt), VEK_OK);
    return frame;
  }

 private:
  EngineRecord record_;
  VEKHANDLE engine_ = nullptr;
  int created_ = -1;
  int told_ = -1;
};

// The parameter is the layer type: a TEST_P of this fixture runs once for Lut and once for Lutu8,
// against the same bounds.
class TableLayer : public testing::TestWithParam<const char*> {
 protected:
  ScopedContext ctx_;
};

TEST_P(TableLayer, LevelsZeroAndTheZeroTableLeaveTheFrame) {
  FaceFrame frame(128, 72);
  TableEngine identity(ctx_.get(), GetParam(), 128, 72, 0, 0, vek::luttable::Identity());
  // Read as colours, a table of zeros would pull the frame to black at whitening 100. The layer is
  // expected to leave the frame alone instead, to within 1, where the identity engine at levels 0
  // has to match byte for byte.
  TableEngine zeros(ctx_.get(), GetParam(), 128, 72, 0, 100, std::vector<unsigned char>(512 * 512 * 4, 0));
  ASSERT_EQ(identity.created(), VEK_OK);
  ASSERT_EQ(zeros.created(), VEK_OK);
  for (int fmt : kFormats) {
    const std::vector<uint8_t> in = frame.In(fmt);
    EXPECT_EQ(identity.Processed(in, fmt), in) << "format " << fmt;
    EXPECT_LE(MaxByteDiff(zeros.Processed(in, fmt), in), 1) << "format " << fmt;
  }
}

TEST_P(TableLayer, BeautySmoothsSkinAndKeepsTextureAndEdges) {
  for (int fmt : kFormats) {
    FaceFrame frame(640, 360, 7);
    // A fresh engine for each format, so nothing from the previous format's run can take part in
    // the result.
    TableEngine engine(ctx_.get(), GetParam(), 640, 360, 100, 0, vek::luttable::Identity());
    ASSERT_EQ(engine.created(), VEK_OK);
    const std::vector<uint8_t> in = frame.In(fmt);
    const std::vector<uint8_t> out = engine.Processed(in, fmt);
    double mean_in, var_in, mean_out, var_out;
    frame.LumaStats(in, fmt, frame.skin, &mean_in, &var_in);
    frame.LumaStats(out, fmt, frame.skin, &mean_out, &var_out);
    // Guards the test itself: on skin that is already smooth, halving the variance would prove
    // little. An input variance of 60, for example, allows at most 30 in the output.
    EXPECT_GT(var_in, 40.0);
    EXPECT_LE(var_out, var_in / 2) << "format " << fmt;
    EXPECT_NEAR(mean_out, mean_in, 1.0) << "format " << fmt;
    // These bounds tell a selective smoother from a plain blur, which could pass the variance and
    // mean checks while smearing the texture and the edge.
    EXPECT_LE(frame.MaxDiff(in, out, fmt, frame.texture), 2) << "format " << fmt;
    EXPECT_LE(frame.MaxDiff(in, out, fmt, frame.edge), 2) << "format " << fmt;
  }
}

TEST_P(TableLayer, WhiteningMovesColoursTowardTheTable) {
  // Uniform RGB colours (skin tones and others) against the warm curve the table samples.
  const int w = 64, h = 16;
  const int colours[][3] = {{204, 152, 126}, {230, 190, 170}, {120, 80, 60}, {40, 90, 200}, {250, 250, 250}};
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Vertical bands of 13 pixels: x / 13 runs from 0 to 4 across a width of 64, so each colour
      // gets one band and the last is 12 pixels wide (52 to 63).
      const int* c = colours[(x / 13) % 5];
      for (int k = 0; k < 3; ++k) rgb[(static_cast<size_t>(y) * w + x) * 3 + k] = static_cast<uint8_t>(c[k]);
    }
  }
  for (int level : {100, 50}) {
    TableEngine engine(ctx_.get(), GetParam(), w, h, 0, level, vek::luttable::WarmWhitening());
    ASSERT_EQ(engine.created(), VEK_OK);
    const std::vector<uint8_t> out = engine.Processed(rgb, 2);
    for (int i = 0; i < 5; ++i) {
      double warm[3];
      vek::luttable::WarmWhiteningColour(colours[i][0], colours[i][1], colours[i][2], warm);
      // Samples row 8 at the seventh pixel of band i, clear of its neighbours: for i = 4 that is
      // column 58.
      const uint8_t* p = &out[(static_cast<size_t>(8) * w + 13 * i + 6) * 3];
      for (int k = 0; k < 3; ++k) {
        // The level is a straight blend from the colour to the table's: a channel of 200 that the
        // table takes to 220 should give 220 at level 100 and 210 at level 50.
        const double expected = colours[i][k] + (warm[k] - colours[i][k]) * level / 100.0;
        EXPECT_NEAR(p[k], expected, 1.01) << "level " << level << " colour " << i << " channel " << k;
      }
    }
  }
}

TEST_P(TableLayer, SkinOfAnNv12FrameReachesTheTableColour) {
  FaceFrame frame(128, 72);
  TableEngine engine(ctx_.get(), GetParam(), 128, 72, 0, 100, vek::luttable::WarmWhitening());
  ASSERT_EQ(engine.created(), VEK_OK);
  // The table maps RGB, so the NV12 frame is converted before and after the run, and the target is
  // worked out from the converted input.
  const std::vector<uint8_t> in_rgb = frame.AsRgb(frame.nv12, 6);
  const std::vector<uint8_t> out_rgb = frame.AsRgb(engine.Processed(frame.nv12, 6), 6);
  const size_t at = (static_cast<size_t>(frame.skin.y + 10) * frame.w + frame.skin.x + 10) * 3;
  double warm[3];
  vek::luttable::WarmWhiteningColour(in_rgb[at], in_rgb[at + 1], in_rgb[at + 2], warm);
  // Wider than the bound for packed RGB, since the colour passes through YUV bytes on both sides
  // and the conversions round.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out_rgb[at + k], warm[k], 3.0) << "channel " << k;
}

INSTANTIATE_TEST_SUITE_P(Types, TableLayer, testing::Values("Lut", "Lutu8"));

class TableLayers : public testing::Test {
 protected:
  ScopedContext ctx_;
};

TEST_F(TableLayers, FloatAndFixedPointAgreeWithin1) {
  const std::vector<unsigned char> warm = vek::luttable::WarmWhitening();
  for (int code : {20, 32}) {
    for (int fmt : kFormats) {
      FaceFrame frame(320, 180, 3);
      TableEngine f(ctx_.get(), "Lut", 320, 180, 70, 60, warm, code);
      TableEngine q(ctx_.get(), "Lutu8", 320, 180, 70, 60, warm, code);
      ASSERT_EQ(f.created(), VEK_OK);
      ASSERT_EQ(q.created(), VEK_OK);
      const std::vector<uint8_t> in = frame.In(fmt);
      const std::vector<uint8_t> a = f.Processed(in, fmt), b = q.Processed(in, fmt);
      EXPECT_LE(MaxByteDiff(a, b), 1) << "code " << code << " format " << fmt;
      // Without this check, two layers that both left the frame alone would agree and pass.
      EXPECT_GT(MaxByteDiff(a, in), 10);  // something happened
    }
  }
}

TEST_F(TableLayers, TheFormatsOfOnePictureGiveOnePicture) {
  const std::vector<unsigned char> warm = vek::luttable::WarmWhitening();
  for (const char* type : {"Lut", "Lutu8"}) {
    FaceFrame frame(320, 180, 5);
    TableEngine engine(ctx_.get(), type, 320, 180, 80, 70, warm);
    ASSERT_EQ(engine.created(), VEK_OK);
    std::vector<std::vector<uint8_t>> rgb;
    for (int fmt : kFormats) rgb.push_back(frame.AsRgb(engine.Processed(frame.In(fmt), fmt), fmt));
    // Exact equality: the two layouts hold the same samples and differ only in the order of the
    // chroma bytes. The same holds for the channel order of RGB and BGR below.
    EXPECT_EQ(rgb[0], rgb[1]) << type << ": NV12 and NV21";
    EXPECT_EQ(rgb[2], rgb[3]) << type << ": RGB and BGR";
    // Semi-planar frames share one chroma pair per block; packed ones change colour per pixel.
    EXPECT_LE(MaxByteDiff(rgb[0], rgb[2]), 6) << type << ": NV12 and RGB";
    // The maximum above would allow a difference of 6 everywhere. The mean keeps such bytes rare:
    // 320 x 180 x 3 is 172800 bytes, so the differences must sum to less than 86400.
    double total = 0;
    for (size_t i = 0; i < rgb[0].size(); ++i) total += std::abs(rgb[0][i] - rgb[2][i]);
    EXPECT_LT(total / rgb[0].size(), 0.5) << type << ": NV12 and RGB";
  }
}

TEST_F(TableLayers, TableFileSwapsForTheNextFrameAndAShortOneIsRefused) {
  vek::test::TempDir dir;
  const std::vector<unsigned char> warm = vek::luttable::WarmWhitening();
  const std::string warm_file = dir.File("warm.lut"), short_file = dir.File("short.lut");
  ASSERT_TRUE(vek::luttable::Write(warm_file, warm));
  // One byte short of 512 x 512 x 4 = 1048576, the nearest miss a size check has to catch.
  ASSERT_TRUE(vek::luttable::Write(short_file, std::vector<unsigned char>(warm.begin(), warm.end() - 1)));
  FaceFrame frame(128, 72);
  TableEngine reference(ctx_.get(), "Lut", 128, 72, 0, 100, warm);
  TableEngine engine(ctx_.get(), "Lut", 128, 72, 0, 100, vek::luttable::Identity());
  const std::vector<uint8_t> warmed = reference.Processed(frame.nv12, 6);
  const std::vector<uint8_t> plain = engine.Processed(frame.nv12, 6);
  // If the two tables gave the same picture, the comparisons below could not tell which one is in
  // use.
  ASSERT_NE(warmed, plain);

  vek::test::LogCapture log;
  EXPECT_EQ(engine.Config(R"({"face_whitening_lut":")" + short_file + "\"}"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(log.Count("holds 1048575 bytes; a table of side 512 holds 1048576"), 1) << log.Dump();
  // The refused file must not disturb the table in use.
  EXPECT_EQ(engine.Processed(frame.nv12, 6), plain);
  EXPECT_EQ(engine.Config(R"({"face_whitening_lut":")" + dir.File("missing.lut") + "\"}"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(engine.Config(R"({"face_whitening_lut":")" + warm_file + "\"}"), VEK_OK);
  // Equal to an engine created with the warm table, so the swap is complete by the very next
  // frame.
  EXPECT_EQ(engine.Processed(frame.nv12, 6), warmed);
  EXPECT_EQ(engine.Config(R"({"face_whitening_lut":""})"), VEK_OK);  // back to the creation table
  EXPECT_EQ(engine.Processed(frame.nv12, 6), plain);
}

TEST_F(TableLayers, ConfigurationTextsAreTakenWholeOrNotAtAll) {
  FaceFrame frame(128, 72);
  const std::vector<unsigned char> warm = vek::luttable::WarmWhitening();
  // full has levels of 100 from creation and none has levels of 0, so they show what a configured
  // engine must produce.
  TableEngine full(ctx_.get(), "Lutu8", 128, 72, 100, 100, warm);
  TableEngine none(ctx_.get(), "Lutu8", 128, 72, 0, 0, warm);
  const std::vector<uint8_t> at_full = full.Processed(frame.nv12, 6);

  TableEngine engine(ctx_.get(), "Lutu8", 128, 72, 0, 0, warm);
  struct Case {
    const char* json;
    int code;
  };
  // In three of these texts a valid level of 100 comes before a bad value or an unknown key. Were
  // keys applied one by one as they are read, that level would stick; the whole text has to hold
  // up before anything is set.
  const Case refused[] = {
      {"not json", VEK_ERR_INVALID_PARAM},
      {R"({"beauty_level": "30"})", VEK_ERR_INVALID_PARAM},
      {R"({"beauty_level": 100, "frame_format": 3})", VEK_ERR_INVALID_PARAM},
      {R"({"whitening_level": 100, "face_whitening_lut": 7})", VEK_ERR_INVALID_PARAM},
      {R"({"beauty_level": 100, "sharpen": 1})", VEK_ERR_INVALID_PARAM},
      {R"([1])", VEK_ERR_INVALID_PARAM},
  };
  for (const Case& c : refused) EXPECT_EQ(engine.Config(c.json), c.code) << c.json;
  EXPECT_EQ(engine.Processed(frame.nv12, 6), none.Processed(frame.nv12, 6));
  // Levels clamp to 0..100.
  EXPECT_EQ(engine.Config(R"({"beauty_level": 250, "whitening_level": 1000})"), VEK_OK);
  EXPECT_EQ(engine.Processed(frame.nv12, 6), at_full);
  EXPECT_EQ(engine.Config(R"({"beauty_level": -5, "whitening_level": 0})"), VEK_OK);
  EXPECT_EQ(engine.Processed(frame.nv12, 6), frame.nv12);
  // Configuration goes to a layer by name; an unknown name is refused even when the text is an
  // empty object.
  EXPECT_EQ(VEKModelEngineConfig(engine.get(), "other", "{}"), VEK_ERR_INVALID_PARAM);
}

TEST_F(TableLayers, CreationChecksTableParametersAndRecord) {
  vek::test::LogCapture log;
  const std::vector<unsigned char> table = vek::luttable::Identity();
  struct Case {
    const char* name;
    std::vector<unsigned char> table;
    std::string side;
    int code;
    std::array<int, 4> dims;
    int expected;
    const char* line;
  };
  // The accepted sides are cubes: 512 is 8^3 and 64 is 4^3, while 500 falls between 7^3 = 343 and
  // 8^3. In the channels case the second dimension is 3 where code 20 wants 4, which counts as a
  // blob mismatch and not as a bad parameter.
  const Case cases[] = {
      {"shortTable", std::vector<unsigned char>(4096, 7), "512", 20, {0, 0, 0, 0}, VEK_ERR_INVALID_PARAM,
       "model in-memory face_beauty: layer face_beauty (Lut): the table holds 4096 bytes; side 512 needs 1048576"},
      {"sideNoCube", table, "500", 20, {0, 0, 0, 0}, VEK_ERR_INVALID_PARAM,
       "model in-memory face_beauty: layer face_beauty (Lut): the table side 500 is not n^3 for n from 2 to 16"},
      {"sideNoNumber", table, "x", 20, {0, 0, 0, 0}, VEK_ERR_INVALID_PARAM,
       "model in-memory face_beauty: layer face_beauty (Lut): positional parameter 3 \"x\" is not a whole number"},
      {"channels", table, "512", 20, {1, 3, 72, 128}, VEK_CORE_BLOB_MISMATCH,
       "model in-memory face_beauty: data code 20 takes the dimensions {1, 4, h, w}"},
      {"smallSide", vek::luttable::Identity(64), "64", 32, {0, 0, 0, 0}, VEK_OK, nullptr},
  };
  ScopedContext ctx;
  for (const Case& c : cases) {
    // Drops what the previous case logged, so a line that is found belongs to this case.
    log.Clear();
    TableEngine engine(ctx.get(), "Lut", 128, 72, 0, 0, c.table, c.code, c.side, c.dims);
    EXPECT_EQ(engine.created(), c.expected) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.Has("VEKModelEngine", 3, c.line)) << c.name << "\n" << log.Dump();
    }
  }

  // Data code 32 reads its frame size from the 4:2:0 view; both blob names answer the record.
  TableEngine half(ctx.get(), "Lutu8", 128, 72, 50, 50, vek::luttable::WarmWhitening(), 32);
  ASSERT_EQ(half.created(), VEK_OK);
  int dims[4];
  ASSERT_EQ(VEKModelEngineGetBlobDimension(half.get(), "face_beauty", dims), VEK_OK);
  EXPECT_EQ(std::vector<int>(dims, dims + 4), (std::vector<int>{1, 6, 36, 64}));
  FaceFrame frame(128, 72);
  TableEngine full(ctx.get(), "Lutu8", 128, 72, 50, 50, vek::luttable::WarmWhitening(), 20);
  // Both engines get the same full-size NV12 buffer; only the way the record states the size
  // differs, so the results must be identical.
  EXPECT_EQ(half.Processed(frame.nv12, 6), full.Processed(frame.nv12, 6));

  // In and out must both be frames; a layer that is no frame operator cannot run on them.
  EngineRecord mixed;
  VEKHANDLE desc = nullptr, engine = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* reader[] = {"relu"};
  const char* from[] = {"Input_1"};
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 0, nullptr, 0, nullptr, 1, reader, "Input_1"), VEK_OK);
  ASSERT_EQ(VEKModelDescAddLayer(desc, "ReLU", 0, nullptr, 1, from, 0, nullptr, "relu"), VEK_OK);
  // A table layer accepts these dimensions and codes, as the 8x8 engine at the end of this test
  // shows, so the refusal comes down to the ReLU layer.
  mixed.Input("Input_1", {1, 4, 8, 8}).Output("relu").Codes(20, 20).Desc(desc, "relu");
  EXPECT_EQ(VEKModelEngineCreate(ctx.get(), mixed.get(), &engine), VEK_CORE_BAD_MODEL);
  EXPECT_TRUE(log.Has("VEKModelEngine", 3, "model in-memory relu: layer relu (ReLU): does not run on frames (data codes 20 and 32)"))
      << log.Dump();
  TableEngine codes(ctx.get(), "Lut", 8, 8, 0, 0, table, 20);
  ASSERT_EQ(codes.created(), VEK_OK);
}

TEST_F(TableLayers, TableLayerInAFloatNetworkDoesNotRun) {
  vek::test::LogCapture log;
  VEKHANDLE desc = nullptr, engine = nullptr;
  ASSERT_EQ(VEKGetModelDesc(&desc), VEK_OK);
  const char* zeros[] = {"0", "0", "0"};
  const char* reader[] = {"face_beauty"};
  const char* params[] = {"0", "0", "512"};
  const char* from[] = {"Input_1"};
  const std::vector<unsigned char> table = vek::luttable::Identity();
  ASSERT_EQ(VEKModelDescAddLayer(desc, "Input", 3, zeros, 0, nullptr, 1, reader, "Input_1"), VEK_OK);
  ASSERT_EQ(VEKModelDescAddLayerWithBin(desc, "Lut", 3, params, static_cast<int>(table.size()), table.data(), 1, from, 0,
                                        nullptr, "face_beauty"),
            VEK_OK);
  EngineRecord record;
  // The dimensions are those TableEngine gives an 8x8 frame under code 20; only the data codes
  // differ, and that alone must stop creation.
  record.Input("Input_1", {1, 4, 8, 8}).Output("face_beauty").Codes(1, 1).Desc(desc, "face_beauty");
  EXPECT_EQ(VEKModelEngineCreate(ctx_.get(), record.get(), &engine), VEK_CORE_BAD_MODEL);
  EXPECT_EQ(log.Count("the table layers run on frames only (data codes 20 and 32)"), 1) << log.Dump();
}

TEST_F(TableLayers, SemiPlanarFormatNeedsEvenSizes) {
  TableEngine engine(ctx_.get(), "Lut", 9, 5, 50, 50, vek::luttable::WarmWhitening());
  // Odd sizes pass creation, because the size rule depends on the format, which can change from
  // frame to frame.
  ASSERT_EQ(engine.created(), VEK_OK);
  vek::test::LogCapture log;
  std::vector<uint8_t> frame(9 * 5 * 3, 90);
  const std::vector<uint8_t> before = frame;
  // Telling format 6 succeeds inside Run; the refusal comes from processing and must leave the
  // frame's bytes alone.
  EXPECT_EQ(engine.Run(frame, 6), VEK_ERR_INVALID_PARAM);  // 6 until told; here told again
  EXPECT_EQ(frame, before);
  EXPECT_EQ(engine.Run(frame, 2), VEK_OK);  // packed frames take any size
  EXPECT_NE(frame, before);
}

// Every vector path against the scalar one, on odd sizes of the packed formats and widths of twice
// an odd number for the semi-planar ones (the small sizes run on cells of 1 pixel, the large on
// cells of 2).
class TableLayerPaths : public vek::test::SimdPathTest {};

TEST_P(TableLayerPaths, MatchScalar) {
  ScopedContext ctx;
  const std::vector<unsigned char> warm = vek::luttable::WarmWhitening();
  struct Size {
    int w, h;
    bool semi_planar;
  };
  // Half of 74 is 37 and half of 662 is 331, so a row holds an odd number of chroma pairs. That
  // never divides evenly into vectors, and the handling of the leftover is tested too.
  const Size sizes[] = {{37, 23, false}, {641, 361, false}, {74, 38, true}, {662, 362, true}};
  // Smoothing alone, whitening alone, then both, so a mismatch can be traced to one of them.
  const int levels[][2] = {{80, 0}, {0, 70}, {80, 70}};
  for (const char* type : {"Lut", "Lutu8"}) {
    for (const Size& s : sizes) {
      for (const auto& lv : levels) {
        TableEngine engine(ctx.get(), type, s.w, s.h, lv[0], lv[1], warm);
        ASSERT_EQ(engine.created(), VEK_OK);
        for (int fmt : s.semi_planar ? std::vector<int>{6, 5} : std::vector<int>{2, 4}) {
          FaceFrame picture((s.w + 1) & ~1, (s.h + 1) & ~1, 11);
          std::vector<uint8_t> in;
          if (s.semi_planar) {
            in = picture.In(fmt);
          } else {  // the even picture cut to the odd size
            const std::vector<uint8_t> even = picture.In(fmt);
            for (int y = 0; y < s.h; ++y) {
              // Takes s.w of the picture.w pixels in a row, at 3 bytes each: for a width of 37,
              // the first 111 bytes of a 114-byte row. The cut frame has no padding between rows.
              in.insert(in.end(), even.begin() + static_cast<size_t>(y) * picture.w * 3,
                        even.begin() + (static_cast<size_t>(y) * picture.w + s.w) * 3);
            }
          }
          std::vector<uint8_t> expected;
          // The expected frame comes from the same engine with the scalar path forced, the second
          // run from the path under test. They must match to the byte, so the first run may not
          // leave state behind that alters the second.
          WithScalar([&] { expected = engine.Processed(in, fmt); });
          EXPECT_EQ(engine.Processed(in, fmt), expected)
              << type << " " << s.w << "x" << s.h << " format " << fmt << " levels " << lv[0] << "/" << lv[1];
        }
      }
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(TableLayerPaths);

}  // namespace
