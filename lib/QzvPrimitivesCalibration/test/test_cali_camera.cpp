// Camera calibration macros against a fake calibration service on 127.0.0.1:
// the dialogue (enter, trigger with cur_index 1 .. total_count, getResult,
// exit and nothing else), refusals, failed calls, a result for another
// camera, the visit without feedback, the result record, and the poses; and
// against a peer that answers with raw bytes: replies that cannot be read and
// replies of megabytes fail the calibration with a short reason, in a cycle as
// clean as any other.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>

#include "AICmdCaliCamera.grpc.pb.h"
#include "CPrimitiveCaliCamera.h"
#include "CaliCamera.h"
#include "CaliCameraClient.h"
#include "CameraCaliConfig.h"
#include "CameraCaliFake.h"
#include "ControlTestArm.h"
#include "HostileQuaternions.h"
#include "MoveLTestConfig.h"
#include "PtJobHold.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvBoundedEnd.h"
#include "QzvCycleGuard.h"
#include "QzvGrpcServer.h"
#include "QzvProtoPose.h"
#include "QzvExcerpt.h"
#include "QzvRawGrpcPeer.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "QzvTestTmp.h"
#include "RuntimeTestEnv.h"

namespace qzv {
namespace {

using namespace proto_ai_cmds;
using pttest::PtSim;

[[maybe_unused]] auto* const g_poolEnv = ::testing::AddGlobalTestEnvironment(new pttest::MotionPoolEnv);

using calitest::globalCameraConfig;

struct CameraCaliTest : ::testing::Test {
  test::TempWorkDir work{"cali_cam_work"};  // the dated record goes to the working folder
  test::TempDir caliDir{"cali_cam"};
  PtSim sim;
  ParamPool pool;
  QzvObjPool objects;
  calitest::FakeCaliPeer peer;
  calitest::FakeCaliServer& fake = peer.fake;
  const std::string addr = peer.addr;
  std::unique_ptr<CPrimitiveCaliGlobalCamera> pt;

  void SetUp() override {
    calitest::registerCameraChildren();
    sim.states.m_objPool = &objects;
    pttest::setSpeedLimits(sim.data);
    sim.data.calibration_folder = caliDir.str();
    QzvCamConfig cam;
    cam.cameraId = QzvCameraId::CAMID_0;
    sim.data.cameras.push_back(cam);
    sim.obv.camera_poses.resize(1);
    ASSERT_TRUE(peer.ok());
    pt = std::make_unique<CPrimitiveCaliGlobalCamera>();
    pt->setParamPool(&pool);
    ASSERT_EQ(pt->init(sim.keep(globalCameraConfig()), &sim.ctl, &sim.led), QZV_OK);
    ASSERT_EQ(pt->useAiAddress(addr), QZV_OK);
    CPrimitiveBase* move = pt->getPrimitive("MoveL");
    ASSERT_NE(move, nullptr);
    pttest::setInput(*move, "waypoints", std::vector<QzvCoordinate>{});
    pttest::setInput(*move, "preferJntPos", pttest::toDeg(ctrltest::q0()));
    pttest::setInput(*move, "maxVel", 0.2);
    pttest::setInput(*move, "maxRotVel", 60.0);
    pttest::setInput(*move, "maxAcc", 1.0);
    pttest::setInput(*move, "maxRotAcc", 300.0);
    pttest::setInput(*move, "targetTolLevel", 1);
    pttest::setInput(*move, "blendRadiusLevel", 0);
    pttest::setInput(*move, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
    inputs(true, "CAMID_0", 2);
  }
  void TearDown() override {
    fake.release();
    // Its destructor waits for the calls in flight; the peer stops after the test.
    test::endWithin(pt, "the completion of the calibration service's calls");
    // Whatever the outcome of a run, only the calls helmsman may make, in their order.
    std::lock_guard<std::mutex> lk(fake.m);
    for (const std::string& v : fake.violations) ADD_FAILURE() << v;
  }
  void inputs(bool wait, const std::string& cam, int samples) {
    pttest::setInput(*pt, "ifWaitFeedback", wait);
    pttest::setInput(*pt, "holdTimeLength", 0.0);
    pttest::setInput(*pt, "camId", cam);
    QzvCoordinate centre;
    centre.frame = sim.ctl.getDynamics()->m_tcpPose;
    centre.coordType = CoordinateType::WORLD;
    centre.coordRef = "WORLD_ORIGIN";
    pttest::setInput(*pt, "rotationCenter", centre);
    pttest::setInput(*pt, "rotationShift", ParamVector3d(0.0, 0.0, 0.0));
    pttest::setInput(*pt, "sampleNum", static_cast<std::int32_t>(samples));
  }
  /// Cycles until the macro terminates or fails (real time passes for the calls). Running
  /// out of cycles or time is a failure of the test, noted with the stage it was in.
  QzvSt run(int maxCycles = 40000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int k = 0;
    for (; k < maxCycles && std::chrono::steady_clock::now() < end; ++k) {
      if (pt->m_terminated) return QZV_OK;
      const QzvSt st = sim.cycle(*pt);
      if (st != QZV_OK) return st;
      paceWaitingCycle();
    }
    if (pt->m_terminated) return QZV_OK;
    ADD_FAILURE() << "the macro neither ended nor failed within " << k << " cycles (of " << maxCycles
                  << ") and 60 s, in stage " << CPrimitiveCaliCamBase::stageName(pt->m_motionStage);
    return QZV_FAULT;
  }
  /// A cycle spent waiting for the service (the macro holds) or for the path of its move
  /// (made by a pool job) lasts a control cycle's real time, as on the arm: the macro's
  /// call time-outs, counted in cycles, mean the time they mean there, and the cycles a run
  /// takes do not depend on how late a loaded machine answers or runs the job.
  void paceWaitingCycle() const {
    const CPrimitiveBase* cur = pt->getCurrentPrimitive();
    if (cur == nullptr) return;
    const auto* move = dynamic_cast<const CPrimitiveMoveLine*>(cur);
    if (cur->getPtName() == "Hold" || (move != nullptr && !move->trajReady())) waitOneCycle();
  }
  static void waitOneCycle() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
  /// Cycles until `done` holds; false when the macro ends or fails first, or after 60 s.
  bool cycleUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (pt->m_terminated || std::chrono::steady_clock::now() > end || sim.cycle(*pt) != QZV_OK) return false;
      paceWaitingCycle();
    }
    return true;
  }
  void newDialogue() {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.calls.clear();
    fake.entered = false;
    fake.lastIndex = 0;
  }
  bool resultStored() {
    const std::string file = caliDir.str() + "cali_CAMID_0.cali";
    CaliIOCamera io;
    return test::waitUntil([&] { return std::filesystem::exists(file) && io.readFromProtoFile(file) == QZV_OK; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lk(fake.m);
    return fake.calls;
  }
  bool exitReceived() {
    return test::waitUntil([&] {
      std::lock_guard<std::mutex> lk(fake.m);
      return !fake.calls.empty() && fake.calls.back() == "exit";
    });
  }
};

}  // namespace

TEST_F(CameraCaliTest, FullDialogueStoresTheResult) {
  fake.resultPose = QzvFrame(Eigen::Vector3d(0.1, -0.2, 0.9),
                             Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix());
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(run(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  {
    std::lock_guard<std::mutex> lk(fake.m);
    EXPECT_TRUE(fake.violations.empty()) << fake.violations.front();
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"enter", "trigger", "trigger", "getResult", "exit"}));
    EXPECT_EQ(fake.info.type(), TYPE_GLOBAL);
    EXPECT_EQ(fake.info.camera_id(), "CAMID_0");
    EXPECT_EQ(fake.info.total_count(), 2);
    EXPECT_EQ(fake.lastIndex, 2);
  }
  EXPECT_EQ(pt->m_poseIndex, pt->m_totalPoseNum);
  const std::string file = caliDir.str() + "cali_CAMID_0.cali";
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::exists(file); }));
  CaliIOCamera io;
  ASSERT_TRUE(test::waitUntil([&] { return io.readFromProtoFile(file) == QZV_OK; }));
  EXPECT_EQ(io.m_qzvData.m_identifier, "CAMID_0");
  EXPECT_EQ(io.m_qzvData.m_parentLinkName, "world");
  EXPECT_TRUE(io.m_qzvData.m_poseInLink.m_pos.isApprox(fake.resultPose.m_pos, 1e-6));
  EXPECT_TRUE(io.m_qzvData.m_poseInLink.m_rot.isApprox(fake.resultPose.m_rot, 1e-6));
  bool dated = false;
  for (const auto& e : std::filesystem::directory_iterator(work.str())) {
    dated = dated || e.path().filename().string().rfind("cali_CAMID_0_", 0) == 0;
  }
  EXPECT_TRUE(dated);
  // The arm visited the poses: every sample was taken at a reached target.
  std::lock_guard<std::mutex> lk(fake.m);
  ASSERT_EQ(fake.tcpPoses.size(), 2u);
}

TEST_F(CameraCaliTest, RefusalsEndWithAnErrorAndNoResult) {
  struct Case {
    State enterReply;
    int refuseTrigger;
    State refusal;
  } cases[] = {{CRITICAL_FAULT, 0, FAULT}, {FAULT, 0, FAULT}, {OK, 2, CRITICAL_FAULT}, {OK, 1, FAULT}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> lk(fake.m);
      fake.enterReply = c.enterReply;
      fake.refuseTrigger = c.refuseTrigger;
      fake.refusal = c.refusal;
      fake.calls.clear();
      fake.entered = false;
      fake.lastIndex = 0;
    }
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NE(run(), QZV_OK);
    EXPECT_TRUE(test::logContains("AI return FAULT"));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    for (const std::string& call : calls()) EXPECT_NE(call, "getResult");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

TEST_F(CameraCaliTest, AFailedCallIsReportedAsTimeoutAndFailsThePlan) {
  fake.failTrigger = true;
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(run(), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("Timeout: CaliCamera: trigger"));
  EXPECT_TRUE(test::logContains("RPC by [CaliCamera.trigger] failed with error code [14] and message [camera busy]"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

TEST_F(CameraCaliTest, AResultForAnotherCameraIsRefused) {
  fake.resultCamera = "CAMID_3";
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(run(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

// A result whose camera would lie beyond the workspace (or not be finite) is not stored.
TEST_F(CameraCaliTest, AResultPoseBeyondTheWorkspaceIsRefused) {
  fake.resultPose = QzvFrame(Eigen::Vector3d(1e300, -1e300, 0.3), Eigen::Matrix3d::Identity());
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(run(), QZV_OK);
  EXPECT_TRUE(test::logContains("the calibration result holds no valid camera pose"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

// The result's quaternion is checked as it arrives: none of the hostile table
// is stored (read back from the rotation matrix, (2, 0, 0, 0) and the like used
// to pass as the identity); a unit or nearly unit one is stored normalised.
TEST_F(CameraCaliTest, AResultQuaternionIsCheckedAsItArrives) {
  fake.resultPose = QzvFrame(Eigen::Vector3d(0.1, -0.2, 0.9), Eigen::Matrix3d::Identity());
  const std::string file = caliDir.str() + "cali_CAMID_0.cali";
  auto answer = [&](const test::QuatCase& c) {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.rawQuat = true;
    fake.resultQuat.set_w(c.w);
    fake.resultQuat.set_x(c.x);
    fake.resultQuat.set_y(c.y);
    fake.resultQuat.set_z(c.z);
    fake.calls.clear();
    fake.entered = false;
    fake.lastIndex = 0;
  };
  for (const test::QuatCase& c : test::k_hostileQuaternions) {
    SCOPED_TRACE(c.name);
    answer(c);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NE(run(), QZV_OK);
    EXPECT_TRUE(test::logContains("the calibration result's camera pose quaternion ("));
    EXPECT_TRUE(test::logContains("the calibration result holds no valid camera pose"));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    EXPECT_FALSE(std::filesystem::exists(file));  // refused on the cycle, before the record's write is queued
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    SCOPED_TRACE(c.name);
    answer(c);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(run(), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    CaliIOCamera io;
    EXPECT_TRUE(test::waitUntil([&] {
      return io.readFromProtoFile(file) == QZV_OK && test::storedRotationOf(io.m_qzvData.m_poseInLink.m_rot, c);
    }));
    EXPECT_TRUE(test::storedRotationOf(io.m_qzvData.m_poseInLink.m_rot, c));
    std::filesystem::remove(file);
  }
}

TEST_F(CameraCaliTest, WithoutFeedbackOnlyExitIsCalled) {
  {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.exitAlone = true;
  }
  inputs(false, "CAMID_0", 2);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(run(), QZV_OK);
  EXPECT_EQ(pt->m_nextPose, 2u);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  EXPECT_EQ(calls(), std::vector<std::string>{"exit"});
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

TEST_F(CameraCaliTest, BadCameraIdAndCameraConfigurationAreRefused) {
  for (const char* id : {"CAMID_8", "UNKNOWN", "cam0"}) {
    inputs(true, id, 2);
    EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK) << id;
  }
  inputs(true, "CAMID_0", 0);
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // A camera carried on link7 is not a global camera.
  for (QzvCamConfig& c : sim.data.cameras) c.parentLink = &sim.data.links[7];
  inputs(true, "CAMID_0", 2);
  test::clearLog();
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(test::logContains("parent link should be 'world', please double check camera id"));
  // Refused before the dialogue was opened.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(calls().empty());
  (void)pt->exit(sim.states, &sim.cmds);
}

TEST_F(CameraCaliTest, InHandNeedsACameraOnLink7) {
  PtConfigParams c = pttest::ptConfig("calibrateInHand", "CALI_INHAND_CAMERA");
  for (auto [n, t] : std::vector<std::pair<std::string, ParamType>>{{"objPosition", ParamType::VEC_3d},
                                                                    {"ifWaitFeedback", ParamType::BOOL},
                                                                    {"holdTimeLength", ParamType::DOUBLE},
                                                                    {"camId", ParamType::STRING}}) {
    c.m_inputParamConfigs.push_back(pttest::inputCfg(n, t));
  }
  c.m_subPtConfigs.push_back(pttest::holdConfig());
  CPrimitiveCaliInHandCamera inHand;
  inHand.setParamPool(&pool);
  ASSERT_EQ(inHand.init(sim.keep(c), &sim.ctl, &sim.led), QZV_OK);
  ASSERT_EQ(inHand.useAiAddress(addr), QZV_OK);
  pttest::setInput(inHand, "objPosition", ParamVector3d(0.3, 0.0, 0.0));
  pttest::setInput(inHand, "ifWaitFeedback", true);
  pttest::setInput(inHand, "holdTimeLength", 0.0);
  pttest::setInput(inHand, "camId", std::string("CAMID_0"));
  test::clearLog();
  EXPECT_NE(inHand.enter(sim.states, &sim.cmds), QZV_OK);  // CAMID_0 is a world camera here
  EXPECT_TRUE(test::logContains("parent link should be 'link7', please double check camera id"));
  for (QzvCamConfig& cam : sim.data.cameras) cam.parentLink = &sim.data.links[7];
  EXPECT_EQ(inHand.checkParentLink(), QZV_OK);
  EXPECT_EQ(inHand.getParentLinkName(), sim.data.links[7].linkName);
  // No move child "moveCam": refused, and no dialogue opened.
  EXPECT_NE(inHand.enter(sim.states, &sim.cmds), QZV_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(calls().empty());
  (void)inHand.exit(sim.states, &sim.cmds);  // never entered: there is no dialogue to leave
}

TEST_F(CameraCaliTest, WaitingForTheServerAllocatesNothing) {
  fake.holdTrigger = true;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto held = [&] {
    std::lock_guard<std::mutex> lk(fake.m);
    return fake.held;
  };
  // The stage is the cycle's once the set-up job has published the poses.
  while (!pt->caliPosesReady() || pt->m_motionStage != CPrimitiveCaliCamBase::Stage::WAIT_FOR_RESPONSE || !held()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  }
  for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // warm-up
  {
    test::AllocCounter count;
    for (int k = 0; k < 300; ++k) {
      if ((pt->m_cycleCounter + 1) % 500 == 0) break;  // the paced waiting message
      ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
      ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
    }
    EXPECT_EQ(count.count(), 0u);
  }
  EXPECT_EQ(pt->m_motionStage, CPrimitiveCaliCamBase::Stage::WAIT_FOR_RESPONSE);
  fake.release();
  ASSERT_EQ(run(), QZV_OK);
  (void)pt->exit(sim.states, &sim.cmds);
  ASSERT_TRUE(exitReceived());
  // The result is written by a pool job: the test ends once it is there, not while the job may
  // still be writing into the folders the fixture removes.
  const std::string file = caliDir.str() + "cali_CAMID_0.cali";
  CaliIOCamera io;
  EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(file) && io.readFromProtoFile(file) == QZV_OK; }));
  EXPECT_TRUE(test::waitUntil([&] {
    for (const auto& e : std::filesystem::directory_iterator(work.str()))
      if (e.path().filename().string().rfind("cali_CAMID_0_", 0) == 0) return true;
    return false;
  }));
}

namespace {

/// The calibration service played by a peer that answers with bytes as they are:
/// enter, trigger and exit accept; getResult answers with what a test sets.
struct RawCaliPeer {
  static constexpr const char* k_getResult = "/proto_ai_cmds.CaliCamera/getResult";
  test::RawGrpcPeer peer;
  RawCaliPeer() {
    ReturnValue ok;
    ok.set_return_value(OK);
    for (const char* m : {"enter", "trigger", "exit"}) {
      peer.setReply(std::string("/proto_ai_cmds.CaliCamera/") + m, ok.SerializeAsString());
    }
  }
  /// A well-formed result for camera id of the global calibration.
  static std::string result(const std::string& id) {
    CaliCameraResult r;
    r.set_type(TYPE_GLOBAL);
    r.set_camera_id(id);
    r.set_parent_link_name("world");
    _QzvFrameToProtoPose(QzvFrame(Eigen::Vector3d(0.1, 0.2, 0.9), Eigen::Matrix3d::Identity()),
                         r.mutable_pose_in_link());
    return r.SerializeAsString();
  }
};

std::string bytesOf(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// A getResult reply that does not parse fails that call and the calibration with
// the reason; nothing is stored, the process goes on, and the next run with a
// well-formed reply stores its result.
TEST_F(CameraCaliTest, AResultThatCannotBeReadFailsTheCalibrationWithItsReason) {
  RawCaliPeer cali;
  ASSERT_TRUE(cali.peer.ok());
  ASSERT_EQ(pt->useAiAddress(cali.peer.address()), QZV_OK);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"a camera id of one byte that is not UTF-8", bytesOf({0x12, 0x01, 0xff})},
               {"the pose cut short", bytesOf({0x22, 0x05, 0x0a})}};
  const std::string file = caliDir.str() + "cali_CAMID_0.cali";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(CaliCameraResult().ParseFromString(c.bytes));
    cali.peer.setReply(RawCaliPeer::k_getResult, c.bytes);
    test::clearLog();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_NE(run(), QZV_OK);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_EQ(pt->m_client->m_getResult->state(), CALL_FAILED);
    EXPECT_TRUE(test::logContains("the reply of CaliCamera.getResult could not be read"));
    EXPECT_TRUE(test::logContains("Timeout: CaliCamera: getResult"));
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  const int results = cali.peer.calls(RawCaliPeer::k_getResult);
  EXPECT_EQ(results, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(file));
  cali.peer.setReply(RawCaliPeer::k_getResult, RawCaliPeer::result("CAMID_0"));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(run(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  CaliIOCamera io;
  EXPECT_TRUE(test::waitUntil([&] { return std::filesystem::exists(file) && io.readFromProtoFile(file) == QZV_OK; }));
  EXPECT_EQ(io.m_qzvData.m_identifier, "CAMID_0");
  EXPECT_TRUE(test::waitUntil([&] {
    for (const auto& e : std::filesystem::directory_iterator(work.str()))
      if (e.path().filename().string().rfind("cali_CAMID_0_", 0) == 0) return true;
    return false;
  }));
}

// A result naming "CAMID_0" followed by megabytes of '0' is refused: beyond the
// client's reply limit the call fails, within it the result is refused; either
// way the refusal quotes a bounded part of the id, and the refusing cycle (run on
// the control thread's report path) allocates, locks, waits and writes nothing.
TEST_F(CameraCaliTest, AHugeCameraIdIsRefusedInACleanCycleWithAShortMessage) {
  RawCaliPeer cali;
  ASSERT_TRUE(cali.peer.ok());
  ASSERT_EQ(pt->useAiAddress(cali.peer.address()), QZV_OK);
  struct Case {
    std::size_t zeros;
    const char* reason;  // the message that ends the calibration
  } cases[] = {{2u << 20, "RPC by [CaliCamera.getResult] failed with error code [8]"},
               {CaliCameraClient::k_maxReplyBytes - 1000, "the calibration result is for camera [CAMID_0"}};
  for (const Case& c : cases) {
    const std::string id = "CAMID_0" + std::string(c.zeros, '0');
    SCOPED_TRACE(id.size());
    cali.peer.setReply(RawCaliPeer::k_getResult, RawCaliPeer::result(id));
    test::clearLog();
    const CyclicReportScope cyclic;  // as on the control thread
    resetCyclicReports();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    // Cycles until getResult is posted, then no more until its reply is in: a
    // cycle run while the reply lands would be the refusing one, unguarded. The
    // next cycle is the one that refuses.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto replyIn = [&] {
      const auto& r = pt->m_client->m_getResult;
      const std::int32_t state = r->stateFor(CaliCameraClient::tag(pt->run(), 0));
      return pt->caliPosesReady() && state != CALL_WAITING && state != CALL_IDLE;
    };
    while (pt->m_motionStage != CPrimitiveCaliCamBase::Stage::WAIT_FOR_CALI_RESULT) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "getResult posted";
      ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      paceWaitingCycle();
    }
    ASSERT_TRUE(test::waitUntil(replyIn, std::chrono::seconds(60))) << "the reply of getResult";
    QzvSt st = QZV_OK;
    test::CycleCounts counts;
    {
      test::CycleGuard guard;
      st = pt->execute(sim.states, &sim.cmds);
      if (st == QZV_OK) st = pt->checkTermination(sim.states, &sim.cmds);
      counts = guard.counts();
    }
    EXPECT_NE(st, QZV_OK);
    EXPECT_TRUE(pt->m_terminated);
    EXPECT_TRUE(counts.clean()) << counts.describe();
    const auto lines = test::logLines(c.reason);
    ASSERT_FALSE(lines.empty());
    for (const std::string& l : test::logLines("CAMID_0")) EXPECT_LT(l.size(), 400u) << l.substr(0, 400);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  // The refusal within the limit names the id's start and its size.
  const std::string id = "CAMID_0" + std::string(CaliCameraClient::k_maxReplyBytes - 1000, '0');
  EXPECT_TRUE(test::logContains(fmt::format("the calibration result is for camera [{}]", excerpt(id))));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(std::filesystem::exists(caliDir.str() + "cali_CAMID_0.cali"));
}

// A run entered again while the run before's trigger or getResult is on its way
// sends all its own calls and takes only its own answers: the earlier call,
// unwanted once its run has ended, is cancelled before that run's exit is sent,
// and neither keeps the later run's calls from being sent nor counts as their answer.
TEST_F(CameraCaliTest, ReenteredWhileATriggerOrResultIsOnItsWayTheLaterRunGetsItsOwnAnswers) {
  struct Case {
    const char* what;
    bool getResult;                     // the run's getResult is held, else its first trigger
    std::vector<std::string> firstRun;  // what the service gets of the run left
  } const cases[] = {{"trigger", false, {"enter", "trigger", "exit"}},
                     {"getResult", true, {"enter", "trigger", "trigger", "getResult", "exit"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newDialogue();
    {
      std::lock_guard<std::mutex> lk(fake.m);
      fake.held = false;
      fake.heldCancelled = false;
      fake.holdTrigger = !c.getResult;
      fake.holdGetResult = c.getResult;
      fake.heldReply = FAULT;
    }
    auto held = [&] {
      std::lock_guard<std::mutex> lk(fake.m);
      return fake.held;
    };
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(cycleUntil(held)) << "the first run's call held at the peer";
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::waitUntil([&] {
      std::lock_guard<std::mutex> lk(fake.m);
      return fake.heldCancelled;
    })) << "the first run's call cancelled at its exit";
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(cycleUntil([&] {
      return pt->m_motionStage == CPrimitiveCaliCamBase::Stage::WAIT_FOR_RESPONSE && pt->m_poseIndex == 1;
    })) << "the later run waiting for the answer to its first trigger";
    fake.release();  // the earlier call is answered now
    ASSERT_EQ(run(), QZV_OK);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    std::vector<std::string> want = c.firstRun;
    for (const char* call : {"enter", "trigger", "trigger", "getResult", "exit"}) want.emplace_back(call);
    EXPECT_EQ(calls(), want);
  }
  EXPECT_TRUE(resultStored());
}

// A run entered again while the set-up job of the run before is still to run
// (held on its worker) keeps its own poses and dialogue when that job runs late:
// before the later run's own set-up, or while the later run moves. The late job
// opens no dialogue and touches nothing of the later run, and the earlier run,
// never entered at the service, sends no exit.
TEST_F(CameraCaliTest, ReenteredWhileTheEarlierSetUpRunsLateTheLaterRunKeepsItsOwn) {
  struct Case {
    const char* what;
    bool whileMoving;  // the late job runs while the later run moves, else before its own set-up
  } cases[] = {{"before the later run's set-up", false}, {"while the later run moves", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(test::waitUntil(pttest::PoolJobHold::poolIdle)) << "an idle pool";
    newDialogue();
    pttest::PoolJobHold hold;
    hold.hold(1);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) >= 1 && hold.allQueuedHeldOrDone(); }))
        << "the earlier run's set-up held on its worker";
    hold.stopHolding();
    for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);  // waiting for its set-up
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return hold.allQueuedHeldOrDone(); })) << "the earlier run's exit job run";
    if (!c.whileMoving) hold.hold(2);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    if (!c.whileMoving) {
      ASSERT_TRUE(test::waitUntil([&] { return hold.held(2) >= 1; })) << "the later run's set-up held";
      hold.stopHolding();
      hold.release(1);
      ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 0 && hold.allQueuedHeldOrDone(); }))
          << "the earlier set-up run";
      for (int k = 0; k < 5; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
      EXPECT_FALSE(pt->caliPosesReady());
      hold.release(2);
    } else {
      ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == CPrimitiveCaliCamBase::Stage::MOVE_CAM; }))
          << "the later run moving to its first pose";
      hold.release(1);
      ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 0 && hold.allQueuedHeldOrDone(); }))
          << "the earlier set-up run";
    }
    ASSERT_EQ(run(), QZV_OK);
    EXPECT_EQ(pt->m_poseIndex, 2);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "trigger", "trigger", "getResult", "exit"}));
    EXPECT_FALSE(hold.overran());
  }
  EXPECT_TRUE(resultStored());
}

// A run's exit whose job is held on its worker (as a busy or late pool holds it)
// while the next run enters still reaches the service before the next run's
// enter, once: the service, which ends a dialogue at exit, gets the next run's
// dialogue whole.
TEST_F(CameraCaliTest, AnExitHeldOnItsWorkerReachesTheServiceBeforeTheNextRunsEnter) {
  using Stage = CPrimitiveCaliCamBase::Stage;
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == Stage::MOVE_CAM; })) << "the first run entered";
  ASSERT_TRUE(test::waitUntil(pttest::PoolJobHold::poolIdle)) << "an idle pool";
  pttest::PoolJobHold hold;
  hold.hold(1);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) >= 1 && hold.allQueuedHeldOrDone(); }))
      << "the first run's exit job held on its worker";
  hold.stopHolding();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == Stage::MOVE_CAM; })) << "the second run entered";
  hold.release(1);
  ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 0 && hold.allQueuedHeldOrDone(); }))
      << "the first run's exit job run late";
  ASSERT_EQ(run(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit", "enter", "trigger", "trigger", "getResult", "exit"}));
  EXPECT_FALSE(hold.overran());
  EXPECT_TRUE(resultStored());
}

// An enter or exit that the service takes long to handle reaches its dialogue
// before the call after it: a run's exit waits for its enter, and the next run's
// enter for that exit.
TEST_F(CameraCaliTest, ASlowEnterOrExitReachesTheServiceBeforeTheCallAfterIt) {
  struct Case {
    const char* what;
    int enterDelayMs, exitDelayMs;
  } cases[] = {{"a slow enter", 300, 0}, {"a slow exit", 0, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newDialogue();
    {
      std::lock_guard<std::mutex> lk(fake.m);
      fake.enterDelayMs = c.enterDelayMs;
      fake.exitDelayMs = c.exitDelayMs;
    }
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(cycleUntil([&] { return pt->caliPosesReady(); })) << "the first run's enter posted";
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(run(), QZV_OK);
    EXPECT_EQ(pt->m_poseIndex, 2);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit", "enter", "trigger", "trigger", "getResult", "exit"}));
  }
  EXPECT_TRUE(resultStored());
}

// An exit that the service does not answer within the callers' patience keeps
// the next run from entering: its enter is not sent (the service could take it
// first) and the run fails with the reason. The service answers the exit only
// then (held, not delayed: the run's failure is the event, not a margin of time).
TEST_F(CameraCaliTest, AnExitNotAnsweredInTimeKeepsTheNextRunsEnterBack) {
  {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.holdExit = true;
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == CPrimitiveCaliCamBase::Stage::MOVE_CAM; }))
      << "the first run entered";
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  test::clearLog();
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_NE(run(), QZV_OK);  // the plan sees the failure
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_EQ(pt->m_poseIndex, 0);
  EXPECT_TRUE(test::logContains("Timeout: CaliCamera: enter"));
  EXPECT_TRUE(test::logContains(
      "RPC by [CaliCamera.enter] not posted: the exit of the run before was not answered within 5000 ms"));
  fake.release();
  ASSERT_TRUE(exitReceived()) << "the first run's exit, late";
  EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit"}));
}

// An enter that the service holds keeps the run's exit back for the callers'
// patience only: then the enter is cancelled and the exit sent, while the service
// still holds the enter (never answered), not once the enter's own deadline ends it.
TEST_F(CameraCaliTest, AnEnterHeldByTheServiceKeepsTheExitBackAtMostThePatience) {
  {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.holdEnter = true;
    fake.exitAlone = true;  // the enter never reached the dialogue
  }
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntil([&] {
    std::lock_guard<std::mutex> lk(fake.m);
    return pt->caliPosesReady() && fake.enterHeld;
  })) << "the enter held by the service";
  const auto left = std::chrono::steady_clock::now();
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived()) << "the exit, within the patience";
  const double waitedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - left).count();
  EXPECT_TRUE(test::waitUntil([&] {
    std::lock_guard<std::mutex> lk(fake.m);
    return fake.enterCancelled;
  })) << "the held enter cancelled, never answered";
  EXPECT_EQ(calls(), std::vector<std::string>{"exit"});
  RecordProperty("exit_held_ms", static_cast<int>(waitedMs));
  std::printf("the exit behind the held enter reached the service %.0f ms after the macro's exit\n", waitedMs);
}

namespace {

/// Counts the calls handed over to any camera client while it lives (and lets them through).
struct HandOverCount {
  static inline std::atomic<int> s_count{0};
  static bool note() {
    s_count.fetch_add(1);
    return true;
  }
  HandOverCount() {
    s_count = 0;
    before = CaliCameraClient::setHandOverHook(&note);
  }
  CaliCameraClient::HandOverHook before = nullptr;
  ~HandOverCount() { (void)CaliCameraClient::setHandOverHook(before); }
  int count() const { return s_count.load(); }
};

}  // namespace

// The calibration's calls hold no worker of the pool while the service is slow:
// with its exit held unanswered, the calibration left and entered again three
// times on helmsman's pool (five workers), a job queued next starts at once,
// before the client's patience for that exit has run out (by then all five
// workers used to wait for the client). The exit is answered once the client has
// dealt with the runs left, so none of them reaches the service.
TEST_F(CameraCaliTest, ASlowServiceHoldsNoWorkerOfThePool) {
  using Stage = CPrimitiveCaliCamBase::Stage;
  TaskPool& pool = *Singleton<TaskPool>::instance();
  struct Workers {  // helmsman's pool for the test, the suite's again after it
    TaskPool& pool;
    std::uint32_t before;
    void use(std::uint32_t n) {
      EXPECT_TRUE(test::waitUntil(pttest::PoolJobHold::poolIdle, std::chrono::seconds(60))) << "an idle pool";
      EXPECT_EQ(pool.stop(), QZV_OK);
      EXPECT_EQ(pool.start(n, 1, 20), QZV_OK);
    }
    ~Workers() { use(before); }
  } workers{pool, static_cast<std::uint32_t>(pool.workerCount())};
  workers.use(5);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == Stage::MOVE_CAM; })) << "the first run entered";
  {
    std::lock_guard<std::mutex> lk(fake.m);
    fake.holdExit = true;  // until the runs left are dealt with (a set-up waits for it the patience)
  }
  // Each run's set-up job has handed its opening over before the run is left again, as
  // when an operator leaves and enters: taken by a worker is not enough, as a late pool
  // may run it only once its run is over (then it hands nothing over).
  // Counted from the first run's exit on: each run left hands its exit over, each set-up its opening.
  const HandOverCount handOvers;
  auto setUpTaken = [&](int runsLeft) {
    ASSERT_TRUE(cycleUntil([&] { return handOvers.count() >= 2 * runsLeft; }))
        << "the set-up's opening handed over, with the exits before it";
  };
  const std::uint32_t firstRun = pt->run();
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    setUpTaken(k + 1);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  }
  std::atomic<bool> ran{false};
  std::atomic<std::int32_t> secondEnter{CALL_IDLE};  // the state of the second run's enter when the job ran
  std::atomic<std::int64_t> startedNs{0};
  const auto queued = std::chrono::steady_clock::now();
  CaliCameraClient* client = pt->m_client.get();
  ASSERT_EQ(pool.enqueueJob(
                [&]() -> QzvSt {
                  startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - queued).count();
                  secondEnter = client->m_enter->stateFor(CaliCameraClient::tag(2, 0));
                  ran = true;
                  return QZV_OK;
                },
                "an unrelated job", 1),
            QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return ran.load(); }, std::chrono::seconds(60))) << "the unrelated job";
  const double waitedMs = static_cast<double>(startedNs.load()) / 1e6;
  RecordProperty("unrelated_job_wait_ms", static_cast<int>(waitedMs));
  std::printf("the unrelated job waited %.1f ms for a worker\n", waitedMs);
  EXPECT_NE(secondEnter.load(), CALL_FAILED) << "the job started only once the patience for the slow exit had run out";
  // The service answers the exit once the client has worked off the calls of the runs left
  // (a set-up waiting for the exit gives up after the patience); then the next run goes through.
  ASSERT_TRUE(test::waitUntil([&] { return client->pendingCalls() == 0; }, std::chrono::seconds(60)))
      << "the client done with the runs left";
  EXPECT_EQ(client->m_exit->stateFor(CaliCameraClient::tag(firstRun, 0)), CALL_WAITING) << "the exit still held";
  fake.release();
  ASSERT_TRUE(test::waitUntil([&] {
    return client->m_exit->stateFor(CaliCameraClient::tag(firstRun, 0)) != CALL_WAITING;
  }, std::chrono::seconds(60))) << "the slow exit answered";
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(run(), QZV_OK);
  EXPECT_EQ(pt->m_poseIndex, 2);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  // The runs left before the slow exit was answered never reached the service.
  EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit", "enter", "trigger", "trigger", "getResult", "exit"}));
  EXPECT_TRUE(resultStored());
}

// A trigger or getResult job of a run that has ended, held on its worker until
// the next run's dialogue is open, posts nothing into it.
TEST_F(CameraCaliTest, ALateTriggerOrResultJobOfAnEndedRunPostsNothing) {
  using Stage = CPrimitiveCaliCamBase::Stage;
  struct Case {
    const char* what;
    std::function<bool()> beforePost;  // the cycle after this one posts the call
    std::vector<std::string> firstRun;  // what the service gets of the run that ends
  } cases[] = {
      {"trigger", [&] { return pt->m_motionStage == Stage::ON_HOLD; }, {"enter", "exit"}},
      {"getResult", [&] { return pt->m_motionStage == Stage::MOVE_CHECK && pt->m_nextPose == 2; },
       {"enter", "trigger", "trigger", "exit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    newDialogue();
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(cycleUntil(c.beforePost)) << "the first run before its call";
    ASSERT_TRUE(test::waitUntil(pttest::PoolJobHold::poolIdle)) << "an idle pool";
    pttest::PoolJobHold hold;
    hold.hold(1);
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) >= 1 && hold.allQueuedHeldOrDone(); }))
        << "the job of the call held on its worker";
    hold.stopHolding();
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived()) << "the first run's exit";
    ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(cycleUntil([&] { return pt->m_motionStage == Stage::MOVE_CAM; })) << "the second run entered";
    hold.release(1);
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == 0 && hold.allQueuedHeldOrDone(); }))
        << "the late job run";
    ASSERT_EQ(run(), QZV_OK);
    EXPECT_EQ(pt->m_poseIndex, 2);
    ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(exitReceived());
    std::vector<std::string> want = c.firstRun;
    for (const char* call : {"enter", "trigger", "trigger", "getResult", "exit"}) want.emplace_back(call);
    EXPECT_EQ(calls(), want);
    EXPECT_FALSE(hold.overran());
  }
  EXPECT_TRUE(resultStored());
}

// The first entry of a camera calibration, its exit and its entry again are
// clean on the control thread: no allocation, lock, wait, sleep or file call
// (its client and the completion queue were made at init).
TEST_F(CameraCaliTest, EntryExitAndEntryAgainAreCleanCycles) {
  auto guarded = [&](const std::function<QzvSt()>& step) {
    test::CycleCounts counts;
    QzvSt st = QZV_FAULT;
    {
      const CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      st = step();
      counts = guard.counts();
    }
    EXPECT_EQ(st, QZV_OK);
    return counts;
  };
  const test::CycleCounts first = guarded([&] { return pt->enter(sim.states, &sim.cmds); });
  ASSERT_TRUE(cycleUntil([&] { return pt->caliPosesReady(); })) << "the set-up of the first run";
  const test::CycleCounts leave = guarded([&] { return pt->exit(sim.states, &sim.cmds); });
  const test::CycleCounts again = guarded([&] { return pt->enter(sim.states, &sim.cmds); });
  for (const test::CycleCounts* c : {&first, &leave, &again}) {
    EXPECT_EQ(c->allocations, 0u) << c->describe();
    if (test::CycleGuard::supported()) {
      EXPECT_TRUE(c->clean()) << c->describe();
    }
  }
  ASSERT_EQ(run(), QZV_OK);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(exitReceived());
  EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit", "enter", "trigger", "trigger", "getResult", "exit"}));
  EXPECT_TRUE(resultStored());
}

namespace {

// Holds the first post made on a camera client's strand once armed, until
// released (at most k_holdLimit, so a failing test never leaves the strand held).
struct StrandPostHold {
  static constexpr std::chrono::seconds k_holdLimit{60};
  static inline std::mutex mutex;
  static inline std::condition_variable cv;
  static inline bool armed = false, reached = false, released = false;
  static void hook() {
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock<std::mutex> lk(mutex);
    if (!armed || std::string(name) != "CaliCamStrand") return;
    armed = false;
    reached = true;
    cv.notify_all();
    (void)cv.wait_for(lk, k_holdLimit, [] { return released; });
  }
  static void arm() {
    std::lock_guard<std::mutex> lk(mutex);
    armed = true;
    reached = released = false;
  }
  static bool waitReached() {
    std::unique_lock<std::mutex> lk(mutex);
    return cv.wait_for(lk, std::chrono::seconds(30), [] { return reached; });
  }
  static void release() {
    std::lock_guard<std::mutex> lk(mutex);
    armed = false;
    released = true;
    cv.notify_all();
  }
};

bool refuseHandOver() { return false; }

}  // namespace

// A set-up whose hand-over to the client fails fails its run on the next cycle,
// with the reason, not at the set-up's time-out; nothing reaches the service.
TEST_F(CameraCaliTest, ASetUpWhoseHandOverFailsFailsTheRunAtOnce) {
  const CaliCameraClient::HandOverHook before = CaliCameraClient::setHandOverHook(&refuseHandOver);
  test::clearLog();
  const QzvSt entered = pt->enter(sim.states, &sim.cmds);
  const bool setUpRun = test::waitUntil(pttest::PoolJobHold::poolIdle);
  (void)CaliCameraClient::setHandOverHook(before);
  ASSERT_EQ(entered, QZV_OK);
  ASSERT_TRUE(setUpRun) << "the set-up job run";
  EXPECT_NE(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("the camera calibration poses could not be prepared"));
  EXPECT_TRUE(test::logContains("CaliCamera: the client's strand takes no call"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return pt->m_client->pendingCalls() == 0 && pttest::PoolJobHold::poolIdle(); }));
  EXPECT_TRUE(calls().empty());
}

// An earlier run's set-up whose enter is posted late (held on the client's
// strand until a later run, in the same set-up record, has failed its own
// set-up) leaves the later run's failure as it is: the later run fails on its
// next cycle, not at the set-up's time-out.
TEST_F(CameraCaliTest, AnEarlierRunsLateOpeningLeavesALaterRunsFailedSetUpFailed) {
  StrandPostHold::arm();
  const GrpcAsyncClientCQ::StartHook startBefore = GrpcAsyncClientCQ::setStartHook(&StrandPostHold::hook);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const bool held = StrandPostHold::waitReached();
  // Run 1's set-up job has handed its opening over and returned: its record is free.
  const bool firstSetUpDone = test::waitUntil(pttest::PoolJobHold::poolIdle);
  const QzvSt left = pt->exit(sim.states, &sim.cmds);
  const bool exitHandedOver = test::waitUntil(pttest::PoolJobHold::poolIdle);
  const CaliCameraClient::HandOverHook handOverBefore = CaliCameraClient::setHandOverHook(&refuseHandOver);
  const QzvSt again = pt->enter(sim.states, &sim.cmds);
  const bool secondFailed = test::waitUntil([&] { return pt->setupFailed(); });
  (void)CaliCameraClient::setHandOverHook(handOverBefore);
  StrandPostHold::release();
  (void)GrpcAsyncClientCQ::setStartHook(startBefore);
  ASSERT_TRUE(held) << "run 1's enter held on the strand";
  ASSERT_TRUE(firstSetUpDone && exitHandedOver) << "run 1's set-up and exit jobs";
  ASSERT_EQ(left, QZV_OK);
  ASSERT_EQ(again, QZV_OK);
  ASSERT_TRUE(secondFailed) << "run 2's set-up failed";
  ASSERT_TRUE(exitReceived()) << "run 1's enter posted, its opening done late, then its exit";
  EXPECT_EQ(pt->run(), 2u);
  EXPECT_TRUE(pt->setupFailed());
  test::clearLog();
  EXPECT_NE(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_TRUE(test::logContains("the camera calibration poses could not be prepared"));
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(calls(), (std::vector<std::string>{"enter", "exit"}));
}

namespace {

std::string cpuList(const cpu_set_t& set) {
  std::string s;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    if (!s.empty()) s += ',';
    s += std::to_string(c);
  }
  return s;
}

}  // namespace

// A client destroyed while its strand is held (here in the callback of a run's
// opening) still works off the calls handed over meanwhile: the next run's
// opening, which first sends the exit of the dialogue the client opened before.
TEST(CameraCaliClient, DestroyedWhileItsStrandIsHeldItWorksOffTheCallsHandedOver) {
  calitest::FakeCaliPeer peer;
  ASSERT_TRUE(peer.ok());
  {
    std::lock_guard<std::mutex> lk(peer.fake.m);
    peer.fake.exitAlone = true;  // visits without feedback: exit alone
  }
  auto* client = new CaliCameraClient(peer.addr);
  auto wanted = std::make_shared<std::atomic<std::uint32_t>>(1);
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, go = false;
  std::atomic<bool> secondOpened{false};
  ASSERT_EQ(client->open(1, wanted, false, {}, [&] {
    std::unique_lock<std::mutex> lk(m);
    holding = true;
    cv.notify_all();
    (void)cv.wait_for(lk, std::chrono::seconds(60), [&] { return go; });
  }), QZV_OK);
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return holding; })) << "the strand held";
  }
  wanted->store(2);
  ASSERT_EQ(client->open(2, wanted, false, {}, [&] { secondOpened = true; }), QZV_OK);
  auto destroyed = std::async(std::launch::async, [client] { delete client; });
  // The destruction has begun once the client takes no call (its strand is held till then).
  const bool refusing = test::waitUntil([&] { return client->trigger(0, nullptr, {}) != QZV_OK; });
  {
    std::lock_guard<std::mutex> lk(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the client's destructor";
  EXPECT_TRUE(refusing) << "the client refusing calls while it is destroyed";
  EXPECT_TRUE(secondOpened.load());
  std::lock_guard<std::mutex> lk(peer.fake.m);
  EXPECT_EQ(peer.fake.calls, std::vector<std::string>{"exit"});
}

// A client destroyed right after a run's exit was handed over (its exit job held
// the last hold on it, as when the AI computer's address changes between runs)
// leaves that exit to be answered: the service sees the end of every dialogue.
// Clients in turn, as an exit cancelled at once reaches the service at times.
TEST(CameraCaliClient, DestroyedRightAfterAnExitItLetsTheServiceAnswerIt) {
  calitest::FakeCaliPeer peer;
  ASSERT_TRUE(peer.ok());
  {
    std::lock_guard<std::mutex> lk(peer.fake.m);
    peer.fake.exitAlone = true;  // visits without feedback: exit alone
  }
  for (std::uint32_t run = 1; run <= 5; ++run) {
    SCOPED_TRACE(run);
    auto wanted = std::make_shared<std::atomic<std::uint32_t>>(run);
    {
      CaliCameraClient client(peer.addr);
      ASSERT_EQ(client.open(run, wanted, false, {}, nullptr), QZV_OK);
      ASSERT_EQ(client.close(run), QZV_OK);
    }
    // The exit may still be on its way once the client is gone.
    EXPECT_TRUE(test::waitUntil([&] {
      std::lock_guard<std::mutex> lk(peer.fake.m);
      return peer.fake.calls.size() >= run;
    }, std::chrono::seconds(30)));
    std::lock_guard<std::mutex> lk(peer.fake.m);
    EXPECT_EQ(peer.fake.calls.size(), run);
  }
}

namespace {
// The record of the exit in flight, and whether the completion loop has taken its completion.
std::atomic<void*> g_watchedCall{nullptr};
std::atomic<bool> g_watchedCompleted{false};
void noteWatchedCompletion(void* tag) {
  if (tag == g_watchedCall.load()) g_watchedCompleted = true;
}
}  // namespace

// A client destroyed while the service holds its exit unanswered neither waits
// for the answer nor cancels the exit: the destruction is over while the exit
// is still on its way (its completion not come), and once the service answers
// it the service has seen the end of the dialogue.
TEST(CameraCaliClient, DestroyedWhileTheServiceHoldsItsExitItReturnsAndLeavesTheExitToBeAnswered) {
  calitest::FakeCaliPeer peer;
  ASSERT_TRUE(peer.ok());
  {
    std::lock_guard<std::mutex> lk(peer.fake.m);
    peer.fake.exitAlone = true;
    peer.fake.holdExit = true;
  }
  auto* client = new CaliCameraClient(peer.addr);
  auto wanted = std::make_shared<std::atomic<std::uint32_t>>(1);
  ASSERT_EQ(client->open(1, wanted, false, {}, nullptr), QZV_OK);
  ASSERT_EQ(client->close(1), QZV_OK);
  const bool held = test::waitUntil([&] {
    std::lock_guard<std::mutex> lk(peer.fake.m);
    return peer.fake.exitHeld;
  }, std::chrono::seconds(30));
  ASSERT_TRUE(held) << "the exit reaching the service";
  GrpcAsyncCall* const exitCall = client->m_exit->callInFlight();
  ASSERT_NE(exitCall, nullptr);
  g_watchedCompleted = false;
  g_watchedCall = exitCall;
  const auto previousHook = GrpcAsyncClientCQ::setCompletionHook(&noteWatchedCompletion);
  auto destroyed = std::async(std::launch::async, [client] { delete client; });
  const bool returned = destroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  const bool completedBefore = g_watchedCompleted.load();
  // Held a while after the destruction (well within the patience), the exit is not cancelled.
  const bool cancelledBefore = test::waitUntil([&] {
    std::lock_guard<std::mutex> lk(peer.fake.m);
    return peer.fake.exitCancelled;
  }, std::chrono::seconds(1));
  peer.fake.release();  // the service answers the exit
  EXPECT_TRUE(returned) << "the destructor returning while the service holds the exit";
  EXPECT_FALSE(completedBefore) << "the exit still on its way when the destruction is over";
  EXPECT_FALSE(cancelledBefore);
  EXPECT_TRUE(test::waitUntil([] { return g_watchedCompleted.load(); }, std::chrono::seconds(30)))
      << "the exit's completion";
  (void)GrpcAsyncClientCQ::setCompletionHook(previousHook);
  g_watchedCall = nullptr;
  std::lock_guard<std::mutex> lk(peer.fake.m);
  EXPECT_EQ(peer.fake.calls, std::vector<std::string>{"exit"});
  EXPECT_FALSE(peer.fake.exitCancelled);
}

// The strand's thread runs on every processor the process may use, CPU 0 too,
// whichever processor the thread that started it was pinned to.
TEST(CameraCaliClient, TheStrandRunsOnEveryProcessorWhateverItsCreatorsPin) {
  cpu_set_t all;  // what a thread asking for every processor gets
  CPU_ZERO(&all);
  std::thread([&all] {
    cpu_set_t every;
    CPU_ZERO(&every);
    for (int c = 0; c < CPU_SETSIZE; ++c) CPU_SET(c, &every);
    (void)pthread_setaffinity_np(pthread_self(), sizeof every, &every);
    (void)pthread_getaffinity_np(pthread_self(), sizeof all, &all);
  }).join();
  if (CPU_COUNT(&all) < 2 || !CPU_ISSET(0, &all)) GTEST_SKIP() << "the process may use only CPUs " << cpuList(all);
  int last = 0;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) last = c;
  }
  calitest::FakeCaliPeer peer;
  ASSERT_TRUE(peer.ok());
  CaliCameraClient client(peer.addr);
  auto wanted = std::make_shared<std::atomic<std::uint32_t>>(1);
  cpu_set_t strand;
  CPU_ZERO(&strand);
  std::atomic<bool> seen{false};
  int pinned = -1;
  QzvSt handed = QZV_FAULT;
  std::thread creator([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    handed = client.open(1, wanted, false, {}, [&] {
      (void)pthread_getaffinity_np(pthread_self(), sizeof strand, &strand);
      seen = true;
    });
  });
  creator.join();
  ASSERT_EQ(pinned, 0) << "the creator pinned to CPU " << last;
  ASSERT_EQ(handed, QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return seen.load(); })) << "the opening run on the strand";
  EXPECT_TRUE(CPU_EQUAL(&strand, &all)) << "the strand's CPUs " << cpuList(strand) << ", the process's " << cpuList(all);
}

TEST(CameraCaliPoses, InHandPosesLookAtTheObjectFromTheSphere) {
  PtSim sim;
  CPrimitiveCaliInHandCamera pt;
  CaliPoseInputs in;
  in.objPose.m_pos = Eigen::Vector3d(0.35, 0.05, -0.02);
  std::vector<QzvCoordinate> poses;
  ASSERT_EQ(pt.generateCaliPoses(in, &poses), QZV_OK);
  ASSERT_EQ(poses.size(), 25u);
  const Eigen::Vector3d centre(0.3, 0.0, 0.0);
  for (const QzvCoordinate& c : poses) {
    EXPECT_EQ(c.coordType, CoordinateType::WORLD);
    EXPECT_EQ(c.coordRef, "WORLD_ORIGIN");
    EXPECT_NEAR((c.frame.m_pos - centre).norm(), 0.45, 1e-12);
    const Eigen::Vector3d toObj = (in.objPose.m_pos - c.frame.m_pos).normalized();
    EXPECT_NEAR(c.frame.m_rot.col(2).dot(toObj), 1.0, 1e-12);
    EXPECT_NEAR(c.frame.m_rot.determinant(), 1.0, 1e-12);
  }
  const double th = 30.0 * 0.017453292519943295, ph = -20.0 * 0.017453292519943295;
  EXPECT_TRUE(poses[0].frame.m_pos.isApprox(
      Eigen::Vector3d(0.3 + 0.45 * std::sin(th) * std::cos(ph), 0.45 * std::sin(th) * std::sin(ph), 0.45 * std::cos(th))));
}

TEST(CameraCaliPoses, GlobalPosesTiltAboutTheCentre) {
  CPrimitiveCaliGlobalCamera pt;
  CaliPoseInputs in;
  in.rotationCenter = QzvFrame(Eigen::Vector3d(0.4, 0.1, 0.3), Eigen::Matrix3d::Identity());
  in.sampleNum = 40;
  for (const Eigen::Vector3d& shift : {Eigen::Vector3d::Zero().eval(), Eigen::Vector3d(0.0, 0.0, 0.1)}) {
    in.rotationShift = shift;
    std::vector<QzvCoordinate> poses;
    ASSERT_EQ(pt.generateCaliPoses(in, &poses), QZV_OK);
    ASSERT_EQ(poses.size(), 40u);
    for (const QzvCoordinate& c : poses) {
      // The point at the shift in the target frame stays at the centre.
      EXPECT_TRUE((c.frame.m_pos + c.frame.m_rot * shift).isApprox(in.rotationCenter.m_pos, 1e-12));
      const Eigen::Matrix3d R = c.frame.m_rot;
      const double tilt = std::atan2(R(2, 1), R(2, 2));  // about the target's own X (Rz leaves row 2 alone)
      EXPECT_LE(std::fabs(tilt), 0.5 + 1e-12);
      EXPECT_LE(std::fabs(std::atan2(R(1, 0), R(0, 0))), 0.5 + 1e-12);
    }
  }
}

}  // namespace qzv
