/*
 * Checks one-dimensional speed profiles, the trajectory pieces built on them, and the quintic
 * generator that joins timed samples. Profiles are judged from outside, by sampling them densely
 * against their limits, and from inside, by comparing phase times with closed formulas. Background
 * work needs the process task pool, which a global environment starts before the first test; such
 * tests poll for readiness before they read results. Some tests also count allocations around
 * construction, evaluation and invalidation.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "QuinticTrajectoryGenerator.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvLogger.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTrajectoryDefs.h"

using namespace qzv;
using Eigen::VectorXd;

namespace {

class TaskPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    // The logger must exist before the pool so that it outlives the pool's shutdown messages.
    Singleton<QzvLogger>::instance();
    ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
  }
};
// Registered during static initialization, so SetUp has run by the time the first test starts; the
// framework owns and deletes the object.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new TaskPoolEnv);

// Polls the predicate about once a millisecond and gives up after ms, so a job that never finishes
// fails its test instead of hanging it.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Sample { double p, v, a, j; };
Sample eval(const DoubleSTrajectory& d, double t) {
  Sample s{};
  EXPECT_EQ(d.evaluate(t, &s.p, &s.v, &s.a, &s.j), QZV_OK);
  return s;
}

// Runs a profile densely and checks limits, continuity and the boundary values.
void checkProfile(const DoubleSTrajectory& d, double q0, double q1, double vs, double ve, double vmax, double amax,
                  double jmax) {
  const double T = d.m_duration;
  ASSERT_GT(T, 0.0);
  Sample first = eval(d, 0.0), last = eval(d, T);
  EXPECT_NEAR(first.p, q0, 1e-9);
  EXPECT_NEAR(first.v, vs, 1e-9);
  EXPECT_NEAR(last.p, q1, 1e-9);
  EXPECT_NEAR(last.v, ve, 1e-9);
  Sample prev = first;
  const double dt = T / 4000;
  for (int i = 1; i <= 4000; ++i) {
    const Sample s = eval(d, i * dt);
    EXPECT_LE(std::fabs(s.v), vmax + 1e-9);
    EXPECT_LE(std::fabs(s.a), amax + 1e-9);
    // Between neighbouring samples a quantity can change by no more than its rate times dt. For
    // the first case of the next test T is 8, so dt is 0.002 and, with amax 1, the speed may
    // differ by 0.002; a larger step is a discontinuity.
    EXPECT_NEAR(s.p, prev.p, std::max(std::fabs(s.v), std::fabs(prev.v)) * dt + 1e-9) << "position jump at " << i * dt;
    EXPECT_NEAR(s.v, prev.v, amax * dt + 1e-9) << "velocity jump at " << i * dt;
    EXPECT_NEAR(s.a, prev.a, jmax * dt * 1.0001 + 1e-9) << "acceleration jump at " << i * dt;
    prev = s;
  }
}

}  // namespace

TEST(DoubleSTrajectory, ProfilesRespectLimitsAndBoundaries) {
  struct Case { double q0, q1, vs, ve, vmax, amax, jmax; };
  const Case cases[] = {
      {0, 10, 0, 0, 2, 1, 1},      // reaches vmax and amax
      {0, 1, 0, 0, 2, 1, 1},       // short: amax lowered, no cruise
      {5, 2, 0, 0, 1, 2, 10},      // downwards
      {0, 3, 0.5, 0.2, 1, 2, 10},  // non-zero boundary velocities
      {0, 0.05, 0.0, 0.0, 1, 2, 10},
  };
  for (const auto& c : cases) {
    DoubleSTrajectory d;
    ASSERT_EQ(d.initialize(c.q0, c.q1, c.vs, c.ve, c.vmax, c.amax, c.jmax, false), QZV_OK);
    EXPECT_TRUE(d.isReady());
    checkProfile(d, c.q0, c.q1, c.vs, c.ve, c.vmax, c.amax, c.jmax);
  }
}

TEST(DoubleSTrajectory, ClosedFormDurationOfTheTextbookCase) {
  // q1 - q0 = 10, vmax 5, amax 10, jmax 30: both limits reached.
  DoubleSTrajectory d;
  ASSERT_EQ(d.initialize(0, 10, 0, 0, 5, 10, 30, false), QZV_OK);
  // tj = 0.3333 is the time to ramp the acceleration to its limit and ta = 0.8333 the whole
  // speed-up. Covering 10 at speed 5 takes 2, so the cruise is 2 - 0.8333 = 1.1667 and the total 2
  // + 0.8333 = 2.8333.
  const double tj = 10.0 / 30.0, ta = tj + 5.0 / 10.0;
  EXPECT_NEAR(d.m_tj1, tj, 1e-12);
  EXPECT_NEAR(d.m_ta, ta, 1e-12);
  EXPECT_NEAR(d.m_tv, 10.0 / 5.0 - ta, 1e-12);
  EXPECT_NEAR(d.m_duration, 10.0 / 5.0 + ta, 1e-12);
}

TEST(DoubleSTrajectory, SpecialProfilesAndRefusals) {
  DoubleSTrajectory still;
  ASSERT_EQ(still.initialize(3, 3, 0, 0, 1, 1, 1, false), QZV_OK);
  EXPECT_EQ(still.m_duration, 0.0);
  for (double t : {0.0, 1.0, 10.0}) {
    const Sample s = eval(still, t);
    EXPECT_EQ(s.p, 3.0);
    EXPECT_EQ(s.v, 0.0);
  }
  DoubleSTrajectory down;
  ASSERT_EQ(down.initialize(5, 2, 0, 0, 1, 2, 10, false), QZV_OK);
  EXPECT_LT(eval(down, down.m_duration / 2).v, 0.0);
  double vmax, amax, jmax;
  ASSERT_EQ(down.getConstraints(&vmax, &amax, &jmax), QZV_OK);
  // For a downward move the profile works with mirrored signs and reports its limits that way,
  // while the boundary positions keep the caller's order.
  EXPECT_EQ(vmax, -1.0);
  EXPECT_EQ(jmax, -10.0);
  double q0, q1;
  ASSERT_EQ(down.getBoundaryPosition(&q0, &q1), QZV_OK);
  EXPECT_EQ(q0, 5.0);
  EXPECT_EQ(q1, 2.0);
  EXPECT_NEAR(eval(down, -0.3).p, eval(down, 0.3).p, 1e-15) << "negative times count by their magnitude";

  DoubleSTrajectory shortMove;
  ASSERT_EQ(shortMove.initialize(0, 1, 0, 0, 2, 1, 1, false), QZV_OK);
  // No cruise phase: from rest to rest over 1 at jerk 1, the quickest profile peaks at an
  // acceleration of 0.5^(1/3) = 0.79, below the limit of 1.
  EXPECT_EQ(shortMove.m_tv, 0.0);
  ASSERT_EQ(shortMove.getConstraints(&vmax, &amax, &jmax), QZV_OK);
  EXPECT_LT(amax, 1.0) << "the acceleration limit was lowered";

  DoubleSTrajectory fast;
  EXPECT_EQ(fast.initialize(0, 1, 3, 0, 2, 1, 1, false), QZV_FAULT);
  EXPECT_FALSE(fast.isReady());
  DoubleSTrajectory bad;
  EXPECT_EQ(bad.initialize(0, 1, 0, 0, 1, 0, 1, false), QZV_FAULT) << "a zero limit is refused, not searched for ever";
  EXPECT_EQ(bad.initialize(0, 1, 0, 0, NAN, 1, 1, false), QZV_FAULT);
  EXPECT_EQ(down.evaluate(0, nullptr, nullptr, nullptr, nullptr), QZV_FAULT);

  DoubleSTrajectory after;
  ASSERT_EQ(after.initialize(0, 2, 0, 0.5, 1, 2, 10, false), QZV_OK);
  // Past its end the profile stands at the target: the speed reads 0, not the end speed 0.5 it
  // arrived with.
  const Sample beyond = eval(after, after.m_duration + 1e-6);
  EXPECT_EQ(beyond.p, 2.0);
  EXPECT_EQ(beyond.v, 0.0);

  ASSERT_EQ(after.createStationaryTrajectory(2.0), QZV_OK);
  EXPECT_EQ(eval(after, 1.0).p, 0.0);
  EXPECT_EQ(eval(after, 1.0).v, 0.0);
}

// Whether a change of speed fits in a distance: where it is said to, the profile is
// made within the limits; where it is not, no profile can be (even at the acceleration
// limit all the way, slowing from vs to 0 needs vs^2 / (2 amax)), and a slow-down beyond
// the jerk limit is refused with the reason.
TEST(DoubleSTrajectory, AChangeOfSpeedIsMadeWhereItFitsInTheDistance) {
  struct Case { double h, vs, ve, amax, jmax; bool fits; };
  const Case cases[] = {
      // jerk only: the speed changes by (v / jmax)^0.5 * v over the distance, 1 at v = 10
      {1, 9.9, 0, 1000, 1000, true},
      {1, 0, 9.9, 1000, 1000, true},
      {1, 10.1, 0, 1000, 1000, false},
      // the acceleration limit reached: 1 at v = 4.4697
      {1, 4.4, 0, 10, 1000, true},
      {1, 0, 4.4, 10, 1000, true},
      {1, 2.0, 4.4, 10, 1000, true},
      {1, 4.4, 4.4, 10, 1000, true},
      {1, 4.55, 0, 10, 1000, false},  // 4.55^2 / 20 = 1.035
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.vs << " to " << c.ve << ", amax " << c.amax);
    // The distance needed is the mean speed times the time of the change. From 4.4 to 0 at amax 10
    // and jmax 1000 that is 2.2 * (4.4 / 10 + 10 / 1000) = 0.99, which fits in 1; from 10.1 on
    // jerk alone it is 10.1 * (10.1 / 1000)^0.5 = 1.015, which does not.
    EXPECT_EQ(DoubleSTrajectory::reachable(c.h, c.vs, c.ve, c.amax, c.jmax), c.fits);
    if (!c.fits) continue;
    // With vmax at the larger boundary speed the profile has no room to overshoot it, and the
    // check below holds it to that.
    const double vmax = std::max(c.vs, c.ve);
    DoubleSTrajectory d;
    ASSERT_EQ(d.initialize(0.0, c.h, c.vs, c.ve, vmax, c.amax, c.jmax, false), QZV_OK);
    checkProfile(d, 0.0, c.h, c.vs, c.ve, vmax, c.amax, c.jmax);
  }
  EXPECT_TRUE(DoubleSTrajectory::reachable(1, 3, 3, 0, 0)) << "a kept speed needs no limit";
  EXPECT_FALSE(DoubleSTrajectory::reachable(1, 0, 1, 0, 1000)) << "a change needs positive limits";
  EXPECT_FALSE(DoubleSTrajectory::reachable(1, 0, 1, NAN, 1000));
  DoubleSTrajectory tooFast;
  EXPECT_EQ(tooFast.initialize(0.0, 1.0, 10.1, 0.0, 10.1, 1000, 1000, false), QZV_FAULT);
  EXPECT_FALSE(tooFast.isReady());
}

// A profile computed where it is made (every piece of a path is one) is made,
// computed and destroyed without an allocation or a lock: only a profile computed
// in the background has a job guard (whose destruction waits for its job).
TEST(DoubleSTrajectory, AProfileComputedInPlaceNeitherAllocatesNorLocks) {
  qzv::test::CycleCounts c;
  double duration = 0.0;
  {
    // The guard opens before the profile and is read after the inner block closes, so construction
    // and destruction are counted with the computation; the assertions stay outside because they
    // may allocate themselves.
    qzv::test::CycleGuard guard;
    {
      DoubleSTrajectory d;
      if (d.initialize(0, 4, 0, 0, 1, 2, 10, false) == QZV_OK) duration = d.m_duration;
    }
    c = guard.counts();
  }
  EXPECT_GT(duration, 4.0);
  EXPECT_EQ(c.allocations, 0u) << c.describe();
  if (qzv::test::CycleGuard::supported()) {
    EXPECT_TRUE(c.clean()) << c.describe();
  }
}

TEST(DoubleSTrajectory, AsyncCreationRunsOnThePool) {
  DoubleSTrajectory d;
  ASSERT_EQ(d.initialize(0, 4, 0, 0, 1, 2, 10, true), QZV_OK);
  // initialize may return before the job has run, so m_duration is read after isReady turns true.
  ASSERT_TRUE(waitFor([&] { return d.isReady(); }));
  EXPECT_GT(d.m_duration, 4.0);
}

TEST(TrajectoryPieces, EvaluateEachKind) {
  DoubleSTrajectory unit;
  ASSERT_EQ(unit.initialize(0, 1, 0, 0, 1, 2, 10, false), QZV_OK);
  LinearSegEndPoints pts{VectorXd::Zero(3), (VectorXd(3) << 1, 2, 2).finished()};
  LinearTrajectory lin(0.0, unit.m_duration, pts, &unit);
  VectorXd p, v, a, j;
  ASSERT_EQ(lin.evaluate(unit.m_duration, &p, &v, &a, &j), QZV_OK);
  EXPECT_TRUE(p.isApprox(pts.endPoint, 1e-9));
  ASSERT_EQ(lin.evaluate(unit.m_duration / 2, &p, &v, &a, nullptr), QZV_OK);
  // The segment from (0, 0, 0) to (1, 2, 2) has length 3, which scales the unit profile's speed.
  EXPECT_NEAR(v.norm(), 3.0 * eval(unit, unit.m_duration / 2).v, 1e-12);
  // The cast picks the position overload, since a bare nullptr would fit the rotation-matrix one
  // as well.
  EXPECT_EQ(lin.evaluate(0.1, static_cast<VectorXd*>(nullptr), &v, &a, nullptr), QZV_FAULT);

  QuinticPolyCoefficients c;
  c.c0 = VectorXd::Zero(1); c.c1 = VectorXd::Ones(1); c.c2 = VectorXd::Zero(1);
  c.c3 = VectorXd::Ones(1); c.c4 = VectorXd::Zero(1); c.c5 = VectorXd::Zero(1);  // u + u^3
  QuinticBezierTrajectory qb(0.0, 0.25, 4.0, c);
  // The parameter runs 4 times as fast as time, so u = 4 * 0.1 = 0.4. Each time derivative brings
  // another factor 4, giving position 0.464, velocity 4 * 1.48 = 5.92, acceleration 16 * 2.4 =
  // 38.4 and jerk 64 * 6 = 384.
  ASSERT_EQ(qb.evaluate(0.1, &p, &v, &a, &j), QZV_OK);
  const double u = 0.4;
  EXPECT_NEAR(p[0], u + u * u * u, 1e-12);
  EXPECT_NEAR(v[0], 4.0 * (1 + 3 * u * u), 1e-12);
  EXPECT_NEAR(a[0], 16.0 * 6 * u, 1e-12);
  EXPECT_NEAR(j[0], 64.0 * 6, 1e-12);

  QzvFrame f;
  f.m_pos << 1, 2, 3;
  StationaryTrajectory st(0.0, 1.0, f);
  ASSERT_EQ(st.evaluate(0.5, &p, &v, &a, nullptr), QZV_OK);
  EXPECT_TRUE(p.isApprox(f.m_pos));
  EXPECT_TRUE(v.isZero());
  Eigen::Matrix3d R;
  ASSERT_EQ(st.evaluate(0.5, &R, &v, &a, nullptr), QZV_OK);
  EXPECT_TRUE(R.isApprox(f.m_rot));

  DoubleSTrajectory angle;
  ASSERT_EQ(angle.initialize(0, 1.0, 0, 0, 1, 2, 10, false), QZV_OK);
  const Eigen::Matrix3d R0 = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
  RotationalDoubleSTrajectory rot(0.0, angle.m_duration * 2, R0, Eigen::Vector3d::UnitZ(), &angle);
  ASSERT_EQ(rot.setTimeScalingFactor(0.5), QZV_OK);
  EXPECT_EQ(rot.setTimeScalingFactor(-1.0), QZV_FAULT);
  // The refused factor -1 leaves the earlier 0.5 in force.
  EXPECT_EQ(rot.timeScale(), 0.5);
  // At factor 0.5 the piece lasts twice as long as the angle profile, so the full 1 rad is reached
  // at its end; halfway through it reads the profile at half its duration, at half the speed.
  ASSERT_EQ(rot.evaluate(angle.m_duration * 2, &R, &v, &a, nullptr), QZV_OK);
  EXPECT_TRUE(R.isApprox(R0 * Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-9));
  ASSERT_EQ(rot.evaluate(angle.m_duration, &R, &v, &a, nullptr), QZV_OK);
  EXPECT_NEAR(v.norm(), 0.5 * eval(angle, angle.m_duration / 2).v, 1e-12);
  // The rotation is applied on the right of R0, so its axis is turned by R0 before it is compared
  // with the angular velocity.
  EXPECT_TRUE(v.normalized().isApprox(R0 * Eigen::Vector3d::UnitZ()));

  BaseTrajectory base(0, 1);
  EXPECT_EQ(base.evaluate(0, &p, &v, &a, nullptr), QZV_FAULT);
}

TEST(TrajectoryPieces, EvaluationAllocatesNothingOnceSized) {
  DoubleSTrajectory unit;
  ASSERT_EQ(unit.initialize(0, 1, 0, 0, 1, 2, 10, false), QZV_OK);
  LinearSegEndPoints pts{VectorXd::Zero(7), VectorXd::Ones(7)};
  LinearTrajectory lin(0.0, unit.m_duration, pts, &unit);
  VectorXd p, v, a, j;
  // This first call sizes the output vectors; inside the counted loop they are reused.
  ASSERT_EQ(lin.evaluate(0.0, &p, &v, &a, &j), QZV_OK);
  bool allOk = true;
  qzv::test::AllocCounter counter;
  for (double t = 0; t < unit.m_duration; t += 0.001) allOk &= lin.evaluate(t, &p, &v, &a, &j) == QZV_OK;
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_TRUE(allOk);
}

TEST(QuinticTrajectoryGenerator, BuildsInTheBackgroundAndSamples) {
  auto sample = [](double t, double p) {
    QzvTrajectoryState s;
    s.time = t;
    s.position = VectorXd::Constant(2, p);
    s.velocity = VectorXd::Zero(2);
    return s;
  };
  QuinticTrajectoryGenerator g;
  QzvTrajectoryState out;
  EXPECT_EQ(g.getState(0.0, &out), QZV_FAULT) << "nothing built yet";
  EXPECT_EQ(g.initialize({sample(0, 0)}), QZV_FAULT);
  ASSERT_EQ(g.initialize({sample(0, 0), sample(1, 1), sample(3, 2)}), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return g.isReady(); }));
  EXPECT_EQ(g.m_duration, 3.0);
  ASSERT_EQ(g.m_curves.size(), 2u);
  // Times before the start fall to the first curve and times after the end to the last; a boundary
  // such as 1.0 belongs to the curve that begins there.
  EXPECT_EQ(g.locateCurve(-0.5), g.m_curves[0].get());
  EXPECT_EQ(g.locateCurve(1.0), g.m_curves[1].get());
  EXPECT_EQ(g.locateCurve(5.0), g.m_curves[1].get());
  ASSERT_EQ(g.getState(5.0, &out), QZV_OK);
  EXPECT_NEAR(out.position[0], 2.0, 1e-12);
  EXPECT_EQ(out.velocity[0], 0.0);
  ASSERT_EQ(g.getState(-0.5, &out), QZV_OK);
  EXPECT_NEAR(out.position[0], 0.0, 1e-12);
  EXPECT_EQ(g.getState(1.0, nullptr), QZV_FAULT);

  // A decreasing time stamp fails in the job; the owner sees the failure instead of waiting for ever.
  ASSERT_EQ(g.initialize({sample(0, 0), sample(2, 1), sample(1, 2)}), QZV_OK);
  ASSERT_TRUE(waitFor([&] { return g.failed(); }));
  EXPECT_FALSE(g.isReady());
  EXPECT_EQ(g.getState(0.5, &out), QZV_FAULT);
}

// An owner's own job builds on its thread; a cycle about to have the curves
// rebuilt marks them stale without freeing anything.
TEST(QuinticTrajectoryGenerator, BuildsOnTheCallingThreadAndIsMarkedStale) {
  auto sample = [](double t, double p) {
    QzvTrajectoryState s;
    s.time = t;
    s.position = VectorXd::Constant(2, p);
    s.velocity = VectorXd::Zero(2);
    return s;
  };
  QuinticTrajectoryGenerator g;
  QzvTrajectoryState out;
  EXPECT_EQ(g.build({sample(0, 0)}), QZV_FAULT);
  ASSERT_EQ(g.build({sample(0, 0), sample(2, 1)}), QZV_OK);
  EXPECT_TRUE(g.isReady());
  EXPECT_EQ(g.m_duration, 2.0);
  ASSERT_EQ(g.getState(2.0, &out), QZV_OK);
  EXPECT_NEAR(out.position[1], 1.0, 1e-12);
  {
    qzv::test::AllocCounter counter;
    g.invalidate();
    EXPECT_EQ(counter.count(), 0u);
  }
  EXPECT_FALSE(g.isReady());
  EXPECT_EQ(g.getState(1.0, &out), QZV_FAULT);
  // The stale curve is still stored: invalidate withdraws readiness and leaves the memory alone.
  EXPECT_EQ(g.m_curves.size(), 1u);
  // Unlike initialize, build does the work before it returns, so the decreasing stamp from 2 to 1
  // comes back as a fault at once.
  EXPECT_EQ(g.build({sample(0, 0), sample(2, 1), sample(1, 2)}), QZV_FAULT);
  EXPECT_TRUE(g.failed());
  EXPECT_FALSE(g.isReady());
}

// Twenty rounds let the destruction meet the job at different stages: waiting, running or done.
// Reaching the end without a crash or a hang is the result.
TEST(QuinticTrajectoryGenerator, DestroyingAGeneratorWithAQueuedJobIsSafe) {
  for (int i = 0; i < 20; ++i) {
    auto g = std::make_unique<QuinticTrajectoryGenerator>();
    std::vector<QzvTrajectoryState> states(50);
    for (int k = 0; k < 50; ++k) {
      states[k].time = k;
      states[k].position = VectorXd::Constant(7, k);
    }
    ASSERT_EQ(g->initialize(states), QZV_OK);
    g.reset();  // the job either finished, is waited for, or will find the generator gone
  }
  SUCCEED();
}
