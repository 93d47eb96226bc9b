/*
 * Turns three poses and a few lengths into waypoints that trace a serpentine scan, a triangle wave
 * or a spiral. Each pattern method rejects bad input first, builds axes from the three positions,
 * bounds the waypoint count and only then clears and refills the caller's list, so a refused call
 * leaves that list as it was. Waypoints are copies of the first pose with a new position, which
 * keeps the orientation constant along the path. The axes are members that each pattern call
 * overwrites.
 */
#include "PatternCreater.h"

#include <cmath>

#include "QzvMathDefs.h"

namespace qzv {

namespace {

// Only the first pose's rotation is tested, because the patterns copy it into their waypoints and
// take nothing but positions from the other two.
bool finitePoses(const QzvFrame& a, const QzvFrame& b, const QzvFrame& c) {
  return a.m_pos.allFinite() && b.m_pos.allFinite() && c.m_pos.allFinite() && a.m_rot.allFinite();
}

// Refuses a pattern whose row (or step) count, still a double, would make more
// than the waypoint limit with perRow waypoints a row and extra more.
QzvSt checkCount(double count, double perRow, double extra, const char* what) {
  // Both comparisons are negated so that NaN, which fails either one, is refused too. Callers test
  // the double before casting it, since casting a value outside int's range is undefined.
  if (!(count >= 0.0) || !(count * perRow + extra <= PatternCreater::k_maxPatternWaypoints))
    return _QZV_ERROR(QZV_FAULT, "the {} would make {} waypoints, more than the limit of {}", what,
                      count * perRow + extra, PatternCreater::k_maxPatternWaypoints);
  return QZV_OK;
}

}  // namespace

// Builds a right-handed frame at o: x points to px, z is normal to the plane of the three points,
// and y = z cross x lies on py's side even if py is not square to x. With o at zero, px (2,0,0)
// and py (1,3,0) give y (0,1,0). Exactly collinear points are not an error here: y and z come back
// zero, and a caller that needs the plane must test for that. The outputs are written only on
// success.
QzvSt PatternCreater::computeLocalCoordinate(const Eigen::Vector3d& o, const Eigen::Vector3d& px,
                                             const Eigen::Vector3d& py, Eigen::Vector3d* xAxis,
                                             Eigen::Vector3d* yAxis, Eigen::Vector3d* zAxis) {
  if (!xAxis || !yAxis || !zAxis) return _QZV_ERROR(QZV_FAULT, "axis pointer did not initialize");
  Eigen::Vector3d x = px - o;
  if (x.norm() < k_minLength) return _QZV_ERROR(QZV_FAULT, "x point too close to origin");
  const Eigen::Vector3d yp = py - o;
  if (yp.norm() < k_minLength) return _QZV_ERROR(QZV_FAULT, "y point too close to origin");
  x.normalize();
  Eigen::Vector3d z = x.cross(yp);
  if (z.norm() > 0.0) z.normalize();
  Eigen::Vector3d y = z.cross(x);
  if (y.norm() > 0.0) y.normalize();
  *xAxis = x;
  *yAxis = y;
  *zAxis = z;
  return QZV_OK;
}

QzvSt PatternCreater::createScanningPattern(const QzvFrame& f1, const QzvFrame& f2, const QzvFrame& f3, double pitch,
                                            std::vector<QzvFrame>* wayPts, bool alongFirstSide) {
  if (!wayPts) return _QZV_ERROR(QZV_FAULT, "wayPts pointer did not initialize");
  if (!std::isfinite(pitch)) return _QZV_ERROR(QZV_FAULT, "pitch {} is not a finite length", pitch);
  if (pitch < k_minLength) return _QZV_ERROR(QZV_FAULT, "pitch is too small");
  if (!finitePoses(f1, f2, f3)) return _QZV_ERROR(QZV_FAULT, "the poses of the scan are not finite");
  const Eigen::Vector3d p1 = f1.m_pos, p2 = f2.m_pos, p3 = f3.m_pos;
  if (computeLocalCoordinate(p1, p2, p3, &m_xAxis, &m_yAxis, &m_zAxis) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const Eigen::Vector3d u = p2 - p1, v = p3 - p2;
  const double alpha = _ComputeVectorAngle(u, v);
  if (!(alpha >= k_minAngle && alpha <= k_maxAngle)) return _QZV_ERROR(QZV_FAULT, "angle between lines too small");
  // Rows lie pitch apart measured at right angles, so the step along a slanted side is longer:
  // pitch 10 at 30 degrees gives s = 20.
  const double s = pitch / std::sin(alpha);
  Eigen::Vector3d a, b;
  double L;
  int n;
  if (alongFirstSide) {
    a = u.normalized();
    L = u.norm();
    b = v.normalized();
    const QzvSt st = checkCount(std::floor(v.norm() / s), 2.0, 2.0, "scan");
    if (st != QZV_OK) return st;
    // Rounding down keeps the last row inside the parallelogram: a side of 25 with s = 10 gives n
    // = 2, rows at 0, 10 and 20, and 2 * 2 + 2 = 6 waypoints. With n = 0 a single row remains.
    n = static_cast<int>(std::floor(v.norm() / s));
  } else {
    a = v.normalized();
    L = v.norm();
    b = u.normalized();
    const QzvSt st = checkCount(std::floor(u.norm() / s), 2.0, 2.0, "scan");
    if (st != QZV_OK) return st;
    n = static_cast<int>(std::floor(u.norm() / s));
  }
  wayPts->clear();
  wayPts->push_back(f1);
  for (int j = 0; j <= 2 * n; ++j) {
    QzvFrame next = f1;
    // This reference points into the vector and is valid only until the push_back below, so the
    // new position must be computed before it.
    const Eigen::Vector3d& last = wayPts->back().m_pos;
    if (j % 2 == 1) {
      next.m_pos = last + s * b;
    } else {
      // Even j runs along a row and j % 4 picks its direction: j = 0 goes forward, 2 back, 4
      // forward again.
      next.m_pos = last + ((j % 4 == 0) ? L : -L) * a;
    }
    wayPts->push_back(next);
  }
  return QZV_OK;
}

QzvSt PatternCreater::createTriAnglePattern(const QzvFrame& f1, const QzvFrame& f2, const QzvFrame& f3, double width,
                                            double height, std::vector<QzvFrame>* wayPts) {
  if (!wayPts) return _QZV_ERROR(QZV_FAULT, "wayPts pointer did not initialize");
  if (!std::isfinite(width) || !std::isfinite(height))
    return _QZV_ERROR(QZV_FAULT, "width {} and height {} must be finite lengths", width, height);
  if (width < k_minLength) return _QZV_ERROR(QZV_FAULT, "width is too small");
  if (height < k_minLength) return _QZV_ERROR(QZV_FAULT, "height is too small");
  if (!finitePoses(f1, f2, f3)) return _QZV_ERROR(QZV_FAULT, "the poses of the triangle wave are not finite");
  const Eigen::Vector3d p1 = f1.m_pos, p2 = f2.m_pos, p3 = f3.m_pos;
  if (computeLocalCoordinate(p1, p2, p3, &m_xAxis, &m_yAxis, &m_zAxis) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_rot.col(0) = m_xAxis;
  m_rot.col(1) = m_yAxis;
  m_rot.col(2) = m_zAxis;
  const double D = (p2 - p1).norm();
  const QzvSt countSt = checkCount(std::floor(D / width), 4.0, 1.0, "triangle wave");
  if (countSt != QZV_OK) return countSt;
  // The number of whole waves that fit between p1 and p2; below one wave, only the first pose is
  // returned.
  const int m = static_cast<int>(std::floor(D / width));
  wayPts->clear();
  wayPts->push_back(f1);
  if (m == 0) return QZV_OK;
  // Stretches the waves so that they end exactly at p2: D = 100 and width 30 give m = 3, waves
  // 33.3 long and dx = 8.33.
  const double dx = D / m / 4.0;
  static constexpr double kPhase[4] = {1.0, 0.0, -1.0, 0.0};
  for (int i = 1; i <= 4 * m; ++i) {
    QzvFrame next = f1;
    next.m_pos = p1 + (i * dx) * m_xAxis + (kPhase[(i - 1) % 4] * height) * m_yAxis;
    wayPts->push_back(next);
  }
  return QZV_OK;
}

QzvSt PatternCreater::createSpiralPattern(const QzvFrame& center, const QzvFrame& f2, const QzvFrame& f3, double pitch,
                                          double samplingInterval, std::vector<QzvFrame>* wayPts, bool clockwise) {
  if (!wayPts) return _QZV_ERROR(QZV_FAULT, "wayPts pointer did not initialize");
  if (!std::isfinite(pitch) || !std::isfinite(samplingInterval))
    return _QZV_ERROR(QZV_FAULT, "pitch {} and sampling interval {} must be finite", pitch, samplingInterval);
  if (pitch < k_minLength) return _QZV_ERROR(QZV_FAULT, "pitch too small");
  if (!finitePoses(center, f2, f3)) return _QZV_ERROR(QZV_FAULT, "the poses of the spiral are not finite");
  const Eigen::Vector3d p1 = center.m_pos, p2 = f2.m_pos, p3 = f3.m_pos;
  const double R = (p3 - p1).norm();
  if (R < k_minLength) return _QZV_ERROR(QZV_FAULT, "spiral radius too small");
  if (samplingInterval < k_minimumSamplingInterval)
    return _QZV_ERROR(QZV_FAULT, "minimum sampling interval is {}", k_minimumSamplingInterval);
  if (computeLocalCoordinate(p1, p2, p3, &m_xAxis, &m_yAxis, &m_zAxis) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // Three collinear poses span no plane for the spiral to lie in.
  if (m_zAxis.norm() < 0.5) return _QZV_ERROR(QZV_FAULT, "the three poses of the spiral lie on one line");
  m_rot.col(0) = m_xAxis;
  m_rot.col(1) = m_yAxis;
  m_rot.col(2) = m_zAxis;
  // The radius grows by h per radian, thus by pitch per turn. R = 30 and pitch 10 give Theta = 6
  // pi, three turns.
  const double h = pitch / (2.0 * M_PI);
  const double Theta = R / h;
  const double d = clockwise ? -1.0 : 1.0;
  // The end point before alignment. It must use the same signed angle as the loop below, because a
  // negative angle also negates the radius factor.
  const Eigen::Vector3d e(d * Theta * h * std::cos(d * Theta), d * Theta * h * std::sin(d * Theta), 0.0);
  const Eigen::Vector3d t = m_rot.transpose() * (p3 - p1);
  // Signed angle about z from the unaligned end to p3. Turning m_rot by it makes the last waypoint
  // land on p3, so p2 only helps to fix the plane and its normal.
  const double phi = std::atan2(e.cross(t).z(), e.dot(t));
  m_rot = m_rot * Eigen::AngleAxisd(phi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const QzvSt countSt = checkCount(std::ceil(Theta / samplingInterval), 1.0, 1.0, "spiral");
  if (countSt != QZV_OK) return countSt;
  const int N = static_cast<int>(std::ceil(Theta / samplingInterval));
  // Rounding N up and dividing again keeps the angular step at or below samplingInterval and still
  // ends exactly at Theta: 18.85 with 0.1 gives N = 189 and a step of 0.0997.
  const double delta = Theta / N;
  wayPts->clear();
  for (int k = 0; k <= N; ++k) {
    const double th = d * k * delta;
    QzvFrame next = center;
    next.m_pos = p1 + m_rot * Eigen::Vector3d(th * h * std::cos(th), th * h * std::sin(th), 0.0);
    wayPts->push_back(next);
  }
  return QZV_OK;
}

}  // namespace qzv
