/*
 * Replaces the spline stretches of a polishing path by densely sampled poses and passes other
 * waypoints through. configureWaypoints collects consecutive spline waypoints in the m_spline
 * lists as a run, and loadPoints samples a run when it ends and appends to the output lists.
 * createSpline supplies the curve for that, over position plus a fourth coordinate for the
 * progress of the orientation. The members holding the path are replaced at the end, since the
 * loop still reads the original ones.
 */
#include "PolishWrapper.h"

#include <algorithm>
#include <cmath>

#include "QzvMathDefs.h"
#include "SplineInterpolate.h"

namespace qzv {

namespace {
constexpr double k_orientationEpsilon = 2.220446e-16;
constexpr double k_transition = 1.001;
constexpr double k_maxSampleStep = 0.005;
constexpr double k_reachTolerance = 1e-8;
}  // namespace

QzvFrame PolishWrapper::createSmoothTransition(QzvFrame a, QzvFrame b, double x) {
  // With x above 1 the position lands beyond b as seen from a: a = 0, b = 10 and x = 1.001 give
  // 10.01. The orientation stays that of b.
  b.m_pos = x * b.m_pos + (1.0 - x) * a.m_pos;
  return b;
}

QzvSt PolishWrapper::createSpline(CubicBezierSpline& spline, double& totalOrientationDistance,
                                  std::vector<double>& params) {
  const std::size_t n = m_splineFrames.size();
  params.assign(n, 0.0);
  for (std::size_t i = 1; i < n; ++i)
    params[i] = params[i - 1] + _ComputeQuatDistance(m_splineFrames[i - 1].getQuat(), m_splineFrames[i].getQuat());
  totalOrientationDistance = n ? params.back() : 0.0;
  // Scales the accumulated rotation to run from 0 to 1. A run that hardly rotates is left
  // unscaled, which avoids dividing by almost zero.
  if (std::fabs(totalOrientationDistance) > k_orientationEpsilon)
    for (double& p : params) p /= totalOrientationDistance;
  std::vector<Eigen::VectorXd> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    points[i].resize(4);
    points[i] << m_splineFrames[i].m_pos, params[i];
  }
  // Power 1.0 makes each duration the distance between neighbouring points in the four
  // coordinates, so rotation without movement also takes time.
  if (SplineInterpolate(points, spline, 1.0) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "spline interpolation of the polishing run failed");
  return QZV_OK;
}

QzvSt PolishWrapper::loadPoints(unsigned k, std::vector<QzvFrame>& poses, std::vector<double>& zoneRadii,
                                std::vector<double>& velocities, std::vector<double>& accelerations,
                                std::vector<Vector6d>& wrenches) {
  const std::size_t n = m_splineFrames.size();
  if (n == 0) return QZV_OK;
  // k is the waypoint at which the run is flushed, and its zone radius goes to each pose of the
  // run.
  const double zone = m_zoneRadii[k];
  if (n == 1) {
    poses.push_back(m_splineFrames[0]);
    zoneRadii.push_back(zone);
    velocities.push_back(m_splineVelocities[0]);
    accelerations.push_back(m_splineAccelerations[0]);
    wrenches.push_back(m_splineWrenches[0]);
    return QZV_OK;
  }
  CubicBezierSpline spline;
  double total = 0.0;
  std::vector<double> params;
  if (createSpline(spline, total, params) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const double T = spline.totalTime();
  // Gives at least 20 steps per run, and more when the step would exceed the limit: a total of
  // 0.06 is sampled every 0.003, a total of 1 every 0.005.
  const double dt = std::min(T / 20.0, k_maxSampleStep);
  const std::size_t last = n - 1;
  std::size_t reached = 0;
  Eigen::VectorXd p(4);
  // Sample times m * dt up to T - dt; the small allowance keeps the last
  // sample that rounding of T - dt would otherwise drop.
  const double lastSample = T - dt + 1e-9 * dt;
  // A run of zero duration has dt = 0 and would loop forever without the first test. Multiplying
  // by m avoids the drift of repeated addition.
  for (std::size_t m = 0; dt > 0.0 && static_cast<double>(m) * dt <= lastSample; ++m) {
    const double t = static_cast<double>(m) * dt;
    spline.evaluate(t, p);
    const double s = p[3];
    QzvFrame pose = m_splineFrames[last];
    if (total > k_orientationEpsilon) {
      // Finds the first parameter above s, so s lies between entries jj - 1 and jj. With
      // parameters 0, 0.4, 1 and s = 0.7, jj is 2 and f is 0.3 / 0.6 = 0.5.
      const std::size_t j = static_cast<std::size_t>(std::upper_bound(params.begin(), params.end(), s) - params.begin());
      const std::size_t jj = std::min(j, last);
      if (jj == 0) {
        // Before the first parameter (a spline overshoot): the run's first orientation.
        pose.m_rot = m_splineFrames[0].m_rot;
      } else if (params[jj] - params[jj - 1] < 1e-9) {
        // The two parameters are too close to divide by their difference, so the later orientation
        // is taken as it is.
        pose.m_rot = m_splineFrames[jj].m_rot;
      } else {
        const double f = (s - params[jj - 1]) / (params[jj] - params[jj - 1]);
        pose.m_rot =
            _InterpolateQuaternion(m_splineFrames[jj - 1].getQuat(), m_splineFrames[jj].getQuat(), f).toRotationMatrix();
      }
    }
    pose.m_pos = p.head<3>();
    pose.updateUserEulerAngle();
    poses.push_back(pose);
    zoneRadii.push_back(zone);
    // The run point to be reached next. Velocity, acceleration and wrench change to its values
    // once a sample matches it in both position and orientation; until then those of the point
    // before it apply.
    const std::size_t target = std::min(reached + 1, last);
    if ((pose.m_pos - m_splineFrames[target].m_pos).norm() < k_reachTolerance &&
        _ComputeQuatDistanceVec(pose.getQuatVec(), m_splineFrames[target].getQuatVec()) < k_reachTolerance) {
      if (target == last) break;
      reached = target;
    }
    velocities.push_back(m_splineVelocities[reached]);
    accelerations.push_back(m_splineAccelerations[reached]);
    wrenches.push_back(m_splineWrenches[reached]);
  }
  // Sampling stops one step short of the end, so the run's last frame is added exactly.
  poses.push_back(m_splineFrames[last]);
  zoneRadii.push_back(zone);
  velocities.push_back(m_splineVelocities[last]);
  accelerations.push_back(m_splineAccelerations[last]);
  // Repeats the wrench in force before the end, and takes the run's own last one when nothing has
  // been written yet.
  wrenches.push_back(wrenches.empty() ? m_splineWrenches[last] : Vector6d(wrenches.back()));
  return QZV_OK;
}

QzvSt PolishWrapper::configureWaypoints() {
  const std::size_t n = m_waypoints.size();
  if (n == 0) return _QZV_ERROR(QZV_FAULT, "no polishing waypoints to configure");
  // Velocities and accelerations need one entry more than the waypoints, because entry e + 1
  // belongs to waypoint e.
  if (m_pointTypes.size() < n || m_zoneRadii.size() < n || m_wrenches.size() < n || m_velocities.size() < n + 1 ||
      m_accelerations.size() < n + 1)
    return _QZV_ERROR(QZV_FAULT,
                      "polishing lists too short for {} waypoints: types {}, zones {}, wrenches {}, velocities {}, "
                      "accelerations {}",
                      n, m_pointTypes.size(), m_zoneRadii.size(), m_wrenches.size(), m_velocities.size(),
                      m_accelerations.size());
  m_splineFrames.clear();
  m_splineVelocities.clear();
  m_splineAccelerations.clear();
  m_splineWrenches.clear();
  std::vector<QzvFrame> poses;
  std::vector<double> zones, vels, accs;
  std::vector<Vector6d> wrenches;

  auto appendRun = [&](const QzvFrame& f, std::size_t e) {
    m_splineFrames.push_back(f);
    m_splineVelocities.push_back(m_velocities[e + 1]);
    m_splineAccelerations.push_back(m_accelerations[e + 1]);
    m_splineWrenches.push_back(m_wrenches[e]);
  };

  for (std::size_t e = 0; e < n; ++e) {
    if (m_pointTypes[e] == PathProfile::spline) {
      appendRun(m_waypoints[e], e);
      if (e >= 2 && e + 1 < n) {
        // Where a run starts after another type, a point just past this waypoint, on the extension
        // of the incoming line, makes the spline leave in that line's direction.
        if (m_pointTypes[e - 1] != m_pointTypes[e])
          appendRun(createSmoothTransition(m_waypoints[e - 1], m_waypoints[e], k_transition), e);
        if (m_pointTypes[e + 1] != m_pointTypes[e]) {
          // Where a run ends, the helper point lies just before this waypoint on the backward
          // extension of the outgoing line: waypoint 10 with next 20 gives 9.99. It is inserted
          // ahead of the waypoint. The other lists can append, since their last entry holds the
          // same values for e.
          const QzvFrame end = createSmoothTransition(m_waypoints[e + 1], m_waypoints[e], k_transition);
          m_splineFrames.insert(m_splineFrames.end() - 1, end);
          m_splineVelocities.push_back(m_velocities[e + 1]);
          m_splineAccelerations.push_back(m_accelerations[e + 1]);
          m_splineWrenches.push_back(m_wrenches[e]);
        }
      }
      // A run that lasts to the end of the path has no following waypoint to flush it.
      if (e + 1 == n && loadPoints(static_cast<unsigned>(e), poses, zones, vels, accs, wrenches) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT);
    } else {
      // The pending run goes out before this waypoint to keep the path order; an empty run adds
      // nothing.
      if (loadPoints(static_cast<unsigned>(e), poses, zones, vels, accs, wrenches) != QZV_OK)
        return _QZV_ERROR(QZV_FAULT);
      m_splineFrames.clear();
      m_splineVelocities.clear();
      m_splineAccelerations.clear();
      m_splineWrenches.clear();
      poses.push_back(m_waypoints[e]);
      zones.push_back(m_zoneRadii[e]);
      vels.push_back(m_velocities[e + 1]);
      accs.push_back(m_accelerations[e + 1]);
      wrenches.push_back(m_wrenches[e]);
    }
  }
  if (!vels.empty()) vels.back() = m_velocities.back();
  // Moves the zone radii one place forward, the last one staying: 1, 2, 3 becomes 2, 3, 3.
  for (std::size_t i = 0; i + 1 < zones.size(); ++i) zones[i] = zones[i + 1];

  // Reached only after all runs have succeeded, so an error above leaves these five lists as they
  // were.
  m_waypoints = std::move(poses);
  m_wrenches = std::move(wrenches);
  m_zoneRadii = std::move(zones);
  m_velocities = std::move(vels);
  m_accelerations = std::move(accs);
  return QZV_OK;
}

}  // namespace qzv
