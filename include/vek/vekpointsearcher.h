// The hand-region finder and its point searchers. The finder turns a noisy 0/1 hand map into one
// hand: it closes small gaps, keeps the largest 8-connected region, reports its rectangle (grown by
// a margin), its cells and its extreme cells, and lets the point searchers name key points in it.
// Coordinates are map cells as (row, column) pairs.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vek/vekimgdef.h"

namespace vek {

using HandPoint = std::pair<int, int>;  // (row, column)
using HandMap = std::vector<std::vector<int>>;
using HandKeyPoints = std::map<std::string, HandPoint>;

// A searcher names key points of a region: (map, region cells, leftmost, top, rightmost and
// bottom cells, key points out). Answers 0 when done, -1 when it found nothing.
class VEK_API PointSearcher {
 public:
  virtual ~PointSearcher();
  virtual int Search(const HandMap& map, const std::vector<HandPoint>& points, HandPoint& leftmost, HandPoint top,
                     HandPoint& rightmost, HandPoint& bottom, HandKeyPoints& key_points) = 0;
};

// "qheart": on the centre line between leftmost and rightmost, 15 % of the height below the top.
class VEK_API QHeartPointSearcher : public PointSearcher {
 public:
  int Search(const HandMap& map, const std::vector<HandPoint>& points, HandPoint& leftmost, HandPoint top,
             HandPoint& rightmost, HandPoint& bottom, HandKeyPoints& key_points) override;
};

// "barycenter" (the mean cell) and "finger" (the fingertip: the edge cell farthest from the
// barycenter in the top 40 % of the region, or the middle of the top row when no edge cell stands
// out). An empty region answers "barycenter" (-1, -1) and -1.
class VEK_API FingerPointSearcher : public PointSearcher {
 public:
  int Search(const HandMap& map, const std::vector<HandPoint>& points, HandPoint& leftmost, HandPoint top,
             HandPoint& rightmost, HandPoint& bottom, HandKeyPoints& key_points) override;
  // The cells of points (in their order) with a 0 among their eight neighbours inside the map.
  void FindEdgePoints(const HandMap& map, const std::vector<HandPoint>& points, std::list<HandPoint>& edges);
};

// Lives for one search. The registry of point searchers is process-wide: a finder holds its lock
// from construction to destruction, fills it when it is empty and empties it when it goes.
class VEK_API HandRegionFinder {
 public:
  // map is changed in place (gaps filled). points receives the chosen region's cells sorted by
  // row; key_points (or null: no searcher runs) the searchers' points.
  HandRegionFinder(HandMap& map, int confirm_size, int fill_size, int margin, std::vector<HandPoint>* points,
                   HandKeyPoints* key_points);
  ~HandRegionFinder();
  HandRegionFinder(const HandRegionFinder&) = delete;
  HandRegionFinder& operator=(const HandRegionFinder&) = delete;

  // The whole search; answers the region's rectangle {top, left, width, height} in map cells,
  // grown by margin / 2 on every side, or zeros when the map has no region.
  VEKRect_ FindLargestRegion();

 private:
  friend struct HandRegionFinderPeer;

  // One region by breadth-first search from (row, column): its rectangle, cells and extremes.
  void GrowRegion(VEKRect_& rect, int row, int column, HandPoint& top, HandPoint& bottom, HandPoint& leftmost,
                  HandPoint& rightmost, std::vector<HandPoint>& points);
  // Whether a cell equal to value lies within radius of (row, column), the window clipped to the map.
  bool HasValueNear(const HandMap& map, int value, int row, int column, int radius) const;
  // Queues a non-zero cell that no region has queued yet.
  void PushNeighbour(int row, int column, std::vector<HandPoint>& queue);

  void FillGaps();
  void ConfirmFill();
  bool TakeVisitedMap();

  std::unique_lock<std::mutex> registry_lock_;
  HandMap& map_;
  int rows_ = 0;
  int columns_ = 0;
  int confirm_size_;
  int fill_size_;
  int margin_;
  std::vector<HandPoint>* points_;
  HandKeyPoints* key_points_;
  int** visited_rows_ = nullptr;  // a row pointer per map row and per border row
  int** visited_ = nullptr;       // visited_rows_ + 1: row -1 and row rows_ are the border
  int* visited_cells_ = nullptr;  // the map's cells with a border of visited cells around them
  std::vector<int*> map_rows_;
  std::vector<HandPoint> queue_;     // every cell queued by this finder, in queue order
  std::vector<HandPoint> region_;    // cells of the region being grown, sorted by row
  std::vector<int> row_counts_;      // counting sort of a region's cells by row
  std::vector<int> window_counts_;   // per-column window sums of the fill and confirm steps
  std::vector<int> window_bounds_;   // each column's window, clipped to the map
  std::vector<unsigned char> filled_rows_;  // rows where the fill step left a 2
};

}  // namespace vek
