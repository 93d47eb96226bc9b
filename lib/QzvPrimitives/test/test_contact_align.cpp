// Align-on-contact and edge alignment. The alignment rules run against
// scripted contact (forces and moments given in TCP axes, the hybrid task's
// contact flags set as the task would), and edge alignment against a tool
// edge standing on a plane: the TCP, in the middle of an edge of half length
// L tilted by a against the plane, stands L |sin a| above it, so its advance
// along the pressing direction tells how well the edge lies on the plane.
#include <gtest/gtest.h>

#include <cmath>

#include "CPrimitiveAlignContact.h"
#include "CPrimitiveEdgeAlignContact.h"
#include "CTaskHybridCtrl.h"
#include "ContactTestRig.h"
#include "QzvAllocCounter.h"
#include "QzvCoordinate.h"
#include "RuntimeTestEnv.h"

namespace qzv::cptest {
namespace {

constexpr double k_deg = 0.017453292519943295;

PtConfigParams alignConfig() {
  PtConfigParams c = config("ALIGNCONTACT",
                            {{"contactDir", ParamType::VEC_3d},
                             {"alignmentDir", ParamType::VEC_6i},
                             {"targetForce", ParamType::DOUBLE},
                             {"freeSpaceVel", ParamType::DOUBLE},
                             {"deadbandScale", ParamType::DOUBLE},
                             {"alignVelScale", ParamType::DOUBLE}},
                            {{"alignContacted", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                            {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                             postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(paramCfg("cmdPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

using Vec6i = Eigen::Matrix<int, 6, 1>;

void setAlign(CPrimitiveBase& p, Eigen::Vector3d dir, Vec6i align, double deadband = 1.0, double scale = 1.0) {
  setIn(p, "contactDir", dir);
  setIn(p, "alignmentDir", align);
  setIn(p, "targetForce", 5.0);
  setIn(p, "freeSpaceVel", 0.02);
  setIn(p, "deadbandScale", deadband);
  setIn(p, "alignVelScale", scale);
}

Vec6i v6i(int a, int b, int c, int d, int e, int f) {
  Vec6i v;
  v << a, b, c, d, e, f;
  return v;
}

TEST(AlignContact, InputsAreTruncatedCheckedAndScaled) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*pt, {0, 0, 1.9}, v6i(-1, 0, 0, 0, 0, -1), 2.0, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_contactDir, Eigen::Vector3i(0, 0, 1));
  EXPECT_EQ(pt->m_alignDir, v6i(1, 0, 0, 0, 0, 1));
  EXPECT_EQ(pt->m_forceDeadband, Eigen::Vector3d::Constant(10.0));
  EXPECT_EQ(pt->m_momentDeadband, Eigen::Vector3d::Constant(3.0));
  EXPECT_EQ(pt->m_alignVelScale, 5.0);  // automatic operation
  auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
  EXPECT_EQ(hybrid->m_contactForceThreshold, 2.5);
  EXPECT_EQ(hybrid->m_forceErrorTolerance.head<3>(), Eigen::Vector3d::Constant(2.5));
  EXPECT_EQ(hybrid->m_forceSelection, Vec6::Zero());
  EXPECT_EQ(sim.led.m_ledStatus, static_cast<int32_t>(LEDStatus::ExternalTorque));

  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_alignVelScale, 1.0);

  auto bad = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*bad, {0, 1, 1}, v6i(1, 0, 0, 0, 0, 0));
  test::clearLog();
  EXPECT_EQ(bad->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("We now only support contact in one axis direction which is alignwith tcp coordinate"));
}

TEST(AlignContact, FreeSpaceApproachThenPressingAligningAndSettling) {
  ContactSim sim;
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  auto pt = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*pt, {0, 0, 1}, v6i(1, 1, 1, 0, 0, 1), 1.0, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
  const Eigen::Matrix3d R = pt->m_targetPose.m_rot;
  const Eigen::Vector3d p0 = pt->m_targetPose.m_pos;
  // Free space: the target moves along the TCP z axis at the free-space speed.
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  }
  EXPECT_LT((pt->m_targetPose.m_pos - (p0 + R.col(2) * 0.02 * 0.1)).norm(), 1e-12);
  EXPECT_NEAR(stateOf<double>(*pt, "insertDis"), 0.002, 1e-12);
  EXPECT_EQ(hybrid->m_goalLinVel, Eigen::Vector3d(0, 0, 0.02));
  EXPECT_FALSE(stateOf<bool>(*pt, "alignContacted"));

  // Contact with a lateral force of 7 N on TCP x and a moment about z.
  hybrid->m_inContact = true;
  hybrid->m_forceReached = true;
  sim.obv.ext_wrench << 7.0, 0.5, 5.0, 0.0, 0.0, 2.0;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_forceSelection.head<3>(), Eigen::Vector3i(0, 0, 1));
  EXPECT_TRUE(pt->m_aligning);
  EXPECT_EQ(hybrid->m_goalLinVel, Eigen::Vector3d::Zero());
  const Eigen::Vector3d before = pt->m_targetPose.m_pos;
  const Eigen::Matrix3d rotBefore = pt->m_targetPose.m_rot;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Vector3d stepTcp = rotBefore.transpose() * (pt->m_targetPose.m_pos - before);
  EXPECT_NEAR(stepTcp.x(), 0.02 * 0.001, 1e-12);  // min(0.01 * (7 - 5), 0.05) m/s
  EXPECT_NEAR(stepTcp.y(), 0.0, 1e-12);          // 0.5 N is inside the dead band
  const Eigen::Matrix3d dR = rotBefore.transpose() * pt->m_targetPose.m_rot;
  EXPECT_NEAR(std::atan2(dR(1, 0), dR(0, 0)), 0.1 * 0.001, 1e-12);  // min(0.2 * 0.5, 0.2) rad/s
  EXPECT_EQ(hybrid->m_forceSelection, (Vec6() << 0, 0, 1, 0, 0, 0).finished());
  EXPECT_NEAR(sim.ctl.m_desiredTcpWrench.head<3>().dot(pt->m_targetPose.m_rot.col(2)), 5.0, 1e-12);

  // Forces settle: after more than 50 quiet cycles the tool is reported aligned.
  sim.obv.ext_wrench << 0.3, 0.2, 5.0, 0.1, 0.1, 0.1;
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_FALSE(pt->m_alignContacted);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(stateOf<bool>(*pt, "alignContacted"));
  EXPECT_FALSE(pt->m_terminated);

  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  QzvCoordinate out;
  ASSERT_EQ(pt->m_outputParams.getData("cmdPose", &out), QZV_OK);
  EXPECT_EQ(out.coordType, CoordinateType::WORLD);
  EXPECT_EQ(out.coordRef, "WORLD_ORIGIN");
  EXPECT_EQ(out.frame.m_pos, pt->m_targetPose.m_pos);
}

TEST(AlignContact, TheContactAxisNeverGetsAlignmentStepsAndSteppingNeverSettles) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*pt, {0, 0, -1}, v6i(1, 0, 1, 0, 0, 0), 1.0, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
  hybrid->m_inContact = true;
  hybrid->m_forceReached = true;
  sim.obv.ext_wrench << 0.0, 0.0, 40.0, 0.0, 0.0, 0.0;
  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_TRUE(pt->m_alignContacted);  // z is the contact axis: no step
  sim.obv.ext_wrench << 8.0, 0.0, 5.0, 0.0, 0.0, 0.0;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  hybrid->m_inContact = true;
  hybrid->m_forceReached = true;
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_FALSE(pt->m_alignContacted);
  EXPECT_EQ(pt->m_settleCounter, 0);
}

PtConfigParams edgeConfig() {
  return config("EDGEALIGNCONTACT",
                {{"contactDir", ParamType::STRING},
                 {"alignmentDir", ParamType::STRING},
                 {"targetForce", ParamType::DOUBLE},
                 {"alignVelScale", ParamType::DOUBLE},
                 {"edgeLength", ParamType::DOUBLE}},
                {{"alignContacted", ParamType::BOOL}},
                {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

void setEdge(CPrimitiveBase& p, const std::string& contact, const std::string& align, double edge = 0.1) {
  setIn(p, "contactDir", contact);
  setIn(p, "alignmentDir", align);
  setIn(p, "targetForce", 5.0);
  setIn(p, "alignVelScale", 1.0);
  setIn(p, "edgeLength", edge);
}

/// The tool edge on the plane: the model's TCP follows the commanded
/// orientation, and its position stands L |sin(tilt)| above the plane, tilt
/// being the initial tilt plus the turn so far.
struct EdgeOnPlane {
  ContactSim& sim;
  CPrimitiveEdgeAlignContact& pt;
  QzvFrame start;
  double tilt0;
  double L;
  double tilt() const {
    const Eigen::Matrix3d d = start.m_rot.transpose() * pt.m_targetPose.m_rot;
    return tilt0 + std::atan2(d(2, 1), d(1, 1));  // turn about TCP x
  }
  void place() {
    QzvFrame& tcp = sim.ctl.getDynamics()->m_tcpPose;
    tcp.m_rot = pt.m_targetPose.m_rot;
    const double advance = L * (std::fabs(std::sin(tilt0)) - std::fabs(std::sin(tilt())));
    tcp.m_pos = start.m_pos + start.m_rot.col(2) * advance;
  }
};

TEST(EdgeAlignContact, FindsTheEdgeAndReportsItAlignedWithinOneDegree) {
  struct Case {
    double tilt0;
    const char* align;
  } cases[] = {{4.0 * k_deg, "-X"}, {4.0 * k_deg, "X"}, {-3.0 * k_deg, "X"}};
  for (const Case& c : cases) {
    ContactSim sim;
    auto pt = sim.make<CPrimitiveEdgeAlignContact>(edgeConfig());
    setEdge(*pt, "Z", c.align, 0.1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NEAR(pt->m_depthTol, 0.000872665, 1e-9);
    auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
    EXPECT_EQ(hybrid->m_forceSelection, (Vec6() << 0, 0, 1, 0, 0, 0).finished());
    EXPECT_EQ(hybrid->m_desiredWrench, (Vec6() << 0, 0, 5, 0, 0, 0).finished());
    EdgeOnPlane edge{sim, *pt, sim.tcp(), c.tilt0, 0.05};
    int k = 0;
    for (; k < 20000 && !pt->m_alignContacted; ++k) {
      edge.place();
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      if (k < 150) {
        ASSERT_EQ(pt->m_targetPose.m_rot, edge.start.m_rot) << k;  // held still for 0.15 s
      }
    }
    ASSERT_TRUE(pt->m_alignContacted) << c.tilt0 << c.align;
    EXPECT_TRUE(pt->m_edgeFound);
    EXPECT_TRUE(stateOf<bool>(*pt, "alignContacted"));
    // The best advance is renewed in steps of the depth tolerance (1 deg of
    // tilt), so the edge ends within 2 deg of lying flat.
    EXPECT_LT(std::fabs(edge.tilt()), 2.0 * k_deg + 1e-9) << c.tilt0 << c.align;
    // Once aligned the turn stops.
    const Eigen::Matrix3d hold = pt->m_targetPose.m_rot;
    for (int j = 0; j < 100; ++j) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(pt->m_targetPose.m_rot, hold);
  }
}

TEST(EdgeAlignContact, AnAdvanceThatOnlyGrowsNeverAlignsAndDirectionTextsAreChecked) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveEdgeAlignContact>(edgeConfig());
  setEdge(*pt, "-Y", "Z");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const QzvFrame start = sim.tcp();
  int renewals = 0;
  double prevTurned = 0.0;
  for (int k = 0; k < 2000; ++k) {
    // The TCP sinks steadily along the pressing direction.
    sim.ctl.getDynamics()->m_tcpPose.m_pos = start.m_pos - start.m_rot.col(1) * (0.00002 * k);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    if (std::fabs(pt->m_turnedAngle) < std::fabs(prevTurned)) ++renewals;
    prevTurned = pt->m_turnedAngle;
  }
  EXPECT_FALSE(stateOf<bool>(*pt, "alignContacted"));
  EXPECT_FALSE(pt->m_edgeFound);
  EXPECT_EQ(pt->m_alignAxis, Eigen::Vector3d(0, 0, 1));  // never reversed
  EXPECT_GE(renewals, 2);  // 1.85 s at 10 deg/s: renewed every 5 deg

  for (auto [contact, align, msg] :
       {std::tuple{"z", "X", "contactDir shoule be X/-X, Y/-Y or Z/-X"},
        std::tuple{"Z", "XY", "alignmentDir shoule be X/-X, Y/-Y or Z/-X"}}) {
    auto bad = sim.make<CPrimitiveEdgeAlignContact>(edgeConfig());
    setEdge(*bad, contact, align);
    test::clearLog();
    EXPECT_EQ(bad->enter(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains(msg));
  }
}

TEST(AlignPrimitives, SteadyCyclesAllocateNothing) {
  ContactSim sim;
  auto a = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*a, {0, 0, 1}, v6i(1, 1, 0, 1, 1, 1));
  ASSERT_EQ(a->enter(sim.states, &sim.cmds), QZV_OK);
  dynamic_cast<CTaskHybridCtrl*>(a->getControlTask("HybridCtrl"))->m_inContact = true;
  auto e = sim.make<CPrimitiveEdgeAlignContact>(edgeConfig());
  setEdge(*e, "Z", "X");
  ASSERT_EQ(e->enter(sim.states, &sim.cmds), QZV_OK);
  e->m_ptTime = 0.2;
  sim.obv.ext_wrench << 9.0, -8.0, 5.0, 3.0, -3.0, 3.0;
  for (CPrimitiveBase* p : {static_cast<CPrimitiveBase*>(a.get()), static_cast<CPrimitiveBase*>(e.get())}) {
    ASSERT_EQ(p->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(p->checkTermination(sim.states, &sim.cmds), QZV_OK);
    test::AllocCounter count;
    for (int k = 0; k < 50; ++k) {
      ASSERT_EQ(p->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(p->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u) << p->getTypeName();
  }
}

}  // namespace
}  // namespace qzv::cptest
