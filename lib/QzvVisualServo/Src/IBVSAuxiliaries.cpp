#include "IBVSAuxiliaries.h"

#include <algorithm>
#include <cmath>

namespace qzv {

// ---- depth observer ----

QzvSt IBVSPtsDepthObv::init(const CameraIntrParams& cam, const FeaturePoints& actImgPts,
                            const VsPerFeatVec& initDepth) {
  if (actImgPts.size() != static_cast<size_t>(initDepth.size())) {
    _QzvAssertHandler("actImgPts.size() == static_cast<size_t>(initDepth.size())", __FILE__, __func__, __LINE__);
  }
  m_fx = cam.fx;
  m_fy = cam.fy;
  const Eigen::Index n = initDepth.size();
  m_states.resize(3, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    m_states.col(i) << actImgPts[i].normPt, 1.0 / initDepth(i);
  }
  m_initDepth = initDepth;
  m_isInit = true;
  return QZV_OK;
}

void IBVSPtsDepthObv::clear() {
  m_isInit = false;
  m_states.resize(3, 0);
}

QzvSt IBVSPtsDepthObv::run(const FeaturePoints& pts, const Vector6d& v, VsPerFeatVec& depth) {
  constexpr double k_minRho = 1.0, k_maxRho = 6.666666666666667;
  depth = m_initDepth;
  if (!m_isInit || m_states.cols() == 0) {
    m_isInit = false;
    return QZV_OK;
  }
  if (static_cast<Eigen::Index>(pts.size()) != m_states.cols()) {
    // Points that no longer match the states: start again from the next points.
    clear();
    return QZV_OK;
  }
  for (Eigen::Index i = 0; i < m_states.cols(); ++i) {
    const double x = pts[i].normPt(0), y = pts[i].normPt(1);
    const double xh = m_states(0, i), yh = m_states(1, i), rho = m_states(2, i);
    Eigen::Matrix<double, 3, 6> omega;
    omega << -rho, 0.0, rho * x, x * y, -(1.0 + x * x), y,  //
        0.0, -rho, rho * y, 1.0 + y * y, -x * y, -x,         //
        0.0, 0.0, rho * rho, rho * y / m_fy, -rho * x / m_fx, 0.0;
    const Eigen::Vector3d c(2.0 * (x - xh), 2.0 * (y - yh),
                            0.03 * ((x * v(2) - m_fx * v(0)) * (x - xh) + (y * v(2) - m_fy * v(1)) * (y - yh)));
    m_states.col(i) += k_vsCycleTime * (omega * v + c);
    double& r = m_states(2, i);
    if (r < k_minRho) {
      r = k_minRho;
      depth(i) = 1.0;
    } else if (r > k_maxRho) {
      r = k_maxRho;
      depth(i) = 0.15;
    } else {
      depth(i) = 1.0 / r;
    }
  }
  return QZV_OK;
}

// ---- quadrilateral ----

QzvSt imgPtsQuad::calc(const VsPts2& pts, bool withWinding) {
  m_isValid = false;
  if (pts.cols() < 4) return QZV_OK;
  const Eigen::Vector2d p0 = pts.col(0), p1 = pts.col(1), p2 = pts.col(2), p3 = pts.col(3);
  const double bottom = (p2 - p3).norm(), left = (p3 - p0).norm();
  if (bottom == 0.0 || left == 0.0) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "Position of image points should not be same!");
  }
  m_hRatio = (p1 - p0).norm() / bottom;
  m_vRatio = (p2 - p1).norm() / left;
  const Eigen::Vector2d h = (p1 - p0) + (p2 - p3);
  const Eigen::Vector2d v = (p3 - p0) + (p2 - p1);
  m_hDir = h.norm() > 0.0 ? Eigen::Vector2d(h.normalized()) : Eigen::Vector2d::Zero();
  if (v.norm() > 0.0) m_vDir = v.normalized();
  m_isValid = true;
  if (withWinding) {
    const Eigen::Vector2d c = (p0 + p1 + p2 + p3) / 4.0;
    const Eigen::Vector2d a = p0 - c, b = p1 - c;
    m_isClockwise = a(0) * b(1) - a(1) * b(0) > 0.0;
  }
  return QZV_OK;
}

Eigen::Vector2d imgPtsQuad::ratioAngularVel(const imgPtsQuad& goal, double kh, double kv) const {
  Eigen::Vector2d w = Eigen::Vector2d::Zero();
  if (!m_isValid) return w;
  const double a = (m_hRatio - goal.m_hRatio) * kh;
  const double b = (m_vRatio - goal.m_vRatio) * kv;
  w(0) = b * m_vDir(0) + a * m_hDir(0);
  w(1) = b * m_vDir(1) + a * m_hDir(1);
  if (!goal.m_isClockwise) w = -w;
  return w;
}

// ---- image boundary ----

QzvSt IBVSImgBoundaryConstraint::init(const CameraIntrParams& cam, double buffer, const FeaturePoints& goalPts) {
  m_buffer = buffer;
  m_imgWidth = static_cast<int>(cam.width);
  m_imgHeight = static_cast<int>(cam.height);
  for (const auto& p : goalPts) {
    const double a = p.imgPt(0) / m_imgWidth, b = p.imgPt(1) / m_imgHeight;
    if (!(std::min(a, 1.0 - a) > buffer) || !(std::min(b, 1.0 - b) > buffer)) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "Target feature points should be within image boundary buffer!");
    }
  }
  return QZV_OK;
}

QzvSt IBVSImgBoundaryConstraint::run(const FeaturePoints& pts, Vector6d& vc) {
  double m = 1.0;
  for (const auto& p : pts) {
    const double a = p.imgPt(0) / m_imgWidth, b = p.imgPt(1) / m_imgHeight;
    m = std::min({m, a, 1.0 - a, b, 1.0 - b});
  }
  if (m < m_buffer) {
    const double k = 1.0 - m / m_buffer;
    vc(2) = (1.0 - std::tanh(5.0 * k)) * vc(2) - 10.0 * k;
  }
  return QZV_OK;
}

// ---- forward prediction ----

QzvSt IBVSForwardPrediction::update(const VsFeatVec& f) {
  if (!m_isInit || f.size() != m_features.size()) {
    // First detection, or one with another feature count: taken as it is.
    m_features = f;
    m_isInit = true;
    return QZV_OK;
  }
  m_features = 0.7 * f + (1.0 - 0.7) * m_features;
  return QZV_OK;
}

QzvSt IBVSForwardPrediction::predict(const VsInteractMat& L, const Vector6d& v) {
  if (!m_isInit || L.rows() != m_features.size()) return QZV_OK;
  m_features.noalias() += k_vsCycleTime * (L * v);
  return QZV_OK;
}

bool IBVSForwardPrediction::getFeatures(VsFeatVec& out) const {
  if (!m_isInit) return false;
  out = m_features;
  return true;
}

// ---- feature filter ----

KfMat IBVSKF::adaptQ(const MatRef& B, const VecRef& u) {
  KfMat q = m_Q;
  const double s = u.size() >= 3 ? 0.005 * u.head(3).norm() : 0.0;
  const Eigen::Index n = std::min<Eigen::Index>(B.rows() / 4, q.rows() / 4);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double val = m_Q(4 * i + 1, 4 * i + 1) + s * s;
    q(4 * i + 1, 4 * i + 1) = val;
    q(4 * i + 3, 4 * i + 3) = val;
  }
  return q;
}

KfMat IBVSKF::adaptR() {
  KfMat r = m_R;
  KfVec d;
  d.noalias() = m_H * (m_xPred - m_x);
  for (Eigen::Index k = 0; k < d.size() && k < r.rows(); ++k) r(k, k) += d(k) * d(k);
  return r;
}

}  // namespace qzv
