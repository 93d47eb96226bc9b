/*
 * Lets an external wrench lead the Cartesian goal: what exceeds a per-axis dead band becomes an
 * admittance velocity, which is capped, held back at the workspace boundary and integrated into
 * the goal pose. computeJointTorque refreshes the current state, has computeDesiredPose move the
 * goal and then computes the force that tracks it. m_admitVel carries the motion from cycle to
 * cycle, while m_decelTime and m_decelRate hold the braking ramp of an axis whose wrench has
 * faded. A goal that gets too far from the control point ends in a fault.
 */
#include "CTaskCartAdmit.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::sgn;

QZV_REGISTER_TASK_TYPE(TASK_CART_ADMIT, CTaskCartAdmit)

namespace {
// Per-axis speed below which an axis counts as at rest: m/s, then 1 deg/s.
const Eigen::Matrix<double, 6, 1> k_staticVelThres =
    (Eigen::Matrix<double, 6, 1>() << 0.01, 0.01, 0.01, M_PI / 180.0, M_PI / 180.0, M_PI / 180.0).finished();
const Eigen::Matrix<double, 6, 1> k_defaultDeadband =
    (Eigen::Matrix<double, 6, 1>() << 1.0, 1.0, 1.0, 0.5, 0.5, 0.5).finished();
// Saturation of the effective wrench: N, then N m.
constexpr double k_forceLimit = 8.0;
constexpr double k_momentLimit = 4.0;
// Largest distance the control point may lag behind its moving goal, m.
constexpr double k_maxTrackingError = 0.01;
// An acceleration against the current admittance velocity is this much stronger.
constexpr double k_brakeGain = 5.0;
// Length of the deceleration ramp, s.
constexpr double k_decelDuration = 0.5;
constexpr double k_dt = interaction::k_cycleTime;
}  // namespace

CTaskCartAdmit::CTaskCartAdmit() {
  m_type = QzvTaskType::TASK_CART_ADMIT;
  m_admitAxisEnabled.setConstant(true);
}

QzvSt CTaskCartAdmit::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskCartForce::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  if (m_taskParams.dof != 6 || m_taskParams.kp.size() != 6 || m_taskParams.kv.size() != 6 ||
      m_taskParams.forceKp.size() != 6 || m_taskParams.forceKv.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs dof 6 and six \"kp\", \"kv\", \"force_kp\" and \"force_kv\" values",
                      m_taskParams.name);
  reset();
  // A parameter vector that does not have six entries is replaced as a whole by the built-in dead
  // band, not filled up.
  m_defaultForceDeadband = m_taskParams.forceDeadband.size() == 6 ? Vector6d(m_taskParams.forceDeadband) : k_defaultDeadband;
  m_forceDeadband = m_defaultForceDeadband;
  return QZV_OK;
}

// Stops the admittance motion and forgets any braking ramp; the goal pose keeps its value.
void CTaskCartAdmit::reset() {
  m_goalLinVel.setZero();
  m_goalAngVel.setZero();
  m_decelTime.setZero();
  m_admitVel.setZero();
  m_decelRate.setZero();
}

QzvSt CTaskCartAdmit::setWS(const QzvFrame& frame, double innerRadius, double outerRadius, double height,
                            double margin) {
  const QzvSt st = m_workspace.init(frame, innerRadius, outerRadius, height, margin);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartAdmit::cartDeceletation(int i) {
  // The speed test ends the ramp early: from 0.1 m/s it stops at 0.01 m/s, after about 0.45 s.
  if (m_decelTime[i] > k_decelDuration || std::abs(m_admitVel[i]) < k_staticVelThres[i]) {
    m_admitVel[i] = 0.0;
    m_decelRate[i] = 0.0;
    return QZV_OK;
  }
  // A time of zero marks a new ramp. The rate is fixed once, sign included, so the speed falls
  // linearly: 0.1 m/s gives 0.2 m/s^2 and 0.05 m/s after 0.25 s. Recomputing it in later cycles
  // would turn the line into a slow exponential decay.
  if (m_decelTime[i] <= 0.0) {
    m_decelTime[i] = 0.0;
    m_decelRate[i] = m_admitVel[i] / k_decelDuration;
  }
  m_admitVel[i] -= m_decelRate[i] * k_dt;
  m_decelTime[i] += k_dt;
  return QZV_OK;
}

QzvSt CTaskCartAdmit::capGoalVel() {
  Eigen::Vector3d v = m_admitVel.head<3>();
  Eigen::Vector3d w = m_admitVel.tail<3>();
  // Scaling the vector instead of clamping its components keeps the direction: (0.3, 0.4, 0) with
  // a limit of 0.25 becomes (0.15, 0.2, 0).
  if (v.norm() > m_maxLinVel) v *= m_maxLinVel / v.norm();
  if (w.norm() > m_maxAngVel) w *= m_maxAngVel / w.norm();
  if (m_workspace.m_initialized) {
    Eigen::Vector3d n = Eigen::Vector3d::Zero();
    if (m_workspace.boundaryViolationDir(m_curPos, n) != QZV_OK) n.setZero();
    if (n.norm() != 0.0) {
      // The tube reports its directions in its own axes; compare them with the
      // velocity in base axes.
      const Eigen::Matrix3d& Rw = m_workspace.m_frame.m_rot;
      const Eigen::Vector3d radial = Rw * Eigen::Vector3d(n.x(), n.y(), 0.0);
      const double rn = radial.norm();
      if (rn > 0.0) {
        const Eigen::Vector3d r = radial / rn;
        const double s = v.dot(r);
        // Just the outward part is removed, so motion along the wall or back inside stays
        // possible: v = (0.1, 0.05, 0) with r = (1, 0, 0) becomes (0, 0.05, 0).
        if (s > 0.0) v -= s * r;
      }
      // Unlike the radial direction this one is not normalized, so the outward part is removed
      // exactly when n.z() is 1 or -1.
      const Eigen::Vector3d axial = Rw * Eigen::Vector3d(0.0, 0.0, n.z());
      const double s = v.dot(axial);
      if (s > 0.0) v -= s * axial;
    }
  } else {
    _QZV_INTERVAL_WARNING(1000, 1.0, "workspace has not been initialized yet!");
  }
  // Written back so that the next cycle continues from the limited velocity and does not wind up
  // beyond it.
  m_admitVel << v, w;
  return QZV_OK;
}

QzvSt CTaskCartAdmit::computeDesiredPose(const QzvObvStateData& obv) {
  Vector6d w;
  QzvSt st = computeExternalWrench(obv, &w);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (int i = 0; i < 6; ++i) {
    if (!m_admitAxisEnabled[i]) w[i] = 0.0;
  }
  // From here on the wrench is in base axes, as the velocities and the goal are.
  w = interaction::rotate6(m_curRot, w);
  Vector6d cur;
  cur << m_curLinVel, m_curAngVel;
  for (int i = 0; i < 6; ++i) {
    const double d = m_forceDeadband[i];
    const double L = i < 3 ? k_forceLimit : k_momentLimit;
    const bool inDeadband = d > std::abs(w[i]);
    double a = 0.0;
    if (!m_admitAxisEnabled[i]) {
      m_admitVel[i] = 0.0;
    } else if (inDeadband) {
      if (std::abs(cur[i]) < k_staticVelThres[i]) {
        m_admitVel[i] = 0.0;
      } else {
        (void)cartDeceletation(i);  // always QZV_OK
      }
    } else {
      // A dead band above the saturation must not turn the effective wrench round.
      const double eff = sgn(w[i]) * std::max(0.0, std::abs(w[i]) > L ? L - d : std::abs(w[i]) - d);
      // Rearms the ramp, so the next entry into the dead band brakes from the velocity reached by
      // then.
      m_decelTime[i] = 0.0;
      a = m_taskParams.forceKp[i] * eff - m_taskParams.forceKv[i] * cur[i];
      if (a * m_admitVel[i] < 0.0) a *= k_brakeGain;
    }
    // Inside the dead band a is 0, so the value left by the ramp passes through unchanged.
    m_admitVel[i] += a * k_dt;
  }
  if ((st = capGoalVel()) != QZV_OK) return _QZV_ERROR(st);
  m_goalLinVel = m_admitVel.head<3>();
  m_goalAngVel = m_admitVel.tail<3>();
  m_goalPos += k_dt * m_goalLinVel;
  const Eigen::Vector3d dw = k_dt * m_goalAngVel;
  // The increment is in base axes and therefore multiplied on the left of the goal rotation.
  const Eigen::Matrix3d Rg =
      interaction::rotZYX(dw.z(), dw.y(), dw.x()) * interaction::rotationFromQuat(m_goalQuat);
  m_goalQuat = interaction::quatFromRotation(Rg);
  return QZV_OK;
}

QzvSt CTaskCartAdmit::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap*) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (m_hasForceSensor && obv.force_sensor_state != QzvForceSensorState::Calibrated)
    return _QZV_ERROR(QZV_FAULT, "Cartesian admittance can only be executed after calibrating the 6Dofs force sensor");
  if (checkJacobianSize() != QZV_OK) return QZV_FAULT;
  // Pose, rotation, velocities, sign-aligned quaternion and E matrix; the
  // quaternion is aligned again below against the moved goal.
  QzvSt st = updateCurrentState(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeDesiredPose(obv)) != QZV_OK) return _QZV_ERROR(st);
  // Checked after the goal has moved, so a blocked arm faults before the goal is more than 1 cm
  // ahead in the tracking force.
  if ((m_goalPos - m_curPos).norm() > k_maxTrackingError)
    return _QZV_ERROR(QZV_FAULT, "position control reach max error.");
  // q and -q are the same rotation. The nearer sign avoids an error that takes the long way round,
  // and the E matrix has to be rebuilt from the chosen sign.
  if ((m_curQuat - m_goalQuat).norm() > (-m_curQuat - m_goalQuat).norm()) m_curQuat = -m_curQuat;
  computeEMatrix(m_curQuat);
  if ((st = computeTaskForce(sensor)) != QZV_OK) return _QZV_ERROR(st);
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_taskForce;
  return QZV_OK;
}

}  // namespace qzv
