/*
 * Extends the impedance task for floating motion, with stiffness axes that can be turned into a
 * chosen frame, a brake above a speed cap and a feedforward wrench. The setters only store state,
 * which the following computeTaskForce call reads after running the impedance law. init resets the
 * frame, caps and feedforward, so the setters have to be called after it.
 */
#include "CTaskPosOriImpedanceFloating.h"

#include <algorithm>

#include "CTaskRegistry.h"

namespace qzv {

QZV_REGISTER_TASK_TYPE(TASK_POS_ORI_IMPEDANCEFLOATING, CTaskPosOriImpedanceFloating)

namespace {
constexpr double k_linCapFactor = 0.5;
constexpr double k_angCapFactor = 0.8;
// Brake gains against speed above the caps: N s/m and N m s/rad.
constexpr double k_linBrakeGain = 120.0;
constexpr double k_angBrakeGain = 10.0;
constexpr double k_minDamping = 0.05;
// Robot models the task serves: the first four entries of the model name table.
constexpr int k_servedModels = 4;
}  // namespace

CTaskPosOriImpedanceFloating::CTaskPosOriImpedanceFloating() { m_type = QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING; }

QzvSt CTaskPosOriImpedanceFloating::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (CTaskPosOri::init(params, dynamics) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cannot initialize the base class");
  if (m_taskParams.kp.size() != 6 || m_taskParams.kv.size() != 6)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs six \"kp\" and \"kv\" values", m_taskParams.name);
  // Reference copies for scaleKpKv and updateDampingFromTool, which overwrite the gains in
  // m_taskParams.
  m_nominalKv = m_taskParams.kv;
  m_nominalKp = m_taskParams.kp;
  m_transStiffRot.setIdentity();
  m_rotStiffRot.setIdentity();
  m_floatingAxis.setZero();
  m_toolMass = 0.0;
  m_linVelCap = 0.0;
  m_angVelCap = 0.0;
  m_ffWrench.setZero();
  bool served = false;
  for (int i = 0; i < k_servedModels; ++i) {
    if (m_robotData->robot_name == QzvRobotModelName[static_cast<std::size_t>(i)]) served = true;
  }
  if (!served) return _QZV_ERROR(QZV_FAULT, "cannot recognize robot_name specifed in zarnikCfg.xml");
  m_sigmaMin = 1e-6;
  m_sigmaMax = 0.001;
  m_sigmaDecay = 0.02;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::setFloatingAxis(const Vector6i& axis) {
  for (int i = 0; i < 6; ++i) {
    if (axis[i] != 0 && axis[i] != 1) return _QZV_ERROR(QZV_FAULT, "Invalid flag for Cart floating axis.");
  }
  // Stored only after all six flags have passed, so a bad flag leaves the earlier selection in
  // place.
  m_floatingAxis = axis;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::setFloatingFrame(const QzvFrame& frame) {
  m_floatingFrame = frame;
  m_transStiffRot = frame.m_rot;
  m_rotStiffRot = frame.m_rot;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::setFloatingVelCap(double linVel, double angVel) {
  m_linVelCap = k_linCapFactor * linVel;
  m_angVelCap = k_angCapFactor * angVel;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::scaleKpKv(Vector6d kpScale, Vector6d kvScale) {
  for (int i = 0; i < 6; ++i) {
    // Scaling starts from the nominal gains, so repeated calls do not compound: a nominal 200
    // scaled twice by 0.5 is 100, not 50. Damping has a floor of 0.05; stiffness has none.
    m_taskParams.kp[i] = m_nominalKp[i] * kpScale[i];
    m_taskParams.kv[i] = std::max(k_minDamping, m_nominalKv[i] * kvScale[i]);
  }
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::setFeedforwardWrench(const Vector6d& wrench) {
  m_ffWrench = wrench;
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::updateDampingFromTool(double mass) {
  if (mass < 0.0) return _QZV_ERROR(QZV_FAULT, "tool mass should be no less than 0!");
  m_toolMass = mass;
  // Rewrites kv from the nominal values, which drops a damping scale set earlier by scaleKpKv; kp
  // keeps its scale.
  for (int i = 0; i < 6; ++i) m_taskParams.kv[i] = std::max(k_minDamping, m_nominalKv[i]);
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::getStiffnessMatrix(Matrix6d& K) {
  const Eigen::VectorXd& kp = m_taskParams.kp;
  if (kp.size() != 6) return _QZV_ERROR(QZV_FAULT, "task {:s} needs six kp gains", m_taskParams.name);
  K.setZero();
  const Eigen::Vector3d kt = kp.head<3>();
  const Eigen::Vector3d kr = kp.tail<3>();
  // R diag(k) R^T keeps K symmetric while its principal axes follow the frame. Turned 90 degrees
  // about z, gains of (100, 500, 300) act as (500, 100, 300); other angles couple the axes. Unlike
  // the base version, the gains are not passed through m_stiffnessFilter.
  K.topLeftCorner<3, 3>().noalias() = m_transStiffRot * kt.asDiagonal() * m_transStiffRot.transpose();
  K.bottomRightCorner<3, 3>().noalias() = m_rotStiffRot * kr.asDiagonal() * m_rotStiffRot.transpose();
  return QZV_OK;
}

QzvSt CTaskPosOriImpedanceFloating::computeTaskForce(const QzvSensorData& sensor) {
  const QzvSt st = CTaskPosOriImpedance::computeTaskForce(sensor);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::Vector3d bLin = Eigen::Vector3d::Zero();
  Eigen::Vector3d bRot = Eigen::Vector3d::Zero();
  const double v = m_curLinVel.norm();
  // Opposes only the speed above the cap and keeps the direction of motion: at 0.5 m/s with a cap
  // of 0.3 the brake is 120 * 0.2 = 24 N. The force starts from zero at the cap, so it does not
  // jump there.
  if (v > m_linVelCap) bLin = k_linBrakeGain * (m_linVelCap * m_curLinVel / v - m_curLinVel);
  const double w = m_curAngVel.norm();
  if (w > m_angVelCap) bRot = k_angBrakeGain * (m_angVelCap * m_curAngVel / w - m_curAngVel);
  m_taskForce.head<3>() += bLin;
  m_taskForce.tail<3>() += bRot;
  m_taskForce += m_ffWrench;
  return QZV_OK;
}

}  // namespace qzv
