/*
 * Steers the arm so that image features seen by one camera reach given target positions. Entry
 * reads and checks the inputs, sets up the control tasks and gives the law its limits, intrinsics
 * and goal. Each cycle then passes the latest detection and camera pose to the law, and turns the
 * desired camera pose it gives back into flange and TCP goals through two transforms taken at
 * entry. The termination check counts cycles with a small feature error and sets the flag that
 * stops further goals. Entry must succeed before a cycle runs, since the cycle uses the task
 * pointer and the camera index unchecked.
 */
#include "CPrimitivePartitionedIBVS.h"

#include <vector>

#include "CMultiTaskController.h"
#include "CPrimitiveVisualServoBase.h"
#include "ParamData.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "QzvIOData.h"
#include "QzvObjPool.h"
#include "QzvObvData.h"
#include "QzvPtMotionCommon.h"
#include "QzvRobotData.h"

namespace qzv {

namespace {
constexpr double k_degToRad = 0.017453292519943295;
// Copying the same detection again gives a stamp difference of 0, which stays below this and does
// not count as new.
constexpr double k_newDetection = 1e-9;  // s
constexpr double k_lostAfter = 1.0;      // s
// The arm these primitives drive; a configuration with another joint count is refused at entry.
constexpr std::int32_t k_armJoints = 7;
}  // namespace

CPrimitivePartitionedIBVS::CPrimitivePartitionedIBVS() {
  m_typeName = "IBVS_PARTITIONED";
  // What an entry and the cycle fill, made here.
  CPrimitiveVisualServoBase::reserveDetection(&m_objState, CPrimitiveVisualServoBase::k_detectionPoints);
  m_objName.reserve(64);
}
CPrimitivePartitionedIBVS::~CPrimitivePartitionedIBVS() = default;

QzvSt CPrimitivePartitionedIBVS::updateInputParams() {
  QzvSt st = readInput(m_inputParams, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxRotVel);
  // Degrees to radians, only after a fresh read, so a value kept from an earlier entry is not
  // scaled twice; 30 becomes about 0.524.
  if (st == QZV_OK) m_maxRotVel *= k_degToRad;
  if (st == QZV_OK) st = readInput(m_inputParams, "camId", &m_camId);
  if (st == QZV_OK) st = readInput(m_inputParams, "objName", &m_objName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify object name yet");
  if ((st = readInput(m_inputParams, "imgConvTol", &m_imgConvTol)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "initDepth", &m_initDepth)) != QZV_OK) return _QZV_ERROR(st);
  // Read in place: the values go into storage of the most the law takes.
  const auto* target = inputInPlace<std::vector<double>>(m_inputParams, "targetFeaturePoints");
  if (target == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [targetFeaturePoints]");
  // Must come before the copy below, because the destination holds at most k_vsMaxRows values.
  if (target->size() > static_cast<std::size_t>(k_vsMaxRows))
    return _QZV_ERROR_UI(QZV_FAULT,
                         "the target feature points are not a goal the partitioned law accepts: {} values, at most {}",
                         target->size(), k_vsMaxRows);
  // The map only views the parameter's values; the assignment copies them, so later cycles do not
  // depend on the parameter. An empty list passes here and is refused in enter.
  m_targetFeatures = Eigen::Map<const Eigen::VectorXd>(target->data(), static_cast<Eigen::Index>(target->size()));
  return QZV_OK;
}

QzvSt CPrimitivePartitionedIBVS::configureCtrlTasks(const QzvStateSet& states) {
  // The cast gives null both for a missing task and for one of another type, so one check covers
  // both.
  m_posOriTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PosOriControl");
  // The task does not limit velocity itself; enter gives the same two limits to the law.
  m_posOriTask->m_limitVel = false;
  m_posOriTask->m_maxLinVel = m_maxVel;
  m_posOriTask->m_maxAngVel = m_maxRotVel;
  // The goal starts where the flange is, so the arm has no error to follow until a detection moves
  // the goal.
  m_posOriTask->setGoalPose(states.m_obvStateData->flange_pose);
  m_posOriTask->m_posTolerance = 0.0002;
  m_posOriTask->m_oriTolerance = 0.005;
  m_posOriTask->resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PostureControl");
  const QzvRobotData* data = m_controller->getRobotData();
  const Eigen::Index n = static_cast<Eigen::Index>(data->dof);
  // Links need one entry more than there are joints, because the loop below skips link 0: 7 joints
  // read links 1 to 7 and need 8 links.
  if (data->manual_joint_speed_limits.size() != n || static_cast<Eigen::Index>(data->links.size()) < n + 1)
    return _QZV_ERROR_UI(QZV_FAULT, "the robot configuration lacks manual joint speed limits or links for {} joints", n);
  posture->m_limitJntVel = true;
  posture->m_maxJntVel = data->manual_joint_speed_limits;
  if (posture->m_goalJntPos.size() != n) posture->m_goalJntPos.resize(n);
  for (Eigen::Index i = 0; i < n; ++i)
    posture->m_goalJntPos[i] = data->links[static_cast<std::size_t>(i) + 1].preferJointPosition;
  return QZV_OK;
}

QzvSt CPrimitivePartitionedIBVS::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Cleared before the first check that can fail, so a refused entry does not show the reach of an
  // earlier run.
  m_reachedTarget = false;
  m_convCount = 0;
  m_lastDetectStamp = 0.0;
  m_lastDetectPtTime = 0.0;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // configureCtrlTasks reads the flange pose through this pointer, so it is checked first.
  if (states.m_obvStateData == nullptr) return _QZV_ERROR(QZV_FAULT, "no observer state");
  const QzvRobotData* robot = m_controller->getRobotData();
  if (robot->dof != k_armJoints || states.m_sensorData == nullptr ||
      states.m_sensorData->joint_positions.size() != k_armJoints)
    return _QZV_ERROR_UI(QZV_FAULT, "visual servo needs an arm of {} joints, the configuration has {} and {} are measured",
                         k_armJoints, robot->dof,
                         states.m_sensorData != nullptr ? states.m_sensorData->joint_positions.size() : 0);
  if ((st = configureCtrlTasks(states)) != QZV_OK) return _QZV_ERROR(st);
  const auto& cams = states.m_obvStateData->camera_poses;
  const QzvRobotData* data = m_controller->getRobotData();
  // The identifier is used directly as an index into both the observed poses and the configured
  // cameras, so it has to fit both lists.
  if (m_camId < 0 || static_cast<std::size_t>(m_camId) >= cams.size() ||
      static_cast<std::size_t>(m_camId) >= data->cameras.size())
    return _QZV_ERROR(QZV_FAULT, "cannot find camera {}", m_camId);
  const QzvFrame c = cams[static_cast<std::size_t>(m_camId)];
  // The flange as seen from the camera. Multiplying a camera pose by it gives the matching flange
  // pose, and the camera pose at entry gives back exactly the entry flange, so the first goal does
  // not jump.
  m_camToFlange = c.inverse() * states.m_obvStateData->flange_pose;
  m_camToTcp = c.inverse() * states.m_obvStateData->tcp_pose;
  // Reset first, so that it cannot clear the limits, intrinsics and goal set below.
  m_law.reset();
  m_law.m_maxLinVel = m_maxVel;
  m_law.m_maxAngVel = m_maxRotVel;
  // The configured intrinsics of the camera; a camera without them cannot be servoed on.
  m_law.m_camIntr = data->cameras[static_cast<std::size_t>(m_camId)].intrParams;
  if (m_law.m_camIntr.fx <= 1e-9f || m_law.m_camIntr.fy <= 1e-9f)
    return _QZV_ERROR_UI(QZV_FAULT, "Can not get camera intrinsic parameters, Try sending AI command before this primitive!");
  m_law.m_isCamIntrSet = true;
  // The goal is taken once here so that an empty or malformed one is refused before the arm moves on it.
  if (m_targetFeatures.size() == 0)
    return _QZV_ERROR_UI(QZV_FAULT, "the target feature points are empty");
  if ((st = m_law.setDefaultDepth(m_initDepth)) != QZV_OK ||
      (st = m_law.setTarget(m_targetFeatures, m_imgConvTol)) != QZV_OK)
    return _QZV_ERROR_UI(st, "the target feature points are not a goal the partitioned law accepts");
  m_reachedTarget = false;
  m_convCount = 0;
  return QZV_OK;
}

QzvSt CPrimitivePartitionedIBVS::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool found = false;
  if (states.m_objPool != nullptr) {
    const QzvSt st = states.m_objPool->copyObjInfo(m_objName, &m_objState, &found);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  // Without a record, or once the target is reached, the last goal stays in force and the
  // lost-track check is skipped too.
  if (!found || m_reachedTarget) return QZV_OK;
  if (m_objState.m_detectedTime - m_lastDetectStamp > k_newDetection) {
    m_lastDetectStamp = m_objState.m_detectedTime;
    // The age of a detection is measured on the primitive's own time, so the detection stamps may
    // run on another clock.
    m_lastDetectPtTime = m_ptTime;
  }
  // Only warns, at most once in 1000 servo cycles; the law goes on with the old detection.
  if (m_ptTime - m_lastDetectPtTime > k_lostAfter && states.m_sensorData != nullptr &&
      states.m_sensorData->servo_cycle % 1000U == 0U)
    _QZV_WARNING("object lost track");
  const QzvFrame c = states.m_obvStateData->camera_poses[static_cast<std::size_t>(m_camId)];
  QzvSt st = m_law.setDefaultDepth(m_initDepth);
  if (st == QZV_OK) st = m_law.setTarget(m_targetFeatures, m_imgConvTol);
  if (st == QZV_OK) st = m_law.computeDesiredMotion(m_objState, c, Vector6d::Zero(), m_ptTime, &m_desired);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_posOriTask->setGoalPose(m_desired * m_camToFlange);
  m_controller->m_desiredTcpPose = m_desired * m_camToTcp;
  return QZV_OK;
}

QzvSt CPrimitivePartitionedIBVS::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The flag needs more than k_convCycles consecutive cycles below the tolerance; one cycle at or
  // above it starts the count again. A NaN error fails the comparison and also clears the count.
  // Once the flag is set, execute no longer calls the law.
  if (m_imgConvTol > m_law.m_featErrRms) {
    ++m_convCount;
    m_reachedTarget = m_convCount > k_convCycles;
  } else {
    m_convCount = 0;
    m_reachedTarget = false;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePartitionedIBVS::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
