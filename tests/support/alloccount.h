// Counts heap allocations of every thread between Start and Stop (AddressSanitizer builds, where
// the allocator reports them; elsewhere Available() is false and tests skip).
#pragma once

#include <cstddef>

namespace vek {
namespace test {

class AllocationCounter {
 public:
  static bool Available();
  void Start();
  void Stop();
  size_t count() const { return count_; }
  size_t largest() const { return largest_; }  // bytes of the largest single allocation

 private:
  size_t count_ = 0;
  size_t largest_ = 0;
};

}  // namespace test
}  // namespace vek
