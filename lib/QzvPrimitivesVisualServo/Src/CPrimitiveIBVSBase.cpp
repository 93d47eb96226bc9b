#include "CPrimitiveIBVSBase.h"

#include <cmath>

#include <Eigen/Geometry>

#include "CMultiTaskController.h"
#include "CTaskPosOri.h"
#include "LineIBVS.h"
#include "ParamData.h"
#include "PointIBVS.h"
#include "QzvDynamicsBase.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "QzvPtMotionCommon.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {
constexpr std::size_t k_digitalInputs = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Family base
// ---------------------------------------------------------------------------

Vector6d CPrimitiveIBVSBase::gains() const {
  Vector6d g;
  g << 5.0 * m_velScale, 5.0 * m_velScale, 0.25 * m_velScale, 0.4 * m_rotVelScale, 0.4 * m_rotVelScale,
      2.0 * m_rotVelScale;
  return g;
}

QzvSt CPrimitiveIBVSBase::readMotionAxis() {
  ParamVector6i axis;
  const QzvSt st = readInput(m_inputParams, "motionAxis", &axis);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (int i = 0; i < 6; ++i) {
    if (axis(i) < -1 || axis(i) > 1)
      return _QZV_ERROR_UI(QZV_FAULT, "motionAxis entries must be 1, 0 or -1, entry {} is {}", i, axis(i));
  }
  m_motionAxisIn = axis;
  return QZV_OK;
}

QzvSt CPrimitiveIBVSBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The camera is known only after the inputs are read; they are read again by the base's entry.
  QzvSt st = CPrimitiveVisualServoBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_predictCount = 0;  // as constructed: an earlier run's prediction cycles do not command this one
  copyConfiguredIntrinsics();
  m_camIntrParams.printInfo();
  if (m_camIntrParams.fx <= 1e-9f && m_camIntrParams.fy <= 1e-9f)
    return _QZV_ERROR_UI(QZV_FAULT, "Can not get camera intrinsic parameters, Try sending AI command before this primitive!");
  if (m_camIntrParams.fx <= 1e-9f || m_camIntrParams.fy <= 1e-9f)
    return _QZV_ERROR_UI(QZV_FAULT, "camera intrinsics have a zero focal length");
  return QZV_OK;
}

QzvSt CPrimitiveIBVSBase::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool found = false;
  QzvSt st = copyDetection(states, &found);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_terminated || !found) return QZV_OK;
  auto* law = dynamic_cast<IBVSBase*>(m_ibvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not find IBVS");
  const double t = m_objState.m_detectedTime;
  if (t - m_lastDetectStamp > k_newDetection) {
    if (m_objState.m_objMetaData.empty() || !m_objState.m_objMetaData[0].m_isValid) {
      // Written at most once per second of wall-clock time however long the invalid detection stays.
      _QZV_INTERVAL_WARNING(1000U, 1.0, "input AI data is not valid!");
      return QZV_OK;
    }
    m_lastDetectStamp = t;
    m_lastDetectPtTime = m_ptTime;
    m_predictCount = m_openVSPrediction ? k_predictCycles : 0;
    if ((st = law->detectUpdate(m_objState)) != QZV_OK) return _QZV_ERROR(st);
    countReach(law->reachTargetCheck(m_objState));
  } else if (m_ptTime - m_lastDetectPtTime > k_lostAfter) {
    // Paced by the cycle counter: once per second of cycles.
    if (cycleCounter(states) % 1000U == 0U) _QZV_WARNING("object lost track");
    return QZV_OK;
  }
  Vector6d camVel;
  if ((st = computeCamVel(states, camVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = law->observerUpdate(camVel)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t n = m_predictCount;
  if (m_predictCount >= 0) --m_predictCount;
  if (n < 0) return QZV_OK;
  if ((st = law->computeTargetVel(m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = computeTargetPose(states, m_targetVel)) != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_desiredTcpPose = m_tcpTarget;
  return QZV_OK;
}

QzvSt CPrimitiveIBVSBase::computeCamVel(const QzvStateSet& states, Vector6d& vel) const {
  const QzvObvStateData& obv = *states.m_obvStateData;
  const Eigen::Vector3d u = obv.tcp_vel.head<3>(), w = obv.tcp_vel.tail<3>();
  Eigen::Vector3d lin, ang;
  if (!m_isWorldCam) {
    const Eigen::Vector3d r = obv.tcp_pose.m_rot * m_camToTcp.inverse().m_pos;
    lin = u + w.cross(r);
    ang = w;
  } else {
    lin = -u;
    ang = -w;
  }
  QzvFrame cam;
  const Eigen::Matrix3d rc = cameraPose(states, &cam) ? cam.m_rot : m_camFrame.m_rot;
  vel.head<3>() = rc.transpose() * lin;
  vel.tail<3>() = rc.transpose() * ang;
  return QZV_OK;
}

QzvSt CPrimitiveIBVSBase::computeTargetPose(const QzvStateSet& states, const Vector6d& vel) {
  // The law checks its command; a command that is not finite never reaches the targets.
  if (!vel.allFinite())
    return _QZV_ERROR_UI(QZV_FAULT, "the visual servo command ({}, {}, {}, {}, {}, {}) is not finite", vel(0), vel(1),
                         vel(2), vel(3), vel(4), vel(5));
  const QzvFrame camBefore = m_camFrame, flangeBefore = m_flangeTarget, tcpBefore = m_tcpTarget;
  Vector6d v = vel;
  if (m_isWorldCam) {
    (void)cameraPose(states, &m_camFrame);
    const Eigen::Matrix3d r = (m_tcpTarget.inverse() * m_camFrame).m_rot;
    v.head<3>() = -(r * vel.head<3>());
    v.tail<3>() = -(r * vel.tail<3>());
  }
  QzvFrame d;
  d.m_pos = k_cycle * v.head<3>();
  d.setAxisAngleRotation(k_cycle * v.tail<3>());
  if (!m_isWorldCam) {
    m_camFrame = m_camFrame * d;
    m_flangeTarget = m_camFrame * m_camToFlange;
    m_tcpTarget = m_camFrame * m_camToTcp;
  } else {
    m_tcpTarget = m_tcpTarget * d;
    m_flangeTarget = m_tcpTarget * m_controller->getDynamics()->m_tcpInFlange.inverse();
  }
  if (!bounds::workspacePosition(m_tcpTarget.m_pos) || !bounds::workspacePosition(m_flangeTarget.m_pos) ||
      !m_tcpTarget.m_rot.allFinite() || !m_flangeTarget.m_rot.allFinite()) {
    const Eigen::Vector3d p = m_tcpTarget.m_pos;
    m_camFrame = camBefore;
    m_flangeTarget = flangeBefore;
    m_tcpTarget = tcpBefore;
    return _QZV_ERROR_UI(QZV_FAULT, "the visual servo target ({}, {}, {}) is not finite or lies beyond {} m", p(0),
                         p(1), p(2), bounds::k_maxWorkspaceDistance);
  }
  m_posOriTask->setGoalPose(m_flangeTarget);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Points
// ---------------------------------------------------------------------------

CPrimitivePointIBVS::CPrimitivePointIBVS() {
  m_typeName = "POINTIBVS";
  m_ibvs = std::make_shared<PointIBVS>();
  m_targetPts.reserve(k_vsMaxFeatures);
}

QzvSt CPrimitivePointIBVS::updateInputParams() {
  QzvSt st = CPrimitiveVisualServoBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readImagePoints("targetFeaturePoints", "Input Points data should not be odd!", k_vsMaxFeatures,
                            &m_targetPts)) != QZV_OK)
    return _QZV_ERROR(st);
  if ((st = readMotionAxis()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "imgConvTol", &m_imgConvTol)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "AIDetectNoise", &m_detectNoise)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "initDepth", &m_ptsDepth)) != QZV_OK) return _QZV_ERROR(st);
  if (!(m_ptsDepth > 0.0)) return _QZV_ERROR_UI(QZV_FAULT, "initDepth must be greater than 0, it is {}", m_ptsDepth);
  if (!(m_ptsDepth <= bounds::k_maxWorkspaceDistance))
    return _QZV_ERROR_UI(QZV_FAULT, "initDepth {} m lies beyond the workspace of {} m", m_ptsDepth,
                         bounds::k_maxWorkspaceDistance);
  return QZV_OK;
}

QzvSt CPrimitivePointIBVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveIBVSBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* law = dynamic_cast<PointIBVS*>(m_ibvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get PointIBVS");
  if ((st = law->init(gains(), m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  law->m_camIntr = m_camIntrParams;
  law->m_isCamIntrSet = true;
  law->m_motionAxis = m_motionAxisIn;
  law->m_kfMeasNoise = m_detectNoise;
  law->m_reachTol = m_imgConvTol;
  // A goal the law cannot take is refused: servoing on a half-set goal would move the arm blindly.
  if ((st = law->setTarget(m_targetPts, m_ptsDepth)) != QZV_OK)
    return _QZV_ERROR_UI(st, "the target feature points are not a goal the point law accepts");
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Points of a moving object
// ---------------------------------------------------------------------------

CPrimitiveDynaPointIBVS::CPrimitiveDynaPointIBVS() { m_typeName = "DYNAPOINTIBVS"; }

QzvSt CPrimitiveDynaPointIBVS::updateInputParams() {
  QzvSt st = CPrimitivePointIBVS::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d lin, ang;
  if ((st = readInput(m_inputParams, "objVel", &lin)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "objRotVel", &ang)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "objMotionReverseGPIO", &m_reverseInput)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "objMotionStopGPIO", &m_stopInput)) != QZV_OK) return _QZV_ERROR(st);
  for (const std::int32_t in : {m_reverseInput, m_stopInput}) {
    if (in < 0 || static_cast<std::size_t>(in) >= k_digitalInputs)
      return _QZV_ERROR_UI(QZV_FAULT, "digital input {} does not exist, the robot has inputs 0 to {}", in,
                           k_digitalInputs - 1);
  }
  m_objLinVel = lin;
  m_objAngVel = ang * (M_PI / 180.0);
  return QZV_OK;
}

QzvSt CPrimitiveDynaPointIBVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_ffTwist.setZero();
  QzvSt st = CPrimitivePointIBVS::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_isWorldCam) return _QZV_ERROR_UI(QZV_FAULT, "This primitive can only be used for hand camera!");
  return QZV_OK;
}

QzvSt CPrimitiveDynaPointIBVS::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool found = false;
  QzvSt st = copyDetection(states, &found);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const bool invalid = found && (m_objState.m_objMetaData.empty() || !m_objState.m_objMetaData[0].m_isValid);
  if (invalid && m_ptTime - m_lastDetectPtTime <= k_feedForwardGap) {
    m_ffTwist << m_objLinVel, m_objAngVel;
  } else {
    m_ffTwist.setZero();
  }
  Vector6d v = m_ffTwist;
  if (states.m_sensorData != nullptr) {
    const auto& in = states.m_sensorData->digital_inputs;
    if (in[static_cast<std::size_t>(m_reverseInput)] != 0) {
      v = -m_ffTwist;
    } else if (in[static_cast<std::size_t>(m_stopInput)] != 0) {
      v.setZero();
    }
  }
  m_camFrame.m_pos += k_cycle * v.head<3>();
  m_camFrame.m_rot = rotationOf(k_cycle * v.tail<3>()) * m_camFrame.m_rot;
  if ((st = CPrimitiveIBVSBase::execute(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

CPrimitiveLineIBVS::CPrimitiveLineIBVS() {
  m_typeName = "LINEIBVS";
  m_ibvs = std::make_shared<LineIBVS>();
  m_targetLines.reserve(k_maxLinePoints);
}

QzvSt CPrimitiveLineIBVS::updateInputParams() {
  QzvSt st = CPrimitiveVisualServoBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readImagePoints("targetImgLines", "Input Points data for lines should not be odd!", k_maxLinePoints,
                            &m_targetLines)) != QZV_OK)
    return _QZV_ERROR(st);
  const std::vector<double>* depths = inputView<std::vector<double>>("targetImgLinesDepth");
  if (depths == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [targetImgLinesDepth]");
  if (m_targetLines.size() != depths->size())
    return _QZV_ERROR_UI(QZV_FAULT, "Number of taregt feature points postion[{}] and depth[{}] are not consistent",
                         m_targetLines.size(), depths->size());
  m_targetLinesDepth = Eigen::Map<const Eigen::VectorXd>(depths->data(), static_cast<Eigen::Index>(depths->size()));
  if ((st = readMotionAxis()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "interceptConvTol", &m_interceptConvTol)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "angleConvTol", &m_angleConvTol)) != QZV_OK) return _QZV_ERROR(st);
  m_angleConvTol *= k_degToRad;
  return QZV_OK;
}

QzvSt CPrimitiveLineIBVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveIBVSBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* law = dynamic_cast<LineIBVS*>(m_ibvs.get());
  if (law == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "can not get LineIBVS");
  if ((st = law->init(gains(), m_maxVel, m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  law->m_camIntr = m_camIntrParams;
  law->m_isCamIntrSet = true;
  law->m_motionAxis = m_motionAxisIn;
  law->m_reachDistTol = static_cast<double>(m_interceptConvTol);
  law->m_reachAngTol = m_angleConvTol;
  if ((st = law->setTarget(m_targetLines, m_targetLinesDepth)) != QZV_OK)
    return _QZV_ERROR_UI(st, "the target lines are not a goal the line law accepts");
  return QZV_OK;
}

}  // namespace qzv
