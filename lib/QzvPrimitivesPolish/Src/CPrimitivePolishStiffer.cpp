/*
 * Polishes with an admittance task, "PosOriControl", in place of the unified task. The preparation
 * job can reverse the route and shift it to the start pose. Each execute() steps the planner and
 * passes pose, velocities, wrench and force frame to the task. configureControlTasks() must have
 * found the task before enter() resets it, and exit() clears its state again.
 */
#include "CPrimitivePolishStiffer.h"

#include "CTaskPosture.h"
#include "QzvPolishCommon.h"

namespace qzv {

CPrimitivePolishStiffer::CPrimitivePolishStiffer() { m_typeName = "POLISHSTIFFER"; }

CPrimitivePolishStiffer::~CPrimitivePolishStiffer() { m_job.stop(); }

QzvSt CPrimitivePolishStiffer::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st == QZV_OK) {
    m_waypointCoords.clear();
    st = updateCommonInput();
  }
  if (st == QZV_OK) st = readInput(m_inputParams, "normalDir", &m_normalDir);
  if (st == QZV_OK) st = readInput(m_inputParams, "reverseTrajectory", &m_reverseTrajectory);
  if (st == QZV_OK) st = readInput(m_inputParams, "tcpFCFrame", &m_tcpFCFrame);
  if (st == QZV_OK) st = readInput(m_inputParams, "trajTranslation", &m_trajTranslation);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The forceAxis parameter is read only when force is controlled in the TCP frame; otherwise y is
  // the single force axis.
  if (m_tcpFCFrame) {
    ParamVector6i axes;
    if ((st = readInput(m_inputParams, "forceAxis", &axes)) != QZV_OK) return _QZV_ERROR(st);
    m_forceAxis = axes.cast<std::int32_t>();
  } else {
    m_forceAxis << 0, 1, 0, 0, 0, 0;
  }
  if ((st = readInput(m_inputParams, "ffRatio", &m_ffRatio)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Clears what an earlier run left in the task. m_admitTask must not be null; exit() tests it
// first, while enter() relies on configureControlTasks() having succeeded.
void CPrimitivePolishStiffer::resetAdmitTask() {
  CTaskMotionForceAdmit& t = *m_admitTask;
  t.m_admitFrame.setIdentity();
  t.m_admitActive = false;
  t.reset();
  t.m_wrenchError.setZero();
  t.m_selForceError.setZero();
  t.m_admitPosChange.setZero();
  t.m_admitVelChange.setZero();
  t.m_admitForceTerm.setZero();
  t.m_ffForce.setZero();
  t.resetFFForceAndRatio();
}

QzvSt CPrimitivePolishStiffer::configureControlTasks(const QzvStateSet&, QzvCmdSet*) {
  m_admitTask = dynamic_cast<CTaskMotionForceAdmit*>(getControlTask("PosOriControl"));
  if (m_admitTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  CTaskMotionForceAdmit& t = *m_admitTask;
  // The current TCP pose is the first goal, so the task has a pose to hold until the planner
  // delivers one.
  t.setGoalPose(m_controller->getDynamics()->m_tcpPose);
  t.m_posTolerance = 0.002;
  t.m_oriTolerance = 0.05;
  m_goalWrench.setZero();
  t.setGoalWrench(m_goalWrench, true);
  m_controller->m_refWrench.setZero();
  for (int i = 0; i < 3; ++i) t.m_admitAxes[i] = m_forceAxis[i];
  t.resetIntegralForce();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  // The preferred posture is used only if its size matches the task's goal; otherwise that goal
  // stays unchanged.
  if (posture->m_goalJntPos.size() == m_preferJntPos.size()) posture->m_goalJntPos = m_preferJntPos;
  return QZV_OK;
}

QzvSt CPrimitivePolishStiffer::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitivePolish::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  resetAdmitTask();
  // Written after resetAdmitTask(), so that its reset of the feed-forward ratio cannot replace the
  // value.
  m_admitTask->m_ffRatio = m_ffRatio;
  m_frameThisCycle = false;
  return QZV_OK;
}

QzvSt CPrimitivePolishStiffer::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitivePolish::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.reverse = m_reverseTrajectory;
  rec.translate = m_trajTranslation;
  return QZV_OK;
}

// Reshapes the route in the job. The resolved route must hold the start pose and at least one
// waypoint, because the element at index 1 is erased below.
QzvSt CPrimitivePolishStiffer::configureRoute(EntryRecord& rec) {
  // Start pose in front, then the file's waypoints resolved in order.
  const QzvSt st = resolveRouteFrom(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  PatternRoute& r = rec.route;
  if (rec.reverse) {
    // Only poses and coords have the start pose at index 0, which must stay in front; the other
    // lists are reversed as a whole.
    std::reverse(r.poses.begin() + 1, r.poses.end());
    std::reverse(r.coords.begin() + 1, r.coords.end());
    std::reverse(r.wrenches.begin(), r.wrenches.end());
    std::reverse(r.profiles.begin(), r.profiles.end());
    std::reverse(r.vels.begin(), r.vels.end());
    std::reverse(r.accs.begin(), r.accs.end());
    std::reverse(r.zones.begin(), r.zones.end());
    // Keeps each speed on its leg if a speed belongs to the leg that ends at its waypoint. Speeds
    // v1, v2, v3 are reversed to v3, v2, v1 and shifted to v3, v3, v2: the leg from W3 back to W2
    // runs at v3, and the one to W1 at v2. Counting down prevents an entry from being overwritten
    // before it is copied.
    for (std::size_t i = r.vels.size(); i > 1; --i) r.vels[i - 1] = r.vels[i - 2];
  }
  if (rec.translate && r.poses.size() > 2) {
    // Moves the path so that its first waypoint falls on the start pose. With the start at x = 0.1
    // and waypoints at 0.4 and 0.5, the shift is 0.3 and the second waypoint moves to 0.2.
    // Orientations don't change.
    const Eigen::Vector3d shift = r.poses[1].m_pos - r.start.m_pos;
    for (std::size_t i = 2; i < r.poses.size(); ++i) r.poses[i].m_pos -= shift;
  }
  // The path starts at the start pose and goes on with the second waypoint.
  r.poses.erase(r.poses.begin() + 1);
  r.coords.erase(r.coords.begin() + 1);
  // Taken last, so the goal includes the reversal and the shift. With a single waypoint the goal
  // is the start pose itself.
  r.goal = r.poses.back();
  return QZV_OK;
}


QzvSt CPrimitivePolishStiffer::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (takeEntryRoute()) return QZV_OK;  // the pose task holds the pose of the entry one cycle more
  if (!plannerReady() || m_admitTask == nullptr) return QZV_OK;
  QzvSt st = stepPlanner(true, velocityScale());
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Matrix3d& R = m_desiredPose.m_rot;
  CTaskMotionForceAdmit& t = *m_admitTask;
  t.setGoalPose(m_desiredPose);
  // The axis value also scales the wrench: for a sample of 5, an axis of 1 gives 5, -1 gives -5
  // and 0 gives 0.
  for (int i = 0; i < 6; ++i) m_goalWrench[i] = m_forceAxis[i] != 0 ? m_forceAxis[i] * m_sampleWrench[i] : 0.0;
  t.setGoalWrench(m_goalWrench, false);
  t.m_goalLinVel = m_sampleVel.head<3>();
  t.m_goalLinAcc = m_sampleAcc.head<3>();
  t.m_goalAngVel = m_sampleVel.tail<3>();
  t.m_goalAngAcc = m_sampleAcc.tail<3>();
  m_controller->m_refPose = m_desiredPose;
  m_controller->m_refTwist = m_sampleVel;
  m_controller->m_desiredTcpPose = m_desiredPose;
  m_controller->m_desiredTcpVel = m_sampleVel;
  m_controller->m_refWrench = m_goalWrench;
  if (cmds != nullptr) {
    cmds->m_forceFrame.m_cmdPose = m_desiredPose;
    cmds->m_forceFrame.m_cmdTwist = m_sampleVel;
    cmds->m_forceFrame.m_wrench = m_goalWrench;
  }
  m_frameThisCycle = false;
  // The force frame is either the TCP orientation or one built from the direction of motion. If
  // neither applies, as when standing still, the task keeps its last frame and m_frameThisCycle
  // stays false.
  if (m_tcpFCFrame) {
    t.m_admitFrame = R;
    t.m_admitActive = true;
    m_frameThisCycle = true;
  } else if (m_sampleVel.norm() > 0.0 &&
             polish::pathFrame(R, m_sampleVel.head<3>(), static_cast<double>(m_normalDir), &m_pathFrameWork)) {
    t.m_admitFrame = m_pathFrameWork;
    t.m_admitActive = true;
    polish::publishForceFrame(cmds, R.transpose() * m_pathFrameWork);
    m_frameThisCycle = true;
  }
  return QZV_OK;
}

QzvSt CPrimitivePolishStiffer::checkReachTarget() {
  if (m_admitTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  const bool before = m_reachedTarget;
  m_flangeGoalWork = m_goalPose * m_flangeTransform;
  const bool reached = plannerReady() && m_admitTask->reachedHybridPose(m_flangeGoalWork);
  bool declared = false;
  const QzvSt st = reachedGoalForReal(reached, &declared);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (declared && !before) _QZV_WARNING("got reachedGoalEnoughTimes");
  return QZV_OK;
}

QzvSt CPrimitivePolishStiffer::decelEnter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::decelEnter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Looked up again after the base has entered deceleration. The goal wrench is then set to zero,
  // so that the tool slows down without a commanded contact force.
  m_admitTask = dynamic_cast<CTaskMotionForceAdmit*>(getControlTask("PosOriControl"));
  if (m_admitTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_goalWrench.setZero();
  m_admitTask->setGoalWrench(m_goalWrench, false);
  m_controller->m_refWrench.setZero();
  return QZV_OK;
}

QzvSt CPrimitivePolishStiffer::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Cancelled before the base exit, so that leaving early does not let the preparation run on.
  m_job.cancel();
  const QzvSt st = CPrimitiveMoveMicroLine::exit(states, cmds);
  m_reachedTarget = false;
  // The pointer is null if no entry ever got as far as finding the task. As in the base class, the
  // resets are done even when the base exit failed.
  if (m_admitTask != nullptr) resetAdmitTask();
  polish::resetForceFrame(cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
