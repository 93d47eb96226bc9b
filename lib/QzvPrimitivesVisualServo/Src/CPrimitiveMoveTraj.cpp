#include "CPrimitiveMoveTraj.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "CTaskPosture.h"

namespace qzv {

namespace {

// `path` with its links resolved into `out` (PATH_MAX characters), as far as it
// exists: the longest existing leading part resolved, the rest appended as it is
// (a part that does not exist is no link). `work` is scratch of the same size.
// False when a part cannot be resolved for another reason than its absence.
bool resolveExisting(const char* path, char* out, char* work) {
  if (::realpath(path, out) != nullptr) return true;
  const std::size_t n = std::strlen(path);
  if (n >= PATH_MAX) return false;
  std::memcpy(work, path, n + 1);
  std::size_t cut = n;  // work holds the leading part being tried
  while (errno == ENOENT || errno == ENOTDIR) {
    while (cut > 0 && work[cut - 1] != '/') --cut;  // drop the last part
    const std::size_t restFrom = cut;
    while (cut > 1 && work[cut - 1] == '/') --cut;  // and the separators before it (the root stays)
    work[cut] = '\0';
    // A relative path none of whose parts exists lies in the working folder.
    if (::realpath(cut == 0 ? "." : work, out) != nullptr) {
      std::size_t have = std::strlen(out);
      const std::size_t rest = n - restFrom;
      if (have + 1 + rest >= PATH_MAX) return false;
      if (have == 0 || out[have - 1] != '/') out[have++] = '/';
      std::memcpy(out + have, path + restFrom, rest + 1);
      return true;
    }
    if (cut == 0) return false;
  }
  return false;
}

}  // namespace

CPrimitiveMoveTraj::CPrimitiveMoveTraj() {
  m_typeName = "MOVE_TRAJ";
  m_routeMove = true;
  reservePatternRoutes(k_reservedWaypoints);
  m_trajFolder.reserve(k_maxPathChars);
}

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

QzvSt CPrimitiveMoveTraj::checkTrajFile(const std::string& name) {
  const std::string_view text = name;
  bool inside = !text.empty() && text.front() != '/';
  for (std::size_t from = 0; inside && from <= text.size();) {
    const std::size_t to = std::min(text.find('/', from), text.size());
    if (text.substr(from, to - from) == "..") inside = false;
    from = to + 1;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  const std::string& config = m_controller->getRobotData()->config_path;
  const std::string_view folder = k_trajProtoPath;
  if (config.size() + folder.size() + text.size() > k_maxPathChars)
    return _QZV_ERROR(QZV_FAULT, "trajectory file [{:s}]: its path is longer than {} characters", name,
                      k_maxPathChars);
  m_trajFolder.assign(config);
  m_trajFolder.append(folder);
  m_entryPath.assign(m_trajFolder);
  m_entryPath.append(text);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::checkResolvedTrajFile(const std::string& name) const {
  // On the job's worker: its own buffers (a worker's stack holds them easily).
  std::array<char, PATH_MAX> resolvedFolder{}, resolvedFile{}, work{};
  const std::string folder = trajProtoFolder();
  const std::string path = folder + name;
  if (!resolveExisting(folder.c_str(), resolvedFolder.data(), work.data()))
    return _QZV_ERROR(QZV_FAULT, "trajectory folder [{:s}] cannot be resolved", folder);
  if (!resolveExisting(path.c_str(), resolvedFile.data(), work.data()))
    return _QZV_ERROR(QZV_FAULT, "trajectory file [{:s}] cannot be resolved", name);
  // Compared part by part, so that a sibling folder sharing the prefix does not pass.
  std::string_view root(resolvedFolder.data());
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::string_view file(resolvedFile.data());
  const bool within = file.substr(0, root.size()) == root &&
                      (file.size() == root.size() || file[root.size()] == '/' || root == "/");
  if (!within) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = getCurControlledPtPose(m_entryPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_trajStartTime = 0.0;
  // The route's start is the pose at entry (the job's route, with its own start, is taken once built).
  m_startPose = m_entryPose;
  m_desiredPose = m_startPose;
  // The cycle steps the plan at the operating mode's TCP speed limit over the
  // programmed speed: without the limit the plan would never advance.
  configureMaxTcpVel(isManualState(states.m_systemState));
  if ((st = checkTrajFile(m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = startEntryJob("CPrimitiveMoveTraj-initializeMoveInstructionFromProto", 19)) != QZV_OK)
    return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::fillEntryRecord(EntryRecord& rec) {
  const QzvSt st = CPrimitiveComposedMoveHybrid::fillEntryRecord(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  rec.path.assign(m_fileName);  // the name inside the trajectory folder, read by the job
  rec.start = m_entryPose;
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::runEntryJob(EntryRecord& rec) {
  m_lastEndPos = rec.start.m_pos;
  m_lastEndOri = Eigen::Quaterniond(rec.start.m_rot);
  // The pattern's points resolved from the pose at entry, which is put in front and taken away again.
  // Links are resolved here, off the control thread, before anything is read.
  QzvSt st = checkResolvedTrajFile(rec.path);
  if (st == QZV_OK) st = parseTrajectoryProto(rec.path, rec);
  if (st == QZV_OK) st = resolveRouteFrom(rec);
  if (st == QZV_OK) st = originalWaypointsProcessingProto(rec.route);
  if (st == QZV_OK) st = initializeTrajectoryPlan(rec.route, dynamic_cast<ComposedTrajectoryPlanner*>(rec.planner));
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveTraj::configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::configureWaypoints(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The start in front is taken away again.
  if (!m_waypointPoses.empty()) m_waypointPoses.erase(m_waypointPoses.begin());
  if (!m_waypointCoords.empty()) m_waypointCoords.erase(m_waypointCoords.begin());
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
