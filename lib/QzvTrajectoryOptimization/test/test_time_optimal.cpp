/*
 * Checks the timing that SimpleTrajectoryGenerator lays over a DifferentiablePath under velocity
 * and acceleration limits. A generator is built from a path, with limits given per axis or taken
 * from the path, and is then sampled by time between 0 and getDuration. isGenerated tells that the
 * timing has finished and isValid that it has not failed, so both matter before the results are
 * used. Timing can also run as a job in the shared TaskPool, and then the destructor has to settle
 * that job before the object goes away.
 */
#include "SimpleTrajectoryGenerator.h"
#include "QzvAllocCounter.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace qzv;

namespace {
Eigen::VectorXd v1(double x) { return Eigen::VectorXd::Constant(1, x); }

// Builds smooth waypoints from sines shifted by 0.9 per joint, with a drift of 0.1 per waypoint.
// Nothing is random, so separate generators can be compared exactly on the same path.
std::vector<Eigen::VectorXd> sevenJointPath(int waypoints) {
  std::vector<Eigen::VectorXd> pts;
  for (int k = 0; k < waypoints; ++k) {
    Eigen::VectorXd q(7);
    for (int j = 0; j < 7; ++j) q[j] = 0.8 * std::sin(0.7 * k + 0.9 * j) + 0.1 * k;
    pts.push_back(q);
  }
  return pts;
}
}  // namespace

TEST(TimeOptimal, StraightLineProfiles) {
  struct Case {
    const char* name;
    Eigen::VectorXd from, to, vmax, amax;
    // The peak is the norm of the joint velocity, which on a straight line is the speed along the
    // path.
    double duration, peakPathVel;
  };
  // In the triangle case the speed peaks at sqrt(4 * 1) = 2 after 2 s and takes 2 s to fall. With
  // two axes the path is 5 long and limited to 1 / 0.8 = 1.25: each 1 s ramp covers 0.625, and the
  // remaining 3.75 takes 3 s.
  const Case cases[] = {
      // One axis of length 4: trapezoid 1 + 3 + 1 s, and a triangle peaking at 2 for a high speed limit.
      {"trapezoid", v1(0), v1(4), v1(1.0), v1(1.0), 5.0, 1.0},
      {"triangle", v1(0), v1(4), v1(10.0), v1(1.0), 4.0, 2.0},
      // Two axes along (0.6, 0.8): the second axis limits the path to 1.25 and 1.25.
      {"two axes", Eigen::Vector2d(0, 0), Eigen::Vector2d(3, 4), Eigen::Vector2d(1, 1), Eigen::Vector2d(1, 1), 5.0, 1.25},
  };
  for (const Case& c : cases) {
    DifferentiablePath path({c.from, c.to}, 0.0L);
    SimpleTrajectoryGenerator gen(path, c.vmax, c.amax, 0.001L);
    ASSERT_TRUE(gen.isValid()) << c.name;
    ASSERT_TRUE(gen.isGenerated());
    const double T = gen.getDuration();
    EXPECT_NEAR(T, c.duration, 0.005) << c.name;
    EXPECT_LT((gen.getPosition(T) - c.to).norm(), 1e-9);
    EXPECT_LT(gen.getVelocity(T).norm(), 1e-9);
    EXPECT_EQ(gen.getAcceleration(T).norm(), 0.0);
    // Acceleration reads as zero at the end and also here, inside the first step of 0.001 s, so
    // the real value is checked later, at 0.5 s.
    EXPECT_EQ(gen.getAcceleration(0.0005).norm(), 0.0);
    double peak = 0;
    for (double t = 0; t <= T; t += 0.01) peak = std::max(peak, gen.getVelocity(t).norm());
    EXPECT_NEAR(peak, c.peakPathVel, 0.01) << c.name;
    // Half a second in: constant path acceleration from rest.
    const double pathAcc = c.peakPathVel == 1.25 ? 1.25 : 1.0;
    EXPECT_NEAR(gen.getAcceleration(0.5).norm(), pathAcc, 1e-3) << c.name;
    // From rest the distance is a * t^2 / 2, so 0.125 * a at 0.5 s, or about 0.156 for 1.25. The
    // shortest ramp lasts 1 s, so the three cases are still accelerating here.
    EXPECT_NEAR((gen.getPosition(0.5) - c.from).norm(), 0.125 * pathAcc, 1e-3) << c.name;
    EXPECT_LT((gen.getPosition(-1.0) - c.from).norm(), 1e-15);  // before the start: the start
  }
}

TEST(TimeOptimal, ZeroLengthPathAndCacheRestart) {
  // Two equal waypoints give a valid profile of zero duration, and later times read as the start
  // point at rest.
  DifferentiablePath still({v1(0.3), v1(0.3)}, 0.0L);
  SimpleTrajectoryGenerator g0(still, v1(1), v1(1), 0.001L);
  EXPECT_TRUE(g0.isValid());
  EXPECT_EQ(g0.getDuration(), 0.0);
  EXPECT_EQ(g0.getPosition(0.2)[0], 0.3);
  EXPECT_EQ(g0.getVelocity(0.2)[0], 0.0);
  EXPECT_EQ(g0.getAcceleration(0.2)[0], 0.0);

  const auto pts = sevenJointPath(4);
  DifferentiablePath path(pts, 0.1L);
  const Eigen::VectorXd vmax = Eigen::VectorXd::Constant(7, 1.5), amax = Eigen::VectorXd::Constant(7, 3.0);
  SimpleTrajectoryGenerator walked(path, vmax, amax, 0.001L);
  // Walking to the end leaves the generator's last lookup late in the profile. The earlier time
  // asked for next must give exactly what a generator that was never sampled gives.
  for (double t = 0; t < walked.getDuration(); t += 0.05) walked.getPosition(t);
  const double t = 0.37 * walked.getDuration();
  SimpleTrajectoryGenerator fresh(path, vmax, amax, 0.001L);
  EXPECT_EQ(walked.getPosition(t), fresh.getPosition(t));
  EXPECT_EQ(walked.getVelocity(t), fresh.getVelocity(t));
}

// A generator timed anew on another path and other limits gives the profile a
// fresh generator gives them; until then it reads as not generated.
TEST(TimeOptimal, RetimedGeneratorMatchesAFreshOne) {
  DifferentiablePath first({v1(0), v1(4)}, 0.0L);
  SimpleTrajectoryGenerator gen(first, v1(1.0), v1(1.0), 0.001L);
  // The old profile is sampled through to its end first, so lookup state surviving the retiming
  // would show up in the comparison below.
  for (double t = 0; t < gen.getDuration(); t += 0.1) gen.getPosition(t);
  gen.invalidate();
  EXPECT_FALSE(gen.isGenerated());
  const auto pts = sevenJointPath(4);
  DifferentiablePath path(pts, 0.1L);
  const Eigen::VectorXd vmax = Eigen::VectorXd::Constant(7, 1.5), amax = Eigen::VectorXd::Constant(7, 3.0);
  // The new path has seven axes where the first had one, so buffers sized for the old path would
  // not fit.
  ASSERT_EQ(gen.retime(path, vmax, amax), QZV_OK);
  ASSERT_TRUE(gen.isGenerated());
  ASSERT_TRUE(gen.isValid());
  SimpleTrajectoryGenerator fresh(path, vmax, amax, 0.001L);
  ASSERT_EQ(gen.getDuration(), fresh.getDuration());
  for (double t = 0; t <= fresh.getDuration(); t += 0.01) {
    ASSERT_EQ(gen.getPosition(t), fresh.getPosition(t)) << t;
    ASSERT_EQ(gen.getVelocity(t), fresh.getVelocity(t)) << t;
    ASSERT_EQ(gen.getAcceleration(t), fresh.getAcceleration(t)) << t;
  }
  // Limits no profile meets: timed, generated and not valid, as a fresh generator.
  EXPECT_NE(gen.retime(path, Eigen::VectorXd::Constant(7, 1.5), Eigen::VectorXd::Zero(7)), QZV_OK);
  EXPECT_TRUE(gen.isGenerated());
  EXPECT_FALSE(gen.isValid());
}

TEST(TimeOptimal, SevenJointPathKeepsLimitsAndEndpoints) {
  const auto pts = sevenJointPath(10);
  DifferentiablePath path(pts, 0.05L);
  Eigen::VectorXd vmax(7), amax(7);
  vmax << 2.0, 2.0, 2.2, 2.2, 2.6, 2.6, 2.6;
  amax << 5, 5, 6, 6, 8, 8, 8;
  SimpleTrajectoryGenerator gen(path, vmax, amax, 0.001L);
  ASSERT_TRUE(gen.isValid());
  const double T = gen.getDuration();
  ASSERT_GT(T, 0.1);
  EXPECT_LT((gen.getPosition(0) - pts.front()).norm(), 1e-9);
  EXPECT_LT((gen.getPosition(T) - pts.back()).norm(), 1e-9);
  // Both are ratios to the axis limit, where 1.0 means exactly at the limit. The acceleration is
  // taken from sampled velocities and not from getAcceleration, so it checks what the motion
  // really does.
  double worstV = 0, worstA = 0;
  Eigen::VectorXd prev = gen.getVelocity(0);
  for (double t = 0.001; t < T; t += 0.001) {
    const Eigen::VectorXd v = gen.getVelocity(t);
    worstV = std::max(worstV, (v.cwiseAbs().array() / vmax.array()).maxCoeff());
    worstA = std::max(worstA, (((v - prev) / 0.001).cwiseAbs().array() / amax.array()).maxCoeff());
    prev = v;
    ASSERT_TRUE(gen.getPosition(t).allFinite());
  }
  EXPECT_LT(worstV, 1.0 + 1e-3);
  EXPECT_LT(worstA, 1.02);  // backward differences over 1 ms across switching points
  // Time-optimal: almost everywhere some axis is at its velocity limit or at
  // its acceleration limit.
  int saturated = 0, samples = 0;
  // The first and last 2 ms are left out, since acceleration can read as zero there without the
  // profile being slow.
  for (double t = 0.002; t < T - 0.002; t += 0.001) {
    const Eigen::VectorXd v = gen.getVelocity(t), a = gen.getAcceleration(t);
    const double rv = (v.cwiseAbs().array() / vmax.array()).maxCoeff();
    const double ra = (a.cwiseAbs().array() / amax.array()).maxCoeff();
    ++samples;
    if (rv > 0.99 || ra > 0.95) ++saturated;
  }
  EXPECT_GT(saturated, 0.97 * samples) << saturated << " of " << samples << ", duration " << T;
}

TEST(TimeOptimal, PathLimitsMode) {
  DifferentiablePath path({v1(0), v1(2), v1(4)}, {1.0L, 2.0L, 2.0L}, {1.0L, 1.0L, 1.0L}, {0.0L, 0.0L});
  // No limits are passed here, so the generator takes them from the path, waypoint by waypoint.
  SimpleTrajectoryGenerator gen(path, 0.001L);
  ASSERT_TRUE(gen.isValid());
  EXPECT_EQ(gen.m_numAxes, 1);
  // First half limited to 1, second to 2.
  double peakFirst = 0, peakSecond = 0;
  for (double t = 0; t < gen.getDuration(); t += 0.002) {
    // With one axis starting at 0, the position equals the distance along the path and the
    // velocity equals the path speed.
    const double s = gen.getPosition(t)[0], v = gen.getVelocity(t)[0];
    (s < 2.0 ? peakFirst : peakSecond) = std::max(s < 2.0 ? peakFirst : peakSecond, v);
  }
  EXPECT_NEAR(peakFirst, 1.0, 1e-3);
  // Entering at speed 1 with 2 left to travel and stopping at the end, acceleration 1 allows at
  // most sqrt(2.5), about 1.58. The limit of 2 is therefore not reached, and 1.3 is enough to show
  // that the first limit was lifted.
  EXPECT_GT(peakSecond, 1.3);
  EXPECT_LT(peakSecond, 2.0 + 1e-3);
  EXPECT_NEAR(gen.getPosition(gen.getDuration())[0], 4.0, 1e-9);
}

TEST(TimeOptimal, SamplingAllocatesNothing) {
  DifferentiablePath path(sevenJointPath(5), 0.1L);
  SimpleTrajectoryGenerator gen(path, Eigen::VectorXd::Constant(7, 1.0), Eigen::VectorXd::Constant(7, 2.0), 0.001L);
  Eigen::VectorXd p(7), v(7), a(7);
  // One call to each getter comes before the counter, so work done on first use is not counted.
  gen.getPosition(0.0, p);
  gen.getVelocity(0.0, v);
  gen.getAcceleration(0.0, a);
  qzv::test::AllocCounter c;
  for (double t = 0.001; t < gen.getDuration() + 0.01; t += 0.001) {
    gen.getPosition(t, p);
    gen.getVelocity(t, v);
    gen.getAcceleration(t, a);
  }
  EXPECT_EQ(c.count(), 0u);
}

TEST(TimeOptimal, BackgroundJobIsCancelledOrAwaitedOnDestruction) {
  PosixThread::setRealtimeEnabled(false);
  TaskPool* pool = Singleton<TaskPool>::instance();
  // The pool is one instance for the whole process, so it may already be running when this test
  // starts.
  if (pool->state() != TaskPool::State::Started) {
    ASSERT_EQ(pool->start(1, 1, 30), QZV_OK);
  }
  DifferentiablePath path(sevenJointPath(6), 0.1L);
  const Eigen::VectorXd vmax = Eigen::VectorXd::Constant(7, 1.0), amax = Eigen::VectorXd::Constant(7, 2.0);

  // Hold the single worker so that the generator's job waits in the queue.
  std::promise<void> release;
  // A shared future can be copied into the job, which a std::function needs; a plain future can
  // only be moved.
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> holding;
  EXPECT_EQ(pool->enqueue([gate, &holding]() { holding.set_value(); gate.wait(); return QZV_OK; }, std::string("hold")), QZV_OK);
  // Waiting until the worker is inside the holding job makes sure that the generator's job queues
  // behind it and cannot start first.
  holding.get_future().wait();
  auto* gen = new SimpleTrajectoryGenerator(path, vmax, amax, 0.001L, true);
  EXPECT_FALSE(gen->isGenerated());
  // A job still waiting reads as valid, so isValid says nothing about the result until isGenerated
  // is true.
  EXPECT_TRUE(gen->isValid());
  // Destroyed before its job started: the job is cancelled and never
  // touches the freed object (the sanitizer build checks).
  delete gen;
  // The worker is released only after the delete. A destructor that waited for the queued job
  // would hang here, so getting this far shows that the job was cancelled.
  release.set_value();

  // Destroyed while the job may be running: the destructor waits for it.
  DifferentiablePath longPath(sevenJointPath(40), 0.05L);
  for (int k = 0; k < 5; ++k) {
    auto* g = new SimpleTrajectoryGenerator(longPath, vmax, amax, 0.001L, true);
    // Delays of 0 to 4 ms vary how far the job has come when the destructor runs. How far that is
    // depends on the machine, so the flag is read but not checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(k));
    const bool finished = g->isGenerated();
    delete g;
    (void)finished;
  }

  SimpleTrajectoryGenerator bg(path, vmax, amax, 0.001L, true);
  while (!bg.isGenerated()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  SimpleTrajectoryGenerator fg(path, vmax, amax, 0.001L);
  EXPECT_TRUE(bg.isValid());
  // The duration is read after isGenerated turned true, and it must match the foreground result
  // exactly because both run the same calculation.
  EXPECT_EQ(bg.getDuration(), fg.getDuration());
}
