// The hand-region finder and its point searchers.
#include "vek/vekpointsearcher.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/veklibstatics.h"
#include "vek/veksystematic.h"
#include "vekcore/vekcore_log.h"

namespace vek {

namespace {
constexpr char kSource[] = "pointsearcher";

// Rows lo..hi of a window of radius r around i, clipped to 0..n-1 (empty when lo > hi). In 64
// bits: radii come from configuration files.
inline void WindowRange(int i, int r, int n, int64_t* lo, int64_t* hi) {
  *lo = std::max<int64_t>(int64_t{i} - r, 0);
  *hi = std::min<int64_t>(int64_t{i} + r, int64_t{n} - 1);
}
}  // namespace

// ---- point searchers ----

PointSearcher::~PointSearcher() = default;

int QHeartPointSearcher::Search(const HandMap&, const std::vector<HandPoint>&, HandPoint& leftmost, HandPoint top,
                                HandPoint& rightmost, HandPoint& bottom, HandKeyPoints& key_points) {
  const int row = static_cast<int>((bottom.first - top.first) * 0.15 + top.first);
  const int column = (leftmost.second + rightmost.second) / 2;
  key_points["qheart"] = HandPoint(row, column);
  return 0;
}

void FingerPointSearcher::FindEdgePoints(const HandMap& map, const std::vector<HandPoint>& points,
                                         std::list<HandPoint>& edges) {
  const int rows = static_cast<int>(map.size());
  for (const HandPoint& p : points) {
    bool edge = false;
    for (int r = std::max(p.first - 1, 0); r <= std::min(p.first + 1, rows - 1) && !edge; ++r) {
      const int columns = static_cast<int>(map[r].size());
      for (int c = std::max(p.second - 1, 0); c <= std::min(p.second + 1, columns - 1); ++c) {
        if ((r != p.first || c != p.second) && map[r][c] == 0) {
          edge = true;
          break;
        }
      }
    }
    if (edge) edges.push_back(p);
  }
}

int FingerPointSearcher::Search(const HandMap& map, const std::vector<HandPoint>& points, HandPoint&, HandPoint top,
                                HandPoint&, HandPoint& bottom, HandKeyPoints& key_points) {
  const size_t n = points.size();
  if (n == 0) {
    // No region: no mean to take, and nothing to divide by.
    key_points["barycenter"] = HandPoint(-1, -1);
    return -1;
  }
  int64_t row_sum = 0, column_sum = 0;
  for (const HandPoint& p : points) {
    row_sum += p.first;
    column_sum += p.second;
  }
  const int mean_row = static_cast<int>(roundf(static_cast<float>(row_sum) / static_cast<float>(n)));
  const int mean_column = static_cast<int>(roundf(static_cast<float>(column_sum) / static_cast<float>(n)));
  key_points["barycenter"] = HandPoint(mean_row, mean_column);

  std::list<HandPoint> edges;
  FindEdgePoints(map, points, edges);
  if (edges.empty()) {
    VEKLOG(VEK_LOG_DEBUG, "FingerPointSearcher", kSource, "the edge points list is nil");
    return -1;
  }

  const int reach = static_cast<int>(std::ceil((bottom.first - top.first) * 0.4));
  HandPoint best(-1, -1);
  int64_t best_distance = 0, sum = 0;
  for (const HandPoint& e : edges) {
    const int64_t dr = e.first - mean_row, dc = e.second - mean_column;
    const int64_t d = dr * dr + dc * dc;
    sum += d;
    if (d >= best_distance && e.first - top.first <= reach) {
      best = e;
      best_distance = d;
    }
  }
  const float rms = sqrtf(static_cast<float>(sum / static_cast<int64_t>(edges.size())));
  const int far = static_cast<int>(sqrtf(static_cast<float>(best_distance)));
  if (far >= rms * 1.4) {
    key_points["finger"] = best;
    return 0;
  }

  // No edge cell stands out: the middle of the edge cells on the top row.
  int64_t top_columns = 0, top_count = 0;
  for (const HandPoint& e : edges) {
    if (e.first == top.first) {
      top_columns += e.second;
      ++top_count;
    }
  }
  if (top_count > 0) best = HandPoint(top.first, static_cast<int>(top_columns / top_count));
  if (best.first >= 0 && best.second >= 0) key_points["finger"] = best;
  return 0;
}

// ---- hand-region finder ----

HandRegionFinder::HandRegionFinder(HandMap& map, int confirm_size, int fill_size, int margin,
                                   std::vector<HandPoint>* points, HandKeyPoints* key_points)
    : registry_lock_(PointSearcherRegistryLock()),
      map_(map),
      confirm_size_(confirm_size),
      fill_size_(fill_size),
      margin_(margin),
      points_(points),
      key_points_(key_points) {
  std::list<PointSearcher*>& registry = PointSearcherRegistry();
  if (registry.empty()) {
    registry.push_back(new QHeartPointSearcher());
    registry.push_back(new FingerPointSearcher());
  }
}

HandRegionFinder::~HandRegionFinder() {
  void* cells = visited_cells_;
  void* row_array = visited_rows_;
  VEKFree(&cells, nullptr);
  VEKFree(&row_array, nullptr);
  std::list<PointSearcher*>& registry = PointSearcherRegistry();
  for (PointSearcher* searcher : registry) delete searcher;
  registry.clear();
}

bool HandRegionFinder::HasValueNear(const HandMap& map, int value, int row, int column, int radius) const {
  int64_t r0, r1, c0, c1;
  WindowRange(row, radius, static_cast<int>(map.size()), &r0, &r1);
  for (int64_t r = r0; r <= r1; ++r) {
    WindowRange(column, radius, static_cast<int>(map[r].size()), &c0, &c1);
    for (int64_t c = c0; c <= c1; ++c) {
      if (map[r][c] == value) return true;
    }
  }
  return false;
}

namespace {

// PushNeighbour without the bounds test: the visited map's border is marked, so a cell outside
// the map is never queued and its map cell never read.
inline void QueueCell(int row, int column, int* const* map_rows, int* const* visited, std::vector<HandPoint>& queue) {
  int& seen = visited[row][column];
  if (seen != 0 || map_rows[row][column] == 0) return;
  seen = 1;
  queue.push_back(HandPoint(row, column));
}

}  // namespace

void HandRegionFinder::PushNeighbour(int row, int column, std::vector<HandPoint>& queue) {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) return;
  QueueCell(row, column, map_rows_.data(), visited_, queue);
}

void HandRegionFinder::FillGaps() {
  filled_rows_.assign(rows_, 0);
  const int radius = fill_size_ / 2;
  if (radius < 1) return;  // the window is the cell itself, which is 0

  // A 0 becomes 2 when a 1 lies within radius: the same answer as HasValueNear(map, 1, ...) at
  // every cell, from counts of 1s per column over the window's rows and prefix sums along the
  // row. Turning 0 into 2 changes no count of 1s, so the order of the cells does not matter.
  window_bounds_.resize(2 * static_cast<size_t>(columns_));
  int* lo = window_bounds_.data();
  int* hi = lo + columns_;
  for (int c = 0; c < columns_; ++c) {
    int64_t first, last;
    WindowRange(c, radius, columns_, &first, &last);
    lo[c] = static_cast<int>(first);
    hi[c] = static_cast<int>(last) + 1;
  }
  window_counts_.assign(2 * static_cast<size_t>(columns_) + 1, 0);
  int* counts = window_counts_.data();
  int* prefix = counts + columns_;  // columns_ + 1 entries
  auto add_row = [&](int64_t r, int sign) {
    if (r < 0 || r >= rows_) return;
    const int* row = map_rows_[r];
    for (int c = 0; c < columns_; ++c) counts[c] += sign * (row[c] == 1);
  };
  for (int64_t r = 0; r <= std::min<int64_t>(radius, rows_ - 1); ++r) add_row(r, 1);
  for (int r = 0; r < rows_; ++r) {
    if (r > 0) {
      add_row(int64_t{r} + radius, 1);
      add_row(int64_t{r} - radius - 1, -1);
    }
    prefix[0] = 0;
    for (int c = 0; c < columns_; ++c) prefix[c + 1] = prefix[c] + counts[c];
    int* row = map_rows_[r];
    unsigned char filled = 0;
    for (int c = 0; c < columns_; ++c) {
      if (row[c] == 0 && prefix[hi[c]] > prefix[lo[c]]) {
        row[c] = 2;
        filled = 1;
      }
    }
    filled_rows_[r] = filled;
  }
}

// In place, in row-major order: a 2 becomes 0 when its window of radius confirm_size / 2 holds a 0
// at the time it is decided (cells decided before it count with their new value, undecided 2s as
// non-zero), else 1. Counts of 0s per column over the window's rows follow every decision; along
// a row a running sum over a zero-padded copy of the counts needs no clipping.
void HandRegionFinder::ConfirmFill() {
  const int radius = confirm_size_ / 2;
  if (radius < 1) {
    // The window holds no 0: at most the cell itself, a 2.
    for (int r = 0; r < rows_; ++r) {
      if (!filled_rows_[r]) continue;
      int* row = map_rows_[r];
      for (int c = 0; c < columns_; ++c) {
        if (row[c] == 2) row[c] = 1;
      }
    }
    return;
  }
  // A window wider than the row reaches the same columns as one of the row's width.
  const int pad = static_cast<int>(std::min<int64_t>(radius, columns_));
  window_counts_.assign(static_cast<size_t>(columns_) + 2 * static_cast<size_t>(pad), 0);
  int* zeros = window_counts_.data() + pad;  // zeros[-pad .. columns_ + pad - 1]
  auto add_row = [&](int64_t r, int sign) {
    if (r < 0 || r >= rows_) return;
    const int* row = map_rows_[r];
    for (int c = 0; c < columns_; ++c) zeros[c] += sign * (row[c] == 0);
  };
  for (int64_t r = 0; r <= std::min<int64_t>(radius, rows_ - 1); ++r) add_row(r, 1);
  for (int r = 0; r < rows_; ++r) {
    if (r > 0) {
      add_row(int64_t{r} + radius, 1);
      add_row(int64_t{r} - radius - 1, -1);
    }
    if (!filled_rows_[r]) continue;  // no 2 to decide on this row
    int* row = map_rows_[r];
    int64_t window = 0;
    for (int c = -pad; c <= pad; ++c) window += zeros[c];
    for (int c = 0; c < columns_; ++c) {
      if (c > 0) window += zeros[c + pad] - zeros[c - pad - 1];
      if (row[c] != 2) continue;
      if (window > 0) {
        row[c] = 0;
        ++zeros[c];  // this row stays in the window of the cells still to come
        ++window;
      } else {
        row[c] = 1;
      }
    }
  }
}

bool HandRegionFinder::TakeVisitedMap() {
  const int64_t stride = int64_t{columns_} + 2;
  const int64_t cells = (int64_t{rows_} + 2) * stride;
  if (cells * static_cast<int64_t>(sizeof(int)) > INT_MAX ||
      (int64_t{rows_} + 2) * static_cast<int64_t>(sizeof(int*)) > INT_MAX) {
    return false;
  }
  visited_cells_ = static_cast<int*>(VEKMalloc(static_cast<int>(cells * sizeof(int)), nullptr));
  visited_rows_ = static_cast<int**>(VEKMalloc(static_cast<int>((rows_ + 2) * sizeof(int*)), nullptr));
  if (visited_cells_ == nullptr || visited_rows_ == nullptr) return false;
  // The border around the map counts as visited.
  std::fill(visited_cells_, visited_cells_ + stride, 1);
  std::fill(visited_cells_ + (rows_ + 1) * stride, visited_cells_ + cells, 1);
  for (int r = -1; r <= rows_; ++r) {
    int* row = visited_cells_ + (r + 1) * stride;
    if (r >= 0 && r < rows_) {
      row[0] = 1;
      std::memset(row + 1, 0, static_cast<size_t>(columns_) * sizeof(int));
      row[columns_ + 1] = 1;
    }
    visited_rows_[r + 1] = row + 1;
  }
  visited_ = visited_rows_ + 1;
  return true;
}

void HandRegionFinder::GrowRegion(VEKRect_& rect, int row, int column, HandPoint& top, HandPoint& bottom,
                                  HandPoint& leftmost, HandPoint& rightmost, std::vector<HandPoint>& points) {
  // Each cell is queued once per finder (the visited map), so the cells of this region are the
  // queue's entries from here on, in the order they leave it.
  const size_t first = queue_.size();
  int min_row = INT_MAX, min_column = INT_MAX, max_row = 0, max_column = 0;
  PushNeighbour(row, column, queue_);
  int* const* map_rows = map_rows_.data();
  int* const* visited = visited_;
  for (size_t head = first; head < queue_.size(); ++head) {
    const HandPoint p = queue_[head];
    if (p.first < top.first) top = p;
    if (bottom.first < p.first) bottom = p;
    min_row = std::min(min_row, p.first);
    min_column = std::min(min_column, p.second);
    max_row = std::max(max_row, p.first);
    max_column = std::max(max_column, p.second);
    // The eight neighbours in PushNeighbour's order; the visited border keeps them in the map.
    const int r = p.first, c = p.second;
    QueueCell(r - 1, c, map_rows, visited, queue_);
    QueueCell(r - 1, c - 1, map_rows, visited, queue_);
    QueueCell(r - 1, c + 1, map_rows, visited, queue_);
    QueueCell(r + 1, c, map_rows, visited, queue_);
    QueueCell(r + 1, c - 1, map_rows, visited, queue_);
    QueueCell(r + 1, c + 1, map_rows, visited, queue_);
    QueueCell(r, c - 1, map_rows, visited, queue_);
    QueueCell(r, c + 1, map_rows, visited, queue_);
  }

  // Sorted by row with a counting sort (stable: inside a row the cells keep their queue order).
  const size_t count = queue_.size() - first;
  points.resize(count);
  if (count > 0) {
    row_counts_.assign(static_cast<size_t>(max_row - min_row) + 2, 0);
    for (size_t i = first; i < queue_.size(); ++i) ++row_counts_[queue_[i].first - min_row + 1];
    for (size_t k = 1; k < row_counts_.size(); ++k) row_counts_[k] += row_counts_[k - 1];
    for (size_t i = first; i < queue_.size(); ++i) points[row_counts_[queue_[i].first - min_row]++] = queue_[i];
  }

  // Leftmost and rightmost cells of the top quarter of the region.
  const int limit = static_cast<int>((bottom.first - top.first) * 0.25 + top.first);
  for (const HandPoint& p : points) {
    if (p.first > limit) break;
    if (p.second < leftmost.second) leftmost = p;
    if (rightmost.second < p.second) rightmost = p;
  }
  rect = {min_row, min_column, max_column - min_column + 1, max_row - min_row + 1};
}

VEKRect_ HandRegionFinder::FindLargestRegion() {
  VEKRect_ result = {0, 0, 0, 0};
  rows_ = static_cast<int>(std::min<size_t>(map_.size(), INT_MAX));
  columns_ = rows_ > 0 ? static_cast<int>(std::min<size_t>(map_[0].size(), INT_MAX)) : 0;
  for (const std::vector<int>& row : map_) {
    if (static_cast<int64_t>(row.size()) != columns_) columns_ = 0;  // ragged maps hold no region
  }
  if (rows_ == 0 || columns_ == 0) {
    if (key_points_ != nullptr) key_points_->clear();
    return result;
  }

  map_rows_.resize(rows_);
  for (int r = 0; r < rows_; ++r) map_rows_[r] = map_[r].data();
  FillGaps();
  ConfirmFill();
  if (!TakeVisitedMap()) {
    if (key_points_ != nullptr) key_points_->clear();
    return result;
  }

  queue_.clear();
  queue_.reserve(static_cast<size_t>(rows_) * columns_);
  size_t best_count = 0;
  HandPoint best_left(0, 0), best_top(0, 0), best_right(0, 0), best_bottom(0, 0);
  for (int r = 0; r < rows_; ++r) {
    const int* map_row = map_rows_[r];
    const int* visited_row = visited_[r];
    for (int c = 0; c < columns_; ++c) {
      if (map_row[c] == 0 || visited_row[c] != 0) continue;
      HandPoint top(rows_, 0), bottom(0, 0), leftmost(0, columns_), rightmost(0, 0);
      VEKRect_ rect;
      GrowRegion(rect, r, c, top, bottom, leftmost, rightmost, region_);
      if (region_.size() > best_count) {
        best_count = region_.size();
        result = rect;
        best_left = leftmost;
        best_top = top;
        best_right = rightmost;
        best_bottom = bottom;
        if (points_ != nullptr) points_->swap(region_);
      }
    }
  }

  if (key_points_ != nullptr) {
    key_points_->clear();
    static const std::vector<HandPoint> kNoPoints;
    const std::vector<HandPoint>& points = points_ != nullptr ? *points_ : kNoPoints;
    for (PointSearcher* searcher : PointSearcherRegistry()) {
      searcher->Search(map_, points, best_left, best_top, best_right, best_bottom, *key_points_);
    }
  }

  // In 64 bits: the margin comes from a configuration file.
  const int64_t m = margin_ / 2;
  int64_t left = result.left - m, width = result.width + 2 * m;
  if (left <= 0) left = 0;
  if (left + width >= columns_) width = columns_ - left;
  int64_t top = result.top - m, height = result.height + 2 * m;
  if (top <= 0) top = 0;
  if (top + height >= rows_) height = rows_ - top;
  auto to_int = [](int64_t v) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); };
  result = {to_int(top), to_int(left), to_int(width), to_int(height)};
  return result;
}

}  // namespace vek
