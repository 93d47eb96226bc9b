/*
 * Lets external joint torques move the arm: they are turned into joint velocities, integrated to
 * goal positions and tracked by a PD law. Each cycle filters the torque, removes its bias and
 * applies a dead band, then derives the goal velocity, limits it and integrates it. m_goalJntVel
 * carries over from cycle to cycle, so the steps depend on their order. The velocity caps must be
 * set before the arm can move.
 */
#include "CTaskJntAdmit.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::sgn;

QZV_REGISTER_TASK_TYPE(TASK_JNTADMIT, CTaskJntAdmit)

namespace {
// Largest tracking error of the goal joint positions (norm over all joints), 3 deg.
constexpr double k_maxJntPosErr = 3.0 * M_PI / 180.0;
// Buffer before a joint position limit in which the admittance stops, 3 deg.
constexpr double k_bufferJntLimit = 3.0 * M_PI / 180.0;
// Joint speed below which a joint counts as at rest, 1 deg/s.
constexpr double k_staticJntVelThres = M_PI / 180.0;
// Saturation of the effective torque, N m.
constexpr double k_torqueLimit = 10.0;
constexpr double k_defaultDeadband = 2.0;
// Factor on an acceleration that works against the present goal velocity.
constexpr double k_brakeGain = 5.0;
// Length in seconds of the ramp that brings a joint to rest.
constexpr double k_decelDuration = 0.25;
constexpr double k_dt = interaction::k_cycleTime;
}  // namespace

CTaskJntAdmit::CTaskJntAdmit() { m_type = QzvTaskType::TASK_JNTADMIT; }

QzvSt CTaskJntAdmit::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosture::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int n = dofs();
  if (m_taskParams.forceKp.size() != n || m_taskParams.forceKv.size() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs {:d} \"force_kp\" and \"force_kv\" values", m_taskParams.name, n);
  m_extJntTrq = Eigen::VectorXd::Zero(n);
  m_jntTrqBiasValue = Eigen::VectorXd::Zero(n);
  m_admitJointEnabled = Eigen::VectorXi::Ones(n);
  // With all caps at zero, scaleDsrJntVel keeps the goal velocity at zero, so the arm stands still
  // until caps are set.
  m_maxJntVel = Eigen::VectorXd::Zero(n);
  m_goalJntVel = Eigen::VectorXd::Zero(n);
  m_goalJntAcc = Eigen::VectorXd::Zero(n);
  m_decelTime = Eigen::VectorXd::Zero(n);
  m_decelRate = Eigen::VectorXd::Zero(n);
  m_defaultJntTrqDeadband = m_taskParams.forceDeadband.size() == n ? m_taskParams.forceDeadband
                                                                   : Eigen::VectorXd::Constant(n, k_defaultDeadband);
  m_jntTrqDeadband = m_defaultJntTrqDeadband;
  QzvSt st = m_jntTrqBias.init(dynamics, m_jntTrqDeadband);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_extTrqFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = dynamics->getLinkId(std::string(SpecialLinkName[static_cast<int>(SpecialLink::flange)]), &m_flangeLinkId)) != QZV_OK)
    return _QZV_ERROR(st);
  m_filtered = Eigen::VectorXd::Zero(n);
  m_inDeadband = Eigen::VectorXi::Zero(n);
  m_boundary = Eigen::VectorXi::Zero(n);
  m_flangeJacobian = Eigen::MatrixXd::Zero(6, n);
  m_acc = Eigen::VectorXd::Zero(n);
  m_zero = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

// Stops the admittance motion only; m_goalJntPos, the torque filter and the bias estimate are left
// as they are.
void CTaskJntAdmit::reset() {
  const int n = dofs();
  m_goalJntVel.setZero(n);
  m_goalJntAcc.setZero(n);
  m_decelTime.setZero(n);
  m_decelRate.setZero(n);
}

QzvSt CTaskJntAdmit::setWS(const QzvFrame& frame, double innerRadius, double outerRadius, double height) {
  const QzvSt st = m_workspace.init(frame, innerRadius, outerRadius, height, 0.0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Brings one joint to rest on a straight ramp, one step per call. A goal velocity of 0.5 rad/s
// gives a rate of 0.5 / 0.25 = 2 rad/s². The ramp ends at exactly zero once its time is over or
// the speed is below 1 deg/s.
QzvSt CTaskJntAdmit::jntDeceletation(int j) {
  if (m_decelTime[j] > k_decelDuration || std::abs(m_goalJntVel[j]) < k_staticJntVelThres) {
    m_goalJntVel[j] = 0.0;
    m_decelRate[j] = 0.0;
    return QZV_OK;
  }
  // A time of zero marks a new ramp. The rate is fixed here once; recomputing it from the falling
  // speed would make the ramp fade out slowly instead of ending.
  if (m_decelTime[j] <= 0.0) {
    m_decelTime[j] = 0.0;
    m_decelRate[j] = m_goalJntVel[j] / k_decelDuration;
  }
  m_goalJntVel[j] -= m_decelRate[j] * k_dt;
  m_decelTime[j] += k_dt;
  return QZV_OK;
}

QzvSt CTaskJntAdmit::computeDsrJntVel(const QzvSensorData& sensor, const Eigen::VectorXi& inDeadband,
                                      const Eigen::VectorXi& boundary) {
  const int n = dofs();
  // Only joints that reach the last branch below get an acceleration, so the final integration
  // leaves switched-off and braking joints unchanged.
  m_goalJntAcc.setZero();
  for (int j = 0; j < n; ++j) {
    const double qd = sensor.joint_velocities[j];
    if (m_admitJointEnabled[j] == 0) {
      m_goalJntVel[j] = 0.0;
    } else if (inDeadband[j] != 0) {
      if (std::abs(qd) < k_staticJntVelThres) {
        m_goalJntVel[j] = 0.0;
      } else {
        (void)jntDeceletation(j);  // always QZV_OK
      }
    } else if (boundary[j] != 0) {
      (void)jntDeceletation(j);  // always QZV_OK
    } else {
      // Ends any earlier ramp, so the next stop computes its rate from the speed at that time.
      m_decelTime[j] = 0.0;
      double a = m_taskParams.forceKp[j] * m_extJntTrq[j] - m_taskParams.forceKv[j] * qd;
      // Helps a joint stop quickly when the push reverses: with a goal velocity of 0.3, an
      // acceleration of -2 becomes -10, while +2 stays as it is.
      if (a * m_goalJntVel[j] < 0.0) a *= k_brakeGain;
      m_goalJntAcc[j] = a;
    }
  }
  m_goalJntVel += m_goalJntAcc * k_dt;
  return QZV_OK;
}

// Flags the joints that would carry the flange further along the violation direction once it is
// outside the workspace. Each joint is judged alone by its Jacobian column and by the goal
// velocity of the previous cycle. Joints that lead back stay free, so the arm can still be guided
// inside.
QzvSt CTaskJntAdmit::cartBoundaryLimit(Eigen::VectorXi& boundary) {
  boundary.setZero();
  const Eigen::Vector3d p = m_dynamics->m_flangePose.m_pos;
  if (m_workspace.withinWorkspace(p)) return QZV_OK;
  Eigen::Vector3d dir;
  QzvSt st = m_workspace.boundaryViolationDir(p, dir);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_dynamics->getJacobian(m_flangeLinkId, p, m_flangeJacobian)) != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Matrix3d& Rw = m_workspace.m_frame.m_rot;
  for (int j = 0; j < dofs(); ++j) {
    const Eigen::Vector3d Jj = m_flangeJacobian.block<3, 1>(0, j);
    const Eigen::Vector3d c = Rw.transpose() * (m_goalJntVel[j] * Jj);
    const Eigen::Vector3d t = Rw.transpose() * (m_extJntTrq[j] * Jj);
    // A joint at rest has no velocity contribution to test, so its torque decides; otherwise a
    // standing joint could start moving outwards.
    if (dir.dot(c) > 0.0 || (std::abs(m_goalJntVel[j]) < 1e-9 && dir.dot(t) > 0.0)) boundary[j] = 1;
  }
  return QZV_OK;
}

QzvSt CTaskJntAdmit::jntPosLimit(const QzvSensorData& sensor) {
  for (int j = 0; j < dofs(); ++j) {
    // The links entry of joint j is at j + 1.
    const auto& link = m_robotData->links[static_cast<std::size_t>(j) + 1];
    const double q = sensor.joint_positions[j];
    // Only motion towards the limit is stopped. With an upper limit of 170 deg, a positive goal
    // velocity is cleared above 167 deg, while a negative one passes and leads the joint out.
    if ((q > link.jointLimitUpper - k_bufferJntLimit && m_goalJntVel[j] > 0.0) ||
        (q < link.jointLimitLower + k_bufferJntLimit && m_goalJntVel[j] < 0.0)) {
      m_goalJntVel[j] = 0.0;
      m_goalJntAcc[j] = 0.0;
    }
  }
  return QZV_OK;
}

QzvSt CTaskJntAdmit::scaleDsrJntVel() {
  const int n = dofs();
  // Caps that are missing or zero mean standstill, not unlimited speed. This also keeps the
  // divisions below away from zero.
  if (m_maxJntVel.size() != n || m_maxJntVel.maxCoeff() <= 1e-9 || m_maxCartLinVel <= 1e-9 || m_maxCartAngVel <= 1e-9) {
    m_goalJntVel.setZero();
    return QZV_OK;
  }
  for (int j = 0; j < n; ++j) {
    if (std::abs(m_goalJntVel[j]) > m_maxJntVel[j]) m_goalJntVel[j] = sgn(m_goalJntVel[j]) * m_maxJntVel[j];
  }
  const Eigen::MatrixXd& J = m_dynamics->m_tcpJacobian;
  if (J.rows() != 6 || J.cols() != n) return _QZV_ERROR(QZV_FAULT, "TCP Jacobian does not fit {:d} joints", n);
  const Eigen::Vector3d v = J.topRows<3>() * m_goalJntVel;
  const Eigen::Vector3d w = J.bottomRows<3>() * m_goalJntVel;
  // One common factor slows all joints and so keeps the direction of motion. A linear speed of 0.5
  // against a cap of 0.25 gives s = 2 and halves each joint velocity; s up to 1 changes nothing.
  const double s = std::max(v.norm() / m_maxCartLinVel, w.norm() / m_maxCartAngVel);
  if (s > 1.0) m_goalJntVel /= s;
  return QZV_OK;
}

QzvSt CTaskJntAdmit::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap*) {
  const int n = dofs();
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n || obv.tau_ext.size() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s}: joint state or external joint torques do not have {:d} entries",
                      m_taskParams.name, n);
  // Compares the measurement with the goal of the previous cycle, so a blocked or lagging arm
  // stops the task before the goal moves on.
  if ((m_goalJntPos - sensor.joint_positions).norm() > k_maxJntPosErr)
    return _QZV_ERROR(QZV_FAULT, "Joint position control reach max error.");
  QzvSt st = m_extTrqFilter.run(obv.tau_ext, m_filtered);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_jntTrqBias.run(sensor, m_filtered, m_jntTrqBiasValue)) != QZV_OK) return _QZV_ERROR(st);
  m_extJntTrq = m_filtered - m_jntTrqBiasValue;
  // The dead band is subtracted, so the torque starts from zero at its edge without a jump. With a
  // band of 2, a torque of 1.5 gives 0, 5 gives 3 and 15 gives 10 - 2 = 8.
  for (int j = 0; j < n; ++j) {
    const double d = m_jntTrqDeadband[j];
    const double t = m_extJntTrq[j];
    m_inDeadband[j] = d > std::abs(t) ? 1 : 0;
    // A dead band above the saturation must not turn the effective torque round.
    m_extJntTrq[j] =
        m_inDeadband[j] ? 0.0 : sgn(t) * std::max(0.0, std::abs(t) > k_torqueLimit ? k_torqueLimit - d : std::abs(t) - d);
  }
  m_boundary.setZero();
  // Without a workspace set through setWS no joint is flagged and this limit is inactive.
  if (m_workspace.m_initialized && (st = cartBoundaryLimit(m_boundary)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeDsrJntVel(sensor, m_inDeadband, m_boundary)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = jntPosLimit(sensor)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = scaleDsrJntVel()) != QZV_OK) return _QZV_ERROR(st);
  // Integrates only after all limits have acted, so the goal position does not run ahead of the
  // permitted motion.
  m_goalJntPos += m_goalJntVel * k_dt;
  const Eigen::VectorXd& kp = m_taskParams.kp;
  const Eigen::VectorXd& kv = m_taskParams.kv;
  for (int j = 0; j < n; ++j)
    m_acc[j] = kp[j] * (m_goalJntPos[j] - sensor.joint_positions[j]) +
               kv[j] * (m_goalJntVel[j] - sensor.joint_velocities[j]) + m_goalJntAcc[j];
  projectTorque(m_acc, m_zero, m_jntTorque);
  return QZV_OK;
}

}  // namespace qzv
