#pragma once
// Manipulability of the TCP (singular values, principal directions, Yoshikawa
// indices of the translational and rotational Jacobian and their gradients)
// and the collision flag from the external joint torques.
#include <vector>

#include <Eigen/Core>

#include "QzvDynamicsBase.h"
#include "QzvManipulability.h"
#include "QzvObvData.h"
#include "QzvStatus.h"

namespace qzv {

class Manipulability {
public:
  static constexpr int k_maxDofs = rigidbody::kMaxDof;
  using Matrix3N = Eigen::Matrix<double, 3, Eigen::Dynamic, 0, 3, k_maxDofs>;
  using MatrixN3 = Eigen::Matrix<double, Eigen::Dynamic, 3, 0, k_maxDofs, 3>;
  using Matrix6N = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, k_maxDofs>;
  using MatrixN6 = Eigen::Matrix<double, Eigen::Dynamic, 6, 0, k_maxDofs, 6>;

  Manipulability() = default;
  virtual ~Manipulability() = default;

  QzvSt init(const QzvDynamicsBase* dynamics);
  /// Pseudo-inverse (singular values of 1e-6 or less dropped), singular values
  /// and left singular vectors of a 3-row matrix.
  QzvSt svdDecomposition(const Matrix3N& A, MatrixN3* Apinv, Eigen::Vector3d* singularValues,
                         Eigen::Matrix3d* directions) const;
  /// Exponentially damped pseudo-inverse of a 6-row matrix.
  void svdDecompositionEDLS(const Matrix6N& A, MatrixN6* Apinv) const;
  QzvSt computeManipulability(const QzvObvCmdData& cmd, const Eigen::VectorXd& q, QzvManipulability* out);
  /// Reciprocals of the singular values of an n x 3 block of the damped
  /// inverse (0 for a singular value at rounding level) and its right singular vectors.
  static void singularValueCounterparts(const MatrixN3& M, Eigen::Vector3d* values, Eigen::Matrix3d* directions);
  /// Identity with a zero weight for every joint at or beyond a position limit.
  QzvSt computeJointLimitNullSpace(const Eigen::VectorXd& q, Eigen::MatrixXd* weights) const;

private:
  /// d(index)/dq_j / index = trace(dJ/dq_j J^+) for the translational and the
  /// rotational rows, from the joint axes and origins without the n Hessian matrices.
  QzvSt indexGradientTraces(const MatrixN3& JtPinv, const MatrixN3& JrPinv, QzvManipulability* out) const;

  const QzvDynamicsBase* m_dynamics = nullptr;
  // Workspaces kept between calls so that a computation allocates nothing.
  Eigen::MatrixXd m_flangeJacobian;
  /// Per joint: the link whose frame carries its axis (-1: not in the model)
  /// and the axis column of that frame (-1: a joint without a rotation axis).
  std::vector<int> m_jointLinkIds;
  std::vector<int> m_jointAxisColumns;
};

class CollisionDetector {
public:
  CollisionDetector() = default;
  virtual ~CollisionDetector() = default;

  QzvSt init(const QzvDynamicsBase* dynamics);
  /// collided: some |tauExt_i| above its configured threshold.
  QzvSt runCollisionDetection(const Eigen::VectorXd& tauExt, bool* collided) const;

private:
  const QzvDynamicsBase* m_dynamics = nullptr;
};

}  // namespace qzv
