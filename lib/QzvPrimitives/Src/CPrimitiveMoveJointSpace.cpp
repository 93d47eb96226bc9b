#include "CPrimitiveMoveJointSpace.h"

namespace qzv {

QzvSt CPrimitiveMoveJointSpace::updateInputParams() {
  QzvSt st = CPrimitiveJointSpaceMoveBase::updateInputParams();
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_waypoints.clear();
  const Eigen::Index n = m_controller->getRobotData()->dof;
  std::vector<ParamVector7d> vias;
  if ((st = readInput(m_inputParams, "waypoints", &vias)) != QZV_OK) return _QZV_ERROR(st);
  for (const ParamVector7d& v : vias) m_waypoints.emplace_back(v.head(n) * k_deg2rad);
  std::vector<double> target;
  if ((st = readInput(m_inputParams, "target", &target)) != QZV_OK) return _QZV_ERROR(st);
  if (static_cast<Eigen::Index>(target.size()) != n) {
    return _QZV_ERROR(QZV_FAULT, "node [{:s}] target joint position size [{:d}] doesn't match robot dofs", m_nodeName,
                      target.size());
  }
  m_waypoints.emplace_back(Eigen::Map<const Eigen::VectorXd>(target.data(), n) * k_deg2rad);
  return QZV_OK;
}

}  // namespace qzv
