#include "CPrimitiveSurfaceLearning.h"

namespace qzv {

CPrimitiveSurfaceLearning::CPrimitiveSurfaceLearning() { m_typeName = "SURFACELEARNING"; }

CPrimitiveSurfaceLearning::~CPrimitiveSurfaceLearning() { m_job.stop(); }

QzvSt CPrimitiveSurfaceLearning::updateInputParams() {
  double mm = 0.0;
  QzvSt st = CPrimitiveComposedMoveHybrid::updateInputParams();
  if (st == QZV_OK) st = readInput(m_inputParams, "waypointDist", &mm);
  if (st == QZV_OK) st = readInput(m_inputParams, "pathFileName", &m_pathFileName);
  if (st == QZV_OK) st = readInput(m_inputParams, "maxLearntVel", &m_maxLearntVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "recordedTrajVel", &m_recordedTrajVel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointDist = mm * 0.001;
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A new recording under the name this run was given (a missing name is reported
  // by the entry's input step); a path of an earlier run still being written keeps
  // its own points. The first point is the start of the planned move.
  std::string name;
  if (m_inputParams.getData("pathFileName", &name) == QZV_OK) m_pathFileName = name;
  m_recorder.reset(m_pathFileName);
  m_startRecorded = false;
  m_lastRecordedPos = m_controller->getDynamics()->m_tcpPose.m_pos;
  const QzvSt st = CPrimitivePolish::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitivePolish::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.speedCap = m_maxLearntVel;
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::parseTrajectoryProto(const std::string& fileName, EntryRecord& rec) {
  const QzvSt st = CPrimitivePolish::parseTrajectoryProto(fileName, rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  for (double& v : rec.route.vels) v = std::min(v, rec.speedCap);
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::addPointToTraj(const QzvFrame& pose) {
  // The second waypoint's force and acceleration (the first one's when there is only one).
  const std::size_t k = m_wrenches.size() > 1 ? 1 : 0;
  const Vector6d force = m_wrenches.empty() ? Vector6d::Zero() : Vector6d(m_wrenches[k]);
  const double acc = m_maxAcc.size() > k ? m_maxAcc[k] : 0.0;
  (void)m_recorder.add(pose, force, m_recordedTrajVel, acc);  // false once handed over or full
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::recordStart() {
  m_startRecorded = true;
  if (m_waypointPoses.empty()) return QZV_OK;
  m_lastRecordedPos = m_waypointPoses.front().m_pos;
  const QzvSt st = addPointToTraj(m_waypointPoses.front());
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::stepPlanner(bool withWrench, double scale) {
  QzvSt st = CPrimitivePolish::stepPlanner(withWrench, scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_recorder.writeQueued()) return QZV_OK;
  // Stepped only once this entry's job has planned the move: its waypoints are the cycle's now.
  if (!m_startRecorded && (st = recordStart()) != QZV_OK) return _QZV_ERROR(st);
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  if ((tcp.m_pos - m_lastRecordedPos).norm() > m_waypointDist) {
    if ((st = addPointToTraj(tcp)) != QZV_OK) return _QZV_ERROR(st);
    m_lastRecordedPos = tcp.m_pos;
  }
  return QZV_OK;
}

QzvSt CPrimitiveSurfaceLearning::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = checkReachTarget();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The path of an earlier run still being written: this run's points are handed over in a later cycle.
  if (m_reachedTarget && !m_recorder.writeQueued() && !m_recorder.writerBusy()) {
    if (!m_startRecorded && (st = recordStart()) != QZV_OK) return _QZV_ERROR(st);
    st = m_recorder.startWriteBelow(m_controller->getRobotData()->config_path);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (m_recorder.state() == TaughtPathRecorder::State::failed)
    return _QZV_ERROR(QZV_FAULT, "taught path [{:s}] was not written", m_pathFileName);
  if (m_recorder.written()) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
