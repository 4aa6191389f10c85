// The engine pairs of the video-quality scorer (part 1 per frame, part 2 per clip), created once
// per settings key and lent to every scorer with those settings, one frame at a time. The
// library's one cache is a static object (framework/veklibstatics.cpp).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vek/vekdefs.h"

class VEK_API VEKRtvqaEngineCache {
 public:
  VEKRtvqaEngineCache() = default;
  ~VEKRtvqaEngineCache() = default;
  VEKRtvqaEngineCache(const VEKRtvqaEngineCache&) = delete;
  VEKRtvqaEngineCache& operator=(const VEKRtvqaEngineCache&) = delete;

  // "<ctx as decimal>@<model_dir>@<mode>@<n>x<c>x<w>x<h>@<frames_per_clip>".
  static std::string Key(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int frames_per_clip,
                         const int dims[4]);

  // One more live scorer; 0.
  VEKErrorCode_ AddRef();
  // One scorer fewer; the last one takes the idle engines with it. 0.
  VEKErrorCode_ Release();
  // Lends an idle pair of the key, or creates one (under the lock): RTVQA_v2_part1 and
  // RTVQA_v2_part2 of model_dir, part 1 fed dims {n, 3, h, w}, part 2 {n, frames_per_clip, 16, 16}.
  VEKErrorCode_ GetEngines(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int frames_per_clip,
                           const int dims[4], void** part1, void** part2);
  // Gives a lent pair back to the idle pairs of its key; 18 for a pair the cache never made.
  VEKErrorCode_ ReturnEngines(void* part1, void* part2);

 private:
  using Pair = std::pair<void*, void*>;
  VEKErrorCode_ CreatePair(void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int frames_per_clip,
                           const int dims[4], Pair* pair);

  std::mutex lock_;
  std::map<std::string, std::set<Pair>> idle_;
  std::map<Pair, std::string> owner_;  // every pair ever made, with its key
  int users_ = 0;
  std::string key_;  // the key of the current request, under the lock
  std::vector<std::set<Pair>::node_type> spare_nodes_;
};
