/*
 * Times a list of frames as one four-coordinate path, the position plus a running sum of the
 * rotation between waypoints, so that translation and rotation share a single time law.
 * Initialization builds that path and hands it to a SimpleTrajectoryGenerator, which has finished
 * timing when the call returns. Sampling turns the fourth coordinate back into an orientation
 * between the two waypoints around it; the derived class adds a force/torque picked by waypoint
 * index. Samplers write shared members, so calls on one object must not overlap, and solvePose
 * needs non-decreasing times between initializations.
 */
#include "SimpleCartesianTrajectoryWrapper.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QzvMathDefs.h"

namespace qzv {

namespace {
constexpr double k_rotationEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double k_rotationScale = 0.001;                   // rotation weight of the per-waypoint path
}  // namespace

SimpleCartesianTrajectoryWrapper::SimpleCartesianTrajectoryWrapper() : m_work(4) { m_work.setZero(); }

SimpleCartesianTrajectoryWrapper::~SimpleCartesianTrajectoryWrapper() = default;

QzvSt SimpleCartesianTrajectoryWrapper::initialize(const std::vector<QzvFrame>& wayPoints, double maxDeviation,
                                                   double maxLinVel, double maxLinAcc, double maxAngVel,
                                                   double maxAngAcc) {
  m_wayPoints = wayPoints;
  m_maxDeviation = maxDeviation;
  m_maxLinVel = maxLinVel;
  m_maxLinAcc = maxLinAcc;
  m_maxAngVel = maxAngVel;
  m_maxAngAcc = maxAngAcc;
  m_isGenerated = false;
  m_searchStart = 0;
  if (createTrajectory() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

QzvSt SimpleCartesianTrajectoryWrapper::initialize(const std::vector<QzvFrame>& wayPoints,
                                                   const std::vector<double>& maxDeviations,
                                                   const std::vector<double>& maxLinVels,
                                                   const std::vector<double>& maxLinAccs,
                                                   const std::vector<double>& maxAngVels,
                                                   const std::vector<double>& maxAngAccs) {
  m_wayPoints = wayPoints;
  m_maxDeviations = maxDeviations;
  m_maxLinVels = maxLinVels;
  m_maxLinAccs = maxLinAccs;
  m_maxAngVels = maxAngVels;
  m_maxAngAccs = maxAngAccs;
  m_isGenerated = false;
  m_searchStart = 0;
  if (createSimpleTrajectory() != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

// Sums the rotation steps so that the fourth coordinate grows with the turning done so far. Steps
// of 0.2 and 0.3 give 0, 0.2 and 0.5 with a factor of 1.0, or 0, 0.0002 and 0.0005 with 0.001.
// solvePose searches these sums by bisection, so they must ascend and match m_wayPoints index for
// index.
void SimpleCartesianTrajectoryWrapper::buildRotationCoordinate(double factor) {
  m_pathPoints.clear();
  m_rotationDistances.clear();
  m_totalRotationDistance = 0.0;
  for (std::size_t i = 0; i < m_wayPoints.size(); ++i) {
    if (i > 0)
      m_totalRotationDistance +=
          factor * _ComputeQuatDistance(m_wayPoints[i].getQuat(), m_wayPoints[i - 1].getQuat());
    m_rotationDistances.push_back(m_totalRotationDistance);
    Eigen::VectorXd p(4);
    p << m_wayPoints[i].m_pos, m_totalRotationDistance;
    m_pathPoints.push_back(p);
  }
  // The search index and the generator belong to the previous waypoints; clearing the report flag
  // lets a new failure be logged again.
  m_searchStart = 0;
  m_trajTranslation.reset();
  m_invalidReported = false;
}

QzvSt SimpleCartesianTrajectoryWrapper::createTrajectory() {
  // The fourth coordinate stays unscaled because the angular limits below are applied to it as a
  // fourth axis.
  buildRotationCoordinate(1.0);
  const Eigen::Vector4d vel(m_maxLinVel, m_maxLinVel, m_maxLinVel, m_maxAngVel);
  const Eigen::Vector4d acc(m_maxLinAcc, m_maxLinAcc, m_maxLinAcc, m_maxAngAcc);
  const DifferentiablePath path(m_pathPoints, static_cast<long double>(m_maxDeviation));
  m_trajTranslation = std::make_unique<SimpleTrajectoryGenerator>(path, vel, acc, 0.001L, false);
  if (!m_trajTranslation->isValid())
    return _QZV_ERROR(QZV_FAULT, "Unable to generate translation trajectory with described constraints");
  return QZV_OK;
}

QzvSt SimpleCartesianTrajectoryWrapper::createSimpleTrajectory() {
  // The small weight keeps rotation from dominating the path length, yet a turn on the spot still
  // yields a path longer than zero: a rotation of 1.0 adds 0.001.
  buildRotationCoordinate(k_rotationScale);
  auto extended = [](const std::vector<double>& v) { return std::vector<long double>(v.begin(), v.end()); };
  const DifferentiablePath path(m_pathPoints, extended(m_maxLinVels), extended(m_maxLinAccs),
                                extended(m_maxDeviations));
  m_trajTranslation = std::make_unique<SimpleTrajectoryGenerator>(path, 0.0005L);
  if (!m_trajTranslation->isValid())
    return _QZV_ERROR(QZV_FAULT, "Unable to generate translation trajectory with described constraints");
  return QZV_OK;
}

// Can be polled: an invalid result is logged on the first call only. m_duration is refreshed just
// before returning true, so read it after that.
bool SimpleCartesianTrajectoryWrapper::isTrajectoryGenerated() {
  if (!m_trajTranslation || !m_trajTranslation->isGenerated()) return false;
  if (!m_trajTranslation->isValid()) {
    if (!m_invalidReported)
      _QZV_ERROR(QZV_FAULT, "Unable to generate translation trajectory with described constraints");
    m_invalidReported = true;
    return false;
  }
  m_duration = m_trajTranslation->getDuration();
  m_isGenerated = true;
  return true;
}

bool SimpleCartesianTrajectoryWrapper::hasUsableTrajectory() const {
  return m_trajTranslation && m_trajTranslation->isGenerated() && m_trajTranslation->m_path.dimension() == 4 &&
         m_wayPoints.size() >= 2;
}

QzvSt SimpleCartesianTrajectoryWrapper::solvePose(double t, QzvFrame& pose) {
  if (!hasUsableTrajectory()) return _QZV_ERROR(QZV_FAULT, "no Cartesian trajectory to sample");
  const double duration = m_trajTranslation->getDuration();
  // Times past the end hold the final pose; the generator itself would extrapolate.
  if (t > duration) t = duration;
  m_trajTranslation->getPosition(t, m_work);
  m_pose.m_pos = m_work.head<3>();
  m_pose.m_rot = m_wayPoints.back().m_rot;
  if (m_totalRotationDistance > k_rotationEpsilon) {
    const double r = m_work[3];
    // The search resumes at the last hit, which is why times must not go back. With sums 0, 0.5,
    // 0.5, 1.2 and r = 0.85 the first larger sum is index 3, so waypoints 2 and 3 are blended at
    // 0.35 / 0.7 = 0.5.
    const std::size_t begin = std::min(m_searchStart, m_rotationDistances.size());
    const std::size_t found = static_cast<std::size_t>(
        std::upper_bound(m_rotationDistances.begin() + static_cast<std::ptrdiff_t>(begin), m_rotationDistances.end(), r) -
        m_rotationDistances.begin());
    m_searchStart = found;
    std::size_t i = found;
    // The search yields 0 when r is below the first sum and size() when r has reached the last;
    // both are moved to a real pair. Sums 0, 1, 1 with r = 1 end at i = 2 with a span of 0, which
    // the test below keeps out of the division.
    if (i == 0) i = 1;
    if (i >= m_rotationDistances.size()) i = m_rotationDistances.size() - 1;
    const double r0 = m_rotationDistances[i - 1], r1 = m_rotationDistances[i];
    if (r1 - r0 < k_rotationEpsilon) {
      m_pose.m_rot = m_wayPoints[i].m_rot;
    } else {
      m_pose.m_rot =
          _InterpolateQuaternion(m_wayPoints[i - 1].getQuat(), m_wayPoints[i].getQuat(), (r - r0) / (r1 - r0))
              .toRotationMatrix();
    }
  }
  pose = m_pose;
  return QZV_OK;
}

// Drops the fourth entry, the rate of the rotation coordinate. The output is resized only if its
// size differs, so a reused vector costs no allocation here.
QzvSt SimpleCartesianTrajectoryWrapper::getTranslationVelocity(double t, Eigen::VectorXd* translationVelocity) {
  _QZV_ASSERT(translationVelocity != nullptr, "translationVelocity is a null pointer");
  if (!hasUsableTrajectory()) return _QZV_ERROR(QZV_FAULT, "no Cartesian trajectory to sample");
  t = std::min(t, m_trajTranslation->getDuration());
  m_trajTranslation->getVelocity(t, m_work);
  if (translationVelocity->size() != 3) translationVelocity->resize(3);
  *translationVelocity = m_work.head<3>();
  return QZV_OK;
}

QzvSt SimpleCartesianTrajectoryWrapper::getTranslationAcceleration(double t, Eigen::VectorXd* translationAcceleration) {
  _QZV_ASSERT(translationAcceleration != nullptr, "translationAcceleration is a null pointer");
  if (!hasUsableTrajectory()) return _QZV_ERROR(QZV_FAULT, "no Cartesian trajectory to sample");
  t = std::min(t, m_trajTranslation->getDuration());
  m_trajTranslation->getAcceleration(t, m_work);
  if (translationAcceleration->size() != 3) translationAcceleration->resize(3);
  *translationAcceleration = m_work.head<3>();
  return QZV_OK;
}

// ---- Pose and wrench -------------------------------------------------------

CartesianPoseMomentWrapper::CartesianPoseMomentWrapper() : m_lastDistance(std::numeric_limits<double>::max()) {}

CartesianPoseMomentWrapper::~CartesianPoseMomentWrapper() = default;

QzvSt CartesianPoseMomentWrapper::initialize(const std::vector<QzvFrame>& wayPoints,
                                             const std::vector<Vector6d>& forceTorques, double maxDeviation,
                                             double maxLinVel, double maxLinAcc, double maxAngVel, double maxAngAcc) {
  m_forceTorques = forceTorques;
  if (SimpleCartesianTrajectoryWrapper::initialize(wayPoints, maxDeviation, maxLinVel, maxLinAcc, maxAngVel,
                                                   maxAngAcc) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  // With the largest double as the previous distance, the first sample counts as approaching and
  // passes no waypoint.
  m_lastDistance = std::numeric_limits<double>::max();
  return QZV_OK;
}

QzvSt CartesianPoseMomentWrapper::initialize(const std::vector<QzvFrame>& wayPoints,
                                             const std::vector<Vector6d>& forceTorques,
                                             const std::vector<double>& maxDeviations,
                                             const std::vector<double>& maxLinVels,
                                             const std::vector<double>& maxLinAccs,
                                             const std::vector<double>& maxAngVels,
                                             const std::vector<double>& maxAngAccs) {
  // Checked before anything is stored, so a mismatch leaves the previous trajectory in place.
  if (wayPoints.size() != forceTorques.size())
    return _QZV_ERROR(QZV_FAULT, "wayPoints.size() == forceTorques.size()");
  m_forceTorques = forceTorques;
  if (SimpleCartesianTrajectoryWrapper::initialize(wayPoints, maxDeviations, maxLinVels, maxLinAccs, maxAngVels,
                                                   maxAngAccs) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  m_lastDistance = std::numeric_limits<double>::max();
  return QZV_OK;
}

QzvSt CartesianPoseMomentWrapper::solvePose(double t, QzvFrame& pose, Vector6d& forceTorque) {
  if (SimpleCartesianTrajectoryWrapper::solvePose(t, pose) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const std::size_t n = m_wayPoints.size();
  const std::size_t e = std::min<std::size_t>(m_wayPointIndex + 1, n - 1);
  const double d = (m_wayPoints[e].m_pos - pose.m_pos).norm();
  // The index moves on once the distance to the next waypoint stops shrinking: with 0.05, 0.02 and
  // 0.03 on successive calls, the third advances it. An equal distance advances it too, so the
  // result depends on the sequence of calls and not on t alone.
  if (d >= m_lastDistance) {
    m_wayPointIndex = static_cast<unsigned>(e);
    m_lastDistance = std::numeric_limits<double>::max();
  } else {
    m_lastDistance = d;
  }
  return solveForceTorque(forceTorque);
}

QzvSt CartesianPoseMomentWrapper::solveForceTorque(Vector6d& forceTorque) const {
  if (m_forceTorques.empty()) return _QZV_ERROR(QZV_FAULT, "no force/torque values to hand out");
  // The overload with single limits does not compare the two sizes, so the index is capped; with
  // fewer wrenches than waypoints the last one repeats.
  forceTorque = m_forceTorques[std::min<std::size_t>(m_wayPointIndex, m_forceTorques.size() - 1)];
  return QZV_OK;
}

}  // namespace qzv
