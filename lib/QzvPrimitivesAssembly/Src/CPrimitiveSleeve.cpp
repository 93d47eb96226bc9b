/*
 * Feeds the TCP along one of its principal axes and steers it by the sensed wrench. After enter
 * has looked up the HybridCtrl task and copied the measured TCP pose into m_targetFrame, execute
 * shifts that frame by small increments per cycle, translation first and rotation only in contact,
 * and hands it to the task as a flange goal. Feed and sideways correction exclude each other
 * within a cycle: during a correction, or at the force limit, the feed speed is zero. enter must
 * succeed first, since execute refuses to run without the task pointer.
 */
#include "CPrimitiveSleeve.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "CTaskHybridCtrl.h"
#include "CTaskPostureBlending.h"
#include "ParamData.h"
#include "QzvAssemblyCommon.h"

namespace qzv {

using assembly::findTask;
using assembly::signOf;

// The speed filter's storage is made here, so an entry re-initialises it in place.
CPrimitiveSleeve::CPrimitiveSleeve() {
  m_typeName = "SLEEVE";
  (void)initSpeedFilter();  // a fixed cut-off and order: cannot fail
}

QzvSt CPrimitiveSleeve::updateInputParams() {
  std::string dir;
  QzvSt st = m_inputParams.getData("insertDir", &dir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!assembly::principalAxisOf(dir, m_insertDir))
    return _QZV_ERROR_UI(QZV_FAULT, "insertDir shoule be X/-X, Y/-Y or Z/-Z");
  Eigen::Matrix<std::int32_t, 6, 1> align = Eigen::Matrix<std::int32_t, 6, 1>::Zero();
  if ((st = m_inputParams.getData("alignmentDir", &align)) != QZV_OK) return _QZV_ERROR(st);
  // Signs are dropped because the direction of a correction comes from the measured load; -1
  // enables an axis just as 1 does.
  m_alignmentDir = align.cwiseAbs();
  double force = 0.0;
  if ((st = m_inputParams.getData("maxContactForce", &force)) != QZV_OK) return _QZV_ERROR(st);
  m_maxContactForce = std::fabs(force);
  if ((st = m_inputParams.getData("insertVel", &m_insertVel)) != QZV_OK) return _QZV_ERROR(st);
  // The negated comparison also refuses NaN, which a plain <= 0 test would let through.
  if (!(m_insertVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "insertVel must be greater than 0, got [{}]", m_insertVel);
  double deadband = 0.0;
  if ((st = m_inputParams.getData("deadbandScale", &deadband)) != QZV_OK) return _QZV_ERROR(st);
  // A scale of 2 gives a force deadband of 10 and a moment deadband of 3 on each axis.
  m_forceDeadband.setConstant(5.0 * deadband);
  m_momentDeadband.setConstant(1.5 * deadband);
  double adjust = 0.0;
  if ((st = m_inputParams.getData("adjustVelScale", &adjust)) != QZV_OK) return _QZV_ERROR(st);
  m_alignmentGain = 5.0 * adjust;
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::initSpeedFilter() {
  const QzvSt st = m_speedFilter.init(CutoffFreqType::FREQ_2, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_correcting = 0;
  m_insertDis = 0.0;
  if ((st = initSpeedFilter()) != QZV_OK) return _QZV_ERROR(st);
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_targetFrame = model.m_tcpPose;
  m_hybridTask = findTask<CTaskHybridCtrl>(*this, "HybridCtrl");
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT, "the sleeve needs the task HybridCtrl");
  // Clears the integrals and feed-forward force that an earlier run may have left in the task.
  m_hybridTask->m_pluckerReady = false;
  m_hybridTask->m_integralForce.setZero();
  m_hybridTask->m_integralWrench.setZero();
  m_hybridTask->m_ffForce.setZero();
  m_hybridTask->m_contactForceThreshold = m_forceDeadband[0];
  // The task's goal is a flange pose while m_targetFrame follows the TCP; execute converts between
  // the two.
  m_hybridTask->setGoalPose(model.m_flangePose);
  auto* posture = findTask<CTaskPostureBlending>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "the sleeve needs the task PostureControl");
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::posAlignment(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr || m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT, "sleeve not entered");
  const Eigen::Matrix3d& R = m_controller->getDynamics()->m_tcpPose.m_rot;
  const Eigen::Vector3d f = R.transpose() * states.m_obvStateData->jnt_wrench_b.head<3>();
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  for (int i = 0; i < 3; ++i) {
    const double a = std::fabs(f[i]);
    // The step follows the force, growing by 0.01 per unit above the deadband up to 0.05. With
    // deadband 10, gain 5 and a 0.001 s cycle, a force of 12 shifts the target by 0.02 * 5 * 0.001
    // = 0.0001. The insertion axis is left out, so resistance to the feed does not count as
    // misalignment.
    if (m_alignmentDir[i] == 1 && m_insertDir[i] == 0.0 && a > m_forceDeadband[i])
      v[i] = signOf(f[i]) * std::min(0.01 * (a - m_forceDeadband[i]), 0.05) * m_alignmentGain * assembly::k_cycle;
  }
  double y = 0.0;
  QzvSt st = QZV_OK;
  // A sideways correction, or a total force at or above the limit, stops the feed at once: y stays
  // 0 and the filter restarts, so the speed has to build up again afterwards. An undefined force
  // fails the < test and lands here too.
  if (!v.isZero(0.0) || !(f.norm() < m_maxContactForce)) {
    if ((st = initSpeedFilter()) != QZV_OK) return _QZV_ERROR(st);
  } else if ((st = m_speedFilter.run(m_insertVel, y)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  const double s = assembly::k_cycle * y;
  const Eigen::Matrix3d& Rt = m_targetFrame.m_rot;
  m_hybridTask->m_goalLinVel = Rt * m_insertDir * y;
  m_targetFrame.m_pos += Rt * (v + m_insertDir * s);
  // Sums the commanded feed, not the measured travel; sideways corrections do not count.
  m_insertDis += (m_insertDir * s).norm();
  // Overwrites the previous cycle's flag, so this has to run before oriAlignment, which can only
  // raise it.
  m_correcting = v.norm() > 0.0 ? 1 : 0;
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::oriAlignment(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer state");
  const Eigen::Matrix3d& R = m_controller->getDynamics()->m_tcpPose.m_rot;
  const Eigen::Vector3d m = R.transpose() * states.m_obvStateData->jnt_wrench_b.tail<3>();
  for (int i = 0; i < 3; ++i) {
    const double a = std::fabs(m[i]);
    if (m_alignmentDir[3 + i] != 0 && a > m_momentDeadband[i]) {
      // Saturates one unit above the deadband; at gain 5 the largest turn is 0.2 * 5 * 0.001 =
      // 0.001 rad per cycle.
      const double angle =
          signOf(m[i]) * std::min(0.2 * (a - m_momentDeadband[i]), 0.2) * m_alignmentGain * assembly::k_cycle;
      // Multiplying on the right turns the target about its own axis, so each axis builds on the
      // turns made before it in this loop.
      m_targetFrame.m_rot = m_targetFrame.m_rot * assembly::axisRotation(Eigen::Vector3d::Unit(i), angle);
      m_correcting = 1;
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_hybridTask == nullptr || m_controller == nullptr || m_controller->getDynamics() == nullptr ||
      states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "the sleeve was not entered");
  QzvSt st = posAlignment(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_hybridTask->m_inContact && (st = oriAlignment(states)) != QZV_OK) return _QZV_ERROR(st);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_hybridTask->setGoalPose(m_targetFrame * model.m_tcpInFlange.inverse());
  m_controller->m_desiredTcpPose = m_targetFrame;
  m_controller->m_targetPose = m_targetFrame;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSleeve::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  QzvSt st = setStateData("insertDis", &m_insertDis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // True when the last cycle applied a correction; a straight feed reports false.
  const bool moving = m_correcting != 0;
  if ((st = setStateData("isMoving", &moving)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
