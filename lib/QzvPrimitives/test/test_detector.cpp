// Detector on the simulated arm: the request written into the AI command
// parameters, the accepted and refused camera distances, the time-out, the
// input and entry refusals and the allocation-free cycle.
#include <gtest/gtest.h>

#include "CPrimitiveDetector.h"
#include "CTaskPosture.h"
#include "ControlTestArm.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "PtTestChecks.h"
#include "QzvAllocCounter.h"
#include "QzvObjPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

// Exercises the detector primitive on its own, with a simulated arm, an object pool and the AI
// command parameters it writes its request to. Each test builds a fresh primitive through make(),
// which sets the inputs before enter checks them. In a cycle, execute writes the request and
// checkTermination then decides between found, timed out and still searching. Tests steer that
// decision by what place() puts in the pool and by the camera the distance is measured from.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct DetectorTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  ParamSet ai;
  void SetUp() override {
    sim.states.m_objPool = &objects;
    sim.obv.camera_poses.assign(2, QzvFrame());
    sim.obv.camera_poses[1].m_pos = Eigen::Vector3d(0.3, 0.2, 0.5);
    for (const char* n : {"command", "cameraId", "objectName"}) ASSERT_EQ(ai.addParams(ParamType::STRING, n), QZV_OK);
    for (const char* n : {"objectNum", "timeIndex"}) ASSERT_EQ(ai.addParams(ParamType::INT, n), QZV_OK);
    sim.cmds.m_aiCmds = &ai;
    // A distinctive non-zero cycle count: number() starts from 0, so a timeIndex that was never
    // written cannot match it.
    sim.io.sensor.servo_cycle = 4242;
  }
  std::unique_ptr<CPrimitiveDetector> make(const std::string& name, const std::string& type, int cam,
                                           double timeOut = 1.0) {
    auto pt = sim.make<CPrimitiveDetector>(detectorConfig());
    setInput(*pt, "objName", name);
    setInput(*pt, "objDetectionType", type);
    setInput(*pt, "camId", cam);
    setInput(*pt, "timeOutPeriod", timeOut);
    return pt;
  }
  // Puts one instance of "cup" in the pool at this position. Repeated calls reuse the name, which
  // lets the distance test move the object from case to case.
  void place(const Eigen::Vector3d& p) {
    QzvObjState s;
    s.m_objName = "cup";
    s.m_objMetaData.resize(1);
    s.m_objMetaData[0].m_objPose.m_pos = p;
    ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  }
  // Uses EXPECT because the fatal ASSERT macros only work in functions returning void; if the read
  // fails, the test is marked failed and an empty string is returned.
  std::string text(const char* name) const {
    std::string v;
    EXPECT_EQ(ai.getData(name, &v), QZV_OK);
    return v;
  }
  int number(const char* name) const {
    int v = 0;
    EXPECT_EQ(ai.getData(name, &v), QZV_OK);
    return v;
  }
};

TEST_F(DetectorTest, AcceptsObjectsFrom15CentimetresToOneMetreOfTheCamera) {
  struct Case {
    double distance;
    bool accepted;
  };
  // Both bounds are inclusive: 0.15 and 1.0 m are accepted, while 1 mm outside either one is
  // refused.
  const Case cases[] = {{0.15, true}, {1.0, true}, {0.5, true}, {0.149, false}, {1.001, false}};
  // Camera 0 stands at the origin: the distances are exact at the bounds.
  const Eigen::Vector3d cam = sim.obv.camera_poses[0].m_pos, dir = Eigen::Vector3d::UnitX();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    place(cam + c.distance * dir);
    // A new primitive for each case, so that the found and terminated flags of the previous case
    // cannot leak into this one.
    auto pt = make("cup", "POSE6D", 0);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    test::clearLog();
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    // The request has to be read before checkTermination, because an accepted object sets the
    // command back to IDLE.
    EXPECT_EQ(text("command"), "POSE6D");
    EXPECT_EQ(text("cameraId"), "CAMID_0");
    EXPECT_EQ(text("objectName"), "cup");
    EXPECT_EQ(number("objectNum"), 1);
    EXPECT_EQ(number("timeIndex"), static_cast<int>(sim.io.sensor.servo_cycle));
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    EXPECT_EQ(pt->m_found, c.accepted);
    // A refused distance does not end the primitive; it goes on searching.
    EXPECT_EQ(pt->m_terminated, c.accepted);
    EXPECT_EQ(test::logContains("object is not within the feasible range"), !c.accepted);
    if (c.accepted) {
      EXPECT_EQ(text("command"), "IDLE");
      EXPECT_TRUE(pt->m_objPose.m_pos.isApprox(cam + c.distance * dir));
    }
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    // Starts as the opposite of the expected value, so an output that was never written fails the
    // comparison.
    bool found = !c.accepted;
    ASSERT_EQ(pt->m_outputParams.find("foundObj")->getData(&found), QZV_OK);
    EXPECT_EQ(found, c.accepted);
  }
}

TEST_F(DetectorTest, AnAbsentObjectTimesOutAndTheArmHolds) {
  const QzvFrame tcp = sim.ctl.getDynamics()->m_tcpPose;
  auto pt = make("plate", "POS3D", 0, 0.05);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // Entry gives the posture task a goal for all seven joints, which is what holds the arm during
  // the search.
  EXPECT_EQ(dynamic_cast<CTaskPosture*>(pt->getControlTask("PostureControl"))->m_goalJntPos.size(), 7);
  test::clearLog();
  int cycles = 0;
  // The cycle limit keeps a time-out that never fires from hanging the test.
  while (!pt->m_terminated && cycles < 1000) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // execute, termination, controller, plant
    ++cycles;
  }
  // 0.05 s at 1 ms a cycle is 50 cycles, plus the one that passes the limit; the tolerance of one
  // absorbs rounding in the summed time.
  EXPECT_NEAR(cycles, 51, 1);
  EXPECT_FALSE(pt->m_found);
  EXPECT_EQ(text("command"), "IDLE");
  EXPECT_TRUE(test::logContains("[Detector] failed to detect the object plate"));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - tcp.m_pos).norm(), 1e-3);
}

TEST_F(DetectorTest, BadInputsFailTheEntry) {
  struct Case {
    std::string name, type;
    int cam;
    const char* message;
  };
  // Again one bad input per row. With two cameras the valid ids are 0 and 1, so 2 is the first id
  // past the end and gets its own message.
  const Case cases[] = {{"cup", "UNKNOWN", 0, "failed to get detection type"},
                        {"cup", "POS2D", 0, "failed to get detection type"},
                        {"", "POS3D", 0, "did not specify object name yet"},
                        {"cup", "POS3D", -1, "did not specify the camera id yet"},
                        {"cup", "POS3D", 2, "camera id 2 is not one of the 2 cameras"}};
  for (const Case& c : cases) {
    auto pt = make(c.name, c.type, c.cam);
    test::clearLog();
    EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

TEST_F(DetectorTest, ExecuteAllocatesNothing) {
  auto pt = make("cup", "POSE6D", 1);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // One uncounted cycle first, so that first-use allocations stay out of the count.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  std::size_t allocs = 0;
  // Counts the searching case: the pool is still empty, and these 50 cycles stay far below the 1 s
  // time-out.
  ASSERT_NO_FATAL_FAILURE(test::countPrimitiveCycles(sim, *pt, 50, &allocs));
  // Now the case with an object present, 0.3 m from camera 1 and so in range. Placing it and the
  // first execute after it stay outside the counter.
  place(sim.obv.camera_poses[1].m_pos + Eigen::Vector3d(0.3, 0.0, 0.0));
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // Only execute is called, so the primitive does not terminate on the object and each pass takes
  // the same path.
  for (int k = 0; k < 50; ++k) {
    test::AllocCounter count;
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    allocs += count.count();
  }
  EXPECT_EQ(allocs, 0u);
}

}  // namespace
}  // namespace qzv::pttest
