#pragma once
// Small sinusoidal dither torque per joint, full while the joint stands still
// and faded out as the joint's filtered speed rises.
#include <vector>

#include <Eigen/Core>

#include "LpfButterworth.h"
#include "QzvStatus.h"

namespace qzv {

class Dithering {
public:
  virtual ~Dithering() = default;

  /// Zero amplitudes and frequencies, clock at 0, one 1 Hz velocity filter per joint.
  QzvSt init(unsigned int dofs, double timeStep);
  /// Dither torque of this cycle from the joint velocities; advances the clock.
  QzvSt computeTorque(Eigen::VectorXd velocities);
  /// Same as computeTorque but reads the velocities without copying them.
  QzvSt computeTorqueRef(const Eigen::VectorXd& velocities);
  /// Fade factor of one (filtered) velocity into m_scale.
  QzvSt computeScaleFactor(double velocity);

  static constexpr double getMinJntVelThreshold() { return 0.005; }
  static constexpr double getMaxJntVelThreshold() { return 0.1; }

  Eigen::VectorXd m_amplitude;   // N m per joint
  Eigen::VectorXd m_frequency;   // Hz per joint
  Eigen::VectorXd m_torque;      // dither torque of the last cycle
  double m_time = 0.0;           // s since the last restart
  double m_timeStep = 0.0;       // s per cycle
  unsigned int m_dofs = 0;
  double m_scale = 0.0;          // fade factor of the last joint computed
  std::vector<LpfButterworth<double>> m_velFilters;
};

}  // namespace qzv
