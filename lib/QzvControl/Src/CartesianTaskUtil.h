#pragma once
// Pieces shared by the Cartesian tasks' sources (orientation, position, pose).
#include <Eigen/Core>

namespace qzv::cartesian {

/// E matrix of a unit quaternion (w, x, y, z), the map from angular velocity to
/// the quaternion's rate (qdot = E w), and 4 E^T, which maps a goal quaternion
/// to the orientation error.
inline void quaternionEMatrix(const Eigen::Vector4d& q, Eigen::MatrixXd& E, Eigen::MatrixXd& ET4) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  if (E.rows() != 4 || E.cols() != 3) E.resize(4, 3);
  if (ET4.rows() != 3 || ET4.cols() != 4) ET4.resize(3, 4);
  E << -x, -y, -z, w, z, -y, -z, w, x, y, -x, w;
  E *= 0.5;
  ET4 = 4.0 * E.transpose();
}

/// Workspaces of the acceleration-based variants for an m-row task on n joints:
/// J J^T and its pseudo-inverse (m x m), and J's pseudo-inverse (n x m).
inline void sizePseudoInverseWork(int m, int n, Eigen::MatrixXd& jjt, Eigen::MatrixXd& jjtInv, Eigen::MatrixXd& jPinv) {
  jjt = Eigen::MatrixXd::Zero(m, m);
  jjtInv = Eigen::MatrixXd::Zero(m, m);
  jPinv = Eigen::MatrixXd::Zero(n, m);
}

}  // namespace qzv::cartesian
