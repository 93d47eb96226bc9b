/*
 * Connects the robot program to the outside: it publishes the robot state on a channel, exchanges
 * data with an AI client, and runs a gRPC server for the operator and file services. init builds
 * these parts. After that a periodic task and a polling loop each read the database's state
 * snapshot, one to publish it, the other to refresh the poses and wrench the AI client reads.
 * uninit takes the parts down again. The loops use the members without checking them, so they run
 * only between init and uninit.
 */
#include "CRobotComm.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "CQzvDatabase.h"
#include "CRobot.h"
#include "CommAIRPCClient.h"
#include "PlanFileIO.h"
#include "QzvPlanParser.h"
#include "QzvCommData.h"
#include "QzvConfigNames.h"
#include "QzvGrpcServer.h"
#include "QzvRobotConfigFile.h"
#include "QzvSingleton.h"
#include "QzvTimeSyncP2P.h"
#include "QzvXmlLoad.h"
#include "RemoteFileSystemServer.h"

namespace qzv {

namespace {
/// How long the AI client waits for the control thread to take its work (s).
constexpr double k_aiCycleWaitS = 0.2;
}  // namespace

namespace {
// 10000 µs is a 10 ms pause per pass, so the AI loop runs at most about 100 times a second, less
// whatever the processing takes.
constexpr useconds_t k_aiPollUs = 10000;
// Longest wait of the end for the operator's calls still running.
constexpr auto k_serverShutdownGrace = std::chrono::seconds(2);
// The factory is a static inside a function, so it is built at first use. It can therefore be set
// from another file's static initializer, whatever the initialization order.
CRobotComm::OperatorServiceFactory& operatorServiceFactory() {
  static CRobotComm::OperatorServiceFactory factory;
  return factory;
}
}  // namespace

CRobotComm::CRobotComm() = default;

// Takes effect at the next init, which reads the factory once. With no factory set, init makes no
// operator service and the server runs with the file service alone.
void CRobotComm::setOperatorServiceFactory(OperatorServiceFactory factory) {
  operatorServiceFactory() = std::move(factory);
}

// Installs the check for content written through the file service. The first rule that matches the
// name decides and the later ones are not consulted, so the order of the tests matters.
void CRobotComm::guardFileService(RemoteFileSystemServer* service) {
  service->setWriteCheck([](std::string_view servedPath, const std::string& content) {
    const std::string path(servedPath);
    // The folder keeps its trailing slash: "cfg/robot.xml" gives slash 3, folder "cfg/" and name
    // "robot.xml". A path with no slash gives an empty folder and is itself the name.
    const std::string::size_type slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A plan list names files helmsman reads as root: only names inside its folder.
    if (name == k_planListFileName) return QzvPlanParser::planListRefusal(content, folder);
    // A plan is judged as helmsman will load it: a ".plan" file, or a file a plan list names.
    if (PlanFileIO::isPlanFileName(name) || QzvPlanParser::namedByPlanList(path)) {
      // This returns before the suffix test below, so a file that a plan list names is judged as a
      // plan even if its name ends in ".xml".
      return PlanFileIO::planTextRefusal(content);
    }
    // A configuration file names files helmsman reads as root: each inside its
    // folder, there, and of its kind, as the loader will take it.
    parser::ConfigFolders folders;
    // The length is tested first because the sizes are unsigned: for the name "xml", 3 - 4 would
    // wrap to a huge position and compare would throw. "a.xml" compares from position 1. The match
    // is case-sensitive.
    const std::string suffix = ".xml";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        parser::ConfigFolders::of(path, &folders)) {
      TiXmlDocument doc;
      std::string why;
      if (parser::_LoadXmlText(content, &doc, &why) != QZV_OK) return "it is not a well-formed XML file: " + why;
      return parser::_ConfigFilesRefusal(doc, folders);
    }
    return std::string();
  });
}

// Does something only if uninit has not run, since uninit leaves the server pointer null. No
// deadline is passed here, unlike in uninit.
CRobotComm::~CRobotComm() {
  if (m_rpcServer) (void)m_rpcServer->shutdown();  // at exit; a failed shutdown changes nothing
}

// Returns at the first failure and leaves what was already made in place for uninit to release.
// m_isInitialized becomes true only after the server has started.
QzvSt CRobotComm::init(CRobot* robot) {
  m_database = CQzvDatabase::getInstance();
  CQzvDatabase& db = *m_database;
  QzvCommData& comm = *QzvCommData::getInstance();
  m_statePub = std::make_unique<CommRobotStatePub>(comm.getPath(QzvCommId::RobotStatus));
  if (m_statePub->init() != QZV_OK) return _QZV_ERROR(QZV_FAULT, "CommRobotStatePub init failed");

  // Gives the joint vectors one zero per joint, so the message has its proper sizes before the
  // first snapshot is copied in.
  const int n = db.m_robotData.dof;
  for (Eigen::VectorXd* v : {&m_robotState.jntPos, &m_robotState.jntVel, &m_robotState.jntAcc,
                             &m_robotState.jntTorque, &m_robotState.jntExtTorque, &m_robotState.jntCurrent,
                             &m_robotState.jntTemperature, &m_robotState.mcuTemperature, &m_robotState.cmdJntTorque,
                             &m_robotState.cmdJntPos, &m_robotState.cmdJntVel, &m_robotState.cmdJntAcc,
                             &m_robotState.cmdJntLed}) {
    *v = Eigen::VectorXd::Zero(n);
  }
  m_robotState.cmdUseSpecifiedFrame = false;
  m_robotState.cmdForceControlFrame = QzvFrame();
  m_robotState.collided = false;
  m_robotState.ts = 0.0;

  // The view holds addresses of database members, not copies: what other tasks write there is what
  // the client sees, and the database must outlive the client.
  m_rpcClient = std::make_unique<CommAIRPCClient>(comm.getPathRaw(QzvCommId::ConsoleGrpc));
  AIDatabaseView view;
  view.aiCmdSet = &db.m_aiCmdParams;
  view.aiStateSet = &db.m_aiStateParams;
  view.objPool = &db.m_objPool;
  view.cameraIntr = &db.m_cameraIntr;
  view.cameraIntrMutex = &db.m_cameraIntrMutex;
  view.rgbCameraPoses = &db.m_aiCameraPoses;
  view.tcpPose = &db.m_aiTcpPose;
  view.tcpWrench = &db.m_aiTcpWrench;
  // The command and state sets and the object pool belong to the control thread.
  view.onControlThread = [robot](std::function<void()> const& fn) {
    // The control system is looked up at each call, not captured here, so it may come into being
    // after init. Without one the work is not run and the client gets false.
    CPtSystem* pts = robot != nullptr ? robot->getPtSystem() : nullptr;
    if (pts == nullptr) return false;
    auto call = [&fn] { fn(); };
    return pts->runOnCycle(call, k_aiCycleWaitS).st == QZV_OK;
  };
  QzvSt rt = m_rpcClient->init(view);
  if (rt != QZV_OK) return _QZV_ERROR(rt, "cannot initialize the AI client");

  m_rpcServer = std::make_unique<QzvGrpcServer>();
  rt = m_rpcServer->addListeningPort(comm.getPathRaw(QzvCommId::RobotGrpc));
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  // The factory may return null; the registration below tests for that.
  if (operatorServiceFactory()) m_operatorService = operatorServiceFactory()(robot);

  const std::string full = robotConfigFilePath(db.m_robotData.config_path, db.m_robotData.robot_config_file_name);
  // With the error code, exists does not throw. A path that cannot be examined counts as missing
  // and ends init.
  std::error_code ec;
  if (!std::filesystem::exists(full, ec)) {
    return _QZV_ERROR(QZV_FAULT, "robot configuration file [{:s}] does not exist", full);
  }
  const std::filesystem::path p(full);
  m_fileService = std::make_unique<RemoteFileSystemServer>(
      std::vector<std::string>{p.parent_path().string() + "/", p.filename().string()});
  // The check is installed before the service is registered and the server started, so no client
  // call can arrive ahead of it.
  guardFileService(m_fileService.get());
  if (m_operatorService) {
    rt = m_rpcServer->registerService(m_operatorService.get());
    if (rt != QZV_OK) return _QZV_ERROR(rt);
  }
  rt = m_rpcServer->registerService(m_fileService.get());
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  rt = m_rpcServer->start(false);
  if (rt != QZV_OK) return _QZV_ERROR(rt);
  m_isInitialized = true;
  return QZV_OK;
}

// Combines the snapshot with m_planInfo, which the caller must have refreshed beforehand. The time
// stamp is left to the caller.
void CRobotComm::fillRobotState(const RobotStateSnapshot& s, CRobot* robot) {
  CQzvDatabase& db = *m_database;
  QzvRobotState& r = m_robotState;
  r.gpioIn = s.sensor.digital_inputs;
  r.gpioOut = s.sensor.digital_outputs;
  r.jntPos = s.sensor.joint_positions;
  r.jntVel = s.sensor.joint_velocities;
  r.jntAcc = s.sensor.joint_accelerations;
  r.jntTorque = s.sensor.joint_torques;
  r.jntExtTorque = s.obv.tau_ext;
  r.jntCurrent = s.sensor.motor_currents;
  r.jntTemperature = s.sensor.motor_temperatures;
  r.mcuTemperature = s.sensor.mcu_temperatures;
  r.wrenchJntSensors = s.obv.jnt_wrench_a;
  r.wrenchCartSensors = s.obv.ext_wrench_a;
  r.tcpWrench = s.obv.ext_wrench;
  r.flangePose = s.obv.flange_pose;
  r.tcpPose = s.obv.tcp_pose;
  r.targetPose = s.obv.tcp_pose_des;
  r.endLinkPose = s.obv.end_link_pose;
  r.tcpVel = s.obv.tcp_vel;
  r.tcpAcc = s.obv.tcp_aux;
  r.maniTrans = s.obv.manipulability.transSingularValues;
  r.maniOri = s.obv.manipulability.rotSingularValues;
  r.camRgbPose = s.obv.camera_poses;
  const SystemPlanData& plan = m_planInfo;
  r.curSystemState = static_cast<std::int32_t>(s.systemState);
  r.curPtName = plan.curPtName;
  r.curNodePath = plan.curNodePath;
  r.curNodePathTimePeriod = plan.curNodePathTimePeriod;
  r.curNodePathNum = plan.curNodePathNum;
  r.assignedPlanName = plan.assignedPlanName;
  r.assignedPlanVelocityScale = plan.assignedPlanVelocityScale;
  r.stepMode = plan.stepMode;
  r.startNodePath = plan.startNodePath;
  r.pausedNodePath = plan.pausedNodePath;
  r.mbarMode = s.motionBar.motion_bar_mode;
  r.mbarIsEnabled = s.motionBar.is_enabled;
  r.mbarIsConfirmed = s.motionBar.is_confirmed;
  r.mbarIsConfirmedRaw = s.motionBar.is_confirmed_raw;
  r.mbarIsFloating = s.motionBar.is_floating;
  r.mbarIsEmergency = s.motionBar.is_emergency;
  r.mbarIsEmergencyRaw = s.motionBar.is_emergency_raw;
  r.mbarIsConnected = s.motionBar.is_connected;
  r.safetyBoardState = s.sensor.safety_state;
  r.safetyBoardMode = s.sensor.safety_mode_bit;
  // The cast keeps the bit pattern, so a signed field holding -1 goes out as 4294967295.
  r.systemFault = static_cast<std::uint32_t>(s.sensor.safety_field_a);
  r.robotFault = static_cast<std::uint32_t>(s.sensor.safety_field_b);
  r.cmdJntPos = s.actuator.desired_joint_positions;
  r.cmdJntVel = s.actuator.desired_joint_velocities;
  r.cmdJntAcc = s.actuator.desired_joint_accelerations;
  r.cmdJntTorque = s.actuator.joint_torque_cmd;
  r.cmdJntLed = s.actuator.led_brightness;
  r.cmdTcpWrench = s.cartCmd.tcpWrench;
  r.cmdTcpPose = s.cartCmd.tcpPose;
  r.cmdTcpVel = s.cartCmd.tcpVel;
  r.cmdTcpAcc = s.cartCmd.tcpAcc;
  r.cmdUseSpecifiedFrame = s.cartCmd.useSpecifiedFrame;
  r.cmdForceControlFrame = s.cartCmd.forceControlFrame;
  r.collided = s.obv.collision_detected;
  r.curFlangeTool = s.flangeTool;  // the cycle writes the tool state: its published copy
  r.tcpIndex = s.tcpIndex;
  // The message object is reused for each publication, so without this the list would grow every
  // time. With no robot interface it stays empty.
  r.gpioStates.clear();
  RobotInterface* ri = robot != nullptr ? robot->getRobotInterface() : nullptr;
  if (ri != nullptr) {
    // The configured GPIO devices; one is connected when the interface made its device.
    const auto& gpios = db.m_robotData.gpios;
    // Devices are matched by position: with three configured and two made, the first two are
    // reported connected and the third not.
    for (std::size_t i = 0; i < gpios.size(); ++i) r.gpioStates.push_back({gpios[i].name, i < ri->m_gpios.size()});
  }
}

// If the plan information cannot be read, nothing is published in this call. Without a control
// system the plan fields keep their previous values.
QzvSt CRobotComm::periodicPubRobotState(CRobot* robot) {
  CQzvDatabase& db = *m_database;
  if (db.m_ptSystem != nullptr && db.m_ptSystem->getSystemPlanInfo(m_planInfo) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to get system/plan info");
  }
  static RobotStateSnapshot snap;  // this task only; sized on first use
  (void)db.m_stateSnapshot.read(&snap);
  fillRobotState(snap, robot);
  // Stamped after the fill, so the time is that of publication, not of the measurement.
  m_robotState.ts = Singleton<QzvTimeSyncP2P>::instance()->makeTimestamp();
  if (m_statePub->publish(m_robotState) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "cStatePub publish failed");
  return QZV_OK;
}

QzvSt CRobotComm::thread_commgRPC() {
  static RobotStateSnapshot snap;  // this task only
  while (m_database->isRunning()) {
    usleep(k_aiPollUs);
    (void)m_database->m_stateSnapshot.read(&snap);
    // These three members are the ones whose addresses init gave the AI client. They are refreshed
    // before processAICmd so that it works with this pass's values.
    m_database->m_aiTcpPose = snap.obv.tcp_pose;
    for (int i = 0; i < 6; ++i) m_database->m_aiTcpWrench[i] = snap.obv.ext_wrench[i];
    m_database->m_aiCameraPoses = snap.obv.camera_poses;
    // A failure is logged and the loop goes on; only the cleared running flag ends it.
    if (m_rpcClient->processAICmd() != QZV_OK) (void)_QZV_ERROR(QZV_FAULT, "Failed to process AI cmd");
  }
  return QZV_OK;
}

QzvSt CRobotComm::thread_mapQueryLoop() {
  _QZV_WARNING("[{}] has't been implemented yet", "thread_mapQueryLoop");
  return QZV_OK;
}

// Can be called again: the second call finds null pointers and returns QZV_OK. A failed shutdown
// is reported only after everything has been released.
QzvSt CRobotComm::uninit() {
  // What init made, in reverse order (also after an init that failed half way): the
  // server ends before the services it calls, the AI client and the state channel last.
  QzvSt rt = QZV_OK;
  // Calls still running when the deadline passes are cancelled: a client never holds up the end.
  if (m_rpcServer) {
    // The cast is needed because the system clock may tick finer than microseconds, and chrono
    // does not drop precision implicitly.
    rt = m_rpcServer->shutdown(std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() + k_serverShutdownGrace));
  }
  // The server was given plain pointers to the services, so it has to be gone before they are
  // destroyed.
  m_rpcServer.reset();
  m_fileService.reset();
  m_operatorService.reset();
  m_rpcClient.reset();
  m_statePub.reset();
  m_isInitialized = false;
  // The publishing task and the AI loop dereference this pointer, so both must have ended by now.
  m_database = nullptr;
  return rt;
}

}  // namespace qzv
