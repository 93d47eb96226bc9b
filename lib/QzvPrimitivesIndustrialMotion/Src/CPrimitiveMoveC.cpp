/*
 * Plans a circular Cartesian move that runs from the start pose through a middle pose to a target.
 * updateInputParams reads the two poses and the limits, and configureTrajGenerator resets the path
 * time and starts an entry job. fillEntryRecord puts the waypoint poses and one velocity and one
 * acceleration into a record, and createCircularPath hands them to the planner as a single arc.
 * The arc takes its data from the record and not from the members, so the record has to be filled
 * first.
 */
#include "CPrimitiveMoveC.h"

namespace qzv {

CPrimitiveMoveC::CPrimitiveMoveC() {
  m_typeName = "MOVEC";
  reserveRoutes(3);  // start, middle and target
}

// The job is stopped while the members it may use still exist; they are destroyed only after this
// body.
CPrimitiveMoveC::~CPrimitiveMoveC() { m_job.stop(); }

QzvSt CPrimitiveMoveC::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const ParamSet& in = m_inputParams;
  QzvCoordinate middle;
  st = readInput(in, "target", &m_target);
  if (st == QZV_OK) st = readInput(in, "middlePose", &middle);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The order matters: createCircularPath takes the second pose as the middle of the arc and the
  // third as its end, with the start pose ahead of both.
  m_waypointCoords.clear();
  m_waypointCoords.push_back(middle);
  m_waypointCoords.push_back(m_target);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  st = readInput(in, "maxVel", &m_arcVel);
  if (st == QZV_OK) st = readInput(in, "maxAcc", &m_arcAcc);
  if (st == QZV_OK) st = readInput(in, "equalRadius", &m_equalRadius);
  if (st == QZV_OK) st = readInput(in, "maxJerk", &m_maxPathJerk);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_targetTolLevel < k_targetPosTolLevelLowerBound || m_targetTolLevel > k_targetPosTolLevelUpperBound)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel {:d} should be  in the range of {:d} to {:d}", m_targetTolLevel,
                      k_targetPosTolLevelLowerBound, k_targetPosTolLevelUpperBound);
  ParamVector3d weights;
  // Read into a local first, so a failed read leaves the earlier m_nullspaceWeights unchanged.
  if ((st = readInput(in, "nullspaceGradientScaling", &weights)) != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

QzvSt CPrimitiveMoveC::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveCartesianMoveBase::configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveC::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_startPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  const QzvSt st = startEntryJob("CPrimitiveMoveC-createCircularPath", 20);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveC::fillEntryRecord(EntryRecord& rec) {
  QzvSt st = CPrimitiveComposedMove::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The poses must fit the capacity the record already has, so the assign below needs no new
  // storage.
  if (m_waypointPoses.size() > rec.poses.capacity()) return _QZV_ERROR(QZV_FAULT, "arc points should be 3!");
  rec.poses.assign(m_waypointPoses.begin(), m_waypointPoses.end());
  rec.vels.assign(1, m_arcVel);
  rec.accs.assign(1, m_arcAcc);
  return QZV_OK;
}

QzvSt CPrimitiveMoveC::createCircularPath(const EntryRecord& rec) {
  // Poses 0 to 2 and the first entry of each limit list are read below, so shorter input is
  // refused here.
  if (rec.poses.size() < 3 || rec.vels.empty() || rec.accs.empty())
    return _QZV_ERROR(QZV_FAULT, "arc points should be 3!");
  ComposedTrajectoryPlanner* planner = composedPlanner();
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  const QzvFrame& s = rec.poses[0];
  const QzvFrame& m = rec.poses[1];
  const QzvFrame& e = rec.poses[2];
  (void)planner->addArc(s.m_pos, m.m_pos, e.m_pos, Eigen::Quaterniond(s.m_rot), Eigen::Quaterniond(m.m_rot),
                        Eigen::Quaterniond(e.m_rot), rec.vels[0], rec.accs[0], ZoneLevel::ZFine, Vector6d::Zero());
  if (planner->finish(true) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

}  // namespace qzv
