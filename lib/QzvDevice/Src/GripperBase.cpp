#include "GripperBase.h"

namespace qzv {

const std::string GripperBase::k_targetForce = "targetForce";
const std::string GripperBase::k_targetWidth = "targetWidth";
const std::string GripperBase::k_targetVel = "targetVel";
const std::string GripperBase::k_state = "state";
const std::string GripperBase::k_width = "width";
const std::string GripperBase::k_reachedForce = "reachedForce";
const std::string GripperBase::k_reachedWidth = "reachedWidth";
const std::string GripperBase::k_moving = "moving";
const std::string GripperBase::k_desiredWidth = "desiredWidth";
const std::string GripperBase::k_current = "current";

QzvSt GripperBase::init(const QzvDeviceParams& tool, RobotInternalDeviceInterface* bridge, bool simulated) {
  QzvSt st = QzvDeviceBase::init(tool, bridge, simulated);
  if (st != QZV_OK) return st;
  const std::pair<const char*, double*> limits[] = {{"maxWidth", &m_maxWidth}, {"minWidth", &m_minWidth},
                                                    {"maxVel", &m_maxVel},     {"minVel", &m_minVel},
                                                    {"maxForce", &m_maxForce}, {"minForce", &m_minForce}};
  for (const auto& [name, value] : limits) {
    if ((st = getConfigParams(name, value)) != QZV_OK) return st;
  }
  return QZV_OK;
}

}  // namespace qzv
