#include "CPrimitiveMoveTraj.h"

#include <filesystem>

#include "CTaskPosture.h"

namespace qzv {

CPrimitiveMoveTraj::CPrimitiveMoveTraj() { m_typeName = "MOVE_TRAJ"; }

// The job may still be parsing on a worker: end it before the members go.
CPrimitiveMoveTraj::~CPrimitiveMoveTraj() { m_job.stop(); }

QzvSt CPrimitiveMoveTraj::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  const ParamSet& in = m_inputParams;
  ParamVector6i axes;
  st = readInput(in, "fileName", &m_fileName);
  if (st == QZV_OK) st = readInput(in, "forceAxis", &axes);
  if (st == QZV_OK) st = readInput(in, "equalRadius", &m_equalRadius);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_forceAxis = axes.cast<std::int32_t>();
  m_maxPathJerk = 100.0;
  m_maxCornerAcc = 2.0;
  m_maxCornerJerk = 200.0;
  // Also refuses a robot whose joint count is not 7 (reported, not asserted).
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  m_maxForceVel = 100.0;
  m_maxForceAcc = 1000.0;
  m_frictionViscousCoeff = 0.0;
  if ((st = readInput(in, "targetTolLevel", &m_targetTolLevel)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A configuration without one of the tasks is refused by name before anything is set up.
  for (const char* task : {"UnifiedControl", "PostureControl"}) {
    if (getControlTask(task) == nullptr) return _QZV_ERROR_UI(QZV_FAULT, "the primitive has no task {}", task);
  }
  const QzvSt st = enterWithoutConfigWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // A simulated arm gets fixed goal tolerances instead of the level's. Set here,
  // before the plan exists, rather than from the job: the control cycle reads
  // the task while the job runs, and nothing tests the goal before the plan is ready.
  if (m_controller->getRobotData()->robot_type != QzvRobotType::Zarnik) {
    m_unifiedTask->m_posTolerance = k_simPosTolerance;
    m_unifiedTask->m_oriTolerance = k_simOriTolerance;
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::checkTrajFile(const std::string& name) const {
  const std::string folder = trajProtoFolder();
  std::string path;
  if (fileInFolder(folder, name, &path) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return _QZV_ERROR(QZV_FAULT, "trajectory folder [{:s}] cannot be resolved", folder);
  const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
  if (ec) return _QZV_ERROR(QZV_FAULT, "trajectory file [{:s}] cannot be resolved", name);
  // Compared part by part, so that a sibling folder sharing the prefix does not pass.
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator of the folder
    if (f == file.end() || *f != *r)
      return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  m_desiredPose = m_startPose;
  m_lastEndPos = m_startPose.m_pos;
  m_lastEndOri = Eigen::Quaterniond(m_startPose.m_rot);
  QzvSt st = setupTpParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The cycle steps the plan at the operating mode's TCP speed limit over the
  // programmed speed: without the limit the plan would never advance.
  configureMaxTcpVel(isManualState(states.m_systemState));
  if ((st = checkTrajFile(m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  st = startJob([this, fileName = m_fileName, copy = states]() { return initializeMoveInstructionFromProto(fileName, copy); },
                "CPrimitiveMoveTraj-initializeMoveInstructionFromProto", 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = originalWaypointsProcessingProto()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_unifiedTask == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task UnifiedControl", m_ptName);
  // The goal pose is written by the job: read only once the plan is ready.
  const bool reached = plannerReady() && m_unifiedTask->reachedHybridPose(m_goalPose);
  bool steady = false;
  QzvSt st = reachedGoalForReal(reached, &steady);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (steady) _QZV_WARNING("got reachedGoalEnoughTimes");
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
