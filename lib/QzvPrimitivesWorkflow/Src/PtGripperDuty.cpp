/*
 * Passes an external client's gripper request on to the command set of the mounted tool. Entering
 * looks at the tool once and keeps its name, its six limits and whether it is a gripper at all;
 * executing relies on that state, so it must come after entering. With no tool, or with a tool of
 * another type, both steps succeed and nothing is commanded.
 */
#include "PtGripperDuty.h"

#include <utility>

#include "CPtSystem.h"

namespace qzv {

QzvSt PtGripperDuty::enter(const QzvDynamicsBase* dyn, QzvCmdSet& cmds) {
  m_enabled = false;
  m_name.clear();
  if (dyn == nullptr || dyn->m_tool == nullptr) {
    _QZV_INFO("[External Interface] Tool configuration not available, skipping gripper control");
    return QZV_OK;
  }
  const QzvDeviceParams& tool = *dyn->m_tool;
  m_name = tool.m_toolName;
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix; a type that merely contains the text further on is skipped.
  if (tool.m_toolType.rfind(k_toolGripperPrefix, 0) != 0) {
    _QZV_INFO("[External Interface] The mounted tool is not a gripper, skipping gripper control");
    return QZV_OK;
  }
  if (cmds.m_toolCmd == nullptr) return _QZV_ERROR(QZV_FAULT, "m_toolCmd is nullptr");
  if (cmds.m_toolCmd->m_devices.count(m_name) == 0) {
    return _QZV_ERROR(QZV_FAULT, "Tool device [{}] does not exist in tool command", m_name);
  }
  m_enabled = true;
  // Pairs each parameter name with the member that receives it, so one loop reads all six and
  // names the one that failed.
  const std::pair<const char*, double*> limits[] = {{"maxWidth", &m_maxWidth}, {"minWidth", &m_minWidth},
                                                    {"maxForce", &m_maxForce}, {"minForce", &m_minForce},
                                                    {"maxVel", &m_maxVel},     {"minVel", &m_minVel}};
  for (const auto& [name, value] : limits) {
    if (tool.getConfigParams(name, value) != QZV_OK) {
      return _QZV_ERROR(QZV_FAULT, "failed to read the gripper limit [{:s}] of [{:s}]", name, m_name);
    }
  }
  return QZV_OK;
}

QzvSt PtGripperDuty::execute(const QzvExternalIn* externalIn, QzvMultiDeviceParamSet* toolCmd) {
  if (!m_enabled) return QZV_OK;
  if (externalIn == nullptr || toolCmd == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvExternalIn& in = *externalIn;
  QzvMultiDeviceParamSet& tc = *toolCmd;
  const std::int32_t mode = in.gripperCtrlMode;
  QzvSt st = tc.setData(m_name, "ctrlMode", &mode);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Out-of-range requests are clamped, not refused: with limits 0.01 and 0.10, a width of 0.15
  // becomes 0.10.
  auto limit = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
  if (mode == 1) {
    const double w = limit(in.gripperTargetWidth, m_minWidth, m_maxWidth);
    if ((st = tc.setData(m_name, "targetWidth", &w)) != QZV_OK) return _QZV_ERROR(st);
    const double v = limit(in.gripperTargetVel, m_minVel, m_maxVel);
    if ((st = tc.setData(m_name, "targetVel", &v)) != QZV_OK) return _QZV_ERROR(st);
  } else if (mode == 2) {
    const double f = limit(in.gripperTargetForce, m_minForce, m_maxForce);
    if ((st = tc.setData(m_name, "targetForce", &f)) != QZV_OK) return _QZV_ERROR(st);
  } else if (mode == 0) {
    // Mode 0 takes no target from the client; the current target is set to zero.
    const double c = 0.0;
    if ((st = tc.setData(m_name, "targetCurrent", &c)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    return _QZV_ERROR(QZV_FAULT, "Invalid gripper control mode");
  }
  return QZV_OK;
}

}  // namespace qzv
