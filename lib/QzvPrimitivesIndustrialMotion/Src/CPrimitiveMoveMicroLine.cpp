/*
 * Follows a path read from a file. Entering builds the file's path and starts a background job,
 * which resets the planner and lets it load the path, while the control cycle holds the entry
 * pose. Once the planner belongs to the current entry and is ready, each cycle scales the speed,
 * steps the planner and passes the sample to the pose task and controller. Job and cycle share
 * atomics and per-entry records; an activation number keeps results of earlier entries apart from
 * the current one. The move counts as reached after ten good ticks at the path's end.
 */
#include "CPrimitiveMoveMicroLine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "CTaskPostureNullspace.h"
#include "MicroLineTrajectoryPlanner.h"
#include "SplineTrajectoryPlanner.h"

namespace qzv {

// The check works on the name alone, component by component: "a/../b" is refused although it would
// end up inside, while "a..b" passes. Rooted names are refused because joining an absolute path to
// a folder would discard the folder.
QzvSt fileInFolder(const std::string& folder, const std::string& name, std::string* path) {
  const std::filesystem::path p(name);
  bool inside = !name.empty() && !p.has_root_path();
  for (const auto& part : p) {
    if (part == "..") inside = false;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  *path = (std::filesystem::path(folder) / p).string();
  return QZV_OK;
}

CPrimitiveMoveMicroLine::CPrimitiveMoveMicroLine()
    : CPrimitiveMoveMicroLine(std::make_unique<MicroLineTrajectoryPlanner>(), "CPrimitiveMoveMicroLine-readPathFile") {
  // Only this constructor provides a second planner. With the other one m_sparePlanner stays
  // empty, and choosePlanner() then keeps the planner that was passed in.
  m_sparePlanner = std::make_unique<SplineTrajectoryPlanner>();
}

CPrimitiveMoveMicroLine::CPrimitiveMoveMicroLine(std::unique_ptr<TrajectoryPlannerBase> planner, const char* entryJob)
    : m_planner(std::move(planner)), m_entryJob(entryJob) {
  m_typeName = "MOVE_MICRO_LINE";
  // What every entry fills, taken once when the primitive is loaded.
  m_fileName.reserve(k_maxPathChars);
  m_trajFileName.reserve(k_maxPathChars);
  m_entryPath.reserve(k_maxPathChars);
  for (EntryRecord& rec : m_records) rec.path.reserve(k_maxPathChars);
}

// The job ends (and is waited for) before the planners go.
CPrimitiveMoveMicroLine::~CPrimitiveMoveMicroLine() { m_job.stop(); }

// Grows capacity only; the sizes stay as they are. Up to this many waypoints can then be appended
// to a record without a reallocation.
void CPrimitiveMoveMicroLine::reserveRoutes(std::size_t waypoints) {
  for (EntryRecord& rec : m_records) {
    rec.poses.reserve(waypoints);
    rec.vels.reserve(waypoints);
    rec.accs.reserve(waypoints);
    rec.waitTimes.reserve(waypoints);
    rec.zones.reserve(waypoints);
    rec.diPorts.reserve(waypoints);
    rec.diValues.reserve(waypoints);
    rec.enableWait.reserve(waypoints);
    rec.gateAtEntry.reserve(waypoints);
  }
}

QzvSt CPrimitiveMoveMicroLine::updateCommonInput() {
  const ParamSet& in = m_inputParams;
  QzvSt st = readInput(in, "fileName", &m_fileName);
  if (st == QZV_OK) st = readInput(in, "equalRadius", &m_equalRadius);
  if (st == QZV_OK) st = readInput(in, "maxPathJerk", &m_maxPathJerk);
  if (st == QZV_OK) st = readInput(in, "maxCornerAcc", &m_maxCornerAcc);
  if (st == QZV_OK) st = readInput(in, "maxCornerJerk", &m_maxCornerJerk);
  if (st == QZV_OK) st = readInput(in, "targetTolLevel", &m_targetTolLevel);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Both ends are allowed: 1 and 10 pass, 0 and 11 fail.
  if (m_targetTolLevel < 1 || m_targetTolLevel > 10)
    return _QZV_ERROR(QZV_FAULT, "targetTolLevel: {} out of range", m_targetTolLevel);
  if ((st = updatePreferJntPos()) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::updateInputParams() {
  QzvSt st = CPrimitiveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointCoords.clear();
  if ((st = updateCommonInput()) != QZV_OK) return _QZV_ERROR(st);
  ParamVector3d weights;
  st = readInput(m_inputParams, "splineFitted", &m_splineFitted);
  if (st == QZV_OK) st = readInput(m_inputParams, "nullspaceGradientScaling", &weights);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_nullspaceWeights = weights;
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveCartesianMoveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // stepPlanner() runs these filters under the same flag, so they must be initialised here before
  // the first sample.
  if (m_filterEnabled) {
    st = m_posFilter.init(CutoffFreqType::FREQ_10, SECOND_ORDER);
    if (st == QZV_OK) st = m_velFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
    if (st == QZV_OK) st = m_accFilter.init(CutoffFreqType::FREQ_25, SECOND_ORDER);
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("filter enabled");
  }
  return QZV_OK;
}

// The owner is compared before the planner is touched, because the job may still be resetting it.
// The acquire load pairs with the release store made after preparePlanner(), so a match also makes
// that setup visible. If entry 7 is current and the job of entry 6 publishes late, 6 does not
// match 7 and the planner is not used.
bool CPrimitiveMoveMicroLine::plannerReady() const {
  return m_plannerOwner.load(std::memory_order_acquire) == m_activation && m_planner && m_planner->isReady();
}

// Two sources are needed: the entry job can fail before the planner is set up, and the planner's
// look-ahead, a job of its own, can fail after the entry job has ended.
bool CPrimitiveMoveMicroLine::planFailed() const {
  if (jobState() == JobState::failed) return true;
  return m_plannerOwner.load(std::memory_order_acquire) == m_activation && m_planner &&
         m_planner->hasLookAheadFailed();
}

// Builds "<config folder>/cartpath/<name>". With the config file "/opt/r/robot.cfg" and the name
// "a.txt" the result is "/opt/r/cartpath/a.txt". On refusal *out is left unchanged.
QzvSt CPrimitiveMoveMicroLine::pathFileFor(std::string_view name, std::string* out) const {
  bool inside = !name.empty() && name.front() != '/';
  // Walks the name piece by piece between slashes: "a/../b" gives "a", then "..", and stops there.
  // For the last piece find() returns npos, which min() turns into the name's length, so the next
  // start lies past the end and the loop finishes.
  for (std::size_t from = 0; inside && from <= name.size();) {
    const std::size_t to = std::min(name.find('/', from), name.size());
    if (name.substr(from, to - from) == "..") inside = false;
    from = to + 1;
  }
  if (!inside) return _QZV_ERROR(QZV_FAULT, "file name [{:s}] must stay inside its folder", name);
  const std::string& config = m_controller->getRobotData()->robot_config_file;
  const std::size_t cut = config.find_last_of("/\\");
  const std::string_view dir = cut == std::string::npos ? std::string_view() : std::string_view(config).substr(0, cut);
  constexpr std::string_view k_folder = "/cartpath/";
  // Checked before anything is written, so the strings reserved to k_maxPathChars in the
  // constructor take the path without growing. A path of exactly that length passes.
  if (dir.size() + k_folder.size() + name.size() > k_maxPathChars)
    return _QZV_ERROR(QZV_FAULT, "path file [{:s}]: its path in [{:s}/cartpath] is longer than {} characters", name,
                      dir, k_maxPathChars);
  out->assign(dir);
  out->append(k_folder);
  out->append(name);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::configureWaypoints(const QzvStateSet&, QzvCmdSet*) {
  // The pose at this moment becomes the start of the path and, in configureTrajGenerator(), the
  // first desired pose.
  QzvSt st = getCurControlledPtPose(m_startPose);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypointPoses.clear();
  if ((st = pathFileFor(m_fileName, &m_entryPath)) != QZV_OK) return _QZV_ERROR(st);
  m_trajFileName.assign(m_entryPath);
  _QZV_INFO("m_trajFileName:{}", m_trajFileName);
  // The file system is not asked here: the plan's preparation checked the file,
  // and the job reports one that is missing now (the move then fails, see execute).
  return QZV_OK;
}

namespace {
bool isRegularFile(const std::string& path) {
  // stat() follows symbolic links, so a link to a regular file counts. A directory or any stat()
  // error gives false.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

// Fails only when the file is certain to be missing; whatever cannot be decided yet is left to the
// entry. The name and path are local, so this check does not disturb the members an entry fills.
QzvSt CPrimitiveMoveMicroLine::preloadTraj() {
  // Inputs an assignment sets at entry may name another file then: such a node's job checks it.
  if (!m_paramAssignments.empty()) return QZV_OK;
  const ParamBase* name = m_inputParams.getParams("fileName");
  if (name == nullptr || !name->m_hasData) return QZV_OK;  // a move without a path file, or one given later
  std::string fileName, path;
  if (name->getData(&fileName) != QZV_OK) return QZV_OK;
  // A name the entry refuses (outside the folder, too long) is refused there with its reason.
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr || pathFileFor(fileName, &path) != QZV_OK)
    return QZV_OK;
  if (!isRegularFile(path)) return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", path);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::pathFileMissing() const {
  const EntryRecord* rec = currentRecord();
  // The job sets the flag before it reports failure, and startEntryJob() clears it for each new
  // entry. A job that failed for another reason yields QZV_OK here; planFailed() covers that case.
  if (rec == nullptr || jobState() != JobState::failed || !rec->pathMissing.load(std::memory_order_acquire))
    return QZV_OK;
  return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", m_entryPath);
}

QzvSt CPrimitiveMoveMicroLine::checkRecordPathFile(EntryRecord& rec) const {
  if (isRegularFile(rec.path)) return QZV_OK;
  // This release store pairs with the acquire load in pathFileMissing(), which the control cycle
  // calls.
  rec.pathMissing.store(true, std::memory_order_release);
  return _QZV_ERROR(QZV_FAULT, "Trajectory File: {} does not exit!", rec.path);
}

// Copies what the job needs, so that it does not read members a later entry may overwrite while it
// still runs.
QzvSt CPrimitiveMoveMicroLine::fillEntryRecord(EntryRecord& rec) {
  rec.start = m_startPose;
  rec.equalRadius = m_equalRadius;
  rec.pathJerk = m_maxPathJerk;
  rec.cornerAcc = m_maxCornerAcc;
  rec.cornerJerk = m_maxCornerJerk;
  rec.path.assign(m_entryPath);
  // Index where the file name begins. "/opt/r/cartpath/a.txt" has 21 characters and "a.txt" has 5,
  // so nameAt is 16: the folder is the first 15 characters, without the slash, and the name starts
  // at 16. The min() keeps the unsigned subtraction from wrapping when the name is longer than the
  // path; the result is then 0.
  rec.nameAt = m_entryPath.size() - std::min(m_entryPath.size(), m_fileName.size());
  rec.planner = m_planner.get();
  return QZV_OK;
}

// Runs in the job, before the planner is published to the cycle through m_plannerOwner.
QzvSt CPrimitiveMoveMicroLine::preparePlanner(const EntryRecord& rec) {
  TrajectoryPlannerBase* planner = rec.planner;
  if (planner == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid trajectory planner");
  // Also protects the nameAt - 1 below, which would wrap around at 0.
  if (rec.nameAt == 0) return _QZV_ERROR(QZV_FAULT, "no path file for the entry");
  // Ends the planner's job of an earlier entry; then as the planner was made.
  QzvSt st = planner->reset();
  if (st != QZV_OK) return _QZV_ERROR(st);
  planner->currentSegmentId = 0;
  planner->startWrench.setZero();
  planner->equalRadius = rec.equalRadius;
  if ((st = planner->setKinematicConstraints(rec.pathJerk, rec.cornerAcc, rec.cornerJerk)) != QZV_OK)
    return _QZV_ERROR(st);
  planner->setTrajectoryFolder(rec.path.substr(0, rec.nameAt - 1));
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::runEntryJob(EntryRecord& rec) {
  // Checked first, so that a missing file is reported as such and not as a planner error.
  QzvSt st = checkRecordPathFile(rec);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The planner reads the file and runs its look-ahead in a job of its own.
  const Eigen::Quaterniond q(rec.start.m_rot);
  if ((st = rec.planner->initialize(rec.start.m_pos, q, rec.path.substr(rec.nameAt))) != QZV_OK)
    return _QZV_ERROR(st);
  return QZV_OK;
}

// Swaps only if the current type disagrees with m_splineFitted, so repeated calls with the same
// setting change nothing. The swap exchanges the pointers and not the planners, so the raw pointer
// in an earlier entry's record stays valid.
void CPrimitiveMoveMicroLine::choosePlanner() {
  if (!m_sparePlanner || !m_planner) return;
  const bool spline = m_planner->plannerType == TrajectoryPlannerType::spline;
  if (spline != m_splineFitted) std::swap(m_planner, m_sparePlanner);
}

// Claims a free record, fills it and hands it to the job. Failures after the activation number is
// raised mark that activation as failed, so the cycle does not wait for a plan that will not come.
QzvSt CPrimitiveMoveMicroLine::startEntryJob(std::string_view name, int priority) {
  PtJobSlots::Lease lease = m_recordSlots.claim(k_entryRecords);
  // The planner of the earlier entry is no longer the cycle's.
  const std::uint32_t activation = ++m_activation;
  if (!lease) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(QZV_FAULT, "job [{:s}] refused: {} earlier jobs of its owner are still queued or running", name,
                      k_entryRecords);
  }
  // No job reads m_planner itself: each holds the planner of its own entry.
  choosePlanner();
  EntryRecord& rec = m_records[lease.index()];
  // Relaxed order is enough, since the lease gives this entry sole use of the record and the
  // release store of m_jobStatus follows.
  rec.timeoutIndex.store(0, std::memory_order_relaxed);
  rec.segmentsAdded.store(0, std::memory_order_relaxed);
  rec.allSegmentsAdded.store(false, std::memory_order_relaxed);
  rec.terminate.store(false, std::memory_order_relaxed);
  rec.pathMissing.store(false, std::memory_order_relaxed);
  QzvSt st = fillEntryRecord(rec);
  if (st != QZV_OK) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(st);
  }
  m_currentRecord = static_cast<int>(lease.index());
  const std::uint64_t running = jobStatus(activation, JobState::running);
  // Must come before the start: a short job could finish before start() returns, and storing
  // "running" afterwards would overwrite its result.
  m_jobStatus.store(running, std::memory_order_release);
  // The closure owns the lease, so the record stays claimed while the job uses it, even if a new
  // entry has begun. The activation is captured by value, because m_activation may have moved on
  // by then.
  auto body = [this, running, activation, lease = std::move(lease)]() -> QzvSt {
    EntryRecord& r = m_records[lease.index()];
    QzvSt s = preparePlanner(r);
    if (s == QZV_OK) {
      // Published only after preparePlanner() succeeded, and before the path is loaded; until
      // loading has produced a plan, isReady() is what holds the cycle back.
      m_plannerOwner.store(activation, std::memory_order_release);
      // An exit before the planner was set up: its look-ahead ends at once.
      if (m_job.cancelled()) r.planner->requestStop();
      s = runEntryJob(r);
    }
    // Reached on success and on failure alike. The status word passed in carries the activation
    // the result belongs to.
    finishJob(running, s);
    return s;
  };
  st = m_job.start(std::move(body), name, priority);
  if (st != QZV_OK) {
    m_jobStatus.store(jobStatus(activation, JobState::failed), std::memory_order_release);
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// Manual mode multiplies its limit by a scale: 0.5 * 0.25 gives 0.125. Automatic mode takes its
// limit as it is. The reduced limit is computed in both modes, since pathSpeedScale() chooses by
// the safety state in every cycle.
void CPrimitiveMoveMicroLine::configureMaxTcpVel(bool manual) {
  const QzvRobotData* data = m_controller->getRobotData();
  m_maxTcpVel = manual ? data->manual_speed_scale * data->manual_tcp_speed_limit : data->auto_tcp_speed_limit;
  m_reducedTcpVel = data->reduced_speed_scale * data->rm_tcp_speed_limit;
}

QzvSt CPrimitiveMoveMicroLine::configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_trajStartTime = 0.0;
  // Gives the desired pose a defined value until the planner delivers its first sample.
  m_desiredPose = m_startPose;
  configureMaxTcpVel(isManualState(states.m_systemState));
  const QzvSt st = startEntryJob(m_entryJob, 19);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Takes one sample from the planner and spreads it over the members that updateControl(),
// scalePosture() and checkTermination() read, so it has to run before them in a cycle.
QzvSt CPrimitiveMoveMicroLine::stepPlanner(bool withWrench, double scale) {
  if (!plannerReady()) return _QZV_ERROR(QZV_FAULT, "this function should be called only after the planner's ready");
  Eigen::Vector3d endPos;
  Eigen::Quaterniond endOri;
  QzvSt st = m_planner->getEndPose(&endPos, &endOri);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The end pose and duration are fetched anew at each step and are what the termination check
  // compares against.
  m_goalPose.m_pos = endPos;
  m_goalPose.m_rot = endOri.toRotationMatrix();
  m_trajDuration = m_planner->getTotalDuration();
  st = m_planner->step(&m_samplePos, &m_sampleOri, &m_sampleVel, &m_sampleAcc, withWrench ? &m_sampleWrench : nullptr,
                       scale);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Filters in place, so the members used below hold the filtered values. The orientation sample
  // is not filtered.
  if (m_filterEnabled) {
    st = m_posFilter.run(m_samplePos, m_samplePos);
    if (st == QZV_OK) st = m_velFilter.run(m_sampleVel, m_sampleVel);
    if (st == QZV_OK) st = m_accFilter.run(m_sampleAcc, m_sampleAcc);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_desiredPose.m_rot = m_sampleOri.toRotationMatrix();
  m_desiredPose.m_pos = m_samplePos;
  m_desiredFlangePose = m_desiredPose * m_flangeTransform;
  // The line move's sample members serve the posture and the diagnostics.
  m_pos = m_samplePos;
  m_vel = m_sampleVel.head<3>();
  m_acc = m_sampleAcc.head<3>();
  m_angVel = m_sampleVel.tail<3>();
  return QZV_OK;
}

// Sends the current sample to the pose task and mirrors it in the controller's reference and
// desired values. The flange flag selects which of the two poses from stepPlanner() is the goal.
QzvSt CPrimitiveMoveMicroLine::updateControl(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri* task,
                                             bool flange) {
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  const QzvFrame& goal = flange ? m_desiredFlangePose : m_desiredPose;
  task->setGoalPose(goal);
  task->m_goalLinVel = m_sampleVel.head<3>();
  task->m_goalLinAcc = m_sampleAcc.head<3>();
  task->m_goalAngVel = m_sampleVel.tail<3>();
  m_controller->m_refPose = goal;
  m_controller->m_refTwist = m_sampleVel;
  m_controller->m_desiredTcpPose = goal;
  m_controller->m_desiredTcpVel = m_sampleVel;
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::scalePosture(const QzvStateSet& states) {
  auto* ns = dynamic_cast<CTaskPostureNullspace*>(getControlTask("PostureControl"));
  if (ns == nullptr) return QZV_OK;
  const QzvRobotData* data = m_controller->getRobotData();
  const Eigen::VectorXd& lim =
      isManualState(states.m_systemState) ? data->manual_joint_speed_limits : data->auto_joint_speed_limits;
  // |SoftNorm(v, 5)|: near 0 while the path stands still, toward 1 as it speeds up.
  const double n = m_sampleVel.norm();
  const double b = 5.0 + 1e-9;
  // With b close to 5, a speed norm of 0 gives 0, 0.1 gives about 0.61 and 1 gives almost exactly
  // 1. At n = 0 the denominator is still ln(2) / b, so there is no division by zero.
  const double factor = n / (n + std::log1p(std::exp(-2.0 * b * n)) / b);
  // Computed from the robot's limits each time and not from the task's last value, so the factors
  // do not multiply up from cycle to cycle.
  if (lim.size() == ns->m_maxJntVel.size()) ns->m_maxJntVel = factor * lim;
  return QZV_OK;
}

// Uses m_planner without a null check, so plannerReady() must have been true beforehand, as
// execute() ensures.
QzvSt CPrimitiveMoveMicroLine::pathSpeedScale(const QzvStateSet& states, double* scale) const {
  const double vp = m_planner->getProgrammedVel();
  if (vp < 1e-9) return _QZV_ERROR(QZV_FAULT, "programmedVel not valid");
  const bool reduced = states.m_sensorData != nullptr && isReducedSafetyState(states.m_sensorData->safety_state);
  // The path is slowed but not sped up: a limit of 0.25 with a programmed speed of 0.5 gives 0.5,
  // while a limit of 1.0 gives 2, clamped to 1. With a velocity scale of 0.8 the first case ends
  // at 0.4.
  const double q = std::clamp((reduced ? m_reducedTcpVel : m_maxTcpVel) / vp, 0.0, 1.0);
  *scale = q * velocityScale();
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Comes before the readiness test, because with a missing file the planner does not become ready
  // and the move would hold its pose instead of failing.
  QzvSt st = pathFileMissing();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!plannerReady()) return QZV_OK;  // the pose task holds the pose of the entry
  double scale = 0.0;
  if ((st = pathSpeedScale(states, &scale)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = stepPlanner(false, scale)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = updateControl(states, cmds, posOriTask(), true)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = scalePosture(states)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Turns single pose checks into a steady result. A miss after the path's duration sets the count
// back to 0, so nine hits, a miss and nine more hits do not declare the goal. Such a miss does not
// clear m_reachedTarget once it is set.
QzvSt CPrimitiveMoveMicroLine::reachedGoalForReal(bool reached, bool* declared) {
  if (declared == nullptr) return _QZV_ERROR(QZV_FAULT, "no flag for the steady reach");
  *declared = false;
  // Elapsed time alone is not enough; the planner itself must also have reported its end.
  if (!plannerReady() || !m_planner->endReached) {
    m_reachedTarget = false;
    return QZV_OK;
  }
  if (m_ptTime - m_trajStartTime >= m_trajDuration) {
    if (!reached) {
      m_reachedCount = 0;
      return QZV_OK;
    }
    ++m_reachedCount;
  }
  // True from the tenth counted tick on. The message appears only once, as m_reachedTarget is set
  // right after it.
  if (m_reachedCount > 9) {
    m_waypointPoses.clear();
    if (!m_reachedTarget) _QZV_INFO("target reached steadily for {} control ticks, good to go", 10);
    m_reachedTarget = true;
    *declared = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  CTaskPosOri* task = posOriTask();
  if (task == nullptr) return _QZV_ERROR(QZV_FAULT, "primitive [{:s}] has no task PosOriControl", m_ptName);
  // The comparison is made at the flange because execute() gives the task flange goals.
  m_flangeGoal = m_goalPose * m_flangeTransform;
  // Without a ready planner m_goalPose may not yet belong to this entry, so it is not compared.
  const bool reached = plannerReady() && task->reachedPose(m_flangeGoal);
  bool declared = false;
  QzvSt st = reachedGoalForReal(reached, &declared);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = setStateData("reachedTarget", &m_reachedTarget);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveMoveMicroLine::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Cancelling comes first to cover a job that has not set up its planner yet: it sees cancelled()
  // after the setup and stops the planner itself. The requestStop() below reaches a planner
  // already at work.
  m_job.cancel();
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (m_planner) m_planner->requestStop();
  // The base's error is returned only after the planner was told to stop, so a failing exit does
  // not leave the look-ahead running on.
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
