#include "CPrimitiveExeForceSensor.h"
#include "QzvFileSystem.h"

#include <cstring>
#include <cmath>
#include <sstream>

#include "CTaskPosture.h"
#include "DifferentiablePath.h"
#include "QzvPtMotionCommon.h"

namespace qzv {
namespace {
constexpr double k_phaseStep = 0.0002513274122871835;  // 2 pi 0.04 Hz 0.001 s
constexpr std::uint64_t k_waitLogCycles = 5000;

/// A file name that stays inside the configs folder: not empty, not absolute, no ".." component.
bool isPlainRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::stringstream ss(name);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}
}  // namespace

CPrimitiveExeForceSensor::CPrimitiveExeForceSensor() {
  m_typeName = "EXE_FORCESENSOR";
  m_pathFile.reserve(k_maxFileChars);  // an entry's file name is copied in without allocating
}

void CPrimitiveExeForceSensor::JobNamesRecord::publish(const JobNames& value) {
  std::array<std::uint64_t, k_words> w{};
  std::memcpy(w.data(), static_cast<const void*>(&value), sizeof(JobNames));
  const std::uint64_t s = m_seq.load(std::memory_order_relaxed);
  m_seq.store(s + 1, std::memory_order_relaxed);
  // Release stores: a reader that sees a word of this write also sees the odd number before it.
  for (std::size_t i = 0; i < k_words; ++i) m_words[i].store(w[i], std::memory_order_release);
  m_seq.store(s + 2, std::memory_order_release);
}

bool CPrimitiveExeForceSensor::JobNamesRecord::tryRead(JobNames* out) const {
  const std::uint64_t s0 = m_seq.load(std::memory_order_acquire);
  if ((s0 & 1u) != 0) return false;
  std::array<std::uint64_t, k_words> w{};
  for (std::size_t i = 0; i < k_words; ++i) w[i] = m_words[i].load(std::memory_order_acquire);
  if (m_seq.load(std::memory_order_relaxed) != s0) return false;
  std::memcpy(static_cast<void*>(out), w.data(), sizeof(JobNames));
  return true;
}

CPrimitiveExeForceSensor::~CPrimitiveExeForceSensor() {
  // Waits only for a job that runs at this moment: a queued one, or one the pool dropped,
  // never touches the primitive.
  m_job.stop();
}

QzvSt CPrimitiveExeForceSensor::updateInputParams() {
  QzvSt st = m_inputParams.getData("pathfile", &m_pathFile);
  if (st != QZV_OK) return _QZV_ERROR(st);
  std::string type;
  if ((st = m_inputParams.getData("exeType", &type)) != QZV_OK) return _QZV_ERROR(st);
  const std::int32_t slot = _FindNameSlot(ExeForceSensorTypeName, type);
  if (slot <= 0) return _QZV_ERROR(QZV_FAULT, "failed to get execrcise type");
  m_exeType = slot;
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_controller == nullptr || m_controller->getRobotData() == nullptr) return _QZV_ERROR(QZV_FAULT, "not initialised");
  if (!m_controller->getRobotData()->force_sensor.enable) {
    return _QZV_ERROR(QZV_FAULT, "did not install the 6Dofs sensor yet");
  }
  if (states.m_obvStateData == nullptr || states.m_obvStateData->force_sensor_state != QzvForceSensorState::Calibrated) {
    return _QZV_ERROR_UI(QZV_FAULT, "force sensor is not calibrated yet");
  }
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const QzvFrame P = m_controller->getDynamics()->m_tcpPose;
  // A job of an earlier entry that still runs publishes nothing for this one.
  ++m_entry;
  m_latestEntry.store(m_entry, std::memory_order_release);
  if (m_exeType == static_cast<std::int32_t>(ExeForceSensorType::TRAJ)) {
    m_trajStartTime = m_ptTime;
    // The job reads its own entry's names from the record: a later entry may change the inputs meanwhile.
    const std::string& dir = m_controller->getRobotData()->config_path;
    if (dir.size() > k_maxDirChars)
      return _QZV_ERROR(QZV_FAULT, "the configuration folder's name is longer than {:d} characters",
                        static_cast<int>(k_maxDirChars));
    if (m_pathFile.size() > k_maxFileChars)
      return _QZV_ERROR(QZV_FAULT, "the wrench trajectory file's name is longer than {:d} characters",
                        static_cast<int>(k_maxFileChars));
    m_names.entry = m_entry;
    m_names.dirLen = static_cast<std::uint32_t>(dir.size());
    m_names.fileLen = static_cast<std::uint32_t>(m_pathFile.size());
    std::memcpy(m_names.dir, dir.data(), dir.size());
    m_names.dir[dir.size()] = '\0';
    std::memcpy(m_names.file, m_pathFile.data(), m_pathFile.size());
    m_names.file[m_pathFile.size()] = '\0';
    m_namesRecord.publish(m_names);
    // The job of an earlier entry that has not started yet never runs; one that runs
    // publishes nothing for this entry (see runJob), and this one runs after it.
    st = m_job.start([this, entry = m_entry]() -> QzvSt { return runJob(entry); },
                     "Primitive-ExeForceSensor-ComputeTraj", 30);
    if (st != QZV_OK) return _QZV_ERROR(st);
  } else if (m_exeType == static_cast<std::int32_t>(ExeForceSensorType::SINE)) {
    m_sinePhase = 0.0;
    m_upperWrench << 30.0, 30.0, 5.0, 5.0, 5.0, 2.0;
    m_lowerWrench << -30.0, -30.0, -35.0, -5.0, -5.0, -2.0;
  }
  m_forceTask = dynamic_cast<CTaskUnifiedMotionForce*>(getControlTask("UnifiedControl"));
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_forceTask->setGoalPose(P);
  m_forceTask->m_limitVel = true;
  m_forceTask->m_enableForceRamp = false;
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  preferredJointPositions(*m_controller->getRobotData(), &posture->m_goalJntPos);
  m_controller->m_refPose = P;
  m_trajSample.setZero(6);
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::loadWrenchTraj(const std::string& dir, const std::string& file,
                                               std::vector<Eigen::VectorXd>& waypoints) const {
  if (!isPlainRelativeName(file)) {
    return _QZV_ERROR(QZV_FAULT, "the wrench trajectory file [{:s}] must be a name inside the configs folder", file);
  }
  std::string text, why;
  if (filesystem::_ReadFileBeneath(dir + "/configs", file, filesystem::k_maxReadFileBytes, &text, &why) != QZV_OK) {
    return _QZV_ERROR(QZV_FAULT, "the wrench trajectory file [{:s}] cannot be read: {:s}", file, why);
  }
  std::istringstream in(text);
  std::vector<Eigen::VectorXd> read;
  std::string line;
  int lineNo = 0;
  while (in && std::getline(in, line)) {
    ++lineNo;
    std::istringstream ls(line);
    Eigen::VectorXd w(6);
    int count = 0;
    double v = 0.0;
    while (ls >> v) {
      if (!std::isfinite(v)) return _QZV_ERROR(QZV_FAULT, "line {:d} of [{:s}] holds a value that is not finite", lineNo, file);
      if (count < 6) w[count] = v;
      ++count;
    }
    if (count != 6) return _QZV_ERROR(QZV_FAULT, "line {:d} of [{:s}] has {:d} numbers, not 6", lineNo, file, count);
    read.push_back(w);
  }
  if (read.empty()) return _QZV_ERROR(QZV_FAULT, ".configs file must have at least 1 configuration.");
  waypoints.insert(waypoints.end(), read.begin(), read.end());
  _QZV_INFO("loaded {:d} trajectory waypoints in [{:s}]", static_cast<int>(read.size()), file);
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::generateWrenchTraj() {
  const QzvSt st = generateFrom(m_controller->getRobotData()->config_path, m_pathFile, 0);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::generateFrom(const std::string& dir, const std::string& file, std::uint64_t entry) {
  std::vector<Eigen::VectorXd> waypoints;
  QzvSt st = loadWrenchTraj(dir, file, waypoints);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const DifferentiablePath path(waypoints, 0.0L);
  Eigen::VectorXd vel(6), acc(6);
  vel << 4.0, 4.0, 4.0, 0.8, 0.8, 0.8;
  acc << 2.0, 2.0, 2.0, 0.01, 0.01, 0.01;
  auto gen = std::make_unique<SimpleTrajectoryGenerator>(path, vel, acc, 0.001L, false);
  if (!gen->isValid()) return _QZV_ERROR(QZV_FAULT, "Unable to generate trajectory with described constraints.");
  _QZV_INFO("generated wrench trajectory for the total time period = {:f} (s)", gen->getDuration());
  // An entry came since: its own job makes its trajectory, this one is not published.
  if (entry != 0 && !stillWanted(entry)) return QZV_OK;
  // No cycle samples the generator being replaced (the present entry's is not published
  // yet). It stays allocated until the next generation, long after any cycle used it.
  m_trajRetired = std::move(m_trajGen);
  m_trajGen = std::move(gen);
  m_trajInUse.store(m_trajGen.get());
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::runJob(std::uint64_t entry) {
  JobNames names;
  // A write under way, or names of another entry: a later entry came and queued its own job.
  if (!m_namesRecord.tryRead(&names) || names.entry != entry || !stillWanted(entry)) return QZV_OK;
  const QzvSt st = computeTrajFrom(std::string(names.dir, names.dirLen), std::string(names.file, names.fileLen), entry);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::thread_computeTraj() {
  return computeTrajFrom(m_controller->getRobotData()->config_path, m_pathFile, m_latestEntry.load());
}

QzvSt CPrimitiveExeForceSensor::computeTrajFrom(const std::string& dir, const std::string& file,
                                                std::uint64_t entry) {
  std::lock_guard<std::mutex> lock(m_jobMutex);
  if (!stillWanted(entry)) return QZV_OK;  // a later entry queued its own job
  const QzvSt st = generateFrom(dir, file, entry);
  if (st != QZV_OK) {
    if (stillWanted(entry)) m_failedEntry.store(entry, std::memory_order_release);
    return _QZV_ERROR(st);
  }
  // Published for this entry only: the cycle of a later one waits for its own job.
  if (stillWanted(entry)) m_readyEntry.store(entry, std::memory_order_release);
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::computeSineTarget(Vector6d* target) {
  m_sinePhase += k_phaseStep;
  const double s = std::sin(m_sinePhase);
  *target = s * (m_upperWrench - m_lowerWrench) / 2.0 + (m_upperWrench + m_lowerWrench) / 2.0;
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::computeTrajTarget(Vector6d* target) {
  const SimpleTrajectoryGenerator* gen = m_trajInUse.load();
  if (gen == nullptr) return _QZV_ERROR(QZV_FAULT, "no wrench trajectory");
  const double t = std::min(m_ptTime - m_trajStartTime, gen->getDuration());
  gen->getPosition(t, m_trajSample);
  if (m_trajSample.size() < 6) return _QZV_ERROR(QZV_FAULT, "the wrench trajectory has fewer than six axes");
  *target = m_trajSample.head<6>();
  return QZV_OK;
}

QzvSt CPrimitiveExeForceSensor::execute(const QzvStateSet& states, QzvCmdSet* /*cmds*/) {
  if (m_forceTask == nullptr) return _QZV_ERROR(QZV_FAULT, "not entered");
  Vector6d target;
  QzvSt st = QZV_OK;
  if (m_exeType == static_cast<std::int32_t>(ExeForceSensorType::TRAJ)) {
    if (!trajReady()) {
      // A failed generation ends the node instead of waiting for ever.
      if (m_failedEntry.load(std::memory_order_acquire) == m_entry)
        return _QZV_ERROR(QZV_FAULT, "the wrench trajectory could not be generated");
      if (states.m_sensorData != nullptr && states.m_sensorData->servo_cycle % k_waitLogCycles == 0) {
        _QZV_INFO("waiting for generating the trajectory .... ");
      }
      m_trajStartTime = m_ptTime;
      return QZV_OK;
    }
    st = computeTrajTarget(&target);
  } else if (m_exeType == static_cast<std::int32_t>(ExeForceSensorType::SINE)) {
    st = computeSineTarget(&target);
  } else {
    return _QZV_ERROR(QZV_FAULT, "unknown exercise type {:d}", m_exeType);
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_forceTask->setGoalWrench(target, false);
  if ((st = m_forceTask->setForceConstraintAxis((CTaskUnifiedMotionForce::Vector6i() << 1, 1, 1, 1, 1, 0).finished())) !=
      QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_controller->m_refWrench = target;
  return QZV_OK;
}

}  // namespace qzv
