// PathDetector: an object family recorded in index order and written as a
// trajectory pattern file that reads back; the zone of a curvature; write
// failures, writes the task pool dropped and names leaving the folder reported.
#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CPrimitivePathDetector.h"
#include "ControlTestArm.h"
#include "PoolDrop.h"
#include "PtMotionTestUtil.h"
#include "QzvCycleGuard.h"
#include "QzvObjPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

// Registering during static initialisation puts the environment in place before the first test
// runs. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

// The simulation holds plain pointers to objects and ai, so both live in the fixture. Each test
// keeps its primitive as a local, which is gone before these members are destroyed.
struct PathDetectorTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  ParamSet ai;
  test::TempDir tmp{"pathdetector"};
  // Initialised from tmp, so it has to stay declared after it.
  const std::string dir = tmp.path();
  void SetUp() override {
    sim.states.m_objPool = &objects;
    // One entry, matching the camId of 0 that make() sets.
    sim.obv.camera_poses.assign(1, QzvFrame());
    for (const char* n : {"command", "cameraId", "objectName"}) ASSERT_EQ(ai.addParams(ParamType::STRING, n), QZV_OK);
    for (const char* n : {"objectNum", "timeIndex"}) ASSERT_EQ(ai.addParams(ParamType::INT, n), QZV_OK);
    sim.cmds.m_aiCmds = &ai;
    // The tests look for the pattern files in specs/trajectory, a sibling of this path, so only
    // that folder is created.
    sim.data.config_path = dir + "/specs/robot";
    std::filesystem::create_directories(dir + "/specs/trajectory");
  }
  // Builds a primitive whose inputs are all set, so a test only has to enter it. The values the
  // read-back test checks come from here: -4.0 as the third wrench component, and a curvature of
  // 0.012 that becomes zone Z10.
  std::unique_ptr<CPrimitivePathDetector> make(const std::string& objName, const std::string& file) {
    PtConfigParams c = ptConfig("pathdetector", "PATHDETECTOR");
    const std::vector<std::pair<std::string, ParamType>> inputs = {
        {"objName", ParamType::STRING},      {"objDetectionType", ParamType::STRING}, {"camId", ParamType::INT},
        {"timeOutPeriod", ParamType::DOUBLE}, {"pathFileName", ParamType::STRING},    {"pathVel", ParamType::DOUBLE},
        {"pathWrench", ParamType::VEC_6d},   {"forceCtrlAxis", ParamType::VEC_3d},     {"pathCurvature", ParamType::DOUBLE},
        {"useDefaultSeed", ParamType::BOOL}};
    for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
    c.m_stateParamConfigs.push_back(paramCfg("pathGenerate", ParamType::BOOL, ParamCategory::PT_STATE));
    c.m_outputParamConfigs.push_back(paramCfg("trajStart", ParamType::COORD, ParamCategory::PT_OUTPUT));
    c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 200.0, 30.0));
    c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
    auto pt = sim.make<CPrimitivePathDetector>(c);
    ParamVector6d w = ParamVector6d::Zero();
    w[2] = -4.0;
    setInput(*pt, "objName", objName);
    setInput(*pt, "objDetectionType", std::string("POS3D"));
    setInput(*pt, "camId", 0);
    setInput(*pt, "timeOutPeriod", 1.0);
    setInput(*pt, "pathFileName", file);
    setInput(*pt, "pathVel", 0.05);
    setInput(*pt, "pathWrench", w);
    setInput(*pt, "forceCtrlAxis", ParamVector3d(0, 0, 1));
    setInput(*pt, "pathCurvature", 0.012);
    setInput(*pt, "useDefaultSeed", false);
    return pt;
  }
  // Cycles (1 ms apart or more) until the write job's outcome shows: pathGenerate
  // risen or a cycle failed; bounded at 10 s. The status of the last cycle.
  QzvSt cycleUntilWritten(CPrimitivePathDetector& pt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const QzvSt st = sim.cycle(pt);
      // Reaching the deadline returns QZV_OK like a success, so a caller expecting the file must
      // check m_pathGenerated as well.
      if (st != QZV_OK || pt.m_pathGenerated || std::chrono::steady_clock::now() > deadline) return st;
      // Simulated cycles run faster than real time; the pause gives the write job time on its
      // worker.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The x position tells the objects apart, which lets a test check their order. A failed ASSERT
  // here leaves only this helper, and the calling test goes on.
  void place(const std::string& name, double x) {
    QzvObjState s;
    s.m_objName = name;
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose.m_pos = Eigen::Vector3d(x, 0.1, 0.2);
    ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  }
};

// A curvature between two zones takes the smaller one, as 0.012 does with Z10. Zero still gives a
// valid zone, ZFine, and 1.0 gives Z200.
TEST(PathDetectorZone, ACurvatureGivesTheLargestZoneWithinIt) {
  EXPECT_EQ(CPrimitivePathDetector::zoneForCurvature(0.0), "ZFine");
  EXPECT_EQ(CPrimitivePathDetector::zoneForCurvature(0.012), "Z10");
  EXPECT_EQ(CPrimitivePathDetector::zoneForCurvature(1.0), "Z200");
}

TEST_F(PathDetectorTest, TheFamilyIsRecordedInOrderAndReadsBack) {
  // Index 5 is left out on purpose: the recording stops at the first missing index, so cup0 to
  // cup4 count and cup6 does not.
  for (int i : {0, 1, 2, 3, 4, 6}) place("cup" + std::to_string(i), 0.1 * i);
  auto pt = make("cup*", "cups.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  ASSERT_EQ(pt->m_traj.m_patterns.size(), 5u);  // cup6 comes after a gap
  // The first cycle only records; the file is handed to the write job in a later one.
  EXPECT_FALSE(pt->m_pathGenerated);
  ASSERT_EQ(cycleUntilWritten(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_pathGenerated);
  bool generated = false;
  ASSERT_EQ(pt->getStateParamsData("pathGenerate", &generated), QZV_OK);
  EXPECT_TRUE(generated);
  std::string command;
  ASSERT_EQ(ai.getData("command", &command), QZV_OK);
  EXPECT_EQ(command, "IDLE");
  // The file can be opened without a further wait, because pathGenerate rises only once it is
  // written.
  std::ifstream in(dir + "/specs/trajectory/cups.txt");
  ASSERT_TRUE(in.is_open());
  std::stringstream text;
  text << in.rdbuf();
  proto::TrajectoryParams msg;
  ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text.str(), &msg));
  QzvTrajectoryParam back;
  ASSERT_EQ(back.protoToQzvTrajectory(msg), QZV_OK);
  ASSERT_EQ(back.m_patterns.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    // The cast gives null for any other kind of pattern, and the ASSERT then stops before p is
    // used.
    const auto* p = dynamic_cast<const PointPattern*>(back.m_patterns[static_cast<std::size_t>(i)].get());
    ASSERT_NE(p, nullptr);
    // x encodes the index, so this also proves the order: pattern 3 must read back 0.3.
    EXPECT_NEAR(p->m_coord.frame.m_pos.x(), 0.1 * i, 1e-6);
    EXPECT_EQ(p->m_blendZone, "Z10");
    EXPECT_NEAR(p->m_wrench[2], -4.0, 1e-9);
  }
}

TEST_F(PathDetectorTest, TheCyclesLookingForTheFamilyNeitherLockNorAllocate) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "blocking calls are not counted in this build";
  place("plate0", 0.1);  // another family
  // At 35 characters the name exceeds the usual small-string buffers, so a cycle that copied it
  // into a new string would show up as an allocation.
  auto pt = make("a family of cups with a long name *", "cups.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // This cycle runs outside the guard, so the counts begin with the second one.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  test::CycleCounts counts;
  for (int k = 0; k < 50; ++k) {
    {
      // The guard covers the primitive's own calls only. The simulation step stays outside, as its
      // allocations and locks are not under test.
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      counts += guard.counts();
    }
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_TRUE(pt->m_traj.m_patterns.empty());
  // The family appears while the primitive is already searching, and the next cycle must find both
  // objects without a new entry.
  place("a family of cups with a long name 0", 0.1);
  place("a family of cups with a long name 1", 0.2);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_traj.m_patterns.size(), 2u);
}

TEST_F(PathDetectorTest, WriteFailuresAndNamesLeavingTheFolderAreReported) {
  place("cup0", 0.1);
  // The first path fails on a folder that does not exist. The second would land in specs, which
  // does exist, so only the check of the name can refuse it.
  const std::pair<const char*, const char*> cases[] = {{"missing/dir/cups.txt", "failed to write the path file"},
                                                       {"../cups.txt", "must stay inside its folder"}};
  for (const auto& [file, message] : cases) {
    // The name has no star here, yet it must find cup0: without a recorded object there would be
    // no write to fail.
    auto pt = make("cup", file);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);  // recorded
    test::clearLog();
    EXPECT_EQ(cycleUntilWritten(*pt), QZV_FAULT) << file;
    EXPECT_FALSE(pt->m_pathGenerated) << file;
    EXPECT_TRUE(test::logContains(message)) << file;
  }
}

// A write job that the task pool drops (as helmsman's stop of the pool does) ends
// the run with the reason, instead of leaving it waiting for the file for ever.
TEST_F(PathDetectorTest, AWriteThePoolDropsFailsTheRunWithTheReason) {
  place("cup0", 0.1);
  auto pt = make("cup", "dropped.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);  // recorded
  {
    // The workers must be occupied before the next execute; a free one could write the file at
    // once and leave nothing to drop.
    perftest::PoolDrop drop;
    ASSERT_TRUE(drop.occupy());
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);  // queued behind the held workers
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "PathDetector-writePath"));
  }
  test::clearLog();
  // If the primitive kept waiting for the dropped job, the helper would return QZV_OK after 10 s
  // and this check would fail.
  EXPECT_EQ(cycleUntilWritten(*pt), QZV_FAULT);
  EXPECT_FALSE(pt->m_pathGenerated);
  EXPECT_TRUE(test::logContains("the path file [dropped.txt] was not written: its job was dropped"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/specs/trajectory/dropped.txt"));
  // The next entry records and writes the family again.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The entry above follows the failed run without an exit, and the pool must accept jobs again
  // after the drop.
  ASSERT_EQ(cycleUntilWritten(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_pathGenerated);
  EXPECT_TRUE(std::filesystem::exists(dir + "/specs/trajectory/dropped.txt"));
}

TEST_F(PathDetectorTest, AFamilyLargerThanTheStorageIsRefused) {
  const auto most = static_cast<int>(CPrimitivePathDetector::k_maxObjects);
  // Fills the storage exactly, with cup0 to cup99 for the limit of 100 that the message names.
  for (int i = 0; i < most; ++i) place("cup" + std::to_string(i), 0.001 * i);
  {
    auto pt = make("cup*", "most.txt");
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(pt->m_traj.m_patterns.size(), CPrimitivePathDetector::k_maxObjects);
    ASSERT_EQ(cycleUntilWritten(*pt), QZV_OK);
    EXPECT_TRUE(pt->m_pathGenerated);
    EXPECT_TRUE(std::filesystem::exists(dir + "/specs/trajectory/most.txt"));
  }
  // cup100 is the 101st object, one more than fits.
  place("cup" + std::to_string(most), 0.001 * most);
  auto pt = make("cup*", "toomany.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("has more than 100 objects"));
  // The family is refused as a whole; the first 100 objects are not kept as a shortened path.
  EXPECT_TRUE(pt->m_traj.m_patterns.empty());
  EXPECT_FALSE(pt->m_pathGenerated);
  EXPECT_FALSE(std::filesystem::exists(dir + "/specs/trajectory/toomany.txt"));
}

// The write runs off the cycle: the cycle that finds the family, the one that
// hands it to the write job and the ones up to pathGenerate neither allocate,
// lock, wait nor touch a file; the file is on disk when pathGenerate rises.
TEST_F(PathDetectorTest, TheCyclesRecordingAndWritingTheFamilyAreClean) {
  // Without support for counting, the clean() check below would prove nothing about blocking
  // calls.
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "blocking calls are not counted in this build";
  for (int i = 0; i < 5; ++i) place("cup" + std::to_string(i), 0.1 * i);
  auto pt = make("cup*", "clean.txt");
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  test::CycleCounts counts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Unlike in the search test, the first cycle after the entry is counted too, since that is the
  // one that records the family.
  while (!pt->m_pathGenerated && std::chrono::steady_clock::now() < deadline) {
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
      counts += guard.counts();
    }
    ASSERT_EQ(sim.step(), QZV_OK);
    // Sleeping inside the guarded block would count as a wait of the cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Tells a finished write from a loop that ended at its deadline.
  ASSERT_TRUE(pt->m_pathGenerated);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_TRUE(std::filesystem::exists(dir + "/specs/trajectory/clean.txt"));
}

}  // namespace
}  // namespace qzv::pttest
