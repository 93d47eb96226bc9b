/*
 * Moves one Cartesian axis of the TCP by a sine or a step, records the response and has a
 * background job analyse it and write the record. The control cycle fills one of two recording
 * pairs in execute; checkTermination hands a full one to the job through m_analysis and ends the
 * primitive once the job reports done. Ownership follows m_jobQueued and the slot's busy flag, and
 * m_run tells the results of this run from those of an earlier one, so these must be updated in
 * the order shown.
 */
#include "CPrimitiveCartesianPerformanceTest.h"

#include <cmath>

#include "QzvPtMotionCommon.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
}

CPrimitiveCartesianPerformanceTest::CPrimitiveCartesianPerformanceTest() {
  m_typeName = "CARTESIAN_PERFORMANCE_TEST";
  m_fileName.reserve(k_maxFileName);
  // The recordings of one run (the step's 5 s and the tracking's 10 s window at one sample a cycle).
  for (StepResponse& r : m_stepRecordings) {
    // Counting 1 ms a cycle, 5 s are 5000 samples, so 6000 leaves 1000 spare before a recording
    // would have to allocate during the control cycle.
    r.m_data.reserve(6000);
    r.m_timeStamps.reserve(6000);
  }
  for (CmdTrackingCrossCorrelation& r : m_trackingRecordings) r.reserve(10100);
}

// A queued job captures this and uses the slot, the recordings and m_record, so the members may
// not go away before the last job has ended.
CPrimitiveCartesianPerformanceTest::~CPrimitiveCartesianPerformanceTest() { (void)m_jobs.waitIdle(); }

void CPrimitiveCartesianPerformanceTest::reserveEntryStorage(Eigen::Index /*dofs*/) {
  // The record file's name the analysis job publishes.
  (void)reserveText(m_outputParams, "filename", k_maxFileName);
}

// The axis, amplitude, type and file name go into locals first and reach the members only after
// the last check, so a refused input leaves those four as they were. Frequency, append flag and
// torque mode are written as they are read.
QzvSt CPrimitiveCartesianPerformanceTest::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  int dof = 0;
  if ((st = readInput(in, "testDOF", &dof)) != QZV_OK) return _QZV_ERROR(st);
  // Six Cartesian axes: a larger index would select nothing the test can move.
  if (dof < 0 || dof > 5) return _QZV_ERROR(QZV_FAULT, "testDOF {:d} is not a Cartesian axis 0 to 5", dof);
  double amp = 0.0;
  if ((st = readInput(in, "sigAmp", &amp)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "sigFreq", &m_sigFreq)) != QZV_OK) return _QZV_ERROR(st);
  std::string_view type;
  if ((st = readTextInput(in, "testType", &type)) != QZV_OK) return _QZV_ERROR(st);
  // Index 0 is what an unknown name gives here, so it is refused and not taken as a test type.
  const std::int32_t t = nameIndex(CartesianPerformanceTestTypeName, type);
  if (t == 0) return _QZV_ERROR(QZV_FAULT, "Unknown Cartesian performance test type");
  if ((st = readInput(in, "appendData", &m_appendData)) != QZV_OK) return _QZV_ERROR(st);
  std::string_view file;
  if ((st = readTextInput(in, "filename", &file)) != QZV_OK) return _QZV_ERROR(st);
  if (m_appendData && (st = checkPlainFileName(file, "filename")) != QZV_OK) return _QZV_ERROR(st);
  // The limit keeps the assignment below within the room reserved in the constructor, so taking
  // over the name does not allocate.
  if (file.size() > k_maxFileName) {
    return _QZV_ERROR(QZV_FAULT, "filename is longer than {:d} characters", k_maxFileName);
  }
  if ((st = readInput(in, "torqueControlMode", &m_torqueControlMode)) != QZV_OK) return _QZV_ERROR(st);
  m_testDOF = static_cast<std::uint32_t>(dof);
  // Axes 0 to 2 take the amplitude as given; axes 3 to 5 take degrees, so 2 becomes 0.0349 rad.
  m_sigAmp = dof <= 2 ? amp : amp * k_deg2rad;
  m_testType = static_cast<std::uint32_t>(t);
  m_fileName.assign(file);
  return QZV_OK;
}

// Until checkTermination has taken the job's result this is the name that was put in; afterwards
// it is the name the job left in the slot.
QzvSt CPrimitiveCartesianPerformanceTest::updateOutputParams() {
  const QzvSt st = setOutputData("filename", &m_fileName);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCartesianPerformanceTest::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The analysis of an earlier run still holds its recordings: this run records into the other pair.
  if (m_analysis.busy.load(std::memory_order_acquire) && m_analysis.tracking == m_tracking) {
    // The index flips between 0 and 1, and both pointers must follow it together. When the busy
    // slot holds the other pair, the current pair is free and no swap is needed.
    m_recordings = 1 - m_recordings;
    m_stepResponse = &m_stepRecordings[m_recordings];
    m_tracking = &m_trackingRecordings[m_recordings];
  }
  // The job reports done or failed by storing its run number, so a late report from an earlier run
  // does not match this one.
  ++m_run;
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_poseTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_poseTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task PosOriControl.");
  m_startFrame = m_controller->getDynamics()->m_tcpPose;
  m_goalFrame = m_startFrame;
  m_startAngles = m_startFrame.getEulerAngleZYX();
  m_poseTask->m_maxLinVel = 1.0;
  m_poseTask->m_limitVel = false;
  m_poseTask->m_maxAngVel = k_defaultMaxAngularVel;
  // The goal starts at the present pose, so the arm has nothing to move to until execute adds the
  // signal.
  m_poseTask->setGoalPose(m_goalFrame);
  m_poseTask->m_posTolerance = 0.0002;
  m_poseTask->m_oriTolerance = 0.005;
  m_poseTask->resetIntegralForce();
  if ((st = m_stepResponse->reset()) != QZV_OK) return _QZV_ERROR(st);
  if ((st = m_tracking->reset()) != QZV_OK) return _QZV_ERROR(st);
  m_firstCycleDone = false;
  m_stepDirectionTaken = false;
  m_stepDirection = 1.0;
  // The axis number is also used as a joint index here, so the mode change is skipped when the arm
  // has no joint of that number.
  if (m_torqueControlMode && m_testDOF < controllerJointCount(m_controller) &&
      (st = m_controller->setCtrlModeJoint(m_testDOF, QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_jobQueued = false;
  m_jobDone.store(false);
  m_tau = 0.0;
  m_terminated = false;
  return QZV_OK;
}

// Sets the goal pose of the cycle and, until the hand-over, records one sample. Linear axes
// compare positions directly; rotational axes derive the response from the pose task's error, read
// at the top before the new goal is set.
QzvSt CPrimitiveCartesianPerformanceTest::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  m_poseTask = dynamic_cast<CTaskPosOri*>(getControlTask("PosOriControl"));
  if (m_poseTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task PosOriControl.");
  if (states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT, "no sensor data");
  const double stamp = states.m_sensorData->time;
  const QzvFrame& tcp = m_controller->getDynamics()->m_tcpPose;
  const std::uint32_t k = m_testDOF;
  const double E = m_poseTask->m_poseError.size() == 6 ? m_poseTask->m_poseError[k] : 0.0;
  QzvSt st = QZV_OK;
  // Once handed over, the recordings are the analysis job's: nothing more is recorded, and a step's goal holds.
  const bool recording = !m_jobQueued;
  if (m_testType == static_cast<std::uint32_t>(CartesianPerformanceTestType::CMD_TRACKING)) {
    // The sine starts at zero, so the goal leaves the start pose without a jump. At 0.5 Hz and
    // m_tau = 0.5 s the argument is pi/2 and the goal is one full amplitude away.
    const double s = m_sigAmp * std::sin(2.0 * k_pi * m_sigFreq * m_tau);
    if (k <= 2) {
      m_goalFrame.m_pos[k] = m_startFrame.m_pos[k] + s;
      if (recording) st = m_tracking->update(m_goalFrame.m_pos[k], tcp.m_pos[k], stamp);
    } else {
      Eigen::Vector3d a = m_startAngles;
      a[cartesianAngleIndex(k)] += s;
      m_goalFrame.setEulerAngleZYX(a[0], a[1], a[2]);
      // The measured angle is formed as commanded angle minus pose error. The first cycle is left
      // out because its error was read before execute had set any goal.
      if (recording && m_firstCycleDone)
        st = m_tracking->update(a[cartesianAngleIndex(k)], a[cartesianAngleIndex(k)] - E, stamp);
    }
    // The signal's clock advances 1 ms a call, also after the hand-over, so the motion goes on
    // while the analysis runs.
    m_tau += 0.001;
  } else if (!recording && m_testType == static_cast<std::uint32_t>(CartesianPerformanceTestType::STEP_RESPONSE)) {
    // The step's goal holds (m_goalFrame as last set).
  } else if (m_testType == static_cast<std::uint32_t>(CartesianPerformanceTestType::STEP_RESPONSE)) {
    if (k <= 2) {
      double target = 0.0;
      st = m_stepResponse->setStepCmd(m_sigAmp, tcp.m_pos[k], &target);
      m_goalFrame.m_pos[k] = target;
      if (st == QZV_OK) st = m_stepResponse->update(tcp.m_pos[k], stamp);
    } else {
      // The target is taken from the entry angles, so the goal moves by the
      // amplitude once, however often the target is asked for.
      Eigen::Vector3d a = m_startAngles;
      double target = 0.0;
      st = m_stepResponse->setStepCmd(m_sigAmp, a[cartesianAngleIndex(k)], &target);
      a[cartesianAngleIndex(k)] = target;
      m_goalFrame.setEulerAngleZYX(a[0], a[1], a[2]);
      m_goalFrame.m_pos = m_startFrame.m_pos;
      if (m_firstCycleDone && st == QZV_OK) {
        if (!m_stepDirectionTaken) {
          m_stepDirection = E < 0.0 ? -1.0 : 1.0;
          m_stepDirectionTaken = true;
        } else {
          // A rotational step records the negated pose error. The first call and the one that
          // takes the direction add no sample, so recording starts with the third.
          st = m_stepResponse->update(-E, stamp);
        }
      }
    }
  } else {
    return _QZV_ERROR(QZV_FAULT, "invalid test type");
  }
  m_firstCycleDone = true;
  // The goal is sent before a recording error is returned, so the task and the controller hold the
  // same target even in a failing cycle.
  m_poseTask->setGoalPose(m_goalFrame);
  m_controller->m_desiredTcpPose = m_goalFrame;
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Runs the end of the test over several cycles without waiting: window full, slot free, job
// queued, job reported, terminated. The primitive stays active until the file has been written,
// and a failed analysis ends it with an error.
QzvSt CPrimitiveCartesianPerformanceTest::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  bool full = false;
  if (m_testType == static_cast<std::uint32_t>(CartesianPerformanceTestType::CMD_TRACKING)) {
    full = m_jobQueued || m_tracking->isWindowComplete();
  } else if (m_testType == static_cast<std::uint32_t>(CartesianPerformanceTestType::STEP_RESPONSE)) {
    full = m_jobQueued || m_stepResponse->m_windowClosed;
  } else {
    return _QZV_ERROR(QZV_FAULT, "invalid test type");
  }
  QzvSt st = QZV_OK;
  // The analysis of an earlier run still holds the slot: handed over in a later cycle.
  if (full && !m_jobQueued && !m_analysis.busy.load(std::memory_order_acquire)) {
    if ((st = handOverAnalysis()) != QZV_OK) return _QZV_ERROR(st);
  }
  if (m_jobQueued && !m_jobDone.load(std::memory_order_relaxed)) {
    // The run number is compared for equality, so a failure left in the slot by an earlier run is
    // ignored.
    if (m_analysis.failed.load(std::memory_order_acquire) == m_run)
      return _QZV_ERROR(QZV_FAULT, "the analysis of the Cartesian performance test of axis {:d} failed", m_testDOF);
    if (m_analysis.done.load(std::memory_order_acquire) == m_run) {
      m_fileName = m_analysis.fileName;  // written by the job before it reported done; within the room made at load
      m_jobDone.store(true, std::memory_order_release);
    }
  }
  if (m_jobDone.load(std::memory_order_acquire)) m_terminated = true;
  if ((st = CPrimitiveBase::checkTermination(states, cmds)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Copies what the job needs into the slot, so that the job does not depend on members a following
// run may change. Call it only while the slot is not busy, since it overwrites all of these
// fields.
QzvSt CPrimitiveCartesianPerformanceTest::handOverAnalysis() {
  PerfAnalysisSlot& a = m_analysis;
  a.step = m_stepResponse;
  a.tracking = m_tracking;
  a.testType = static_cast<std::int32_t>(m_testType);
  a.dof = m_testDOF;
  a.append = m_appendData;
  a.fileName = m_fileName;  // within the room made at load
  a.run = m_run;
  a.busy.store(true, std::memory_order_release);
  const QzvSt st =
      m_jobs.enqueue("RunAnalysisAndWriteToProtoFile", [this, hold = PerfSlotHold(&a)]() -> QzvSt {
        PerfAnalysisSlot& job = hold.slot();
        const QzvSt rt = runAnalysisAndWriteCaliFile(job);
        if (rt != QZV_OK) {
          job.failed.store(job.run, std::memory_order_release);
          return _QZV_ERROR(rt);
        }
        job.done.store(job.run, std::memory_order_release);
        return QZV_OK;
      });
  if (st != QZV_OK) return _QZV_ERROR(st);  // nothing queued: the hold has freed the slot
  m_jobQueued = true;
  return QZV_OK;
}

// Runs in the job and works from the slot, not from the test's settings, because the cycle may
// already be in another run with a different axis or type. The metrics must be set in the record
// before it is written.
QzvSt CPrimitiveCartesianPerformanceTest::runAnalysisAndWriteCaliFile(PerfAnalysisSlot& a) {
  QzvSt st = QZV_OK;
  if (a.testType == static_cast<std::int32_t>(CartesianPerformanceTestType::CMD_TRACKING)) {
    if ((st = a.tracking->runAnalysis()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_record.setMetrics(a.dof, a.tracking->getMetrics())) != QZV_OK) return _QZV_ERROR(st);
  } else if (a.testType == static_cast<std::int32_t>(CartesianPerformanceTestType::STEP_RESPONSE)) {
    if ((st = a.step->runAnalysis()) != QZV_OK) return _QZV_ERROR(st);
    if ((st = m_record.setMetrics(a.dof, a.step->m_metrics)) != QZV_OK) return _QZV_ERROR(st);
  } else {
    return _QZV_ERROR(QZV_FAULT, "invalid test type");
  }
  // Only jobs touch the record, one at a time (the slot is held by one job).
  if ((st = m_record.writeToProtoFile(a.fileName, k_cartesianPerformanceTestPrefix, a.append)) != QZV_OK) {
    return _QZV_ERROR(st);
  }
  return QZV_OK;
}

}  // namespace qzv
