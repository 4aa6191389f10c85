// Small matrix algebra: closed-form and LUP inverses against the identity, the singular answers
// (including a vanished last pivot), products, and Jacobi eigen decompositions of known matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/logcapture.h"
#include "vek/vekfunc.h"
#include "vek/veksystematic.h"

namespace {

using vek::test::LogCapture;

// The matrices are taken by value so that const callers can still hand MatrixMulti mutable
// pointers.
std::vector<float> Product(std::vector<float> a, std::vector<float> b, int n) {
  std::vector<float> out(n * n);
  vek::MatrixMulti(a.data(), n, n, b.data(), n, n, out.data());
  return out;
}

void ExpectIdentity(const std::vector<float>& m, int n, float tol, const std::string& what) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) EXPECT_NEAR(m[i * n + j], i == j ? 1.0f : 0.0f, tol) << what << " (" << i << "," << j << ")";
  }
}

TEST(LUP_solve_inverse, WorkedValues) {
  // The first diagonal element is 0 although the determinant is -1, so a zero there must not count
  // as singular. A swap is its own inverse.
  float swap2[] = {0, 1, 1, 0}, inv2[4];
  EXPECT_EQ(vek::LUP_solve_inverse(swap2, inv2, 2, nullptr), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inv2[i], swap2[i]) << i;

  // Singular: -1, and inv keeps the unscaled adjugate.
  float rank1[] = {1, 2, 2, 4}, adj[4];
  // The determinant is 1 * 4 - 2 * 2 = 0. The output is written even though the call fails, so
  // callers must go by the return value.
  EXPECT_EQ(vek::LUP_solve_inverse(rank1, adj, 2, nullptr), -1);
  EXPECT_EQ(adj[0], 4);
  EXPECT_EQ(adj[1], -2);
  EXPECT_EQ(adj[2], -2);
  EXPECT_EQ(adj[3], 1);

  float one[] = {-4}, inv1[] = {7};
  EXPECT_EQ(vek::LUP_solve_inverse(one, inv1, 1, nullptr), 0);
  EXPECT_EQ(inv1[0], -0.25f);
  // For n = 1 a value as small as 5e-8 already counts as singular, and here the output is left
  // alone, unlike in the 2 x 2 case.
  float tiny[] = {5e-8f}, untouched[] = {7};
  EXPECT_EQ(vek::LUP_solve_inverse(tiny, untouched, 1, nullptr), -1);
  EXPECT_EQ(untouched[0], 7);

  // Sizes of zero or below are refused with the same -1 as a singular matrix.
  EXPECT_EQ(vek::LUP_solve_inverse(one, inv1, 0, nullptr), -1);
  EXPECT_EQ(vek::LUP_solve_inverse(one, inv1, -3, nullptr), -1);
}

TEST(LUP_solve_inverse, InverseTimesMatrixIsIdentity) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  vek::VEKBusinessMemPool pool;
  for (int n = 1; n <= 9; ++n) {
    // Diagonally dominant, so well conditioned; a reversed copy needs row swaps in the LUP path.
    std::vector<float> a(n * n);
    // The diagonal lies between n and n + 2, while the other n - 1 entries of a row add up to at
    // most n - 1 in size. For n = 3 that is at least 3 against at most 2.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a[i * n + j] = dist(rng) + (i == j ? n + 1.0f : 0.0f);
    }
    std::vector<float> reversed(n * n);
    for (int i = 0; i < n; ++i) std::copy(a.begin() + i * n, a.begin() + i * n + n, reversed.begin() + (n - 1 - i) * n);
    for (const auto* m : {&a, &reversed}) {
      // The solver gets a copy through a mutable pointer, and comparing it with the original
      // afterwards proves that the input is only read.
      std::vector<float> copy = *m, inv(n * n);
      ASSERT_EQ(vek::LUP_solve_inverse(copy.data(), inv.data(), n, &pool), 0) << n;
      EXPECT_EQ(copy, *m) << "a was written, n " << n;
      // Both products are checked, so the inverse has to hold from the left and from the right.
      ExpectIdentity(Product(inv, *m, n), n, 1e-5f, "inv*a n=" + std::to_string(n));
      ExpectIdentity(Product(*m, inv, n), n, 1e-5f, "a*inv n=" + std::to_string(n));
    }
  }
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

TEST(LUP_solve_inverse, VanishedPivotsAreLoggedAndRefused) {
  // Zero first column: the first pivot fails.
  std::vector<float> zero_col(25, 0.0f);
  // The inner loop starts at column 1, which leaves column 0 at zero; no row swap can then supply
  // a first pivot.
  for (int i = 0; i < 5; ++i) {
    for (int j = 1; j < 5; ++j) zero_col[i * 5 + j] = static_cast<float>(i * 5 + j + (i == j ? 9 : 0));
  }
  // Rank 4 with every pivot up to the last one sound: the last row is the sum of the first two, so
  // only U's last diagonal element vanishes.
  std::vector<float> last = {4, 1, 0, 0, 1, 1, 5, 1, 0, 0, 0, 1, 6, 1, 0, 0, 0, 1, 7, 1, 5, 6, 1, 0, 1};
  for (const auto* m : {&zero_col, &last}) {
    // A fresh capture for each matrix keeps the message of the first from satisfying the check for
    // the second.
    LogCapture log;
    std::vector<float> inv(25);
    EXPECT_EQ(vek::LUP_solve_inverse(const_cast<float*>(m->data()), inv.data(), 5, nullptr), -1);
    EXPECT_TRUE(log.Has("VEKFUNC", 3, "cannot LUP_Descomposition")) << log.Dump();
  }
}

// Row 0 times column 0 is 1 * 7 + 2 * 9 + 3 * 11 = 58. With zero rows in a, nothing is written.
TEST(MatrixMulti, ProductOfRectangles) {
  float a[] = {1, 2, 3, 4, 5, 6};        // 2 x 3
  float b[] = {7, 8, 9, 10, 11, 12};     // 3 x 2
  float out[4] = {};
  vek::MatrixMulti(a, 2, 3, b, 3, 2, out);
  EXPECT_EQ(out[0], 58);
  EXPECT_EQ(out[1], 64);
  EXPECT_EQ(out[2], 139);
  EXPECT_EQ(out[3], 154);
  float untouched[] = {-1};
  vek::MatrixMulti(a, 0, 3, b, 3, 2, untouched);
  EXPECT_EQ(untouched[0], -1);
}

// Eigenvectors are the rows of the output. The one for 1 is (1, -1) / sqrt(2), whose elements sum
// to 0, so its sign is left open; the one for 3 is checked with its sign.
TEST(JacobiEigenvalue, TwoByTwoWorkedValues) {
  float a[] = {2, 1, 1, 2}, values[2], vectors[4];
  vek::JacobiEigenvalue(a, 2, 1e-6f, 10, values, vectors, nullptr);
  EXPECT_NEAR(values[0], 1.0f, 1e-5f);
  EXPECT_NEAR(values[1], 3.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(vectors[0]), 0.70710678f, 1e-5f);
  EXPECT_NEAR(vectors[0], -vectors[1], 1e-5f);
  EXPECT_NEAR(vectors[2], 0.70710678f, 1e-5f);
  EXPECT_NEAR(vectors[3], 0.70710678f, 1e-5f);

  float b[] = {3, 1, 1, 1}, bv[2], bvec[4];
  vek::JacobiEigenvalue(b, 2, 1e-6f, 10, bv, bvec, nullptr);
  // Trace 4 and determinant 2 give x^2 - 4x + 2 = 0, hence 2 - sqrt(2) and 2 + sqrt(2). Taking min
  // and max avoids relying on the order of the output.
  EXPECT_NEAR(std::min(bv[0], bv[1]), 2.0f - std::sqrt(2.0f), 1e-4f);
  EXPECT_NEAR(std::max(bv[0], bv[1]), 2.0f + std::sqrt(2.0f), 1e-4f);
}

TEST(JacobiEigenvalue, KnownSymmetricMatricesSatisfyAvEqualsLambdaV) {
  const float s2 = std::sqrt(2.0f);
  struct Case {
    int n;
    std::vector<float> a;
    std::vector<float> eigen;  // sorted
  } cases[] = {
      {3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, {2 - s2, 2, 2 + s2}},
      {3, {4, 0, 0, 0, -2, 0, 0, 0, 1}, {-2, 1, 4}},  // already diagonal: no rotation
      {4, {4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4},
       {4 - 2 * std::cos(3.14159265f / 5), 4 - 2 * std::cos(2 * 3.14159265f / 5), 4 + 2 * std::cos(2 * 3.14159265f / 5),
        4 + 2 * std::cos(3.14159265f / 5)}},
  };
  for (const Case& c : cases) {
    const int n = c.n;
    // The solver works on a copy because the products below need the original matrix.
    std::vector<float> work = c.a, values(n), vectors(n * n);
    vek::JacobiEigenvalue(work.data(), n, 1e-7f, 100, values.data(), vectors.data(), nullptr);
    // Only this copy is sorted; values itself must keep its order, since values[k] belongs to row
    // k of vectors.
    std::vector<float> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) EXPECT_NEAR(sorted[k], c.eigen[k], 1e-4f) << "n " << n << " #" << k;
    for (int k = 0; k < n; ++k) {
      float sum = 0, norm = 0;
      for (int i = 0; i < n; ++i) {
        float av = 0;
        for (int j = 0; j < n; ++j) av += c.a[i * n + j] * vectors[k * n + j];
        EXPECT_NEAR(av, values[k] * vectors[k * n + i], 1e-4f) << "n " << n << " vector " << k;
        sum += vectors[k * n + i];
        norm += vectors[k * n + i] * vectors[k * n + i];
      }
      // If v is an eigenvector, so is -v; a non-negative element sum settles which of the two is
      // returned.
      EXPECT_GE(sum, 0.0f) << "vector " << k << " not signed to a non-negative sum";
      EXPECT_NEAR(norm, 1.0f, 1e-5f);
    }
  }
}

TEST(JacobiEigenvalue, NoRotationAndOneByOne) {
  float a[] = {5, 2, 2, 7}, values[2], vectors[4];
  // With an iteration limit of 0 nothing is rotated: the diagonal comes back as the eigenvalues
  // and the identity as the vectors, although the off-diagonal 2 is still there.
  vek::JacobiEigenvalue(a, 2, 1e-6f, 0, values, vectors, nullptr);
  EXPECT_EQ(values[0], 5);
  EXPECT_EQ(values[1], 7);
  const float identity[] = {1, 0, 0, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vectors[i], identity[i]);

  float single[] = {-3}, value[] = {0}, vector[] = {0};
  vek::JacobiEigenvalue(single, 1, 1e-6f, 10, value, vector, nullptr);
  EXPECT_EQ(value[0], -3);
  EXPECT_EQ(vector[0], 1);
}

}  // namespace
