#include "CPrimitiveMovePolish.h"

#include "QzvFileSystem.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "CPrimitiveComposedMove.h"
#include "CPrimitiveMoveMicroLine.h"
#include "CTaskPosture.h"
#include "PolishWrapper.h"
#include "QzvPolishCommon.h"
#include "QzvTrajectoryParam.h"

namespace qzv {

namespace {
constexpr double k_cycle = 0.001;
}  // namespace

CPrimitiveMovePolish::CPrimitiveMovePolish() { m_typeName = "MOVEPOLISH"; }

CPrimitiveMovePolish::~CPrimitiveMovePolish() { m_job.stop(); }

QzvSt CPrimitiveMovePolish::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector6d axes;
  ParamVector7d prefer;
  QzvSt st = readInput(in, "fileName", &m_fileName);
  if (st == QZV_OK) st = readInput(in, "forceAxis", &axes);
  if (st == QZV_OK) st = readInput(in, "frictionViscousCoeff", &m_frictionViscousCoeff);
  if (st == QZV_OK) st = readInput(in, "preferJntPos", &prefer);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_controller->getRobotData()->dof != prefer.size())
    return _QZV_ERROR(QZV_FAULT, "jntPosDeg.size() == m_controller->getRobotData()->m_dofs does not hold ({} and {})",
                      prefer.size(), m_controller->getRobotData()->dof);
  m_preferJntPos = prefer * k_deg2rad;  // into its own storage: no temporary on an entry
  st = readInput(in, "forceScale", &m_forceScale);
  if (st == QZV_OK) st = readInput(in, "velocityScale", &m_velocityScaleIn);
  if (st == QZV_OK) st = readInput(in, "reverseTrajectory", &m_reverseTrajectory);
  if (st == QZV_OK) st = readInput(in, "trajectoryOffset", &m_trajectoryOffset);
  if (st == QZV_OK) st = readInput(in, "stepMode", &m_stepMode);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axes;
  m_targetPosTolLevel = 1;
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::preloadTraj() {
  QzvSt st = executeParameterAssignment();
  if (st == QZV_OK) st = updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("calculating polish trajectory....");
  const QzvStateSet none;
  if ((st = preProcessTrajectoryGeneratorState(none, nullptr)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = configureTrajectoryGeneration(none, nullptr)) != QZV_OK) return _QZV_ERROR(st);
  _QZV_INFO("polish trajectory is ready!");
  const ParamVector6d axes = m_forceAxis;
  const ParamVector6d firstWrench = m_wrenches.empty() ? ParamVector6d::Zero() : ParamVector6d(m_wrenches.front());
  QzvCoordinate first;
  if (!m_coords.empty()) first = m_coords.front();
  st = setOutputData("firstPoseOut", &first);
  if (st == QZV_OK) st = setOutputData("firstWrenchOut", &firstWrench);
  if (st == QZV_OK) st = setOutputData("forceAxisOut", &axes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::preProcessTrajectoryGeneratorState(const QzvStateSet&, QzvCmdSet*) {
  if (m_trajNormal) m_trajNormal->m_searchStart = 0;
  if (m_trajReduced) m_trajReduced->m_searchStart = 0;
  m_wrenchScale = 1.0;
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = getFlangeTransformation(m_flangeTransform);
  if (st == QZV_OK) st = configureWaypoints(states, cmds);
  if (st == QZV_OK) st = configureTrajGenerator(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::blendRadius(const std::string& zone, double* radius) {
  // "ZFine" stops on the point: no blending.
  if (zone == "ZFine") {
    *radius = 0.0;
    return QZV_OK;
  }
  if (zone.size() < 2) return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", zone);
  const std::string digits = zone.substr(1);
  char* end = nullptr;
  const double mm = std::strtod(digits.c_str(), &end);
  if (end == digits.c_str() || *end != '\0' || !std::isfinite(mm) || mm < 0.0)
    return _QZV_ERROR(QZV_FAULT, "invalid zone level:{}", zone);
  *radius = mm * 0.001;
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::parsePolishTrajectoryFile() {
  std::string path;
  QzvSt st = fileInFolder(m_controller->getRobotData()->config_path + k_trajProtoPath, m_fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::string text, why;
  if (filesystem::_ReadNamedFile(path, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "failed to open trajectory file [{:s}]: {:s}", m_fileName, why);
  }
  proto::TrajectoryParams msg;
  if (!google::protobuf::TextFormat::ParseFromString(text, &msg))
    return _QZV_ERROR(QZV_FAULT, "failed to parse trajectory file [{:s}]", m_fileName);
  QzvTrajectoryParam traj;
  if ((st = traj.protoToQzvTrajectory(msg)) != QZV_OK) return _QZV_ERROR(st);
  m_coords.clear();
  m_wrenches.clear();
  m_pathProfiles.clear();
  m_speeds.clear();
  m_accs.clear();
  m_blendRadii.clear();
  const double speedScale = velocityScale() * m_velocityScaleIn;
  auto add = [&](const PointPattern& p) -> QzvSt {
    double radius = 0.0;
    const QzvSt s = blendRadius(p.m_blendZone, &radius);
    if (s != QZV_OK) return _QZV_ERROR(s);
    m_coords.push_back(p.m_coord);
    m_wrenches.push_back(m_forceScale * p.m_wrench);
    m_pathProfiles.push_back(p.m_pathProfile);
    m_speeds.push_back(speedScale * p.m_velocity);
    m_accs.push_back(speedScale * p.m_acceleration);
    m_blendRadii.push_back(radius);
    return QZV_OK;
  };
  for (const auto& pattern : traj.m_patterns) {
    if (const auto* point = dynamic_cast<const PointPattern*>(pattern.get())) {
      if ((st = add(*point)) != QZV_OK) return _QZV_ERROR(st);
      continue;
    }
    // A shaped pattern contributes the points it expands into.
    for (const auto& point : pattern->m_points) {
      if (point && (st = add(*point)) != QZV_OK) return _QZV_ERROR(st);
    }
  }
  if (m_coords.empty()) return _QZV_ERROR(QZV_FAULT, "trajectory file [{:s}] holds no point", m_fileName);
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::computeWaypoints() {
  const std::size_t n = m_coords.size();
  m_waypointsWrd.assign(n, QzvFrame());
  // Every waypoint is resolved in its own reference frame, the first as well:
  // the first, then the goal, then the others in order.
  QzvSt st = getWaypointPoseInWorld(0, m_coords[0], m_waypointsWrd[0]);
  if (st == QZV_OK && n > 1) st = getWaypointPoseInWorld(n - 1, m_coords[n - 1], m_waypointsWrd[n - 1]);
  for (std::size_t i = 1; st == QZV_OK && i + 1 < n; ++i) st = getWaypointPoseInWorld(i, m_coords[i], m_waypointsWrd[i]);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_reverseTrajectory) {
    std::reverse(m_waypointsWrd.begin(), m_waypointsWrd.end());
    std::reverse(m_coords.begin(), m_coords.end());
    std::reverse(m_wrenches.begin(), m_wrenches.end());
    std::reverse(m_pathProfiles.begin(), m_pathProfiles.end());
    std::reverse(m_speeds.begin(), m_speeds.end());
    std::reverse(m_accs.begin(), m_accs.end());
    std::reverse(m_blendRadii.begin(), m_blendRadii.end());
    // A speed belongs to the piece that ends at its waypoint: reversed, it moves one place on.
    for (std::size_t i = m_speeds.size(); i > 1; --i) m_speeds[i - 1] = m_speeds[i - 2];
  }
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  QzvSt st = parsePolishTrajectoryFile();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_target = m_coords.back();
  if ((st = computeWaypoints()) != QZV_OK) return _QZV_ERROR(st);
  m_goalWrench = m_wrenches.back();
  m_goalPose = m_waypointsWrd.back();
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::configureTrajGenerator(const QzvStateSet&, QzvCmdSet*) {
  m_trajStartTime = 0.0;
  m_sampleTime = 0.0;
  m_desiredPose = m_waypointsWrd.front();
  m_sampledWrench = m_wrenches.front();
  m_activeTraj = nullptr;
  m_traj.reset();
  m_trajNormal.reset();
  m_trajReduced.reset();
  const QzvSt st = generateTrajectory();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::generateTrajectory() {
  _QZV_ASSERT(m_pathProfiles.size() == m_waypointsWrd.size(), "m_pointType.size() == m_waypointsWrd.size()");
  PolishWrapper wrapper;
  wrapper.m_waypoints = m_waypointsWrd;
  wrapper.m_wrenches = m_wrenches;
  wrapper.m_pointTypes = m_pathProfiles;
  wrapper.m_zoneRadii = m_blendRadii;
  // The wrapper's speed and acceleration of waypoint e sit at entry e + 1.
  wrapper.m_velocities.assign(1, m_speeds.front());
  wrapper.m_velocities.insert(wrapper.m_velocities.end(), m_speeds.begin(), m_speeds.end());
  wrapper.m_accelerations.assign(1, m_accs.front());
  wrapper.m_accelerations.insert(wrapper.m_accelerations.end(), m_accs.begin(), m_accs.end());
  QzvSt st = wrapper.configureWaypoints();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_maxLinVel = *std::max_element(m_speeds.begin(), m_speeds.end());
  m_maxLinAcc = *std::max_element(m_accs.begin(), m_accs.end());
  m_waypointsWrd = wrapper.m_waypoints;
  m_wrenches = wrapper.m_wrenches;
  m_blendRadii = wrapper.m_zoneRadii;
  m_speeds = wrapper.m_velocities;
  m_accs = wrapper.m_accelerations;
  auto normal = std::make_unique<CartesianPoseMomentWrapper>();
  st = normal->initialize(m_waypointsWrd, m_wrenches, m_blendRadii, m_speeds, m_accs, m_speeds, m_accs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!normal->isTrajectoryGenerated()) return _QZV_ERROR(QZV_FAULT, "the polish trajectory was not completed");
  const double cap = 0.5 * polish::manualTcpSpeedLimit(*m_controller->getRobotData());
  for (double& v : m_speeds) v = std::min(v, cap);
  auto reduced = std::make_unique<CartesianPoseMomentWrapper>();
  st = reduced->initialize(m_waypointsWrd, m_wrenches, m_blendRadii, m_speeds, m_accs, m_speeds, m_accs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!reduced->isTrajectoryGenerated()) return _QZV_ERROR(QZV_FAULT, "the reduced-speed trajectory was not completed");
  m_trajNormal = std::move(normal);
  m_trajReduced = std::move(reduced);
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_objPool = states.m_objPool;
  if (m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  m_waypointIndex = 0;
  m_reachedTarget = false;
  m_trajDuration = std::numeric_limits<double>::max();
  m_closestDistance = std::numeric_limits<double>::max();
  m_reachedCount = 0;
  m_sampleTime = 0.0;
  m_trajStartTime = m_ptTime;
  if (!trajectoriesReady()) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no preloaded polish trajectory", m_ptName);
  m_activeTraj = isManualState(states.m_systemState) ? m_trajReduced.get() : m_trajNormal.get();
  m_trajComplete.store(true, std::memory_order_release);
  if ((st = configureControlTasks(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  m_trajNormal->m_searchStart = 0;
  m_trajNormal->m_wayPointIndex = 0;
  m_trajReduced->m_searchStart = 0;
  m_trajReduced->m_wayPointIndex = 0;
  return QZV_OK;
}

QzvSt CPrimitiveMovePolish::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  CartesianPoseMomentWrapper* traj = m_activeTraj;
  if (traj == nullptr) return QZV_OK;
  if (!traj->isGenerated()) {
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  m_trajDuration = traj->m_duration;
  // The trajectory clock runs at the speed scale, so the stop primitive's deceleration acts on it.
  const double t = m_sampleTime;
  m_sampleTime = std::min(m_sampleTime + k_cycle * velocityScale(), m_trajDuration);
  QzvSt st = traj->solvePose(t, m_desiredPose, m_sampledWrench);
  if (st == QZV_OK) st = traj->getTranslationVelocity(t, &m_linVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_controller->m_refTwist.head<3>() = m_linVel.head<3>();
  m_controller->m_refTwist.tail<3>().setZero();
  m_flangeTransform = QzvFrame();
  m_desiredFlangePose = m_desiredPose;
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  m_unifiedTask->setGoalPose(m_desiredPose);
  m_commandedWrench = m_sampledWrench.cwiseProduct(m_forceAxis);
  m_unifiedTask->setGoalWrench(m_commandedWrench, false);
  m_unifiedTask->m_goalLinVel = m_linVel.head<3>();
  if (cmds != nullptr) {
    cmds->m_forceFrame.m_cmdPose = m_desiredPose;
    cmds->m_forceFrame.m_cmdTwist = m_controller->m_refTwist;
    cmds->m_forceFrame.m_wrench = m_commandedWrench;
  }
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_controller->m_refTwist;
  static const std::vector<double> k_unused;
  (void)logCtrlInfo(states, k_unused, k_unused, k_unused);
  m_controller->m_refWrench = m_commandedWrench;
  return QZV_OK;
}

// ---------------------------------------------------------------------------

CPrimitiveMovePolishCOP::CPrimitiveMovePolishCOP() { m_typeName = "MOVEPOLISH_COP"; }

CPrimitiveMovePolishCOP::~CPrimitiveMovePolishCOP() { m_job.stop(); }

QzvSt CPrimitiveMovePolishCOP::updateInputParams() {
  QzvSt st = CPrimitiveMovePolish::updateInputParams();
  ParamVector6i axes;
  ParamVector3d cop;
  if (st == QZV_OK) st = readInput(m_inputParams, "copAxis", &axes);
  if (st == QZV_OK) st = readInput(m_inputParams, "goalCop", &cop);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_copAxis = axes.cast<std::int32_t>();
  m_goalCop = cop;
  return QZV_OK;
}

QzvSt CPrimitiveMovePolishCOP::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_controller->getRobotData()->force_sensor.enable)
    return _QZV_ERROR(QZV_FAULT, "force sensor needs to be attached");
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_copTask = dynamic_cast<CTaskCOPAdmit*>(getControlTask("COPAdmitControl"));
  if (m_copTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_startPose = m_controller->getDynamics()->m_tcpPose;
  CTaskCOPAdmit& t = *m_copTask;
  st = t.setForceConstraintAxis(m_forceAxis.cast<std::int32_t>());
  if (st == QZV_OK) st = t.setCopAxis(m_copAxis);
  t.m_goalWrenchScale = 1.0;
  if (st == QZV_OK) st = t.setCloseLoopTorqueControl(true);
  if (st == QZV_OK) st = t.setStartPose(m_startPose);
  t.setGoalPose(m_startPose);
  if (st == QZV_OK) st = t.setWorkFrameToTcp(QzvFrame());
  if (st == QZV_OK) st = t.setGoalCop(m_goalCop);
  if (st != QZV_OK) return _QZV_ERROR(st);
  t.setGoalWrench(m_goalWrench, true);
  m_unifiedTask = m_copTask;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (states.m_sensorData != nullptr && states.m_sensorData->joint_positions.size() == posture->m_goalJntPos.size())
    posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_limitJntVel = false;
  m_terminated = false;
  return QZV_OK;
}

}  // namespace qzv
