/*
 * Common ground for the visual-servo primitives: it reads the shared inputs, resolves the camera,
 * copies detections and prepares the control tasks at entry. The camera text becomes an identifier
 * and then a position in the configured camera list, and that position later selects both the pose
 * and the intrinsics. Entry takes the camera, flange and TCP poses of one state and keeps the
 * transforms between them, so that a camera goal can be turned into an arm goal. The reach count
 * drives the flag that is published as state and that decides whether exit logs the final pose.
 */
#include "CPrimitiveVisualServoBase.h"

#include <Eigen/Geometry>

#include "CMultiTaskController.h"
#include "CTaskPosOri.h"
#include "CTaskPosture.h"
#include "ParamData.h"
#include "QzvObjPool.h"
#include "QzvObvData.h"
#include "QzvPtMotionCommon.h"
#include "QzvRobotData.h"

namespace qzv {

namespace {
// The arm these primitives drive; a configuration with another joint count is refused at entry.
constexpr std::int32_t k_armJoints = 7;
}  // namespace

CPrimitiveVisualServoBase::CPrimitiveVisualServoBase() {
  reserveDetection(&m_objState, k_detectionPoints);
  m_objName.reserve(64);  // an entry takes the object's name into it
}
CPrimitiveVisualServoBase::~CPrimitiveVisualServoBase() = default;

void CPrimitiveVisualServoBase::reserveDetection(QzvObjState* state, std::size_t points) {
  // The copy of the pool's record assigns element by element into what is here, and refuses what does not fit.
  QzvObjPool::reserveRoom(state, k_detectionInstances, points, k_detectionText);
}

// Looks up an input by name and returns a pointer into the parameter itself, so nothing is copied
// and the pointer is good only while that parameter keeps its value. The first matching name
// decides. The result is null when the name is missing, has no data or holds another type. Two
// casts are tried because the same value type can sit in either of two parameter classes.
template <class T>
const T* CPrimitiveVisualServoBase::inputView(const char* name) const {
  for (const ParamBase* p : m_inputParams.params()) {
    if (p->m_name != name) continue;
    if (!p->m_hasData) return nullptr;
    if (const auto* v = dynamic_cast<const ParamValueT<T>*>(p)) return &v->m_data;
    if (const auto* v = dynamic_cast<const ParamValueT<T, detail::ScalarTexts>*>(p)) return &v->m_data;
    return nullptr;
  }
  return nullptr;
}
// The template's body is in this source file, so a type used from another one has to be
// instantiated here or the link fails.
template const std::vector<double>* CPrimitiveVisualServoBase::inputView<std::vector<double>>(const char*) const;
template const std::vector<ParamVector3d>* CPrimitiveVisualServoBase::inputView<std::vector<ParamVector3d>>(
    const char*) const;
template const std::string* CPrimitiveVisualServoBase::inputView<std::string>(const char*) const;

// Reads a flat list of coordinates as pairs: {10, 20, 30, 40} gives (10, 20) and (30, 40). An odd
// count is refused, and maxPoints counts pairs, not numbers.
QzvSt CPrimitiveVisualServoBase::readImagePoints(const char* name, const char* oddCountMsg, std::size_t maxPoints,
                                                 std::vector<Eigen::Vector2d>* pts) {
  const std::vector<double>* values = inputView<std::vector<double>>(name);
  if (values == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
  if (values->size() % 2 != 0) return _QZV_ERROR_UI(QZV_FAULT, oddCountMsg);
  if (values->size() / 2 > maxPoints)
    return _QZV_ERROR_UI(QZV_FAULT, "{} has {} image points, at most {} are taken", name, values->size() / 2,
                         maxPoints);
  // Cleared only after all checks, so a refused input leaves the earlier points as they were.
  pts->clear();
  for (std::size_t i = 0; i + 1 < values->size(); i += 2) pts->emplace_back((*values)[i], (*values)[i + 1]);
  return QZV_OK;
}

// Turns a rotation vector into a matrix: its length is the angle in radians and its direction the
// axis, so (0, 0, pi/2) is a quarter turn about z. Zero is handled apart because dividing by the
// length would give NaN.
Eigen::Matrix3d CPrimitiveVisualServoBase::rotationOf(const Eigen::Vector3d& r) {
  const double a = r.norm();
  if (a == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(a, r / a).toRotationMatrix();
}

QzvSt CPrimitiveVisualServoBase::readCameraAndObject() {
  const std::string* camText = inputView<std::string>("camId");
  if (camText == nullptr) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [camId]");
  const std::string& cam = *camText;
  QzvSt st = QZV_OK;
  // Starts at the last name, so a text that matches nothing ends up there. This needs the names in
  // the order of the enum, with UNKNOWN last.
  std::size_t slot = QzvCameraIdName.size() - 1;
  for (std::size_t i = 0; i < QzvCameraIdName.size(); ++i) {
    if (QzvCameraIdName[i] == cam) {
      slot = i;
      break;
    }
  }
  m_camId = static_cast<QzvCameraId>(slot);
  // The camera's pose is looked up by its identifier, so an unknown camera is refused.
  if (m_camId == QzvCameraId::UNKNOWN)
    return _QZV_ERROR_UI(QZV_FAULT, "Can not get camera id. We only support from CAMID_0 to CAMID_7 for now");
  // Searches by m_camId, so it can only run after the identifier is set.
  if ((st = camTypeCheck()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "objName", &m_objName)) != QZV_OK) return _QZV_ERROR(st);
  if (m_objName.empty()) return _QZV_ERROR(QZV_FAULT, "did not specify object name yet");
  return QZV_OK;
}

QzvSt CPrimitiveVisualServoBase::updateInputParams() {
  QzvSt st = readInput(m_inputParams, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxRotVel", &m_maxRotVel);
  // enter may lower both limits in a manual state; reading them again here brings back the
  // requested values.
  if (st == QZV_OK) m_maxRotVel *= k_degToRad;
  if (st == QZV_OK) st = readInput(m_inputParams, "velScale", &m_velScale);
  if (st == QZV_OK) st = readInput(m_inputParams, "rotVelScale", &m_rotVelScale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readCameraAndObject()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "openVSPrediction", &m_openVSPrediction)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Finds the configured camera with the chosen identifier and keeps its list position, which need
// not equal the identifier. A camera without a parent link is treated as fixed in the world.
QzvSt CPrimitiveVisualServoBase::camTypeCheck() {
  const QzvRobotData* data = m_controller != nullptr ? m_controller->getRobotData() : nullptr;
  if (data != nullptr) {
    for (std::size_t i = 0; i < data->cameras.size(); ++i) {
      if (data->cameras[i].cameraId != m_camId) continue;
      m_isWorldCam = data->cameras[i].parentLink == nullptr;
      m_camIndex = i;
      return QZV_OK;
    }
  }
  return _QZV_ERROR_UI(QZV_FAULT, "Can not find camera with ID [{}] in config file", static_cast<int>(m_camId));
}

// Returns false and leaves the output untouched when there is no observer state or no pose at the
// camera's position.
bool CPrimitiveVisualServoBase::cameraPose(const QzvStateSet& states, QzvFrame* pose) const {
  if (states.m_obvStateData == nullptr || m_camIndex >= states.m_obvStateData->camera_poses.size()) return false;
  *pose = states.m_obvStateData->camera_poses[m_camIndex];
  return true;
}

void CPrimitiveVisualServoBase::copyConfiguredIntrinsics() {
  const QzvRobotData* data = m_controller->getRobotData();
  // An index outside the list gives default parameters instead of reading past its end.
  m_camIntrParams = m_camIndex < data->cameras.size() ? data->cameras[m_camIndex].intrParams : CameraIntrParams();
}

std::uint64_t CPrimitiveVisualServoBase::cycleCounter(const QzvStateSet& states) {
  return states.m_sensorData != nullptr ? states.m_sensorData->servo_cycle : 0U;
}

// A missing pool is not an error: the call succeeds with found false, so callers must test both
// results.
QzvSt CPrimitiveVisualServoBase::copyDetection(const QzvStateSet& states, bool* found) {
  *found = false;
  if (states.m_objPool == nullptr) return QZV_OK;
  const QzvSt st = states.m_objPool->copyObjInfo(m_objName, &m_objState, found);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveVisualServoBase::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A run that is refused must not report the previous run's reach.
  m_reachedTarget = false;
  m_reachCount = 0;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  if (data->dof != k_armJoints || states.m_sensorData == nullptr ||
      states.m_sensorData->joint_positions.size() != k_armJoints)
    return _QZV_ERROR_UI(QZV_FAULT, "visual servo needs an arm of {} joints, the configuration has {} and {} are measured",
                         k_armJoints, data->dof,
                         states.m_sensorData != nullptr ? states.m_sensorData->joint_positions.size() : 0);
  // Also fills m_camFrame, from which the transforms below are made.
  if (states.m_obvStateData == nullptr || !cameraPose(states, &m_camFrame))
    return _QZV_ERROR_UI(QZV_FAULT, "no pose of camera [{}] in the observer state", static_cast<int>(m_camId));
  const QzvFrame flange = states.m_obvStateData->flange_pose;
  const QzvFrame tcp = states.m_obvStateData->tcp_pose;
  m_flangeTarget = flange;
  m_tcpTarget = tcp;
  const QzvFrame camInv = m_camFrame.inverse();
  m_camToFlange = camInv * flange;
  m_camToTcp = camInv * tcp;
  m_posOriTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_posOriTask == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PosOriControl");
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "the primitive has no task PostureControl");
  m_posOriTask->m_limitVel = false;
  m_posOriTask->m_posTolerance = 0.0002;
  m_posOriTask->m_oriTolerance = 0.005;
  m_posOriTask->resetIntegralForce();
  m_posOriTask->setGoalPose(flange);
  // The posture goal is the measured joint position, so the posture task starts without an error.
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  m_reachedTarget = false;
  m_reachCount = 0;
  m_lastDetectStamp = 0.0;
  m_lastDetectPtTime = 0.0;
  // In a manual state the limits are only ever lowered: with scale 0.5 and limit 0.25, a requested
  // 0.5 becomes 0.125 while 0.1 stays. Code that hands the limits on must do so after this point.
  if (isManualState(states.m_systemState)) {
    const double s = data->manual_speed_scale;
    if (m_maxVel > s * data->manual_tcp_speed_limit) m_maxVel = s * data->manual_tcp_speed_limit;
    if (m_maxRotVel > s * data->manual_tcp_angular_speed_limit) m_maxRotVel = s * data->manual_tcp_angular_speed_limit;
  }
  return QZV_OK;
}

QzvSt CPrimitiveVisualServoBase::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Worked out afresh on each call, so the flag drops again if the count is cleared; the count has
  // to exceed k_reachedDetections, not just equal it.
  m_reachedTarget = m_reachCount > k_reachedDetections;
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveVisualServoBase::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_reachedTarget && states.m_obvStateData != nullptr) {
    // The numbers themselves: a text of the pose would be made on the cycle.
    const QzvFrame& tcp = states.m_obvStateData->tcp_pose;
    const Eigen::Vector4d q = tcp.getQuatVec();
    _QZV_INFO("Final visual servo pose is position ({}, {}, {}), quaternion ({}, {}, {}, {})", tcp.m_pos.x(),
              tcp.m_pos.y(), tcp.m_pos.z(), q[0], q[1], q[2], q[3]);
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveVisualServoBase::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
