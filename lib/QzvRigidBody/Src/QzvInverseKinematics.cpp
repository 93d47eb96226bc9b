/*
 * Finds joint positions that bring body points and orientations onto their targets by repeated
 * damped Gauss-Newton steps. Constraints are first added to an IkProblem, which gives each its
 * residual rows. Each pass of the solver updates the poses, fills the residual and Jacobian rows
 * from them, solves for a joint step and clamps the result to the limits. The pose update has to
 * come first, because both the residuals and the Jacobians read the state.
 */
#include "QzvInverseKinematics.h"

#include <cmath>

#include <Eigen/QR>

namespace qzv::rigidbody {

bool IkProblem::add(const IkConstraint& c) {
  if (numConstraints >= kMaxIkConstraints) return false;
  IkConstraint k = c;
  k.row = numRows;
  constraints[numConstraints++] = k;
  numRows += (c.type == IkConstraintType::Full) ? 6 : 3;
  return true;
}

Vector3 rotationVector(const Matrix3& R) {
  const Vector3 l(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
  const double ln = l.norm();
  const double tr = R.trace();
  // The vector l is 2 sin(angle) times the axis and the trace minus 1 is 2 cos(angle), so atan2
  // gives the angle. A quarter turn about z has l = (0, 0, 2) and trace 1, which gives (0, 0,
  // pi/2).
  if (ln > 1e-12) return std::atan2(ln, tr - 1.0) / ln * l;
  if (tr > 1.0) return Vector3::Zero();  // identity
  // A half turn: R = 2 a a^T - I. Take the axis from the largest diagonal entry
  // and the signs from the symmetric off-diagonal entries.
  int k = 0;
  R.diagonal().maxCoeff(&k);
  Vector3 a;
  const double ak = std::sqrt(std::max(0.0, (R(k, k) + 1.0) / 2.0));
  for (int i = 0; i < 3; ++i) a[i] = (i == k) ? ak : (R(i, k) + R(k, i)) / (4.0 * ak);
  return M_PI * a.normalized();
}

bool solveInverseKinematics(const Model& model, ModelState& state, const ConstVectorRef& qMin,
                            const ConstVectorRef& qMax, const ConstVectorRef& qInit, IkProblem& cs, VectorRef qRes) {
  using MatrixJ = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxIkRows, kMaxDof>;
  using VectorE = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxIkRows, 1>;
  const int n = model.nv();
  const int m = cs.numRows;
  MatrixJ J = MatrixJ::Zero(m, n);
  VectorE e = VectorE::Zero(m);
  Matrix6N G(6, n);
  auto clamp = [&](VectorRef q) {
    for (int i = 0; i < n; ++i) {
      if (q[i] < qMin[i]) q[i] = qMin[i];
      if (q[i] > qMax[i]) q[i] = qMax[i];
    }
  };
  qRes = qInit;
  clamp(qRes);
  cs.numSteps = 0;
  cs.converged = false;
  if (cs.maxSteps == 0) return false;
  for (;;) {
    updatePositions(model, state, qRes);
    for (int c = 0; c < cs.numConstraints; ++c) {
      const IkConstraint& k = cs.constraints[c];
      const Vector3 p = bodyToRoot(state, k.body, k.bodyPoint);
      pointJacobian(model, state, k.body, p, G);
      const Matrix3 E = state.R[k.body].transpose();
      // The product is the target's rotation seen from the current body frame; its vector is
      // turned into root axes to match the Jacobian's angular rows.
      const Vector3 w = E.transpose() * rotationVector(E * k.targetOri.transpose());
      switch (k.type) {
        case IkConstraintType::Position:
          e.segment<3>(k.row) = k.targetPos - p;
          J.middleRows<3>(k.row) = G.bottomRows<3>();
          break;
        case IkConstraintType::Orientation:
          e.segment<3>(k.row) = w;
          J.middleRows<3>(k.row) = G.topRows<3>();
          break;
        case IkConstraintType::Full:
          e.segment<3>(k.row) = w;
          J.middleRows<3>(k.row) = G.topRows<3>();
          e.segment<3>(k.row + 3) = k.targetPos - p;
          J.middleRows<3>(k.row + 3) = G.bottomRows<3>();
          break;
      }
    }
    cs.errorNorm = e.norm();
    if (cs.errorNorm < cs.stepTol) {
      cs.converged = true;
      return true;
    }
    const VectorN g = J.transpose() * e;
    MatrixN A = J.transpose() * J;
    // The damping grows with the squared gradient, shortening steps far from a solution; a
    // positive lambda keeps A invertible where J loses rank.
    for (int i = 0; i < n; ++i) A(i, i) += 0.5 * g[i] * g[i] + cs.lambda;
    const VectorN dq = Eigen::ColPivHouseholderQR<MatrixN>(A).solve(g);
    qRes += dq;
    clamp(qRes);
    if (dq.norm() < cs.stepTol) {
      // The step vanished: a stationary point. It is a solution only if the target is met.
      cs.converged = true;
      return cs.errorNorm <= cs.reachTol;
    }
    if (++cs.numSteps >= cs.maxSteps) return false;
  }
}

}  // namespace qzv::rigidbody
