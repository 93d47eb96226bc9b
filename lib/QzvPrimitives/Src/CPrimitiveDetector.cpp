/*
 * Requests the detection of a named object through the AI commands and ends when a pose at a
 * plausible distance from the camera arrives or the time runs out. enter validates the inputs and
 * prepares the command and camera texts. execute repeats the request every cycle and reads the
 * object pool, and checkTermination puts the command back to idle and raises the end flag. m_found
 * carries the result from execute to checkTermination and to the node's output.
 */
#include "CPrimitiveDetector.h"

#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveDetector::CPrimitiveDetector() { m_typeName = "DETECTOR"; }

CPrimitiveDetector::~CPrimitiveDetector() = default;

// Index 0 doubles as the mark for no match, so an unknown text and the name stored at index 0 are
// both refused. On failure *type is left at 0.
QzvSt CPrimitiveDetector::detectionTypeOf(const std::string& text, int* type) {
  *type = 0;
  for (std::size_t i = 0; i < DetectionTypeName.size(); ++i) {
    if (DetectionTypeName[i] == text) {
      *type = static_cast<int>(i);
      break;
    }
  }
  if (*type == 0) return _QZV_ERROR(QZV_FAULT, "failed to get detection type");
  return QZV_OK;
}

QzvSt CPrimitiveDetector::updateInputParams() {
  std::string type;
  QzvSt st = readInput(m_inputParams, "objName", &m_objName);
  if (st == QZV_OK) st = readInput(m_inputParams, "objDetectionType", &type);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = detectionTypeOf(type, &m_detectionType)) != QZV_OK) return _QZV_ERROR(st);
  st = readInput(m_inputParams, "camId", &m_camId);
  if (st == QZV_OK) st = readInput(m_inputParams, "timeOutPeriod", &m_timeOut);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveDetector::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify object name yet");
  if (m_camId < 0) return _QZV_ERROR(QZV_FAULT, "did not specify the camera id yet");
  // The id indexes the camera names and the observer's camera poses: both must hold it.
  const std::size_t cameras = states.m_obvStateData != nullptr ? states.m_obvStateData->camera_poses.size() : 0;
  // The + 1 also shuts out the last entry of the name table: with four names, ids 0 to 2 pass.
  // Without observer data the camera count is 0 and every id is refused. The casts to an unsigned
  // type rely on the test for negative ids above.
  if (static_cast<std::size_t>(m_camId) + 1 >= QzvCameraIdName.size() || static_cast<std::size_t>(m_camId) >= cameras)
    return _QZV_ERROR(QZV_FAULT, "camera id {:d} is not one of the {:d} cameras", m_camId, cameras);
  if (m_detectionType == 1) {
    m_aiCmd = static_cast<int>(QzvAICmd::POS3D);
  } else if (m_detectionType == 2) {
    m_aiCmd = static_cast<int>(QzvAICmd::POSE6D);
  } else {
    return _QZV_ERROR(QZV_FAULT, "unsupported object detection type: {:s}",
                      std::string(DetectionTypeName[static_cast<std::size_t>(m_detectionType)]));
  }
  // Both texts stay fixed for the whole run, so execute can send them each cycle without looking
  // them up again.
  m_cmdText = std::string(QzvAICmdName[static_cast<std::size_t>(m_aiCmd)]);
  m_camText = std::string(QzvCameraIdName[static_cast<std::size_t>(m_camId)]);
  const QzvFrame tcp = m_controller->getDynamics()->m_tcpPose;
  auto* task = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT);
  task->setGoalPose(tcp);
  m_controller->m_desiredTcpPose = tcp;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  preferredJointPositions(*m_controller->getRobotData(), &posture->m_goalJntPos);
  // A result left from an earlier run would otherwise end the node at its first check, with the
  // old pose.
  m_found = false;
  return QZV_OK;
}

QzvSt CPrimitiveDetector::writeCommand(QzvCmdSet* cmds, const std::string& command) const {
  if (cmds == nullptr || cmds->m_aiCmds == nullptr) return _QZV_ERROR(QZV_FAULT, "no AI command parameters");
  const QzvSt st = cmds->m_aiCmds->setData("command", &command);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveDetector::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // This call comes first because it also verifies cmds and cmds->m_aiCmds, which the writes below
  // dereference without a test of their own.
  QzvSt st = writeCommand(cmds, m_cmdText);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const int num = 1;
  const int timeIndex = states.m_sensorData != nullptr ? static_cast<int>(states.m_sensorData->servo_cycle) : 0;
  st = cmds->m_aiCmds->setData("cameraId", &m_camText);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("objectName", &m_objName);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("objectNum", &num);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("timeIndex", &timeIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (states.m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  // A pool busy with the AI computer's update is read again next cycle.
  bool inPool = false;
  QzvFrame pose;
  // A busy pool and an object that is not listed are both normal while searching: the cycle
  // returns OK with m_found unchanged, and the timeout bounds the wait.
  if (!states.m_objPool->tryFirstPose(m_objName, &pose, &inPool) || !inPool) return QZV_OK;
  m_objPose = pose;
  // The index relies on the range check in enter, so the list of camera poses must not shrink
  // while the node runs.
  const QzvFrame& cam = states.m_obvStateData->camera_poses[static_cast<std::size_t>(m_camId)];
  const double d = (m_objPose.m_pos - cam.m_pos).norm();
  // Both limits are inclusive. m_objPose has already been overwritten at this point, even by a
  // pose that is then rejected, so it is meaningful only together with m_found. A rejected pose
  // does not end the search.
  if (d >= k_minCameraDistance && d <= k_maxCameraDistance) {
    m_found = true;
  } else {
    _QZV_WARNING("object is not within the feasible range. object pose in world coordinate = {:f}, {:f},{:f}",
                 m_objPose.m_pos.x(), m_objPose.m_pos.y(), m_objPose.m_pos.z());
  }
  return QZV_OK;
}

QzvSt CPrimitiveDetector::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  if (m_found) {
    // The idle command is written before the flag is raised, so a failed write returns an error
    // with m_terminated not yet set here.
    if ((st = writeCommand(cmds, m_idleText)) != QZV_OK) return _QZV_ERROR(st);
    m_terminated = true;
    const Eigen::Quaterniond q(m_objPose.m_rot);
    _QZV_INFO("[PrimitiveDetector] got object pose {:f} {:f} {:f} {:f} {:f} {:f} {:f}", m_objPose.m_pos.x(),
              m_objPose.m_pos.y(), m_objPose.m_pos.z(), q.w(), q.x(), q.y(), q.z());
  }
  // This branch leaves m_found alone: a reader learns whether there is an object from m_found,
  // since m_terminated is set in both cases.
  if (m_ptTime > m_timeOut) {
    if ((st = writeCommand(cmds, m_idleText)) != QZV_OK) return _QZV_ERROR(st);
    m_terminated = true;
    _QZV_WARNING("[Detector] failed to detect the object {:s}", m_objName);
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveDetector::updateOutputParams() {
  QzvSt st = CPrimitiveBase::updateOutputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = setOutputData("foundObj", &m_found)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
