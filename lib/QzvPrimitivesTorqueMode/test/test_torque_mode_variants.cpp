// Torque-mode and compliance variants: the registered names and type names,
// the torque-mode hold without state parameter, the compliant move's stiffness
// scaling, tolerances and contact-wrench limit, the force-waveform sensor checks.
#include <gtest/gtest.h>

#include <map>

#include "ControlTestArm.h"
#include "ForcePtRig.h"
#include "CTaskPosture.h"
#include "PerfTestRig.h"
#include "PrimitiveFactory.h"
#include "PtMotionTestUtil.h"
#include "PtCycleAllocs.h"
#include "QzvPrimitivesTorqueModeRegistrations.h"

namespace qzv {
namespace {
using perftest::PerfSim;
using pttest::setInput;
using Vec6 = Eigen::Matrix<double, 6, 1>;
// An environment has to be added before RUN_ALL_TESTS, which the initialisation of this
// namespace-scope variable ensures. GoogleTest takes ownership of the object, so nothing here
// deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

// The map pairs each name on the registration list with the type name its class sets in the
// constructor. A name added to that list needs an entry here to be covered.
TEST(TorqueModeRegistrations, EveryNameCreatesItsClassUnderTheClassTypeName) {
  const std::map<std::string, std::string> names = {
      {"HoldTorqueMode", "HOLD_TORQUEMODE"},
      {"HoldTorqueModeCloseLoop", "HOLD_TORQUEMODE"},
      {"HomeTorqueMode", "HOME_TORQUEMODE"},
      {"HomeTorqueModeCloseLoop", "HOME_TORQUEMODE"},
      {"MoveCompliance", "MOVE_COMPLIANCE"},
      {"MoveImpedanceCtrlPosSoft", "MOVE_COMPLIANCE"},
      {"MoveImpedanceCtrlPosStiff", "MOVE_COMPLIANCE"},
      {"MoveImpedanceCtrlOrientation", "MOVE_COMPLIANCE"},
      {"move_ptp_torque_mode", "MOVE_PTP_TORQUEMODE"},
      {"move_ptp_gaincap", "MOVE_PTP_TORQUEMODE"},
      {"move_jntspace_torque_mode", "MOVE_JNTSPACE_TORQUEMODE"},
      {"move_jntspace_torque_mode_closeloop", "MOVE_JNTSPACE_TORQUEMODE"},
      {"multidof_sinetest_torque_mode", "MULTIDOF_SINETEST_TORQUEMODE"},
      {"multidof_sinetest_torque_mode_closeloop", "MULTIDOF_SINETEST_TORQUEMODE"},
      {"multidof_sinetest_gaincap", "MULTIDOF_SINETEST_TORQUEMODE"},
      {"forceWaveFormTorqueMode", "FORCE_WAVEFORM_TORQUEMODE"},
      {"forceWaveFormSensor", "FORCE_WAVEFORM_SENSOR"},
      {"forceWaveFormSensorImpedance", "FORCE_WAVEFORM_SENSOR"},
      {"forceWaveFormSensorGainCap", "FORCE_WAVEFORM_SENSOR"},
  };
  for (const auto& [name, type] : names) {
    auto p = PrimitiveFactory::getInstance().createPrimitive(name);
    // A fatal check, because the next line dereferences the pointer.
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->getTypeName(), type) << name;
  }
}

// The base hold needs "reachedTarget"; the torque-mode hold writes no state of
// its own, so a specification without it runs.
TEST(HoldTorqueMode, RunsWithoutReachedTargetState) {
  PerfSim sim;
  PtConfigParams c = pttest::ptConfig("HoldTorqueMode", "HOLD_TORQUEMODE");
  c.m_taskParams.push_back(pttest::postureTask());
  auto pt = sim.make<CPrimitiveHoldTorqueMode>(c);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 20; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  // The plain hold gets the same specification as a counter-check. Its enter and execute succeed
  // and only checkTermination fails, which places the need for "reachedTarget" in the state update
  // that the torque-mode class overrides.
  auto base = sim.make<CPrimitiveHold>(c);
  ASSERT_EQ(base->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(base->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(base->checkTermination(sim.states, &sim.cmds), QZV_OK);
}

// Builds the specification of a compliant move: its declared inputs, the impedance task it looks
// up by name and a posture task beside it. kp is the nominal stiffness that the expected gains are
// computed from.
PtConfigParams complianceConfig(double kp = 200.0) {
  PtConfigParams c = pttest::moveConfig("MoveCompliance", "MOVE_COMPLIANCE",
                                        {{"waypoints", ParamType::ARRAY_COORD},
                                         {"preferJntPos", ParamType::VEC_7d},
                                         {"target", ParamType::COORD},
                                         {"maxVel", ParamType::DOUBLE},
                                         {"maxRotVel", ParamType::DOUBLE},
                                         {"maxAcc", ParamType::DOUBLE},
                                         {"maxRotAcc", ParamType::DOUBLE},
                                         {"targetTolLevel", ParamType::INT},
                                         {"blendRadiusLevel", ParamType::INT},
                                         {"nullspaceGradientScaling", ParamType::VEC_3d},
                                         {"stiffnessScaling", ParamType::VEC_6d},
                                         {"enableMaxContactWrench", ParamType::BOOL},
                                         {"maxContactWrench", ParamType::VEC_6d}});
  // The impedance task's kv is a damping ratio.
  QzvTaskParams t = test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE, 6, 1, kp, 0.8, 5.0);
  c.m_taskParams.push_back(t);
  c.m_taskParams.push_back(pttest::postureTask(50.0, 10.0, 2));
  return c;
}

// Holds one compliant move with its simulation and pools. Members are destroyed in reverse order,
// so pt goes before the pools it works with; keep it declared last.
struct ComplianceTest : ::testing::Test {
  PerfSim sim;
  QzvObjPool objects;
  ParamPool params;
  std::unique_ptr<CPrimitiveMoveCompliance> pt;
  void SetUp() override {
    // Both pools are in place before a test calls enter.
    sim.states.m_objPool = &objects;
    pt = sim.make<CPrimitiveMoveCompliance>(complianceConfig());
    pt->setParamPool(&params);
  }
  // Uses the same name and cast as the primitive, so the tests read the very task that the move
  // writes to.
  CTaskPosOriImpedance* task() { return dynamic_cast<CTaskPosOriImpedance*>(pt->getControlTask("PosOriControl")); }
  // Sets the inputs of the move and has to run before enter. Only the scaling, the wrench maximum
  // and the tolerance level vary between tests; the rest describes one short move.
  void inputs(const Vec6& scaling, const Vec6& maxWrench, int level = 2) {
    QzvCoordinate target;
    target.frame = sim.ctl.getDynamics()->m_tcpPose;
    // The target is relative to the current tool pose, so a repeated call asks for another 0.02
    // along x from wherever the arm then is.
    target.frame.m_pos.x() += 0.02;
    target.coordType = CoordinateType::WORLD;
    setInput(*pt, "waypoints", std::vector<QzvCoordinate>{});
    setInput(*pt, "preferJntPos", pttest::toDeg(ctrltest::q0()));
    setInput(*pt, "target", target);
    setInput(*pt, "maxVel", 0.1);
    setInput(*pt, "maxRotVel", 30.0);
    setInput(*pt, "maxAcc", 1.0);
    setInput(*pt, "maxRotAcc", 90.0);
    setInput(*pt, "targetTolLevel", level);
    setInput(*pt, "blendRadiusLevel", 0);
    setInput(*pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
    setInput(*pt, "stiffnessScaling", ParamVector6d(scaling));
    setInput(*pt, "enableMaxContactWrench", true);
    setInput(*pt, "maxContactWrench", ParamVector6d(maxWrench));
  }
};

// Enters the same primitive four times, twice per scaling. With s = 0.5 and level 3 the stiffness
// is 200 * 0.5 = 100, the position tolerance 3 * 0.002 / 0.5 = 0.012 and the orientation tolerance
// 3 * 0.05 / 0.5 = 0.3. Scaling the task's present gains instead of the nominal ones would give 50
// at the last entry.
TEST_F(ComplianceTest, ScalesTheConfiguredStiffnessAndWidensTheTolerances) {
  const Vec6 maxW = (Vec6() << 40, 40, 40, 10, 10, 10).finished();
  for (double s : {1.0, 0.5}) {
    for (int entry = 0; entry < 2; ++entry) {  // a second entry does not compound the scaling
      inputs(Vec6::Constant(s), maxW, 3);
      ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
      Eigen::VectorXd kp, kv, ki;
      ASSERT_EQ(task()->getTaskParamsPID(kp, kv, ki), QZV_OK);
      EXPECT_TRUE(kp.isApprox(Eigen::VectorXd::Constant(6, 200.0 * s))) << kp.transpose();
      // enter clears the integral gains whatever the specification gave, so an exact comparison
      // fits.
      EXPECT_EQ(ki, Eigen::VectorXd::Zero(6));
      EXPECT_NEAR(task()->m_posTolerance, 3 * 0.002 / s, 1e-12);
      EXPECT_NEAR(task()->m_oriTolerance, 3 * 0.05 / s, 1e-12);
      // The limits start at the full maximum, with no climb from zero at entry.
      EXPECT_EQ(task()->m_maxContactWrench, maxW);
    }
  }
}

// A contact of twice the maximum on x halves the x limit in one cycle; after it
// the limit climbs back by 0.1 % of the maximum per cycle. A contact so strong
// that m^2/w falls below the task's 5 N floor holds the limit at the floor, and
// the limits of the other axes still take effect.
TEST_F(ComplianceTest, ContactWrenchLimitDropsAndRecovers) {
  const Vec6 maxW = (Vec6() << 40, 40, 40, 10, 10, 10).finished();
  inputs(Vec6::Ones(), maxW);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // With 80 against a maximum of 40 the limit becomes min(40, 40 * 40 / 80) = 20.
  sim.obv.ext_wrench = (Vec6() << 80, 0, 0, 0, 0, 0).finished();
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(task()->m_maxContactWrench[0], 20.0, 1e-9);
  // execute sets this status after the task has accepted the limits, so it also shows that the
  // cycle ran to its end.
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
  sim.obv.ext_wrench.setZero();
  // The climb per cycle is 0.001 * 40 = 0.04, so 100 cycles add 4 and bring the limit to 24. A
  // full return to 40 would take 500 cycles.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(task()->m_maxContactWrench[0], 20.0 + 100 * 0.04, 1e-9);
  // Loads a force axis and a moment axis together, as their floors differ: 5 for the first three
  // axes, 2 for the last three.
  sim.obv.ext_wrench = (Vec6() << 1000, 0, 0, 0, 0, 60).finished();
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_NEAR(task()->m_maxContactWrench[0], 5.0, 1e-9);   // 1600/1000 held at the floor
  // 10 * 10 / 60 is about 1.67, below the moment floor, so the expected value works out as 2.
  EXPECT_NEAR(task()->m_maxContactWrench[5], 100.0 / 60.0 < 2.0 ? 2.0 : 100.0 / 60.0, 1e-9);
  // The y axis sees no contact, so its limit stays at the maximum while x and the last moment sit
  // on their floors.
  EXPECT_NEAR(task()->m_maxContactWrench[1], 40.0, 1e-9);
}

// One force axis at 4, below the floor of 5, is enough. enter passes on the task's refusal as its
// own failure, although the other five values are acceptable.
TEST_F(ComplianceTest, RefusesAMaximumBelowTheTaskFloor) {
  inputs(Vec6::Ones(), (Vec6() << 40, 4, 40, 10, 10, 10).finished());
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

// Counts allocations in the primitive's cycle once the move is under way, with a contact that
// keeps the limit update busy.
TEST_F(ComplianceTest, MoveCycleAllocatesNothing) {
  inputs(Vec6::Constant(0.8), (Vec6() << 40, 40, 40, 10, 10, 10).finished());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // These cycles are not counted, which leaves room for buffers that are set up on first use.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  // 50 is above the maximum of 40, so the counted cycles go through the lowering branch and hold
  // the limit at 1600 / 50 = 32.
  sim.obv.ext_wrench = (Vec6() << 50, 0, 0, 0, 0, 0).finished();
  std::size_t n = 0;
  for (int k = 0; k < 200; ++k) {
    // The model update and the simulation step stay outside the counted call, so their allocations
    // do not enter n.
    ASSERT_EQ(sim.updateModel(), QZV_OK);
    // A fatal assertion in a helper returns only from that helper; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(pttest::countedExecute(sim, *pt, &n));
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  EXPECT_EQ(n, 0u);
}

// Enters only the variant that does not fit the sensor setting of the pass. Successful entry needs
// tasks and inputs and is tested further down with waveCfg.
TEST(ForceWaveFormVariants, EachRefusesTheWrongSensorSetUp) {
  for (bool sensor : {false, true}) {
    PerfSim sim;
    // Set before enter is called, since the variants look at the sensor flag at entry and not when
    // they are built.
    sim.data.force_sensor.enable = sensor;
    PtConfigParams c = pttest::ptConfig("forceWaveForm", "FORCE_WAVEFORM");
    auto trq = sim.make<CPrimitiveForceWaveFormTorqueMode>(c);
    auto sens = sim.make<CPrimitiveForceWaveFormSensor>(c);
    // The check comes first: a robot with the sensor stops the torque-mode variant, one without it the sensor variant.
    if (sensor) {
      EXPECT_NE(trq->enter(sim.states, &sim.cmds), QZV_OK);
    } else {
      EXPECT_NE(sens->enter(sim.states, &sim.cmds), QZV_OK);
    }
  }
}

// Builds a force-waveform specification in which only the type of the "UnifiedControl" task
// varies. Both variants look the task up by that name, and its type decides whether their cast
// succeeds.
PtConfigParams waveCfg(QzvTaskType unifiedType) {
  using forcetest::addInput;
  PtConfigParams c = pttest::ptConfig("wf", "FORCE_WAVEFORM");
  QzvTaskParams u = forcetest::task("UnifiedControl", unifiedType, 6, 1, 400.0, 40.0);
  u.maxIForce = Eigen::VectorXd::Zero(6);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(forcetest::posture(2, 20.0, 5.0));
  addInput(c, "preferJntPos", ParamType::VEC_7d);
  addInput(c, "forceAxis", ParamType::VEC_6i);
  addInput(c, "signalType", ParamType::ARRAY_STRING);
  addInput(c, "signalMaxTime", ParamType::DOUBLE);
  addInput(c, "frictionViscousCoeff", ParamType::DOUBLE);
  // The parameters of the square, sine, stair and chirp signals, each with one value per axis.
  for (const char* n : {"squareAmp", "squareFreq", "squareDutyCycle", "squareOffset", "sineAmp", "sineFreq",
                        "sinePhase", "sineOffset", "stairStart", "stairNumber", "stairHeight", "stairWidth",
                        "chirpFreqStart", "chirpFreqEnd", "chirpAmp", "chirpOffset"}) {
    addInput(c, n, ParamType::VEC_6d);
  }
  addInput(c, "zeroVelocityStart", ParamType::BOOL);
  addInput(c, "chirpMethod", ParamType::ARRAY_STRING);
  forcetest::addState(c, "inContact", ParamType::BOOL);
  return c;
}

// Gives a value to each input that waveCfg declares, so the two lists have to change together. The
// square, sine and chirp inputs are filled in too, although signalType selects the stair on all
// six axes.
void waveInputs(CPrimitiveBase& pt) {
  const ParamVector6d zero = ParamVector6d::Zero(), one = ParamVector6d::Ones();
  setInput(pt, "preferJntPos", ParamVector7d(ParamVector7d::Constant(10.0)));
  setInput(pt, "forceAxis", ParamVector6i(ParamVector6i::Zero()));
  setInput(pt, "signalType", std::vector<std::string>(6, "STAIR"));
  setInput(pt, "signalMaxTime", 10.0);
  setInput(pt, "frictionViscousCoeff", 0.5);
  for (const char* n : {"squareAmp", "squareOffset", "sineAmp", "sinePhase", "sineOffset", "stairStart", "chirpOffset"}) {
    setInput(pt, n, zero);
  }
  for (const char* n : {"squareFreq", "sineFreq", "stairHeight", "stairWidth", "chirpFreqStart", "chirpAmp"}) {
    setInput(pt, n, one);
  }
  setInput(pt, "squareDutyCycle", ParamVector6d(ParamVector6d::Constant(0.5)));
  setInput(pt, "stairNumber", ParamVector6d(ParamVector6d::Constant(2.0)));
  // Sets the chirp's end frequency to 2, above its start frequency of 1.
  setInput(pt, "chirpFreqEnd", ParamVector6d(ParamVector6d::Constant(2.0)));
  setInput(pt, "zeroVelocityStart", false);
  setInput(pt, "chirpMethod", std::vector<std::string>(6, "LINEAR"));
}

// With the sensor set-up each needs, both variants drive the force term at full
// scale; the torque-mode variant needs a variable-stiffness task.
TEST(ForceWaveFormVariants, EnterWithTheirSensorSetUpAtFullForceScale) {
  {
    // A scope of its own ends this simulation before the ones below are built.
    forcetest::ForceSim sim(forcetest::scaledArm(true));
    auto pt = sim.byName<CPrimitiveForceWaveFormSensor>("forceWaveFormSensor", waveCfg(QzvTaskType::TASK_UNIFIED));
    // The primitive is fetched by its registered name, so a null result has to stop the test
    // before it is used.
    ASSERT_NE(pt, nullptr);
    waveInputs(*pt);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_forceTask->m_goalWrenchScale, 1.0);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  }
  // The robot has no sensor in either pass, so the sensor check lets both through and the task
  // type alone decides: the variable-stiffness task passes the cast, the plain unified one does
  // not.
  for (QzvTaskType type : {QzvTaskType::TASK_VARIABLESTIFFNESS, QzvTaskType::TASK_UNIFIED}) {
    forcetest::ForceSim sim(forcetest::scaledArm(false));
    auto pt = sim.byName<CPrimitiveForceWaveFormTorqueMode>("forceWaveFormTorqueMode", waveCfg(type));
    ASSERT_NE(pt, nullptr);
    waveInputs(*pt);
    const bool variable = type == QzvTaskType::TASK_VARIABLESTIFFNESS;
    // One comparison covers both passes: entry has to succeed for the variable-stiffness type and
    // fail for the other.
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds) == QZV_OK, variable);
    // The variant raises the scale only after a successful cast, so there is nothing to compare
    // after a refusal.
    if (variable) { EXPECT_EQ(pt->m_forceTask->m_goalWrenchScale, 1.0); }
  }
}

// The variant runs the sine test on whatever posture task its specification
// names: a derived task type is accepted at entry, a plain one tracks the sine.
TEST(MultiDofSineTestTorqueMode, AcceptsDerivedPostureTasksAndTracks) {
  for (QzvTaskType type : {QzvTaskType::TASK_POSTURE_GAINCAP, QzvTaskType::TASK_POSTURE}) {
    PerfSim sim;
    PtConfigParams c = pttest::ptConfig("multidof_sinetest_gaincap", "MULTIDOF_SINETEST_TORQUEMODE");
    for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{{"testingPeriod", ParamType::DOUBLE},
                                                                            {"testDOFs", ParamType::ARRAY_INT},
                                                                            {"sineAmp", ParamType::ARRAY_DOUBLE},
                                                                            {"sineFreq", ParamType::ARRAY_DOUBLE},
                                                                            {"sinePhase", ParamType::ARRAY_DOUBLE},
                                                                            {"transitionType", ParamType::STRING},
                                                                            {"analyzeTrackingResult", ParamType::BOOL}}) {
      c.m_inputParamConfigs.push_back(pttest::inputCfg(n, t));
    }
    QzvTaskParams posture = pttest::postureTask(900.0, 60.0);
    // Only the type differs between the passes; name and gains come from the same helper.
    posture.type = type;
    c.m_taskParams.push_back(posture);
    auto pt = sim.make<CPrimitiveMultiDOFSineTestTorqueMode>(c);
    setInput(*pt, "testingPeriod", 5.5);
    // The test moves DOF 1 only. The amplitude, frequency and phase lists hold one entry for each
    // DOF listed here, and the error is read at index 1 below.
    setInput(*pt, "testDOFs", std::vector<int>{1});
    setInput(*pt, "sineAmp", std::vector<double>{2.0});
    setInput(*pt, "sineFreq", std::vector<double>{1.0});
    setInput(*pt, "sinePhase", std::vector<double>{0.0});
    setInput(*pt, "transitionType", std::string("CHIRP"));
    setInput(*pt, "analyzeTrackingResult", false);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // The gain-capped type is checked for entry alone; the tracking run follows for the plain
    // posture task.
    if (type != QzvTaskType::TASK_POSTURE) continue;
    // The bound of 12000 makes a sine test that does not terminate fail instead of running on
    // without end.
    ASSERT_TRUE(sim.runUntil(*pt, [&] { return pt->m_terminated; }, 12000));
    // An error above zero shows that tracking was recorded at all, even with analyzeTrackingResult
    // off; the upper bound is one degree, about 0.0175 rad.
    EXPECT_GT(pt->m_trackingErrMax[1], 0.0);
    EXPECT_LT(pt->m_trackingErrMax[1], 1.0 * k_deg2rad);
  }
}

}  // namespace
}  // namespace qzv
