/*
 * Blends a posture goal between an initial posture, a blend goal and the current joint position.
 * startMotionWithBlending sets the goal and the time windows. While blending is active,
 * computeJointTorque forms a weighted reference, runs it through one second-order filter per joint
 * and leaves the result in m_goalJntPos for CTaskPosture::computeJointTorque. The same weights set
 * m_kpScale, which getTaskParamsPID applies to kp. init has to succeed first, because it sizes the
 * vectors and filters.
 */
#include "CTaskPostureBlending.h"

#include <algorithm>
#include <cmath>

#include "CTaskRegistry.h"
#include "QzvMathDefs.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POSTURE_BLENDING, CTaskPostureBlending)

CTaskPostureBlending::CTaskPostureBlending() { m_type = QzvTaskType::TASK_POSTURE_BLENDING; }

QzvSt CTaskPostureBlending::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosture::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize CTaskPosture");
  const int m = static_cast<int>(m_taskParams.dof);
  for (Eigen::VectorXd* v : {&m_initGoalJntPos, &m_blendGoalJntPos, &m_blendOutStartJntPos, &m_blendRefJntPos,
                             &m_lastBlendRefJntPos, &m_filterMaxVel, &m_filterMaxAcc}) {
    *v = Eigen::VectorXd::Zero(m);
  }
  m_goalFilters.assign(m, SecondOrderTrajectoryFilter());
  m_blendActive = m_blendOutStarted = m_initGoalSet = m_filterGoal = false;
  m_blendDuration = m_blendInTime = m_blendOutTime = m_blendTime = 0.0;
  m_kpScale = 1.0;
  m_scaledKp = m_taskParams.kp;
  for (int j = 0; j < m; ++j) {
    // Joint j belongs to links[j + 1]; links[0] is skipped.
    const double vmax = m_robotData->links[j + 1].jointMaxVel;
    // The goal filters need positive limits (at least 1e-9); a joint without
    // one cannot be blended.
    if (!(0.4 * vmax >= 1e-9) || !std::isfinite(vmax)) {
      return _QZV_ERROR(QZV_FAULT, "A{:d} has no positive joint_max_vel ({}) for the goal filter", j + 1, vmax);
    }
    // A vmax of 2.0 gives a filter velocity limit of 1.9 and an acceleration limit of 0.8.
    m_filterMaxVel[j] = 0.95 * vmax;
    m_filterMaxAcc[j] = 0.4 * vmax;
  }
  return QZV_OK;
}

QzvSt CTaskPostureBlending::setInitGoalJntPos(const Eigen::VectorXd& q0) {
  if (q0.size() != static_cast<Eigen::Index>(m_taskParams.dof) || m_goalFilters.size() != m_taskParams.dof) {
    return _QZV_ERROR(QZV_FAULT, "dimension of joint position mismatch!");
  }
  m_initGoalJntPos = q0;
  m_goalJntPos = q0;
  m_initGoalSet = true;
  m_blendActive = true;
  m_blendRefJntPos = q0;
  m_lastBlendRefJntPos = q0;
  // The filters start at the same q0 as the reference and at zero velocity, so they have no step
  // to follow until a new goal comes.
  for (Eigen::Index i = 0; i < q0.size(); ++i) m_goalFilters[i].init(q0[i], 0.0, k_period);
  m_filterGoal = true;
  return QZV_OK;
}

// The ratios are fractions of duration, and their sum may not exceed 1, so the two windows can
// meet but not overlap. A duration of 4 with ratios 0.25 and 0.5 gives windows of 1 and 2, unless
// k_maxBlendTime is shorter.
QzvSt CTaskPostureBlending::startMotionWithBlending(double duration, double blendInRatio, double blendOutRatio,
                                                     const Eigen::VectorXd& goal) {
  // The negated forms also refuse NaN.
  if (!(duration >= 0.0) || !(blendInRatio >= 0.0) || !(blendInRatio <= 1.0) || !(blendOutRatio >= 0.0) ||
      !(blendOutRatio <= 1.0) || !(blendInRatio + blendOutRatio <= 1.0)) {
    return _QZV_ERROR(QZV_FAULT, "invalid motion blending configuration");
  }
  if (goal.size() != static_cast<Eigen::Index>(m_taskParams.dof)) {
    return _QZV_ERROR(QZV_FAULT, "dimension of joint position mismatch!");
  }
  m_blendGoalJntPos = goal;
  m_blendDuration = duration;
  m_blendInTime = std::min(duration * blendInRatio, k_maxBlendTime);
  m_blendOutTime = std::min(duration * blendOutRatio, k_maxBlendTime);
  // Without a blend-in window the update does not write the goal into the reference, so it is set
  // here.
  if (blendInRatio == 0.0) m_blendRefJntPos = goal;
  m_blendActive = true;
  m_blendOutStarted = false;
  m_filterGoal = true;
  m_blendTime = 0.0;
  m_kpScale = 1.0;
  return QZV_OK;
}

QzvSt CTaskPostureBlending::updateBlendedJntPos(const QzvSensorData& sensor) {
  const double t = m_blendTime;
  const double T = m_blendDuration;
  if (t < T) {
    if (!m_initGoalSet) {
      const QzvSt st = setInitGoalJntPos(sensor.joint_positions);
      if (st != QZV_OK) return _QZV_ERROR(st);
      // setInitGoalJntPos has just overwritten the reference with the measured posture; the goal
      // is put back for a motion without blend-in.
      m_blendRefJntPos = m_blendGoalJntPos;
    }
    m_kpScale = 1.0;
    if (t < m_blendInTime) {
      const double s = _Smoothstep(0.0, m_blendInTime, t);
      // At s = 0.25 the reference is three quarters initial posture and one quarter goal, and kp
      // is scaled by 0.25.
      m_blendRefJntPos = (1.0 - s) * m_initGoalJntPos + s * m_blendGoalJntPos;
      m_kpScale = s;
    }
    if (t > T - m_blendOutTime) {
      if (!m_blendOutStarted) {
        // Latched once per motion. m_goalJntPos still holds the previous cycle's output here, as
        // it is rewritten further down, so the blend-out starts from the goal last commanded.
        m_blendOutStartJntPos = m_goalJntPos;
        m_blendOutStarted = true;
      }
      const double s = _Smoothstep(0.0, m_blendOutTime, t - (T - m_blendOutTime));
      m_blendRefJntPos = (1.0 - s) * m_blendOutStartJntPos + s * m_jntPos;
      m_kpScale = 1.0 - s;
    }
  }
  const Eigen::Index m = m_blendRefJntPos.size();
  if (m_filterGoal && static_cast<Eigen::Index>(m_goalFilters.size()) == m) {
    for (Eigen::Index i = 0; i < m; ++i) {
      double q = 0.0;
      const QzvSt st = m_goalFilters[i].run(m_blendRefJntPos[i], 0.0, m_filterMaxVel[i], m_filterMaxAcc[i], &q);
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_goalJntPos[i] = q;
    }
  } else {
    m_goalJntPos = m_blendRefJntPos;
  }
  m_lastBlendRefJntPos = m_blendRefJntPos;
  // Time advances by one period per call, not by a clock, so the method must run once per cycle.
  // Past the duration the reference keeps its last value while the filters go on approaching it.
  m_blendTime += k_period;
  return QZV_OK;
}

QzvSt CTaskPostureBlending::getTaskParamsPID(Eigen::VectorXd*& kp, Eigen::VectorXd*& kv, Eigen::VectorXd*& ki) {
  // Scaled afresh from the unscaled gains, so repeated calls do not compound the factor.
  m_scaledKp = m_kpScale * m_taskParams.kp;
  kp = &m_scaledKp;
  kv = &m_taskParams.kv;
  ki = &m_taskParams.ki;
  return QZV_OK;
}

QzvSt CTaskPostureBlending::computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                               const GridMap* map) {
  QzvSt st = QZV_OK;
  if (m_blendActive && (st = updateBlendedJntPos(sensor)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = CTaskPosture::computeJointTorque(sensor, obv, map)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
