#pragma once
// Damped least-squares (Levenberg-Marquardt) inverse kinematics on a Model,
// with joint limits, for up to kMaxIkConstraints point / orientation constraints.

#include <array>

#include "QzvRigidBodyDynamics.h"

namespace qzv::rigidbody {

inline constexpr int kMaxIkConstraints = 4;
inline constexpr int kMaxIkRows = 6 * kMaxIkConstraints;

enum class IkConstraintType { Position = 0, Orientation = 1, Full = 2 };

struct IkConstraint {
  int body = 0;
  Vector3 bodyPoint = Vector3::Zero();   ///< point in body coordinates
  Vector3 targetPos = Vector3::Zero();   ///< target of the point, root coordinates
  Matrix3 targetOri = Matrix3::Zero();   ///< target orientation, root-to-body rotation
  IkConstraintType type = IkConstraintType::Position;
  int row = 0;                           ///< first residual row
};

struct IkProblem {
  std::array<IkConstraint, kMaxIkConstraints> constraints{};
  int numConstraints = 0;
  int numRows = 0;
  double lambda = 0.001;
  unsigned maxSteps = 300;
  double stepTol = 1e-12;
  double reachTol = 1e-9;   ///< residual norm below which a converged iterate counts as reached
  unsigned numSteps = 0;    ///< out: steps taken
  double errorNorm = 0.0;   ///< out: residual norm of the last evaluated iterate
  bool converged = false;   ///< out: stopped on a vanishing residual or step (not on the step limit)

  /// Appends a constraint; false when the set is full.
  bool add(const IkConstraint& c);
  void clear() { numConstraints = 0; numRows = 0; }
};

/// Rotation vector of a rotation matrix (axis times angle in [0, pi]); a rotation
/// by pi gives a vector of length pi.
Vector3 rotationVector(const Matrix3& R);

/// Runs the iteration from qInit clamped to [qMin, qMax]. Returns true only when
/// the target was reached (residual norm below stepTol, or below reachTol when
/// the step vanished); qRes holds the last iterate. Leaves the state's kinematics
/// at the last iterate. Revolute and prismatic joints only (nq == nv).
bool solveInverseKinematics(const Model& model, ModelState& state, const ConstVectorRef& qMin,
                            const ConstVectorRef& qMax, const ConstVectorRef& qInit, IkProblem& problem,
                            VectorRef qRes);

}  // namespace qzv::rigidbody
