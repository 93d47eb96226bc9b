// Sensor offset calibrations on the simulated arm with planted sensor offsets:
// the joint torque sensor offsets at a held posture, the force/torque sensor
// with the joint torque sensors, the raw torque channels and the noise report.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <tuple>

#include "CPrimitiveCaliCartForceSensor.h"
#include "CaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliJointStaticTorqueChannelOffset.h"
#include "CPrimitiveCaliJointTorqueSensorOffset.h"
#include "CPrimitiveCaliSensorAnalysis.h"
#include "LogLineHold.h"
#include "PtMotionTestUtil.h"
#include "PoolDrop.h"
#include "QzvCaliSensorCommon.h"
#include "QzvCycleGuard.h"
#include "QzvEventQueue.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RobotEvents.h"
#include "RuntimeTestEnv.h"
#include "SensorOffsetRig.h"

namespace qzv {
namespace {

using forcetest::addInput;
using sensortest::SensorOffsetSim;

[[maybe_unused]] auto* const g_poolEnv = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

Eigen::VectorXd planted() {
  Eigen::VectorXd o(7);
  o << 1.25, -0.8, 0.43, -0.27, 0.12, -0.05, 0.31;
  return o;
}

/// The arm with the planted joint torque sensor offsets, its calibration folder a fresh working folder.
struct PlantedOffsetRun {
  test::TempWorkDir work;
  SensorOffsetSim sim;
  explicit PlantedOffsetRun(const char* name) : work(name) {
    sim.data.calibration_folder = work.str();
    sim.jntTrqOffset = planted();
  }
};

std::size_t countFiles(const std::string& dir, const std::string& start) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(start, 0) == 0) ++n;
  }
  return n;
}

PtConfigParams offsetConfig() {
  PtConfigParams c = pttest::ptConfig("caliJointTorqueSensorOffset", "CALIJOINTTORQUESENSOROFFSET");
  c.m_taskParams.push_back(forcetest::posture(1));
  addInput(c, "caliFilePrefix", ParamType::STRING);
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "dataSize", ParamType::INT);
  return c;
}

std::unique_ptr<CPrimitiveCaliJointTorqueSensorOffset> offsetPrimitive(SensorOffsetSim& sim, const std::string& prefix,
                                                                      double wait, int size) {
  auto pt = std::make_unique<CPrimitiveCaliJointTorqueSensorOffset>();
  EXPECT_EQ(pt->init(sim.keep(offsetConfig()), &sim.ctl, &sim.led), QZV_OK);
  pttest::setInput(*pt, "caliFilePrefix", prefix);
  pttest::setInput(*pt, "waitTime", wait);
  pttest::setInput(*pt, "dataSize", static_cast<std::int32_t>(size));
  return pt;
}

// Cycles the primitive with the sensors' bias until it ends; each cycle comes once the jobs
// of the cycle before are done, however late they start (the run's result does not depend
// on how fast a job runs).
bool runSettled(SensorOffsetSim& sim, CPrimitiveBase& pt, int maxCycles, QzvSt* last = nullptr) {
  for (int k = 0; k < maxCycles && !pt.m_terminated; ++k) {
    const QzvSt st = sim.cycleBiased(pt);
    if (last) *last = st;
    if (st != QZV_OK) return false;
    if (!test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); })) return false;
  }
  return pt.m_terminated;
}

}  // namespace

TEST(CaliRounding, TwoDecimalsHalvesAwayFromZero) {
  struct Case {
    double in, out;
  } cases[] = {{0.125, 0.13}, {-0.125, -0.13}, {1.004, 1.0}, {-2.555, -2.56}, {0.0, 0.0}, {3.14159, 3.14}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(calisensor::round2(c.in), c.out) << c.in;
  EXPECT_DOUBLE_EQ(calisensor::round0(1234.5), 1235.0);
  EXPECT_DOUBLE_EQ(calisensor::round0(2.5), 3.0);
  EXPECT_DOUBLE_EQ(calisensor::round0(-2.5), -3.0);
}

TEST(CaliFilePrefix, OnlyPlainNames) {
  for (const char* ok : {"", "Static_", "run7_", "a.b"}) EXPECT_TRUE(calisensor::isPlainFilePrefix(ok)) << ok;
  for (const char* bad : {"../x", "a/b", "/etc/", "..", "a\\b", "x\ny"}) EXPECT_FALSE(calisensor::isPlainFilePrefix(bad)) << bad;
}

TEST(CaliJointTorqueSensorOffset, RecoversPlantedOffsetsAndInstallsTheStaticRecord) {
  PlantedOffsetRun run("cali_jto");
  SensorOffsetSim& sim = run.sim;
  auto pt = offsetPrimitive(sim, "Static_", 0.2, 300);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ResetJointTorqueSensors);
  ASSERT_TRUE(runSettled(sim, *pt, 20000));
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::Idle);
  EXPECT_EQ(sim.obv.jnt_torque_offset_state, QzvJointTorqueSensorOffsetState::Calibrated);
  const Eigen::VectorXd& applied = sim.jntTrqEstimator.getOffset();
  for (int i = 0; i < 7; ++i) {
    EXPECT_NEAR(applied[i], planted()[i], 0.011) << i;
    EXPECT_DOUBLE_EQ(applied[i], calisensor::round2(applied[i])) << i;  // applied as reported: 2 decimals
  }
  EXPECT_TRUE(std::filesystem::exists(run.work.str() + "cali_jointTorqueSensorOffset.cali"));
  EXPECT_EQ(countFiles(run.work.str(), "CaliDataJointTorqueSensorOffset_Static_"), 1u);
}

TEST(CaliJointTorqueSensorOffset, OtherPrefixWritesOnlyTheDatedRecord) {
  PlantedOffsetRun run("cali_jto2");
  SensorOffsetSim& sim = run.sim;
  auto pt = offsetPrimitive(sim, "trial_", 0.0, 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runSettled(sim, *pt, 20000));
  EXPECT_FALSE(std::filesystem::exists(run.work.str() + "cali_jointTorqueSensorOffset.cali"));
  EXPECT_EQ(countFiles(run.work.str(), "CaliDataJointTorqueSensorOffset_trial_"), 1u);
  // One sample: every deviation is 0.
  EXPECT_TRUE(pt->m_offsetStd.isZero());
}

TEST(CaliJointTorqueSensorOffset, RefusesBadInputs) {
  SensorOffsetSim sim;
  struct Case {
    const char* prefix;
    double wait;
    int size;
  } cases[] = {{"../up_", 0.1, 10}, {"a/b", 0.1, 10}, {"ok_", -0.1, 10}, {"ok_", 0.1, 0}, {"ok_", 0.1, 600001}};
  for (const Case& c : cases) {
    auto pt = offsetPrimitive(sim, c.prefix, c.wait, c.size);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.prefix << " " << c.wait << " " << c.size;
  }
}

TEST(CaliJointTorqueSensorOffset, OffsetAboveTenthOfMaxTorqueIsNotApplied) {
  PlantedOffsetRun run("cali_jto3");  // planted: 0.43 on joint 2
  SensorOffsetSim& sim = run.sim;
  sim.data.links[3].jointMaxTorque = 4.0;  // joint 2: limit 0.4 Nm
  auto pt = offsetPrimitive(sim, "Static_", 0.0, 50);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt last = QZV_OK;
  EXPECT_FALSE(runSettled(sim, *pt, 20000, &last));
  EXPECT_NE(last, QZV_OK);
  EXPECT_TRUE(test::logContains("torque offset [2] is way too large"));
  EXPECT_NE(sim.obvCmd.obv_cmd, QzvObvCmd::SetJointTorqueSensorOffset);
  EXPECT_FALSE(std::filesystem::exists(run.work.str() + "cali_jointTorqueSensorOffset.cali"));
}

TEST(CaliJointTorqueSensorOffset, AnObserverThatNeverResetsEndsWithAnError) {
  SensorOffsetSim sim;
  sim.observerDeaf = true;  // stays "Calibrated"
  auto pt = offsetPrimitive(sim, "x_", 0.0, 10);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt last = QZV_OK;
  EXPECT_FALSE(runSettled(sim, *pt, 12000, &last));
  EXPECT_NE(last, QZV_OK);
  EXPECT_TRUE(test::logContains("did not reset the joint torque sensor offsets"));
}

// A job of the joint torque offset calibration that the pool drops fails its run with the
// reason (nothing waits for it until the time-out): the statistics job, or the record's
// write once the offsets are applied.
TEST(CaliJointTorqueSensorOffset, AJobThePoolDropsFailsTheRun) {
  const struct {
    bool dropWrite;
    const char* job;
    const char* message;
  } cases[] = {
      {false, "CalcTorqueOffsetMeanAndStd", "the joint torque offset statistics were not computed: their job was dropped"},
      {true, "WriteToProtoFile", "the joint torque sensor offset record was not written: its job was dropped"},
  };
  for (const auto& c : cases) {
    PlantedOffsetRun run("cali_jto_drop");
    SensorOffsetSim& sim = run.sim;
    auto pt = offsetPrimitive(sim, "Static_", 0.0, 5);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    perftest::PoolDrop drop;
    if (!c.dropWrite) {
      ASSERT_TRUE(drop.occupy());
    }
    // Until the statistics job is queued (on the free pool when the write is the job to drop).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pt->m_isCollectionDone) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << c.job << " was never queued";
      ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (c.dropWrite) {
      // No cycle while the statistics are computed: one that saw them land would queue
      // the write on the free pool. The cycle after them queues it on the occupied one.
      ASSERT_TRUE(test::waitUntil([&] { return pt->isStatisticsReady(); })) << "the statistics";
      ASSERT_TRUE(drop.occupy());
      ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK);
    }
    ASSERT_TRUE(c.dropWrite ? pt->m_isResultApplied : pt->m_isCollectionDone) << c.job;
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), c.job)) << c.job;
    test::clearLog();
    QzvSt last = QZV_OK;
    EXPECT_FALSE(runSettled(sim, *pt, 200, &last)) << c.job;
    EXPECT_NE(last, QZV_OK) << c.job;
    EXPECT_TRUE(test::logContains(c.message)) << c.job;
  }
}

// Entered again, the calibration never takes the statistics of its run before: while its
// own statistics job waits (every worker busy), it applies nothing, though the record
// it queued into last held the earlier run's finished statistics.
TEST(CaliJointTorqueSensorOffset, ASecondRunNeverTakesTheFirstRunsStatistics) {
  PlantedOffsetRun run("cali_jto_rerun");
  SensorOffsetSim& sim = run.sim;
  auto pt = offsetPrimitive(sim, "x_", 0.0, 5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runSettled(sim, *pt, 20000));
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  sim.jntTrqOffset = -planted();  // the second run finds other offsets
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  perftest::PoolDrop drop;
  ASSERT_TRUE(drop.occupy());
  for (int k = 0; k < 2000 && !pt->m_isCollectionDone; ++k) ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK) << k;
  ASSERT_TRUE(pt->m_isCollectionDone);
  for (int k = 0; k < 50; ++k) ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK) << k;
  EXPECT_FALSE(pt->isStatisticsReady());
  EXPECT_FALSE(pt->m_isResultApplied) << "the second run applied " << pt->m_offsetMean.transpose();
  EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "CalcTorqueOffsetMeanAndStd"));
}

// The applied copy holds the offsets of the run that queued its write last, whatever order
// the writes run in: a late write of an earlier run does not replace it (the dated records
// of both are written).
TEST(CaliJointTorqueSensorOffset, ALateWriteOfAnEarlierRunKeepsTheLaterRunsAppliedCopy) {
  test::TempWorkDir work("cali_jto_order");
  calisensor::OffsetRecordJobs::Record earlier, later;
  for (auto [r, seq, value] : {std::tuple{&earlier, std::uint64_t{1000}, 0.5}, std::tuple{&later, std::uint64_t{1001}, 0.75}}) {
    r->run = 1;
    r->seq = seq;
    ASSERT_TRUE(r->dir.assign(work.str()));
    ASSERT_TRUE(r->prefix.assign("Static_"));
    r->mean = Eigen::VectorXd::Constant(7, value);
    r->stdDev = Eigen::VectorXd::Zero(7);
  }
  ASSERT_EQ(calisensor::OffsetRecordJobs::write(later), QZV_OK);
  ASSERT_EQ(calisensor::OffsetRecordJobs::write(earlier), QZV_OK);
  CaliIOJointTorqueSensorOffset io;
  ASSERT_EQ(io.readFromProtoFile(work.str() + "cali_jointTorqueSensorOffset.cali"), QZV_OK);
  Eigen::VectorXd applied;
  ASSERT_EQ(io.getOffset(&applied), QZV_OK);
  ASSERT_EQ(applied.size(), 7);
  EXPECT_DOUBLE_EQ(applied[0], 0.75);
  EXPECT_GE(countFiles(work.str(), "CaliDataJointTorqueSensorOffset_Static_"), 1u);  // dated: one name a second
}

// ---- force sensor and joint torques -------------------------------------------

PtConfigParams forceConfig() {
  PtConfigParams c = pttest::ptConfig("CaliForceSensor", "CALIFORCESENSOR");
  c.m_taskParams.push_back(forcetest::posture(1));
  c.m_stateParamConfigs.push_back(pttest::paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  addInput(c, "dataCollectionTime", ParamType::DOUBLE);
  addInput(c, "enableStaticCheck", ParamType::BOOL);
  return c;
}

std::unique_ptr<CPrimitiveCaliCartForceSensor> forcePrimitive(SensorOffsetSim& sim, double t, bool staticCheck) {
  auto pt = std::make_unique<CPrimitiveCaliCartForceSensor>();
  EXPECT_EQ(pt->init(sim.keep(forceConfig()), &sim.ctl, &sim.led), QZV_OK);
  pttest::setInput(*pt, "dataCollectionTime", t);
  pttest::setInput(*pt, "enableStaticCheck", staticCheck);
  return pt;
}

TEST(CaliForceSensor, SampleCountFromCollectionTime) {
  SensorOffsetSim sim;
  struct Case {
    double t;
    int n;
  } cases[] = {{1.0, 1000}, {0.0015, 1}, {0.29, 290}, {0.001, 1}};
  for (const Case& c : cases) {
    auto pt = forcePrimitive(sim, c.t, false);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.t;
    EXPECT_EQ(pt->m_sampleNum, c.n) << c.t;
  }
  for (double bad : {0.0009, 0.0, -1.0}) {
    auto pt = forcePrimitive(sim, bad, false);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK) << bad;
  }
}

TEST(CaliForceSensor, RecoversPlantedWrenchAndJointTorqueOffsets) {
  SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
  sim.jntTrqOffset = planted();
  sim.ftOffset << 3.0, -1.5, 7.25, 0.4, -0.2, 0.05;
  auto pt = forcePrimitive(sim, 0.3, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.obv.force_sensor_state, QzvForceSensorState::Calibrated);
  ASSERT_TRUE(runSettled(sim, *pt, 5000));
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::Idle);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(sim.ftSensorOffsetApplied[k], sim.ftOffset[k], 1e-9) << k;
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(sim.jntTrqEstimator.getOffset()[i], planted()[i], 0.01) << i;
  EXPECT_GT(pt->m_ptTime, 0.3);
}

TEST(CaliForceSensor, WithoutAWrenchSensorOnlyTheJointTorques) {
  SensorOffsetSim sim;  // no wrist sensor
  sim.jntTrqOffset = planted();
  sim.ftOffset << 9.0, 9.0, 9.0, 9.0, 9.0, 9.0;
  auto pt = forcePrimitive(sim, 0.05, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runSettled(sim, *pt, 5000));
  EXPECT_TRUE(sim.ftSensorOffsetApplied.isZero());
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(sim.jntTrqEstimator.getOffset()[i], planted()[i], 0.01) << i;
}

TEST(CaliForceSensor, CarriedLoadIsNotTakenForAnOffset) {
  // The load's gravity wrench is removed through the model's tool: the offset
  // found is the planted one, whatever the load.
  SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
  QzvDeviceParams tool;
  tool.m_toolName = "load";
  tool.m_mass = 2.0;
  tool.m_centerOfMass = Eigen::Vector3d(0.01, -0.02, 0.08);
  tool.m_tcps.push_back(QzvFrame());
  sim.model().m_tool = &tool;
  sim.model().m_tcpInFlange = QzvFrame();
  sim.loadMass = tool.m_mass;
  sim.loadCom = tool.m_centerOfMass;
  sim.ftOffset << 1.0, 2.0, -3.0, 0.1, 0.2, -0.3;
  auto pt = forcePrimitive(sim, 0.02, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(runSettled(sim, *pt, 5000));
  sim.model().m_tool = nullptr;
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(sim.ftSensorOffsetApplied[k], sim.ftOffset[k], 2e-3) << k;
}

TEST(CaliForceSensor, AnObserverThatNeverResetsEndsWithAnError) {
  SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
  sim.observerDeaf = true;  // stays "Calibrated"
  auto pt = forcePrimitive(sim, 0.01, false);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  QzvSt last = QZV_OK;
  EXPECT_FALSE(runSettled(sim, *pt, 12000, &last));
  EXPECT_NE(last, QZV_OK);
  EXPECT_EQ(sim.obvCmd.obv_cmd, QzvObvCmd::ResetForceSensor);
  EXPECT_TRUE(test::logContains("did not reset the force sensor offset"));
}

TEST(CaliForceSensor, StaticCheckCountsTenStillCycles) {
  SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
  auto pt = forcePrimitive(sim, 0.01, true);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 9; ++k) {
    sim.runObserver();
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_FALSE(pt->m_staticReached) << k;
  }
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_staticReached);
  EXPECT_EQ(pt->m_wrenchCount, 0);  // sampling begins on the following cycle
}

// ---- raw torque channels ------------------------------------------------------

PtConfigParams channelConfig() {
  PtConfigParams c = pttest::ptConfig("caliJointStaticTorqueChannelOffset", "CALIJOINTSTATICTORQUECHANNELOFFSET");
  c.m_taskParams.push_back(forcetest::posture(1));
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "caliFilePrefix", ParamType::STRING);
  c.m_outputParamConfigs.push_back(pttest::paramCfg("testPassed", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  return c;
}

TEST(CaliJointStaticTorqueChannelOffset, AveragesSixtyRoundedSamplesIntoTheEvent) {
  SensorOffsetSim sim;
  sim.data.robot_type = QzvRobotType::Bullet;
  sim.jntTrqOffset = planted();
  sim.jntTrqOffset[1] = 20.0;  // joint 1: above 0.0325 x 300 Nm
  sim.data.links[2].jointMaxTorque = 300.0;
  QzvEventQueue queue;
  std::mutex gotMutex;  // the listener runs on the event loop
  std::shared_ptr<EventCaliTorqueChannelOffset> got;
  ASSERT_EQ(queue.addListener(k_eventIdCaliTorqueChannelOffset,
                              [&](const std::shared_ptr<QzvEvent>& e) {
                                std::lock_guard<std::mutex> lk(gotMutex);
                                got = std::dynamic_pointer_cast<EventCaliTorqueChannelOffset>(e);
                                return QZV_OK;
                              }),
            QZV_OK);
  ASSERT_EQ(queue.start(false), QZV_OK);
  auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
  ASSERT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
  pt->m_eventQueue = &queue;
  pttest::setInput(*pt, "waitTime", 0.0);
  pttest::setInput(*pt, "caliFilePrefix", std::string("Static_"));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(sim.act.sensor_info_request);
  // Channel A alternates 1234 / 1235 (mean 1234.5 -> 1235); B alternates 10 / 15 (deviation 2.5 -> 3).
  int calls = 0;
  for (int k = 0; k < 61 * 176 + 400 && !pt->m_terminated; ++k) {
    const bool sampleCycle = pt->m_sampleCounter > 174;
    if (sampleCycle) {
      sim.channelA.setConstant(calls % 2 ? 1235.0 : 1234.0);
      sim.channelB.setConstant(calls % 2 ? 15.0 : 10.0);
      ++calls;
    }
    sim.runObserver();
    sim.applySensors();
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    // The analysis runs in the task pool: waited for in real time, not in cycles
    // (a loaded machine may start it late); the next cycle then ends the primitive.
    if (pt->m_isAnalysisQueued && !pt->m_terminated) {
      ASSERT_TRUE(test::waitUntil([&] { return pt->isEventPosted(); })) << k;
    }
  }
  ASSERT_TRUE(pt->m_terminated);
  EXPECT_FALSE(sim.act.sensor_info_request);
  ASSERT_TRUE(test::waitUntil([&] {
    std::lock_guard<std::mutex> lk(gotMutex);
    return got != nullptr;
  }));
  ASSERT_EQ(queue.stop(), QZV_OK);
  EXPECT_EQ(got->fileName, "Static_");
  for (int i = 0; i < 7; ++i) {
    EXPECT_DOUBLE_EQ(got->channelAOffsets[i], 1235.0) << i;
    EXPECT_DOUBLE_EQ(got->channelBOffsetsStd[i], 3.0) << i;
    EXPECT_DOUBLE_EQ(got->channelBOffsets[i], 13.0) << i;  // 12.5 rounded away from zero
    EXPECT_NEAR(got->torqueOffset[i], sim.jntTrqOffset[i], 0.011) << i;
  }
  EXPECT_NEAR(got->torqueCmd[1], sim.model().m_gravityTorque[1], 0.5);
  bool passed = true;
  ASSERT_EQ(pt->updateOutputParams(), QZV_OK);
  ParamBase* out = pt->m_outputParams.find("testPassed");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(pt->m_outputParams.getData("testPassed", &passed), QZV_OK);
  EXPECT_FALSE(passed);
}

// Left while its analysis still runs (held at its first log line), the run has no verdict:
// testPassed is false, not the "passed" the job starts from, and it stays so when the
// analysis ends later.
TEST(CaliJointStaticTorqueChannelOffset, LeftBeforeItsAnalysisEndsItHasNotPassed) {
  SensorOffsetSim sim;
  sim.data.robot_type = QzvRobotType::Bullet;
  sim.jntTrqOffset = planted();  // all within their thresholds: a finished analysis passes
  QzvEventQueue queue;
  ASSERT_EQ(queue.start(false), QZV_OK);
  auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
  ASSERT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
  pt->m_eventQueue = &queue;
  pttest::setInput(*pt, "waitTime", 0.0);
  pttest::setInput(*pt, "caliFilePrefix", std::string("Held_"));
  test::LogLineHold& hold = test::LogLineHold::instance();
  struct LetGo {
    test::LogLineHold& h;
    ~LetGo() {
      h.disarm();
      h.release();
    }
  } letGo{hold};
  hold.arm("[Joint torque data] channel A[0]");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 61 * 176 + 400 && !pt->m_isAnalysisQueued; ++k) {
    sim.runObserver();
    sim.applySensors();
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  }
  ASSERT_TRUE(pt->m_isAnalysisQueued);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(); }));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  bool passed = true;
  ASSERT_EQ(pt->updateOutputParams(), QZV_OK);
  ASSERT_EQ(pt->m_outputParams.getData("testPassed", &passed), QZV_OK);
  EXPECT_FALSE(passed);
  hold.release();
  ASSERT_TRUE(test::waitUntil([&] { return pt->isEventPosted(); }));
  ASSERT_EQ(queue.stop(), QZV_OK);
  ASSERT_EQ(pt->m_outputParams.getData("testPassed", &passed), QZV_OK);
  EXPECT_FALSE(passed);
  // The same run let finish passes.
  ASSERT_EQ(pt->updateOutputParams(), QZV_OK);
  ASSERT_EQ(pt->m_outputParams.getData("testPassed", &passed), QZV_OK);
  EXPECT_TRUE(passed);
}

TEST(CaliJointStaticTorqueChannelOffset, OnARealArmTheFirstCallOnlyRecordsTheChannels) {
  SensorOffsetSim sim;
  sim.data.robot_type = QzvRobotType::Zarnik;
  auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
  ASSERT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
  pttest::setInput(*pt, "waitTime", 0.0);
  pttest::setInput(*pt, "caliFilePrefix", std::string("x_"));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 176; ++k) ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK);
  EXPECT_EQ(pt->sampleCount(), 0);
  for (int k = 0; k < 176; ++k) ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK);
  EXPECT_EQ(pt->sampleCount(), 1);
  // A channel reading 0 is not valid: no further sample.
  sim.channelA[3] = 0.0;
  for (int k = 0; k < 352; ++k) ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK);
  EXPECT_EQ(pt->sampleCount(), 2);
}

TEST(CaliJointStaticTorqueChannelOffset, RefusesNegativeWaitAndPathPrefix) {
  SensorOffsetSim sim;
  for (auto [wait, prefix] : {std::pair{-0.1, std::string("a_")}, std::pair{0.0, std::string("../a_")}}) {
    auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
    ASSERT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
    pttest::setInput(*pt, "waitTime", wait);
    pttest::setInput(*pt, "caliFilePrefix", prefix);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  }
}

// ---- noise report -------------------------------------------------------------

PtConfigParams analysisConfig() {
  PtConfigParams c = pttest::ptConfig("caliSensorAnalysis", "CALISENSORANALYSIS");
  c.m_taskParams.push_back(forcetest::posture(1));
  c.m_stateParamConfigs.push_back(pttest::paramCfg("reachedTarget", ParamType::BOOL, ParamCategory::PT_STATE));
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "durationTime", ParamType::DOUBLE);
  c.m_outputParamConfigs.push_back(pttest::paramCfg("testPassed", ParamType::BOOL, ParamCategory::PT_OUTPUT));
  return c;
}

TEST(CaliSensorAnalysis, ReportsMeansAndFailsOnAHotMotor) {
  struct Case {
    double temperature, extTorque;
    bool passed;
  } cases[] = {{65.0, -3.0, true}, {65.5, 0.0, false}, {40.0, 1.01, false}};
  for (const Case& c : cases) {
    test::TempWorkDir work("cali_noise");
    SensorOffsetSim sim;
    sim.io.sensor.motor_temperatures.setConstant(c.temperature);
    sim.obv.tau_ext.setConstant(c.extTorque);
    auto pt = std::make_unique<CPrimitiveCaliSensorAnalysis>();
    ASSERT_EQ(pt->init(sim.keep(analysisConfig()), &sim.ctl, &sim.led), QZV_OK);
    pttest::setInput(*pt, "waitTime", 0.05);
    pttest::setInput(*pt, "durationTime", 0.1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(runSettled(sim, *pt, 5000));
    EXPECT_EQ(countFiles(work.str(), "CaliSensorAnalysis_Static_"), 1u);
    ASSERT_NE(pt->result(), nullptr);
    EXPECT_NEAR(pt->result()->mean.m_motorTemperature[0], c.temperature, 1e-9);
    EXPECT_NEAR(pt->sampleCount(), 100, 2);
    ASSERT_EQ(pt->updateOutputParams(), QZV_OK);
    bool passed = !c.passed;
    ASSERT_EQ(pt->m_outputParams.getData("testPassed", &passed), QZV_OK);
    EXPECT_EQ(passed, c.passed) << c.temperature << " " << c.extTorque;
  }
}

TEST(CaliSensorAnalysis, RefusesNonPositiveTimes) {
  SensorOffsetSim sim;
  for (auto [w, d] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}, std::pair{1.0, 601.0}}) {
    auto pt = std::make_unique<CPrimitiveCaliSensorAnalysis>();
    ASSERT_EQ(pt->init(sim.keep(analysisConfig()), &sim.ctl, &sim.led), QZV_OK);
    pttest::setInput(*pt, "waitTime", w);
    pttest::setInput(*pt, "durationTime", d);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  }
}

// ---- the cycle allocates nothing ------------------------------------------------

TEST(CaliSensorCycles, SteadyCyclesAllocateNothing) {
  test::TempWorkDir work("cali_alloc");
  // Runs `warm` cycles, then counts the primitive's allocations over `counted` cycles.
  auto measure = [](SensorOffsetSim& sim, CPrimitiveBase& pt, int warm, int counted) {
    std::size_t ignored = 0, allocs = 0;
    for (int k = 0; k < warm; ++k) EXPECT_EQ(sim.cycleCounted(pt, &ignored), QZV_OK);
    for (int k = 0; k < counted; ++k) EXPECT_EQ(sim.cycleCounted(pt, &allocs), QZV_OK);
    return allocs;
  };
  {
    SensorOffsetSim sim;
    sim.data.calibration_folder = work.str();
    sim.jntTrqOffset = planted();
    auto pt = offsetPrimitive(sim, "x_", 0.05, 2000);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(measure(sim, *pt, 100, 500), 0u) << "joint torque sensor offset, sampling";
    EXPECT_GT(pt->sampleCount(), 400);
  }
  {
    SensorOffsetSim sim(forcetest::RigOpts{1.0, true, {}});
    sim.jntTrqOffset = planted();
    auto pt = forcePrimitive(sim, 1.0, true);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(measure(sim, *pt, 30, 500), 0u) << "force sensor, sampling";
    EXPECT_GT(pt->m_wrenchCount, 400);
  }
  {
    SensorOffsetSim sim;
    sim.data.robot_type = QzvRobotType::Bullet;
    auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
    ASSERT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
    pttest::setInput(*pt, "waitTime", 0.0);
    pttest::setInput(*pt, "caliFilePrefix", std::string("x_"));
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(measure(sim, *pt, 10, 800), 0u) << "torque channels, sampling calls included";
    EXPECT_GE(pt->sampleCount(), 4);
  }
  {
    SensorOffsetSim sim;
    auto pt = std::make_unique<CPrimitiveCaliSensorAnalysis>();
    ASSERT_EQ(pt->init(sim.keep(analysisConfig()), &sim.ctl, &sim.led), QZV_OK);
    pttest::setInput(*pt, "waitTime", 0.01);
    pttest::setInput(*pt, "durationTime", 2.0);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(measure(sim, *pt, 20, 500), 0u) << "noise report, collecting";
    EXPECT_GT(pt->sampleCount(), 400);
  }
}


// A job of the torque channel calibration, of the noise report or of the gain calibration
// that the pool drops fails its run with the reason, instead of being waited for until a
// time-out.
TEST(CaliSensorJobs, AJobThePoolDropsFailsTheRun) {
  struct Case {
    const char* job;
    const char* message;
    std::function<std::unique_ptr<CPrimitiveBase>(SensorOffsetSim&, QzvEventQueue&)> make;
  };
  const Case cases[] = {
      {"RunAnalysisAndWriteToProtoFile", "the torque channel offset analysis was not run: its job was dropped",
       [](SensorOffsetSim& sim, QzvEventQueue& queue) -> std::unique_ptr<CPrimitiveBase> {
         sim.data.robot_type = QzvRobotType::Bullet;
         auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
         EXPECT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
         pt->m_eventQueue = &queue;
         pttest::setInput(*pt, "waitTime", 0.0);
         pttest::setInput(*pt, "caliFilePrefix", std::string("x_"));
         return pt;
       }},
      {"RunAnalysisAndWriteToProtoFile", "the sensor analysis was not run: its job was dropped",
       [](SensorOffsetSim& sim, QzvEventQueue&) -> std::unique_ptr<CPrimitiveBase> {
         auto pt = std::make_unique<CPrimitiveCaliSensorAnalysis>();
         EXPECT_EQ(pt->init(sim.keep(analysisConfig()), &sim.ctl, &sim.led), QZV_OK);
         pttest::setInput(*pt, "waitTime", 0.01);
         pttest::setInput(*pt, "durationTime", 0.02);
         return pt;
       }},
  };
  QzvEventQueue queue;
  ASSERT_EQ(queue.start(false), QZV_OK);
  struct WaitForJobs {
    ~WaitForJobs() { EXPECT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); })); }
  } waitForJobs;
  TaskPool& pool = *Singleton<TaskPool>::instance();
  for (const Case& c : cases) {
    test::TempWorkDir work("cali_jobs_drop");
    SensorOffsetSim sim;
    sim.data.calibration_folder = work.str();
    std::unique_ptr<CPrimitiveBase> pt = c.make(sim, queue);
    perftest::PoolDrop drop;
    ASSERT_TRUE(drop.occupy());
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.message;
    // Until the job is queued (it waits: every worker is held); the channels sampled on every cycle.
    for (int k = 0; k < 20000 && pool.queuedJobs() == 0; ++k) {
      if (auto* channel = dynamic_cast<CPrimitiveCaliJointStaticTorqueChannelOffset*>(pt.get())) {
        channel->m_sampleCounter = CPrimitiveCaliJointStaticTorqueChannelOffset::k_samplePeriod;
      }
      ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK) << c.message << " cycle " << k;
    }
    ASSERT_GT(pool.queuedJobs(), 0u) << c.message;
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), c.job)) << c.message;
    test::clearLog();
    QzvSt last = QZV_OK;
    EXPECT_FALSE(runSettled(sim, *pt, 200, &last)) << c.message;
    EXPECT_NE(last, QZV_OK) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
    (void)pt->exit(sim.states, &sim.cmds);
  }
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }));
  ASSERT_EQ(queue.stop(), QZV_OK);
}

// ---- entries and cycles under the cycle guard ----------------------------------

// One cycle of the biased arm with the primitive's execute and checkTermination
// counted by the cycle guard (as on the control thread); the observer, the model,
// the controller and the plant are stepped outside it.
QzvSt guardedCycle(SensorOffsetSim& sim, CPrimitiveBase& pt, test::CycleCounts* counts) {
  sim.runObserver();
  QzvSt st = sim.updateModel();
  if (st != QZV_OK) return st;
  {
    CyclicReportScope cyclic;
    test::CycleGuard guard;
    st = pt.execute(sim.states, &sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(sim.states, &sim.cmds);
    *counts += guard.counts();
  }
  if (st != QZV_OK) return st;
  sim.io.sensor.hw_status = QzvRobotHWStatus::Running;
  sim.io.sensor.link_positions = sim.io.sensor.joint_positions;
  sim.io.sensor.motor_based_positions = sim.io.sensor.joint_positions;
  if ((st = sim.ctl.run(sim.io.sensor, sim.obv, nullptr, sim.sysState, &sim.act)) != QZV_OK) return st;
  if ((st = sim.plant->updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities)) !=
      QZV_OK) {
    return st;
  }
  sim.io.actuator.joint_torque_cmd = sim.act.joint_torque_cmd;
  st = sim.plant->stepSimulation(0.001f, sim.io);
  ++sim.io.sensor.servo_cycle;
  sim.applySensors();
  return st;
}

// Each sensor offset calibration run to its end on the biased arm: its entry, every
// cycle and its exit counted by the guard. Of two runs (a primitive each) the second
// is counted: process-wide first uses happen in the first.
TEST(CaliSensorCycles, EntriesCyclesAndExitsAreCleanUnderTheGuard) {
  struct Case {
    const char* name;
    bool wristSensor;
    std::function<std::unique_ptr<CPrimitiveBase>(SensorOffsetSim&, QzvEventQueue&)> make;
    int maxCycles;
  };
  const Case cases[] = {
      {"caliJointTorqueSensorOffset", false,
       [](SensorOffsetSim& sim, QzvEventQueue&) { return offsetPrimitive(sim, "Static_", 0.05, 100); }, 20000},
      {"caliJointTorqueSensorOffset (other prefix, one sample)", false,
       [](SensorOffsetSim& sim, QzvEventQueue&) { return offsetPrimitive(sim, "a_prefix_of_some_length_", 0.0, 1); },
       20000},
      {"CaliForceSensor", true, [](SensorOffsetSim& sim, QzvEventQueue&) { return forcePrimitive(sim, 0.05, true); },
       5000},
      {"caliJointStaticTorqueChannelOffset", false,
       [](SensorOffsetSim& sim, QzvEventQueue& queue) -> std::unique_ptr<CPrimitiveBase> {
         sim.data.robot_type = QzvRobotType::Bullet;
         auto pt = std::make_unique<CPrimitiveCaliJointStaticTorqueChannelOffset>();
         EXPECT_EQ(pt->init(sim.keep(channelConfig()), &sim.ctl, &sim.led), QZV_OK);
         pt->m_eventQueue = &queue;
         pttest::setInput(*pt, "waitTime", 0.0);
         pttest::setInput(*pt, "caliFilePrefix", std::string("Static_"));
         return pt;
       },
       61 * 176 + 400},
      {"caliSensorAnalysis", false,
       [](SensorOffsetSim& sim, QzvEventQueue&) -> std::unique_ptr<CPrimitiveBase> {
         auto pt = std::make_unique<CPrimitiveCaliSensorAnalysis>();
         EXPECT_EQ(pt->init(sim.keep(analysisConfig()), &sim.ctl, &sim.led), QZV_OK);
         pttest::setInput(*pt, "waitTime", 0.05);
         pttest::setInput(*pt, "durationTime", 0.1);
         return pt;
       },
       5000},
  };
  QzvEventQueue queue;
  ASSERT_EQ(queue.start(false), QZV_OK);
  // However the test ends, no job is left to post to the queue once it is gone.
  struct WaitForJobs {
    ~WaitForJobs() { EXPECT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); })); }
  } waitForJobs;
  for (const Case& c : cases) {
    for (int run = 0; run < 2; ++run) {
      test::TempWorkDir work("cali_guard");  // the dated records go to "./"
      SensorOffsetSim sim(forcetest::RigOpts{1.0, c.wristSensor, {}});
      sim.data.calibration_folder = work.str();
      sim.jntTrqOffset = planted();
      // Sized for the arm's joints, as the application sizes its observer command record.
      sim.obvCmd.tau_ext_offset = Eigen::VectorXd::Zero(7);
      sim.obvCmd.cmd_vector = Eigen::VectorXd::Zero(7);
      std::unique_ptr<CPrimitiveBase> pt = c.make(sim, queue);
      test::CycleCounts entry, cycles, exit;
      {
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.name;
        entry = guard.counts();
      }
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (int k = 0; k < c.maxCycles && !pt->m_terminated && std::chrono::steady_clock::now() < end; ++k) {
        ASSERT_EQ(guardedCycle(sim, *pt, &cycles), QZV_OK) << c.name << " cycle " << k;
        // The jobs run in real time, however late they start: the next cycle comes once
        // this cycle's jobs are done.
        ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); })) << c.name << " cycle " << k;
      }
      ASSERT_TRUE(pt->m_terminated) << c.name << " did not end";
      {
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK) << c.name;
        exit = guard.counts();
      }
      ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); })) << c.name;
      if (run == 0) continue;
      EXPECT_EQ(entry.allocations + cycles.allocations + exit.allocations, 0u)
          << c.name << " entry: " << entry.describe() << "; cycles: " << cycles.describe()
          << "; exit: " << exit.describe();
      if (!test::CycleGuard::supported()) continue;
      EXPECT_TRUE(entry.clean()) << c.name << " entry: " << entry.describe();
      EXPECT_TRUE(cycles.clean()) << c.name << " cycles: " << cycles.describe();
      EXPECT_TRUE(exit.clean()) << c.name << " exit: " << exit.describe();
    }
  }
  ASSERT_EQ(queue.stop(), QZV_OK);
}

}  // namespace qzv
