#pragma once
// MoveCam: MoveL with the camera, not the TCP, as the controlled point; every
// pose of the move (start, waypoints, target, reach test) is a camera pose.
#include "CPrimitiveMoveL.h"

namespace qzv {

class CPrimitiveMoveCam : public CPrimitiveMoveL {
public:
  CPrimitiveMoveCam() {
    m_typeName = "MOVE_CAM";
    m_ctrlLinkType = static_cast<int>(SpecialLink::camera);
  }
};

}  // namespace qzv
