#include "QzvDeviceRegistrations.h"

#include "DeviceRigidBody.h"
#include "GPIOSystem.h"

namespace qzv {

void registerDeviceTypes() {
  DeviceFactory::registerType("TOOL_RIGIDBODY", [] { return std::unique_ptr<QzvDeviceBase>(new DeviceRigidBody()); });
  GPIOFactory::registerType("GPIO_SYSTEM", [] { return std::unique_ptr<GPIOBase>(new GPIOSystem()); });
}

}  // namespace qzv
