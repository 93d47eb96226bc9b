#pragma once
// The device of a passive tool ("TOOL_RIGIDBODY"): its mass, centre of mass,
// inertia and tool centre point are read from the tool list by others; the
// device only holds its place in the device list.
#include "RobotDevices.h"

namespace qzv {

class DeviceRigidBody : public QzvDeviceBase {
public:
  QzvSt step(const ParamSet& /*cmd*/, const SensorData& /*sensor*/, ParamSet* /*state*/) override { return QZV_OK; }
};

}  // namespace qzv
