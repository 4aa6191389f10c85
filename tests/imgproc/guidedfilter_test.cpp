#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imgproc/filter_fixtures.h"
#include "imgproc/vekimgproc.h"
#include "support/logcapture.h"
#include "support/simdpaths.h"
#include "vek/vekfunc.h"

namespace {

using vek::test::BorderRead;
using vek::test::RandomFloats;

using Filter = void (*)(float*, float*, float*, int, float, int, int, int, VEKBusinessMemPool*);
const Filter kFilters[] = {vek::GuidedFilterFloat, vek::FastGuidedFilterFloat};
const char* const kNames[] = {"GuidedFilterFloat", "FastGuidedFilterFloat"};

std::vector<float> Filtered(Filter filter, std::vector<float> guide, std::vector<float> src, int r, float eps, int w,
                            int h, int c, VEKBusinessMemPool* pool = nullptr) {
  std::vector<float> dst(guide.size(), -99.0f);
  filter(guide.data(), src.data(), dst.data(), r, eps, w, h, c, pool);
  return dst;
}

// The fit of the full filter from its definition, in double precision with reflect-101 window
// means: mean_a and mean_b.
struct Fit {
  std::vector<double> mean_a, mean_b;
};
Fit Coefficients(const std::vector<float>& guide, const std::vector<float>& src, int w, int h, int c, int r) {
  const size_t n = guide.size();
  auto mean = [&](const std::vector<double>& x) {
    std::vector<double> out(n);
    for (int y = 0; y < h; ++y)
      for (int xx = 0; xx < w; ++xx)
        for (int k = 0; k < c; ++k) {
          double s = 0;
          for (int j = 0; j < r; ++j)
            for (int i = 0; i < r; ++i)
              s += x[(static_cast<size_t>(BorderRead(y - r / 2 + j, h, 2)) * w + BorderRead(xx - r / 2 + i, w, 2)) * c +
                     k];
          out[(static_cast<size_t>(y) * w + xx) * c + k] = s / (r * r);
        }
    return out;
  };
  std::vector<double> g(guide.begin(), guide.end()), p(src.begin(), src.end()), gg(n), gp(n);
  for (size_t i = 0; i < n; ++i) gg[i] = g[i] * g[i], gp[i] = g[i] * p[i];
  const auto mean_i = mean(g), mean_p = mean(p), mean_ii = mean(gg), mean_ip = mean(gp);
  std::vector<double> a(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    a[i] = (mean_ip[i] - mean_i[i] * mean_p[i]) / (mean_ii[i] - mean_i[i] * mean_i[i] + 1e-5);
    b[i] = mean_p[i] - a[i] * mean_i[i];
  }
  return {mean(a), mean(b)};
}

std::vector<double> Definition(const std::vector<float>& guide, const std::vector<float>& src, int w, int h, int c,
                               int r) {
  const Fit fit = Coefficients(guide, src, w, h, c, r);
  std::vector<double> out(guide.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = fit.mean_a[i] * guide[i] + fit.mean_b[i];
  return out;
}

// The fast filter: the fit on the halved images with (r / 2 + 1)-wide windows, resized back.
std::vector<double> FastDefinition(const std::vector<float>& guide, const std::vector<float>& src, int w, int h, int c,
                                   int r) {
  const int ws = w / 2, hs = h / 2;
  std::vector<float> gs(static_cast<size_t>(ws) * hs * c), ss(gs.size());
  vek::ResizeBilinearF32(guide.data(), w, h, gs.data(), ws, hs, c, nullptr);
  vek::ResizeBilinearF32(src.data(), w, h, ss.data(), ws, hs, c, nullptr);
  const Fit fit = Coefficients(gs, ss, ws, hs, c, r / 2 + 1);
  std::vector<float> a_s(fit.mean_a.begin(), fit.mean_a.end()), b_s(fit.mean_b.begin(), fit.mean_b.end());
  std::vector<float> a(guide.size()), b(guide.size());
  vek::ResizeBilinearF32(a_s.data(), ws, hs, a.data(), w, h, c, nullptr);
  vek::ResizeBilinearF32(b_s.data(), ws, hs, b.data(), w, h, c, nullptr);
  std::vector<double> out(guide.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(a[i]) * guide[i] + b[i];
  return out;
}

class GuidedPaths : public vek::test::SimdPathTest {};

// The element-wise steps: separate rounding of products and sums on every path, odd lengths.
TEST_P(GuidedPaths, ElementWiseStepsRoundEachOperation) {
  const int w = 37, h = 3, c = 1;
  const auto a = RandomFloats(w * h, 1), b = RandomFloats(w * h, 2), m = RandomFloats(w * h, 3);
  std::vector<float> mul_add(a.size()), sub_mul(a.size());
  vek::MulAddFloat(m.data(), a.data(), b.data(), mul_add.data(), w, h, c);
  vek::SubMulFloat(a.data(), b.data(), m.data(), sub_mul.data(), w, h, c);
  for (size_t i = 0; i < a.size(); ++i) {
    const float product = a[i] * b[i], product2 = b[i] * m[i];
    ASSERT_EQ(mul_add[i], product + m[i]) << i;
    ASSERT_EQ(sub_mul[i], a[i] - product2) << i;
  }
}

TEST(GuidedSteps, DivisionAddsTheFixedRegulariserInDouble) {
  const float inf = std::numeric_limits<float>::infinity();
  struct {
    float num, den, expected;
  } cases[] = {
      {1, 0, 100000.0f},
      {2, 1, static_cast<float>(2.0 / 1.00001)},
      {1, -1e-5f, static_cast<float>(1.0 / (static_cast<double>(-1e-5f) + 1e-5))},
      {-3, 0, -300000.0f},
      {1, inf, 0.0f},
  };
  for (const auto& t : cases) {
    float out = 0;
    vek::DivEpsFloat(&t.num, &t.den, 0.5f, &out, 1, 1, 1);  // eps is not read
    EXPECT_EQ(out, t.expected) << t.num << " / " << t.den;
  }
}

// Both filters against their definitions (the fast one fits on the halved images) and across
// paths, which differ only through the box filter's division.
TEST_P(GuidedPaths, FiltersMatchTheirDefinitions) {
  for (int c : {1, 3}) {
    const int w = 23, h = 17, r = 5;
    const auto guide = RandomFloats(static_cast<size_t>(w) * h * c, 7, 0, 1);
    const auto src = RandomFloats(guide.size(), 8, 0, 1);
    const auto got = Filtered(vek::GuidedFilterFloat, guide, src, r, 1e-5f, w, h, c);
    const auto want = Definition(guide, src, w, h, c, r);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-3) << "channels " << c << " at " << i;
    const auto fast = Filtered(vek::FastGuidedFilterFloat, guide, src, r, 1e-5f, w, h, c);
    const auto fast_want = FastDefinition(guide, src, w, h, c, r);
    for (size_t i = 0; i < fast.size(); ++i) ASSERT_NEAR(fast[i], fast_want[i], 2e-3) << "fast, at " << i;
    for (Filter filter : kFilters) {
      const auto here = Filtered(filter, guide, src, r, 1e-5f, w, h, c);
      std::vector<float> scalar;
      WithScalar([&] { scalar = Filtered(filter, guide, src, r, 1e-5f, w, h, c); });
      for (size_t i = 0; i < here.size(); ++i) ASSERT_NEAR(here[i], scalar[i], 1e-4) << i;
    }
  }
}

VEK_INSTANTIATE_SIMD_PATHS(GuidedPaths);

TEST(GuidedFilter, EpsIsNotRead) {
  const int w = 19, h = 12, c = 1;
  const auto guide = RandomFloats(w * h, 4, 0, 1), src = RandomFloats(w * h, 5, 0, 1);
  for (int f = 0; f < 2; ++f) {
    const auto reference = Filtered(kFilters[f], guide, src, 5, 1e-5f, w, h, c);
    for (float eps : {0.0f, 1e-6f, 0.5f, -3.0f})
      EXPECT_EQ(Filtered(kFilters[f], guide, src, 5, eps, w, h, c), reference) << kNames[f] << " eps " << eps;
  }
}

// A guide of zeros fits a = 0 everywhere, so the output is the input box-filtered twice.
TEST(GuidedFilter, ZeroGuideGivesTheDoubleBox) {
  const int w = 21, h = 14, c = 3, r = 5;
  const std::vector<float> guide(static_cast<size_t>(w) * h * c, 0.0f);
  const auto src = RandomFloats(guide.size(), 6, 0, 1);
  std::vector<float> once(src.size()), twice(src.size());
  vek::img_boxfilter_float(src.data(), once.data(), w * c, w * c, c, w, h, r, r, -1, -1, true, 2, nullptr);
  vek::img_boxfilter_float(once.data(), twice.data(), w * c, w * c, c, w, h, r, r, -1, -1, true, 2, nullptr);
  EXPECT_EQ(Filtered(vek::GuidedFilterFloat, guide, src, r, 1e-5f, w, h, c), twice);
}

// Guided by itself, a step stays a step: the windows across it fit a = 1, the flat ones a = 0.
TEST(GuidedFilter, SelfGuidedStepIsKept) {
  const int w = 30, h = 10;
  std::vector<float> step(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) step[y * w + x] = x < 13 ? 0.0f : 1.0f;
  const auto out = Filtered(vek::GuidedFilterFloat, step, step, 5, 1e-5f, w, h, 1);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], step[i], 1e-3) << i;
}

// Flat images stay flat, for every channel count and odd sizes (the fast variant down to a
// 5-pixel width, 2 pixels at half size); with r = 1 the full filter returns its input.
TEST(GuidedFilter, FlatStaysFlatAndOneByOneKeepsTheInput) {
  for (int c : {1, 3, 4})
    for (int f = 0; f < 2; ++f)
      for (int w : {5, 17}) {
        const int h = 7;
        const std::vector<float> guide = RandomFloats(static_cast<size_t>(w) * h * c, w, 0, 1);
        const std::vector<float> flat(guide.size(), 0.625f);
        for (float v : Filtered(kFilters[f], guide, flat, 5, 1e-5f, w, h, c))
          ASSERT_NEAR(v, 0.625f, 1e-4) << kNames[f] << " channels " << c << " w " << w;
      }
  const int w = 16, h = 9;
  const auto guide = RandomFloats(w * h, 9, 0, 1), src = RandomFloats(w * h, 10, 0, 1);
  const auto out = Filtered(vek::GuidedFilterFloat, guide, src, 1, 1e-5f, w, h, 1);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], src[i], 1e-4) << i;
}

// Channel k of the guide guides channel k of the input only (to the bit on the scalar path; the
// vector paths multiply by the window's reciprocal at other places of a wider row); dst may be the
// guide or the input.
TEST(GuidedFilter, ChannelsAreIndependentAndDstMayAlias) {
  vek::test::ScopedSimdLimit scalar(VEK_SIMD_SCALAR);
  const int w = 26, h = 13, c = 3;
  const auto guide = RandomFloats(static_cast<size_t>(w) * h * c, 11, 0, 1);
  const auto src = RandomFloats(guide.size(), 12, 0, 1);
  for (int f = 0; f < 2; ++f) {
    const auto all = Filtered(kFilters[f], guide, src, 5, 1e-5f, w, h, c);
    for (int k = 0; k < c; ++k) {
      std::vector<float> g1(w * h), s1(w * h);
      for (int i = 0; i < w * h; ++i) g1[i] = guide[i * c + k], s1[i] = src[i * c + k];
      const auto one = Filtered(kFilters[f], g1, s1, 5, 1e-5f, w, h, 1);
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(all[i * c + k], one[i]) << kNames[f] << " channel " << k;
    }
    std::vector<float> g = guide, s = src;
    kFilters[f](g.data(), s.data(), g.data(), 5, 1e-5f, w, h, c, nullptr);
    EXPECT_EQ(g, all) << kNames[f] << " into the guide";
    g = guide;
    kFilters[f](g.data(), s.data(), s.data(), 5, 1e-5f, w, h, c, nullptr);
    EXPECT_EQ(s, all) << kNames[f] << " into the input";
  }
}

// Every intermediate comes from the pool and goes back; the next call reuses them.
TEST(GuidedFilter, ScratchComesFromThePoolAndReturns) {
  const int w = 64, h = 36, c = 1;
  const auto guide = RandomFloats(w * h, 13, 0, 1), src = RandomFloats(w * h, 14, 0, 1);
  for (int f = 0; f < 2; ++f) {
    vek::VEKBusinessMemPool pool;
    Filtered(kFilters[f], guide, src, 5, 1e-5f, w, h, c, &pool);
    const size_t blocks = pool.BlockCount();
    EXPECT_EQ(pool.BlocksInUse(), 0u);
    Filtered(kFilters[f], guide, src, 5, 1e-5f, w, h, c, &pool);
    EXPECT_EQ(pool.BlockCount(), blocks) << kNames[f];
    EXPECT_EQ(pool.BlocksInUse(), 0u);
    // The intermediates are images rounded past the next 1 KB.
    const int size = vek::AlignSize1K((f == 0 ? w * h : (w / 2) * (h / 2)) * c * 4);
    void* p = VEKMalloc(size, &pool);
    EXPECT_EQ(pool.BlockCount(), blocks) << kNames[f];
    VEKFree(&p, &pool);
  }
}

// What the filters cannot work on is refused before anything is read or written.
TEST(GuidedFilter, RefusalsLogAndWriteNothing) {
  struct {
    int f, w, h, c, r;
    bool null_src;
    const char* text;
  } cases[] = {
      {0, 8, 8, 1, 5, true, "GuidedFilterFloat input pointer is NULL"},
      {0, 0, 8, 1, 5, false, "GuidedFilterFloat wrong enter (w,h,c,r)-(0,8,1,5)"},
      {0, 8, 8, 1, 0, false, "GuidedFilterFloat wrong enter (w,h,c,r)-(8,8,1,0)"},
      {0, 8, 8, 2, 5, false, "GuidedFilterFloat do not support this channel [2]"},
      {1, 1, 8, 1, 5, false, "FastGuidedFilterFloat wrong enter (w,h,c,r)-(1,8,1,5)"},
      {1, 8, -2, 1, 5, false, "FastGuidedFilterFloat wrong enter (w,h,c,r)-(8,-2,1,5)"},
      {1, 8, 8, 5, 5, false, "FastGuidedFilterFloat do not support this channel [5]"},
  };
  for (const auto& t : cases) {
    std::vector<float> guide(64 * 5, 0.5f), src(guide.size(), 0.25f), dst(guide.size(), -1.0f);
    vek::test::LogCapture log;
    kFilters[t.f](guide.data(), t.null_src ? nullptr : src.data(), dst.data(), t.r, 1e-5f, t.w, t.h, t.c, nullptr);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, t.text)) << log.Dump();
    EXPECT_EQ(dst, std::vector<float>(guide.size(), -1.0f)) << t.text;
  }
}

}  // namespace
