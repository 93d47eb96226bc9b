#include "CPrimitivePathDetector.h"

#include <google/protobuf/text_format.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <string_view>

#include "CPrimitiveMoveMicroLine.h"
#include "CTaskPosture.h"
#include "QzvObjPool.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitivePathDetector::CPrimitivePathDetector() { m_typeName = "PATHDETECTOR"; }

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
  m_prefix = star == std::string::npos ? m_objName : m_objName.substr(0, star);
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
  m_traj.m_patterns.clear();
  m_traj.m_points.clear();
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
  if (!m_traj.m_patterns.empty()) {
    if ((st = writePathToFile()) != QZV_OK) return _QZV_ERROR(st);
    m_pathGenerated = true;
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
    auto point = std::make_shared<PointPattern>();
    point->m_name = std::string(name);
    point->m_coord.frame = pose;
    point->m_coord.coordType = CoordinateType::WORLD;
    point->m_coord.coordRef = k_worldOrigin;
    point->m_velocity = m_pathVel;
    point->m_acceleration = 1.0;
    point->m_wrench = m_pathWrench;
    point->m_pathProfile = PathProfile::line;
    point->m_blendZone = zoneForCurvature(m_pathCurvature);
    m_traj.m_patterns.push_back(point);
    _QZV_INFO("get obj pose:{}", point->m_name);
  }
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::writePathToFile() {
  proto::TrajectoryParams msg;
  QzvSt st = m_traj.qzvTrajectoryToProto(&msg, false);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const std::string& base = m_controller->getRobotData()->config_path;
  const std::size_t cut = base.find("specs");
  std::string folder = cut == std::string::npos ? base : base.substr(0, cut);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  std::string path;
  if ((st = fileInFolder(folder + k_pathFileSubDir, m_pathFileName, &path)) != QZV_OK) return _QZV_ERROR(st);
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(msg, &text))
    return _QZV_ERROR(QZV_FAULT, "failed to print the path of [{:s}]", m_pathFileName);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  // A path that did not reach the disk must not count as generated.
  if (!out) return _QZV_ERROR(QZV_FAULT, "failed to write the path file {:s}", path);
  return QZV_OK;
}

QzvSt CPrimitivePathDetector::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_pathGenerated) {
    const auto* first = dynamic_cast<const PointPattern*>(m_traj.m_patterns.front().get());
    if (first != nullptr) m_objPose = first->m_coord.frame;
    const QzvSt st = writeCommand(cmds, m_idleText);
    if (st != QZV_OK) return _QZV_ERROR(st);
    _QZV_INFO("[PrimitivePathDetector] got fisrt path pose {:s}",
              fmt::format("{:f} {:f} {:f}", m_objPose.m_pos.x(), m_objPose.m_pos.y(), m_objPose.m_pos.z()));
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
