// The sleeve: free advance along the insert direction, the deadbands and the
// alignment switches of the sideways and rotational corrections, the pause at
// the contact force limit, input checks, insertion into an offset hole on the
// simulated arm, and cycles that allocate nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "AssemblyTestUtil.h"
#include "CPrimitiveSleeve.h"
#include "CTaskHybridCtrl.h"
#include "QzvAllocCounter.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using asmtest::HoleSim;
using asmtest::SleeveInputs;

// The entry result is checked with EXPECT, so a mismatch is recorded and the primitive still comes
// back. The refusal tests pass QZV_FAULT and drop the returned primitive.
std::unique_ptr<CPrimitiveSleeve> enteredSleeve(HoleSim& sim, const SleeveInputs& in, QzvSt expect = QZV_OK) {
  auto pt = sim.make<CPrimitiveSleeve>(asmtest::sleeveConfig());
  asmtest::setSleeveInputs(*pt, in);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), expect);
  return pt;
}

/// A wrench given in TCP axes as the observer reports it (base axes at the TCP).
void pushInTcpAxes(HoleSim& sim, const Eigen::Vector3d& f, const Eigen::Vector3d& m = Eigen::Vector3d::Zero()) {
  // The rotation is read at the time of the call, so the wrench is right for the pose the arm has
  // now. Once the arm has moved, call this again to keep the push in TCP axes.
  const Eigen::Matrix3d& R = sim.ctl.getDynamics()->m_tcpPose.m_rot;
  // Force and moment get the same rotation and no lever-arm term, since both are taken at the TCP.
  sim.obv.jnt_wrench_b << R * f, R * m;
}

/// The target's move in one execute, in the target's own axes.
Eigen::Vector3d stepOf(HoleSim& sim, CPrimitiveSleeve& pt) {
  // A copy, since execute() changes m_targetFrame. Measuring in the old rotation keeps a turn made
  // in the same cycle out of the measured shift.
  const QzvFrame before = pt.m_targetFrame;
  EXPECT_EQ(pt.execute(sim.states, &sim.cmds), QZV_OK);
  // Both halves of the cycle run, because callers read state parameters such as isMoving straight
  // after this helper.
  EXPECT_EQ(pt.checkTermination(sim.states, &sim.cmds), QZV_OK);
  return before.m_rot.transpose() * (pt.m_targetFrame.m_pos - before.m_pos);
}

TEST(Sleeve, AdvancesAlongTheInsertDirectionAtTheInsertVelocity) {
  HoleSim sim;
  auto pt = enteredSleeve(sim, SleeveInputs{});
  EXPECT_EQ(sim.led.m_ledStatus, static_cast<int32_t>(LEDStatus::ExternalTorque));
  const QzvFrame start = sim.tcp();
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    // isMoving reports a correction, not the advance: it stays false here although the target
    // moves in every cycle.
    ASSERT_FALSE(asmtest::stateOf<bool>(*pt, "isMoving"));
  }
  // 1000 cycles of 1e-5 m each make 0.01 m.
  EXPECT_NEAR(asmtest::stateOf<double>(*pt, "insertDis"), 0.01, 1e-12);
  const Eigen::Vector3d target = start.m_rot.transpose() * (pt->m_targetFrame.m_pos - start.m_pos);
  EXPECT_TRUE(target.isApprox(Eigen::Vector3d(0, 0, 0.01), 1e-9));
  // The arm follows the target along its Z axis.
  const Eigen::Vector3d moved = start.m_rot.transpose() * (sim.tcp().m_pos - start.m_pos);
  // The arm trails its target, so its travel gets a tolerance of 2 mm where the target itself is
  // held to rounding error.
  EXPECT_NEAR(moved.z(), 0.01, 0.002);
  EXPECT_NEAR(moved.head<2>().norm(), 0.0, 0.0005);
}

TEST(Sleeve, SidewaysForceAboveItsDeadbandShiftsTheTcpAndPausesTheAdvance) {
  HoleSim sim;
  auto pt = enteredSleeve(sim, SleeveInputs{});  // deadband 10 N, gain 5
  // 9 N is still inside the 10 N deadband, so the target makes its plain step of 1e-5 m along Z.
  pushInTcpAxes(sim, Eigen::Vector3d(9.0, 0, 0));
  Eigen::Vector3d d = stepOf(sim, *pt);
  EXPECT_TRUE(d.isApprox(Eigen::Vector3d(0, 0, 1e-5), 1e-9));
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "isMoving"));
  pushInTcpAxes(sim, Eigen::Vector3d(15.0, 0, 0));
  const double before = pt->m_insertDis;
  d = stepOf(sim, *pt);
  // The capped correction times gain and tick: 0.05 * 5 * 0.001 = 0.00025 m. The 40 N push further
  // down gives the same size, so 15 N already reaches the cap.
  EXPECT_NEAR(d.x(), 0.00025, 1e-15);
  EXPECT_NEAR(d.z(), 0.0, 1e-15);
  // Compared exactly: a paused advance adds nothing at all to the insert distance.
  EXPECT_EQ(pt->m_insertDis, before);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "isMoving"));
  // The other way round, and saturated at 0.05.
  pushInTcpAxes(sim, Eigen::Vector3d(0, -40.0, 0));
  d = stepOf(sim, *pt);
  EXPECT_NEAR(d.y(), -0.00025, 1e-15);
  // Force gone: the advance restarts at once at the full insert velocity.
  pushInTcpAxes(sim, Eigen::Vector3d::Zero());
  d = stepOf(sim, *pt);
  EXPECT_NEAR(d.z(), 1e-5, 1e-15);
}

TEST(Sleeve, AlignmentSwitchesDecideWhichAxesCorrect) {
  struct Case {
    const char* what;
    // Entries 0 to 2 switch the shifts along the TCP axes, entries 3 to 5 the turns about them.
    // The two groups read their values differently: 2 leaves a shift off but turns a rotation on,
    // while -1 enables both.
    ParamVector6i switches;
    Eigen::Vector3d force, moment;
    bool expectShift, expectTurn;
  } cases[] = {
      {"position -1 corrects", (ParamVector6i() << -1, 0, 0, 0, 0, 0).finished(), {15, 0, 0}, {0, 0, 0}, true, false},
      {"position 2 does not", (ParamVector6i() << 2, 0, 0, 0, 0, 0).finished(), {15, 0, 0}, {0, 0, 0}, false, false},
      {"position 0 does not", (ParamVector6i() << 0, 1, 1, 1, 1, 1).finished(), {15, 0, 0}, {0, 0, 0}, false, false},
      {"insert axis never", (ParamVector6i() << 1, 1, 1, 1, 1, 1).finished(), {0, 0, 25}, {0, 0, 0}, false, false},
      {"orientation 2 corrects", (ParamVector6i() << 0, 0, 0, 2, 0, 0).finished(), {0, 0, 0}, {4, 0, 0}, false, true},
      {"orientation -1 corrects", (ParamVector6i() << 0, 0, 0, 0, -1, 0).finished(), {0, 0, 0}, {0, 4, 0}, false, true},
      {"orientation 0 does not", (ParamVector6i() << 1, 1, 1, 0, 0, 0).finished(), {0, 0, 0}, {4, 4, 4}, false, false},
      {"moment in deadband", (ParamVector6i() << 1, 1, 1, 1, 1, 1).finished(), {0, 0, 0}, {2.9, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new simulation for each case, so no shift or turn carries over into the next one.
    HoleSim sim;
    SleeveInputs in;
    in.alignmentDir = c.switches;
    auto pt = enteredSleeve(sim, in);
    // Turns need the hybrid task to be in contact. Without this line the two orientation cases
    // that expect a turn would see none.
    pt->m_hybridTask->m_inContact = true;
    pushInTcpAxes(sim, c.force, c.moment);
    const Eigen::Matrix3d R0 = pt->m_targetFrame.m_rot;
    const Eigen::Vector3d d = stepOf(sim, *pt);
    // Only X and Y are tested, because Z also carries the normal advance. A wrong correction along
    // the insert axis would show in the isMoving check below instead.
    EXPECT_EQ(d.head<2>().norm() > 1e-12, c.expectShift);
    const double turned = Eigen::AngleAxisd(R0.transpose() * pt->m_targetFrame.m_rot).angle();
    if (c.expectTurn) {
      EXPECT_NEAR(turned, 0.001, 1e-12);  // min(0.2 * (4 - 3), 0.2) * 5 * 0.001
    } else {
      EXPECT_EQ(turned, 0.0);
    }
    EXPECT_EQ(asmtest::stateOf<bool>(*pt, "isMoving"), c.expectShift || c.expectTurn);
  }
}

TEST(Sleeve, TurnsOnlyWhileTheHybridTaskFeelsContact) {
  HoleSim sim;
  auto pt = enteredSleeve(sim, SleeveInputs{});
  pushInTcpAxes(sim, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, -5.0));
  pt->m_hybridTask->m_inContact = false;
  const Eigen::Matrix3d R0 = pt->m_targetFrame.m_rot;
  stepOf(sim, *pt);
  // A precision of 0 asks for an identical matrix, so even a tiny turn would fail.
  EXPECT_TRUE(pt->m_targetFrame.m_rot.isApprox(R0, 0.0));
  pt->m_hybridTask->m_inContact = true;
  stepOf(sim, *pt);
  const Eigen::AngleAxisd turn(R0.transpose() * pt->m_targetFrame.m_rot);
  // The moment exceeds its 3 N m deadband by 2: min(0.2 * (5 - 3), 0.2) * 5 * 0.001 = 0.001 rad,
  // so this turn is at its cap.
  EXPECT_NEAR(turn.angle(), 0.001, 1e-12);
  // AngleAxisd returns an angle that is not negative and puts the sense of the turn into the axis,
  // hence the absolute value here and the separate sign check below.
  EXPECT_NEAR(std::fabs(turn.axis().z()), 1.0, 1e-9);  // about the TCP's own Z
  EXPECT_LT((R0 * turn.axis()).dot(R0.col(2)) * turn.angle(), 0.0);  // the way the moment turns it
}

TEST(Sleeve, AdvancePausesAtTheContactForceLimit) {
  HoleSim sim;
  SleeveInputs in;
  in.maxContactForce = -20.0;  // taken as its size
  auto pt = enteredSleeve(sim, in);
  // Exactly at the limit the advance already pauses; 0.1 N less, further down, lets it go on at
  // full speed.
  pushInTcpAxes(sim, Eigen::Vector3d(0, 0, -20.0));
  const double before = pt->m_insertDis;
  Eigen::Vector3d d = stepOf(sim, *pt);
  EXPECT_EQ(d.norm(), 0.0);
  EXPECT_EQ(pt->m_insertDis, before);
  // A pause at the force limit is not a correction, so isMoving stays false.
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "isMoving"));
  pushInTcpAxes(sim, Eigen::Vector3d(0, 0, -19.9));
  d = stepOf(sim, *pt);
  EXPECT_NEAR(d.z(), 1e-5, 1e-15);
}

TEST(Sleeve, RefusesInputsItCannotUse) {
  struct Case {
    // Each edit changes one field of otherwise accepted inputs, so a refusal can only come from
    // that field. The lambdas capture nothing, which lets them convert to plain function pointers.
    void (*edit)(SleeveInputs&);
    const char* message;
  } cases[] = {{[](SleeveInputs& s) { s.insertDir = "x"; }, "insertDir shoule be X/-X, Y/-Y or Z/-Z"},
               {[](SleeveInputs& s) { s.insertDir = "Z "; }, "insertDir shoule be X/-X, Y/-Y or Z/-Z"},
               {[](SleeveInputs& s) { s.insertVel = 0.0; }, "insertVel must be greater than 0"}};
  for (const Case& c : cases) {
    HoleSim sim;
    SleeveInputs in;
    c.edit(in);
    test::clearLog();
    enteredSleeve(sim, in, QZV_FAULT);
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
  HoleSim sim;
  SleeveInputs in;
  in.insertDir = "-Y";
  auto pt = enteredSleeve(sim, in);
  EXPECT_EQ(pt->m_insertDir, Eigen::Vector3d(0, -1, 0));
}

TEST(Sleeve, SlidesIntoAHoleItMeetsOffItsAxis) {
  HoleSim sim;
  // 2 mm clearance, the peg 2.3 mm off the axis: it lands on the rim.
  sim.placeHole(Eigen::Vector3d::UnitZ(), 0.002, sim.tcp().m_rot * Eigen::Vector3d(0.0023, 0.0, 0.0));
  SleeveInputs in;
  // Lowered from the 10 N and 3 N m of the default inputs, so that a lighter sideways push from
  // the rim already starts a correction.
  in.deadbandScale = 0.4;  // 2 N, 0.6 N m
  in.maxContactForce = 15.0;
  auto pt = enteredSleeve(sim, in);
  bool corrected = false;
  for (int k = 0; k < 3000; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    // Collected over the whole run, since isMoving falls back to false in cycles without a
    // correction.
    corrected = corrected || asmtest::stateOf<bool>(*pt, "isMoving");
  }
  EXPECT_TRUE(corrected);
  EXPECT_GT(sim.last.below, 0.01);
  // 6 mm - 4 mm + 1 mm = 3 mm: the play of the peg plus an allowance for how far the wall gives.
  EXPECT_LT(sim.last.offAxis, sim.hole.radius - sim.peg.radius + 0.001);
  EXPECT_GT(asmtest::stateOf<double>(*pt, "insertDis"), 0.01);
}

TEST(SleeveAlloc, CyclesAllocateNothingWithAndWithoutCorrections) {
  HoleSim sim;
  auto pt = enteredSleeve(sim, SleeveInputs{});
  // A few cycles run first, so that one-time allocations at the start are not counted.
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  for (int k = 0; k < 400; ++k) {
    // Blocks of 50 cycles alternate, beginning without a push, so 400 cycles hold four blocks of
    // each kind and the changes between them.
    const bool push = (k / 50) % 2 == 1;
    {
      // The counter lives in its own block, which ends before sim.step(), so allocations of the
      // simulator stay out of the sum.
      test::AllocCounter count;
      if (push) {
        pt->m_hybridTask->m_inContact = true;
        // X and Y exceed the 10 N deadband and two moments exceed 3 N m, so shifting and turning
        // both run in the counted cycles.
        pushInTcpAxes(sim, Eigen::Vector3d(15, -12, 3), Eigen::Vector3d(4, 0, -4));
      }
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      allocs += count.count();
    }
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv
