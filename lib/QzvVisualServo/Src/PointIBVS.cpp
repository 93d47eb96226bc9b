#include "PointIBVS.h"

#include <cmath>

namespace qzv {
namespace {
constexpr double k_xyGateAngle = 0.03490658503988659;  // 2 deg
constexpr double k_pi = 3.14159265358979323846;

Eigen::Vector2d normalise(const CameraIntrParams& c, const Eigen::Vector2d& px) {
  return Eigen::Vector2d((px(0) - c.cx) / c.fx, (px(1) - c.cy) / c.fy);
}

VsPts2 pixelColumns(const FeaturePoints& pts) {
  VsPts2 m(2, static_cast<Eigen::Index>(std::min<size_t>(pts.size(), k_vsMaxFeatures)));
  for (Eigen::Index i = 0; i < m.cols(); ++i) m.col(i) = pts[i].imgPt;
  return m;
}
}  // namespace

PointIBVS::PointIBVS() {
  m_goalImgPts.reserve(k_vsMaxFeatures);
  m_detPts.reserve(k_vsMaxFeatures);
  m_predPts.reserve(k_vsMaxFeatures);
}

QzvSt PointIBVS::computeFeaturePts(const QzvObjMetaData& obj, FeaturePoints* pts) const {
  if (pts == nullptr) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  pts->clear();
  if (obj.m_kpts.size() > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} feature points detected, at most {} are taken", obj.m_kpts.size(), k_vsMaxFeatures);
  }
  pts->resize(obj.m_kpts.size());
  for (size_t k = 0; k < obj.m_kpts.size(); ++k) {
    FeaturePoint& p = (*pts)[k];
    p.imgPt = obj.m_kpts[k];
    // A record with fewer key-point positions than key points leaves the rest at zero.
    p.pos = k < obj.m_kptsPos.size() ? obj.m_kptsPos[k] : Eigen::Vector3d::Zero();
    p.normPt = normalise(m_camIntr, p.imgPt);
  }
  return QZV_OK;
}

QzvSt PointIBVS::computeTargetFeaturePts(const std::vector<Eigen::Vector2d>& goalPts) {
  m_goalImgPts.clear();
  if (goalPts.size() > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} target feature points given, at most {} are taken", goalPts.size(), k_vsMaxFeatures);
  }
  m_goalImgPts.resize(goalPts.size());
  for (size_t i = 0; i < goalPts.size(); ++i) {
    const Eigen::Vector2d& g = goalPts[i];
    if (!(g(0) > 0.0 && g(0) < m_camIntr.width && g(1) > 0.0 && g(1) < m_camIntr.height)) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "Target feature points shoule be within image!");
    }
    m_goalImgPts[i].imgPt = g;
    m_goalImgPts[i].normPt = normalise(m_camIntr, g);
  }
  if (goalPts.empty()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "didn't specify the target feature point yet");
  }
  return QZV_OK;
}

QzvSt PointIBVS::setTarget(const std::vector<Eigen::Vector2d>& goalPts, double depth) {
  auto pass = [](QzvSt st) { return _QzvErrorHandler(st, __FILE__, "setTarget", __LINE__, st); };
  if (computeTargetFeaturePts(goalPts) != QZV_OK) return pass(QZV_FAULT);
  m_kf.clearInit();
  m_depthObv.clear();
  m_estDepth.setConstant(static_cast<Eigen::Index>(m_goalImgPts.size()), depth);
  m_goalArea = polygonArea(m_goalImgPts);
  if (maxDisPtsIndex(m_goalImgPts, m_maxDisIdx) != QZV_OK) return pass(QZV_FAULT);
  m_goalAngle = maxDisPtsAngle(m_goalImgPts, m_maxDisIdx);
  if (m_goalQuad.calc(pixelColumns(m_goalImgPts), true) != QZV_OK) return pass(QZV_FAULT);
  if (m_imgBoundary.init(m_camIntr, 0.05, m_goalImgPts) != QZV_OK) return pass(QZV_FAULT);
  if (computeInteractionMatrix(m_goalImgPts, m_goalInteractMat) != QZV_OK) return pass(QZV_FAULT);
  return QZV_OK;
}

QzvSt PointIBVS::computeInteractionMatrix(const FeaturePoints& pts, VsInteractMat& L) const {
  const Eigen::Index n = std::min<Eigen::Index>(static_cast<Eigen::Index>(pts.size()), m_estDepth.size());
  L.setZero(2 * static_cast<Eigen::Index>(pts.size()), 6);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double x = pts[i].normPt(0), y = pts[i].normPt(1), z = m_estDepth(i);
    L.row(2 * i) << -1.0 / z, 0.0, x / z, x * y, -(1.0 + x * x), y;
    L.row(2 * i + 1) << 0.0, -1.0 / z, y / z, 1.0 + y * y, -x * y, -x;
  }
  return QZV_OK;
}

double PointIBVS::polygonArea(const FeaturePoints& pts) const {
  const size_t n = pts.size();
  if (n < 2) return 1.0;
  if (n == 2) return (pts[1].imgPt - pts[0].imgPt).norm();
  double sum = 0.0;
  for (size_t k = 0; k < n; ++k) {
    const Eigen::Vector2d& prev = pts[k == 0 ? n - 1 : k - 1].imgPt;
    const Eigen::Vector2d& cur = pts[k].imgPt;
    sum += (prev(0) + cur(0)) * (prev(1) - cur(1));
  }
  return std::abs(sum) / 2.0;
}

QzvSt PointIBVS::maxDisPtsIndex(const FeaturePoints& pts, Eigen::Vector2i& idx) {
  const int n = static_cast<int>(pts.size());
  if (n < 2) return QZV_OK;
  Eigen::Vector2i best(0, n - 1);
  double d = (pts[0].imgPt - pts[n - 1].imgPt).norm();
  for (int k = 0; k + 1 < n; ++k) {
    const double g = (pts[k].imgPt - pts[k + 1].imgPt).norm();
    if (g > d) {
      best = Eigen::Vector2i(k, k + 1);
      d = g;
    } else if (g == 0.0 || d == 0.0) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "Position of image points should not be same!");
    }
  }
  idx = best;
  return QZV_OK;
}

double PointIBVS::maxDisPtsAngle(const FeaturePoints& pts, const Eigen::Vector2i& idx) const {
  if (pts.size() < 2) return 0.0;
  const Eigen::Vector2d d = pts[idx(1)].imgPt - pts[idx(0)].imgPt;
  return std::atan2(d(1), d(0));
}

QzvSt PointIBVS::calcXYAngularVel(const FeaturePoints& pts, Eigen::Vector2d& w) {
  w.setZero();
  if (!m_goalQuad.m_isValid) return QZV_OK;
  imgPtsQuad cur;
  if (cur.calc(pixelColumns(pts), false) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  w = cur.ratioAngularVel(m_goalQuad, m_gains(3), m_gains(4));
  return QZV_OK;
}

QzvSt PointIBVS::KFInit(const KfVec& x0) {
  const Eigen::Index N = x0.size();
  const Eigen::Index n = N / 4;
  const double z0 = m_estDepth.size() > 0 ? m_estDepth(0) : 1.0;
  const double t = std::pow(m_maxLinVel * 0.005, 2) / (z0 * z0);
  KfMat q = KfMat::Zero(N, N);
  KfMat a = KfMat::Identity(N, N);
  KfMat h = KfMat::Zero(2 * n, N);
  KfMat r = KfMat::Identity(2 * n, 2 * n) * m_kfMeasNoise;
  for (Eigen::Index k = 0; k < N; ++k) q(k, k) = t;
  for (Eigen::Index i = 0; i < n; ++i) {
    q(4 * i, 4 * i) *= 0.001;
    q(4 * i + 2, 4 * i + 2) *= 0.001;
    a(4 * i, 4 * i + 1) = k_vsCycleTime;
    a(4 * i + 1, 4 * i + 1) = 0.0;
    a(4 * i + 2, 4 * i + 3) = k_vsCycleTime;
    a(4 * i + 3, 4 * i + 3) = 0.0;
    h(2 * i, 4 * i) = m_camIntr.fx;
    h(2 * i + 1, 4 * i + 2) = m_camIntr.fy;
  }
  return m_kf.init(x0, a, q, h, r);
}

QzvSt PointIBVS::getKFPredict(FeaturePoints& pts) {
  pts.clear();
  if (!m_kf.getPrediction(m_kfWork)) return QZV_OK;
  if (m_kfWork.size() % 4 != 0) {
    _QzvAssertHandler("0 == predFeature.size() % 4", __FILE__, __func__, __LINE__);
  }
  const Eigen::Index n = m_kfWork.size() / 4;
  pts.resize(static_cast<size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    FeaturePoint& p = pts[i];
    p.normPt = Eigen::Vector2d(m_kfWork(4 * i), m_kfWork(4 * i + 2));
    p.imgPt = Eigen::Vector2d(m_camIntr.cx + m_camIntr.fx * p.normPt(0), m_camIntr.cy + m_camIntr.fy * p.normPt(1));
    p.pos.setZero();
  }
  return QZV_OK;
}

QzvSt PointIBVS::detectUpdate(const QzvObjState& objState) {
  if (!m_isInit || !m_isCamIntrSet) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "PointIBVS is not init yet!");
  }
  if (objState.m_objMetaData.empty()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature points are miss!!!");
  }
  if (computeFeaturePts(objState.m_objMetaData.front(), &m_detPts) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  if (m_detPts.size() != m_goalImgPts.size() || m_detPts.empty()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature points are miss!!!");
  }
  // A point that is not finite or lies far outside the image is not a detection:
  // refused before it reaches the filter.
  for (const FeaturePoint& p : m_detPts) {
    if (!detail::imagePointWithinBounds(m_camIntr, p.imgPt)) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "detected feature point ({}, {}) is not finite or lies beyond the {}x{} image",
                              p.imgPt(0), p.imgPt(1), m_camIntr.width, m_camIntr.height);
    }
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_detPts.size());
  m_kfMeas.resize(2 * n);
  m_kfWork.setZero(4 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    m_kfMeas(2 * i) = m_detPts[i].imgPt(0) - m_camIntr.cx;
    m_kfMeas(2 * i + 1) = m_detPts[i].imgPt(1) - m_camIntr.cy;
    m_kfWork(4 * i) = m_detPts[i].normPt(0);
    m_kfWork(4 * i + 2) = m_detPts[i].normPt(1);
  }
  if (m_kf.isInit()) {
    if (m_kf.correct(m_kfMeas) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  } else if (KFInit(m_kfWork) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  return QZV_OK;
}

QzvSt PointIBVS::observerUpdate(const Vector6d& v) {
  if (getKFPredict(m_predPts) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  if (m_predPts.empty() || !m_isInit) return QZV_OK;
  if (static_cast<Eigen::Index>(m_predPts.size()) != m_estDepth.size()) return QZV_OK;
  if (computeInteractionMatrix(m_predPts, m_workL) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_predPts.size());
  m_kfB.setZero(4 * n, 6);
  for (Eigen::Index i = 0; i < n; ++i) {
    m_kfB.row(4 * i + 1) = m_workL.row(2 * i);
    m_kfB.row(4 * i + 3) = m_workL.row(2 * i + 1);
  }
  if (m_kf.predict(m_kfB, v) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  const QzvSt st = m_depthObv.m_isInit ? m_depthObv.run(m_predPts, v, m_estDepth)
                                       : m_depthObv.init(m_camIntr, m_predPts, m_estDepth);
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  return QZV_OK;
}

void PointIBVS::reset() {
  IBVSBase::reset();
  m_depthObv.clear();
  m_kf.clearInit();
}

QzvSt PointIBVS::computeTargetVel(Vector6d& vc) {
  vc.setZero();
  if (!m_isInit || !m_isCamIntrSet) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "PointIBVS is not init yet!");
  }
  if (getKFPredict(m_predPts) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  if (m_predPts.empty()) return QZV_OK;
  const Eigen::Index n = static_cast<Eigen::Index>(m_predPts.size());
  if (n != static_cast<Eigen::Index>(m_goalImgPts.size()) || n != m_goalInteractMat.rows() / 2) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature points are miss!!!");
  }
  VsFeatVec s(2 * n), sGoal(2 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    s.segment<2>(2 * i) = m_predPts[i].normPt;
    sGoal.segment<2>(2 * i) = m_goalImgPts[i].normPt;
  }
  if (computeInteractionMatrix(m_predPts, m_interactMat) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  const VsInteractMat le = (m_interactMat + m_goalInteractMat) / 2.0;
  Eigen::Matrix<double, Eigen::Dynamic, 2, 0, k_vsMaxRows, 2> lxy(2 * n, 2), lw(2 * n, 2), lzr(2 * n, 2);
  lxy << le.col(0), le.col(1);
  lw << le.col(3), le.col(4);
  lzr << le.col(2), le.col(5);

  // A goal without area (collinear goal points) gives no motion along the axis.
  const double vz =
      m_goalArea > 0.0 ? m_motionAxis(2) * m_gains(2) * (1.0 - polygonArea(m_predPts) / m_goalArea) : 0.0;
  double e = m_goalAngle - maxDisPtsAngle(m_predPts, m_maxDisIdx);
  if (std::abs(e) > k_pi) e -= 2.0 * k_pi * (e > 0.0 ? 1.0 : -1.0);
  const double wz = -m_motionAxis(5) * m_gains(5) * e;

  // The rotations about the image axes start once the rotation about the optical
  // axis is within 2 degrees either way.
  Eigen::Vector2d wxy = Eigen::Vector2d::Zero();
  if (std::abs(e) < k_xyGateAngle) {
    if (calcXYAngularVel(m_predPts, wxy) != QZV_OK) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
    }
    wxy = wxy.cwiseProduct(Eigen::Vector2d(m_motionAxis(3), m_motionAxis(4)));
  }
  Eigen::Matrix<double, 2, Eigen::Dynamic, 0, 2, k_vsMaxRows> lxyInv;
  detail::truncatedPseudoInverse(lxy, lxyInv);
  VsFeatVec r = m_gains(1) * (sGoal - s);
  r.noalias() -= lw * wxy;
  r.noalias() -= lzr * Eigen::Vector2d(vz, wz);
  Eigen::Vector2d vxy = lxyInv * r;
  vxy = vxy.cwiseProduct(Eigen::Vector2d(m_motionAxis(0), m_motionAxis(1)));
  vc << vxy, vz, wxy, wz;
  if (m_imgBoundary.run(m_predPts, vc) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  detail::clampVelocity(vc, m_maxLinVel, m_maxAngVel);
  return detail::refuseUnboundedCommand(vc, m_maxLinVel, m_maxAngVel, "PointIBVS");
}

bool PointIBVS::reachTargetCheck(const QzvObjState& /*objState*/) {
  if (!m_isInit || !m_isCamIntrSet) {
    // The check answers false; the report is for the operator only.
    (void)_QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "PointIBVS is not init yet!");
    return false;
  }
  if (getKFPredict(m_predPts) != QZV_OK) return false;
  double err = 0.0;
  const size_t n = std::min(m_predPts.size(), m_goalImgPts.size());
  for (size_t i = 0; i < n; ++i) err = std::max(err, (m_predPts[i].imgPt - m_goalImgPts[i].imgPt).norm());
  return err <= m_reachTol;
}

}  // namespace qzv
