// The central database's loaders, the history recorder's tables and rows and
// the calibration file listener, on copies of the sample tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include "CQzvDatabase.h"
#include "HelmsmanTestTree.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RobotEvents.h"
#include "ZarnikBotMiddleware1.h"
#include "RobotFileService.h"
#include "RobotHistory.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

// Every test loads its own copy of the sample tree into the process-wide database singleton.
// TearDown destroys that singleton, so plans, index entries or calibration results left by one
// test don't reach the next.
class DatabaseTest : public ::testing::Test {
protected:
  // A failed ASSERT here skips the test body, while TearDown still runs and drops the partly
  // loaded instance.
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    db = CQzvDatabase::getInstance();
    ASSERT_EQ(loadDatabase(*db, tree.specs(), "zarnikConfig.xml"), QZV_OK);
  }
  void TearDown() override { CQzvDatabase::destroyInstance(); }
  std::string plans() const { return db->m_robotData.plans_folder; }

  // As a member, the tree is built before SetUp and removed after TearDown, so the files exist for
  // as long as the database does.
  SampleTree tree{"helmsman_db"};
  CQzvDatabase* db = nullptr;
};

}  // namespace

TEST_F(DatabaseTest, SamplePlansAndIndexLoad) {
  ASSERT_EQ(db->m_ptParamsSet.m_planParams.size(), 1u);
  EXPECT_EQ(db->m_ptParamsSet.m_planParams[0].m_planName, "demoSquare");
  EXPECT_EQ(db->m_extPlanIndexMap.at(1), "pickAndPlace");
}

TEST_F(DatabaseTest, FailingPlanIsReportedWithItsNumberedErrors) {
  // Three plans: the second lacks the targets of two nodes; the third is never verified.
  const std::string demo = readFile(plans() + "demoSquare.plan");
  // Both names have ten characters, and only the first occurrence in the text is replaced.
  std::string broken = demo;
  broken.replace(broken.find("demoSquare"), 10, "brokenPlan");
  for (int k = 0; k < 2; ++k) {  // two moves lose their required target
    // The search restarts at the top each time. The first pass has erased its block, so the second
    // pass finds the next one.
    const std::size_t at = broken.find("  param_assignment {");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = broken.find("\n  }\n", at);
    ASSERT_NE(end, std::string::npos);
    // The closing pattern is five characters long (newline, two spaces, brace, newline), so end +
    // 5 takes the whole block including its last line break.
    broken.erase(at, end + 5 - at);
  }
  writeFile(plans() + "broken.plan", broken);
  std::string third = demo;
  third.replace(third.find("demoSquare"), 10, "thirdPlan");
  writeFile(plans() + "third.plan", third);
  writeFile(plans() + "plans.xml",
            "<?xml version=\"1.0\" ?>\n<plan_file>demoSquare.plan</plan_file>\n<plan_file>broken.plan</plan_file>\n"
            "<plan_file>third.plan</plan_file>\n<plan_dir>user</plan_dir>\n");
  // SetUp has already loaded plans, so the log is emptied to make the matches below come from this
  // load alone.
  clearLog();
  EXPECT_EQ(db->loadPlans(), QZV_FAULT);
  // Three plans are listed but two are kept: loading ends at the failing second plan, which stays
  // in the list.
  EXPECT_EQ(db->m_ptParamsSet.m_planParams.size(), 2u);
  EXPECT_TRUE(logContains("failed to load plan [brokenPlan]. \nPlan : brokenPlan, Total error number = 2"));
  EXPECT_TRUE(logContains("\n(1) "));
  EXPECT_TRUE(logContains("\n(2) "));
}

TEST_F(DatabaseTest, EmptyPlanListAndMissingIndexFile) {
  writeFile(plans() + "plans.xml", "<?xml version=\"1.0\" ?>\n<plan_dir>user</plan_dir>\n");
  // A list without plans is not an error, and it replaces the demoSquare entry loaded by SetUp.
  EXPECT_EQ(db->loadPlans(), QZV_OK);
  EXPECT_TRUE(db->m_ptParamsSet.m_planParams.empty());
  std::filesystem::remove(plans() + "externalPlanIndex.xml");
  clearLog();
  EXPECT_EQ(db->loadExternalPlanIndexMap(), QZV_FAULT);
  EXPECT_TRUE(logContains("cannot parse the plan index file: " + plans() + "externalPlanIndex.xml"));
  // SetUp had filled this map; a failed reload leaves it empty instead of keeping the old entries.
  EXPECT_TRUE(db->m_extPlanIndexMap.empty());
}

TEST_F(DatabaseTest, HistoryTablesAliasesAndRows) {
  TaskPool pool;
  ASSERT_EQ(pool.start(1, 0, 0), QZV_OK);
  QzvEventQueue queue;
  const std::string file = tree.root() + "QzvHistory.db";
  RobotHistory history;
  ASSERT_EQ(history.logBrakeState("before init"), QZV_OK);  // nothing open yet: nothing written
  ASSERT_EQ(history.init(pool, db, file, &queue), QZV_OK);
  std::vector<std::string> joints;
  for (const auto& l : db->m_robotData.links) {
    // Links with a negative jointIndex get no brake table.
    if (l.jointIndex >= 0) joints.push_back("BRAKE " + l.jointName);
  }
  ASSERT_EQ(joints.size(), 7u);
  EXPECT_EQ(history.brakeTables(), joints);
  // Alias numbers start at 1 and the vector at 0, so A3 is joints[2]. With seven joints A8 matches
  // nothing, and the lookup returns an empty string.
  EXPECT_EQ(history.findTableByAlias("BRAKE A3"), joints[2]);
  EXPECT_EQ(history.findTableByAlias(joints[4]), joints[4]);
  EXPECT_EQ(history.findTableByAlias("CAT0"), "CAT0");
  EXPECT_EQ(history.findTableByAlias("BRAKE A8"), "");

  ASSERT_EQ(queue.start(false), QZV_OK);
  ASSERT_EQ(queue.enqueue(k_eventIdLogBrakeState, std::make_shared<EventLogBrakeState>("brake released")), QZV_OK);
  ASSERT_EQ(queue.enqueue(k_eventIdLogTorqueSensor, std::make_shared<EventLogTorqueSensor>("bootup")), QZV_OK);
  ASSERT_EQ(queue.enqueue(k_eventIdLogCAT0, std::make_shared<QzvEvent>("cat0 stop")), QZV_OK);
  // Queries the table anew on each call, so the waits below can poll it while the events are still
  // being handled.
  auto rows = [&](const std::string& table) {
    std::vector<DatabaseValue> v;
    EXPECT_EQ(history.historyDb()->query(table, &v), QZV_OK);
    return v;
  };
  ASSERT_TRUE(waitUntil([&] { return rows("CAT0").size() == 1 && rows("TorqueSensor").size() == 1; }));
  // The loop below reads each brake table once without waiting, so it relies on the last joint's
  // row being written after the others.
  ASSERT_TRUE(waitUntil([&] { return rows(joints.back()).size() == 1; }));
  for (const std::string& t : joints) {
    const auto r = rows(t);
    ASSERT_EQ(r.size(), 1u) << t;
    EXPECT_EQ(r[0].value, "brake released");
  }
  EXPECT_EQ(rows("CAT0")[0].value, "cat0 stop");
  // The sample mounts no tool on the flange: empty name, zero mass.
  const std::string json = rows("TorqueSensor")[0].value;
  EXPECT_NE(json.find("\"toolName\":\"\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"toolMass\":0"), std::string::npos) << json;
  EXPECT_TRUE(logContains("[History]log brake state: brake released"));
  // The queue stops while history still exists. Locals are destroyed in reverse order, so history
  // would otherwise go before the queue that delivers events to it.
  ASSERT_EQ(queue.stop(), QZV_OK);
  ASSERT_EQ(pool.stop(), QZV_OK);
}

namespace {
// Builds an event whose vectors all have n entries, one per joint, with the same channel offset
// for every joint.
std::shared_ptr<EventCaliTorqueChannelOffset> caliEvent(int n, double offset) {
  auto e = std::make_shared<EventCaliTorqueChannelOffset>("cali");
  // The loops run over pointers because a braced list of vectors would hold copies, leaving the
  // event's own fields unset.
  for (Eigen::VectorXd* v : {&e->channelAOffsets, &e->channelBOffsets}) *v = Eigen::VectorXd::Constant(n, offset);
  for (Eigen::VectorXd* v : {&e->channelAOffsetsStd, &e->channelBOffsetsStd, &e->torqueCmdStd, &e->torqueOffsetStd})
    *v = Eigen::VectorXd::Constant(n, 0.1);
  e->torqueCmd = Eigen::VectorXd::Zero(n);
  e->torqueOffset = Eigen::VectorXd::Constant(n, 0.5);
  e->fileName = "test";
  return e;
}
}  // namespace

TEST_F(DatabaseTest, CalibrationListenerInSimulationWritesOnlyTheFile) {
  TempWorkDir cwd("helmsman_cwd");  // files written to "./" land there
  QzvEventQueue queue;
  auto service = RobotFileService::create(queue, true);
  ASSERT_NE(service, nullptr);
  const int n = db->m_robotData.dof;
  clearLog();
  auto e = caliEvent(n, 30000.0);
  ASSERT_EQ(service->listenerCaliTorqueChannelOffsetSaveToFile(e), QZV_OK);
  // In simulation the update still returns QZV_OK and the cache counts as calibrated, but no new
  // joint parameters are stored.
  ASSERT_EQ(service->listenerCaliTorqueChannelOffsetUpdateSysConfig(e), QZV_OK);
  EXPECT_TRUE(db->m_caliCache.calibrated);
  EXPECT_TRUE(std::filesystem::exists(db->m_caliCache.resultFile)) << db->m_caliCache.resultFile;
  EXPECT_FALSE(db->m_caliCache.jntParamsUpdated);
  EXPECT_TRUE(db->m_caliCache.newChannelA.empty());
  EXPECT_TRUE(logContains("[UI][cali]didn't update sys config. Only update system joint params for real arm"));
}

TEST_F(DatabaseTest, CalibrationListenerOnTheRealArmReplacesTheCache) {
  TempWorkDir cwd("helmsman_cwd");  // files written to "./" land there
  QzvEventQueue queue;
  auto service = RobotFileService::create(queue, false);
  ASSERT_NE(service, nullptr);
  // The vectors are sized by the configured joint parameters here, not by dof as in the simulation
  // test.
  const int n = static_cast<int>(db->m_robotData.system_robot_cfg.m_jointParams.size());
  ASSERT_GT(n, 0);
  // The second pass runs on the cache filled by the first. Sizes must stay n, since appending
  // would give 2n.
  for (double offset : {30000.0, 31000.0}) {
    ASSERT_EQ(service->listenerCaliTorqueChannelOffsetUpdateSysConfig(caliEvent(n, offset)), QZV_OK);
    EXPECT_TRUE(db->m_caliCache.jntParamsUpdated);
    EXPECT_EQ(db->m_caliCache.newChannelA.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(db->m_caliCache.oldTorque.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(db->m_caliCache.m_jntParamsUpdated.size(), static_cast<std::size_t>(n));
  }
  // The value comes from the second pass, not the first 30000. A float holds 31000 exactly, so
  // plain equality works.
  EXPECT_EQ(db->m_caliCache.newChannelA[0], 31000.0f);
  // The robot data's own joint parameters stay as they were.
  EXPECT_NE(db->m_robotData.system_robot_cfg.m_jointParams[0].torqueSensorOffsetA, 31000);
}
