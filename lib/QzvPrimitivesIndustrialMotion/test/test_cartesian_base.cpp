// The Cartesian move base on its own: entry without a trajectory generator,
// waypoints resolved against the goal listed after them, the default reach
// test counting ten consecutive cycles after the trajectory's duration.
#include <gtest/gtest.h>

#include "CPrimitiveCartesianMoveBase.h"
#include "ControlTestArm.h"
#include "PtMotionTestUtil.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

/// A move with the base's inputs and a fixed target; the generator step optional.
class BareCartesianMove : public CPrimitiveCartesianMoveBase {
public:
  QzvSt execute(const QzvStateSet&, QzvCmdSet*) override { return QZV_OK; }
  QzvSt updateInputParams() override {
    const QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
    if (st != QZV_OK) return st;
    m_waypointCoords.push_back(target);
    return QZV_OK;
  }
  QzvSt configureTrajGenerator(const QzvStateSet& s, QzvCmdSet* c) override {
    return withGenerator ? QZV_OK : CPrimitiveCartesianMoveBase::configureTrajGenerator(s, c);
  }
  QzvSt configureControlTasks(const QzvStateSet&, QzvCmdSet*) override {
    posOriTask()->setGoalPose(m_controller->getDynamics()->m_flangePose);  // hold where the arm is
    return QZV_OK;
  }
  QzvCoordinate target;
  bool withGenerator = true;
};

struct CartesianBaseTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  std::unique_ptr<BareCartesianMove> pt;
  void SetUp() override {
    sim.states.m_objPool = &objects;
    PtConfigParams c = moveConfig("bare", "BARE",
                                  {{"waypoints", ParamType::ARRAY_COORD}, {"preferJntPos", ParamType::VEC_7d}});
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
    pt = sim.make<BareCartesianMove>(c);
    setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  }
};

TEST_F(CartesianBaseTest, AMoveWithoutTrajectoryGeneratorCannotBeEntered) {
  pt->withGenerator = false;
  pt->target.coordType = CoordinateType::WORLD;
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("did not implement configureTrajGenerator in base class"));
  sim.states.m_objPool = nullptr;
  pt->withGenerator = true;
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("Object pool is null"));
}

TEST_F(CartesianBaseTest, WaypointsResolveAgainstTheGoalAndTheReachTestCountsTenCycles) {
  QzvFrame goal = sim.ctl.getDynamics()->m_tcpPose;  // reached from the start: the arm is there
  pt->target.frame = goal;
  pt->target.coordType = CoordinateType::WORLD;
  QzvCoordinate nearGoal;
  nearGoal.frame.m_pos = Eigen::Vector3d(0.0, 0.0, 0.1);
  nearGoal.coordType = CoordinateType::TRAJ;
  nearGoal.coordRef = "GOAL";
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{nearGoal});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_waypointPoses.size(), 3u);
  EXPECT_TRUE(pt->m_waypointPoses[1].m_pos.isApprox(goal * Eigen::Vector3d(0.0, 0.0, 0.1)));
  EXPECT_NEAR(pt->m_preferJntPos[3], ctrltest::q0()[3], 1e-12);
  pt->m_trajDuration = 0.005;
  int cycles = 0;
  while (!pt->m_reachedTarget && cycles < 100) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    ++cycles;
  }
  // Counting starts once 5 ms have passed; the tenth reached cycle sets the flag.
  EXPECT_EQ(cycles, 6 + 10);
  EXPECT_TRUE(pt->m_waypointPoses.empty());
}

}  // namespace
}  // namespace qzv::pttest
