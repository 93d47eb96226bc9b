#include "CPrimitiveMotionPlanning.h"

#include <cmath>

#include "ParamSet.h"
#include "QzvObjPool.h"
#include "RbdlDynamicsIKNoFault.h"

namespace qzv {

namespace {
constexpr double k_deg = 0.017453292519943295;

// Whether `a` holds as many vectors as `b`, each of the size of its counterpart.
bool sameShape(const std::vector<Eigen::VectorXd>& a, const std::vector<Eigen::VectorXd>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
  }
  return true;
}
}  // namespace

CPrimitiveMotionPlanning::CPrimitiveMotionPlanning() { m_typeName = "MOTIONPLANNING"; }

CPrimitiveMotionPlanning::~CPrimitiveMotionPlanning() { m_job.stop(); }

void CPrimitiveMotionPlanning::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveMovePTP::reserveEntryStorage(dofs);
  m_plannedPath.assign(k_maxPlannedPathPoints, Eigen::VectorXd::Zero(dofs));
  m_plannedPathLength = 0;
  m_objectName.reserve(k_reservedRefLength);
  for (GoalSlot& g : m_goalSlots) {
    g.objectName.reserve(k_reservedRefLength);
    g.target.coordRef.reserve(k_reservedRefLength);
  }
}

QzvSt CPrimitiveMotionPlanning::updateInputParams() {
  const ParamSet& in = m_inputParams;
  ParamVector7d maxVel, maxAcc;
  QzvSt st = readInput(in, "maxJntVel", &maxVel);
  if (st == QZV_OK) st = readInput(in, "maxJntAcc", &maxAcc);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  m_dofs = data->dof;
  if (m_dofs != 7)
    return _QZV_ERROR(QZV_FAULT, "(m_maxV.size() == m_maxA.size()) && (m_maxA.size() == m_dofs): {:d} joints", m_dofs);
  m_maxV.resize(7);
  m_maxA.resize(7);
  m_maxJ.resize(7);
  for (int i = 0; i < 7; ++i) {
    m_maxV[i] = std::min(maxVel[i] * k_deg, data->links[static_cast<std::size_t>(i) + 1].jointMaxVel);
    m_maxA[i] = maxAcc[i] * k_deg;
    m_maxJ[i] = k_maxJerk;
  }
  int level = 0;
  if ((st = readInput(in, "targetTolLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  if (level < 1 || level > 10)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", level, 1, 10);
  m_tolLevel = level;
  if ((st = readInput(in, "objectName", &m_objectName)) == QZV_OK) st = readInput(in, "targetPose", &m_targetCoord);
  if (st == QZV_OK) st = readInput(in, "enableAI", &m_enableAI);
  if (st == QZV_OK) st = readInput(in, "planningDuration", &m_planningDuration);
  if (st == QZV_OK) st = readInput(in, "enableReplanning", &m_enableReplanning);
  if (st == QZV_OK) st = readInput(in, "maximumExternalTorque", &m_maxExternalTorque);
  if (st == QZV_OK) st = readInput(in, "minObstacleDistance", &m_minObstacleDistance);
  if (st == QZV_OK) st = readInput(in, "maxCartesianVelocity", &m_maxCartesianVelocity);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_viaCoords.clear();
  m_relative = false;
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A job of an earlier run is only cancelled: it reports into its own slot, never to this run.
  m_hasGoalSlot = false;
  m_goalsInRequest = false;
  m_pathTaken = false;
  // The path the last run took from its slot goes back there (its job is done): the entry
  // holds the start in the list it lent the slot, and no point of the path is freed here.
  if (m_pathInMembers) m_jntWaypoints.swap(m_slotPaths[m_slot]);
  m_pathInMembers = false;
  m_collision = false;
  const QzvSt st = CPrimitiveMovePTP::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::queueEntryJob(const QzvStateSet&, QzvCmdSet*) {
  // No trajectory slot until the cycle takes a planned path.
  m_hasSlot = false;
  // A slot no job holds: an earlier entry's job still running keeps its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_trajSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [CPrimitiveMovePTP-ConfigureTrajectoryGenerator] refused: {} earlier jobs of "
                      "its owner are still queued or running", k_trajSlots);
  }
  const std::size_t index = lease.index();
  GoalSlot& g = m_goalSlots[index];
  g.ready.store(false, std::memory_order_release);
  // Into the slot's own storage (sized at load): the job reads nothing the next entry writes.
  g.enableAI = m_enableAI;
  g.objectName = m_objectName;
  g.target = m_targetCoord;
  g.objPool = m_objPool;
  g.resolve = resolver();  // the job reads no pointer a later entry writes
  g.planningDuration = m_planningDuration;
  g.minObstacleDistance = m_minObstacleDistance;
  g.enableReplanning = m_enableReplanning;
  m_goalSlot = index;  // the cycle takes the goals of this slot once its job has reported
  m_hasGoalSlot = true;
  const QzvSt st = m_job.start([this, lease = std::move(lease)]() -> QzvSt { return buildGoals(lease.index()); },
                               "CPrimitiveMovePTP-ConfigureTrajectoryGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

double CPrimitiveMotionPlanning::randJntPos(double min, double max) {
  const double r = static_cast<double>(m_random() % 32768u) / 32767.0;
  return min + r * (max - min);
}

QzvSt CPrimitiveMotionPlanning::solveIK(const QzvFrame& pose, const Eigen::VectorXd& seed, Eigen::VectorXd& q,
                                        bool* converged) {
  *converged = false;
  RbdlDynamicsIKNoFault model;
  if (model.init(*m_controller->getRobotData()) != QZV_OK) {
    _QZV_WARNING("cannot initialise the model of the inverse kinematics");
    return QZV_OK;
  }
  q = seed;
  const QzvSt st = model.solveLevenbergMarquandIKNoFault(seed, pose, IK_POS_ORI, q, *converged, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::configureTrajectoryGeneration(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = buildGoals(m_goalSlot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::buildGoals(std::size_t index) {
  GoalSlot& g = m_goalSlots[index];
  g.worldPoses.clear();
  g.candidates.clear();
  g.returned.clear();  // what an earlier entry's request gave back
  QzvSt st = QZV_OK;
  if (g.enableAI) {
    if (g.objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
    bool found = false;
    if ((st = g.objPool->copyObjInfo(g.objectName, &g.objState, &found)) != QZV_OK) return _QZV_ERROR(st);
    if (!found) return _QZV_ERROR(QZV_FAULT, "Object not found. ");
    for (const QzvObjMetaData& meta : g.objState.m_objMetaData) {
      if (meta.m_coordinateId != 0)
        return _QZV_ERROR(QZV_FAULT, "Planner does not support AI data from camera coordinates");
      g.worldPoses.push_back(meta.m_objPose);
    }
  } else {
    g.waypointsWrd.assign(1, QzvFrame());
    const QzvCoordResolver& r = g.resolve;
    if ((st = r.getWaypointPoseInWorld(0, g.target, g.waypointsWrd, g.waypointsWrd[0])) != QZV_OK)
      return _QZV_ERROR(st);
    g.worldPoses.push_back(g.waypointsWrd[0]);
  }
  const QzvRobotData* data = m_controller->getRobotData();
  const Eigen::Index n = data->dof;
  Eigen::VectorXd prefer(n), q(n);
  for (Eigen::Index j = 0; j < n; ++j) prefer[j] = data->links[static_cast<std::size_t>(j) + 1].preferJointPosition;
  for (std::size_t i = 0; i < g.worldPoses.size(); ++i) {
    Eigen::VectorXd seed = prefer;
    int attempts = 0;
    while (g.candidates.size() < static_cast<std::size_t>(k_candidatesPerPose) * (i + 1)) {
      if (m_job.cancelled()) return QZV_OK;
      if (++attempts > k_maxAttemptsPerPose)
        return _QZV_ERROR(QZV_FAULT, "goal pose {:d}: only {:d} of {:d} inverse kinematics attempts converged", i,
                          g.candidates.size() - static_cast<std::size_t>(k_candidatesPerPose) * i,
                          k_maxAttemptsPerPose);
      bool converged = false;
      if ((st = solveIK(g.worldPoses[i], seed, q, &converged)) != QZV_OK) return _QZV_ERROR(st);
      if (converged) g.candidates.push_back(q);
      for (Eigen::Index j = 0; j < n; ++j) {
        const QzvRobotLinkParams& link = data->links[static_cast<std::size_t>(j) + 1];
        seed[j] = randJntPos(link.jointLimitLower, link.jointLimitUpper);
      }
    }
  }
  // A cancelled job reports nothing: a later entry's cycle owns the request.
  if (m_job.cancelled()) return QZV_OK;
  // Storage the cycle may swap into the planner request (the record may have held
  // anything before): of the goals' shape, and of the arm's size for the start.
  g.forRequest = g.candidates;
  if (g.start.size() != n) g.start.setZero(n);
  _QZV_INFO("Solved for IK poses. Sending poses to planner. {:d} poses present", g.candidates.size());
  // The collision and path flags were cleared by the entry that queued this job;
  // the cycle reads them every cycle, so the job leaves them alone. The planner
  // request and the sensor record are the cycle's too: its next cycle hands the
  // goals over.
  g.ready.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::fillRequest(const QzvStateSet& states, QzvCmdSet* cmds, bool planning,
                                            bool withGoals, GoalSlot& goal) {
  if (cmds == nullptr || cmds->m_motionPlanRequest == nullptr)
    return _QZV_ERROR(QZV_FAULT, "no motion planner command record");
  QzvMotionPlanRequest& req = *cmds->m_motionPlanRequest;
  req.plan_duration = goal.planningDuration;
  if (states.m_sensorData != nullptr) {
    const Eigen::VectorXd& q = states.m_sensorData->joint_positions;
    // A record of another size takes the slot's storage of the arm's size (and leaves it its own).
    if (req.start_jnt_pos.size() != q.size()) {
      if (goal.start.size() != q.size())
        return _QZV_ERROR(QZV_FAULT, "the planner request's start of {:d} values cannot take {:d} joints again",
                          req.start_jnt_pos.size(), q.size());
      req.start_jnt_pos.swap(goal.start);
    }
    req.start_jnt_pos = q;  // same size: copied in place
  }
  if (withGoals) {
    if (!m_goalsInRequest) {
      // Copied into storage of the goals' shape: the record's own, or else storage of the
      // slot's swapped in (the record's then the slot's, rewritten by its next job).
      if (!sameShape(req.goal_jnt_pos, goal.candidates)) {
        std::vector<Eigen::VectorXd>* fit = sameShape(goal.forRequest, goal.candidates) ? &goal.forRequest
                                            : sameShape(goal.returned, goal.candidates) ? &goal.returned
                                                                                         : nullptr;
        if (fit == nullptr)
          return _QZV_ERROR(QZV_FAULT, "the planner request cannot take {:d} goal candidates again without new "
                            "storage", goal.candidates.size());
        req.goal_jnt_pos.swap(*fit);
      }
      for (std::size_t i = 0; i < goal.candidates.size(); ++i) req.goal_jnt_pos[i] = goal.candidates[i];
      m_goalsInRequest = true;
    }
  } else if (!req.goal_jnt_pos.empty()) {
    // Emptied without freeing here: the goals go to an empty store of the slot, whose next
    // job frees them (one is empty unless something else filled the request meanwhile).
    if (goal.returned.empty()) {
      req.goal_jnt_pos.swap(goal.returned);
    } else if (goal.forRequest.empty()) {
      req.goal_jnt_pos.swap(goal.forRequest);
    } else {
      req.goal_jnt_pos.clear();
    }
    m_goalsInRequest = false;
  }
  req.enable_planning = planning;
  req.min_obstacle_distance = goal.minObstacleDistance;
  req.enable_replanning = goal.enableReplanning;
  if (cmds->m_aiCmds != nullptr) {
    const int timeIndex = states.m_sensorData != nullptr ? static_cast<int>(states.m_sensorData->servo_cycle) : 0;
    const QzvSt st = cmds->m_aiCmds->setData("timeIndex", &timeIndex);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!goalsReady()) return QZV_OK;  // the arm holds the start posture
  GoalSlot& goal = m_goalSlots[m_goalSlot];
  QzvSt st = QZV_OK;
  const bool feasible = states.m_motionPlanResult != nullptr && states.m_motionPlanResult->feasible;
  if (!feasible && !m_pathTaken) {
    if ((st = fillRequest(states, cmds, true, true, goal)) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if ((st = fillRequest(states, cmds, false, false, goal)) != QZV_OK) return _QZV_ERROR(st);
  if (!m_pathTaken) {
    const std::vector<Eigen::VectorXd>& path = states.m_motionPlanResult->jnt_pos;
    if (path.empty()) {
      _QZV_WARNING_UI("Unable to find a trajectory to the goal.");
      m_terminated = true;
      return QZV_OK;
    }
    // Copied into the storage made at load: a longer path or a point of another size is refused.
    if (path.size() > m_plannedPath.size())
      return _QZV_ERROR_UI(QZV_FAULT, "the planned path has {:d} points, more than the {:d} this move takes",
                           path.size(), m_plannedPath.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i].size() != m_dofs || m_plannedPath[i].size() != m_dofs)
        return _QZV_ERROR_UI(QZV_FAULT, "point {:d} of the planned path has {:d} values for {:d} joints", i + 1,
                             path[i].size(), m_dofs);
      m_plannedPath[i] = path[i];
    }
    m_plannedPathLength = path.size();
    if ((st = queuePlannedTrajectory(states)) != QZV_OK) return _QZV_ERROR(st);
    m_pathTaken = true;
    _QZV_INFO("Found planning trajectory.");
  }
  if (!m_pathInMembers && trajGenerated()) {
    m_jntWaypoints.swap(m_slotPaths[m_slot]);  // the path its job built, without a copy
    m_pathInMembers = true;
  }
  if ((st = CPrimitiveMovePTP::execute(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  if (states.m_obvStateData != nullptr) {
    const Eigen::VectorXd& tau = states.m_obvStateData->tau_ext;
    const double limit = std::abs(m_maxExternalTorque);
    for (Eigen::Index j = 0; j < tau.size(); ++j) {
      if (std::abs(tau[j]) > limit) {
        m_collision = true;
        _QZV_WARNING_UI("External joint torque exceeds the limit ");
        m_terminated = true;
      }
    }
  }
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::queuePlannedTrajectory(const QzvStateSet& states) {
  // A slot no job holds: the goal job of this entry, or a job of an earlier one, may still hold its own.
  PtJobSlots::Lease lease = m_slotLeases.claim(k_trajSlots);
  if (!lease) {
    return _QZV_ERROR(QZV_FAULT, "job [CPrimitiveMovePTP-configureTrajGenerator] refused: {} earlier jobs of its owner "
                      "are still queued or running", k_trajSlots);
  }
  const std::size_t index = lease.index();
  TrajSlot& slot = m_slots[index];
  slot.generated.store(false, std::memory_order_release);
  const bool manual = isManualState(states.m_systemState);
  applyModeLimits(manual);
  // Into the slot's own storage (sized at load); the planned path is read from the members,
  // which the cycle writes again only once a later goal job, run after this job, has reported.
  slot.states = states;
  slot.maxV = m_maxV.head(m_dofs);
  slot.maxA = m_maxA.head(m_dofs);
  slot.maxJ = m_maxJ.head(m_dofs);
  slot.manual = manual;
  slot.velScale = 1.0;
  m_slot = index;  // the cycle samples this slot once its job has built it
  m_hasSlot = true;
  const QzvSt st = m_job.start(
      [this, lease = std::move(lease)]() -> QzvSt { return buildPlannedTrajectory(lease.index()); },
      "CPrimitiveMovePTP-configureTrajGenerator", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::buildPlannedTrajectory(std::size_t index) {
  TrajSlot& slot = m_slots[index];
  const auto first = m_plannedPath.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(m_plannedPathLength);
  slot.waypoints.assign(first, last);
  m_slotPaths[index].assign(first, last);
  if (m_job.cancelled()) return QZV_OK;
  const QzvSt st = buildTrajectory(slot);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMotionPlanning::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveMovePTP::updateStateParams(states, cmds);
  if (st == QZV_OK) st = setStateData("collision", &m_collision);
  if (st == QZV_OK) st = setStateData("feasible", &m_pathTaken);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
