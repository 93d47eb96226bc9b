#pragma once
// Interactive moves (joint space, line, circle towards targets streamed by the
// development kit), Cartesian and joint jogging, joint-position recovery and
// the recovery macro. This system does not provide their behaviour: they load,
// and entering one refuses (see CPrimitiveUnavailable.h).
#include "CPrimitiveMacro.h"
#include "CPrimitiveUnavailable.h"

namespace qzv {

class CPrimitiveInteractiveMoveJointSpace : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveInteractiveMoveJointSpace() { m_typeName = "INTERACTIVE_MOVE_JNTSPACE"; }
};

class CPrimitiveInteractiveMoveLine : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveInteractiveMoveLine() { m_typeName = "INTERACTIVE_MOVE_LINE"; }
};

class CPrimitiveInteractiveMoveCircle : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveInteractiveMoveCircle() { m_typeName = "INTERACTIVE_MOVE_CIRCLE"; }
};

class CPrimitiveRecoveryMode : public CPrimitiveUnavailable<CPrimitiveMacro> {
public:
  CPrimitiveRecoveryMode() { m_typeName = "RECOVERY_MODE"; }
};

class CPrimitiveCartesianJogging : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveCartesianJogging() { m_typeName = "CARTESIAN_JOGGING"; }
};

class CPrimitiveJntJogging : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveJntJogging() { m_typeName = "JOINT_JOGGING"; }
};

class CPrimitiveJntPosRecovery : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveJntPosRecovery() { m_typeName = "JNT_POS_RECOVERY"; }
};

}  // namespace qzv
