// Public image functions: connected components.
#include "vek/vekfunc.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "imgproc/vekdispatch.h"
#include "imgproc/vekfilters_inl.h"
#include "imgproc/vekimgproc.h"
#include "vek/vekbusiness.h"
#include "vekcore/vekcore_log.h"

namespace vek {

// ---- Connected components ----

namespace {

// Union-find over provisional labels; a set's root is its smallest label, so roots keep the raster
// order of the components' first pixels. Finds compress the path they walk.
inline int FindRoot(int* parent, int i) {
  int root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const int next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

inline void Unite(int* parent, int a, int b) {
  const int ra = FindRoot(parent, a), rb = FindRoot(parent, b);
  if (ra < rb) {
    parent[rb] = ra;
  } else if (rb < ra) {
    parent[ra] = rb;
  }
}

}  // namespace

std::vector<LabelInfo> ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect,
                                             VEKBusinessMemPool* pool) {
  std::vector<LabelInfo> result;
  ConnectivityDetection(mask, labels, w, h, with_rect, pool, &result);
  return result;
}

void ConnectivityDetection(unsigned char* mask, int* labels, int w, int h, bool with_rect, VEKBusinessMemPool* pool,
                           std::vector<LabelInfo>* components) {
  std::vector<LabelInfo>& result = *components;
  result.clear();
  if (w <= 0 || h <= 0) return;
  // A provisional label starts only at a run of a row, and runs are at least one pixel apart.
  const int max_labels = h * ((w + 1) / 2) + 1;
  int* parent = static_cast<int*>(VEKMalloc(max_labels * static_cast<int>(sizeof(int)), pool));
  if (parent == nullptr) {
    std::memset(labels, 0, sizeof(int) * static_cast<size_t>(w) * h);
    return;
  }

  // First pass: provisional labels into labels; a pixel continues its left neighbour's run, else
  // takes the label above, else opens a new one. Sets meet where a run touches a second label
  // above; when the pixel up-left is foreground too, that meeting has already been recorded.
  int next = 1;
  parent[0] = 0;
  for (int y = 0; y < h; ++y) {
    const unsigned char* m = mask + static_cast<size_t>(y) * w;
    int* row = labels + static_cast<size_t>(y) * w;
    const int* up = y > 0 ? row - w : nullptr;
    for (int x = 0; x < w; ++x) {
      if (m[x] != 1) {
        row[x] = 0;
        continue;
      }
      const int left = x > 0 ? row[x - 1] : 0;
      const int above = up != nullptr ? up[x] : 0;
      if (left != 0) {
        row[x] = left;
        if (above != 0 && above != left && up[x - 1] == 0) Unite(parent, above, left);
      } else if (above != 0) {
        row[x] = above;
      } else {
        parent[next] = next;
        row[x] = next++;
      }
    }
  }

  // Provisional labels to final ones: roots are numbered in ascending order, every other label takes
  // its parent's number (its parent is smaller, so already numbered).
  int count = 0;
  for (int i = 1; i < next; ++i) parent[i] = parent[i] == i ? ++count : parent[parent[i]];

  result.resize(count);
  for (int i = 0; i < count; ++i) result[i] = LabelInfo{0, i + 1, VEKRect_{h, w, -1, -1}};
  // Second pass, run by run: every pixel of a run carries the same provisional label.
  for (int y = 0; y < h; ++y) {
    int* row = labels + static_cast<size_t>(y) * w;
    int x = 0;
    while (x < w) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int provisional = row[x], label = parent[provisional];
      const int start = x;
      while (x < w && row[x] == provisional) row[x++] = label;
      LabelInfo& info = result[label - 1];
      info.pixel_count += x - start;
      VEKRect_& r = info.rect;  // top / left hold the smallest row / column, width / height the largest
      r.top = std::min(r.top, y);
      r.left = std::min(r.left, start);
      r.width = std::max(r.width, x - 1);
      r.height = std::max(r.height, y);
    }
  }
  for (LabelInfo& info : result) {
    VEKRect_& r = info.rect;
    r = with_rect ? VEKRect_{r.top, r.left, r.width - r.left + 1, r.height - r.top + 1} : VEKRect_{0, 0, 0, 0};
  }
  VEKFreeT(parent, pool);
}

}  // namespace vek
