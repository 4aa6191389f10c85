// Connected components: small masks drawn as text (holes, diagonals, a U, a single pixel, a full
// frame), a flood-fill reference on random masks, and a comb that once made labelling quadratic.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vek/vekfunc.h"
#include "vek/veksystematic.h"

namespace {

// Pixels are row-major, so (x, y) sits at bytes[y * w + x] and bytes must hold exactly w * h
// values. Only the value 1 counts as foreground; 0 and 255 are both background.
struct Mask {
  int w = 0, h = 0;
  std::vector<unsigned char> bytes;
};

// '#' is 1, '.' is 0, 'x' is 255 (background too).
Mask Draw(const std::vector<std::string>& rows) {
  // The width comes from the first row alone, so rows must hold at least one string and all
  // strings must have the same length; otherwise w * h and bytes.size() disagree and later
  // indexing goes astray.
  Mask m;
  m.h = static_cast<int>(rows.size());
  m.w = static_cast<int>(rows[0].size());
  for (const auto& r : rows) {
    for (char c : r) m.bytes.push_back(c == '#' ? 1 : c == 'x' ? 255 : 0);
  }
  return m;
}

// Flood fill from each unlabelled foreground pixel in raster order: labels and records as the
// function must produce them.
std::vector<vek::LabelInfo> Reference(const Mask& m, std::vector<int>& labels) {
  // Label 0 has two meanings during the fill: background, and foreground not reached yet. The byte
  // value tells them apart, so no separate visited array is needed.
  labels.assign(m.bytes.size(), 0);
  std::vector<vek::LabelInfo> out;
  std::vector<int> stack;
  // Raster order fixes the numbering: a component gets the next label, counting from 1, when its
  // topmost row's leftmost pixel is met.
  for (int start = 0; start < m.w * m.h; ++start) {
    if (m.bytes[start] != 1 || labels[start] != 0) continue;
    // The initialiser follows the field order count, label, then rect as top, left, width, height.
    // Top starts at h and left at w, one past the largest coordinate, so the first pixel replaces
    // both. The -1 sizes are overwritten after the fill.
    vek::LabelInfo info{0, static_cast<int>(out.size()) + 1, {m.h, m.w, -1, -1}};
    int max_x = -1, max_y = -1;
    stack.push_back(start);
    // Pixels are labelled when pushed, not when popped. A pixel reachable from two neighbours
    // therefore enters the stack once, which keeps pixel_count exact.
    labels[start] = info.label;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % m.w, y = i / m.w;
      ++info.pixel_count;
      info.rect.top = std::min(info.rect.top, y);
      info.rect.left = std::min(info.rect.left, x);
      max_x = std::max(max_x, x);
      max_y = std::max(max_y, y);
      // Only the four edge neighbours are visited, so pixels touching at a corner stay in separate
      // components.
      const int nx[] = {x - 1, x + 1, x, x}, ny[] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        // The range test has to come before the index is formed: x = -1 on row 1 would otherwise
        // give j = w - 1, the last pixel of row 0, and join the two sides of the image.
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= m.w || ny[k] >= m.h) continue;
        const int j = ny[k] * m.w + nx[k];
        if (m.bytes[j] == 1 && labels[j] == 0) {
          labels[j] = info.label;
          stack.push_back(j);
        }
      }
    }
    // The maxima are inclusive, hence the + 1: a shape spanning columns 0 to 3 has width 3 - 0 + 1
    // = 4.
    info.rect.width = max_x - info.rect.left + 1;
    info.rect.height = max_y - info.rect.top + 1;
    out.push_back(info);
  }
  return out;
}

// Compares the whole result with the flood fill: every label, then every record in order. A failed
// ASSERT leaves only this helper, so the calling test goes on to its next mask.
void ExpectSameAsReference(const Mask& m, const std::string& what) {
  std::vector<int> expected_labels;
  const std::vector<vek::LabelInfo> expected = Reference(m, expected_labels);
  // The filler -5 is never a reference label, so a pixel the function fails to write shows up as a
  // mismatch, background included.
  std::vector<int> labels(m.bytes.size(), -5);
  vek::VEKBusinessMemPool pool;
  // The cast is needed because the function takes a non-const source pointer.
  const std::vector<vek::LabelInfo> got =
      vek::ConnectivityDetection(const_cast<unsigned char*>(m.bytes.data()), labels.data(), m.w, m.h, true, &pool);
  // Scratch blocks taken from the pool must be back by the time the call returns.
  EXPECT_EQ(pool.BlocksInUse(), 0u) << what;
  ASSERT_EQ(labels, expected_labels) << what;
  // The sizes must match before the loop, which indexes expected by positions of got.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const vek::LabelInfo &g = got[i], &e = expected[i];
    EXPECT_EQ(g.label, e.label) << what << " #" << i;
    EXPECT_EQ(g.pixel_count, e.pixel_count) << what << " #" << i;
    EXPECT_EQ(g.rect.top, e.rect.top) << what << " #" << i;
    EXPECT_EQ(g.rect.left, e.rect.left) << what << " #" << i;
    EXPECT_EQ(g.rect.width, e.rect.width) << what << " #" << i;
    EXPECT_EQ(g.rect.height, e.rect.height) << what << " #" << i;
  }
}

TEST(ConnectivityDetection, DrawnMasks) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<vek::LabelInfo> expected;  // count, label, (top, left, width, height)
  } cases[] = {
      {"diagonal pixels are apart", {"#.", ".#"}, {{1, 1, {0, 0, 1, 1}}, {1, 2, {1, 1, 1, 1}}}},
      {"U joined at the bottom", {"#..#", "#..#", "####"}, {{8, 1, {0, 0, 4, 3}}}},
      {"ring with a blob in its hole",
       {"#####", "#...#", "#.#.#", "#...#", "#####"},
       {{16, 1, {0, 0, 5, 5}}, {1, 2, {2, 2, 1, 1}}}},
      {"single pixel", {"....", "..#.", "...."}, {{1, 1, {1, 2, 1, 1}}}},
      {"full frame", {"###", "###"}, {{6, 1, {0, 0, 3, 2}}}},
      {"255 is background", {"xx", "xx"}, {}},
      {"empty", {"...", "..."}, {}},
      {"labels follow the first pixel", {"...#", "#..#", "####"}, {{7, 1, {0, 0, 4, 3}}}},
  };
  for (const Case& c : cases) {
    Mask m = Draw(c.rows);
    std::vector<int> labels(m.bytes.size(), -1);
    // This call passes no pool, while ExpectSameAsReference below passes one, so each drawing runs
    // both ways.
    auto got = vek::ConnectivityDetection(m.bytes.data(), labels.data(), m.w, m.h, true, nullptr);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].pixel_count, c.expected[i].pixel_count) << c.name;
      EXPECT_EQ(got[i].label, c.expected[i].label) << c.name;
      EXPECT_EQ(got[i].rect.top, c.expected[i].rect.top) << c.name;
      EXPECT_EQ(got[i].rect.left, c.expected[i].rect.left) << c.name;
      EXPECT_EQ(got[i].rect.width, c.expected[i].rect.width) << c.name;
      EXPECT_EQ(got[i].rect.height, c.expected[i].rect.height) << c.name;
    }
    for (size_t i = 0; i < labels.size(); ++i) {
      // Labels start at -1, so a background pixel passes only if the function wrote 0 there.
      if (m.bytes[i] != 1) {
        EXPECT_EQ(labels[i], 0) << c.name << " pixel " << i;
      }
    }
    // The hand-written records above and the flood fill must agree on the same drawing, which also
    // keeps the reference itself honest.
    ExpectSameAsReference(m, c.name);
  }
}

TEST(ConnectivityDetection, WithoutRectanglesOnlyTheRectsAreZero) {
  // Three components of 2, 2 and 1 pixels. The first has width 2 and the last has top 2, so zeros
  // in the second result cannot be mistaken for computed rectangles.
  Mask m = Draw({"##.#", "...#", "#..."});
  std::vector<int> with(m.bytes.size()), without(m.bytes.size());
  auto a = vek::ConnectivityDetection(m.bytes.data(), with.data(), m.w, m.h, true, nullptr);
  auto b = vek::ConnectivityDetection(m.bytes.data(), without.data(), m.w, m.h, false, nullptr);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(with, without);
  for (size_t i = 0; i < b.size(); ++i) {
    EXPECT_EQ(b[i].pixel_count, a[i].pixel_count);
    EXPECT_EQ(b[i].label, a[i].label);
    EXPECT_EQ(b[i].rect.top, 0);
    EXPECT_EQ(b[i].rect.left, 0);
    EXPECT_EQ(b[i].rect.width, 0);
    EXPECT_EQ(b[i].rect.height, 0);
  }
}

TEST(ConnectivityDetection, RandomMasksMatchFloodFill) {
  // The fixed seed gives the same masks on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // One-pixel, one-row and one-column masks come first because they lack some neighbours
  // altogether.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {13, 7}, {64, 33}, {101, 57}};
  for (const auto& s : sizes) {
    for (int density : {10, 45, 55, 90}) {
      Mask m;
      m.w = s[0];
      m.h = s[1];
      for (int i = 0; i < m.w * m.h; ++i) m.bytes.push_back(static_cast<int>(rng() % 100) < density ? 1 : 0);
      ExpectSameAsReference(m, std::to_string(m.w) + "x" + std::to_string(m.h) + " density " + std::to_string(density));
    }
  }
  // A checkerboard: every foreground pixel its own component, the most labels a mask can open.
  Mask board;
  board.w = 31;
  board.h = 17;
  for (int y = 0; y < board.h; ++y) {
    // (0, 0) is foreground, so 31 x 17 = 527 pixels give 264 separate components.
    for (int x = 0; x < board.w; ++x) board.bytes.push_back((x + y) % 2 == 0 ? 1 : 0);
  }
  ExpectSameAsReference(board, "checkerboard");
}

TEST(ConnectivityDetection, CombJoinedAtTheBottomIsOneComponent) {
  // Teeth in every other column, joined only by the last row: each tooth opens its own label and
  // all of them meet at the bottom.
  const int w = 2001, h = 1500;
  Mask comb;
  comb.w = w;
  comb.h = h;
  comb.bytes.assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Even columns 0 to 2000 make 1001 teeth; the last row also fills the 1000 odd columns
      // between them.
      if (x % 2 == 0 || y == h - 1) comb.bytes[static_cast<size_t>(y) * w + x] = 1;
    }
  }
  std::vector<int> labels(comb.bytes.size());
  auto got = vek::ConnectivityDetection(comb.bytes.data(), labels.data(), w, h, true, nullptr);
  ASSERT_EQ(got.size(), 1u);
  // 1001 teeth of 1500 pixels plus the 1000 gap pixels of the last row make 1,502,500.
  EXPECT_EQ(got[0].pixel_count, 1001 * h + 1000);
  EXPECT_EQ(got[0].rect.width, w);
  EXPECT_EQ(got[0].rect.height, h);
  EXPECT_EQ(labels[w - 1], 1);  // the last tooth, though it opened label 1001
}

}  // namespace
