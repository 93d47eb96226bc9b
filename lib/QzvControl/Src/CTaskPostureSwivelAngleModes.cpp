// Swivel-angle task: control modes, PD law, cubic trajectory and torque step.
#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "CTaskPostureSwivelAngle.h"

namespace qzv {

// Plans a cubic from the measured angle and rate to the target, arriving at rest. A rest-to-rest
// cubic peaks at 1.5 d/T in speed and 6 d/T^2 in acceleration, so T is the longer of the two times
// that respect the limits, each with 0.1 added. For d = 1, speed limit 0.5 and acceleration limit
// 1 the times are 3.1 and about 2.55, so T = 3.1. Both limits must be positive.
void CubicTrajMode::initCubicTrajParams(double target, const SwivelAngleResults& results) {
  m_target = target;
  const double d = std::abs(target - results.swivelAngle);
  double T = std::max(1.5 * d / m_maxVel + 0.1, 0.0);
  T = std::max(T, std::sqrt(6.0 * d / m_maxAcc) + 0.1);
  m_T = T;
  // The rows fix position and velocity at t = 0, then at T. The 0.1 margin keeps T above zero even
  // when d is 0; with T = 0 the rows would repeat and the matrix would have no inverse.
  m_boundary << 1.0, 0.0, 0.0, 0.0,  //
      0.0, 1.0, 0.0, 0.0,             //
      1.0, T, T * T, T * T * T,       //
      0.0, 1.0, 2.0 * T, 3.0 * T * T;
  const Eigen::Vector4d rhs(results.swivelAngle, results.swivelAngleVel, target, 0.0);
  const Eigen::Vector4d a = Eigen::PartialPivLU<Eigen::Matrix4d>(m_boundary).inverse() * rhs;
  m_a0 = a[0];
  m_a1 = a[1];
  m_a2 = a[2];
  m_a3 = a[3];
  m_active = true;
  m_t = 0.0;
}

void CubicTrajMode::evalCubicTraj() {
  if (m_t <= 0.0) {
    m_pos = m_a0;
    m_vel = 0.0;
    m_acc = 0.0;
  } else if (m_t < m_T) {
    const double t = m_t;
    m_pos = m_a0 + m_a1 * t + m_a2 * t * t + m_a3 * t * t * t;
    m_vel = m_a1 + 2.0 * m_a2 * t + 3.0 * m_a3 * t * t;
    m_acc = 2.0 * m_a2 + 6.0 * m_a3 * t;
  } else {
    // Pinning the time to T stops it growing while the target is held.
    m_t = m_T;
    m_pos = m_target;
    m_vel = 0.0;
    m_acc = 0.0;
  }
}

void CTaskPostureSwivelAngle::createCtrlFuncMap() {
  m_ctrlFuncMap.clear();
  m_ctrlFuncMap[SWIVEL_OPTIMIZATION] = &CTaskPostureSwivelAngle::runOptimizationModes;
  m_ctrlFuncMap[SWIVEL_USER_INPUT_TRAJ_OTG] = &CTaskPostureSwivelAngle::runUserInputTrajOTGMode;
  m_ctrlFuncMap[SWIVEL_USER_INPUT_TRAJ] = &CTaskPostureSwivelAngle::runUserInputTrajMode;
  m_ctrlFuncMap[SWIVEL_CUBIC_TRAJ] = &CTaskPostureSwivelAngle::runCubicTrajMode;
  m_ctrlFuncMap[SWIVEL_HOLD_POS] = &CTaskPostureSwivelAngle::runHoldPosMode;
}

// Spreads one scalar reference over the error entries and stores feedback and feedforward apart;
// computeJointTorque adds them later. With kp = 100, kv = 20, an angle error of 0.1 and a rate
// error of -0.1 the feedback is 10 - 2 = 8.
void CTaskPostureSwivelAngle::PDControl(double pos, double vel, double acc) {
  m_swivelPosError.setConstant(pos - m_swivelAngleResults.swivelAngle);
  m_swivelVelError.setConstant(vel - m_swivelAngleResults.swivelAngleVel);
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  for (Eigen::Index i = 0; i < m_swivelVelError.size(); ++i)
    m_pdAcc[i] = kv[i] * m_swivelVelError[i] + kp[i] * m_swivelPosError[i];
  m_ffAcc.setConstant(acc);
  m_desiredSwivelState = {pos, vel, acc};
}

QzvSt CTaskPostureSwivelAngle::runHoldPosMode(const QzvSensorData&, const QzvObvStateData&) {
  // The latched angle belongs to this task: two swivel tasks hold their own angles.
  if (!m_holdLatched) {
    m_holdAngle = m_swivelAngleResults.swivelAngle;
    m_holdLatched = true;
  }
  PDControl(m_holdAngle, 0.0, 0.0);
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::runUserInputTrajMode(const QzvSensorData&, const QzvObvStateData&) {
  PDControl(m_userSwivelAngle, m_userSwivelAngleVel, m_userSwivelAngleAcc);
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::runUserInputTrajOTGMode(const QzvSensorData&, const QzvObvStateData&) {
  double bound = 0.0;
  const Eigen::Index n = std::min(m_jacobian.cols(), m_maxJntVel.size());
  for (Eigen::Index i = 0; i < n; ++i) bound += std::abs(m_jacobian(0, i) * m_maxJntVel[i]);
  // The bound is the swivel rate reached when the joints all move at their limits in the helping
  // direction. This line can only lower the generator's limit, never raise it.
  if (m_otgInput.max_velocity[0] > bound) m_otgInput.max_velocity[0] = bound;

  const otg::OtgResult res = m_otg.update(m_otgInput, m_otgOutput);
  if (!otg::isOk(res)) return _QZV_ERROR(QZV_FAULT, "OTG failed to update!");

  // The generator continues from its own last output, not from the measured angle, so tracking
  // errors do not disturb the reference. A failed update returns before this point and leaves the
  // input state as it was.
  m_otgInput.current_position = m_otgOutput.new_position;
  m_otgInput.current_velocity = m_otgOutput.new_velocity;
  m_otgInput.current_acceleration = m_otgOutput.new_acceleration;
  PDControl(m_otgOutput.new_position[0], m_otgOutput.new_velocity[0], m_otgOutput.new_acceleration[0]);
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::runCubicTrajMode(const QzvSensorData&, const QzvObvStateData&) {
  if (m_cubicTrajMode.m_active) {
    // Evaluating before advancing the time makes the first sample fall at t = 0. The cycle that
    // plans the trajectory issues no PD command; sampling starts in the next one.
    m_cubicTrajMode.evalCubicTraj();
    m_cubicTrajMode.m_t += k_cycle;
    PDControl(m_cubicTrajMode.m_pos, m_cubicTrajMode.m_vel, m_cubicTrajMode.m_acc);
  } else if (m_startCubicTraj) {
    m_cubicTrajMode.initCubicTrajParams(m_preferredSwivelAngle, m_swivelAngleResults);
  }
  return QZV_OK;
}

QzvSt CTaskPostureSwivelAngle::runCtrlMode(const QzvSensorData& sensor, const QzvObvStateData& obv) {
  // find() lets an unknown mode be reported; operator[] would insert a null member pointer and the
  // call would go through it.
  const auto it = m_ctrlFuncMap.find(static_cast<SwivelAngleCtrlMode>(m_ctrlMode));
  if (it == m_ctrlFuncMap.end())
    return _QZV_ERROR(QZV_FAULT, "swivel angle control mode {:d} is not one of 0 to 4", m_ctrlMode);
  return (this->*(it->second))(sensor, obv);
}

QzvSt CTaskPostureSwivelAngle::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                                  const GridMap*) {
  // Leaving hold mode drops the latch, so the next entry into hold captures the angle measured
  // then instead of returning to an old one.
  if (m_holdLatched && m_ctrlMode != SWIVEL_HOLD_POS) m_holdLatched = false;
  const QzvSt st = runCtrlMode(sensor, obv);
  if (st != QZV_OK) return _QZV_ERROR(st);

  // With an empty inertia matrix lambda is 0, which leaves only the additional task force.
  const double lambda = m_taskInertia.size() > 0 ? m_taskInertia(0, 0) : 0.0;
  for (Eigen::Index i = 0; i < m_taskForce.size(); ++i)
    m_taskForce[i] = lambda * (m_pdAcc[i] + m_ffAcc[i]) + m_addTaskForce[i];
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  m_jntTorqueCopy = m_jntTorque;
  m_inspection.taskInertia = lambda;
  m_inspection.taskForce = m_taskForce.size() > 0 ? m_taskForce[0] : 0.0;
  return QZV_OK;
}

}  // namespace qzv
