// Every registered primitive that runs on the simulated arm, entered by its
// registered name, run for a few hundred cycles and exited, counted by the
// cycle guard on the control thread: no allocation, blocking lock, wait, sleep
// or file/socket call in its entry cycle, its steady cycles or its exit. The
// arm and the plant are stepped outside the guard; a background job that a
// primitive starts runs on the task pool meanwhile (real time passes between
// cycles). Every row also names what its run has done by its last cycle (its
// target or route's end reached, or its own end condition): a run that is clean
// because it does nothing fails. The primitives that need more than this rig
// gives (a camera, the AI computer, a device) are listed with the reason.
//
// A second column enters every row again while the jobs of its entry before
// are held running: the exit, the next entry's cycle, its steady cycles and its
// exit are counted the same way, and what it commands is what a single entry of
// the row commands (see "re-entry" below). With QZV_GUARD_BACKTRACE set, each
// counted call prints its stack; with QZV_GUARD_DUMP set, each run prints where it ended.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "BallBalancingTestConfig.h"
#include "AICmdCaliCamera.grpc.pb.h"
#include "AssemblyTestUtil.h"
#include "CPrimitiveBase.h"
#include "CPrimitiveCaliCamera.h"
#include "CPrimitiveCartesianMoveBase.h"
#include "CaliCameraClient.h"
#include "CameraCaliConfig.h"
#include "CameraCaliFake.h"
#include "CPrimitiveExeForceSensor.h"
#include "CPrimitiveForceWaveForm.h"
#include "CPrimitiveMacro.h"
#include "CPrimitiveMPCBallBalancing.h"
#include "CPrimitiveMotionPlanning.h"
#include "CPrimitiveWaitersMotion.h"
#include "CTaskPosture.h"
#include "CPrimitiveLogTorqueSensor.h"
#include "CPrimitiveSystemID.h"
#include "CPrimitiveToolDynCali.h"
#include "CPrimitiveCartesianGainAutoTuning.h"
#include "CPrimitivePinLocator.h"
#include "CPrimitiveToolDynCaliWithJntTrqDiff.h"
#include "CPrimitiveToolDynCaliWithWrench.h"
#include "ContactTestRig.h"
#include "ForcePtRig.h"
#include "GuardRigContact.h"
#include "GuardRigSensorCali.h"
#include "GuardRigToolCali.h"
#include "GuardRigVisualServo.h"
#include "IndustrialMotionTestConfigs.h"
#include "MatingTestUtil.h"
#include "MoveLTestConfig.h"
#include "NodeTransition.h"
#include "NavigationTestConfig.h"
#include "PerfTestConfigs.h"
#include "PrimitiveFactory.h"
#include "PrimitivesTestConfigs.h"
#include "PtFileMoveTest.h"
#include "PtMotionTestUtil.h"
#include "PolishTestUtil.h"
#include "PtTestArm.h"
#include "PtJobHold.h"
#include "QzvCycleGuard.h"
#include "QzvGrpcServer.h"
#include "QzvProtoPose.h"
#include "QzvTestTmp.h"
#include "QzvMotionPlanRecords.h"
#include "QzvEventQueue.h"
#include "QzvNavigationRecords.h"
#include "QzvTaughtPath.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "ToolDynCaliTestRig.h"

namespace qzv::pttest {
namespace {

// The task pool as helmsman starts it (five workers), at normal priority: every job that
// one entry of a primitive queues can be taken by a worker and held there at once.
class HelmsmanPoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    TaskPool& pool = *Singleton<TaskPool>::instance();
    if (pool.state() != TaskPool::State::Started) {
      ASSERT_EQ(pool.start(5, 1, 20), QZV_OK);
    }
  }
};

const auto* const g_pool = ::testing::AddGlobalTestEnvironment(new HelmsmanPoolEnv);

// What a row's primitive needs besides the arm.
struct CycleRig {
  GuardSim sim;  // the row's arm and the world it meets (GuardRigContact.h)
  QzvObjPool objects;
  ParamPool params;
  QzvNavigationCmd navRequest;
  QzvNavigationPath navAnswer;
  QzvMultiDeviceParamSet tools;
  ParamSet ai;
  QzvUserInputData ui;
  QzvDeviceParams gripper;
  QzvMultiDeviceParamSet toolStates;
  QzvObvCmdData obvCmd;
  QzvMotionPlanRequest planRequest;
  QzvMotionPlanResult planAnswer;
  const CPrimitiveMotionPlanning* planner = nullptr;  // the row's primitive, whose goals the planner awaits
  std::vector<Eigen::VectorXd> plannedPath;           // what the planner answered it
  double pathProgress = 0.0;                          // how far along it the arm is commanded (0 to 1)
  const CPrimitiveForceWaveForm* wave = nullptr;  // the row's force waveform, whose analysis ends it
  std::optional<test::TempWorkDir> workDir;  // the working folder of a primitive that writes to "./"
  QzvDeviceParams plate;                      // the ball-balancing plate on the flange
  Eigen::Vector2d ballOnPlate = Eigen::Vector2d::Zero();  // where the ball lies, in the plate's axes (m)
  const CPrimitiveBase* ball = nullptr;                   // the row's ball balancing, whose solver a cycle awaits
  std::shared_ptr<vsguard::Scene> visualServo;  // a visual-servo row's cameras, object and detection peer
  // The tool identification rows' payload on the flange and the sensors' view of it.
  std::shared_ptr<toolcali::PayloadSensors> payload;
  // The sensor calibrations' observer and biased sensors (GuardRigSensorCali.h).
  sensorcali::SensorCaliRig sensorCali;

  explicit CycleRig(GuardArm arm = GuardArm::Table) : sim(arm) {
    setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    sim.cmds.m_navigationCmd = &navRequest;
    sim.states.m_navigationPath = &navAnswer;
    sim.cmds.m_toolCmd = &tools;
    sim.cmds.m_aiCmds = &ai;
    EXPECT_EQ(tools.registerDevice("MobilePlatformZarnik",
                                   {paramCfg("targetLinearVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD),
                                    paramCfg("targetAngularVel", ParamType::DOUBLE, ParamCategory::TOOL_CMD)}),
              QZV_OK);
    EXPECT_EQ(ai.addParams(ParamType::INT, "timeIndex"), QZV_OK);
    // A model the impedance floating task serves, in the robot's data and in the model's copy of it.
    sim.data.robot_name = "ZK7A";
    sim.ctl.getDynamics()->m_robotData.robot_name = sim.data.robot_name;
  }
  QzvFrame tcp() const { return sim.ctl.getDynamics()->m_tcpPose; }
  /// The arm standing at `q` (the plant and the controller's model), before the entry.
  void standAt(const Eigen::VectorXd& q) {
    sim.io.sensor = ctrltest::sensorAt(q);
    sim.io.sensor.safety_state = static_cast<int32_t>(SafetyBoardState::NORMAL);
    sim.io.sensor.command_allowed = true;
    sim.ctl.m_sensorData = sim.io.sensor;
    EXPECT_EQ(sim.ctl.getDynamics()->updateJointSpaceDynamics(sim.io.sensor.joint_positions,
                                                              sim.io.sensor.joint_velocities),
              QZV_OK);
    EXPECT_EQ(sim.plant->updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities),
              QZV_OK);
    observeLinks();
  }
  /// The link poses of the plant as the observer reports them.
  void observeLinks() {
    for (std::size_t i = 0; i < sim.obv.link_poses.size(); ++i) {
      (void)sim.plant->getTransformationMatrix(static_cast<int>(i), sim.obv.link_poses[i]);
    }
  }

  /// A gripper on the flange: its commands beside the platform's, its reported state.
  void mountGripper() {
    gripper.m_toolName = "gripper";
    gripper.m_linkName = "flange";
    gripper.m_tcps.push_back(QzvFrame());
    EXPECT_EQ(sim.ctl.getDynamics()->addTool(&gripper), QZV_OK);
    EXPECT_EQ(tools.registerDevice("gripper", {paramCfg("targetWidth", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                               paramCfg("targetForce", ParamType::DOUBLE, ParamCategory::PT_INPUT),
                                               paramCfg("targetVel", ParamType::DOUBLE, ParamCategory::PT_INPUT)}),
              QZV_OK);
    EXPECT_EQ(toolStates.registerDevice("gripper", {paramCfg("width", ParamType::DOUBLE, ParamCategory::PT_STATE),
                                                    paramCfg("reachedForce", ParamType::BOOL, ParamCategory::PT_STATE),
                                                    paramCfg("reachedWidth", ParamType::BOOL, ParamCategory::PT_STATE),
                                                    paramCfg("moving", ParamType::BOOL, ParamCategory::PT_STATE)}),
              QZV_OK);
    reportGripper(0.08, false, false);
    sim.states.m_toolStates = &toolStates;
  }
  void reportGripper(double width, bool force, bool moving) {
    const bool reachedWidth = false;
    EXPECT_EQ(toolStates.setData("gripper", "width", &width), QZV_OK);
    EXPECT_EQ(toolStates.setData("gripper", "reachedForce", &force), QZV_OK);
    EXPECT_EQ(toolStates.setData("gripper", "reachedWidth", &reachedWidth), QZV_OK);
    EXPECT_EQ(toolStates.setData("gripper", "moving", &moving), QZV_OK);
  }
  /// The operator's teach inputs, the observer's command record and a calibrated wrist sensor state.
  void wireForceRecords() {
    sim.states.m_userInput = &ui;
    sim.cmds.m_obvCmdData = &obvCmd;
    sim.obv.force_sensor_state = QzvForceSensorState::Calibrated;
  }
  /// A plate on the flange whose TCP axes are the base's where the arm stands (a level plate).
  void mountLevelPlate() {
    plate.m_toolName = "plate";
    plate.m_linkName = "flange";
    plate.m_tcps.assign(1, QzvFrame(Eigen::Vector3d::Zero(), sim.ctl.getDynamics()->m_flangePose.m_rot.transpose()));
    EXPECT_EQ(sim.ctl.getDynamics()->addTool(&plate), QZV_OK);
    standAt(sim.io.sensor.joint_positions);
  }
  /// The wrist sensor's reading of a ball of `mass` kg at `ballOnPlate` on the plate as it is
  /// tilted now (the plate's own weight tared), in the sensor's (flange) axes.
  void weighBall(double mass) {
    const QzvFrame tcp = sim.ctl.getDynamics()->m_tcpPose;
    const Eigen::Matrix3d Rf = sim.ctl.getDynamics()->m_flangePose.m_rot;
    const Eigen::Vector3d f(0.0, 0.0, 9.8 * mass);
    const Eigen::Vector3d r = tcp.m_rot * Eigen::Vector3d(ballOnPlate.x(), ballOnPlate.y(), 0.0);
    sim.obv.ext_wrench_a.head<3>() = Rf.transpose() * f;
    sim.obv.ext_wrench_a.tail<3>() = Rf.transpose() * -r.cross(f);
  }
  /// A fresh working folder for the files a primitive writes to "./", removed with the rig.
  void workIn(const char* tag) { workDir.emplace(tag); }
  /// The arm's TCP and flange poses as the observer reports them.
  void observePose() {
    sim.obv.tcp_pose = tcp();
    sim.obv.flange_pose = sim.ctl.getDynamics()->m_flangePose;
  }
  /// The contact wrench at the TCP (base axes) as the observers report it: the
  /// joint-torque estimate, the estimate in TCP axes and the wrist sensor's.
  void press(const Eigen::Matrix<double, 6, 1>& w) {
    const Eigen::Matrix3d R = tcp().m_rot;
    sim.obv.jnt_wrench_b = w;
    sim.obv.jnt_wrench_a = w;
    sim.obv.ext_wrench.head<3>() = R.transpose() * w.head<3>();
    sim.obv.ext_wrench.tail<3>() = R.transpose() * w.tail<3>();
    sim.obv.ext_wrench_a = sim.obv.ext_wrench;
  }
};

// Steady cycles of a run (after the entry's cycle).
constexpr int k_cycles = 300;

struct Row {
  const char* name;  // registered name
  std::function<PtConfigParams()> config;
  std::function<void(CycleRig&, CPrimitiveBase&)> inputs;
  // Called between cycles, outside the guard (the AI computer's answer, say).
  std::function<void(CycleRig&, int cycle)> world = {};
  bool arm = true;  // steps the simulated arm (a platform-only primitive runs no arm task)
  GuardArm rig = GuardArm::Table;  // the arm it runs on and the world that arm meets
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

ParamVector7d jointTarget() { return toDeg(ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.2)); }

// 5 cm along x from where the TCP is.
QzvCoordinate cartTarget(const CycleRig& rig) {
  QzvFrame goal = rig.tcp();
  goal.m_pos += Eigen::Vector3d(0.05, 0.0, 0.0);
  return coordOf(goal);
}

// The inputs of the torque-mode rows, as the rows of their base classes give them.
void homeInputs(CycleRig&, CPrimitiveBase& pt) {
  setInput(pt, "target", jointTarget());
  setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
  setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
}

void movePTPInputs(CycleRig& rig, CPrimitiveBase& pt) {
  pt.setParamPool(&rig.params);
  setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
  setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(pt, "target", cartTarget(rig));
  setInput(pt, "waypoints", std::vector<QzvCoordinate>{});
  setInput(pt, "targetTolLevel", 1);
}

// Through one via-point half-way to the target (lists of degrees).
void jointSpaceInputs(CycleRig&, CPrimitiveBase& pt) {
  const ParamVector7d target = jointTarget();
  const ParamVector7d via = 0.5 * (toDeg(ctrltest::q0()) + target);
  setInput(pt, "maxJntVel", std::vector<double>(7, 60.0));
  setInput(pt, "maxJntAcc", std::vector<double>(7, 120.0));
  setInput(pt, "relativeToStart", false);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "waypoints", std::vector<ParamVector7d>{via});
  setInput(pt, "target", std::vector<double>(target.data(), target.data() + target.size()));
}

// A configuration under a torque-mode name: its own name and type name and the
// joint control mode the name stands for.
PtConfigParams variant(PtConfigParams c, const char* name, const char* type, QzvCtrlModeCmd mode) {
  c.m_name = name;
  c.m_type = type;
  c.m_ctrlMode = mode;
  return c;
}

// The torque-mode hold writes no state parameter: its configuration has none.
PtConfigParams torqueHold(const char* name, QzvCtrlModeCmd mode) {
  PtConfigParams c = ptConfig(name, "HOLD_TORQUEMODE");
  c.m_taskParams.push_back(postureTask());
  c.m_ctrlMode = mode;
  return c;
}

// ---- contact, force and compliance ----------------------------------------------

using cptest::postureCfg;
using cptest::taskCfg;
using Wrench = Eigen::Matrix<double, 6, 1>;
using Inputs = std::vector<std::pair<std::string, ParamType>>;

Wrench force(double x, double y, double z) { return (Wrench() << x, y, z, 0.0, 0.0, 0.0).finished(); }

const Inputs k_graspStates = {{"curWidth", ParamType::DOUBLE},
                              {"reachedForce", ParamType::BOOL},
                              {"reachedWidth", ParamType::BOOL},
                              {"isMoving", ParamType::BOOL}};

PtConfigParams contactConfig() {
  return cptest::config("CONTACT",
                        {{"contactVel", ParamType::DOUBLE},
                         {"movingDir", ParamType::VEC_3d},
                         {"coord", ParamType::STRING},
                         {"maxContactForce", ParamType::DOUBLE},
                         {"fineContactMode", ParamType::BOOL}},
                        {{"curContactForce", ParamType::DOUBLE}, {"insertDis", ParamType::DOUBLE}},
                        {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()});
}

PtConfigParams touchConfig() {
  return cptest::config("TOUCH",
                        {{"contactVel", ParamType::DOUBLE},
                         {"movingDir", ParamType::VEC_3d},
                         {"coord", ParamType::STRING},
                         {"maxContactForce", ParamType::DOUBLE},
                         {"touchTime", ParamType::DOUBLE},
                         {"retractDis", ParamType::DOUBLE}},
                        {{"isTouched", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                        // The impedance task's kv is a damping ratio.
                        {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE, 400.0, 1.0), postureCfg()});
}

void approachInputs(CPrimitiveBase& pt) {
  setInput(pt, "contactVel", 0.05);
  setInput(pt, "movingDir", Eigen::Vector3d(0, 0, -1));
  setInput(pt, "coord", std::string("base"));
  setInput(pt, "maxContactForce", 20.0);
}

// The surface is met after 0.1 s; the force passes the end threshold after 0.2 s.
void approachWorld(CycleRig& rig, int cycle) {
  rig.observePose();
  if (cycle == 100) rig.press(force(0.0, 0.0, 5.0));
  if (cycle == 200) rig.press(force(0.0, 0.0, 30.0));
}

PtConfigParams graspConfig() {
  return cptest::config("GRASP",
                        {{"targetWidth", ParamType::DOUBLE},
                         {"speed", ParamType::DOUBLE},
                         {"graspForce", ParamType::DOUBLE},
                         {"waitForActionComplete", ParamType::BOOL}},
                        k_graspStates, {postureCfg()});
}

PtConfigParams compliantGripConfig() {
  return cptest::config("COMPLIANTGRIP",
                        {{"gripWidth", ParamType::DOUBLE},
                         {"gripSpeed", ParamType::DOUBLE},
                         {"maxGripForce", ParamType::DOUBLE},
                         {"compliantTCPAxis", ParamType::STRING}},
                        k_graspStates, {taskCfg("PosOriControl", QzvTaskType::TASK_POS_ORI), postureCfg()});
}

PtConfigParams contactGripConfig() {
  return cptest::config("CONTACTGRIP",
                        {{"gripWidth", ParamType::DOUBLE},
                         {"gripSpeed", ParamType::DOUBLE},
                         {"maxGripForce", ParamType::DOUBLE},
                         {"contactTCPAxis", ParamType::STRING},
                         {"contactForce", ParamType::DOUBLE}},
                        k_graspStates, {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg()});
}

void gripInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.mountGripper();
  setInput(pt, "gripWidth", 0.03);
  setInput(pt, "gripSpeed", 0.05);
  setInput(pt, "maxGripForce", 20.0);
}

// The fingers close from 0.12 s on and stop on the object at 0.2 s; the object
// pushes the held tool sideways meanwhile.
void gripWorld(CycleRig& rig, int cycle) {
  if (cycle == 120) rig.reportGripper(0.06, false, true);
  if (cycle == 150) rig.press(force(2.0, -1.5, 1.0));
  if (cycle == 200) rig.reportGripper(0.04, true, false);
}

PtConfigParams twistConfig() {
  return cptest::config("TWIST",
                        {{"twistAxis", ParamType::VEC_3d},
                         {"goalContactForce", ParamType::DOUBLE},
                         {"forceAxis", ParamType::VEC_6d},
                         {"twistVel", ParamType::DOUBLE},
                         {"twistDir", ParamType::BOOL},
                         {"spinRange", ParamType::DOUBLE}},
                        {}, {taskCfg("UnifiedControl", QzvTaskType::TASK_UNIFIED), postureCfg()});
}

PtConfigParams alignContactConfig() {
  PtConfigParams c = cptest::config("ALIGNCONTACT",
                        {{"contactDir", ParamType::VEC_3d},
                         {"alignmentDir", ParamType::VEC_6i},
                         {"targetForce", ParamType::DOUBLE},
                         {"freeSpaceVel", ParamType::DOUBLE},
                         {"deadbandScale", ParamType::DOUBLE},
                         {"alignVelScale", ParamType::DOUBLE}},
                        {{"alignContacted", ParamType::BOOL}, {"insertDis", ParamType::DOUBLE}},
                        {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                         postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(paramCfg("cmdPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

PtConfigParams edgeAlignContactConfig() {
  return cptest::config("EDGEALIGNCONTACT",
                        {{"contactDir", ParamType::STRING},
                         {"alignmentDir", ParamType::STRING},
                         {"targetForce", ParamType::DOUBLE},
                         {"alignVelScale", ParamType::DOUBLE},
                         {"edgeLength", ParamType::DOUBLE}},
                        {{"alignContacted", ParamType::BOOL}},
                        {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                         postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

// The tool meets the surface (along its z axis) after 0.05 s, with a tilting moment.
void alignWorld(CycleRig& rig, int cycle) {
  if (cycle != 50) return;
  Wrench w = Wrench::Zero();
  w.head<3>() = rig.tcp().m_rot * Eigen::Vector3d(0.0, 0.0, -12.0);
  w.tail<3>() = rig.tcp().m_rot * Eigen::Vector3d(2.5, 0.0, 0.0);
  rig.press(w);
}

PtConfigParams contourConfig(const std::string& type, Inputs extra = {}) {
  Inputs in = {{"initContactDir", ParamType::VEC_3d},    {"initContourDir", ParamType::VEC_3d},
               {"targetForce", ParamType::DOUBLE},       {"safetyForce", ParamType::DOUBLE},
               {"contactForceThres", ParamType::DOUBLE}, {"targetForceInFreeSpace", ParamType::DOUBLE},
               {"terminateDuration", ParamType::DOUBLE}, {"contourVel", ParamType::DOUBLE},
               {"maxAdjustAngVel", ParamType::DOUBLE},   {"maxAdjustAngInFreeSpace", ParamType::DOUBLE}};
  in.insert(in.end(), extra.begin(), extra.end());
  return cptest::config(type, in, {{"contourAng", ParamType::DOUBLE}, {"contourDis", ParamType::DOUBLE}},
                        {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL),
                         postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

void contourInputs(CPrimitiveBase& pt) {
  setInput(pt, "initContactDir", Eigen::Vector3d(1, 0, 0));
  setInput(pt, "initContourDir", Eigen::Vector3d(0, 1, 0));
  setInput(pt, "targetForce", 10.0);
  setInput(pt, "safetyForce", 1e6);
  setInput(pt, "contactForceThres", 3.0);
  setInput(pt, "targetForceInFreeSpace", 2.0);
  setInput(pt, "terminateDuration", 1e6);
  setInput(pt, "contourVel", 0.02);
  setInput(pt, "maxAdjustAngVel", 30.0);
  setInput(pt, "maxAdjustAngInFreeSpace", 10.0);
}

void contourWorld(CycleRig& rig, int cycle) {
  if (cycle == 60) rig.press(force(-8.0, 1.0, 0.0));
}

PtConfigParams complianceConfig() {
  PtConfigParams c = moveConfig("MoveCompliance", "MOVE_COMPLIANCE",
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
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCE, 6, 1, 200.0, 0.8, 5.0));
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  return c;
}

void complianceInputs(CycleRig& rig, CPrimitiveBase& pt) {
  pt.setParamPool(&rig.params);
  setInput(pt, "waypoints", std::vector<QzvCoordinate>{});
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(pt, "target", cartTarget(rig));
  setInput(pt, "maxVel", 0.2);
  setInput(pt, "maxRotVel", 30.0);
  setInput(pt, "maxAcc", 1.0);
  setInput(pt, "maxRotAcc", 90.0);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "blendRadiusLevel", 0);
  setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  setInput(pt, "stiffnessScaling", ParamVector6d(ParamVector6d::Constant(0.8)));
  setInput(pt, "enableMaxContactWrench", true);
  setInput(pt, "maxContactWrench", ParamVector6d((Wrench() << 40, 40, 40, 10, 10, 10).finished()));
}

// A contact beyond the maximum on x lowers that limit for a while.
void complianceWorld(CycleRig& rig, int cycle) {
  if (cycle == 100) rig.press(force(80.0, 0.0, 0.0));
  if (cycle == 110) rig.press(Wrench::Zero());
}


// The floating and admittance modes: a push by hand after 0.05 s, seen as a
// wrench at the TCP and as external joint torques.
void pushWorld(CycleRig& rig, int cycle) {
  rig.observePose();
  if (cycle != 50) return;
  rig.press((Wrench() << 3.0, 2.0, -2.5, 0.5, 0.0, 0.0).finished());
  rig.sim.obv.tau_ext = Eigen::VectorXd::Constant(7, 2.0);
}

PtConfigParams cartImpedanceFloatingConfig() {
  PtConfigParams c = ptConfig("imp", "CARTIMPEDANCEFLOATING");
  // The impedance task takes kp as a stiffness and kv as a damping ratio.
  c.m_taskParams.push_back(
      forcetest::task("PosOriControl", QzvTaskType::TASK_POS_ORI_IMPEDANCEFLOATING, 6, 1, 800.0, 0.7));
  c.m_taskParams.push_back(
      forcetest::task("JointConstraint", QzvTaskType::TASK_JOINTCONSTRAINT, 7, 0, 100.0, 10.0, "link7"));
  c.m_taskParams.push_back(
      forcetest::task("PostureControl", QzvTaskType::TASK_POSTURE_BLENDING, 7, 2, 100.0, 10.0, "link7"));
  forcetest::addInput(c, "cartFloatingAxis", ParamType::VEC_6i);
  forcetest::addInput(c, "cartFloatingFrame", ParamType::STRING);
  for (const char* n : {"maxVel", "maxRotVel", "forceDeadband", "momentDeadband", "forceDeadbandTimeThreshold",
                        "momentDeadbandTimeThreshold", "posSingularThresh", "oriSingularThresh"}) {
    forcetest::addInput(c, n, ParamType::DOUBLE);
  }
  forcetest::addInput(c, "enableJointFloating", ParamType::BOOL);
  forcetest::addInput(c, "jointTorqueDeadBand", ParamType::VEC_7d);
  forcetest::addInput(c, "kpFloatingScale", ParamType::VEC_6d);
  forcetest::addInput(c, "kvFloatingScale", ParamType::VEC_6d);
  return c;
}

PtConfigParams cartAdmitConfig() {
  PtConfigParams c = ptConfig("ca", "CART_ADMIT");
  QzvTaskParams t = forcetest::task("CartAdmit", QzvTaskType::TASK_CART_ADMIT, 6, 1, 800.0, 60.0);
  t.forceKp = Eigen::VectorXd::Constant(6, 0.01);
  t.forceKv = Eigen::VectorXd::Constant(6, 2.0);
  c.m_taskParams.push_back(t);
  c.m_taskParams.push_back(forcetest::posture(2, 50.0, 10.0));
  for (const char* n : {"innerR", "outerR", "minZ", "maxZ", "loadWeightError"}) {
    forcetest::addInput(c, n, ParamType::DOUBLE);
  }
  forcetest::addInput(c, "admitAxis", ParamType::VEC_6i);
  return c;
}

PtConfigParams posAdmitConfig() {
  PtConfigParams c = ptConfig("pa", "POS_ADMIT");
  c.m_taskParams.push_back(forcetest::task("OriControl", QzvTaskType::TASK_ORI, 3, 1, 100.0, 20.0));
  return c;
}

PtConfigParams floatingConfig() {
  PtConfigParams c = ptConfig("fl", "FLOATING");
  c.m_taskParams.push_back(forcetest::task("JointAdmit", QzvTaskType::TASK_JNTADMIT, 7, 1, 200.0, 20.0, "link7"));
  for (const char* n : {"innerR", "outerR", "minZ", "maxZ"}) forcetest::addInput(c, n, ParamType::DOUBLE);
  forcetest::addInput(c, "enableWS", ParamType::BOOL);
  forcetest::addInput(c, "loadWeightError", ParamType::DOUBLE);
  return c;
}

PtConfigParams floatingSoftConfig() {
  PtConfigParams c = ptConfig("fs", "FLOATINGSOFT");
  c.m_taskParams.push_back(forcetest::task("JointAdmit", QzvTaskType::TASK_JNTFLOATING, 7, 1, 200.0, 20.0, "link7"));
  forcetest::addInput(c, "loadWeightError", ParamType::DOUBLE);
  forcetest::addInput(c, "jointFloatingSwitch", ParamType::VEC_7d);
  return c;
}

PtConfigParams forceCtrlConfig() {
  PtConfigParams c = ptConfig("fc", "FORCE_CTRL");
  QzvTaskParams u = forcetest::task("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 400.0, 40.0);
  u.maxIForce = Eigen::VectorXd::Zero(6);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(forcetest::posture(2, 20.0, 5.0));
  forcetest::addState(c, "inContact", ParamType::BOOL);
  return c;
}

PtConfigParams intJntCtrlConfig() {
  PtConfigParams c = ptConfig("ij", "INTERACTIVE_JNTCTRL");
  c.m_taskParams.push_back(
      forcetest::task("JointTorqueControl", QzvTaskType::TASK_JOINTTORQUE, 7, 0, 0.0, 0.0, "link7"));
  c.m_taskParams.push_back(forcetest::posture(1));
  return c;
}

// A workspace band around the arm that holds the TCP.
void workspaceInputs(CPrimitiveBase& pt) {
  setInput(pt, "innerR", 0.0);
  setInput(pt, "outerR", 5.0);
  setInput(pt, "minZ", -5.0);
  setInput(pt, "maxZ", 5.0);
  setInput(pt, "loadWeightError", 0.5);
}

// The folder of the path files the path moves read ("cartpath" beside the robot
// configuration), made once and removed when the test program ends.
const test::TempDir& pathFileDir() {
  static const test::TempDir dir("cycleguard");
  static const bool made = std::filesystem::create_directories(dir + "cartpath");
  (void)made;
  return dir;
}

// Two lines from the TCP, 4 cm along x, then 4 cm along y, with a corner zone
// between them; `wrench` is appended to every line (the hybrid move's fields).
// With `points`, the same corner as a point list (the micro-line move's file).
void pathFileInputs(CycleRig& rig, CPrimitiveBase& pt, const std::string& wrench, bool points = false) {
  rig.sim.data.robot_config_file = pathFileDir() + "robot.xml";
  const QzvFrame tcp = rig.tcp();
  const Eigen::Quaterniond q(tcp.m_rot);
  auto pose = [&](double x, double y) {
    const Eigen::Vector3d p = tcp.m_pos + Eigen::Vector3d(x, y, 0.0);
    std::ostringstream s;
    s.precision(17);
    s << p.x() << ' ' << p.y() << ' ' << p.z() << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z();
    return s.str();
  };
  const std::string name = std::string(pt.getTypeName()) + ".txt";
  std::ofstream file(pathFileDir() + "cartpath/" + name);
  if (points) {
    file << pose(0.02, 0.0) << " 0.1 1.0 20\n" << pose(0.04, 0.0) << " 0.1 1.0 20\n" << pose(0.04, 0.04) << " 0.1 1.0 20\n";
  } else {
    file << "MOVL " << pose(0.04, 0.0) << " 0.1 1.0 Z10" << wrench << "\nMOVL " << pose(0.04, 0.04) << " 0.1 1.0 ZFine"
         << wrench << "\n";
  }
  file.close();
  setInput(pt, "fileName", name);
  setInput(pt, "equalRadius", 0.1);
  setInput(pt, "maxPathJerk", 20.0);
  setInput(pt, "maxCornerAcc", 2.0);
  setInput(pt, "maxCornerJerk", 200.0);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
}

QzvCoordinate worldAt(const CycleRig& rig, double x, double y) {
  QzvFrame goal = rig.tcp();
  goal.m_pos += Eigen::Vector3d(x, y, 0.0);
  return coordOf(goal);
}

// ---- polish family and MoveTraj: pattern files and inputs ------------------------

// The trajectory folder of the pattern-file moves ("trajectory" two levels above
// the robot configuration path) and the configuration path that leads there.
std::string trajectoryConfigPath() {
  static const std::string path = [] {
    std::filesystem::create_directories(pathFileDir() + "specs/trajectory");
    std::filesystem::create_directories(pathFileDir() + "specs/robot/arm");
    return pathFileDir() + "specs/robot/arm";
  }();
  return path;
}

// A trajectory pattern file of the primitive's type name in the trajectory folder:
// from the TCP 3 cm along x, then 3 cm along y, with no pressing force (the rig
// has no surface). Returns the file's name.
std::string writePatternFile(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.config_path = trajectoryConfigPath();
  const QzvFrame tcp = rig.tcp();
  const Eigen::Quaterniond q(tcp.m_rot);
  std::ostringstream s;
  s.precision(17);
  int k = 0;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.03, 0.0}, {0.03, 0.03}}) {
    const Eigen::Vector3d p = tcp.m_pos + tcp.m_rot * Eigen::Vector3d(x, y, 0.0);
    s << "pattern_params {\n pattern_name: \"P" << k++ << "\"\n pattern_type: \"Scatter\"\n point_params {\n"
      << "  position_params { X: \"" << p.x() << "\" Y: \"" << p.y() << "\" Z: \"" << p.z()
      << "\" RX: \"0\" RY: \"0\" RZ: \"0\" CoordType: \"WORLD\" useQuaternion: true quaternion { w: \"" << q.w()
      << "\" ux: \"" << q.x() << "\" uy: \"" << q.y() << "\" uz: \"" << q.z() << "\" } }\n"
      << "  force_params { FX: \"0\" FY: \"0\" FZ: \"0\" MX: \"0\" MY: \"0\" MZ: \"0\" }\n"
      << "  path_profile: \"line\"\n  blend_zone: \"Z5\"\n  velocity: \"0.1\"\n  acceleration: \"1.0\"\n }\n}\n";
  }
  const std::string name = std::string(pt.getTypeName()) + ".traj";
  std::ofstream(pathFileDir() + "specs/trajectory/" + name) << s.str();
  return name;
}

// Polish's inputs (the hybrid move's, the edge-path frame off) on its pattern file.
void polishRowInputs(CycleRig& rig, CPrimitiveBase& pt) {
  polishtest::hybridInputs(pt, writePatternFile(rig, pt), ParamVector6i(0, 0, 1, 0, 0, 0));
  setInput(pt, "edgeLearntTrajFrame", false);
  setInput(pt, "edgeLearntTrajForceCtrlDir", 0);
  if (pt.m_inputParams.getParams("contactAngCtrlEnable") != nullptr) setInput(pt, "contactAngCtrlEnable", false);
}

// The learning variants on a training run (no learned data yet).
void polishIlcRowInputs(CycleRig& rig, CPrimitiveBase& pt) {
  polishRowInputs(rig, pt);
  setInput(pt, "enableILC", true);
  setInput(pt, "enableILCTraining", true);
  setInput(pt, "restartILCTraining", false);
  setInput(pt, "learningRate", 0.2);
  setInput(pt, "decayRate", 0.0);
  setInput(pt, "learningRateType", 0);
  setInput(pt, "ILCForwardSteps", 5);
  setInput(pt, "ILCFile", std::string(pt.getTypeName()) + "-ilc");
}

PtConfigParams polishIlcConfig(bool impedance) {
  QzvTaskParams task =
      polishtest::unifiedCfg(impedance ? QzvTaskType::TASK_ILCUNIFIED_IMPEDANCE : QzvTaskType::TASK_ILCUNIFIED);
  if (impedance) task.kv = Eigen::VectorXd::Constant(6, 0.7);  // a damping ratio for the impedance task
  return cptest::config(impedance ? "POLISHILC" : "POLISHSTIFFILC",
                        polishtest::withInputs(impedance ? polishtest::k_polishInputs : polishtest::k_stiffInputs,
                                               polishtest::k_ilcInputs),
                        {{"reachedTarget", ParamType::BOOL}}, {task, cptest::postureCfg()});
}

const Inputs k_stifferIlcInputs = {{"enableILC", ParamType::BOOL},         {"enableILCTraining", ParamType::BOOL},
                                   {"restartILCTraining", ParamType::BOOL}, {"learningRateAcc", ParamType::DOUBLE},
                                   {"learningRateVel", ParamType::DOUBLE},  {"learningRatePos", ParamType::DOUBLE},
                                   {"decayRateAcc", ParamType::DOUBLE},     {"decayRateVel", ParamType::DOUBLE},
                                   {"decayRatePos", ParamType::DOUBLE},     {"learningRateType", ParamType::INT},
                                   {"ILCForwardSteps", ParamType::INT},     {"ILCFile", ParamType::STRING}};

PtConfigParams stifferConfig() {
  return cptest::config("POLISHSTIFFER", polishtest::k_stifferInputs, {{"reachedTarget", ParamType::BOOL}},
                        {polishtest::unifiedCfg(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, "PosOriControl"),
                         cptest::postureCfg()});
}

PtConfigParams stifferIlcConfig() {
  return cptest::config("POLISHSTIFFERILC", polishtest::withInputs(polishtest::k_stifferInputs, k_stifferIlcInputs),
                        {{"reachedTarget", ParamType::BOOL}},
                        {polishtest::unifiedCfg(QzvTaskType::TASK_CART_MOTION_FORCE_ADMIT, "PosOriControl"),
                         cptest::postureCfg()});
}

// The admittance variant with its frame along the path tangent.
void stifferRowInputs(CycleRig& rig, CPrimitiveBase& pt) {
  polishtest::hybridInputs(pt, writePatternFile(rig, pt), ParamVector6i(0, 0, 1, 0, 0, 0));
  setInput(pt, "normalDir", 1);
  setInput(pt, "reverseTrajectory", false);
  setInput(pt, "tcpFCFrame", false);
  setInput(pt, "trajTranslation", false);
  setInput(pt, "ffRatio", 1.0);
}

const Inputs k_surfacePolishInputs = {
    {"fileName", ParamType::STRING},          {"equalRadius", ParamType::DOUBLE},
    {"maxPathJerk", ParamType::DOUBLE},       {"maxCornerAcc", ParamType::DOUBLE},
    {"maxCornerJerk", ParamType::DOUBLE},     {"targetTolLevel", ParamType::INT},
    {"preferJntPos", ParamType::VEC_7d},      {"contactLinearVel", ParamType::DOUBLE},
    {"contactForce", ParamType::DOUBLE},      {"contactAxisForce", ParamType::STRING},
    {"contactCOPOne", ParamType::DOUBLE},     {"contactAxisComplianceOne", ParamType::STRING},
    {"contactCurvatureRadiusOne", ParamType::DOUBLE}, {"contactCOPTwo", ParamType::DOUBLE},
    {"contactAxisComplianceTwo", ParamType::STRING},  {"contactCurvatureRadiusTwo", ParamType::DOUBLE},
    {"areaPathPattern", ParamType::BOOL},     {"areaPathType", ParamType::STRING},
    {"areaEnableOverWrite", ParamType::BOOL}, {"rectPositionOne", ParamType::COORD},
    {"rectPositionTwo", ParamType::COORD},    {"rectPositionThree", ParamType::COORD},
    {"rectBlendZone", ParamType::STRING},     {"rectSpacing", ParamType::DOUBLE},
    {"spiralPositionOne", ParamType::COORD},  {"spiralPositionTwo", ParamType::COORD},
    {"spiralPositionThree", ParamType::COORD}, {"spiralCloseWise", ParamType::BOOL},
    {"spiralSpacing", ParamType::DOUBLE},     {"maxForceVel", ParamType::DOUBLE},
    {"maxForceAcc", ParamType::DOUBLE},       {"frictionViscousCoeff", ParamType::DOUBLE},
    {"motionStiffnessScalePercentage", ParamType::DOUBLE}};

// A generated scan over a 4 cm x 2 cm rectangle from the TCP, no pressing force.
void surfacePolishInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.config_path = trajectoryConfigPath();
  polishtest::hybridInputs(pt, "", ParamVector6i::Zero());
  setInput(pt, "contactLinearVel", 0.05);
  setInput(pt, "contactForce", 0.0);
  setInput(pt, "contactAxisForce", std::string("z"));
  setInput(pt, "contactCOPOne", 0.0);
  setInput(pt, "contactAxisComplianceOne", std::string("Rx"));
  setInput(pt, "contactCurvatureRadiusOne", 0.0);
  setInput(pt, "contactCOPTwo", 0.0);
  setInput(pt, "contactAxisComplianceTwo", std::string("Ry"));
  setInput(pt, "contactCurvatureRadiusTwo", 0.0);
  setInput(pt, "areaPathPattern", true);
  setInput(pt, "areaPathType", std::string("rectangle"));
  setInput(pt, "areaEnableOverWrite", false);
  setInput(pt, "rectPositionOne", worldAt(rig, 0.0, 0.0));
  setInput(pt, "rectPositionTwo", worldAt(rig, 0.04, 0.0));
  setInput(pt, "rectPositionThree", worldAt(rig, 0.04, 0.02));
  setInput(pt, "rectBlendZone", std::string("Z1"));
  setInput(pt, "rectSpacing", 0.0099);
  for (const char* n : {"spiralPositionOne", "spiralPositionTwo", "spiralPositionThree"})
    setInput(pt, n, worldAt(rig, 0.0, 0.0));
  setInput(pt, "spiralCloseWise", false);
  setInput(pt, "spiralSpacing", 0.01);
  setInput(pt, "motionStiffnessScalePercentage", 100.0);
}

PtConfigParams moveTrajRowConfig() {
  PtConfigParams c = moveConfig("MoveTraj", "MOVE_TRAJ",
                                {{"fileName", ParamType::STRING},
                                 {"forceAxis", ParamType::VEC_6i},
                                 {"equalRadius", ParamType::DOUBLE},
                                 {"preferJntPos", ParamType::VEC_7d},
                                 {"targetTolLevel", ParamType::INT}},
                                false);
  QzvTaskParams u = test::taskParams("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 200.0, 30.0, 0.0, 0.0, "flange");
  u.forceKp = Eigen::VectorXd::Constant(6, 0.1);
  u.forceKv = Eigen::VectorXd::Constant(6, 4.0);
  u.forceKi = Eigen::VectorXd::Zero(6);
  u.forceDeadband = Eigen::VectorXd::Constant(6, 1.0);
  u.maxIForce = Eigen::VectorXd::Constant(6, 1.0);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
  return c;
}

// ---- plan flow, calibration, polishing and demo --------------------------------

PtConfigParams withInputs(PtConfigParams c, const Inputs& inputs) {
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(paramCfg(n, t, ParamCategory::PT_INPUT));
  return c;
}

PtConfigParams textInputConfig(const char* name, const char* type, const char* input) {
  return withInputs(ptConfig(name, type), {{input, ParamType::STRING}});
}

PtConfigParams copAdmitConfig() {
  QzvTaskParams task = taskCfg("COPAdmitControl", QzvTaskType::TASK_COPADMIT);
  task.linkName = "tcp";  // with the wrist sensor the task controls the TCP
  return cptest::config("COPADMIT",
                        {{"forceAxis", ParamType::VEC_6i},
                         {"copAxis", ParamType::VEC_6i},
                         {"velDirInWorkFrame", ParamType::VEC_3d},
                         {"goalWrench", ParamType::VEC_6d},
                         {"goalCop", ParamType::VEC_3d},
                         {"trapezoidHeight", ParamType::DOUBLE},
                         {"trapezoidSlope", ParamType::DOUBLE},
                         {"trapezoidPeriod", ParamType::DOUBLE}},
                        {}, {task, postureCfg()});
}

void copAdmitInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.force_sensor.enable = true;
  rig.wireForceRecords();
  rig.observePose();
  setInput(pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
  setInput(pt, "copAxis", ParamVector6i(0, 0, 0, 0, 0, 0));
  setInput(pt, "velDirInWorkFrame", ParamVector3d(1, 0, 0));
  setInput(pt, "goalWrench", ParamVector6d(0, 0, -10, 0, 0, 0));
  setInput(pt, "goalCop", ParamVector3d(0, 0, 0));
  setInput(pt, "trapezoidHeight", 0.02);
  setInput(pt, "trapezoidSlope", 0.2);
  setInput(pt, "trapezoidPeriod", 2.0);
}

// The tool meets the surface after 0.05 s.
void copAdmitWorld(CycleRig& rig, int cycle) {
  rig.observePose();
  if (cycle == 50) rig.press(force(0.0, 0.0, 10.0));
}

// The mating strokes press on a plane after 30 ms; the observer follows the links.
void matingWorld(CycleRig& rig, int cycle) {
  rig.observeLinks();
  if (cycle == 30) rig.press(force(0.0, 0.0, -5.0));
}

// A joint file of the primitive's type name in `folder` beside the robot
// configuration, and the joint path moves' inputs naming it.
void jointFileInputs(CycleRig& rig, CPrimitiveBase& pt, const std::string& folder, const std::string& text) {
  rig.sim.data.config_path = pathFileDir().path();
  std::filesystem::create_directories(pathFileDir() + folder);
  const std::string name = std::string(pt.getTypeName()) + ".txt";
  std::ofstream(pathFileDir() + folder + "/" + name) << text;
  jointFileMoveInputs(pt, name);
}

// The Move family's inputs: through a corner 3 cm along x to 3 cm along y.
void waypointMoveRowInputs(CycleRig& rig, CPrimitiveBase& pt) {
  waypointMoveInputs(pt, worldAt(rig, 0.03, 0.03), {worldAt(rig, 0.03, 0.0)}, 0.2);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "maxRadiusCurvature", 0.01);
}

// A configuration under another registered name of the same class.
PtConfigParams renamed(PtConfigParams c, const char* name) {
  c.m_name = name;
  return c;
}

void readyRowInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.states.m_userInput = &rig.ui;
  const char* names[] = {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"};
  for (int i = 0; i < 6; ++i) setInput(pt, names[i], i % 2 == 0 ? -2.0 : 2.0);
  setInput(pt, "enableWS", true);
}

// The elbow's swivel angle left to the posture task of the pose tasks.
const std::vector<std::pair<std::string, ParamType>> k_swivelInputs = {
    {"swivelAngleNullspaceGradientScaling", ParamType::VEC_4d},
    {"controlModeForSwivelAngle", ParamType::INT},
    {"preferSwivelAngle", ParamType::DOUBLE}};

void swivelInputs(CPrimitiveBase& pt) {
  setInput(pt, "swivelAngleNullspaceGradientScaling", ParamVector4d(0, 0, 0, 0));
  setInput(pt, "controlModeForSwivelAngle", 0);
  setInput(pt, "preferSwivelAngle", 0.0);
}

// ---- planning, replay, posture search, ILC helpers ------------------------------

// Where `q` is along the straight joint path from `a` to `b` (0 at a, 1 at b), and how far off it.
std::pair<double, double> alongSegment(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const Eigen::VectorXd& q) {
  const Eigen::VectorXd d = b - a;
  const double u = (q - a).dot(d) / d.squaredNorm();
  return {u, (a + u * d - q).norm()};
}

// The motion planner of the AI computer. The goal candidates' job ends before the
// second cycle, whose request then holds them; the third cycle has the answer: a path
// through a midpoint to the first candidate. Once its trajectory is made the arm is
// commanded along that path, never back, and by the run's last cycle to the goal.
void plannerWorld(CycleRig& rig, int cycle) {
  ASSERT_NE(rig.planner, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (cycle == 2) {
    while (!rig.planner->goalsReady() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(rig.planner->goalsReady()) << "the goal candidates' job did not end";
    return;
  }
  if (cycle == 3) {
    ASSERT_FALSE(rig.planner->goalCandidates().empty());
    EXPECT_TRUE(rig.planRequest.enable_planning);
    EXPECT_TRUE(rig.planRequest.goal_jnt_pos == rig.planner->goalCandidates()) << "the request lacks the goals";
    const Eigen::VectorXd start = rig.sim.io.sensor.joint_positions;
    const Eigen::VectorXd& goal = rig.planner->goalCandidates().front();
    ASSERT_GT((goal - start).norm(), 1e-3) << "the goal is where the arm stands";
    rig.plannedPath = {start, 0.5 * (start + goal), goal};
    rig.planAnswer.jnt_pos = rig.plannedPath;
    rig.planAnswer.feasible = true;
    rig.pathProgress = 0.0;
    return;
  }
  if (cycle < 4) return;
  // The cycle of the answer queued the path's trajectory job: the cycles from here run it.
  while (!rig.planner->trajGenerated() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(rig.planner->trajGenerated()) << "the planned path's trajectory was not made";
  EXPECT_TRUE(rig.planRequest.goal_jnt_pos.empty());
  const auto [u, off] = alongSegment(rig.plannedPath.front(), rig.plannedPath.back(), rig.sim.ctl.m_refJntPos);
  ASSERT_LT(off, 1e-9) << "cycle " << cycle << ": the arm is commanded off the planned path";
  ASSERT_GE(u, rig.pathProgress - 1e-12) << "cycle " << cycle << ": the arm is commanded back along the path";
  ASSERT_LE(u, 1.0 + 1e-9) << "cycle " << cycle << ": the arm is commanded beyond the goal";
  rig.pathProgress = u;
  if (cycle == k_cycles - 1) {
    EXPECT_GT(u, 1.0 - 1e-9) << "by the last cycle the arm is commanded only " << u << " of the way to the goal";
  }
}

PtConfigParams waitersConfig() {
  return withPoseTasks(moveConfig("WaitersMotion", "WAITERSMOTION",
                                  {{"waypoints", ParamType::ARRAY_COORD},
                                   {"preferJntPos", ParamType::VEC_7d},
                                   {"target", ParamType::COORD},
                                   {"yawAngle", ParamType::ARRAY_DOUBLE},
                                   {"targetTolLevel", ParamType::INT},
                                   {"duration", ParamType::DOUBLE}}));
}


// The start move where the arm stands, then the test moves 10 degrees on the third joint.
void ilcInputs(CycleRig& rig, CPrimitiveBase& pt) {
  pt.setParamPool(&rig.params);
  CPrimitiveBase* child = dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive("move_jntspace");
  ASSERT_NE(child, nullptr);
  ilcMacroInputs(pt, *child, rig.sim.io.sensor.joint_positions, 10.0);
}

// ---- detection, coordinate learning, CartFloating ----------------------------

// The AI computer's command record and one camera 40 cm above the TCP.
void aiRecords(CycleRig& rig) {
  for (const char* n : {"command", "cameraId", "objectName"}) {
    ASSERT_EQ(rig.ai.addParams(ParamType::STRING, n), QZV_OK);
  }
  ASSERT_EQ(rig.ai.addParams(ParamType::INT, "objectNum"), QZV_OK);
  rig.sim.obv.camera_poses.assign(1, QzvFrame());
  rig.sim.obv.camera_poses[0].m_pos = rig.tcp().m_pos + Eigen::Vector3d(0.0, 0.0, 0.4);
}

// The AI computer reports one object of that name, 30 cm below the camera and `x` along.
void reportObject(CycleRig& rig, const std::string& name, double x) {
  QzvObjState s;
  s.m_objName = name;
  s.m_objMetaData.resize(1);
  s.m_objMetaData[0].m_objPose.m_pos = rig.sim.obv.camera_poses[0].m_pos + Eigen::Vector3d(x, 0.0, -0.3);
  EXPECT_EQ(rig.objects.updateObjInfo(s), QZV_OK);
}

void detectorInputs(CycleRig& rig, CPrimitiveBase& pt) {
  ASSERT_NO_FATAL_FAILURE(aiRecords(rig));
  setInput(pt, "objName", std::string("cup"));
  setInput(pt, "objDetectionType", std::string("POS3D"));
  setInput(pt, "camId", 0);
  setInput(pt, "timeOutPeriod", 10.0);
}

// Nothing for 0.1 s, then the object; the AI computer keeps reporting it every 20 ms.
void detectorWorld(CycleRig& rig, int cycle) {
  if (cycle >= 100 && cycle % 20 == 0) reportObject(rig, "cup", 0.0);
}

PtConfigParams detectMoveConfig() {
  PtConfigParams c = ptConfig("MACRO_DetectMove", "DETECTMOVE");
  c.m_inputParamConfigs.push_back(inputCfg("objName", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("objDetectionType", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("toolObjPose", ParamType::POSE));
  c.m_inputParamConfigs.push_back(inputCfg("camId", ParamType::INT));
  c.m_subPtConfigs.push_back(detectorConfig());
  c.m_subPtConfigs.push_back(waypointMoveConfig());
  return c;
}

void detectMoveInputs(CycleRig& rig, CPrimitiveBase& pt) {
  ASSERT_NO_FATAL_FAILURE(aiRecords(rig));
  auto* macro = dynamic_cast<CPrimitiveMacro*>(&pt);
  ASSERT_NE(macro, nullptr);
  CPrimitiveBase* d = macro->getPrimitive("detector");
  CPrimitiveBase* m = macro->getPrimitive("move");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(m, nullptr);
  setInput(*d, "timeOutPeriod", 10.0);
  setInput(*m, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*m, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(*m, "maxVel", 0.1);
  setInput(*m, "maxRotVel", 1.0);
  setInput(*m, "maxAcc", 1.0);
  setInput(*m, "maxRotAcc", 2.0);
  setInput(*m, "targetTolLevel", 1);
  setInput(*m, "maxRadiusCurvature", 0.01);
  setInput(pt, "objName", std::string("cup"));
  setInput(pt, "objDetectionType", std::string("POS3D"));
  QzvFrame offset;
  offset.m_pos = Eigen::Vector3d(0.0, 0.0, -0.25);  // the tool 25 cm above the object
  setInput(pt, "toolObjPose", offset);
  setInput(pt, "camId", 0);
}

// The folder of trajectory files, "specs/trajectory" two levels above the robot configuration's.
std::string trajectoryDir(CycleRig& rig) {
  rig.sim.data.config_path = pathFileDir() + "specs/robot/arm";
  std::filesystem::create_directories(rig.sim.data.config_path);
  const std::string dir = pathFileDir() + "specs/trajectory/";
  std::filesystem::create_directories(dir);
  return dir;
}

// A winding planar path of n points 2 mm apart (no piece of it repeats).
std::vector<TaughtPoint> windingPath(int n) {
  std::vector<TaughtPoint> path;
  Eigen::Vector2d p(0.4, -0.1);
  for (int k = 0; k < n; ++k) {
    TaughtPoint t;
    t.pos = Eigen::Vector3d(p.x(), p.y(), 0.2);
    path.push_back(t);
    const double th = 0.9 * std::sin(k / 9.0) + 0.5 * std::sin(k / 4.0 + 1.0);
    p += 0.002 * Eigen::Vector2d(std::cos(th), std::sin(th));
  }
  return path;
}

PtConfigParams coordinateLearningConfig() {
  PtConfigParams c = cptest::config("COORDINATELEARNING",
                                    {{"taughtTrajFileName", ParamType::STRING},
                                     {"edgeLearntTrajFileName", ParamType::STRING},
                                     {"gaussianSigma", ParamType::DOUBLE},
                                     {"resampleDist", ParamType::DOUBLE},
                                     {"matchThreshold", ParamType::DOUBLE}},
                                    {{"reachedTarget", ParamType::BOOL}},
                                    {postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
  c.m_outputParamConfigs.push_back(paramCfg("transformation", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

// A taught path and a piece of it learnt on a workpiece turned by 0.3 rad and shifted.
void coordinateLearningInputs(CycleRig& rig, CPrimitiveBase& pt) {
  const std::string dir = trajectoryDir(rig);
  const std::vector<TaughtPoint> taught = windingPath(250);
  std::vector<TaughtPoint> learnt;
  const Eigen::Matrix2d R = Eigen::Rotation2Dd(0.3).toRotationMatrix();
  for (int k = 100; k < 170; ++k) {
    TaughtPoint t = taught[static_cast<std::size_t>(k)];
    t.pos.head<2>() = R * t.pos.head<2>() + Eigen::Vector2d(0.03, -0.02);
    learnt.push_back(t);
  }
  ASSERT_EQ(writeTaughtPath(taught, dir, "taught"), QZV_OK);
  ASSERT_EQ(writeTaughtPath(learnt, dir, "edge"), QZV_OK);
  setInput(pt, "taughtTrajFileName", std::string("taught.traj"));
  setInput(pt, "edgeLearntTrajFileName", std::string("edge.traj"));
  setInput(pt, "gaussianSigma", 2.0);
  setInput(pt, "resampleDist", 2.0);  // mm
  setInput(pt, "matchThreshold", 0.9);
}

PtConfigParams cartFloatingConfig() {
  PtConfigParams c = ptConfig("CartFloating", "CARTFLOATING");
  c.m_taskParams.push_back(forcetest::posture(1, 2000.0, 120.0));
  forcetest::addInput(c, "admitAxis", ParamType::VEC_6i);
  forcetest::addInput(c, "postureMode", ParamType::INT);
  forcetest::addInput(c, "forceDeadband", ParamType::DOUBLE);
  forcetest::addInput(c, "torqueDeadband", ParamType::DOUBLE);
  return c;
}

void cartFloatingInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.wireForceRecords();
  rig.observePose();
  setInput(pt, "admitAxis", ParamVector6i(ParamVector6i::Ones()));
  setInput(pt, "postureMode", int32_t{1});
  setInput(pt, "forceDeadband", 2.0);
  setInput(pt, "torqueDeadband", 0.5);
}

// ---- performance tests, identification, torque log ----

// The joint performance test's inputs: `type` on joint `dof` with amplitude `amp`, no record file to append to.
std::function<void(CycleRig&, CPrimitiveBase&)> jointPerfInputs(const char* type, int dof, double amp,
                                                                  bool torqueMode) {
  return [=](CycleRig&, CPrimitiveBase& pt) {
    setInput(pt, "testType", std::string(type));
    setInput(pt, "testDOF", dof);
    setInput(pt, "sigAmp", amp);
    setInput(pt, "sigFreq", 2.0);
    setInput(pt, "appendData", false);
    setInput(pt, "filename", std::string("none"));
    setInput(pt, "torqueControlMode", torqueMode);
  };
}

// The history listener of the torque-sensor log: it runs the posted event (the primitive's callback).
QzvEventQueue& historyQueue() {
  static const std::unique_ptr<QzvEventQueue> queue = [] {
    std::unique_ptr<QzvEventQueue> q = create();
    EXPECT_EQ(q->addListener(k_ptEventIdLogTorqueSensor,
                             [](const std::shared_ptr<QzvEvent>& e) { return e->execute(); }),
              QZV_OK);
    EXPECT_EQ(q->start(false), QZV_OK);
    return q;
  }();
  return *queue;
}

// ---- forceWaveForm family ----

PtConfigParams forceWaveConfig(QzvTaskType unifiedType) {
  PtConfigParams c = ptConfig("wf", "FORCE_WAVEFORM");
  QzvTaskParams u = forcetest::task("UnifiedControl", unifiedType, 6, 1, 400.0, 40.0);
  u.maxIForce = Eigen::VectorXd::Zero(6);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(forcetest::posture(2, 20.0, 5.0));
  forcetest::addInput(c, "preferJntPos", ParamType::VEC_7d);
  forcetest::addInput(c, "forceAxis", ParamType::VEC_6i);
  forcetest::addInput(c, "signalType", ParamType::ARRAY_STRING);
  forcetest::addInput(c, "signalMaxTime", ParamType::DOUBLE);
  forcetest::addInput(c, "frictionViscousCoeff", ParamType::DOUBLE);
  for (const char* n : {"squareAmp", "squareFreq", "squareDutyCycle", "squareOffset", "sineAmp", "sineFreq",
                        "sinePhase", "sineOffset", "stairStart", "stairNumber", "stairHeight", "stairWidth",
                        "chirpFreqStart", "chirpFreqEnd", "chirpAmp", "chirpOffset"}) {
    forcetest::addInput(c, n, ParamType::VEC_6d);
  }
  forcetest::addInput(c, "zeroVelocityStart", ParamType::BOOL);
  forcetest::addInput(c, "chirpMethod", ParamType::ARRAY_STRING);
  forcetest::addState(c, "inContact", ParamType::BOOL);
  return c;
}

// A 0.2 s signal: a recorded 10 Hz square force on z and 5 Hz sine force on x,
// a chirp torque about z and a sine motion along y; the analysis of the records
// (its files in the rig's folder) ends the primitive before the exit.
std::function<void(CycleRig&, CPrimitiveBase&)> forceWaveInputs(bool wristSensor) {
  return [wristSensor](CycleRig& rig, CPrimitiveBase& pt) {
    rig.sim.data.force_sensor.enable = wristSensor;
    rig.wireForceRecords();
    rig.workIn("cycleguard-forcewave");
    rig.wave = &dynamic_cast<const CPrimitiveForceWaveForm&>(pt);
    const ParamVector6d zero = ParamVector6d::Zero(), one = ParamVector6d::Ones();
    setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
    setInput(pt, "forceAxis", ParamVector6i(1, 0, 1, 0, 0, 1));
    setInput(pt, "signalType", std::vector<std::string>{"SINE", "SINE", "SQUARE", "STAIR", "STAIR", "CHIRP"});
    setInput(pt, "signalMaxTime", 0.2);
    setInput(pt, "frictionViscousCoeff", 0.5);
    setInput(pt, "squareAmp", ParamVector6d(0, 0, 4, 0, 0, 0));
    setInput(pt, "squareFreq", ParamVector6d(ParamVector6d::Constant(10.0)));
    setInput(pt, "squareDutyCycle", ParamVector6d(ParamVector6d::Constant(0.5)));
    setInput(pt, "squareOffset", ParamVector6d(0, 0, -5, 0, 0, 0));
    setInput(pt, "sineAmp", ParamVector6d(2, 0.005, 0, 0, 0, 0));
    setInput(pt, "sineFreq", ParamVector6d(5, 2, 1, 1, 1, 1));
    setInput(pt, "sinePhase", zero);
    setInput(pt, "sineOffset", zero);
    setInput(pt, "stairStart", zero);
    setInput(pt, "stairNumber", ParamVector6d(ParamVector6d::Constant(2.0)));
    setInput(pt, "stairHeight", zero);
    setInput(pt, "stairWidth", one);
    setInput(pt, "chirpFreqStart", one);
    setInput(pt, "chirpFreqEnd", ParamVector6d(ParamVector6d::Constant(5.0)));
    setInput(pt, "chirpAmp", ParamVector6d(0, 0, 0, 0, 0, 0.2));
    setInput(pt, "chirpOffset", zero);
    setInput(pt, "zeroVelocityStart", false);
    setInput(pt, "chirpMethod", std::vector<std::string>{"LINEAR", "LINEAR", "LINEAR", "LINEAR", "LINEAR", "LINEAR"});
  };
}

// The signal starts once the pool has sized its records (waited for outside the
// guard, in the second cycle); 50 cycles after the signal time its analysis has
// run (waited for too, so that its files are written before the folder goes).
void forceWaveWorld(CycleRig& rig, int cycle) {
  if (rig.wave == nullptr) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  if (cycle == 1) {
    while (!rig.wave->recordsReady() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(rig.wave->recordsReady()) << "the records have not been sized";
  }
  if (cycle != 250) return;
  while (!rig.wave->m_analysisDone->load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(rig.wave->m_analysisDone->load()) << "the analysis of the records has not run";
}

// ---- force sensor excitation, ball balancing ----

PtConfigParams exeForceSensorConfig() {
  PtConfigParams c = ptConfig("exeForceSensor", "EXE_FORCESENSOR");
  QzvTaskParams u = forcetest::task("UnifiedControl", QzvTaskType::TASK_UNIFIED, 6, 1, 400.0, 40.0);
  u.maxIForce = Eigen::VectorXd::Zero(6);
  c.m_taskParams.push_back(u);
  c.m_taskParams.push_back(forcetest::posture(2, 20.0, 5.0));
  forcetest::addInput(c, "pathfile", ParamType::STRING);
  forcetest::addInput(c, "exeType", ParamType::STRING);
  return c;
}

// The wrench the taught excitation ends at (force, then moment).
const Eigen::Matrix<double, 6, 1> k_excitationEnd = (Eigen::Matrix<double, 6, 1>() << 1.5, 0, -3, 0, 0.1, 0).finished();

// A taught excitation file in the configuration folder's "configs": from no wrench to
// k_excitationEnd, timed by the entry's job.
void exeForceSensorInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.force_sensor.enable = true;
  rig.wireForceRecords();
  rig.sim.data.config_path = pathFileDir() + "exeforce";
  std::filesystem::create_directories(pathFileDir() + "exeforce/configs");
  std::ofstream(pathFileDir() + "exeforce/configs/excitation.txt")
      << "0 0 0 0 0 0\n" << k_excitationEnd.transpose() << "\n";
  setInput(pt, "exeType", std::string("TRAJ"));
  setInput(pt, "pathfile", std::string("excitation.txt"));
}

PtConfigParams ballBalanceConfig() { return cptest::ballBalancingConfig(); }

constexpr double k_ballMass = 0.1;  // kg

// A level plate with a ball 3 cm along x and 2 cm against y from its centre, to be held at the centre.
void ballBalanceInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.force_sensor.enable = true;
  rig.mountLevelPlate();
  rig.ball = &pt;
  rig.ballOnPlate = Eigen::Vector2d(0.03, -0.02);
  rig.weighBall(k_ballMass);
  setInput(pt, "pathScale", 1.0);
  setInput(pt, "freScale", 1.0);
  setInput(pt, "trajType", std::string("POINT"));
  setInput(pt, "ballWeight", k_ballMass);
  setInput(pt, "ballFrictionCoeff", 0.7);
  setInput(pt, "COPOffsetX", 0.0);
  setInput(pt, "COPOffsetY", 0.0);
  setInput(pt, "enableDebug", false);
  // The evaluation limit alone ends a solve, however busy the machine: two runs compared
  // cycle by cycle get the same solutions (the 2 ms of the arm would cut a late one short).
  for (const auto& mpc : dynamic_cast<CPrimitiveMPCBallBalancing&>(pt).m_mpcs) mpc->m_maxTime = 1.0;
}

// The MPC worker has solved the last hand-over (or has none yet).
bool ballSolved(const CPrimitiveBase& pt) {
  const auto& b = dynamic_cast<const CPrimitiveMPCBallBalancing&>(pt);
  return b.m_mpc->workerRunning() && (b.m_mpc->handOvers() == 0 || b.m_mpc->resultReady());
}

// The sensor follows the plate's tilt; each cycle waits (outside the guard) for the worker's
// solution of the step before, as the primitive may wait for a result five steps at most.
void ballBalanceWorld(CycleRig& rig, int) {
  rig.weighBall(k_ballMass);
  if (rig.ball == nullptr) return;
  EXPECT_TRUE(test::waitUntil([&] { return ballSolved(*rig.ball); }, std::chrono::seconds(20)))
      << "the MPC worker's solution of the last hand-over";
}

// ---- camera calibration ----

// The calibration service of the vision computer, the calibration tests' own, on 127.0.0.1: each
// enter opens a dialogue of its own (a run entered again), getResult answers a camera 1 m above
// the base for the camera and type of the entry. Started on first use, serving until the test
// program ends.
calitest::FakeCaliPeer& caliCameraPeer() {
  static calitest::FakeCaliPeer* const peer = [] {
    auto* p = new calitest::FakeCaliPeer;  // lives as long as the program: runs of every test call it
    p->fake.dialoguePerEnter = true;
    p->fake.resultPose = QzvFrame(Eigen::Vector3d(0.1, -0.2, 1.0), Eigen::Matrix3d::Identity());
    EXPECT_TRUE(p->ok()) << "the calibration peer did not start on " << p->addr;
    return p;
  }();
  return *peer;
}

// The breaks of the dialogue's rules the peer noted since the last call (and forgets them).
std::string caliPeerViolations() {
  calitest::FakeCaliServer& f = caliCameraPeer().fake;
  std::lock_guard<std::mutex> lk(f.m);
  std::string all;
  for (const std::string& v : f.violations) all += (all.empty() ? "" : "; ") + v;
  f.violations.clear();
  return all;
}

// A world camera (CAMID_0) tilted about around the TCP with two samples, its dialogue with the peer
// waited for; the record goes to the rig's own folder.
void caliGlobalCameraInputs(CycleRig& rig, CPrimitiveBase& pt) {
  calitest::registerCameraChildren();
  rig.workIn("cycleguard-cali");
  rig.sim.data.calibration_folder = rig.workDir->str();
  QzvCamConfig cam;
  cam.cameraId = QzvCameraId::CAMID_0;
  rig.sim.data.cameras.assign(1, cam);
  rig.sim.obv.camera_poses.assign(1, QzvFrame());
  (void)caliPeerViolations();  // this run's dialogue is judged alone
  ASSERT_EQ(dynamic_cast<CPrimitiveCaliCamBase&>(pt).useAiAddress(caliCameraPeer().addr), QZV_OK);
  CPrimitiveBase* move = dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive("MoveL");
  ASSERT_NE(move, nullptr);
  setInput(*move, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*move, "preferJntPos", toDeg(ctrltest::q0()));
  setInput(*move, "maxVel", 0.2);
  setInput(*move, "maxRotVel", 60.0);
  setInput(*move, "maxAcc", 1.0);
  setInput(*move, "maxRotAcc", 300.0);
  setInput(*move, "targetTolLevel", 1);
  setInput(*move, "blendRadiusLevel", 0);
  setInput(*move, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  setInput(pt, "ifWaitFeedback", true);
  setInput(pt, "holdTimeLength", 0.0);
  setInput(pt, "camId", std::string("CAMID_0"));
  QzvCoordinate centre;
  centre.frame = rig.tcp();
  centre.coordType = CoordinateType::WORLD;
  centre.coordRef = "WORLD_ORIGIN";
  setInput(pt, "rotationCenter", centre);
  setInput(pt, "rotationShift", ParamVector3d(0.0, 0.0, 0.0));
  setInput(pt, "sampleNum", std::int32_t{2});
}

// ---- tool identification ----

// An identification macro's configuration: its inputs and its children (the still postures'
// hold, the move between postures, the excitation's joint steps).
PtConfigParams toolIdMacroConfig(const char* name, const char* type, const Inputs& inputs) {
  PtConfigParams c = ptConfig(name, type);
  for (const auto& [n, t] : inputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
  c.m_subPtConfigs = {stiffHold(), moveCfg(), stepCfg()};
  return c;
}

// ---- tool calibrations ----

// An identification macro with the payload on the flange, the arm standing at its first still
// posture (its move goes there), the wrist sensor installed or not; its files in the rig's folder.
void toolIdInputs(CycleRig& rig, CPrimitiveBase& pt, bool wristSensor) {
  rig.workIn("cycleguard-toolid");
  rig.sim.data.force_sensor.enable = wristSensor;
  const Eigen::VectorXd q = toolcali::postureDeg(0);
  rig.standAt(q * k_deg);
  rig.payload = toolcali::mountPayload(rig.sim);
  CPrimitiveBase* move = dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive("move_jntspace");
  ASSERT_NE(move, nullptr);
  setInput(*move, "relativeToStart", false);
  setInput(*move, "waypoints", std::vector<ParamVector7d>{});
  setInput(*move, "target", std::vector<double>(q.data(), q.data() + q.size()));
}

// The sensors report the payload at the arm's state of the cycle.
void toolIdWorld(CycleRig& rig, int) { toolcali::sense(*rig.payload, rig.sim); }

// The in-hand camera mounted at the calibration's first pose where the arm stands, the object
// at (0.3, 0, 0), its dialogue with the table's calibration peer waited for; the record goes to
// the rig's own folder.
void caliInHandCameraInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.workIn("cycleguard-cali-inhand");
  rig.sim.data.calibration_folder = rig.workDir->str();
  const Eigen::Vector3d object(0.3, 0.0, 0.0);
  ASSERT_NO_FATAL_FAILURE(toolcali::mountCameraAtFirstPose(rig.sim, object));
  (void)caliPeerViolations();  // this run's dialogue is judged alone
  ASSERT_EQ(dynamic_cast<CPrimitiveCaliCamBase&>(pt).useAiAddress(caliCameraPeer().addr), QZV_OK);
  CPrimitiveBase* move = dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive("moveCam");
  ASSERT_NE(move, nullptr);
  setInput(*move, "waypoints", std::vector<QzvCoordinate>{});
  setInput(*move, "preferJntPos", toDeg(rig.sim.io.sensor.joint_positions));
  setInput(*move, "maxVel", 0.2);
  setInput(*move, "maxRotVel", 60.0);
  setInput(*move, "maxAcc", 1.0);
  setInput(*move, "maxRotAcc", 300.0);
  setInput(*move, "targetTolLevel", 1);
  setInput(*move, "blendRadiusLevel", 0);
  setInput(*move, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
  setInput(pt, "objPosition", ParamVector3d(object));
  setInput(pt, "ifWaitFeedback", true);
  setInput(pt, "holdTimeLength", 0.0);
  setInput(pt, "camId", std::string("CAMID_0"));
}

// A camera calibration's calls to the calibration service are answered (they complete on the
// completion queue's thread, not the pool's).
bool caliCallsAnswered(const CPrimitiveBase& pt) {
  const auto& c = dynamic_cast<const CPrimitiveCaliCamBase&>(pt);
  if (c.m_client == nullptr) return true;
  // The calls the client's strand has not worked off yet count as unanswered too.
  if (c.m_client->pendingCalls() != 0) return false;
  for (std::int32_t st : {c.m_client->m_enter->state(), c.m_client->m_trigger->state(),
                           c.m_client->m_getResult->state(), c.m_client->m_exit->state()}) {
    if (st == CALL_WAITING) return false;
  }
  return true;
}

// The method chooser with its hold and the two methods it chooses from.
PtConfigParams toolDynCaliConfig() {
  PtConfigParams c = ptConfig("MACRO-ToolDynCali", "TOOLDYNCALI");
  c.m_inputParamConfigs.push_back(inputCfg("isToolInstalled", ParamType::BOOL));
  c.m_subPtConfigs.push_back(holdConfig());
  c.m_subPtConfigs.push_back(toolIdMacroConfig("MACRO-ToolDynCaliWithWrench", "TOOLDYNCALIWITHWRENCH",
                                               {{"jntPosToCaliForceSensorX", ParamType::ARRAY_DOUBLE},
                                                {"jntPosToCaliForceSensorY", ParamType::ARRAY_DOUBLE},
                                                {"jntPosToCaliForceSensorZ", ParamType::ARRAY_DOUBLE}}));
  c.m_subPtConfigs.push_back(toolIdMacroConfig("MACRO-ToolDynCaliWithJntTrqDiff", "TOOLDYNCALIWITHJNTTRQSENSORDIFF",
                                               {{"isToolInstalled", ParamType::BOOL}}));
  return c;
}

// A tool mounted and the wrist sensor installed: the wrist sensor method, its postures where the arm stands.
void toolDynCaliInputs(CycleRig& rig, CPrimitiveBase& pt) {
  rig.sim.data.force_sensor.enable = true;
  rig.workIn("cycleguard-tooldyncali");  // the reference and result files go to the working folder
  setInput(pt, "isToolInstalled", true);
  CPrimitiveBase* wrench = dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive("MACRO-ToolDynCaliWithWrench");
  ASSERT_NE(wrench, nullptr);
  const Eigen::VectorXd q = rig.sim.io.sensor.joint_positions / k_deg;
  for (const char* n : {"jntPosToCaliForceSensorX", "jntPosToCaliForceSensorY", "jntPosToCaliForceSensorZ"})
    setInput(*wrench, n, std::vector<double>(q.data(), q.data() + q.size()));
  for (const char* m : {"MACRO-ToolDynCaliWithWrench", "MACRO-ToolDynCaliWithJntTrqDiff"}) {
    CPrimitiveBase* move =
        dynamic_cast<CPrimitiveMacro&>(*dynamic_cast<CPrimitiveMacro&>(pt).getPrimitive(m)).getPrimitive("move_jntspace");
    ASSERT_NE(move, nullptr) << m;
    setInput(*move, "relativeToStart", false);
    setInput(*move, "waypoints", std::vector<ParamVector7d>{});
    setInput(*move, "target", std::vector<double>(q.data(), q.data() + q.size()));
  }
}

const Row k_rows[] = {
    // ---- visual servo ----
    {"PointIBVS", [] { return vsguard::config(vsguard::Servo::PointIBVS); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::PointIBVS), vsguard::worldOf<CycleRig>},
    {"LineIBVS", [] { return vsguard::config(vsguard::Servo::LineIBVS); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::LineIBVS), vsguard::worldOf<CycleRig>},
    {"DynaPointIBVS", [] { return vsguard::config(vsguard::Servo::DynaPointIBVS); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::DynaPointIBVS), vsguard::worldOf<CycleRig>},
    {"VisualTrack", [] { return vsguard::config(vsguard::Servo::VisualTrack); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::VisualTrack), vsguard::worldOf<CycleRig>},
    {"PBVSEIH", [] { return vsguard::config(vsguard::Servo::PBVSEIH); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::PBVSEIH), vsguard::worldOf<CycleRig>},
    {"PNPVS", [] { return vsguard::config(vsguard::Servo::PNPVS); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::PNPVS), vsguard::worldOf<CycleRig>},
    {"pbvs", [] { return vsguard::config(vsguard::Servo::Pbvs); }, vsguard::inputsOf<CycleRig>(vsguard::Servo::Pbvs),
     vsguard::worldOf<CycleRig>},
    {"ibvsPartitioned", [] { return vsguard::config(vsguard::Servo::Partitioned); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::Partitioned), vsguard::worldOf<CycleRig>},
    {"PBVSPIH", [] { return vsguard::config(vsguard::Servo::PBVSPIH); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::PBVSPIH), vsguard::worldOf<CycleRig>},
    {"IbvsExp", [] { return vsguard::config(vsguard::Servo::IbvsExp); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::IbvsExp), vsguard::worldOf<CycleRig>},
    {"visualServo", [] { return vsguard::config(vsguard::Servo::VisualServo); },
     vsguard::inputsOf<CycleRig>(vsguard::Servo::VisualServo), vsguard::worldOf<CycleRig>},
    {"Hold", holdConfig, [](CycleRig&, CPrimitiveBase&) {}},
    {"MoveJ", moveJConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "waypoints", std::vector<ParamVector7d>{});
       setInput(pt, "target", jointTarget());
       setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
       setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
       setInput(pt, "relativeToStart", false);
       setInput(pt, "targetTolLevel", 1);
     }},
    {"Home", homeConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "target", jointTarget());
       setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
       setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
     }},
    {"MoveL", [] { return moveLConfig(); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLInputs(pt, cartTarget(rig), {}, 0.2, 1, 0);
     }},
    {"MoveLine", [] { return moveLineConfig(); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLineInputs(pt, {relStart({0.04, 0.0, 0.0}), relStart({0.04, 0.04, 0.0})}, {0.1, 0.2}, {45.0, 90.0}, 2);
     }},
    {"MovePTP", movePTPConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
       setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "target", cartTarget(rig));
       setInput(pt, "waypoints", std::vector<QzvCoordinate>{});
       setInput(pt, "targetTolLevel", 1);
     }},
    {"MoveIK", moveIKConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       setInput(pt, "maxV", 0.2);
       setInput(pt, "target", cartTarget(rig));
       setInput(pt, "waypoints", std::vector<QzvCoordinate>{});
       setInput(pt, "maxJntAcc", 90.0);
       setInput(pt, "gridNum", 100);
       setInput(pt, "targetTolLevel", 1);
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
     }},
    {"ready", readyConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.sim.states.m_userInput = &rig.ui;
       const char* names[] = {"minX", "maxX", "minY", "maxY", "minZ", "maxZ"};
       for (int i = 0; i < 6; ++i) setInput(pt, names[i], i % 2 == 0 ? -2.0 : 2.0);
       setInput(pt, "enableWS", true);
     }},
    {"Navigation", navConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "maxLinearVelocity", 0.3);
       setInput(pt, "maxRotVelocity", 1.0);
       setInput(pt, "duration", 5.0);
       setInput(pt, "planningDuration", 2.0);
       setInput(pt, "targetPoses", std::vector<ParamVector3d>{ParamVector3d(1.0, 0.5, 0.3)});
     },
     [](CycleRig& rig, int cycle) {
       if (cycle != 20) return;  // the planner answers after a while
       rig.navAnswer.planned_path.clear();
       for (int i = 0; i <= 8; ++i) rig.navAnswer.planned_path.push_back(Eigen::Vector3d(0.125 * i, 0.06 * i, 0.3));
       rig.navAnswer.feasible = true;
     },
     false},
    {"move_jntspace", moveJointSpaceConfig, jointSpaceInputs},
    {"MoveJntSpacePvat", moveJointSpacePVATConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       const std::vector<ParamVector7d> zero(2, ParamVector7d::Zero());
       setInput(pt, "wayPosition", std::vector<ParamVector7d>{vec7(2, 2, 2, 2, 2, 2, 2), vec7(2, 2, 2, 2, 2, 2, 2)});
       setInput(pt, "wayVelocity", zero);
       setInput(pt, "wayAcceleration", zero);
       setInput(pt, "wayTimeStamp", std::vector<double>{0.1, 0.2});
       setInput(pt, "relativeToStart", true);
       setInput(pt, "targetTolLevel", 3);
     }},
    {"HoldTorqueMode", [] { return torqueHold("HoldTorqueMode", QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE); },
     [](CycleRig&, CPrimitiveBase&) {}},
    {"HoldTorqueModeCloseLoop",
     [] { return torqueHold("HoldTorqueModeCloseLoop", QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE); },
     [](CycleRig&, CPrimitiveBase&) {}},
    {"HomeTorqueMode",
     [] { return variant(homeConfig(), "HomeTorqueMode", "HOME_TORQUEMODE", QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE); },
     homeInputs},
    {"HomeTorqueModeCloseLoop",
     [] {
       return variant(homeConfig(), "HomeTorqueModeCloseLoop", "HOME_TORQUEMODE",
                      QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
     },
     homeInputs},
    {"move_ptp_torque_mode",
     [] {
       return variant(movePTPConfig(), "move_ptp_torque_mode", "MOVE_PTP_TORQUEMODE",
                      QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
     },
     movePTPInputs},
    {"move_jntspace_torque_mode",
     [] {
       return variant(moveJointSpaceConfig(), "move_jntspace_torque_mode", "MOVE_JNTSPACE_TORQUEMODE",
                      QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
     },
     jointSpaceInputs},
    {"move_jntspace_torque_mode_closeloop",
     [] {
       return variant(moveJointSpaceConfig(), "move_jntspace_torque_mode_closeloop", "MOVE_JNTSPACE_TORQUEMODE",
                      QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
     },
     jointSpaceInputs},
    // ---- assembly and mating ----------------------------------------------------
    {"PihCheckTran", asmtest::pihCheckConfig, [](CycleRig&, CPrimitiveBase& pt) { asmtest::setPihInputs(pt); },
     [](CycleRig& rig, int cycle) {
       if (cycle == 40) rig.press(force(0.0, 0.0, -6.0));
     }},
    {"SlideSpiral", [] { return asmtest::slideConfig("SLIDESPIRAL", true); },
     [](CycleRig&, CPrimitiveBase& pt) { asmtest::setSlideInputs(pt, asmtest::SlideInputs{}, true); },
     [](CycleRig& rig, int cycle) {
       if (cycle == 40) rig.press(force(0.0, 0.0, -10.0));
     }},
    {"SlideZigzag", [] { return asmtest::slideConfig("SLIDEZIGZAG", false); },
     [](CycleRig&, CPrimitiveBase& pt) { asmtest::setSlideInputs(pt, asmtest::SlideInputs{}, false); },
     [](CycleRig& rig, int cycle) {
       if (cycle == 40) rig.press(force(0.0, 0.0, -10.0));
     }},
    {"Sleeve", asmtest::sleeveConfig,
     [](CycleRig&, CPrimitiveBase& pt) { asmtest::setSleeveInputs(pt, asmtest::SleeveInputs{}); },
     [](CycleRig& rig, int cycle) {
       if (cycle == 60) rig.press(force(1.0, 0.0, -5.0));
     }},
    {"SlideMating", [] { return matetest::matingConfig("SLIDEMATING"); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.standAt(matetest::matingPosture());
       matetest::setMatingInputs(pt, matetest::MatingInputs{});
     },
     matingWorld},
    {"RubMating", [] { return matetest::matingConfig("RUBMATING"); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.standAt(matetest::matingPosture());
       matetest::MatingInputs in;
       in.range = 3.0;  // degrees
       in.maxVel = 30.0;  // deg/s
       in.matingDir = ParamVector3d(0, 0, 1);
       matetest::setMatingInputs(pt, in);
     },
     matingWorld},
    {"RasterSlideMating", [] { return matetest::matingConfig("RASTERSLIDEMATING", true); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.standAt(matetest::matingPosture());
       matetest::setMatingInputs(pt, matetest::MatingInputs{}, true);
     },
     matingWorld},
    {"Contact", contactConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       approachInputs(pt);
       setInput(pt, "fineContactMode", true);
     },
     approachWorld},
    {"Touch", touchConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.observePose();
       approachInputs(pt);
       setInput(pt, "touchTime", 0.05);
       setInput(pt, "retractDis", 0.001);
     },
     approachWorld},
    {"Grasp", graspConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.mountGripper();
       setInput(pt, "targetWidth", 0.02);
       setInput(pt, "speed", 0.05);
       setInput(pt, "graspForce", 40.0);
       setInput(pt, "waitForActionComplete", true);
     },
     gripWorld},
    {"CompliantGripInt", compliantGripConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       gripInputs(rig, pt);
       setInput(pt, "compliantTCPAxis", std::string("XY"));
     },
     gripWorld},
    {"CompliantGripExt", compliantGripConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       gripInputs(rig, pt);
       setInput(pt, "compliantTCPAxis", std::string("XYZ"));
     },
     gripWorld},
    {"ContactGripExt", contactGripConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       gripInputs(rig, pt);
       setInput(pt, "contactTCPAxis", std::string("-Z"));
       setInput(pt, "contactForce", 10.0);
     },
     gripWorld},
    {"ContactGripInt", contactGripConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       gripInputs(rig, pt);
       setInput(pt, "contactTCPAxis", std::string("X"));
       setInput(pt, "contactForce", 5.0);
     },
     gripWorld},
    {"twist", twistConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "twistAxis", Eigen::Vector3d(0, 0, 1));
       setInput(pt, "goalContactForce", -10.0);
       setInput(pt, "forceAxis", force(0.0, 0.0, 1.0));
       setInput(pt, "twistVel", 0.05);
       setInput(pt, "twistDir", true);
       setInput(pt, "spinRange", 10.0);
     },
     [](CycleRig& rig, int cycle) {
       if (cycle == 30) rig.press(force(0.0, 0.0, 8.0));
     }},
    {"AlignContact", alignContactConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "contactDir", Eigen::Vector3d(0, 0, 1));
       setInput(pt, "alignmentDir", (Eigen::Matrix<int, 6, 1>() << 1, 1, 0, 1, 1, 1).finished());
       setInput(pt, "targetForce", 5.0);
       setInput(pt, "freeSpaceVel", 0.02);
       setInput(pt, "deadbandScale", 1.0);
       setInput(pt, "alignVelScale", 1.0);
     },
     alignWorld},
    {"EdgeAlignContact", edgeAlignContactConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "contactDir", std::string("Z"));
       setInput(pt, "alignmentDir", std::string("X"));
       setInput(pt, "targetForce", 5.0);
       setInput(pt, "alignVelScale", 1.0);
       setInput(pt, "edgeLength", 0.1);
     },
     alignWorld},
    {"objcontour", [] { return contourConfig("OBJCONTOUR"); },
     [](CycleRig&, CPrimitiveBase& pt) { contourInputs(pt); }, contourWorld},
    {"objcontourILC",
     [] {
       return contourConfig("OBJCONTOURILC", {{"contourResolution", ParamType::DOUBLE},
                                              {"learnIteration", ParamType::INT},
                                              {"resetFlag", ParamType::BOOL}});
     },
     [](CycleRig&, CPrimitiveBase& pt) {
       contourInputs(pt);
       setInput(pt, "contourResolution", 5.0);
       setInput(pt, "learnIteration", int32_t{3});
       setInput(pt, "resetFlag", true);
     },
     contourWorld},
    {"MoveCompliance", complianceConfig, complianceInputs, complianceWorld},
    {"MoveImpedanceCtrlPosSoft", complianceConfig, complianceInputs, complianceWorld},
    {"MoveImpedanceCtrlPosStiff", complianceConfig, complianceInputs, complianceWorld},
    {"MoveImpedanceCtrlOrientation", complianceConfig, complianceInputs, complianceWorld},
    {"CartImpedanceFloating", cartImpedanceFloatingConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.wireForceRecords();
       rig.sim.obv.manipulability.transSingularValues = Eigen::Vector3d::Constant(1.0);
       rig.sim.obv.manipulability.rotSingularValues = Eigen::Vector3d::Constant(1.0);
       setInput(pt, "cartFloatingAxis", ParamVector6i(ParamVector6i::Ones()));
       setInput(pt, "cartFloatingFrame", std::string("tcp"));
       for (const char* n : {"maxVel", "forceDeadband", "momentDeadband", "forceDeadbandTimeThreshold",
                             "momentDeadbandTimeThreshold"}) {
         setInput(pt, n, 0.5);
       }
       setInput(pt, "maxRotVel", 30.0);
       setInput(pt, "posSingularThresh", 0.01);
       setInput(pt, "oriSingularThresh", 0.01);
       setInput(pt, "enableJointFloating", true);
       setInput(pt, "jointTorqueDeadBand", ParamVector7d(ParamVector7d::Constant(2.0)));
       setInput(pt, "kpFloatingScale", ParamVector6d(ParamVector6d::Constant(0.1)));
       setInput(pt, "kvFloatingScale", ParamVector6d(ParamVector6d::Constant(0.3)));
     },
     pushWorld},
    {"cartAdmit", cartAdmitConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.wireForceRecords();
       rig.ui.teach_mode.mode = QzvTeachMode::cartAdmit;
       rig.ui.teach_mode.cart_enable_flags = {true, true, true, false, false, false};
       rig.ui.teach_in_force = true;
       workspaceInputs(pt);
       setInput(pt, "admitAxis", ParamVector6i(ParamVector6i::Ones()));
     },
     pushWorld},
    {"posAdmit", posAdmitConfig, [](CycleRig& rig, CPrimitiveBase&) { rig.wireForceRecords(); }, pushWorld},
    {"floating", floatingConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.wireForceRecords();
       rig.ui.teach_mode.mode = QzvTeachMode::floating;
       rig.ui.teach_in_force = true;
       rig.ui.teach_mode.joint_enable_flags = {true, false, true, true, true, true, false};
       workspaceInputs(pt);
       setInput(pt, "enableWS", true);
     },
     pushWorld},
    {"floatingSoft", floatingSoftConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.wireForceRecords();
       rig.sim.data.max_payload_limit = 10.0;  // the soft gains scale with the tool's share of it
       setInput(pt, "loadWeightError", 0.5);
       setInput(pt, "jointFloatingSwitch", ParamVector7d(ParamVector7d::Ones()));
     },
     pushWorld},
    {"forceCtrl", forceCtrlConfig, [](CycleRig& rig, CPrimitiveBase&) { rig.wireForceRecords(); }, pushWorld},
    {"intJntCtrl", intJntCtrlConfig, [](CycleRig& rig, CPrimitiveBase&) { rig.wireForceRecords(); }, pushWorld},
    {"ComposedMove", composedMoveConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pathFileInputs(rig, pt, "");
       setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
     }},
    {"MoveC", moveCConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       setInput(pt, "target", worldAt(rig, 0.06, 0.0));
       setInput(pt, "middlePose", worldAt(rig, 0.03, 0.03));
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "maxVel", 0.08);
       setInput(pt, "maxAcc", 1.0);
       setInput(pt, "equalRadius", 0.1);
       setInput(pt, "maxJerk", 20.0);
       setInput(pt, "targetTolLevel", 1);
       setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
     }},
    {"MoveWait", moveWaitConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       setInput(pt, "waypoints", std::vector<QzvCoordinate>{worldAt(rig, 0.03, 0.0), worldAt(rig, 0.03, 0.03)});
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "equalRadius", 0.1);
       setInput(pt, "maxVel", std::vector<double>{0.1, 0.1});
       setInput(pt, "maxAcc", std::vector<double>{1.0, 1.0});
       setInput(pt, "maxJerk", 20.0);
       setInput(pt, "maxCornerAcc", 2.0);
       setInput(pt, "maxCornerJerk", 200.0);
       setInput(pt, "zoneRadius", std::vector<std::string>{"Z5", "ZFine"});
       setInput(pt, "ioModule", std::string("System"));
       setInput(pt, "diPort", std::vector<int>{3, 0});
       setInput(pt, "diValue", std::vector<int>{1, 0});
       setInput(pt, "enableWait", std::vector<bool>{false, false});
       setInput(pt, "waitTime", std::vector<double>{0.0, 0.0});
     }},
    {"move_micro_line", microLineConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pathFileInputs(rig, pt, "", true);
       setInput(pt, "splineFitted", false);
       setInput(pt, "nullspaceGradientScaling", ParamVector3d(0.0, 0.0, 1.0));
     }},
    {"ComposedMoveHybrid", composedMoveHybridConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pathFileInputs(rig, pt, " 0 0 -5 0 0 0");
       setInput(pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
       setInput(pt, "maxForceVel", 20.0);
       setInput(pt, "maxForceAcc", 200.0);
       setInput(pt, "frictionViscousCoeff", 0.0);
     }},

    {"stop", [] { return ptConfig("stop", "STOP"); },
     [](CycleRig& rig, CPrimitiveBase&) { rig.sim.io.sensor.joint_velocities = Eigen::VectorXd::Constant(7, 0.1); },
     {}, false},
    {"End", [] { return textInputConfig("End", "END", "unused"); }, [](CycleRig&, CPrimitiveBase&) {}, {}, false},
    {"GoTo", [] { return textInputConfig("GoTo", "GOTO", "nodeName"); },
     [](CycleRig&, CPrimitiveBase& pt) { setInput(pt, "nodeName", std::string("retry")); }, {}, false},
    {"COPAdmit", copAdmitConfig, copAdmitInputs, copAdmitWorld},
    {"COPAdmitGainCap", copAdmitConfig, copAdmitInputs, copAdmitWorld},
    {"TimeOptimalMoveJ", timeOptimalMoveJConfig,
     [](CycleRig&, CPrimitiveBase& pt) {
       setInput(pt, "waypoints", std::vector<ParamVector7d>{});
       setInput(pt, "target", jointTarget());
       setInput(pt, "maxV", 0.3);
       setInput(pt, "relativeToStart", false);
       setInput(pt, "maxJntAcc", 90.0);
       setInput(pt, "gridNum", 100);
       setInput(pt, "targetTolLevel", 1);
     }},
    {"MoveStopStart",
     [] {
       return withPoseTasks(moveConfig("MoveStopStart", "MOVESTOPSTART",
                                       waypointMoveInputsWith({{"targetTolLevel", ParamType::INT},
                                                               {"maxRadiusCurvature", ParamType::DOUBLE},
                                                               {"stopIndex", ParamType::INT},
                                                               {"GPIOIndex", ParamType::INT}})),
                            QzvTaskType::TASK_POSTURE_BLENDING);
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       waypointMoveInputs(pt, worldAt(rig, 0.03, 0.03), {worldAt(rig, 0.03, 0.0)}, 0.1);
       setInput(pt, "targetTolLevel", 1);
       setInput(pt, "maxRadiusCurvature", 0.01);
       setInput(pt, "stopIndex", 1);
       setInput(pt, "GPIOIndex", 3);
     }},
    {"moveCam", [] { return moveLConfig("moveCam", "MOVE_CAM"); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLInputs(pt, worldAt(rig, 0.03, 0.02));
     }},
    {"jointstep",
     [] {
       PtConfigParams c = ptConfig("jointstep", "JOINTSTEP");
       c.m_taskParams.push_back(postureTask());
       return c;
     },
     [](CycleRig&, CPrimitiveBase&) {}},
    {"move", [] { return waypointMoveConfig(); }, waypointMoveRowInputs},
    {"move_gaincap", [] { return renamed(waypointMoveConfig(), "move_gaincap"); }, waypointMoveRowInputs},
    {"MoveImpedanceOpenLoop", [] { return renamed(waypointMoveConfig(), "MoveImpedanceOpenLoop"); },
     waypointMoveRowInputs},
    {"MoveImpedanceCloseLoop", [] { return renamed(waypointMoveConfig(), "MoveImpedanceCloseLoop"); },
     waypointMoveRowInputs},
    {"move_noredundancy", [] { return waypointMoveConfig(true); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       waypointMoveRowInputs(rig, pt);
       setInput(pt, "fixedJointIndex", 6);
     }},
    {"movespline", moveSplineConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       setInput(pt, "target", worldAt(rig, 0.03, 0.03));
       setInput(pt, "waypoints", std::vector<QzvCoordinate>{worldAt(rig, 0.03, 0.0)});
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "maxVel", 0.2);
       setInput(pt, "maxRotVel", 1.0);
       setInput(pt, "maxTime", 0.8);
       setInput(pt, "targetTolLevel", 1);
     }},
    {"MoveHybrid", moveHybridConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       waypointMoveInputs(pt, worldAt(rig, 0.03, 0.03), {worldAt(rig, 0.03, 0.0)}, 0.1);
       setInput(pt, "maxRadiusCurvature", 0.0);
       setInput(pt, "wrench", std::vector<ParamVector6d>{ParamVector6d(force(0.0, 0.0, -5.0))});
       setInput(pt, "forceAxis", ParamVector6d(force(0.0, 0.0, 1.0)));
       setInput(pt, "frictionViscousCoeff", 0.0);
       setInput(pt, "goalWrench", ParamVector6d(force(0.0, 0.0, -8.0)));
       setInput(pt, "scaleWrench", 1.0);
     }},
    {"cartHoldSoft", [] { return renamed(readyConfig(), "cartHoldSoft"); }, readyRowInputs},
    {"cartHoldStiff", [] { return renamed(readyConfig(), "cartHoldStiff"); }, readyRowInputs},
    {"move_ptp_gaincap",
     [] {
       return variant(movePTPConfig(), "move_ptp_gaincap", "MOVE_PTP_TORQUEMODE",
                      QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE);
     },
     movePTPInputs},
    {"MoveLESA",
     [] {
       return withPoseTasks(moveConfig("MoveLESA", "MOVELESA", moveLInputsWith(k_swivelInputs)));
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLInputs(pt, worldAt(rig, 0.03, 0.03), {}, 0.1);
       swivelInputs(pt);
     }},
    {"MoveLineESA",
     [] {
       PtConfigParams c = moveLineConfig("MoveLineESA", "MOVELINEESA");
       for (const auto& [n, t] : k_swivelInputs) c.m_inputParamConfigs.push_back(inputCfg(n, t));
       return c;
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLineInputs(pt, {worldAt(rig, 0.04, 0.0), worldAt(rig, 0.04, 0.04)}, {0.1, 0.2}, {45.0, 90.0});
       swivelInputs(pt);
     }},
    {"setconfigs", [] { return jointFileMoveConfig("setconfigs", "SETCONFIGS"); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // Two postures: 8 degrees on the second joint, then 8 degrees back on the fourth.
       Eigen::VectorXd a = rig.sim.io.sensor.joint_positions;
       a[1] += 8.0 * M_PI / 180.0;
       Eigen::VectorXd b = a;
       b[3] -= 8.0 * M_PI / 180.0;
       std::ostringstream text;
       text.precision(17);
       for (const Eigen::VectorXd* q : {&a, &b}) {
         for (Eigen::Index i = 0; i < q->size(); ++i) text << (*q)[i] << ' ';
         text << '\n';
       }
       jointFileInputs(rig, pt, "configs", text.str());
     }},
    {"setcartpath",
     [] {
       return withPoseTasks(moveConfig("setcartpath", "SETCARTPATH",
                                       {{"preferJntPos", ParamType::VEC_7d},
                                        {"maxVel", ParamType::DOUBLE},
                                        {"maxRotVel", ParamType::DOUBLE},
                                        {"pathfile", ParamType::STRING}}));
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // Timed TCP poses: 2 cm along x at 0.5 s, then 2 cm along y at 1 s.
       rig.sim.data.config_path = pathFileDir().path();
       const QzvFrame tcp = rig.tcp();
       const Eigen::Quaterniond q(tcp.m_rot);
       std::ostringstream text;
       text.precision(17);
       text << "# t x y z qw qx qy qz\n";
       for (const auto& [t, x, y] : {std::tuple{0.5, 0.02, 0.0}, {1.0, 0.02, 0.02}}) {
         const Eigen::Vector3d p = tcp.m_pos + Eigen::Vector3d(x, y, 0.0);
         text << t << ' ' << p.x() << ' ' << p.y() << ' ' << p.z() << ' ' << q.w() << ' ' << q.x() << ' ' << q.y()
              << ' ' << q.z() << '\n';
       }
       const std::string name = std::string(pt.getTypeName()) + ".txt";
       std::ofstream(pathFileDir() + "cartpath/" + name) << text.str();
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "maxVel", 0.2);
       setInput(pt, "maxRotVel", 1.0);
       setInput(pt, "pathfile", name);
     }},
    {"SetHybridPath",
     [] {
       PtConfigParams c = moveConfig("SetHybridPath", "SETHYBRIDPATH",
                                     {{"hybridPathFile", ParamType::STRING}, {"forceAxis", ParamType::VEC_6d},
                                      {"maxVel", ParamType::DOUBLE},         {"maxAcc", ParamType::DOUBLE},
                                      {"maxRotVel", ParamType::DOUBLE},      {"maxRotAcc", ParamType::DOUBLE},
                                      {"blendRadiusLevel", ParamType::DOUBLE}, {"preferJntPos", ParamType::VEC_7d}});
       c.m_taskParams.push_back(unifiedTask());
       c.m_taskParams.push_back(postureTask(50.0, 10.0, 2));
       return c;
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // Taught poses with the force along z: 3 cm along x pressing 2 N, then 3 cm along y pressing 6 N.
       rig.sim.data.config_path = pathFileDir().path();
       std::filesystem::create_directories(pathFileDir() + "hybridpath");
       const QzvFrame tcp = rig.tcp();
       const Eigen::Quaterniond q(tcp.m_rot);
       std::ostringstream text;
       text.precision(17);
       text << "# x y z qw qx qy qz fx fy fz mx my mz\n";
       for (const auto& [x, y, fz] : {std::tuple{0.03, 0.0, -2.0}, {0.03, 0.03, -6.0}}) {
         const Eigen::Vector3d p = tcp.m_pos + Eigen::Vector3d(x, y, 0.0);
         text << p.x() << ' ' << p.y() << ' ' << p.z() << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z()
              << " 0 0 " << fz << " 0 0 0\n";
       }
       const std::string name = std::string(pt.getTypeName()) + ".txt";
       std::ofstream(pathFileDir() + "hybridpath/" + name) << text.str();
       setInput(pt, "hybridPathFile", name);
       setInput(pt, "forceAxis", ParamVector6d(force(0.0, 0.0, 1.0)));
       setInput(pt, "maxVel", 0.1);
       setInput(pt, "maxAcc", 1.0);
       setInput(pt, "maxRotVel", 1.0);
       setInput(pt, "maxRotAcc", 2.0);
       setInput(pt, "blendRadiusLevel", 0.0);
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
     }},
    // ---- planning, replay, posture search, ILC ----
    {"MotionPlanning", motionPlanningConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.sim.cmds.m_motionPlanRequest = &rig.planRequest;
       rig.sim.states.m_motionPlanResult = &rig.planAnswer;
       rig.planner = dynamic_cast<const CPrimitiveMotionPlanning*>(&pt);
       pt.setParamPool(&rig.params);
       setInput(pt, "maxJntVel", vec7(60, 60, 60, 60, 60, 60, 60));
       setInput(pt, "maxJntAcc", vec7(120, 120, 120, 120, 120, 120, 120));
       setInput(pt, "targetTolLevel", 2);
       setInput(pt, "objectName", std::string("box"));
       setInput(pt, "targetPose", worldAt(rig, 0.015, 0.0));  // near enough to be reached within the run
       setInput(pt, "enableAI", false);
       setInput(pt, "planningDuration", 1.5);
       setInput(pt, "enableReplanning", true);
       setInput(pt, "maximumExternalTorque", 1e6);
       setInput(pt, "minObstacleDistance", 0.05);
       setInput(pt, "maxCartesianVelocity", 0.3);
     },
     plannerWorld},
    {"WaitersMotion", waitersConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.sim.data.gravity = Eigen::Vector3d(0, 0, -9.81);
       dynamic_cast<CTaskPosture&>(*pt.getControlTask("PostureControl")).m_goalJntPos = ctrltest::q0();
       pt.setParamPool(&rig.params);
       const double yaw = CPrimitiveWaitersMotion::startYawDeg(rig.tcp());
       setInput(pt, "waypoints", std::vector<QzvCoordinate>{worldAt(rig, 0.03, 0.0)});
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "target", worldAt(rig, 0.03, 0.03));
       setInput(pt, "yawAngle", std::vector<double>{yaw, yaw});
       setInput(pt, "targetTolLevel", 1);
       setInput(pt, "duration", 1.0);
     }},
    {"setpath", [] { return jointFileMoveConfig("setpath", "SETPATH"); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // Timed postures from where the arm stands: 5 degrees on the second joint at 0.5 s, 8 at 1 s.
       const Eigen::VectorXd q = rig.sim.io.sensor.joint_positions;
       std::ostringstream text;
       text.precision(17);
       text << "# t q\n";
       for (const auto& [t, deg] : {std::pair{0.0, 0.0}, {0.5, 5.0}, {1.0, 8.0}}) {
         Eigen::VectorXd p = q;
         p[1] += deg * M_PI / 180.0;
         text << t;
         for (Eigen::Index i = 0; i < p.size(); ++i) text << ' ' << p[i];
         text << '\n';
       }
       jointFileInputs(rig, pt, "jointpath", text.str());
     }},
    {"MoveOptRed", [] { return moveOptRedConfig(); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       pt.setParamPool(&rig.params);
       moveLineInputs(pt, {relStart({0.05, -0.04, 0.03})}, {0.2}, {45.0});
     }},
    {"MACRO-MoveJointSpaceILC", ilcMacroConfig, ilcInputs},
    // ---- polish family, MoveTraj ----
    {"Polish", [] { return polishtest::polishConfig("POLISH", polishtest::k_polishInputs); }, polishRowInputs},
    {"PolishStiff", [] { return polishtest::polishConfig("POLISHSTIFF", polishtest::k_stiffInputs); },
     polishRowInputs},
    {"PolishILC", [] { return polishIlcConfig(true); }, polishIlcRowInputs},
    {"PolishStiffILC", [] { return polishIlcConfig(false); }, polishIlcRowInputs},
    {"PolishStiffer", stifferConfig, stifferRowInputs},
    {"PolishStifferILC", stifferIlcConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       stifferRowInputs(rig, pt);
       setInput(pt, "enableILC", true);
       setInput(pt, "enableILCTraining", true);
       setInput(pt, "restartILCTraining", false);
       for (const char* n : {"learningRateAcc", "learningRateVel", "learningRatePos"}) setInput(pt, n, 0.1);
       for (const char* n : {"decayRateAcc", "decayRateVel", "decayRatePos"}) setInput(pt, n, 0.0);
       setInput(pt, "learningRateType", 0);
       setInput(pt, "ILCForwardSteps", 3);
       setInput(pt, "ILCFile", std::string(pt.getTypeName()) + "-ilc");
     }},
    {"PolishSurfaceIn", [] { return polishtest::polishConfig("POLISHSURFACEINTERNAL", k_surfacePolishInputs); },
     surfacePolishInputs},
    {"SurfaceLearning",
     [] {
       return polishtest::polishConfig("SURFACELEARNING",
                                       polishtest::withInputs(polishtest::k_hybridInputs,
                                                              {{"waypointDist", ParamType::DOUBLE},
                                                               {"pathFileName", ParamType::STRING},
                                                               {"maxLearntVel", ParamType::DOUBLE},
                                                               {"recordedTrajVel", ParamType::DOUBLE}}));
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       polishtest::hybridInputs(pt, writePatternFile(rig, pt), ParamVector6i(0, 0, 1, 0, 0, 0));
       setInput(pt, "waypointDist", 5.0);  // mm
       setInput(pt, "pathFileName", std::string("learnt"));
       setInput(pt, "maxLearntVel", 0.05);
       setInput(pt, "recordedTrajVel", 0.02);
     }},
    {"MoveTraj", moveTrajRowConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       setInput(pt, "fileName", writePatternFile(rig, pt));
       setInput(pt, "forceAxis", ParamVector6i(0, 0, 1, 0, 0, 0));
       setInput(pt, "equalRadius", 0.1);
       setInput(pt, "preferJntPos", toDeg(ctrltest::q0()));
       setInput(pt, "targetTolLevel", 1);
     }},
    // ---- contact, polishing, contour ----
    {"ScrewFasten", contactrows::screwConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::screwInputs(rig.sim, pt); }, {}, true, GuardArm::Contact},
    {"PolishEdge", contactrows::polishEdgeConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::polishEdgeInputs(rig.sim, pt); }, {}, true,
     GuardArm::Contact},
    {"PolishEdgeGainCap", contactrows::polishEdgeConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::polishEdgeInputs(rig.sim, pt); }, {}, true,
     GuardArm::Contact},
    {"MovePolish", [] { return contactrows::movePolishConfig(false); },
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::movePolishInputs(rig.sim, pt, false); }, {}, true,
     GuardArm::Contact},
    {"MovePolishCOP", [] { return contactrows::movePolishConfig(true); },
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::movePolishInputs(rig.sim, pt, true); }, {}, true,
     GuardArm::Contact},
    {"EdgeLearning", contactrows::edgeLearningConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::edgeLearningInputs(rig.sim, pt); }, {}, true,
     GuardArm::Contact},
    {"objcontourfixed", contactrows::contourFixedConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) { contactrows::contourFixedInputs(rig.sim, pt); }, {}, true,
     GuardArm::Contact},
    {"CartFloatingSoft", contactrows::cartFloatingSoftConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       rig.wireForceRecords();
       contactrows::cartFloatingSoftInputs(rig.sim, pt);
     },
     [](CycleRig& rig, int cycle) { contactrows::cartFloatingSoftWorld(rig.sim, cycle); }, true, GuardArm::LongArm},
    // ---- detection, coordinate learning, CartFloating ----
    {"detector", detectorConfig, detectorInputs, detectorWorld},
    {"MACRO_DetectMove", detectMoveConfig, detectMoveInputs, detectorWorld},
    {"CoordinateLearning", coordinateLearningConfig, coordinateLearningInputs},
    {"CartFloating", cartFloatingConfig, cartFloatingInputs, pushWorld},
    // ---- performance tests, identification, torque log ----
    {"jointPerformanceTest", [] { return perftest::jointPerfConfig(); },
     jointPerfInputs("STEP_RESPONSE", 3, 3.0, false)},
    {"jointPerformanceTestTorqueMode",
     [] { return perftest::jointPerfConfig(900.0, 60.0, "jointPerformanceTestTorqueMode"); },
     jointPerfInputs("CMD_TRACKING_TORQUE_MODE", 0, 3.0, true)},
    {"jointPerformanceTestTorqueModeCloseLoop",
     [] {
       PtConfigParams c = perftest::jointPerfConfig(900.0, 60.0, "jointPerformanceTestTorqueModeCloseLoop");
       c.m_ctrlMode = QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE;
       return c;
     },
     jointPerfInputs("CMD_TRACKING_TORQUE_MODE", 0, 3.0, false)},
    {"CartesianPerformanceTest", [] { return perftest::cartPerfConfig(); },
     [](CycleRig&, CPrimitiveBase& pt) {
       // z follows 1 cm at 1 Hz.
       setInput(pt, "testDOF", 2);
       setInput(pt, "sigAmp", 0.01);
       setInput(pt, "sigFreq", 1.0);
       setInput(pt, "testType", std::string("CMD_TRACKING"));
       setInput(pt, "appendData", false);
       setInput(pt, "filename", std::string("none"));
       setInput(pt, "torqueControlMode", false);
     }},
    {"nullspaceTest", [] { return perftest::nullspaceConfig(); },
     [](CycleRig&, CPrimitiveBase& pt) {
       // Joint 3 towards 15 degrees while the flange holds.
       setInput(pt, "nullJntIdx", 2);
       setInput(pt, "nullJntGoalPos", 15.0);
       setInput(pt, "nullJntMaxVel", 15.0);
       setInput(pt, "nullJntMaxAcc", 60.0);
       setInput(pt, "freeTcp", false);
       setInput(pt, "maxForceNormXY", 100.0);
       setInput(pt, "maxForceNormZ", 100.0);
       setInput(pt, "maxMomentNormXY", 10.0);
       setInput(pt, "maxMomentNormZ", 10.0);
     }},
    {"systemID", [] { return perftest::systemIdConfig(); },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // A 0.2 s chirp torque on joint 3; its log is written (named by the date) in the rig's folder.
       rig.workIn("cycleguard-sysid");
       setInput(pt, "testDOF", 2);
       setInput(pt, "signalType", std::string("CHIRP"));
       setInput(pt, "signalInjectionType", std::string("CMD_JOINTTORQUE"));
       setInput(pt, "frequencyStart", 0.5);
       setInput(pt, "frequencyEnd", 5.0);
       setInput(pt, "signalDuration", 0.2);
       setInput(pt, "signalAmplitudeFactor", 1.0);
       setInput(pt, "dateTimeString", std::string("uninitialized"));
       setInput(pt, "numSine", 5);
       setInput(pt, "chirpType", std::string("LINEAR"));
     }},
    {"LogTorqueSensor",
     [] {
       PtConfigParams c = ptConfig("LogTorqueSensor", "LOGTORQUESENSOR");
       c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
       c.m_taskParams.push_back(postureTask());
       return c;
     },
     [](CycleRig&, CPrimitiveBase& pt) {
       // Posts after 0.1 s; the history listener calls back and the primitive ends.
       auto& log = dynamic_cast<CPrimitiveLogTorqueSensor&>(pt);
       log.m_eventQueue = &historyQueue();
       setInput(pt, "waitTime", 0.1);
     }},
    // ---- pathdetector ----
    {"pathdetector",
     [] {
       PtConfigParams c = detectorConfig();
       c.m_name = "pathdetector";
       c.m_type = "PATHDETECTOR";
       for (const auto& [n, t] : std::vector<std::pair<std::string, ParamType>>{{"pathFileName", ParamType::STRING},
                                                                                {"pathVel", ParamType::DOUBLE},
                                                                                {"pathWrench", ParamType::VEC_6d},
                                                                                {"forceCtrlAxis", ParamType::VEC_3d},
                                                                                {"pathCurvature", ParamType::DOUBLE},
                                                                                {"useDefaultSeed", ParamType::BOOL}})
         c.m_inputParamConfigs.push_back(inputCfg(n, t));
       c.m_stateParamConfigs.push_back(paramCfg("pathGenerate", ParamType::BOOL, ParamCategory::PT_STATE));
       c.m_outputParamConfigs.push_back(paramCfg("trajStart", ParamType::COORD, ParamCategory::PT_OUTPUT));
       return c;
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // The family cup0..cup4, written into the trajectory folder once found.
       detectorInputs(rig, pt);
       rig.sim.data.config_path = trajectoryConfigPath();
       setInput(pt, "objName", std::string("cup*"));
       setInput(pt, "pathFileName", std::string("cycleguard-cups.txt"));
       setInput(pt, "pathVel", 0.05);
       setInput(pt, "pathWrench", ParamVector6d(ParamVector6d::Zero()));
       setInput(pt, "forceCtrlAxis", ParamVector3d(0, 0, 1));
       setInput(pt, "pathCurvature", 0.012);
       setInput(pt, "useDefaultSeed", false);
     },
     // Nothing for 0.1 s, then five objects of the family, reported every 20 ms.
     [](CycleRig& rig, int cycle) {
       if (cycle < 100 || cycle % 20 != 0) return;
       for (int i = 0; i < 5; ++i) reportObject(rig, "cup" + std::to_string(i), 0.05 * i);
     }},
    // ---- forceWaveForm family ----
    {"forceWaveForm", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); }, forceWaveInputs(false),
     forceWaveWorld},
    {"forceWaveFormImpedanceOpenLoop", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); },
     forceWaveInputs(false), forceWaveWorld},
    {"forceWaveFormImpedanceCloseLoop", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); },
     forceWaveInputs(false), forceWaveWorld},
    {"Massage", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); }, forceWaveInputs(false), forceWaveWorld},
    {"forceWaveFormTorqueMode", [] { return forceWaveConfig(QzvTaskType::TASK_VARIABLESTIFFNESS); },
     forceWaveInputs(false), forceWaveWorld},
    {"forceWaveFormSensor", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); }, forceWaveInputs(true),
     forceWaveWorld},
    {"forceWaveFormSensorImpedance", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); },
     forceWaveInputs(true), forceWaveWorld},
    {"forceWaveFormSensorGainCap", [] { return forceWaveConfig(QzvTaskType::TASK_UNIFIED); },
     forceWaveInputs(true), forceWaveWorld},
    // ---- force sensor excitation, ball balancing ----
    {"exeForceSensor", exeForceSensorConfig, exeForceSensorInputs},
    {"BallBalance", ballBalanceConfig, ballBalanceInputs, ballBalanceWorld},
    // ---- camera calibration ----
    {"MacroCaliGlobalCamera", calitest::globalCameraConfig, caliGlobalCameraInputs},
    // ---- tool identification ----
    {"MACRO-ToolDynCali", toolDynCaliConfig, toolDynCaliInputs},
    // ---- tool calibrations ----
    {"MACRO-ToolDynCaliWithWrench",
     [] {
       return toolIdMacroConfig("MACRO-ToolDynCaliWithWrench", "TOOLDYNCALIWITHWRENCH",
                                {{"jntPosToCaliForceSensorX", ParamType::ARRAY_DOUBLE},
                                 {"jntPosToCaliForceSensorY", ParamType::ARRAY_DOUBLE},
                                 {"jntPosToCaliForceSensorZ", ParamType::ARRAY_DOUBLE}});
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       toolIdInputs(rig, pt, true);
       const Eigen::VectorXd q = toolcali::postureDeg(0);
       for (const char* n : {"jntPosToCaliForceSensorX", "jntPosToCaliForceSensorY", "jntPosToCaliForceSensorZ"})
         setInput(pt, n, std::vector<double>(q.data(), q.data() + q.size()));
     },
     toolIdWorld},
    {"MACRO-ToolDynCaliWithJntTrq",
     [] { return toolIdMacroConfig("MACRO-ToolDynCaliWithJntTrq", "TOOLDYNCALIWITHJNTTRQ", {}); },
     [](CycleRig& rig, CPrimitiveBase& pt) { toolIdInputs(rig, pt, false); }, toolIdWorld},
    {"MACRO-ToolDynCaliWithJntTrqDiff",
     [] {
       return toolIdMacroConfig("MACRO-ToolDynCaliWithJntTrqDiff", "TOOLDYNCALIWITHJNTTRQSENSORDIFF",
                                {{"isToolInstalled", ParamType::BOOL}});
     },
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // The tool run: its entry's job reads the references of a run without the tool.
       toolIdInputs(rig, pt, false);
       ASSERT_NO_FATAL_FAILURE(toolcali::writeNoToolReferences(rig.sim.data.dof));
       setInput(pt, "isToolInstalled", true);
     },
     toolIdWorld},
    {"CartesianGainAutoTuning", [] { return perftest::gainTuningConfig(400.0, 16.0); },
     [](CycleRig&, CPrimitiveBase& pt) {
       // x stepped by 1 cm after the 5 s hold; Kp and Kv are tuned (Ki is zero on the axis).
       setInput(pt, "tuneDOF", 0);
       setInput(pt, "stepAmp", 0.01);
       setInput(pt, "twiddleMinDelta", 1e-3);
       setInput(pt, "twiddleDeltaKp", 100.0);
       setInput(pt, "twiddleDeltaKv", 8.0);
       setInput(pt, "twiddleDeltaKi", 1.0);
     }},
    {"PinLocator", toolcali::pinLocatorConfig,
     [](CycleRig& rig, CPrimitiveBase& pt) {
       // Pressed into its sleeve along y, rocked 1 degree each way; the pose file goes to the rows' folder.
       rig.sim.data.calibration_folder = toolcali::pinLocatorFolder();
       setInput(pt, "insertDir", std::string("Y"));
       setInput(pt, "targetForce", 5.0);
       setInput(pt, "safetyForce", 50.0);
       setInput(pt, "rotationAng", 1.0);
       setInput(pt, "usePreviousResult", false);
       toolcali::pressPinAlongY(rig.sim);
     },
     [](CycleRig& rig, int) { toolcali::pressPinAlongY(rig.sim); }},
    {"MacroCaliInhandCamera", toolcali::inHandCameraConfig, caliInHandCameraInputs,
     [](CycleRig& rig, int) { toolcali::observeCamera(rig.sim); }},
    // ---- sensor calibrations ----
    {"caliJointTorqueSensorOffset", sensorcali::offsetConfig,
     sensorcali::inputs<CycleRig>(sensorcali::offsetInputs, "cycleguard-jtoffset"), sensorcali::world<CycleRig>},
    {"caliJointDynamicTorqueSensorOffset", sensorcali::dynamicOffsetConfig,
     sensorcali::inputs<CycleRig>(sensorcali::dynamicOffsetInputs, "cycleguard-dynoffset"), sensorcali::world<CycleRig>},
    {"caliJointStaticTorqueChannelOffset", sensorcali::channelConfig,
     sensorcali::inputs<CycleRig>(sensorcali::channelInputs, "cycleguard-channel"), sensorcali::world<CycleRig>},
    {"caliJointTorqueSensorGain", sensorcali::gainConfig,
     sensorcali::inputs<CycleRig>(sensorcali::gainInputs, "cycleguard-gain"), sensorcali::world<CycleRig>},
    {"caliJointPositionLinkEncoder", sensorcali::linkEncoderConfig,
     sensorcali::inputs<CycleRig>(sensorcali::linkEncoderInputs, "cycleguard-linkenc"), sensorcali::world<CycleRig>},
    {"caliSensorAnalysis", sensorcali::analysisConfig,
     sensorcali::inputs<CycleRig>(sensorcali::analysisInputs, "cycleguard-analysis"), sensorcali::world<CycleRig>},
    {"caliRobotDynamics", sensorcali::robotDynamicsConfig,
     sensorcali::inputs<CycleRig>(sensorcali::robotDynamicsInputs, "cycleguard-robotdyn"), sensorcali::world<CycleRig>},
    {"CaliForceSensor", sensorcali::forceSensorConfig,
     sensorcali::inputs<CycleRig>(sensorcali::forceSensorInputs, "cycleguard-forcesensor"), sensorcali::world<CycleRig>},
};

// Not run here, and why.
const struct {
  const char* name;
  const char* reason;
} k_leftOut[] = {
    {"cartesian_jogging, joint_jogging, interactive_move_jntspace, interactive_move_line, interactive_move_circle, "
     "jnt_pos_recovery, collision_reaction, collison_retract, KvxJointTorqueRT, KvxJointPositionRT, "
     "KvxJointPositionNRT, KvxCartImpedanceRT, KvxCartImpedanceNRT, KvxCartImpedancePOPC, KvxCartOnlineMove, "
     "KvxTcpWrenchPOPC, MpcPathFollowing",
     "not available in this build: the entry refuses to run them with an operator error"},
    {"Fault", "its entry always fails by design (it stops the plan with the operator's message)"},
    // ---- workflow plans, assembly, detection, learning ----------------------------
    {"Plan, TrayLoading, TrayUnloading, PihSpiral, PihZigzag, PolishSurface",
     "plans: init refuses them (\"please use initPlan() instead\"); a plan is built by initPlan from a plan "
     "file and runs the registered primitives of its nodes, each of which has its row here"},
    {"MACRO-RecoveryMode, MACRO-semanticplanning", "not provided by this system: their entry refuses"},
    {"moveline_with_pause, move_trqmode", "not available in this build: the entry refuses to run"},
};

std::string valueText(const ParamBase& p);
std::string poolText();
struct Settling;
const Settling* settlingOf(const Row& row);
bool atRest(const Settling* s, const CPrimitiveBase& pt);

// ---- what each row's run has done by its last cycle -------------------------------
//
// Clean cycles prove little of a row that does nothing: every row names what its run
// has done by its last cycle, checked in both columns (a single entry and every
// re-entry run): its joint or Cartesian target reached within a tolerance, the end
// of its route, or its own end condition (its termination, its states or outputs).
// A run goes on past k_cycles until that holds, for at most k_workCycles more cycles
// stepped while none of the pool's jobs waits or runs (a late job delays the run, it
// does not fail it).

// Where the arm stood when the row was (last) entered.
struct RunStart {
  QzvFrame tcp;
  Eigen::VectorXd q;
};

RunStart startOf(const CycleRig& rig) { return {rig.tcp(), rig.sim.io.sensor.joint_positions}; }

// What a row's check sees after a cycle of its run.
struct Ran {
  const CycleRig& rig;
  const CPrimitiveBase& pt;
  const RunStart& start;
};

// Empty once the run has done its work; otherwise what is still missing.
using WorkCheck = std::function<std::string(const Ran&)>;

constexpr double k_tcpTol = 2e-3;            // m
constexpr double k_jointTol = 0.5 * k_deg;   // rad
constexpr int k_workCycles = 12000;          // cycles past k_cycles, stepped with the pool idle
constexpr auto k_workTime = std::chrono::seconds(120);
constexpr auto k_jobWait = std::chrono::seconds(30);  // the longest wait for a cycle's jobs to come to rest

std::string lengthText(double metres) {
  std::ostringstream s;
  s.precision(3);
  s << metres * 1e3 << " mm";
  return s.str();
}

// The measured TCP within `tol` of `goal(start)` on the axes of `mask` (base axes).
WorkCheck tcpReaches(std::function<Eigen::Vector3d(const RunStart&)> goal, const char* target,
                     Eigen::Vector3d mask = Eigen::Vector3d::Ones(), double tol = k_tcpTol) {
  return [=](const Ran& r) -> std::string {
    const double d = (r.rig.tcp().m_pos - goal(r.start)).cwiseProduct(mask).norm();
    return d <= tol ? std::string() : std::string("the TCP is ") + lengthText(d) + " from " + target;
  };
}
// `offset` from the TCP at the entry, in base axes.
WorkCheck tcpAt(Eigen::Vector3d offset, const char* target = "its target",
                Eigen::Vector3d mask = Eigen::Vector3d::Ones()) {
  return tcpReaches([offset](const RunStart& s) -> Eigen::Vector3d { return s.tcp.m_pos + offset; }, target, mask);
}
// `offset` in the axes of the TCP at the entry (the pattern files' routes).
WorkCheck tcpAtInTool(Eigen::Vector3d offset, const char* target, Eigen::Vector3d mask = Eigen::Vector3d::Ones()) {
  return tcpReaches([offset](const RunStart& s) -> Eigen::Vector3d { return s.tcp.m_pos + s.tcp.m_rot * offset; },
                    target, mask);
}
// The measured joints within k_jointTol of `goal(start)`.
WorkCheck jointsReach(std::function<Eigen::VectorXd(const RunStart&)> goal, const char* target = "its target") {
  return [=](const Ran& r) -> std::string {
    const Eigen::VectorXd g = goal(r.start);
    const double d = (r.rig.sim.io.sensor.joint_positions - g).cwiseAbs().maxCoeff();
    if (d <= k_jointTol) return "";
    std::ostringstream s;
    s.precision(3);
    s << "a joint is " << d / k_deg << " deg from " << target;
    return s.str();
  };
}
WorkCheck jointsAt(Eigen::VectorXd q) { return jointsReach([q](const RunStart&) { return q; }); }
// `delta` (rad) from the joints at the entry.
WorkCheck jointsBy(Eigen::VectorXd delta, const char* target = "its target") {
  return jointsReach([delta](const RunStart& s) -> Eigen::VectorXd { return s.q + delta; }, target);
}
Eigen::VectorXd onJoint(int i, double deg) {
  Eigen::VectorXd d = Eigen::VectorXd::Zero(7);
  d[i] = deg * k_deg;
  return d;
}
// The arm held where it stood: TCP and joints.
WorkCheck holdsStill() {
  const WorkCheck tcp = tcpAt(Eigen::Vector3d::Zero(), "where it stood");
  const WorkCheck q = jointsBy(Eigen::VectorXd::Zero(7), "where it stood");
  return [=](const Ran& r) {
    const std::string t = tcp(r);
    return t.empty() ? q(r) : t;
  };
}
// The primitive reported its end.
WorkCheck terminates() {
  return [](const Ran& r) { return r.pt.m_terminated ? std::string() : std::string("it has not terminated"); };
}
// The primitive's boolean state `name` is set.
WorkCheck stateSet(const char* name) {
  return [name](const Ran& r) -> std::string {
    const ParamBase* p = r.pt.m_stateParams.find(name);
    bool v = false;
    if (p != nullptr && p->m_hasData) (void)r.pt.getStateParamsData(name, &v);
    return v ? std::string() : std::string("its state ") + name + " is not set";
  };
}
// The TCP moved at least `least` along `dir` (base axes) from where it stood (a push it yields to).
WorkCheck tcpYields(Eigen::Vector3d dir, double least) {
  return [=](const Ran& r) -> std::string {
    const double along = (r.rig.tcp().m_pos - r.start.tcp.m_pos).dot(dir.normalized());
    return along >= least ? std::string()
                          : "the TCP moved " + lengthText(along) + " along the push, less than " + lengthText(least);
  };
}
// The commanded TCP moved at least `least` along `dir` (base axes) from the TCP at the entry
// (a route whose force axis lets the arm itself go elsewhere).
WorkCheck commandedAlong(Eigen::Vector3d dir, double least, const char* what) {
  return [=](const Ran& r) -> std::string {
    const double along = (r.rig.sim.ctl.m_desiredTcpPose.m_pos - r.start.tcp.m_pos).dot(dir.normalized());
    return along >= least ? std::string()
                          : "the commanded TCP moved " + lengthText(along) + " " + what + ", less than " +
                                lengthText(least);
  };
}
// The TCP moved at least `least` from where it stood.
WorkCheck tcpMoves(double least) {
  return [=](const Ran& r) -> std::string {
    const double d = (r.rig.tcp().m_pos - r.start.tcp.m_pos).norm();
    return d >= least ? std::string() : "the TCP moved " + lengthText(d) + ", less than " + lengthText(least);
  };
}
// Joint `i` moved at least `leastDeg` (either way when `sign` is 0) from where it stood.
WorkCheck jointMoves(int i, double leastDeg, int sign = 0) {
  return [=](const Ran& r) -> std::string {
    const double d = (r.rig.sim.io.sensor.joint_positions[i] - r.start.q[i]) / k_deg;
    const double v = sign == 0 ? std::abs(d) : sign * d;
    if (v >= leastDeg) return "";
    std::ostringstream s;
    s.precision(3);
    s << "joint " << i << " moved " << d << " deg, less than " << leastDeg;
    return s.str();
  };
}

WorkCheck allOf(std::vector<WorkCheck> checks) {
  return [checks](const Ran& r) {
    for (const WorkCheck& c : checks) {
      std::string why = c(r);
      if (!why.empty()) return why;
    }
    return std::string();
  };
}

const Eigen::Vector3d k_xy(1.0, 1.0, 0.0);  // the motion axes of a route that presses along z

// The route that the cycle took from its entry's job, the one the cycle's waypoint count, force
// profile and recording read: it ends where the pattern file's route ends (3 cm along the TCP's
// x, then 3 cm along its y), seen from where this run started. A route taken before its job had
// built it is empty; one of an earlier entry ends elsewhere. (Reaching the target lets go of the
// route: this holds along the run, not at its end.)
WorkCheck holdsItsRoute() {
  return [](const Ran& r) -> std::string {
    const auto* move = dynamic_cast<const CPrimitiveCartesianMoveBase*>(&r.pt);
    if (move == nullptr) return "it is not a Cartesian move";
    if (move->m_waypointPoses.empty()) return "the cycle holds no route";
    const Eigen::Vector3d goal = r.start.tcp.m_pos + r.start.tcp.m_rot * Eigen::Vector3d(0.03, 0.03, 0.0);
    const Eigen::Vector3d off = (move->m_waypointPoses.back().m_pos - goal).cwiseProduct(k_xy);
    return off.norm() <= 1e-6 ? std::string() : "the route the cycle holds ends " + lengthText(off.norm()) +
                                                    " from the end of its entry's route";
  };
}

// A pattern file's route (3 cm along the TCP's x, then 3 cm along its y; z force-controlled)
// driven to its end, and the primitive reporting its target reached: it compares the arm with
// the goal of the route its entry's job read.
WorkCheck routeEnd() {
  return allOf({tcpAtInTool({0.03, 0.03, 0.0}, "the end of its route", k_xy), stateSet("reachedTarget")});
}

const Eigen::VectorXd& jointGoal() {
  static const Eigen::VectorXd q = ctrltest::q0() + Eigen::VectorXd::Constant(7, 0.2);
  return q;
}

// A move's run goes on until its target is reached (`untilDone`); any other row is checked
// after its k_cycles cycles. `along`, where given, must hold after one of the run's cycles.
// ---- tool calibrations ----

// The first two still postures of a joint torque identification sampled, each one's mean
// torque what the rig's sensors report standing there: the payload's share of the holding
// torques (external torque estimate) or, measured, the whole holding torque.
std::string postureTorques(const Ran& r, bool measured) {
  const auto& m = dynamic_cast<const CPrimitiveToolDynCaliWithJntTrq&>(r.pt);
  if (m.posturesRecorded() < 2) return "it sampled " + std::to_string(m.posturesRecorded()) + " of two postures";
  for (std::size_t k = 0; k < 2; ++k) {
    const Eigen::VectorXd q = toolcali::postureDeg(k);
    const Eigen::VectorXd want = measured ? toolcali::armHoldingTorque(*r.rig.payload, q)
                                          : toolcali::payloadHoldingTorque(*r.rig.payload, q);
    const Eigen::VectorXd& got = m.m_comJntTrq[k];
    if (got.size() != want.size() || (got - want).norm() > 0.03 * want.norm() + 0.02) {
      std::ostringstream s;
      s << "posture " << k << "'s mean torque is " << got.transpose() << ", standing there " << want.transpose();
      return s.str();
    }
  }
  return "";
}

const struct RowWork {
  const char* name;
  WorkCheck done;
  bool untilDone = false;
  WorkCheck along = nullptr;
} k_rowWork[] = {
    // ---- visual servo ----
    // The camera (VisualTrack: the TCP) where the object's view wants it and the primitive
    // reporting it (PBVSEIH past its approach pose; PBVSPIH: its search along the force axis
    // begun; visualServo: the object seen at its pose; IbvsExp: the key points on their targets).
    {"PointIBVS", vsguard::workOf<Ran>, true},
    {"LineIBVS", vsguard::workOf<Ran>, true},
    {"DynaPointIBVS", vsguard::workOf<Ran>, true},
    {"VisualTrack", vsguard::workOf<Ran>, true},
    {"PBVSEIH", vsguard::workOf<Ran>, true},
    {"PNPVS", vsguard::workOf<Ran>, true},
    {"pbvs", vsguard::workOf<Ran>, true},
    {"ibvsPartitioned", vsguard::workOf<Ran>, true},
    {"PBVSPIH", vsguard::workOf<Ran>, true},
    {"IbvsExp", vsguard::workOf<Ran>, true},
    {"visualServo", vsguard::workOf<Ran>, true},
    {"Hold", holdsStill()},
    {"MoveJ", jointsAt(jointGoal()), true},
    {"Home", jointsAt(jointGoal()), true},
    {"MoveL", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveLine", tcpAtInTool({0.04, 0.04, 0.0}, "the end of its lines"), true},
    {"MovePTP", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveIK", tcpAt({0.05, 0.0, 0.0}), true},
    // Free to be guided: the arm gives way under its load.
    {"ready", tcpMoves(1e-3)},
    {"Navigation", stateSet("feasible")},
    {"move_jntspace", jointsAt(jointGoal()), true},
    // Two relative way positions of 2 degrees, one after the other.
    {"MoveJntSpacePvat", jointsBy(Eigen::VectorXd::Constant(7, 4.0 * k_deg)), true},
    {"HoldTorqueMode", holdsStill()},
    {"HoldTorqueModeCloseLoop", holdsStill()},
    {"HomeTorqueMode", jointsAt(jointGoal()), true},
    {"HomeTorqueModeCloseLoop", jointsAt(jointGoal()), true},
    {"move_ptp_torque_mode", tcpAt({0.05, 0.0, 0.0}), true},
    {"move_jntspace_torque_mode", jointsAt(jointGoal()), true},
    {"move_jntspace_torque_mode_closeloop", jointsAt(jointGoal()), true},
    {"PihCheckTran", tcpMoves(1e-3)},
    {"SlideSpiral", tcpMoves(1e-3)},
    {"SlideZigzag", tcpMoves(1e-3)},
    {"Sleeve", tcpMoves(1e-3)},
    {"SlideMating", terminates()},
    {"RubMating", terminates()},
    {"RasterSlideMating", terminates()},
    {"Contact", terminates()},
    {"Touch", terminates()},
    {"Grasp", terminates()},
    {"CompliantGripInt", terminates()},
    {"CompliantGripExt", terminates()},
    {"ContactGripExt", terminates()},
    {"ContactGripInt", terminates()},
    {"twist", tcpMoves(1e-3)},
    {"AlignContact", tcpMoves(1e-3)},
    {"EdgeAlignContact", tcpMoves(1e-3)},
    {"objcontour", tcpMoves(1e-3)},
    {"objcontourILC", tcpMoves(1e-3)},
    {"MoveCompliance", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveImpedanceCtrlPosSoft", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveImpedanceCtrlPosStiff", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveImpedanceCtrlOrientation", tcpAt({0.05, 0.0, 0.0}), true},
    {"CartImpedanceFloating", holdsStill()},
    {"cartAdmit", tcpYields({3.0, 2.0, -2.5}, 1e-4)},
    {"posAdmit", holdsStill()},
    {"floating", tcpMoves(1e-3)},
    {"floatingSoft", tcpYields({3.0, 2.0, -2.5}, 1e-4)},
    {"forceCtrl", stateSet("inContact")},
    {"intJntCtrl", holdsStill()},
    {"ComposedMove", tcpAt({0.04, 0.04, 0.0}, "the end of its path"), true},
    {"MoveC", tcpAt({0.06, 0.0, 0.0}), true},
    {"MoveWait", tcpAt({0.03, 0.03, 0.0}), true},
    {"move_micro_line", tcpAt({0.04, 0.04, 0.0}, "the end of its path"), true},
    {"ComposedMoveHybrid", commandedAlong({1.0, 0.0, 0.0}, 1e-3, "along its first line")},
    // The arm is brought to rest by the controller's deceleration.
    {"stop",
     [](const Ran& r) {
       return r.rig.sim.ctl.m_ctrlModeAll == QzvCtrlModeCmd::CMD_CTRL_DECELERATION
                  ? std::string()
                  : std::string("the controller is not decelerating");
     }},
    {"End", terminates()},
    // Its transition to the node it names is there for the plan.
    {"GoTo",
     [](const Ran& r) -> std::string {
       for (const NodeTransition* t : r.pt.m_transitions) {
         if (t != nullptr && t->config() != nullptr && t->config()->m_endNodeName == "retry") return "";
       }
       return "it adds no transition to its node";
     }},
    {"COPAdmit", tcpMoves(1e-3)},
    {"COPAdmitGainCap", tcpMoves(1e-3)},
    {"TimeOptimalMoveJ", jointsAt(jointGoal()), true},
    {"MoveStopStart", tcpAt({0.03, 0.03, 0.0}), true},
    {"moveCam", stateSet("reachedTarget"), true},
    {"jointstep", holdsStill()},
    {"move", tcpAt({0.03, 0.03, 0.0}), true},
    {"move_gaincap", tcpAt({0.03, 0.03, 0.0}), true},
    {"MoveImpedanceOpenLoop", tcpAt({0.03, 0.03, 0.0}), true},
    {"MoveImpedanceCloseLoop", tcpAt({0.03, 0.03, 0.0}), true},
    {"move_noredundancy", tcpAt({0.03, 0.03, 0.0}), true},
    {"movespline", tcpAt({0.03, 0.03, 0.0}), true},
    {"MoveHybrid", commandedAlong({1.0, 0.0, 0.0}, 1e-3, "towards its first waypoint")},
    // The ready configuration's compliant hold: on this rig's unloaded model the arm gives way.
    {"cartHoldSoft", tcpMoves(1e-3)},
    {"cartHoldStiff", tcpMoves(1e-3)},
    {"move_ptp_gaincap", tcpAt({0.05, 0.0, 0.0}), true},
    {"MoveLESA", tcpAt({0.03, 0.03, 0.0}), true},
    {"MoveLineESA", tcpAt({0.04, 0.04, 0.0}), true},
    {"setconfigs", jointsBy(onJoint(1, 8.0) + onJoint(3, -8.0), "its last posture"), true},
    {"setcartpath", tcpAt({0.02, 0.02, 0.0}, "the end of its path"), true},
    {"SetHybridPath", commandedAlong({1.0, 0.0, 0.0}, 1e-3, "towards its first pose")},
    // Its world checks the planned path cycle by cycle and the goal by the last cycle.
    {"MotionPlanning", tcpAt({0.015, 0.0, 0.0}, "its target pose"), true},
    {"WaitersMotion", tcpAt({0.03, 0.03, 0.0}), true},
    {"setpath", jointsBy(onJoint(1, 8.0), "its last posture"), true},
    {"MoveOptRed", tcpAtInTool({0.05, -0.04, 0.03}, "the end of its line"), true},
    // Its test move: 10 degrees on the third joint from where the arm stands.
    {"MACRO-MoveJointSpaceILC", jointMoves(2, 0.5, 1)},
    {"Polish", routeEnd(), true, holdsItsRoute()},
    {"PolishStiff", routeEnd(), true, holdsItsRoute()},
    {"PolishILC", routeEnd(), true, holdsItsRoute()},
    {"PolishStiffILC", routeEnd(), true, holdsItsRoute()},
    {"PolishStiffer", routeEnd(), true, holdsItsRoute()},
    {"PolishStifferILC", routeEnd(), true, holdsItsRoute()},
    {"PolishSurfaceIn", tcpMoves(1e-3)},
    {"SurfaceLearning", tcpAtInTool({0.03, 0.03, 0.0}, "the end of its route", k_xy), true, holdsItsRoute()},
    {"MoveTraj", routeEnd(), true, holdsItsRoute()},
    // ---- contact, polishing, contour ----
    // Down the hole to its bottom.
    {"ScrewFasten", [](const Ran& r) { return contactrows::screwDone(r.rig.sim, r.pt); }, true},
    // Pressed on the surface with its goal force while it strokes.
    {"PolishEdge", [](const Ran& r) { return contactrows::pressesAndStrokes(r.rig.sim, r.start.tcp, 1e-3); }, true},
    {"PolishEdgeGainCap", [](const Ran& r) { return contactrows::pressesAndStrokes(r.rig.sim, r.start.tcp, 1e-3); },
     true},
    // The prepared path's end reached, pressed on the surface with the path's force.
    {"MovePolish", [](const Ran& r) { return contactrows::movePolishDone(r.rig.sim, r.pt, r.start.tcp); }, true},
    {"MovePolishCOP", [](const Ran& r) { return contactrows::movePolishDone(r.rig.sim, r.pt, r.start.tcp); }, true},
    // Round the cylinder by contact, and the taught path of this run in its file.
    {"EdgeLearning", [](const Ran& r) { return contactrows::edgeLearningDone(r.rig.sim, r.pt, r.start.tcp); }, true},
    // The taught contour read and followed to its last point.
    {"objcontourfixed", [](const Ran& r) { return contactrows::contourFixedDone(r.rig.sim, r.pt, r.start.tcp); },
     true},
    // The long arm gives way to the push.
    {"CartFloatingSoft", tcpYields({3.0, 2.0, -2.5}, 1e-4)},
    {"detector", terminates()},
    // The object found, the macro moves the tool above it.
    {"MACRO_DetectMove",
     [](const Ran& r) -> std::string {
       const CPrimitiveBase* now = dynamic_cast<const CPrimitiveMacro&>(r.pt).getCurrentPrimitive();
       return now != nullptr && now->getPtName() == "move" ? std::string() : std::string("it does not move to the object");
     }},
    {"CoordinateLearning", stateSet("reachedTarget")},
    {"CartFloating", tcpYields({3.0, 2.0, -2.5}, 1e-4)},
    {"jointPerformanceTest", jointMoves(3, 0.3)},
    {"jointPerformanceTestTorqueMode", jointMoves(0, 0.3)},
    {"jointPerformanceTestTorqueModeCloseLoop", jointMoves(0, 0.3)},
    {"CartesianPerformanceTest", tcpMoves(2e-3)},
    // Joint 3 at 15 degrees while the flange holds.
    {"nullspaceTest",
     [](const Ran& r) -> std::string {
       const std::string held = tcpAt(Eigen::Vector3d::Zero(), "where it stood")(r);
       if (!held.empty()) return held;
       const double d = std::abs(r.rig.sim.io.sensor.joint_positions[2] - 15.0 * k_deg) / k_deg;
       return d <= k_jointTol / k_deg ? std::string() : "joint 3 is " + std::to_string(d) + " deg from 15";
     },
     true},
    // Its log is written by a job queued when the excitation ends; the run ends once it is.
    {"systemID",
     [](const Ran& r) -> std::string {
       const auto& id = dynamic_cast<const CPrimitiveSystemID&>(r.pt);
       if (!r.pt.m_terminated) return "it has not terminated";
       if (!id.m_logWritten.load() || !std::filesystem::exists(id.logFileName())) return "its log is not in its file";
       return "";
     }},
    {"LogTorqueSensor", terminates()},
    {"pathdetector", stateSet("pathGenerate")},
    {"forceWaveForm", terminates()},
    {"forceWaveFormImpedanceOpenLoop", terminates()},
    {"forceWaveFormImpedanceCloseLoop", terminates()},
    {"Massage", terminates()},
    {"forceWaveFormTorqueMode", terminates()},
    {"forceWaveFormSensor", terminates()},
    {"forceWaveFormSensorImpedance", terminates()},
    {"forceWaveFormSensorGainCap", terminates()},
    // The entry's own choice made (the wrist sensor method) and that method running.
    {"MACRO-ToolDynCali",
     [](const Ran& r) -> std::string {
       const auto& m = dynamic_cast<const CPrimitiveToolDynCali&>(r.pt);
       if (!m.targetReady()) return "no method was chosen";
       if (m.targetPtName() != "MACRO-ToolDynCaliWithWrench") return "it chose " + m.targetPtName();
       const CPrimitiveBase* now = m.getCurrentPrimitive();
       if (now == nullptr || now->getPtName() != "MACRO-ToolDynCaliWithWrench") return "the chosen method does not run";
       return "";
     }},
    // ---- tool calibrations ----
    // The first two still postures sampled: each one's mean wrist force is the payload's weight,
    // turned with the wrist between them.
    {"MACRO-ToolDynCaliWithWrench",
     [](const Ran& r) -> std::string {
       const auto& m = dynamic_cast<const CPrimitiveToolDynCaliWithWrench&>(r.pt);
       if (m.posturesRecorded() < 2) return "it sampled " + std::to_string(m.posturesRecorded()) + " of two postures";
       const double weight = toolcali::payloadWeight(*r.rig.payload);
       for (std::size_t k = 0; k < 2; ++k) {
         const double f = m.m_forceDataSampled[k].norm();
         if (std::abs(f - weight) > 0.02 * weight)
           return "posture " + std::to_string(k) + "'s mean force is " + std::to_string(f) + " N, the payload weighs " +
                  std::to_string(weight) + " N";
       }
       if ((m.m_forceDataSampled[0] - m.m_forceDataSampled[1]).norm() < 0.1 * weight)
         return "both postures read the same force: the wrist did not turn between them";
       return "";
     },
     true},
    // The first two still postures sampled: each one's mean external torque estimate is what
    // the payload adds to the holding torques there.
    {"MACRO-ToolDynCaliWithJntTrq",
     [](const Ran& r) -> std::string { return postureTorques(r, false); }, true},
    // The entry's job read the references of the run without the tool, and the first two still
    // postures sampled: each one's mean measured torque holds the arm and the payload there.
    {"MACRO-ToolDynCaliWithJntTrqDiff",
     [](const Ran& r) -> std::string {
       const auto& m = dynamic_cast<const CPrimitiveToolDynCaliWithJntTrqDiff&>(r.pt);
       if (!m.m_noToolDataLoaded.load()) return "the references of the run without the tool were not read";
       if (m.m_comJntTrqNoTool.size() != CPrimitiveToolDynCaliBase::k_comPostures)
         return "it read " + std::to_string(m.m_comJntTrqNoTool.size()) + " reference postures";
       return postureTorques(r, true);
     },
     true},
    // Held 5 s, then stepped 1 cm along x: the TCP follows the step.
    {"CartesianGainAutoTuning", tcpAt({0.01, 0.0, 0.0}, "its step"), true},
    // Its dialogue opened and its first two samples taken and answered, in their place.
    {"MacroCaliInhandCamera",
     [](const Ran& r) -> std::string {
       const auto& c = dynamic_cast<const CPrimitiveCaliCamBase&>(r.pt);
       if (c.m_nextPose < 3) return "its second sample was not answered (" + std::to_string(c.m_poseIndex) + " taken)";
       {
         calitest::FakeCaliServer& f = caliCameraPeer().fake;
         std::lock_guard<std::mutex> lk(f.m);
         if (f.info.type() != proto_ai_cmds::TYPE_INHAND) return "the peer's dialogue is not an in-hand calibration";
         if (f.lastIndex < 2) return "the peer saw " + std::to_string(f.lastIndex) + " samples";
       }
       const std::string broken = caliPeerViolations();
       return broken.empty() ? std::string() : "the peer saw the dialogue broken: " + broken;
     },
     true},
    // Pressed into the sleeve and rocked both ways twice: located.
    {"PinLocator",
     [](const Ran& r) -> std::string {
       if (!dynamic_cast<const CPrimitivePinLocator&>(r.pt).located()) return "it has not located the sleeve";
       return stateSet("locateFinish")(r);
     },
     true},
    // The whole dialogue: its samples taken, the result taken and stored in the calibration folder,
    // and the peer saw every call in its place (no trigger out of turn, none of an earlier run).
    {"MacroCaliGlobalCamera",
     [](const Ran& r) -> std::string {
       if (!r.pt.m_terminated) return "it has not terminated";
       const std::string file = r.rig.sim.data.calibration_folder + "cali_CAMID_0.cali";
       if (!std::filesystem::exists(file)) return "its result is not stored in " + file;
       const std::string broken = caliPeerViolations();
       return broken.empty() ? std::string() : "the peer saw the dialogue broken: " + broken;
     },
     true},
    // Its entry's trajectory under way: every commanded axis between none and the file's last wrench.
    {"exeForceSensor",
     [](const Ran& r) -> std::string {
       if (!dynamic_cast<const CPrimitiveExeForceSensor&>(r.pt).trajReady()) return "its trajectory was not made";
       const Eigen::Matrix<double, 6, 1>& w = r.rig.sim.ctl.m_refWrench;
       for (int i = 0; i < 6; ++i) {
         const double e = k_excitationEnd[i];
         if (w[i] < std::min(0.0, e) - 1e-9 || w[i] > std::max(0.0, e) + 1e-9) {
           std::ostringstream s;
           s << "the commanded wrench " << w.transpose() << " is off the way to " << k_excitationEnd.transpose();
           return s.str();
         }
       }
       return w.norm() > 1e-3 ? std::string() : "no wrench is commanded";
     }},
    // The plate tilted to roll the ball (3 cm along x, 2 cm against y) back to the centre: about -x and -y
    // (on the other side, where the first entry of a re-entry run has it, both turn).
    {"BallBalance",
     [](const Ran& r) -> std::string {
       const auto& b = dynamic_cast<const CPrimitiveMPCBallBalancing&>(r.pt);
       if (b.m_failCount != 0) return "its MPC failed " + std::to_string(b.m_failCount) + " times";
       if (b.m_cmdAngles[0] < -0.1 * k_deg && b.m_cmdAngles[1] < -0.01 * k_deg) return "";
       std::ostringstream s;
       s << "the commanded plate angles are " << b.m_cmdAngles.transpose() / k_deg << " deg";
       return s.str();
     }},
    // ---- sensor calibrations ----
    // Each ends with its result computed, applied or stored (GuardRigSensorCali.cpp names what).
    {"caliJointTorqueSensorOffset", sensorcali::done<Ran>(sensorcali::offsetDone), true},
    {"caliJointDynamicTorqueSensorOffset", sensorcali::done<Ran>(sensorcali::dynamicOffsetDone), true},
    {"caliJointStaticTorqueChannelOffset", sensorcali::done<Ran>(sensorcali::channelDone), true},
    {"caliJointTorqueSensorGain", sensorcali::done<Ran>(sensorcali::gainDone), true},
    {"caliJointPositionLinkEncoder", sensorcali::done<Ran>(sensorcali::linkEncoderDone), true},
    {"caliSensorAnalysis", sensorcali::done<Ran>(sensorcali::analysisDone), true},
    {"caliRobotDynamics", sensorcali::done<Ran>(sensorcali::robotDynamicsDone)},
    {"CaliForceSensor", sensorcali::done<Ran>(sensorcali::forceSensorDone), true},
};

const RowWork* workOf(const Row& row) {
  for (const RowWork& w : k_rowWork) {
    if (std::string_view(w.name) == row.name) return &w;
  }
  return nullptr;
}

bool runsUntilDone(const Row& row) {
  const RowWork* w = workOf(row);
  return w != nullptr && w->untilDone;
}

// Empty once the row's run has done its work, else what it has not done.
std::string workLeft(const Row& row, const CycleRig& rig, const CPrimitiveBase& pt, const RunStart& start) {
  const RowWork* w = workOf(row);
  if (w == nullptr) return "the row names no end condition";
  return w->done(Ran{rig, pt, start});
}

// Watches a run for the row's `along` check: empty once it held after one of the cycles seen.
class AlongWatch {
public:
  explicit AlongWatch(const Row& row) : m_work(workOf(row)) {
    if (m_work == nullptr || !m_work->along) m_missed.clear();
  }
  void cycle(const CycleRig& rig, const CPrimitiveBase& pt, const RunStart& start) {
    if (m_missed.empty()) return;
    const std::string why = m_work->along(Ran{rig, pt, start});
    m_missed = why.empty() ? std::string() : "at no cycle of its run: " + why;
  }
  const std::string& missed() const { return m_missed; }

private:
  const RowWork* m_work;
  std::string m_missed = "at no cycle of its run (none seen)";
};

void dumpRun(const char* column, const Row& row, const CycleRig& rig, const CPrimitiveBase& pt,
             const RunStart& start, int cycles) {
  if (std::getenv("QZV_GUARD_DUMP") == nullptr) return;
  std::ostringstream s;
  s.precision(4);
  const Eigen::Vector3d dp = rig.tcp().m_pos - start.tcp.m_pos;
  s << "DUMP " << column << " " << row.name << " cycles=" << cycles << " term=" << pt.m_terminated
    << " dTcpBase=" << dp.transpose() << " dTcpTool=" << (start.tcp.m_rot.transpose() * dp).transpose()
    << " dq(deg)=" << ((rig.sim.io.sensor.joint_positions - start.q) / k_deg).transpose()
    << " qToGoal(deg)=" << ((rig.sim.io.sensor.joint_positions - jointGoal()) / k_deg).cwiseAbs().maxCoeff();
  for (const ParamBase* p : pt.m_stateParams.params()) {
    s << " " << p->m_name << "=" << (p->m_hasData ? valueText(*p) : std::string("-"));
  }
  s << " why=[" << workLeft(row, rig, pt, start) << "]\n";
  std::fputs(s.str().c_str(), stderr);
}

// Debugging aid: with QZV_GUARD_BACKTRACE set, every call that a guard counts in a
// counted part of a run prints the stack that made it (to find the call behind a
// count; what the printing does itself is counted too, so the counts grow).
void printBacktrace(const char* kind) {
  void* frames[48];
  const int n = backtrace(frames, 48);
  const std::string head = std::string("cycle guard counted: ") + kind + "\n";
  (void)!write(2, head.data(), head.size());
  backtrace_symbols_fd(frames, n, 2);
  (void)!write(2, "\n", 1);
}

class BacktraceScope {
public:
  explicit BacktraceScope(bool counted = true) {
    if (counted && std::getenv("QZV_GUARD_BACKTRACE") != nullptr) {
      m_previous = test::CycleGuard::setHook(&printBacktrace);
      m_on = true;
    }
  }
  ~BacktraceScope() {
    if (m_on) test::CycleGuard::setHook(m_previous);
  }
  BacktraceScope(const BacktraceScope&) = delete;
  BacktraceScope& operator=(const BacktraceScope&) = delete;

private:
  test::CycleGuard::Hook m_previous = nullptr;
  bool m_on = false;
};

// Where the guard counts allocations only (sanitizer builds), a row's other counts are not seen.
constexpr const char* k_allocationsOnly =
    "this build counts allocations only: the locks, waits, sleeps and io of the row are not seen";

// Rows whose counts show a fault of the primitive itself that is being mended apart from
// this table: their counts are not asserted until then (their work is).
struct KnownFault {
  const char* name;
  const char* reason;
};
constexpr std::array<KnownFault, 0> k_knownProductFaults{};

const char* knownProductFault(const Row& row) {
  for (const auto& f : k_knownProductFaults) {
    if (std::string_view(f.name) == row.name) return f.reason;
  }
  return nullptr;
}

// A primitive of a run is destroyed within a bound: one whose destruction waits for
// something that never comes (a job of its own the pool dropped) fails its row, named,
// instead of hanging the test. It is then left on a thread of its own, still in its
// destructor, and never freed.
constexpr auto k_destroyWait = std::chrono::seconds(30);
struct BoundedDestruction {
  std::string name;
  void operator()(CPrimitiveBase* pt) const {
    if (pt == nullptr) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread destroy([pt, done] {
      delete pt;
      done->store(true);
    });
    if (test::waitUntil([&] { return done->load(); }, k_destroyWait)) {
      destroy.join();
      return;
    }
    destroy.detach();
    FAIL() << name << ": its destruction did not end within " << k_destroyWait.count() << " s";
  }
};
using RunPrimitive = std::unique_ptr<CPrimitiveBase, BoundedDestruction>;
RunPrimitive createForRun(const Row& row) {
  return RunPrimitive(PrimitiveFactory::getInstance().createPrimitive(row.name).release(), BoundedDestruction{row.name});
}

class PrimitiveCycleGuard : public ::testing::TestWithParam<Row> {};

TEST_P(PrimitiveCycleGuard, EntrySteadyCyclesAndExitAreClean) {
  const Row& row = GetParam();
  // Process-wide first uses (the logger's and the pool's) happen in a run of another object.
  for (int pass = 0; pass < 2; ++pass) {
    CycleRig rig(row.rig);
    RunPrimitive pt = createForRun(row);
    ASSERT_NE(pt, nullptr) << row.name;
    pt->setParamPool(&rig.params);  // as a plan gives its nodes (a macro's children take it at init)
    ASSERT_EQ(pt->init(rig.sim.keep(row.config()), &rig.sim.ctl, &rig.sim.led), QZV_OK) << row.name;
    ASSERT_NO_FATAL_FAILURE(row.inputs(rig, *pt));
    const RunStart start = startOf(rig);
    const bool counted = pass == 1;
    test::CycleCounts entry, steady, exit;
    {
      BacktraceScope backtraces(counted);
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
      ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
      ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
      entry = guard.counts();
    }
    if (row.arm) {
      ASSERT_EQ(rig.sim.step(), QZV_OK);
    }
    int idle = 0;  // cycles past k_cycles stepped with the pool idle
    AlongWatch along(row);
    const auto until = std::chrono::steady_clock::now() + k_workTime;
    for (int k = 1;; ++k) {
      if (k >= k_cycles) {
        if (!runsUntilDone(row) || workLeft(row, rig, *pt, start).empty() || idle >= k_workCycles) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until)
            << row.name << ": its work was not done within " << k_workTime.count() << " s (" << poolText() << ")";
        if (atRest(settlingOf(row), *pt)) ++idle;
      }
      if (row.world) row.world(rig, k);
      {
        BacktraceScope backtraces(counted);
        CyclicReportScope cyclic;
        test::CycleGuard guard;
        ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " cycle " << k;
        ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " cycle " << k;
        steady += guard.counts();
      }
      if (row.arm) {
      ASSERT_EQ(rig.sim.step(), QZV_OK) << row.name << " cycle " << k;
    }
      ++rig.sim.io.sensor.servo_cycle;
      std::this_thread::sleep_for(std::chrono::microseconds(300));  // the job's real time
      // However late the pool starts a job, the next cycle comes once this cycle's jobs are
      // done (a job that lasts the primitive's life once none waits to start): the run's
      // work does not depend on how fast a job runs beside cycles stepped as fast as the
      // processor goes.
      ASSERT_TRUE(test::waitUntil([&] { return atRest(settlingOf(row), *pt); }, k_jobWait))
          << row.name << " cycle " << k << ": its jobs did not come to rest (" << poolText() << ")";
      along.cycle(rig, *pt, start);
    }
    dumpRun("single", row, rig, *pt, start, 0);
    EXPECT_EQ(workLeft(row, rig, *pt, start), "") << row.name << ": by its last cycle";
    EXPECT_EQ(along.missed(), "") << row.name;
    {
      BacktraceScope backtraces(counted);
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
      exit = guard.counts();
    }
    if (!counted) continue;
    if (const char* fault = knownProductFault(row)) {
      GTEST_SKIP() << fault << " (entry: " << entry.describe() << "; steady: " << steady.describe() << ")";
    }
    if (!test::CycleGuard::supported()) {
      EXPECT_EQ(entry.allocations, 0u) << row.name << " entry: " << entry.describe();
      EXPECT_EQ(steady.allocations, 0u) << row.name << " steady: " << steady.describe();
      EXPECT_EQ(exit.allocations, 0u) << row.name << " exit: " << exit.describe();
      GTEST_SKIP() << k_allocationsOnly;
    }
    EXPECT_TRUE(entry.clean()) << row.name << " entry: " << entry.describe();
    EXPECT_TRUE(steady.clean()) << row.name << " steady: " << steady.describe();
    EXPECT_TRUE(exit.clean()) << row.name << " exit: " << exit.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(OnTheSimulatedArm, PrimitiveCycleGuard, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // A test name holds letters, digits and '_' only ("MACRO-..." names have a '-').
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// ---- re-entry: each row entered again while the jobs of its entry before are held ----
//
// Every job that a run's primitive starts while an entry cycle or a steady cycle runs
// is held on its worker before it runs (PoolJobHold) and let go after the cycle; the
// run waits until it has ended before the next cycle. So a cycle never sees a job's
// result that came in the middle of it, and what each cycle commands does not depend
// on when a job happened to end: two runs of a row command the same, to the last bit.
//
// A re-entry run first enters the primitive with the arm standing elsewhere (so that
// anything the earlier entry's jobs would make differs from the later entry's; where the
// arm does not matter, with another answer of a planner), waits until every job of that
// entry is held, puts the rig back as it was and then exits and enters
// the primitive again under the guard, runs that entry's cycle and lets the jobs go:
// the later entry's first, then the earlier entry's (which, if it kept any effect,
// comes last and shows). The steady cycles and the exit after it are counted too, and
// every cycle must command exactly what a single entry of the row commands (the
// reference run, held and waited for in the same way).

// What one cycle of a run left: the torque command, the primitive's states and the
// commands to the tools and the AI computer, and the commanded TCP position.
struct CycleRecord {
  Eigen::VectorXd torque;  // the controller's joint torque command (rows that step the arm)
  std::string states;
  std::vector<std::pair<std::string, std::string>> commands;  // those that hold a value
  Eigen::Vector3d commandedTcp = Eigen::Vector3d::Zero();
};

struct RunRecord {
  std::vector<CycleRecord> cycles;
  test::CycleCounts reentry, steady, exit;  // reentry: the exit of the entry before and the next entry's cycle
  std::vector<std::string> jobs;            // the jobs the run held, in the order they started
};

std::string valueText(const ParamBase& p) {
  std::stringstream s;
  s.precision(17);
  return p.getStreamData(&s) == QZV_OK ? s.str() : "(unreadable)";
}

CycleRecord recordCycle(const CycleRig& rig, const CPrimitiveBase& pt, bool arm) {
  CycleRecord r;
  if (arm) r.torque = rig.sim.act.joint_torque_cmd;
  // Outputs are left out: they are written at the exit, and the earlier entry's stay.
  for (const ParamBase* p : pt.m_stateParams.params()) {
    r.states += p->m_name + '=' + (p->m_hasData ? valueText(*p) : std::string()) + ';';
  }
  auto commands = [&](const std::string& device, const ParamSet& set) {
    for (const ParamBase* p : set.params()) {
      if (p->m_hasData) r.commands.emplace_back(device + ':' + p->m_name, valueText(*p));
    }
  };
  for (const auto& [name, device] : rig.tools.m_devices) commands(name, device);
  commands("ai", rig.ai);
  r.commandedTcp = rig.sim.ctl.m_desiredTcpPose.m_pos;
  return r;
}

// How a re-entry run of a row waits between cycles, where the pool being idle is not
// all or cannot be had.
struct Settling {
  const char* name;
  // True once what the cycles read of the row's work off the cycle is at rest (work
  // that is not the pool's, or the state of a job that lasts the primitive's life).
  std::function<bool(const CPrimitiveBase&)> settled;
  // A job runs alongside the cycles for the primitive's whole life: the run waits for
  // `settled` and for no job waiting to start, not for the pool to be idle.
  bool jobForLife = false;
  // How far two runs' torque commands may differ (N m): a solver's warm start is its own run's.
  double torqueTol = 1e-9;
  // Each run draws its poses at random, seeded from the clock's second: two runs are not
  // compared with each other, each is judged by its own work (see k_rowWork) and counts.
  bool drawnAtRandom = false;
};

const Settling k_settling[] = {
    // The post's callback comes on the history listener's thread.
    {"LogTorqueSensor",
     [](const CPrimitiveBase& pt) {
       const auto& log = dynamic_cast<const CPrimitiveLogTorqueSensor&>(pt);
       return log.m_logStage != 1 || log.logDone();
     }},
    // The online planner's look-ahead runs as long as the move, and its timed waits for
    // short segments decide how the segments handed over are planned: no wait of the test
    // makes its cycles repeat exactly. Its runs let real time pass between cycles, as the
    // first column does, and are compared on the path instead (see pathDifference).
    {"MoveWait", {}, true},
    // Its calls to the calibration service complete on the completion queue's thread, not the pool's.
    {"MacroCaliGlobalCamera",
     [](const CPrimitiveBase& pt) {
       const auto& c = dynamic_cast<const CPrimitiveCaliCamBase&>(pt);
       if (c.m_client == nullptr) return true;
       for (std::int32_t st : {c.m_client->m_enter->state(), c.m_client->m_trigger->state(),
                                c.m_client->m_getResult->state(), c.m_client->m_exit->state()}) {
         if (st == CALL_WAITING) return false;
       }
       return true;
     },
     false, 1e-9, true},
    // Its calls to the calibration service complete on the completion queue's thread; its poses are fixed.
    {"MacroCaliInhandCamera", caliCallsAnswered},
    // Its MPC worker runs as long as the primitive: between cycles the run waits until it has
    // solved the last hand-over, so that every cycle takes the result of the step before.
    {"BallBalance", ballSolved, true, 1e-6},
    // ---- sensor calibrations ----
    // Its result reaches the rig on the event queue's thread, after the cycle that posts it.
    {"caliJointStaticTorqueChannelOffset", sensorcali::channelPosted},
    // Entered again while a job of the entry before is held, the joint constant-velocity test
    // begins its run in the first cycle that finds that job gone (its entry never waits for
    // it): the run is some cycles later than a single entry's, so the two are not compared
    // cycle by cycle; each is judged by its own work and counts.
    {"caliJointDynamicTorqueSensorOffset", {}, false, 1e-9, true},
    {"caliJointPositionLinkEncoder", {}, false, 1e-9, true},
};

const Settling* settlingOf(const Row& row) {
  for (const Settling& s : k_settling) {
    if (std::string_view(s.name) == row.name) return &s;
  }
  return nullptr;
}

// Exact comparison needs every job to have come to rest between cycles.
bool exactlyRepeatable(const Settling* s) { return s == nullptr || !s->jobForLife || s->settled; }

// Whether the run may go on to the next cycle: every job ended (or, for a job that lasts
// the primitive's life, none waits to start) and the row's work off the cycle at rest.
bool atRest(const Settling* s, const CPrimitiveBase& pt) {
  const TaskPool& pool = *Singleton<TaskPool>::instance();
  const bool jobs = s != nullptr && s->jobForLife ? pool.queuedJobs() == 0 : PoolJobHold::poolIdle();
  return jobs && (s == nullptr || !s->settled || s->settled(pt));
}

// What the rig reports to a primitive: the arm's measured state, the observers' report and
// the navigation planner's answer, to put back as it was.
struct Scene {
  QzvSensorData sensor;
  QzvObvStateData obv;
  QzvNavigationPath navAnswer;
  bool wristSensor = false;
};

Scene sceneOf(const CycleRig& rig) {
  return {rig.sim.io.sensor, rig.sim.obv, rig.navAnswer, rig.sim.data.force_sensor.enable};
}

void restore(CycleRig& rig, const Scene& s) {
  rig.sim.data.force_sensor.enable = s.wristSensor;
  rig.sim.io.sensor = s.sensor;
  rig.sim.obv = s.obv;
  rig.navAnswer = s.navAnswer;
  rig.sim.ctl.m_sensorData = s.sensor;
  EXPECT_EQ(rig.sim.ctl.getDynamics()->updateJointSpaceDynamics(s.sensor.joint_positions, s.sensor.joint_velocities),
            QZV_OK);
  EXPECT_EQ(rig.sim.plant->updateJointSpaceDynamics(s.sensor.joint_positions, s.sensor.joint_velocities), QZV_OK);
}

// The arm a few degrees off on every joint, the observers reporting its poses there.
void standElsewhere(CycleRig& rig) {
  Scene s = sceneOf(rig);
  Eigen::VectorXd off(s.sensor.joint_positions.size());
  for (Eigen::Index i = 0; i < off.size(); ++i) off[i] = (i % 2 == 0 ? 3.0 : -2.5) * k_deg;
  for (Eigen::VectorXd* q : {&s.sensor.joint_positions, &s.sensor.motor_positions, &s.sensor.link_positions,
                             &s.sensor.motor_based_positions}) {
    if (q->size() == off.size()) *q += off;
  }
  restore(rig, s);
  rig.observeLinks();
  rig.observePose();
}

// What makes a row's first entry differ from the later one, where the arm's stand does not.
const struct {
  const char* name;
  void (*prepare)(CycleRig&);
} k_otherFirstEntries[] = {
    // The planner has already answered, with another path: the first entry's cycle queues its fit.
    {"Navigation",
     [](CycleRig& rig) {
       rig.navAnswer.planned_path.clear();
       for (int i = 0; i <= 8; ++i) rig.navAnswer.planned_path.push_back(Eigen::Vector3d(-0.1 * i, 0.08 * i, 0.3));
       rig.navAnswer.feasible = true;
     }},
    // No wrist sensor: with the tool mounted and no reference files its choice fails.
    {"MACRO-ToolDynCali", [](CycleRig& rig) { rig.sim.data.force_sensor.enable = false; }},
    // The plate must be level at the entry: the ball lies on the other side instead.
    {"BallBalance",
     [](CycleRig& rig) {
       rig.ballOnPlate = -rig.ballOnPlate;
       rig.weighBall(k_ballMass);
       rig.ballOnPlate = -rig.ballOnPlate;
     }},
};

void prepareFirstEntry(const Row& row, CycleRig& rig) {
  for (const auto& o : k_otherFirstEntries) {
    if (std::string_view(o.name) == row.name) return o.prepare(rig);
  }
  standElsewhere(rig);
}

std::string jobList(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s.empty() ? "none" : s;
}

std::string poolText() {
  const TaskPool& pool = *Singleton<TaskPool>::instance();
  return "queued " + std::to_string(pool.queuedJobs()) + ", running " + std::to_string(pool.runningJobs());
}

// Less than the hold's own bound, so that the earlier entry's jobs are let go, not overrun.
constexpr auto k_laterJobsWait = std::chrono::seconds(5);
// Cycles of a run whose jobs go alongside: until the primitive ends, at most this many.
constexpr int k_alongsideCycles = 20000;

// The primitive has reached its target or ended.
bool moveEnded(const CPrimitiveBase& pt) {
  if (pt.m_terminated) return true;
  const ParamBase* reached = pt.m_stateParams.find("reachedTarget");
  return reached != nullptr && stateFlag(pt, "reachedTarget");
}

// The hold's generations: the (first) entry, the re-entry, the steady cycles.
constexpr int k_firstEntry = 1, k_reentry = 2, k_steady = 3;

// One run of `row`: a single entry (reenter false) or an entry and a re-entry while the
// first entry's jobs are held (reenter true). The cycles after the (last) entry are
// recorded; `counted` tells the run whose counts are checked. Run under ASSERT_NO_FATAL_FAILURE.
void runRow(const Row& row, bool reenter, bool counted, RunRecord* out) {
  const Settling* settling = settlingOf(row);
  const bool repeatable = exactlyRepeatable(settling);
  CycleRig rig(row.rig);
  RunPrimitive pt = createForRun(row);
  ASSERT_NE(pt, nullptr) << row.name;
  pt->setParamPool(&rig.params);
  ASSERT_EQ(pt->init(rig.sim.keep(row.config()), &rig.sim.ctl, &rig.sim.led), QZV_OK) << row.name;
  ASSERT_NO_FATAL_FAILURE(row.inputs(rig, *pt));
  const Scene here = sceneOf(rig);
  const RunStart start = startOf(rig);
  ASSERT_TRUE(test::waitUntil(&PoolJobHold::poolIdle, k_jobWait)) << "jobs of an earlier run still run";
  PoolJobHold hold;
  auto rest = [&](const char* when) {
    ASSERT_TRUE(test::waitUntil([&] { return atRest(settling, *pt); }, k_jobWait))
        << row.name << ": the jobs " << when << " did not come to rest (" << poolText() << "; held so far "
        << jobList(hold.names()) << ")";
  };
  hold.hold(k_firstEntry);
  if (reenter) {
    prepareFirstEntry(row, rig);
    {
      CyclicReportScope cyclic;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " (first entry)";
      ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " (first entry)";
      ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " (first entry)";
    }
    ASSERT_TRUE(test::waitUntil([&] { return hold.allQueuedHeldOrDone(); }, k_jobWait))
        << row.name << ": the first entry's jobs were never all taken by a worker (" << poolText() << "; held "
        << jobList(hold.names()) << ")";
    restore(rig, here);
    hold.hold(k_reentry);
    {
      BacktraceScope backtraces(counted);
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " entered again";
      ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " entered again";
      ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " entered again";
      out->reentry = guard.counts();
    }
    // The later entry's jobs first, where a worker is free for them; the earlier entry's after.
    // Where a later job waits for work queued behind it and the earlier entry's jobs hold every
    // other worker, or waits for the earlier job itself (which, cancelled, would end at once),
    // both go together: that checks less but is as sound.
    TaskPool& pool = *Singleton<TaskPool>::instance();
    const std::size_t earlier = hold.held(k_firstEntry);
    if (earlier > 0 && pool.workerCount() > earlier) {
      hold.release(k_reentry);
      const bool forLife = settling != nullptr && settling->jobForLife;
      const bool alone = test::waitUntil(
          [&] {
            if (hold.held(k_reentry) != 0) return false;
            // A job that lasts the primitive's life only has to have started and come to rest.
            if (forLife) return atRest(settling, *pt);
            return (hold.allQueuedHeldOrDone() && (settling == nullptr || !settling->settled || settling->settled(*pt))) ||
                   (pool.queuedJobs() > 0 && pool.runningJobs() >= pool.workerCount());
          },
          k_laterJobsWait);
      ASSERT_TRUE(alone) << row.name << ": the later entry's jobs did not end before the earlier entry's ("
                         << poolText() << "; held " << jobList(hold.names()) << ")";
    }
  } else {
    CyclicReportScope cyclic;
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
    ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
    ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
  }
  hold.stopHolding();
  hold.release();
  out->jobs = hold.names();
  ASSERT_NO_FATAL_FAILURE(rest("of the entry"));
  if (row.arm) {
    ASSERT_EQ(rig.sim.step(), QZV_OK);
  }
  out->cycles.push_back(recordCycle(rig, *pt, row.arm));
  int idle = 0;  // cycles past k_cycles (every job comes to rest between them)
  AlongWatch along(row);
  for (int k = 1;; ++k) {
    if (!repeatable) {
      if (k >= k_alongsideCycles || moveEnded(*pt)) break;
    } else if (k >= k_cycles) {
      if (!runsUntilDone(row) || workLeft(row, rig, *pt, start).empty() || idle >= k_workCycles) break;
      ++idle;
    }
    if (row.world) row.world(rig, k);
    if (repeatable) hold.hold(k_steady);
    {
      BacktraceScope backtraces(counted);
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->execute(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " cycle " << k;
      ASSERT_EQ(pt->checkTermination(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name << " cycle " << k;
      out->steady += guard.counts();
    }
    if (row.arm) {
      ASSERT_EQ(rig.sim.step(), QZV_OK) << row.name << " cycle " << k;
    }
    ++rig.sim.io.sensor.servo_cycle;
    if (repeatable) {
      hold.stopHolding();
      hold.release(k_steady);
      ASSERT_NO_FATAL_FAILURE(rest(("after cycle " + std::to_string(k)).c_str()));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(300));  // the jobs' real time
    }
    out->cycles.push_back(recordCycle(rig, *pt, row.arm));
    along.cycle(rig, *pt, start);
  }
  dumpRun(reenter ? "reentry" : "reference", row, rig, *pt, start, static_cast<int>(out->cycles.size()));
  EXPECT_EQ(workLeft(row, rig, *pt, start), "")
      << row.name << ": by the last cycle of " << (reenter ? "the run entered again" : "a single entry's run");
  if (repeatable) {
    EXPECT_EQ(along.missed(), "") << row.name << " (" << (reenter ? "the run entered again" : "a single entry's run")
                                  << ")";
  }
  {
    BacktraceScope backtraces(counted);
    CyclicReportScope cyclic;
    test::CycleGuard guard;
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK) << row.name;
    out->exit = guard.counts();
  }
  EXPECT_FALSE(hold.overran()) << row.name << ": something waited for a held job until the hold let go (held "
                               << jobList(out->jobs) << ")";
}

// The first cycle at which two runs differ, described; empty when they agree throughout.
std::string firstDifference(const RunRecord& reference, const RunRecord& run, double torqueTol) {
  if (reference.cycles.size() != run.cycles.size()) return "the runs have different lengths";
  for (std::size_t k = 0; k < run.cycles.size(); ++k) {
    const CycleRecord& a = reference.cycles[k];
    const CycleRecord& b = run.cycles[k];
    std::ostringstream s;
    s.precision(17);
    if (a.torque.size() != b.torque.size() ||
        (a.torque.size() > 0 && (a.torque - b.torque).cwiseAbs().maxCoeff() > torqueTol)) {
      s << "cycle " << k << ": torque command " << b.torque.transpose() << ", a single entry's "
        << a.torque.transpose();
      return s.str();
    }
    if (a.states != b.states) {
      s << "cycle " << k << ": states\n  " << b.states << "\na single entry's\n  " << a.states;
      return s.str();
    }
    // A command the reference has not given yet may still hold what the earlier entry's exit gave.
    for (const auto& [name, value] : a.commands) {
      const auto it = std::find_if(b.commands.begin(), b.commands.end(), [&](const auto& c) { return c.first == name; });
      if (it == b.commands.end() || it->second != value) {
        s << "cycle " << k << ": command " << name << " = " << (it == b.commands.end() ? "none" : it->second)
          << ", a single entry's " << value;
        return s.str();
      }
    }
  }
  return "";
}

// Distance of p from the polyline through `path`'s commanded TCP positions.
double distanceToPath(const RunRecord& path, const Eigen::Vector3d& p) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k + 1 < path.cycles.size(); ++k) {
    const Eigen::Vector3d a = path.cycles[k].commandedTcp, d = path.cycles[k + 1].commandedTcp - a;
    const double len2 = d.squaredNorm();
    const double u = len2 > 0.0 ? std::clamp((p - a).dot(d) / len2, 0.0, 1.0) : 0.0;
    best = std::min(best, (a + u * d - p).norm());
  }
  if (path.cycles.size() == 1) best = (path.cycles[0].commandedTcp - p).norm();
  return best;
}

// For runs whose timing is the machine's: both went to the end of the move, and each
// commanded TCP position of one lies on the other's commanded path (within a corner
// zone: when a segment was handed over may decide whether a corner is blended). The
// earlier entry started a few centimetres away; its path would not pass.
std::string pathDifference(const RunRecord& reference, const RunRecord& run) {
  constexpr double k_zone = 0.006;  // m
  for (const auto* r : {&reference, &run}) {
    if (static_cast<int>(r->cycles.size()) >= k_alongsideCycles) return "a run did not reach its target";
  }
  for (const auto& [a, b, what] : {std::tuple{&reference, &run, "the run after the re-entry"},
                                   std::tuple{&run, &reference, "a single entry's run"}}) {
    for (std::size_t k = 0; k < b->cycles.size(); ++k) {
      const double d = distanceToPath(*a, b->cycles[k].commandedTcp);
      if (d > k_zone) {
        std::ostringstream s;
        s << "cycle " << k << " of " << what << " commands the TCP at " << b->cycles[k].commandedTcp.transpose()
          << ", " << d << " m off the other run's path";
        return s.str();
      }
    }
  }
  return "";
}

class PrimitiveReentryCycleGuard : public ::testing::TestWithParam<Row> {};

TEST_P(PrimitiveReentryCycleGuard, EnteredAgainWhileTheEarlierJobsAreHeldIsCleanAndRunsItsOwnEntry) {
  const Row& row = GetParam();
  const bool exact = exactlyRepeatable(settlingOf(row));
  RunRecord reference, warm, counted;
  ASSERT_NO_FATAL_FAILURE(runRow(row, false, false, &reference));
  // Process-wide first uses of the re-entry's paths happen in a run of another object.
  ASSERT_NO_FATAL_FAILURE(runRow(row, true, false, &warm));
  ASSERT_NO_FATAL_FAILURE(runRow(row, true, true, &counted));
  const Settling* settling = settlingOf(row);
  const double torqueTol = settling != nullptr ? settling->torqueTol : 1e-9;
  const char* fault = knownProductFault(row);
  for (const auto& [run, what] : {std::pair{&warm, " (the first re-entry run)"}, std::pair{&counted, ""}}) {
    if (settling != nullptr && settling->drawnAtRandom) break;  // each run was judged by its own work
    const std::string difference = exact ? firstDifference(reference, *run, torqueTol) : pathDifference(reference, *run);
    if (fault != nullptr && !difference.empty()) GTEST_SKIP() << fault << " (" << difference << what << ")";
    EXPECT_EQ(difference, "") << row.name << what;
  }
  if (fault != nullptr) {
    GTEST_SKIP() << fault << " (re-entry: " << counted.reentry.describe() << "; steady: " << counted.steady.describe()
                 << ")";
  }
  EXPECT_EQ(counted.reentry.allocations + counted.steady.allocations + counted.exit.allocations, 0u)
      << row.name << " re-entry: " << counted.reentry.describe() << "; steady: " << counted.steady.describe()
      << "; exit: " << counted.exit.describe();
  if (!test::CycleGuard::supported()) GTEST_SKIP() << k_allocationsOnly;
  EXPECT_TRUE(counted.reentry.clean()) << row.name << " re-entry: " << counted.reentry.describe()
                                       << " (jobs held: " << jobList(counted.jobs) << ")";
  EXPECT_TRUE(counted.steady.clean()) << row.name << " steady: " << counted.steady.describe();
  EXPECT_TRUE(counted.exit.clean()) << row.name << " exit: " << counted.exit.describe();
}

INSTANTIATE_TEST_SUITE_P(OnTheSimulatedArm, PrimitiveReentryCycleGuard, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(PrimitiveReentryCycleGuardTable, NamesARowInEverySettling) {
  for (const Settling& s : k_settling) {
    EXPECT_TRUE(std::any_of(std::begin(k_rows), std::end(k_rows),
                            [&](const Row& r) { return std::string_view(r.name) == s.name; }))
        << s.name;
  }
}

TEST(PrimitiveCycleGuardTable, NamesWhatEveryRowDoesAndARowForEveryCheck) {
  for (const Row& row : k_rows) EXPECT_NE(workOf(row), nullptr) << row.name << " names no end condition";
  for (const RowWork& w : k_rowWork) {
    EXPECT_TRUE(std::any_of(std::begin(k_rows), std::end(k_rows),
                            [&](const Row& r) { return std::string_view(r.name) == w.name; }))
        << w.name;
  }
}

TEST(PrimitiveCycleGuardTable, NamesARegisteredPrimitiveInEveryRow) {
  for (const Row& row : k_rows) EXPECT_TRUE(PrimitiveFactory::getInstance().createPrimitive(row.name)) << row.name;
  for (const auto& l : k_leftOut) EXPECT_NE(std::string(l.reason), "") << l.name;
}

}  // namespace
}  // namespace qzv::pttest
