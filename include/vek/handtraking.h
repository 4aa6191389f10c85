// The IoU hand-box tracker: follows one hand over frames. It keeps the boxes it tracked in recent
// frames and the other boxes of the previous frame; a box continues the track when it overlaps or
// stays close to the last tracked box, a clearly dominant box starts a track at once, and the
// track is given up after frames without a match.
#pragma once

#include <list>
#include <vector>

#include "vek/centertraking.h"

namespace vek {

class VEK_API HandTraking_Iou : public BoxTraking {
 public:
  HandTraking_Iou(int width, int height);
  ~HandTraking_Iou() override;
  // Every box goes to out in ascending order of area, state 3 (at most one) or 1; an empty list
  // leaves out unchanged.
  void getTrakingBox(std::list<VEKSSDBox_>& boxes, int flag, std::list<VEKSSDBox_>& out) override;

 private:
  friend struct HandTraking_IouPeer;

  // This frame's boxes appended to out in area order: the one at index chosen tracked, the others
  // candidates.
  void AppendAll(std::list<VEKSSDBox_>& out, int chosen) const;
  // IoU at most 0.3 with every box of the previous frame that was not taken.
  bool IsClearOfOthers(const TrakingInfo& info) const;

  std::vector<TrakingInfo> _traked_his;  // the track, oldest first; at most 10 after a match
  std::vector<TrakingInfo> _other_his;   // the previous frame's boxes that were not taken
  std::vector<TrakingInfo> _working;     // this frame's boxes by area, kept for its storage
  std::vector<int> _candidates;          // indices into _working
  std::vector<char> _near;               // per working entry: a near candidate
};

}  // namespace vek
