// Object detection end to end through the flat API with the generated models: a red shape on a
// textured 1280 x 720 frame comes back as one "human" box around it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/detectionmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekdetection_api.h"
#include "vek/vekobjectdetection.h"
#include "vek/vekobjectdetection_v2.h"

namespace {

using namespace vek::test;

constexpr int kW = 1280, kH = 720;

struct Shape {
  int x, y, w, h;
};

// The shape that becomes the three-cell square of layer 1 (96 network pixels): the four-model
// detector crops 720 x 720 (x 2.25), the one-model one stretches (x 4 across the long side).
Shape RedShape(int version) { return version == 1 ? Shape{540, 250, 216, 216} : Shape{480, 250, 384, 216}; }

void ExpectBoxAround(VEKHANDLE handle, int version, int rotation) {
  const Shape s = RedShape(version);
  std::vector<unsigned char> frame = TexturedFrame(kW, kH, 7);
  PaintRect(frame, kW, kH, s.x, s.y, s.w, s.h, kBgrRed);
  ASSERT_EQ(VEKObjDetectProcess(handle, frame.data(), kW, kH, VEKIMGFMT_BGR, rotation), VEK_OK);
  unsigned count = 0;
  _VEKRect* rects = nullptr;
  ASSERT_EQ(VEKObjDetectGetRects(handle, "human", &count, &rects), VEK_OK);
  ASSERT_EQ(count, 1u) << "version " << version << " rotation " << rotation;
  const _VEKRect r = rects[0];
  VEKObjDetectFreeRects(rects);
  // Frame pixels per network pixel, across and down the caller's frame (the long side of the
  // frame is always the one stretched by 4).
  const float sx = version == 1 ? 2.25f : 4.0f;
  const float sy = 2.25f;
  const float cell_x = 32 * sx, cell_y = 32 * sy;
  EXPECT_NEAR(r.left + r.width / 2.0, s.x + s.w / 2.0, cell_x) << version << " r" << rotation;
  EXPECT_NEAR(r.top + r.height / 2.0, s.y + s.h / 2.0, cell_y) << version << " r" << rotation;
  EXPECT_NEAR(r.width, 96 * sx, 2) << version << " r" << rotation;
  EXPECT_NEAR(r.height, 96 * sy, 2) << version << " r" << rotation;
}

TEST(ObjDetectEndToEnd, ARedSquareComesBackAsOneHumanBoxAtEveryQuarterTurn) {
  ScopedContext ctx;
  for (int version : {1, 2}) {
    TempDir dir;
    SsdModelOptions shape;
    shape.version = version;
    ASSERT_TRUE(WriteSsdModelDir(dir.path(), shape));
    VEKHANDLE handle = nullptr;
    LogCapture log;
    ASSERT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK) << log.Dump();
    for (int rotation : {0, 90, 180, 270}) ExpectBoxAround(handle, version, rotation);
    // Nothing red, nothing found.
    std::vector<unsigned char> plain = TexturedFrame(kW, kH, 3);
    ASSERT_EQ(VEKObjDetectProcess(handle, plain.data(), kW, kH, VEKIMGFMT_BGR, 0), VEK_OK);
    unsigned count = 99;
    _VEKRect* untouched = reinterpret_cast<_VEKRect*>(0x1);
    ASSERT_EQ(VEKObjDetectGetRects(handle, "human", &count, &untouched), VEK_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(untouched, reinterpret_cast<_VEKRect*>(0x1));
    EXPECT_EQ(VEKObjDetectDestroy(handle), VEK_OK);
  }
}

TEST(ObjDetectEndToEnd, TheMarkerSelectsTheOneModelDetector) {
  ScopedContext ctx;
  TempDir dir;
  SsdModelOptions v1;
  ASSERT_TRUE(WriteSsdModelDir(dir.path(), v1));
  VEKHANDLE handle = nullptr;
  ASSERT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  EXPECT_NE(dynamic_cast<vek::VEKObjectDetection*>(static_cast<vek::VEKObjectDetection_interface*>(handle)), nullptr);
  EXPECT_EQ(VEKObjDetectDestroy(handle), VEK_OK);

  // The four models stay; "v2.md", "model" and the other configuration come beside them.
  SsdModelOptions v2;
  v2.version = 2;
  ASSERT_TRUE(WriteSsdModelDir(dir.path(), v2));
  ASSERT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  EXPECT_NE(dynamic_cast<vek::VEKObjectDetection_V2*>(static_cast<vek::VEKObjectDetection_interface*>(handle)),
            nullptr);
  ExpectBoxAround(handle, 2, 0);
  EXPECT_EQ(VEKObjDetectDestroy(handle), VEK_OK);
}

TEST(ObjDetectFlatApi, NullArgumentsAndFailedCreation) {
  ScopedContext ctx;
  TempDir dir;
  VEKHANDLE handle = reinterpret_cast<VEKHANDLE>(0x1);
  // A failed Create leaves the handle null and answers Init's code.
  EXPECT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(VEKObjDetectCreate(ctx.get(), nullptr, 0, &handle), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, nullptr), VEK_ERR_INVALID_PARAM);

  SsdModelOptions shape;
  ASSERT_TRUE(WriteSsdModelDir(dir.path(), shape));
  ASSERT_EQ(VEKObjDetectCreate(ctx.get(), dir.path().c_str(), 0, &handle), VEK_OK);
  unsigned count = 0;
  _VEKRect* rects = nullptr;
  std::vector<unsigned char> frame(64 * 64 * 3, 0);
  EXPECT_EQ(VEKObjDetectProcess(nullptr, frame.data(), 64, 64, VEKIMGFMT_BGR, 0), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectGetRects(nullptr, "human", &count, &rects), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectGetRects(handle, nullptr, &count, &rects), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectGetRects(handle, "human", nullptr, &rects), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectGetRects(handle, "human", &count, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKObjDetectFreeRects(nullptr), VEK_OK);
  EXPECT_EQ(VEKObjDetectDestroy(handle), VEK_OK);
}

}  // namespace
