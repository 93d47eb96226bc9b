// The mating primitives on the simulated arm pressing on a plane: strokes of
// the slide, rub and raster slide, the force frame, the end of the strokes,
// the safety stops and the hold after them, the workspace check, the manual
// velocity limit, a stroke profile that cannot be built (the primitive fails
// instead of idling), cycles that allocate nothing, and a re-entry while the
// stroke job of the entry before still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "CPrimitiveRasterSlideMating.h"
#include "CPrimitiveRubMating.h"
#include "CPrimitiveSlideMating.h"
#include "CTaskHybridCtrl.h"
#include "MatingTestUtil.h"
#include "PtMotionTestUtil.h"
#include "PtCycleAllocs.h"
#include "PtTestChecks.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

// Runs during static initialisation, ahead of the tests. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

using matetest::HoleSim;
using matetest::MatingInputs;

// Builds a primitive of type T, sets its inputs and enters it. The inputs have to be set first,
// since entry hands a copy of them to the planning job. The primitive is returned even when a
// failing entry was expected.
template <class T>
std::unique_ptr<T> enteredMating(HoleSim& sim, const MatingInputs& in, QzvSt expect = QZV_OK) {
  constexpr bool raster = std::is_same_v<T, CPrimitiveRasterSlideMating>;
  const char* type = raster ? "RASTERSLIDEMATING" : std::is_same_v<T, CPrimitiveRubMating> ? "RUBMATING" : "SLIDEMATING";
  auto pt = sim.make<T>(matetest::matingConfig(type, raster));
  matetest::setMatingInputs(*pt, in, raster);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), expect);
  return pt;
}

/// A rig with the plane 1 mm ahead of the tip along the TCP's Z axis (no opening near).
std::unique_ptr<HoleSim> pressRig() {
  auto sim = std::make_unique<HoleSim>(false, matetest::matingPosture());
  // The opening is moved 0.2 m along both TCP x and y, far beyond the strokes of a few
  // millimetres, so the tip meets plain surface.
  sim->placeHole(Eigen::Vector3d::UnitZ(), 0.001, sim->tcp().m_rot * Eigen::Vector3d(0.2, 0.2, 0.0));
  return sim;
}

// Checks the frame from initCtrlTask: orthonormal, right-handed and with the force direction as
// first column. The length of 2 in one case shows that the input is normalised, and (1,1,1) covers
// a direction off the axes.
TEST(MatingBase, ForceFrameHasTheForceDirectionFirst) {
  struct Case {
    ParamVector3d dir;
  } cases[] = {{ParamVector3d(0, 0, 1)}, {ParamVector3d(0, 0, -2)}, {ParamVector3d(1, 0, 0)}, {ParamVector3d(1, 1, 1)}};
  for (const Case& c : cases) {
    HoleSim sim(false, matetest::matingPosture());
    MatingInputs in;
    in.forceDir = c.dir;
    auto pt = enteredMating<CPrimitiveSlideMating>(sim, in);
    const Eigen::Matrix3d& M = pt->m_hybridTask->m_taskFrame.m_rot;  // the TCP is the flange here
    EXPECT_TRUE((M.transpose() * M).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_NEAR(M.determinant(), 1.0, 1e-12);
    EXPECT_TRUE(M.col(0).isApprox(c.dir.normalized(), 1e-12));
    EXPECT_EQ(pt->m_hybridTask->m_forceSelection, (Vector6d() << 1, 0, 0, 0, 0, 0).finished());
    EXPECT_EQ(pt->m_hybridTask->m_desiredWrench, (Vector6d() << 5, 0, 0, 0, 0, 0).finished());
    if (c.dir.x() == 0 && c.dir.y() == 0) {
      // Along Z the first cross product vanishes and Y takes over: Z x Y is -X for a positive
      // direction and +X for a negative one.
      EXPECT_TRUE(M.col(2).isApprox(Eigen::Vector3d(c.dir.z() > 0 ? -1 : 1, 0, 0), 1e-12));  // built from Y
    }
  }
  // No force direction: no force axis and no goal wrench.
  HoleSim sim(false, matetest::matingPosture());
  MatingInputs in;
  // Zero is a valid input: entry succeeds, the frame falls back to identity and the mating moves
  // without pressing.
  in.forceDir = ParamVector3d::Zero();
  auto pt = enteredMating<CPrimitiveSlideMating>(sim, in);
  EXPECT_EQ(pt->m_hybridTask->m_forceSelection, Vector6d::Zero());
  EXPECT_EQ(pt->m_hybridTask->m_desiredWrench, Vector6d::Zero());
  EXPECT_TRUE(pt->m_hybridTask->m_taskFrame.m_rot.isApprox(Eigen::Matrix3d::Identity()));
}

TEST(MatingBase, NegativeTimesIsFinishedAtOnceAndNothingMoves) {
  auto sim = pressRig();
  MatingInputs in;
  in.times = -1;
  auto pt = enteredMating<CPrimitiveSlideMating>(*sim, in);
  ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  EXPECT_TRUE(matetest::stateOf<bool>(*pt, "matingFinished"));
  const Eigen::Vector3d target = pt->m_targetFrame.m_pos;
  for (int k = 0; k < 50; ++k) ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_targetFrame.m_pos, target);
  // No job was started, so the generator never received a profile.
  EXPECT_FALSE(pt->m_strokeGen.isTrajReady());
  // The raster slide too.
  auto raster = enteredMating<CPrimitiveRasterSlideMating>(*sim, in);
  ASSERT_EQ(sim->cycle(*raster), QZV_OK);
  // The second cycle matters: the raster's checkTermination clears the flag in normal runs and
  // must leave it alone for negative times.
  ASSERT_EQ(sim->cycle(*raster), QZV_OK);
  EXPECT_TRUE(matetest::stateOf<bool>(*raster, "matingFinished"));
}

TEST(SlideMating, StrokesBackAndForthWhilePressingThenFinishes) {
  auto sim = pressRig();
  MatingInputs in;  // 4 mm, once each way, 5 N along TCP Z
  auto pt = enteredMating<CPrimitiveSlideMating>(*sim, in);
  // The stroke is planned before the arm is cycled: the pressing measured below
  // starts at entry, however late the planning job runs.
  ASSERT_TRUE(matetest::waitWithoutCycling([&] { return pt->m_strokeGen.isTrajReady(); }));
  const QzvFrame start = pt->m_startFrame;
  double lo = 0.0, hi = 0.0, forceSum = 0.0;
  int n = 0, k = 0;
  for (; k < 10000 && !pt->m_matingFinished; ++k) {
    ASSERT_EQ(sim->cycle(*pt), QZV_OK);
    // The target offset in the TCP axes at entry. The mating direction is x, so y and z have to
    // stay zero throughout the stroke.
    const Eigen::Vector3d t = start.m_rot.transpose() * (pt->m_targetFrame.m_pos - start.m_pos);
    ASSERT_NEAR(t.y(), 0.0, 1e-12);
    ASSERT_NEAR(t.z(), 0.0, 1e-12);
    lo = std::min(lo, t.x());
    hi = std::max(hi, t.x());
    // The first half second is left out of the mean, because the tip has to cross the 1 mm gap and
    // settle on the plane first.
    if (pt->getTime() - pt->m_matingStartTime > 0.5) {
      forceSum += sim->obv.jnt_wrench_b.head<3>().norm();
      ++n;
    }
  }
  ASSERT_TRUE(pt->m_matingFinished);
  EXPECT_NEAR(hi, 0.004, 1e-6);
  EXPECT_NEAR(lo, -0.004, 1e-6);
  // The end is noticed on the first cycle past the duration, so the elapsed time may be larger by
  // about one cycle.
  EXPECT_NEAR(pt->getTime() - pt->m_matingStartTime, pt->m_strokeGen.totalDuration(), 0.0015);
  ASSERT_GT(n, 0);
  EXPECT_NEAR(forceSum / n, 5.0, 2.0);  // pressed with the mating force while stroking
  EXPECT_EQ(sim->last.kind, holetest::HoleContact::Surface);
  // After the end the flange is held where it is, force control off, and execute does nothing.
  ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_holdApplied);
  EXPECT_EQ(pt->m_hybridTask->m_forceSelection, Vector6d::Zero());
  const QzvFrame held = pt->m_targetFrame;
  for (int j = 0; j < 20; ++j) ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_targetFrame.m_pos, held.m_pos);
}

// With zero times the profile ends at the range and stays there, so the last target shows the full
// reach. The tilted direction loses its part along the force and keeps 1/sqrt(2) of the stroke.
// The one along the force moves nothing, but the mating still has to finish.
TEST(SlideMating, ZeroTimesIsOneStrokeOutAndAMatingDirectionAlongTheForceIsNoStroke) {
  struct Case {
    const char* what;
    ParamVector3d matingDir;
    double reach;  // along the projected direction, TCP x
  } cases[] = {{"one stroke", ParamVector3d(1, 0, 0), 0.004},
               {"tilted direction shortens it", ParamVector3d(1, 0, 1), 0.004 / std::sqrt(2.0)},
               {"along the force", ParamVector3d(0, 0, -1), 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sim = pressRig();
    MatingInputs in;
    in.times = 0;
    in.matingDir = c.matingDir;
    auto pt = enteredMating<CPrimitiveSlideMating>(*sim, in);
    ASSERT_TRUE(matetest::cycleUntil(*sim, *pt, [&] { return pt->m_matingFinished; }));
    const Eigen::Vector3d t = pt->m_startFrame.m_rot.transpose() * (pt->m_targetFrame.m_pos - pt->m_startFrame.m_pos);
    EXPECT_NEAR(t.x(), c.reach, 1e-6);
    EXPECT_NEAR(t.z(), 0.0, 1e-12);
  }
}

TEST(RubMating, TurnsBackAndForthAboutTheMatingAxis) {
  auto sim = pressRig();
  MatingInputs in;
  in.range = 3.0;    // degrees
  in.maxVel = 30.0;  // deg/s
  in.matingDir = ParamVector3d(0, 0, 1);
  auto pt = enteredMating<CPrimitiveRubMating>(*sim, in);
  ASSERT_TRUE(matetest::cycleUntil(*sim, *pt, [&] { return pt->m_strokeGen.isTrajReady(); }));
  // The job converts the slot's copy in place, and m_params is the copy of slot 0, so radians are
  // expected although degrees were set.
  EXPECT_NEAR(pt->m_params.matingRange, 3.0 * M_PI / 180.0, 1e-12);
  double lo = 0.0, hi = 0.0;
  for (int k = 0; k < 10000 && !pt->m_matingFinished; ++k) {
    ASSERT_EQ(sim->cycle(*pt), QZV_OK);
    const Eigen::Matrix3d d = pt->m_startFrame.m_rot.transpose() * pt->m_targetFrame.m_rot;
    // For a turn about Z the first column of d is (cos, sin, 0), so atan2 returns the signed
    // angle. The check of d(2,2) below confirms that the axis really is Z.
    const double angle = std::atan2(d(1, 0), d(0, 0));  // about the TCP's Z
    ASSERT_NEAR(d(2, 2), 1.0, 1e-12);
    lo = std::min(lo, angle);
    hi = std::max(hi, angle);
    // Exact equality is right here, because the rub copies the start position in each cycle and
    // computes nothing.
    ASSERT_EQ(pt->m_targetFrame.m_pos, pt->m_startFrame.m_pos);
  }
  EXPECT_TRUE(pt->m_matingFinished);
  EXPECT_NEAR(hi, 3.0 * M_PI / 180.0, 1e-6);
  EXPECT_NEAR(lo, -3.0 * M_PI / 180.0, 1e-6);
}

TEST(RasterSlideMating, RasterRepeatsAndTheMatingEndsWithARasterStroke) {
  auto sim = pressRig();
  MatingInputs in;
  auto pt = enteredMating<CPrimitiveRasterSlideMating>(*sim, in);
  ASSERT_TRUE(matetest::cycleUntil(*sim, *pt, [&] { return pt->m_rasterStartTime >= 0.0; }));
  const double first = pt->m_rasterStartTime;
  // execute may have set the stroke clock before the raster was ready; equal times prove that it
  // was set again.
  EXPECT_EQ(pt->m_matingStartTime, first);  // the stroke restarts with the raster
  const double tr = pt->m_rasterGen.totalDuration();
  double yMax = 0.0;
  for (int k = 0; k < 20000 && !pt->m_matingFinished; ++k) {
    ASSERT_EQ(sim->cycle(*pt), QZV_OK);
    const Eigen::Vector3d t = pt->m_startFrame.m_rot.transpose() * (pt->m_targetFrame.m_pos - pt->m_startFrame.m_pos);
    yMax = std::max(yMax, t.y());
  }
  ASSERT_TRUE(pt->m_matingFinished);
  // The range is 0.001, and a raster stroke goes out to twice that.
  EXPECT_NEAR(yMax, 0.002, 1e-6);  // 0 -> 2 raster ranges -> 0 along TCP y
  // The raster start moves on by whole durations only, so the distance from the first start
  // divided by one duration must be an integer. At least one repeat shows that the raster was
  // restarted at all.
  const double repeats = (pt->m_rasterStartTime - first) / tr;
  EXPECT_GE(repeats, 1.0);
  EXPECT_NEAR(repeats, std::round(repeats), 1e-6);
  // Ends at the end of a raster stroke, once the slide stroke's time has run out.
  EXPECT_NEAR(pt->getTime() - pt->m_rasterStartTime, tr, 0.0015);
  // The stroke time must already be over at the end; a raster stroke that ends before that leads
  // to a repeat.
  EXPECT_GT(pt->getTime() - pt->m_matingStartTime, pt->m_strokeGen.totalDuration());
}

TEST(RasterSlideMating, RefusesAZeroRasterRange) {
  HoleSim sim(false, matetest::matingPosture());
  MatingInputs in;
  in.rasterRange = 0.0;
  test::clearLog();
  // The refusal comes from updateInputParams and makes the whole entry fail.
  enteredMating<CPrimitiveRasterSlideMating>(sim, in, QZV_FAULT);
  EXPECT_TRUE(test::logContains("raster range should be larger than 0"));
  in.rasterRange = -0.002;  // its size is used
  auto pt = enteredMating<CPrimitiveRasterSlideMating>(sim, in);
  EXPECT_EQ(pt->m_rasterRange, 0.002);
}

TEST(MatingBase, SafetyForceStopsAndTheNextTickHolds) {
  auto sim = pressRig();
  MatingInputs in;
  in.safetyForce = 20.0;
  auto pt = enteredMating<CPrimitiveSlideMating>(*sim, in);
  ASSERT_TRUE(matetest::cycleUntil(*sim, *pt, [&] { return pt->m_strokeGen.isTrajReady(); }));
  // These cycles let the contact settle and show that normal pressing with 5 N stays below the
  // limit of 20 N.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  EXPECT_FALSE(pt->m_terminated);
  test::clearLog();
  // A push of 30 N on the hand exceeds the limit by itself. The observation is refreshed next,
  // since checkTermination reads the force from there.
  sim->hand << 0, 0, 30.0, 0, 0, 0;
  sim->observeHole();
  // execute and checkTermination are called by hand to look at the state between the stop and the
  // hold: the flag is set, but force control is still on.
  ASSERT_EQ(pt->execute(sim->states, &sim->cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim->states, &sim->cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("Mating force reach safety threshold, it's termiated!"));
  EXPECT_FALSE(pt->m_holdApplied);
  EXPECT_EQ(pt->m_hybridTask->m_forceSelection[0], 1.0);
  ASSERT_EQ(sim->step(), QZV_OK);
  ASSERT_EQ(sim->cycle(*pt), QZV_OK);
  // The next full cycle takes the other branch of checkTermination, which clears the force axis
  // and the goal velocities.
  EXPECT_TRUE(pt->m_holdApplied);
  EXPECT_EQ(pt->m_hybridTask->m_forceSelection, Vector6d::Zero());
  EXPECT_EQ(pt->m_hybridTask->m_goalLinVel, Eigen::Vector3d::Zero());
  EXPECT_TRUE(matetest::stateOf<bool>(*pt, "terminated"));
}

// With no plane to meet, force control keeps pushing the arm forward until the distance guard
// stops it. The guard fires only once the limit is passed, so the travel is above 3 mm; the upper
// bound leaves room for overshoot.
TEST(MatingBase, MovingTooFarAlongTheForceStops) {
  HoleSim sim(false, matetest::matingPosture());  // nothing to press on
  MatingInputs in;
  in.maxDis = 0.003;
  auto pt = enteredMating<CPrimitiveSlideMating>(sim, in);
  test::clearLog();
  ASSERT_TRUE(matetest::cycleUntil(sim, *pt, [&] { return pt->m_terminated; }));
  EXPECT_TRUE(test::logContains("Motion distance in force direction reach safety threshold, it's termiated!"));
  const Eigen::Vector3d moved = pt->m_startFrame.m_rot.transpose() * (sim.tcp().m_pos - pt->m_startFrame.m_pos);
  EXPECT_GT(moved.z(), 0.003);
  EXPECT_LT(moved.z(), 0.006);
}

// Only execute is called and the arm never moves, so neither the distance nor the force guard can
// end the run. The band is checked after the stroke is ready, so the loop returns OK until the job
// has planned it.
TEST(MatingBase, OutsideTheWorkspaceBandTheCycleFails) {
  HoleSim sim;  // the stretched start posture
  auto pt = enteredMating<CPrimitiveSlideMating>(sim, MatingInputs{});
  test::clearLog();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  QzvSt st = QZV_OK;
  while (st == QZV_OK && std::chrono::steady_clock::now() < end) {
    st = pt->execute(sim.states, &sim.cmds);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_TRUE(test::logContains("Reach max robot workspace!"));
}

TEST(MatingBase, ManualModeLimitsTheStrokeVelocity) {
  struct Case {
    bool rub;
    double vel;
    double expected;
  } cases[] = {{false, 0.5, 0.25}, {false, 0.1, 0.1}, {true, 60.0, 0.5}};
  for (const Case& c : cases) {
    HoleSim sim(false, matetest::matingPosture());
    // The limits have to be in place before entry, which multiplies them by the scale and copies
    // them into the slot.
    sim.data.manual_tcp_speed_limit = 0.25;
    sim.data.manual_tcp_angular_speed_limit = 0.5;
    sim.data.manual_speed_scale = 1.0;
    sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
    MatingInputs in;
    in.maxVel = c.vel;
    test::clearLog();
    std::unique_ptr<CPrimitiveMatingBase> pt;
    if (c.rub) pt = enteredMating<CPrimitiveRubMating>(sim, in);
    else pt = enteredMating<CPrimitiveSlideMating>(sim, in);
    ASSERT_TRUE(matetest::cycleUntil(sim, *pt, [&] { return pt->m_strokeGen.isTrajReady(); }));
    EXPECT_NEAR(pt->m_params.maxMatingVel, c.expected, 1e-12);
    // The message is expected once when the velocity was cut and not at all otherwise. The rub is
    // compared in rad/s, the unit in which its limit is applied.
    EXPECT_EQ(test::logCount("Limit maximum velocity for manual mode"), c.expected < (c.rub ? c.vel * M_PI / 180 : c.vel) ? 1 : 0);
  }
}

// A velocity of 0 makes the profile impossible. As nothing is cycled before the check, the
// raster's refusal must come from the job itself and not from the test in updateTargetPose.
TEST(MatingBase, AStrokeThatCannotBeBuiltFailsThePrimitive) {
  for (bool raster : {false, true}) {
    HoleSim sim(false, matetest::matingPosture());
    MatingInputs in;
    if (raster) in.maxRasterVel = 0.0;  // the raster profile is refused
    else in.maxVel = 0.0;               // the stroke profile is refused
    std::unique_ptr<CPrimitiveMatingBase> pt;
    if (raster) pt = enteredMating<CPrimitiveRasterSlideMating>(sim, in);
    else pt = enteredMating<CPrimitiveSlideMating>(sim, in);
    test::clearLog();
    // The arm is not cycled until the planning job has given its answer: pressing
    // in free space meanwhile would end the primitive by its distance guard, and
    // that is not what this test is about.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pt->trajectoryFailed() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(pt->trajectoryFailed()) << (raster ? "raster" : "slide");
    EXPECT_EQ(sim.cycle(*pt), QZV_FAULT) << (raster ? "raster" : "slide");
    EXPECT_TRUE(test::logContains("the mating stroke trajectory could not be built"));
    // The failure is lasting: reporting it once does not clear it, and only a new entry does.
    EXPECT_TRUE(pt->trajectoryFailed());
  }
}

// Counts allocations during running strokes for all three kinds: 0 is the slide, 1 the rub and 2
// the raster slide.
TEST(MatingAlloc, StrokeCyclesAllocateNothing) {
  for (int kind = 0; kind < 3; ++kind) {
    auto sim = pressRig();
    MatingInputs in;
    std::unique_ptr<CPrimitiveMatingBase> pt;
    if (kind == 0) pt = enteredMating<CPrimitiveSlideMating>(*sim, in);
    if (kind == 1) {
      in.range = 2.0;
      in.maxVel = 20.0;
      pt = enteredMating<CPrimitiveRubMating>(*sim, in);
    }
    if (kind == 2) pt = enteredMating<CPrimitiveRasterSlideMating>(*sim, in);
    auto* raster = dynamic_cast<CPrimitiveRasterSlideMating*>(pt.get());
    // Counting begins only after the strokes have started, for the raster slide also after the
    // joint restart of both clocks, so that the waiting phase is not measured.
    ASSERT_TRUE(matetest::cycleUntil(*sim, *pt, [&] {
      return pt->m_matingStartTime >= 0.0 && (raster == nullptr || raster->m_rasterStartTime >= 0.0);
    }));
    std::size_t allocs = 0;
    for (int k = 0; k < 500; ++k) {
      // A fatal assertion inside the helper returns only from the helper. This wrapper makes it
      // end the test as well.
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(*sim, *pt, &allocs));
      ASSERT_EQ(sim->step(), QZV_OK);
    }
    // If the strokes had ended early, part of the cycles would have measured an idle primitive and
    // the zero count would prove little.
    EXPECT_FALSE(pt->m_matingFinished);
    EXPECT_EQ(allocs, 0u) << kind;
  }
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

/// A mating whose first stroke job is held running until released (or, should an
/// entry wait for it, until a watchdog lets it go after 10 s).
template <class Base>
class HeldStrokeJob : public Base {
public:
  // The job sets the counters and the test reads them from another thread, while release goes the
  // other way, so all three are atomic.
  std::atomic<bool> release{false};
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  ~HeldStrokeJob() override {
    // The held job is let go before stop; otherwise stop could have to wait for it until the
    // watchdog time is over.
    release.store(true);
    this->m_job.stop();  // no job runs in this class once it is gone
  }

protected:
  QzvSt buildStrokes(typename Base::StrokeSlot& slot, bool manualMode) override {
    // fetch_add returns the old value, so only the first job sees 0 and is held. Later jobs go
    // straight on to build their strokes.
    if (started.fetch_add(1) == 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QzvSt st = Base::buildStrokes(slot, manualMode);
    // Counted after the real builder has returned, so a value of 0 means that no job has got
    // through its planning.
    finished.fetch_add(1);
    return st;
  }
};

// Enters, keeps that entry's job running, enters again with other inputs and checks that the
// second entry neither waits nor allocates and then runs its own stroke.
template <class T>
void reenterWhileTheStrokeJobRuns(bool rub, bool raster) {
  auto sim = pressRig();
  const char* type = raster ? "RASTERSLIDEMATING" : rub ? "RUBMATING" : "SLIDEMATING";
  auto pt = sim->make<HeldStrokeJob<T>>(matetest::matingConfig(type, raster));
  MatingInputs first, later;
  // The two entries differ in range, so the amplitude measured later tells whose profile was run.
  if (rub) {
    first.range = 3.0;  // degrees
    first.maxVel = later.maxVel = 30.0;
    first.matingDir = later.matingDir = ParamVector3d(0, 0, 1);
    later.range = 1.5;
  } else {
    first.range = 0.004;
    later.range = 0.002;
    later.rasterRange = 0.0015;
  }
  matetest::setMatingInputs(*pt, first, raster);
  ASSERT_EQ(pt->enter(sim->states, &sim->cmds), QZV_OK);
  // The first job must really be inside the builder. If it were still in the queue, the cancel of
  // the second entry might simply remove it and nothing would overlap.
  ASSERT_TRUE(test::waitUntil([&] { return pt->started.load() == 1; }, std::chrono::seconds(30)));
  matetest::setMatingInputs(*pt, later, raster);
  test::CycleCounts counts;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(*sim, *pt, &counts));
  // A second entry that waited for the first job would find it finished here.
  EXPECT_EQ(pt->finished.load(), 0);  // the earlier job was still running all along
  pt->release.store(true);
  EXPECT_EQ(counts.allocations, 0u) << counts.describe();
  // The fuller check counts only where the guard is supported; the allocation count above is
  // checked in both cases.
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
  // The earlier job ends first; what the later entry runs is its own inputs' stroke.
  ASSERT_TRUE(test::waitUntil([&] { return pt->finished.load() >= 1; }, std::chrono::seconds(30)));
  double lo = 0.0, hi = 0.0, yMax = 0.0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Cycles and real time are both limited, so a primitive that never finishes fails the test
  // instead of hanging it.
  for (int k = 0; k < 30000 && !pt->m_matingFinished && std::chrono::steady_clock::now() < end; ++k) {
    ASSERT_EQ(sim->cycle(*pt), QZV_OK);
    // The pause gives the planning job real time. Once the strokes run it is no longer needed.
    if (pt->m_matingStartTime < 0.0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (rub) {
      const Eigen::Matrix3d d = pt->m_startFrame.m_rot.transpose() * pt->m_targetFrame.m_rot;
      const double angle = std::atan2(d(1, 0), d(0, 0));
      lo = std::min(lo, angle);
      hi = std::max(hi, angle);
    } else {
      const Eigen::Vector3d t = pt->m_startFrame.m_rot.transpose() * (pt->m_targetFrame.m_pos - pt->m_startFrame.m_pos);
      lo = std::min(lo, t.x());
      hi = std::max(hi, t.x());
      yMax = std::max(yMax, t.y());
    }
  }
  ASSERT_TRUE(pt->m_matingFinished);
  ASSERT_FALSE(pt->trajectoryFailed());
  // Both jobs ran to their end, so the earlier one also wrote its results, and the later entry was
  // not disturbed by them.
  EXPECT_EQ(pt->finished.load(), 2);
  // The size of the second entry's range. A mix-up of the slots would show the first one's 3
  // degrees or 4 mm.
  const double range = rub ? 1.5 * M_PI / 180.0 : 0.002;
  EXPECT_NEAR(hi, range, 1e-6);
  EXPECT_NEAR(lo, -range, 1e-6);
  if (raster) {
    EXPECT_NEAR(yMax, 0.003, 1e-6);  // 0 -> 2 of the later raster ranges -> 0
  }
}

TEST(MatingBase, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  {
    SCOPED_TRACE("slide");
    reenterWhileTheStrokeJobRuns<CPrimitiveSlideMating>(false, false);
  }
  {
    SCOPED_TRACE("rub");
    reenterWhileTheStrokeJobRuns<CPrimitiveRubMating>(true, false);
  }
  {
    SCOPED_TRACE("raster slide");
    reenterWhileTheStrokeJobRuns<CPrimitiveRasterSlideMating>(false, true);
  }
}

// Entry must name the task it lacks. In the configuration the hybrid task is at index 0 and the
// posture task at index 1.
TEST(MatingBase, EntryNeedsBothTasks) {
  for (int missing = 0; missing < 2; ++missing) {
    HoleSim sim(false, matetest::matingPosture());
    PtConfigParams cfg = matetest::matingConfig("SLIDEMATING");
    // Renaming keeps the task in the list but makes the lookup by its expected name fail.
    cfg.m_taskParams[missing].name = "Other";
    auto pt = sim.make<CPrimitiveSlideMating>(cfg);
    matetest::setMatingInputs(*pt, MatingInputs{});
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(missing == 0 ? "HybridCtrl" : "PostureControl"));
  }
}

TEST(MatingBase, VelocitiesFollowTheSpeedScale) {
  HoleSim sim(false, matetest::matingPosture());
  auto pt = sim.make<CPrimitiveRasterSlideMating>(matetest::matingConfig("RASTERSLIDEMATING", true));
  matetest::setMatingInputs(*pt, MatingInputs{}, true);
  // The scale has to be set before entry, because the velocities are multiplied by it while the
  // inputs are read: 0.02 * 0.5 = 0.01 for both.
  pt->handVelocityScale(0.5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Outside manual mode the slide job does not write this velocity, so it can be compared without
  // waiting for the job.
  EXPECT_DOUBLE_EQ(pt->m_params.maxMatingVel, 0.01);
  EXPECT_DOUBLE_EQ(pt->m_maxRasterVel, 0.01);
}

}  // namespace
}  // namespace qzv
