// MotionPlanning on the simulated arm with a fake planner: goal candidates by
// inverse kinematics, the planning request until a feasible answer, the
// planned path run as a MoveJ trajectory, the collision watch, the refusals
// and the allocation-free cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CPrimitiveMotionPlanning.h"
#include "IndustrialMotionTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct MotionPlanningTest : ArmCartMoveTest<CPrimitiveMotionPlanning> {
  ParamSet ai;
  QzvMotionPlanRequest request;
  QzvMotionPlanResult answer;
  void SetUp() override {
    sim.states.m_motionPlanResult = &answer;
    sim.cmds.m_motionPlanRequest = &request;
    ASSERT_EQ(ai.addParams(ParamType::INT, "timeIndex"), QZV_OK);
    sim.cmds.m_aiCmds = &ai;
    sim.obv.tau_ext = Eigen::VectorXd::Zero(7);
    pt = sim.make<CPrimitiveMotionPlanning>(motionPlanningConfig());
    pt->setParamPool(&params);
  }
  void inputs(const QzvFrame& target, bool enableAI = false, int level = 2, double maxTorque = 30.0) {
    setInput(*pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
    setInput(*pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
    setInput(*pt, "targetTolLevel", level);
    setInput(*pt, "objectName", std::string("box"));
    setInput(*pt, "targetPose", coordOf(target));
    setInput(*pt, "enableAI", enableAI);
    setInput(*pt, "planningDuration", 1.5);
    setInput(*pt, "enableReplanning", true);
    setInput(*pt, "maximumExternalTorque", maxTorque);
    setInput(*pt, "minObstacleDistance", 0.05);
    setInput(*pt, "maxCartesianVelocity", 0.3);
  }
  Eigen::VectorXd goalJoints() const {
    Eigen::VectorXd q = ctrltest::q0();
    q[0] += 0.3;
    q[3] += 0.2;
    return q;
  }
  // Enters and cycles until the goals are computed.
  void enterAndPlan() {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->goalsReady(); }));
  }
};

TEST_F(MotionPlanningTest, RequestsAPlanUntilFeasibleThenRunsThePlannedPathToTheTarget) {
  const Eigen::VectorXd q1 = goalJoints();
  const QzvFrame target = tcpAt(q1);
  inputs(target);
  enterAndPlan();
  ASSERT_GE(pt->goalCandidates().size(), 100u);
  for (const Eigen::VectorXd& q : pt->goalCandidates()) ASSERT_LT((tcpAt(q).m_pos - target.m_pos).norm(), 1e-3);
  // No answer yet: the request asks for planning with the candidates; the arm holds.
  const Eigen::VectorXd start = sim.io.sensor.joint_positions;
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(request.enable_planning);
  EXPECT_EQ(request.goal_jnt_pos.size(), pt->goalCandidates().size());
  EXPECT_DOUBLE_EQ(request.plan_duration, 1.5);
  EXPECT_DOUBLE_EQ(request.min_obstacle_distance, 0.05);
  EXPECT_TRUE(request.enable_replanning);
  int timeIndex = -1;
  ASSERT_EQ(ai.getData("timeIndex", &timeIndex), QZV_OK);
  EXPECT_EQ(timeIndex, static_cast<int>(sim.io.sensor.servo_cycle) - 1);  // written before the plant counted on
  EXPECT_LT((sim.io.sensor.joint_positions - start).norm(), 1e-3);
  // The planner answers with a path through a midpoint to the planned goal.
  answer.feasible = true;
  answer.jnt_pos = {start, 0.5 * (start + q1), q1};
  // The path's trajectory is built by a job in real time: the cycles count only once it is there.
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_TRUE(stateFlag(*pt, "feasible"));
  EXPECT_FALSE(stateFlag(*pt, "collision"));
  EXPECT_FALSE(request.enable_planning);
  EXPECT_TRUE(request.goal_jnt_pos.empty());
  EXPECT_LT((sim.io.sensor.joint_positions - q1).norm(), 2 * 0.1 * k_deg * 7);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - target.m_pos).norm(), 2e-3);
  // Entered again after the run that took the planned path: the entry holds the start
  // without dropping (freeing) a point of that path.
  test::CycleCounts again;
  {
    CyclicReportScope cyclic;  // as on the control thread: a slow queuing's warning does not wait for the log
    test::CycleGuard guard;
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    again = guard.counts();
  }
  EXPECT_EQ(again.allocations, 0u) << again.describe();
}

// The planner request and the AI command are the cycle's records (the robot's
// command set, read while the cycle runs): the goal job only reports its candidates,
// and the cycle after that report hands them over, asking for a plan.
TEST_F(MotionPlanningTest, TheGoalJobLeavesThePlannerRequestToTheCycle) {
  inputs(tcpAt(goalJoints()));
  const int untouched = -7;
  ASSERT_EQ(ai.setData("timeIndex", &untouched), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // No cycle meanwhile: only the job could write the records.
  ASSERT_TRUE(test::waitUntil([&] { return pt->goalsReady(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(request.goal_jnt_pos.empty());
  EXPECT_FALSE(request.enable_planning);
  int timeIndex = 0;
  ASSERT_EQ(ai.getData("timeIndex", &timeIndex), QZV_OK);
  EXPECT_EQ(timeIndex, untouched);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(request.enable_planning);
  EXPECT_EQ(request.goal_jnt_pos.size(), pt->goalCandidates().size());
  ASSERT_EQ(ai.getData("timeIndex", &timeIndex), QZV_OK);
  EXPECT_EQ(timeIndex, static_cast<int>(sim.io.sensor.servo_cycle) - 1);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

// The planner request is a record of the robot's command set: whatever its storage
// held (nothing yet, vectors of other sizes, an earlier run's goals), the cycle that
// hands this run's goals and start over and the cycle that takes the goals back once
// the planner has answered neither allocate nor lock, and the request carries
// exactly this run's goal candidates and the arm's measured joints.
TEST_F(MotionPlanningTest, ThePlannerRequestIsFilledWithoutAllocatingWhateverItsRecordHeld) {
  const Eigen::VectorXd q1 = goalJoints();
  const QzvFrame target = tcpAt(q1);
  struct Case {
    const char* what;
    Eigen::Index startSize;
    std::vector<Eigen::VectorXd> goals;
  };
  const Case cases[] = {
      {"an empty record", 0, {}},
      {"vectors of other sizes", 3, std::vector<Eigen::VectorXd>(5, Eigen::VectorXd::Zero(2))},
      {"an earlier run's goals of the arm's size", 7, std::vector<Eigen::VectorXd>(100, Eigen::VectorXd::Ones(7))},
      {"more goals than this run's", 7, std::vector<Eigen::VectorXd>(250, Eigen::VectorXd::Zero(7))},
  };
  inputs(target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer.feasible = false;
    answer.jnt_pos.clear();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // No cycle meanwhile: the next one hands the goals over.
    ASSERT_TRUE(test::waitUntil([&] { return pt->goalsReady(); }, std::chrono::seconds(60)));
    request.start_jnt_pos = Eigen::VectorXd::Zero(c.startSize);
    request.goal_jnt_pos = c.goals;
    test::CycleCounts handOver, takeBack;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      handOver = guard.counts();
    }
    EXPECT_TRUE(request.enable_planning);
    EXPECT_TRUE(request.start_jnt_pos == sim.io.sensor.joint_positions);
    ASSERT_EQ(request.goal_jnt_pos.size(), 100u);
    EXPECT_TRUE(request.goal_jnt_pos == pt->goalCandidates());
    for (const Eigen::VectorXd& g : request.goal_jnt_pos) ASSERT_LT((tcpAt(g).m_pos - target.m_pos).norm(), 1e-3);
    const Eigen::VectorXd start = sim.io.sensor.joint_positions;
    answer.feasible = true;
    answer.jnt_pos = {start, 0.5 * (start + q1), q1};
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      takeBack = guard.counts();
    }
    EXPECT_FALSE(request.enable_planning);
    EXPECT_TRUE(request.goal_jnt_pos.empty());
    EXPECT_TRUE(pt->m_pathTaken);
    EXPECT_EQ(handOver.allocations, 0u) << handOver.describe();
    EXPECT_EQ(takeBack.allocations, 0u) << takeBack.describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(handOver.clean()) << handOver.describe();
      EXPECT_TRUE(takeBack.clean()) << takeBack.describe();
    }
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
}

TEST_F(MotionPlanningTest, ObjectPosesGiveAHundredCandidatesEachInPoseOrder) {
  QzvObjState s;
  s.m_objName = "box";
  Eigen::VectorXd q = goalJoints();
  std::vector<QzvFrame> poses;
  for (int i = 0; i < 3; ++i) {
    q[1] += 0.1;
    poses.push_back(tcpAt(q));
    QzvObjMetaData m;
    m.m_objPose = poses.back();
    s.m_objMetaData.push_back(m);
  }
  ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  inputs(QzvFrame(), true);
  enterAndPlan();
  ASSERT_GE(pt->goalCandidates().size(), 300u);
  for (std::size_t k = 0; k < 300; ++k)
    ASSERT_LT((tcpAt(pt->goalCandidates()[k]).m_pos - poses[k / 100].m_pos).norm(), 1e-3) << k;
}

// A re-entry while the goal job of the entry before still solves takes no
// lock, waits for nothing and allocates nothing: that job reports into a slot
// of its own, never to the later run, whose own goals are the ones planned
// with and reached. The earlier job runs for long: a hundred candidates for
// each of many object poses.
TEST_F(MotionPlanningTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  QzvObjState s;
  s.m_objName = "box";
  Eigen::VectorXd q = goalJoints();
  for (int i = 0; i < 40; ++i) {
    q[1] += 0.005;
    QzvObjMetaData m;
    m.m_objPose = tcpAt(q);
    s.m_objMetaData.push_back(m);
  }
  ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  inputs(QzvFrame(), true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Give the long job time to start (the judgement below does not depend on it).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Eigen::VectorXd q1 = ctrltest::q0();
  q1[0] -= 0.25;
  q1[3] += 0.15;
  const QzvFrame target = tcpAt(q1);
  inputs(target);
  test::CycleCounts reentry;
  {
    CyclicReportScope cyclic;  // as on the control thread
    test::CycleGuard guard;
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    reentry = guard.counts();
  }
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->goalsReady(); }, std::chrono::seconds(60)));
  ASSERT_EQ(pt->goalCandidates().size(), 100u);
  for (const Eigen::VectorXd& c : pt->goalCandidates()) ASSERT_LT((tcpAt(c).m_pos - target.m_pos).norm(), 1e-3);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(request.enable_planning);
  ASSERT_EQ(request.goal_jnt_pos.size(), 100u);
  for (const Eigen::VectorXd& c : request.goal_jnt_pos) ASSERT_LT((tcpAt(c).m_pos - target.m_pos).norm(), 1e-3);
  const Eigen::VectorXd start = sim.io.sensor.joint_positions;
  answer.feasible = true;
  answer.jnt_pos = {start, 0.5 * (start + q1), q1};
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_EQ(pt->m_jntWaypoints.size(), 3u);
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - target.m_pos).norm(), 2e-3);
}

TEST_F(MotionPlanningTest, RefusalsAndEndsWithoutAPath) {
  // Tolerance level outside 1 to 10.
  for (int level : {0, 11}) {
    inputs(tcpAt(goalJoints()), false, level);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(fmt::format("targetTolLevel {:d} should be  in the range of 1 to 10", level)));
  }
  // Object missing, then seen in camera coordinates: the job fails, the arm holds.
  for (int camera : {-1, 1}) {
    ASSERT_EQ(objects.clear(), QZV_OK);
    if (camera >= 0) {
      QzvObjState s;
      s.m_objName = "box";
      s.m_objMetaData.resize(1);
      s.m_objMetaData[0].m_coordinateId = camera;
      ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
    }
    inputs(QzvFrame(), true);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // The job runs on the pool: cycles go on, the arm held, until it has failed, however
    // late a busy machine runs it; it gives no goals.
    QzvSt cycled = QZV_OK;
    EXPECT_TRUE(test::waitUntil([&] {
      if ((cycled = sim.cycle(*pt)) != QZV_OK) return true;
      return test::logContains(camera < 0 ? "Object not found. "
                                          : "Planner does not support AI data from camera coordinates");
    }));
    EXPECT_EQ(cycled, QZV_OK);
    EXPECT_FALSE(pt->goalsReady());
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  // A feasible answer without a path ends the node.
  inputs(tcpAt(goalJoints()));
  enterAndPlan();
  answer.feasible = true;
  answer.jnt_pos.clear();
  test::clearLog();
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("Unable to find a trajectory to the goal."));
  // A path of one point: MoveJ's trajectory job fails with its message.
  inputs(tcpAt(goalJoints()));
  enterAndPlan();
  answer.jnt_pos = {sim.io.sensor.joint_positions};
  test::clearLog();
  // The job runs on the pool: cycles go on until it has failed, however long a busy machine takes.
  EXPECT_TRUE(test::waitUntil([&] {
    EXPECT_EQ(sim.cycle(*pt), QZV_OK);
    return test::logContains("cannot generate feasible trajectory. Please revise the trajectory settings.");
  }));
}

TEST_F(MotionPlanningTest, APlannedPathBeyondItsStorageOrOfAnotherJointCountIsRefused) {
  const Eigen::VectorXd q1 = goalJoints();
  inputs(tcpAt(q1));
  enterAndPlan();
  const Eigen::VectorXd start = sim.io.sensor.joint_positions;
  answer.feasible = true;
  struct Case {
    std::vector<Eigen::VectorXd> path;
    std::string message;
  };
  const std::size_t n = CPrimitiveMotionPlanning::k_maxPlannedPathPoints;
  const Case cases[] = {
      {std::vector<Eigen::VectorXd>(n + 1, start),
       fmt::format("the planned path has {:d} points, more than the {:d} this move takes", n + 1, n)},
      {{start, Eigen::VectorXd::Zero(6), q1}, "point 2 of the planned path has 6 values for 7 joints"}};
  for (const Case& c : cases) {
    answer.jnt_pos = c.path;
    test::clearLog();
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
    EXPECT_FALSE(pt->m_pathTaken);
    EXPECT_FALSE(pt->trajGenerated());
  }
  // A path within the bounds is taken as planned, its points in order.
  answer.jnt_pos = {start, 0.5 * (start + q1), q1};
  ASSERT_TRUE(runUntilJobsEnded(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  ASSERT_EQ(pt->m_jntWaypoints.size(), 3u);
  EXPECT_EQ(pt->m_jntWaypoints[1], answer.jnt_pos[1]);
  EXPECT_LT((sim.io.sensor.joint_positions - q1).norm(), 2 * 0.1 * k_deg * 7);
}

TEST_F(MotionPlanningTest, ExternalTorquesAboveTheLimitEndTheMoveOneWarningPerJoint) {
  const Eigen::VectorXd q1 = goalJoints();
  inputs(tcpAt(q1), false, 2, -20.0);  // the threshold counts in absolute value
  enterAndPlan();
  answer.feasible = true;
  answer.jnt_pos = {sim.io.sensor.joint_positions, q1};
  for (int k = 0; k < 50; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  sim.obv.tau_ext[2] = -20.0;  // equal: no collision
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_FALSE(pt->m_terminated);
  sim.obv.tau_ext[1] = 20.5;
  sim.obv.tau_ext[5] = -21.0;
  test::clearLog();
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->updateStateParams(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(stateFlag(*pt, "collision"));
  EXPECT_FALSE(stateFlag(*pt, "reachedTarget"));
  EXPECT_EQ(test::logCount("External joint torque exceeds the limit "), 2);
}

TEST_F(MotionPlanningTest, ExecuteAllocatesNothing) {
  const Eigen::VectorXd q1 = goalJoints();
  inputs(tcpAt(q1));
  enterAndPlan();
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 30; ++k) {  // requesting
    test::AllocCounter count;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    allocs += count.count();
  }
  answer.feasible = true;
  answer.jnt_pos = {sim.io.sensor.joint_positions, q1};
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // takes the path and queues its trajectory job
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 100, &allocs, true));  // moving
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::pttest
