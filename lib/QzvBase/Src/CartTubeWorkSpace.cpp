#include "CartTubeWorkSpace.h"

#include <cmath>

namespace qzv {

namespace {
Eigen::Vector3d toLocal(const QzvFrame& f, const Eigen::Vector3d& p) { return f.m_rot.transpose() * (p - f.m_pos); }
}  // namespace

QzvSt CartTubeWorkSpace::init(const QzvFrame& pose, double innerRadius, double outerRadius, double length,
                              double margin) {
  if (innerRadius < 0.0 || outerRadius < 0.0 || length < 0.0 || innerRadius >= outerRadius) {
    return _QZV_ERROR(QZV_FAULT, "tube size should not smaller than zero!");
  }
  m_frame = pose;
  m_innerRadius = innerRadius;
  m_outerRadius = outerRadius;
  m_halfLength = length / 2.0;
  m_margin = margin;
  m_initialized = true;
  return QZV_OK;
}

bool CartTubeWorkSpace::withinWorkspace(const Eigen::Vector3d& p) const {
  if (!m_initialized) {
    _QZV_ERROR(QZV_FAULT, "workspace has not been initialized yet!");
    return false;
  }
  const Eigen::Vector3d q = toLocal(m_frame, p);
  const double rho = std::hypot(q.x(), q.y());
  return rho >= m_innerRadius && rho <= m_outerRadius && std::abs(q.z()) <= m_halfLength;
}

QzvSt CartTubeWorkSpace::projectToBoundary(const Eigen::Vector3d& p, Eigen::Vector3d& out) const {
  Eigen::Vector3d q = toLocal(m_frame, p);
  const double rho = std::hypot(q.x(), q.y());
  if (rho > 0.0) {
    double r = rho;
    if (r < m_innerRadius) r = m_innerRadius;
    if (r > m_outerRadius) r = m_outerRadius;
    q.x() *= r / rho;
    q.y() *= r / rho;
  }
  if (q.z() < -m_halfLength) q.z() = -m_halfLength;
  if (q.z() > m_halfLength) q.z() = m_halfLength;
  out = m_frame * q;
  return QZV_OK;
}

QzvSt CartTubeWorkSpace::boundaryViolationDir(const Eigen::Vector3d& p, Eigen::Vector3d& dir) const {
  if (!m_initialized) return _QZV_ERROR(QZV_FAULT, "workspace has not been initialized yet!");
  dir.setZero();
  const Eigen::Vector3d q = toLocal(m_frame, p);
  const double rho = std::hypot(q.x(), q.y());
  if (rho > m_outerRadius - m_margin) {
    if (rho > 0.0) {
      dir.x() = q.x() / rho;
      dir.y() = q.y() / rho;
    }
  } else if (rho < m_innerRadius + m_margin) {
    if (rho > 0.0) {
      dir.x() = -q.x() / rho;
      dir.y() = -q.y() / rho;
    }
  }
  if (std::abs(q.z()) > m_halfLength - m_margin) dir.z() = q.z() > 0.0 ? 1.0 : (q.z() < 0.0 ? -1.0 : 0.0);
  return QZV_OK;
}

}  // namespace qzv
