#include "vek/vekmediadecoder.h"

#include <atomic>

namespace vek {
namespace {

// Read without a lock by every file decoder's Init; a change counts from the next Init on.
std::atomic<int> g_hw_decode_mode{-1};

}  // namespace

VEKMediaDecoderInterface::~VEKMediaDecoderInterface() = default;

VEKErrorCode_ VEKMediaDecoderInterface::EnableLoopMode(bool) { return VEK_ERR_NOT_SUPPORTED; }

VEKErrorCode_ VEKMediaDecoderInterface::IsDecodeFinished(bool*) { return VEK_ERR_NOT_SUPPORTED; }

void SetHWDecodeMode(int mode) { g_hw_decode_mode.store(mode, std::memory_order_relaxed); }

int GetHWDecodeMode() { return g_hw_decode_mode.load(std::memory_order_relaxed); }

}  // namespace vek
