#pragma once
// The primitives that serve the development kit's streamed control modes
// (joint torque and joint position streams, Cartesian impedance streams, the
// passivity-controlled teleoperation follower and leader, the online
// Cartesian move). The external control switches to them by mode; this system
// does not provide their control behaviour, so entering one refuses (see
// CPrimitiveUnavailable.h).
#include "CPrimitiveCartImpedanceFloating.h"
#include "CPrimitiveUnavailable.h"

namespace qzv {

class CPrimitiveKvxJointTorqueRT : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxJointTorqueRT() { m_typeName = "KVX_JOINT_TORQUE_RT"; }
};

class CPrimitiveKvxJointPositionRT : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxJointPositionRT() { m_typeName = "KVX_JOINT_POSITION_RT"; }
};

class CPrimitiveKvxJointPositionNRT : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxJointPositionNRT() { m_typeName = "KVX_JOINT_POSITION_NRT"; }
};

class CPrimitiveKvxCartImpedanceRT : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxCartImpedanceRT() { m_typeName = "KVX_CART_IMPEDANCE_RT"; }
};

class CPrimitiveKvxCartImpedanceNRT : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxCartImpedanceNRT() { m_typeName = "KVX_CART_IMPEDANCE_NRT"; }
};

class CPrimitiveKvxCartImpedancePOPC : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxCartImpedancePOPC() { m_typeName = "KVX_CART_IMPEDANCE_POPC"; }
};

class CPrimitiveKvxCartOnlineMove : public CPrimitiveUnavailable<CPrimitiveBase> {
public:
  CPrimitiveKvxCartOnlineMove() { m_typeName = "KVX_CART_ONLINE_MOVE"; }
};

/// The teleoperation leader: a Cartesian impedance floating primitive whose
/// wrench exchange with the follower this system does not provide.
class CPrimitiveKvxTcpWrenchPOPC : public CPrimitiveUnavailable<CPrimitiveCartImpedanceFloating> {
public:
  CPrimitiveKvxTcpWrenchPOPC() { m_typeName = "KVX_TCP_WRENCH_POPC"; }
};

}  // namespace qzv
