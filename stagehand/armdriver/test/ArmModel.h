#pragma once
// A seven-joint arm model for the tests: modified-DH-like placements with
// alternating ±90° twists, plausible link masses, off-axis centres of mass and
// full inertia tensors.
#include <Eigen/Geometry>
#include <cmath>

#include "safety_board_params.h"

namespace zarnik::arm_driver::test {

inline DynamicsParams TestArmParams() {
  DynamicsParams p;
  p.gravity = Eigen::Vector3d(0.0, 0.0, -9.81);
  const double masses[9] = {4.0, 3.5, 3.2, 2.8, 2.4, 1.9, 1.4, 0.9, 0.3};
  const double twist[8] = {0.0, -M_PI / 2, M_PI / 2, M_PI / 2, -M_PI / 2, M_PI / 2, M_PI / 2, 0.0};
  const double a[8] = {0.0, 0.0, 0.0, 0.0825, -0.0825, 0.0, 0.088, 0.0};
  const double d[8] = {0.333, 0.0, 0.316, 0.0, 0.384, 0.0, 0.0, 0.107};
  for (int k = 0; k < 9; ++k) {
    p.body_masses.push_back(masses[k]);
    p.body_coms.emplace_back(0.01 * (k % 3), -0.02 + 0.005 * k, 0.03 - 0.004 * k);
    Eigen::Matrix3d I;
    I << 0.02 + 0.001 * k, 0.001, -0.0005, 0.001, 0.018, 0.0007 * k, -0.0005, 0.0007 * k, 0.01;
    p.body_inertias.push_back(I);
  }
  for (int i = 0; i < 8; ++i) {
    // Child frame in the parent: rotation about x by the twist, then offset a
    // along x and d along the new z (modified DH with theta = 0).
    const Eigen::Matrix3d R = Eigen::AngleAxisd(twist[i], Eigen::Vector3d::UnitX()).toRotationMatrix();
    const Eigen::Vector3d pos = Eigen::Vector3d(a[i], 0.0, 0.0) + R * Eigen::Vector3d(0.0, 0.0, d[i]);
    p.joint_rotations.push_back(R.transpose());  // the engine's transforms take the transpose
    p.joint_translations.push_back(pos);
  }
  return p;
}

}  // namespace zarnik::arm_driver::test
