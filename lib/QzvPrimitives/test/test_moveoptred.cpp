// MoveOptRed on the simulated arm: the line waits for the redundancy search,
// the posture goal blends from the entry posture to the searched one over the
// first half of the line, the searched posture reaches the target with a
// better balanced gravity load on the third and fourth joints, the fallbacks
// and refusals, the allocation-free cycle and the re-entry that waits for no
// earlier search.
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>
#include <thread>

#include "CPrimitiveMoveOptRed.h"
#include "CTaskPostureTrqReg.h"
#include "ControlTestArm.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvCycleGuard.h"
#include "QzvObjPool.h"
#include "LogLineHold.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

test::LogLineHold& logHold() { return test::LogLineHold::instance(); }
const bool s_logHold = (logHold(), true);  // on the logger before any thread logs

// |g3| - |g4| at q, by a model of the test arm of its own.
double loadImbalance(const QzvRobotData& data, const Eigen::VectorXd& q, QzvFrame* tcp = nullptr) {
  RbdlDynamicsIKNoFault model;
  EXPECT_EQ(model.init(data), QZV_OK);
  EXPECT_EQ(model.updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(q.size())), QZV_OK);
  if (tcp != nullptr) *tcp = model.m_tcpPose;
  return std::abs(std::abs(model.m_gravityTorque[2]) - std::abs(model.m_gravityTorque[3]));
}

struct MoveOptRedTest : ArmCartMoveTest<CPrimitiveMoveOptRed> {
  std::unique_ptr<CPrimitiveMoveOptRed> make(const Eigen::Vector3d& offset,
                                             QzvTaskType posture = QzvTaskType::TASK_POSTURE_TRQREG) {
    auto p = sim.make<CPrimitiveMoveOptRed>(moveOptRedConfig(posture));
    moveLineInputs(*p, {relStart(offset)}, {0.2}, {45.0});
    return p;
  }
};

TEST_F(MoveOptRedTest, TheLineWaitsForTheSearchBlendsThePostureOverItsFirstHalfAndReachesTheTarget) {
  const QzvFrame start = tcp();
  const Eigen::Vector3d offset(0.05, -0.04, 0.03);
  pt = make(offset);
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* posture = dynamic_cast<CTaskPostureTrqReg*>(pt->getControlTask("PostureControl"));
  ASSERT_NE(posture, nullptr);
  EXPECT_TRUE(posture->m_limitJntVel);
  EXPECT_TRUE(posture->m_maxJntVel.isApprox(sim.data.manual_joint_speed_limits));
  const Eigen::VectorXd entry = pt->m_entryJntPos;
  // Until both are ready the arm holds and the line's clock does not run.
  ASSERT_TRUE(waitForJob(sim, *pt, [&] {
    if (!pt->optDone() || !pt->trajReady()) {
      EXPECT_GE(pt->m_trajStartTime, pt->getTime() - 0.0011);
    }
    return pt->optDone() && pt->trajReady();
  }));
  EXPECT_LT((tcp().m_pos - start.m_pos).norm(), 1e-3);
  EXPECT_TRUE(test::logContains("MOVE_OPTRED:OPT_A4LOAD"));
  const double D = pt->m_trajGenerator.m_timeStamps.back() * 1000.0 * 0.5;
  ASSERT_GT(D, 10.0);
  const Eigen::VectorXd result = pt->m_postureResult;
  std::vector<Eigen::VectorXd> goals;
  // The goal as the primitive sets it (the blending task moves its goal in the controller's step).
  for (int k = 0; k < 20000 && !stateFlag(*pt, "reachedTarget"); ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    goals.push_back(posture->m_goalJntPos);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  ASSERT_TRUE(stateFlag(*pt, "reachedTarget"));
  ASSERT_GT(goals.size(), static_cast<std::size_t>(D) + 1);
  EXPECT_LT((goals[0] - entry).norm(), 1e-12);
  const std::size_t mid = static_cast<std::size_t>(D / 2);
  const Eigen::VectorXd expectMid = (mid * result + (D - mid) * entry) / D;
  EXPECT_LT((goals[mid] - expectMid).norm(), 1e-12);
  EXPECT_LT((goals.back() - result).norm(), 1e-12);
  EXPECT_LT((tcp().m_pos - (start * offset)).norm(), 1e-3);
  // The searched posture: the target pose, the third joint within its range and a better balanced load.
  if (test::logContains("[using optim pose]")) {
    QzvFrame atResult;
    const double imbalance = loadImbalance(sim.data, result, &atResult);
    EXPECT_LT((atResult.m_pos - pt->m_targetPose.m_pos).norm(), 1e-3);
    EXPECT_LE(std::abs(result[2] - entry[2]), CPrimitiveMoveOptRed::k_a3Range + 1e-9);
    Eigen::VectorXd plain;
    bool solved = false;
    RbdlDynamicsIKNoFault model;
    ASSERT_EQ(model.init(sim.data), QZV_OK);
    ASSERT_EQ(model.solveLevenbergMarquandIKNoFault(entry, pt->m_targetPose, IK_POS_ORI, plain, solved, false), QZV_OK);
    ASSERT_TRUE(solved);
    EXPECT_LE(imbalance, loadImbalance(sim.data, plain) + 1e-6);
  } else {
    EXPECT_TRUE(test::logContains("[using initial pose]"));
    EXPECT_LT((result - entry).norm(), 1e-12);
  }
}

TEST_F(MoveOptRedTest, AnUnreachableTargetFallsBackToTheEntryPosture) {
  pt = make(Eigen::Vector3d(3.0, 0.0, 0.0));
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->optDone(); }));
  EXPECT_TRUE(test::logContains("IK Failed Before Optimization"));
  EXPECT_TRUE(test::logContains("[using initial pose]"));
  EXPECT_LT((pt->m_postureResult - pt->m_entryJntPos).norm(), 1e-12);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveOptRedTest, DurationEstimateAndRefusals) {
  pt = make(Eigen::Vector3d(0.02, 0.0, 0.0));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->optDone(); }));
  const Eigen::VectorXd a = ctrltest::q0();
  Eigen::VectorXd b = a;
  b[0] += 1.0;
  Eigen::VectorXd c = a;
  c[0] += 2.0;
  EXPECT_DOUBLE_EQ(pt->calculateTrajDuration(a, a), 0.0);
  const double d1 = pt->calculateTrajDuration(a, b), d2 = pt->calculateTrajDuration(a, c);
  EXPECT_GT(d1, 0.5);  // 1 rad at 2 rad/s at most
  EXPECT_GT(d2, d1);
  EXPECT_EQ(pt->calculateTrajDuration(a, Eigen::VectorXd::Zero(3)), -1.0);
  // A posture task without torque regulation is refused.
  auto plain = make(Eigen::Vector3d(0.02, 0.0, 0.0), QzvTaskType::TASK_POSTURE);
  test::clearLog();
  EXPECT_EQ(plain->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("needs a torque-regularising posture task PostureControl"));
  // Entering again while a search runs: the earlier one ends first and the new one completes.
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->optDone(); }));
}

// A re-entry while the search of the entry before still runs takes no lock, waits
// for nothing and allocates nothing; that search keeps its own slot, and the new
// entry's search and line go to the new target. The earlier search is held
// running inside its log line.
TEST_F(MoveOptRedTest, ReenteringWhileTheEarlierJobStillRunsNeitherWaitsNorAllocates) {
  const QzvFrame start = tcp();
  const Eigen::Vector3d first(0.05, -0.04, 0.03), second(-0.03, 0.05, 0.02);
  pt = make(first);
  struct Released {
    ~Released() { logHold().release(); }
  } released;
  logHold().arm("MOVE_OPTRED:OPT_A4LOAD");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([] { return logHold().held(); }, std::chrono::seconds(30)));
  moveLineInputs(*pt, {relStart(second)}, {0.2}, {45.0});
  test::CycleCounts reentry;
  ASSERT_NO_FATAL_FAILURE(test::reenterGuarded(sim, *pt, &reentry));
  EXPECT_FALSE(pt->optDone());
  logHold().release();
  EXPECT_EQ(reentry.allocations, 0u) << reentry.describe();
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->optDone() && pt->trajReady(); }));
  // The result taken is the later search's: a posture at the later target, or the entry posture.
  QzvFrame atResult;
  (void)loadImbalance(sim.data, pt->m_postureResult, &atResult);
  EXPECT_TRUE((atResult.m_pos - (start * second)).norm() < 1e-3 || (pt->m_postureResult - pt->m_entryJntPos).norm() < 1e-12)
      << atResult.m_pos.transpose();
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 20000));
  EXPECT_LT((tcp().m_pos - (start * second)).norm(), 1e-3);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
}

TEST_F(MoveOptRedTest, ExecuteAllocatesNothing) {
  pt = make(Eigen::Vector3d(0.0, 0.05, 0.0));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  std::size_t waiting = 0;
  for (int k = 0; k < 20; ++k) {  // waiting cycles (the search runs meanwhile)
    test::AllocCounter count;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    waiting += count.count();
  }
  EXPECT_EQ(waiting, 0u);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->optDone() && pt->trajReady(); }));
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 100, &allocs, true));
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::pttest
