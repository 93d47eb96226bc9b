/*
 * Runs a Cartesian path of straight segments while a posture task looks after the joints.
 * updateInputParams reads the per-segment limits, configureTrajGenerator caps them for the mode
 * and starts the generator, and configureControlTasks holds the flange where it is until the path
 * is ready. From then on execute steps the path each call, turns the TCP sample into a flange goal
 * and calls executeSecondaryTask for the posture. checkTermination and updateStateParams use the
 * goal pose and segment index that execute left behind.
 */
#include "CPrimitiveMoveLine.h"

#include <algorithm>
#include <cmath>

#include "CTaskPostureBlending.h"
#include "CTaskPostureNullspace.h"
#include "QzvPoseTaskHold.h"

namespace qzv {

CPrimitiveMoveLine::CPrimitiveMoveLine() {
  m_typeName = "MOVELINE";
  // The per-segment lists of an entry fit the storage taken here, at load.
  for (auto* l : {&m_maxVel, &m_maxAcc, &m_maxJerkList, &m_maxRotVel, &m_maxRotAcc, &m_maxRotJerk, &m_pauseTimes,
                  &m_reducedLinRatio, &m_reducedRotRatio})
    l->reserve(k_reservedWaypoints);
  m_blendLevels.reserve(k_reservedWaypoints);
  m_blendLevelsInput.reserve(k_reservedWaypoints);
}

// Converts in place, so each list may pass through only once per read; a second pass would scale
// it again.
QzvSt CPrimitiveMoveLine::vectorDegToRad(std::vector<double>* values) {
  if (values == nullptr) return _QZV_ERROR(QZV_FAULT, "no list to convert");
  for (double& v : *values) v *= k_deg2rad;
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::readLineInputs() {
  const ParamSet& in = m_inputParams;
  std::vector<int>& levels = m_blendLevelsInput;
  ParamVector3d weights;
  QzvSt st = readInput(in, "maxVel", &m_maxVel);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &m_maxAcc);
  if (st == QZV_OK) st = readInput(in, "maxJerk", &m_maxJerk);
  if (st == QZV_OK) st = readInput(in, "maxRotVel", &m_maxRotVel);
  if (st == QZV_OK) st = readInput(in, "maxRotAcc", &m_maxRotAcc);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st == QZV_OK) st = readInput(in, "blendRadiusLevel", &levels);
  if (st == QZV_OK) st = readInput(in, "nullspaceGradientScaling", &weights);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = vectorDegToRad(&m_maxRotVel)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = vectorDegToRad(&m_maxRotAcc)) != QZV_OK) return _QZV_ERROR(st);
  // The input has one jerk for the path, but the generator takes a list, so it is repeated for
  // each acceleration entry.
  m_maxJerkList.assign(m_maxAcc.size(), m_maxJerk);
  m_maxRotJerk.resize(m_maxRotAcc.size());
  // Derived after the conversion to radians, so the jerk is in the same unit: 2 rad/s² gives 200
  // rad/s³.
  for (std::size_t i = 0; i < m_maxRotAcc.size(); ++i) m_maxRotJerk[i] = 100.0 * m_maxRotAcc[i];
  m_blendLevels.clear();
  for (int l : levels) {
    if (l < 0) return _QZV_ERROR(QZV_FAULT, "blendRadiusLevel {:d} should not be negative", l);
    m_blendLevels.push_back(static_cast<unsigned>(l));
  }
  // No pauses are wanted, but the generator still takes one entry per segment, so the list follows
  // the blend levels in length.
  m_pauseTimes.assign(m_blendLevels.size(), 0.0);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::updateInputParams() {
  QzvSt st = CPrimitiveCartesianMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readLineInputs()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_segmentIndex = 0;
  // Needs at least one waypoint; the first one is the start of the path.
  m_desiredPose = m_waypointPoses.front();
  const QzvRobotData* data = m_controller->getRobotData();
  // The caps go in before the ratios below, which divide by the speeds the path is really
  // generated with. With a scale of 0.5 and a TCP limit of 0.25, a requested 0.3 becomes 0.125.
  if (isManualState(states.m_systemState)) {
    const double s = data->manual_speed_scale;
    // Speeds are capped by speeds; the acceleration limits stay as given (a speed is no acceleration cap).
    for (double& v : m_maxVel) v = std::min(v, s * data->manual_tcp_speed_limit);
    for (double& w : m_maxRotVel) w = std::min(w, s * data->manual_tcp_angular_speed_limit);
  }
  // For each segment, the factor that slows its speed to the reduced limit: r of 0.5, a limit of
  // 0.2 and a segment speed of 1.0 give 0.1. Values above 1 can occur for slow segments and are
  // clamped in execute.
  const double r = data->reduced_speed_scale;
  m_reducedLinRatio.clear();
  m_reducedRotRatio.clear();
  for (std::size_t i = 0; i < m_maxVel.size(); ++i) {
    // A zero limit is refused by the generator below; no division by it here.
    m_reducedLinRatio.push_back(m_maxVel[i] > 0.0 ? r * data->rm_tcp_speed_limit / m_maxVel[i] : 1.0);
  }
  for (std::size_t i = 0; i < m_maxRotVel.size(); ++i)
    m_reducedRotRatio.push_back(m_maxRotVel[i] > 0.0 ? r * data->rm_tcp_angular_speed_limit / m_maxRotVel[i] : 1.0);
  const QzvSt st = m_trajGenerator.initialize(m_waypointPoses, m_maxVel, m_maxAcc, m_maxJerkList, m_maxRotVel,
                                              m_maxRotAcc, m_maxRotJerk, m_blendLevels, m_pauseTimes);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  // The goal is the present flange pose, so the arm has nothing to follow until execute sets the
  // first path sample.
  holdPoseTaskAt(*task, m_controller->getDynamics()->m_flangePose, m_targetTolLevel);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  // The two kinds of posture task need different preparation: one takes the preferred joints and
  // its gradient weights, the other the measured joints as both start and goal, until
  // executeSecondaryTask starts its motion.
  if (auto* ns = dynamic_cast<CTaskPostureNullspace*>(posture)) {
    ns->m_preferredJntPos = m_preferJntPos;
    ns->m_gradientScaling.m_manipTrans = m_nullspaceWeights[0];
    ns->m_gradientScaling.m_manipOri = m_nullspaceWeights[1];
    ns->m_gradientScaling.m_preferJntPos = m_nullspaceWeights[2];
    const QzvSt st = ns->m_gradientScaling.checkPositivity();
    if (st != QZV_OK) return _QZV_ERROR(st, "Nullspace gradient scaling aren't positive!");
  } else if (auto* blend = dynamic_cast<CTaskPostureBlending*>(posture)) {
    const QzvSt st = blend->setInitGoalJntPos(m_controller->m_sensorData.joint_positions);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  m_pathStill = true;  // until a step moves the path's clock on
  if (!trajReady()) {
    // No posture motion is allowed while the path is being built. The start time moves along with
    // the primitive's clock, so it ends up at the last waiting cycle.
    posture->m_maxJntVel.setZero();
    m_trajStartTime = m_ptTime;
    return QZV_OK;
  }
  posture->resetMaxJntVel();
  const LSPBTrajectoryGenerator& path = m_trajGenerator.path();  // what this entry's job built
  // Set before the duration test, because checkTermination needs the goal pose for a path of no
  // length too.
  m_goalPose = path.m_endPose;
  m_trajDuration = m_trajGenerator.totalDuration();
  if (!(m_trajDuration > k_ptDurationEps)) return QZV_OK;
  const auto& pieces = path.m_trajPos;
  // Finds the last piece that has started. With pieces starting at 0, 1, 2 and 3 and the clock at
  // 2.5, k is 2 and the segment index 1.
  std::size_t k = 0;
  for (std::size_t j = 0; j < pieces.size(); ++j) {
    if (pieces[j]->startTime() > path.m_curTime) break;
    k = j;
  }
  m_segmentIndex = static_cast<int>(k / 2);
  const std::size_t i = static_cast<std::size_t>(m_segmentIndex);
  // While decelerating the path is asked for no progress at all, whatever the user's scale is.
  double scale = decelerating() ? 0.0 : velocityScale();
  // The ratios are per segment, so the index is checked against both lists before it is used.
  if (states.m_sensorData != nullptr && isReducedSafetyState(states.m_sensorData->safety_state) &&
      i < m_reducedLinRatio.size() && i < m_reducedRotRatio.size()) {
    const double q = std::clamp(std::min(m_reducedLinRatio[i], m_reducedRotRatio[i]), 0.0, 1.0);
    scale = std::min(scale, q);
  }
  // The clock is taken before the step; if it reads exactly the same afterwards, the path stood
  // still this cycle, which decelNeedsJointHold relies on.
  const double pathTime = path.m_curTime;
  QzvSt st = m_trajGenerator.step(&m_pos, &m_vel, &m_acc, &m_rot, &m_angVel, &m_angAcc, scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pathStill = path.m_curTime == pathTime;
  m_desiredPose.m_rot = m_rot;
  m_desiredPose.m_pos = m_pos;
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  // The path is given for the TCP but the task controls the flange, so velocity and acceleration
  // are moved there by the rigid-body formulas. With the TCP at rest, 2 rad/s about z and r of 0.1
  // along x, vf is 0.2 along y and af has a centripetal part of -0.4 along x.
  const Eigen::Vector3d r = m_rot * m_flangeTransform.m_pos;
  const Eigen::Vector3d vf = m_vel + m_angVel.cross(r);
  const Eigen::Vector3d af = m_acc + m_angAcc.cross(r) + m_angVel.cross(m_angVel.cross(r));
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  // The new goal has to be in the task before the distance below is taken, or it would be measured
  // against the previous cycle's pose.
  task->setGoalPose(m_desiredFlangePose);
  // The path's pose of this cycle against the flange's as last measured (a reading that
  // is no number counts as off).
  m_offPath = !((task->m_goalPos - task->m_curPos).norm() <= k_offPathForJointHold);
  task->m_goalLinVel = vf;
  task->m_goalLinAcc = af;
  // Angular velocity is the same at every point of a rigid body, so it needs no shift to the
  // flange.
  task->m_goalAngVel = m_angVel;
  m_controller->m_refTwist.head<3>() = m_vel;
  m_controller->m_refTwist.tail<3>() = m_angVel;
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_controller->m_refTwist;
  static const std::vector<double> k_unused;
  if ((st = logCtrlInfo(states, k_unused, k_unused, k_unused)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = executeSecondaryTask(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// True while decelerating if the path has stopped or the flange has strayed from it. execute sets
// m_pathStill to true on entry, so a cycle that returns before stepping counts as still; m_offPath
// keeps its last value then.
bool CPrimitiveMoveLine::decelNeedsJointHold() const { return decelerating() && (m_pathStill || m_offPath); }

// Gives the posture task its share of the motion. A nullspace task may move its joints only in
// proportion to the TCP speed: 0.25 of an allowed 0.5 and 0.2 of an allowed 1.0 rad/s give a ratio
// of 0.5, so half the joint limits. When the path stands still the ratio is 0.
QzvSt CPrimitiveMoveLine::executeSecondaryTask(const QzvStateSet& states, QzvCmdSet* cmds) {
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no posture task PostureControl", m_ptName);
  const QzvRobotData* data = m_controller->getRobotData();
  if (dynamic_cast<CTaskPostureNullspace*>(posture) != nullptr) {
    const bool manual = isManualState(states.m_systemState);
    const double vLim = manual ? data->manual_tcp_speed_limit : data->auto_tcp_speed_limit;
    const double wLim = manual ? data->manual_tcp_angular_speed_limit : data->auto_tcp_angular_speed_limit;
    const Eigen::VectorXd& jnt = manual ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
    // A zero limit yields no speed-following ratio instead of a division by zero.
    const double rw = wLim > 0.0 ? m_angVel.norm() / wLim : 0.0;
    const double rv = vLim > 0.0 ? m_vel.norm() / vLim : 0.0;
    const double ratio = std::min(1.0, std::max(rw, rv));
    if (jnt.size() == posture->m_maxJntVel.size()) posture->m_maxJntVel = ratio * jnt;
  } else if (auto* blend = dynamic_cast<CTaskPostureBlending*>(posture)) {
    // Started once per run, and only with a ready path, since the blend is spread over
    // m_trajDuration, which execute has set by then.
    if (!m_blendingStarted && trajReady()) {
      const QzvSt st = blend->startMotionWithBlending(m_trajDuration, 0.2, 0.2, m_preferJntPos);
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_blendingStarted = true;
    }
  }
  // Logged only when the sizes match, so the controller's log vectors are never resized here.
  if (posture->m_refLog1.size() == m_controller->m_postureLog[0].size()) m_controller->m_postureLog[0] = posture->m_refLog1;
  if (posture->m_refLog2.size() == m_controller->m_postureLog[1].size()) m_controller->m_postureLog[1] = posture->m_refLog2;
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  if (trajReady() && m_trajGenerator.pathFinished()) {
    if (m_targetTolLevel == 0) {
      m_reachedTarget = true;
    } else {
      m_flangeGoal = m_goalPose * m_flangeTransform;
      // Counts consecutive cycles within tolerance; a single miss starts again from 0.
      m_reachedCount = task->reachedPose(m_flangeGoal) ? m_reachedCount + 1 : 0;
    }
  }
  // Needs at least ten such cycles in a row and joints that have come to rest. Without velocity
  // readings the count alone decides, and a norm that is not a number does not pass.
  if (m_reachedCount > 9) {
    const Eigen::VectorXd& v = m_controller->m_sensorData.joint_velocities;
    if (v.size() == 0 || v.norm() < k_settledJntVelNorm) m_reachedTarget = true;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveLine::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The stored index is reported only for a ready path; until then it is 0.
  const int index = trajReady() ? m_segmentIndex : 0;
  if ((st = setStateData("waypointIndex", &index)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
