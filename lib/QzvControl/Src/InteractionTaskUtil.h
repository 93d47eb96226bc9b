#pragma once
// Small fixed-size helpers shared by the interaction tasks (force, admittance,
// hybrid and floating families). Everything works on stack storage so that
// the tasks' cycles allocate nothing.
#include <algorithm>
#include <cmath>

#include <Eigen/Core>
#include <Eigen/SVD>

#include "QzvSpatialTransform.h"

namespace qzv::interaction {

using Vector6d = Eigen::Matrix<double, 6, 1>;
using Matrix6d = Eigen::Matrix<double, 6, 6>;
/// Largest joint count the interaction tasks handle with stack storage.
inline constexpr int k_maxJoints = 16;
using MatrixMax = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, k_maxJoints, k_maxJoints>;
using VectorMax = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_maxJoints, 1>;

/// Control period of every task cycle, s.
inline constexpr double k_cycleTime = 0.001;

inline double sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

/// x limited to [-|limit|, |limit|].
inline double clampAbs(double x, double limit) {
  const double l = std::abs(limit);
  return std::clamp(x, -l, l);
}

/// Entry i of a configured vector, or `fallback` when the vector is shorter.
inline double entryOr(const Eigen::VectorXd& v, int i, double fallback = 0.0) {
  return i < v.size() ? v[i] : fallback;
}

/// (R f, R m) for a force-first (or linear-first) six-vector.
inline Vector6d rotate6(const Eigen::Matrix3d& R, const Vector6d& w) {
  Vector6d out;
  out.head<3>().noalias() = R * w.head<3>();
  out.tail<3>().noalias() = R * w.tail<3>();
  return out;
}

/// The block-diagonal matrix with R twice on its diagonal.
inline Matrix6d blockRot(const Eigen::Matrix3d& R) {
  Matrix6d B = Matrix6d::Zero();
  B.topLeftCorner<3, 3>() = R;
  B.bottomRightCorner<3, 3>() = R;
  return B;
}

/// R diag(c) R^T as 3 x 3.
inline Eigen::Matrix3d axisScale(const Eigen::Matrix3d& R, const Eigen::Vector3d& c) {
  return R * c.asDiagonal() * R.transpose();
}

/// A force-first wrench given in a child frame carried into its parent: f' = E f,
/// m' = E m + r x (E f), with E and r the child's rotation and origin in the parent.
inline Vector6d wrenchToParent(const QzvSpatialTransform& X, const Vector6d& w) {
  Vector6d out;
  const Eigen::Vector3d f = X.E() * w.head<3>();
  out.head<3>() = f;
  out.tail<3>() = X.E() * w.tail<3>() + X.r().cross(f);
  return out;
}

/// A linear-first twist (v, w) of a child frame carried into its parent:
/// v' = E v + r x (E w), w' = E w.
inline Vector6d twistToParent(const QzvSpatialTransform& X, const Vector6d& t) {
  Vector6d out;
  const Eigen::Vector3d w = X.E() * t.tail<3>();
  out.head<3>() = X.E() * t.head<3>() + X.r().cross(w);
  out.tail<3>() = w;
  return out;
}

/// Unit quaternion (w, x, y, z) of a rotation matrix by the trace method, with
/// the largest diagonal element deciding the branch for a non-positive trace.
inline Eigen::Vector4d quatFromRotation(const Eigen::Matrix3d& R) {
  const double t = R(0, 0) + R(1, 1) + R(2, 2);
  Eigen::Vector4d q;
  if (t > 0.0) {
    const double w = std::sqrt(t + 1.0) / 2.0;
    q << w, (R(2, 1) - R(1, 2)) / (4.0 * w), (R(0, 2) - R(2, 0)) / (4.0 * w), (R(1, 0) - R(0, 1)) / (4.0 * w);
  } else if (R(0, 0) >= R(1, 1) && R(0, 0) >= R(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2));
    q << (R(2, 1) - R(1, 2)) / s, 0.25 * s, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s;
  } else if (R(1, 1) >= R(2, 2)) {
    const double s = 2.0 * std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2));
    q << (R(0, 2) - R(2, 0)) / s, (R(0, 1) + R(1, 0)) / s, 0.25 * s, (R(1, 2) + R(2, 1)) / s;
  } else {
    const double s = 2.0 * std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1));
    q << (R(1, 0) - R(0, 1)) / s, (R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, 0.25 * s;
  }
  return q / q.norm();
}

/// Rotation matrix of a quaternion (w, x, y, z), normalised first.
inline Eigen::Matrix3d rotationFromQuat(const Eigen::Vector4d& q) {
  const double n = q.norm();
  if (!(n > 0.0)) return Eigen::Matrix3d::Identity();
  return Eigen::Quaterniond(q[0] / n, q[1] / n, q[2] / n, q[3] / n).toRotationMatrix();
}

/// Rz(z) Ry(y) Rx(x).
inline Eigen::Matrix3d rotZYX(double z, double y, double x) {
  return (Eigen::AngleAxisd(z, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(y, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(x, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

/// Orientation error 4 E^T(q) q_g = twice the vector part of q_g * q^-1.
inline Eigen::Vector3d quatError(const Eigen::Vector4d& q, const Eigen::Vector4d& g) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double wg = g[0], xg = g[1], yg = g[2], zg = g[3];
  return Eigen::Vector3d(2.0 * (w * xg - wg * x + y * zg - z * yg), 2.0 * (w * yg - wg * y + z * xg - x * zg),
                         2.0 * (w * zg - wg * z + x * yg - y * xg));
}

/// Pseudo-inverse with a hard cut-off: singular values at or below `cutoff` are dropped.
inline void hardPseudoInverse(const MatrixMax& A, MatrixMax& out, double cutoff = 1e-5) {
  const Eigen::JacobiSVD<MatrixMax> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const auto& s = svd.singularValues();
  VectorMax inv(s.size());
  for (Eigen::Index i = 0; i < s.size(); ++i) inv[i] = s[i] > cutoff ? 1.0 / s[i] : 0.0;
  out.noalias() = svd.matrixV() * inv.asDiagonal() * svd.matrixU().transpose();
}

}  // namespace qzv::interaction
