#include "LSPBTrajectoryGenerator.h"

#include <algorithm>
#include <cmath>

namespace qzv {

namespace {
constexpr double k_minWaypointDistance = 1e-5;
constexpr double k_period = 0.001;
constexpr int k_maxSlowDownSteps = 10000;  // 0.9^10000 underflows: no real path needs that many
}  // namespace

LSPBTrajectoryGenerator::~LSPBTrajectoryGenerator() {
  m_job.retire();
  deleteTraj();
}

void LSPBTrajectoryGenerator::deleteTraj() {
  // The pieces first: they point at the straight parts' profiles.
  m_trajPos.clear();
  m_trajOri.clear();
  m_trajPosLinear.clear();
  m_trajOriLinear.clear();
}

LSPBTrajectoryGenerator::LSPBTrajectoryGenerator() : m_holds(std::make_shared<StoreHolds>()) {
  reserveCartesianInputs();
  for (std::unique_ptr<LSPBTrajectoryGenerator>& s : m_spares)
    s.reset(new LSPBTrajectoryGenerator(SpareStore{}));
}

LSPBTrajectoryGenerator::LSPBTrajectoryGenerator(SpareStore) : m_holds(std::make_shared<StoreHolds>()) {
  reserveCartesianInputs();
}

void LSPBTrajectoryGenerator::reserveCartesianInputs() {
  CartesianJobInputs& in = m_cartJobInputs;
  in.frames.reserve(k_reservedWaypoints);
  for (auto* l : {&in.maxLinVel, &in.maxLinAcc, &in.maxLinJerk, &in.maxAngVel, &in.maxAngAcc, &in.maxAngJerk,
                  &in.pauseTimes})
    l->reserve(k_reservedWaypoints);
  in.zoneLevels.reserve(k_reservedWaypoints);
}

void LSPBTrajectoryGenerator::reset() {
  // Never waits and frees nothing (a move's entry may call it): the creation job of the
  // last initialization is abandoned (queued, it never runs; running, it builds on into
  // its own store, which is not sampled again), and a store no job holds becomes the
  // active one, not ready. Its last path stays where it is until the creation job that
  // next builds into it clears it. With every store still held by jobs the pool has not
  // dropped yet, the last one stays active and reads not ready: its job, abandoned while
  // the others still wait to be dropped, is one that was queued and never runs.
  m_job.abandon();
  if (!takeFreeStore()) active()->resetSampling();
}

bool LSPBTrajectoryGenerator::takeFreeStore() {
  std::array<LSPBTrajectoryGenerator*, k_pathStores> stores{};
  std::size_t current = 0;
  stores[0] = this;
  for (std::size_t i = 0; i < m_spares.size(); ++i) {
    stores[i + 1] = m_spares[i].get();
    if (stores[i + 1] == active()) current = i + 1;
  }
  for (std::size_t k = 0; k < k_pathStores; ++k) {
    LSPBTrajectoryGenerator* s = stores[(current + k) % k_pathStores];
    // Only this thread gives a hold to a job: none holding the store means none will until
    // this thread queues one, and what the last one built is seen here.
    if (s->m_holds->holders.load(std::memory_order_acquire) != 0) continue;
    s->resetSampling();
    m_active.store(s, std::memory_order_release);
    return true;
  }
  return false;
}

void LSPBTrajectoryGenerator::dropPlannedPath() {
  m_pathDropped = true;
  m_timeStamps.clear();  // numbers only: nothing is freed
}

void LSPBTrajectoryGenerator::clearPlannedPath() {
  m_pathDropped = false;
  deleteTraj();
  m_waypoints.clear();
  m_frames.clear();
  for (auto* l : {&m_segMaxLinVel, &m_segMaxLinAcc, &m_segMaxLinJerk, &m_segMaxAngVel, &m_segMaxAngAcc,
                  &m_segMaxAngJerk, &m_pauseTimes, &m_maxLinVel, &m_maxLinAcc, &m_maxLinJerk, &m_maxAngVel,
                  &m_maxAngAcc, &m_maxAngJerk, &m_blendMaxVel, &m_blendMaxAcc, &m_blendMaxJerk, &m_radii,
                  &m_oriTimeScaling, &m_durations, &m_timeStamps, &m_bLambda})
    l->clear();
  m_lp.clear();
  m_bCtrlPoints.clear();
  m_bc.clear();
  m_noBlend.clear();
  m_tangents.clear();
  m_zoneLevels.clear();
  m_rotations.clear();
  m_relRotations.clear();
  m_noMotion = false;
}

void LSPBTrajectoryGenerator::resetSampling() {
  m_trajReady.store(false, std::memory_order_release);
  m_trajFailed.store(false, std::memory_order_release);
  m_scalingFilter.clear();
  m_curTime = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Set-up

QzvSt LSPBTrajectoryGenerator::initialize(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& maxVel,
                                          const Eigen::VectorXd& maxAcc, const Eigen::VectorXd& maxJerk,
                                          double level) {
  // Never waits: a creation job still running keeps building into its own
  // store, which is not sampled again; a queued one will not run.
  m_job.abandon();
  if (!takeFreeStore())
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, all {} path stores are still held by "
                      "earlier creation jobs", k_pathStores);
  LSPBTrajectoryGenerator* store = active();
  const QzvSt valid = store->checkJointInputs(waypoints, maxVel, maxAcc, maxJerk, level);
  if (valid != QZV_OK) {
    store->dropPlannedPath();  // refused: nothing of the last path is sampled
    return valid;
  }
  const QzvSt queued = m_job.enqueue(
      [store, hold = CountedHold<StoreHolds>(store->m_holds), waypoints, maxVel, maxAcc, maxJerk, level]() {
        store->clearPlannedPath();
        const QzvSt st = store->createMultiDofTrajectory(waypoints, maxVel, maxAcc, maxJerk, level);
        if (st != QZV_OK) store->m_trajFailed.store(true, std::memory_order_release);
        return st;
      },
      "LSPBTrajectoryGenerator-createMultiDofTrajectory", 20);
  if (queued != QZV_OK) store->dropPlannedPath();  // no job will: as refused
  return queued;
}

QzvSt LSPBTrajectoryGenerator::checkJointInputs(const std::vector<Eigen::VectorXd>& waypoints,
                                                const Eigen::VectorXd& maxVel, const Eigen::VectorXd& maxAcc,
                                                const Eigen::VectorXd& maxJerk, double level) {
  if (waypoints.size() < 2)
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, at least 2 waypoints needed");
  m_dof = static_cast<unsigned int>(waypoints.front().size());
  if (maxVel.size() != m_dof || maxAcc.size() != m_dof || maxJerk.size() != m_dof)
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, input param size not match");
  // Waypoints of another size than the first (empty ones are skipped later) cannot be blended.
  for (const auto& w : waypoints)
    if (w.size() != 0 && w.size() != m_dof)
      return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, input param size not match");
  for (unsigned int i = 0; i < m_dof; ++i) {
    if (!(maxVel[i] >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "maximum velocity {} must be positive", i);
    if (!(maxAcc[i] >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "maximum acceleration {} must be positive", i);
    if (!(maxJerk[i] >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "maximum jerk {} must be positive", i);
  }
  if (level > k_maxLevel) return _QZV_ERROR(QZV_FAULT, "accuracy level could not be greater than {}", k_maxLevel);
  if (!(level >= 0.0)) return _QZV_ERROR(QZV_FAULT, "accuracy level could not be negative: {}", level);
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::checkPositiveValue(const std::vector<double>& values, const char* name) const {
  for (double v : values)
    if (!(v >= 1e-9)) return _QZV_ERROR(QZV_FAULT, "{} must be positive", name);
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::initialize(const std::vector<QzvFrame>& frames, const std::vector<double>& maxLinVel,
                                          const std::vector<double>& maxLinAcc, const std::vector<double>& maxLinJerk,
                                          const std::vector<double>& maxAngVel, const std::vector<double>& maxAngAcc,
                                          const std::vector<double>& maxAngJerk,
                                          const std::vector<unsigned int>& zoneLevels,
                                          const std::vector<double>& pauseTimes) {
  // Called on the control cycle at a move's entry, and never waits: a creation
  // job still running keeps building into its own store, which is not sampled
  // again. The new path is built in a store no job holds; only its sampling
  // state is reset here. Its last path is cleared (and its pieces freed) by the
  // creation job, before it builds the new one. Until the job says the path
  // is ready nothing reads it.
  m_job.abandon();
  if (!takeFreeStore())
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, all {} path stores are still held by "
                      "earlier creation jobs", k_pathStores);
  LSPBTrajectoryGenerator* store = active();
  const QzvSt valid = checkCartesianInputs(frames, maxLinVel, maxLinAcc, maxLinJerk, maxAngVel, maxAngAcc, maxAngJerk,
                                           zoneLevels, pauseTimes);
  if (valid != QZV_OK) {
    store->dropPlannedPath();  // refused: nothing of the last path is sampled
    return valid;
  }
  // The job reads its inputs from its store's storage, reserved at
  // construction and held by no job now, so handing them over copies into kept capacity.
  CartesianJobInputs& in = store->m_cartJobInputs;
  in.frames = frames;
  in.maxLinVel = maxLinVel;
  in.maxLinAcc = maxLinAcc;
  in.maxLinJerk = maxLinJerk;
  in.maxAngVel = maxAngVel;
  in.maxAngAcc = maxAngAcc;
  in.maxAngJerk = maxAngJerk;
  in.zoneLevels = zoneLevels;
  in.pauseTimes = pauseTimes;
  constexpr std::string_view k_jobName = "LSPBTrajectoryGenerator-createTrajectory";
  const QzvSt queued = m_job.enqueue(
      [store, hold = CountedHold<StoreHolds>(store->m_holds)]() {
        store->clearPlannedPath();
        const CartesianJobInputs& j = store->m_cartJobInputs;
        const QzvSt st = store->createTrajectory(j.frames, j.maxLinVel, j.maxLinAcc, j.maxLinJerk, j.maxAngVel,
                                                 j.maxAngAcc, j.maxAngJerk, j.zoneLevels, j.pauseTimes);
        if (st != QZV_OK) store->m_trajFailed.store(true, std::memory_order_release);
        return st;
      },
      k_jobName, 20);
  if (queued != QZV_OK) store->dropPlannedPath();  // no job will: as refused
  return queued;
}

QzvSt LSPBTrajectoryGenerator::checkCartesianInputs(
    const std::vector<QzvFrame>& frames, const std::vector<double>& maxLinVel, const std::vector<double>& maxLinAcc,
    const std::vector<double>& maxLinJerk, const std::vector<double>& maxAngVel, const std::vector<double>& maxAngAcc,
    const std::vector<double>& maxAngJerk, const std::vector<unsigned int>& zoneLevels,
    const std::vector<double>& pauseTimes) const {
  if (frames.size() < 2)
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, at least 2 waypoints needed");
  const std::size_t m = frames.size() - 1;
  if (maxLinVel.size() != m || maxLinAcc.size() != m || maxLinJerk.size() != m || maxAngVel.size() != m ||
      maxAngAcc.size() != m || maxAngJerk.size() != m || zoneLevels.size() != m || pauseTimes.size() != m)
    return _QZV_ERROR(QZV_FAULT, "LSPBTrajectoryGenerator initialize failed, input param size not match");
  const std::pair<const std::vector<double>*, const char*> lists[] = {
      {&maxLinVel, "maximum linear velocity"}, {&maxLinAcc, "maximum linear acceleration"},
      {&maxLinJerk, "maximum linear jerk"},    {&maxAngVel, "maximum angular velocity"},
      {&maxAngAcc, "maximum angular acceleration"}, {&maxAngJerk, "maximum angular jerk"}};
  for (const auto& [list, name] : lists) {
    const QzvSt st = checkPositiveValue(*list, name);
    if (st != QZV_OK) return st;
  }
  for (double p : pauseTimes)
    if (!(p >= 0.0)) return _QZV_ERROR(QZV_FAULT, "pause time should not be negative");
  for (unsigned int l : zoneLevels)
    if (l > k_maxLevel) return _QZV_ERROR(QZV_FAULT, "accuracy level could not be greater than {}", k_maxLevel);
  return QZV_OK;
}

// ---------------------------------------------------------------------------------------------
// Creation jobs

QzvSt LSPBTrajectoryGenerator::createMultiDofTrajectory(std::vector<Eigen::VectorXd> waypoints,
                                                        Eigen::VectorXd maxVel, Eigen::VectorXd maxAcc,
                                                        Eigen::VectorXd maxJerk, double level) {
  m_waypoints.clear();
  m_waypoints.push_back(waypoints.front());
  for (std::size_t i = 1; i < waypoints.size(); ++i) {
    if (waypoints[i].size() == 0) continue;
    if ((waypoints[i] - m_waypoints.back()).norm() >= k_minWaypointDistance) m_waypoints.push_back(waypoints[i]);
  }
  if (m_waypoints.size() == 1) {
    m_noMotion = true;
    m_trajReady.store(true, std::memory_order_release);
    return QZV_OK;
  }
  m_zoneLevels.assign(m_waypoints.size(), static_cast<unsigned int>(level));
  m_zoneLevels.front() = 0;
  m_zoneLevels.back() = 0;
  QzvSt st = computeBlendZoneRadius(m_zoneLevels);
  if (st == QZV_OK) st = computeTangentCurvatureVector();
  if (st == QZV_OK) st = computeCtrlPoints(m_zoneLevels);
  if (st == QZV_OK) st = computeTimeDuration(maxVel, maxAcc, maxJerk);
  if (st == QZV_OK) st = createBlendTrajectory();
  if (st != QZV_OK) return _QZV_ERROR(st, "LSPBTrajectoryGenerator failed to create the joint trajectory");
  primeStepBuffers();
  m_trajReady.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::createTrajectory(std::vector<QzvFrame> frames, std::vector<double> maxLinVel,
                                                std::vector<double> maxLinAcc, std::vector<double> maxLinJerk,
                                                std::vector<double> maxAngVel, std::vector<double> maxAngAcc,
                                                std::vector<double> maxAngJerk, std::vector<unsigned int> zoneLevels,
                                                std::vector<double> pauseTimes) {
  m_waypoints.assign(1, frames[0].m_pos);
  m_rotations.assign(1, frames[0].m_rot);
  m_frames.assign(1, frames[0]);
  m_zoneLevels.assign(1, 0);
  for (std::size_t k = 1; k < frames.size(); ++k) {
    const QzvFrame& P = m_frames.back();
    const Eigen::AngleAxisd rel(Eigen::Quaterniond(P.m_rot.transpose() * frames[k].m_rot).normalized());
    const double d = (frames[k].m_pos - P.m_pos).norm();
    if (d < k_minWaypointDistance && rel.angle() < k_minWaypointDistance) {
      _QzvInfoHandler("skip waypoint: {}, {}, {}", frames[k].m_pos[0], frames[k].m_pos[1], frames[k].m_pos[2]);
      if (k + 1 == frames.size()) m_zoneLevels.back() = zoneLevels[k - 1];
      continue;
    }
    m_zoneLevels.push_back(zoneLevels[k - 1]);
    m_waypoints.push_back(frames[k].m_pos);
    m_rotations.push_back(frames[k].m_rot);
    m_frames.push_back(frames[k]);
    m_segMaxLinVel.push_back(maxLinVel[k - 1]);
    m_segMaxLinAcc.push_back(maxLinAcc[k - 1]);
    m_segMaxLinJerk.push_back(maxLinJerk[k - 1]);
    m_segMaxAngVel.push_back(maxAngVel[k - 1]);
    m_segMaxAngAcc.push_back(maxAngAcc[k - 1]);
    m_segMaxAngJerk.push_back(maxAngJerk[k - 1]);
    m_pauseTimes.push_back(pauseTimes[k - 1]);
  }
  if (m_frames.size() == 1) {
    m_noMotion = true;
    m_endPose = frames[0];
    m_trajReady.store(true, std::memory_order_release);
    return QZV_OK;
  }
  for (std::size_t j = 0; j + 1 < m_rotations.size(); ++j)
    m_relRotations.emplace_back(Eigen::Quaterniond(m_rotations[j].transpose() * m_rotations[j + 1]).normalized());
  QzvSt st = computeBlendZoneRadius(m_zoneLevels);
  if (st == QZV_OK) st = computeTangentCurvatureVector();
  if (st == QZV_OK) st = computeCtrlPoints(m_zoneLevels);
  if (st == QZV_OK)
    st = computeTimeDuration(m_segMaxLinVel, m_segMaxLinAcc, m_segMaxLinJerk, m_segMaxAngVel, m_segMaxAngAcc,
                             m_segMaxAngJerk);
  if (st == QZV_OK) st = createBlendTrajectory(m_frames, m_zoneLevels, m_pauseTimes);
  if (st == QZV_OK) st = computeEndPose();
  if (st != QZV_OK) return _QZV_ERROR(st, "LSPBTrajectoryGenerator failed to create the Cartesian trajectory");
  primeStepBuffers();
  m_trajReady.store(true, std::memory_order_release);
  return QZV_OK;
}

void LSPBTrajectoryGenerator::primeStepBuffers() {
  // One evaluation here, in the creation job, gives the step's buffers their
  // size, so that the control cycle's first step does not allocate them.
  // A failing piece fails again, and is reported, in the step itself.
  if (!m_trajPos.empty()) (void)m_trajPos.front()->evaluate(0.0, &m_posBuf, &m_velBuf, &m_accBuf, nullptr);
  if (!m_trajOri.empty()) {
    Eigen::Matrix3d rot;
    (void)m_trajOri.front()->evaluate(0.0, &rot, &m_velBuf, &m_accBuf, nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Geometry

QzvSt LSPBTrajectoryGenerator::computeBlendZoneRadius(const std::vector<unsigned int>& levels) {
  const std::size_t n = m_waypoints.size();
  m_radii.assign(n, 0.0);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double before = (m_waypoints[i] - m_waypoints[i - 1]).norm() / 2.0;
    const double after = (m_waypoints[i + 1] - m_waypoints[i]).norm() / 2.0;
    m_radii[i] = (levels[i] / 10.0) * std::min(before, after);
  }
  if (n >= 2) m_radii[n - 1] = (levels[n - 1] / 10.0) * (m_waypoints[n - 1] - m_waypoints[n - 2]).norm() / 2.0;
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::computeTangentCurvatureVector() {
  m_tangents.clear();
  for (std::size_t k = 0; k + 1 < m_waypoints.size(); ++k) {
    const Eigen::VectorXd d = m_waypoints[k + 1] - m_waypoints[k];
    const double len = d.norm();
    m_tangents.push_back(len > 0.0 ? Eigen::VectorXd(d / len) : Eigen::VectorXd::Zero(d.size()));
  }
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::computeCtrlPoints(const std::vector<unsigned int>& /*levels*/) {
  const std::size_t n = m_waypoints.size();
  m_lp.assign(n - 1, LinearSegEndPoints{});
  m_bCtrlPoints.assign(n >= 2 ? n - 2 : 0, QuinticBezierSegCtrlPoints{});
  m_bc.assign(n >= 2 ? n - 2 : 0, QuinticPolyCoefficients{});
  m_noBlend.assign(n - 1, false);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    m_lp[k].startPoint = m_waypoints[k] + m_radii[k] * m_tangents[k];
    m_lp[k].endPoint = m_waypoints[k + 1] - m_radii[k + 1] * m_tangents[k];
  }
  for (std::size_t j = 0; j + 2 < n; ++j) {
    const Eigen::VectorXd P0 = m_lp[j].endPoint, P5 = m_lp[j + 1].startPoint;
    if (std::fabs(m_tangents[j].dot(m_tangents[j + 1]) + 1.0) < 0.001) {
      m_noBlend[j] = true;
      m_lp[j].endPoint = m_lp[j + 1].startPoint;
    }
    QzvSt st = _ComputeQuinticBezierCurveCtrlPoints(P0, P5, m_tangents[j], m_tangents[j + 1], &m_bCtrlPoints[j]);
    if (st != QZV_OK) return _QZV_ERROR(st);
    st = _QuinticPolyCoeffsFromCtrlPoints(m_bCtrlPoints[j], &m_bc[j]);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// ---------------------------------------------------------------------------------------------
// Timing

QzvSt LSPBTrajectoryGenerator::blendDerivativeBounds(std::size_t j, bool perJoint, Eigen::VectorXd& d1,
                                                     Eigen::VectorXd& d2, Eigen::VectorXd& d3) const {
  const Eigen::Index dim = perJoint ? m_bc[j].c0.size() : 1;
  d1.setZero(dim);
  d2.setZero(dim);
  d3.setZero(dim);
  Eigen::VectorXd r;
  Eigen::VectorXd* outs[3] = {&d1, &d2, &d3};
  for (int i = 0; i < 100; ++i) {
    const double u = i * 0.01;
    for (unsigned k = 1; k <= 3; ++k) {
      const QzvSt st = _QuinticPolyCurveEvaluate(m_bc[j], k, u, &r);
      if (st != QZV_OK) return _QZV_ERROR(st);
      if (perJoint) {
        *outs[k - 1] = outs[k - 1]->cwiseMax(r.cwiseAbs());
      } else {
        (*outs[k - 1])[0] = std::max((*outs[k - 1])[0], r.norm());
      }
    }
  }
  return QZV_OK;
}

void LSPBTrajectoryGenerator::boundaryVelocities(std::size_t k, bool useNoBlend, double& vs, double& ve) const {
  const double L = (m_lp[k].endPoint - m_lp[k].startPoint).norm();
  vs = ve = 0.0;
  if (!(L > 0.0)) return;
  Eigen::VectorXd d;
  if (k > 0 && !(useNoBlend && m_noBlend[k - 1])) {
    (void)_QuinticPolyCurveEvaluate(m_bc[k - 1], 1, 1.0, &d);  // fails only without an output
    const double n = d.norm();
    if (n >= 1e-4) vs = m_bLambda[k - 1] * n / L;
  }
  if (k + 1 < m_lp.size() && !(useNoBlend && m_noBlend[k])) {
    (void)_QuinticPolyCurveEvaluate(m_bc[k], 1, 0.0, &d);  // fails only without an output
    const double n = d.norm();
    if (n >= 1e-4) ve = m_bLambda[k] * n / L;
  }
}

namespace {
// Whether a straight part (normalised: from 0 to 1) can change its speed from vs to ve
// within its limits; a hair of its length is kept for rounding.
bool partReachable(double vs, double ve, double aN, double jN) {
  return DoubleSTrajectory::reachable(1.0 - 1e-9, vs, ve, aN, jN);
}
}  // namespace

QzvSt LSPBTrajectoryGenerator::slowDownBlendBefore(unsigned int k) {
  if (k == 0 || k > m_trajPosLinear.size())
    return _QZV_ERROR(QZV_FAULT, "straight part {} has no part before it to slow down", k);
  m_bLambda[k - 1] *= 0.9;
  m_durations[2 * k - 1] = 1.0 / m_bLambda[k - 1];
  DoubleSTrajectory* prev = m_trajPosLinear[k - 1].get();  // the previous straight part
  double pvs, pve, pv, pa, pj;
  QzvSt st = prev->getBoundaryVelocity(&pvs, &pve);
  if (st == QZV_OK) st = prev->getConstraints(&pv, &pa, &pj);
  if (st != QZV_OK) return _QZV_ERROR(st);
  pve *= 0.9;
  for (int round = 0; !partReachable(pvs, pve, pa, pj); ++round) {
    // Only a start faster than the end can help by slowing down.
    if (round >= k_maxSlowDownSteps || !(pvs > pve))
      return _QZV_ERROR(QZV_FAULT, "straight part {} cannot change its speed from {} to {}", k - 1, pvs, pve);
    if ((st = slowDownBlendBefore(k - 1)) != QZV_OK) return st;
    pvs *= 0.9;
  }
  if ((st = prev->initialize(0.0, 1.0, pvs, pve, pv, pa, pj, false)) != QZV_OK) return _QZV_ERROR(st);
  m_durations[2 * k - 2] = prev->m_duration;
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::checkBoundaryCondition(unsigned int k, double vN, double aN, double jN, double& vs,
                                                      double& ve) {
  for (int round = 0; vs > vN || ve > vN || !partReachable(vs, ve, aN, jN); ++round) {
    if (round >= k_maxSlowDownSteps)
      return _QZV_ERROR(QZV_FAULT, "boundary velocities of straight part {} cannot be brought under {}", k, vN);
    // Within the speed limit but too short for the change of speed: the faster end slows down.
    if (vs <= vN && (ve > vN || ve > vs)) {
      m_bLambda[k] *= 0.9;
      ve *= 0.9;
      m_durations[2 * k + 1] = 1.0 / m_bLambda[k];
      continue;
    }
    const QzvSt st = slowDownBlendBefore(k);
    if (st != QZV_OK) return st;
    vs *= 0.9;
    if (ve > vN) {
      m_bLambda[k] *= 0.9;
      ve *= 0.9;
      m_durations[2 * k + 1] = 1.0 / m_bLambda[k];
    }
  }
  return QZV_OK;
}

// Profiles are computed inside the creation job itself: a nested job on the same pool could wait
// for a worker that never frees up, and a failed profile would never report ready.
QzvSt LSPBTrajectoryGenerator::computeTimeDuration(const Eigen::VectorXd& maxVel, const Eigen::VectorXd& maxAcc,
                                                   const Eigen::VectorXd& maxJerk) {
  const std::size_t nSeg = m_lp.size(), nBlend = m_bc.size();
  m_bLambda.assign(nBlend, k_largeNum);
  m_durations.assign(nSeg + nBlend, 0.0);
  Eigen::VectorXd d1, d2, d3;
  for (std::size_t j = 0; j < nBlend; ++j) {
    if (m_noBlend[j]) {
      m_bLambda[j] = k_largeNum;
      m_durations[2 * j + 1] = 0.0;
      _QzvInfoHandler("No blending");
      continue;
    }
    const QzvSt st = blendDerivativeBounds(j, true, d1, d2, d3);
    if (st != QZV_OK) return st;
    double lambda = k_largeNum;
    for (Eigen::Index i = 0; i < d1.size(); ++i) {
      lambda = std::min(lambda, d1[i] < 1e-9 ? k_largeNum : maxVel[i] / d1[i]);
      lambda = std::min(lambda, d2[i] < 1e-9 ? k_largeNum : std::sqrt(maxAcc[i] / d2[i]));
      lambda = std::min(lambda, d3[i] < 1e-9 ? k_largeNum : std::cbrt(maxJerk[i] / d3[i]));
    }
    m_bLambda[j] = lambda;
    m_durations[2 * j + 1] = (1.0 / lambda < 0.001) ? 0.0 : 1.0 / lambda;
  }
  for (std::size_t k = 0; k < nSeg; ++k) {
    const Eigen::VectorXd delta = m_lp[k].endPoint - m_lp[k].startPoint;
    double vN = k_largeNum, aN = k_largeNum, jN = k_largeNum;
    for (Eigen::Index i = 0; i < delta.size(); ++i) {
      const double a = std::fabs(delta[i]);
      if (a <= 1e-5) continue;
      vN = std::min(vN, maxVel[i] / a);
      aN = std::min(aN, maxAcc[i] / a);
      jN = std::min(jN, maxJerk[i] / a);
    }
    double vs, ve;
    boundaryVelocities(k, true, vs, ve);
    QzvSt st = checkBoundaryCondition(static_cast<unsigned int>(k), vN, aN, jN, vs, ve);
    if (st != QZV_OK) return st;
    DoubleSTrajectory* prof = m_trajPosLinear.emplace_back(std::make_unique<DoubleSTrajectory>()).get();
    st = prof->initialize(0.0, 1.0, vs, ve, vN, aN, jN, false);
    if (st != QZV_OK) return _QZV_ERROR(st);
    m_durations[2 * k] = prof->m_duration;
  }
  m_timeStamps.assign(1, 0.0);
  for (double d : m_durations) m_timeStamps.push_back(m_timeStamps.back() + d);
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::computeTimeDuration(const std::vector<double>& maxLinVel,
                                                   const std::vector<double>& maxLinAcc,
                                                   const std::vector<double>& maxLinJerk,
                                                   const std::vector<double>& maxAngVel,
                                                   const std::vector<double>& maxAngAcc,
                                                   const std::vector<double>& maxAngJerk) {
  m_maxLinVel = maxLinVel;
  m_maxLinAcc = maxLinAcc;
  m_maxLinJerk = maxLinJerk;
  m_maxAngVel = maxAngVel;
  m_maxAngAcc = maxAngAcc;
  m_maxAngJerk = maxAngJerk;
  const std::size_t nSeg = m_lp.size(), nBlend = m_bc.size();
  m_blendMaxVel.assign(nBlend, 0.0);
  m_blendMaxAcc.assign(nBlend, 0.0);
  m_blendMaxJerk.assign(nBlend, 0.0);
  m_bLambda.assign(nBlend, k_largeNum);
  m_durations.assign(nSeg + nBlend, 0.0);
  Eigen::VectorXd d1, d2, d3;
  for (std::size_t j = 0; j < nBlend; ++j) {
    m_blendMaxVel[j] = maxLinVel[j + 1];
    m_blendMaxAcc[j] = maxLinAcc[j + 1];
    m_blendMaxJerk[j] = maxLinJerk[j + 1];
    // A reversal leaves no room for a blend; it is passed at rest as in joint mode.
    if (m_noBlend[j]) continue;
    const QzvSt st = blendDerivativeBounds(j, false, d1, d2, d3);
    if (st != QZV_OK) return st;
    if (d1[0] < 1e-9 && d2[0] < 1e-9) continue;
    const double lambda = std::min({m_blendMaxVel[j] / d1[0], std::sqrt(m_blendMaxAcc[j] / d2[0]),
                                    std::cbrt(m_blendMaxJerk[j] / d3[0])});
    m_bLambda[j] = lambda;
    m_durations[2 * j + 1] = (1.0 / lambda < 0.001) ? 0.0 : 1.0 / lambda;
  }
  for (std::size_t k = 0; k < nSeg; ++k) {
    DoubleSTrajectory* rotProf = m_trajOriLinear.emplace_back(std::make_unique<DoubleSTrajectory>()).get();
    QzvSt st = rotProf->initialize(0.0, m_relRotations[k].angle(), 0.0, 0.0, maxAngVel[k], maxAngAcc[k],
                                   maxAngJerk[k], false);
    if (st != QZV_OK) return _QZV_ERROR(st);
    const double tRot = rotProf->m_duration;

    DoubleSTrajectory* posProf = m_trajPosLinear.emplace_back(std::make_unique<DoubleSTrajectory>()).get();
    const double L = (m_lp[k].endPoint - m_lp[k].startPoint).norm();
    double vN = 0.0, aN = 0.0, jN = 0.0, vs = 0.0, ve = 0.0;
    if (L > 1e-5) {
      vN = maxLinVel[k] / L;
      aN = maxLinAcc[k] / L;
      jN = maxLinJerk[k] / L;
      boundaryVelocities(k, true, vs, ve);
      st = checkBoundaryCondition(static_cast<unsigned int>(k), vN, aN, jN, vs, ve);
      if (st == QZV_OK) st = posProf->initialize(0.0, 1.0, vs, ve, vN, aN, jN, false);
    } else {
      st = posProf->createStationaryTrajectory(tRot);  // lasts as long as the rotation
    }
    if (st != QZV_OK) return _QZV_ERROR(st);
    for (int round = 0; tRot > posProf->m_duration && L > 1e-9; ++round) {
      if (round >= k_maxSlowDownSteps) return _QZV_ERROR(QZV_FAULT, "straight part {} cannot follow its rotation", k);
      vN *= 0.9;
      aN *= 0.9;
      st = checkBoundaryCondition(static_cast<unsigned int>(k), vN, aN, jN, vs, ve);
      if (st != QZV_OK) return st;
      st = posProf->initialize(0.0, 1.0, vs, ve, vN, aN, jN, false);
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    const double tPos = posProf->m_duration;
    m_oriTimeScaling.push_back((tRot > 1e-9 && tRot <= tPos) ? tRot / tPos : 1.0);
    m_durations[2 * k] = tPos;
  }
  m_timeStamps.assign(1, 0.0);
  for (double d : m_durations) m_timeStamps.push_back(m_timeStamps.back() + d);
  return QZV_OK;
}

// ---------------------------------------------------------------------------------------------
// Pieces

QzvSt LSPBTrajectoryGenerator::createBlendTrajectory() {
  for (std::size_t p = 0; p + 1 < m_timeStamps.size(); ++p) {
    const double start = m_timeStamps[p], duration = m_timeStamps[p + 1] - start;
    if (p % 2 == 0) {
      const std::size_t j = p / 2;
      _QZV_ASSERT(j < m_lp.size() && j < m_trajPosLinear.size(), "j < m_lp.size() && j < m_trajPosLinear.size()");
      m_trajPos.push_back(std::make_unique<LinearTrajectory>(start, duration, m_lp[j], m_trajPosLinear[j].get()));
    } else {
      const std::size_t k = (p - 1) / 2;
      _QZV_ASSERT(k < m_bLambda.size() && k < m_bc.size(), "k < m_bLambda.size() && k < m_bc.size()");
      m_trajPos.push_back(std::make_unique<QuinticBezierTrajectory>(start, duration, m_bLambda[k], m_bc[k]));
    }
  }
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::createBlendTrajectory(const std::vector<QzvFrame>& frames,
                                                     const std::vector<unsigned int>& levels,
                                                     const std::vector<double>& pauses) {
  for (std::size_t p = 0; p + 1 < m_timeStamps.size(); ++p) {
    const double start = m_timeStamps[p], duration = m_timeStamps[p + 1] - start;
    if (p % 2 == 1) {
      const std::size_t k = (p - 1) / 2;
      _QZV_ASSERT(k < m_bLambda.size() && k < m_bc.size(), "k < m_bLambda.size() && k < m_bc.size()");
      if (levels[k + 1] != 0) {
        m_trajPos.push_back(std::make_unique<QuinticBezierTrajectory>(start, duration, m_bLambda[k], m_bc[k]));
      } else {
        m_trajPos.push_back(std::make_unique<StationaryTrajectory>(start, pauses[k], frames[k + 1]));
        for (std::size_t q = p + 1; q < m_timeStamps.size(); ++q) m_timeStamps[q] += pauses[k];
      }
    } else {
      const std::size_t j = p / 2;
      _QZV_ASSERT(j < m_lp.size() && j < m_trajPosLinear.size(), "j < m_lp.size() && j < m_trajPosLinear.size()");
      m_trajPos.push_back(std::make_unique<LinearTrajectory>(start, duration, m_lp[j], m_trajPosLinear[j].get()));
      auto owned = std::make_unique<RotationalDoubleSTrajectory>(start, duration, m_rotations[j],
                                                                 m_relRotations[j].axis(), m_trajOriLinear[j].get());
      RotationalDoubleSTrajectory* rot = owned.get();
      m_trajOri.push_back(std::move(owned));  // kept also when the scaling is refused
      if (rot->setTimeScalingFactor(m_oriTimeScaling[j]) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    }
  }
  if (!levels.empty() && levels.back() == 0 && !pauses.empty() && !m_lp.empty()) {
    QzvFrame last;
    last.m_pos = m_lp.back().endPoint.head<3>();
    last.m_rot = frames.back().m_rot;
    const double start = m_timeStamps.back();
    m_trajPos.push_back(std::make_unique<StationaryTrajectory>(start, pauses.back(), last));
    m_trajOri.push_back(std::make_unique<StationaryTrajectory>(start, pauses.back(), last));
    m_timeStamps.push_back(start + pauses.back());
  }
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::computeEndPose() {
  const double T = m_timeStamps.empty() ? 0.0 : m_timeStamps.back();
  BaseTrajectory* pos = locateTrajectory(T, m_trajPos);
  if (!pos) return _QZV_ERROR(QZV_FAULT, "locate position trajectory failed");
  BaseTrajectory* ori = locateTrajectory(T, m_trajOri);
  if (!ori) return _QZV_ERROR(QZV_FAULT, "locate orientation trajectory failed");
  Eigen::VectorXd p, v, a;
  QzvSt st = pos->evaluate(T - pos->startTime(), &p, &v, &a, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  Eigen::Matrix3d R;
  st = ori->evaluate(T - ori->startTime(), &R, &v, &a, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_endPose.m_pos = p.head<3>();
  m_endPose.m_rot = R;
  return QZV_OK;
}

// ---------------------------------------------------------------------------------------------
// Sampling

BaseTrajectory* LSPBTrajectoryGenerator::locateTrajectory(double t,
                                                          const std::vector<std::unique_ptr<BaseTrajectory>>& pieces) const {
  if (pieces.empty()) return nullptr;
  BaseTrajectory* found = pieces.front().get();
  if (t < found->startTime()) return found;
  for (const auto& p : pieces) {
    if (p->startTime() > t) break;
    found = p.get();
  }
  return found;
}

QzvSt LSPBTrajectoryGenerator::evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc) {
  if (LSPBTrajectoryGenerator* a = active(); a != this) return a->evaluate(t, pos, vel, acc);
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  if (m_pathDropped) return _QZV_ERROR(QZV_FAULT, "no path: its initialization was refused");
  BaseTrajectory* piece = locateTrajectory(t, m_trajPos);
  if (!piece) return _QZV_ERROR(QZV_FAULT, "locate position trajectory failed");
  const QzvSt st = piece->evaluate(t - piece->startTime(), pos, vel, acc, nullptr);
  return st == QZV_OK ? QZV_OK : _QZV_ERROR(st);
}

QzvSt LSPBTrajectoryGenerator::evaluate(double t, Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc,
                                        Eigen::Matrix3d* rot, Eigen::Vector3d* angVel, Eigen::Vector3d* angAcc) {
  if (LSPBTrajectoryGenerator* a = active(); a != this) return a->evaluate(t, pos, vel, acc, rot, angVel, angAcc);
  if (!pos || !vel || !acc || !rot || !angVel || !angAcc)
    return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  if (m_pathDropped) return _QZV_ERROR(QZV_FAULT, "no path: its initialization was refused");
  BaseTrajectory* piece = locateTrajectory(t, m_trajPos);
  if (!piece) return _QZV_ERROR(QZV_FAULT, "locate position trajectory failed");
  QzvSt st = piece->evaluate(t - piece->startTime(), &m_posBuf, &m_velBuf, &m_accBuf, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *pos = m_posBuf.head<3>();
  *vel = m_velBuf.head<3>();
  *acc = m_accBuf.head<3>();
  BaseTrajectory* oriPiece = locateTrajectory(t, m_trajOri);
  if (!oriPiece) return _QZV_ERROR(QZV_FAULT, "locate orientation trajectory failed");
  st = oriPiece->evaluate(t - oriPiece->startTime(), rot, &m_velBuf, &m_accBuf, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *angVel = m_velBuf.head<3>();
  *angAcc = m_accBuf.head<3>();
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::scaledClock(double scaling, double& s, double& sd) {
  if (scaling < -1e-9 || scaling > 1.000000001)
    return _QZV_ERROR(QZV_FAULT, "velocity scaling factor should be in range of 0 ~ 1");
  if (!m_scalingFilter.isInitialized()) m_scalingFilter.init(scaling, 0.0, k_period);
  const QzvSt st = m_scalingFilter.run(scaling, 0.0, 2.0, 20.0, &s, &sd, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double T = totalDuration();
  m_curTime = std::clamp(m_curTime + s * k_period, 0.0, T);
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::step(Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                                    double scaling) {
  if (LSPBTrajectoryGenerator* a = active(); a != this) return a->step(pos, vel, acc, scaling);
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  if (m_pathDropped) return _QZV_ERROR(QZV_FAULT, "no path: its initialization was refused");
  if (m_noMotion) {
    *pos = m_waypoints.front();
    vel->setZero(m_dof);
    acc->setZero(m_dof);
    return QZV_OK;
  }
  double s, sd;
  QzvSt st = scaledClock(scaling, s, sd);
  if (st != QZV_OK) return st;
  BaseTrajectory* piece = locateTrajectory(m_curTime, m_trajPos);
  if (!piece) return _QZV_ERROR(QZV_FAULT, "locate multi-dofs trajectory failed");
  st = piece->evaluate(m_curTime - piece->startTime(), &m_posBuf, &m_velBuf, &m_accBuf, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *pos = m_posBuf;
  *vel = s * m_velBuf;
  *acc = s * s * m_accBuf + sd * m_velBuf;
  return QZV_OK;
}

QzvSt LSPBTrajectoryGenerator::step(Eigen::Vector3d* pos, Eigen::Vector3d* vel, Eigen::Vector3d* acc,
                                    Eigen::Matrix3d* rot, Eigen::Vector3d* angVel, Eigen::Vector3d* angAcc,
                                    double scaling) {
  if (LSPBTrajectoryGenerator* a = active(); a != this) return a->step(pos, vel, acc, rot, angVel, angAcc, scaling);
  if (!pos || !vel || !acc || !rot || !angVel || !angAcc)
    return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  if (m_pathDropped) return _QZV_ERROR(QZV_FAULT, "no path: its initialization was refused");
  if (m_noMotion) {
    *pos = m_waypoints.front().head<3>();
    *rot = m_rotations.front();
    vel->setZero();
    acc->setZero();
    angVel->setZero();
    angAcc->setZero();
    return QZV_OK;
  }
  double s, sd;
  QzvSt st = scaledClock(scaling, s, sd);
  if (st != QZV_OK) return st;
  BaseTrajectory* piece = locateTrajectory(m_curTime, m_trajPos);
  if (!piece) return _QZV_ERROR(QZV_FAULT, "locate position trajectory failed");
  st = piece->evaluate(m_curTime - piece->startTime(), &m_posBuf, &m_velBuf, &m_accBuf, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *pos = m_posBuf.head<3>();
  *vel = s * m_velBuf.head<3>();
  *acc = s * s * m_accBuf.head<3>() + sd * m_velBuf.head<3>();
  BaseTrajectory* oriPiece = locateTrajectory(m_curTime, m_trajOri);
  if (!oriPiece) return _QZV_ERROR(QZV_FAULT, "locate orientation trajectory failed");
  st = oriPiece->evaluate(m_curTime - oriPiece->startTime(), rot, &m_velBuf, &m_accBuf, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *angVel = s * m_velBuf.head<3>();
  *angAcc = s * s * m_accBuf.head<3>() + sd * m_velBuf.head<3>();
  return QZV_OK;
}

bool LSPBTrajectoryGenerator::pathFinished() const {
  if (LSPBTrajectoryGenerator* a = active(); a != this) return a->pathFinished();
  const double T = totalDuration();
  return std::fabs(m_curTime - T) < 1e-9 || m_curTime > T + 1e-9;
}

}  // namespace qzv
