#pragma once
// MoveJointSpace: from the entry posture through joint via-points to a joint
// target along the joint-space base's time-optimal trajectory.
#include "CPrimitiveJointSpaceMoveBase.h"

namespace qzv {

class CPrimitiveMoveJointSpace : public CPrimitiveJointSpaceMoveBase {
public:
  CPrimitiveMoveJointSpace() { m_typeName = "MOVE_JNTSPACE"; }
  QzvSt updateInputParams() override;
};

}  // namespace qzv
