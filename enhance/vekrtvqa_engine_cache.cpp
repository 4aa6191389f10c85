/*
 * Lends pairs of inference engines, one per half of a two-part model, and keeps the returned ones
 * idle for the next user of the same configuration. A text key built from context, model
 * directory, mode, dimensions and frames per clip selects the idle set. GetEngines takes a pair
 * from that set or creates one, and ReturnEngines finds the key again through owner_ and puts the
 * pair back. AddRef and Release count users, and the count reaching zero destroys the idle pairs.
 * The shared maps, the spare nodes and the key buffer are only touched under lock_.
 */
#include "vek/vekrtvqa_engine_cache.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "framework/vekfeature_common.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_engine.h"
#include "vekcore/vekcore_log.h"

namespace {

constexpr char kTag[] = "vek.VEKRtvqaEngineCache";
constexpr char kSource[] = "vekrtvqa_engine_cache";

#define CACHE_LOG(level, ...) VEKLOG(level, kTag, kSource, __VA_ARGS__)

constexpr char kInputBlob[] = "Input_0_0";

VEKErrorCode_ CreatePart(void* ctx, const std::string& model_dir, const char* base, const char* output,
                         const int dims[4], VEKRunningMode_ mode, void** engine) {
  // The record is filled from raw pointers into these two strings, so they must stay alive until
  // VEKModelEngineCreate has returned.
  const std::string model = vek::ModelDirFile(model_dir, std::string(base) + ".json");
  const std::string weights = vek::ModelDirFile(model_dir, std::string(base) + ".bin");
  const char* in_names[1] = {kInputBlob};
  const char* out_names[1] = {output};
  VEKModelEngineParam_ record;
  vek::FillSingleBlobRecord(&record, model.c_str(), weights.c_str(), in_names, out_names, dims, mode);
  *engine = nullptr;
  VEKErrorCode_ ret = VEKModelEngineCreate(ctx, &record, engine);
  if (ret != VEK_OK) *engine = nullptr;
  return ret;
}

}  // namespace

namespace {

template <class T>
void AppendNumber(std::string* out, T value) {
  // A 64-bit number takes at most 20 characters, sign included, so the conversion cannot run out
  // of room. to_chars writes no terminator, hence the append by range.
  char digits[24];
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof(digits), value);
  out->append(digits, r.ptr);
}

// Built into a buffer that keeps its capacity, so that lending a pair allocates nothing.
void BuildKey(std::string* out, void* ctx, const std::string& model_dir, VEKRunningMode_ mode, int frames_per_clip,
              const int dims[4]) {
  out->clear();
  AppendNumber(out, reinterpret_cast<uintptr_t>(ctx));
  out->append("@").append(model_dir).append("@");
  AppendNumber(out, mode);
  out->append("@");
  // Dimensions {1, 3, 224, 112} with context 0, directory "m", mode 1 and 8 frames give
  // "0@m@1@1x3x112x224@8".
  for (int k : {0, 1, 3, 2}) {  // count, channels, width, height
    if (k != 0) out->append("x");
    AppendNumber(out, dims[k]);
  }
  out->append("@");
  AppendNumber(out, frames_per_clip);
}

}  // namespace

std::string VEKRtvqaEngineCache::Key(void* ctx, const std::string& model_dir, VEKRunningMode_ mode,
                                     int frames_per_clip, const int dims[4]) {
  // A local string instead of key_, so this needs no lock and still gives the text GetEngines
  // files pairs under.
  std::string key;
  BuildKey(&key, ctx, model_dir, mode, frames_per_clip, dims);
  return key;
}

VEKErrorCode_ VEKRtvqaEngineCache::AddRef() {
  std::lock_guard<std::mutex> guard(lock_);
  ++users_;
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqaEngineCache::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  if (--users_ == 0) {
    // Pairs lent out now live on and become idle when they come back.
    for (auto& entry : idle_) {
      for (const Pair& pair : entry.second) {
        VEKModelEngineDestroy(pair.first);
        VEKModelEngineDestroy(pair.second);
      }
    }
    // Without this the next GetEngines would lend engines that were just destroyed.
    idle_.clear();
  }
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqaEngineCache::CreatePair(void* ctx, const std::string& model_dir, VEKRunningMode_ mode,
                                              int frames_per_clip, const int dims[4], Pair* pair) {
  void* part1 = nullptr;
  VEKErrorCode_ ret = CreatePart(ctx, model_dir, "RTVQA_v2_part1", "Pooling_0_0", dims, mode, &part1);
  if (ret != VEK_OK) {
    CACHE_LOG(VEK_LOG_ERROR, "create model engine for part1 failed, ret:%d", ret);
    CACHE_LOG(VEK_LOG_ERROR, "create model part1 failed, ret:%d", ret);
    return ret;
  }
  // Part 2 takes the same count as part 1 but has the frames of a clip as its channels: count 1
  // and 8 frames give {1, 8, 16, 16}.
  const int part2_dims[4] = {dims[0], frames_per_clip, 16, 16};
  void* part2 = nullptr;
  ret = CreatePart(ctx, model_dir, "RTVQA_v2_part2", "Concat_6_0", part2_dims, mode, &part2);
  if (ret != VEK_OK) {
    CACHE_LOG(VEK_LOG_ERROR, "create model engine for part2 failed, ret:%d", ret);
    CACHE_LOG(VEK_LOG_ERROR, "create model part2 failed, ret:%d", ret);
    VEKModelEngineDestroy(part1);  // an unpaired part 1 would never be used again
    return ret;
  }
  *pair = Pair(part1, part2);
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqaEngineCache::GetEngines(void* ctx, const std::string& model_dir, VEKRunningMode_ mode,
                                              int frames_per_clip, const int dims[4], void** part1, void** part2) {
  if (dims == nullptr || part1 == nullptr || part2 == nullptr) {
    CACHE_LOG(VEK_LOG_ERROR, "GetEngines needs dimensions and places for the engines");
    return VEK_ERR_INVALID_PARAM;
  }
  // Creation runs under the lock: a second scorer asking for a new pair waits for it.
  std::lock_guard<std::mutex> guard(lock_);
  BuildKey(&key_, ctx, model_dir, mode, frames_per_clip, dims);
  auto slot = idle_.find(key_);
  // The empty set stays even if creation fails below; the next call then finds nothing idle and
  // tries to create again.
  if (slot == idle_.end()) slot = idle_.emplace(key_, std::set<Pair>()).first;
  std::set<Pair>& idle = slot->second;
  Pair pair;
  if (!idle.empty()) {
    // The set's node is kept for the pair's return: lending and returning allocate nothing.
    spare_nodes_.push_back(idle.extract(idle.begin()));
    pair = spare_nodes_.back().value();
    CACHE_LOG(VEK_LOG_DEBUG, "get the rtvqa engine from pool");
  } else {
    CACHE_LOG(VEK_LOG_INFO, "create the rtvqa model");
    VEKErrorCode_ ret = CreatePair(ctx, model_dir, mode, frames_per_clip, dims, &pair);
    if (ret != VEK_OK) return ret;
    // Written once, at creation. The entry stays while the pair is lent or idle, so lending it
    // again needs no update here.
    owner_[pair] = key_;
  }
  *part1 = pair.first;
  *part2 = pair.second;
  return VEK_OK;
}

VEKErrorCode_ VEKRtvqaEngineCache::ReturnEngines(void* part1, void* part2) {
  std::lock_guard<std::mutex> guard(lock_);
  // Both engines must come back together and in the order they were lent; a mixed or swapped pair
  // is not found.
  auto it = owner_.find(Pair(part1, part2));
  if (it == owner_.end()) {
    CACHE_LOG(VEK_LOG_ERROR, "no engine info of engine group");
    return VEK_ERR_WRONG_STATE;
  }
  // Release may have cleared the map while the pair was out, in which case this makes the slot
  // anew.
  std::set<Pair>& idle = idle_[it->second];
  if (spare_nodes_.empty()) {
    idle.insert(it->first);
  } else {
    // Any spare node will do, whichever key it came from, because its value is overwritten before
    // it is inserted.
    std::set<Pair>::node_type node = std::move(spare_nodes_.back());
    spare_nodes_.pop_back();
    node.value() = it->first;
    idle.insert(std::move(node));
  }
  return VEK_OK;
}
