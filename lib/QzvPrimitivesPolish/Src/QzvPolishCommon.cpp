#include "QzvPolishCommon.h"

namespace qzv::polish {

bool pathFrame(const Eigen::Matrix3d& R, const Eigen::Vector3d& v, double sign, Eigen::Matrix3d* tnb) {
  const double speed = v.norm();
  if (!(speed > 0.0)) return false;
  const Eigen::Vector3d t = v / speed;
  const Eigen::Vector3d r = R.row(2).transpose();
  Eigen::Vector3d n = sign * r.cross(t);
  const double len = n.norm();
  if (!(len > k_minNormalNorm)) return false;
  n /= len;
  tnb->col(0) = t;
  tnb->col(1) = n;
  tnb->col(2) = t.cross(n);
  return true;
}

void publishForceFrame(QzvCmdSet* cmds, const Eigen::Matrix3d& rot) {
  if (cmds == nullptr) return;
  cmds->m_forceFrame.m_forceFrameValid = true;
  cmds->m_forceFrame.m_forceFrame.m_pos.setZero();
  cmds->m_forceFrame.m_forceFrame.m_rot = rot;
}

void resetForceFrame(QzvCmdSet* cmds) {
  if (cmds == nullptr) return;
  cmds->m_forceFrame.m_forceFrameValid = false;
  cmds->m_forceFrame.m_forceFrame = QzvFrame();
}

double manualTcpSpeedLimit(const QzvRobotData& data) {
  return data.manual_speed_scale * data.manual_tcp_speed_limit;
}

}  // namespace qzv::polish
