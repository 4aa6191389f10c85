// The road of a frame through the person segmenter, end to end on whole 1280 x 720 frames: a red
// figure with a magenta head moves over a grey texture, a small red blob stands far from it. The
// segmenter runs the generated face network through the flat API (mask, blur, replacement), and an
// independent reference written here in plain double-precision loops follows each step from the
// frame to the composite: the network input, the person plane, the outlier removal, the dilation,
// the guided filter, the region-wise and three-frame smoothing, the blur, the enlargement, the
// alpha curve, the face gamma of the frame copy and the composite with its one-frame lag. It calls
// no library function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <queue>
#include <string>
#include <vector>

#include "segmenter_fixtures.h"
#include "support/logcapture.h"
#include "tools/personframe/personframe.h"
#include "vek/vekhumansegment_api.h"

namespace {

using segtest::Bytes;
using segtest::FrameBytes;
using D = std::vector<double>;

constexpr int kW = 1280, kH = 720;
constexpr int kFrames = 6;

// ---- plain image operations ----

int Reflect101(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
  return i;
}
int Replicate(int i, int n) { return std::min(std::max(i, 0), n - 1); }
unsigned char Byte(double v) { return static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::floor(v + 0.5)))); }

// Bilinear with half-pixel centres and replicated edges, c interleaved channels.
D Resize(const D& src, int sw, int sh, int c, int dw, int dh) {
  D dst(static_cast<size_t>(dw) * dh * c);
  auto axis = [](int i, int s, int d, int* a, int* b, double* f) {
    double x = (i + 0.5) * s / d - 0.5;
    if (x < 0) x = 0;
    *a = static_cast<int>(std::floor(x));
    *f = x - *a;
    if (*a >= s - 1) {
      *a = s - 1;
      *f = 0;
    }
    *b = std::min(*a + 1, s - 1);
  };
  for (int j = 0; j < dh; ++j) {
    int y0, y1;
    double fy;
    axis(j, sh, dh, &y0, &y1, &fy);
    for (int i = 0; i < dw; ++i) {
      int x0, x1;
      double fx;
      axis(i, sw, dw, &x0, &x1, &fx);
      for (int k = 0; k < c; ++k) {
        auto at = [&](int x, int y) { return src[(static_cast<size_t>(y) * sw + x) * c + k]; };
        dst[(static_cast<size_t>(j) * dw + i) * c + k] =
            (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
      }
    }
  }
  return dst;
}

D Rounded(D v) {
  for (double& x : v) x = Byte(x);
  return v;
}

D FromBytes(const unsigned char* p, size_t n) { return D(p, p + n); }

// Clockwise by r degrees (0, 90, 180, 270); w, h become the turned size.
D Turn(const D& src, int& w, int& h, int c, int r) {
  D cur = src;
  for (int t = 0; t < ((r % 360) + 360) % 360 / 90; ++t) {
    D next(cur.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < c; ++k)
          next[(static_cast<size_t>(x) * h + (h - 1 - y)) * c + k] = cur[(static_cast<size_t>(y) * w + x) * c + k];
    cur.swap(next);
    std::swap(w, h);
  }
  return cur;
}

// Mean over a k x k window, reflect-101, one channel of c.
D BoxMean(const D& src, int w, int h, int c, int k) {
  D dst(src.size());
  const int r = k / 2;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int ch = 0; ch < c; ++ch) {
        double sum = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            sum += src[(static_cast<size_t>(Reflect101(y + dy, h)) * w + Reflect101(x + dx, w)) * c + ch];
        dst[(static_cast<size_t>(y) * w + x) * c + ch] = sum / (k * k);
      }
  return dst;
}

// Separable blur with the given taps, replicated edges (the kernels of odd sizes up to 7 that are
// derived from their size are the binomial ones).
D Blur(const D& src, int w, int h, const std::vector<double>& taps) {
  const int r = static_cast<int>(taps.size()) / 2;
  D tmp(src.size()), dst(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int t = -r; t <= r; ++t) s += taps[t + r] * src[static_cast<size_t>(y) * w + Replicate(x + t, w)];
      tmp[static_cast<size_t>(y) * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int t = -r; t <= r; ++t) s += taps[t + r] * tmp[static_cast<size_t>(Replicate(y + t, h)) * w + x];
      dst[static_cast<size_t>(y) * w + x] = s;
    }
  return dst;
}

// Full-range BT.601 of a semi-planar frame to packed RGB (each pixel takes its block's chroma).
D SemiPlanarToRgb(const D& f, int w, int h, bool nv21) {
  D rgb(static_cast<size_t>(w) * h * 3);
  const size_t luma = static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t pair = luma + static_cast<size_t>(y / 2) * w + (x / 2) * 2;
      const double u = f[pair + (nv21 ? 1 : 0)] - 128, v = f[pair + (nv21 ? 0 : 1)] - 128;
      const double Y = f[static_cast<size_t>(y) * w + x];
      double* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = Byte(Y + 1.402 * v);
      p[1] = Byte(Y - 0.344136 * u - 0.714136 * v);
      p[2] = Byte(Y + 1.772 * u);
    }
  return rgb;
}

// ---- the reference segmenter ----

class Reference {
 public:
  Reference(const vek::test::HumanSegModelOptions& model, bool nv21, int rotation)
      : nv21_(nv21), rotation_(rotation) {
    person_ = vek::test::DifferenceWeights(model.gain, 0, 1);
    face_ = vek::test::DifferenceWeights(model.gain, 2, 1);
    tw_ = rotation % 180 == 0 ? model.width : model.height;
    th_ = rotation % 180 == 0 ? model.height : model.width;
    for (D& h : history_) h.assign(static_cast<size_t>(model.width) * model.height, 0.0);
    for (D& t : thumbs_) t.assign(256, 0.0);
  }

  // One frame: the mask and the composite over the blurred background.
  void Frame(const Bytes& frame) {
    const size_t luma_bytes = static_cast<size_t>(kW) * kH;
    const D f = FromBytes(frame.data(), frame.size());
    // The small frame in the caller's orientation: luma and the chroma pairs resized apart.
    D small_luma = Rounded(Resize(D(f.begin(), f.begin() + luma_bytes), kW, kH, 1, tw_, th_));
    D small_chroma = Rounded(Resize(D(f.begin() + luma_bytes, f.end()), kW / 2, kH / 2, 2, tw_ / 2, th_ / 2));
    D small = small_luma;
    small.insert(small.end(), small_chroma.begin(), small_chroma.end());
    // Upright network input and the two planes.
    int rw = tw_, rh = th_;
    const D upright = Turn(SemiPlanarToRgb(small, tw_, th_, nv21_), rw, rh, 3, 360 - rotation_);
    const int n = rw * rh;
    D person(n), face(n);
    for (int i = 0; i < n; ++i) {
      double zp = person_.bias, zf = face_.bias;
      for (int c = 0; c < 3; ++c) {
        const double x = (upright[3 * i + c] / 255.0 - vek::test::kSegMean[c]) * vek::test::kSegScale[c];
        zp += person_.w[c] * x;
        zf += face_.w[c] * x;
      }
      person[i] = std::min(1.0, std::max(0.0, zp));
      face[i] = std::min(1.0, std::max(0.0, zf));
    }
    has_person_ = RemoveOutlier(person, face, rw, rh);
    if (!has_person_) return;
    // The cleaned mask in the caller's orientation, guided by the small frame's luma.
    int mw = rw, mh = rh;
    D mask = Turn(cleaned_, mw, mh, 1, rotation_);
    D guide(small_luma.size());
    for (size_t i = 0; i < guide.size(); ++i) guide[i] = small_luma[i] / 255.0;
    const D q = FastGuidedFilter(guide, mask, tw_, th_);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] *= q[i];
    MaskRoiEma(small_luma, mask);
    FrameSmooth(mask, Resize(mask, tw_, th_, 1, 16, 16));
    const D blurred = Blur(mask, tw_, th_, {0.25, 0.5, 0.25});
    const D big = Resize(blurred, tw_, th_, 1, kW, kH);
    mask8_.assign(luma_bytes, 0);
    for (size_t i = 0; i < luma_bytes; ++i) {
      const double a = big[i] < 0.3 ? 0.0 : big[i] > 0.7 ? 1.0 : (big[i] - 0.3) / 0.4;
      mask8_[i] = static_cast<unsigned char>(std::min(255, std::max(0, static_cast<int>(a * 256))));
    }
    // The frame copy, its luma brought towards the face target.
    int fw = rw, fh = rh;
    const D turned_face = Turn(face, fw, fh, 1, rotation_);
    copy_cur_ = frame;
    double gamma = 0;
    gamma_applied_ = Gamma(turned_face, small_luma, &gamma);
    if (gamma_applied_) {
      for (size_t i = 0; i < luma_bytes; ++i) copy_cur_[i] = Byte(std::pow(frame[i] / 255.0, gamma) * 255.0);
    }
    const Bytes& source = smoothed_ ? copy_prev_ : copy_cur_;
    lagged_ = smoothed_;
    source_ = source;
    // Blur of the small frame: two 9 x 9 box passes at its size, then enlarged, then the blend.
    D bl = Rounded(BoxMean(Rounded(BoxMean(small_luma, tw_, th_, 1, 9)), tw_, th_, 1, 9));
    D bc = Rounded(BoxMean(Rounded(BoxMean(small_chroma, tw_ / 2, th_ / 2, 2, 9)), tw_ / 2, th_ / 2, 2, 9));
    const D bg_luma = Rounded(Resize(bl, tw_, th_, 1, kW, kH));
    const D bg_chroma = Rounded(Resize(bc, tw_ / 2, th_ / 2, 2, kW / 2, kH / 2));
    D background = bg_luma;
    background.insert(background.end(), bg_chroma.begin(), bg_chroma.end());
    composite_ = Blend(source, background, false);
    std::swap(copy_cur_, copy_prev_);
  }

  // The source frame blended over a background with the mask (chroma pairs of an NV12 background
  // swapped under an NV21 frame when swap is set).
  Bytes Blend(const Bytes& source, const D& background, bool swap) const {
    Bytes out(source.size());
    const size_t luma = static_cast<size_t>(kW) * kH;
    auto mix = [](double m, double f, double b) {
      return static_cast<unsigned char>(std::floor((m * f + (256 - m) * b + 128) / 256));
    };
    for (size_t i = 0; i < luma; ++i) out[i] = mix(mask8_[i], source[i], background[i]);
    for (int j = 0; j < kH / 2; ++j)
      for (int k = 0; k < kW; ++k) {
        const size_t at = luma + static_cast<size_t>(j) * kW + k;
        const double m = mask8_[static_cast<size_t>(2 * j) * kW + (k & ~1)];
        out[at] = mix(m, source[at], background[swap ? (at ^ 1) : at]);
      }
    return out;
  }

  bool has_person() const { return has_person_; }
  bool lagged() const { return lagged_; }
  bool gamma_applied() const { return gamma_applied_; }
  const Bytes& mask8() const { return mask8_; }
  const Bytes& composite() const { return composite_; }
  const Bytes& source() const { return source_; }

 private:
  bool RemoveOutlier(const D& person, const D& face, int w, int h) {
    const int n = w * h;
    int faces = 0;
    for (int i = 0; i < n; ++i) faces += face[i] > 0.7 ? 1 : 0;
    face_counts_[0] = face_counts_[1];
    face_counts_[1] = face_counts_[2];
    face_counts_[2] = faces;
    for (int c : face_counts_)
      if (c < static_cast<int>(n * 0.0002)) return false;
    // 4-connected components of the person map.
    std::vector<int> label(n, 0);
    std::vector<int> sizes = {0};
    for (int s = 0; s < n; ++s) {
      if (person[s] <= 0.5 || label[s] != 0) continue;
      const int id = static_cast<int>(sizes.size());
      sizes.push_back(0);
      std::queue<int> todo;
      todo.push(s);
      label[s] = id;
      while (!todo.empty()) {
        const int p = todo.front();
        todo.pop();
        ++sizes[id];
        const int x = p % w, y = p / w;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& q : nb) {
          if (q[0] < 0 || q[0] >= w || q[1] < 0 || q[1] >= h) continue;
          const int qi = q[1] * w + q[0];
          if (person[qi] > 0.5 && label[qi] == 0) {
            label[qi] = id;
            todo.push(qi);
          }
        }
      }
    }
    components_ = static_cast<int>(sizes.size()) - 1;
    if (components_ == 0) return false;
    const int largest = *std::max_element(sizes.begin() + 1, sizes.end());
    if (largest < static_cast<int>(n * 0.03125)) return false;
    std::vector<int> kept(n, 0);
    for (int i = 0; i < n; ++i) kept[i] = label[i] != 0 && sizes[label[i]] >= static_cast<int>(largest * 0.1);
    kept_components_ = 0;
    for (size_t id = 1; id < sizes.size(); ++id) kept_components_ += sizes[id] >= static_cast<int>(largest * 0.1);
    cleaned_.assign(n, 0.0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int dilated = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) dilated |= kept[Reflect101(y + dy, h) * w + Reflect101(x + dx, w)];
        cleaned_[y * w + x] = dilated * person[y * w + x];
      }
    return true;
  }

  D FastGuidedFilter(const D& guide, const D& src, int w, int h) const {
    const int ws = w / 2, hs = h / 2;
    const D gi = Resize(guide, w, h, 1, ws, hs), gp = Resize(src, w, h, 1, ws, hs);
    D ii(gi.size()), ip(gi.size());
    for (size_t i = 0; i < gi.size(); ++i) {
      ii[i] = gi[i] * gi[i];
      ip[i] = gi[i] * gp[i];
    }
    const D mean_i = BoxMean(gi, ws, hs, 1, 3), mean_p = BoxMean(gp, ws, hs, 1, 3);
    const D corr_i = BoxMean(ii, ws, hs, 1, 3), corr_ip = BoxMean(ip, ws, hs, 1, 3);
    D a(gi.size()), b(gi.size());
    for (size_t i = 0; i < gi.size(); ++i) {
      a[i] = (corr_ip[i] - mean_i[i] * mean_p[i]) / (corr_i[i] - mean_i[i] * mean_i[i] + 1e-5);
      b[i] = mean_p[i] - a[i] * mean_i[i];
    }
    const D ma = Resize(BoxMean(a, ws, hs, 1, 3), ws, hs, 1, w, h);
    const D mb = Resize(BoxMean(b, ws, hs, 1, 3), ws, hs, 1, w, h);
    D q(guide.size());
    for (size_t i = 0; i < q.size(); ++i) q[i] = ma[i] * guide[i] + mb[i];
    return q;
  }

  void MaskRoiEma(const D& small_luma, D& mask) {
    const int qw = tw_ / 4, qh = th_ / 4;
    D lf(small_luma.size());
    for (size_t i = 0; i < lf.size(); ++i) lf[i] = small_luma[i] / 235.0;
    const D ql = Resize(lf, tw_, th_, 1, qw, qh), qm = Resize(mask, tw_, th_, 1, qw, qh);
    if (smooth_count_ == 0) {
      prev_ql_ = ql;
      prev_qm_ = qm;
      smoothed_mask_ = mask;
      return;
    }
    D dl(ql.size()), dm(qm.size());
    for (size_t i = 0; i < ql.size(); ++i) {
      dl[i] = std::fabs(ql[i] - prev_ql_[i]);
      dm[i] = std::fabs(qm[i] - prev_qm_[i]);
    }
    prev_ql_ = ql;
    prev_qm_ = qm;
    const std::vector<double> taps5 = {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0};
    D tl = Blur(dl, qw, qh, taps5), tm = Blur(dm, qw, qh, taps5);
    for (size_t i = 0; i < tl.size(); ++i) {
      tl[i] = tl[i] >= 0.01 ? 1 : 0;
      tm[i] = tm[i] >= 0.01 ? 1 : 0;
    }
    const D fa = Resize(tl, qw, qh, 1, tw_, th_), fb = Resize(tm, qw, qh, 1, tw_, th_);
    for (size_t i = 0; i < mask.size(); ++i) {
      const double change = fa[i] * fb[i];
      const double e = 0.85 * smoothed_mask_[i] + 0.15 * mask[i];
      smoothed_mask_[i] = (1 - change) * e + change * mask[i];
      mask[i] = smoothed_mask_[i];
    }
  }

  void FrameSmooth(D& mask, const D& thumb) {
    if (smooth_count_ >= 2) {
      thumbs_[0] = thumbs_[1];
      thumbs_[1] = thumbs_[2];
      thumbs_[2] = thumb;
      double g[3][3], rhs[3];
      for (int i = 0; i < 3; ++i) {
        rhs[i] = 0;
        for (int k = 0; k < 256; ++k) rhs[i] += thumbs_[i][k] * thumbs_[1][k];
        for (int j = 0; j < 3; ++j) {
          g[i][j] = i == j ? 1 : 0;
          for (int k = 0; k < 256; ++k) g[i][j] += thumbs_[i][k] * thumbs_[j][k];
        }
      }
      auto det = [](double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      double w[3];
      for (int c = 0; c < 3; ++c) {
        double m[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) m[i][j] = j == c ? rhs[i] : g[i][j];
        w[c] = det(m) / det(g);
      }
      history_[2] = mask;
      for (size_t i = 0; i < mask.size(); ++i) mask[i] = w[0] * history_[0][i] + w[1] * history_[1][i] + w[2] * mask[i];
      smoothed_ = true;
    } else {
      thumbs_[0] = thumbs_[1];
      history_[2] = mask;
      thumbs_[1] = thumbs_[2];
      thumbs_[2] = thumb;
      ++smooth_count_;
      smoothed_ = false;
    }
    std::swap(history_[0], history_[1]);
    std::swap(history_[1], history_[2]);
  }

  bool Gamma(const D& face, const D& luma, double* gamma) const {
    int count = 0;
    double sum = 0;
    for (size_t i = 0; i < face.size(); ++i) {
      if (face[i] >= 0.5) {
        ++count;
        sum += luma[i];
      }
    }
    if (count < face.size() * 0.01 * 0.05) return false;
    const double mean = sum / count / 255;
    if (mean < 0.05 || mean > 0.95) return false;
    double d;
    if (mean < 0.44) {
      d = std::min(0.44 - mean, 0.15);
    } else if (mean > 0.68) {
      d = std::max(0.68 - mean, -0.15);
    } else {
      return false;
    }
    *gamma = std::log10(mean + d) / std::log10(mean);
    return true;
  }

  bool nv21_;
  int rotation_, tw_, th_;
  vek::test::PlaneWeights person_, face_;
  int face_counts_[3] = {100, 100, 100};
  int smooth_count_ = 0;
  bool smoothed_ = false, lagged_ = false, has_person_ = false, gamma_applied_ = false;
  int components_ = 0, kept_components_ = 0;
  D cleaned_, prev_ql_, prev_qm_, smoothed_mask_;
  D history_[3], thumbs_[3];
  Bytes copy_cur_, copy_prev_, mask8_, composite_, source_;

 public:
  int components() const { return components_; }
  int kept_components() const { return kept_components_; }
};

// ---- comparison ----

// The largest difference of two byte arrays, and the first place it occurs.
struct Difference {
  int max = 0;
  size_t at = 0;
};

Difference Compare(const unsigned char* a, const unsigned char* b, size_t n) {
  Difference d;
  for (size_t i = 0; i < n; ++i) {
    const int diff = std::abs(a[i] - b[i]);
    if (diff > d.max) d = {diff, i};
  }
  return d;
}

// Tolerances: the library rounds to bytes in fixed point where the reference rounds exactly, and
// works in single precision, so a byte may differ by a unit or two; every byte must stay within.
constexpr int kMaskTolerance = 2;
constexpr int kFrameTolerance = 3;

// The network stands the way the upright scene does (landscape at rotation 0, portrait at 90), so
// the caller's frame reaches it at a fifth of its size on both sides: the resampling hits pixel
// centres, and the comparison is not blurred by the rounding of the 8-bit resize.
struct Road {
  int rotation;
  _VEKImgFmt fmt;
  int net_w, net_h;
};

class HumanSegEndToEnd : public ::testing::TestWithParam<Road> {};

TEST_P(HumanSegEndToEnd, MaskBlurAndReplacementFollowTheReference) {
  const Road road = GetParam();
  vek::test::HumanSegModelOptions model;  // with a face output
  model.width = road.net_w;
  model.height = road.net_h;
  segtest::ModelDir dir(model);
  vek::test::ScopedContext ctx;
  VEKHANDLE masker = nullptr, blurrer = nullptr, replacer = nullptr;
  ASSERT_EQ(VEKHumanSegmentCreate(ctx.get(), dir.path().c_str(), 0, &masker), 0);
  ASSERT_EQ(VEKHumanSegmentCreate(ctx.get(), dir.path().c_str(), 0, &blurrer), 0);
  ASSERT_EQ(VEKHumanSegmentCreate(ctx.get(), dir.path().c_str(), 0, &replacer), 0);
  const int pw = 640, ph = 360;
  const Bytes picture = vek::personframe::LandscapeRgb(pw, ph);
  ASSERT_EQ(VEKHumanSegmentSetBackground(replacer, picture.data(), pw, ph), 0);
  VEKHANDLE replacer_blender = nullptr;
  ASSERT_EQ(VEKHumanSegmentGetBlender(replacer, &replacer_blender), 0);

  Reference ref(model, road.fmt == VEKIMGFMT_NV21, road.rotation);
  const size_t luma = static_cast<size_t>(kW) * kH;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k);
    const Bytes frame = vek::test::HumanSegSceneFrame(kW, kH, k, road.rotation, road.fmt);
    Bytes f1 = frame, f2 = frame, f3 = frame;
    const unsigned char* mask = nullptr;
    int has = -1;
    ASSERT_EQ(VEKHumanSegmentProcess(masker, f1.data(), kW, kH, road.fmt, road.rotation, &mask, &has), 0);
    Bytes blurred(FrameBytes(kW, kH)), replaced(FrameBytes(kW, kH));
    ASSERT_EQ(VEKHumanSegmentBlur(blurrer, f2.data(), kW, kH, road.fmt, road.rotation, blurred.data(), nullptr), 0);
    ASSERT_EQ(VEKHumanSegmentBlur(replacer, f3.data(), kW, kH, road.fmt, road.rotation, replaced.data(), nullptr), 0);
    // The caller's frames stay as they were given.
    EXPECT_EQ(f1, frame);
    EXPECT_EQ(f2, frame);
    EXPECT_EQ(f3, frame);

    ref.Frame(frame);
    ASSERT_TRUE(ref.has_person());
    EXPECT_EQ(ref.components(), 2);       // the figure and the blob
    EXPECT_EQ(ref.kept_components(), 1);  // the blob dropped
    EXPECT_TRUE(ref.gamma_applied());     // the magenta face is darker than the target
    EXPECT_EQ(ref.lagged(), k >= 2);
    ASSERT_EQ(has, 1);
    ASSERT_NE(mask, nullptr);

    const Difference dm = Compare(mask, ref.mask8().data(), luma);
    EXPECT_LE(dm.max, kMaskTolerance) << "mask, at byte " << dm.at;
    const Difference db = Compare(blurred.data(), ref.composite().data(), blurred.size());
    EXPECT_LE(db.max, kFrameTolerance) << "blur, at byte " << db.at;

    // Replacement: the blender's prepared background shows exactly where the mask is 0, and the
    // composite follows the reference source frame and mask elsewhere.
    int bw = 0, bh = 0;
    _VEKImgFmt bfmt = VEKIMGFMT_GRAY;
    Bytes background(FrameBytes(kW, kH));
    ASSERT_EQ(VEKHumanSegmentBlenderGetCurBackground(replacer_blender, &bw, &bh, &bfmt, background.data()), 0);
    ASSERT_EQ(bw, kW);
    ASSERT_EQ(bh, kH);
    const bool nv21 = road.fmt == VEKIMGFMT_NV21;
    size_t zero_pixels = 0, mismatches = 0;
    for (size_t i = 0; i < luma; ++i) {
      if (mask[i] != 0) continue;
      ++zero_pixels;
      mismatches += replaced[i] != background[i];
    }
    for (int j = 0; j < kH / 2; ++j)
      for (int x = 0; x < kW; ++x) {
        if (mask[static_cast<size_t>(2 * j) * kW + (x & ~1)] != 0) continue;
        const size_t at = luma + static_cast<size_t>(j) * kW + x;
        mismatches += replaced[at] != background[nv21 ? (at ^ 1) : at];
      }
    EXPECT_GT(zero_pixels, luma / 2);
    EXPECT_EQ(mismatches, 0u);
    const Bytes expected = ref.Blend(ref.source(), FromBytes(background.data(), background.size()), nv21);
    const Difference dr = Compare(replaced.data(), expected.data(), replaced.size());
    EXPECT_LE(dr.max, kFrameTolerance) << "replacement, at byte " << dr.at;
  }
  EXPECT_EQ(VEKHumanSegmentDestroy(masker), 0);
  EXPECT_EQ(VEKHumanSegmentDestroy(blurrer), 0);
  EXPECT_EQ(VEKHumanSegmentDestroy(replacer), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, HumanSegEndToEnd,
                         ::testing::Values(Road{0, VEKIMGFMT_NV12, 256, 144}, Road{0, VEKIMGFMT_NV21, 256, 144},
                                           Road{90, VEKIMGFMT_NV12, 144, 256}, Road{90, VEKIMGFMT_NV21, 144, 256}),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return std::string(info.param.fmt == VEKIMGFMT_NV12 ? "nv12" : "nv21") + "_rotation" +
                                  std::to_string(info.param.rotation);
                         });

}  // namespace
