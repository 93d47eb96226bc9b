/*
 * Makes the arm float under external torque, joint by joint. Each cycle removes the torque bias,
 * decides which joints rest, and computes limit, friction and admittance torques. Switched-off and
 * resting joints are then held by a spring at m_posHold, while moving joints drag that position
 * along. The limit torques are computed before the admittance because they set the m_limitFlags it
 * reads.
 */
#include "CTaskJntFloating.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::sgn;

QZV_REGISTER_TASK_TYPE(TASK_JNTFLOATING, CTaskJntFloating)

namespace {
constexpr double k_deg = M_PI / 180.0;
// Width of the spring-back zone before each joint limit.
constexpr double k_bufferJntLimit = 5.0 * k_deg;
// Joint speed below which a joint counts as at rest.
constexpr double k_jntStaticVel = 6.0 * k_deg;
// Hold gains of switched-off joints and magnitude limits of the filtered torque, joints 1 to 7.
constexpr double k_switchOffJntKp[] = {3000.0, 3000.0, 2000.0, 2000.0, 300.0, 300.0, 300.0};
constexpr double k_switchOffJntKv[] = {200.0, 200.0, 100.0, 100.0, 10.0, 10.0, 10.0};
constexpr double k_torqueLimit[] = {50.0, 50.0, 25.0, 25.0, 10.0, 10.0, 5.0};
constexpr double k_defaultThreshold = 2.0;
}  // namespace

CTaskJntFloating::CTaskJntFloating() {
  m_type = QzvTaskType::TASK_JNTFLOATING;
  m_holdSet = false;
  m_admitScale = 1.0;
}

QzvSt CTaskJntFloating::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosture::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  const int n = dofs();
  // The gain and torque tables above are indexed by joint, so the joint count has to be bounded
  // before a cycle runs.
  if (n > k_maxJoints)
    return _QZV_ERROR(QZV_FAULT, "task {:s} serves arms of at most {:d} joints, the robot has {:d}", m_taskParams.name,
                      k_maxJoints, n);
  if (m_taskParams.forceKp.size() != n || m_taskParams.forceKv.size() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs {:d} \"force_kp\" and \"force_kv\" values", m_taskParams.name, n);
  m_extTorque = Eigen::VectorXd::Zero(n);
  m_posHold = Eigen::VectorXd::Zero(n);
  m_bias = Eigen::VectorXd::Zero(n);
  m_admitScale = 1.0;
  m_jointAdmitSwitch.assign(static_cast<std::size_t>(n), true);
  m_resting.assign(static_cast<std::size_t>(n), true);
  m_limitFlags.assign(static_cast<std::size_t>(n), false);
  QzvSt st = m_trqFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_trqThresholdBase = m_taskParams.forceDeadband.size() == n ? m_taskParams.forceDeadband
                                                              : Eigen::VectorXd::Constant(n, k_defaultThreshold);
  m_trqThreshold = m_trqThresholdBase;
  // kp and kv serve both the hold spring and the joint limit spring; the force gains below serve
  // the admittance.
  m_holdDamping = m_taskParams.kv;
  m_holdStiffness = m_taskParams.kp;
  m_admitGain = m_taskParams.forceKp;
  m_admitDamping = m_taskParams.forceKv;
  if ((st = m_biasEstimator.init(dynamics, m_trqThreshold)) != QZV_OK) return _QZV_ERROR(st);
  m_tauLim = Eigen::VectorXd::Zero(n);
  m_tauFric = Eigen::VectorXd::Zero(n);
  m_tauAdmit = Eigen::VectorXd::Zero(n);
  m_tauSum = Eigen::VectorXd::Zero(n);
  m_tauFiltered = Eigen::VectorXd::Zero(n);
  m_holdSet = false;
  return QZV_OK;
}

// Clearing m_holdSet makes the next cycle hold the positions measured then, so the arm is not
// pulled back to an old hold position. Before init the estimator is left alone, as it has no
// dynamics or thresholds yet.
QzvSt CTaskJntFloating::reset() {
  m_holdSet = false;
  m_admitScale = 1.0;
  m_bias.setZero();
  // A fresh estimator: its bias estimate starts from zero again.
  if (m_dynamics != nullptr && m_trqThreshold.size() == dofs()) {
    // The estimator takes the magnitudes itself; no temporary is made on the cycle.
    const QzvSt st = m_biasEstimator.init(m_dynamics, m_trqThreshold);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CTaskJntFloating::setJointAdmitSwitch(const std::vector<bool>& sw) {
  if (static_cast<int>(sw.size()) != dofs()) return _QZV_ERROR(QZV_FAULT);
  m_jointAdmitSwitch = sw;
  return QZV_OK;
}

// Sets the spring target of the held joints. m_holdSet keeps the next cycle from replacing it with
// the measured positions, but a joint that is moving still overwrites its own entry.
void CTaskJntFloating::setDsrJntPos(const Eigen::VectorXd& jntPos) {
  _QZV_ASSERT(jntPos.size() == m_posHold.size(), "jntPos.size() == m_posHold.size()");
  m_posHold = jntPos;
  m_holdSet = true;
}

// The spring rests at the inner edge of the zone, not at the limit. With an upper limit of 170 deg
// the edge is 165 deg; at 167 deg, standing still and with a stiffness of 1000, the torque is
// -0.0349 * 1000 = -34.9 N m.
QzvSt CTaskJntFloating::computeJntLimitTorque(const Eigen::VectorXd& q, const Eigen::VectorXd& qd,
                                              Eigen::VectorXd& out) {
  const int n = dofs();
  if (out.size() != n) out.resize(n);
  for (int j = 0; j < n; ++j) {
    const auto& link = m_robotData->links[static_cast<std::size_t>(j) + 1];
    const double upper = link.jointLimitUpper - k_bufferJntLimit;
    const double lower = link.jointLimitLower + k_bufferJntLimit;
    const auto idx = static_cast<std::size_t>(j);
    if (q[j] > upper) {
      out[j] = (upper - q[j]) * m_holdStiffness[j] - m_holdDamping[j] * qd[j];
      m_limitFlags[idx] = true;
    } else if (q[j] < lower) {
      out[j] = (lower - q[j]) * m_holdStiffness[j] - m_holdDamping[j] * qd[j];
      m_limitFlags[idx] = true;
    } else {
      out[j] = 0.0;
      m_limitFlags[idx] = false;
    }
  }
  return QZV_OK;
}

QzvSt CTaskJntFloating::computeFrictionTorque(const Eigen::VectorXd& qd, const Eigen::VectorXd& tauExt,
                                              Eigen::VectorXd& out) {
  const int n = dofs();
  if (out.size() != n) out.resize(n);
  for (int j = 0; j < n; ++j) {
    // Above 6 deg/s the torque opposes the motion. Below that the external torque decides the
    // sign: with a threshold of 2, a speed of 0.2 rad/s gives -2, while a standing joint under -3
    // N m gets +2.
    const double b = std::abs(qd[j]) > k_jntStaticVel ? qd[j] : tauExt[j];
    out[j] = -sgn(b) * m_trqThreshold[j];
  }
  return QZV_OK;
}

QzvSt CTaskJntFloating::computeAdmittanceForce(const Eigen::VectorXd& qd, const Eigen::VectorXd& tauExt,
                                               Eigen::VectorXd& out) {
  const int n = dofs();
  if (out.size() != n) out.resize(n);
  for (int j = 0; j < n; ++j) {
    out[j] = -m_admitDamping[j] * qd[j];
    // Only the part above the threshold is amplified: 5 N m with a threshold of 2, gain 1.5 and
    // scale 1 adds 4.5. Inside a limit zone just the damping remains, so a push is not amplified
    // against the limit spring.
    if (std::abs(tauExt[j]) > m_trqThreshold[j] && !m_limitFlags[static_cast<std::size_t>(j)])
      out[j] += sgn(tauExt[j]) * m_admitGain[j] * m_admitScale * (std::abs(tauExt[j]) - m_trqThreshold[j]);
  }
  return QZV_OK;
}

QzvSt CTaskJntFloating::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap*) {
  const int n = dofs();
  if (static_cast<int>(m_jointAdmitSwitch.size()) != n)
    return _QZV_ERROR(QZV_FAULT, "jointAdmitSwitch's size is different with robot dofs");
  if (sensor.joint_positions.size() != n || sensor.joint_velocities.size() != n || obv.tau_ext.size() != n ||
      m_trqThreshold.size() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s}: joint state, external torques or thresholds do not have {:d} entries",
                      m_taskParams.name, n);
  const Eigen::VectorXd& q = sensor.joint_positions;
  const Eigen::VectorXd& qd = sensor.joint_velocities;
  // The first cycle after init or reset holds the arm where it is, unless setDsrJntPos has given a
  // target.
  if (!m_holdSet) {
    m_posHold = q;
    m_holdSet = true;
  }
  QzvSt st = m_biasEstimator.run(sensor, obv.tau_ext, m_bias);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_extTorque = obv.tau_ext - m_bias;
  // A joint rests only if both its torque and its speed are small; a joint still coasting without
  // a push is not caught by the hold spring.
  for (int j = 0; j < n; ++j)
    m_resting[static_cast<std::size_t>(j)] = m_trqThreshold[j] > std::abs(m_extTorque[j]) && std::abs(qd[j]) < k_jntStaticVel;
  if ((st = computeJntLimitTorque(q, qd, m_tauLim)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeFrictionTorque(qd, m_extTorque, m_tauFric)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeAdmittanceForce(qd, m_extTorque, m_tauAdmit)) != QZV_OK) return _QZV_ERROR(st);
  m_tauSum = m_tauFric + m_tauAdmit;
  // A switched-off joint does not update m_posHold, so it stays at its last hold position: joint 1
  // off by 0.01 rad gets 30 N m. A moving joint records its position each cycle, so the spring
  // starts from zero deflection when it comes to rest.
  for (int j = 0; j < n; ++j) {
    const auto idx = static_cast<std::size_t>(j);
    if (!m_jointAdmitSwitch[idx]) {
      m_tauSum[j] = (m_posHold[j] - q[j]) * k_switchOffJntKp[j] - qd[j] * k_switchOffJntKv[j];
    } else if (m_resting[idx]) {
      m_tauSum[j] = (m_posHold[j] - q[j]) * m_holdStiffness[j] - m_holdDamping[j] * qd[j];
    } else {
      m_posHold[j] = q[j];
    }
  }
  if ((st = m_trqFilter.run(m_tauSum, m_tauFiltered)) != QZV_OK) return _QZV_ERROR(st);
  for (int j = 0; j < n; ++j) m_tauFiltered[j] = interaction::clampAbs(m_tauFiltered[j], k_torqueLimit[j]);
  // The limit torque is added after filter and clamp, so the spring at the joint limits is neither
  // delayed nor cut to k_torqueLimit.
  m_tauSum = m_tauFiltered + m_tauLim;
  m_jntTorque.noalias() = m_projJacobian.transpose() * m_tauSum;
  return QZV_OK;
}

}  // namespace qzv
