// Decoding shared by both SSD detectors.
#include <algorithm>
#include <cmath>
#include <string>

#include "detection/vekdetection_common.h"
#include "vek/vekfunc.h"
#include "vek/vekobjectdetection.h"

namespace vek {

namespace {

float Clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

// Takes a node from spare when there is one and allocates only when spare is empty, so repeated
// frames reuse the nodes that Drop and ClearResults put there.
void VEKSSDDecoder::Append(std::list<VEKSSDBox_>& to, const VEKSSDBox_& box) {
  if (spare.empty()) {
    to.push_back(box);
  } else {
    to.splice(to.end(), spare, spare.begin());
    to.back() = box;
  }
}

// The node moves to spare instead of being freed. The iterator stays valid but now walks spare, so
// a caller that loops over from must fetch the next position before this call.
void VEKSSDDecoder::Drop(std::list<VEKSSDBox_>& from, std::list<VEKSSDBox_>::iterator it) {
  spare.splice(spare.end(), from, it);
}

// Whole lists are spliced, so no box is copied and no node is freed; both lists are empty
// afterwards.
void VEKSSDDecoder::ClearResults() {
  spare.splice(spare.end(), results);
  spare.splice(spare.end(), detections);
}

// Writes three priors per grid cell. Entries from slot onwards are overwritten first, and the list
// grows only once slot reaches its end, so one slot carried through successive layers refills an
// existing list in order. push_back leaves slot at end(), because a list's end iterator stays
// valid.
void VEKSSDDecoder::PutLayerPriors(int k, double g0, double g1, float scale, std::list<VEKRectF_>& priors,
                                   std::list<VEKRectF_>::iterator& slot) const {
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  const float step0 = static_cast<float>(1.0 / g0), step1 = static_cast<float>(1.0 / g1);
  // Half a step moves a prior to the centre of its cell: with g0 = 10 the step is 0.1 and the
  // offset 0.05, so row 3 is centred at 0.35.
  const float off0 = static_cast<float>(static_cast<double>(step0) * 0.5);
  const float off1 = static_cast<float>(static_cast<double>(step1) * 0.5);
  // The grid size may be fractional, and the comparison in double then adds a last partial row: g0
  // = 2.5 gives rows 0, 1 and 2, with centres 0.2, 0.6 and 1.0.
  for (int i = 0; static_cast<double>(i) < g0; ++i) {
    for (int j = 0; static_cast<double>(j) < g1; ++j) {
      for (int a = 0; a < 3; ++a) {
        // Layer k owns the entries 3k to 3k + 2, so layer 2 reads 6, 7 and 8; aspects must hold at
        // least three pairs for each layer used.
        const std::vector<float>& aspect = aspects[static_cast<size_t>(3 * k + a)];
        const VEKRectF_ prior = {clamp01(static_cast<float>(i) * step0 + off0),
                                 clamp01(static_cast<float>(j) * step1 + off1), clamp01(scale * aspect[0]),
                                 clamp01(scale * aspect[1])};
        if (slot != priors.end()) {
          *slot++ = prior;
        } else {
          priors.push_back(prior);
        }
      }
    }
  }
}

// loc must hold four floats per prior, in the order of the list. The top and left of a prior are
// its centre, while those of an output box are its corner; both are fractions of the input size.
void VEKSSDDecoder::PriorBoxDecode(const std::list<VEKRectF_>& priors, const float* loc,
                                   std::vector<VEKRectF_>& out) const {
  out.resize(priors.size());
  size_t i = 0;
  for (const VEKRectF_& prior : priors) {
    const float cy = prior.top, cx = prior.left, pw = prior.width, ph = prior.height;
    const float* r = loc + 4 * i;  // dx, dy, dw, dh
    // The size offsets are logarithmic: 0 keeps the prior's width, and a scaled offset of 0.69
    // about doubles it.
    const float bw = pw * std::exp(variance_size * r[2]);
    const float bh = ph * std::exp(variance_size * r[3]);
    // Example: centre 0.5, prior width 0.2, variance_centre 0.1, dx = 1 and dw = 0 move the centre
    // to 0.52 and give a left edge of 0.42.
    const float left = Clamp01(variance_centre * r[0] * pw + cx - bw * 0.5f);
    const float top = Clamp01(variance_centre * r[1] * ph + cy - bh * 0.5f);
    // The size is capped so that the box ends at 1 at the latest: left 0.9 with width 0.2 becomes
    // width 0.1.
    out[i] = {top, left, std::min(1.0f - left, bw), std::min(1.0f - top, bh)};
    ++i;
  }
}

// Stable: equal scores keep their order (a bottom-up merge sort, whose scratch is kept).
void VEKSSDDecoder::SortByFallingScore(std::vector<VEKSSDBox_>& list) {
  const size_t n = list.size();
  if (n < 2) return;
  sort_scratch.resize(n);
  VEKSSDBox_* from = list.data();
  VEKSSDBox_* to = sort_scratch.data();
  // Each pass merges neighbouring sorted runs of width entries into runs twice as long; five boxes
  // take three passes, with widths 1, 2 and 4.
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      // The right run goes first only when its score is strictly higher, which is what keeps equal
      // scores in order.
      size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) to[o++] = from[b].prob > from[a].prob ? from[b++] : from[a++];
      while (a < mid) to[o++] = from[a++];
      while (b < hi) to[o++] = from[b++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the sorted data lies in the scratch and is copied back; after an
  // even number it is already in list.
  if (from != list.data()) std::copy(from, from + n, list.data());
}

// conf holds class_count scores for each box, box after box. The boxes of in are scaled to input
// pixels in place, so the same vector must not be passed in again without a fresh decode.
void VEKSSDDecoder::NmsLogic(std::vector<VEKRectF_>& in, const float* conf, std::list<VEKSSDBox_>& out) {
  const float fw = static_cast<float>(input_w), fh = static_cast<float>(input_h);
  for (VEKRectF_& b : in) {
    b.top *= fh;
    b.height *= fh;
    b.left *= fw;
    b.width *= fw;
  }

  const size_t classes = static_cast<size_t>(class_count);
  // The outer vector never shrinks and the inner ones are only cleared, which keeps their memory
  // for the next frame.
  if (candidates.size() < classes) candidates.resize(classes);
  for (size_t c = 0; c < classes; ++c) candidates[c].clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const VEKRectF_& b = in[i];
    // A box that reaches the right or bottom edge of the input is never a candidate.
    if (b.left < 0 || b.top < 0 || b.left + b.width >= fw || b.top + b.height >= fh) continue;
    const float* scores = conf + i * classes;
    for (size_t c = 0; c < classes; ++c) {
      // One box can enter the lists of several classes. Suppression runs inside one class, so it
      // may also be returned once for each of them.
      if (scores[c] > score_threshold) candidates[c].push_back({b, static_cast<int>(c), scores[c], 0});
    }
  }

  for (size_t c = 0; c < classes; ++c) {
    std::vector<VEKSSDBox_>& list = candidates[c];
    SortByFallingScore(list);
    // Lists shorter than top_k would be padded with zero boxes here; those can never suppress a
    // real box (they come last) and the final filter removes every one of them, so they are left out.
    if (list.size() > static_cast<size_t>(top_k)) list.resize(static_cast<size_t>(top_k));

    // Greedy suppression: take the first box, drop every remaining box overlapping it enough.
    size_t n = list.size();
    for (size_t first = 0; first < n; ++first) {
      const VEKSSDBox_ kept = list[first];
      Append(out, kept);
      // Survivors are packed to the front in score order. keep never passes j, so no box is
      // overwritten before it has been compared, and n then shrinks to the survivors.
      size_t keep = first + 1;
      for (size_t j = first + 1; j < n; ++j) {
        VEKRectF_ inter;
        if (!(IntersectRect(kept.box, list[j].box, inter) >= nms_threshold)) list[keep++] = list[j];
      }
      n = keep;
    }
  }

  for (auto it = out.begin(); it != out.end();) {
    // Fetched before Drop, which moves the node to spare; stepping on from it afterwards would
    // walk the wrong list.
    auto next = std::next(it);
    if (IsNeedToDel(*it)) Drop(out, it);
    it = next;
  }
}

// The order of the tests matters: a score of at least high_score exempts a box from the upper area
// limit, but not from min_score or the lower limit. The area is a share of the input, so 150 x 150
// in 300 x 300 counts as 0.25.
bool VEKSSDDecoder::IsNeedToDel(const VEKSSDBox_& box) const {
  const VEKRectF_& r = box.box;
  if (r.left < 0 || r.top < 0) return true;
  if (r.width <= 0) return true;
  if (r.height <= 0) return true;
  if (box.prob < min_score) return true;
  const float ratio = (r.height / static_cast<float>(input_h)) * (r.width / static_cast<float>(input_w));
  if (ratio < min_area_ratio) return true;
  if (box.prob >= high_score) return false;
  return ratio > max_area_ratio;
}

// An index without a label becomes its decimal text, so GetObjRect and GetObjBox can find such a
// class by a label like "7".
std::string VEKSSDDecoder::GetLabel(int idx) const {
  if (idx >= 0 && static_cast<size_t>(idx) < labels.size()) return labels[static_cast<size_t>(idx)];
  return std::to_string(idx);
}

// GetLabel(idx) == "background", without building the text (a decimal text never matches).
bool VEKSSDDecoder::IsBackground(int idx) const {
  return idx >= 0 && static_cast<size_t>(idx) < labels.size() && labels[static_cast<size_t>(idx)] == "background";
}

// Empties in: background boxes go to spare, the others move to the end of results. A box goes from
// input pixels to the centred crop, then to the upright image, then through rotation to the w x h
// frame.
void VEKSSDDecoder::ProcessOutput(std::list<VEKSSDBox_>& in, int w, int h, int upright_w, int upright_h, int crop_w,
                                  int crop_h, int rotation) {
  const float sx = static_cast<float>(crop_w) / static_cast<float>(input_w);
  const float sy = static_cast<float>(crop_h) / static_cast<float>(input_h);
  // Example: upright_w 640, crop_w 480 and input_w 300 give a scale of 1.6 and an offset of 80, so
  // a left edge of 100 lands at 240.
  const int off_x = (upright_w - crop_w) / 2, off_y = (upright_h - crop_h) / 2;
  while (!in.empty()) {
    auto it = in.begin();
    if (IsBackground(it->idx)) {
      Drop(in, it);
      continue;
    }
    VEKRectF_& r = it->box;
    r.width = r.width * sx;
    r.height = r.height * sy;
    r.left = r.left * sx + off_x;
    r.top = r.top * sy + off_y;
    MapRectFromUpright(r.top, r.left, r.width, r.height, w, h, rotation);
    results.splice(results.end(), in, it);
  }
}

// Coordinates are cut to whole numbers, not rounded. A label that matches nothing gives an empty
// vector.
std::vector<VEKRect_> VEKSSDDecoder::GetObjRect(const std::string& label) const {
  std::vector<VEKRect_> out;
  for (const VEKSSDBox_& b : results) {
    if (GetLabel(b.idx) != label) continue;
    out.push_back({TruncateToInt(b.box.top), TruncateToInt(b.box.left), TruncateToInt(b.box.width),
                   TruncateToInt(b.box.height)});
  }
  return out;
}

// Returns copies, so the list stays usable after ClearResults has recycled the nodes of results.
std::list<VEKSSDBox_> VEKSSDDecoder::GetObjBox(const std::string& label) const {
  std::list<VEKSSDBox_> out;
  for (const VEKSSDBox_& b : results) {
    if (GetLabel(b.idx) == label) out.push_back(b);
  }
  return out;
}

}  // namespace vek
