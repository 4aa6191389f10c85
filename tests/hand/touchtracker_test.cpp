// Touch-point smoothing: the phases of a stroke (re-seeding, warm-up, smoothing) and the smoothing
// start that dt picks, refused points and refused dt values, the flat API, the matrix operations,
// the filter step to the bit against the same formulas written with plain arrays, and the
// corrected positions against cv::KalmanFilter set up with the same matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/alloccount.h"
#include "support/logcapture.h"
#include "support/touchkalman.h"
#include "tracker_peers.h"
#include "vek/vektouchtracker.h"

namespace {

using vek::TrackerMatrix;
using vek::VEKTouchTracker;
using vek::VEKTouchTrackerPeer;
using vek::test::LogCapture;

// The log checks below match this tag, the number 3 and the message text together, so a change to
// any of them in the tracker shows up here.
constexpr char kTag[] = "VEKTOUCHTRACKER";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares representations, not values: 0 and -0 differ here although == calls them equal, and two
// NaNs of the same pattern match although == never does.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

// A wide arc around (400, 400); the stroke adds Gaussian jitter of 3 pixels.
_VEKPointF ArcPoint(int i) {
  // A step of 0.02 radians moves a point by at most about 5 pixels in x and 3.6 in y. The arc
  // stays within x 150 to 650 and y 220 to 580, so jitter of this size does not produce a negative
  // coordinate, which the tracker would refuse.
  const float angle = 0.02f * static_cast<float>(i);
  return {400.f + 250.f * std::cos(angle), 400.f + 180.f * std::sin(angle)};
}

std::vector<_VEKPointF> NoisyStroke(int n, unsigned seed = 11) {
  // The engine is seeded on each call, so equal seeds give equal strokes within one build, and two
  // trackers can be fed the same data. The algorithm of std::normal_distribution is left to the
  // library, so no test may rely on particular coordinates.
  std::mt19937 rng(seed);
  std::normal_distribution<float> jitter(0.f, 3.f);
  std::vector<_VEKPointF> points;
  for (int i = 0; i < n; ++i) {
    const _VEKPointF p = ArcPoint(i);
    // Separate declarators are evaluated left to right, which fixes that x takes its jitter before
    // y.
    const float jx = jitter(rng), jy = jitter(rng);
    points.push_back({p.x + jx, p.y + jy});
  }
  return points;
}

// Gives each test its own tracker through the flat API, in the state Create leaves it: dt 1 and no
// points counted. Tests that need another dt call Reset first.
class TouchTrackerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEKTouchTrackerCreate(nullptr, nullptr, 0, &handle_), VEK_OK); }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp, when the handle may still be null, and
    // Destroy answers an error for null.
    if (handle_ != nullptr) {
      EXPECT_EQ(VEKTouchTrackerDestroy(handle_), VEK_OK);
    }
  }
  // The cast relies on the handle being a plain VEKTouchTracker pointer behind VEKHANDLE. It must
  // change if the flat API ever wraps the tracker in another object.
  VEKTouchTracker& tracker() { return *static_cast<VEKTouchTracker*>(handle_); }
  _VEKPointF Feed(_VEKPointF in) {
    // The tracker refuses negative input and these strokes lie far from zero, so a result of -7
    // means that the output was not written.
    _VEKPointF out = {-7.f, -7.f};
    EXPECT_EQ(VEKTouchTrackerProcess(handle_, in, &out), VEK_OK);
    return out;
  }
  // Feeds the stroke and answers the 1-based index of the first answer that is not the point itself.
  int FirstFiltered(const std::vector<_VEKPointF>& stroke) {
    // Stops at the first changed answer, leaving the rest of the stroke unfed, and gives 0 if none
    // changed. It depends on noisy input: a filtered position that happened to equal its point bit
    // for bit would be passed over.
    for (size_t i = 0; i < stroke.size(); ++i) {
      const _VEKPointF out = Feed(stroke[i]);
      if (!SameBits(out.x, stroke[i].x) || !SameBits(out.y, stroke[i].y)) return static_cast<int>(i) + 1;
    }
    return 0;
  }

  VEKHANDLE handle_ = nullptr;
};

// ---- phases and the smoothing start ----

TEST_F(TouchTrackerTest, TheFirstThreePointsComeBackAndReseedTheState) {
  const std::vector<_VEKPointF> stroke = {{10.f, 20.f}, {13.5f, 24.f}, {17.f, 30.f}};
  for (const _VEKPointF& p : stroke) {
    const _VEKPointF out = Feed(p);
    EXPECT_EQ(out.x, p.x);
    EXPECT_EQ(out.y, p.y);
    // Rows 0 and 1 of the state hold the position, rows 2 and 3 the velocity. Re-seeding copies
    // the point and clears the velocity, so the jumps between these points leave no speed behind.
    const TrackerMatrix& x = VEKTouchTrackerPeer::X(tracker());
    EXPECT_EQ(x.at(0, 0), p.x);
    EXPECT_EQ(x.at(1, 0), p.y);
    EXPECT_EQ(x.at(2, 0), 0.f);
    EXPECT_EQ(x.at(3, 0), 0.f);
  }
  // Point 4 runs the filter: the state moves off the point, the answer does not.
  const _VEKPointF out = Feed({21.f, 35.f});
  EXPECT_EQ(out.x, 21.f);
  // With dt 1 the prediction stays at 17, as the velocity is 0. The position gain is 2/127, so the
  // state moves to about 17 + 4 * 2/127 = 17.06, still far from the measured 21.
  EXPECT_NE(VEKTouchTrackerPeer::X(tracker()).at(0, 0), 21.f);
  EXPECT_EQ(VEKTouchTrackerPeer::Count(tracker()), 4);
}

TEST_F(TouchTrackerTest, ResetPicksTheSmoothingStartFromDtAndRestartsTheStroke) {
  struct Case {
    float dt;
    int start;
  };
  // The values sit on and between the steps: 1 still gives 10, 2 still gives 12, 3 still gives 22,
  // and 4 gives 40. A negative dt falls in the lowest group.
  const Case cases[] = {{1.f, 10},  {0.5f, 10}, {-2.f, 10}, {1.5f, 12}, {2.f, 12},
                        {2.5f, 22}, {3.f, 22},  {4.f, 40},  {1e30f, 40}};
  // The stroke must be longer than the largest start, 40, or FirstFiltered would run out of points
  // and answer 0.
  const std::vector<_VEKPointF> stroke = NoisyStroke(60);
  // After Create: dt 1, point 11 is the first filtered one.
  EXPECT_EQ(VEKTouchTrackerPeer::SmoothingStart(tracker()), 10);
  EXPECT_EQ(FirstFiltered(stroke), 11);
  for (const Case& c : cases) {
    ASSERT_EQ(VEKTouchTrackerReset(handle_, c.dt), VEK_OK) << c.dt;
    EXPECT_EQ(VEKTouchTrackerPeer::SmoothingStart(tracker()), c.start) << c.dt;
    EXPECT_EQ(VEKTouchTrackerPeer::Count(tracker()), 0) << c.dt;
    EXPECT_EQ(VEKTouchTrackerPeer::Dt(tracker()), c.dt);
    // H maps the state to position minus dt times velocity, so Reset has to rewrite these two
    // entries along with the smoothing start.
    EXPECT_EQ(VEKTouchTrackerPeer::H(tracker()).at(0, 2), -c.dt);
    EXPECT_EQ(VEKTouchTrackerPeer::H(tracker()).at(1, 3), -c.dt);
    // The next point is point 1 again: it re-seeds the state.
    EXPECT_EQ(FirstFiltered(stroke), c.start + 1) << c.dt;
  }
}

TEST_F(TouchTrackerTest, AResetStrokeRepeatsAFreshTrackersAnswers) {
  const std::vector<_VEKPointF> stroke = NoisyStroke(30, 3);
  // Seventeen points of another stroke go past the start of 10, so the state, the covariance and
  // the count all hold old values that Reset has to clear.
  for (const _VEKPointF& p : NoisyStroke(17, 8)) Feed(p);
  ASSERT_EQ(VEKTouchTrackerReset(handle_, 1.f), VEK_OK);
  VEKHANDLE fresh = nullptr;
  ASSERT_EQ(VEKTouchTrackerCreate(nullptr, "/not/used", 0, &fresh), VEK_OK);
  for (const _VEKPointF& p : stroke) {
    _VEKPointF want{};
    ASSERT_EQ(VEKTouchTrackerProcess(fresh, p, &want), VEK_OK);
    const _VEKPointF got = Feed(p);
    EXPECT_TRUE(SameBits(got.x, want.x) && SameBits(got.y, want.y));
  }
  EXPECT_EQ(VEKTouchTrackerDestroy(fresh), VEK_OK);
}

// ---- refused input ----

TEST_F(TouchTrackerTest, RefusedPointsAnswerThreeAndDoNotCount) {
  struct Case {
    _VEKPointF point;
    const char* line;
  };
  const Case cases[] = {
      {{-1.f, 5.f}, "in_coordinates(-1.000000,5.000000) is not support!!!"},
      {{5.f, -0.5f}, "in_coordinates(5.000000,-0.500000) is not support!!!"},
      {{kNaN, 5.f}, "in_coordinates(nan,5.000000) is not support!!!"},
      {{5.f, kNaN}, "in_coordinates(5.000000,nan) is not support!!!"},
      {{kInf, 5.f}, "in_coordinates(inf,5.000000) is not support!!!"},
      {{5.f, -kInf}, "in_coordinates(5.000000,-inf) is not support!!!"},
  };
  // The reference sees only the valid points.
  VEKHANDLE reference = nullptr;
  ASSERT_EQ(VEKTouchTrackerCreate(nullptr, nullptr, 0, &reference), VEK_OK);
  const std::vector<_VEKPointF> stroke = NoisyStroke(40, 5);
  size_t next_case = 0;
  for (size_t i = 0; i < stroke.size(); ++i) {
    // A refused point before every fifth valid one, the first right after point 3.
    if (i % 5 == 3 && next_case < sizeof(cases) / sizeof(cases[0])) {
      const Case& c = cases[next_case++];
      LogCapture log;
      _VEKPointF out = {-7.f, -7.f};
      const int count = VEKTouchTrackerPeer::Count(tracker());
      EXPECT_EQ(VEKTouchTrackerProcess(handle_, c.point, &out), VEK_ERR_NOT_SUPPORTED) << c.line;
      EXPECT_TRUE(log.Has(kTag, 3, c.line)) << log.Dump();
      EXPECT_EQ(out.x, -7.f);
      EXPECT_EQ(VEKTouchTrackerPeer::Count(tracker()), count);
    }
    _VEKPointF want{};
    ASSERT_EQ(VEKTouchTrackerProcess(reference, stroke[i], &want), VEK_OK);
    const _VEKPointF got = Feed(stroke[i]);
    // Comparing every later answer also catches a refused point that left the count alone but
    // disturbed the state or the covariance.
    EXPECT_TRUE(SameBits(got.x, want.x) && SameBits(got.y, want.y)) << "point " << i + 1;
  }
  // Guards the loop itself: with fewer than 29 points the last cases would be skipped without any
  // failure.
  EXPECT_EQ(next_case, sizeof(cases) / sizeof(cases[0]));
  // The origin is a valid point.
  const _VEKPointF origin = Feed({0.f, 0.f});
  EXPECT_EQ(origin.x, VEKTouchTrackerPeer::X(tracker()).at(0, 0));
  EXPECT_EQ(VEKTouchTrackerDestroy(reference), VEK_OK);
}

TEST_F(TouchTrackerTest, ADtThatIsNoFiniteNumberAnswersTwoAndChangesNothing) {
  ASSERT_EQ(VEKTouchTrackerReset(handle_, 2.5f), VEK_OK);
  const std::vector<_VEKPointF> stroke = NoisyStroke(40, 9);
  // For dt 2.5 smoothing starts after point 22, so 25 points put the filter in its smoothing phase
  // before the bad values arrive. The reference gets the same points and no refused Reset.
  for (int i = 0; i < 25; ++i) Feed(stroke[i]);
  VEKHANDLE reference = nullptr;
  ASSERT_EQ(VEKTouchTrackerCreate(nullptr, nullptr, 0, &reference), VEK_OK);
  ASSERT_EQ(VEKTouchTrackerReset(reference, 2.5f), VEK_OK);
  _VEKPointF ignored{};
  for (int i = 0; i < 25; ++i) VEKTouchTrackerProcess(reference, stroke[i], &ignored);
  for (float dt : {kNaN, kInf, -kInf}) {
    LogCapture log;
    EXPECT_EQ(VEKTouchTrackerReset(handle_, dt), VEK_ERR_INVALID_PARAM) << dt;
    EXPECT_EQ(log.Count("is not support!!!"), 1) << log.Dump();
    EXPECT_EQ(VEKTouchTrackerPeer::SmoothingStart(tracker()), 22);
    EXPECT_EQ(VEKTouchTrackerPeer::Count(tracker()), 25);
    EXPECT_EQ(VEKTouchTrackerPeer::Dt(tracker()), 2.5f);
  }
  for (int i = 25; i < 40; ++i) {
    _VEKPointF want{};
    ASSERT_EQ(VEKTouchTrackerProcess(reference, stroke[i], &want), VEK_OK);
    const _VEKPointF got = Feed(stroke[i]);
    // Needed beside the bit comparison, which would also pass if both trackers answered the same
    // NaN.
    EXPECT_TRUE(std::isfinite(got.x) && std::isfinite(got.y));
    EXPECT_TRUE(SameBits(got.x, want.x) && SameBits(got.y, want.y)) << "point " << i + 1;
  }
  EXPECT_EQ(VEKTouchTrackerDestroy(reference), VEK_OK);
}

// ---- set-up, state and the flat API ----

TEST(TouchTrackerApi, StatesSupportAndNullArguments) {
  // Mode 54 is reported as unsupported here, yet Create accepts it further down: the query does
  // not decide what Create takes.
  for (int mode : {-1, 0, 1, 12, 39, 48, 53, 54, 1000}) {
    EXPECT_EQ(VEKTouchTrackerConfirmIsSupport(mode), VEK_UNSUPPORTED_MODE) << mode;
    EXPECT_EQ(VEKTouchTracker::ConfirmIsSupport(mode), VEK_UNSUPPORTED_MODE) << mode;
  }

  LogCapture log;
  VEKTouchTracker tracker;
  _VEKPointF out{};
  EXPECT_EQ(tracker.Process({1.f, 1.f}, out), VEK_ERR_NOT_INIT);
  EXPECT_EQ(tracker.Uninit(), VEK_ERR_NOT_INIT);
  EXPECT_EQ(log.Count("it is not init"), 2);
  // Reset works in any state.
  EXPECT_EQ(tracker.Reset(2.f), VEK_OK);
  // Shows that Reset took effect before Init. The later value of 10 then proves that Init
  // overrides it and does not keep an earlier dt.
  EXPECT_EQ(VEKTouchTrackerPeer::SmoothingStart(tracker), 12);
  int ctx = 0;
  ASSERT_EQ(tracker.Init(&ctx, "", 7), VEK_OK);
  EXPECT_EQ(VEKTouchTrackerPeer::State(tracker), 2);
  EXPECT_EQ(VEKTouchTrackerPeer::SmoothingStart(tracker), 10);  // Init resets to dt 1
  // The second Init is refused without disturbing the first, as the successful Process call after
  // it shows.
  EXPECT_EQ(tracker.Init(&ctx, "", 7), VEK_ERR_WRONG_STATE);
  EXPECT_TRUE(log.Has(kTag, 3, "it is already init"));
  EXPECT_EQ(tracker.Process({1.f, 1.f}, out), VEK_OK);
  EXPECT_EQ(tracker.Uninit(), VEK_OK);
  EXPECT_EQ(VEKTouchTrackerPeer::State(tracker), 0);
  EXPECT_EQ(tracker.Process({1.f, 1.f}, out), VEK_ERR_NOT_INIT);
  EXPECT_TRUE(log.Has(kTag, 3, "it is not init"));

  // A null model directory is accepted; null handles and out-pointers are refused.
  int sentinel = 0;
  // The handle starts at a known address, so the check after Create proves that the out pointer
  // was really written.
  VEKHANDLE handle = &sentinel;
  ASSERT_EQ(VEKTouchTrackerCreate(nullptr, nullptr, 54, &handle), VEK_OK);
  ASSERT_NE(handle, &sentinel);
  EXPECT_EQ(VEKTouchTrackerCreate(nullptr, "dir", 0, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKTouchTrackerProcess(handle, {1.f, 1.f}, nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKTouchTrackerProcess(nullptr, {1.f, 1.f}, &out), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKTouchTrackerReset(nullptr, 1.f), VEK_ERR_INVALID_PARAM);
  EXPECT_EQ(VEKTouchTrackerDestroy(nullptr), VEK_ERR_INVALID_PARAM);
  EXPECT_TRUE(log.Has(kTag, 3, "VEKTouchTrackerProcess: the handle is null"));
  EXPECT_TRUE(log.Has(kTag, 3, "VEKTouchTrackerProcess: the out pointer is null"));
  EXPECT_EQ(VEKTouchTrackerDestroy(handle), VEK_OK);
}

TEST_F(TouchTrackerTest, SmoothingTouchesNoHeap) {
  if (!vek::test::AllocationCounter::Available()) GTEST_SKIP() << "no allocation hooks in this build";
  const std::vector<_VEKPointF> stroke = NoisyStroke(600);
  // Twenty points take the tracker past the warm-up before counting starts, so the counted calls
  // are smoothing steps and the one Reset.
  for (int i = 0; i < 20; ++i) Feed(stroke[i]);
  vek::test::AllocationCounter counter;
  _VEKPointF out{};
  counter.Start();
  // Calls the API directly because the assertion inside Feed could allocate and be counted. For
  // the same reason the result is checked only after Stop.
  for (size_t i = 20; i < stroke.size(); ++i) VEKTouchTrackerProcess(handle_, stroke[i], &out);
  VEKTouchTrackerReset(handle_, 3.f);
  counter.Stop();
  EXPECT_EQ(counter.count(), 0u);
}

// ---- matrices ----

TrackerMatrix Make(int rows, int cols, const std::vector<float>& values) {
  // The values are given row by row and must number at least rows * cols: in a 2 x 3 matrix,
  // element (1, 0) is values[3]. Both sides must be 1 to 4, as other sizes give an empty matrix.
  TrackerMatrix m(rows, cols);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) m.at(i, j) = values[static_cast<size_t>(i * cols + j)];
  }
  return m;
}

// The flat list loses the shape, since a 2 x 3 and a 3 x 2 matrix both give six values. Where the
// shape matters it needs its own check.
std::vector<float> Values(const TrackerMatrix& m) {
  std::vector<float> v;
  for (int i = 0; i < m.rows(); ++i) {
    for (int j = 0; j < m.cols(); ++j) v.push_back(m.at(i, j));
  }
  return v;
}

TEST(TrackerMatrixOps, ResultsShapesAndTheOrderOfSums) {
  const TrackerMatrix a = Make(2, 3, {1, 2, 3, 4, 5, 6});
  const TrackerMatrix b = Make(3, 2, {7, 8, 9, 10, 11, 12});
  // The first element is 1*7 + 2*9 + 3*11 = 58, the last 4*8 + 5*10 + 6*12 = 154.
  EXPECT_EQ(Values(a * b), std::vector<float>({58, 64, 139, 154}));
  EXPECT_EQ((a * b).rows(), 2);
  EXPECT_EQ(Values(a.Transpose()), std::vector<float>({1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(Values(a + a), std::vector<float>({2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(Values(a - a), std::vector<float>(6, 0.f));
  TrackerMatrix scaled = a;
  scaled.Scale(0.5f);
  EXPECT_EQ(Values(scaled), std::vector<float>({0.5f, 1, 1.5f, 2, 2.5f, 3}));
  EXPECT_EQ(Values(a), std::vector<float>({1, 2, 3, 4, 5, 6}));  // inputs unchanged

  // k runs upward from 0: (1 + 1e8) - 1e8 is 0 in single precision, 1 in any other order.
  const TrackerMatrix row = Make(1, 3, {1.f, 1e8f, -1e8f});
  const TrackerMatrix ones = Make(3, 1, {1.f, 1.f, 1.f});
  // Near 1e8 neighbouring floats are 8 apart, so adding 1 is lost in rounding. The bit-exact
  // filter test depends on this same order of summing.
  EXPECT_EQ((row * ones).at(0, 0), 0.f);

  // Shapes that do not fit, and sides past 4, give the empty matrix.
  EXPECT_TRUE((a * a).empty());
  // Both matrices hold six values, so this shows that rows and columns are compared, not just the
  // number of elements.
  EXPECT_TRUE((a + b).empty());
  EXPECT_TRUE((a - b).empty());
  EXPECT_TRUE(TrackerMatrix(5, 1).empty());
  EXPECT_TRUE(TrackerMatrix(0, 3).empty());
  EXPECT_TRUE(TrackerMatrix().Transpose().empty());
  EXPECT_EQ(Values(TrackerMatrix::Identity(3)), std::vector<float>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

// The filter written with plain row-major arrays, operation by operation as the tracker's
// documentation gives them.
struct PlainFilter {
  // The output must not overlap either input, because elements are written while the inputs are
  // still being read. Each sum starts at 0 and runs k upward, since another order could round
  // differently from the tracker.
  static void Mul(const float* a, int ra, int ca, const float* b, int cb, float* out) {
    for (int i = 0; i < ra; ++i) {
      for (int j = 0; j < cb; ++j) {
        float s = 0.f;
        for (int k = 0; k < ca; ++k) s += a[i * ca + k] * b[k * cb + j];
        out[i * cb + j] = s;
      }
    }
  }
  static void Tr(const float* a, int r, int c, float* out) {
    for (int i = 0; i < r; ++i) {
      for (int j = 0; j < c; ++j) out[j * r + i] = a[i * c + j];
    }
  }

  explicit PlainFilter(float dt) {
    // In a row-major 4 x 4 array the index i * 5 walks the diagonal: 0, 5, 10, 15.
    for (int i = 0; i < 4; ++i) P[i * 5] = Q[i * 5] = F[i * 5] = I[i * 5] = 1.f;
    Q[10] = Q[15] = 25.f;
    // These entries add the x and y velocity to the position with a fixed step of 1. dt enters the
    // model only through H.
    F[2] = F[7] = 1.f;
    H[0] = 1.f, H[2] = -dt, H[5] = 1.f, H[7] = -dt;
    R[0] = R[3] = 100.f;
  }
  _VEKPointF Step(_VEKPointF in, bool answer_filtered) {
    ++count;
    // The first three calls only overwrite the state. P keeps its identity value until the fourth
    // call runs the first prediction.
    if (count <= 3) {
      x[0] = in.x, x[1] = in.y, x[2] = x[3] = 0.f;
      return in;
    }
    float t[16], u[16], Ft[16];
    // Predict
    Mul(F, 4, 4, x, 1, t);
    // The product goes through t because Mul cannot write onto its own input. sizeof(x) covers the
    // four state values, not the whole of t.
    std::memcpy(x, t, sizeof(x));
    Tr(F, 4, 4, Ft);
    Mul(F, 4, 4, P, 4, t);
    Mul(t, 4, 4, Ft, 4, u);
    for (int i = 0; i < 16; ++i) P[i] = u[i] * 1.f + Q[i];
    // Update
    float Hx[2], y[2], Ht[8], PHt[8], S[4], Si[4], K[8], Ky[4], KH[16], A[16], At[16], Kt[8], KR[8];
    Mul(H, 2, 4, x, 1, Hx);
    y[0] = in.x - Hx[0], y[1] = in.y - Hx[1];
    Tr(H, 2, 4, Ht);
    Mul(P, 4, 4, Ht, 2, PHt);
    // PHt is formed first and used again for the gain. Grouping the product as (H P) Ht is equal
    // on paper but can round differently, which would break the comparison to the bit.
    Mul(H, 2, 4, PHt, 2, S);
    for (int i = 0; i < 4; ++i) S[i] += R[i];
    // Inverts the 2 x 2 matrix with one division and four multiplications; dividing each element
    // by the determinant could round differently. In the first filtered step with dt 1, S is 127
    // on the diagonal and 0 elsewhere, so the determinant is 16129 and Si[0] about 0.00787.
    const float rec = 1.f / ((-S[2]) * S[1] + S[3] * S[0]);
    Si[0] = S[3] * rec, Si[1] = -S[1] * rec, Si[2] = -S[2] * rec, Si[3] = S[0] * rec;
    Mul(PHt, 4, 2, Si, 2, K);
    Mul(K, 4, 2, y, 1, Ky);
    for (int i = 0; i < 4; ++i) x[i] += Ky[i];
    Mul(K, 4, 2, H, 4, KH);
    for (int i = 0; i < 16; ++i) A[i] = I[i] - KH[i];
    Tr(A, 4, 4, At);
    // The new covariance is A P At + K R Kt with A = I - K H, the Joseph form, which in exact
    // arithmetic keeps P symmetric and without negative variances for any gain.
    Mul(A, 4, 4, P, 4, t);
    Mul(t, 4, 4, At, 4, u);
    Mul(K, 4, 2, R, 2, KR);
    Tr(K, 4, 2, Kt);
    Mul(KR, 4, 2, Kt, 4, t);
    for (int i = 0; i < 16; ++i) P[i] = u[i] + t[i];
    // The flag chooses only what is returned. The state and P have advanced either way, so
    // smoothing begins from a filter that is already running.
    return answer_filtered ? _VEKPointF{x[0], x[1]} : in;
  }

  float x[4] = {}, P[16] = {}, Q[16] = {}, F[16] = {}, H[8] = {}, R[4] = {}, I[16] = {};
  int count = 0;
};

TEST_F(TouchTrackerTest, TheFilterMatchesItsFormulasToTheBit) {
  for (float dt : {1.f, 2.5f}) {
    ASSERT_EQ(VEKTouchTrackerReset(handle_, dt), VEK_OK);
    const int start = VEKTouchTrackerPeer::SmoothingStart(tracker());
    PlainFilter plain(dt);
    const std::vector<_VEKPointF> stroke = NoisyStroke(150, 21);
    for (size_t i = 0; i < stroke.size(); ++i) {
      // i counts from 0 and the start counts points, hence the + 1: with a start of 10 the first
      // filtered answer is expected at i = 10.
      const _VEKPointF want = plain.Step(stroke[i], static_cast<int>(i) + 1 > start);
      const _VEKPointF got = Feed(stroke[i]);
      ASSERT_TRUE(SameBits(got.x, want.x) && SameBits(got.y, want.y))
          << "dt " << dt << " point " << i + 1 << ": " << got.x << "," << got.y << " vs " << want.x << "," << want.y;
      const TrackerMatrix& P = VEKTouchTrackerPeer::P(tracker());
      // Checking P after every point finds a covariance error at the step that made it, even if
      // the position has not yet changed. k / 4 and k % 4 give row and column, so k = 6 is element
      // (1, 2).
      for (int k = 0; k < 16; ++k) ASSERT_TRUE(SameBits(P.at(k / 4, k % 4), plain.P[k])) << i << " P" << k;
    }
  }
}

TEST_F(TouchTrackerTest, CorrectedPositionsFollowOpenCVsKalmanFilter) {
  // The same model in cv::KalmanFilter: F, H (dt 1), Q, R, P the identity, the state seeded at
  // the third point. Its update is the short form P - K H P, not ours, so the two agree to
  // rounding: within a hundredth of a pixel.
  constexpr float kTolerance = 0.01f;
  const std::vector<_VEKPointF> stroke = NoisyStroke(200, 17);
  cv::KalmanFilter kf = vek::test::TouchKalman(1.f);
  float worst = 0.f;
  for (size_t i = 0; i < stroke.size(); ++i) {
    const _VEKPointF out = Feed(stroke[i]);
    // Each of the first three points overwrites the tracker's state, so only the third matters
    // here. It must be in statePost before the next predict call, which starts from it.
    if (i == 2) kf.statePost = (cv::Mat_<float>(4, 1) << stroke[i].x, stroke[i].y, 0, 0);
    if (i < 3) continue;
    kf.predict();
    const cv::Mat corrected = kf.correct((cv::Mat_<float>(2, 1) << stroke[i].x, stroke[i].y));
    // Compares the internal state, because the returned point is still the raw input up to point
    // 10.
    const TrackerMatrix& x = VEKTouchTrackerPeer::X(tracker());
    const float dx = std::fabs(x.at(0, 0) - corrected.at<float>(0)), dy = std::fabs(x.at(1, 0) - corrected.at<float>(1));
    worst = std::max(worst, std::max(dx, dy));
    ASSERT_LE(dx, kTolerance) << "point " << i + 1;
    ASSERT_LE(dy, kTolerance) << "point " << i + 1;
    // From point 11 on the answer must be exactly the corrected position, so no tolerance is
    // allowed here.
    if (i >= 10) {
      EXPECT_EQ(out.x, x.at(0, 0));
      EXPECT_EQ(out.y, x.at(1, 0));
    }
  }
  // Stores the largest difference in the test report, which shows how much of the tolerance is
  // used. A failed ASSERT above returns first and records nothing.
  RecordProperty("worst_difference", std::to_string(worst));
}

}  // namespace
