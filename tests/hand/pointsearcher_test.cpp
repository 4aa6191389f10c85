#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "framework/veklibstatics.h"
#include "support/handfixtures.h"
#include "support/logcapture.h"
#include "vek/vekpointsearcher.h"

namespace {

using vek::HandKeyPoints;
using vek::HandMap;
using vek::HandPoint;
using vek::test::MapFromText;

constexpr HandPoint kAbsent(-1, -1);

struct FinderCase {
  const char* name;
  std::vector<std::string> map;
  int confirm, fill, margin;
  vek::VEKRect_ rect;               // top, left, width, height
  std::vector<std::string> region;  // the chosen region's cells; empty: every '#' of map
  HandPoint qheart, barycenter, finger;
  bool edge_log;  // "the edge points list is nil"
};

void PrintTo(const FinderCase& c, std::ostream* os) { *os << c.name; }

std::vector<HandPoint> Cells(const std::vector<std::string>& rows) {
  std::vector<HandPoint> cells;
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int c = 0; c < static_cast<int>(rows[r].size()); ++c) {
      if (rows[r][c] == '#') cells.push_back(HandPoint(r, c));
    }
  }
  return cells;
}

HandPoint Named(const HandKeyPoints& points, const char* name) {
  auto it = points.find(name);
  return it == points.end() ? kAbsent : it->second;
}

class FinderTable : public testing::TestWithParam<FinderCase> {};

TEST_P(FinderTable, RectangleRegionAndNamedPoints) {
  const FinderCase& c = GetParam();
  HandMap map = MapFromText(c.map);
  std::vector<HandPoint> points;
  HandKeyPoints key_points;
  vek::test::LogCapture log;
  vek::VEKRect_ rect;
  {
    vek::HandRegionFinder finder(map, c.confirm, c.fill, c.margin, &points, &key_points);
    rect = finder.FindLargestRegion();
  }
  EXPECT_EQ(rect.top, c.rect.top);
  EXPECT_EQ(rect.left, c.rect.left);
  EXPECT_EQ(rect.width, c.rect.width);
  EXPECT_EQ(rect.height, c.rect.height);

  // Sorted by row; the order inside a row is free.
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(),
                             [](const HandPoint& a, const HandPoint& b) { return a.first < b.first; }));
  std::vector<HandPoint> sorted = points;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, Cells(c.region.empty() ? c.map : c.region));

  EXPECT_EQ(Named(key_points, "qheart"), c.qheart);
  EXPECT_EQ(Named(key_points, "barycenter"), c.barycenter);
  EXPECT_EQ(Named(key_points, "finger"), c.finger);
  EXPECT_EQ(log.Has("FingerPointSearcher", 0, "the edge points list is nil"), c.edge_log) << log.Dump();
  EXPECT_TRUE(vek::PointSearcherRegistry().empty());
}

const std::vector<std::string> kHoleMap = {"..........", "..........", "..######..", "..#.####..",
                                           "..######..", "..####....", "..........", ".........."};

INSTANTIATE_TEST_SUITE_P(
    Maps, FinderTable,
    testing::Values(
        // Fill size 3 closes the hole; then no edge cell stands out and "finger" is the middle of
        // the top row.
        FinderCase{"fill3ClosesTheHole",
                   kHoleMap,
                   3,
                   3,
                   0,
                   {2, 2, 6, 4},
                   {"..........", "..........", "..######..", "..######..", "..######..", "..####...."},
                   {2, 4},
                   {3, 4},
                   {2, 4},
                   false},
        // Fill sizes 1 and 0 close nothing; with the hole the right-hand corner cells stand out
        // (of the equal ones the later, on row 4).
        FinderCase{"fill1KeepsTheHole", kHoleMap, 3, 1, 0, {2, 2, 6, 4}, {}, {2, 4}, {3, 4}, {4, 7}, false},
        FinderCase{"fill0KeepsTheHole", kHoleMap, 3, 0, 0, {2, 2, 6, 4}, {}, {2, 4}, {3, 4}, {4, 7}, false},
        // The confirm step works in place: the gap's top cell turns 0 beside the row above, and so
        // does every gap cell below it. Of the two equal blocks the first found wins.
        FinderCase{"confirmInPlaceKeepsTheGap",
                   {"...........", "...........", "..###.###..", "..###.###..", "..###.###..", "...........",
                    "..........."},
                   3,
                   3,
                   0,
                   {2, 2, 3, 3},
                   {"...........", "...........", "..###......", "..###......", "..###......"},
                   {2, 3},
                   {3, 3},
                   {2, 3},
                   false},
        // Equal regions: the one met first in row-major order (its top row is higher) wins.
        FinderCase{"equalRegionsFirstFound",
                   {".............", "........###..", "..###...###..", "..###...###..", "..###........",
                    ".............", "............."},
                   3,
                   3,
                   0,
                   {1, 8, 3, 3},
                   {".............", "........###..", "........###..", "........###.."},
                   {1, 9},
                   {2, 9},
                   {1, 9},
                   false},
        // One cell, margin 3: a 3 x 3 rectangle around it, and at the border one that starts there.
        FinderCase{"oneCellMargin3",
                   {".........", ".........", "....#....", ".........", "........."},
                   3,
                   3,
                   3,
                   {1, 3, 3, 3},
                   {},
                   {2, 4},
                   {2, 4},
                   {2, 4},
                   false},
        FinderCase{"oneCellMargin3AtTheBorder", {"#........", ".........", "........."}, 3, 3, 3, {0, 0, 3, 3}, {},
                   {0, 0}, {0, 0}, {0, 0}, false},
        // A full map has no edge cell: "barycenter" is its centre, "finger" is missing.
        FinderCase{"fullMap", {"#####", "#####", "#####", "#####"}, 3, 3, 0, {0, 0, 5, 4}, {}, {0, 2}, {2, 2}, kAbsent,
                   true},
        // A thin finger on a palm: the farthest edge cell in the top 40 %.
        FinderCase{"thinFingerOnPalm",
                   {"............", "............", ".....#......", ".....#......", ".....#......", ".....#......",
                    "...#####....", "...#####....", "...#####....", "...#####....", "............", "............"},
                   3,
                   3,
                   0,
                   {2, 3, 5, 8},
                   {},
                   {3, 5},
                   {7, 5},
                   {2, 5},
                   false},
        // A finger pointing sideways from the top of the palm: the farthest cell, not the top row.
        FinderCase{"sidewaysFinger",
                   {"..............", "..............", "..#####.......", "..###########.", "..#####.......",
                    "..#####.......", "..#####.......", "..#####.......", "..............", ".............."},
                   3,
                   3,
                   0,
                   {2, 2, 11, 6},
                   {},
                   {2, 7},
                   {4, 5},
                   {3, 12},
                   false},
        // A round region: no edge cell stands out, "finger" is the centre of the top row.
        FinderCase{"roundRegion",
                   {".............", ".............", ".....###.....", "....#####....", "...#######...", "...#######...",
                    "...#######...", "....#####....", ".....###.....", ".............", "............."},
                   3,
                   3,
                   2,
                   {1, 2, 9, 9},
                   {},
                   {2, 6},
                   {5, 6},
                   {2, 6},
                   false},
        // No region: the margin still applies to the zero rectangle; the searchers see no cell.
        FinderCase{"noRegion", {"......", "......", "......"}, 3, 3, 3, {0, 0, 2, 2}, {}, {0, 0}, kAbsent, kAbsent,
                   false}),
    [](const testing::TestParamInfo<FinderCase>& info) { return std::string(info.param.name); });

// The fill and confirm steps exactly as the rules read, cell by cell in row-major order.
void ReferenceFillConfirm(HandMap& m, int fill_size, int confirm_size) {
  const int rows = static_cast<int>(m.size()), cols = static_cast<int>(m[0].size());
  auto any_in_window = [&](int r, int c, int radius, int value) {
    for (long long i = std::max<long long>(r - static_cast<long long>(radius), 0);
         i <= std::min<long long>(rows - 1, r + static_cast<long long>(radius)); ++i) {
      for (long long j = std::max<long long>(c - static_cast<long long>(radius), 0);
           j <= std::min<long long>(cols - 1, c + static_cast<long long>(radius)); ++j) {
        if (m[i][j] == value) return true;
      }
    }
    return false;
  };
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (m[r][c] == 0 && any_in_window(r, c, fill_size / 2, 1)) m[r][c] = 2;
    }
  }
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      if (m[r][c] == 2) m[r][c] = any_in_window(r, c, confirm_size / 2, 0) ? 0 : 1;
    }
  }
}

TEST(HandRegionFinder, FillAndConfirmFollowTheCellByCellRules) {
  std::mt19937 rng(7);
  const int sizes[] = {-3, 0, 1, 2, 3, 4, 5, 7, 30, INT_MAX};
  for (int trial = 0; trial < 300; ++trial) {
    const int rows = 1 + static_cast<int>(rng() % 23), cols = 1 + static_cast<int>(rng() % 29);
    const int density = static_cast<int>(rng() % 100);
    HandMap map(rows, std::vector<int>(cols));
    for (auto& row : map) {
      for (int& v : row) v = static_cast<int>(rng() % 100) < density ? 1 : 0;
    }
    const int fill = sizes[rng() % 10], confirm = sizes[rng() % 10];
    HandMap expected = map;
    ReferenceFillConfirm(expected, fill, confirm);
    std::vector<HandPoint> points;
    {
      vek::HandRegionFinder finder(map, confirm, fill, 0, &points, nullptr);
      finder.FindLargestRegion();
    }
    ASSERT_EQ(map, expected) << "trial " << trial << ", " << rows << "x" << cols << ", fill " << fill << ", confirm "
                             << confirm;
  }
}

TEST(HandRegionFinder, RegistryHoldsBothSearchersForOneFinderOnly) {
  HandMap map = MapFromText({"....", ".##.", "...."});
  std::vector<HandPoint> points;
  HandKeyPoints key_points;
  ASSERT_TRUE(vek::PointSearcherRegistry().empty());
  {
    vek::HandRegionFinder finder(map, 3, 3, 0, &points, &key_points);
    const std::list<vek::PointSearcher*>& registry = vek::PointSearcherRegistry();
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_NE(dynamic_cast<vek::QHeartPointSearcher*>(registry.front()), nullptr);
    EXPECT_NE(dynamic_cast<vek::FingerPointSearcher*>(registry.back()), nullptr);
    finder.FindLargestRegion();
  }
  EXPECT_TRUE(vek::PointSearcherRegistry().empty());
}

TEST(HandRegionFinder, NoRegionLeavesTheOwnersPointsAndNoKeyPointPointerRunsNoSearcher) {
  HandMap map = MapFromText({"....", "....", "...."});
  std::vector<HandPoint> points = {{7, 7}};
  vek::test::LogCapture log;
  {
    vek::HandRegionFinder finder(map, 3, 3, 0, &points, nullptr);
    finder.FindLargestRegion();
  }
  EXPECT_EQ(points, std::vector<HandPoint>({{7, 7}}));
  EXPECT_TRUE(log.Empty()) << log.Dump();
}

TEST(FingerPointSearcher, EmptyRegionAnswersNoBarycenter) {
  vek::FingerPointSearcher searcher;
  HandMap map = MapFromText({"...", "..."});
  HandKeyPoints key_points;
  HandPoint left(0, 0), top(0, 0), right(0, 0), bottom(0, 0);
  EXPECT_EQ(searcher.Search(map, {}, left, top, right, bottom, key_points), -1);
  EXPECT_EQ(Named(key_points, "barycenter"), kAbsent);
  EXPECT_EQ(key_points.count("finger"), 0u);
}

TEST(FingerPointSearcher, EdgePointsKeepTheRegionOrderAndClipTheWindow) {
  vek::FingerPointSearcher searcher;
  // A 3 x 3 block in the corner of a 4 x 4 map: cells against the map border see no outside cell,
  // so only the block's right column and bottom row are edges.
  HandMap map = MapFromText({"###.", "###.", "###.", "...."});
  std::vector<HandPoint> points = {{0, 2}, {0, 0}, {1, 1}, {2, 2}, {1, 0}};
  std::list<HandPoint> edges;
  searcher.FindEdgePoints(map, points, edges);
  EXPECT_EQ(std::vector<HandPoint>(edges.begin(), edges.end()), std::vector<HandPoint>({{0, 2}, {2, 2}}));
}

}  // namespace
