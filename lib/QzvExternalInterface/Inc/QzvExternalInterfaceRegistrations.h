#pragma once
// Adds the external-control interfaces ("IO", "Profinet", "Ethernet") to the
// robot interface's InterfaceFactory. The program's main source file includes
// this header once; tests call registerExternalInterfaceTypes themselves.
namespace qzv {
void registerExternalInterfaceTypes();
}  // namespace qzv

namespace qzv::detail {
inline const bool k_externalInterfaceTypesRegistered = (::qzv::registerExternalInterfaceTypes(), true);
}  // namespace qzv::detail
