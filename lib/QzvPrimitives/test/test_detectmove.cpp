// DetectMove on the simulated arm: a POS3D find sends the tool to the object
// plus the offset at the TCP orientation, a POSE6D target is object x offset,
// a detector time-out ends the macro without motion, bad inputs are refused.
#include <gtest/gtest.h>

#include "CPrimitiveDetectMove.h"
#include "CPrimitiveDetector.h"
#include "CPrimitiveMove.h"
#include "ControlTestArm.h"
#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "QzvObjPool.h"
#include "RuntimeTestEnv.h"

namespace qzv::pttest {
namespace {

// Runs the detect-then-move macro against a simulated arm, an in-memory object pool and a set of
// AI command parameters. The fixture wires these into the macro and presets its two
// sub-primitives; each test then sets the macro's own inputs, calls enter and, where entry
// succeeds, drives cycles until the macro ends. Results are judged by the log text, the current
// sub-primitive and the simulated TCP pose. The pool environment is registered during static
// initialisation, so it is set up before the first test, and GoogleTest owns and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

struct DetectMoveTest : ::testing::Test {
  PtSim sim;
  QzvObjPool objects;
  ParamPool params;
  ParamSet ai;
  CPrimitiveDetectMove pt;
  QzvFrame tcp;
  // Declares the four inputs that inputs() later writes by name, and the two sub-primitives that
  // SetUp fetches as "detector" and "move"; a renamed entry has to change in both places.
  PtConfigParams cfg() {
    PtConfigParams c = ptConfig("MACRO_DetectMove", "DETECTMOVE");
    for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{{"objName", ParamType::STRING},
                                                                             {"objDetectionType", ParamType::STRING},
                                                                             {"toolObjPose", ParamType::POSE},
                                                                             {"camId", ParamType::INT}})
      c.m_inputParamConfigs.push_back(inputCfg(n, t));
    c.m_subPtConfigs.push_back(detectorConfig());
    c.m_subPtConfigs.push_back(waypointMoveConfig());
    return c;
  }
  void SetUp() override {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    for (const char* n : {"command", "cameraId", "objectName"}) ASSERT_EQ(ai.addParams(ParamType::STRING, n), QZV_OK);
    for (const char* n : {"objectNum", "timeIndex"}) ASSERT_EQ(ai.addParams(ParamType::INT, n), QZV_OK);
    sim.cmds.m_aiCmds = &ai;
    tcp = sim.ctl.getDynamics()->m_tcpPose;
    sim.obv.camera_poses.assign(1, QzvFrame());
    // Camera 0 hangs 0.4 m above the start TCP. The find test puts its object 0.1 m below a goal
    // 0.042 m from that TCP, so the camera distance is roughly 0.46 to 0.54 m, inside the
    // detector's accepted 0.15 to 1.0 m.
    sim.obv.camera_poses[0].m_pos = tcp.m_pos + Eigen::Vector3d(0.0, 0.0, 0.4);
    pt.setParamPool(&params);
    ASSERT_EQ(pt.init(sim.keep(cfg()), &sim.ctl, &sim.led), QZV_OK);
    // Fetched only after init, which receives the configuration listing the sub-primitives.
    CPrimitiveBase* d = pt.getPrimitive("detector");
    // At 1 ms a cycle this is about 200 cycles, a tenth of the 2000 that the time-out test allows.
    setInput(*d, "timeOutPeriod", 0.2);
    CPrimitiveBase* m = pt.getPrimitive("move");
    // The list is empty because the target is not known here: it follows from the detected object
    // at run time.
    setInput(*m, "waypoints", std::vector<QzvCoordinate>{});
    setInput(*m, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(*m, "maxVel", 0.1);
    setInput(*m, "maxRotVel", 1.0);
    setInput(*m, "maxAcc", 1.0);
    setInput(*m, "maxRotAcc", 2.0);
    setInput(*m, "targetTolLevel", 1);
    setInput(*m, "maxRadiusCurvature", 0.01);
  }
  void inputs(const std::string& type, const QzvFrame& offset, int cam = 0, const std::string& name = "cup") {
    setInput(pt, "objName", name);
    setInput(pt, "objDetectionType", type);
    setInput(pt, "toolObjPose", offset);
    setInput(pt, "camId", cam);
  }
  // True only if the macro terminated within the budget; a failing call and an exhausted budget
  // both give false. The flag is tested at the top of the loop, so the terminating cycle still
  // steps the arm and waits for its pool jobs.
  bool run(int cycles) {
    for (int k = 0; k < cycles && !pt.m_terminated; ++k) {
      if (pt.execute(sim.states, &sim.cmds) != QZV_OK) return false;
      if (pt.checkTermination(sim.states, &sim.cmds) != QZV_OK) return false;
      if (sim.step() != QZV_OK) return false;
      if (!poolJobsEnded()) return false;  // the move's path job ends before the next cycle
    }
    return pt.m_terminated;
  }
};

TEST_F(DetectMoveTest, APos3dFindSendsTheToolAboveTheObject) {
  // The goal is 0.03 m along both tool x and tool y. The object is placed 0.1 m below it and the
  // offset adds the same 0.1 m back, so the commanded position comes out as this goal.
  const Eigen::Vector3d goal = tcp.m_pos + tcp.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0);
  QzvObjState s;
  s.m_objName = "cup";
  s.m_objMetaData.resize(1);
  s.m_objMetaData[0].m_objPose.m_pos = goal - Eigen::Vector3d(0.0, 0.0, 0.1);
  ASSERT_EQ(objects.updateObjInfo(s), QZV_OK);
  QzvFrame offset;
  offset.m_pos = Eigen::Vector3d(0.0, 0.0, 0.1);
  offset.m_rot = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitX()).toRotationMatrix();  // not used by POS3D
  inputs("POS3D", offset);
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt.getCurrentPrimitive()->getPtName(), "detector");
  // Cleared after entry so that the message looked for below can only come from the cycles.
  test::clearLog();
  ASSERT_TRUE(run(20000));
  EXPECT_EQ(pt.getCurrentPrimitive()->getPtName(), "move");
  EXPECT_TRUE(test::logContains("move to target"));
  const QzvFrame now = sim.ctl.getDynamics()->m_tcpPose;
  EXPECT_LT((now.m_pos - goal).norm(), 2e-3);
  // The TCP must keep its start orientation; the offset's 1 rad rotation, if applied, would exceed
  // this bound about a hundredfold.
  EXPECT_LT(Eigen::AngleAxisd(now.m_rot.transpose() * tcp.m_rot).angle(), 1e-2);
}

// No object is put in the pool, so the detector can only time out. The second half calls
// computeTarget directly, which needs no detection or motion.
TEST_F(DetectMoveTest, TimeOutEndsWithoutMotionAndTargetsOfBothTypes) {
  inputs("POSE6D", QzvFrame());
  ASSERT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  ASSERT_TRUE(run(2000));
  EXPECT_EQ(pt.getCurrentPrimitive()->getPtName(), "detector");
  EXPECT_TRUE(test::logContains("failed to detect the object"));
  EXPECT_LT((sim.ctl.getDynamics()->m_tcpPose.m_pos - tcp.m_pos).norm(), 1e-3);
  QzvFrame object, offset, target;
  object.m_pos = Eigen::Vector3d(0.4, 0.1, 0.3);
  object.m_rot = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  offset.m_pos = Eigen::Vector3d(0.0, 0.0, 0.1);
  pt.m_toolObjPose = offset;
  pt.m_detectionType = 2;
  ASSERT_EQ(pt.computeTarget(object, tcp, &target), QZV_OK);
  // The offset lies on the object's rotation axis, so the 0.5 rad turn leaves it unchanged: (0.4,
  // 0.1, 0.3) becomes (0.4, 0.1, 0.4).
  EXPECT_TRUE(target.m_pos.isApprox(object * offset.m_pos, 1e-12));
  EXPECT_TRUE(target.m_rot.isApprox(object.m_rot, 1e-12));
}

TEST_F(DetectMoveTest, BadInputsAreRefused) {
  struct Case {
    std::string type;
    int cam;
    std::string name;
    const char* message;
  };
  // Each row spoils one input and keeps the others valid, so its message identifies the check that
  // fired. Camera -1 and -2 are both refused, but with different messages.
  const Case cases[] = {{"POS3D", -1, "cup", "did not specify the camera yet"},
                        {"UNKNOWN", 0, "cup", "failed to get detection type"},
                        {"POS3D", 0, "", "did not specify object name yet"},
                        {"POS3D", -2, "cup", "did not specify the camera id yet"}};
  // The same macro is entered again after each refusal; inputs() rewrites all four values, so no
  // bad value carries over to the next row.
  for (const Case& c : cases) {
    inputs(c.type, QzvFrame(), c.cam, c.name);
    test::clearLog();
    EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
  }
}

}  // namespace
}  // namespace qzv::pttest
