/*
 * Builds a path through waypoints from straight lines and circular arcs that round the corners,
 * parameterised by arc length. A constructor passes the waypoints to addSegments, which creates
 * the segments in order, and assemble then gives each its start position and collects the
 * switching points. Queries take a position along the whole path, and getPathSegment finds the
 * segment and converts the position to a local one. The path owns its segments and clones them
 * when copied.
 */
#include "DifferentiablePath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzv {

// Path positions and the phase-plane integration need the 64-bit mantissa of
// the x86-64 extended type.
static_assert(std::numeric_limits<long double>::digits >= 64, "extended precision long double required");

namespace {
// Serves as the limit for leg lengths, for the difference of two unit directions and for
// connecting lines, below which a blend or a line is left out.
constexpr double k_minLength = 1e-6;
}

// ---- Segment ---------------------------------------------------------------

namespace {
// The member pointer selects position, tangent or curvature, and the call through it still reaches
// the version of the actual segment type.
Eigen::VectorXd valueOf(const PathSegment& seg, long double s, PathSegment::Evaluation eval) {
  Eigen::VectorXd v;
  (seg.*eval)(s, v);
  return v;
}
}  // namespace

Eigen::VectorXd PathSegment::getPositions(long double s) const { return valueOf(*this, s, &PathSegment::positionAt); }
Eigen::VectorXd PathSegment::getTangents(long double s) const { return valueOf(*this, s, &PathSegment::tangentAt); }
Eigen::VectorXd PathSegment::getCurvature(long double s) const { return valueOf(*this, s, &PathSegment::curvatureAt); }

// ---- Linear segment --------------------------------------------------------

LinearPathSegment::LinearPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& end)
    : m_start(start), m_end(end) {
  m_length = static_cast<long double>((end - start).norm());
}

void LinearPathSegment::positionAt(long double s, Eigen::VectorXd& out) const {
  const long double f = s / m_length;
  // Written as a negation so that a zero-length segment, where 0 / 0 gives NaN, also ends here and
  // returns its end point. Positions past either end are held at that end.
  if (!(f < 1.0L)) {
    out = m_end;
  } else if (f > 0.0L) {
    const double fd = static_cast<double>(f), gd = static_cast<double>(1.0L - f);
    out.resize(m_start.size());
    for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = fd * m_end[k] + gd * m_start[k];
  } else {
    out = m_start;
  }
}

void LinearPathSegment::tangentAt(long double, Eigen::VectorXd& out) const {
  out.resize(m_start.size());
  // A zero-length line has no direction, so it reports a zero tangent instead of dividing by zero;
  // otherwise the result is a unit vector.
  if (!(m_length > 0.0L)) {
    out.setZero();
    return;
  }
  const double len = static_cast<double>(m_length);
  for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = (m_end[k] - m_start[k]) / len;
}

void LinearPathSegment::curvatureAt(long double, Eigen::VectorXd& out) const { out.setZero(m_start.size()); }

std::vector<long double> LinearPathSegment::getSwitchingPoints() const { return {}; }
// The caller owns the returned object; the path's copy constructor puts it straight into a
// unique_ptr.
PathSegment* LinearPathSegment::clone() const { return new LinearPathSegment(*this); }

// ---- Circular blend --------------------------------------------------------

CurvedPathSegment::CurvedPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection,
                                     const Eigen::VectorXd& end, long double maxDeviation) {
  build(start, intersection, end, maxDeviation);
}

CurvedPathSegment::CurvedPathSegment(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection,
                                     const Eigen::VectorXd& end, long double maxDeviation,
                                     const Eigen::VectorXd& maxVelocity, const Eigen::VectorXd& maxAcceleration) {
  m_maxVelocity = maxVelocity;
  m_maxAcceleration = maxAcceleration;
  build(start, intersection, end, maxDeviation);
}

// Fits an arc that touches both legs of the corner at distance d from the intersection. The result
// is a centre, a radius and two orthogonal unit vectors: m_x from the centre to the arc's start,
// and m_y along the incoming leg.
void CurvedPathSegment::build(const Eigen::VectorXd& start, const Eigen::VectorXd& intersection,
                              const Eigen::VectorXd& end, long double maxDeviation) {
  // Stands for a corner that needs no arc or cannot have one. The radius is 1 so that later
  // divisions by it stay finite, and the zero axes make each position the corner itself with zero
  // tangent and curvature.
  auto degenerate = [&]() {
    m_length = 0.0L;
    m_radius = 1.0L;
    m_center = intersection;
    m_x = Eigen::VectorXd::Zero(start.size());
    m_y = Eigen::VectorXd::Zero(start.size());
  };
  const double inLength = (intersection - start).norm();
  const double outLength = (end - intersection).norm();
  if (inLength < k_minLength || outLength < k_minLength) {
    degenerate();
    return;
  }
  const Eigen::VectorXd dS = (intersection - start) / inLength;
  const Eigen::VectorXd dE = (end - intersection) / outLength;
  // Nearly equal directions mean there is no corner, and tan(half) below would approach zero and
  // the radius would grow without limit.
  if ((dS - dE).norm() < k_minLength) {
    degenerate();
    return;
  }
  long double d = static_cast<long double>(std::min(inLength, outLength));
  // The limit applies to the distance between the corner and the touch points. The arc passes the
  // corner at d * tan(half / 2), which is no farther away than d.
  if (d > maxDeviation) d = maxDeviation;
  // Rounding can push the dot product of two unit vectors slightly past 1, where acos would return
  // NaN.
  const double angle = std::acos(std::clamp(dS.dot(dE), -1.0, 1.0));
  const double half = angle / 2.0;
  // For a right-angle corner with d = 1, half is 45 degrees, so the radius is 1, the arc length
  // 1.571 and the centre lies 1.414 from the corner.
  m_radius = d / static_cast<long double>(std::tan(half));
  m_length = static_cast<long double>(angle) * m_radius;
  const double dd = static_cast<double>(d);
  // dE - dS points from the corner to the inside of the turn, where the centre lies.
  m_center = intersection + (dE - dS).normalized() * static_cast<double>(m_radius / std::cos(half));
  m_x = (intersection - dd * dS - m_center).normalized();
  // With the incoming direction as m_y, the tangent at s = 0 equals that of the leg, so the path
  // enters the arc without a kink.
  m_y = dS;
}

void CurvedPathSegment::positionAt(long double s, Eigen::VectorXd& out) const {
  // s is not limited here: a value past m_length goes on around the circle.
  const double phi = static_cast<double>(s / m_radius);
  const double c = std::cos(phi), sn = std::sin(phi);
  const double r = static_cast<double>(m_radius);
  out.resize(m_center.size());
  for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = m_center[k] + r * (m_x[k] * c + m_y[k] * sn);
}

void CurvedPathSegment::tangentAt(long double s, Eigen::VectorXd& out) const {
  const double phi = static_cast<double>(s / m_radius);
  const double c = std::cos(phi), sn = std::sin(phi);
  out.resize(m_center.size());
  for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = m_y[k] * c - m_x[k] * sn;
}

void CurvedPathSegment::curvatureAt(long double s, Eigen::VectorXd& out) const {
  const double phi = static_cast<double>(s / m_radius);
  const double c = std::cos(phi), sn = std::sin(phi);
  const double inv = static_cast<double>(1.0L / m_radius);
  out.resize(m_center.size());
  // Points from the arc to its centre with magnitude 1 / radius, being the derivative of the unit
  // tangent by arc length.
  for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = -inv * (m_x[k] * c + m_y[k] * sn);
}

std::vector<long double> CurvedPathSegment::getSwitchingPoints() const {
  std::vector<long double> points;
  for (Eigen::Index i = 0; i < m_x.size(); ++i) {
    // Finds where a coordinate's tangent component m_y * cos - m_x * sin is zero, that is, where
    // the coordinate turns around. atan2 yields one root and adding pi to a negative one brings it
    // into the arc's direction: m_x = 1 and m_y = -1 give -pi/4, then 3pi/4, which at radius 2
    // lies at 4.71.
    double theta = std::atan2(m_y[i], m_x[i]);
    if (theta < 0) theta += M_PI;
    const long double p = static_cast<long double>(theta) * m_radius;
    // Roots past the end of the arc are dropped; a zero-length blend therefore yields none.
    if (p < m_length) points.push_back(p);
  }
  // The roots come in coordinate order, while assemble needs them ascending.
  std::sort(points.begin(), points.end());
  return points;
}

PathSegment* CurvedPathSegment::clone() const { return new CurvedPathSegment(*this); }

// ---- Path ------------------------------------------------------------------

DifferentiablePath::DifferentiablePath(const std::vector<Eigen::VectorXd>& path, long double maxDeviation) {
  m_velocityDeviationCostraint = false;
  if (path.size() < 2) {
    _QZV_INFO("Differentable Path: The size is less than 2");
    // The path stays without segments, and position, tangent and curvature queries then return
    // empty vectors.
    return;
  }
  m_dimension = path[0].size();
  // The same deviation is used at each corner, and the empty limit lists leave the segments' own
  // limits unset by addSegments.
  addSegments(path, std::vector<long double>(path.size() - 1, maxDeviation), {}, {});
}

DifferentiablePath::DifferentiablePath(const std::vector<Eigen::VectorXd>& path,
                                       const std::vector<long double>& velocity,
                                       const std::vector<long double>& acceleration,
                                       std::vector<long double> maxDeviations) {
  m_velocityDeviationCostraint = true;
  if (path.size() < 2) {
    _QZV_INFO("Polish Differentable Path: The size is less than 2");
    return;
  }
  m_dimension = path[0].size();
  auto limitVector = [&](long double v) {
    Eigen::VectorXd out = Eigen::VectorXd::Zero(m_dimension);
    // The scalar limit goes into the first coordinate with the rest zero, so the norm getters
    // return its magnitude.
    if (m_dimension > 0) out[0] = static_cast<double>(v);
    return out;
  };
  std::vector<Eigen::VectorXd> vel, acc;
  for (long double v : velocity) vel.push_back(limitVector(v));
  for (long double a : acceleration) acc.push_back(limitVector(a));
  _QZV_ASSERT(path.size() - 1 <= maxDeviations.size(), "Size mismatch for maximum deviation and path length");
  _QZV_ASSERT(path.size() == velocity.size(), "Size mismatch for velocity at waypoints and path length");
  _QZV_ASSERT(path.size() == acceleration.size(), "Size mismatch for acceleration at waypoints and path length");
  addSegments(path, maxDeviations, vel, acc);
}

// Walks the waypoints with p as the end of what is built so far. For (0,0), (4,0), (4,2) and
// deviation 0.5 it makes a line to (3.5,0), an arc of radius 0.5 to (4,0.5) and a line to (4,2),
// with lengths 3.5, 0.785 and 1.5.
void DifferentiablePath::addSegments(const std::vector<Eigen::VectorXd>& path,
                                     const std::vector<long double>& deviations,
                                     const std::vector<Eigen::VectorXd>& vel, const std::vector<Eigen::VectorXd>& acc) {
  auto limited = [&](std::unique_ptr<PathSegment> seg, std::size_t i) {
    if (!vel.empty()) {
      // Segments created for waypoint i, including the blend around it, carry the limits given for
      // waypoint i - 1.
      seg->m_maxVelocity = vel[i - 1];
      seg->m_maxAcceleration = acc[i - 1];
    }
    return seg;
  };
  Eigen::VectorXd p = path[0];
  for (std::size_t i = 1; i < path.size(); ++i) {
    const long double dev = deviations[i - 1];
    // Deviation i - 1 belongs to waypoint i. The last waypoint has no following leg and so is not
    // blended.
    if (dev > 0.0L && i + 1 < path.size()) {
      // Passing the midpoints of the legs lets a blend use at most half of each leg, so
      // neighbouring blends cannot overlap.
      auto blend = std::make_unique<CurvedPathSegment>((path[i - 1] + path[i]) / 2.0, path[i],
                                                       (path[i] + path[i + 1]) / 2.0, dev);
      const Eigen::VectorXd b = blend->getPositions(0.0L);
      // When two blends meet at the middle of a leg, nothing remains between them and the line is
      // left out.
      if ((p - b).norm() > k_minLength) m_pathSegments.push_back(limited(std::make_unique<LinearPathSegment>(p, b), i));
      // Must be read before the move below, which leaves blend null.
      p = blend->getPositions(blend->m_length);
      m_pathSegments.push_back(limited(std::move(blend), i));
    } else {
      // Without a blend the line runs to the waypoint itself and the corner stays sharp.
      m_pathSegments.push_back(limited(std::make_unique<LinearPathSegment>(p, path[i]), i));
      p = path[i];
    }
  }
  assemble();
}

DifferentiablePath::DifferentiablePath(const DifferentiablePath& other)
    : m_velocityDeviationCostraint(other.m_velocityDeviationCostraint),
      m_length(other.m_length),
      m_switchingPoints(other.m_switchingPoints),
      m_dimension(other.m_dimension) {
  m_pathSegments.reserve(other.m_pathSegments.size());
  // Cloning also copies each segment's position and limits, so the copy needs no new assemble.
  for (const auto& seg : other.m_pathSegments) m_pathSegments.emplace_back(seg->clone());
}

DifferentiablePath& DifferentiablePath::operator=(DifferentiablePath&& other) noexcept = default;

DifferentiablePath::~DifferentiablePath() = default;

// Segment positions and the switching points: every joint is a discontinuity
// (once, also for zero-length segments), points inside blends are plain
// switching points, and the end of the path is left out.
void DifferentiablePath::assemble() {
  long double length = 0.0L;
  for (auto& seg : m_pathSegments) {
    seg->m_position = length;
    for (long double q : seg->getSwitchingPoints()) m_switchingPoints.emplace_back(length + q, false);
    // Entries at or past the new joint are removed before it is added, which keeps the list
    // strictly ascending. For segment lengths 2, 0 and 3 the joint at 2 is taken out and added
    // again, leaving 2 as the single switching point of a path of length 5.
    length += seg->m_length;
    while (!m_switchingPoints.empty() && m_switchingPoints.back().first >= length) m_switchingPoints.pop_back();
    m_switchingPoints.emplace_back(length, true);
  }
  if (!m_switchingPoints.empty()) m_switchingPoints.pop_back();
  m_length = length;
}

// Rewrites s from a path position to one local to the returned segment, which the path still owns.
// Callers hand in their own copy of s. A position on a joint belongs to the later segment, which
// also passes over zero-length ones; a negative s stays with the first.
const PathSegment* DifferentiablePath::getPathSegment(long double& s) const {
  if (m_pathSegments.empty()) return nullptr;
  std::size_t idx = 0;
  for (std::size_t i = 1; i < m_pathSegments.size(); ++i) {
    if (m_pathSegments[i]->m_position <= s)
      idx = i;
    else
      break;
  }
  const PathSegment* seg = m_pathSegments[idx].get();
  s -= seg->m_position;
  return seg;
}

void DifferentiablePath::evaluateAt(long double s, Eigen::VectorXd& out, PathSegment::Evaluation eval) const {
  const PathSegment* seg = getPathSegment(s);
  if (!seg) {
    out.resize(0);
    return;
  }
  (seg->*eval)(s, out);
}

Eigen::VectorXd DifferentiablePath::valueAt(long double s, PathSegment::Evaluation eval) const {
  Eigen::VectorXd v;
  evaluateAt(s, v, eval);
  return v;
}

void DifferentiablePath::getPositionsAt(long double s, Eigen::VectorXd& out) const {
  evaluateAt(s, out, &PathSegment::positionAt);
}
void DifferentiablePath::getTangentAt(long double s, Eigen::VectorXd& out) const {
  evaluateAt(s, out, &PathSegment::tangentAt);
}
void DifferentiablePath::getCurvatureAt(long double s, Eigen::VectorXd& out) const {
  evaluateAt(s, out, &PathSegment::curvatureAt);
}

Eigen::VectorXd DifferentiablePath::getPositions(long double s) const { return valueAt(s, &PathSegment::positionAt); }
Eigen::VectorXd DifferentiablePath::getTangent(long double s) const { return valueAt(s, &PathSegment::tangentAt); }
Eigen::VectorXd DifferentiablePath::getCurvature(long double s) const { return valueAt(s, &PathSegment::curvatureAt); }

long double DifferentiablePath::getNextSwitchingPoint(long double s, bool& discontinuity) const {
  for (const auto& sp : m_switchingPoints) {
    // The strict comparison means that passing a returned position back in moves on to the next
    // point. Past the last one, the path end is reported as a discontinuity.
    if (sp.first > s) {
      discontinuity = sp.second;
      return sp.first;
    }
  }
  discontinuity = true;
  return m_length;
}

Eigen::VectorXd DifferentiablePath::getMaxVelocity(long double s) const {
  // At a joint the limits are those of the segment that begins there.
  const PathSegment* seg = getPathSegment(s);
  return seg ? seg->m_maxVelocity : Eigen::VectorXd();
}

Eigen::VectorXd DifferentiablePath::getMaxAcceleration(long double s) const {
  const PathSegment* seg = getPathSegment(s);
  return seg ? seg->m_maxAcceleration : Eigen::VectorXd();
}

double DifferentiablePath::getMaxVelocityNorm(long double s) const {
  const PathSegment* seg = getPathSegment(s);
  return seg ? seg->m_maxVelocity.norm() : 0.0;
}

double DifferentiablePath::getMaxAccelerationNorm(long double s) const {
  const PathSegment* seg = getPathSegment(s);
  return seg ? seg->m_maxAcceleration.norm() : 0.0;
}

}  // namespace qzv
