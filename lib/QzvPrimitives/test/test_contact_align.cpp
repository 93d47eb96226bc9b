// Align-on-contact and edge alignment on the simulated arm (controller,
// forward dynamics, tool points pushed back by a stiff plane through the TCP
// Jacobian): a tool face settled flat on a tilted plane, a tool edge laid flat
// on one. Scripted contact (forces and moments given in TCP axes, the hybrid
// task's contact flags set as the task would) remains for the exact step sizes
// and settle counting, and a scripted advance for the rule that an advance
// which only grows never aligns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "CPrimitiveAlignContact.h"
#include "CPrimitiveEdgeAlignContact.h"
#include "CTaskHybridCtrl.h"
#include "ContactTestRig.h"
#include "PtTestChecks.h"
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
  EXPECT_LT((hybrid->m_goalLinVel - R.col(2) * 0.02).norm(), 1e-15);  // base axes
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

TEST(AlignContact, SettlesAToolFaceFlatOnATiltedPlaneOnTheArm) {
  // A square tool face (corners 50 mm from the TCP along x and y) 3 mm above
  // a stiff plane tilted 2 deg about the TCP x axis and 3 deg about y: the
  // tool approaches along TCP z, presses with 5 N and turns with the moments
  // until the face lies flat.
  ContactSim sim;
  sim.sysState = SystemState::WORKING_MANUAL_EXECUTE;
  const QzvFrame start = sim.tcp();
  const Eigen::Matrix3d tilt = (Eigen::AngleAxisd(2.0 * k_deg, Eigen::Vector3d::UnitX()) *
                                Eigen::AngleAxisd(3.0 * k_deg, Eigen::Vector3d::UnitY()))
                                   .toRotationMatrix();
  const Eigen::Vector3d n = -(start.m_rot * tilt).col(2);
  const double L = 0.05;
  sim.toolPoints = {{L, L, 0}, {L, -L, 0}, {-L, L, 0}, {-L, -L, 0}};
  double deepest = -1.0;
  for (const auto& r : sim.toolPoints) deepest = std::max(deepest, -(start.m_rot * r).dot(n));
  sim.surface.kind = Surface::Plane;
  sim.surface.normal = n;
  sim.surface.point = start.m_pos + n * (-0.003 - deepest);
  sim.observe();
  auto faceTilt = [&]() { return std::acos(std::clamp(-sim.tcp().m_rot.col(2).dot(n), -1.0, 1.0)); };
  auto pt = sim.make<CPrimitiveAlignContact>(alignConfig());
  setAlign(*pt, {0, 0, 1}, v6i(0, 0, 0, 1, 1, 0), 0.1, 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
  EXPECT_NEAR(faceTilt(), std::acos(tilt(2, 2)), 1e-9);  // about 3.6 deg
  int k = 0, contactAt = -1;
  double maxLag = 0.0;
  for (; k < 10000 && !pt->m_alignContacted; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    if (contactAt < 0 && hybrid->m_inContact) contactAt = k;
    if (contactAt < 0) maxLag = std::max(maxLag, (sim.tcp().m_pos - pt->m_targetPose.m_pos).norm());
  }
  // The 3 mm gap closes at 0.02 m/s with the arm on the moving target.
  EXPECT_GT(contactAt, 150);
  EXPECT_LT(contactAt, 200);
  EXPECT_LT(maxLag, 1e-3);
  // Settled: pressed with about the target force, the face within 0.2 deg of
  // flat (the moments left are inside their dead band of 0.15 Nm).
  ASSERT_TRUE(pt->m_alignContacted);
  EXPECT_LT(k, 6000);
  EXPECT_LT(faceTilt(), 0.2 * k_deg);
  EXPECT_NEAR(sim.wrench.head<3>().norm(), 5.0, 1.0);
  EXPECT_LT(std::fabs(sim.obv.ext_wrench[3]), 0.15 + 0.01);
  EXPECT_LT(std::fabs(sim.obv.ext_wrench[4]), 0.15 + 0.01);
  // It stays settled and does not end by itself.
  const double settledTilt = faceTilt();
  for (int j = 0; j < 300; ++j) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(stateOf<bool>(*pt, "alignContacted"));
  EXPECT_FALSE(pt->m_terminated);
  EXPECT_NEAR(faceTilt(), settledTilt, 0.05 * k_deg);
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

/// A tool edge of half length L along the TCP y axis (its two ends are the
/// tool points) over a stiff plane tilted by tilt0 about the TCP x axis; the
/// lower end stands on the plane pressed in by the target force.
struct EdgeRig {
  ContactSim& sim;
  double L;
  Eigen::Vector3d n;  // plane normal, out of the material
  QzvFrame start;
  EdgeRig(ContactSim& simIn, double tilt0, double half) : sim(simIn), L(half), start(simIn.tcp()) {
    n = -(start.m_rot * Eigen::AngleAxisd(tilt0, Eigen::Vector3d::UnitX()).toRotationMatrix()).col(2);
    const Eigen::Vector3d y = start.m_rot.col(1);
    const double deepest = std::max(-(L * y).dot(n), (L * y).dot(n));
    sim.surface.kind = Surface::Plane;
    sim.surface.normal = n;
    sim.surface.point = start.m_pos + n * (5.0 / sim.surface.stiffness - deepest);
    sim.toolPoints = {Eigen::Vector3d(0, L, 0), Eigen::Vector3d(0, -L, 0)};
    sim.observe();
  }
  /// Angle between the edge and the plane (rad).
  double tilt() const { return std::asin(std::clamp(sim.tcp().m_rot.col(1).dot(n), -1.0, 1.0)); }
};

TEST(EdgeAlignContact, LaysAnEdgeFlatOnAPlaneOnTheArm) {
  struct Case {
    double tilt0;
    const char* align;
  } cases[] = {{4.0 * k_deg, "-X"}, {4.0 * k_deg, "X"}, {-3.0 * k_deg, "X"}};
  for (const Case& c : cases) {
    ContactSim sim;
    EdgeRig rig(sim, c.tilt0, 0.05);
    auto pt = sim.make<CPrimitiveEdgeAlignContact>(edgeConfig());
    setEdge(*pt, "Z", c.align, 0.1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NEAR(pt->m_depthTol, 0.000872665, 1e-9);
    auto* hybrid = dynamic_cast<CTaskHybridCtrl*>(pt->getControlTask("HybridCtrl"));
    EXPECT_EQ(hybrid->m_forceSelection, (Vec6() << 0, 0, 1, 0, 0, 0).finished());
    EXPECT_EQ(hybrid->m_desiredWrench, (Vec6() << 0, 0, 5, 0, 0, 0).finished());
    EXPECT_NEAR(rig.tilt(), c.tilt0, 1e-6);
    int k = 0;
    for (; k < 20000 && !pt->m_alignContacted; ++k) {
      ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
      if (k < 150) {
        ASSERT_EQ(pt->m_targetPose.m_rot, rig.start.m_rot) << k;  // held still for 0.15 s
      }
    }
    ASSERT_TRUE(pt->m_alignContacted) << c.tilt0 << c.align;
    EXPECT_TRUE(pt->m_edgeFound);
    EXPECT_TRUE(stateOf<bool>(*pt, "alignContacted"));
    EXPECT_LT(k, 2000);  // at 10 deg/s a few degrees take well under 2 s
    // Once aligned the turn stops; the hybrid task keeps the edge pressed on
    // the plane with the target force, within 2 deg of lying flat (the best
    // advance is renewed in steps of 1 deg of tilt).
    const Eigen::Matrix3d hold = pt->m_targetPose.m_rot;
    for (int j = 0; j < 500; ++j) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(pt->m_targetPose.m_rot, hold);
    EXPECT_TRUE(stateOf<bool>(*pt, "alignContacted"));
    EXPECT_LT(std::fabs(rig.tilt()), 2.0 * k_deg) << c.tilt0 << c.align;
    EXPECT_NEAR(sim.wrench.head<3>().norm(), 5.0, 1.5) << c.tilt0 << c.align;  // no force integral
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
  test::expectWarmCyclesAllocateNothing(sim, {a.get(), e.get()});
}

}  // namespace
}  // namespace qzv::cptest
