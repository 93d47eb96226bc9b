/*
 * Excites one joint with a chirp or multi-sine signal, records its response each cycle and writes
 * the samples to a text file. enter prepares the signal and the controller, execute injects and
 * logs, and checkTermination hands the finished log to a background job and ends the primitive
 * once the file is written. The cycle fills m_log while the job reads m_writer.log; the two are
 * swapped, and the writer's busy flag says who may touch its side. Results carry the run number,
 * so those of an earlier run are not taken for the current one.
 */
#include "CPrimitiveSystemID.h"
#include "QzvFileSystem.h"

#include <cmath>
#include <sstream>

#include "QzvPtMotionCommon.h"
#include "QzvBusyHold.h"
#include "QzvTimeUtilities.h"

namespace qzv {

CPrimitiveSystemID::CPrimitiveSystemID() {
  m_typeName = "SYSTEMID";
  // Room is made here so that later copies of these texts, on the control cycle, need no
  // allocation as long as they fit.
  m_chirpType.reserve(k_maxTypeText);
  m_dateTimeString.reserve(k_maxDateTimeText);
  m_writer.dateTime.reserve(k_maxDateTimeText);
  (void)m_chirp.setParams(0.0, 50.0, 50.0, 1.0, 0.0, "LOGARITHMIC");  // defaults; entry replaces them
  (void)m_multiSine.setParams(0.0, 50.0, 50.0, 5, k_multiSineMethod);
}

// A queued log job holds a plain pointer to m_writer, a member of this object, so the object has
// to outlive the job.
CPrimitiveSystemID::~CPrimitiveSystemID() { (void)m_jobs.waitIdle(); }

void CPrimitiveSystemID::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_initJntPos, &m_zeroVec, &m_injection}) v->setZero(dofs);
  // One sample per cycle of the longest excitation, plus the cycles until the job sees its end.
  const std::size_t samples = static_cast<std::size_t>(std::ceil(k_maxDuration * 1000.0)) + 16;
  // Both logs need the full room because they trade places at each hand-over. At 1000 samples a
  // second, a limit of 10 s would give 10016 places.
  m_log.reserve(samples);
  m_writer.log.reserve(samples);
}

// Reads and checks the inputs. The joint, the signal types and the sine count go into members only
// after every check has passed. testDOF is compared with m_numDofs, so that count must be up to
// date before this runs.
QzvSt CPrimitiveSystemID::updateInputParams() {
  const ParamSet& in = m_inputParams;
  QzvSt st = QZV_OK;
  int dof = 0;
  if ((st = readInput(in, "testDOF", &dof)) != QZV_OK) return _QZV_ERROR(st);
  // The joint selects entries of every joint vector: it must exist.
  if (dof < 0 || static_cast<std::uint32_t>(dof) >= m_numDofs) {
    return _QZV_ERROR(QZV_FAULT, "testDOF {:d} is not a joint index below {:d}", dof, m_numDofs);
  }
  std::string_view text;
  if ((st = readTextInput(in, "signalType", &text)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t sig = nameIndex(ExcitationSignalTypeName, text);
  // Index 0 stands both for the name UNKNOWN and for a name that is not in the table, so the text
  // itself has to decide. A signal type of UNKNOWN passes here and is refused in enter.
  if (sig == 0 && text != "UNKNOWN") return _QZV_ERROR(QZV_FAULT, "Unknown signal type");
  if ((st = readTextInput(in, "signalInjectionType", &text)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t inj = nameIndex(SignalInjectionTypeName, text);
  if (inj == 0 && text != "UNKNOWN") return _QZV_ERROR(QZV_FAULT, "Unknown signal injection type");
  if ((st = readInput(in, "frequencyStart", &m_freqStart)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "frequencyEnd", &m_freqEnd)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "signalDuration", &m_signalDuration)) != QZV_OK) return _QZV_ERROR(st);
  // Written as a negated range so that a NaN, for which every comparison is false, is refused as
  // well.
  if (!(m_signalDuration > 0.0 && m_signalDuration <= k_maxDuration)) {
    return _QZV_ERROR(QZV_FAULT, "signalDuration {:f} s is outside (0, {:.0f}] s", m_signalDuration, k_maxDuration);
  }
  if ((st = readInput(in, "signalAmplitudeFactor", &m_ampFactor)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = copyTextInput(in, "dateTimeString", &m_dateTimeString)) != QZV_OK) return _QZV_ERROR(st);
  // The date of this entry names the log when none is given; the log job writes it out.
  m_dateOfEntry = m_dateTimeString == "uninitialized";
  if (m_dateOfEntry) m_entryTime = std::time(nullptr);
  if ((st = checkFileNamePart(m_dateTimeString, "dateTimeString")) != QZV_OK) return _QZV_ERROR(st);
  int numSine = 0;
  if ((st = readInput(in, "numSine", &numSine)) != QZV_OK) return _QZV_ERROR(st);
  if (numSine < 0) return _QZV_ERROR(QZV_FAULT, "numSine is a negative number");
  if ((st = copyTextInput(in, "chirpType", &m_chirpType)) != QZV_OK) return _QZV_ERROR(st);
  m_testDOF = static_cast<std::uint32_t>(dof);
  m_signalType = sig;
  m_injectionType = inj;
  m_numSine = static_cast<std::uint32_t>(numSine);
  return QZV_OK;
}

// Works from its arguments alone, so the log job can pass the values kept for its run while a new
// entry changes the members. Joints count from 0 in the code and from 1 in the name: dof 2 ends in
// "_Jnt3.txt".
std::string CPrimitiveSystemID::logFileName(bool dateOfEntry, std::time_t entryTime, const std::string& dateTime,
                                            std::uint32_t dof) {
  const std::string date = dateOfEntry ? getDateTimeStr(entryTime) : dateTime;
  return std::string(k_systemIDPrefix) + date + "_Jnt" + std::to_string(dof + 1) + ".txt";
}

std::string CPrimitiveSystemID::logFileName() const {
  return logFileName(m_dateOfEntry, m_entryTime, m_dateTimeString, m_testDOF);
}

QzvSt CPrimitiveSystemID::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A log of an earlier run that is still being written is the writer's, in storage of its own.
  ++m_run;
  m_logHandedOver = false;
  // Clearing keeps the capacity, and execute relies on that: it adds samples only while there is
  // room.
  m_log.clear();
  m_numDofs = controllerJointCount(m_controller);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The factor is taken in degrees. The chirp gets the amplitude here once, whereas the multi-sine
  // gets it with each getSignal call in execute.
  const double amp = m_ampFactor * k_deg2rad;
  if (m_signalType == static_cast<std::int32_t>(ExcitationSignalType::CHIRP)) {
    // A refused signal keeps part of the previous one: the excitation would not be the one asked for.
    if ((st = m_chirp.setParams(m_freqStart, m_freqEnd, m_signalDuration, amp, 0.0, m_chirpType)) != QZV_OK) {
      return _QZV_ERROR(st, "the chirp [{:s}] cannot be made from the inputs", m_chirpType);
    }
  } else if (m_signalType == static_cast<std::int32_t>(ExcitationSignalType::MULTISINE)) {
    if ((st = m_multiSine.setParams(m_freqStart, m_freqEnd, m_signalDuration, m_numSine, k_multiSineMethod)) !=
        QZV_OK) {
      return _QZV_ERROR(st, "the multi-sine of {:d} components cannot be made from the inputs", m_numSine);
    }
  } else {
    return _QZV_ERROR(QZV_FAULT, "invalid signal type");
  }
  if (states.m_sensorData == nullptr || m_controller->getDynamics() == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no sensor data or robot model");
  }
  const Eigen::Index n = static_cast<Eigen::Index>(m_numDofs);
  if (states.m_sensorData->joint_positions.size() != n) return _QZV_ERROR(QZV_FAULT, "joint count mismatch");
  // The excitation is added to this start position, and the joint is sent back to it when the
  // signal ends.
  m_initJntPos = states.m_sensorData->joint_positions;
  m_zeroVec.setZero(n);
  m_injection.setZero(n);
  if (m_controller->setSignalInjectionType(static_cast<SignalInjectionType>(m_injectionType)) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "unknown signal injection location");
  }
  m_controller->m_injectionEnabled = true;
  m_controller->m_injectionSignal.setZero(n);
  m_controller->m_injectionReplace.assign(m_numDofs, false);
  m_postureTask = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (m_postureTask == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find task posture.");
  m_postureTask->m_limitJntVel = true;
  m_postureTask->m_goalJntPos = m_initJntPos;
  m_postureTask->m_goalJntVel.setZero(n);
  m_postureTask->m_integralForce.setZero(n);
  m_postureTask->m_maxJntVel.resize(n);
  const QzvRobotData* data = m_controller->getRobotData();
  // Joint i belongs to link i + 1, so links needs one entry more than there are joints; entry 0 is
  // skipped.
  for (Eigen::Index i = 0; i < n; ++i) m_postureTask->m_maxJntVel[i] = data->links[i + 1].jointMaxVel;
  m_controller->m_refJntPos = m_initJntPos;
  m_controller->m_refJntVel.setZero(n);
  m_excitationFinished.store(false);
  m_logWritten.store(false);
  m_startTime = m_ptTime;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_postureTask == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
  // The time is counted from entry and held at the duration, so late cycles do not ask for the
  // signal beyond its end.
  const double t = std::min(m_ptTime - m_startTime, m_signalDuration);
  if (m_signalType == static_cast<std::int32_t>(ExcitationSignalType::CHIRP)) {
    m_signal = m_chirp.getSignal(t);
  } else if (m_signalType == static_cast<std::int32_t>(ExcitationSignalType::MULTISINE)) {
    m_signal = m_multiSine.getSignal(t, m_ampFactor * k_deg2rad);
  } else {
    return _QZV_ERROR(QZV_FAULT, "invalid signal type");
  }
  const Eigen::Index j = m_testDOF;
  m_injection.setZero();
  m_injection[j] = m_signal;
  // The REF types put the signal into the goals of the posture task. The CMD types put it into the
  // controller's injection signal, while the posture task holds the start position.
  switch (static_cast<SignalInjectionType>(m_injectionType)) {
    case SignalInjectionType::REF_JOINTPOSITION:
      m_postureTask->m_goalJntPos = m_initJntPos + m_injection;
      m_postureTask->m_goalJntVel.setZero();
      break;
    case SignalInjectionType::REF_JOINTVELOCITY:
      m_postureTask->m_goalJntPos = m_initJntPos;
      m_postureTask->m_goalJntVel = m_injection;
      break;
    case SignalInjectionType::CMD_JOINTPOSITION:
    case SignalInjectionType::CMD_JOINTVELOCITY:
    case SignalInjectionType::CMD_JOINTTORQUE:
      m_controller->m_injectionSignal = m_injection;
      m_postureTask->m_goalJntPos = m_initJntPos;
      m_postureTask->m_goalJntVel.setZero();
      break;
    default:
      return _QZV_ERROR(QZV_FAULT, "unknown signal injection location");
  }
  // Once the excitation is over the job reads the log: nothing is added then.
  if (!m_excitationFinished.load(std::memory_order_acquire) && m_log.size() < m_log.capacity()) {
    const QzvSensorData& s = *states.m_sensorData;
    const QzvDynamicsBase* model = m_controller->getDynamics();
    // Motor positions and torques may be missing from the sensor data; the sample then holds 0 in
    // that column, so the columns keep their places.
    const double motor = s.motor_based_positions.size() > j ? s.motor_based_positions[j] : 0.0;
    const double trq = s.joint_torques.size() > j ? s.joint_torques[j] : 0.0;
    m_log.push_back(Sample{m_signal, s.joint_positions[j], s.joint_velocities[j], trq, motor,
                           model->m_gravityTorque[j], s.time});
  }
  m_controller->m_refJntPos = m_postureTask->m_goalJntPos;
  m_controller->m_refJntVel = m_postureTask->m_goalJntVel;
  return QZV_OK;
}

// Called on past the end of the signal until the log is on disk. With a start at 3 s and a
// duration of 20 s, this branch is taken from 23 s on. The finished flag is set before the
// hand-over, so that execute adds nothing to either log afterwards.
QzvSt CPrimitiveSystemID::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_ptTime - m_startTime >= m_signalDuration && m_postureTask != nullptr) {
    m_postureTask->m_goalJntPos = m_initJntPos;
    m_postureTask->m_goalJntVel.setZero();
    m_excitationFinished.store(true, std::memory_order_release);
    // The log of an earlier run still being written: this run's is handed over in a later cycle.
    if (!m_logHandedOver && !m_writer.busy.load(std::memory_order_acquire)) {
      const QzvSt st = handOverLog();
      if (st != QZV_OK) return _QZV_ERROR(st);
    }
    if (m_logHandedOver && m_writer.failed.load(std::memory_order_acquire) == m_run)
      return _QZV_ERROR(QZV_FAULT, "the system identification log of joint {:d} could not be written", m_testDOF + 1);
    if (m_logHandedOver && m_writer.dropped.load(std::memory_order_acquire) == m_run)
      return _QZV_ERROR(QZV_FAULT, "the system identification log of joint {:d} was not written: its job was dropped",
                        m_testDOF + 1);
    // The primitive ends only on a write reported for this very run; a number left by an earlier
    // run does not match.
    if (m_logHandedOver && m_writer.written.load(std::memory_order_acquire) == m_run) {
      m_logWritten.store(true, std::memory_order_release);
      m_terminated = true;
    }
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// May be called only while the writer is not busy, which checkTermination checks. Everything the
// job needs is copied or swapped into the writer, so a new entry can change the members while the
// file is still being written.
QzvSt CPrimitiveSystemID::handOverLog() {
  LogWriter& w = m_writer;
  // Swapped, not copied: the writer's emptied log becomes the cycle's (nothing is allocated).
  w.log.clear();
  w.log.swap(m_log);
  w.dateTime = m_dateTimeString;  // within the room made at load
  w.dateOfEntry = m_dateOfEntry;
  w.entryTime = m_entryTime;
  w.dof = m_testDOF;
  // The run and the other values are in place before busy is set and the job is queued, since the
  // job may start at once.
  w.run = m_run;
  w.busy.store(true, std::memory_order_release);
  // Frees the writer when the pool is done with the job, run or dropped (a dropped run is marked so).
  const QzvSt st = m_jobs.enqueue("Primitive-SystemID-writeLogFile",
                                  [hold = BusyHold<LogWriter, MarkDropped>(&w)]() -> QzvSt {
    LogWriter& job = *hold;
    _QZV_INFO("writing the system identification log of joint {:d}", job.dof + 1);
    const QzvSt rt = writeLog(job.log, logFileName(job.dateOfEntry, job.entryTime, job.dateTime, job.dof));
    if (rt != QZV_OK) {
      // The cycle learns of the failure through this number, as nothing waits for the job's return
      // value.
      job.failed.store(job.run, std::memory_order_release);
      return _QZV_ERROR(rt, "failed to write out data to file");
    }
    job.written.store(job.run, std::memory_order_release);
    return QZV_OK;
  });
  if (st != QZV_OK) {
    // Nothing queued (the hold has freed the writer): the log is the cycle's again.
    m_log.swap(w.log);
    return _QZV_ERROR(st);
  }
  // Set only when the job is queued. After a refused enqueue it stays false, and a later call can
  // try again with the log that was swapped back.
  m_logHandedOver = true;
  return QZV_OK;
}

// One line per sample with seven columns: excitation, position, velocity, torque, motor position,
// gravity torque and time. The text is built in memory first and written in one call.
QzvSt CPrimitiveSystemID::writeLog(const std::vector<Sample>& log, const std::string& name) {
  std::ostringstream f;
  for (const Sample& s : log) {
    f << s.excitation << " " << s.pos << " " << s.vel << " " << s.trq << " " << s.motorPos << " " << s.gravityTrq
      << " " << s.time << "\n";
  }
  if (filesystem::_WriteFileAtomic(name, f.str()) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to write {:s}", name);
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_controller != nullptr) {
    // Injection is switched off before the base's exit, so the controller stops adding the signal
    // even when that exit fails. A log job still running is not waited for.
    m_controller->m_injectionEnabled = false;
    m_controller->m_injectionSignal.setZero();
    std::fill(m_controller->m_injectionReplace.begin(), m_controller->m_injectionReplace.end(), false);
    m_controller->m_injectionType = SignalInjectionType::UNKNOWN;
  }
  const QzvSt st = CPrimitiveBase::exit(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
