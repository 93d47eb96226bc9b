/*
 * Binds each external interface's type name to a lambda that builds a new instance on every call,
 * so the factory can create it from a string; registration has to run before the first lookup.
 */
#include "QzvExternalInterfaceRegistrations.h"

#include "InterfaceEthernet.h"
#include "InterfaceIO.h"
#include "InterfaceProfinet.h"

namespace qzv {

void registerExternalInterfaceTypes() {
  InterfaceFactory::registerType("IO", [] { return std::unique_ptr<QzvExternalInterfaceBase>(new InterfaceIO()); });
  InterfaceFactory::registerType("Profinet",
                                 [] { return std::unique_ptr<QzvExternalInterfaceBase>(new InterfaceProfinet()); });
  InterfaceFactory::registerType("Ethernet",
                                 [] { return std::unique_ptr<QzvExternalInterfaceBase>(new InterfaceEthernet()); });
}

}  // namespace qzv
