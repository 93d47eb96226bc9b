// The inputs of the operating state machine and the system parameters of a cycle.
#include <atomic>
#include <cmath>

#include "CPrimitivePlan.h"
#include "CQzvDatabase.h"
#include "CRobot.h"
#include "QzvTimeUtilities.h"

namespace qzv {

namespace {

constexpr int k_auto = static_cast<int>(OperationMode::AUTO);
constexpr double k_radToDegree = 57.29577951308232;
/// Calls in STOPPED_EXTERNAL_AUTO before the external-mode confirmation starts.
constexpr std::uint32_t k_externalConfirmCalls = 500;
/// Calls in STOPPED_AUTO after the first before the mode switch is confirmed.
constexpr std::uint32_t k_autoConfirmCalls = 499;

}  // namespace

// Fills flags for one pass of the state machine, but also has side effects: it advances the
// mode-switch counters and phases and may call setModeSwitchConfirmed. The waits are counted in
// calls, not in time, so an extra call within a cycle shortens them. A null flags returns before
// anything is changed.
QzvSt CRobot::getSystemFlags(const QzvStateSet& states, SystemFlags* flags) {
  if (flags == nullptr) return _QZV_ERROR(QZV_FAULT, "no system flags to fill");
  const SystemState state = m_db->m_curSystemState;
  // Being in FAULT already consumes the pending fault request; left set, it would still be there
  // once the state is left.
  if (state == SystemState::FAULT) m_flags.systemFault = false;
  const QzvUserInputData& ui = *states.m_userInput;
  const QzvSensorData& sensor = *states.m_sensorData;
  const QzvMotionBarData& bar = ui.motion_bar;
  flags->operationMode = bar.motion_bar_mode;
  flags->enablingPressed = bar.is_enabled;
  flags->motionBarSimulated = false;  // the motion-bar record carries no simulated mark
  flags->confirmClicked = bar.is_confirmed;
  flags->freeDriveClicked = bar.is_floating;
  flags->brakeReleased = sensor.aux_status == 1;
  flags->hwStatus = static_cast<int>(sensor.hw_status);
  flags->safetyState = sensor.safety_state;
  // With the external interface disabled the caller's previous extAutoSelected stays as it was.
  if (m_db->m_robotData.external_interface.enabled) flags->extAutoSelected = ui.ext_auto_selected;
  // The console sets the confirmation from its own thread.
  const bool confirmed = std::atomic_ref<bool>(const_cast<bool&>(ui.mode_switch_request)).load();
  // In INIT with the mode at AUTO the confirmation counts as given, whatever the console has
  // stored; in every other case the loaded value decides.
  flags->userConfirmed = (flags->operationMode == k_auto && state == SystemState::INIT) ? true : confirmed;
  flags->clearFaultRequest = ui.clear_fault_request;

  if (m_extCtrl.m_externalMode) {
    // Phase 0 waits, phase 1 confirms to the robot, phase 2 leaves external mode, with at most one
    // phase change per call. Calls that fail this condition neither advance nor reset the phase
    // and counter.
    if (bar.is_emergency && state == SystemState::STOPPED_EXTERNAL_AUTO) {
      if (m_modeSwitchPhase == 0) {
        // The value before the increment is compared: counting from 0, call 502 sees 501 > 500 and
        // moves to phase 1, so the confirmation can go out on call 503 and external mode can end
        // on call 504.
        if (m_modeSwitchCounter++ > k_externalConfirmCalls) m_modeSwitchPhase = 1;
      } else if (m_modeSwitchPhase == 1) {
        if (flags->operationMode == k_auto && m_robot != nullptr) {
          m_robot->setModeSwitchConfirmed();
          m_modeSwitchPhase = 2;
        }
      } else if (flags->operationMode == k_auto) {
        // These values replace what was read from the user input above, so this block has to stay
        // after those assignments.
        m_extCtrl.m_externalMode = false;
        flags->extAutoSelected = true;
        flags->userConfirmed = true;
      }
    }
  } else if (bar.is_emergency && state == SystemState::STOPPED_AUTO) {
    m_autoConfirmTracker.update(true);
    if (m_autoConfirmTracker.changed && m_autoConfirmTracker.highCount > k_autoConfirmCalls) {
      // Clearing the mark here keeps the confirmation from repeating on each later call; it is
      // cleared even when the mode is not AUTO, so nothing is sent for that change.
      m_autoConfirmTracker.changed = false;
      if (flags->operationMode == k_auto && m_robot != nullptr) m_robot->setModeSwitchConfirmed();
    }
  }

  // The control thread owns the primitive system: these reads are its own.
  CPtSystem* pt = m_db->m_ptSystem;
  _QZV_ASSERT(pt != nullptr, "m_ptSystem != nullptr");
  // While the plans are lent, the plan is not looked at: both planAssigned and
  // assignedPlanTerminated then read false.
  const CPrimitiveRootPlan* assigned = pt->plansLent() ? nullptr : pt->assignedPlan();
  flags->planAssigned = assigned != nullptr;
  flags->ptSeqSize = static_cast<std::int32_t>(pt->ptSeq().size());
  flags->assignedPlanTerminated = assigned != nullptr && assigned->m_terminated;
  flags->stepMode = pt->stepMode();
  flags->activePtTerminated = false;
  CPrimitiveBase* cur = pt->m_curPt;
  // The type name is what makes the static_cast below valid; for another primitive, or none,
  // activePtTerminated stays false.
  if (cur != nullptr && cur->getTypeName() == k_planPtType) {
    auto* plan = static_cast<CPrimitivePlan*>(cur);
    // Step mode asks the plan about its whole active path, otherwise only the active primitive's
    // own mark counts, and no active primitive means not terminated.
    if (flags->stepMode) {
      flags->activePtTerminated = plan->isTerminatedAlongActivePtPath();
    } else {
      const CPrimitiveBase* active = plan->getActivePt();
      flags->activePtTerminated = active != nullptr && active->m_terminated;
    }
  }
  // The flag byte the Ethernet interface reports as entry 20 of its status.
  m_db->m_ioData.external_out.statusFlag = false;
  return QZV_OK;
}

// Translates the external inputs according to the configured interface type. For a type not
// listed, ext is left untouched and the result is still QZV_OK, which is why null is checked only
// inside the cases.
QzvSt CRobot::getExternalCtrlInfo(const QzvStateSet& states, QzvExternalCtrl* ext) const {
  const QzvExternalIn& in = *states.m_externalIn;
  auto copyInputs = [&in](QzvExternalCtrl* e) {
    e->m_startProgram = in.startProgram;
    e->m_stopProgram = in.stopProgram;
    e->m_cmdMotorOn = in.cmdMotorOn;
    e->m_enableMove = in.enableMove;
    e->m_planIndex = in.planIndex;
    e->m_speedRatio = in.speedRatio;
    e->m_planName = in.planName;
    e->m_programValid = in.programValid;
  };
  switch (m_db->m_robotData.external_interface.interfaceType) {
    case static_cast<int>(ExternalInterfaceType::IO):
    case static_cast<int>(ExternalInterfaceType::Profinet):
      if (ext == nullptr) return _QZV_ERROR(QZV_FAULT, "external flag didnot initialize");
      copyInputs(ext);
      // These interfaces take no control mode from the input; they always run plans.
      ext->m_controlMode = static_cast<int>(zarnik::ControlMode::PlanExecution);
      ext->m_clearFault = in.clearFault;
      break;
    case static_cast<int>(ExternalInterfaceType::Ethernet):
      if (ext == nullptr) return _QZV_ERROR(QZV_FAULT, "external flag didnot initialize");
      ext->m_controlMode = static_cast<int>(in.ctrlMode);
      // In any other control mode the program fields of ext keep their earlier values; only the
      // mode and the clear-fault request are refreshed.
      if (in.ctrlMode == zarnik::ControlMode::PlanExecution || in.ctrlMode == zarnik::ControlMode::PrimitiveExecution) {
        copyInputs(ext);
      }
      ext->m_clearFault = in.clearFault;
      break;
    default:
      break;
  }
  return QZV_OK;
}

// Writes the parameters in a fixed order and stops at the first failure, so those after it keep
// the values of an earlier cycle.
QzvSt CRobot::updateSystemParams(const QzvSensorData& sensor, const QzvObvStateData& obv, ParamSet* sysParams) {
  _QZV_ASSERT(sysParams != nullptr, "sysParams != nullptr");
  // Names held once, so that no cycle builds a text.
  static const std::string kForce[3] = {"CartesianForceX", "CartesianForceY", "CartesianForceZ"};
  static const std::string kMoment[3] = {"CartesianMomentX", "CartesianMomentY", "CartesianMomentZ"};
  static const std::string kForceNorm = "CartesianForce", kMomentNorm = "CartesianMoment";
  static const std::string kTotalTau = "totalExtJointTorque", kTcpPose = "tcpPose";
  static const std::string kPos[3] = {"CartesianPosX", "CartesianPosY", "CartesianPosZ"};
  static const std::string kCollision = "collisionFlag", kJointPos = "jointPos";
  static const std::string kAxis[7] = {"axisPos1", "axisPos2", "axisPos3", "axisPos4",
                                       "axisPos5", "axisPos6", "axisPos7"};
  static const std::string kEnable = "motionbarEnablePressed", kUiConnected = "uiAppConnected";
  static const QzvCoordinate kTcpTemplate{QzvFrame(), CoordinateType::WORLD, k_worldOrigin};

  // Each call below has its own slot, in call order; a name is searched only
  // when its slot does not hold it (first cycle, or the set was rebuilt).
  std::size_t slot = 0;
  // Slots follow the call order: forces take 0 to 2, moments 3 to 5, the two norms 6 and 7, up to
  // 23 for uiAppConnected. A call inserted in the middle shifts the later ones, which then search
  // once more; calls past k_sysParamSlots search every time.
  auto set = [this, sysParams, &slot](const std::string& name, const auto& value) -> QzvSt {
    const std::vector<ParamBase*>& list = sysParams->params();
    SysParamSlot* s = slot < k_sysParamSlots ? &m_sysParamSlots[slot] : nullptr;
    ++slot;
    ParamBase* p = nullptr;
    // The set's address alone proves little, since its list can be rebuilt in place; the index
    // bound and the name comparison catch a stale slot.
    if (s != nullptr && s->set == sysParams && s->index < list.size() && list[s->index] != nullptr &&
        list[s->index]->m_name == name) {
      p = list[s->index];  // the system parameters are made once, under distinct names
    }
    if (p == nullptr) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != nullptr && list[i]->m_name == name) {
          p = list[i];
          if (s != nullptr) *s = SysParamSlot{sysParams, i};
          break;
        }
      }
    }
    if (p == nullptr) {
      (void)_QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
      return _QZV_ERROR(QZV_FAULT, "cannot set the system parameter [{:s}]", name);
    }
    if (p->setData(&value) != QZV_OK) {
      (void)_QZV_ERROR(QZV_FAULT, "failed to set data for parameter [{:s}]", name);
      return _QZV_ERROR(QZV_FAULT, "cannot set the system parameter [{:s}]", name);
    }
    return QZV_OK;
  };
  QzvSt rt = QZV_OK;
  const Eigen::Matrix<double, 6, 1>& w = obv.ext_wrench;
  for (int i = 0; i < 3 && rt == QZV_OK; ++i) rt = set(kForce[i], w[i]);
  // The wrench holds force in entries 0 to 2 and moment in 3 to 5, hence the offset.
  for (int i = 0; i < 3 && rt == QZV_OK; ++i) rt = set(kMoment[i], w[i + 3]);
  if (rt == QZV_OK) rt = set(kForceNorm, w.head<3>().norm());
  if (rt == QZV_OK) rt = set(kMomentNorm, w.tail<3>().norm());
  if (rt == QZV_OK) rt = set(kTotalTau, obv.tau_ext.size() == 0 ? 0.0 : obv.tau_ext.norm());
  if (rt == QZV_OK) {
    QzvCoordinate tcp = kTcpTemplate;  // the reference fits the short-text storage: no allocation
    tcp.frame = obv.tcp_pose;
    rt = set(kTcpPose, tcp);
  }
  for (int i = 0; i < 3 && rt == QZV_OK; ++i) rt = set(kPos[i], obv.tcp_pose.m_pos[i]);
  if (rt == QZV_OK) rt = set(kCollision, obv.collision_detected);
  // Starting from zero covers arms with fewer than seven joints: with six positions, axisPos7
  // reports 0. Positions beyond the seventh are ignored.
  ParamVector7d deg = ParamVector7d::Zero();
  for (int i = 0; i < 7 && i < sensor.joint_positions.size(); ++i) deg[i] = sensor.joint_positions[i] * k_radToDegree;
  if (rt == QZV_OK) rt = set(kJointPos, deg);
  for (int i = 0; i < 7 && rt == QZV_OK; ++i) rt = set(kAxis[i], deg[i]);
  const QzvUserInputData& ui = m_db->m_ioData.user_input;
  if (rt == QZV_OK) rt = set(kEnable, ui.motion_bar.is_enabled);
  // The app counts as connected up to one second after its last sign of life: with 100.0 stored,
  // 101.0 is still true and 101.2 is false.
  if (rt == QZV_OK) rt = set(kUiConnected, _Clock_CurrentTime() <= ui.interface_alive_time + 1.0);
  return rt;
}

}  // namespace qzv
