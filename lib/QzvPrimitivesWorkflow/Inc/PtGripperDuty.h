#pragma once
// The gripper duty of the external interface: at each primitive entry it takes
// the mounted tool's limits when the tool is a gripper; every cycle it writes
// the interface's gripper command, held within those limits, into the tool
// command. Control thread only.
#include <string>

#include "QzvDynamicsBase.h"
#include "QzvExternalData.h"
#include "QzvPtSets.h"

namespace qzv {

class PtGripperDuty {
public:
  /// At a primitive entry: the limits of the mounted gripper (none: the duty rests).
  QzvSt enter(const QzvDynamicsBase* dyn, QzvCmdSet& cmds);
  /// Each cycle: the interface's gripper command into the tool command.
  QzvSt execute(const QzvExternalIn* externalIn, QzvMultiDeviceParamSet* toolCmd);
  bool enabled() const { return m_enabled; }
  const std::string& gripperName() const { return m_name; }

private:
  double m_maxWidth = 0.0, m_minWidth = 0.0, m_maxForce = 0.0, m_minForce = 0.0, m_maxVel = 0.0, m_minVel = 0.0;
  std::string m_name;
  bool m_enabled = false;
};

}  // namespace qzv
