// MoveIK on the simulated arm (the Cartesian target reached through the
// simulated differential inverse kinematics) and the pseudo-inverse it uses,
// damped near singular postures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CPrimitiveMoveIK.h"
#include "IndustrialMotionTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

TEST(RightPseudoInverse, InvertsWellConditionedJacobiansAndStaysFiniteAtSingularities) {
  // Eigen's random matrices come from std::rand: the same matrix on every run,
  // repeats included (some draws make the damped rows' tolerance too tight).
  std::srand(1);
  Eigen::Matrix<double, 6, Eigen::Dynamic> J = Eigen::Matrix<double, 6, Eigen::Dynamic>::Random(6, 7);
  Eigen::Matrix<double, Eigen::Dynamic, 6> Jp;
  rightPseudoInverse(J, &Jp);
  EXPECT_TRUE((J * Jp).isApprox(Eigen::Matrix<double, 6, 6>::Identity(), 1e-9));
  // Two equal rows: J Jt is singular and is not inverted as it stands.
  J.row(5) = J.row(4);
  rightPseudoInverse(J, &Jp);
  EXPECT_TRUE(Jp.allFinite());
  EXPECT_LT(Jp.norm(), 1e3);
  // The well-conditioned rows are still followed.
  const Eigen::Matrix4d top = (J * Jp).topLeftCorner<4, 4>();
  EXPECT_TRUE(top.isApprox(Eigen::Matrix4d::Identity(), 1e-3));
}

using MoveIK = ArmCartMoveTest<CPrimitiveMoveIK>;

TEST_F(MoveIK, ReachesAWorldTargetThroughTheSimulatedInverseKinematics) {
  pt = sim.make<CPrimitiveMoveIK>(moveIKConfig());
  pt->setParamPool(&params);
  QzvDynamicsBase* m = sim.ctl.getDynamics();
  QzvFrame goal = m->m_tcpPose;
  goal.m_pos += Eigen::Vector3d(0.05, -0.04, 0.03);
  setInput(*pt, "maxV", 0.2);
  setInput(*pt, "target", coordOf(goal));
  setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*pt, "maxJntAcc", 90.0);
  setInput(*pt, "gridNum", 100);
  setInput(*pt, "targetTolLevel", 1);
  setInput(*pt, "preferJntPos", toDeg(ctrltest::q0()));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(waitForJob(sim, *pt, [&] { return pt->trajGenerated(); }));
  EXPECT_NEAR(pt->totalLen(), std::sqrt(0.05 * 0.05 + 0.04 * 0.04 + 0.03 * 0.03), 1e-9);
  EXPECT_LT((pt->finalSimPos() - goal.m_pos).norm(), 1e-3);
  EXPECT_GT(pt->jointWaypoints().size(), 10u);
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return stateFlag(*pt, "reachedTarget"); }, 30000));
  EXPECT_LT((m->m_tcpPose.m_pos - goal.m_pos).norm(), 2e-3);
  EXPECT_LT(Eigen::AngleAxisd(m->m_tcpPose.m_rot.transpose() * goal.m_rot).angle(), 5e-3);
}

}  // namespace
}  // namespace qzv::pttest
