/*
 * Runs a performance test on one joint: it drives the joint with a step, a position sine or a
 * torque sine, records the response, then computes metrics and writes them to a record file.
 * Inputs are read first; enter captures the start posture and gains, execute produces one command
 * and one sample per cycle, and checkTermination watches for a full recording. The analysis runs
 * as a queued job that shares one slot, m_analysis, with the control cycle. Ownership of that slot
 * passes through its atomic busy flag, and results come back tagged with a run number. Normal
 * control is restored once the result has been collected, and again on exit.
 */
#include "CPrimitiveJointPerformanceTest.h"

#include <cmath>

#include "QzvPtMotionCommon.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
}

CPrimitiveJointPerformanceTest::CPrimitiveJointPerformanceTest() {
  m_typeName = "JOINT_PERFORMANCE_TEST";
  m_fileName.reserve(k_maxFileName);
  // The recordings of one run: the step's window and the tracking window, at one sample a cycle.
  for (StepResponse& r : m_stepRecordings) {
    // The window is in seconds and is scaled to 1 ms samples, so a window of 2.0 reserves 2064
    // entries. The extra 64 leave room for a few samples past the nominal end without growing the
    // vector during a control cycle.
    r.m_data.reserve(static_cast<std::size_t>(r.m_recordWindow * 1000.0) + 64);
    r.m_timeStamps.reserve(static_cast<std::size_t>(r.m_recordWindow * 1000.0) + 64);
  }
  for (CmdTrackingCrossCorrelation& r : m_trackingRecordings) {
    r.reserve(static_cast<std::size_t>(k_recordingLength / k_resampling) + 64);
  }
}

// Queued jobs capture this and use the slot, the recordings and m_record, so they must finish
// before those members are destroyed.
CPrimitiveJointPerformanceTest::~CPrimitiveJointPerformanceTest() { (void)m_jobs.waitIdle(); }

// Sizes the joint vectors ahead of entry. Eigen does not reallocate when a vector of equal size is
// assigned, so later copies in enter and execute reuse this storage as long as the joint count
// stays the same.
void CPrimitiveJointPerformanceTest::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_initJntPos, &m_cmdJntPos, &m_zero, &m_work, &m_savedKp, &m_savedKv, &m_savedKi,
                             &m_testKp, &m_testKv, &m_testKi}) {
    v->setZero(dofs);
  }
  // The record file's name the analysis job publishes.
  (void)reserveText(m_outputParams, "filename", k_maxFileName);
}

QzvSt CPrimitiveJointPerformanceTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  std::string_view type;
  if ((st = readTextInput(in, "testType", &type)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t t = nameIndex(JointPerformanceTestTypeName, type);
  // Index 0 counts as no match, so a valid type name has to sit at a non-zero index of the name
  // table.
  if (t == 0) return _QZV_ERROR(QZV_FAULT, "Unknown joint performance test type");
  int dof = 0;
  if ((st = readInput(in, "testDOF", &dof)) != QZV_OK) return _QZV_ERROR(st);
  // The joint selects entries of every joint vector and gain: it must exist.
  if (dof < 0 || static_cast<std::uint32_t>(dof) >= controllerJointCount(m_controller)) {
    // The index is zero-based: with 7 joints, 0 to 6 pass and 7 is refused. Messages to the user
    // add one, so testDOF 3 appears there as A4.
    return _QZV_ERROR(QZV_FAULT, "testDOF {:d} is not a joint index below {:d}", dof, controllerJointCount(m_controller));
  }
  double amp = 0.0;
  if ((st = readInput(in, "sigAmp", &amp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "sigFreq", &m_sigFreq)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "appendData", &m_appendData)) != QZV_OK) return _QZV_ERROR(st);
  std::string_view file;
  if ((st = readTextInput(in, "filename", &file)) != QZV_OK) return _QZV_ERROR(st);
  // Appending writes to the named file: it must be a plain name in the result folder.
  if (m_appendData && (st = checkPlainFileName(file, "filename")) != QZV_OK) return _QZV_ERROR(st);
  if (file.size() > k_maxFileName) {
    return _QZV_ERROR(QZV_FAULT, "filename is longer than {:d} characters", k_maxFileName);
  }
  if ((st = readInput(in, "torqueControlMode", &m_torqueControlMode)) != QZV_OK) return _QZV_ERROR(st);
  // Type, joint, amplitude and file name are set only after every read and check above has passed,
  // so a refused input leaves these four at their earlier values.
  m_testType = t;
  m_testDOF = static_cast<std::uint32_t>(dof);
  // For the two position tests the amplitude arrives in degrees and is kept in radians, so 10
  // becomes about 0.1745. A torque amplitude is not an angle and is taken unchanged.
  m_sigAmp = t == static_cast<std::int32_t>(JointPerformanceTestType::CMD_TRACKING_TORQUE_MODE) ? amp : amp * k_deg2rad;
  m_fileName.assign(file);
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::updateOutputParams() {
  const QzvSt st = setOutputData("filename", &m_fileName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::updateStateParams(const QzvStateSet& /*states*/, QzvCmdSet* /*cmds*/) {
  const QzvSt st = setStateData("testPassed", &m_testPassed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The analysis of an earlier run still holds its recordings: this run records into the other pair.
  if (m_analysis.busy.load(std::memory_order_acquire) && m_analysis.tracking == m_tracking) {
    m_recordings = 1 - m_recordings;
    m_stepResponse = &m_stepRecordings[m_recordings];
    m_tracking = &m_trackingRecordings[m_recordings];
  }
  // The job reports done or failed with the number of the run it belongs to. A late result of run
  // 4 therefore does not match once run 5 has begun, and cannot end it.
  ++m_run;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_postureTask = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (m_postureTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task posture.");
  const QzvRobotData* data = m_controller->getRobotData();
  const QzvDynamicsBase* model = m_controller->getDynamics();
  if (states.m_sensorData == nullptr || model == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data or robot model");
  const Eigen::Index n = data->dof;
  if (states.m_sensorData->joint_positions.size() != n) return _QZV_ERROR(QZV_FAULT, "joint count mismatch");
  // The measured posture is both the first goal and the centre of the position sine, so the test
  // starts from where the robot stands.
  m_initJntPos = states.m_sensorData->joint_positions;
  m_cmdJntPos = m_initJntPos;
  m_zero.setZero(n);
  m_work.setZero(n);
  m_postureTask->m_limitJntVel = false;
  m_postureTask->m_goalJntPos = m_initJntPos;
  m_postureTask->m_goalJntVel.setZero(n);
  m_postureTask->m_goalJntAcc.setZero(n);
  m_postureTask->m_integralForce.setZero(n);
  m_postureTask->m_maxJntVel.resize(n);
  // The limit of joint i is held in links[i + 1]; entry 0 of links belongs to no joint here.
  for (Eigen::Index i = 0; i < n; ++i) m_postureTask->m_maxJntVel[i] = data->links[i + 1].jointMaxVel;
  m_controller->m_desiredTcpPose = model->m_tcpPose;
  m_controller->m_refJntPos = m_initJntPos;
  m_controller->m_refJntVel.setZero(n);
  m_controller->m_refJntAcc.setZero(n);
  // Switched back on in exit.
  m_controller->m_printTrqLimitWarning = false;
  m_stepResponse->m_unitType = 2;
  if ((st = m_stepResponse->reset()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_tracking->reset()) != QZV_OK) return _QZV_ERROR(st);
  // The gains have to be read before the torque test zeroes some of them below. The flag then
  // tells restoreControl that there are real values to write back.
  if ((st = m_postureTask->getTaskParamsPID(m_savedKp, m_savedKv, m_savedKi)) != QZV_OK) return _QZV_ERROR(st);
  m_gainsSaved = true;
  if (m_torqueControlMode && (st = m_controller->setCtrlModeAll(QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  if (m_testType == static_cast<std::int32_t>(JointPerformanceTestType::CMD_TRACKING_TORQUE_MODE)) {
    if ((st = m_controller->setSignalInjectionType(SignalInjectionType::CMD_JOINTTORQUE)) != QZV_OK) return _QZV_ERROR(st);
    m_controller->m_injectionEnabled = true;
    m_controller->m_injectionSignal.setZero(n);
    m_controller->m_injectionReplace.assign(static_cast<std::size_t>(n), false);
    if ((st = m_controller->setCtrlModeJoint(m_testDOF, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE)) != QZV_OK) {
      return _QZV_ERROR(st);
    }
    m_controller->m_injectionReplace[m_testDOF] = true;
    m_testKp = m_savedKp;
    m_testKv = m_savedKv;
    m_testKi = m_savedKi;
    // Only the tested joint loses its posture gains. The others keep theirs and hold the start
    // posture while the torque sine runs.
    m_testKp[m_testDOF] = m_testKv[m_testDOF] = m_testKi[m_testDOF] = 0.0;
    if ((st = m_postureTask->setTaskParamsPID(m_testKp, m_testKv, m_testKi)) != QZV_OK) return _QZV_ERROR(st);
  }
  m_testTime = 0.0;
  m_analysisQueued = false;
  m_analysisDone.store(false);
  // This is the state reported while the test runs. It becomes a verdict only when
  // checkTermination copies the job's result.
  m_testPassed = true;
  if (isKnownTestRobotModel(data->robot_name)) {
    m_settlingTimeThreshold = 0.25;
    m_overshootThreshold = 25.0;
  } else {
    (void)_QZV_ERROR(QZV_FAULT, "cannot recognize robot_name specifed in zarnikCfg.xml");
  }
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_postureTask == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  if (m_terminated) return QZV_OK;  // normal control is back (checkTermination)
  const QzvSensorData& s = *states.m_sensorData;
  const Eigen::Index j = m_testDOF;
  QzvSt st = QZV_OK;
  switch (static_cast<JointPerformanceTestType>(m_testType)) {
    case JointPerformanceTestType::CMD_TRACKING: {
      // The sine starts at zero offset, so the first command equals the start position. With a
      // frequency of 1 the offset reaches the full amplitude at a test time of 0.25, after 250
      // cycles.
      const double c = m_sigAmp * std::sin(2.0 * k_pi * m_sigFreq * m_testTime) + m_initJntPos[j];
      m_cmdJntPos[j] = c;
      // Once handed over, the recording is the analysis job's.
      if (!m_analysisQueued) st = m_tracking->update(c, s.joint_positions[j], s.time);
      // The phase advances by a fixed 1 ms per call, while the samples carry the sensor time
      // stamp. The sine keeps running after the hand-over, so the motion does not stop abruptly
      // while the analysis is pending.
      m_testTime += 0.001;
      break;
    }
    case JointPerformanceTestType::STEP_RESPONSE: {
      // Once handed over the recording is the analysis job's: the step's target holds.
      if (m_analysisQueued) break;
      double target = 0.0;
      st = m_stepResponse->setStepCmd(m_sigAmp, s.joint_positions[j], &target);
      m_cmdJntPos[j] = target;
      if (st == QZV_OK) st = m_stepResponse->update(s.joint_positions[j], s.time);
      break;
    }
    case JointPerformanceTestType::CMD_TRACKING_TORQUE_MODE: {
      const double tau = m_sigAmp * std::sin(2.0 * k_pi * m_sigFreq * m_testTime);
      m_controller->m_injectionSignal.setZero();
      m_controller->m_injectionSignal[j] = tau;
      // The injection replaces the joint's torque command (the joint is selected
      // alone), so the torque applied to it is tau: that is what the measured
      // torque is compared with. Adding the posture task's output on the joint,
      // which is not applied, would distort lag and amplitude ratio.
      if (!m_analysisQueued) st = m_tracking->update(tau, s.joint_torques[j], s.time);
      m_testTime += 0.001;
      break;
    }
    default:
      return _QZV_ERROR(QZV_FAULT, "invalid test type");
  }
  // Shared by all test types; in the torque test m_cmdJntPos is still the start posture. The goals
  // are written before st is returned, so a recording error does not skip them. Velocity and
  // acceleration stay zero, meaning the sine is commanded as position only.
  m_postureTask->m_goalJntPos = m_cmdJntPos;
  m_postureTask->m_goalJntVel.setZero();
  m_postureTask->m_goalJntAcc.setZero();
  m_controller->m_refJntPos = m_cmdJntPos;
  m_controller->m_refJntVel.setZero();
  m_controller->m_refJntAcc.setZero();
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Called from checkTermination and from exit, so it may run several times for one run. It writes
// only measured, saved or fixed values and does not depend on how often it is called.
QzvSt CPrimitiveJointPerformanceTest::restoreControl(const QzvStateSet& states) {
  if (m_postureTask == nullptr) return QZV_OK;
  if (states.m_sensorData != nullptr && states.m_sensorData->joint_positions.size() == m_postureTask->m_goalJntPos.size()) {
    // Taking the measured position as the goal removes the remaining tracking error, so the joint
    // is not pulled towards the last test command when the saved gains return.
    m_postureTask->m_goalJntPos = states.m_sensorData->joint_positions;
    m_controller->m_refJntPos = states.m_sensorData->joint_positions;
  }
  m_controller->m_injectionEnabled = false;
  m_controller->m_injectionSignal.setZero();
  std::fill(m_controller->m_injectionReplace.begin(), m_controller->m_injectionReplace.end(), false);
  m_controller->m_injectionType = SignalInjectionType::UNKNOWN;
  // Without this guard, an entry that ended before the gains were read would write back whatever
  // the vectors held, such as the zeros from reserveEntryStorage.
  if (m_gainsSaved) {
    const QzvSt st = m_postureTask->setTaskParamsPID(m_savedKp, m_savedKv, m_savedKi);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = QZV_OK;
  bool full = false;
  switch (static_cast<JointPerformanceTestType>(m_testType)) {
    case JointPerformanceTestType::CMD_TRACKING:
    case JointPerformanceTestType::CMD_TRACKING_TORQUE_MODE:
      // Testing m_analysisQueued first keeps this thread from reading a recording that already
      // belongs to the job; the step case below does the same.
      full = m_analysisQueued || m_tracking->isWindowComplete();
      break;
    case JointPerformanceTestType::STEP_RESPONSE:
      full = m_analysisQueued || m_stepResponse->m_windowClosed;
      break;
    default:
      return _QZV_ERROR(QZV_FAULT, "invalid test type");
  }
  // The analysis of an earlier run still holds the slot: handed over in a later cycle.
  if (full && !m_analysisQueued && !m_analysis.busy.load(std::memory_order_acquire)) {
    if ((st = handOverAnalysis()) != QZV_OK) return _QZV_ERROR(st);
  }
  // Polls for the result without blocking the cycle, and stops once it has been copied. The job
  // never writes m_analysisDone itself; it reports through the slot's done and failed.
  if (m_analysisQueued && !m_analysisDone.load(std::memory_order_relaxed)) {
    if (m_analysis.failed.load(std::memory_order_acquire) == m_run)
      return _QZV_ERROR(QZV_FAULT, "the analysis of the joint performance test of A{:d} failed", m_testDOF + 1);
    if (m_analysis.done.load(std::memory_order_acquire) == m_run) {
      // The job has written these before it reported done, and touches them no more.
      m_testPassed = m_analysis.passed;
      m_fileName = m_analysis.fileName;  // within the room made at load
      m_analysisDone.store(true, std::memory_order_release);
    }
  }
  if (m_analysisDone.load(std::memory_order_acquire)) {
    // Set before control is restored, so that execute returns early from now on and does not
    // overwrite the restored goals with test commands.
    m_terminated = true;
    if ((st = restoreControl(states)) != QZV_OK) return _QZV_ERROR(st);
  }
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// The caller must have seen busy as false. Everything the job needs is copied into the slot, so
// new inputs or another enter cannot change a running analysis.
QzvSt CPrimitiveJointPerformanceTest::handOverAnalysis() {
  PerfAnalysisSlot& a = m_analysis;
  a.step = m_stepResponse;
  a.tracking = m_tracking;
  a.testType = m_testType;
  a.dof = m_testDOF;
  a.append = m_appendData;
  a.settlingTimeThreshold = m_settlingTimeThreshold;
  a.overshootThreshold = m_overshootThreshold;
  a.fileName = m_fileName;  // within the room made at load
  a.passed = true;
  a.run = m_run;
  // Set after the fields are filled and before the job is queued, so the slot is already taken
  // when the job starts.
  a.busy.store(true, std::memory_order_release);
  const QzvSt st = m_jobs.enqueue(
      "RunAnalysisAndWriteToProtoFile",
      [this, hold = PerfSlotHold(&a)]() -> QzvSt {
        PerfAnalysisSlot& job = hold.slot();
        const QzvSt rt = runAnalysisAndWriteCaliFile(job);
        if (rt != QZV_OK) {
          // The number comes from the slot and not from m_run, which may have moved on to a newer
          // run by the time the job ends.
          job.failed.store(job.run, std::memory_order_release);
          return _QZV_ERROR(rt);
        }
        job.done.store(job.run, std::memory_order_release);
        return QZV_OK;
      },
      -1);
  if (st != QZV_OK) return _QZV_ERROR(st);  // nothing queued: the hold has freed the slot
  m_analysisQueued = true;
  return QZV_OK;
}

// Runs inside the job, so it works from the slot and m_record and leaves the members of the
// current run alone.
QzvSt CPrimitiveJointPerformanceTest::runAnalysisAndWriteCaliFile(PerfAnalysisSlot& a) {
  QzvSt st = QZV_OK;
  if (a.testType == static_cast<std::int32_t>(JointPerformanceTestType::STEP_RESPONSE)) {
    if ((st = a.step->runAnalysis()) != QZV_OK) return _QZV_ERROR(st);
    // Works on a copy, so the conversion to degrees below does not alter the metrics kept in the
    // recording.
    StepResponseMetrics m = a.step->m_metrics;
    // Exceeding a threshold is a test result, not an error: the metrics are still written to the
    // file. A value equal to the threshold passes, so with 0.25 a settling time of 0.25 is
    // accepted and 0.26 is not.
    if (m.settlingTime > a.settlingTimeThreshold) {
      _QZV_WARNING_UI("A{:d}'s settling time is larger than threshold", a.dof + 1);
      a.passed = false;
    }
    if (m.overshoot > a.overshootThreshold) {
      _QZV_WARNING_UI("A{:d}'s overshoot is larger than threshold", a.dof + 1);
      a.passed = false;
    }
    // Only these three are joint angles and go from radians to degrees; settling time and
    // overshoot are stored as they are.
    m.settlingMin *= k_rad2deg;
    m.settlingMax *= k_rad2deg;
    m.peak *= k_rad2deg;
    if ((st = m_record.setMetrics(a.dof, m)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    if ((st = a.tracking->runAnalysis()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_record.setMetrics(a.dof, a.tracking->getMetrics())) != QZV_OK) return _QZV_ERROR(st);
  }
  // Only jobs touch the record, one at a time (the slot is held by one job).
  if ((st = m_record.writeToProtoFile(a.fileName, "Joint", a.append)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveJointPerformanceTest::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  // Done first, so the warning is back on even if a later step returns an error.
  if (m_controller != nullptr) m_controller->m_printTrqLimitWarning = true;
  QzvSt st = restoreControl(states);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveBase::exit(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
