/*
 * Finds a fast time law for a fixed path under velocity and acceleration limits, working on pairs
 * of path position and path velocity. Forward passes accelerate as hard as allowed until a limit
 * curve blocks them; a switching point further on is then chosen, and a backward pass from it is
 * spliced into the steps already made. A last backward pass from the path end brings the motion to
 * rest, after which each step gets its time. Sampling finds the segment for a time and maps path
 * position and velocity back to the axes. The const samplers share a work buffer and a segment
 * cache, so they must not run concurrently on one object, and must wait until generation has
 * finished.
 */
#include "SimpleTrajectoryGenerator.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>

#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {
using ld = long double;
// Serves as the offset for looking at either side of a path position, as the bisection tolerance
// and as the slack when two passes are intersected. Changing it affects all three.
constexpr ld k_eps = 1e-6L;
constexpr ld k_ldMax = std::numeric_limits<ld>::max();
constexpr ld k_ldInf = std::numeric_limits<ld>::infinity();
constexpr ld k_tinyLength = 1.0842021724855044340e-19L;  // 2^-63
constexpr double k_sampleStep = 0.001;
inline bool moving(double t) { return t != 0.0; }  // NaN counts as moving
}  // namespace

// State of a background job, shared by the job and the generator so that
// either may go first. A job that has not started when the generator is
// destroyed is cancelled; one that has started is waited for.
struct SimpleTrajectoryGenerator::JobState {
  // Guards the three flags below. The job sets started and the destructor sets cancelled under
  // this lock, so just one of them can win.
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  bool cancelled = false;
  bool done = false;
};

// Travels with the job: whether the job runs or the pool drops it, its
// destruction marks the job finished.
struct SimpleTrajectoryGenerator::JobTicket {
  explicit JobTicket(std::shared_ptr<JobState> s) : state(std::move(s)) {}
  ~JobTicket() {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done = true;
    }
    // Notified after the lock is released, so that a woken destructor does not block on it at
    // once. The shared state outlives the generator because the ticket still holds it.
    state->cv.notify_all();
  }
  std::shared_ptr<JobState> state;
};

SimpleTrajectoryGenerator::SimpleTrajectoryGenerator(const DifferentiablePath& path,
                                                     const Eigen::VectorXd& maxVelocity,
                                                     const Eigen::VectorXd& maxAcceleration, long double timeStep,
                                                     bool background)
    : m_numAxes(static_cast<int>(maxVelocity.size())),
      m_timeStep(timeStep),
      m_maxVelocity(maxVelocity),
      m_maxAcceleration(maxAcceleration),
      m_path(path),
      m_cachedTime(k_ldMax) {
  sizeWork();
  if (!background) {
    (void)createTrajectory();  // the outcome is published through m_isGenerated and m_valid
    return;
  }
  m_job = std::make_shared<JobState>();
  // Held by shared pointer because the task may be copied: done is set when the last copy is gone,
  // not when the first one is.
  auto ticket = std::make_shared<JobTicket>(m_job);
  PosixThread::Attr attr;
  attr.name = "SimpleTrajGen-createTraj";
  attr.priority = 20;
  attr.cpu = -1;
  const QzvSt rt = Singleton<TaskPool>::instance()->enqueue(
      [this, ticket]() {
        {
          // The cancelled check comes before any use of the generator's members, which may no
          // longer exist if the job starts late.
          std::lock_guard<std::mutex> lock(ticket->state->mutex);
          if (ticket->state->cancelled) return QZV_OK;  // the generator is gone
          ticket->state->started = true;
        }
        (void)createTrajectory();
        return QZV_OK;  // the outcome is published through m_isGenerated and m_valid
      },
      attr);
  _QZV_ASSERT(QZV_OK == rt, "Couldn't add task into TaskPool");
}

SimpleTrajectoryGenerator::SimpleTrajectoryGenerator(const DifferentiablePath& path, long double timeStep)
    : m_timeStep(timeStep), m_path(path), m_cachedTime(k_ldMax) {
  // This form takes its limits from the path at each position instead of from per-axis vectors, so
  // the path must have been built with them.
  _QZV_ASSERT(m_path.m_velocityDeviationCostraint == true, "Path does not contain the velocity and acceleration limits");
  m_numAxes = static_cast<int>(m_path.getMaxVelocity(0.0L).size());
  sizeWork();
  (void)createTrajectory();  // the outcome is published through m_isGenerated and m_valid
}

SimpleTrajectoryGenerator::~SimpleTrajectoryGenerator() {
  if (m_job) {
    std::unique_lock<std::mutex> lock(m_job->mutex);
    m_job->cancelled = true;
    // A job that has not started will see cancelled and return, so there is nothing to wait for.
    // One that has started still uses the members, which must stay alive until its ticket is
    // destroyed.
    m_job->cv.wait(lock, [this] { return !m_job->started || m_job->done; });
  }
}

QzvSt SimpleTrajectoryGenerator::retime(const DifferentiablePath& path, const Eigen::VectorXd& maxVelocity,
                                        const Eigen::VectorXd& maxAcceleration) {
  // A background job could still be writing the members that are replaced below.
  if (m_job) return _QZV_ERROR(QZV_FAULT, "a generator timed by its own background job cannot be timed anew");
  invalidate();
  m_numAxes = static_cast<int>(maxVelocity.size());
  m_maxVelocity = maxVelocity;
  m_maxAcceleration = maxAcceleration;
  m_path = DifferentiablePath(path);
  // createTrajectory only clears this flag for a path of normal length, so an earlier failure
  // would otherwise persist into the new timing.
  m_valid = true;
  m_cachedTime = k_ldMax;
  m_cachedSegment = 0;
  sizeWork();
  const QzvSt st = createTrajectory();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

void SimpleTrajectoryGenerator::sizeWork() {
  // Sized once here, so that sampling never resizes them.
  const Eigen::Index n = std::max<Eigen::Index>(m_path.dimension(), 0);
  m_work.tangent.setZero(n);
  m_work.curvature.setZero(n);
  m_work.tmp.setZero(n);
  m_work.tmp2.setZero(n);
}

// Creation and sampling share this test, because such a path has a single step and therefore no
// segment to interpolate.
bool SimpleTrajectoryGenerator::tinyPath() const { return m_path.getLength() <= k_tinyLength; }

void SimpleTrajectoryGenerator::tangentCurvature(long double s) const {
  m_path.getTangentAt(s, m_work.tangent);
  m_path.getCurvatureAt(s, m_work.curvature);
}

// ---- Limit curves ----------------------------------------------------------

long double SimpleTrajectoryGenerator::getMinMaxAcceleration(long double s, long double sd, bool max) const {
  tangentCurvature(s);
  const Eigen::VectorXd& t = m_work.tangent;
  const Eigen::VectorXd& c = m_work.curvature;
  const bool pathLimits = m_path.m_velocityDeviationCostraint;
  const ld pathAcc = pathLimits ? m_path.getMaxAccelerationNorm(s) : 0.0L;
  const ld f = max ? 1.0L : -1.0L;
  ld m = k_ldMax;
  const int n = std::min<int>(m_numAxes, static_cast<int>(t.size()));
  for (int i = 0; i < n; ++i) {
    if (!moving(t[i])) continue;
    const ld a = pathLimits ? pathAcc : static_cast<ld>(m_maxAcceleration[i]);
    const ld v = a / std::fabs(static_cast<ld>(t[i])) - f * static_cast<ld>(c[i]) * sd * sd / static_cast<ld>(t[i]);
    m = std::min(m, v);
  }
  return f * m;
}

long double SimpleTrajectoryGenerator::getMinMaxSlope(long double s, long double sd, bool max) const {
  // Slope of velocity over path position, as sdd / sd by the chain rule. It is comparable with the
  // derivatives of the limit curves and needs sd to be nonzero to be finite.
  return getMinMaxAcceleration(s, sd, max) / sd;
}

// Highest path velocity at which some path acceleration still satisfies all axes. Each moving axis
// allows an interval of accelerations, and raising sd shifts these apart until two no longer
// overlap. With limits of 1, t = 0.5 on both axes and c = 0.3 and -0.1, A is 0.8 and the bound is
// sqrt(4 / 0.8), about 2.24.
long double SimpleTrajectoryGenerator::getAccMaxPathVelocity(long double s) const {
  tangentCurvature(s);
  const Eigen::VectorXd& t = m_work.tangent;
  const Eigen::VectorXd& c = m_work.curvature;
  const bool pathLimits = m_path.m_velocityDeviationCostraint;
  const ld pathAcc = pathLimits ? m_path.getMaxAccelerationNorm(s) : 0.0L;
  auto acc = [&](int i) { return pathLimits ? pathAcc : static_cast<ld>(m_maxAcceleration[i]); };
  ld r = k_ldInf;
  const int n = std::min<int>(m_numAxes, static_cast<int>(t.size()));
  for (int i = 0; i < n; ++i) {
    if (moving(t[i])) {
      for (int j = i + 1; j < n; ++j) {
        if (!moving(t[j])) continue;
        const double A = static_cast<double>(static_cast<ld>(c[i]) / t[i] - static_cast<ld>(c[j]) / t[j]);
        if (A != 0.0) {
          const ld v = std::sqrt((acc(i) / std::fabs(static_cast<ld>(t[i])) +
                                  acc(j) / std::fabs(static_cast<ld>(t[j]))) /
                                 std::fabs(static_cast<ld>(A)));
          r = std::min(r, v);
        }
      }
    } else if (c[i] != 0.0) {
      // An axis with no tangent component cannot be helped by path acceleration, so its curvature
      // term alone must fit the limit.
      r = std::min(r, std::sqrt(acc(i) / std::fabs(static_cast<ld>(c[i]))));
    }
  }
  // Stays infinite where nothing bounds the velocity, as on a straight stretch.
  return r;
}

long double SimpleTrajectoryGenerator::getAccMaxPathVelDeriv(long double s) const {
  // Central difference. Where both samples are infinite it is NaN, and the comparisons made with
  // it are then false.
  return (getAccMaxPathVelocity(s + k_eps) - getAccMaxPathVelocity(s - k_eps)) / (2.0L * k_eps);
}

long double SimpleTrajectoryGenerator::getVelocityMaxPathVelocity(long double s) const {
  if (m_path.m_velocityDeviationCostraint) return m_path.getMaxVelocityNorm(s);
  m_path.getTangentAt(s, m_work.tangent);
  const Eigen::VectorXd& t = m_work.tangent;
  ld m = k_ldMax;
  const int n = std::min<int>(m_numAxes, static_cast<int>(t.size()));
  for (int i = 0; i < n; ++i) {
    if (t[i] == 0.0) continue;
    m = std::min(m, static_cast<ld>(m_maxVelocity[i]) / std::fabs(static_cast<ld>(t[i])));
  }
  return m;
}

long double SimpleTrajectoryGenerator::getVelMaxPathDeriv(long double s) const {
  if (m_path.m_velocityDeviationCostraint) return -static_cast<ld>(m_path.getMaxVelocityNorm(s));
  tangentCurvature(s);
  const Eigen::VectorXd& t = m_work.tangent;
  const Eigen::VectorXd& c = m_work.curvature;
  const int n = std::min<int>(m_numAxes, static_cast<int>(t.size()));
  if (n == 0) return 0.0L;
  int k = 0;
  ld best = static_cast<ld>(m_maxVelocity[0]) / std::fabs(static_cast<ld>(t[0]));
  for (int i = 1; i < n; ++i) {
    const ld v = static_cast<ld>(m_maxVelocity[i]) / std::fabs(static_cast<ld>(t[i]));
    if (v < best) {
      best = v;
      k = i;
    }
  }
  const ld tk = t[k];
  // Derivative of limit / |t| for the axis that sets the curve. With a limit of 1, t = 0.5 and c =
  // 0.2 it is -0.2 / 0.25 = -0.8.
  return -(static_cast<ld>(m_maxVelocity[k]) * static_cast<ld>(c[k])) / (tk * std::fabs(tk));
}

// ---- Switching points ------------------------------------------------------

bool SimpleTrajectoryGenerator::getAccSwitchingPoint(long double s, SimpleTrajectoryStep& step, long double& before,
                                                     long double& after) const {
  // Returns true when the path ends before a usable point is found, in which case step is left
  // unchanged. Points within k_eps of the end count as the end.
  const ld length = m_path.getLength();
  while (true) {
    bool discontinuity = false;
    s = m_path.getNextSwitchingPoint(s, discontinuity);
    if (s > length - k_eps) return true;
    ld v;
    bool accept;
    if (discontinuity) {
      const ld vb = getAccMaxPathVelocity(s - k_eps);
      const ld va = getAccMaxPathVelocity(s + k_eps);
      // Only the lower side of a jump can be touched without breaking the limit on the other side.
      v = vb <= va ? vb : va;
      before = getMinMaxAcceleration(s - k_eps, v, false);
      after = getMinMaxAcceleration(s + k_eps, v, true);
      // On the side that sets v, the motion must stay below the curve: arriving by braking needs a
      // slope steeper than the curve, leaving by accelerating a flatter one. The higher side needs
      // no test, as v lies under it.
      accept = (vb > va || getMinMaxSlope(s - k_eps, v, false) > getAccMaxPathVelDeriv(s - 2.0L * k_eps)) &&
               (vb < va || getMinMaxSlope(s + k_eps, v, true) < getAccMaxPathVelDeriv(s + 2.0L * k_eps));
    } else {
      v = getAccMaxPathVelocity(s);
      before = 0.0L;
      after = 0.0L;
      // Where the curve is continuous, only a local minimum qualifies: falling before the point
      // and rising after it.
      accept = getAccMaxPathVelDeriv(s - k_eps) < 0.0L && getAccMaxPathVelDeriv(s + k_eps) > 0.0L;
    }
    if (accept) {
      step = SimpleTrajectoryStep(s, v, 0.0L);
      return false;
    }
  }
}

bool SimpleTrajectoryGenerator::getVelSwitchingPoint(long double s0, SimpleTrajectoryStep& step, long double& before,
                                                     long double& after) const {
  // Looks for the place where the velocity curve can be followed again. Before it, even the
  // hardest braking has a slope above that of the curve; from it on, braking can keep up. The flag
  // makes sure the first condition has been seen before the second ends the search.
  const ld length = m_path.getLength();
  const ld step0 = 0.001L;
  ld s = s0 - step0;
  bool started = false;
  while (true) {
    s += step0;
    const ld slope = getMinMaxSlope(s, getVelocityMaxPathVelocity(s), false);
    const ld deriv = getVelMaxPathDeriv(s);
    if (slope >= deriv) started = true;
    if (s >= length) break;
    if (started && slope <= deriv) break;
  }
  if (s >= length) return true;
  // Narrows the 0.001 bracket to k_eps, which takes ten halvings. lo stays on the side where
  // braking is insufficient and supplies the arrival, hi supplies the departure.
  ld lo = s - step0, hi = s;
  while (hi - lo > k_eps) {
    const ld mid = (lo + hi) / 2.0L;
    if (getMinMaxSlope(mid, getVelocityMaxPathVelocity(mid), false) > getVelMaxPathDeriv(mid))
      lo = mid;
    else
      hi = mid;
  }
  before = getMinMaxAcceleration(lo, getVelocityMaxPathVelocity(lo), false);
  after = getMinMaxAcceleration(hi, getVelocityMaxPathVelocity(hi), true);
  step = SimpleTrajectoryStep(hi, getVelocityMaxPathVelocity(hi), 0.0L);
  return false;
}

bool SimpleTrajectoryGenerator::getSwitchingPoint(long double s, SimpleTrajectoryStep& step, long double& before,
                                                  long double& after) const {
  // A point found on one curve is usable only if it does not lie above the other, so both loops
  // skip ahead until that holds. The velocity search may stop once it has passed an acceleration
  // point, since the earlier of the two is taken; a tie goes to the acceleration point.
  SimpleTrajectoryStep accStep(s, 0.0L, 0.0L);
  ld accBefore = 0.0L, accAfter = 0.0L;
  bool accEnd;
  do {
    accEnd = getAccSwitchingPoint(accStep.pathPos, accStep, accBefore, accAfter);
  } while (!accEnd && accStep.pathVel > getVelocityMaxPathVelocity(accStep.pathPos));

  SimpleTrajectoryStep velStep(s, 0.0L, 0.0L);
  ld velBefore = 0.0L, velAfter = 0.0L;
  bool velEnd;
  do {
    velEnd = getVelSwitchingPoint(velStep.pathPos, velStep, velBefore, velAfter);
  } while (!velEnd && velStep.pathPos <= accStep.pathPos &&
           (velStep.pathVel > getAccMaxPathVelocity(velStep.pathPos - k_eps) ||
            velStep.pathVel > getAccMaxPathVelocity(velStep.pathPos + k_eps)));

  if (accEnd && velEnd) return true;
  if (!accEnd && (velEnd || accStep.pathPos <= velStep.pathPos)) {
    step = accStep;
    before = accBefore;
    after = accAfter;
  } else {
    step = velStep;
    before = velBefore;
    after = velAfter;
  }
  return false;
}

// ---- Integration -----------------------------------------------------------

bool SimpleTrajectoryGenerator::forwardPass(std::vector<SimpleTrajectoryStep>& traj, long double a) {
  // Returns true when integration is over, either at the path end or because m_valid was cleared,
  // and false when a limit curve blocks it and a switching point is needed. The caller must
  // therefore check m_valid after true.
  const auto switchingPoints = m_path.getSwitchingPoints();
  std::size_t k = 0;
  const ld length = m_path.getLength();
  ld s = traj.back().pathPos, sd = traj.back().pathVel;
  const ld dt = m_timeStep;
  while (true) {
    while (k < switchingPoints.size() && (switchingPoints[k].first <= s || !switchingPoints[k].second)) ++k;
    const bool hasK = k < switchingPoints.size();
    const ld s0 = s, sd0 = sd;
    if (sd0 <= 0.0L && !(a > 0.0L)) {
      // At rest with no acceleration available (a limit of 0): no progress is possible.
      m_valid = false;
      _QZV_ERROR(QZV_FAULT, "the path cannot be advanced at position {}: no acceleration available",
                 static_cast<double>(s0));
      return true;
    }
    sd = sd0 + dt * a;
    s = s0 + dt * 0.5L * (sd0 + sd);
    // A step must not cross a flagged point, because the acceleration was computed for the near
    // side. It is cut there with the velocity interpolated: from 0.10 to 0.14 with velocity rising
    // from 1.0 to 1.2, a point at 0.11 gives 1.05.
    if (hasK && s > switchingPoints[k].first) {
      const ld p = switchingPoints[k].first;
      sd = sd0 + (p - s0) * (sd - sd0) / (s - s0);
      s = p;
    }
    // The step past the end is kept on purpose: it gives the last backward pass a segment that
    // spans the path length.
    if (s > length) {
      traj.emplace_back(s, sd, 0.0L);
      return true;
    }
    if (sd < 0.0L) {
      m_valid = false;
      return true;
    }
    // If braking can follow the falling velocity curve from the previous position, the motion
    // glides along the curve instead of stopping at it.
    if (sd > getVelocityMaxPathVelocity(s) &&
        getMinMaxSlope(s0, getVelocityMaxPathVelocity(s0), false) <= getVelMaxPathDeriv(s0))
      sd = getVelocityMaxPathVelocity(s);
    traj.emplace_back(s, sd, 0.0L);
    a = getMinMaxAcceleration(s, sd, true);

    if (sd > getAccMaxPathVelocity(s) || sd > getVelocityMaxPathVelocity(s)) {
      // Refine the crossing of a limit curve by bisection.
      SimpleTrajectoryStep over = traj.back();
      traj.pop_back();
      SimpleTrajectoryStep under = traj.back();
      ld sa = over.pathPos, sda = over.pathVel, sb = under.pathPos, sdb = under.pathVel;
      // sa stays above a limit and sb within both, so the step stored afterwards is the last one
      // known to respect the curves.
      while (sa - sb > k_eps) {
        const ld sm = (sb + sa) / 2.0L;
        ld sdm = (sdb + sda) / 2.0L;
        if (sdm > getVelocityMaxPathVelocity(sm) &&
            getMinMaxSlope(sb, getVelocityMaxPathVelocity(sb), false) <= getVelMaxPathDeriv(sb))
          sdm = getVelocityMaxPathVelocity(sm);
        if (sdm > getAccMaxPathVelocity(sm) || sdm > getVelocityMaxPathVelocity(sm)) {
          sa = sm;
          sda = sdm;
        } else {
          sb = sm;
          sdb = sdm;
        }
      }
      traj.emplace_back(sb, sdb, 0.0L);
      // The lower curve is the one that blocks. On the acceleration curve the motion is stuck if
      // full acceleration still climbs faster than the curve; on the velocity curve, if even full
      // braking does.
      if (getAccMaxPathVelocity(sa) < getVelocityMaxPathVelocity(sa)) {
        if (hasK && sa > switchingPoints[k].first) return false;
        if (getMinMaxSlope(sb, sdb, true) > getAccMaxPathVelDeriv(sb)) return false;
      } else {
        if (getMinMaxSlope(sb, sdb, false) > getVelMaxPathDeriv(sb)) return false;
      }
    }
  }
}

void SimpleTrajectoryGenerator::backwardPass(std::vector<SimpleTrajectoryStep>& traj, long double s, long double sd,
                                             long double a) {
  // Integrates back from (s, sd) with the lowest acceleration until it meets the forward steps,
  // then replaces everything after the meeting point. traj needs at least two steps, since i1 and
  // i2 delimit a forward segment.
  std::size_t i2 = traj.size() - 1;
  std::size_t i1 = i2 - 1;
  if (traj[i1].pathPos > s) _QZV_ERROR(QZV_FAULT, "First path position must be end point on the trajectory.");
  std::deque<SimpleTrajectoryStep> back;
  ld slope = 0.0L;
  const ld dt = m_timeStep;
  while (true) {
    if (i1 == 0 && s < 0.0L) {
      m_valid = false;
      _QZV_ERROR(QZV_FAULT, "Did not hit start point on trajectory in backwards pass.");
      m_endTrajectory.assign(back.begin(), back.end());
      return;
    }
    // Whichever side lies further along the path moves back next, so the two segments stay near
    // each other and no crossing is skipped.
    if (traj[i1].pathPos <= s) {
      back.emplace_front(s, sd, 0.0L);
      // Going back in time under braking raises the velocity: with a = -2 and a step of 0.001, a
      // velocity of 0 becomes 0.002.
      const ld sdn = sd - dt * a;
      const ld sn = s - dt * 0.5L * (sdn + sd);
      a = getMinMaxAcceleration(sn, sdn, false);
      slope = (sd - sdn) / (s - sn);
      if (sdn < 0.0L) {
        m_valid = false;
        _QZV_ERROR(QZV_FAULT, "Error while integrating backward: Negative path velocity.");
        m_endTrajectory.assign(back.begin(), back.end());
        return;
      }
      s = sn;
      sd = sdn;
    } else {
      --i1;
      --i2;
    }
    // Intersection of the backward step with the forward segment (i1, i2).
    const SimpleTrajectoryStep& p1 = traj[i1];
    const SimpleTrajectoryStep& p2 = traj[i2];
    const ld startSlope = (p2.pathVel - p1.pathVel) / (p2.pathPos - p1.pathPos);
    // Crossing of the two straight lines. A forward segment from (1.0, 0.5) to (1.2, 0.7) and a
    // backward line of slope -1 through (1.05, 0.75) meet at -2.3 / -2 = 1.15, where both have
    // velocity 0.65. It counts only if it lies within both segments.
    const ld x = (p1.pathVel - sd + slope * s - startSlope * p1.pathPos) / (slope - startSlope);
    const ld backFront = back.empty() ? s : back.front().pathPos;
    if (std::max(p1.pathPos, s) - k_eps <= x && x <= std::min(p2.pathPos, backFront) + k_eps) {
      const SimpleTrajectoryStep joint(x, p1.pathVel + startSlope * (x - p1.pathPos), 0.0L);
      // joint is computed before this because p1 and p2 refer into traj.
      traj.erase(traj.begin() + static_cast<std::ptrdiff_t>(i2), traj.end());
      traj.push_back(joint);
      traj.insert(traj.end(), back.begin(), back.end());
      return;
    }
  }
}

QzvSt SimpleTrajectoryGenerator::createTrajectory() {
  m_trajectory.clear();
  m_endTrajectory.clear();
  if (tinyPath()) {
    _QZV_WARNING("Path length {:f}", static_cast<double>(m_path.getLength()));
    // A path this short succeeds with one resting step, and the samplers then report the start
    // position and zero motion.
    m_valid = true;
    m_trajectory.emplace_back(0.0L, 0.0L, 0.0L);
    m_isGenerated.store(true, std::memory_order_release);
    return QZV_OK;
  }
  m_trajectory.emplace_back(0.0L, 0.0L, 0.0L);
  ld a = getMinMaxAcceleration(0.0L, 0.0L, true);
  if (m_valid) {
    // Each round ends at a switching point, and the next forward pass starts there with the
    // acceleration allowed just behind it. With no switching point left, only the stop at the path
    // end remains.
    while (true) {
      if (forwardPass(m_trajectory, a)) break;
      if (!m_valid) break;
      SimpleTrajectoryStep sw;
      ld before = 0.0L, after = 0.0L;
      if (getSwitchingPoint(m_trajectory.back().pathPos, sw, before, after)) break;
      backwardPass(m_trajectory, sw.pathPos, sw.pathVel, before);
      if (!m_valid) break;
      a = after;
    }
    if (m_valid) {
      const ld length = m_path.getLength();
      backwardPass(m_trajectory, length, 0.0L, getMinMaxAcceleration(length, 0.0L, false));
    }
    if (m_valid) {
      m_trajectory[0].time = 0.0L;
      for (std::size_t i = 1; i < m_trajectory.size(); ++i) {
        const SimpleTrajectoryStep& p = m_trajectory[i - 1];
        SimpleTrajectoryStep& c = m_trajectory[i];
        // Acceleration is taken as constant within a step, so its time is distance over mean
        // velocity: 0.01 covered while going from 0 to 0.2 takes 0.01 / 0.1 = 0.1. This needs the
        // steps in path order.
        c.time = p.time + (c.pathPos - p.pathPos) / ((c.pathVel + p.pathVel) / 2.0L);
      }
    }
  }
  const bool valid = m_valid;
  // Stored last and with release order, so that a thread reading the flag with acquire order also
  // sees the finished steps and m_valid.
  m_isGenerated.store(true, std::memory_order_release);
  if (!valid) return _QZV_ERROR(QZV_FAULT, "the path cannot be timed within the given limits");
  return QZV_OK;
}

// ---- Sampling --------------------------------------------------------------

double SimpleTrajectoryGenerator::getDuration() const {
  return m_trajectory.empty() ? 0.0 : static_cast<double>(m_trajectory.back().time);
}

std::size_t SimpleTrajectoryGenerator::getTrajectorySegment(long double t) const {
  const std::size_t last = m_trajectory.size() - 1;
  if (t >= m_trajectory[last].time) return last;
  // The cache makes forward-moving times cheap; an earlier time restarts from the first step. The
  // result is the first step whose time is greater than t, so with times 0, 0.1 and 0.3, t = 0.1
  // gives index 2.
  if (t < m_cachedTime) m_cachedSegment = 0;
  while (t >= m_trajectory[m_cachedSegment].time) ++m_cachedSegment;
  m_cachedTime = t;
  return m_cachedSegment;
}

// First step whose time is greater than t, searching backwards from a later
// step; the cache is left alone.
std::size_t SimpleTrajectoryGenerator::segmentBefore(long double t, std::size_t from) const {
  const std::size_t last = m_trajectory.size() - 1;
  if (t >= m_trajectory[last].time) return last;
  std::size_t k = std::min(from, last);
  while (k > 0 && m_trajectory[k - 1].time > t) --k;
  while (t >= m_trajectory[k].time) ++k;
  return k;
}

void SimpleTrajectoryGenerator::samplePoint(long double t, std::size_t k, long double& s, long double& sd) const {
  if (k == 0) k = 1;
  const SimpleTrajectoryStep& p = m_trajectory[k - 1];
  const SimpleTrajectoryStep& c = m_trajectory[k];
  const ld delta = c.time - p.time;
  const ld acc = 2.0L * (c.pathPos - p.pathPos - delta * p.pathVel) / (delta * delta);
  const ld tau = t - p.time;
  s = p.pathPos + tau * p.pathVel + 0.5L * tau * tau * acc;
  sd = p.pathVel + tau * acc;
}

void SimpleTrajectoryGenerator::getPosition(double time, Eigen::VectorXd& out) const {
  if (tinyPath() || m_trajectory.size() < 2) {
    m_path.getPositionsAt(0.0L, out);
    return;
  }
  const ld t = std::max(static_cast<ld>(time), 0.0L);  // before the start: the start
  ld s, sd;
  samplePoint(t, getTrajectorySegment(t), s, sd);
  m_path.getPositionsAt(s, out);
}

void SimpleTrajectoryGenerator::getVelocity(double time, Eigen::VectorXd& out) const {
  if (tinyPath() || m_trajectory.size() < 2) {
    out.setZero(std::max<Eigen::Index>(m_path.dimension(), 0));
    return;
  }
  const ld t = std::max(static_cast<ld>(time), 0.0L);
  ld s, sd;
  samplePoint(t, getTrajectorySegment(t), s, sd);
  m_path.getTangentAt(s, out);
  // Axis velocity is the path tangent times the path velocity.
  out *= static_cast<double>(sd);
}

void SimpleTrajectoryGenerator::getAcceleration(double time, Eigen::VectorXd& out) const {
  if (tinyPath() || m_trajectory.size() < 2) {
    out.setZero(m_path.dimension());
    return;
  }
  getVelocity(time, out);
  // In the first millisecond there is no earlier sample to difference against, and from the end on
  // the motion is at rest.
  if (time < k_sampleStep || time >= getDuration()) {
    out.setZero();
    return;
  }
  // Backward difference over 1 ms; the earlier velocity is looked up without
  // disturbing the forward-moving cache.
  const ld t0 = static_cast<ld>(time - k_sampleStep);
  ld s, sd;
  samplePoint(t0, segmentBefore(t0, getTrajectorySegment(static_cast<ld>(time))), s, sd);
  m_path.getTangentAt(s, m_work.tmp);
  const double v0 = static_cast<double>(sd);
  // out still holds the current velocity from getVelocity, so the earlier tangent goes into a work
  // vector. An axis going from 0.498 to 0.5 gives 0.002 / 0.001 = 2.
  for (Eigen::Index k = 0; k < out.size(); ++k) out[k] = (out[k] - m_work.tmp[k] * v0) / k_sampleStep;
}

// The forms returning a vector allocate on each call; a periodic caller can reuse its own vector
// with the overloads above.
Eigen::VectorXd SimpleTrajectoryGenerator::getPosition(double time) const {
  Eigen::VectorXd v;
  getPosition(time, v);
  return v;
}
Eigen::VectorXd SimpleTrajectoryGenerator::getVelocity(double time) const {
  Eigen::VectorXd v;
  getVelocity(time, v);
  return v;
}
Eigen::VectorXd SimpleTrajectoryGenerator::getAcceleration(double time) const {
  Eigen::VectorXd v;
  getAcceleration(time, v);
  return v;
}

}  // namespace qzv
