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
  /// With a script: one reference pose of it per cycle (the last one held), handed to the controller.
  QzvSt execute(const QzvStateSet& s, QzvCmdSet*) override {
    if (script.empty()) return QZV_OK;
    m_desiredPose = script[std::min(scriptStep++, script.size() - 1)];
    static const std::vector<double> k_unused;
    return logCtrlInfo(s, k_unused, k_unused, k_unused);
  }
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
  std::vector<QzvFrame> script;
  std::size_t scriptStep = 0;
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

// The waypoint count follows the move's own reference pose: a waypoint counts as
// passed once that reference comes within 1 cm of it, whatever another writer of the
// controller's reference pose (a parallel primitive, a hand-over) leaves there, and
// the controller's reference is the move's own after every cycle of the move.
TEST_F(CartesianBaseTest, CountsWaypointsOnItsOwnReferenceWhateverElseTheControllerHolds) {
  const QzvFrame start = sim.ctl.getDynamics()->m_tcpPose;
  auto at = [&](const Eigen::Vector3d& d) {
    QzvCoordinate c;
    c.frame = start;
    c.frame.m_pos += d;
    c.coordType = CoordinateType::WORLD;
    return c;
  };
  const std::vector<Eigen::Vector3d> corners = {Eigen::Vector3d::Zero(), Eigen::Vector3d(0.05, 0.0, 0.0),
                                                Eigen::Vector3d(0.05, 0.05, 0.0), Eigen::Vector3d(0.0, 0.05, 0.0)};
  pt->target = at(corners[3]);
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{at(corners[1]), at(corners[2])});
  // The reference runs the corners in 2 mm steps.
  for (std::size_t leg = 0; leg + 1 < corners.size(); ++leg) {
    for (int k = 0; k < 25; ++k) {
      QzvFrame f = start;
      f.m_pos += corners[leg] + (corners[leg + 1] - corners[leg]) * (k / 25.0);
      pt->script.push_back(f);
    }
  }
  pt->script.push_back(at(corners[3]).frame);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->m_waypointPoses.size(), 4u);
  QzvFrame elsewhere = start;
  elsewhere.m_pos += Eigen::Vector3d(-0.3, 0.2, 0.1);
  // Independently: the first cycle whose reference is within 1 cm of corner 1, then of corner 2.
  std::size_t expectAt[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    std::size_t k = i == 0 ? 0 : expectAt[0] + 1;
    while ((pt->script[k].m_pos - (start.m_pos + corners[i + 1])).norm() >= 0.01) ++k;
    expectAt[i] = k;
  }
  int prev = 0;
  for (std::size_t cycle = 0; cycle < pt->script.size() + 20; ++cycle) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(sim.ctl.m_refPose.m_pos, pt->m_desiredPose.m_pos);
    sim.ctl.m_refPose = elsewhere;
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.step(), QZV_OK);
    const int index = stateInt(*pt, "waypointIndex");
    const int expected = cycle >= expectAt[1] ? 2 : cycle >= expectAt[0] ? 1 : 0;
    ASSERT_EQ(index, expected) << "cycle " << cycle;
    prev = index;
  }
  // At the goal and not yet reached, the last waypoint before the goal is reported.
  EXPECT_EQ(prev, 2);
  EXPECT_FALSE(pt->m_reachedTarget);
}

}  // namespace
}  // namespace qzv::pttest
