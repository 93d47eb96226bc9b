/*
 * Brings a camera to a wanted pose relative to an object by shifting a commanded camera frame once
 * per new detection. execute() expresses the detected object in that frame, computeGoalPBVS()
 * moves the frame by a scaled part of the remaining error, and the result becomes the flange and
 * TCP targets. Agreement within the tolerances sets m_goalLatch instead, which checkTermination()
 * turns into m_reachCount.
 */
#include "CPrimitivePBVS.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include "CMultiTaskController.h"
#include "CTaskPosOri.h"
#include "ParamData.h"
#include "QzvCoordinate.h"
#include "QzvIOData.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitivePBVS::CPrimitivePBVS() { m_typeName = "PBVS"; }

QzvSt CPrimitivePBVS::updateInputParams() {
  QzvSt st = readInput(m_inputParams, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxRotVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readCameraAndObject()) != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d kpPos, kpRot;
  QzvCoordinate camObj;
  if ((st = readInput(m_inputParams, "KpPBVS_pos", &kpPos)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "KpPBVS_rot", &kpRot)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "posErrorPBVS", &m_posErrTol)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "oriErrorPBVS", &m_oriErrTol)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "camObjPose", &camObj)) != QZV_OK) return _QZV_ERROR(st);
  // Copied only after all reads succeeded: a failed read leaves the earlier gains and camera pose
  // in place.
  m_kpPos = kpPos;
  m_kpRot = kpRot;
  m_camObjPose = camObj.frame;
  return QZV_OK;
}

QzvSt CPrimitivePBVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A latch left from the previous run would report this run reached at once.
  m_goalLatch = false;
  const QzvSt st = CPrimitiveVisualServoBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePBVS::computeGoalPBVS(const QzvFrame& objInCam, QzvFrame& camPose) {
  if (objInCam.isEqual(m_camObjPose.inverse(), m_posErrTol, m_oriErrTol)) {
    m_goalLatch = true;
    return QZV_OK;
  }
  // A detection off the goal ends an earlier agreement: reached only on consecutive ones.
  m_goalLatch = false;
  // The wanted camera pose seen from the commanded one, so the identity at the goal.
  QzvFrame e = objInCam * m_camObjPose;
  // U times V transposed is the orthogonal matrix nearest to the product, which the quaternion
  // conversion needs.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(e.m_rot, Eigen::ComputeFullU | Eigen::ComputeFullV);
  e.m_rot = svd.matrixU() * svd.matrixV().transpose();
  const Eigen::Quaterniond q(e.m_rot);
  // Rounding can push w past 1, where acos gives NaN.
  const double angle = 2.0 * std::acos(std::clamp(q.w(), -1.0, 1.0));
  Eigen::Vector3d axis(q.x(), q.y(), q.z());
  if (axis.norm() > 0.0) axis /= axis.norm();
  QzvFrame step;
  step.setAxisAngleRotation(m_kpRot.cwiseProduct(angle * axis));
  step.m_pos = m_kpPos.cwiseProduct(e.m_pos);
  // The step is in camera axes, hence the product from the right: a gain of 0.5 and an x error of
  // 0.1 move the frame 0.05 along its own x.
  camPose = camPose * step;
  return QZV_OK;
}

QzvSt CPrimitivePBVS::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool found = false;
  QzvSt st = copyDetection(states, &found);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!found || m_objState.m_objMetaData.empty()) return QZV_OK;
  const double t = m_objState.m_detectedTime;
  if (t - m_lastDetectStamp > k_newDetection) {
    m_lastDetectStamp = t;
    m_lastDetectPtTime = m_ptTime;
    m_objInCam = m_camFrame.inverse() * m_objState.m_objMetaData[0].m_objPose;
    if ((st = computeGoalPBVS(m_objInCam, m_camFrame)) != QZV_OK) return _QZV_ERROR(st);
    m_flangeTarget = m_camFrame * m_camToFlange;
    m_tcpTarget = m_camFrame * m_camToTcp;
    m_posOriTask->setGoalPose(m_flangeTarget);
    m_controller->m_desiredTcpPose = m_tcpTarget;
  } else if (m_ptTime - m_lastDetectPtTime > 1.0 && cycleCounter(states) % 1000U == 0U) {
    _QZV_WARNING("object lost track");
  }
  return QZV_OK;
}

QzvSt CPrimitivePBVS::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Counts calls, not detections: the latch holds between detections.
  m_reachCount = m_goalLatch ? m_reachCount + 1 : 0;
  const QzvSt st = CPrimitiveVisualServoBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
