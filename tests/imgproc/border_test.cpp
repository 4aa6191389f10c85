/*
 * Checks vek::BorderIndex against a table of coordinates inside and outside a row of n elements,
 * under three named border codes and one other.
 */
#include <gtest/gtest.h>

#include "imgproc/vekimgproc.h"

namespace {

TEST(BorderIndex, Table) {
  // Reflect-101 may fold more than once: with n = 5, -6 becomes 6, then 8 - 6 = 2.
  struct Case {
    int i, n, type, expected;
  } cases[] = {
      {-1, 5, vek::BORDER_REFLECT_101, 1}, {5, 5, vek::BORDER_REFLECT_101, 3}, {-4, 5, vek::BORDER_REFLECT_101, 4},
      {-6, 5, vek::BORDER_REFLECT_101, 2}, {9, 5, vek::BORDER_REFLECT_101, 1}, {-3, 1, vek::BORDER_REFLECT_101, 0},
      {-2, 2, vek::BORDER_REFLECT_101, 0}, {3, 2, vek::BORDER_REFLECT_101, 1}, {-1, 5, vek::BORDER_REPLICATE, 0},
      {7, 5, vek::BORDER_REPLICATE, 4},    {-1, 5, vek::BORDER_CONSTANT, -1},  {2, 5, vek::BORDER_CONSTANT, 2},
      {-1, 5, 7, 1},  // any other code reads as reflect-101
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vek::BorderIndex(c.i, c.n, c.type), c.expected) << "i=" << c.i << " n=" << c.n << " type=" << c.type;
  }
}

}  // namespace
