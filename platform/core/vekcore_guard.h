// The boundary of an exported call: nothing thrown inside leaves it. Shared by vek_core and libvek.
//   VEKErrorCode_ VEKDoSomething(int x) {
//     return vek::GuardedCall(kTag, kSource, "VEKDoSomething", VEK_ERR_WRONG_STATE, [&] { return DoSomething(x); });
//   }
// An escaping exception is logged with the call's name and answered with `failure` (for a failed
// allocation: 1, where the call answers an error code).
#pragma once

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "vekcore/vekcore_defs.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace guard_detail {
inline void LogEscape(const char* tag, const char* source, const char* call, const char* what) noexcept {
  try {
    VEKLOG(VEK_LOG_ERROR, tag, source, "%s: stopped an exception: %s", call, what);
  } catch (...) {
  }
}
}  // namespace guard_detail

// The answer's type is the body's (an error code is an int).
template <class Fn, class R = decltype(std::declval<Fn&>()())>
R GuardedCall(const char* tag, const char* source, const char* call, std::common_type_t<R> failure, Fn&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    guard_detail::LogEscape(tag, source, call, "out of memory");
    if constexpr (std::is_same<R, int>::value) {
      return VEK_ERR_NO_MEMORY;
    } else {
      return failure;
    }
  } catch (const std::exception& e) {
    guard_detail::LogEscape(tag, source, call, e.what());
    return failure;
  } catch (...) {
    guard_detail::LogEscape(tag, source, call, "an exception of unknown type");
    return failure;
  }
}

}  // namespace vek
