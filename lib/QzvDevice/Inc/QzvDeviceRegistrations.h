#pragma once
// Adds the device library's tool devices, IO providers, simulated motion bar
// and IO external interface to the robot
// interface's factories. The program's main source file includes this header
// once; tests call registerDeviceTypes themselves.
namespace qzv {
void registerDeviceTypes();
}  // namespace qzv

namespace qzv::detail {
inline const bool k_deviceTypesRegistered = (::qzv::registerDeviceTypes(), true);
}  // namespace qzv::detail
