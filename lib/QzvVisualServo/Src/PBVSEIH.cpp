#include "PBVSEIH.h"

#include <cmath>

#include <Eigen/Geometry>

namespace qzv {
QzvSt PBVSEIH::detectUpdate(const QzvObjState& objState) {
  if (objState.m_objMetaData.empty()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "detection without object record");
  }
  return detectCamPose(objState.m_detectedTime, objState.m_objMetaData.front().m_objPose);
}

QzvSt PBVSEIH::detectCamPose(double stamp, const QzvFrame& objInCam) {
  if (!m_isCamPoseSet) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "camera pose is not init yet");
  }
  const QzvSt st = detectPose(stamp, m_camPose * objInCam);
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  return QZV_OK;
}

bool PBVSEIH::reachTargetCheck(const QzvFrame& C) {
  m_camPose = C;
  return VisualTrack::reachTargetCheck(C);
}

void PBVSEIH::reset() {
  VisualTrack::reset();
  m_isCamPoseSet = false;
}

QzvSt PBVSEIH::computeTargetVel(const QzvFrame& C, Vector6d& vel) {
  vel.setZero();
  bool due = false;
  const QzvSt st = commandDue(&due);
  if (st != QZV_OK || !due) return st;
  const Eigen::Matrix3d& rc = C.m_rot;
  const QzvFrame T = targetPose();
  const Eigen::Vector3d ep = T.m_pos - C.m_pos;
  const Eigen::AngleAxisd aa(rc.transpose() * T.m_rot);
  const double theta = aa.angle();
  const Eigen::Vector3d k = aa.axis();
  const Eigen::Matrix3d kp = rc * m_gains.head<3>().asDiagonal() * rc.transpose();
  const Eigen::Matrix3d kw = rc * m_gains.tail<3>().asDiagonal();
  const Eigen::Matrix3d ki = rc * k_velKi.asDiagonal() * rc.transpose();
  const Eigen::Matrix3d kwi = rc * k_wVelKi.asDiagonal();
  advanceIntegrals(k_vsCycleTime * (ki * ep), ep.norm() < k_posInteThres, k_vsCycleTime * theta * (kwi * k),
                   std::abs(theta) < k_wVelInteThres);
  vel.head<3>() = kp * ep + m_velIntegral.head<3>();
  vel.tail<3>() = theta * (kw * k) + m_velIntegral.tail<3>();
  detail::clampVelocity(vel, m_maxLinVel, m_maxAngVel);
  return detail::refuseUnboundedCommand(vel, m_maxLinVel, m_maxAngVel, "PBVSEIH");
}

PNPVS::PNPVS() {
  // Room for the most points the law takes: a target set at an entry does not allocate.
  m_detPts.reserve(k_vsMaxFeatures);
  m_targetFeaturePts.reserve(k_vsMaxFeatures);
  m_objPts.reserve(k_vsMaxFeatures);
}

QzvSt PNPVS::computeFeaturePts(const std::vector<Eigen::Vector2d>& K, FeaturePoints* out) const {
  if (out == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  if (K.empty() || K.size() % 2 != 0) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "the size of feature points is empty or odd");
  }
  if (K.size() > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} feature points given, at most {} are taken", K.size(), k_vsMaxFeatures);
  }
  for (const Eigen::Vector2d& px : K) {
    if (!detail::imagePointWithinBounds(m_camIntr, px)) {
      out->clear();
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "feature point ({}, {}) is not finite or lies beyond the {}x{} image", px(0), px(1),
                              m_camIntr.width, m_camIntr.height);
    }
  }
  out->resize(K.size());
  for (size_t i = 0; i < K.size(); ++i) {
    (*out)[i].imgPt = K[i];
    (*out)[i].normPt = Eigen::Vector2d((K[i](0) - m_camIntr.cx) / m_camIntr.fx, (K[i](1) - m_camIntr.cy) / m_camIntr.fy);
  }
  return QZV_OK;
}

QzvSt PNPVS::setTarget(const std::vector<Eigen::Vector2d>& K, const std::vector<Eigen::Vector3d>& objPts) {
  if (!m_isInit) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "camera parameters is not init yet");
  }
  if (computeFeaturePts(K, &m_targetFeaturePts) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  QzvFrame e;
  P3PSolver solver(m_camIntr);
  if (!solver.calc(m_targetFeaturePts, objPts, e, true)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "Can not solve P3P with input points(At least 4 non-coplanar points) information, please check");
  }
  m_cmdPoseInObj = e.inverse();
  m_objPts.assign(objPts.begin(), objPts.end());
  return QZV_OK;
}

QzvSt PNPVS::detectUpdate(const QzvObjState& objState) {
  if (objState.m_objMetaData.empty()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "detection without object record");
  }
  if (computeFeaturePts(objState.m_objMetaData.front().m_kpts, &m_detPts) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  if (m_detPts.size() != m_targetFeaturePts.size()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature points are miss!!!");
  }
  QzvFrame e;
  P3PSolver solver(m_camIntr);
  if (!solver.calc(m_detPts, m_objPts, e, false)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Fail to solve P3P with input points");
  }
  const QzvSt st = detectCamPose(objState.m_detectedTime, e);
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  return QZV_OK;
}

}  // namespace qzv
