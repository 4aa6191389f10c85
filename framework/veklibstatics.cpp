#include "framework/veklibstatics.h"

namespace vek {
namespace {

// In order of construction; each subsystem's objects join at their place in the order:
//   1, 2  the file decoder's hardware pre-check cache and its mutex
//   3, 4  the decoder handle registry's mutex and map
//   5     the video-quality engine cache
//   6     the point-searcher registry
std::map<std::string, int> g_hw_check_cache;
std::mutex g_hw_check_cache_lock;
std::mutex g_decoder_registry_lock;
std::map<VEKHANDLE, std::shared_ptr<VEKMediaDecoderInterface>> g_decoder_registry;
VEKRtvqaEngineCache g_rtvqa_engine_cache;
// The registry's lock is a constant-initialised mutex (no constructor runs at load).
std::list<PointSearcher*> g_point_searchers;
std::mutex g_point_searchers_lock;

}  // namespace

std::map<std::string, int>& HWDecodeCheckCache() { return g_hw_check_cache; }
std::mutex& HWDecodeCheckCacheLock() { return g_hw_check_cache_lock; }
std::mutex& MediaDecoderRegistryLock() { return g_decoder_registry_lock; }
std::map<VEKHANDLE, std::shared_ptr<VEKMediaDecoderInterface>>& MediaDecoderRegistry() { return g_decoder_registry; }
VEKRtvqaEngineCache& RtvqaEngineCache() { return g_rtvqa_engine_cache; }
std::list<PointSearcher*>& PointSearcherRegistry() { return g_point_searchers; }
std::mutex& PointSearcherRegistryLock() { return g_point_searchers_lock; }

}  // namespace vek
