#include "CPrimitiveSystemID.h"

#include <cmath>
#include <fstream>

#include "QzvPtMotionCommon.h"
#include "QzvTimeUtilities.h"

namespace qzv {
namespace {
// Local date and time "YYYY-MM-DD_hh-mm-ss" of `when`, for the log file's name.
std::string dateTimeText(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[80];
  const std::size_t n = std::strftime(text, sizeof(text), "%F_%H-%M-%S", &local);
  return std::string(text, n);
}
}  // namespace

CPrimitiveSystemID::CPrimitiveSystemID() {
  m_typeName = "SYSTEMID";
  m_chirpType.reserve(k_maxTypeText);
  m_dateTimeString.reserve(k_maxDateTimeText);
  (void)m_chirp.setParams(0.0, 50.0, 50.0, 1.0, 0.0, "LOGARITHMIC");  // defaults; entry replaces them
  (void)m_multiSine.setParams(0.0, 50.0, 50.0, 5, k_multiSineMethod);
}

CPrimitiveSystemID::~CPrimitiveSystemID() {
  m_abortLog.store(true);
  (void)m_jobs.waitIdle();
}

void CPrimitiveSystemID::reserveEntryStorage(Eigen::Index dofs) {
  for (Eigen::VectorXd* v : {&m_initJntPos, &m_zeroVec, &m_injection}) v->setZero(dofs);
  // One sample per cycle of the longest excitation, plus the cycles until the job sees its end.
  m_log.reserve(static_cast<std::size_t>(std::ceil(k_maxDuration * 1000.0)) + 16);
}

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
  if (sig == 0 && text != "UNKNOWN") return _QZV_ERROR(QZV_FAULT, "Unknown signal type");
  if ((st = readTextInput(in, "signalInjectionType", &text)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t inj = nameIndex(SignalInjectionTypeName, text);
  if (inj == 0 && text != "UNKNOWN") return _QZV_ERROR(QZV_FAULT, "Unknown signal injection type");
  if ((st = readInput(in, "frequencyStart", &m_freqStart)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "frequencyEnd", &m_freqEnd)) != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(in, "signalDuration", &m_signalDuration)) != QZV_OK) return _QZV_ERROR(st);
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

std::string CPrimitiveSystemID::logFileName() const {
  const std::string date = m_dateOfEntry ? dateTimeText(m_entryTime) : m_dateTimeString;
  return std::string(k_systemIDPrefix) + date + "_Jnt" + std::to_string(m_testDOF + 1) + ".txt";
}

QzvSt CPrimitiveSystemID::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  // A log job of an earlier run ends first: it reads the log this entry clears.
  m_abortLog.store(true);
  if (!m_jobs.waitIdle()) return _QZV_ERROR(QZV_FAULT, "the log job of the previous run is still running");
  m_abortLog.store(false);
  m_log.clear();
  m_numDofs = controllerJointCount(m_controller);
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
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
  for (Eigen::Index i = 0; i < n; ++i) m_postureTask->m_maxJntVel[i] = data->links[i + 1].jointMaxVel;
  m_controller->m_refJntPos = m_initJntPos;
  m_controller->m_refJntVel.setZero(n);
  m_excitationFinished.store(false);
  m_logWritten.store(false);
  st = m_jobs.enqueue("Primitive-SystemID-threadLogFile", [this]() -> QzvSt { return threadLogFile(); });
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_startTime = m_ptTime;
  m_terminated = false;
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_postureTask == nullptr || m_controller->getDynamics() == nullptr || states.m_sensorData == nullptr) {
    return _QZV_ERROR(QZV_FAULT);
  }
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
    const double motor = s.motor_based_positions.size() > j ? s.motor_based_positions[j] : 0.0;
    const double trq = s.joint_torques.size() > j ? s.joint_torques[j] : 0.0;
    m_log.push_back(Sample{m_signal, s.joint_positions[j], s.joint_velocities[j], trq, motor,
                           model->m_gravityTorque[j], s.time});
  }
  m_controller->m_refJntPos = m_postureTask->m_goalJntPos;
  m_controller->m_refJntVel = m_postureTask->m_goalJntVel;
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_ptTime - m_startTime >= m_signalDuration && m_postureTask != nullptr) {
    m_postureTask->m_goalJntPos = m_initJntPos;
    m_postureTask->m_goalJntVel.setZero();
    m_excitationFinished.store(true, std::memory_order_release);
    if (m_logWritten.load(std::memory_order_acquire)) m_terminated = true;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::threadLogFile() {
  _QZV_INFO("Start file logging thread");
  LoopTimer timer;
  timer.updateCurrentTime();
  while (!m_excitationFinished.load(std::memory_order_acquire)) {
    if (m_abortLog.load()) return QZV_OK;
    timer.sleepInterval(1);
  }
  const QzvSt st = writeDataToFile(logFileName());
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to write out data to file");
  m_logWritten.store(true, std::memory_order_release);
  _QZV_INFO("Terminated file logging thread");
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::writeDataToFile(const std::string& name) const {
  std::ofstream f(name, std::ios::out | std::ios::trunc);
  if (!f) {
    _QZV_INFO("failed to open file: {:s}", name);
    return QZV_FAULT;
  }
  for (const Sample& s : m_log) {
    f << s.excitation << " " << s.pos << " " << s.vel << " " << s.trq << " " << s.motorPos << " " << s.gravityTrq
      << " " << s.time << std::endl;
  }
  if (!f) return _QZV_ERROR(QZV_FAULT, "failed to write {:s}", name);
  return QZV_OK;
}

QzvSt CPrimitiveSystemID::exit(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (!m_excitationFinished.load()) m_abortLog.store(true);  // left early: the job gives up waiting
  if (m_controller != nullptr) {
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
