#include "LineIBVS.h"

#include <cmath>

#include "QzvValueBounds.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
constexpr double k_xyGateAngle = 0.03490658503988659;  // 2 deg
constexpr double k_vertexAngThres = 0.005;             // rad
}  // namespace

LineIBVS::LineIBVS() {
  m_goalImgLines.reserve(k_vsMaxFeatures);
  m_detLines.reserve(k_vsMaxFeatures);
  m_predLines.reserve(k_vsMaxFeatures);
}

QzvSt LineIBVS::computeImgLineParams(const Eigen::Vector2d& p1, const Eigen::Vector2d& p2,
                                     Eigen::Vector2d& line) const {
  const double x1 = (p1(0) - m_camIntr.cx) / m_camIntr.fx, y1 = (p1(1) - m_camIntr.cy) / m_camIntr.fy;
  const double x2 = (p2(0) - m_camIntr.cx) / m_camIntr.fx, y2 = (p2(1) - m_camIntr.cy) / m_camIntr.fy;
  double theta, c, s;
  if (x1 == x2) {
    theta = 0.0;
    c = 1.0;
    s = 0.0;
  } else if (y1 == y2) {
    theta = k_pi / 2.0;
    c = 6.123233995736766e-17;
    s = 1.0;
  } else {
    const double d = static_cast<double>(static_cast<float>(y1 - y2));
    const double a = std::atan((x1 - x2) / d);
    theta = -a >= 0.0 ? -a : k_pi - a;
    c = std::cos(theta);
    s = std::sin(theta);
  }
  line = Eigen::Vector2d(theta, c * x1 + s * y1);
  return QZV_OK;
}

QzvSt LineIBVS::computeCamLineParams(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                     Eigen::Vector4d& plane) const {
  if (p1.cross(p2).norm() == 0.0) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "Input points on one feature line should not be same or pass origin");
  }
  // q: the point of the line nearest the camera centre; the plane through the
  // line with normal q is q.X = |q|^2.
  const Eigen::Vector3d d = p2 - p1;
  const double t = p2.dot(d) / d.squaredNorm();
  const Eigen::Vector3d q = p2 - t * d;
  plane << q, -q.squaredNorm();
  return QZV_OK;
}

QzvSt LineIBVS::computeTargetFeatureLines(const std::vector<Eigen::Vector2d>& pts,
                                            const Eigen::Ref<const Eigen::VectorXd>& depth) {
  m_goalImgLines.clear();
  if (pts.size() % 2 != 0 || static_cast<Eigen::Index>(pts.size()) != depth.size()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "The size of feature line points in image coordiante is not right");
  }
  if (pts.size() / 2 > static_cast<size_t>(k_vsMaxFeatures)) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} target lines given, at most {} are taken", pts.size() / 2, k_vsMaxFeatures);
  }
  for (size_t k = 0; k < pts.size(); ++k) {
    const double z = depth(static_cast<Eigen::Index>(k));
    if (!detail::imagePointWithinBounds(m_camIntr, pts[k]) || !(z > 0.0) || !(z <= bounds::k_maxWorkspaceDistance)) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "target line point ({}, {}) at depth {} m is not finite or lies beyond the {}x{} image or "
                              "0 to {} m",
                              pts[k](0), pts[k](1), z, m_camIntr.width, m_camIntr.height,
                              bounds::k_maxWorkspaceDistance);
    }
  }
  auto toCam = [&](size_t k) {
    const double z = depth(static_cast<Eigen::Index>(k));
    return Eigen::Vector3d((pts[k](0) - m_camIntr.cx) * z / m_camIntr.fx, (pts[k](1) - m_camIntr.cy) * z / m_camIntr.fy,
                           z);
  };
  for (size_t i = 0; i < pts.size() / 2; ++i) {
    Eigen::Vector2d tr;
    (void)computeImgLineParams(pts[2 * i], pts[2 * i + 1], tr);  // always QZV_OK
    FeatureLine line;
    line.theta = tr(0);
    line.rho = tr(1);
    if (computeCamLineParams(toCam(2 * i), toCam(2 * i + 1), line.plane) != QZV_OK) {
      m_goalImgLines.clear();
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
    }
    m_goalImgLines.push_back(line);
  }
  return QZV_OK;
}

QzvSt LineIBVS::getParaTargetLines() {
  m_paraIdx.setZero();
  const int n = static_cast<int>(m_goalImgLines.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (std::abs(m_goalImgLines[i].theta - m_goalImgLines[j].theta) <= k_paraLinesAngThres) {
        m_paraIdx = Eigen::Vector2i(i, j);
        return QZV_OK;
      }
    }
  }
  return QZV_OK;
}

QzvSt LineIBVS::setTarget(const std::vector<Eigen::Vector2d>& pts, const Eigen::Ref<const Eigen::VectorXd>& depth) {
  if (depth.size() > k_vsMaxRows) {
    m_goalImgLines.clear();
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "{} target line points given, at most {} are taken", depth.size(), k_vsMaxRows);
  }
  m_goalDepth = depth;
  m_goalImgLines.clear();
  m_paraIdx.setZero();
  m_prediction.m_isInit = false;
  if (computeTargetFeatureLines(pts, m_goalDepth) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  (void)getParaTargetLines();  // always QZV_OK
  m_goalLineArea = computeLineArea(m_goalImgLines, m_paraIdx);
  VsPts2 vertices;
  (void)computeInterVertex(m_goalImgLines, vertices);  // always QZV_OK
  if (m_goalQuad.calc(vertices, true) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  if (computeInteractionMatrix(m_goalImgLines, m_goalInteractMat) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  return QZV_OK;
}

QzvSt LineIBVS::computeInterVertex(const FeatureLines& lines, VsPts2& vertices) const {
  vertices.resize(2, 0);
  const size_t n = lines.size();
  if (n < 2 || n > m_goalImgLines.size()) return QZV_OK;
  Eigen::Index count = 0;
  vertices.resize(2, static_cast<Eigen::Index>(n));
  for (size_t i = 0; i < n; ++i) {
    const size_t p = i == 0 ? n - 1 : i - 1;
    if (!(std::abs(m_goalImgLines[i].theta - m_goalImgLines[p].theta) > k_vertexAngThres)) continue;
    const double ti = lines[i].theta, tp = lines[p].theta, ri = lines[i].rho, rp = lines[p].rho;
    const double delta = std::cos(ti) * std::sin(tp) - std::sin(ti) * std::cos(tp);
    vertices(0, count) = (ri * std::sin(tp) - rp * std::sin(ti)) / delta;
    vertices(1, count) = (rp * std::cos(ti) - ri * std::cos(tp)) / delta;
    ++count;
  }
  vertices.conservativeResize(2, count);
  return QZV_OK;
}

double LineIBVS::computeLineArea(const FeatureLines& lines, const Eigen::Vector2i& idx) const {
  if (static_cast<int>(idx.cast<double>().norm()) > 0) {
    if (idx.maxCoeff() >= static_cast<int>(lines.size())) return 0.0;
    return std::abs(lines[idx(0)].rho - lines[idx(1)].rho);
  }
  VsPts2 v;
  (void)computeInterVertex(lines, v);  // always QZV_OK
  const Eigen::Index n = v.cols();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const Eigen::Index prev = k == 0 ? n - 1 : k - 1;
    sum += (v(0, prev) + v(0, k)) * (v(1, prev) - v(1, k));
  }
  return std::abs(sum) / 2.0;
}

QzvSt LineIBVS::computeInteractionMatrix(const FeatureLines& lines, VsInteractMat& L) const {
  const Eigen::Index n = static_cast<Eigen::Index>(lines.size());
  L.setZero(2 * n, 6);
  for (Eigen::Index i = 0; i < n; ++i) {
    const FeatureLine& l = lines[i];
    const double c = std::cos(l.theta), s = std::sin(l.theta), rho = l.rho;
    const double A = l.plane(0), B = l.plane(1), C = l.plane(2), D = l.plane(3);
    const double lt = (A * s - B * c) / D;
    const double lr = (A * rho * c + B * rho * s + C) / D;
    L.row(2 * i) << lt * c, lt * s, -lt * rho, -rho * c, -rho * s, -1.0;
    L.row(2 * i + 1) << lr * c, lr * s, -lr * rho, (1.0 + rho * rho) * s, -(1.0 + rho * rho) * c, 0.0;
  }
  for (int k = 0; k < 6; ++k) {
    if (m_motionAxis(k) == 0) L.col(k).setZero();
  }
  return QZV_OK;
}

QzvSt LineIBVS::computeFeatureLines(const QzvObjMetaData& obj, FeatureLines& lines) const {
  lines.clear();
  if (obj.m_kpts.size() % 2 != 0) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "AI input point number should not be odd");
  }
  // The lines are matched to the goal lines by index; a detection with another
  // count is refused before any goal line is read.
  if (obj.m_kpts.size() / 2 != m_goalImgLines.size()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature lines are miss!!!");
  }
  for (size_t i = 0; i < obj.m_kpts.size() / 2; ++i) {
    Eigen::Vector2d tr;
    (void)computeImgLineParams(obj.m_kpts[2 * i], obj.m_kpts[2 * i + 1], tr);  // always QZV_OK
    FeatureLine line;
    line.theta = tr(0);
    line.rho = tr(1);
    const double e = m_goalImgLines[i].theta - line.theta;
    if (e > k_pi / 2.0) {
      line.theta += k_pi;
      line.rho = -line.rho;
    } else if (e < -k_pi / 2.0) {
      line.theta -= k_pi;
      line.rho = -line.rho;
    }
    lines.push_back(line);
  }
  return QZV_OK;
}

QzvSt LineIBVS::computeLinesErr(const FeatureLines& lines, VsFeatVec& err) const {
  if (lines.size() != m_goalImgLines.size()) {
    _QzvAssertHandler("imgLines.size() == m_goalImgLines.size()", __FILE__, __func__, __LINE__);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(lines.size());
  err.resize(2 * n);
  for (Eigen::Index i = 0; i < n; ++i) {
    err(2 * i) = m_goalImgLines[i].theta - lines[i].theta;
    err(2 * i + 1) = m_goalImgLines[i].rho - lines[i].rho;
  }
  return QZV_OK;
}

QzvSt LineIBVS::getPredFeatureLines(FeatureLines& lines) const {
  lines.clear();
  VsFeatVec f;
  if (!m_prediction.getFeatures(f) || f.size() == 0) return QZV_OK;
  if (f.size() % 2 != 0) _QzvAssertHandler("0 == predFeature.size() % 2", __FILE__, __func__, __LINE__);
  for (Eigen::Index i = 0; i < f.size() / 2; ++i) {
    FeatureLine l;
    l.theta = f(2 * i);
    l.rho = f(2 * i + 1);
    lines.push_back(l);
  }
  return QZV_OK;
}

QzvSt LineIBVS::calcXYAngularVel(const FeatureLines& lines, Eigen::Vector2d& w) {
  w.setZero();
  if (!m_goalQuad.m_isValid) return QZV_OK;
  VsPts2 v;
  (void)computeInterVertex(lines, v);  // always QZV_OK
  imgPtsQuad cur;
  if (cur.calc(v, false) != QZV_OK) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  w = cur.ratioAngularVel(m_goalQuad, m_gains(3), m_gains(4));
  return QZV_OK;
}

QzvSt LineIBVS::detectUpdate(const QzvObjState& objState) {
  if (!m_isInit || !m_isCamIntrSet) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "LineIBVS is not init yet!");
  }
  if (objState.m_objMetaData.empty()) return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  for (const Eigen::Vector2d& px : objState.m_objMetaData.front().m_kpts) {
    if (!detail::imagePointWithinBounds(m_camIntr, px)) {
      return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                              "detected line point ({}, {}) is not finite or lies beyond the {}x{} image", px(0),
                              px(1), m_camIntr.width, m_camIntr.height);
    }
  }
  if (computeFeatureLines(objState.m_objMetaData.front(), m_detLines) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  if (m_detLines.size() != m_goalImgLines.size()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "Part of feature lines are miss!!!");
  }
  VsFeatVec f(2 * static_cast<Eigen::Index>(m_detLines.size()));
  for (size_t i = 0; i < m_detLines.size(); ++i) {
    f(2 * i) = m_detLines[i].theta;
    f(2 * i + 1) = m_detLines[i].rho;
  }
  return m_prediction.update(f);
}

QzvSt LineIBVS::observerUpdate(const Vector6d& v) {
  if (m_prediction.predict(m_goalInteractMat, v) != QZV_OK) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
  }
  return QZV_OK;
}

void LineIBVS::reset() {
  IBVSBase::reset();
  m_prediction.m_isInit = false;
}

QzvSt LineIBVS::computeTargetVel(Vector6d& vc) {
  vc.setZero();
  if (!m_isInit || !m_isCamIntrSet) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "LineIBVS is not init yet!");
  }
  (void)getPredFeatureLines(m_predLines);  // always QZV_OK
  if (m_predLines.empty()) return QZV_OK;
  if (m_predLines.size() != m_goalImgLines.size()) {
    _QzvAssertHandler("imgLines.size() == m_goalImgLines.size()", __FILE__, __func__, __LINE__);
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_predLines.size());
  if (m_goalInteractMat.rows() != 2 * n) {
    // The goal was not set up completely (a failed setTarget).
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "goal interaction matrix has {} rows for {} lines", m_goalInteractMat.rows(), n);
  }
  VsFeatVec err;
  (void)computeLinesErr(m_predLines, err);  // always QZV_OK
  double eTheta = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) eTheta += err(2 * i);
  eTheta /= static_cast<double>(n);
  const double wz = -m_motionAxis(5) * m_gains(5) * eTheta;
  const double vz = m_goalLineArea > 0.0
                        ? m_motionAxis(2) * m_gains(2) * (1.0 - computeLineArea(m_predLines, m_paraIdx) / m_goalLineArea)
                        : 0.0;
  // The rotations about the image axes start once the mean angle error is
  // within 2 degrees either way.
  Eigen::Vector2d wxy = Eigen::Vector2d::Zero();
  if (std::abs(eTheta) < k_xyGateAngle) {
    if (calcXYAngularVel(m_predLines, wxy) != QZV_OK) {
      return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT);
    }
    wxy = wxy.cwiseProduct(Eigen::Vector2d(m_motionAxis(3), m_motionAxis(4)));
  }
  const VsInteractMat& le = m_goalInteractMat;
  Eigen::Matrix<double, Eigen::Dynamic, 2, 0, k_vsMaxRows, 2> lxy(2 * n, 2), lw(2 * n, 2), lzr(2 * n, 2);
  lxy << le.col(0), le.col(1);
  lw << le.col(3), le.col(4);
  lzr << le.col(2), le.col(5);
  Eigen::Matrix<double, 2, Eigen::Dynamic, 0, 2, k_vsMaxRows> lxyInv;
  detail::truncatedPseudoInverse(lxy, lxyInv);
  VsFeatVec r = m_gains(1) * err;
  r.noalias() -= lw * wxy;
  r.noalias() -= lzr * Eigen::Vector2d(vz, wz);
  Eigen::Vector2d vxy = lxyInv * r;
  vxy = vxy.cwiseProduct(Eigen::Vector2d(m_motionAxis(0), m_motionAxis(1)));
  vc << vxy, vz, wxy, wz;
  detail::clampVelocity(vc, m_maxLinVel, m_maxAngVel);
  return detail::refuseUnboundedCommand(vc, m_maxLinVel, m_maxAngVel, "LineIBVS");
}

bool LineIBVS::reachTargetCheck(const QzvObjState& objState) {
  if (!m_isInit || !m_isCamIntrSet) {
    // The check answers false; the report is for the operator only.
    (void)_QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "LineIBVS is not init yet!");
    return false;
  }
  if (objState.m_objMetaData.empty() || computeFeatureLines(objState.m_objMetaData.front(), m_detLines) != QZV_OK) {
    return false;
  }
  const size_t n = m_detLines.size();
  if (n == 0) return false;
  double mTheta = 0.0, mRho = 0.0;
  for (size_t i = 0; i < n; ++i) {
    mTheta += std::abs(m_goalImgLines[i].theta - m_detLines[i].theta);
    mRho += std::abs(m_goalImgLines[i].rho - m_detLines[i].rho);
  }
  mTheta /= static_cast<double>(n);
  mRho /= static_cast<double>(n);
  const double f = std::sqrt(static_cast<double>(m_camIntr.fx) * m_camIntr.fy);
  return mTheta < m_reachAngTol && f * mRho < m_reachDistTol;
}

}  // namespace qzv
