// "Lut" and "Lutu8": face beauty and whitening of whole frames by a colour look-up table. Three
// positional parameters (beauty level, whitening level, table side) and the table as the layer's
// byte blob. They run only in frame engines (data codes 20 and 32), on the caller's frame in place.
//
// The table is a side x side RGBA image of a colour cube: side 512 holds 64 levels in 8 x 8 tiles
// of 64 x 64, blue choosing the tile in row order, red running across it and green down; alpha is
// ignored. An all-zero table (a missing table file) is the identity.
//
// Per frame:
//   beauty b:    a soft skin mask from chroma, and a fast guided filter of luma (radius growing
//                with the frame), blended into the skin by b / 100;
//   whitening w: each colour moves toward its table colour by w / 100, interpolated trilinearly.
// The coefficients of the smoothing are found on a grid of cells (a few pixels wide) in double
// precision; the full-resolution passes run in float ("Lut") or fixed point ("Lutu8"), which agree
// within 1 per byte.
#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "../vekcore_engine_frame.h"
#include "layers.h"
#include "lut_kernels.h"
#include "vekcore/vekcore_devinfo.h"
#include "../vekcore_testhooks.h"

namespace vek {
namespace core {

namespace lut {

namespace {

constexpr float kRVf = kRV / 16384.f, kGUf = kGU / 16384.f, kGVf = kGV / 16384.f, kBUf = kBU / 16384.f;
constexpr float kYRf = kYR / 16384.f, kYGf = kYG / 16384.f, kYBf = kYB / 16384.f;
constexpr float kUBf = kUB / 16384.f, kVRf = kVR / 16384.f;

inline float ClampF(float v) { return std::min(std::max(v, 0.f), 255.f); }
inline uint8_t ByteF(float v) { return static_cast<uint8_t>(static_cast<int>(ClampF(v) + 0.5f)); }
inline int32_t ClampI(int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); }
inline uint8_t ByteQ4(int32_t v) { return static_cast<uint8_t>(ClampI((v + 8) >> 4, 255)); }

inline float Channel(uint32_t c, int ch) { return static_cast<float>((c >> (8 * ch)) & 255u); }
inline int32_t ChannelQ(uint32_t c, int ch) { return static_cast<int32_t>((c >> (8 * ch)) & 255u); }

// Cube coordinate of a clamped colour value: cell index and fraction.
inline void CoordF(float c, int levels, float scale, int* i, float* f) {
  const float x = c * scale;
  int k = static_cast<int>(x);
  if (k > levels - 2) k = levels - 2;
  *i = k;
  *f = x - static_cast<float>(k);
}

// The eight table colours about cell (ir, ig, ib), red stepping first, then green, then blue:
// c000, c100, c010, c110, c001, c101, c011, c111 (the order of the AVX gather).
inline void GatherCorners(const Cube& cube, int ir, int ig, int ib, uint32_t c[8]) {
  const int n = cube.levels;
  const uint32_t* p = cube.rgb + (static_cast<size_t>(ib) * n + ig) * n + ir;
  const size_t plane = static_cast<size_t>(n) * n;
  c[0] = p[0];
  c[1] = p[1];
  c[2] = p[n];
  c[3] = p[n + 1];
  c[4] = p[plane];
  c[5] = p[plane + 1];
  c[6] = p[plane + n];
  c[7] = p[plane + n + 1];
}

void TrilinearF(const Cube& cube, float r, float g, float b, float out[3]) {
  const int n = cube.levels;
  const float scale = static_cast<float>(n - 1) / 255.f;
  int ir, ig, ib;
  float fr, fg, fb;
  CoordF(r, n, scale, &ir, &fr);
  CoordF(g, n, scale, &ig, &fg);
  CoordF(b, n, scale, &ib, &fb);
  uint32_t c[8];
  GatherCorners(cube, ir, ig, ib, c);
  for (int ch = 0; ch < 3; ++ch) {
    const float v00 = Channel(c[0], ch) + (Channel(c[1], ch) - Channel(c[0], ch)) * fr;
    const float v10 = Channel(c[2], ch) + (Channel(c[3], ch) - Channel(c[2], ch)) * fr;
    const float v01 = Channel(c[4], ch) + (Channel(c[5], ch) - Channel(c[4], ch)) * fr;
    const float v11 = Channel(c[6], ch) + (Channel(c[7], ch) - Channel(c[6], ch)) * fr;
    const float w0 = v00 + (v10 - v00) * fg;
    const float w1 = v01 + (v11 - v01) * fg;
    out[ch] = w0 + (w1 - w0) * fb;
  }
}

// Q4 colour (0..4080) to cell index and Q8 fraction (0..256).
inline void CoordQ(int32_t c, int levels, int32_t mult, int32_t* i, int32_t* f) {
  const int32_t x = c * mult;  // Q16 cube coordinate
  int32_t k = x >> 16;
  int32_t frac = (x >> 8) & 255;
  if (k > levels - 2) {
    k = levels - 2;
    frac = 256;
  }
  *i = k;
  *f = frac;
}

// Q4 colour in, Q4 colour out.
void TrilinearQ(const Cube& cube, int32_t r, int32_t g, int32_t b, int32_t out[3]) {
  const int n = cube.levels;
  const int32_t mult = cube.multiplier;
  int32_t ir, ig, ib, fr, fg, fb;
  CoordQ(r, n, mult, &ir, &fr);
  CoordQ(g, n, mult, &ig, &fg);
  CoordQ(b, n, mult, &ib, &fb);
  uint32_t c[8];
  GatherCorners(cube, ir, ig, ib, c);
  for (int ch = 0; ch < 3; ++ch) {
    // a (256 - f) + b f, written (a << 8) + (b - a) f.
    const int32_t v00 = (ChannelQ(c[0], ch) << 8) + (ChannelQ(c[1], ch) - ChannelQ(c[0], ch)) * fr;  // Q8
    const int32_t v10 = (ChannelQ(c[2], ch) << 8) + (ChannelQ(c[3], ch) - ChannelQ(c[2], ch)) * fr;
    const int32_t v01 = (ChannelQ(c[4], ch) << 8) + (ChannelQ(c[5], ch) - ChannelQ(c[4], ch)) * fr;
    const int32_t v11 = (ChannelQ(c[6], ch) << 8) + (ChannelQ(c[7], ch) - ChannelQ(c[6], ch)) * fr;
    const int32_t w0 = ((v00 << 8) + (v10 - v00) * fg) >> 8;  // Q8
    const int32_t w1 = ((v01 << 8) + (v11 - v01) * fg) >> 8;
    out[ch] = ((w0 << 8) + (w1 - w0) * fb + 2048) >> 12;  // Q16 -> Q4
  }
}

}  // namespace

int32_t CubeMultiplier(int levels) {
  return static_cast<int32_t>(std::lround((levels - 1) * 65536.0 / (255 << kLumaBits)));
}

void SmoothRowF_c(const uint8_t* luma, int w, const float* a, const float* b, const int32_t* x0, const float* fx, float* l) {
  for (int x = 0; x < w; ++x) {
    const int j = x0[x];
    const float ga = a[j] + (a[j + 1] - a[j]) * fx[x];
    const float gb = b[j] + (b[j + 1] - b[j]) * fx[x];
    l[x] = ga * static_cast<float>(luma[x]) + gb;
  }
}

void SmoothRowQ_c(const uint8_t* luma, int w, const int32_t* a, const int32_t* b, const int32_t* x0, const int32_t* fx,
                  int32_t* l) {
  for (int x = 0; x < w; ++x) {
    const int j = x0[x];
    const int32_t ga = a[j] + (((a[j + 1] - a[j]) * fx[x] + 2048) >> kWeightBits);  // Q14
    const int32_t gb = b[j] + (((b[j + 1] - b[j]) * fx[x] + 2048) >> kWeightBits);  // Q8
    const int32_t q8 = ((ga * luma[x] + 32) >> (kGainBits - kOffsetBits)) + gb;
    l[x] = (q8 + 8) >> (kOffsetBits - kLumaBits);
  }
}

void WhitenSemiPlanarF_c(const float* l0, const float* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                         const Cube& cube, float wk) {
  for (int x = 0; x < w; x += 2) {
    uint8_t* pair = uv + x;
    const float du = static_cast<float>(pair[u_at]) - 128.f;
    const float dv = static_cast<float>(pair[1 - u_at]) - 128.f;
    const float tr = kRVf * dv, tg = -(kGUf * du + kGVf * dv), tb = kBUf * du;
    const float* ls[4] = {l0 + x, l0 + x + 1, l1 + x, l1 + x + 1};
    uint8_t* ys[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
    float su = 0.f, sv = 0.f;
    for (int k = 0; k < 4; ++k) {
      const float l = *ls[k];
      const float r = l + tr, g = l + tg, b = l + tb;
      float t[3];
      TrilinearF(cube, ClampF(r), ClampF(g), ClampF(b), t);
      const float dr = (t[0] - r) * wk, dg = (t[1] - g) * wk, db = (t[2] - b) * wk;
      const float dy = kYRf * dr + kYGf * dg + kYBf * db;
      *ys[k] = ByteF(l + dy);
      su = su + kUBf * (db - dy);
      sv = sv + kVRf * (dr - dy);
    }
    pair[u_at] = ByteF(static_cast<float>(pair[u_at]) + su * 0.25f);
    pair[1 - u_at] = ByteF(static_cast<float>(pair[1 - u_at]) + sv * 0.25f);
  }
}

void WhitenSemiPlanarQ_c(const int32_t* l0, const int32_t* l1, uint8_t* y0, uint8_t* y1, uint8_t* uv, int w, int u_at,
                         const Cube& cube, int32_t wk) {
  const int32_t top = 255 << kLumaBits;
  for (int x = 0; x < w; x += 2) {
    uint8_t* pair = uv + x;
    const int32_t u = pair[u_at], v = pair[1 - u_at];
    const int32_t du = u - 128, dv = v - 128;
    const int32_t tr = (kRV * dv + 512) >> 10, tg = (-kGU * du - kGV * dv + 512) >> 10, tb = (kBU * du + 512) >> 10;
    const int32_t* ls[4] = {l0 + x, l0 + x + 1, l1 + x, l1 + x + 1};
    uint8_t* ys[4] = {y0 + x, y0 + x + 1, y1 + x, y1 + x + 1};
    int32_t su = 0, sv = 0;
    for (int k = 0; k < 4; ++k) {
      const int32_t l = *ls[k];
      const int32_t r = l + tr, g = l + tg, b = l + tb;
      int32_t t[3];
      TrilinearQ(cube, ClampI(r, top), ClampI(g, top), ClampI(b, top), t);
      const int32_t dr = ((t[0] - r) * wk + 32768) >> kLevelBits;
      const int32_t dg = ((t[1] - g) * wk + 32768) >> kLevelBits;
      const int32_t db = ((t[2] - b) * wk + 32768) >> kLevelBits;
      const int32_t dy = (kYR * dr + kYG * dg + kYB * db + 8192) >> 14;
      *ys[k] = ByteQ4(l + dy);
      su += kUB * (db - dy);  // Q18
      sv += kVR * (dr - dy);
    }
    pair[u_at] = static_cast<uint8_t>(ClampI(((u << 20) + su + (1 << 19)) >> 20, 255));
    pair[1 - u_at] = static_cast<uint8_t>(ClampI(((v << 20) + sv + (1 << 19)) >> 20, 255));
  }
}

void WhitenPackedF_c(uint8_t* px, const uint8_t* luma, const float* l, int w, int r_at, const Cube& cube, float wk) {
  const int b_at = 2 - r_at;
  for (int x = 0; x < w; ++x, px += 3) {
    const float d = l[x] - static_cast<float>(luma[x]);
    const float r = static_cast<float>(px[r_at]) + d, g = static_cast<float>(px[1]) + d, b = static_cast<float>(px[b_at]) + d;
    if (wk == 0.f) {
      px[r_at] = ByteF(r);
      px[1] = ByteF(g);
      px[b_at] = ByteF(b);
      continue;
    }
    float t[3];
    TrilinearF(cube, ClampF(r), ClampF(g), ClampF(b), t);
    px[r_at] = ByteF(r + (t[0] - r) * wk);
    px[1] = ByteF(g + (t[1] - g) * wk);
    px[b_at] = ByteF(b + (t[2] - b) * wk);
  }
}

void WhitenPackedQ_c(uint8_t* px, const uint8_t* luma, const int32_t* l, int w, int r_at, const Cube& cube, int32_t wk) {
  const int b_at = 2 - r_at;
  const int32_t top = 255 << kLumaBits;
  for (int x = 0; x < w; ++x, px += 3) {
    const int32_t d = l[x] - (static_cast<int32_t>(luma[x]) << kLumaBits);
    const int32_t r = (px[r_at] << kLumaBits) + d, g = (px[1] << kLumaBits) + d, b = (px[b_at] << kLumaBits) + d;
    if (wk == 0) {
      px[r_at] = ByteQ4(r);
      px[1] = ByteQ4(g);
      px[b_at] = ByteQ4(b);
      continue;
    }
    int32_t t[3];
    TrilinearQ(cube, ClampI(r, top), ClampI(g, top), ClampI(b, top), t);
    px[r_at] = ByteQ4(r + (((t[0] - r) * wk + 32768) >> kLevelBits));
    px[1] = ByteQ4(g + (((t[1] - g) * wk + 32768) >> kLevelBits));
    px[b_at] = ByteQ4(b + (((t[2] - b) * wk + 32768) >> kLevelBits));
  }
}

void LumaRow_c(const uint8_t* px, int w, int r_at, uint8_t* luma) {
  const int b_at = 2 - r_at;
  for (int x = 0; x < w; ++x, px += 3) {
    luma[x] = static_cast<uint8_t>((kYR * px[r_at] + kYG * px[1] + kYB * px[b_at] + 8192) >> 14);
  }
}

}  // namespace lut

namespace {

using lut::Cube;

constexpr const char* kLutType = "vek.Lut";
constexpr const char* kLutU8Type = "vek.Lutu8";
constexpr int kMaxLevel = 100;
// Edge-preserving strength of the guided filter, in luma^2: texture below about its square root
// is smoothed, edges well above it are kept.
constexpr double kSmoothEps = 250.0;

// A side is n^3 for n from 2 to 16: n^2 levels in n x n tiles of n^2 x n^2.
int LevelsOfSide(int side) {
  for (int n = 2; n <= 16; ++n) {
    if (n * n * n == side) return n * n;
  }
  return 0;
}

// The table as a packed cube, and whether it is the identity (all bytes zero).
struct Table {
  int side = 0;
  int levels = 0;
  bool identity = true;
  std::vector<uint32_t> rgb;

  Cube View() const {
    Cube c;
    c.levels = levels;
    c.rgb = rgb.data();
    c.multiplier = lut::CubeMultiplier(levels);
    return c;
  }
};

std::shared_ptr<const Table> MakeTable(const unsigned char* bytes, size_t length, int side) {
  auto table = std::make_shared<Table>();
  table->side = side;
  table->levels = LevelsOfSide(side);
  const int n = table->levels, tiles = side / n;
  for (size_t i = 0; i < length && table->identity; ++i) table->identity = bytes[i] == 0;
  if (table->identity) return table;
  table->rgb.resize(static_cast<size_t>(n) * n * n);
  for (int b = 0; b < n; ++b) {
    const int tx = b % tiles, ty = b / tiles;
    for (int g = 0; g < n; ++g) {
      const unsigned char* row = bytes + (static_cast<size_t>(ty * n + g) * side + tx * n) * 4;
      uint32_t* out = &table->rgb[(static_cast<size_t>(b) * n + g) * n];
      for (int r = 0; r < n; ++r) {
        const unsigned char* p = row + r * 4;
        out[r] = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
      }
    }
  }
  return table;
}

bool IsSemiPlanar(int format) { return format == 5 || format == 6; }

struct Pending {
  bool any = false;
  int beauty = -1, whitening = -1, format = -1;
  bool swap_table = false;
  std::shared_ptr<const Table> table;  // null with swap_table: back to the creation table
};

// What both precisions share: parameters, table, configuration and the coefficient grid.
class LutLayerBase : public cv::dnn::Layer, public FrameLayer {
 public:
  explicit LutLayerBase(const cv::dnn::LayerParams& params) {
    setParamsFrom(params);
    beauty_ = params.get<int>("beauty", 0);
    whitening_ = params.get<int>("whitening", 0);
    const int side = params.get<int>("side", 512);
    const cv::Mat& blob = blobs.at(0);
    creation_table_ = MakeTable(blob.ptr<unsigned char>(), blob.total() * blob.elemSize(), side);
    table_ = creation_table_;
    blobs.clear();  // the cube holds what is needed
  }

  bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, int, std::vector<cv::dnn::MatShape>& outputs,
                       std::vector<cv::dnn::MatShape>&) const override {
    outputs.assign(1, inputs[0]);
    return false;
  }
  void forward(cv::InputArrayOfArrays, cv::OutputArrayOfArrays, cv::OutputArrayOfArrays) override {
    CV_Error(cv::Error::StsNotImplemented, "the table layers run on frames only (data codes 20 and 32)");
  }

  bool Prepare(int width, int height, std::string* error) override;
  VEKErrorCode_ Configure(const Json::Value& params, std::string* error) override;
  VEKErrorCode_ Run(const unsigned char* in, unsigned char* out, std::string* error) override;

 protected:
  // The full-resolution passes of one precision.
  virtual void ProcessSemiPlanar(unsigned char* frame, bool beauty, bool whiten, bool avx) = 0;
  virtual void ProcessPacked(unsigned char* frame, bool beauty, bool whiten, bool avx) = 0;

  // Cell means of the frame, then the smoothing coefficients a and b per cell (rows of cells_w + 1
  // entries, the last repeating its neighbour).
  void FindCoefficients(const unsigned char* frame);
  // Bilinear position of pixel i among cells of size s: left cell and weight of the right one.
  void CellPosition(int i, int cells, double* weight, int* first) const;

  int width_ = 0, height_ = 0;
  int cell_ = 1, radius_ = 1, cells_w_ = 0, cells_h_ = 0;
  int beauty_ = 0, whitening_ = 0, format_ = 6;
  std::shared_ptr<const Table> creation_table_, table_;
  std::vector<double> a_, b_;           // coefficients per cell, rows of cells_w_ + 1
  std::vector<int32_t> x0_;             // per pixel column: left cell
  std::vector<double> fx_, fy_;         // per pixel column / row: weight of the right / lower cell
  std::vector<int32_t> y0_;             // per pixel row: upper cell
  std::vector<unsigned char> luma_;     // a row of luma (packed frames)

 private:
  std::mutex pending_lock_;
  Pending pending_;
  // Scratch of the cell stage.
  std::vector<double> mean_y_, mean_u_, mean_v_, skin_, tmp_, box_a_, box_b_, box_m_, row_;
  std::vector<int> column_;
};

bool LutLayerBase::Prepare(int width, int height, std::string* error) {
  if (width <= 0 || height <= 0) {
    *error = "frames of " + std::to_string(width) + "x" + std::to_string(height) + " pixels";
    return false;
  }
  width_ = width;
  height_ = height;
  // The smoothing radius grows with the frame: about 8 pixels at 720 lines. Coefficients are
  // found on cells of about half that radius (even, so a cell holds whole chroma blocks).
  const int radius = std::max(1, (std::min(width, height) + 45) / 90);
  cell_ = radius >= 4 ? (radius / 2) & ~1 : 1;
  radius_ = std::max(1, (radius + cell_ / 2) / cell_);
  cells_w_ = (width + cell_ - 1) / cell_;
  cells_h_ = (height + cell_ - 1) / cell_;
  const size_t cells = static_cast<size_t>(cells_w_) * cells_h_;
  for (std::vector<double>* v : {&mean_y_, &mean_u_, &mean_v_, &skin_, &tmp_, &box_a_, &box_b_, &box_m_}) {
    v->assign(cells, 0.0);
  }
  row_.assign(std::max(cells_w_, cells_h_) + 1, 0.0);
  column_.assign(width, 0);
  a_.assign(static_cast<size_t>(cells_w_ + 1) * cells_h_, 1.0);
  b_.assign(a_.size(), 0.0);
  x0_.resize(width);
  fx_.resize(width);
  for (int x = 0; x < width; ++x) CellPosition(x, cells_w_, &fx_[x], &x0_[x]);
  y0_.resize(height);
  fy_.resize(height);
  for (int y = 0; y < height; ++y) CellPosition(y, cells_h_, &fy_[y], &y0_[y]);
  luma_.resize(width);
  return true;
}

void LutLayerBase::CellPosition(int i, int cells, double* weight, int* first) const {
  const double u = (i + 0.5) / cell_ - 0.5;
  int k = static_cast<int>(std::floor(u));
  double f = u - k;
  if (k < 0) {
    k = 0;
    f = 0;
  }
  if (k >= cells - 1) {
    k = cells - 1;
    f = 0;
  }
  *first = k;
  *weight = f;
}

VEKErrorCode_ LutLayerBase::Configure(const Json::Value& params, std::string* error) {
  Pending next;
  for (const std::string& key : params.getMemberNames()) {
    const Json::Value& v = params[key];
    if (key == "beauty_level" || key == "whitening_level") {
      if (!v.isInt()) {
        *error = "\"" + key + "\" must be a whole number";
        return VEK_ERR_INVALID_PARAM;
      }
      (key == "beauty_level" ? next.beauty : next.whitening) = std::min(std::max(v.asInt(), 0), kMaxLevel);
    } else if (key == "frame_format") {
      if (!v.isInt() || (v.asInt() != 2 && v.asInt() != 4 && v.asInt() != 5 && v.asInt() != 6)) {
        *error = "\"frame_format\" must be 2 (RGB), 4 (BGR), 5 (NV21) or 6 (NV12)";
        return VEK_ERR_INVALID_PARAM;
      }
      next.format = v.asInt();
    } else if (key == "face_whitening_lut") {
      if (!v.isString()) {
        *error = "\"face_whitening_lut\" must be the path of a table file";
        return VEK_ERR_INVALID_PARAM;
      }
      const std::string path = v.asString();
      next.swap_table = true;
      if (path.empty()) continue;  // back to the creation table
      const int side = creation_table_->side;
      const uint64_t bytes = static_cast<uint64_t>(side) * side * 4;
      std::vector<unsigned char> data;
      std::string why;
      if (path.find('\0') != std::string::npos) {
        *error = "the table path holds a zero byte";
        return VEK_ERR_INVALID_PARAM;
      }
      if (!ReadWholeFile(path, bytes, data, &why)) {
        *error = "table " + path + " " + why;
        return VEK_ERR_INVALID_PARAM;
      }
      if (data.size() != bytes) {
        *error = "table " + path + " holds " + std::to_string(data.size()) + " bytes; a table of side " +
                 std::to_string(side) + " holds " + std::to_string(bytes);
        return VEK_ERR_INVALID_PARAM;
      }
      next.table = MakeTable(data.data(), data.size(), side);
    } else {
      *error = "unknown parameter \"" + key + "\"";
      return VEK_ERR_INVALID_PARAM;
    }
  }
  std::lock_guard<std::mutex> guard(pending_lock_);
  pending_.any = true;
  if (next.beauty >= 0) pending_.beauty = next.beauty;
  if (next.whitening >= 0) pending_.whitening = next.whitening;
  if (next.format >= 0) pending_.format = next.format;
  if (next.swap_table) {
    pending_.swap_table = true;
    pending_.table = next.table;
  }
  return VEK_OK;
}

VEKErrorCode_ LutLayerBase::Run(const unsigned char* in, unsigned char* out, std::string* error) {
  {
    std::lock_guard<std::mutex> guard(pending_lock_);
    if (pending_.any) {
      if (pending_.beauty >= 0) beauty_ = pending_.beauty;
      if (pending_.whitening >= 0) whitening_ = pending_.whitening;
      if (pending_.format >= 0) format_ = pending_.format;
      if (pending_.swap_table) table_ = pending_.table ? pending_.table : creation_table_;
      pending_ = Pending();
    }
  }
  const bool semi_planar = IsSemiPlanar(format_);
  if (semi_planar && (width_ % 2 != 0 || height_ % 2 != 0)) {
    *error = "frame_format " + std::to_string(format_) + " needs an even width and height, not " +
             std::to_string(width_) + "x" + std::to_string(height_);
    return VEK_ERR_INVALID_PARAM;
  }
  const size_t pixels = static_cast<size_t>(width_) * height_;
  if (in != out) std::memmove(out, in, semi_planar ? pixels * 3 / 2 : pixels * 3);
  const bool beauty = beauty_ > 0;
  const bool whiten = whitening_ > 0 && !table_->identity;
  if (!beauty && !whiten) return VEK_OK;
  if (beauty) FindCoefficients(out);
  const bool avx = VEKDevInfo::IsSupportAVX2();
  NoteKernelChoice(avx ? VEK_SIMD_AVX2 : VEK_SIMD_SCALAR);
  if (semi_planar) {
    ProcessSemiPlanar(out, beauty, whiten, avx);
  } else {
    ProcessPacked(out, beauty, whiten, avx);
  }
  return VEK_OK;
}

// Box mean over (2r + 1)^2 cells, the window clipped at the borders. tmp: w x h; row: w + 1.
void BoxMean(const double* src, double* dst, int w, int h, int r, double* tmp, double* row) {
  for (int y = 0; y < h; ++y) {
    const double* s = src + static_cast<size_t>(y) * w;
    row[0] = 0;
    for (int x = 0; x < w; ++x) row[x + 1] = row[x] + s[x];
    double* t = tmp + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      const int lo = std::max(0, x - r), hi = std::min(w, x + r + 1);
      t[x] = (row[hi] - row[lo]) / (hi - lo);
    }
  }
  // Down the columns with a running sum of the window's rows, row after row.
  std::fill(row, row + w, 0.0);
  for (int y = 0; y < std::min(h, r); ++y) {
    const double* t = tmp + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) row[x] += t[x];
  }
  for (int y = 0; y < h; ++y) {
    if (y + r < h) {
      const double* in = tmp + static_cast<size_t>(y + r) * w;
      for (int x = 0; x < w; ++x) row[x] += in[x];
    }
    if (y - r - 1 >= 0) {
      const double* out = tmp + static_cast<size_t>(y - r - 1) * w;
      for (int x = 0; x < w; ++x) row[x] -= out[x];
    }
    const double scale = 1.0 / (std::min(h, y + r + 1) - std::max(0, y - r));
    double* d = dst + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) d[x] = row[x] * scale;
  }
}

double SmoothStep(double t) {
  t = std::min(std::max(t, 0.0), 1.0);
  return t * t * (3 - 2 * t);
}

// How much a colour looks like skin, 0..1: an ellipse around the skin tones in (U, V), fading out
// over its second radius, and nothing for the darkest lumas (pupils, shadows, dark hair).
double SkinWeight(double y, double u, double v) {
  const double du = (u - 108.0) / 14.0, dv = (v - 153.0) / 12.0;
  const double d = std::sqrt(du * du + dv * dv);
  return SmoothStep(2.0 - d) * SmoothStep((y - 35.0) / 40.0);
}

void LutLayerBase::FindCoefficients(const unsigned char* frame) {
  const int w = width_, h = height_, s = cell_, cw = cells_w_, ch = cells_h_;
  const size_t cells = static_cast<size_t>(cw) * ch;
  std::fill(mean_y_.begin(), mean_y_.end(), 0.0);
  std::fill(mean_u_.begin(), mean_u_.end(), 0.0);
  std::fill(mean_v_.begin(), mean_v_.end(), 0.0);
  if (IsSemiPlanar(format_)) {
    const int u_at = format_ == 6 ? 0 : 1;
    for (int i = 0; i < ch; ++i) {
      // Column sums of the cell row first, then the cells across.
      const int y_end = std::min(h, (i + 1) * s);
      std::fill(column_.begin(), column_.end(), 0);
      for (int y = i * s; y < y_end; ++y) {
        const unsigned char* row = frame + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x) column_[x] += row[x];
      }
      double* acc = &mean_y_[static_cast<size_t>(i) * cw];
      for (int j = 0; j < cw; ++j) {
        const int end = std::min(w, (j + 1) * s);
        int sum = 0;
        for (int x = j * s; x < end; ++x) sum += column_[x];
        acc[j] = sum;
      }
    }
    const unsigned char* uv = frame + static_cast<size_t>(w) * h;
    if (s == 1) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const unsigned char* pair = uv + static_cast<size_t>(y / 2) * w + (x / 2) * 2;
          mean_u_[static_cast<size_t>(y) * cw + x] = pair[u_at];
          mean_v_[static_cast<size_t>(y) * cw + x] = pair[1 - u_at];
        }
      }
    } else {
      const int half = s / 2;  // chroma rows and pairs per cell
      for (int i = 0; i < ch; ++i) {
        const int cy_end = std::min(h / 2, (i + 1) * half);
        std::fill(column_.begin(), column_.end(), 0);
        for (int cy = i * half; cy < cy_end; ++cy) {
          const unsigned char* row = uv + static_cast<size_t>(cy) * w;
          for (int x = 0; x < w; ++x) column_[x] += row[x];
        }
        double* au = &mean_u_[static_cast<size_t>(i) * cw];
        double* av = &mean_v_[static_cast<size_t>(i) * cw];
        for (int j = 0; j < cw; ++j) {
          const int end = std::min(w, (j + 1) * s);
          int su = 0, sv = 0;
          for (int x = j * s; x < end; x += 2) {
            su += column_[x + u_at];
            sv += column_[x + 1 - u_at];
          }
          au[j] = su;
          av[j] = sv;
        }
      }
    }
    for (int i = 0; i < ch; ++i) {
      const int rows = std::min(h, (i + 1) * s) - i * s;
      for (int j = 0; j < cw; ++j) {
        const int cols = std::min(w, (j + 1) * s) - j * s;
        const size_t k = static_cast<size_t>(i) * cw + j;
        mean_y_[k] /= rows * cols;
        if (s > 1) {
          const int n = ((rows + 1) / 2) * ((cols + 1) / 2);
          mean_u_[k] /= n;
          mean_v_[k] /= n;
        }
      }
    }
  } else {
    const int r_at = format_ == 2 ? 0 : 2, b_at = 2 - r_at;
    // mean_u_ / mean_v_ collect red and blue first; chroma follows from the means.
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = frame + static_cast<size_t>(y) * w * 3;
      lut::LumaRow_c(row, w, r_at, luma_.data());
      const size_t base = static_cast<size_t>(y / s) * cw;
      for (int x = 0; x < w; ++x) {
        mean_y_[base + x / s] += luma_[x];
        mean_u_[base + x / s] += row[3 * x + b_at];
        mean_v_[base + x / s] += row[3 * x + r_at];
      }
    }
    for (int i = 0; i < ch; ++i) {
      const int rows = std::min(h, (i + 1) * s) - i * s;
      for (int j = 0; j < cw; ++j) {
        const int n = rows * (std::min(w, (j + 1) * s) - j * s);
        const size_t k = static_cast<size_t>(i) * cw + j;
        mean_y_[k] /= n;
        const double blue = mean_u_[k] / n, red = mean_v_[k] / n;
        mean_u_[k] = (blue - mean_y_[k]) * (lut::kUB / 16384.0) + 128.0;
        mean_v_[k] = (red - mean_y_[k]) * (lut::kVR / 16384.0) + 128.0;
      }
    }
  }

  // Fast guided filter of luma on the cells, guided by itself.
  for (size_t k = 0; k < cells; ++k) {
    skin_[k] = SkinWeight(mean_y_[k], mean_u_[k], mean_v_[k]);
    mean_y_[k] -= 128.0;  // centred, for the variance
    mean_u_[k] = mean_y_[k] * mean_y_[k];
  }
  BoxMean(mean_y_.data(), box_a_.data(), cw, ch, radius_, tmp_.data(), row_.data());  // mean I
  BoxMean(mean_u_.data(), box_b_.data(), cw, ch, radius_, tmp_.data(), row_.data());  // mean I^2
  for (size_t k = 0; k < cells; ++k) {
    const double mean = box_a_[k];
    const double var = std::max(0.0, box_b_[k] - mean * mean);
    const double a = var / (var + kSmoothEps);
    mean_u_[k] = a;
    mean_v_[k] = (1.0 - a) * mean;
  }
  BoxMean(mean_u_.data(), box_a_.data(), cw, ch, radius_, tmp_.data(), row_.data());
  BoxMean(mean_v_.data(), box_b_.data(), cw, ch, radius_, tmp_.data(), row_.data());
  BoxMean(skin_.data(), box_m_.data(), cw, ch, radius_, tmp_.data(), row_.data());
  // out = in + m k (q - in) with q = A in + B (B back from centred luma): out = A' in + B'.
  const double k = beauty_ / 100.0;
  for (int i = 0; i < ch; ++i) {
    for (int j = 0; j <= cw; ++j) {
      const size_t src = static_cast<size_t>(i) * cw + std::min(j, cw - 1);
      const double mk = box_m_[src] * k;
      const double a = box_a_[src];
      const double b = box_b_[src] + 128.0 * (1.0 - a);
      a_[static_cast<size_t>(i) * (cw + 1) + j] = 1.0 + mk * (a - 1.0);
      b_[static_cast<size_t>(i) * (cw + 1) + j] = mk * b;
    }
  }
}

// The two precisions of the full-resolution passes: per-pixel luma, coefficient rows, weights and
// their kernels.
struct FloatPasses {
  using Luma = float;
  using Coef = float;
  using Level = float;
  static Coef Gain(double a) { return static_cast<float>(a); }
  static Coef Offset(double b) { return static_cast<float>(b); }
  static Coef Weight(double f) { return static_cast<float>(f); }
  static Coef Lerp(Coef a, Coef b, Coef f) { return a + (b - a) * f; }
  static Luma FromByte(unsigned char v) { return v; }
  static unsigned char ToByte(Luma v) { return static_cast<unsigned char>(static_cast<int>(std::min(std::max(v, 0.f), 255.f) + 0.5f)); }
  static Level LevelOf(int whitening) { return whitening / 100.f; }
  static constexpr auto kSmooth = lut::SmoothRowF_c;
  static constexpr auto kSmoothAvx = lut::SmoothRowF_avx;
  static constexpr auto kSemiPlanar = lut::WhitenSemiPlanarF_c;
  static constexpr auto kSemiPlanarAvx = lut::WhitenSemiPlanarF_avx;
  static constexpr auto kPacked = lut::WhitenPackedF_c;
  static constexpr auto kPackedAvx = lut::WhitenPackedF_avx;
};

struct FixedPasses {
  using Luma = int32_t;  // Q4
  using Coef = int32_t;  // gain Q14, offset Q8, weight Q12
  using Level = int32_t; // Q16
  // Both are at least 0: rounding is adding a half.
  static Coef Gain(double a) { return static_cast<int32_t>(a * (1 << lut::kGainBits) + 0.5); }
  static Coef Offset(double b) { return static_cast<int32_t>(b * (1 << lut::kOffsetBits) + 0.5); }
  static Coef Weight(double f) { return static_cast<int32_t>(f * (1 << lut::kWeightBits) + 0.5); }
  static Coef Lerp(Coef a, Coef b, Coef f) { return a + (((b - a) * f + 2048) >> lut::kWeightBits); }
  static Luma FromByte(unsigned char v) { return static_cast<int32_t>(v) << lut::kLumaBits; }
  static unsigned char ToByte(Luma v) { return static_cast<unsigned char>(std::min(std::max((v + 8) >> 4, 0), 255)); }
  static Level LevelOf(int whitening) { return (whitening * (1 << lut::kLevelBits) + 50) / 100; }
  static constexpr auto kSmooth = lut::SmoothRowQ_c;
  static constexpr auto kSmoothAvx = lut::SmoothRowQ_avx;
  static constexpr auto kSemiPlanar = lut::WhitenSemiPlanarQ_c;
  static constexpr auto kSemiPlanarAvx = lut::WhitenSemiPlanarQ_avx;
  static constexpr auto kPacked = lut::WhitenPackedQ_c;
  static constexpr auto kPackedAvx = lut::WhitenPackedQ_avx;
};

template <class P>
class TableLayer : public LutLayerBase {
 public:
  explicit TableLayer(const cv::dnn::LayerParams& params) : LutLayerBase(params) {}
  static cv::Ptr<cv::dnn::Layer> Create(cv::dnn::LayerParams& params) { return cv::makePtr<TableLayer>(params); }

  bool Prepare(int width, int height, std::string* error) override {
    if (!LutLayerBase::Prepare(width, height, error)) return false;
    fx_p_.resize(width);
    for (int x = 0; x < width; ++x) fx_p_[x] = P::Weight(fx_[x]);
    fy_p_.resize(height);
    for (int y = 0; y < height; ++y) fy_p_[y] = P::Weight(fy_[y]);
    a_p_.resize(a_.size());
    b_p_.resize(b_.size());
    ra_.resize(cells_w_ + lut::kRowPadding);
    rb_.resize(cells_w_ + lut::kRowPadding);
    l0_.resize(width);
    l1_.resize(width);
    return true;
  }

 protected:
  // The cell coefficients in this precision, once per frame.
  void TakeCoefficients() {
    for (size_t k = 0; k < a_.size(); ++k) {
      a_p_[k] = P::Gain(a_[k]);
      b_p_[k] = P::Offset(b_[k]);
    }
  }

  // Smoothed luma of row y: the coefficients between the row's two cell rows, then per pixel.
  void Smooth(const unsigned char* luma, int y, bool beauty, bool avx, typename P::Luma* l) {
    if (!beauty) {
      for (int x = 0; x < width_; ++x) l[x] = P::FromByte(luma[x]);
      return;
    }
    const size_t stride = cells_w_ + 1;
    const typename P::Coef* a0 = &a_p_[y0_[y] * stride];
    const typename P::Coef* b0 = &b_p_[y0_[y] * stride];
    const size_t next = y0_[y] + 1 < cells_h_ ? stride : 0;
    const typename P::Coef f = fy_p_[y];
    for (size_t j = 0; j < stride; ++j) {
      ra_[j] = P::Lerp(a0[j], a0[j + next], f);
      rb_[j] = P::Lerp(b0[j], b0[j + next], f);
    }
    std::fill(ra_.begin() + stride, ra_.end(), ra_[stride - 1]);
    std::fill(rb_.begin() + stride, rb_.end(), rb_[stride - 1]);
    (avx ? P::kSmoothAvx : P::kSmooth)(luma, width_, ra_.data(), rb_.data(), x0_.data(), fx_p_.data(), l);
  }

  void ProcessSemiPlanar(unsigned char* frame, bool beauty, bool whiten, bool avx) override {
    if (beauty) TakeCoefficients();
    const int w = width_;
    const int u_at = format_ == 6 ? 0 : 1;
    const Cube cube = table_->View();
    const typename P::Level wk = P::LevelOf(whitening_);
    unsigned char* uv = frame + static_cast<size_t>(w) * height_;
    for (int y = 0; y < height_; y += 2) {
      unsigned char* y0 = frame + static_cast<size_t>(y) * w;
      unsigned char* y1 = y0 + w;
      Smooth(y0, y, beauty, avx, l0_.data());
      Smooth(y1, y + 1, beauty, avx, l1_.data());
      if (whiten) {
        (avx ? P::kSemiPlanarAvx : P::kSemiPlanar)(l0_.data(), l1_.data(), y0, y1, uv + static_cast<size_t>(y / 2) * w, w,
                                                   u_at, cube, wk);
      } else {
        for (int x = 0; x < w; ++x) {
          y0[x] = P::ToByte(l0_[x]);
          y1[x] = P::ToByte(l1_[x]);
        }
      }
    }
  }

  void ProcessPacked(unsigned char* frame, bool beauty, bool whiten, bool avx) override {
    if (beauty) TakeCoefficients();
    const int r_at = format_ == 2 ? 0 : 2;
    const Cube cube = table_->View();
    const typename P::Level wk = whiten ? P::LevelOf(whitening_) : 0;
    for (int y = 0; y < height_; ++y) {
      unsigned char* row = frame + static_cast<size_t>(y) * width_ * 3;
      lut::LumaRow_c(row, width_, r_at, luma_.data());
      Smooth(luma_.data(), y, beauty, avx, l0_.data());
      (avx ? P::kPackedAvx : P::kPacked)(row, luma_.data(), l0_.data(), width_, r_at, cube, wk);
    }
  }

 private:
  std::vector<typename P::Coef> fx_p_, fy_p_, a_p_, b_p_, ra_, rb_;
  std::vector<typename P::Luma> l0_, l1_;
};

void RegisterLutLayers() {
  static std::once_flag once;
  std::call_once(once, [] {
    cv::dnn::LayerFactory::registerLayer(kLutType, TableLayer<FloatPasses>::Create);
    cv::dnn::LayerFactory::registerLayer(kLutU8Type, TableLayer<FixedPasses>::Create);
  });
}

// Positional parameters: beauty level, whitening level (each clamped to 0..100) and table side;
// the table as one byte blob of side x side x 4.
bool BuildTableLayer(LayerBuild& b, const char* type) {
  if (!b.Bottoms(1, 1) || !b.Tops(1, 1)) return false;
  for (const std::string& key : b.layer.params.getMemberNames()) {
    if (!key.empty() && key[0] != '_') return b.Fail("has the unknown parameter \"" + key + "\"");
  }
  const std::vector<std::string>& args = b.layer.args;
  if (args.size() != 3) return b.Fail("takes three positional parameters (beauty level, whitening level, table side)");
  int values[3];
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(args[i].c_str(), &end, 10);
    if (args[i].empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
      return b.Fail("positional parameter " + std::to_string(i + 1) + " \"" + args[i] + "\" is not a whole number");
    }
    values[i] = static_cast<int>(v);
  }
  const int side = values[2];
  if (LevelsOfSide(side) == 0) return b.Fail("the table side " + std::to_string(side) + " is not n^3 for n from 2 to 16");
  if (!b.LoadBlobs(1, 1)) return false;
  const uint64_t bytes = static_cast<uint64_t>(side) * side * 4;
  const cv::Mat& table = b.out.blobs[0];
  if (table.depth() != CV_8U || static_cast<uint64_t>(table.total()) * table.elemSize() != bytes) {
    return b.Fail("the table holds " + std::to_string(table.total() * table.elemSize()) + " bytes; side " +
                  std::to_string(side) + " needs " + std::to_string(bytes));
  }
  RegisterLutLayers();
  b.out.type = type;
  b.out.set("beauty", std::min(std::max(values[0], 0), kMaxLevel));
  b.out.set("whitening", std::min(std::max(values[1], 0), kMaxLevel));
  b.out.set("side", side);
  return true;
}

}  // namespace

bool BuildLut(LayerBuild& b) { return BuildTableLayer(b, kLutType); }
bool BuildLutu8(LayerBuild& b) { return BuildTableLayer(b, kLutU8Type); }

}  // namespace core
}  // namespace vek
