/*
 * Scales the stiffness of a Cartesian motion task per axis by percentage and turns the pose error
 * into an acceleration with the scaled gains. setMotionStiffnessScalePercentage checks and stores
 * six percentages, then setMotionControlScaleFactor derives from them the four factor vectors that
 * computeMotionControlAcc reads. The first three entries belong to position, the last three to
 * orientation. The factors act along the axes of m_curRot, while kp and kv in m_taskParams stay as
 * configured.
 */
#include "CTaskVariableMotionStiffness.h"

#include <cmath>

#include "CTaskRegistry.h"
#include "InteractionTaskUtil.h"

namespace qzv {

using interaction::axisScale;

QZV_REGISTER_TASK_TYPE(TASK_VARIABLESTIFFNESS, CTaskVariableMotionStiffness)

namespace {
// exp((p / 100 - 1) K): 20 % gives a stiffness factor of 0.013919.
constexpr double k_scaleExponent = 5.3431109136433;
// Lowest effective percentage.
constexpr double k_minPercentage = 20.0;

// Reports a broken range condition at critical level, like the assertion reports, and refuses.
QzvSt rangeFault(int line, const char* condition, const char* description, int i, double value) {
  return _QzvErrorHandler(QZV_FATAL, "lib/QzvControl/Src/CTaskVariableMotionStiffness",
                          "setMotionStiffnessScalePercentage", line, QZV_FAULT,
                          "Assert Condition : {:s}; {:s} (index {:d}, value {})", condition, description, i, value);
}
}  // namespace

CTaskVariableMotionStiffness::CTaskVariableMotionStiffness() {
  m_type = QzvTaskType::TASK_VARIABLESTIFFNESS;
  m_posLocalKpScaleFactor = Eigen::VectorXd::Ones(3);
  m_posLocalKvScaleFactor = Eigen::VectorXd::Ones(3);
  m_oriLocalKpScaleFactor = Eigen::VectorXd::Ones(3);
  m_oriLocalKvScaleFactor = Eigen::VectorXd::Ones(3);
  m_kpScalePercentage = Eigen::VectorXd::Ones(6);
}

QzvSt CTaskVariableMotionStiffness::setMotionStiffnessScalePercentage(const Vector6d& kpScalePercentage) {
  for (int i = 0; i < 6; ++i) {
    const double v = kpScalePercentage[i];
    // The negated range makes NaN fail too. This pass ends before anything is stored, so a refused
    // percentage leaves the former percentages and factors in force.
    if (!(v >= 0.0 && v <= 100.0))
      return rangeFault(__LINE__, "kpScalePercentage(i) >= 0.0 && kpScalePercentage(i) <= 100.0",
                        "percentage should be in the range of 0.0 - 100.0", i, v);
  }
  // Requests below 20 are raised, not refused: 0 and 10 both act as 20, so no axis loses its
  // stiffness entirely.
  for (int i = 0; i < 6; ++i) m_kpScalePercentage[i] = std::max(kpScalePercentage[i], k_minPercentage);
  const QzvSt st = setMotionControlScaleFactor();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskVariableMotionStiffness::setMotionControlScaleFactor() {
  for (int i = 0; i < 3; ++i) {
    m_posLocalKpScaleFactor[i] = std::exp((m_kpScalePercentage[i] / 100.0 - 1.0) * k_scaleExponent);
    // Damping follows the square root of stiffness, which keeps the damping ratio of a
    // second-order axis constant: at 20 % the two factors are 0.118 and 0.0139.
    m_posLocalKvScaleFactor[i] = std::sqrt(m_posLocalKpScaleFactor[i]);
    m_oriLocalKpScaleFactor[i] = std::exp((m_kpScalePercentage[3 + i] / 100.0 - 1.0) * k_scaleExponent);
    // The fourth root lowers damping less than for position, to 0.343 at 20 %, so a softened
    // orientation is relatively more damped.
    m_oriLocalKvScaleFactor[i] = std::pow(m_oriLocalKpScaleFactor[i], 0.25);
  }
  const struct {
    const Eigen::VectorXd& v;
    const char* cond;
    const char* text;
  } checks[] = {
      {m_posLocalKpScaleFactor, "m_posLocalKpScaleFactor(i) >= 0.0 && m_posLocalKpScaleFactor(i) <= 1.0",
       "invalid m_posLocalKpScaleFactor"},
      {m_posLocalKvScaleFactor, "m_posLocalKvScaleFactor(i) >= 0.0 && m_posLocalKvScaleFactor(i) <= 1.0",
       "invalid m_posLocalKvScaleFactor"},
      {m_oriLocalKpScaleFactor, "m_oriLocalKpScaleFactor(i) >= 0.0 && m_oriLocalKpScaleFactor(i) <= 1.0",
       "invalid m_oriLocalKpScaleFactor"},
      {m_oriLocalKvScaleFactor, "m_oriLocalKvScaleFactor(i) >= 0.0 && m_oriLocalKvScaleFactor(i) <= 1.0",
       "invalid m_oriLocalKvScaleFactor"},
  };
  for (const auto& c : checks) {
    for (int i = 0; i < 3; ++i) {
      if (!(c.v[i] >= 0.0 && c.v[i] <= 1.0)) return rangeFault(__LINE__, c.cond, c.text, i, c.v[i]);
    }
  }
  return QZV_OK;
}

QzvSt CTaskVariableMotionStiffness::computeMotionControlAcc(Vector6d& acc, Vector6d& accI) {
  const Eigen::VectorXd& kp = m_taskParams.kp;
  // kv must hold six entries, since the orientation part reads indices 3 to 5.
  const Eigen::VectorXd& kv = m_taskParams.kv;
  const Eigen::Matrix3d& R = m_curRot;
  const Eigen::Vector3d pKp = m_posLocalKpScaleFactor;
  const Eigen::Vector3d pKv = m_posLocalKvScaleFactor;
  const Eigen::Vector3d oKp = m_oriLocalKpScaleFactor;
  const Eigen::Vector3d oKv = m_oriLocalKvScaleFactor;
  const Eigen::Vector3d ep = m_goalPos - m_curPos;
  if (m_limitVel) {
    // Dividing by pKv here cancels the pKv applied to u below: with equal kv on the three axes and
    // no speed limiting, the position term ends up scaled by pKp and the velocity term by pKv.
    const Eigen::Vector3d d = axisScale(R, pKp.cwiseQuotient(pKv)) * desiredVel(kp, kv, 0, ep);
    const double nd = d.norm();
    // Shortens the whole vector and so keeps its direction: a norm of 0.5 with a limit of 0.2
    // gives s = 0.4. The 1e-9 test avoids dividing by a vanishing norm.
    const double s = nd < 1e-9 ? 1.0 : std::min(1.0, m_maxLinVel / nd);
    Eigen::Vector3d u;
    for (int i = 0; i < 3; ++i) u[i] = kv[i] * (s * d[i] - m_curLinVel[i]);
    acc.head<3>() = axisScale(R, pKv) * u;
  } else {
    Eigen::Vector3d up, ud;
    for (int i = 0; i < 3; ++i) {
      up[i] = kp[i] * ep[i];
      ud[i] = kv[i] * (m_goalLinVel[i] - m_curLinVel[i]);
    }
    acc.head<3>() = axisScale(R, pKp) * up + axisScale(R, pKv) * ud;
  }
  const Eigen::Vector3d ew = interaction::quatError(m_curQuat, m_goalQuat);
  const Eigen::Vector3d dr = axisScale(R, oKp.cwiseQuotient(oKv)) * desiredVel(kp, kv, 3, ew);
  const double nr = dr.norm();
  // The angular limit applies whether or not m_limitVel is set.
  const double sr = nr < 1e-9 ? 1.0 : std::min(1.0, m_maxAngVel / nr);
  Eigen::Vector3d ur;
  for (int j = 0; j < 3; ++j) ur[j] = kv[3 + j] * (sr * dr[j] - m_curAngVel[j]);
  acc.tail<3>() = ew + axisScale(R, oKv) * ur + m_goalAngVel;
  linearIntegralInput(ep, accI);
  return QZV_OK;
}

}  // namespace qzv
