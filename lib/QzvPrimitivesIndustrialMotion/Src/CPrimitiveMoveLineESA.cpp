/*
 * Adds swivel angle control to the line move. The inputs are read first and kept in members, with
 * the angle in radians; configuring the control tasks copies them into the posture task. Each
 * execute step runs the line move, then restores the joint speed limits saved at configuration and
 * logs the swivel values. If the posture task is of another type, the move runs without the swivel
 * part.
 */
#include "CPrimitiveMoveLineESA.h"

#include "CTaskPostureSwivelAngle.h"

namespace qzv {

namespace {
// A jerk-limited ramp from rest to 200 deg/s peaks at sqrt(200 * 1200), about 490 deg/s^2, so on
// such a ramp the jerk limit governs and the 500 deg/s^2 bound is just missed.
constexpr double k_swivelOtgMaxVel = 3.490658503988659;    // 200 deg/s
constexpr double k_swivelOtgMaxAcc = 8.726646259971648;    // 500 deg/s^2
constexpr double k_swivelOtgMaxJerk = 20.943951023931955;  // 1200 deg/s^3
}  // namespace

CPrimitiveMoveLineESA::CPrimitiveMoveLineESA() { m_typeName = "MOVELINEESA"; }

QzvSt CPrimitiveMoveLineESA::updateInputParams() {
  QzvSt st = CPrimitiveMoveLine::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateSwivelAngleCtrlParams()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The weights go in fixed order: translation manipulability, orientation manipulability, preferred
// joint position, stiffness. configureControlTasks() relies on these indices. An input of 90 deg
// is stored as about 1.571 rad.
QzvSt CPrimitiveMoveLineESA::updateSwivelAngleCtrlParams() {
  ParamVector4d weights;
  double angleDeg = 0.0;
  QzvSt st = readInput(m_inputParams, "swivelAngleNullspaceGradientScaling", &weights);
  if (st == QZV_OK) st = readInput(m_inputParams, "controlModeForSwivelAngle", &m_swivelCtrlMode);
  if (st == QZV_OK) st = readInput(m_inputParams, "preferSwivelAngle", &angleDeg);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (std::size_t i = 0; i < 4; ++i) m_swivelNullspaceWeights[i] = weights[static_cast<Eigen::Index>(i)];
  m_preferSwivelAngle = angleDeg * k_deg2rad;
  return QZV_OK;
}

QzvSt CPrimitiveMoveLineESA::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMoveLine::configureControlTasks(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  auto* swivel = dynamic_cast<CTaskPostureSwivelAngle*>(posture);
  if (swivel == nullptr) return QZV_OK;
  // The reset precedes the writes below, so the values of this entry are the ones left in the
  // task.
  if ((st = swivel->reset(states.m_sensorData)) != QZV_OK) return _QZV_ERROR(st);
  swivel->m_ctrlMode = m_swivelCtrlMode;
  swivel->m_startCubicTraj = true;
  swivel->m_preferredSwivelAngle = m_preferSwivelAngle;
  swivel->m_userSwivelAngle = m_preferSwivelAngle;
  swivel->m_userSwivelAngleVel = 0.0;
  swivel->m_userSwivelAngleAcc = 0.0;
  // The trajectory target is the preferred angle at rest: zero velocity and zero acceleration.
  swivel->m_otgInput.target_position[0] = m_preferSwivelAngle;
  swivel->m_otgInput.target_velocity[0] = 0.0;
  swivel->m_otgInput.target_acceleration[0] = 0.0;
  swivel->m_otgInput.max_velocity[0] = k_swivelOtgMaxVel;
  swivel->m_otgInput.max_acceleration[0] = k_swivelOtgMaxAcc;
  swivel->m_otgInput.max_jerk[0] = k_swivelOtgMaxJerk;
  SwivelAngleNullspaceGradientScaling& w = swivel->m_swivelGradientScaling;
  w.m_manipTrans = m_swivelNullspaceWeights[0];
  w.m_manipOri = m_swivelNullspaceWeights[1];
  w.m_preferJntPos = m_swivelNullspaceWeights[2];
  w.m_stiffness = m_swivelNullspaceWeights[3];
  // A negative weight fails the entry (the task's own check names it).
  if ((st = w.checkPositivity()) != QZV_OK) return _QZV_ERROR(st);
  // The manual limits replace the task's own only when both vectors have the same joint count.
  if (isManualState(states.m_systemState)) {
    const Eigen::VectorXd& lim = m_controller->getRobotData()->manual_joint_speed_limits;
    if (lim.size() == swivel->m_maxJntVel.size()) swivel->m_maxJntVel = lim;
  }
  // Kept for execute(), which writes it back after the line move's step, so a change that step
  // makes to the limit does not last.
  m_swivelMaxJntVel = swivel->m_maxJntVel;
  return QZV_OK;
}

QzvSt CPrimitiveMoveLineESA::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMoveLine::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* swivel = dynamic_cast<CTaskPostureSwivelAngle*>(getControlTask("PostureControl"));
  if (swivel == nullptr) return QZV_OK;
  if (m_swivelMaxJntVel.size() == swivel->m_maxJntVel.size()) swivel->m_maxJntVel = m_swivelMaxJntVel;
  // Swivel diagnostics: measured angle and rate, desired angle, rate and
  // acceleration, the online trajectory's position and velocity.
  std::array<Eigen::VectorXd, 3>& log = m_controller->m_postureLog;
  // One row per log vector; the last slot of the third row carries the task force.
  const double values[3][3] = {
      {swivel->m_swivelAngleResults.swivelAngle, swivel->m_swivelAngleResults.swivelAngleVel, swivel->m_preferredSwivelAngle},
      {swivel->m_desiredSwivelState.pos, swivel->m_desiredSwivelState.vel, swivel->m_desiredSwivelState.acc},
      {swivel->m_otgOutput.new_position[0], swivel->m_otgOutput.new_velocity[0], swivel->m_inspection.taskForce}};
  for (std::size_t k = 0; k < 3; ++k) {
    // The log vectors are not resized: one with two entries gets the first two values, an empty
    // one none.
    for (Eigen::Index i = 0; i < log[k].size() && i < 3; ++i) log[k][i] = values[k][static_cast<std::size_t>(i)];
  }
  return QZV_OK;
}

CPrimitiveMoveLESA::CPrimitiveMoveLESA() { m_typeName = "MOVELESA"; }

// Starts from the Cartesian base and reads a single target, without going through the line move's
// input reading.
QzvSt CPrimitiveMoveLESA::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readSingleTargetInputs(*this)) != QZV_OK) return _QZV_ERROR(st);
  // No null-space weights are read: a plain null-space posture task gets none.
  m_nullspaceWeights.setZero();
  if ((st = updateSwivelAngleCtrlParams()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
