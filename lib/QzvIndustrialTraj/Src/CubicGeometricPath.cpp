/*
 * Builds two kinds of smooth path through a list of waypoints and evaluates position and
 * derivatives along them. The first joins cubic Bezier pieces and is parameterised by accumulated
 * piece length; the second is one cubic B-spline over 0 to 1, found by solving a linear system. In
 * both, initialize may insert midpoints into the caller's vector, then stores the control points
 * and the interval to which evaluation clamps s. Without a stored path, evaluation gives zeros.
 */
#include "CubicGeometricPath.h"

#include <Eigen/QR>

#include <algorithm>

namespace qzv {

namespace {
constexpr double kSmall = 1e-9;

// Waypoints of one size, no two neighbours coinciding (they would leave no direction to follow).
QzvSt checkWaypoints(const std::vector<Eigen::VectorXd>& wayPts) {
  const Eigen::Index dim = wayPts.front().size();
  for (std::size_t i = 0; i < wayPts.size(); ++i) {
    if (wayPts[i].size() != dim)
      return _QZV_ERROR(QZV_FAULT, "waypoint {} has {} joints, expected {}", i, wayPts[i].size(), dim);
    if (i > 0 && (wayPts[i] - wayPts[i - 1]).norm() < kSmall)
      return _QZV_ERROR(QZV_FAULT, "waypoints {} and {} coincide", i - 1, i);
  }
  return QZV_OK;
}
}  // namespace

// ---- CubicBezierPathArcLength ---------------------------------------------------------

void CubicBezierPathArcLength::reset() {
  m_chords.clear();
  m_du.clear();
  m_chordVel.clear();
  m_weights.clear();
  m_tangents.clear();
  m_ctrlPts.clear();
  m_lengths.clear();
  m_breaks.clear();
  m_interval = {0.0, 0.0};
}

QzvSt CubicBezierPathArcLength::initialize(std::vector<Eigen::VectorXd>& wayPts) {
  if (wayPts.empty()) return _QZV_ERROR(QZV_FAULT, "empty wayPts");
  const Eigen::Index dim = wayPts.front().size();
  // Runs before reset, so a rejected list leaves the earlier path in place.
  if (checkWaypoints(wayPts) != QZV_OK) return QZV_FAULT;
  // The tangent formulas need an interior waypoint: with two points the last tangent would come
  // out as zero.
  if (wayPts.size() == 2) wayPts.insert(wayPts.begin() + 1, 0.5 * (wayPts[0] + wayPts[1]));
  reset();
  m_configSize = m_dof = static_cast<int>(dim);
  const std::size_t N = wayPts.size();
  Eigen::VectorXd u;
  const QzvSt uSt = _CordLengthDistribution(wayPts, 1.0, &u);
  if (N < 2) return QZV_OK;  // a single waypoint: no piece, nothing to evaluate
  if (uSt != QZV_OK) return _QZV_ERROR(uSt);
  for (std::size_t i = 0; i + 1 < N; ++i) {
    m_chords.push_back(wayPts[i + 1] - wayPts[i]);
    m_du.push_back(u[i + 1] - u[i]);
    m_chordVel.push_back(m_chords.back() / m_du.back());
  }
  m_tangents.assign(N, Eigen::VectorXd::Zero(dim));
  m_weights.assign(N, 0.0);
  for (std::size_t k = 1; k + 1 < N; ++k) {
    // The shorter neighbouring chord gets the larger weight. With m_du 0.25 before and 0.75 after,
    // w is 0.25, so the earlier chord velocity counts 0.75 and the later 0.25.
    const double w = m_du[k - 1] / (m_du[k - 1] + m_du[k]);
    m_weights[k] = w;
    m_tangents[k] = w * m_chordVel[k] + (1.0 - w) * m_chordVel[k - 1];
  }
  // Makes the mean of an end piece's two tangents equal its chord velocity, so the interior
  // tangents must be set first.
  m_tangents[0] = 2.0 * m_chordVel[0] - m_tangents[1];
  m_tangents[N - 1] = 2.0 * m_chordVel[N - 2] - m_tangents[N - 2];
  m_ctrlPts.resize(N - 1);
  m_breaks.assign(1, 0.0);
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const double n0 = m_tangents[i].norm(), n1 = m_tangents[i + 1].norm();
    // Opposite chords of equal length cancel to a zero tangent, which divided by its norm would be
    // NaN.
    const Eigen::VectorXd t0 = n0 > 0.0 ? Eigen::VectorXd(m_tangents[i] / n0) : m_tangents[i];
    const Eigen::VectorXd t1 = n1 > 0.0 ? Eigen::VectorXd(m_tangents[i + 1] / n1) : m_tangents[i + 1];
    (void)_ComputeCubicBezierCurveCtrlPoints(wayPts[i], wayPts[i + 1], t0, t1, &m_ctrlPts[i]);  // fails only without an output
    // The derivative at a piece's start is 3 (p1 - p0), so using its norm as the length gives unit
    // speed there with respect to s.
    m_lengths.push_back(3.0 * (m_ctrlPts[i].p1 - m_ctrlPts[i].p0).norm());
    m_breaks.push_back(m_breaks.back() + m_lengths.back());
  }
  m_interval = {m_breaks.front(), m_breaks.back()};
  return QZV_OK;
}

int CubicBezierPathArcLength::locateSegment(double s) const {
  // Counts the breaks not above s. With breaks 0, 2, 5, s = 2 gives count 2 and piece 1; s = 5
  // gives count 3 and is clamped back to piece 1. There must be at least one piece, which
  // eval_into checks first.
  const int count = static_cast<int>(std::upper_bound(m_breaks.begin(), m_breaks.end(), s) - m_breaks.begin());
  return std::clamp(count - 1, 0, static_cast<int>(m_lengths.size()) - 1);
}

void CubicBezierPathArcLength::eval_into(double s, int order, Eigen::VectorXd& out) const {
  _QZV_ASSERT(order < k_cubicOrder, "order < k_cubicOrder");
  if (m_lengths.empty()) {
    out.setZero(m_dof);
    return;
  }
  s = std::clamp(s, m_interval.first, m_interval.second);
  const int i = locateSegment(s);
  const double L = m_lengths[i];
  const double u = (s - m_breaks[i]) / L;
  const double v = 1.0 - u;
  const auto& c = m_ctrlPts[i];
  if (order == 0) {
    out = v * v * v * c.p0 + 3.0 * u * v * v * c.p1 + 3.0 * u * u * v * c.p2 + u * u * u * c.p3;
  } else if (order == 1) {
    // Dividing by L, and by L squared for the second derivative, is the chain rule from the local
    // u to s.
    out = (-3.0 * v * v * c.p0 + (3.0 * v * v - 6.0 * u * v) * c.p1 + (6.0 * u * v - 3.0 * u * u) * c.p2 +
           3.0 * u * u * c.p3) /
          L;
  } else {
    out = (6.0 * v * c.p0 + (18.0 * u - 12.0) * c.p1 + (6.0 - 18.0 * u) * c.p2 + 6.0 * u * c.p3) / (L * L);
  }
}

Eigen::VectorXd CubicBezierPathArcLength::eval_single(double s, int order) const {
  Eigen::VectorXd out;
  eval_into(s, order, out);
  return out;
}

topp::Bound CubicBezierPathArcLength::pathInterval() const { return m_interval; }

// ---- CubicBSplinePath ----------------------------------------------------------------

void CubicBSplinePath::reset() {
  m_knots.resize(0);
  m_interval = {0.0, 0.0};
}

QzvSt CubicBSplinePath::initialize(std::vector<Eigen::VectorXd>& wayPts) {
  if (wayPts.size() < 2) return _QZV_ERROR(QZV_FAULT, "at least 2 wayPts");
  const Eigen::Index dim = wayPts.front().size();
  if (checkWaypoints(wayPts) != QZV_OK) return QZV_FAULT;
  // Two waypoints become four and three become five, so at least two control points remain to be
  // solved. For example, 0 and 4 become 0, 2, 3, 4.
  if (wayPts.size() <= 3) {
    wayPts.insert(wayPts.begin() + 1, 0.5 * (wayPts[0] + wayPts[1]));
    const std::size_t n = wayPts.size();
    wayPts.insert(wayPts.end() - 1, 0.5 * (wayPts[n - 2] + wayPts[n - 1]));
  }
  reset();
  m_configSize = m_dof = static_cast<int>(dim);
  const int m = static_cast<int>(wayPts.size()) - 1;
  Eigen::VectorXd u;
  if (_CordLengthDistribution(wayPts, 1.0, &u) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // A cubic with m + 3 control points needs m + 7 knots; the repeated end knots make the curve
  // start and end on the outer control points.
  m_knots.resize(m + 7);
  m_knots.head(3).setZero();
  m_knots.segment(3, m + 1) = u;
  m_knots.tail(3).setOnes();
  const Eigen::VectorXd& Q0 = wayPts[0];
  const Eigen::VectorXd& Qm = wayPts[m];
  const Eigen::VectorXd D0 = (wayPts[1] - Q0) / (u[1] - u[0]);
  const Eigen::VectorXd Dm = (Qm - wayPts[m - 1]) / (u[m] - u[m - 1]);
  m_ctrlPts.resize(dim, m + 3);
  m_ctrlPts.col(0) = Q0;
  // Makes the start derivative equal the first chord's velocity; the other end mirrors this.
  m_ctrlPts.col(1) = Q0 + (u[1] / 3.0) * D0;
  m_ctrlPts.col(m + 2) = Qm;
  m_ctrlPts.col(m + 1) = Qm - ((1.0 - u[m - 1]) / 3.0) * Dm;
  const int sz = m - 1;
  m_A.setZero(sz, sz);
  m_R.setZero(sz, dim);
  Eigen::MatrixXd N;
  // At an interior knot three cubic basis functions are nonzero, those of columns k, k + 1 and k +
  // 2, so the matrix is tridiagonal. Columns 1 and m + 1 are already fixed, so their terms move to
  // the right-hand side. With m = 4, columns 2 to 4 are solved for.
  for (int k = 1; k <= m - 1; ++k) {
    const int span = _WhichSpan(u[k], m_knots, 3);
    _DersBasisFuns(u[k], span, 3, 0, m_knots, &N);
    const int r = k - 1;
    if (sz == 1) {
      m_A(0, 0) = N(0, 1);
      m_R.row(0) = (wayPts[1] - N(0, 0) * m_ctrlPts.col(1) - N(0, 2) * m_ctrlPts.col(m + 1)).transpose();
    } else if (k == 1) {
      m_A(0, 0) = N(0, 1);
      m_A(0, 1) = N(0, 2);
      m_R.row(0) = (wayPts[1] - N(0, 0) * m_ctrlPts.col(1)).transpose();
    } else if (k == m - 1) {
      m_A(r, r - 1) = N(0, 0);
      m_A(r, r) = N(0, 1);
      m_R.row(r) = (wayPts[m - 1] - N(0, 2) * m_ctrlPts.col(m + 1)).transpose();
    } else {
      m_A(r, r - 1) = N(0, 0);
      m_A(r, r) = N(0, 1);
      m_A(r, r + 1) = N(0, 2);
      m_R.row(r) = wayPts[k].transpose();
    }
  }
  const Eigen::MatrixXd X = m_A.colPivHouseholderQr().solve(m_R);
  for (int j = 0; j < sz; ++j) m_ctrlPts.col(j + 2) = X.row(j).transpose();
  m_interval = {0.0, 1.0};
  return QZV_OK;
}

Eigen::VectorXd CubicBSplinePath::eval_single(double s, int order) const {
  _QZV_ASSERT(order < k_cubicOrder, "order < k_cubicOrder");
  if (m_knots.size() == 0) return Eigen::VectorXd::Zero(m_dof);
  s = std::clamp(s, m_interval.first, m_interval.second);
  // m_basis is a member used as the output buffer, so a call overwrites the derivatives of the one
  // before.
  _BSplineEvaluate(s, m_knots, 3, m_ctrlPts, 3, &m_basis);
  return m_basis.col(order);
}

}  // namespace qzv
