/*
 * Sweeps one joint between two positions at a list of constant speeds and derives friction and
 * torque sensor offset from the samples. The control cycle steps the trajectory and records, while
 * jobs in m_jobs create each segment, prepare storage and run the analysis. Atomic flags pass
 * ownership between the two: m_segmentTrajSet for a trajectory, m_runPrepared for the run's
 * storage and date, m_analysisDone for the result in m_analysisOut. A new run rebuilds shared data
 * only when no job is left, so enter may put the start off until execute finds the queue empty.
 */
#include "CPrimitiveJointConstantVelocityTest.h"

#include <algorithm>
#include <cmath>

#include "QzvMathDefs.h"
#include "QzvPtMotionCommon.h"
#include "QzvTimeUtilities.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
}  // namespace

CPrimitiveJointConstantVelocityTest::CPrimitiveJointConstantVelocityTest() {
  m_typeName = "JOINT_CONSTANT_VELOCITY_TEST";
}

// The jobs capture this and work on its samples, waypoints and analyses, so destruction has to
// wait for them.
CPrimitiveJointConstantVelocityTest::~CPrimitiveJointConstantVelocityTest() { (void)m_jobs.waitIdle(); }

// Makes the room for the largest run ahead of time, so that reading inputs and starting a run on
// the control cycle stay within existing storage.
void CPrimitiveJointConstantVelocityTest::reserveEntryStorage(Eigen::Index dofs) {
  const std::size_t n = static_cast<std::size_t>(dofs);
  m_targetVelocities.reserve(k_maxVelocities);
  for (std::vector<double>* v : {&m_trqSensorOffsets, &m_trqSensorOffsetStds, &m_analysisOut.offsets,
                                 &m_analysisOut.offsetStds, &m_analysisOut.gravityTarget}) {
    // At least 16 entries are reserved even for a seven-joint arm. For the two offset lists this
    // capacity is also the longest input that updateInputParams accepts.
    v->reserve(std::max<std::size_t>(n, 16));
  }
  m_dateTimeString.reserve(k_maxNameChars);
  m_caliFilePrefix.reserve(k_maxNameChars);
  // The outputs the exit writes, with room for what the run gives them.
  (void)reserveText(m_outputParams, "dateTimeString", k_maxNameChars);
  for (const char* list : {"trqSensorOffsetAllJnts", "trqSensorOffsetStdAllJnts"}) {
    (void)reserveList(m_outputParams, list, std::max<std::size_t>(n, 16));
  }
  // A run of N speeds needs 2N + 3 waypoints: the start, the lower end, an upper and a lower end
  // for each speed, and the start again.
  m_waypoints.assign(2 * k_maxVelocities + 3, Eigen::VectorXd::Zero(dofs));
  for (Eigen::VectorXd* v : {&m_initJntPos, &m_lowerPos, &m_upperPos, &m_goalPos, &m_goalVel, &m_goalAcc}) {
    v->setZero(dofs);
  }
}

// Needs m_numDofs to be current, as it bounds the joint index and the offset lists; beginRun sets
// it before entering the base class. Many inputs go straight into members, so after a refusal the
// settings may be a mix of old and new.
QzvSt CPrimitiveJointConstantVelocityTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  // Read in place, into room made at init: the entry runs on the control cycle.
  int idx = 0;
  if ((st = readInput(in, "testJointIndex", &idx)) != QZV_OK) return _QZV_ERROR(st);
  if (idx < 0) return _QZV_ERROR(QZV_FAULT, "testJointIndex is a negative number");
  // The index selects entries of every joint vector and the link list: it must exist.
  if (static_cast<std::uint32_t>(idx) >= m_numDofs) {
    return _QZV_ERROR(QZV_FAULT, "testJointIndex {:d} is not below the number of joints ({:d})", idx, m_numDofs);
  }
  m_testJointIndex = static_cast<std::uint32_t>(idx);
  double deg = 0.0;
  if ((st = readInput(in, "testJointPositionUpperBound", &deg)) != QZV_OK) return _QZV_ERROR(st);
  m_posUpperBound = deg * k_deg2rad;
  if ((st = readInput(in, "testJointPositionLowerBound", &deg)) != QZV_OK) return _QZV_ERROR(st);
  m_posLowerBound = deg * k_deg2rad;
  const std::vector<double>* list = nullptr;
  if ((st = readListInput(in, "targetVelocity", &list)) != QZV_OK) return _QZV_ERROR(st);
  const std::vector<double>& vels = *list;
  if (vels.size() > k_maxVelocities) {
    return _QZV_ERROR(QZV_FAULT, "targetVelocity lists {:d} velocities, more than {:d}", vels.size(), k_maxVelocities);
  }
  for (std::size_t i = 0; i < vels.size(); ++i) {
    // A sweep needs a speed: zero or a non-number would never end a segment.
    if (!(vels[i] > 0.0) || !std::isfinite(vels[i])) {
      return _QZV_ERROR(QZV_FAULT, "targetVelocity[{:d}] = {:f} is not a positive speed", i, vels[i]);
    }
  }
  m_targetVelocities.resize(vels.size());
  for (std::size_t i = 0; i < vels.size(); ++i) m_targetVelocities[i] = vels[i] * k_deg2rad;
  // An empty list is accepted. It gives 3 waypoints and 2 segments, both of them approach or
  // return moves, so no speed is looked up and nothing is sampled.
  m_numVelocities = static_cast<std::uint32_t>(vels.size());
  if ((st = readInput(in, "gravityDirectionCheck", &m_gravityDirectionCheck)) != QZV_OK) return _QZV_ERROR(st);
  // The second joint's gravity check builds on the sine fitted in the first joint's run, which
  // publishes it as an output, so the first joint has to be tested before it.
  if (m_gravityDirectionCheck && m_testJointIndex == 1) {
    if ((st = readInput(in, "sineFitAmplitude", &m_sineFitAmplitude)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = readInput(in, "sineFitPhase", &m_sineFitPhase)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = readInput(in, "appendData", &m_appendData)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = copyTextInput(in, "dateTimeString", &m_dateTimeString)) != QZV_OK) return _QZV_ERROR(st);
  // The date of this entry names the files when none is given: the first segment's job writes it out.
  m_dateOfEntry = m_dateTimeString == "uninitialized";
  if (m_dateOfEntry) m_entryTime = std::time(nullptr);
  if ((st = checkFileNamePart(m_dateTimeString, "dateTimeString")) != QZV_OK) return _QZV_ERROR(st);
  for (auto [name, out] : {std::pair{"trqSensorOffsetAllJnts", &m_trqSensorOffsets},
                           std::pair{"trqSensorOffsetStdAllJnts", &m_trqSensorOffsetStds}}) {
    if ((st = readListInput(in, name, &list)) != QZV_OK) return _QZV_ERROR(st);
    // Staying within the reserved capacity means the assignment below does not allocate.
    if (list->size() > out->capacity()) {
      return _QZV_ERROR(QZV_FAULT, "{:s} lists {:d} values, more than {:d}", name, list->size(), out->capacity());
    }
    out->assign(list->begin(), list->end());
  }
  // The test writes its joint's entry of both vectors and the last test all of them.
  if (m_trqSensorOffsets.size() < m_numDofs || m_trqSensorOffsetStds.size() < m_numDofs) {
    return _QZV_ERROR(QZV_FAULT, "trqSensorOffsetAllJnts and trqSensorOffsetStdAllJnts need one entry per joint ({:d})",
                      m_numDofs);
  }
  if ((st = readInput(in, "lastTest", &m_lastTest)) != QZV_OK) return _QZV_ERROR(st);
  int level = 0;
  if ((st = readInput(in, "filePrintLevel", &level)) != QZV_OK) return _QZV_ERROR(st);
  if (level < 0) return _QZV_ERROR(QZV_FAULT, "fprintLevel is a negative number");
  if (level >= 9) return _QZV_ERROR(QZV_FAULT, "Invalid fprint level");
  // Levels 0 to 8 pass. Above 3 the calibration records are written and from 6 on the analysed
  // data is logged as text too, while 1 and 2 leave out the sensor offset evaluation.
  m_filePrintLevel = level;
  if ((st = readInput(in, "showTorqueAnalysisDetails", &m_showDetails)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = copyTextInput(in, "caliFilePrefix", &m_caliFilePrefix)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = checkFileNamePart(m_caliFilePrefix, "caliFilePrefix")) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Publishes in stages, as far as the run got: nothing before it began, the date once the first job
// has prepared the run, and the offsets only with a finished analysis.
QzvSt CPrimitiveJointConstantVelocityTest::updateOutputParams() {
  // A run that never began has no outputs (a job of the run before may still write these).
  if (m_beginPending) return QZV_OK;
  QzvSt st = QZV_OK;
  // The date of the entry is the first segment's job's to write until it has.
  if (runPrepared() && (st = setOutputData("dateTimeString", &m_dateTimeString)) != QZV_OK) return _QZV_ERROR(st);
  // What the analysis finds goes out only once the cycle has taken it: an analysis still
  // running (cancelled by this exit) or failed leaves those outputs as they were.
  if (!m_analysisTaken) return QZV_OK;
  if ((st = setOutputData("trqSensorOffsetAllJnts", &m_trqSensorOffsets)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = setOutputData("trqSensorOffsetStdAllJnts", &m_trqSensorOffsetStds)) != QZV_OK) return _QZV_ERROR(st);
  // Only the first joint's run finds these; for the second joint the sine fit is an input and is
  // not written back.
  if (m_gravityDirectionCheck && m_testJointIndex == 0) {
    if ((st = setOutputData("sineFitAmplitude", &m_sineFitAmplitude)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = setOutputData("sineFitPhase", &m_sineFitPhase)) != QZV_OK) return _QZV_ERROR(st);
    ParamVector7d target = ParamVector7d::Zero();
    // The output has seven fixed entries: those beyond the arm's joints stay zero, and joints
    // beyond the seventh are dropped.
    for (std::size_t i = 0; i < m_gravityTarget.size() && i < 7; ++i) target[static_cast<Eigen::Index>(i)] = m_gravityTarget[i];
    if ((st = setOutputData("target", &target)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveJointConstantVelocityTest::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  // Until the run begins it shows a run's start (the run before's result is its job's still),
  // and so until the cycle has taken the record of its finished analysis.
  const bool fresh = true;
  const bool analysed = !m_beginPending && m_analysisTaken;
  const QzvSt st = setStateData("testPassed", analysed ? &m_testPassed : &fresh);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointConstantVelocityTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The jobs of an earlier run read and write what a run rebuilds: while one is left the run
  // begins later, without waiting here.
  m_beginPending = false;
  if (m_jobs.pending() > 0) {
    // As an entry starts a node (the rest when the run begins).
    m_beginPending = true;
    // Start of the waiting time that beginWhenFree holds against k_earlierJobLimit.
    m_pendingSince = m_ptTime;
    m_terminated = false;
    m_firedTransition = nullptr;
    for (auto* list : {&m_toolCmdTriggers, &m_gpioCmdTriggers, &m_aiCmdTriggers}) {
      for (auto& t : *list) t->m_triggered = false;
    }
    return QZV_OK;
  }
  return beginRun(states, cmds);
}

// Called at the top of each execute. It reports begun when no start is pending, returns without it
// while an earlier job is still running, and starts the run in the first cycle that finds the
// queue empty. A job that outlasts the limit becomes an error, so the primitive does not wait
// forever.
QzvSt CPrimitiveJointConstantVelocityTest::beginWhenFree(const QzvStateSet& states, QzvCmdSet* cmds, bool* begun) {
  *begun = !m_beginPending;
  if (!m_beginPending) return QZV_OK;
  if (m_jobs.pending() > 0) {
    if (m_ptTime - m_pendingSince > k_earlierJobLimit)
      return _QZV_ERROR(QZV_FAULT, "primitive [{:s}]: a job of the previous run did not end within {} s", m_ptName,
                        k_earlierJobLimit);
    return QZV_OK;
  }
  m_beginPending = false;
  const QzvSt st = beginRun(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *begun = true;
  return QZV_OK;
}

// May run only when m_jobs is empty, because it overwrites waypoints, flags and the analysis
// record without a lock. It plans the path, puts every flag back to a fresh start and queues the
// job for segment 0.
QzvSt CPrimitiveJointConstantVelocityTest::beginRun(const QzvStateSet& states, QzvCmdSet* cmds) {
  m_numDofs = controllerJointCount(m_controller);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor data or robot model");
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_numDofs);
  if (states.m_sensorData->joint_positions.size() != n) return _QZV_ERROR(QZV_FAULT, "joint count mismatch");
  const std::uint32_t j = m_testJointIndex;
  // Two zero bounds stand for the joint's full range, kept k_angleToJntLimit away from each limit.
  // The link list has one entry ahead of the first joint's, so joint index 0 reads links[1].
  if (m_posUpperBound == 0.0 && m_posLowerBound == 0.0) {
    m_posUpperBound = data->links[j + 1].jointLimitUpper - k_angleToJntLimit;
    m_posLowerBound = data->links[j + 1].jointLimitLower + k_angleToJntLimit;
  }
  if (m_initJntPos.size() != n || m_waypoints.size() < 2 * m_numVelocities + 3) {
    return _QZV_ERROR(QZV_FAULT, "the arm's joints changed since init");
  }
  // Into the waypoints made at init (their count is the run's).
  m_initJntPos = states.m_sensorData->joint_positions;
  m_lowerPos = m_initJntPos;
  m_upperPos = m_initJntPos;
  m_lowerPos[j] = m_posLowerBound;
  m_upperPos[j] = m_posUpperBound;
  // With two speeds the path is start, lower, upper, lower, upper, lower, start: 7 waypoints and 6
  // segments. Only the tested joint differs between them; the others keep their entry position.
  std::uint32_t w = 0;
  m_waypoints[w++] = m_initJntPos;
  m_waypoints[w++] = m_lowerPos;
  for (std::uint32_t k = 0; k < m_numVelocities; ++k) {
    m_waypoints[w++] = m_upperPos;
    m_waypoints[w++] = m_lowerPos;
  }
  m_waypoints[w++] = m_initJntPos;
  m_numWaypoints = w;
  m_numSegments = 2 * m_numVelocities + 2;
  // Sample storage: every 11th cycle of each sweep, with room for the ramps.
  const double dist = std::abs(m_posUpperBound - m_posLowerBound);
  double samples = 0.0;
  for (double v : m_targetVelocities) {
    // Each speed counts the travel time, allowances for the ramps and 2 s spare, doubled for the
    // way up and the way down. For 2 rad at 0.5 rad/s the travel part is 4 s each way.
    samples += 2.0 * ((dist / v + v / k_maxAccel + 2.0 * k_maxAccel / k_maxJerk + 2.0) * 1000.0 / 11.0 + 4.0);
  }
  // Written as a negated comparison so that an estimate that is not a number is refused too,
  // before it is cast to a size.
  if (!(samples <= static_cast<double>(k_maxSamples))) {
    return _QZV_ERROR(QZV_FAULT, "the sweep would record about {:.0f} samples, more than {:d}", samples, k_maxSamples);
  }
  m_sampleRoom = static_cast<std::size_t>(samples);  // made by the first segment's job
  // Cleared before the first job is queued, so the date string is not published while that job may
  // still be writing it.
  m_runPrepared.store(false, std::memory_order_release);

  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = false;
  // Goal and references start at the measured position with zero rates, which holds the arm still
  // until the first trajectory is ready.
  posture->m_goalJntPos = m_initJntPos;
  posture->m_goalJntVel.setZero(n);
  posture->m_integralForce.setZero(n);
  m_goalPos = m_initJntPos;
  m_goalVel.setZero(n);
  m_goalAcc.setZero(n);

  m_terminated = false;
  m_sweepFinished = false;
  m_analysisQueued = false;
  m_analysisDone.store(false);
  m_analysisTaken = false;
  m_analysisFailure.store(nullptr);
  // The exit of the run before left this set; without clearing it the new analysis would stop at
  // its first check and give no result.
  m_cancelAnalysis.store(false);
  // The analysis job's record starts from the run's inputs (no job is left to read it).
  m_analysisOut.offsets = m_trqSensorOffsets;
  m_analysisOut.offsetStds = m_trqSensorOffsetStds;
  m_analysisOut.sineFitAmplitude = m_sineFitAmplitude;
  m_analysisOut.sineFitPhase = m_sineFitPhase;
  m_analysisOut.gravityTarget.assign(m_numDofs, 0.0);
  // The result starts as passed, and only a friction value over its threshold in
  // getTorqueAnalysisResult can take that back.
  m_analysisOut.passed = true;
  m_segmentIndex = 0;
  m_velocityIndex = 0;
  m_sampleCounter = 0;
  m_segmentStartTime = m_ptTime;
  m_testPassed = true;
  if (isKnownTestRobotModel(data->robot_name)) {
    // In order: damping coefficient in Nm s/rad, Coulomb friction in Nm, and fitting error in
    // percent.
    m_frictionThresholds[0] = 0.5;
    m_frictionThresholds[1] = 1.0;
    m_frictionThresholds[2] = 45.0;
  } else {
    // The thresholds stay as they were (the first four models' by default).
    (void)_QZV_ERROR(QZV_FAULT, "cannot recognize robot_name specifed in zarnikCfg.xml");
  }
  // No reset of the generator (it would wait for a creation job still running): the first
  // segment's job initialises it anew, and nothing samples it before (m_segmentTrajSet).
  m_segmentTrajSet.store(false);
  st = m_jobs.enqueue("GenerateConstantVelocityTrajectory", [this]() -> QzvSt { return updateJntTraj(0); });
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// First part of the job for segment 0. Clearing and allocating here keeps that work off the
// control cycle, which does not touch the samples or analyses until m_segmentTrajSet is set.
QzvSt CPrimitiveJointConstantVelocityTest::prepareRun() {
  m_samples.clear();
  m_samples.reserve(m_sampleRoom);
  // One analysis for each speed, so a sample's velIndex is also its index in this list.
  m_torqueAnalyses.assign(m_numVelocities, JointTorqueAnalysis());
  QzvSt st = QZV_OK;
  for (auto& a : m_torqueAnalyses) {
    if ((st = a.reset()) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = m_friction.reset()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_sensorOffset.reset()) != QZV_OK) return _QZV_ERROR(st);
  m_writtenFiles.clear();
  if (m_dateOfEntry) m_dateTimeString = getDateTimeStr(m_entryTime);  // in the job: it reads the time zone
  // Set last, after the date string is complete, because updateOutputParams reads that string as
  // soon as the run counts as prepared.
  m_runPrepared.store(true, std::memory_order_release);
  return QZV_OK;
}

// Runs in a job and builds the move from waypoint `segment` to the next one. The generator is
// shared with execute, which stays away from it while m_segmentTrajSet is false; the flag may
// therefore be set only after a successful initialisation.
QzvSt CPrimitiveJointConstantVelocityTest::updateJntTraj(std::uint32_t segment) {
  if (segment == 0) {
    const QzvSt st = prepareRun();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  if (segment + 1 >= m_numWaypoints) return _QZV_ERROR(QZV_FAULT, "no segment {:d}", segment);
  const std::vector<Eigen::VectorXd> path{m_waypoints[segment], m_waypoints[segment + 1]};
  const Eigen::Index n = static_cast<Eigen::Index>(m_numDofs);
  // The first move to the lower end and the last one back to the start are not measured and run at
  // k_jntTerminalVel; the moves between them use the listed speeds.
  const bool terminal = segment == 0 || segment == m_numSegments - 1;
  // The same limit is given for every joint, which does no harm to the sweep as only the tested
  // joint changes position. The index is clamped to the last speed as a bound on the lookup.
  const double v = terminal ? k_jntTerminalVel : m_targetVelocities[std::min<std::size_t>(m_velocityIndex, m_targetVelocities.size() - 1)];
  const QzvSt st = m_trajGenerator.initialize(path, Eigen::VectorXd::Constant(n, v), Eigen::VectorXd::Constant(n, k_maxAccel),
                                              Eigen::VectorXd::Constant(n, k_maxJerk), 5.0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_segmentTrajSet.store(true, std::memory_order_release);
  return QZV_OK;
}

// Starts a delayed run if needed, waits for the segment's trajectory, then either steps it or,
// once its duration is over, moves on to the next segment. Waiting is done by returning early with
// the goals unchanged.
QzvSt CPrimitiveJointConstantVelocityTest::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool begun = false;
  QzvSt began = beginWhenFree(states, cmds, &begun);
  if (began != QZV_OK) return _QZV_ERROR(began);
  if (!begun) return QZV_OK;  // the arm stays as it is until the run begins
  // The acquire load pairs with the release in updateJntTraj, so a set flag also makes the
  // generator's new contents visible here.
  if (!m_segmentTrajSet.load(std::memory_order_acquire) || !m_trajGenerator.isTrajReady()) {
    // The start time is moved along with each waiting cycle, so the time a job takes to create the
    // trajectory does not count as motion time.
    m_segmentStartTime = m_ptTime;
    return QZV_OK;
  }
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (model == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  const double t = m_ptTime - m_segmentStartTime;
  const double T = m_trajGenerator.totalDuration();
  if (t <= T) {
    QzvSt st = m_trajGenerator.step(&m_goalPos, &m_goalVel, &m_goalAcc, 1.0);
    if (st != QZV_OK) return _QZV_ERROR(st);
    posture->m_goalJntPos = m_goalPos;
    posture->m_goalJntVel = m_goalVel;
    posture->m_goalJntAcc = m_goalAcc;
    // The controller's reference follows the same goal. The last value written here is where
    // queueAnalysis later starts the gravity target from.
    m_controller->m_refJntPos = m_goalPos;
    m_controller->m_refJntVel = m_goalVel;
    m_controller->m_refJntAcc = m_goalAcc;
    m_controller->m_desiredTcpPose = model->m_tcpPose;
    // Segment 0 and the last segment are approach and return moves, so only those in between are
    // sampled.
    if (m_segmentIndex >= 1 && m_segmentIndex + 1 < m_numSegments) {
      // The counter passes 9 on the tenth cycle and starts over, which gives one candidate sample
      // for ten cycles. It is not reset between segments.
      if (++m_sampleCounter > 9) {
        m_sampleCounter = 0;
        const double v = m_targetVelocities[m_velocityIndex];
        // Keeps the ramps out of the data by dropping 1.5 times the plain acceleration time at
        // both ends. At a speed of one tenth of k_maxAccel that is 0.15 s after the start and
        // before the end.
        const double r = 1.5 * v / k_maxAccel;
        // The capacity test stops recording when the prepared room is full, as a further push_back
        // would allocate on the control cycle.
        if (r < t && t < T - r && m_samples.size() < m_samples.capacity()) {
          const QzvSensorData& s = *states.m_sensorData;
          const Eigen::Index j = m_testJointIndex;
          m_samples.push_back(Sample{m_velocityIndex, s.link_positions[j], s.joint_velocities[j], s.joint_torques[j],
                                     s.motor_based_positions[j], model->m_gravityTorque[j], m_goalVel[j], s.time});
        }
      }
    }
    return QZV_OK;
  }
  ++m_segmentIndex;
  if (m_segmentIndex < m_numSegments) {
    m_segmentStartTime = m_ptTime;
    // Each speed covers two segments: 1 and 2 use speed 0, 3 and 4 use speed 1. With two speeds
    // the return move is segment 5 and raises the index to 2, one past the list; that is harmless
    // because the return move does not use a listed speed.
    if (m_segmentIndex >= 3 && m_segmentIndex % 2 == 1) ++m_velocityIndex;
    if (m_segmentIndex + 1 < m_numSegments) {
      _QZV_INFO("A{:d} Test: Speed # {:d} (Total #: {:d}) ", m_testJointIndex + 1, m_velocityIndex + 1, m_numVelocities);
    }
    // Cleared before the job is queued. The other way round, a quick job could set the flag first
    // and have it wiped, and execute would wait for a trajectory that is already there.
    m_segmentTrajSet.store(false, std::memory_order_release);
    const std::uint32_t k = m_segmentIndex;
    const QzvSt st = m_jobs.enqueue("GenerateConstantVelocityTrajectory", [this, k]() -> QzvSt { return updateJntTraj(k); });
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else {
    // Later cycles come here again because the segment time stays beyond the duration, so the flag
    // must bear being set repeatedly.
    m_sweepFinished = true;
  }
  return QZV_OK;
}

// The commanded motion being over is not enough: the measured angle of the tested joint must also
// be within k_jointAngleReachError of the start. Until then checkTermination does not queue the
// analysis.
bool CPrimitiveJointConstantVelocityTest::sweepEndedAtStart(const QzvStateSet& states) const {
  return m_sweepFinished && states.m_sensorData != nullptr &&
         std::abs(states.m_sensorData->joint_positions[m_testJointIndex] - m_initJntPos[m_testJointIndex]) <
             k_jointAngleReachError;
}

QzvSt CPrimitiveJointConstantVelocityTest::queueAnalysis(const char* name) {
  // The gravity direction's target starts from the reference the sweep ended at, read here:
  // the cycle writes the controller's reference, so the job never reads it.
  std::vector<double>& target = m_analysisOut.gravityTarget;
  const Eigen::VectorXd& desired = m_controller->m_refJntPos;
  for (std::size_t i = 0; i < target.size(); ++i) {
    // The target is kept in degrees, and a joint the reference does not cover gets 0.
    target[i] = static_cast<Eigen::Index>(i) < desired.size() ? desired[static_cast<Eigen::Index>(i)] * k_rad2deg : 0.0;
  }
  const QzvSt st = m_jobs.enqueue(name, [this]() -> QzvSt {
    QzvSt rt = feedRecordedSamples();
    if (rt != QZV_OK) return failAnalysis(rt, "the recorded samples could not be fed to the analyses");
    // A cancelled job returns without setting the done or the failure flag. For the same reason an
    // error that comes up after the cancellation is not recorded as a failure below.
    if (analysisCancelled()) return QZV_OK;
    rt = runAnalysis();
    if (rt != QZV_OK && !analysisCancelled()) return failAnalysis(rt, "the analysis reported an error");
    return QZV_OK;
  });
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_analysisQueued = true;
  return QZV_OK;
}

// Keeps the first reason only. runAnalysis reports the step that failed, and the broader message
// its caller adds afterwards finds the pointer already set. Only the pointer is stored, so the
// text must outlive the job, as string literals do.
QzvSt CPrimitiveJointConstantVelocityTest::failAnalysis(QzvSt st, const char* why) {
  const char* none = nullptr;
  (void)m_analysisFailure.compare_exchange_strong(none, why, std::memory_order_release, std::memory_order_relaxed);
  return st;
}

// Polled by checkTermination in each cycle, and takes the result at most once. The possible ends
// are a complete result, a recorded failure, or a job that is gone without either; the last two
// are errors, so the primitive does not stay active for a result that cannot come.
QzvSt CPrimitiveJointConstantVelocityTest::takeAnalysis() {
  if (!m_analysisQueued || m_analysisTaken) return QZV_OK;
  // Read before the failure and done flags: a job that has ended has set whichever it sets.
  const bool ended = m_jobs.pending() == 0;
  if (m_analysisDone.load(std::memory_order_acquire)) {
    // The job wrote the record before it marked the analysis done and touches it no more.
    m_trqSensorOffsets.swap(m_analysisOut.offsets);
    m_trqSensorOffsetStds.swap(m_analysisOut.offsetStds);
    m_gravityTarget.swap(m_analysisOut.gravityTarget);
    m_sineFitAmplitude = m_analysisOut.sineFitAmplitude;
    m_sineFitPhase = m_analysisOut.sineFitPhase;
    m_testPassed = m_analysisOut.passed;
    takeAnalysisResult();
    m_analysisTaken = true;
    return QZV_OK;
  }
  if (const char* why = m_analysisFailure.load(std::memory_order_acquire)) {
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}]: the analysis of the A{:d} sweep failed: {:s}", m_ptName,
                      m_testJointIndex + 1, why);
  }
  if (ended) {
    return _QZV_ERROR(QZV_FAULT, "primitive [{:s}]: the analysis of the A{:d} sweep ended without a result", m_ptName,
                      m_testJointIndex + 1);
  }
  return QZV_OK;
}

QzvSt CPrimitiveJointConstantVelocityTest::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A job still analysing ends at its next step and gives nothing back; the next run begins
  // once it has (see enter).
  m_cancelAnalysis.store(true, std::memory_order_release);
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Queues the analysis once the arm is back at its start, then polls for the result; the run ends
// only when that has been taken.
QzvSt CPrimitiveJointConstantVelocityTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  // While the start is still pending, the sweep and analysis flags belong to the run before and
  // may not be acted on.
  if (m_beginPending) return CPrimitiveBase::checkTermination(states, cmds);
  if (!m_analysisQueued && sweepEndedAtStart(states)) {
    const QzvSt st = queueAnalysis("TorqueDataAnalysis");
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  QzvSt st = takeAnalysis();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_analysisTaken) m_terminated = true;
  st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Sorts the samples into the analysis of their speed, in the order they were recorded, and skips a
// sample whose index has no analysis. Emptying the list afterwards means a second call adds
// nothing twice.
QzvSt CPrimitiveJointConstantVelocityTest::feedRecordedSamples() {
  for (const Sample& s : m_samples) {
    if (s.velIndex >= m_torqueAnalyses.size()) continue;
    const QzvSt st =
        m_torqueAnalyses[s.velIndex].update(s.pos, s.vel, s.trq, s.motorPos, s.gravityTrq, s.cmdVel, s.time);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  m_samples.clear();
  return QZV_OK;
}

// Turns each speed's samples into one friction point and one offset point. The cancel flag is
// looked at before each speed, so an exit waits for one speed at most.
QzvSt CPrimitiveJointConstantVelocityTest::processData() {
  QzvSt st = QZV_OK;
  for (std::uint32_t i = 0; i < m_numVelocities && !analysisCancelled(); ++i) {
    const double v = m_targetVelocities[i];
    if ((st = m_torqueAnalyses[i].processData(v, m_showDetails)) != QZV_OK) return _QZV_ERROR(st);
    // A velocity with too few samples each way has measured nothing: its zeros would be
    // taken for a friction and an offset found.
    if (!m_torqueAnalyses[i].analysed()) continue;
    if ((st = m_friction.updateData(v, m_torqueAnalyses[i].getFrictionAvg())) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_sensorOffset.updateData(v, m_torqueAnalyses[i].getTrqCommOffset())) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

// The order matters: the points must exist before the fit, and the fit must be done before the
// records are written from it. m_analysisDone comes last with release order, because from then on
// the cycle may take m_analysisOut and the job has to leave it alone.
QzvSt CPrimitiveJointConstantVelocityTest::runAnalysis() {
  // Each step first sees whether an exit has cancelled the analysis: then nothing more is
  // found or written.
  QzvSt st = QZV_OK;
  if ((st = processData()) != QZV_OK) return failAnalysis(_QZV_ERROR(st), "the recorded data could not be analysed");
  if (analysisCancelled()) return QZV_OK;
  if ((st = getTorqueAnalysisResult()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the friction and sensor offset could not be found");
  }
  if (analysisCancelled()) return QZV_OK;
  if ((st = writeToTorqueOffsetCaliFile(m_caliFilePrefix)) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the torque sensor offset record could not be written");
  }
  if (analysisCancelled()) return QZV_OK;
  if ((st = writeToTorqueAnalysisCaliFile()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the torque analysis record could not be written");
  }
  if (analysisCancelled()) return QZV_OK;
  if ((st = logProcessedData()) != QZV_OK) return failAnalysis(_QZV_ERROR(st), "the analysed data could not be written");
  if (analysisCancelled()) return QZV_OK;
  // Needs the per-speed analyses from processData, and has to end before the result is marked done
  // since it also writes to m_analysisOut.
  if (m_gravityDirectionCheck && (st = runGravityDirectionEstimation()) != QZV_OK) {
    return failAnalysis(_QZV_ERROR(st), "the gravity direction could not be estimated");
  }
  if (analysisCancelled()) return QZV_OK;
  m_analysisDone.store(true, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveJointConstantVelocityTest::getTorqueAnalysisResult() {
  QzvSt st = QZV_OK;
  unsigned int points = 0;
  if ((st = m_friction.getDataSize(&points)) != QZV_OK) return _QZV_ERROR(st);
  const std::uint32_t jn = m_testJointIndex + 1;
  // Friction is described by a damping coefficient over speed and a constant Coulomb part. One
  // speed cannot tell the two apart, so with fewer than two points the fit and its thresholds are
  // skipped and the test can still pass.
  if (points > 1) {
    if ((st = m_friction.getFrictionData()) != QZV_OK) return _QZV_ERROR(st);
    // Rounded before use, so that the thresholds, the messages and the record all work from the
    // same numbers.
    m_friction.m_dampingCoefficient = roundTo(m_friction.m_dampingCoefficient, 100.0);
    m_friction.m_coulombFriction = roundTo(m_friction.m_coulombFriction, 100.0);
    m_friction.m_fittingError = roundTo(m_friction.m_fittingError, 10000.0);
    const double d = m_friction.m_dampingCoefficient, c = m_friction.m_coulombFriction;
    _QZV_INFO("=====================================");
    _QZV_INFO(" A{:d} Friction Result:", jn);
    // A negative coefficient is only reported. The value itself stays negative in the record and
    // is below its threshold, so it does not fail the test.
    if (d < 0.0) {
      _QZV_INFO(" |-- damping coefficient: {:.2f} Nm s/rad < 0, should be corrected to 0 Nm s/rad ", d);
    } else {
      _QZV_INFO(" |-- damping coefficient: {:.2f} Nm s/rad ", d);
    }
    if (c < 0.0) {
      _QZV_INFO(" |-- Coulomb friction: {:.2f} Nm < 0, should be corrected to 0 Nm", c);
    } else {
      _QZV_INFO(" |-- Coulomb friction: {:.2f} Nm ", c);
    }
    _QZV_INFO(" |-- fitting error  {:.2f} %", m_friction.m_fittingError * 100.0);
    _QZV_INFO("=====================================");
    if (d >= m_frictionThresholds[0]) {
      _QZV_WARNING_UI(" A{:d} (LED ring) damping coefficient is larger than threshold", jn);
      m_analysisOut.passed = false;
    }
    if (c >= m_frictionThresholds[1]) {
      _QZV_WARNING_UI(" A{:d} (LED ring) Coulomb friction is larger than threshold", jn);
      m_analysisOut.passed = false;
    }
    // The error is a fraction and the threshold a percentage: 0.46 counts as 46 and fails against
    // 45. Unlike the two checks above, a value equal to the threshold passes.
    if (m_friction.m_fittingError * 100.0 > m_frictionThresholds[2]) {
      _QZV_WARNING_UI(" A{:d} (LED ring) friction fitting error is larger than threshold", jn);
      m_analysisOut.passed = false;
    }
    if ((st = m_torqueAnalysisIO.setFrictionData(m_testJointIndex, m_friction)) != QZV_OK) return _QZV_ERROR(st);
  }
  unsigned int offsets = 0;
  if ((st = m_sensorOffset.getDataSize(&offsets)) != QZV_OK) return _QZV_ERROR(st);
  // The gravity direction check uses the same sweep for another purpose, so no sensor offset is
  // taken from it and the joint's input values stay in the record.
  if (offsets > 0 && m_filePrintLevel != 1 && m_filePrintLevel != 2 && !m_gravityDirectionCheck) {
    if ((st = m_sensorOffset.getOffsetData()) != QZV_OK) return _QZV_ERROR(st);
    m_sensorOffset.m_offset = roundTo(m_sensorOffset.m_offset, 100.0);
    m_sensorOffset.m_offsetStd = roundTo(m_sensorOffset.m_offsetStd, 100.0);
    if ((st = m_sensorOffset.printInfo(m_testJointIndex)) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_torqueAnalysisIO.setTrqSensorOffsetData(m_testJointIndex, m_sensorOffset)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
    m_analysisOut.offsets[m_testJointIndex] = m_sensorOffset.m_offset;
    m_analysisOut.offsetStds[m_testJointIndex] = m_sensorOffset.m_offsetStd;
    // Compared with the gravity torque only when a single speed was tested, so analysis 0 holds
    // all the data there is.
    if (m_numVelocities == 1 && (st = m_torqueAnalyses[0].compareGravityTrq(m_testJointIndex)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  return QZV_OK;
}

// Writes the offsets of all joints in one record, so it does so only in the last test, when the
// entries found by the earlier tests have come in through the inputs.
QzvSt CPrimitiveJointConstantVelocityTest::writeToTorqueOffsetCaliFile(const std::string& prefix) {
  if (m_filePrintLevel <= 3 || !m_lastTest) return QZV_OK;
  Eigen::VectorXd offsets(m_numDofs), stds(m_numDofs);
  for (std::uint32_t i = 0; i < m_numDofs; ++i) {
    offsets[i] = m_analysisOut.offsets[i];
    stds[i] = m_analysisOut.offsetStds[i];
  }
  QzvSt st = m_sensorOffsetIO.setOffsetAndStd(offsets, stds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvRobotData* data = m_controller->getRobotData();
  if ((st = m_sensorOffsetIO.writeToProtoFile(data->calibration_folder, prefix)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Unlike the offset record, this one is written after each joint's test; m_appendData is passed
// along with the date string that names the run.
QzvSt CPrimitiveJointConstantVelocityTest::writeToTorqueAnalysisCaliFile() {
  if (m_filePrintLevel <= 3) return QZV_OK;
  const QzvSt st = m_torqueAnalysisIO.writeToProtoFile(m_dateTimeString, m_appendData);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointConstantVelocityTest::logProcessedData() {
  if (m_filePrintLevel < 6 || m_torqueAnalyses.empty()) return QZV_OK;
  std::string prefix;
  QzvSt st = m_torqueAnalyses[0].getAnalysisFilePrefix(&prefix);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The joint number in the name counts from 1: joint index 2 ends in _Jnt3_friction.txt and
  // _Jnt3_offset.txt.
  const std::string base = prefix + m_dateTimeString + "_Jnt" + std::to_string(m_testJointIndex + 1);
  const std::string fr = base + "_friction.txt", off = base + "_offset.txt";
  if ((st = m_torqueAnalyses[0].writeToFile(fr, m_friction, false)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_torqueAnalyses[0].writeToFile(off, m_sensorOffset, false)) != QZV_OK) return _QZV_ERROR(st);
  m_writtenFiles = {fr, off};
  return QZV_OK;
}

// Uses the sine fitted to the first speed's gravity torque. The first joint gives the direction
// about z, the second gives the tilt and combines it with the first joint's fit; for any other
// joint nothing is computed and the call succeeds.
QzvSt CPrimitiveJointConstantVelocityTest::runGravityDirectionEstimation() {
  if (m_torqueAnalyses.empty()) return _QZV_ERROR(QZV_FAULT, "no analysis for the gravity direction");
  const SineFitParams& fit = m_torqueAnalyses[0].getGravityTrqSensorParams();
  double a = fit.amplitude;
  const double phi = fit.phase;
  const QzvRobotData* data = m_controller->getRobotData();
  if (m_testJointIndex == 0) {
    std::vector<double>& target = m_analysisOut.gravityTarget;  // the sweep's end reference (queueAnalysis)
    double p = _Wrap(phi + k_jnt1PosOffset, -k_pi, k_pi);
    // A sine shifted by half a turn is the same curve with the opposite sign, so the phase can be
    // folded into plus or minus pi/2 if the amplitude is negated. A phase of 2.0 becomes -1.1416
    // and an amplitude of 3 becomes -3.
    if (p > k_pi / 2.0) {
      p -= k_pi;
      a = -a;
    } else if (p < -k_pi / 2.0) {
      p += k_pi;
      a = -a;
    }
    const QzvRobotLinkParams* link1 = nullptr;
    for (const auto& l : data->links) {
      if (l.linkName == "link1") link1 = &l;
    }
    if (link1 == nullptr) return _QZV_ERROR(QZV_FAULT, "the robot has no link named link1 for the gravity direction");
    // The angle has to be one the first joint can reach, with k_jnt1PosBuffer to spare on both
    // sides. The negated form refuses a value that is not a number as well.
    if (!(p > link1->jointLimitLower + k_jnt1PosBuffer && p < link1->jointLimitUpper - k_jnt1PosBuffer)) {
      return _QZV_ERROR(QZV_FAULT, "position out of range");
    }
    _QZV_INFO("=====================================");
    _QZV_INFO(" |-- gravity direction about z: {:f} deg ", -p * k_rad2deg);
    _QZV_INFO("=====================================");
    // Only the first joint's entry is replaced; the others keep the reference the sweep ended at.
    // A phase of 0.5 rad gives a target of -28.65 degrees.
    if (!target.empty()) target[0] = -p * k_rad2deg;
    m_analysisOut.sineFitPhase = p;
    m_analysisOut.sineFitAmplitude = a;
  } else if (m_testJointIndex == 1) {
    // Relates this joint's amplitude to the one from the first joint's run. For equal positive
    // amplitudes the inner sum is pi/4 + pi/2 = 3pi/4, which lies within plus or minus pi but
    // outside plus or minus pi/2, so the outer wrap is needed as well.
    const double b = _Wrap(_Wrap(std::atan2(a, m_sineFitAmplitude) + k_pi / 2.0, -k_pi, k_pi), -k_pi / 2.0, k_pi / 2.0);
    const double c = -b;
    const double P = m_sineFitPhase;
    _QZV_INFO("=====================================");
    _QZV_INFO(" |-- gravity direction about rotated y: {:f} deg", c * k_rad2deg);
    _QZV_INFO("=====================================");
    _QZV_INFO("===========ESTIMATED BASE ANGLE======");
    // Splits the tilt c into parts about the Cartesian x and y axes, using the first joint's phase
    // P as heading. With P = 0 the x part is zero and the y part equals c. These angles are only
    // logged, not stored in the result.
    _QZV_INFO(" |-- gravity direction about Cartesian x: {:f} deg",
              -std::atan2(std::sin(c) * std::sin(-P), std::cos(c)) * k_rad2deg);
    _QZV_INFO(" |-- gravity direction about Cartesian y: {:f} deg",
              std::atan2(std::sin(c) * std::cos(-P), std::cos(c)) * k_rad2deg);
    _QZV_INFO("=====================================");
  }
  return QZV_OK;
}

}  // namespace qzv
