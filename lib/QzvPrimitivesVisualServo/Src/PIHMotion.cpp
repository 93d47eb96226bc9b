/*
 * Produces a spiral search offset step by step: init turns the parameters into speeds, and each
 * run advances the time and radius and returns the offset as a frame. The radius moves back and
 * forth between zero and its maximum.
 */
#include "PIHMotion.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

namespace qzv {

void PIHTrajBase::reset() {
  m_time = 0.0;
  m_reverseCount = 0;
}

void PIHTrajSpiral::reset() {
  PIHTrajBase::reset();
  m_radius = 0.0;
  // A run may have ended while moving inwards, with a negative speed.
  m_radialVel = std::abs(m_radialVel);  // outwards first
}

void PIHTrajBase::computeNormDirRot(const Eigen::Vector3d& n) {
  m_planeRot.setIdentity();
  const double len = n.norm();
  if (len == 0.0) return;
  const Eigen::Vector3d u = n / len;
  const Eigen::Vector3d axis = u.cross(Eigen::Vector3d::UnitZ());
  if (axis.norm() < 1e-12) return;  // parallel to z: the spiral stays in the x-y plane
  const double angle = std::acos(std::clamp(u.dot(Eigen::Vector3d::UnitZ()), -1.0, 1.0));
  m_planeRot = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

QzvSt PIHTrajSpiral::init(const std::vector<double>& P, const Eigen::Vector3d& forceAxis, double dt) {
  // Written as negated comparisons so that NaN is refused too.
  if (P.size() < 3 || !(P[0] > 0.0) || !(P[1] > 0.0) || !(P[2] > 0.0))
    return _QZV_ERROR_UI(QZV_FAULT, "Trajectory parameters should be larger than zero!");
  m_maxRadius = P[0];
  m_dt = dt;
  reset();
  m_radialVel = P[0] / P[2];
  // P[1] is the radius gained per turn: {0.01, 0.002, 5} gives 0.002 outwards and 2 pi rad per
  // unit of time.
  m_angularVel = (P[0] / P[2]) * 2.0 * M_PI / P[1];
  computeNormDirRot(forceAxis);
  return QZV_OK;
}

QzvSt PIHTrajSpiral::run(QzvFrame& S) {
  S = QzvFrame();
  m_time += m_dt;
  m_radius += m_dt * m_radialVel;
  if (m_radius >= m_maxRadius || m_radius <= 0.0) {
    // Clamped before the direction flips, so the next step leads back into the range.
    m_radius = std::clamp(m_radius, 0.0, m_maxRadius);
    ++m_reverseCount;
    m_radialVel = -m_radialVel;
  }
  const double phi = m_angularVel * m_time;
  S.m_pos = m_planeRot * Eigen::Vector3d(m_radius * std::cos(phi), m_radius * std::sin(phi), 0.0);
  return QZV_OK;
}

}  // namespace qzv
