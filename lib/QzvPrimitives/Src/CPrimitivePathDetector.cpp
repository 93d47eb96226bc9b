#include "CPrimitivePathDetector.h"

#include <google/protobuf/text_format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>
#include <utility>

#include "CPrimitiveMoveMicroLine.h"
#include "CTaskPosture.h"
#include "QzvFileSystem.h"
#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

namespace {
// The write job's priority on the task pool.
constexpr int k_writeJobPriority = 20;

// Keeps a failure's text for the cycle that reports it; returns QZV_FAULT.
template <std::size_t N, typename... Args>
QzvSt keepFailure(std::array<char, N>& text, std::size_t* length, fmt::format_string<Args...> format,
                  Args&&... args) {
  *length = std::min(fmt::format_to_n(text.data(), text.size(), format, std::forward<Args>(args)...).size, N);
  return QZV_FAULT;
}
}  // namespace

CPrimitivePathDetector::CPrimitivePathDetector() {
  m_typeName = "PATHDETECTOR";
  // Everything a node entry and the cycles fill is sized here: they allocate nothing.
  m_pointStore.reserve(k_maxObjects);
  for (std::size_t i = 0; i < k_maxObjects; ++i) {
    auto point = std::make_shared<PointPattern>();
    point->m_name.reserve(m_objectName.size());
    point->m_coord.coordRef.reserve(sizeof k_worldOrigin);
    m_pointStore.push_back(std::move(point));
  }
  m_traj.m_patterns.reserve(k_maxObjects);
  m_objName.reserve(k_maxPrefix + 16);
  m_prefix.reserve(k_maxPrefix + 16);
  m_pathFileName.reserve(k_heldFileName);
  m_jobFileName.reserve(k_heldFileName);
}

CPrimitivePathDetector::~CPrimitivePathDetector() = default;

std::string CPrimitivePathDetector::zoneForCurvature(double curvature) {
  std::string best = "ZFine";
  for (const auto& [level, zone] : ZoneData) {
    if (zone.posZone * 0.001 <= curvature) best = std::string(ZoneLevelOptions[static_cast<std::size_t>(level)]);
  }
  return best;
}

QzvSt CPrimitivePathDetector::updateInputParams() {
  QzvSt st = CPrimitiveDetector::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::size_t star = m_objName.find('*');
  m_prefix.assign(m_objName, 0, star);
  if (m_prefix.size() > k_maxPrefix)
    return _QZV_ERROR(QZV_FAULT, "object name prefix of {:d} characters is longer than {:d}", m_prefix.size(),
                      k_maxPrefix);
  ParamVector6d wrench;
  st = readInput(m_inputParams, "pathFileName", &m_pathFileName);
  if (st == QZV_OK) st = readInput(m_inputParams, "pathVel", &m_pathVel);
  if (st == QZV_OK) st = readInput(m_inputParams, "pathWrench", &wrench);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_inputParams.getParams("forceCtrlAxis") == nullptr)
    return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", "forceCtrlAxis");
  st = readInput(m_inputParams, "pathCurvature", &m_pathCurvature);
  if (st == QZV_OK) st = readInput(m_inputParams, "useDefaultSeed", &m_useDefaultSeed);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pathWrench = wrench;
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveDetector::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_pathGenerated = false;
  m_writing = false;
  m_zone = zoneForCurvature(m_pathCurvature);
  // A write queued by an earlier activation that has not started never runs; one
  // that runs still reads the recorded family, which is cleared once it has ended.
  m_job.abandon();
  m_clearPending = true;
  if (m_job.idle()) clearFamily();
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_useDefaultSeed && states.m_sensorData != nullptr) posture->m_goalJntPos = states.m_sensorData->joint_positions;
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_pathGenerated) return QZV_OK;
  QzvSt st = writeCommand(cmds, m_cmdText);
  const int num = 1;
  const int timeIndex = states.m_sensorData != nullptr ? static_cast<int>(states.m_sensorData->servo_cycle) : 0;
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("cameraId", &m_camText);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("objectName", &m_objName);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("objectNum", &num);
  if (st == QZV_OK) st = cmds->m_aiCmds->setData("timeIndex", &timeIndex);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_writing) {
    if ((st = takeWriteResult()) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (m_clearPending) {
    // An earlier activation's write still reads the family (or its job is not destroyed yet).
    if (!m_job.idle() || m_write->busy.load(std::memory_order_acquire)) return QZV_OK;
    clearFamily();
  }
  if (!m_traj.m_patterns.empty()) {
    if ((st = queueWrite()) != QZV_OK) return _QZV_ERROR(st);
    return QZV_OK;
  }
  if (states.m_objPool == nullptr) return _QZV_ERROR(QZV_FAULT, "Object pool is null");
  // The object names (prefix and number) are built in place; a pool busy with the
  // AI computer's update is read again next cycle.
  const std::size_t prefixLen = m_prefix.copy(m_objectName.data(), m_objectName.size());
  for (int i = 0;; ++i) {
    const auto end = std::to_chars(m_objectName.data() + prefixLen, m_objectName.data() + m_objectName.size(), i);
    const std::string_view name(m_objectName.data(), static_cast<std::size_t>(end.ptr - m_objectName.data()));
    bool found = false;
    QzvFrame pose;
    if (!states.m_objPool->tryFirstPose(name, &pose, &found)) {
      m_traj.m_patterns.clear();
      return QZV_OK;
    }
    if (!found) break;
    if (static_cast<std::size_t>(i) == k_maxObjects) {
      m_traj.m_patterns.clear();
      return _QZV_ERROR(QZV_FAULT, "the object family [{:s}] has more than {:d} objects", m_prefix, k_maxObjects);
    }
    const std::shared_ptr<PointPattern>& point = m_pointStore[static_cast<std::size_t>(i)];
    point->m_name = name;
    point->m_coord.frame = pose;
    point->m_coord.coordType = CoordinateType::WORLD;
    point->m_coord.coordRef = k_worldOrigin;
    point->m_velocity = m_pathVel;
    point->m_acceleration = 1.0;
    point->m_wrench = m_pathWrench;
    point->m_pathProfile = PathProfile::line;
    point->m_blendZone = m_zone;
    m_traj.m_patterns.push_back(point);
    _QZV_INFO("get obj pose:{}", point->m_name);
  }
  return QZV_OK;
}

void CPrimitivePathDetector::clearFamily() {
  m_traj.m_patterns.clear();
  m_traj.m_points.clear();
  m_clearPending = false;
}

QzvSt CPrimitivePathDetector::queueWrite() {
  // No earlier write job holds the record any more (execute waited for it).
  m_jobFileName = m_pathFileName;
  m_writeSt = QZV_OK;
  m_writeErrorLen = 0;
  m_write->state.store(k_writeQueued, std::memory_order_release);
  m_write->busy.store(true, std::memory_order_release);
  // The hold marks the write dropped when the job is destroyed without having run.
  auto work = [this, hold = SharedBusyHold<WriteRecord, MarkDropped>(m_write)]() -> QzvSt {
    m_writeSt = writePathToFile();
    (*hold).state.store(k_writeDone, std::memory_order_release);
    return QZV_OK;  // a failure is the primitive's, reported by its next cycle
  };
  static_assert(BackgroundJobGuard::Work::fitsInPlace<decltype(work)>, "the write job must be kept in place");
  const QzvSt st = m_job.enqueue(std::move(work), "PathDetector-writePath", k_writeJobPriority);
  if (st != QZV_OK) {
    m_write->state.store(k_writeIdle, std::memory_order_relaxed);
    return _QZV_ERROR(st, "the path file [{:s}] could not be queued for writing", m_pathFileName);
  }
  m_writing = true;
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::takeWriteResult() {
  const int state = m_write->state.load(std::memory_order_acquire);
  if (state == k_writeQueued) return QZV_OK;
  m_writing = false;
  if (state == k_writeDropped) {
    return _QZV_ERROR(QZV_FAULT, "the path file [{:s}] was not written: its job was dropped", m_jobFileName);
  }
  if (m_writeSt == QZV_OK) {
    m_pathGenerated = true;
    return QZV_OK;
  }
  if (m_writeErrorLen == 0) return _QZV_ERROR(m_writeSt);
  return _QZV_ERROR(m_writeSt, "{:s}", std::string_view(m_writeError.data(), m_writeErrorLen));
}

QzvSt CPrimitivePathDetector::writePathToFile() {
  m_writeErrorLen = 0;
  proto::TrajectoryParams msg;
  QzvSt st = m_traj.qzvTrajectoryToProto(&msg, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string& base = m_controller->getRobotData()->config_path;
  const std::size_t cut = base.find("specs");
  std::string folder = cut == std::string::npos ? base : base.substr(0, cut);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string path;
  if ((st = fileInFolder(folder + k_pathFileSubDir, m_jobFileName, &path)) != QZV_OK) return _QZV_ERROR(st);
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(msg, &text))
    return keepFailure(m_writeError, &m_writeErrorLen, "failed to print the path of [{:s}]", m_jobFileName);
  // Replaced whole; a path that did not reach the disk must not count as generated.
  if (filesystem::_WriteFileAtomic(path, text) != QZV_OK)
    return keepFailure(m_writeError, &m_writeErrorLen, "failed to write the path file {:s}", path);
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_pathGenerated) {
    const auto* first = dynamic_cast<const PointPattern*>(m_traj.m_patterns.front().get());
    if (first != nullptr) m_objPose = first->m_coord.frame;
    const QzvSt st = writeCommand(cmds, m_idleText);
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("[PrimitivePathDetector] got fisrt path pose {:f} {:f} {:f}", m_objPose.m_pos.x(), m_objPose.m_pos.y(),
              m_objPose.m_pos.z());
  }
  const QzvSt st = CPrimitiveDetector::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::updateStateParams(const QzvStateSet&, QzvCmdSet*) {
  const QzvSt st = setStateData("pathGenerate", &m_pathGenerated);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::updateOutputParams() {
  QzvCoordinate start;
  start.coordType = CoordinateType::UNKNOWN;
  start.coordRef = "UNKNOWN";
  if (m_pathGenerated && !m_traj.m_patterns.empty()) {
    if (const auto* first = dynamic_cast<const PointPattern*>(m_traj.m_patterns.front().get())) start = first->m_coord;
  }
  const QzvSt st = setOutputData("trajStart", &start);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
