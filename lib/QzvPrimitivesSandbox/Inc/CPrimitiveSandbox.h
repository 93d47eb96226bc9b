#pragma once
// Sandbox primitives: collision retract and reaction, the torque-mode move,
// the line move with pauses, the test move and MPC path following. This
// system does not provide their behaviour: they load, and entering one
// refuses (see CPrimitiveUnavailable.h).
#include "CPrimitiveUnavailable.h"

namespace qzv {

class CPrimitiveCollisionRetract : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveCollisionRetract() { m_typeName = "COLLISION_RETRACT"; }
};

class CPrimitiveCollisionReaction : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveCollisionReaction() { m_typeName = "COLLISION_REACTION"; }
};

class CPrimitiveMoveTrqMode : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveMoveTrqMode() { m_typeName = "MOVE_TRQMODE"; }
};

class CPrimitiveMoveLineWithPause : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveMoveLineWithPause() { m_typeName = "MOVELINE_WITH_PAUSE"; }
};

class CPrimitiveMoveTestDTO : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveMoveTestDTO() { m_typeName = "MOVE_TESTDTO"; }
};

class CPrimitiveMpcPathFollowing : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveMpcPathFollowing() { m_typeName = "MPC_PATH_FOLLOWING"; }
};

}  // namespace qzv
