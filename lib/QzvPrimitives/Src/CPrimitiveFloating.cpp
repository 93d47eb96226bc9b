/*
 * Runs two primitives that let the arm yield to external torque through the control task
 * registered as "JointAdmit". updateInputParams reads the settings, enter looks up the task and
 * gives it a position to start from, and execute refreshes the torque band and joint switches
 * before writing the controller's reference pose. The band is widened by the joint torques that an
 * error in the load mass would cause. CPrimitiveFloating carries its position from one entry to
 * the next in the controller's joint reference, CPrimitiveFloatingSoft in its own hold position.
 * execute refuses to run until enter has found the task.
 */
#include "CPrimitiveFloating.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "QzvContactPrimitiveCommon.h"

namespace qzv {
namespace {
const std::string k_tcpLink = "tcp";
constexpr double k_reuseDsrJntPos = 0.0017453292519943296;  // 0.1 deg
constexpr double k_reuseHoldJntPos = 0.006981317007977318;  // 0.4 deg

/// Joint torques a mass error causes at the TCP: |J_lin^T (m g)| per joint.
QzvSt loadTorques(const CMultiTaskController* ctl, double massError, Eigen::MatrixXd& jac, Eigen::VectorXd* out,
                  int n) {
  const QzvDynamicsBase* dyn = ctl->getDynamics();
  // With an error of 0.5 kg and gravity (0, 0, -9.81) the force is (0, 0, -4.905) N. A joint whose
  // linear Jacobian column is (0.2, 0, 0.4) then gets |0.4 * -4.905| = 1.962. The absolute value
  // makes the sign of the mass error irrelevant.
  const Eigen::Vector3d f = massError * ctl->getRobotData()->gravity;
  int id = -1;
  QzvSt st = dyn->getLinkId(k_tcpLink, &id);
  if (st != QZV_OK) return _QZV_ERROR(st);
  QzvFrame T;
  if (dyn->getTransformationMatrix(id, T) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  if (dyn->getJacobian(id, T.m_pos, jac) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot get Jacobian");
  // The caller passes the task's live band as out, so the checks come before the first write: a
  // failure leaves the band as it was.
  if (jac.cols() != n || out->size() != n) return _QZV_ERROR(QZV_FAULT, "cannot get Jacobian");
  for (int j = 0; j < n; ++j) (*out)[j] = std::abs(jac.col(j).head<3>().dot(f));
  return QZV_OK;
}
}  // namespace

// ---- floating --------------------------------------------------------------------

CPrimitiveFloating::CPrimitiveFloating() { m_typeName = "FLOATING"; }

void CPrimitiveFloating::reserveEntryStorage(Eigen::Index dofs) {
  // Sizing ahead lets later assignments for the same joint count reuse this storage, because Eigen
  // reallocates only when the size changes.
  m_switchWork.setOnes(dofs);
  m_jacBuf.setZero(6, dofs);
}

QzvSt CPrimitiveFloating::updateInputParams() {
  QzvSt st = contactpt::readWorkspaceInputs(m_inputParams, &m_innerR, &m_outerR, &m_wsFrame, &m_wsHeight);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("enableWS", &m_enableWS)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_inputParams.getData("loadWeightError", &m_loadWeightError)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveFloating::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  m_taskJntAdmit = dynamic_cast<CTaskJntAdmit*>(getControlTask("JointAdmit"));
  if (m_taskJntAdmit == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The reset comes before the goal and limits are set, so nothing it clears can undo them.
  m_taskJntAdmit->reset();

  const QzvRobotData* rd = m_controller->getRobotData();
  const int n = rd->dof;
  const Eigen::VectorXd& A = m_controller->m_refJntPos;
  const Eigen::VectorXd& B = states.m_sensorData->joint_positions;
  if (B.size() != n) return _QZV_ERROR(QZV_FAULT, "measured joint positions do not match the arm");
  // Keeps the last commanded position when no joint is further than 0.1 deg from it, so that
  // re-entry does not shift the goal by a small tracking error. A reference of 0.500 and a
  // measurement of 0.501 rad differ by 0.001, below 0.001745, so 0.500 stays. The size tests must
  // come first: Eigen cannot subtract vectors of different sizes or take the maximum of an empty
  // one.
  const bool reuse = A.size() == B.size() && n > 0 && (A - B).cwiseAbs().maxCoeff() < k_reuseDsrJntPos;
  m_taskJntAdmit->m_goalJntPos = reuse ? A : B;

  m_taskJntAdmit->m_maxJntVel.resize(n);
  // Joint j takes its limit from links[j + 1], so links must hold at least n + 1 entries. A scale
  // of 0.5 on a limit of 2.0 rad/s gives 1.0.
  for (int j = 0; j < n; ++j) m_taskJntAdmit->m_maxJntVel[j] = rd->manual_speed_scale * rd->links[j + 1].jointMaxVel;
  m_taskJntAdmit->m_maxCartLinVel = rd->manual_speed_scale * rd->manual_tcp_speed_limit;
  m_taskJntAdmit->m_maxCartAngVel = rd->manual_speed_scale * rd->manual_tcp_angular_speed_limit;
  if (m_enableWS && m_taskJntAdmit->setWS(m_wsFrame, m_innerR, m_outerR, m_wsHeight) != QZV_OK) {
    // Reported by the task; the previous workspace stays in force.
  }
  setLEDStatus(LEDStatus::ExternalTorque);
  m_switchWork = Eigen::VectorXi::Ones(n);
  m_jacBuf = Eigen::MatrixXd::Zero(6, n);
  return QZV_OK;
}

// Rebuilds the band from the default in each call instead of adding to the last result, so it does
// not grow from cycle to cycle: an extra 1.962 on a default of 1.0 gives 2.962 every time. A zero
// mass error or mismatched sizes leave the band untouched and count as success. The task pointer
// is used unchecked here, since execute tests it first.
QzvSt CPrimitiveFloating::adjustJntTrqDeadband() {
  if (m_loadWeightError == 0.0) return QZV_OK;
  CTaskJntAdmit* task = m_taskJntAdmit;
  const int n = static_cast<int>(task->m_jntTrqDeadband.size());
  if (n != m_controller->getRobotData()->dof || task->m_defaultJntTrqDeadband.size() != n) return QZV_OK;
  // Written straight into the task's dead band: extra_j first, then the configured band on top.
  const QzvSt st = loadTorques(m_controller, m_loadWeightError, m_jacBuf, &task->m_jntTrqDeadband, n);
  if (st != QZV_OK) return _QZV_ERROR(st);
  task->m_jntTrqDeadband += task->m_defaultJntTrqDeadband;
  return QZV_OK;
}

QzvSt CPrimitiveFloating::setJointAdmitSwitch(const Eigen::VectorXi& sw) {
  m_taskJntAdmit = dynamic_cast<CTaskJntAdmit*>(getControlTask("JointAdmit"));
  if (m_taskJntAdmit == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (sw.size() != m_controller->getRobotData()->dof) {
    return _QZV_ERROR(QZV_FAULT, "{:d} joint switches for {:d} joints", sw.size(), m_controller->getRobotData()->dof);
  }
  m_taskJntAdmit->m_admitJointEnabled = sw;
  return QZV_OK;
}

QzvSt CPrimitiveFloating::checkJntSwitch(const QzvStateSet& states) {
  const int n = m_controller->getRobotData()->dof;
  // Starts from all joints enabled in each cycle, so the user's flags apply just while floating
  // teach mode is in force; afterwards the joints are all enabled again. A missing user input
  // counts as no teach command.
  m_switchWork.setOnes(n);
  const QzvUserInputData* ui = states.m_userInput;
  if (ui != nullptr && ui->teach_mode.mode == QzvTeachMode::floating && ui->teach_in_force) {
    const std::vector<bool>& flags = ui->teach_mode.joint_enable_flags;
    if (static_cast<int>(flags.size()) != n) return _QZV_ERROR(QZV_FAULT, "UI admittance switch size is not consistance.");
    for (int j = 0; j < n; ++j) m_switchWork[j] = flags[static_cast<std::size_t>(j)] ? 1 : 0;
  }
  const QzvSt st = setJointAdmitSwitch(m_switchWork);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveFloating::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskJntAdmit == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  QzvSt st = adjustJntTrqDeadband();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkJntSwitch(states)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  // The next entry compares this reference with the measured joints to decide whether to keep it.
  m_controller->m_refJntPos = m_taskJntAdmit->m_goalJntPos;
  return QZV_OK;
}

// ---- floatingSoft ------------------------------------------------------------------

CPrimitiveFloatingSoft::CPrimitiveFloatingSoft() {
  m_typeName = "FLOATINGSOFT";
  m_jntSwitch.reserve(7);  // one switch per joint of the seven-joint arm, read at every entry
}

// Lowers the gain linearly with tool mass, down to a quarter. For a payload of 4 kg, a 1 kg tool
// gives 1 - 0.75 * 1 / 2 = 0.625, and tools of 2 kg or more give 0.25. The payload must be
// positive, which enter checks before the call.
double CPrimitiveFloatingSoft::gainScaleForTool(double toolMass, double payload) {
  return std::clamp(1.0 - 0.75 * toolMass / (0.5 * payload), 0.25, 1.0);
}

void CPrimitiveFloatingSoft::reserveEntryStorage(Eigen::Index dofs) {
  m_holdJntPos.setZero(dofs);
  // Makes the next entry take the measured position, since the zeros above are no real hold
  // position.
  m_holdKnown = false;
  m_jacBuf.setZero(6, dofs);
}

QzvSt CPrimitiveFloatingSoft::updateInputParams() {
  QzvSt st = readInput(m_inputParams, "loadWeightError", &m_loadWeightError);
  if (st != QZV_OK) return _QZV_ERROR(st);
  ParamVector7d sw;
  if ((st = readInput(m_inputParams, "jointFloatingSwitch", &sw)) != QZV_OK) return _QZV_ERROR(st);
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr || m_controller->getRobotData()->dof != 7) {
    return _QZV_ERROR(QZV_FAULT, "joint floating switch size is not consistant.");
  }
  m_jntSwitch.clear();
  for (int j = 0; j < 7; ++j) {
    // The tolerance absorbs rounding in the parameter. A value such as 0.5 fails both tests and is
    // refused, and so is NaN.
    if (std::abs(sw[j]) < 1e-9) {
      m_jntSwitch.push_back(false);
    } else if (std::abs(sw[j] - 1.0) < 1e-9) {
      m_jntSwitch.push_back(true);
    } else {
      return _QZV_ERROR(QZV_FAULT, "joint floating switch must be either 0 or 1");
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveFloatingSoft::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  m_taskJntFloating = dynamic_cast<CTaskJntFloating*>(getControlTask("JointAdmit"));
  if (m_taskJntFloating == nullptr) return _QZV_ERROR(QZV_FAULT);
  if ((st = m_taskJntFloating->reset()) != QZV_OK) return _QZV_ERROR(st);

  const Eigen::VectorXd& q = states.m_sensorData->joint_positions;
  const int n = m_controller->getRobotData()->dof;
  if (q.size() != n) return _QZV_ERROR(QZV_FAULT, "measured joint positions do not match the arm");
  // One joint more than 0.4 deg away replaces the whole hold position. With a hold of 1.000 rad, a
  // measurement of 1.005 keeps it and 1.010 replaces it. The size test guards the subtraction.
  if (!m_holdKnown || m_holdJntPos.size() != q.size() ||
      (m_holdJntPos - q).cwiseAbs().maxCoeff() > k_reuseHoldJntPos) {
    m_holdJntPos = q;
  }
  m_holdKnown = true;
  m_taskJntFloating->m_posHold = m_holdJntPos;
  m_taskJntFloating->m_holdSet = true;
  setLEDStatus(LEDStatus::ExternalTorque);

  const QzvDynamicsBase* dyn = m_controller->getDynamics();
  const double toolMass = dyn->m_tool != nullptr ? dyn->m_tool->m_mass : 0.0;
  const double payload = m_controller->getRobotData()->max_payload_limit;
  // The negated comparison also refuses NaN, and it must precede the division in gainScaleForTool.
  if (!(0.5 * payload > 0.0)) return _QZV_ERROR(QZV_FAULT, "the payload capacity {} is not positive", payload);
  m_taskJntFloating->m_admitScale = gainScaleForTool(toolMass, payload);
  m_jacBuf = Eigen::MatrixXd::Zero(6, n);
  return QZV_OK;
}

// Has no shortcut for a zero mass error: the load torques are then zero and the threshold falls
// back to its base. Mismatched sizes leave the threshold alone.
QzvSt CPrimitiveFloatingSoft::adjustJntTrqDeadband() {
  m_taskJntFloating = dynamic_cast<CTaskJntFloating*>(getControlTask("JointAdmit"));
  if (m_taskJntFloating == nullptr) return _QZV_ERROR(QZV_FAULT);
  CTaskJntFloating* task = m_taskJntFloating;
  const int n = m_controller->getRobotData()->dof;
  if (task->m_trqThreshold.size() != n || task->m_trqThresholdBase.size() != n) return QZV_OK;
  const QzvSt st = loadTorques(m_controller, m_loadWeightError, m_jacBuf, &task->m_trqThreshold, n);
  if (st != QZV_OK) return _QZV_ERROR(st);
  task->m_trqThreshold += task->m_trqThresholdBase;
  return QZV_OK;
}

QzvSt CPrimitiveFloatingSoft::setJointAdmitSwitch(const std::vector<bool>& sw) {
  m_taskJntFloating = dynamic_cast<CTaskJntFloating*>(getControlTask("JointAdmit"));
  if (m_taskJntFloating == nullptr) return _QZV_ERROR(QZV_FAULT);
  const int n = m_controller->getRobotData()->dof;
  if (static_cast<int>(sw.size()) != n) {
    // Reported; the task keeps its previous switches.
    (void)_QZV_ERROR(QZV_FAULT, "{:d} joint switches for {:d} joints", sw.size(), n);
    return QZV_OK;
  }
  // Lists of equal length are overwritten in place, without new storage; otherwise the task's own
  // setter takes the flags.
  if (m_taskJntFloating->m_jointAdmitSwitch.size() == sw.size()) {
    std::copy(sw.begin(), sw.end(), m_taskJntFloating->m_jointAdmitSwitch.begin());
    return QZV_OK;
  }
  const QzvSt st = m_taskJntFloating->setJointAdmitSwitch(sw);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveFloatingSoft::checkJntSwitch(const QzvStateSet& states) {
  const QzvUserInputData* ui = states.m_userInput;
  if (ui != nullptr && ui->teach_mode.mode == QzvTeachMode::floating && ui->teach_in_force) {
    const std::vector<bool>& flags = ui->teach_mode.joint_enable_flags;
    if (static_cast<int>(flags.size()) != m_controller->getRobotData()->dof) {
      return _QZV_ERROR(QZV_FAULT, "UI admittance switch size is not consistant.");
    }
    // The user's flags replace the switches read from the parameters and stay in force after teach
    // mode ends, until updateInputParams reads the parameters again.
    if (m_jntSwitch.size() == flags.size()) {
      std::copy(flags.begin(), flags.end(), m_jntSwitch.begin());
    } else {
      m_jntSwitch = flags;
    }
  }
  const QzvSt st = setJointAdmitSwitch(m_jntSwitch);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveFloatingSoft::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_taskJntFloating == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  QzvSt st = adjustJntTrqDeadband();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkJntSwitch(states)) != QZV_OK) return _QZV_ERROR(st);
  // Copies back the position the task now holds, so the 0.4 deg test at the next entry starts from
  // there and not from the position of this entry.
  if (m_taskJntFloating->m_posHold.size() == m_holdJntPos.size()) m_holdJntPos = m_taskJntFloating->m_posHold;
  m_controller->m_refPose = m_controller->getDynamics()->m_tcpPose;
  return QZV_OK;
}

QzvSt CPrimitiveFloatingSoft::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
