#include "CartWorkSpace.h"

namespace qzv {

namespace {
// p brought into the frame: R^T (p - o).
Eigen::Vector3d toLocal(const QzvFrame& f, const Eigen::Vector3d& p) { return f.m_rot.transpose() * (p - f.m_pos); }
}  // namespace

QzvSt CartWorkSpace::init(const QzvFrame& pose, const Eigen::Vector3d& size) {
  if ((size.array() < 0.0).any()) return _QZV_ERROR(QZV_FAULT);
  m_frame = pose;
  m_size = size;
  m_initialized = true;
  return QZV_OK;
}

bool CartWorkSpace::withinWorkspace(const Eigen::Vector3d& p) const {
  if (!m_initialized) {
    _QZV_ERROR(QZV_FAULT, "workspace has not been initialized yet!");
    return false;
  }
  const Eigen::Vector3d q = toLocal(m_frame, p);
  for (int i = 0; i < 3; ++i) {
    if (q[i] < -m_size[i] / 2.0 || q[i] > m_size[i] / 2.0) return false;
  }
  return true;
}

QzvSt CartWorkSpace::projectToBoundary(const Eigen::Vector3d& p, Eigen::Vector3d& out) const {
  Eigen::Vector3d q = toLocal(m_frame, p);
  for (int i = 0; i < 3; ++i) {
    const double h = m_size[i] / 2.0;
    if (q[i] < -h) q[i] = -h;
    if (q[i] > h) q[i] = h;
  }
  out = m_frame * q;
  return QZV_OK;
}

QzvSt CartWorkSpace::boundaryViolationDir(const Eigen::Vector3d& p, Eigen::Vector3i& dir) const {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "workspace has not been initialized yet!");
  dir.setZero();
  const Eigen::Vector3d q = toLocal(m_frame, p);
  for (int i = 0; i < 3; ++i) {
    if (q[i] < -m_size[i] / 2.0) dir[i] = -1;
    if (q[i] > m_size[i] / 2.0) dir[i] = 1;
  }
  return QZV_OK;
}

}  // namespace qzv
