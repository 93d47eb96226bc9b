/*
 * Moves the tool along a cubic spline through the waypoints, carrying position and orientation in
 * one four-dimensional curve: three coordinates plus a rotation progress from 0 to 1. The curve is
 * built either directly into the members by configureTrajGenerator or by a job into a slot, and
 * both ways share the same geometry and timing helpers. In the cycle, execute first swaps in a
 * finished slot, then evaluates the curve and turns the progress back into an orientation between
 * two waypoints. Until the set-up is done, it keeps moving the start time along.
 */
#include "CPrimitiveMoveSpline.h"

#include <algorithm>
#include <cmath>

#include "CTaskPosture.h"
#include "QzvWaypointMoveSetup.h"
#include "SplineInterpolate.h"

namespace qzv {

CPrimitiveMoveSpline::CPrimitiveMoveSpline() {
  m_typeName = "MOVESPLINE";
  // Room reserved ahead lets a slot take up to this many waypoints without allocating.
  for (JobSlot& slot : m_slots) slot.waypoints.reserve(k_reservedWaypoints);
}

// A running build works on the slots of this object, so it has to end before they go.
CPrimitiveMoveSpline::~CPrimitiveMoveSpline() { m_job.stop(); }

QzvSt CPrimitiveMoveSpline::updateInputParams() {
  QzvSt st = CPrimitiveMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = readInput(m_inputParams, "maxTime", &m_maxTime);
  if (st == QZV_OK) st = readInput(m_inputParams, "targetTolLevel", &m_targetPosTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_targetPosTolLevel < k_targetPosTolLevelLowerBound || m_targetPosTolLevel > k_targetPosTolLevelUpperBound)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", m_targetPosTolLevel,
                      k_targetPosTolLevelLowerBound, k_targetPosTolLevelUpperBound);
  // The timing scales the spline to this duration first: it must be a positive time.
  if (!(m_maxTime > 0.0) || !std::isfinite(m_maxTime))
    return _QZV_ERROR(QZV_FAULT, "maxTime {} should be a positive time", m_maxTime);
  return QZV_OK;
}

// Applies the speed scale to limits and time alike: at 0.5 a limit of 0.2 becomes 0.1 and a
// maxTime of 4 becomes 8. The members are scaled in place, so they must be loaded afresh before
// another call, or the factors would multiply.
QzvSt CPrimitiveMoveSpline::preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) {
  const double s = velocityScale();
  // A speed scale of zero would stretch the move without end.
  if (!(s > 0.0)) return _QZV_ERROR(QZV_FAULT, "speed scale {} leaves the spline move no time", s);
  m_maxLinVel *= s;
  m_maxAngVel *= s;
  m_maxTime /= s;
  m_trajStartTime = m_ptTime;
  // A slot built for an earlier entry must not be picked up by takeSlot.
  m_hasSlot = false;
  return QZV_OK;
}

// Turns waypoints into spline points whose fourth coordinate is the share of the total rotation
// done so far. Rotations of 30 and then 90 degrees over three waypoints give 0, 0.25 and 1.
// Without any rotation all shares are 0, which avoids dividing by zero.
void CPrimitiveMoveSpline::splineWaypoints(const std::vector<QzvFrame>& waypoints, std::vector<Eigen::VectorXd>* points,
                                           std::vector<Eigen::Quaterniond>* oris, std::vector<double>* progress,
                                           double* totalRotation) {
  points->clear();
  for (const QzvFrame& f : waypoints) {
    Eigen::VectorXd p(4);
    p << f.m_pos, 0.0;
    points->push_back(p);
  }
  oris->clear();
  progress->clear();
  for (const QzvFrame& f : waypoints) oris->emplace_back(f.m_rot);
  double r = 0.0;
  for (std::size_t i = 0; i < oris->size(); ++i) {
    // angularDistance is the smaller angle between two orientations, in radians, so a turn of more
    // than half a circle needs waypoints in between.
    if (i > 0) r += (*oris)[i - 1].angularDistance((*oris)[i]);
    progress->push_back(r);
  }
  *totalRotation = r;
  for (std::size_t i = 0; i < progress->size(); ++i) {
    (*progress)[i] = r > 0.0 ? (*progress)[i] / r : 0.0;
    if (i < points->size()) (*points)[i][3] = (*progress)[i];
  }
}

// Writes the positions with a zero fourth coordinate; configureRotWaypoints fills that in
// afterwards, so it has to run second.
QzvSt CPrimitiveMoveSpline::configureTranslWaypoints() {
  m_splinePoints.clear();
  for (const QzvFrame& f : m_waypointsWrd) {
    Eigen::VectorXd p(4);
    p << f.m_pos, 0.0;
    m_splinePoints.push_back(p);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveSpline::configureRotWaypoints() {
  std::vector<Eigen::VectorXd> points;
  splineWaypoints(m_waypointsWrd, &points, &m_waypointOris, &m_rotProgress, &m_totalRotation);
  for (std::size_t i = 0; i < m_rotProgress.size() && i < m_splinePoints.size(); ++i)
    m_splinePoints[i][3] = m_rotProgress[i];
  return QZV_OK;
}

// Fits the spline, scales it to maxTime and then only stretches it further if a limit demands it.
// The limits apply to averages over the whole move, not to the peak. With a length of 1.2, 2 s and
// a linear limit of 0.3, the factor is 0.6 / 0.3 = 2, giving 4 s; a rotation of 2 rad at a limit
// of 0.25 then doubles that to 8 s.
QzvSt CPrimitiveMoveSpline::timedSpline(const std::vector<Eigen::VectorXd>& points, double maxTime, double maxLinVel,
                                        double maxAngVel, double totalRotation, CubicBezierSpline* spline,
                                        double* duration) {
  CubicBezierSpline& sp = *spline;
  QzvSt st = sp.reset();
  if (st == QZV_OK) st = SplineInterpolate(points, sp, 0.0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double T0 = sp.totalTime();
  if (!(T0 > 0.0)) return _QZV_ERROR(QZV_FAULT, "the spline through {:d} waypoints has no duration", points.size());
  if ((st = sp.timeScale(maxTime / T0)) != QZV_OK) return _QZV_ERROR(st);
  // The path length counts the position only: the fourth coordinate (rotation
  // progress, 0 to 1) is no distance and would add up to a metre to it.
  double L = 0.0;
  for (const CubicBezierCurve& c : sp.m_segments) {
    // Sums the edges of the control polygon, which is never shorter than the Bezier curve itself,
    // so the average speed is estimated high rather than low.
    for (int i = 0; i < 3; ++i) L += (c.m_controlPoints[i + 1].head<3>() - c.m_controlPoints[i].head<3>()).norm();
  }
  double T = sp.totalTime();
  if (L / T > maxLinVel) {
    if ((st = sp.timeScale((L / T) / maxLinVel)) != QZV_OK) return _QZV_ERROR(st);
    // The angular test must see the stretched time, or it would slow the move twice for the same
    // excess.
    T = sp.totalTime();
  }
  if (totalRotation > k_minInterpolatedRotation && totalRotation / T > maxAngVel) {
    if ((st = sp.timeScale((totalRotation / T) / maxAngVel)) != QZV_OK) return _QZV_ERROR(st);
  }
  *duration = sp.totalTime();
  return QZV_OK;
}

QzvSt CPrimitiveMoveSpline::interpolateWaypoints() {
  const QzvSt st =
      timedSpline(m_splinePoints, m_maxTime, m_maxLinVel, m_maxAngVel, m_totalRotation, &m_spline, &m_trajDuration);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Does the whole set-up inside the slot, without touching the members that the cycle samples. A
// cancelled build returns QZV_OK but leaves built unset, so its result is not taken.
QzvSt CPrimitiveMoveSpline::buildSlot(std::size_t index) {
  JobSlot& slot = m_slots[index];
  QzvSt st = resolveWaypoints(slot.resolver, slot.entryPose, slot.waypoints, slot.target, &slot.waypointsWrd);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The manual caps come before the positive check, so the check covers the values really used.
  if (slot.manual) capManualSpeeds(*m_controller->getRobotData(), &slot.maxLinVel, &slot.maxAngVel);
  // Limits of zero would divide by zero in the timing.
  if (!(slot.maxLinVel > 0.0) || !(slot.maxAngVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "speed limits must be positive ({}, {})", slot.maxLinVel, slot.maxAngVel);
  if (m_job.cancelled()) return QZV_OK;
  splineWaypoints(slot.waypointsWrd, &slot.splinePoints, &slot.waypointOris, &slot.rotProgress, &slot.totalRotation);
  st = timedSpline(slot.splinePoints, slot.maxTime, slot.maxLinVel, slot.maxAngVel, slot.totalRotation, &slot.spline,
                   &slot.duration);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_job.cancelled()) return QZV_OK;
  // Published last: the acquire load in takeSlot then sees all slot data written before.
  slot.built.store(true, std::memory_order_release);
  return QZV_OK;
}

// Takes a finished build over once per entry. Containers are swapped rather than copied, which
// keeps the cost in the cycle small and independent of the number of waypoints.
void CPrimitiveMoveSpline::takeSlot() {
  if (!m_hasSlot || setUpDone()) return;
  JobSlot& slot = m_slots[m_slot];
  if (!slot.built.load(std::memory_order_acquire)) return;
  // What the cycle sampled before goes into the slot: the next job there frees it, off the cycle.
  m_waypointsWrd.swap(slot.waypointsWrd);
  m_splinePoints.swap(slot.splinePoints);
  m_waypointOris.swap(slot.waypointOris);
  m_rotProgress.swap(slot.rotProgress);
  std::swap(m_spline, slot.spline);
  m_totalRotation = slot.totalRotation;
  m_trajDuration = slot.duration;
  m_startPose = slot.entryPose;
  m_goalPose = m_waypointsWrd.back();
  m_maxLinVel = slot.maxLinVel;
  m_maxAngVel = slot.maxAngVel;
  m_setUpDone.store(true, std::memory_order_release);
}

// Builds the spline directly in the members. The order matters: positions first, then rotation
// progress, then the fit that needs both.
QzvSt CPrimitiveMoveSpline::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  // Limits of zero would divide by zero in the timing.
  if (!(m_maxLinVel > 0.0) || !(m_maxAngVel > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "speed limits must be positive ({}, {})", m_maxLinVel, m_maxAngVel);
  QzvSt st = configureTranslWaypoints();
  if (st == QZV_OK) st = configureRotWaypoints();
  if (st == QZV_OK) st = interpolateWaypoints();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveSpline::configureControlTasks(const QzvStateSet&, QzvCmdSet*) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  // Holds the current flange pose until the spline supplies goals.
  waypointmove::holdPoseTask(*task, m_controller->getDynamics()->m_flangePose, m_maxLinVel, m_maxAngVel,
                             m_targetPosTolLevel);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  // A preferred posture of another length, such as an empty one, is ignored and the task keeps its
  // goal.
  if (m_preferJntPos.size() == posture->m_goalJntPos.size()) posture->m_goalJntPos = m_preferJntPos;
  return QZV_OK;
}

QzvSt CPrimitiveMoveSpline::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  takeSlot();
  if (!setUpDone()) {
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  const double T = m_spline.totalTime();
  if (!(m_trajDuration > k_ptDurationEps) || !(T > k_ptDurationEps)) return QZV_OK;
  // Clamped to the end, so later cycles keep commanding the last point.
  const double t = std::min(m_ptTime - m_trajStartTime, T);
  if (m_spline.evaluate(t, m_p) < 0 || m_spline.derivative(t, m_v) < 0)
    return _QZV_ERROR(QZV_FAULT, "the spline of [{:s}] could not be evaluated", m_ptName);
  m_desiredPose.m_pos = m_p.head<3>();
  m_desiredPose.m_rot = m_goalPose.m_rot;
  // With next to no rotation the goal orientation is used throughout, as the progress values would
  // carry no usable information.
  if (m_totalRotation > k_minInterpolatedRotation && m_rotProgress.size() > 1) {
    const std::size_t last = m_rotProgress.size() - 1;
    std::size_t k = 1;
    while (k < last && !(m_rotProgress[k] > m_p[3])) ++k;
    // The loop above stops at the first waypoint whose progress lies beyond the current one, or at
    // the last. With shares 0, 0.25, 1 and a progress of 0.4, k is 2, the span 0.75 and u = 0.15 /
    // 0.75 = 0.2.
    const double span = m_rotProgress[k] - m_rotProgress[k - 1];
    // Neighbouring waypoints with the same orientation have no span to divide by.
    if (span < 1e-9) {
      m_desiredPose.m_rot = m_waypointOris[k].toRotationMatrix();
    } else {
      // The curve can overshoot the waypoint values, so the fraction is clamped before slerp.
      const double u = std::clamp((m_p[3] - m_rotProgress[k - 1]) / span, 0.0, 1.0);
      m_desiredPose.m_rot = m_waypointOris[k - 1].slerp(u, m_waypointOris[k]).toRotationMatrix();
    }
  }
  CTaskPosOri* task = nullptr;
  const QzvSt st = commandDesiredPose(states, cmds, &task);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // At the end the velocity goal is zeroed, so the task holds the last point instead of being
  // pushed on by the spline's final slope.
  if (std::fabs(t - T) <= k_ptDurationEps) {
    task->m_goalLinVel.setZero();
  } else {
    task->m_goalLinVel = m_v.head<3>();
  }
  return QZV_OK;
}

}  // namespace qzv
