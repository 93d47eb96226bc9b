#pragma once
// Adds the device library's tool devices, IO providers and simulated motion
// bar to the robot interface's factories. The program's main source file includes this header
// once; tests call registerDeviceTypes themselves.
namespace qzv {
void registerDeviceTypes();
}  // namespace qzv

namespace qzv::detail {
inline const bool k_deviceTypesRegistered = (::qzv::registerDeviceTypes(), true);
}  // namespace qzv::detail
