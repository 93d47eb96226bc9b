#pragma once
// Existing primitives under a type name of their own: the configuration gives
// each registered name its own control tasks, task types and joint control
// mode (torque mode, closed-loop torque, gain-capped tasks); the code is the
// base's. The torque-mode hold writes no state parameter, so its
// specification needs no "reachedTarget".
#include "CPrimitiveHold.h"
#include "CPrimitiveHome.h"
#include "CPrimitiveMoveJointSpace.h"
#include "CPrimitiveMovePTP.h"
#include "CPrimitiveMultiDOFSineTest.h"

namespace qzv {

class CPrimitiveHoldTorqueMode : public CPrimitiveHold {
public:
  CPrimitiveHoldTorqueMode() { m_typeName = "HOLD_TORQUEMODE"; }
  QzvSt updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) override { return QZV_OK; }
};

class CPrimitiveHomeTorqueMode : public CPrimitiveHome {
public:
  CPrimitiveHomeTorqueMode() { m_typeName = "HOME_TORQUEMODE"; }
};

class CPrimitiveMovePTPTorqueMode : public CPrimitiveMovePTP {
public:
  CPrimitiveMovePTPTorqueMode() { m_typeName = "MOVE_PTP_TORQUEMODE"; }
};

class CPrimitiveMoveJointSpaceTorqueMode : public CPrimitiveMoveJointSpace {
public:
  CPrimitiveMoveJointSpaceTorqueMode() { m_typeName = "MOVE_JNTSPACE_TORQUEMODE"; }
};

class CPrimitiveMultiDOFSineTestTorqueMode : public CPrimitiveMultiDOFSineTest {
public:
  CPrimitiveMultiDOFSineTestTorqueMode() { m_typeName = "MULTIDOF_SINETEST_TORQUEMODE"; }
};

}  // namespace qzv
