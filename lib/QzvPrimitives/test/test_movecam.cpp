// MoveCam on the simulated arm: start, target and commanded path are camera poses,
// the goal sent to the pose task the flange pose that puts the camera there.
#include <gtest/gtest.h>

#include "CPrimitiveMoveCam.h"
#include "ControlTestArm.h"
#include "MoveLTestConfig.h"
#include "PtMotionTestUtil.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

using MoveCam = ArmCartMoveTest<CPrimitiveMoveCam>;

TEST_F(MoveCam, MovesTheCameraToItsTarget) {
  pt = sim.make<CPrimitiveMoveCam>(moveLConfig("moveCam", "MOVE_CAM"));
  dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
  const QzvDynamicsBase* m = sim.ctl.getDynamics();
  const QzvFrame cam0 = m->m_camPose;
  const QzvCoordinate target = relStart({0.03, 0.02, 0.02});  // 4 cm along the camera's own axes
  moveLInputs(*pt, target);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_startPose.m_pos.isApprox(cam0.m_pos));
  const QzvFrame flangeFromCam = cam0.inverse() * m->m_flangePose;
  EXPECT_TRUE(pt->m_flangeTransform.m_pos.isApprox(flangeFromCam.m_pos, 1e-12));
  const Eigen::Vector3d goal = cam0 * target.frame.m_pos;
  // The commanded camera path ends on the target; the flange goal is what puts the camera there.
  ASSERT_TRUE(runUntil(sim, *pt, [&] { return pt->trajReady() && pt->m_trajGenerator.pathFinished(); }, 30000));
  EXPECT_TRUE(pt->m_desiredPose.m_pos.isApprox(goal, 1e-9));
  EXPECT_TRUE(pt->m_goalPose.m_pos.isApprox(goal, 1e-9));
  // The arm follows the camera goal.
  EXPECT_LT((m->m_camPose.m_pos - goal).norm(), 0.7 * (goal - cam0.m_pos).norm());
  auto* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  EXPECT_TRUE(task->m_goalPos.isApprox((pt->m_desiredPose * pt->m_flangeTransform).m_pos, 1e-12));
}

}  // namespace
}  // namespace qzv::pttest
