// Object detection end to end through the flat API with the generated models.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/detectionmodels.h"
#include "support/logcapture.h"
#include "support/tempdir.h"
#include "support/tinynet.h"
#include "vek/vekdetection_api.h"

namespace {

using namespace vek::test;

TEST(ObjDetectEndToEnd, Probe) {
  TempDir dir;
  ScopedContext ctx;
  for (int version : {1, 2}) {
    SsdModelSpec spec;
    spec.version = version;
    std::string md = dir.File("v" + std::to_string(version));
    ASSERT_TRUE(WriteSsdModelDir(md, spec));
    VEKHANDLE h = nullptr;
    LogCapture log;
    ASSERT_EQ(VEKObjDetectCreate(ctx.get(), md.c_str(), 0, &h), 0) << log.Dump();
    const int w = 1280, hh = 720;
    auto frame = TexturedFrame(w, hh);
    int sw = version == 1 ? 216 : 384, sh = 216;
    PaintRect(frame, w, hh, 500, 250, sw, sh, kBgrRed);
    ASSERT_EQ(VEKObjDetectProcess(h, frame.data(), w, hh, VEKIMGFMT_BGR, 0), 0) << log.Dump();
    unsigned count = 0;
    _VEKRect* rects = nullptr;
    ASSERT_EQ(VEKObjDetectGetRects(h, "human", &count, &rects), 0);
    for (unsigned i = 0; i < count; ++i) std::printf("v%d box %d %d %d %d\n", version, rects[i].top, rects[i].left, rects[i].width, rects[i].height);
    VEKObjDetectFreeRects(rects);
    EXPECT_EQ(VEKObjDetectDestroy(h), 0);
  }
}

}  // namespace
