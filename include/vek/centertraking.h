// Box tracking: ranks the boxes the object detector found in one frame and marks the one that is
// followed (state 3, tracked) among the others (state 1, candidate).
//
// BoxTraking is the interface of the trackers. CenterTraking ranks every frame afresh: the box
// whose centre lies nearest a target low in the middle of the frame (half the width across, three
// quarters of the height down), with vertical distance weighed at 0.3 of horizontal distance,
// and large boxes preferred (distance divided by area). HandTraking_Iou (vek/handtraking.h)
// follows one hand over frames.
#pragma once

#include <list>
#include <vector>

#include "vek/vekdefs.h"
#include "vek/vekimgdef.h"

namespace vek {

// One box while a tracker ranks it, with its ranking value.
struct TrakingInfo {
  VEKSSDBox_ box;
  float key;
};

class VEK_API BoxTraking {
 public:
  BoxTraking(int width, int height);
  virtual ~BoxTraking();
  // Appends every box of one frame to out, each with its tracking state; flag is not read.
  virtual void getTrakingBox(std::list<VEKSSDBox_>& boxes, int flag, std::list<VEKSSDBox_>& out) = 0;

 protected:
  int _width;
  int _height;
};

class VEK_API CenterTraking : public BoxTraking {
 public:
  CenterTraking(int width, int height);
  ~CenterTraking() override;
  // Smallest key first, the first tracked. Boxes of zero width or height (no finite key) come
  // after every other box, in input order.
  void getTrakingBox(std::list<VEKSSDBox_>& boxes, int flag, std::list<VEKSSDBox_>& out) override;

 private:
  friend struct CenterTrakingPeer;

  float _target_x;
  float _target_y;
  std::vector<TrakingInfo> _ranked;  // kept between frames for its storage only
};

}  // namespace vek
