#include "CPrimitiveObjContour.h"

#include <cmath>

#include "CTaskHybridCtrl.h"
#include "QzvContactPrimitiveCommon.h"

namespace qzv {

using contactpt::k_cycle;
using contactpt::sign;

namespace {
constexpr double k_contourRad2Deg = 57.29577951308232;

/// Re-orthonormalises a rotation whose first two columns carry the directions (Gram-Schmidt, in place).
void orthonormalize(Eigen::Matrix3d& R) {
  R.col(0).normalize();
  R.col(1) -= R.col(0) * R.col(0).dot(R.col(1));
  R.col(1).normalize();
  R.col(2) = R.col(0).cross(R.col(1));
}
}  // namespace

CPrimitiveObjContour::CPrimitiveObjContour() { m_typeName = "OBJCONTOUR"; }

QzvSt CPrimitiveObjContour::init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) {
  QzvSt st = CPrimitiveBase::init(cfg, controller, led);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::updateInputParams() {
  Eigen::Vector3d c = Eigen::Vector3d::Zero(), t = Eigen::Vector3d::Zero();
  QzvSt st = readInput(m_inputParams, "initContactDir", &c);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "initContourDir", &t)) != QZV_OK) return _QZV_ERROR(st);
  if (c.norm() > 0.0) c.normalize();
  if (t.norm() > 0.0) t.normalize();
  if ((st = readInput(m_inputParams, "targetForce", &m_targetForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "safetyForce", &m_safetyForce)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "contactForceThres", &m_contactForceThres)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "targetForceInFreeSpace", &m_targetForceInFreeSpace)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "terminateDuration", &m_terminateDuration)) != QZV_OK) return _QZV_ERROR(st);
  double v = 0.0;
  if ((st = readInput(m_inputParams, "contourVel", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_contourVel = std::fabs(v);
  if ((st = readInput(m_inputParams, "maxAdjustAngVel", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxAdjustAngVel = std::fabs(v * contactpt::k_deg2rad);
  if ((st = readInput(m_inputParams, "maxAdjustAngInFreeSpace", &v)) != QZV_OK) return _QZV_ERROR(st);
  m_maxAdjustAngInFreeSpace = std::fabs(v * contactpt::k_deg2rad);
  // The contour frame: contact direction, its perpendicular within the plane
  // of the two inputs, and the plane normal, each of unit length so that the
  // frame is a rotation even when the inputs are not perpendicular.
  const Eigen::Vector3d n = c.cross(t);
  if (!(n.norm() > 1e-9)) {
    return _QZV_ERROR(QZV_FAULT, "initContactDir and initContourDir must be non-zero and not parallel");
  }
  m_contourFrame.col(0) = c;
  m_contourFrame.col(2) = n.normalized();
  m_contourFrame.col(1) = m_contourFrame.col(2).cross(c);
  m_contactDir = m_contourFrame.col(0);
  m_contourDir = m_contourFrame.col(1);
  return QZV_OK;
}

void CPrimitiveObjContour::updateForceFrame() {
  const Eigen::Matrix3d Rft = m_controller->getDynamics()->m_tcpInFlange.m_rot;
  m_hybridTask->m_taskFrame.m_rot = Rft * m_contourFrame;
  m_hybridTask->m_taskFrame.m_pos.setZero();
  m_hybridTask->m_pluckerReady = false;
}

QzvSt CPrimitiveObjContour::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_freeSpaceTime = 0.0;
  QzvSt st = m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_contourAngle = 0.0;
  m_contourDis = 0.0;
  m_freeSpaceAdjust = 0.0;
  m_adjustAngle = 0.0;
  if ((st = CPrimitiveBase::enter(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) return _QZV_ERROR(QZV_FAULT);
  const QzvDynamicsBase& model = *m_controller->getDynamics();
  m_flangeInTcp = model.m_tcpInFlange.inverse();
  m_desiredPose = model.m_tcpPose;
  m_hybridTask = contactpt::findTask<CTaskHybridCtrl>(*this, "HybridCtrl");
  if (m_hybridTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  updateForceFrame();
  m_hybridTask->m_forceFeedforwardRatio = 1.0;
  m_hybridTask->m_forceSelection << 1, 0, 0, 0, 0, 0;
  m_hybridTask->m_desiredWrench << m_targetForce, 0, 0, 0, 0, 0;
  m_hybridTask->m_contactForceThreshold = m_contactForceThres;
  st = contactpt::holdAtEntry(*this, *m_hybridTask, model.m_flangePose, states.m_sensorData->joint_positions);
  if (st != QZV_OK) return _QZV_ERROR(st);
  setLEDStatus(LEDStatus::ExternalTorque);
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::contactDirAdjustAngCalc(const QzvStateSet& states) {
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer output");
  const Eigen::Vector3d F = states.m_obvStateData->jnt_wrench_b.head<3>();
  if (F.norm() > m_safetyForce) {
    m_terminated = true;
    return QZV_OK;
  }
  const Eigen::Matrix3d& Rd = m_desiredPose.m_rot;
  const double vc = (Rd.transpose() * m_hybridTask->m_curLinVel).dot(m_contactDir);
  const double a1 = std::fabs(vc) > 0.001 ? -std::atan(vc / m_contourVel) : 0.0;
  const double ft = (Rd.transpose() * F).dot(m_contourDir);
  const double a2 = std::fabs(ft) > k_tangentDeadband ? -std::atan((ft - sign(ft) * k_tangentDeadband) / m_targetForce) : 0.0;
  double a = a1 + a2;
  if (std::fabs(a) / k_cycle > m_maxAdjustAngVel) a = sign(a) * m_maxAdjustAngVel * k_cycle;
  const QzvSt st = m_adjustFilter.run(a, m_adjustAngle);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::updateContourDir() {
  double theta = 0.0;
  if (m_hybridTask->m_inContact) {
    m_freeSpaceAdjust = 0.0;
    theta = m_adjustAngle;
  } else {
    if (std::fabs(m_freeSpaceAdjust) > m_maxAdjustAngInFreeSpace && m_freeSpaceAdjust * m_adjustAngle > 0.0) {
      m_adjustAngle = 0.0;
      theta = 0.0;
    } else {
      theta = m_adjustAngle;
    }
    m_freeSpaceAdjust += theta;
  }
  m_contourFrame = m_contourFrame * contactpt::axisRot(2, theta);
  orthonormalize(m_contourFrame);
  m_contactDir = m_contourFrame.col(0);
  m_contourDir = m_contourFrame.col(1);
  m_contourAngle += theta * k_contourRad2Deg;
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::computeDesiredPose(const QzvStateSet& /*states*/) {
  double speed = 0.0;
  if (m_hybridTask->m_inContact) {
    speed = m_contourVel;
    m_freeSpaceTime = 0.0;
  } else {
    m_freeSpaceTime += k_cycle;
  }
  if (m_freeSpaceTime > m_terminateDuration) {
    m_terminated = true;
    return QZV_OK;
  }
  const Eigen::Matrix3d& Rd = m_desiredPose.m_rot;
  Eigen::Vector3d& pd = m_desiredPose.m_pos;
  const Eigen::Vector3d e = Rd.transpose() * (m_controller->getDynamics()->m_tcpPose.m_pos - pd);
  if (e.norm() > k_maxPoseError) {
    m_terminated = true;
    return QZV_OK;
  }
  pd += Rd * m_contactDir * e.dot(m_contactDir);
  const Eigen::Vector3d vd = Rd * m_contourDir * speed;
  m_hybridTask->m_goalLinVel = vd;
  pd += vd * k_cycle;
  m_contourDis += (vd * k_cycle).norm();
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_hybridTask == nullptr || states.m_sensorData == nullptr)
    return _QZV_ERROR(QZV_FAULT, "contour primitive executed before its entry");
  QzvSt st = contactDirAdjustAngCalc(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateContourDir()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeDesiredPose(states)) != QZV_OK) return _QZV_ERROR(st);
  updateForceFrame();
  m_hybridTask->setGoalPose(m_desiredPose * m_flangeInTcp);
  m_controller->m_desiredTcpWrench.setZero();
  m_controller->m_desiredTcpWrench.head<3>() = m_targetForce * (m_desiredPose.m_rot * m_contactDir);
  m_controller->m_desiredTcpPose.m_rot = m_desiredPose.m_rot * m_contourFrame;
  m_controller->m_desiredTcpPose.m_pos = m_desiredPose.m_pos;
  m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitiveObjContour::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const double ang = std::fabs(m_contourAngle);
  QzvSt st = setStateData("contourAng", &ang);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double dis = std::fabs(m_contourDis) * 1000.0;
  if ((st = setStateData("contourDis", &dis)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

double CPrimitiveObjContour::inPlaneDistance(const Eigen::Vector3d& a, const Eigen::Vector3d& b) const {
  const Eigen::Vector3d d = a - b;
  const double x = d.dot(m_desiredPose.m_rot * m_contactDir);
  const double y = d.dot(m_desiredPose.m_rot * m_contourDir);
  return std::sqrt(x * x + y * y);
}

}  // namespace qzv
