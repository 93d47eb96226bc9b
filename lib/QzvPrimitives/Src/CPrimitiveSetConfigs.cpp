#include "CPrimitiveSetConfigs.h"

#include "CPrimitiveMoveMicroLine.h"
#include "TrajectoryParser.h"

namespace qzv {

CPrimitiveSetConfigs::CPrimitiveSetConfigs() { m_typeName = "SETCONFIGS"; }

CPrimitiveSetConfigs::~CPrimitiveSetConfigs() { m_job.stop(); }

QzvSt CPrimitiveSetConfigs::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = readInput(m_inputParams, "pathfile", &m_fileName)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetConfigs::loadConfigurations(const std::string& folder, const std::string& fileName,
                                               std::vector<Eigen::VectorXd>& list) const {
  std::string path;
  QzvSt st = fileInFolder(folder + "/configs", fileName, &path);
  if (st != QZV_OK) return _QZV_ERROR(st);
  TrajectoryParser parser;
  std::vector<Eigen::VectorXd> configs;
  st = parser.parseFile(path, JOINTCONFIGS);
  if (st == QZV_OK) st = parser.getConfigurations(configs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (configs.empty()) return _QZV_ERROR(QZV_FAULT, "file must have at least 1 configuration.");
  const Eigen::Index n = m_controller->getRobotData()->dof;
  for (std::size_t i = 0; i < configs.size(); ++i) {
    if (configs[i].size() != n || !configs[i].allFinite())
      return _QZV_ERROR(QZV_FAULT, "configuration {:d} of [{:s}] has {:d} values for {:d} joints", i + 1, fileName,
                        configs[i].size(), n);
  }
  list.insert(list.end(), configs.begin(), configs.end());
  return QZV_OK;
}

QzvSt CPrimitiveSetConfigs::configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) {
  // The path: the position at job time, the position at entry, then the file's configurations.
  m_waypoints.clear();
  m_waypoints.push_back(m_startPos);
  QzvSt st = loadConfigurations(m_controller->getRobotData()->config_path, m_fileName, m_waypoints);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if ((st = CPrimitiveJointSpaceMoveBase::configureTrajectoryGeneration(states, cmds)) != QZV_OK)
    return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveSetConfigs::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  const QzvSt st = CPrimitiveJointSpaceMoveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_reached) {
    m_terminated = true;
    _QZV_INFO("[PrimitiveSetConfigurations] reached goal");
  }
  return QZV_OK;
}

}  // namespace qzv
