// The library's process-wide objects that exist from load to unload. They are all defined in
// veklibstatics.cpp, in the order they are built; C++ destroys them in the reverse order. Loading
// builds them and does nothing else: no file is read, no thread started. Objects that can wait
// are built on first use instead (the business configuration, VEKBizConfig::GetInstance).
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vek/vekdefs.h"
#include "vek/vekrtvqa_engine_cache.h"

namespace vek {

class PointSearcher;
class VEKMediaDecoderInterface;

// The file decoder's hardware pre-check answers per file path (1 works, 0 does not; -1 counts as
// absent), kept for the life of the process, and the mutex that guards it. Exported for tests.
VEK_API std::map<std::string, int>& HWDecodeCheckCache();
VEK_API std::mutex& HWDecodeCheckCacheLock();

// The decoder handle registry of the flat API: each handle (the decoder's address) with the shared
// pointer that keeps its decoder alive until VEKMediaDecoderDestroy, and its mutex. A host that
// destroyed every handle leaves it empty at unload; a decoder still in it then is destroyed with
// it, so that no decode thread outlives the library's code. Exported for tests.
VEK_API std::mutex& MediaDecoderRegistryLock();
VEK_API std::map<VEKHANDLE, std::shared_ptr<VEKMediaDecoderInterface>>& MediaDecoderRegistry();

// The video-quality engine cache: idle engine pairs per settings key, shared by every scorer.
VEKRtvqaEngineCache& RtvqaEngineCache();

// The point searchers of the hand-region finder, which fills and empties it. At unload only the
// list's own storage is released, never the searchers it points to. Exported so that tests can
// see it empty between finders.
VEK_API std::list<PointSearcher*>& PointSearcherRegistry();

// Held by every hand-region finder from its construction to its destruction, so that finders on
// different threads never share the registry. Constant-initialised: it takes no place in the
// load order.
std::mutex& PointSearcherRegistryLock();

}  // namespace vek
