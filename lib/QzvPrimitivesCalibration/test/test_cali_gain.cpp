// Joint torque sensor gain data collection on the simulated arm: the moves to
// the configurations, skipped configurations, and the CSV log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CPrimitiveCaliJointTorqueSensorGain.h"
#include "PoolDrop.h"
#include "PtMotionTestUtil.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "SensorOffsetRig.h"

namespace qzv {
namespace {

using forcetest::addInput;
using sensortest::SensorOffsetSim;

[[maybe_unused]] auto* const g_poolEnv = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

PtConfigParams gainConfig(int configs) {
  PtConfigParams c = pttest::ptConfig("caliJointTorqueSensorGain", "CALIJOINTTORQUESENSORGAIN");
  c.m_taskParams.push_back(forcetest::posture(1));
  addInput(c, "caliLoad", ParamType::DOUBLE);
  addInput(c, "numOfCaliJntConfigs", ParamType::INT);
  addInput(c, "numOfDataPerConfig", ParamType::INT);
  for (int i = 0; i < configs; ++i) addInput(c, "caliJntConfig" + std::to_string(i), ParamType::VEC_7d);
  addInput(c, "waitTime", ParamType::DOUBLE);
  addInput(c, "maxJntVel", ParamType::VEC_7d);
  addInput(c, "maxJntAcc", ParamType::VEC_7d);
  addInput(c, "logFileCustomizedPrefix", ParamType::STRING);
  addInput(c, "skippedConfigurationIndex", ParamType::ARRAY_INT);
  forcetest::addState(c, "calibrationCompleted", ParamType::BOOL);
  return c;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, ',')) {
    if (cell.find_first_not_of(' ') != std::string::npos) v.push_back(std::stod(cell));
  }
  return v;
}

}  // namespace

TEST(CaliJointTorqueSensorGain, CollectsAtEachConfigurationAndSkipsTheListedOnes) {
  test::TempDir dir("cali_gain");
  SensorOffsetSim sim;
  sim.data.calibration_folder = dir.str();
  Eigen::VectorXd offset(7);
  offset << 0.5, -0.4, 0.3, -0.2, 0.1, 0.05, -0.05;
  sim.jntTrqOffset = offset;
  const int configs = 3;
  auto pt = sim.make<CPrimitiveCaliJointTorqueSensorGain>(gainConfig(configs));
  const Eigen::VectorXd q0deg = ctrltest::q0() / pttest::k_deg;
  std::vector<ParamVector7d> cfg(configs, ParamVector7d(q0deg));
  cfg[0][0] += 4.0;
  cfg[1][1] -= 4.0;
  cfg[2][2] += 4.0;
  cfg[2][0] += 4.0;
  pttest::setInput(*pt, "caliLoad", 2.5);
  pttest::setInput(*pt, "numOfCaliJntConfigs", static_cast<std::int32_t>(configs));
  pttest::setInput(*pt, "numOfDataPerConfig", static_cast<std::int32_t>(3));
  for (int i = 0; i < configs; ++i) pttest::setInput(*pt, "caliJntConfig" + std::to_string(i), cfg[i]);
  pttest::setInput(*pt, "waitTime", 0.5);
  pttest::setInput(*pt, "maxJntVel", ParamVector7d(ParamVector7d::Constant(30.0)));
  pttest::setInput(*pt, "maxJntAcc", ParamVector7d(ParamVector7d::Constant(60.0)));
  pttest::setInput(*pt, "logFileCustomizedPrefix", std::string("gain"));
  pttest::setInput(*pt, "skippedConfigurationIndex", std::vector<int>{1, 1});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int k = 0;
  for (; k < 20000 && !pt->m_terminated && std::chrono::steady_clock::now() < end; ++k) {
    ASSERT_EQ(sim.cycleBiased(*pt), QZV_OK) << k;
    ASSERT_TRUE(pttest::poolJobsEnded()) << k;  // each configuration's path and log file
  }
  ASSERT_TRUE(pt->m_terminated) << k;
  EXPECT_TRUE(pttest::stateFlag(*pt, "calibrationCompleted"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  std::string path;
  ASSERT_TRUE(test::waitUntil([&] {
    for (const auto& e : std::filesystem::directory_iterator(dir.str())) path = e.path().string();
    return !path.empty();
  }));
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("gain_", 0), 0u);
  EXPECT_EQ(std::filesystem::path(path).extension(), ".csv");
  std::vector<std::string> l;
  ASSERT_TRUE(test::waitUntil([&] { return (l = lines(path)).size() == 2 + 6; })) << l.size();
  EXPECT_EQ(l[0], "Calibration Load, 2.5");
  EXPECT_EQ(l[1].rfind("Time [s], Configuration, JntPos 0 [rad], ", 0), 0u);
  EXPECT_NE(l[1].find("JntPos 6 [rad], JntTrq 0 [Nm], "), std::string::npos);
  EXPECT_EQ(l[1].substr(l[1].size() - 15), "JntTrq 6 [Nm], ");
  // Configuration 1 is skipped: its data lines do not exist, configuration 2 is numbered 1.
  std::unique_ptr<QzvDynamicsBase> oracle = test::makeModel("rbdyn");
  QzvRobotData od = sim.data;
  od.dynamics = "rbdyn";
  ASSERT_EQ(oracle->init(od), QZV_OK);
  for (int r = 0; r < 6; ++r) {
    const std::string& line = l[2 + r];
    EXPECT_EQ(line.substr(line.size() - 2), ", ");
    const std::vector<double> v = numbers(line);
    ASSERT_EQ(v.size(), 2u + 14u);
    EXPECT_EQ(v[1], r < 3 ? 0.0 : 1.0);
    const int c = r < 3 ? 0 : 2;
    Eigen::VectorXd q(7), tau(7);
    for (int j = 0; j < 7; ++j) {
      q[j] = v[2 + j];
      tau[j] = v[9 + j];
      EXPECT_NEAR(q[j], cfg[c][j] * pttest::k_deg, 0.004) << r << " " << j;
    }
    ASSERT_EQ(oracle->updateJointSpaceDynamics(q, Eigen::VectorXd::Zero(7)), QZV_OK);
    for (int j = 0; j < 7; ++j) EXPECT_NEAR(tau[j] - oracle->m_gravityTorque[j], offset[j], 0.1) << r << " " << j;
  }
}

TEST(CaliJointTorqueSensorGain, RefusesBadInputs) {
  SensorOffsetSim sim;
  struct Case {
    double load;
    int configs, data;
    const char* prefix;
  } cases[] = {{-1.0, 1, 1, "g"}, {1.0, -1, 1, "g"}, {1.0, 0, 1, "g"}, {1.0, 1, 0, "g"}, {1.0, 1, 1, "../g"}};
  for (const Case& c : cases) {
    auto pt = sim.make<CPrimitiveCaliJointTorqueSensorGain>(gainConfig(1));
    pttest::setInput(*pt, "caliLoad", c.load);
    pttest::setInput(*pt, "numOfCaliJntConfigs", static_cast<std::int32_t>(c.configs));
    pttest::setInput(*pt, "numOfDataPerConfig", static_cast<std::int32_t>(c.data));
    pttest::setInput(*pt, "caliJntConfig0", pttest::toDeg(ctrltest::q0()));
    pttest::setInput(*pt, "waitTime", 0.0);
    pttest::setInput(*pt, "maxJntVel", ParamVector7d(ParamVector7d::Constant(30.0)));
    pttest::setInput(*pt, "maxJntAcc", ParamVector7d(ParamVector7d::Constant(60.0)));
    pttest::setInput(*pt, "logFileCustomizedPrefix", std::string(c.prefix));
    pttest::setInput(*pt, "skippedConfigurationIndex", std::vector<int>{});
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK) << c.load << " " << c.configs << " " << c.data;
  }
}

TEST(CaliJointTorqueSensorGain, MovingSettlingAndCollectingAllocateNothing) {
  test::TempDir dir("cali_gain_alloc");
  SensorOffsetSim sim;
  sim.data.calibration_folder = dir.str();
  auto pt = sim.make<CPrimitiveCaliJointTorqueSensorGain>(gainConfig(2));
  ParamVector7d c0 = pttest::toDeg(ctrltest::q0()), c1 = c0;
  c0[3] += 5.0;
  c1[4] -= 5.0;
  pttest::setInput(*pt, "caliLoad", 1.0);
  pttest::setInput(*pt, "numOfCaliJntConfigs", static_cast<std::int32_t>(2));
  pttest::setInput(*pt, "numOfDataPerConfig", static_cast<std::int32_t>(300));
  pttest::setInput(*pt, "caliJntConfig0", c0);
  pttest::setInput(*pt, "caliJntConfig1", c1);
  pttest::setInput(*pt, "waitTime", 0.1);
  pttest::setInput(*pt, "maxJntVel", ParamVector7d(ParamVector7d::Constant(20.0)));
  pttest::setInput(*pt, "maxJntAcc", ParamVector7d(ParamVector7d::Constant(40.0)));
  pttest::setInput(*pt, "logFileCustomizedPrefix", std::string("gain"));
  pttest::setInput(*pt, "skippedConfigurationIndex", std::vector<int>{});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  using Phase = CPrimitiveCaliJointTorqueSensorGain::Phase;
  auto steady = [](Phase p) { return p == Phase::MOVING || p == Phase::SETTLING || p == Phase::COLLECTING; };
  std::size_t allocs = 0, ignored = 0;
  int counted = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int k = 0; k < 20000 && !pt->m_terminated && std::chrono::steady_clock::now() < end; ++k) {
    const Phase before = pt->m_phase;
    const int index = pt->m_configIndex;
    const bool ready = pt->m_job->trajReady.load() && pt->m_job->logReady.load();
    std::size_t n = 0;
    ASSERT_EQ(sim.cycleCounted(*pt, &n), QZV_OK);
    if (ready && steady(before) && steady(pt->m_phase) && index == pt->m_configIndex && k > 5) {
      allocs += n;
      ++counted;
    } else {
      ignored += n;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_GT(counted, 1000);
  EXPECT_EQ(allocs, 0u);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A job of the run that the pool drops (here its trajectory and its log, queued by the
// entry while every worker is busy) fails the run with the reason; it is not waited for.
TEST(CaliJointTorqueSensorGain, AJobThePoolDropsFailsTheRun) {
  test::TempDir dir("cali_gain_drop");
  SensorOffsetSim sim;
  sim.data.calibration_folder = dir.str();
  auto pt = sim.make<CPrimitiveCaliJointTorqueSensorGain>(gainConfig(1));
  ParamVector7d c0 = pttest::toDeg(ctrltest::q0());
  c0[3] += 5.0;
  pttest::setInput(*pt, "caliLoad", 1.0);
  pttest::setInput(*pt, "numOfCaliJntConfigs", static_cast<std::int32_t>(1));
  pttest::setInput(*pt, "numOfDataPerConfig", static_cast<std::int32_t>(10));
  pttest::setInput(*pt, "caliJntConfig0", c0);
  pttest::setInput(*pt, "waitTime", 0.1);
  pttest::setInput(*pt, "maxJntVel", ParamVector7d(ParamVector7d::Constant(20.0)));
  pttest::setInput(*pt, "maxJntAcc", ParamVector7d(ParamVector7d::Constant(40.0)));
  pttest::setInput(*pt, "logFileCustomizedPrefix", std::string("gain"));
  pttest::setInput(*pt, "skippedConfigurationIndex", std::vector<int>{});
  perftest::PoolDrop drop;
  ASSERT_TRUE(drop.occupy());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const std::vector<std::string> dropped = drop.dropQueued();
  EXPECT_TRUE(perftest::PoolDrop::has(dropped, "GenerateConstantVelocityTrajectory"));
  EXPECT_TRUE(perftest::PoolDrop::has(dropped, "CreateLogFile"));
  test::clearLog();
  EXPECT_NE(sim.cycleBiased(*pt), QZV_OK);
  EXPECT_TRUE(test::logContains("a job of the gain calibration was dropped"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }));
}

}  // namespace qzv
