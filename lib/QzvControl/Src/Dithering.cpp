/*
 * Produces a sinusoidal torque per joint that fades out as the joint's filtered speed rises. init
 * must run first, because it sizes the vectors and filters that computeTorqueRef checks, and it
 * leaves the amplitudes at zero, which gives zero torque until they are set.
 */
#include "Dithering.h"

#include <cmath>

namespace qzv {

QzvSt Dithering::init(unsigned int dofs, double timeStep) {
  m_dofs = dofs;
  m_amplitude = Eigen::VectorXd::Zero(dofs);
  m_frequency = Eigen::VectorXd::Zero(dofs);
  m_torque = Eigen::VectorXd::Zero(dofs);
  m_time = 0.0;
  m_timeStep = timeStep;
  m_scale = 0.0;
  m_velFilters.assign(dofs, LpfButterworth<double>());
  for (auto& f : m_velFilters) {
    const QzvSt st = f.init(CutoffFreqType::FREQ_1, FIRST_ORDER);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt Dithering::computeScaleFactor(double velocity) {
  const double w = std::fabs(velocity);
  const double lo = getMinJntVelThreshold();
  const double hi = getMaxJntVelThreshold();
  if (w < lo) {
    m_scale = 1.0;
  } else if (w > hi) {
    m_scale = 0.0;
  } else {
    // Falls linearly from 1 to 0 between the thresholds: with 0.1 and 0.3, a speed of 0.2 gives
    // 0.5.
    m_scale = (hi - w) / (hi - lo);
  }
  return QZV_OK;
}

QzvSt Dithering::computeTorque(Eigen::VectorXd velocities) { return computeTorqueRef(velocities); }

QzvSt Dithering::computeTorqueRef(const Eigen::VectorXd& velocities) {
  if (velocities.size() < static_cast<Eigen::Index>(m_dofs) || m_amplitude.size() != m_dofs ||
      m_frequency.size() != m_dofs || m_velFilters.size() != m_dofs) {
    return _QZV_ERROR(QZV_FAULT, "dithering expects {:d} joints, got {:d} velocities, {:d} amplitudes, {:d} frequencies",
                      m_dofs, velocities.size(), m_amplitude.size(), m_frequency.size());
  }
  for (unsigned int j = 0; j < m_dofs; ++j) {
    double w = 0.0;
    const QzvSt st = m_velFilters[j].run(velocities[j], w);
    if (st != QZV_OK) return _QZV_ERROR(st);
    (void)computeScaleFactor(w);  // sets m_scale; it cannot fail
    // m_scale is shared by all joints, so it must be used before the next pass overwrites it.
    m_torque[j] = m_amplitude[j] * m_scale * std::sin(2.0 * M_PI * m_frequency[j] * m_time);
  }
  // Advances once per successful call, after the loop, so that all joints see the same time.
  m_time += m_timeStep;
  return QZV_OK;
}

}  // namespace qzv
