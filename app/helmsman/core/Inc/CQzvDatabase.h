#pragma once
// The process-wide store of what helmsman loads at start-up (robot data,
// primitive and plan configuration, scene) and of the per-cycle records the
// control cycle, the operator services and the background tasks share. Its
// members are public and used directly; the only logic here is the
// construction defaults and the two loaders.
//
// Threads: the control task writes the per-cycle records. Readers on other
// threads never read those records directly while the robot runs; they take
// the consistent copy in m_stateSnapshot, which the control task refreshes
// at the end of each cycle without waiting (QzvSnapshot). Single flags are
// atomics.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "CameraIntrParams.h"
#include "CaliJointTorqueSensorOffset.h"
#include "CPtSystem.h"
#include "GridMap.h"
#include "ParamSet.h"
#include "QzvCartCmdData.h"
#include "PtConfigParams.h"
#include "QzvFrame.h"
#include "QzvGraphicsData.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObjPool.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvSnapshot.h"
#include "QzvStatus.h"
#include "QzvSystemRobotCfg.h"
#include "RobotHistory.h"

namespace qzv {

class CPtSystem;


/// Command record for the motion planner of the vision/AI computer.
struct QzvMPCmdData {
  std::int32_t cmd = 0;  // QzvMPCmdName: 0 "Idle"
  Eigen::VectorXd startJntPos;
  std::vector<Eigen::VectorXd> goalJntPos;
  double planDuration = 100.0;
  double minObstacleDistance = 0.0;
  bool enableReplanning = false;
  bool enablePlanning = false;
  std::vector<QzvFrame> goalFrames;
  double value1 = 0.002;
  double value2 = 0.05;
  double value3 = 0.017453292519943295;  // one degree
  std::string text1, text2, text3;
};

/// Planner state and the records the motion primitives exchange with the planner.
struct QzvMotionPlannerBlock {
  struct IntFlag {
    std::int32_t value = 0;
    bool flag = false;
  } first;
  QzvFrame frame;
  std::vector<Eigen::VectorXd> list1;
  Eigen::VectorXd vector;
  std::vector<Eigen::VectorXd> list2;
  double value1 = 100.0;
  double value2 = 0.0;
  bool flag1 = false;
  bool flag2 = false;
  struct SamplingPlannerState {
    bool feasible = false;
    std::vector<Eigen::VectorXd> jntPath;  // rad
  } plannerState;
  std::vector<Eigen::VectorXd> lists[2];
};

/// Last torque-channel offset calibration and the joint parameters derived from it.
struct CaliCache {
  CaliIOJointTorqueChannelOffset cali;
  std::string resultFile;
  bool calibrated = false;
  std::vector<float> oldChannelA, oldChannelB, oldTorque;
  std::vector<float> newChannelA, newChannelB, newTorque;
  std::string text1, text2;
  bool jntParamsUpdated = false;
  std::vector<SysJointParam> m_jntParamsUpdated;
};

/// What a reader on another thread gets of a control cycle, as one consistent copy.
struct RobotStateSnapshot {
  QzvSensorData sensor;
  QzvActuatorData actuator;
  QzvObvStateData obv;
  QzvCartCmdData cartCmd;
  QzvMotionBarData motionBar;
  SystemState systemState = SystemState::UNKNOWN;
  std::uint64_t cycle = 0;
  double curPtTime = 0.0;
  double planTime = 0.0;
  double ctrlTime = 0.0;
  std::string flangeTool;  // the tool state's flange tool and TCP index
  std::int32_t tcpIndex = 0;
};

struct PlanListFile;

class CQzvDatabase {
public:
  /// The singleton, created on first use (the start-up creates it before any task runs).
  static CQzvDatabase* getInstance();
  /// Destroys the singleton (tests and the end of a start-up run).
  static void destroyInstance();
  static CQzvDatabase* m_instance;

  CQzvDatabase();
  virtual ~CQzvDatabase();
  CQzvDatabase(const CQzvDatabase&) = delete;
  CQzvDatabase& operator=(const CQzvDatabase&) = delete;

  /// Reads the plan list file and every file it names into memory, as a client's
  /// files are read (confined to the plans folder, bounded, never waited on). It
  /// changes nothing here, so a caller reads before it takes its locks.
  [[nodiscard]] QzvSt readPlanFiles(std::vector<PlanListFile>* files) const;
  /// Parses and verifies the plans of files readPlanFiles read, against the given
  /// global variables and coordinates, into *plans; nothing here changes, so a
  /// caller parses before it takes its locks (only the primitive
  /// specifications are read, which stay as loaded). The plans' texts together
  /// (an archive as all its entries inflate) are bounded as the files are
  /// (QzvPlanParser::k_maxPlanListBytesInAll). When a plan fails its
  /// verification, *plans holds the plans before it and it, for the report.
  [[nodiscard]] QzvSt parsePlans(const std::vector<PlanListFile>& files, const std::vector<ParamConfig>& vars,
                                 const std::map<std::string, QzvCoordinate>& userCoords,
                                 const std::map<std::string, QzvCoordinate>& workCoords,
                                 std::vector<PlanParams>* plans) const;
  /// Tests: called by parsePlans before each file is parsed, with its path (empty: none).
  std::function<void(const std::string& path)> m_parseHookForTests;
  /// Swaps parsed plans in as the plan list (the old ones come back in *plans).
  [[nodiscard]] QzvSt installPlans(std::vector<PlanParams>* plans);
  /// Replaces the plan list by the plans parsed from files readPlanFiles read, and verifies them.
  [[nodiscard]] QzvSt loadPlans(const std::vector<PlanListFile>& files);
  /// Both: reads the files, then replaces the plan list.
  [[nodiscard]] QzvSt loadPlans();
  /// Reads the external plan index file into m_extPlanIndexMap.
  [[nodiscard]] QzvSt loadExternalPlanIndexMap();

  /// The program runs (cleared by a stop request from any thread; the loops end on it).
  void setRunning(bool on) { m_isRunning.store(on); }
  bool isRunning() const { return m_isRunning.load(); }
  /// The flag itself, for the signal handler and the console's input poller.
  std::atomic<bool>& runningFlag() { return m_isRunning; }
  /// Control cycle paused from the console.
  void setPaused(bool on) { m_isPaused.store(on); }
  bool isPaused() const { return m_isPaused.load(); }
  /// Map queries switched on from the console.
  void setMapQueryEnabled(bool on) { m_isMapQueryEnabled.store(on); }
  bool isMapQueryEnabled() const { return m_isMapQueryEnabled.load(); }
  SystemPlanData m_systemPlanData;
  std::map<int, std::string> m_extPlanIndexMap;
  QzvRobotData m_robotData;
  PtParamsSet m_ptParamsSet;
  QzvGraphicsData m_graphicsData;
  std::string m_cfgPath;
  QzvIOData m_ioData;
  QzvObvStateData m_obvStateData;
  QzvCartCmdData m_cartCmdData;
  ParamSet m_aiCmdParams;
  ParamSet m_aiStateParams;
  ParamSet m_uiStateParams;
  ParamSet m_sysStateParams;
  ParamSet m_globalVarParams;
  QzvObvCmdData m_obvCmdData;
  QzvMPCmdData m_mpCmdData;
  QzvMotionPlannerBlock m_mpBlock;
  GridMap m_map;
  QzvObjPool m_objPool;
  CPtSystem* m_ptSystem = nullptr;
  std::array<double, 13> m_toolMassCaliResult{};
  RobotHistory m_history;
  double m_curPtTime = 0.0;
  double m_planTime = 0.0;
  double m_ctrlTime = 0.0;
  std::array<double, 4> m_loopStats{};
  CaliCache m_caliCache;
  std::mutex m_caliCacheMutex;  // listeners (event loop) and operator threads

  /// The operating state the control cycle decided; the state set points here.
  SystemState m_curSystemState = SystemState::UNKNOWN;
  /// Consistent copy of the per-cycle records for readers on other threads.
  QzvSnapshot<RobotStateSnapshot> m_stateSnapshot;
  /// What the AI client reads and writes besides the parameter sets.
  CameraIntrParams m_cameraIntr;
  std::mutex m_cameraIntrMutex;
  std::vector<QzvFrame> m_aiCameraPoses;
  QzvFrame m_aiTcpPose;
  std::array<double, 6> m_aiTcpWrench{};

private:
  std::atomic<bool> m_isRunning{false};
  std::atomic<bool> m_isPaused{false};
  std::atomic<bool> m_isMapQueryEnabled{false};
};

}  // namespace qzv
