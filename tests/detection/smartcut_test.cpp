// Smart cropping: the key-colour centre cut, border detection, the window around the people (with the
// generated segmentation model, and with a scripted segmenter where exact masks matter), debug
// images, unrelated pictures in a row, refusals and the flat API.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/humansegmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekdetection_api.h"
#include "vek/vekhumansegment.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekmediadecoder.h"
#include "vek/veksmartcut.h"
#include "vekcore/vekcore_devinfo.h"

namespace {

using vek::test::LogCapture;
using vek::test::ScopedContext;
using vek::test::TempDir;

constexpr char kTag[] = "vek.VEKSmartCut";
constexpr char kWrapperTag[] = "vek.VEKSmartCutWrapper";
constexpr int kBlack = 0x000000;

// Pixels are tightly packed, three bytes each, rows from the top with no padding, so pixel (x, y)
// starts at byte (y * w + x) * 3. At does no bounds check; the size_t cast keeps the product out
// of int.
struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  unsigned char* At(int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
  const unsigned char* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

// A grey texture (red = green, so the segmentation model sees no person) whose blue channel
// follows a pattern that tells every window position apart. seed varies the texture.
Picture Background(int w, int h, int seed = 0) {
  Picture p{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* px = p.At(x, y);
      // The sines keep grey within 70..150, so no pixel comes within 20 of black in red or green.
      // With the default border settings a plain background therefore has no border, and any bar
      // has to be painted on.
      const int grey = 110 + static_cast<int>(40 * std::sin((x + seed * 37) * 0.05) * std::cos(y * 0.043));
      px[0] = px[1] = static_cast<unsigned char>(grey);
      // Blue steps by 7 per column modulo 200 and repeats after 200 columns; the grey wave has
      // another period, so windows 200 columns apart still differ.
      px[2] = static_cast<unsigned char>(40 + (x * 7 + y * 13 + seed * 5) % 200);
    }
  }
  return p;
}

// Fills the half-open rectangle x0..x0+rw-1, y0..y0+rh-1. It is clipped to the picture, so a
// rectangle may hang over an edge or miss the picture altogether without a write out of bounds.
void Paint(Picture& p, int x0, int y0, int rw, int rh, int r, int g, int b) {
  for (int y = std::max(0, y0); y < std::min(p.h, y0 + rh); ++y) {
    for (int x = std::max(0, x0); x < std::min(p.w, x0 + rw); ++x) {
      unsigned char* px = p.At(x, y);
      px[0] = static_cast<unsigned char>(r);
      px[1] = static_cast<unsigned char>(g);
      px[2] = static_cast<unsigned char>(b);
    }
  }
}
// Red far above green is what sets a person apart from Background, where the two are equal.
void PaintPerson(Picture& p, int x0, int y0, int rw, int rh) { Paint(p, x0, y0, rw, rh, 220, 30, 30); }

// Owns a copy of the pixels, so the buffer the API returned can be given back before the result is
// examined.
struct Cut {
  VEKErrorCode_ code = VEK_OK;
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
};

// The output buffer is read and freed only after VEK_OK, and the copy is taken first. Freeing
// needs the handle that made the buffer, so this has to happen before the handle is destroyed. The
// status goes back to the test in code.
Cut CutPicture(VEKHANDLE handle, const Picture& p) {
  Cut cut;
  unsigned char* out = nullptr;
  cut.code = VEKSmartCutDoProcess(handle, p.rgb.data(), p.w, p.h, &out, &cut.w, &cut.h);
  if (cut.code == VEK_OK) {
    cut.rgb.assign(out, out + static_cast<size_t>(cut.w) * cut.h * 3);
    EXPECT_EQ(VEKSmartCutFreeOutputBuff(handle, out), VEK_OK);
  }
  return cut;
}

// Where the cut lies in the picture (its pixels equal the picture's there); {-1, -1} when nowhere.
std::pair<int, int> Locate(const Picture& p, const Cut& cut) {
  // Tries positions row by row from the top left and returns the first match, so in a picture that
  // repeats itself the answer is the uppermost, then leftmost one. A cut of size 0 x 0 matches at
  // once and gives {0, 0}; check its code before relying on the position.
  for (int top = 0; top + cut.h <= p.h; ++top) {
    for (int left = 0; left + cut.w <= p.w; ++left) {
      bool same = true;
      for (int y = 0; y < cut.h && same; ++y) {
        same = std::equal(p.At(left, top + y), p.At(left, top + y) + cut.w * 3, &cut.rgb[static_cast<size_t>(y) * cut.w * 3]);
      }
      if (same) return {left, top};
    }
  }
  return {-1, -1};
}

struct Box {
  int left, top, width, height;
};

// What a fresh segmenter sees of a picture: the bounding box of its mask bytes of at least 5 (the
// union of the components' boxes), or the whole picture without a person.
Box ReferenceBox(void* ctx, const std::string& model, const Picture& p) {
  // A new segmenter for each call carries nothing over from earlier pictures, which makes its mask
  // the yardstick for a single picture. It is given the whole picture, so the box is in crop
  // coordinates only where the picture has no border.
  VEKHANDLE seg = nullptr;
  EXPECT_EQ(VEKHumanSegmentCreateLocal(ctx, model.c_str(), 0, &seg), VEK_OK);
  // VEKHumanSegmentProcess takes a writable image, so it works on a copy and the caller's picture
  // stays const.
  std::vector<unsigned char> copy = p.rgb;
  const unsigned char* mask = nullptr;
  int has_person = 0;
  EXPECT_EQ(VEKHumanSegmentProcess(seg, copy.data(), p.w, p.h, VEKIMGFMT_RGB, 0, &mask, &has_person), VEK_OK);
  Box box{0, 0, p.w, p.h};
  if (has_person != 0 && mask != nullptr) {
    // The extremes start inverted, so the first mask byte that counts sets all four. x1 still -1
    // afterwards means nothing counted, and the whole picture stays the answer.
    int x0 = p.w, y0 = p.h, x1 = -1, y1 = -1;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        if (mask[static_cast<size_t>(y) * p.w + x] < 5) continue;
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
    }
    // The extremes are inclusive, hence the + 1: columns 300..1099 give a width of 800.
    if (x1 >= 0) box = {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
  }
  // The mask pointer came from the segmenter, so it must not be read after this.
  VEKHumanSegmentDestroy(seg);
  return box;
}

// The window left of a wide crop for ratio `ratio` around box, as the placement rule says.
int WindowLeft(int crop_w, int crop_h, float ratio, const Box& box) {
  // The ratio is height divided by width: a height of 400 at ratio 2 gives a width of 200.
  const int out_w = static_cast<int>(static_cast<float>(crop_h) / ratio);
  // No clamping is needed here: the box lies inside the crop and is wider than the window, so a
  // window starting at the box's left ends inside the crop too.
  if (out_w < box.width) return box.left;
  // Half the spare width goes to the left of the box. With a crop of 1920 x 1080, ratio 1 and a
  // box at 820 of width 160, that is 820 - (1080 - 160) / 2 = 360. A box at 60 gives -400 and is
  // moved to 0; one at 1700 gives 1240, whose right edge 2320 is too far, so 1920 - 1080 = 840.
  int left = box.left - (out_w - box.width) / 2;
  if (left < 0) return 0;
  if (left + out_w >= crop_w) return crop_w - out_w;
  return left;
}

// The generated segmentation model (red means person), without the face rule.
struct SmartCutFixture : ::testing::Test {
  void SetUp() override {
    vek::test::HumanSegModelOptions o;
    o.use_face = false;
    ASSERT_TRUE(vek::test::WriteHumanSegModelDir(dir.File("model"), o));
    model = dir.File("model");
  }
  // The defaults switch the key colour check off (key -1) and look for a black border with
  // tolerance 20, so a test names only what it varies. The caller destroys the handle, before the
  // fixture's context goes away.
  VEKHANDLE Create(float ratio = 1.0f, int border = kBlack, int tolerance = 20, int key = -1, int key_tolerance = 0,
                   float key_proportion = 1.0f) {
    VEKHANDLE handle = nullptr;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
    // returning void. After a failure the handle returned is null.
    EXPECT_EQ(VEKSmartCutCreate(ctx.get(), model.c_str(), 0, border, tolerance, ratio, key, key_tolerance,
                                key_proportion, &handle),
              VEK_OK);
    return handle;
  }
  // Members are destroyed in reverse order, so the context goes before the directory that holds
  // the model files.
  TempDir dir;
  ScopedContext ctx;
  std::string model;
};

TEST_F(SmartCutFixture, AKeyColouredShareAtTheProportionTakesTheCentreCut) {
  // 200 x 100, the left half pure green; key colour green (byte 1), tolerance 10.
  Picture p = Background(200, 100);
  // 10000 of the 20000 pixels match the key colour, a share of exactly 0.5. The background never
  // adds to it, since its red is at least 70 and the key tolerance is 10.
  Paint(p, 0, 0, 100, 100, 0, 255, 0);
  Picture less = p;
  // Red 11 is one more than the tolerance of 10, leaving 9999 / 20000 = 0.49995, which the log
  // shows as 0.4999. The odd pixel also makes the window at {0, 0} unique within the green half.
  less.At(0, 0)[0] = 11;  // one pixel out of the tolerance: just below a half
  Picture all = p;
  Paint(all, 0, 0, 200, 100, 0, 255, 0);
  // On the key path the window is the largest of the ratio, centred. Ratio 1 gives 100 x 100 at
  // (200 - 100) / 2 = 50, ratio 2 a width of 100 / 2 = 50 at 75. Ratio 0.25 would need a width of
  // 400, so the width stays 200, the height becomes 200 * 0.25 = 50 and the top 25. Off the key
  // path, without a person, the window starts at {0, 0}.
  struct Case {
    const char* label;
    const Picture* picture;
    int key;
    float ratio;
    bool key_path;
    const char* share;
    int w, h, left, top;  // the cut in the picture
  } cases[] = {
      {"share equals the proportion", &p, 0x00ff00, 1.0f, true, "key color proportion is 0.5000", 100, 100, 50, 0},
      {"tall ratio", &p, 0x00ff00, 2.0f, true, "key color proportion is 0.5000", 50, 100, 75, 0},
      {"wide ratio", &p, 0x00ff00, 0.25f, true, "key color proportion is 0.5000", 200, 50, 0, 25},
      {"one pixel short", &less, 0x00ff00, 1.0f, false, "key color proportion is 0.4999", 100, 100, 0, 0},
      {"no key colour", &all, -1, 1.0f, false, nullptr, 100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VEKHANDLE handle = Create(c.ratio, kBlack, 20, c.key, 10, 0.5f);
    LogCapture log;
    const Cut cut = CutPicture(handle, *c.picture);
    ASSERT_EQ(cut.code, VEK_OK) << log.Dump();
    EXPECT_EQ(log.Has(kTag, 1, "the key color check result is true"), c.key_path);
    // With key -1 no share is worked out at all, rather than worked out and ignored.
    EXPECT_EQ(log.Count("key color proportion is"), c.key == -1 ? 0 : 1);
    if (c.share != nullptr) {
      EXPECT_TRUE(log.Has(kTag, 1, c.share)) << log.Dump();
    }
    // The two paths exclude each other: a centre cut is taken from the full picture without
    // looking for a border.
    EXPECT_EQ(log.Count("border detected"), c.key_path ? 0 : 1);
    EXPECT_EQ(cut.w, c.w);
    EXPECT_EQ(cut.h, c.h);
    EXPECT_EQ(Locate(*c.picture, cut), std::make_pair(c.left, c.top));
    VEKSmartCutDestroy(handle);
  }
}

TEST(SmartCutBorder, DetectBorderFindsTheFirstRowsAndColumnsOffTheColour) {
  // DetectBorder needs neither a model nor a segmenter, so a bare record is enough.
  VEKSmartCut record;
  auto detect = [&](const Picture& p, int colour, int tolerance) {
    // All four edges are inclusive indices, so a picture 37 wide without a border has right = 36.
    std::array<int, 4> e{};  // left, top, right, bottom
    EXPECT_EQ(record.DetectBorder(p.rgb.data(), p.w, p.h, colour, tolerance, &e[0], &e[1], &e[2], &e[3]), VEK_OK);
    return e;
  };
  Picture black{37, 23, std::vector<unsigned char>(37 * 23 * 3, 0)};
  EXPECT_EQ(detect(black, kBlack, 20), (std::array<int, 4>{0, 0, 36, 22}));  // all border: the whole picture
  Picture bars = black;
  Paint(bars, 0, 5, 37, 11, 90, 90, 90);  // letterbox: rows 5..15
  EXPECT_EQ(detect(bars, kBlack, 20), (std::array<int, 4>{0, 5, 36, 15}));
  Picture pillars = black;
  // Columns 6..25 are 20 wide, so right is 6 + 20 - 1 = 25, not 26.
  Paint(pillars, 6, 0, 20, 23, 90, 90, 90);  // pillar box: columns 6..25
  EXPECT_EQ(detect(pillars, kBlack, 20), (std::array<int, 4>{6, 0, 25, 22}));
  // The tolerance is the largest difference still counted as border, per channel.
  Picture dot = black;
  Paint(dot, 30, 2, 1, 1, 0, 20, 0);
  EXPECT_EQ(detect(dot, kBlack, 20), (std::array<int, 4>{0, 0, 36, 22}));
  // One step over the tolerance in a single channel is enough to make a pixel content. As the only
  // such pixel it is a box of its own, with left = right and top = bottom.
  Paint(dot, 30, 2, 1, 1, 0, 21, 0);
  EXPECT_EQ(detect(dot, kBlack, 20), (std::array<int, 4>{30, 2, 30, 2}));
  // Byte 0 of the colour goes with channel 0: a red border.
  Picture red{37, 23, {}};
  red.rgb.resize(37 * 23 * 3);
  Paint(red, 0, 0, 37, 23, 250, 0, 0);
  // Only the blue channel differs from the border here, by 40 against a tolerance of 10, so every
  // channel has to be compared. The box ends at 3 + 5 - 1 = 7 and 4 + 6 - 1 = 9.
  Paint(red, 3, 4, 5, 6, 250, 0, 40);
  EXPECT_EQ(detect(red, 0x0000ff, 10), (std::array<int, 4>{3, 4, 7, 9}));
  // With the bytes the other way round, every pixel is content, so the edges are those of the
  // picture. That is the same answer as for a picture that is all border, reached for the opposite
  // reason.
  EXPECT_EQ(detect(red, 0xff0000, 10), (std::array<int, 4>{0, 0, 36, 22}));  // blue border: nothing matches

  // Against the rule written out, on pictures of scattered off pixels.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; ++round) {
    // Widths 1..41 and heights 1..29, so pictures one pixel wide or high can come up too.
    const int w = 1 + static_cast<int>(rng() % 41), h = 1 + static_cast<int>(rng() % 29);
    Picture p{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3, 12)};
    const int dots = static_cast<int>(rng() % 4);
    // Blue 80 is 68 away from the fill value 12, well past the tolerance of 30. Between 0 and 3
    // dots are set, and they may fall on the same pixel.
    for (int k = 0; k < dots; ++k) Paint(p, static_cast<int>(rng() % w), static_cast<int>(rng() % h), 1, 1, 12, 12, 80);
    // The expected box is read back from the pixels rather than from the dot positions, so
    // coinciding dots need no special care. r stays -1 without a dot, which stands for the
    // all-border answer.
    int l = w, t = h, r = -1, b = -1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (p.At(x, y)[2] != 80) continue;
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
      }
    }
    const std::array<int, 4> expected = r < 0 ? std::array<int, 4>{0, 0, w - 1, h - 1} : std::array<int, 4>{l, t, r, b};
    EXPECT_EQ(detect(p, 0x0c0c0c, 30), expected) << w << "x" << h << " round " << round;
  }
}

TEST_F(SmartCutFixture, APictureAllInTheBorderColourKeepsItsSize) {
  // Ratio 0.5625 is 180 / 320, so once the edges fall back to the full picture the window covers
  // it exactly and the cut has to equal the input byte for byte.
  VEKHANDLE handle = Create(0.5625f);
  Picture p{320, 180, std::vector<unsigned char>(320 * 180 * 3, 8)};
  LogCapture log;
  const Cut cut = CutPicture(handle, p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "border detected, left:0, top:0, right:319, bottom:179")) << log.Dump();
  EXPECT_EQ(cut.w, 320);
  EXPECT_EQ(cut.h, 180);
  EXPECT_EQ(cut.rgb, p.rgb);
  VEKSmartCutDestroy(handle);
}

TEST_F(SmartCutFixture, LetterboxBarsAreRemovedBeforeTheWindowIsPlaced) {
  VEKHANDLE handle = Create(1.0f);
  // 1920 x 1080 with black bars of 140 rows: the picture is 1920 x 800.
  Picture p = Background(1920, 1080);
  Paint(p, 0, 0, 1920, 140, 0, 0, 0);
  // This bar is not pure black, but its largest channel value, 10, is within the tolerance of 20,
  // so it still counts as border.
  Paint(p, 0, 940, 1920, 140, 5, 10, 3);
  // The window is 800 wide and the person 200, so centring gives 1500 - 300 = 1200. Its right edge
  // would be 2000, past 1920, and it is moved back to 1120.
  PaintPerson(p, 1500, 300, 200, 500);
  LogCapture log;
  const Cut cut = CutPicture(handle, p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_TRUE(log.Has(kTag, 1, "border detected, left:0, top:140, right:1919, bottom:939")) << log.Dump();
  EXPECT_EQ(cut.w, 800);
  EXPECT_EQ(cut.h, 800);
  const std::pair<int, int> at = Locate(p, cut);
  // The window is placed in the crop, which starts at row 140, so its top row 0 is row 140 of the
  // picture.
  EXPECT_EQ(at.second, 140);
  // Around the person, clamped to the picture's right edge.
  EXPECT_EQ(at.first, 1920 - 800);
  VEKSmartCutDestroy(handle);
}

TEST_F(SmartCutFixture, WithoutAPersonTheWindowStartsAtTheTopLeft) {
  VEKHANDLE handle = Create(1.0f);
  // Without a person the box is the whole crop, which is longer than the window in one direction,
  // so the window starts at the box's own start, 0. One handle takes both pictures, so it has to
  // cope with a change of size.
  for (const Picture& p : {Background(640, 360), Background(360, 640, 3)}) {
    SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h));
    const Cut cut = CutPicture(handle, p);
    ASSERT_EQ(cut.code, VEK_OK);
    EXPECT_EQ(cut.w, 360);
    EXPECT_EQ(cut.h, 360);
    EXPECT_EQ(Locate(p, cut), std::make_pair(0, 0));
  }
  VEKSmartCutDestroy(handle);
}

TEST_F(SmartCutFixture, APersonWiderThanTheWindowStartsItAtThePersonsLeft) {
  VEKHANDLE handle = Create(1.0f);
  Picture p = Background(1600, 400);
  PaintPerson(p, 300, 60, 800, 300);
  const Box box = ReferenceBox(ctx.get(), model, p);
  // Guards the premise: the window is 400 wide, and with a narrower box this would be a test of
  // centring.
  ASSERT_GT(box.width, 400);
  // The mask comes from a network, so its edges are only near the painted ones. The cut is then
  // compared exactly with the box the mask gives, not with the painted rectangle.
  EXPECT_NEAR(box.left, 300, 12);
  const Cut cut = CutPicture(handle, p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_EQ(cut.w, 400);
  EXPECT_EQ(Locate(p, cut), std::make_pair(box.left, 0));
  VEKSmartCutDestroy(handle);
}

TEST_F(SmartCutFixture, Ratio1OnAFullHdPictureCentresA1080WindowOnTheRedPerson) {
  VEKHANDLE handle = Create(1.0f);
  struct Case {
    int person_x;
    const char* label;
  } cases[] = {{820, "centred"}, {60, "clamped left"}, {1700, "clamped right"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Picture p = Background(1920, 1080, c.person_x);
    PaintPerson(p, c.person_x, 250, 160, 700);
    const Box box = ReferenceBox(ctx.get(), model, p);
    EXPECT_NEAR(box.left, c.person_x, 12);
    // 24 allows both edges to be off by the 12 pixels granted to the left one.
    EXPECT_NEAR(box.width, 160, 24);
    const Cut cut = CutPicture(handle, p);
    ASSERT_EQ(cut.code, VEK_OK);
    EXPECT_EQ(cut.w, 1080);
    EXPECT_EQ(cut.h, 1080);
    // One handle cuts all three pictures, yet each result must match the box of a fresh segmenter.
    const int left = WindowLeft(1920, 1080, 1.0f, box);
    EXPECT_EQ(Locate(p, cut), std::make_pair(left, 0));
    const std::string label = c.label;
    if (label == "centred") {
      // One pixel of slack for the integer halving of the box width and of the spare width.
      EXPECT_NEAR(left + 540, box.left + box.width / 2, 1);
    } else {
      EXPECT_EQ(left, label == "clamped left" ? 0 : 840);
    }
  }
  VEKSmartCutDestroy(handle);
}

TEST_F(SmartCutFixture, DebugImagesOnlyWithDirectoryAndPrefix) {
  Picture p = Background(400, 300);
  Paint(p, 0, 0, 400, 20, 0, 0, 0);  // a bar: the crop is 400 x 280
  PaintPerson(p, 150, 60, 80, 200);
  struct Case {
    std::string dir, prefix;
    // Debug images need both strings; either one alone has to write nothing. In the last row all
    // three files are expected, each the size of the border-free crop and not of the 400 x 300
    // picture or the 280 x 280 cut.
    bool written;
  } cases[] = {{"", "", false}, {dir.File("dbg1"), "", false}, {"", "shot", false}, {dir.File("dbg2"), "shot", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " / " + c.prefix);
    if (!c.dir.empty()) std::filesystem::create_directories(c.dir);
    VEKHANDLE handle = Create(1.0f);
    ASSERT_EQ(VEKSmartCutSetDbgMode(handle, c.dir.c_str(), c.prefix.c_str()), VEK_OK);
    const Cut cut = CutPicture(handle, p);
    ASSERT_EQ(cut.code, VEK_OK);
    for (const char* suffix : {"_cropborder.jpg", "_hummask.jpg", "_crop_rect.jpg"}) {
      const std::string path = c.dir + "/" + c.prefix + suffix;
      ASSERT_EQ(std::filesystem::exists(path), c.written) << path;
      if (!c.written) continue;
      std::shared_ptr<vek::VEKMediaDecoderInterface> decoder;
      ASSERT_EQ(vek::VEKMediaDecoderCreate(path, false, decoder), VEK_OK) << path;
      int w = 0, h = 0, frames = 0, rotation = 0;
      float duration = 0;
      ASSERT_EQ(decoder->GetFrameInfo(&w, &h, &frames, &rotation, &duration), VEK_OK);
      EXPECT_EQ(w, 400) << path;
      EXPECT_EQ(h, 280) << path;
      if (std::string(suffix) == "_hummask.jpg") {
        // The person painted pure red, the rest as in the crop.
        vek::VEKMediaFrame frame;
        ASSERT_EQ(decoder->GetNextFrame(w, h, VEKIMGFMT_RGB, frame), VEK_OK);
        // Row 140 of the crop is row 160 of the picture, because the 20 bar rows are gone. Pixel
        // (190, 160) is well inside the person, which spans columns 150..229 and rows 60..259.
        const unsigned char* px = frame->data() + (static_cast<size_t>(140) * w + 190) * 3;
        // JPEG is lossy, so the colour is only bounded. The bounds still tell the pure red overlay
        // from the person's own 220, 30, 30, which would fail all three.
        EXPECT_GT(px[0], 230);
        EXPECT_LT(px[1], 25);
        EXPECT_LT(px[2], 25);
      }
    }
    VEKSmartCutDestroy(handle);
  }
  // The directories with only one of the strings stay empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("dbg1")));
}

// Unrelated pictures each cut from their own mask: as written, the third one in a row would be cut
// from a mask blended with the two before.
struct UnrelatedPictures : SmartCutFixture, ::testing::WithParamInterface<bool> {};

// (The looper variant: the complex mode's segmenter for running mode 48, whose reset reaches both
// of its segmenters.)
TEST_P(UnrelatedPictures, AreEachCutFromTheirOwnMask) {
  const bool looper = GetParam();
  // Both switches are set before the handle is created, and set back to false after it is
  // destroyed so that later tests start without them.
  vek::SetEmulateGpuModes(looper);
  vek::SetEnableDefaultComplexMode(looper);
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKSmartCutCreate(ctx.get(), model.c_str(), looper ? 48 : 0, kBlack, 20, 1.0f, -1, 0, 1.0f, &handle),
            VEK_OK);
  // The people jump far from picture to picture, so a leftover mask would show. If the second
  // picture's mask still held the first person, the box would run from about 100 to 1170, wider
  // than the 720 window, and the cut would start near 100 instead of at 1280 - 720 = 560.
  const int xs[] = {100, 1050, 560, 200, 1100};
  std::vector<Picture> pictures;
  for (int i = 0; i < 5; ++i) {
    pictures.push_back(Background(1280, 720, i));
    PaintPerson(pictures.back(), xs[i], 120 + 20 * i, 120, 500);
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    const Picture& p = pictures[i];
    const std::vector<unsigned char> before = p.rgb;
    const Box box = ReferenceBox(ctx.get(), model, p);
    const Cut cut = CutPicture(handle, p);
    ASSERT_EQ(cut.code, VEK_OK);
    EXPECT_EQ(p.rgb, before);  // the caller's picture
    // The cut holds the picture's own pixels (the crop was not written either) at its own window.
    EXPECT_EQ(Locate(p, cut), std::make_pair(WindowLeft(1280, 720, 1.0f, box), 0));
  }
  VEKSmartCutDestroy(handle);
  vek::SetEnableDefaultComplexMode(false);
  vek::SetEmulateGpuModes(false);
}
INSTANTIATE_TEST_SUITE_P(Segmenters, UnrelatedPictures, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "looper" : "local"; });

TEST_F(SmartCutFixture, EmptyWindowsAndBadArguments) {
  Picture p = Background(64, 48);
  // At ratio 1e9 the width 48 / 1e9 truncates to 0. At 1e-9 the width is limited to 64 and the
  // height 64 * 1e-9 truncates to 0.
  struct Case {
    const char* label;
    float ratio;
    int key;
  } windows[] = {
      {"ratio so high the width is 0", 1e9f, -1},
      {"ratio so low the height is 0", 1e-9f, -1},
      {"key path, width 0", 1e9f, 0x6e6e6e},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE(c.label);
    // Key tolerance 255 matches every pixel and proportion 0 is met by any share, so the row with
    // a key colour is sure to take the key path; key -1 keeps the other two off it.
    VEKHANDLE handle = Create(c.ratio, kBlack, 20, c.key, 255, 0.0f);
    // Odd starting values show that a refused call leaves all three outputs alone. The pointer is
    // only compared, never followed.
    unsigned char* out = reinterpret_cast<unsigned char*>(0x77);
    int w = -3, h = -4;
    LogCapture log;
    EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), p.w, p.h, &out, &w, &h), VEK_ERR_WRONG_STATE);
    EXPECT_EQ(out, reinterpret_cast<unsigned char*>(0x77));
    EXPECT_EQ(w, -3);
    EXPECT_EQ(h, -4);
    EXPECT_EQ(log.Count("the output window"), 1) << log.Dump();
    VEKSmartCutDestroy(handle);
  }

  VEKHANDLE handle = Create(1.0f);
  unsigned char* out = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(VEKSmartCutDoProcess(handle, nullptr, 64, 48, &out, &w, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 0, 48, &out, &w, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 64, -1, &out, &w, &h), VEK_ERR_INVALID_PARAM);
  // 40000 x 30000 x 3 is 3.6 billion bytes, more than an int holds. The refusal has to come before
  // any pixel is read, since the buffer has only 64 * 48 * 3 = 9216 bytes.
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 40000, 30000, &out, &w, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 64, 48, nullptr, &w, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 64, 48, &out, nullptr, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(handle, p.rgb.data(), 64, 48, &out, &w, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutDoProcess(nullptr, p.rgb.data(), 64, 48, &out, &w, &h), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutSetDbgMode(handle, nullptr, "x"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutSetDbgMode(nullptr, "x", "x"), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKSmartCutFreeOutputBuff(nullptr, nullptr), VEK_ERR_INVALID_PARAM);
  // A null buffer is accepted, as with free, but only together with a valid handle.
  EXPECT_EQ(VEKSmartCutFreeOutputBuff(handle, nullptr), VEK_OK);
  EXPECT_EQ(VEKSmartCutDestroy(handle), VEK_OK);
  EXPECT_EQ(VEKSmartCutDestroy(nullptr), VEK_OK);
}

TEST_F(SmartCutFixture, CreateRefusesBadRatiosAndFailedSegmenters) {
  // Each row pairs the returned code with the number in the log. The NaN and infinity rows leave
  // out the ratio, because its printed form depends on the C library.
  struct Case {
    const char* label;
    float ratio;
    bool model;
    VEKErrorCode_ code;
    const char* log;
  } cases[] = {
      {"ratio 0", 0.0f, true, VEK_ERR_INVALID_PARAM, "ratio:0.0000 failed, ret:2"},
      {"negative ratio", -1.5f, true, VEK_ERR_INVALID_PARAM, "ratio:-1.5000 failed, ret:2"},
      {"NaN ratio", std::numeric_limits<float>::quiet_NaN(), true, VEK_ERR_INVALID_PARAM, "failed, ret:2"},
      {"infinite ratio", std::numeric_limits<float>::infinity(), true, VEK_ERR_INVALID_PARAM, "failed, ret:2"},
      {"no segmentation model", 1.0f, false, VEK_ERR_MODEL_MISSING, "ratio:1.0000 failed, ret:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string where = c.model ? model : dir.File("nowhere");
    LogCapture log;
    // A made-up handle value, so that a failed create which stored null or a half-built object
    // would be noticed.
    VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x55);
    EXPECT_EQ(VEKSmartCutCreate(ctx.get(), where.c_str(), 0, kBlack, 20, c.ratio, -1, 0, 1.0f, &handle), c.code);
    EXPECT_EQ(handle, reinterpret_cast<VEKHANDLE>(0x55));  // untouched
    EXPECT_EQ(log.Count(c.log), 1) << log.Dump();
    // The parameters are logged once even when the ratio is refused.
    EXPECT_EQ(log.Count("init smart cut with model_dir:" + where + ", running_mode:0, obj_color:0, ratio:"), 1);
    if (!c.model) {
      EXPECT_TRUE(log.Has(kTag, 3, "init inner humseg failed, ret:8")) << log.Dump();
    }
  }
  EXPECT_EQ(VEKSmartCutCreate(ctx.get(), nullptr, 0, kBlack, 20, 1.0f, -1, 0, 1.0f, nullptr), VEK_ERR_INVALID_PARAM);
}

// ---- a scripted segmenter: exact masks ----

class ScriptedSegmenter : public vek::VEKHumanSegmentInterface {
 public:
  VEKErrorCode_ Init(void*, std::string, VEKRunningMode_, bool) override { return VEK_OK; }
  VEKErrorCode_ Uninit() override { return VEK_OK; }
  VEKErrorCode_ UpdateLutParams(const char*, VEKRunningMode_, unsigned int, unsigned int) override { return VEK_OK; }
  VEKErrorCode_ Process(unsigned char* img, int w, int h, _VEKImgFmt fmt, int rotation, unsigned char*,
                        int* has_person, const unsigned char** mask, unsigned char*, const char*, int, bool,
                        const _VEKRect*) override {
    // The input is recorded before the failure code is looked at, so a test can see what the
    // segmenter was given even in a failing call.
    seen_w = w;
    seen_h = h;
    seen_fmt = fmt;
    seen_rotation = rotation;
    seen.assign(img, img + static_cast<size_t>(w) * h * 3);
    if (code != VEK_OK) return code;
    if (has_person != nullptr) *has_person = person ? 1 : 0;
    // With no mask bytes the caller's pointer is left as it was, which plays a segmenter that
    // reports a person but has no mask. Otherwise it points into mask_bytes and holds until that
    // vector is changed.
    if (mask != nullptr && !mask_bytes.empty()) *mask = mask_bytes.data();
    return VEK_OK;
  }
  VEKErrorCode_ BlurByLastFrame(unsigned char*, int, int, _VEKImgFmt, unsigned char*, const _VEKRect*) override {
    return VEK_OK;
  }
  vek::VEKHumanSegmentBlenderInterface* GetBlender() override { return nullptr; }
  VEKErrorCode_ ClearHistoryFrame() override { return VEK_OK; }

  VEKErrorCode_ code = VEK_OK;
  bool person = false;
  std::vector<unsigned char> mask_bytes;
  int seen_w = 0, seen_h = 0, seen_fmt = -1, seen_rotation = -1;
  std::vector<unsigned char> seen;
};

// Puts the scripted segmenter straight into the record, without VEKSmartCutCreate or a model. The
// record takes it over, so segmenter is only a borrowed pointer for setting up and inspecting, and
// nothing here deletes it.
struct ScriptedCut {
  ScriptedCut() {
    record.ratio = 1.0f;
    record.humseg = segmenter;
  }
  ~ScriptedCut() { record.Release(); }  // destroys the scripted segmenter through the flat API
  // Replaces the whole mask: zeros first, then value inside each box. w and h must be those of the
  // crop the segmenter gets, not of a picture with bars, and the boxes must lie inside, as nothing
  // is clipped.
  void Mask(int w, int h, std::initializer_list<Box> boxes, unsigned char value = 200) {
    segmenter->mask_bytes.assign(static_cast<size_t>(w) * h, 0);
    for (const Box& b : boxes) {
      for (int y = b.top; y < b.top + b.height; ++y) {
        for (int x = b.left; x < b.left + b.width; ++x) segmenter->mask_bytes[static_cast<size_t>(y) * w + x] = value;
      }
    }
  }
  Cut Run(const Picture& p) {
    Cut cut;
    unsigned char* out = nullptr;
    cut.code = record.Process(p.rgb.data(), p.w, p.h, &out, &cut.w, &cut.h);
    if (cut.code == VEK_OK) cut.rgb.assign(out, out + static_cast<size_t>(cut.w) * cut.h * 3);
    // Process called directly hands over a buffer to be released with free. After a failure that
    // left out null this does nothing.
    std::free(out);
    return cut;
  }
  ScriptedSegmenter* segmenter = new ScriptedSegmenter;
  VEKSmartCut record;
};

TEST(SmartCutScripted, TheSegmenterSeesTheCropAsRgbAtRotation0) {
  ScriptedCut s;
  Picture p = Background(300, 200);
  // The 30 black rows are removed as border, which leaves a crop of 300 x 170.
  Paint(p, 0, 0, 300, 30, 0, 0, 0);
  const Cut cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_EQ(s.segmenter->seen_w, 300);
  EXPECT_EQ(s.segmenter->seen_h, 170);
  EXPECT_EQ(s.segmenter->seen_fmt, VEKIMGFMT_RGB);
  EXPECT_EQ(s.segmenter->seen_rotation, 0);
  // The crop keeps the full width, so its rows lie one after another in the picture and a single
  // run from row 30 can be compared.
  EXPECT_TRUE(std::equal(s.segmenter->seen.begin(), s.segmenter->seen.end(), p.At(0, 30)));
}

TEST(SmartCutScripted, TheBoxIsTheUnionOfTheComponents) {
  ScriptedCut s;
  Picture p = Background(1000, 300);
  // Stays true until the last step, so the cases in between differ only in the mask.
  s.segmenter->person = true;
  // Two people far apart: the window (300 wide) is centred on the union 200..699.
  s.Mask(1000, 300, {{200, 50, 40, 100}, {640, 120, 60, 150}});
  Cut cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_EQ(cut.w, 300);
  // The union (500 wide) is wider than the window: it starts at the union's left.
  EXPECT_EQ(Locate(p, cut), std::make_pair(200, 0));
  s.Mask(1000, 300, {{420, 50, 40, 100}, {500, 120, 60, 150}});  // union 420..559, centre 489.5
  cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  // 420 - 80 = 340, and the window's middle 340 + 150 = 490 meets the union's centre.
  EXPECT_EQ(Locate(p, cut), std::make_pair(420 - (300 - 140) / 2, 0));
  // A mask of bytes below 5 shows no person; mask bytes of 5 do.
  s.Mask(1000, 300, {{700, 0, 10, 10}}, 4);
  cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_EQ(Locate(p, cut), std::make_pair(0, 0));  // the whole crop: the window at the left
  s.Mask(1000, 300, {{700, 0, 10, 10}}, 5);
  cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  // The box is 10 wide, so (300 - 10) / 2 = 145 goes to its left and the window starts at 555.
  EXPECT_EQ(Locate(p, cut), std::make_pair(700 - 145, 0));
  // A reported person without any mask at all.
  s.segmenter->mask_bytes.clear();
  cut = s.Run(p);
  ASSERT_EQ(cut.code, VEK_OK);
  EXPECT_EQ(Locate(p, cut), std::make_pair(0, 0));
  // No person reported: the mask is not looked at.
  s.segmenter->person = false;
  // These bytes are 200, well above the threshold; if they were read, the window would start at
  // 555 and not at 0.
  s.Mask(1000, 300, {{700, 0, 10, 10}});
  cut = s.Run(p);
  EXPECT_EQ(Locate(p, cut), std::make_pair(0, 0));
}

TEST(SmartCutScripted, TallCropsPlaceTheWindowVertically) {
  ScriptedCut s;
  Picture p = Background(200, 900);
  s.segmenter->person = true;
  // The same rule as for wide crops, turned by 90 degrees, with a window of 200 x 200 in 900 rows.
  // Centring gives 400 - 50 = 350 in the first row, 20 - 50 = -30 in the second, moved to 0, and
  // 850 - 75 = 775 in the third, whose end 975 is past 900, so 700.
  struct Case {
    Box person;
    int top;
  } cases[] = {
      {{50, 400, 40, 100}, 400 - (200 - 100) / 2},  // centred
      {{50, 20, 40, 100}, 0},                       // clamped to the top
      {{50, 850, 40, 50}, 700},                     // clamped to the bottom
      {{10, 100, 40, 500}, 100},                    // taller than the window: starts at its top
  };
  for (const Case& c : cases) {
    s.Mask(200, 900, {c.person});
    const Cut cut = s.Run(p);
    ASSERT_EQ(cut.code, VEK_OK);
    EXPECT_EQ(cut.w, 200);
    EXPECT_EQ(cut.h, 200);
    EXPECT_EQ(Locate(p, cut), std::make_pair(0, c.top)) << c.person.top;
  }
}

TEST(SmartCutScripted, ASegmenterFailureIsPassedOn) {
  ScriptedCut s;
  s.segmenter->code = static_cast<VEKErrorCode_>(21);
  Picture p = Background(64, 48);
  LogCapture log;
  // Process is called directly instead of through Run, which would pass this made-up pointer to
  // free. The segmenter's code has to come back unchanged, with the outputs untouched.
  unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
  int w = 7, h = 8;
  EXPECT_EQ(s.record.Process(p.rgb.data(), p.w, p.h, &out, &w, &h), 21);
  EXPECT_TRUE(log.Has(kTag, 3, "humseg do process failed, ret:21")) << log.Dump();
  EXPECT_EQ(out, reinterpret_cast<unsigned char*>(0x1));
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 8);
}

}  // namespace
