// The sliding searches: inputs, the contact test and the state parameters of
// the base, the spiral and zigzag patterns (worked examples), the manual-state
// slow-down, and the searches on the simulated arm against a hole at an
// offset the primitive does not know: the peg finds the opening and drops in.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AssemblyTestUtil.h"
#include "CPrimitiveSlideSpiral.h"
#include "CPrimitiveSlideZigzag.h"
#include "CTaskUnifiedMotionForce.h"
#include "PtCycleAllocs.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using asmtest::HoleSim;
using asmtest::SlideInputs;
using holetest::HoleContact;
// m_theta is kept in degrees, while std::sin, std::cos and m_wiggleRange work in radians.
constexpr double k_deg = M_PI / 180.0;

// The type alone selects the configured name and whether the spiral's or the zigzag's inputs are
// set; a type other than CPrimitiveSlideSpiral is handled as a zigzag. A failed expectation on
// entry is recorded and the primitive is still returned.
template <class T>
std::unique_ptr<T> enteredSearch(HoleSim& sim, const SlideInputs& in, QzvSt expect = QZV_OK) {
  constexpr bool spiral = std::is_same_v<T, CPrimitiveSlideSpiral>;
  auto pt = sim.make<T>(asmtest::slideConfig(spiral ? "SLIDE_SPIRAL" : "SLIDE_ZIGZAG", spiral));
  asmtest::setSlideInputs(*pt, in, spiral);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), expect);
  return pt;
}

// ---- inputs -------------------------------------------------------------------------

TEST(SlideSearchInputs, RefusesWhatHasNoPatternWithItsMessage) {
  struct Case {
    const char* what;
    // Applied to the default inputs, which are accepted as they stand, so each case differs from a
    // valid set only in what its edit writes.
    void (*edit)(SlideInputs&);
    const char* message;  // null: accepted
  } cases[] = {
      {"contact axis (0,0,2)", [](SlideInputs& s) { s.contactAxis = ParamVector3d(0, 0, 2); }, nullptr},
      {"contact axis (0,-1,0)",
       [](SlideInputs& s) {
         s.contactAxis = ParamVector3d(0, -1, 0);
         s.searchAxis = ParamVector3d(0, 0, 1);
       },
       nullptr},
      {"contact axis (1,1,0)", [](SlideInputs& s) { s.contactAxis = ParamVector3d(1, 1, 0); },
       "contact axis has to be one of TCP's principal axes"},
      {"contact axis zero", [](SlideInputs& s) { s.contactAxis = ParamVector3d(0, 0, 0); },
       "contact axis must not be a zero vector"},
      {"search axis zero", [](SlideInputs& s) { s.searchAxis = ParamVector3d(0, 0, 0); },
       "search axis must not be a zero vector"},
      {"search axis (1,0,0.5)", [](SlideInputs& s) { s.searchAxis = ParamVector3d(1, 0, 0.5); },
       "search and insertion axes are not perpendicular"},
      {"wiggle 10 deg, 1.9 s",
       [](SlideInputs& s) {
         // A wiggle of 10 degrees needs a period of at least 2 s: 1.9 s is refused here, and the
         // next case passes with 2.1 s.
         s.wiggleRange = 10.0;
         s.wigglePeriod = 1.9;
       },
       "it has to be >= [2] seconds"},
      {"wiggle 10 deg, 2.1 s",
       [](SlideInputs& s) {
         s.wiggleRange = 10.0;
         s.wigglePeriod = 2.1;
       },
       nullptr},
      {"wiggle 8 deg, 0.1 s",
       [](SlideInputs& s) {
         // The 2 s minimum does not yet apply at 8 degrees, so even a period of 0.1 s is accepted.
         s.wiggleRange = 8.0;
         s.wigglePeriod = 0.1;
       },
       nullptr},
      {"wiggle period below a tick", [](SlideInputs& s) { s.wigglePeriod = 0.0005; }, "wiggle period has to be"},
      {"random factor 0", [](SlideInputs& s) { s.randomFactor = 0.0; }, nullptr},
      {"random factor 1", [](SlideInputs& s) { s.randomFactor = 1.0; }, nullptr},
      {"random factor 1.0001", [](SlideInputs& s) { s.randomFactor = 1.0001; }, "random factor should be in [0, 1]"},
      {"random factor -0.0001", [](SlideInputs& s) { s.randomFactor = -0.0001; }, "random factor should be in [0, 1]"},
      {"time factor 0", [](SlideInputs& s) { s.timeFactor = 0; }, "time factor must be greater than 0"},
      {"start density -1", [](SlideInputs& s) { s.startDensity = -1; }, "start density must not be negative"},
      {"start density 0", [](SlideInputs& s) { s.startDensity = 0; }, nullptr},
      {"radius -0.01", [](SlideInputs& s) { s.radius = -0.01; }, "radius must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoleSim sim;
    SlideInputs in;
    c.edit(in);
    // Cleared for each case, otherwise a message logged by an earlier case could satisfy the
    // check.
    test::clearLog();
    auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, in, c.message ? QZV_FAULT : QZV_OK);
    // The braces keep the if/else inside the gtest macro apart from this if.
    if (c.message) { EXPECT_TRUE(test::logContains(c.message)); }
  }
  // The zigzag's own lengths.
  HoleSim sim;
  SlideInputs in;
  in.height = -0.001;
  test::clearLog();
  enteredSearch<CPrimitiveSlideZigzag>(sim, in, QZV_FAULT);
  EXPECT_TRUE(test::logContains("height must not be negative"));
}

TEST(SlideSearchInputs, ContactAxisIsNormalisedAndTheCompanionCompletesTheFrame) {
  HoleSim sim;
  SlideInputs in;
  in.contactAxis = ParamVector3d(0, 0, 2);
  in.searchAxis = ParamVector3d(0, 3, 0);
  auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, in);
  // Only the direction of the input counts: lengths 2 and 3 both come out as unit vectors.
  EXPECT_TRUE(pt->m_contactAxis.isApprox(Eigen::Vector3d(0, 0, 1)));
  EXPECT_TRUE(pt->m_searchAxis.isApprox(Eigen::Vector3d(0, 1, 0)));
  // The companion is contact axis x search axis, here Z x Y = -X. Swapping the factors would
  // mirror the pattern.
  EXPECT_TRUE(pt->m_companionAxis.isApprox(Eigen::Vector3d(-1, 0, 0)));
  // The force task presses along the contact axis only, from the first cycle on.
  EXPECT_EQ(pt->m_forceTask->m_forceAxis, (CTaskUnifiedMotionForce::Vector6i() << 0, 0, 1, 0, 0, 0).finished());
  EXPECT_FALSE(pt->m_forceTask->m_enableForceRamp);
  // The goal is the force felt at the TCP, so pressing along +Z with 10 N is written as -10, the
  // same sign that ext_wrench shows in contact.
  EXPECT_TRUE(pt->m_forceTask->m_goalWrench.isApprox((Vector6d() << 0, 0, -10, 0, 0, 0).finished()));
}

TEST(SlideSearchInputs, EntryNeedsTheUnifiedTask) {
  HoleSim sim;
  PtConfigParams cfg = asmtest::slideConfig("SLIDE_SPIRAL", true);
  cfg.m_taskParams[0].type = QzvTaskType::TASK_POS_ORI;  // "UnifiedControl" of another class
  auto pt = sim.make<CPrimitiveSlideSpiral>(cfg);
  asmtest::setSlideInputs(*pt, SlideInputs{}, true);
  // The wrong task type is reported by enter() here, whereas CPrimitiveScrewFasten already refuses
  // it in init().
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
}

// ---- contact test and states ----------------------------------------------------------

TEST(SlideSearchBase, ContactIsEstablishedAtTheContactForceAndStatesFollow) {
  HoleSim sim;
  auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, SlideInputs{});
  // The sideways parts 3 and 4 give a resistance of sqrt(9 + 16) = 5 N, and the press force lies
  // just short of the 10 N contact force.
  sim.obv.ext_wrench << 3.0, 4.0, -9.99, 0, 0, 0;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(pt->m_contactEstablished);
  EXPECT_DOUBLE_EQ(asmtest::stateOf<double>(*pt, "searchResistanceForce"), 5.0);
  EXPECT_EQ(asmtest::stateOf<double>(*pt, "pushDistance"), 0.0);
  // The press force is 0.01 N short, yet no drop is reported, because the drop counts only after
  // contact is established.
  EXPECT_EQ(asmtest::stateOf<double>(*pt, "forceDrop"), 0.0);
  // An ordered comparison with NaN is false, so the contact test has to be written such that false
  // means no contact.
  sim.obv.ext_wrench[2] = std::nan("");
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(pt->m_contactEstablished);
  // The threshold is inclusive: exactly 10 N establishes contact.
  sim.obv.ext_wrench[2] = -10.0;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_contactEstablished);
  // Contact stays established; the shortfall of the force shows as force drop.
  sim.obv.ext_wrench[2] = -7.5;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_contactEstablished);
  // 10 N wanted less 7.5 N felt leaves 2.5 N.
  EXPECT_NEAR(asmtest::stateOf<double>(*pt, "forceDrop"), 2.5, 1e-12);
}

TEST(SlideSearchBase, LostContactAfterMoreThan1500SearchCyclesWithoutContact) {
  HoleSim sim;
  auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, SlideInputs{});
  // Well above the contact force, so contact is established and the cycles below count as search
  // cycles.
  sim.obv.ext_wrench[2] = -20.0;
  auto searchCycle = [&](bool inContact) {
    // Two notions of contact meet here: the primitive's own m_contactEstablished stays set, while
    // this flag of the force task says whether the tool touches at the moment. Only the second one
    // is varied.
    pt->m_forceTask->m_inContact = inContact;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  };
  for (int k = 0; k < 1500; ++k) searchCycle(false);
  // 1500 cycles are still tolerated; the next one, number 1501, sets the state.
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "lostContact"));
  test::clearLog();
  searchCycle(false);
  EXPECT_TRUE(asmtest::stateOf<bool>(*pt, "lostContact"));
  // The warning is written from the cycle about once a second while contact stays lost.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        // The condition runs a search cycle each time it is polled, because waiting alone would
        // never get the warning written.
        searchCycle(false);
        return test::logContains("contact lost more than 1500 control ticks");
      },
      std::chrono::seconds(5)));
  // About one warning per second over at most 5 s, plus one at the start, gives no more than 6.
  EXPECT_LE(test::logCount("contact lost more than 1500 control ticks"), 6);
  // A single cycle in contact is enough to clear the state.
  searchCycle(true);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "lostContact"));
}

TEST(SlideSearchBase, WiggleIsASineOfTheSetRangeAndPeriod) {
  // Used without enter(): updateWiggle() is driven from the two fields set here alone, so no
  // simulation is needed.
  CPrimitiveSlideSpiral pt;
  pt.m_wiggleRange = 5.0 * k_deg;
  pt.m_wigglePeriod = 0.5;
  double peak = 0.0;
  for (int k = 0; k < 500; ++k) {
    ASSERT_EQ(pt.updateWiggle(), QZV_OK);
    // The angle is computed before the step counter moves on, so the first call gives sin(0) = 0
    // and call k + 1 gives step k. With 1 ms cycles, 0.5 s makes 500 steps.
    EXPECT_NEAR(pt.m_wiggleAngle, pt.m_wiggleRange * std::sin(2.0 * M_PI * k / 500.0), 1e-12);
    peak = std::max(peak, pt.m_wiggleAngle);
  }
  // The peak falls exactly on a step: k = 125 is a quarter period, where the sine is 1.
  EXPECT_NEAR(peak, pt.m_wiggleRange, 1e-9);
  ASSERT_EQ(pt.updateWiggle(), QZV_OK);
  // Exact zero shows that the phase restarts. A step counter running on to 500 would give sin(2 *
  // pi), which is not exactly 0 in floating point.
  EXPECT_EQ(pt.m_wiggleAngle, 0.0);  // back at the start every 500 cycles
}

TEST(SlideSearchBase, ManualStateHalvesTheSpeedOfPatternAndWiggle) {
  for (bool manual : {false, true}) {
    HoleSim sim;
    // Set before the entries below, since the values are checked right after enter() without a
    // cycle in between.
    sim.sysState = manual ? SystemState::WORKING_MANUAL_EXECUTE : SystemState::WORKING_AUTO_EXECUTE;
    SlideInputs in;
    in.wigglePeriod = 0.8;
    auto spiral = enteredSearch<CPrimitiveSlideSpiral>(sim, in);
    // A larger time factor means more steps for the same sweep, so doubling it from 2 to 4 halves
    // the speed, just as the doubled wiggle period does.
    EXPECT_EQ(spiral->m_timeFactor, manual ? 4u : 2u);
    EXPECT_DOUBLE_EQ(spiral->m_wigglePeriod, manual ? 1.6 : 0.8);
    auto zigzag = enteredSearch<CPrimitiveSlideZigzag>(sim, in);
    EXPECT_EQ(zigzag->m_timeFactor, manual ? 4u : 2u);
    // A second entry starts again from the input, not from the doubled value.
    ASSERT_EQ(zigzag->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(zigzag->m_timeFactor, manual ? 4u : 2u);
  }
}

// ---- patterns -----------------------------------------------------------------------------

/// A spiral of 1 cm radius and time factor 2 whose first sweep (n = 1) runs outwards, with the random share given.
void setOutwardSpiral(CPrimitiveSlideSpiral& pt, double randomFactor) {
  pt.m_radius = 0.01;
  pt.m_timeFactor = 2;
  pt.m_n = 1;
  // With the start parity at 1, sweep 1 runs outwards and sweep 2 runs back in.
  pt.m_startParity = 1;
  pt.m_randomFactor = randomFactor;
}

TEST(SlideSpiral, WorkedExampleOneTurnOutThenTwoTurnsIn) {
  CPrimitiveSlideSpiral pt;
  setOutwardSpiral(pt, 0.0);
  ASSERT_EQ(pt.updateGeometry(), QZV_OK);  // only starts the sweep
  EXPECT_EQ(pt.m_x, 0.0);
  EXPECT_EQ(pt.m_y, 0.0);
  // Sweep n takes n * 360 * m_timeFactor steps: 1 * 360 * 2 = 720, and 1440 for the second. Each
  // step thus turns by 0.5 degrees in both sweeps.
  EXPECT_EQ(pt.m_stepsPerSweep, 720);
  for (int k = 0; k < 720; ++k) {
    // Read before the call, because updateGeometry() first places the point from the current
    // radius and angle and then advances them. Reading them afterwards would compare with the next
    // point.
    const double r = pt.m_r, th = pt.m_theta * k_deg;
    ASSERT_EQ(pt.updateGeometry(), QZV_OK);
    ASSERT_NEAR(pt.m_x, r * std::cos(th), 1e-15);
    ASSERT_NEAR(pt.m_y, r * std::sin(th), 1e-15);
  }
  EXPECT_NEAR(pt.m_r, 0.01, 1e-12);
  EXPECT_NEAR(pt.m_theta, 360.0, 1e-9);
  // The last step only marks the sweep as finished and raises m_n; the new sweep is set up by the
  // following call.
  EXPECT_TRUE(pt.m_newSweep);
  EXPECT_EQ(pt.m_n, 2u);
  ASSERT_EQ(pt.updateGeometry(), QZV_OK);  // the inward sweep starts at the radius
  EXPECT_NEAR(pt.m_r, 0.01, 1e-12);
  EXPECT_EQ(pt.m_stepsPerSweep, 1440);
  for (int k = 0; k < 1440; ++k) ASSERT_EQ(pt.updateGeometry(), QZV_OK);
  EXPECT_NEAR(pt.m_r, 0.0, 1e-12);
  // Two turns counted from zero. An angle carried over from the first sweep would end at 360 + 720
  // = 1080 degrees.
  EXPECT_NEAR(pt.m_theta, 720.0, 1e-9);
  EXPECT_EQ(pt.m_n, 3u);
}

TEST(SlideSpiral, RandomPerturbationStaysWithinTheCircleOfTheAngle) {
  CPrimitiveSlideSpiral pt;
  setOutwardSpiral(pt, 1.0);
  ASSERT_EQ(pt.updateGeometry(), QZV_OK);
  bool moved = false;
  for (int k = 0; k < 720; ++k) {
    // As in the worked example, taken before the call that uses them.
    const double th = pt.m_theta * k_deg, r = pt.m_r;
    ASSERT_EQ(pt.updateGeometry(), QZV_OK);
    // The bound uses the full radius of 0.01 m and not the current m_r: the random part may push
    // the point past the spiral but not beyond the circle's extent at this angle.
    ASSERT_LE(std::fabs(pt.m_x), std::fabs(0.01 * std::cos(th)) + 1e-15);
    ASSERT_LE(std::fabs(pt.m_y), std::fabs(0.01 * std::sin(th)) + 1e-15);
    // Without this check an implementation that ignored the random factor would pass too, since
    // the plain spiral also keeps within the bounds.
    if (std::fabs(pt.m_x - r * std::cos(th)) > 1e-9) moved = true;
    // Step 180 at 0.5 degrees per step is 90 degrees, where the cosine, and with it the room for
    // X, is about 0.
    if (k == 180) { EXPECT_LE(std::fabs(pt.m_x), 1e-15); }  // at 90 degrees X stays at about 0
  }
  EXPECT_TRUE(moved);
}

TEST(SlideZigzag, WorkedExamplesFirstSweepFromTheMiddle) {
  struct Case {
    int startDensity;
    // Half a sweep, as the first one starts in the middle: 1 * 360 * 2 / 2 = 360 steps, and 720
    // for a density of 2.
    int firstSteps;
    // The first sweep of density 1 runs up to the full length, that of density 2 down to 0.
    double endU;
  } cases[] = {{1, 360, 0.02}, {2, 720, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startDensity);
    CPrimitiveSlideZigzag pt;
    pt.m_length = 0.02;
    pt.m_height = 0.004;
    pt.m_timeFactor = 2;
    // m_n starts at the start density, as the number of the first sweep; both fields are set by
    // hand because enter() is not run.
    pt.m_n = static_cast<std::uint32_t>(c.startDensity);
    pt.m_startDensity = c.startDensity;
    ASSERT_EQ(pt.updateGeometry(), QZV_OK);
    // The first call only places the start, half way along the length: 0.02 / 2 = 0.01.
    EXPECT_DOUBLE_EQ(pt.m_u, 0.01);
    EXPECT_EQ(pt.m_step, pt.m_stepsPerSweep / 2);
    for (int k = 0; k < c.firstSteps; ++k) {
      ASSERT_EQ(pt.updateGeometry(), QZV_OK);
      // The height is the full extent of the wave, so the deflection stays within half of it,
      // 0.002 m. The same holds below for X, which is centred and reaches half the length either
      // way.
      ASSERT_LE(std::fabs(pt.m_v), 0.002 + 1e-15);
      ASSERT_LE(std::fabs(pt.m_y), 0.002 + 1e-15);
      ASSERT_LE(std::fabs(pt.m_x), 0.01 + 1e-15);
    }
    EXPECT_NEAR(pt.m_u, c.endU, 1e-12);
    EXPECT_TRUE(pt.m_newSweep);
    // Each finished sweep makes the next one denser by one.
    EXPECT_EQ(pt.m_n, static_cast<std::uint32_t>(c.startDensity + 1));
  }
}

TEST(SlideZigzag, TriangleWaveOfTheSetHeight) {
  CPrimitiveSlideZigzag pt;
  const double period = 0.01, h = 0.004;
  const struct {
    // The wave crosses zero at 0, 0.005 and 0.01 and peaks at the quarters. At 0.00625 it is half
    // way from the crossing to the trough: -0.002 / 2 = -0.001.
    double u, v;
  } pts[] = {{0.0, 0.0}, {0.0025, 0.002}, {0.005, 0.0}, {0.00625, -0.001}, {0.0075, -0.002}, {0.01, 0.0}};
  for (const auto& p : pts) {
    // Starts at a value outside the wave, so a call that left v unwritten would fail.
    double v = 1.0;
    ASSERT_EQ(pt.zigzagAdjusted(v, p.u, period, h), QZV_OK);
    EXPECT_NEAR(v, p.v, 1e-12) << p.u;
  }
}

TEST(SlideSearchBase, StartDensityZeroFailsInTheFirstSearchCycleNotAtEntry) {
  for (bool spiral : {true, false}) {
    HoleSim sim;
    SlideInputs in;
    // Entry accepts 0, as the input table shows, and the sweep counter then begins at 0, which the
    // pattern cannot use.
    in.startDensity = 0;
    std::unique_ptr<CPrimitiveSlideBase> pt;
    if (spiral) pt = enteredSearch<CPrimitiveSlideSpiral>(sim, in);
    else pt = enteredSearch<CPrimitiveSlideZigzag>(sim, in);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);  // pressing: no pattern yet
    // Above the 10 N contact force, so the next execute() both establishes contact and asks for
    // the first pattern point.
    sim.obv.ext_wrench[2] = -12.0;
    test::clearLog();
    EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
    EXPECT_TRUE(test::logContains("updageGeometry()'s cycle counter m_n must be > 0."));
  }
}

// ---- on the simulated arm against a hole --------------------------------------------------

struct HoleCase {
  // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
  // be unique within the list.
  const char* name;
  bool spiral;
  Eigen::Vector3d offset;  // of the hole's centre from the tip, TCP axes across the press axis
};

/// Runs the search until the peg has gone 5 mm into the hole; the number of cycles it took, or -1.
template <class T>
int searchUntilIn(HoleSim& sim, T& pt, int maxCycles) {
  for (int k = 0; k < maxCycles; ++k) {
    // A failing cycle also ends the run with -1; the caller cannot tell it from running out of
    // cycles.
    if (sim.cycle(pt) != QZV_OK) return -1;
    // 5 mm is more than the 2 mm approach plus the give of the surface, so pressing on the surface
    // alone cannot count as found. Cycles are numbered from 0, hence the caller's check for >= 0.
    if (asmtest::stateOf<double>(pt, "pushDistance") > 0.005) return k;
  }
  return -1;
}

// Carries only the parameter; the simulation is built in the test body, so cases share no state.
class SlideSearchOnHole : public ::testing::TestWithParam<HoleCase> {};

TEST_P(SlideSearchOnHole, FindsTheHoleAndThePegGoesIn) {
  const HoleCase& c = GetParam();
  HoleSim sim;
  const QzvFrame tcp0 = sim.tcp();
  // The offset is given in TCP axes and turned into base axes. The surface begins 2 mm ahead of
  // the tip, so the search has to go through its pressing phase first.
  sim.placeHole(Eigen::Vector3d::UnitZ(), 0.002, tcp0.m_rot * c.offset);
  SlideInputs in;
  in.wiggleRange = 1.0;
  in.wigglePeriod = 0.5;
  in.radius = 0.01;
  in.length = 0.02;
  in.height = 0.01;
  std::unique_ptr<CPrimitiveSlideBase> pt;
  if (c.spiral) pt = enteredSearch<CPrimitiveSlideSpiral>(sim, in);
  else pt = enteredSearch<CPrimitiveSlideZigzag>(sim, in);
  ASSERT_NE(pt, nullptr);
  // Pressing: the tip reaches the surface and contact is established, no pattern yet.
  for (int k = 0; k < 1500 && !pt->m_contactEstablished; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  // The loop above also ends when its 1500 cycles are used up, so contact has to be asserted
  // separately.
  ASSERT_TRUE(pt->m_contactEstablished);
  // Shows that the peg landed beside the opening. Had it dropped in directly, the pattern would
  // not have been tested.
  EXPECT_EQ(sim.last.kind, HoleContact::Surface);
  // 40000 cycles of 1 ms are 40 s of simulated time.
  const int took = searchUntilIn(sim, *pt, 40000);
  ASSERT_GE(took, 0) << "the peg did not go in; tip " << sim.last.offAxis << " m off the axis";
  // The tip is inside the opening, below the surface, and the search keeps pressing it down.
  for (int k = 0; k < 1500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_LT(sim.last.offAxis, sim.hole.radius - sim.peg.radius + 0.001);
  EXPECT_GT(sim.last.below, 0.01);
  EXPECT_GT(asmtest::stateOf<double>(*pt, "pushDistance"), 0.01);
  EXPECT_FALSE(asmtest::stateOf<bool>(*pt, "lostContact"));
}

// The offsets are about 5 to 7.6 mm, more than the 2 mm of play, so pressing alone cannot succeed.
// They still lie inside the searched area: a circle of 10 mm radius for the spiral, +-10 by +-5 mm
// for the zigzag. Offsets outside it would turn these cases into failures.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SlideSearchOnHole,
    ::testing::Values(HoleCase{"SpiralHoleAhead", true, Eigen::Vector3d(0.004, 0.003, 0.0)},
                      HoleCase{"SpiralHoleBehind", true, Eigen::Vector3d(-0.006, -0.002, 0.0)},
                      HoleCase{"ZigzagHoleAhead", false, Eigen::Vector3d(0.006, 0.002, 0.0)},
                      HoleCase{"ZigzagHoleBehind", false, Eigen::Vector3d(-0.007, -0.003, 0.0)}),
    [](const ::testing::TestParamInfo<HoleCase>& i) { return std::string(i.param.name); });

// The parameterised cases are listed as Patterns/SlideSearchOnHole, so a filter on
// SlideSearchOnHole.* selects only this test.
TEST(SlideSearchOnHole, SurfaceWithoutAHoleIsSearchedWithoutPushingIn) {
  HoleSim sim;
  // 50 mm away along both axes, so that the search stays on plain surface.
  sim.placeHole(Eigen::Vector3d::UnitZ(), 0.002, sim.tcp().m_rot * Eigen::Vector3d(0.05, 0.05, 0));
  auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, SlideInputs{});
  for (int k = 0; k < 4000; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_contactEstablished);
  // The approach gap (2 mm) and the surface's give under the contact force, no more.
  EXPECT_LT(asmtest::stateOf<double>(*pt, "pushDistance"), 0.003);
  // The press force stays within 5 N of the 10 N goal while the pattern slides over the surface.
  EXPECT_LT(asmtest::stateOf<double>(*pt, "forceDrop"), 5.0);
}

// ---- allocation -------------------------------------------------------------------------------

TEST(SlideSearchAlloc, SearchCyclesAllocateNothing) {
  for (bool spiral : {true, false}) {
    HoleSim sim;
    sim.placeHole(Eigen::Vector3d::UnitZ(), 0.001, sim.tcp().m_rot * Eigen::Vector3d(0.05, 0.0, 0));
    SlideInputs in;
    // Wiggle and random factor are switched on so that their code is part of the counted cycles.
    in.wiggleRange = 2.0;
    in.randomFactor = 0.5;
    std::unique_ptr<CPrimitiveSlideBase> pt;
    if (spiral) pt = enteredSearch<CPrimitiveSlideSpiral>(sim, in);
    else pt = enteredSearch<CPrimitiveSlideZigzag>(sim, in);
    for (int k = 0; k < 1500 && !pt->m_contactEstablished; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    ASSERT_TRUE(pt->m_contactEstablished);
    // Lets the pattern begin before counting, so the change from pressing to searching is left
    // out.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    std::size_t allocs = 0;
    // A sweep with m_n = 1 and time factor 2 has 720 steps; 20 cycles before and 800 here go past
    // its end.
    for (int k = 0; k < 800; ++k) {  // crosses the start of a sweep
      // An ASSERT inside the helper only leaves the helper; this wrapper ends the test as well.
      ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &allocs));
      ASSERT_EQ(sim.step(), QZV_OK);
    }
    EXPECT_EQ(allocs, 0u) << (spiral ? "spiral" : "zigzag");
  }
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

TEST(SlideSearchBase, RealArmLowersTheForceGainScale) {
  for (QzvRobotType type : {QzvRobotType::Zarnik, QzvRobotType::Bullet}) {
    HoleSim sim;
    // Set before the entry, since the scale is read right after enter(): 0.3 for Zarnik and 1.0
    // for Bullet.
    sim.data.robot_type = type;
    auto pt = enteredSearch<CPrimitiveSlideSpiral>(sim, SlideInputs{});
    EXPECT_DOUBLE_EQ(pt->m_forceTask->m_goalWrenchScale, type == QzvRobotType::Zarnik ? 0.3 : 1.0);
  }
}

TEST(SlideSearchBase, StepModeReleasesTheForceAxesAndHoldsOnceTerminated) {
  HoleSim sim;
  bool stepping = true;
  // The states keep a pointer to the local flag, so the flag has to live as long as cycles are
  // run.
  sim.states.m_steppingMode = &stepping;
  auto pt = enteredSearch<CPrimitiveSlideZigzag>(sim, SlideInputs{});
  // Above the contact force, so the 30 cycles below move the pattern and the hold has something to
  // stop.
  sim.obv.ext_wrench[2] = -15.0;
  for (int k = 0; k < 30; ++k) ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  pt->m_terminated = true;  // ended by the plan
  test::clearLog();
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_holdApplied);
  EXPECT_EQ(pt->m_forceTask->m_forceAxis, CTaskUnifiedMotionForce::Vector6i::Zero());
  // The target is taken back to where the arm is, dropping the offset of pattern and wiggle, so
  // the switch to motion control on every axis starts from the present pose.
  EXPECT_TRUE(pt->m_targetFrame.m_pos.isApprox(sim.tcp().m_pos));
  EXPECT_TRUE(sim.ctl.m_targetPose.m_pos.isApprox(sim.tcp().m_pos));
  // Read after the cycle that applied the hold, to compare with a further held cycle.
  const double x = pt->m_x, u = pt->m_u;
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_x, x);  // the pattern no longer moves
  EXPECT_EQ(pt->m_u, u);
  // The log was cleared before the first held cycle, so one entry after two cycles means that the
  // hold is applied once and not repeated.
  EXPECT_EQ(test::logCount("pt terminated in step mode"), 1);
}

TEST(SlideSearchInputs, EntryNeedsThePostureTask) {
  HoleSim sim;
  PtConfigParams cfg = asmtest::slideConfig("SLIDE_SPIRAL", true);
  // Renames the second task while the unified task stays intact, so the refusal comes from the
  // missing posture task alone.
  cfg.m_taskParams[1].name = "Posture";
  auto pt = sim.make<CPrimitiveSlideSpiral>(cfg);
  asmtest::setSlideInputs(*pt, SlideInputs{}, true);
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
}

}  // namespace
}  // namespace qzv
