// What the blender tests share: generated frames and masks, the blur pipeline assembled from the
// image library's own calls (the reference a blender's blur must equal), and a scope that leaves
// the business configuration empty before and after a test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "support/alloccount.h"
#include "tools/personframe/personframe.h"
#include "vek/vekbizcfg.h"
#include "vek/vekfunc.h"
#include "vek/vekhumansegment_blender.h"
#include "vek/vekmediadecoder.h"

namespace vek {

// The blender's inner state that the tests reach (one definition for the whole test program).
struct VEKHumanSegmentBlenderPeer {
  static const std::shared_ptr<VEKMediaDecoderInterface>& Decoder(const VEKHumanSegmentBlender& b) { return b.decoder_; }
  static bool Still(const VEKHumanSegmentBlender& b) { return b.cache_still_; }
  static int FrameRate(const VEKHumanSegmentBlender& b) { return b.frame_rate_; }
  // Puts a decoder in place as SetBackgroundFilePath would.
  static void Use(VEKHumanSegmentBlender& b, std::shared_ptr<VEKMediaDecoderInterface> decoder, bool still) {
    b.decoder_ = std::move(decoder);
    b.cache_still_ = still;
    b.cache_valid_ = false;
    b.cache_rotation_ = b.cache_width_ = b.cache_height_ = 0;
  }
};

}  // namespace vek

namespace blendtest {

using Bytes = std::vector<unsigned char>;

inline size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * h * 3 / 2; }

// Luma and chroma varying with position, so flips, rotations and blurs all show.
inline Bytes PatternFrame(int w, int h, unsigned seed = 1) {
  Bytes f(FrameBytes(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>((x * 7 + y * 3 + seed * 11) & 0xFF);
  for (size_t k = static_cast<size_t>(w) * h; k < f.size(); ++k) f[k] = static_cast<unsigned char>((k * 13 + seed) & 0xFF);
  return f;
}

// The person picture and its mask, made once per size (large frames take a while to draw).
inline const Bytes& Person(int w, int h) {
  static std::map<std::pair<int, int>, Bytes> made;
  auto it = made.find({w, h});
  if (it == made.end()) it = made.emplace(std::make_pair(w, h), vek::personframe::PersonNv12(w, h)).first;
  return it->second;
}
inline const Bytes& PersonMask(int w, int h) {
  static std::map<std::pair<int, int>, Bytes> made;
  auto it = made.find({w, h});
  if (it == made.end()) it = made.emplace(std::make_pair(w, h), vek::personframe::PersonMask(w, h)).first;
  return it->second;
}

// Two passes of the 9 x 9 box filter, c channels, packed rows.
inline void TwoBoxPasses(const unsigned char* src, unsigned char* dst, int w, int h, int c) {
  Bytes tmp(static_cast<size_t>(w) * h * c);
  vek::BoxfilterUchar(const_cast<unsigned char*>(src), tmp.data(), w * c, w * c, c, w, h, 9, 9, -1, -1, true, 2,
                      nullptr);
  vek::BoxfilterUchar(tmp.data(), dst, w * c, w * c, c, w, h, 9, 9, -1, -1, true, 2, nullptr);
}

// The frame (or small, already bw x bh) blurred at bw x bh and enlarged back to w x h.
inline Bytes ReferenceBlur(const Bytes& frame, int w, int h, int bw, int bh, const Bytes* small = nullptr) {
  Bytes shrunk = small != nullptr ? *small : Bytes(FrameBytes(bw, bh));
  if (small == nullptr) vek::ResizeNV21(const_cast<unsigned char*>(frame.data()), w, h, shrunk.data(), bw, bh, nullptr);
  Bytes blurred(FrameBytes(bw, bh));
  TwoBoxPasses(shrunk.data(), blurred.data(), bw, bh, 1);
  TwoBoxPasses(shrunk.data() + bw * bh, blurred.data() + bw * bh, bw / 2, bh / 2, 2);
  Bytes out(FrameBytes(w, h));
  vek::ResizeNV21(blurred.data(), bw, bh, out.data(), w, h, nullptr);
  return out;
}

// Checks that a third call of run (after two warm-up calls) answers 0 and takes nothing from the
// heap; run answers a VEKErrorCode_.
template <class Run>
void ExpectNoHeapOnceWarm(Run run) {
  ASSERT_EQ(run(), VEK_OK);
  ASSERT_EQ(run(), VEK_OK);
  vek::test::AllocationCounter counter;
  counter.Start();
  const VEKErrorCode_ ret = run();
  counter.Stop();
  EXPECT_EQ(ret, VEK_OK);
  EXPECT_EQ(counter.count(), 0u) << "largest " << counter.largest();
}

// The business configuration is process-wide: each test that sets it starts and ends empty.
class ScopedEmptyBizConfig {
 public:
  ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
  ~ScopedEmptyBizConfig() { VEKBizConfig::GetInstance()->SetCfgFile(""); }
};

}  // namespace blendtest
