// The background blender in blur mode: construction over platforms and configuration answers,
// argument checks, the blur at the working size (turned or not with the frame), the blend over it,
// mirroring, refused blurs, the steady state without heap traffic, and the flat API.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blender_fixtures.h"
#include "humanseg/vekhumansegment_ops.h"
#include "support/alloccount.h"
#include "support/deviceanswers.h"
#include "support/logcapture.h"
#include "vek/vekhumansegment_api.h"
#include "vek/vekhumansegment_blender.h"

namespace {

using blendtest::Bytes;
using blendtest::FrameBytes;
using blendtest::PatternFrame;
using blendtest::ReferenceBlur;
using blendtest::ScopedEmptyBizConfig;
using vek::VEKHumanSegmentBlender;
using vek::test::LogCapture;
using vek::test::ScopedDeviceAnswers;
// Tag under which the blender class writes the log lines looked up here; the flat API's
// null-handle message is checked under a tag of its own.
constexpr char kTag[] = "VEKHumanSegment";

// Walks a table in which each row describes a platform and a configuration, builds a blender under
// them and reads back what the constructor decided. A configured support code wins over the
// platform default, and a running mode is only looked for once support is 0. An OpenGL mode is
// then recorded, yet the support code still falls back to 3.
TEST(BlenderConstruction, SupportAndModeOverPlatformsAndConfiguration) {
  struct Case {
    const char* name;
    const char* answers;
    int support;        // -1: no configuration for face beauty
    int running_mode;   // -1: no running-mode list
    int expect_code;
    // Rows in which no mode gets chosen expect 54: support refused by default, support refused by
    // configuration, or a platform with no mode of its own.
    int expect_mode;
    // Only the lines listed are required. Further log lines do not fail a row, and an empty list
    // checks none.
    std::vector<std::pair<int, std::string>> logs;  // level, text
  } cases[] = {
      {"platform 2 without configuration", "platform=2", -1, -1, 5, 54, {{1, "beauty supported code by default:5"}}},
      {"platform 5 without configuration", "platform=5", -1, -1, 5, 54, {{1, "beauty supported code by default:5"}}},
      {"platform 0 takes mode 12", "platform=0", -1, -1, 0, 12, {{1, "beauty supported code by default:0"}}},
      {"platform 4 takes mode 3", "platform=4", -1, -1, 0, 3, {}},
      {"platform 1 takes mode 3", "platform=1", -1, -1, 0, 3, {}},
      {"platform 3 takes mode 5", "platform=3", -1, -1, 0, 5, {}},
      {"another platform keeps no mode", "platform=7", -1, -1, 0, 54, {{3, "get facebeauty running_mode platform:7"}}},
      {"configured support and mode", "platform=2", 0, 0, 0, 0,
       {{1, "get beauty supported code by config:0"}, {1, "beauty_running_mode by config:0"}}},
      {"configured support without a mode list", "platform=0", 0, -1, 0, 12, {{1, "get beauty supported code by config:0"}}},
      {"configured refusal decides no mode", "platform=0", 4, 0, 4, 54, {{1, "get beauty supported code by config:4"}}},
      {"an OpenGL mode needs its own context", "platform=2", 0, 17, 3, 17,
       {{1, "beauty_running_mode by config:17"}, {1, "the opengl init failed, mark the beauty unsupported"}}},
      {"mode 18 too", "platform=2", 0, 18, 3, 18, {{1, "the opengl init failed, mark the beauty unsupported"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared first in the loop body, so it is destroyed last: the configuration is emptied after
    // the blender of this row is gone, and the next row cannot inherit it.
    ScopedEmptyBizConfig config;
    ScopedDeviceAnswers answers(c.answers);
    // 0 is a real configured answer, so the comparison is with >= 0; at -1 the setter is not
    // called and the blender finds no entry. Both setters must run before the constructor, which
    // is where the answers are read.
    if (c.support >= 0) VEKBizConfig::GetInstance()->SetBizSupport(2, c.support);
    if (c.running_mode >= 0) VEKBizConfig::GetInstance()->SetBizRunningMode(2, c.running_mode);
    // Capture starts after the setters and before construction, so the lines found come from the
    // blender's decisions and not from filling the configuration.
    LogCapture log;
    VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
    EXPECT_EQ(blender.GetBeautySupportCode(), c.expect_code);
    EXPECT_EQ(blender.GetBeautyRunningMode(), c.expect_mode);
    // Expected in each row, so relighting does not depend on the beauty support code.
    EXPECT_TRUE(blender.RelightingIsAvailable());
    for (const auto& line : c.logs) EXPECT_TRUE(log.Has(kTag, line.first, line.second)) << line.second << "\n" << log.Dump();
    // The blur scratch is there on every path.
    Bytes plane = PatternFrame(32, 18), blurred(32 * 18);
    // One channel of 32 x 18 is 576 bytes, exactly the size of the output and of the luma part of
    // the 864-byte frame. It has to succeed even in rows where beauty is refused.
    EXPECT_EQ(blender.SimilarGaussianBlur(plane.data(), blurred.data(), 32, 18, 1), VEK_OK);
  }
}

// Sizes, pointers and mask are valid here, so the pixel format is the only reason left for a
// refusal.
TEST(BlenderProcess, OnlySemiPlanarFramesAreComposited) {
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  Bytes frame = PatternFrame(64, 36), out(FrameBytes(64, 36), 0x5A), mask(64 * 36, 200);
  LogCapture log;
  for (int fmt : {0, 2, 4, 7}) {
    EXPECT_EQ(blender.Process(frame.data(), 64, 36, static_cast<_VEKImgFmt>(fmt), 0, nullptr, out.data(), mask.data(),
                              1, 0, nullptr, 0, nullptr),
              VEK_ERR_IMGFMT_NOT_ALLOWED);
  }
  EXPECT_TRUE(log.Has(kTag, 3, "BackgroundBlur imgfmt only support VEKIMGFMT_NV12 and VEKIMGFMT_NV21"));
  // Compared once after the loop: a single byte written by one of the four refused calls would
  // have replaced the 0x5A fill.
  EXPECT_EQ(out, Bytes(out.size(), 0x5A));
}

// Each row spoils one thing in an otherwise valid 64 x 36 call. Odd sizes are refused because the
// half-size chroma plane needs whole pairs of columns and rows.
TEST(BlenderProcess, FramesItCannotTakeAnswer2AndWriteNothing) {
  VEKHumanSegmentBlender blender(nullptr, 32, 18, false);
  Bytes frame = PatternFrame(64, 36), out(FrameBytes(64, 36), 0x5A);
  struct Case {
    const char* name;
    unsigned char* img;
    unsigned char* out;
    int w, h;
  } cases[] = {
      {"no frame", nullptr, out.data(), 64, 36},
      {"no output", frame.data(), nullptr, 64, 36},
      {"zero width", frame.data(), out.data(), 0, 36},
      {"negative height", frame.data(), out.data(), 64, -2},
      {"odd width", frame.data(), out.data(), 63, 36},
      {"odd height", frame.data(), out.data(), 64, 35},
      {"beyond the int range", frame.data(), out.data(), 65536, 32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The overflow row multiplies to 65536 * 32768 = 2147483648, one more than a 32-bit int holds.
    // The buffers behind it have only 3456 bytes, so the size must be refused before a pixel is
    // read or written.
    EXPECT_EQ(blender.Process(c.img, c.w, c.h, VEKIMGFMT_NV12, 0, nullptr, c.out, nullptr, 0, 0, nullptr, 0, nullptr),
              VEK_ERR_INVALID_PARAM);
    EXPECT_EQ(out, Bytes(out.size(), 0x5A));
  }
}

// Blending needs both a mask pointer and a non-zero has_mask; either one alone gives the plain
// blur. One blender serves both rows, so the second also shows that nothing of the first call
// lingers.
TEST(BlenderProcess, WithoutAMaskTheWholeFrameIsBlurred) {
  const int w = 96, h = 54;
  VEKHumanSegmentBlender blender(nullptr, 48, 28, false);
  Bytes frame = PatternFrame(w, h), mask(w * h, 255);
  // The working height is 28, not the proportional 27, because the reference splits the small
  // frame into luma and half-height chroma: 28 / 2 gives 14 whole rows.
  const Bytes expect = ReferenceBlur(frame, w, h, 48, 28);
  struct Case {
    const char* name;
    const unsigned char* mask;
    int has_mask;
  } cases[] = {{"has_mask 1 with a null mask", nullptr, 1}, {"has_mask 0 with a mask", mask.data(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(FrameBytes(w, h));
    ASSERT_EQ(blender.Process(frame.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, out.data(), c.mask, c.has_mask, 0, nullptr,
                              0, nullptr),
              VEK_OK);
    EXPECT_EQ(out, expect);
  }
}

// A quarter turn swaps the working width and height unless has_hv is set. Angles outside 0 to 359
// count by their remainder: -90 acts as 270 and 450 as 90, so both turn 40 x 24 into 24 x 40.
TEST(BlenderProcess, TheBlurSizeTurnsWithTheFrameUnlessTheOwnerHasASecondModel) {
  // The frame is square, so its own shape cannot hint at an orientation and the rotation argument
  // alone must decide it.
  const int w = 80, h = 80;
  struct Case {
    int rotation;
    bool has_hv;
    int bw, bh;
  } cases[] = {
      {0, false, 40, 24},  {90, false, 24, 40}, {270, false, 24, 40}, {180, false, 40, 24},
      {-90, false, 24, 40}, {450, false, 24, 40}, {90, true, 40, 24},  {270, true, 40, 24},
  };
  const Bytes frame = PatternFrame(w, h, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << (c.has_hv ? " with" : " without") << " has_hv");
    VEKHumanSegmentBlender blender(nullptr, 40, 24, c.has_hv);
    int bw = 0, bh = 0;
    // Asked separately from the blur, so a failure tells a wrongly chosen size from a wrongly
    // computed picture. Both orientations cover 960 pixels, so turning does not change how much
    // scratch is needed.
    blender.GetBlurSize(c.rotation, &bw, &bh);
    EXPECT_EQ(bw, c.bw);
    EXPECT_EQ(bh, c.bh);
    Bytes in = frame, out(FrameBytes(w, h));
    ASSERT_EQ(blender.Process(in.data(), w, h, VEKIMGFMT_NV21, c.rotation, nullptr, out.data(), nullptr, 0, 0, nullptr,
                              0, nullptr),
              VEK_OK);
    EXPECT_EQ(out, ReferenceBlur(frame, w, h, c.bw, c.bh));
  }
}

// The expected picture is put together from the same two steps the blender should take: blur at
// the working size, then blend the untouched frame over that blur by the mask.
TEST(BlenderProcess, TheMaskBlendsTheFrameOverItsBlur) {
  const int w = 128, h = 72;
  const Bytes frame = vek::personframe::PersonNv12(w, h);
  const Bytes mask = vek::personframe::PersonMask(w, h);
  VEKHumanSegmentBlender blender(nullptr, 64, 36, false);
  // Process takes a non-const frame pointer, so it gets a copy and the original stays available
  // both for the reference and for the check that the input was not altered.
  Bytes in = frame, out(FrameBytes(w, h));
  ASSERT_EQ(blender.Process(in.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, out.data(), mask.data(), 1, 0, nullptr, 0,
                            nullptr),
            VEK_OK);
  const Bytes background = ReferenceBlur(frame, w, h, 64, 36);
  Bytes expect(FrameBytes(w, h));
  vek::BlendSemiPlanar(frame.data(), background.data(), mask.data(), expect.data(), w, h, false);
  EXPECT_EQ(out, expect);
  EXPECT_EQ(in, frame) << "no relighting, no light fusion: the frame is left as it was";

  // A small frame given by the owner is blurred instead of a resized copy of the frame.
  Bytes small(FrameBytes(64, 36), 0);
  // Stepping by 251 against rows of 64 bytes makes successive rows start at 0, 64, 128, 192 and
  // then 5, so the content resembles neither a flat area nor the shrunken person picture.
  for (size_t k = 0; k < small.size(); ++k) small[k] = static_cast<unsigned char>(k % 251);
  ASSERT_EQ(blender.Process(in.data(), w, h, VEKIMGFMT_NV12, 0, small.data(), out.data(), mask.data(), 1, 0, nullptr,
                            0, nullptr),
            VEK_OK);
  // With a small frame given, the reference does not read the full frame, only its size. The small
  // one must already be exactly 64 x 36 with its chroma.
  const Bytes from_small = ReferenceBlur(frame, w, h, 64, 36, &small);
  // Only the background changes: the foreground still comes from the full-size frame.
  vek::BlendSemiPlanar(frame.data(), from_small.data(), mask.data(), expect.data(), w, h, false);
  EXPECT_EQ(out, expect);
}

// Compares two routes: one blender is asked to mirror, the other gets a frame and mask mirrored
// beforehand with mirroring off. Equal output shows both the direction of the flip and that it
// happens before blur and blend.
TEST(BlenderProcess, MirroringFlipsRowsForQuarterTurnsAndColumnsOtherwise) {
  const int w = 64, h = 48;
  const Bytes frame = PatternFrame(w, h, 5);
  // The mask is uneven in both directions, so a flip along the wrong axis shows. The left 21
  // columns are 255; the others hold y * 5, from 0 in the top row to 235 in the bottom one,
  // without wrapping.
  Bytes mask(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mask[y * w + x] = static_cast<unsigned char>(x < w / 3 ? 255 : (y * 5) & 0xFF);
  struct Case {
    int rotation;
    bool rows;
  } cases[] = {{0, false}, {90, true}, {180, false}, {270, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation);
    Bytes mirrored, mirrored_mask;
    (c.rows ? vek::FlipNv12Vertical : vek::MirrorNv12Horizontal)(frame.data(), w, h, mask.data(), &mirrored,
                                                                   &mirrored_mask);
    // Separate blenders, so the second result cannot come from anything the first call left in its
    // buffers.
    VEKHumanSegmentBlender a(nullptr, 32, 24, false), b(nullptr, 32, 24, false);
    Bytes in = frame, got(FrameBytes(w, h)), want(FrameBytes(w, h));
    ASSERT_EQ(a.Process(in.data(), w, h, VEKIMGFMT_NV12, c.rotation, nullptr, got.data(), mask.data(), 1, 1, nullptr, 0,
                        nullptr),
              VEK_OK);
    ASSERT_EQ(b.Process(mirrored.data(), w, h, VEKIMGFMT_NV12, c.rotation, nullptr, want.data(), mirrored_mask.data(), 1,
                        0, nullptr, 0, nullptr),
              VEK_OK);
    EXPECT_EQ(got, want);
    EXPECT_EQ(in, frame) << "the caller's frame is not mirrored";
  }
}

// The scratch for 16 x 8 holds 128 bytes per pass. One channel at full size fills it, 8 x 4 with
// two channels needs 64, and 16 x 8 with two channels needs 256 and is refused.
TEST(BlenderBlur, RefusesWhatTheScratchOrTheFilterCannotTake) {
  VEKHumanSegmentBlender blender(nullptr, 16, 8, false);
  // 512 bytes on each side, more than the largest request below, so a refusal is never about the
  // caller's buffers.
  Bytes src(16 * 8 * 4, 9), dst(16 * 8 * 4, 0);
  LogCapture log;
  EXPECT_EQ(blender.SimilarGaussianBlur(src.data(), dst.data(), 16, 8, 1), VEK_OK);
  EXPECT_EQ(blender.SimilarGaussianBlur(src.data(), dst.data(), 8, 4, 2), VEK_OK);
  EXPECT_EQ(blender.SimilarGaussianBlur(src.data(), dst.data(), 16, 8, 2), VEK_ERR_INVALID_PARAM) << "beyond the scratch";
  // 4 * 4 * 5 = 80 bytes would fit the scratch, so it is the channel count that is refused here.
  EXPECT_EQ(blender.SimilarGaussianBlur(src.data(), dst.data(), 4, 4, 5), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(blender.SimilarGaussianBlur(src.data(), dst.data(), 0, 4, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(blender.SimilarGaussianBlur(nullptr, dst.data(), 4, 4, 1), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "blur refused, width:16, height:8, channels:2")) << log.Dump();

  // Without a working size there is no scratch; a frame cannot be blurred and nothing is written.
  VEKHumanSegmentBlender empty(nullptr, 0, 0, false);
  // The same blender gives two different codes: the direct blur reports missing memory, while
  // Process reports an invalid parameter. Callers that tell errors apart depend on both.
  EXPECT_EQ(empty.SimilarGaussianBlur(src.data(), dst.data(), 4, 4, 1), VEK_ERR_NO_MEMORY);
  Bytes frame = PatternFrame(32, 16), out(FrameBytes(32, 16), 0x33);
  EXPECT_EQ(empty.Process(frame.data(), 32, 16, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0,
                          nullptr),
            VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(out, Bytes(out.size(), 0x33));

  // A working size below the 9 x 9 window is folded by the filter, not refused.
  VEKHumanSegmentBlender tiny(nullptr, 2, 2, false);
  // At 2 x 2 the chroma plane is a single pixel of two bytes, the smallest picture the filter can
  // be handed. The result replaces the 0x33 fill left by the refused call above.
  ASSERT_EQ(tiny.Process(frame.data(), 32, 16, VEKIMGFMT_NV12, 0, nullptr, out.data(), nullptr, 0, 0, nullptr, 0,
                         nullptr),
            VEK_OK);
  EXPECT_EQ(out, ReferenceBlur(frame, 32, 16, 2, 2));
}

TEST(BlenderProcess, NothingComesFromTheHeapOnceWarm) {
  // Without the allocation hooks nothing could be counted, so the test is skipped instead of
  // passing on an empty count.
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "allocation hooks need AddressSanitizer";
  const int w = 320, h = 180;
  // Frame, output and mask are allocated outside the measured call, so what gets counted belongs
  // to Process.
  Bytes frame = vek::personframe::PersonNv12(w, h), out(FrameBytes(w, h));
  const Bytes mask = vek::personframe::PersonMask(w, h);
  VEKHumanSegmentBlender blender(nullptr, 128, 72, false);
  struct Case {
    const char* name;
    const unsigned char* mask;
    int need_rotate;
  } cases[] = {{"blur with a mask", mask.data(), 0}, {"blur alone", nullptr, 0}, {"mirrored", mask.data(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&] {
      return blender.Process(frame.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, out.data(), c.mask, 1, c.need_rotate,
                             nullptr, 0, nullptr);
    };
    // Each row warms up afresh with two uncounted calls, since the mirrored path may need buffers
    // that the earlier rows did not.
    blendtest::ExpectNoHeapOnceWarm(run);
  }
}

// The other arguments are plausible, so the null handle is what gets refused. Listing the calls in
// an array lets one loop check the codes and name the failing entry by its index.
TEST(BlenderFlatApi, ANullHandleAnswers18) {
  LogCapture log;
  Bytes frame = PatternFrame(8, 8), out(FrameBytes(8, 8));
  int w = 0, h = 0;
  _VEKImgFmt fmt = VEKIMGFMT_GRAY;
  const VEKErrorCode_ answers[] = {
      VEKHumanSegmentBlenderProcess(nullptr, frame.data(), 8, 8, VEKIMGFMT_NV12, 0, out.data(), nullptr, 0, nullptr, 0,
                                    nullptr),
      VEKHumanSegmentBlenderSetBackground(nullptr, frame.data(), 2, 2),
      VEKHumanSegmentBlenderSetBackgroundWithFile(nullptr, "a.jpg"),
      VEKHumanSegmentBlenderSetDefaultBackground(nullptr, "a.jpg", 0),
      VEKHumanSegmentBlenderSetFrameRate(nullptr, 25),
      VEKHumanSegmentBlenderGetCurBackground(nullptr, &w, &h, &fmt, nullptr),
      VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(nullptr, true),
      VEKHumanSegmentBlenderSetEnableVideoBkgPreDecodeLoadingMode(nullptr, true),
      VEKHumanSegmentBlenderSetMaxBkgDecodeFrameRate(nullptr, 15),
      VEKHumanSegmentBlenderSetMaxDecodeVbgSize(nullptr, 1000),
  };
  for (size_t i = 0; i < sizeof(answers) / sizeof(answers[0]); ++i) EXPECT_EQ(answers[i], VEK_ERR_WRONG_STATE) << i;
  int lines = 0;
  for (const auto& line : log.Lines()) lines += line.text == "blender is null" && line.level == 3 ? 1 : 0;
  // One line for each call in the array. An entry point added there needs this number raised as
  // well.
  EXPECT_EQ(lines, 10);
  EXPECT_TRUE(log.Has("vek.vekHumanSegment_wrapper", 3, "blender is null"));
  // Destroying a null handle succeeds, unlike the calls above, so cleanup code needs no check of
  // its own. It comes after the count and does not enter into it.
  EXPECT_EQ(VEKHumanSegmentDestroyBlender(nullptr), VEK_OK);
}

// Follows one handle from creation to destruction and compares its pictures with the reference
// blur and with a blender object used directly.
TEST(BlenderFlatApi, CreateProcessAndDestroy) {
  EXPECT_EQ(VEKHumanSegmentCreateBlender(nullptr, 32, 18, 0, nullptr), VEK_ERR_INVALID_PARAM);
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(1);
  ASSERT_EQ(VEKHumanSegmentCreateBlender(nullptr, 32, 18, 1, &handle), VEK_OK);
  ASSERT_NE(handle, nullptr);
  const int w = 64, h = 36;
  Bytes frame = PatternFrame(w, h), mask(w * h, 128);
  // A null mask passes has_mask 0: the whole frame blurred.
  Bytes out(FrameBytes(w, h));
  ASSERT_EQ(VEKHumanSegmentBlenderProcess(handle, frame.data(), w, h, VEKIMGFMT_NV12, 90, out.data(), nullptr, 0,
                                          nullptr, 0, nullptr),
            VEK_OK);
  EXPECT_EQ(out, ReferenceBlur(frame, w, h, 32, 18)) << "has_hv 1: the blur size does not turn";
  // A mask is passed with has_mask 1.
  VEKHumanSegmentBlender direct(nullptr, 32, 18, true);
  Bytes want(FrameBytes(w, h));
  ASSERT_EQ(direct.Process(frame.data(), w, h, VEKIMGFMT_NV12, 0, nullptr, want.data(), mask.data(), 1, 0, nullptr, 0,
                           nullptr),
            VEK_OK);
  ASSERT_EQ(VEKHumanSegmentBlenderProcess(handle, frame.data(), w, h, VEKIMGFMT_NV12, 0, out.data(), mask.data(), 0,
                                          nullptr, 0, nullptr),
            VEK_OK);
  EXPECT_EQ(out, want);
  // The stored settings answer 0.
  EXPECT_EQ(VEKHumanSegmentBlenderSetFrameRate(handle, 30), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderSetEnableVideoBkgPreDecode(handle, true), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderSetEnableVideoBkgPreDecodeLoadingMode(handle, true), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderSetMaxBkgDecodeFrameRate(handle, 15), VEK_OK);
  EXPECT_EQ(VEKHumanSegmentBlenderSetMaxDecodeVbgSize(handle, 1 << 20), VEK_OK);
  // The handle is valid, so this refusal concerns the null path and differs from the wrong-state
  // answer given for a null handle.
  EXPECT_EQ(VEKHumanSegmentBlenderSetBackgroundWithFile(handle, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKHumanSegmentDestroyBlender(handle), VEK_OK);
}

}  // namespace
