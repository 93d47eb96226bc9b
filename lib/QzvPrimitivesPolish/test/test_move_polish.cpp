// MovePolish and MovePolishCOP: the trajectories prepared at preload, blend
// zones (ZFine included), the speed and force scales, the reversed path, the
// first waypoint resolved in its own frame, file names kept inside the
// trajectory folder, the contact force held along the path against a plane,
// the reduced-speed trajectory in the manual states and the allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveMovePolish.h"
#include "PolishTestUtil.h"
#include "PtCycleAllocs.h"

namespace qzv::polishtest {
namespace {

// The initialiser runs before main(), so the environment is registered before the tests start.
// GoogleTest takes ownership of the pointer, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// T selects the configuration as well as the class. For the COP variant the caller still has to
// set "copAxis" and "goalCop", which are not filled in here.
template <class T = CPrimitiveMovePolish>
std::unique_ptr<T> makeMove(PolishRig& rig, const std::string& file, double forceScale = 1.0, double velScale = 1.0,
                            bool reverse = false) {
  auto pt = rig.sim.make<T>(movePolishConfig(std::is_same_v<T, CPrimitiveMovePolishCOP>));
  setIn(*pt, "fileName", file);
  // Only the tool's z axis is force controlled; the other five follow the trajectory.
  setIn(*pt, "forceAxis", ParamVector6d(0, 0, 1, 0, 0, 0));
  setIn(*pt, "frictionViscousCoeff", 0.0);
  setIn(*pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
  setIn(*pt, "forceScale", forceScale);
  setIn(*pt, "velocityScale", velScale);
  setIn(*pt, "reverseTrajectory", reverse);
  QzvCoordinate none;
  none.coordType = CoordinateType::WORLD;
  setIn(*pt, "trajectoryOffset", none);
  setIn(*pt, "stepMode", 0);
  return pt;
}

// The number after Z is a radius in millimetres, returned in metres: Z10 gives 0.01. A missing,
// non-numeric or negative number is refused.
TEST(MovePolish, BlendZonesGiveTheirRadius) {
  const struct {
    const char* zone;
    bool ok;
    double radius;
  } cases[] = {{"Z10", true, 0.01}, {"Z5", true, 0.005}, {"Z0", true, 0.0}, {"ZFine", true, 0.0},
               {"Zabc", false, 0}, {"Z", false, 0},       {"Z-3", false, 0}};
  for (const auto& c : cases) {
    // Starting from -1 makes the check fail if the call reports success without writing a radius.
    double r = -1.0;
    const QzvSt st = CPrimitiveMovePolish::blendRadius(c.zone, &r);
    EXPECT_EQ(st == QZV_OK, c.ok) << c.zone;
    if (c.ok) {
      EXPECT_NEAR(r, c.radius, 1e-15) << c.zone;
    }
  }
}

// Calls the preparation steps directly, without enter(), so the results can be compared with the
// file's numbers before any motion.
TEST(MovePolish, ScalesReverseAndTheFirstWaypointInItsOwnFrame) {
  PolishRig rig;
  struct Named {
    std::string name;
    QzvFrame poseWrd;
  } obj{"table", QzvFrame()};
  // Only the position is set, so resolving a waypoint in this object comes down to adding (0.01,
  // -0.02, 0.03), which the checks below rely on.
  obj.poseWrd.m_pos = Eigen::Vector3d(0.01, -0.02, 0.03);
  ASSERT_EQ(rig.objects.createObjectFromParams(obj), QZV_OK);
  std::vector<FilePoint> pts = {rig.point(0, 0, 0, 10), rig.point(0.01, 0, 0, 10), rig.point(0.02, 0, 0, 10),
                                rig.point(0.03, 0, 0, 10)};
  const double speeds[] = {0.1, 0.2, 0.3, 0.4};
  for (int i = 0; i < 4; ++i) pts[i].velocity = speeds[i];
  pts[0].type = CoordinateType::OBJ;  // the first waypoint relative to the object
  pts[0].ref = "table";
  pts[3].zone = "ZFine";
  rig.writeFile("m.traj", pts);
  auto pt = makeMove(rig, "m.traj", 2.0, 0.5);
  // enter() is not called here, so the pool needed to look up "table" is set by hand.
  pt->m_objPool = &rig.objects;
  ASSERT_EQ(pt->updateInputParams(), QZV_OK);
  ASSERT_EQ(pt->configureWaypoints(rig.sim.states, nullptr), QZV_OK);
  // The velocity scale gives 0.1 * 0.5 = 0.05 and the force scale 10 * 2 = 20.
  EXPECT_NEAR(pt->m_speeds[0], 0.05, 1e-12);
  EXPECT_NEAR(pt->m_wrenches[0][2], 20.0, 1e-12);
  EXPECT_EQ(pt->m_blendRadii[3], 0.0);
  EXPECT_NEAR((pt->m_waypointsWrd[0].m_pos - (pts[0].pos + obj.poseWrd.m_pos)).norm(), 0.0, 1e-5);
  // The second waypoint is in world coordinates and must not pick up the first one's object
  // offset.
  EXPECT_NEAR((pt->m_waypointsWrd[1].m_pos - pts[1].pos).norm(), 0.0, 1e-5);

  auto rev = makeMove(rig, "m.traj", 1.0, 1.0, true);
  rev->m_objPool = &rig.objects;
  ASSERT_EQ(rev->updateInputParams(), QZV_OK);
  ASSERT_EQ(rev->configureWaypoints(rig.sim.states, nullptr), QZV_OK);
  // A waypoint's speed belongs to the segment that leads to it. Reversed, the path runs P3, P2,
  // P1, P0 and its segments keep 0.4, 0.3 and 0.2. The new first waypoint has no segment before it
  // and repeats 0.4, so the file's 0.1 is not used.
  const double expect[] = {0.4, 0.4, 0.3, 0.2};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rev->m_speeds[i], expect[i], 1e-12) << i;
  EXPECT_NEAR((rev->m_waypointsWrd[0].m_pos - pts[3].pos).norm(), 0.0, 1e-5);
  // The file's first waypoint is now the goal and is still resolved in the table's frame.
  EXPECT_NEAR((rev->m_goalPose.m_pos - (pts[0].pos + obj.poseWrd.m_pos)).norm(), 0.0, 1e-5);

  // A path leading out of the folder, an absolute path and a missing file all pass
  // updateInputParams() and are refused only when the waypoints are configured.
  for (const char* name : {"../../outside.traj", "/etc/hosts", "missing.traj"}) {
    auto bad = makeMove(rig, name);
    ASSERT_EQ(bad->updateInputParams(), QZV_OK);
    EXPECT_EQ(bad->configureWaypoints(rig.sim.states, nullptr), QZV_FAULT) << name;
  }
}

TEST(MovePolish, PreloadedPathKeepsItsContactForceAgainstThePlane) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    PolishRig rig;
    // Must be set before enter(), since the choice between the normal and the reduced trajectory
    // is checked right after it.
    if (manual) rig.sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
    rig.sim.data.manual_tcp_speed_limit = 0.04;  // reduced trajectory at 0.02 m/s
    std::vector<FilePoint> pts = {rig.point(0, 0, 0.001, -10), rig.point(0.04, 0, 0.001, -10),
                                  rig.point(0.04, 0.03, 0.001, -10)};
    rig.writeFile("m.traj", pts);
    auto pt = makeMove(rig, "m.traj");
    ASSERT_EQ(pt->preloadTraj(), QZV_OK);
    ParamVector6d axesOut;
    ASSERT_EQ(pt->m_outputParams.getData("forceAxisOut", &axesOut), QZV_OK);
    EXPECT_EQ(axesOut, ParamVector6d(0, 0, 1, 0, 0, 0));
    ASSERT_TRUE(pt->trajectoriesReady());
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_activeTraj, manual ? pt->m_trajReduced.get() : pt->m_trajNormal.get());
    int samples = 0, inContact = 0;
    double worst = 0.0;
    bool reached = false;
    // The path is about 70 mm long. At the reduced 0.02 m/s that takes some 3.5 s, or 3500 cycles
    // of 1 ms, so 6000 leaves room for the ramps.
    for (int k = 0; k < 6000 && !reached; ++k) {
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      reached = cptest::stateOf<bool>(*pt, "reachedTarget");
      // The tool starts 1 mm off the plane; the first second, in which it makes contact and the
      // force settles, is left out of the statistics.
      if (k < 1000) continue;
      ++samples;
      const double f = rig.contactForce();
      if (f > 1.0) ++inContact;
      worst = std::max(worst, std::fabs(f - 10.0));
      EXPECT_EQ(pt->m_commandedWrench[0], 0.0);  // motion axes get no force goal
    }
    // The whole trajectory ran and the tool ends on the plane at the last waypoint.
    EXPECT_GE(pt->m_sampleTime, pt->m_trajDuration);
    // The part of the error along the tool's z axis is removed before the comparison, because that
    // axis follows the force and not the position.
    const Eigen::Vector3d e = rig.sim.tcp().m_pos - pts[2].pos;
    const Eigen::Vector3d z = rig.start.m_rot.col(2);
    EXPECT_LT((e - e.dot(z) * z).norm(), 0.003);
    EXPECT_EQ(inContact, samples);
    EXPECT_LT(worst, 3.0);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

TEST(MovePolish, CycleAllocatesNothing) {
  PolishRig rig;
  rig.writeFile("m.traj", {rig.point(0, 0, 0.001, -10), rig.point(0.04, 0, 0.001, -10)});
  auto pt = makeMove(rig, "m.traj");
  ASSERT_EQ(pt->preloadTraj(), QZV_OK);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  // One cycle runs before counting starts, so work done only in the first cycle does not enter the
  // count.
  ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 500; ++k) {
    // Only execute() is counted; the simulation step below stays outside, so its own allocations
    // do not matter.
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(rig.sim, *pt, &allocs));
    ASSERT_EQ(rig.sim.step(), QZV_OK);
  }
  EXPECT_EQ(allocs, 0u);
  EXPECT_GT(pt->m_sampleTime, 0.4);  // the trajectory ran meanwhile
}

TEST(MovePolishCOP, NeedsAForceSensorAndPressesThroughTheCopTask) {
  for (bool sensor : {false, true}) {
    PolishRig rig(sensor);
    // Set for both rigs, so the refusal below comes from the absent sensor and not from its
    // calibration state.
    rig.sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
    rig.writeFile("m.traj", {rig.point(0, 0, 0.001, -10), rig.point(0.03, 0, 0.001, -10)});
    auto pt = makeMove<CPrimitiveMovePolishCOP>(rig, "m.traj");
    setIn(*pt, "copAxis", ParamVector6i(0, 0, 0, 1, 1, 0));
    setIn(*pt, "goalCop", ParamVector3d(0, 0, 0));
    ASSERT_EQ(pt->preloadTraj(), QZV_OK);
    // Preloading succeeds without a sensor; the refusal comes at enter(). That case then skips
    // exit(), as the primitive was never entered.
    const QzvSt st = pt->enter(rig.sim.states, &rig.sim.cmds);
    if (!sensor) {
      EXPECT_EQ(st, QZV_FAULT);
      continue;
    }
    ASSERT_EQ(st, QZV_OK);
    ASSERT_NE(pt->m_copTask, nullptr);
    // Both pointers must refer to one task object, so that goals set through the general task
    // reach the COP task.
    EXPECT_EQ(static_cast<CTaskUnifiedMotionForce*>(pt->m_copTask), pt->m_unifiedTask);
    EXPECT_EQ(pt->m_copTask->m_copAxis, CTaskUnifiedMotionForce::Vector6i(0, 0, 0, 1, 1, 0));
    int samples = 0, inContact = 0;
    double sum = 0.0;
    // The loop does not stop at the target: 30 mm at 0.03 m/s takes little more than 1 s, so the
    // force is also checked while the tool rests at the end of the path.
    for (int k = 0; k < 3000; ++k) {
      ASSERT_EQ(rig.sim.cycle(*pt), QZV_OK);
      if (k < 1000) continue;
      ++samples;
      sum += rig.contactForce();
      if (rig.contactForce() > 1.0) ++inContact;
    }
    EXPECT_NEAR(pt->m_commandedWrench[2], -10.0, 1e-9);
    EXPECT_EQ(inContact, samples);
    EXPECT_NEAR(sum / samples, 10.0, 2.5);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

}  // namespace
}  // namespace qzv::polishtest
