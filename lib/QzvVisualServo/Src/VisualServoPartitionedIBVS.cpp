#include "VisualServoPartitionedIBVS.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QzvValueBounds.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
constexpr double k_newDetectionEps = 1e-9;  // s
}  // namespace

VisualServoPartitionedIBVS::VisualServoPartitionedIBVS() {
  m_curImgPts.reserve(k_vsMaxFeatures);
  m_goalImgPts.reserve(k_vsMaxFeatures);
}

QzvSt VisualServoPartitionedIBVS::detectUpdate(const QzvObjState& /*objState*/) { return QZV_OK; }

QzvSt VisualServoPartitionedIBVS::observerUpdate(const Vector6d& /*camVel*/) { return QZV_OK; }

void VisualServoPartitionedIBVS::reset() {
  VisualServoBase::reset();
  m_featErrRms = 100000.0;
  m_lastDetTime = 0.0;
  m_staleSteps = 0;
}

QzvSt VisualServoPartitionedIBVS::setDefaultDepth(double depth) {
  if (!(depth > 0.0)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "depth cannot be less than zero");
  }
  if (!(depth <= bounds::k_maxWorkspaceDistance)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "depth {} m lies beyond {} m", depth,
                            bounds::k_maxWorkspaceDistance);
  }
  m_defaultDepth = depth;
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::setTarget(const Eigen::Ref<const Eigen::VectorXd>& goal, double tol) {
  if (convertFeaturePts(goal, &m_goalImgPts) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  m_convTol = tol;
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::setTarget(const FeaturePoints& goalPts, double tol) {
  if (goalPts.empty()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "target feature number cannot be zero");
  }
  if (goalPts.size() > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} target feature points given, at most {} are taken", goalPts.size(), k_vsMaxFeatures);
  }
  m_goalImgPts = goalPts;
  m_convTol = tol;
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::convertFeaturePts(const Eigen::Ref<const Eigen::VectorXd>& f,
                                                    FeaturePoints* out) const {
  if (out == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  if (f.size() % 2 != 0) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "feature size cannot be odd");
  }
  if (!m_isCamIntrSet) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "camera model has not been initialized.");
  }
  if (f.size() / 2 > k_vsMaxFeatures) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} target feature points given, at most {} are taken", f.size() / 2, k_vsMaxFeatures);
  }
  out->clear();
  for (Eigen::Index i = 0; i < f.size() / 2; ++i) {
    FeaturePoint p;
    p.imgPt = Eigen::Vector2d(f(2 * i), f(2 * i + 1));
    if (!detail::imagePointWithinBounds(m_camIntr, p.imgPt)) {
      out->clear();
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "feature point ({}, {}) is not finite or lies beyond the {}x{} image", p.imgPt(0),
                              p.imgPt(1), m_camIntr.width, m_camIntr.height);
    }
    p.normPt = Eigen::Vector2d((p.imgPt(0) - m_camIntr.cx) / m_camIntr.fx, (p.imgPt(1) - m_camIntr.cy) / m_camIntr.fy);
    out->push_back(p);
  }
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::extractFeaturePts(const QzvObjMetaData& obj, FeaturePoints* out) const {
  if (out == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  out->clear();
  if (obj.m_kpts.size() > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} feature points detected, at most {} are taken", obj.m_kpts.size(), k_vsMaxFeatures);
  }
  for (size_t k = 0; k < obj.m_kpts.size(); ++k) {
    FeaturePoint p;
    p.imgPt = obj.m_kpts[k];
    p.pos = k < obj.m_kptsPos.size() ? obj.m_kptsPos[k] : Eigen::Vector3d::Zero();
    // The position's depth scales the interaction matrix: both must be real.
    if (!detail::imagePointWithinBounds(m_camIntr, p.imgPt) || !bounds::workspacePosition(p.pos)) {
      out->clear();
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "detected feature point ({}, {}) at ({}, {}, {}) m is not finite or lies beyond the "
                              "{}x{} image or {} m",
                              p.imgPt(0), p.imgPt(1), p.pos(0), p.pos(1), p.pos(2), m_camIntr.width,
                              m_camIntr.height, bounds::k_maxWorkspaceDistance);
    }
    p.normPt = Eigen::Vector2d((p.imgPt(0) - m_camIntr.cx) / m_camIntr.fx, (p.imgPt(1) - m_camIntr.cy) / m_camIntr.fy);
    out->push_back(p);
  }
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeInteractionMatrix(const FeaturePoints& pts, VsInteractMat& L) const {
  const Eigen::Index n = static_cast<Eigen::Index>(pts.size());
  L.setZero(2 * n, 6);
  double z = m_defaultDepth;
  for (Eigen::Index i = 0; i < n; ++i) {
    if (pts[i].pos(2) >= 1e-9) z = pts[i].pos(2);
    const double x = pts[i].normPt(0), y = pts[i].normPt(1);
    L.row(2 * i) << -1.0 / z, 0.0, x / z, x * y, -(1.0 + x * x), y;
    L.row(2 * i + 1) << 0.0, -1.0 / z, y / z, 1.0 + y * y, -x * y, -x;
  }
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeInverseMatrix(const VsInteractMat& A, VsInteractInv* Ainv) const {
  if (Ainv == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  detail::svdPseudoInverse(A, *Ainv, [](double s, double) { return s > 1e-4; });
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeInverseInteractionM_c1() {
  return computeInverseMatrix(m_curInteractMat, &m_interactMatInv);
}

QzvSt VisualServoPartitionedIBVS::computeInverseInteractionM_c2() {
  return computeInverseMatrix(m_goalInteractMat, &m_interactMatInv);
}

QzvSt VisualServoPartitionedIBVS::computeInverseInteractionM_c3() {
  if (m_curInteractMat.rows() != m_goalInteractMat.rows()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "current and goal interaction matrices differ in size");
  }
  const VsInteractMat mean = (m_curInteractMat + m_goalInteractMat) / 2.0;
  return computeInverseMatrix(mean, &m_interactMatInv);
}

QzvSt VisualServoPartitionedIBVS::computePolygonArea(const FeaturePoints& pts, double& area) const {
  const size_t n = pts.size();
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const Eigen::Vector2d& prev = pts[k == 0 ? n - 1 : k - 1].imgPt;
    const Eigen::Vector2d& cur = pts[k].imgPt;
    sum += (prev(0) + cur(0)) * (prev(1) - cur(1));
  }
  area = std::abs(sum) / 2.0;
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeReferenceAngle(const FeaturePoints& pts, double& angle) const {
  const size_t n = pts.size();
  angle = 0.0;
  if (n < 2) return QZV_OK;  // no pair: no reference direction
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      const Eigen::Vector2d d = pts[j].imgPt - pts[i].imgPt;
      const double len = d.norm();
      if (len == 0.0) continue;
      double a = std::acos(std::clamp(d(0) / len, -1.0, 1.0));
      if (d(1) < 0.0) a = 2.0 * k_pi - a;
      sum += a;
    }
  }
  angle = sum / (static_cast<double>(n) * static_cast<double>(n - 1) / 2.0);
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeMotionOpticAxis(const FeaturePoints& cur, const FeaturePoints& goal,
                                                         Eigen::Vector2d& out) {
  double curArea = 0.0, curAngle = 0.0;
  (void)computePolygonArea(goal, m_goalArea);  // always QZV_OK
  (void)computePolygonArea(cur, curArea);      // always QZV_OK
  out(0) = (m_goalArea > 0.0 && curArea > 0.0) ? std::log(m_goalArea / curArea) * 1e-5 : 0.0;
  (void)computeReferenceAngle(goal, m_goalRefAngle);  // always QZV_OK
  (void)computeReferenceAngle(cur, curAngle);         // always QZV_OK
  out(1) = (m_goalRefAngle - curAngle) * 1e-5;
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeNextMotion(Vector6d& v) {
  v.setZero();
  const Eigen::Index n = static_cast<Eigen::Index>(m_goalImgPts.size());
  if (static_cast<Eigen::Index>(m_curImgPts.size()) != n || n == 0) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} feature points observed, {} expected", m_curImgPts.size(), n);
  }
  if (m_interactMatInv.cols() != 2 * n) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "pseudo-inverse not computed for {} feature points", n);
  }
  Eigen::Vector2d axis;
  (void)computeMotionOpticAxis(m_curImgPts, m_goalImgPts, axis);  // always QZV_OK
  VsFeatVec e(2 * n);
  double sq = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    e.segment<2>(2 * i) = m_goalImgPts[i].normPt - m_curImgPts[i].normPt;
    sq += (m_goalImgPts[i].imgPt - m_curImgPts[i].imgPt).squaredNorm();
  }
  v.noalias() = m_interactMatInv * e;
  v = v.cwiseProduct(m_gains);
  m_featErrRms = std::sqrt(sq / static_cast<double>(n));
  return QZV_OK;
}

QzvSt VisualServoPartitionedIBVS::computeDesiredMotion(const QzvObjState& objState, const QzvFrame& curPose,
                                                       const Vector6d& /*unused*/, double /*stamp*/,
                                                       QzvFrame* outPose) {
  if (outPose == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  const double t = objState.m_detectedTime;
  if (!std::isfinite(t)) {
    *outPose = m_desiredPose;
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "detection time {} is not finite", t);
  }
  if (m_lastDetTime == 0.0) {
    m_desiredPose = curPose;
    m_lastDetTime = t;
    m_staleSteps = 0;
  } else if (t > m_lastDetTime + k_newDetectionEps) {
    m_staleSteps = 0;
  } else if (m_staleSteps >= k_maxStaleSteps) {
    // The object has not been seen anew for a while: hold the desired pose.
    *outPose = m_desiredPose;
    return QZV_OK;
  }
  if (objState.m_objMetaData.empty()) {
    _QzvInfoHandler("no observed features");
    *outPose = m_desiredPose;
    return QZV_OK;
  }
  if (extractFeaturePts(objState.m_objMetaData.front(), &m_curImgPts) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  if (m_curImgPts.empty()) {
    _QzvInfoHandler("no observed features");
    *outPose = m_desiredPose;
    return QZV_OK;
  }
  (void)computeInteractionMatrix(m_curImgPts, m_curInteractMat);   // always QZV_OK
  (void)computeInteractionMatrix(m_goalImgPts, m_goalInteractMat);  // always QZV_OK
  (void)computeInverseMatrix(m_goalInteractMat, &m_interactMatInv); // output given: always QZV_OK
  Vector6d v;
  if (computeNextMotion(v) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  // One scale for both parts keeps the direction; a part that must not move at
  // all (a zero limit) stops the whole command.
  auto ratio = [](double norm, double limit) {
    if (norm == 0.0) return 0.0;
    return limit > 0.0 ? norm / limit : std::numeric_limits<double>::infinity();
  };
  if (v.allFinite()) {
    const double s = std::max(ratio(v.tail<3>().norm(), m_maxAngVel), ratio(v.head<3>().norm(), m_maxLinVel));
    if (std::isinf(s)) {
      v.setZero();
    } else if (s > 1.0) {
      v /= s;
    }
  }
  if (detail::refuseUnboundedCommand(v, m_maxLinVel, m_maxAngVel, "VisualServoPartitionedIBVS") != QZV_OK) {
    *outPose = m_desiredPose;
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  QzvFrame delta;
  delta.setAxisAngleRotation(k_vsCycleTime * v.tail<3>());
  delta.m_pos = k_vsCycleTime * v.head<3>();
  const QzvFrame next = m_desiredPose * delta;
  if (!bounds::workspacePosition(next.m_pos) || !next.m_rot.allFinite()) {
    *outPose = m_desiredPose;
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "the desired camera pose ({}, {}, {}) is not finite or lies beyond {} m", next.m_pos(0),
                            next.m_pos(1), next.m_pos(2), bounds::k_maxWorkspaceDistance);
  }
  *outPose = next;
  m_desiredPose = *outPose;
  m_lastDetTime = t;
  ++m_staleSteps;
  return QZV_OK;
}

}  // namespace qzv
