/*
 * Presses the tool with a set force while turning it from its start pose, ramping the turn along a
 * quarter of a sine wave. The inputs have to be read before entry, since enter() builds the force
 * goal from them and execute() the tilt and spin. enter() records the start pose, sets up the
 * unified task and resets the ramp. execute() advances the phase and rebuilds the goal from that
 * fixed start pose, and checkTermination() ends the move once the phase sits at its end value.
 */
#include "CPrimitiveTwist.h"

#include <cmath>

#include "CTaskPosture.h"
#include "CTaskUnifiedMotionForce.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

CPrimitiveTwist::CPrimitiveTwist() { m_typeName = "TWIST"; }

QzvSt CPrimitiveTwist::updateInputParams() {
  Eigen::Vector3d axis = Eigen::Vector3d::Zero();
  QzvSt st = readInput(m_inputParams, "twistAxis", &axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A zero axis stays zero instead of being divided by its zero length; the turn in execute() is
  // then zero too.
  if (axis.squaredNorm() > 0.0) axis.normalize();
  m_twistAxis = axis;
  // The x and y components tilt the tool by their own size in radians.
  m_axisTilt = contactpt::axisRot(1, std::fabs(axis.y())) * contactpt::axisRot(0, std::fabs(axis.x()));
  if ((st = readInput(m_inputParams, "goalContactForce", &m_goalContactForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "forceAxis", &m_forceAxis)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "twistVel", &m_twistVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "twistDir", &m_twistDir)) != QZV_OK) return _QZV_ERROR(st);
  double range = 0.0;
  if ((st = readInput(m_inputParams, "spinRange", &range)) != QZV_OK) return _QZV_ERROR(st);
  m_spinRange = range * contactpt::k_deg2rad;
  // The sign carries the direction: a range of 90 degrees with twistDir false becomes about -1.571
  // rad.
  if (!m_twistDir) m_spinRange = -m_spinRange;
  return QZV_OK;
}

QzvSt CPrimitiveTwist::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_phase = 0.0;
  if (m_controller == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_startPose = m_controller->getDynamics()->m_tcpPose;
  m_targetPose = m_startPose;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  CTaskUnifiedMotionForce::Vector6i selection;
  Eigen::Matrix<double, 6, 1> wrench;
  for (int i = 0; i < 6; ++i) {
    selection[i] = static_cast<std::int32_t>(m_forceAxis[i]);
    wrench[i] = m_forceAxis[i] * m_goalContactForce;
  }
  m_unifiedTask = contactpt::findTask<CTaskUnifiedMotionForce>(*this, "UnifiedControl");
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_unifiedTask->m_posTolerance = 0.002;
  m_unifiedTask->m_oriTolerance = 0.05;
  m_unifiedTask->setGoalPose(m_startPose);
  m_unifiedTask->m_limitVel = true;
  m_unifiedTask->m_maxLinVel = m_twistVel;
  m_unifiedTask->m_goalLinVel = m_twistVel * (m_startPose.m_rot.transpose() * m_twistAxis);
  m_unifiedTask->setGoalWrench(wrench, true);
  if ((st = m_unifiedTask->setForceConstraintAxis(selection)) != QZV_OK) return _QZV_ERROR(st);
  auto* posture = contactpt::findTask<CTaskPosture>(*this, "PostureControl");
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvRobotData* rd = m_controller->getRobotData();
  if (rd != nullptr && rd->default_joint_positions.size() == posture->m_goalJntPos.size())
    posture->m_goalJntPos = rd->default_joint_positions;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveTwist::execute(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  m_unifiedTask = contactpt::findTask<CTaskUnifiedMotionForce>(*this, "UnifiedControl");
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The phase moves on only in cycles where the task reports its goal reached, so a lagging arm
  // holds the ramp back.
  if (m_unifiedTask->reachGoalPose()) {
    m_phase += k_phaseStep;
    double s = 0.0;
    if (m_phase > k_halfPi) {
      m_phase = k_halfPi;
      s = 1.0;
    } else {
      s = std::sin(m_phase);
    }
    // At phase pi/6 the sine is 0.5, so a 90 degree range about pure z has turned by 45 degrees.
    const double turn = s * m_spinRange * std::fabs(m_twistAxis.z());
    // Only the turn is ramped; the tilt is applied in full from the first new goal.
    m_targetPose.m_rot = contactpt::axisRot(2, turn) * m_axisTilt * m_startPose.m_rot;
    m_targetPose.m_pos = m_startPose.m_pos;
    m_unifiedTask->setGoalPose(m_targetPose);
  }
  m_controller->m_desiredTcpPose = m_targetPose;
  return QZV_OK;
}

QzvSt CPrimitiveTwist::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // execute() assigns k_halfPi itself when it clamps, which is why so tight a tolerance is enough
  // here.
  if (std::fabs(m_phase - k_halfPi) <= 2.220446049250313e-16) m_terminated = true;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
