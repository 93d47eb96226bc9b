/*
 * Holds what the tasks have in common: parameters, link lookup, Jacobian, and the projected
 * dynamics that let a task act without disturbing those of higher priority. init binds the task to
 * a dynamics model and sizes its workspaces. In a cycle the Jacobian is filled in first, by
 * controlPointJacobian for a point on a link; updateTaskDynamics then combines it with
 * m_prevNullspace and the inverse joint inertia into the task inertia, the dynamically consistent
 * inverse and the projector for the tasks below. The inversions damp small singular values, using
 * the three sigma members set in init.
 */
#include "CTaskBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qzv {

// The range test relies on the enum keeping joint-space types together from TASK_POSTURE to
// TASK_JNTCTRL; the others are listed singly. Types that fail the test need a link name, which
// init looks up.
bool CTaskBase::isJointSpaceType(QzvTaskType type) {
  const int t = static_cast<int>(type);
  return (t >= static_cast<int>(QzvTaskType::TASK_POSTURE) && t <= static_cast<int>(QzvTaskType::TASK_JNTCTRL)) ||
         type == QzvTaskType::TASK_JNTADMIT || type == QzvTaskType::TASK_JNTFLOATING ||
         type == QzvTaskType::TASK_JOINTTORQUE || type == QzvTaskType::TASK_JOINTCONSTRAINT;
}

int CTaskBase::dofs() const { return m_robotData ? m_robotData->dof : 0; }

QzvSt CTaskBase::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  if (params == nullptr) return _QZV_ERROR(QZV_FAULT, "task data is null");
  if (dynamics == nullptr || !dynamics->m_isInitialized)
    return _QZV_ERROR(QZV_FAULT, "dynamics pointer is null or not initialized yet");
  if (params->type != m_type)
    return _QZV_ERROR(QZV_FAULT, "task data type is not {:s}", _EnumName(QzvTaskTypeName, m_type));

  // Order matters: the link lookup reads the copied parameters, and dofs() reads the robot data
  // through the pointer set here. The dynamics model is referenced, not copied, so it has to
  // outlive the task's use.
  m_taskParams = *params;
  m_dynamics = dynamics;
  m_robotData = &dynamics->m_robotData;

  if (!isJointSpaceType(m_type)) {
    const QzvSt st = dynamics->getLinkId(m_taskParams.linkName, &m_linkId);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }

  const int n = dofs();
  const int m = static_cast<int>(m_taskParams.dof);
  m_jntTorque = Eigen::VectorXd::Zero(n);
  m_pclJntTorque = Eigen::VectorXd::Zero(n);
  m_ffJntTorque = Eigen::VectorXd::Zero(n);
  m_nullspace = Eigen::MatrixXd::Identity(n, n);
  m_prevNullspace = Eigen::MatrixXd::Identity(n, n);
  m_taskFriction = Eigen::VectorXd::Zero(n);

  // Cycle workspaces for an m-row task on n joints.
  m_jacobian = Eigen::MatrixXd::Zero(m, n);
  m_projJacobian = Eigen::MatrixXd::Zero(m, n);
  m_dynConsistentInv = Eigen::MatrixXd::Zero(n, m);
  m_taskInertiaInv = Eigen::MatrixXd::Zero(m, m);
  m_taskInertia = Eigen::MatrixXd::Zero(m, m);
  m_fullJacobian = Eigen::MatrixXd::Zero(6, n);
  m_massInv = Eigen::MatrixXd::Zero(n, n);
  m_massSum = Eigen::MatrixXd::Zero(n, n);
  m_massFactor = rigidbody::MatrixN::Zero(n, n);
  m_minvJpT = Eigen::MatrixXd::Zero(n, m);
  m_svdS = Eigen::MatrixXd::Zero(m, m);
  m_svdTmp = Eigen::MatrixXd::Zero(m, m);
  m_svd = Eigen::JacobiSVD<Eigen::MatrixXd>(m, m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  m_fricWork = Eigen::VectorXd::Zero(n);

  // Limits of the inverse filter f(s) = 1 - decay^((s - min) / (max - min)), applied as f(s) / s.
  // At s = 0.001, f is 0.98 and the inverse 980 rather than 1000; at 1e-6 and below it is 0. The
  // gain stays below ln(50) / 0.000999, about 3916.
  m_sigmaMin = 1e-6;
  m_sigmaMax = 0.001;
  m_sigmaDecay = 0.02;
  return QZV_OK;
}

QzvSt CTaskBase::getTaskParamsPID(Eigen::VectorXd*& kp, Eigen::VectorXd*& kv, Eigen::VectorXd*& ki) {
  kp = &m_taskParams.kp;
  kv = &m_taskParams.kv;
  ki = &m_taskParams.ki;
  return QZV_OK;
}

QzvSt CTaskBase::getTaskParamsPID(Eigen::VectorXd& kp, Eigen::VectorXd& kv, Eigen::VectorXd& ki) const {
  kp = m_taskParams.kp;
  kv = m_taskParams.kv;
  ki = m_taskParams.ki;
  return QZV_OK;
}

QzvSt CTaskBase::setTaskParamsPID(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, const Eigen::VectorXd& ki) {
  const auto m = static_cast<Eigen::Index>(m_taskParams.dof);
  if (kp.size() != m)
    return _QZV_ERROR(QZV_FAULT, "parameter vectors have different lengths. Kp({:d})= taskDofs({:d})", kp.size(), m);
  if (kv.size() != m)
    return _QZV_ERROR(QZV_FAULT, "parameter vectors have different lengths. Kv({:d})!= taskDofs({:d})", kv.size(), m);
  if (ki.size() != m)
    return _QZV_ERROR(QZV_FAULT, "parameter vectors have different lengths. Ki({:d})!= taskDofs({:d})", ki.size(), m);
  // All three lengths were checked before the first assignment, so a rejected call leaves the old
  // gains complete.
  m_taskParams.kp = kp;
  m_taskParams.kv = kv;
  m_taskParams.ki = ki;
  return QZV_OK;
}

QzvSt CTaskBase::enablePartialClosedLoopTrqMode(bool on) {
  m_pclMode = on;
  if (!on) m_pclJntTorque.setZero();
  return QZV_OK;
}

// Each joint's friction torque takes the sign of the direction, with 0 giving 0, and the
// transposed dynamically consistent inverse maps the result to a task force. That inverse comes
// from updateTaskDynamics, which therefore has to run first in the cycle.
QzvSt CTaskBase::computeTaskFriction(const Eigen::VectorXd& direction, const Eigen::VectorXd& reference,
                                     Eigen::VectorXd& taskFriction) {
  const int n = dofs();
  if (m_dynamics == nullptr || direction.size() != n || reference.size() != n ||
      m_dynamics->m_frictionTorque.size() != n || m_dynConsistentInv.rows() != n)
    return _QZV_ERROR(QZV_FAULT);
  if (m_fricWork.size() != n) m_fricWork.resize(n);
  for (int i = 0; i < n; ++i) {
    const double d = direction[i];
    const double s = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0);
    m_fricWork[i] = s * m_dynamics->m_frictionTorque[i];
  }
  if (taskFriction.size() != m_dynConsistentInv.cols()) taskFriction.resize(m_dynConsistentInv.cols());
  taskFriction.noalias() = m_dynConsistentInv.transpose() * m_fricWork;
  return QZV_OK;
}

// Pseudo-inverse of an r x c matrix through its full SVD, giving c x r. Singular values up to
// m_sigmaMin contribute nothing and larger ones pass through the filter. The symmetric variants
// below fall back to this method.
void CTaskBase::svdDecomposition(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv) {
  if (Ainv == nullptr) return;
  const Eigen::Index r = A.rows();
  const Eigen::Index c = A.cols();
  // The member decomposition keeps its storage for the task's own size; other
  // sizes (the acceleration-based variants' J J^T has the same size) fall back
  // to a local one.
  Eigen::JacobiSVD<Eigen::MatrixXd> local;
  Eigen::JacobiSVD<Eigen::MatrixXd>* svd = &m_svd;
  if (m_svd.rows() != r || m_svd.cols() != c) {
    local = Eigen::JacobiSVD<Eigen::MatrixXd>(r, c, Eigen::ComputeFullU | Eigen::ComputeFullV);
    svd = &local;
  }
  svd->compute(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const auto& sv = svd->singularValues();
  if (m_svdS.rows() != c || m_svdS.cols() != r) m_svdS.resize(c, r);
  m_svdS.setZero();
  for (Eigen::Index i = 0; i < std::min(r, c); ++i) {
    const double s = sv[i];
    if (s > m_sigmaMin) {
      m_svdS(i, i) = (1.0 - std::pow(m_sigmaDecay, (s - m_sigmaMin) / (m_sigmaMax - m_sigmaMin))) / s;
    }
  }
  if (m_svdTmp.rows() != c || m_svdTmp.cols() != r) m_svdTmp.resize(c, r);
  m_svdTmp.noalias() = svd->matrixV() * m_svdS;
  if (Ainv->rows() != c || Ainv->cols() != r) Ainv->resize(c, r);
  Ainv->noalias() = m_svdTmp * svd->matrixU().transpose();
}

namespace {

// V diag(f(|lambda_i|) / lambda_i) V^T of a decomposition A = V diag(lambda) V^T:
// the singular values of a symmetric A are |lambda_i| with U = V sign(lambda).
template <class Solver, class Work>
void filteredInverse(const Solver& es, double sigmaMin, double sigmaMax, double sigmaDecay, Work& scaled,
                     Eigen::MatrixXd* Ainv) {
  const auto& lambda = es.eigenvalues();
  const auto& V = es.eigenvectors();
  const Eigen::Index m = lambda.size();
  scaled = V;
  for (Eigen::Index i = 0; i < m; ++i) {
    const double l = lambda[i];
    const double s = std::abs(l);
    // Dividing by the signed eigenvalue keeps the sign that U = V sign(lambda) would carry: lambda
    // = -2 gives s = 2 and g = -0.5.
    const double g = s > sigmaMin ? (1.0 - std::pow(sigmaDecay, (s - sigmaMin) / (sigmaMax - sigmaMin))) / l : 0.0;
    scaled.col(i) *= g;
  }
  if (Ainv->rows() != m || Ainv->cols() != m) Ainv->resize(m, m);
  Ainv->noalias() = scaled * V.transpose();
}

template <int N>
bool fixedSymmetricInverse(const Eigen::MatrixXd& A, double sigmaMin, double sigmaMax, double sigmaDecay,
                           Eigen::MatrixXd* Ainv) {
  using Mat = Eigen::Matrix<double, N, N>;
  Eigen::SelfAdjointEigenSolver<Mat> es;
  es.compute(Mat(A), Eigen::ComputeEigenvectors);
  if (es.info() != Eigen::Success) return false;
  Mat scaled;
  filteredInverse(es, sigmaMin, sigmaMax, sigmaDecay, scaled, Ainv);
  return true;
}

}  // namespace

// Reaches the same filtered result as the SVD through an eigendecomposition. A matrix that is not
// square, is empty or exceeds k_maxSymDim goes to the SVD, as does one whose decomposition fails.
// Eigen's solver reads the lower triangle only, so A has to be symmetric.
void CTaskBase::symmetricPseudoInverse(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv) {
  if (Ainv == nullptr) return;
  const Eigen::Index m = A.rows();
  if (A.cols() != m || m == 0 || m > k_maxSymDim) {
    svdDecomposition(A, Ainv);
    return;
  }
  // The usual task sizes on fixed-size storage (unrolled, on the stack).
  bool done = false;
  switch (m) {
    case 3: done = fixedSymmetricInverse<3>(A, m_sigmaMin, m_sigmaMax, m_sigmaDecay, Ainv); break;
    case 6: done = fixedSymmetricInverse<6>(A, m_sigmaMin, m_sigmaMax, m_sigmaDecay, Ainv); break;
    case 7: done = fixedSymmetricInverse<7>(A, m_sigmaMin, m_sigmaMax, m_sigmaDecay, Ainv); break;
    default:
      m_eig.compute(A, Eigen::ComputeEigenvectors);
      if (m_eig.info() == Eigen::Success) {
        filteredInverse(m_eig, m_sigmaMin, m_sigmaMax, m_sigmaDecay, m_eigScaled, Ainv);
        done = true;
      }
  }
  if (!done) svdDecomposition(A, Ainv);
}

// Shortcut for the symmetric positive semi-definite matrix of updateTaskDynamics: a pivoted
// Cholesky factor either inverts it directly at full rank or reduces it to an eigenproblem of the
// size of its rank. Whenever a condition for that fails, symmetricPseudoInverse takes over from
// the unchanged A.
void CTaskBase::semiDefinitePseudoInverse(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv) {
  if (Ainv == nullptr) return;
  const Eigen::Index m = A.rows();
  const double lo = m_sigmaMin;
  const double hi = m_sigmaMax;
  const double decay = m_sigmaDecay;
  // The comparisons are negated rather than reversed so that a NaN takes the fallback too.
  if (A.cols() != m || m == 0 || m > k_maxSymDim || !(hi > lo) || !(lo > 0.0) || !(decay > 0.0) ||
      !(decay < 1.0)) {
    symmetricPseudoInverse(A, Ainv);
    return;
  }
  // The largest diagonal entry sets the round-off level. What the pivoting
  // leaves below tol has eigenvalues of at most m * tol; they must lie far
  // under the lower cut-off, where the filter drops them anyway.
  double scale = 0.0;
  for (Eigen::Index i = 0; i < m; ++i) scale = std::max(scale, std::abs(A(i, i)));
  const double tol = 16.0 * static_cast<double>(m) * std::numeric_limits<double>::epsilon() * scale;
  if (!std::isfinite(scale) || !(static_cast<double>(m) * tol <= 1e-3 * lo)) {
    symmetricPseudoInverse(A, Ainv);
    return;
  }
  SymMatrix& S = m_psdWork;
  S = A.selfadjointView<Eigen::Lower>();
  SymMatrix& L = m_psdFactor;
  L.setZero(m, m);
  int perm[k_maxSymDim];
  for (int i = 0; i < m; ++i) perm[i] = i;
  Eigen::Index r = 0;
  // Each step moves the largest remaining diagonal entry to position r and records the move in
  // perm. For diag(1, 4) the 4 goes first, perm becomes {1, 0} and L is diag(2, 1). Stopping at a
  // pivot not above tol makes r the numerical rank.
  for (; r < m; ++r) {
    Eigen::Index p = r;
    for (Eigen::Index i = r + 1; i < m; ++i)
      if (S(i, i) > S(p, p)) p = i;
    if (!(S(p, p) > tol)) break;
    if (p != r) {
      S.row(r).swap(S.row(p));
      S.col(r).swap(S.col(p));
      L.row(r).head(r).swap(L.row(p).head(r));
      std::swap(perm[r], perm[p]);
    }
    const double d = std::sqrt(S(r, r));
    L(r, r) = d;
    for (Eigen::Index i = r + 1; i < m; ++i) L(i, r) = S(i, r) / d;
    for (Eigen::Index j = r + 1; j < m; ++j)
      for (Eigen::Index i = r + 1; i < m; ++i) S(i, j) -= L(i, r) * L(j, r);
  }
  // The remainder is round-off, or A is not semi-definite (or not finite).
  for (Eigen::Index j = r; j < m; ++j) {
    for (Eigen::Index i = r; i < m; ++i) {
      // Example: [[0, 1], [1, 0]] stops at r = 0 with tol = 0, and the 1 left over shows here that
      // it is not semi-definite.
      if (!(std::abs(S(i, j)) <= tol)) {
        symmetricPseudoInverse(A, Ainv);
        return;
      }
    }
  }
  if (Ainv->rows() != m || Ainv->cols() != m) Ainv->resize(m, m);
  if (r == m) {
    // Every eigenvalue is at least 1 / |A^-1|_F; from lambdaExact up the
    // filter equals 1 / lambda to double precision.
    SymMatrix& X = m_psdGram;
    rigidbody::inverseFromCholeskyFactor(L, X);
    // At lambdaExact the filter's power term has shrunk to 2^-53. With the values from init that
    // is about 0.0094, so with the margin factor of 2 the plain inverse is accepted when its
    // Frobenius norm is at most about 53.
    const double lambdaExact = lo + (hi - lo) * (53.0 * std::log(2.0)) / -std::log(decay);
    const double bound = 2.0 * lambdaExact;
    if (!(X.squaredNorm() * bound * bound <= 1.0)) {
      symmetricPseudoInverse(A, Ainv);
      return;
    }
    // X is in pivot order: entry (i, j) belongs to the original row perm[i] and column perm[j].
    // For diag(1, 4), X(0, 0) = 0.25 lands at (1, 1).
    for (Eigen::Index j = 0; j < m; ++j)
      for (Eigen::Index i = 0; i < m; ++i) (*Ainv)(perm[i], perm[j]) = X(i, j);
    return;
  }
  Ainv->setZero();
  if (r == 0) return;
  // Nonzero eigenvalues of A = W W^T are those of the r x r Gram matrix W^T W.
  SymMatrix& G = m_psdGram;
  G.noalias() = L.leftCols(r).transpose().lazyProduct(L.leftCols(r));
  m_eig.compute(G, Eigen::ComputeEigenvectors);
  if (m_eig.info() != Eigen::Success) {
    symmetricPseudoInverse(A, Ainv);
    return;
  }
  // Y = W U; A's eigenvector i is Y_i / sqrt(s_i), weighted by f(s_i) / s_i.
  SymMatrix& Y = m_psdWork;
  Y.noalias() = L.leftCols(r).lazyProduct(m_eig.eigenvectors());
  const auto& sv = m_eig.eigenvalues();
  for (Eigen::Index k = 0; k < r; ++k) {
    const double sk = sv[k];
    // One factor 1 / s_i comes from the inverse and the other from normalising both copies of Y_i,
    // hence the square.
    const double c = sk > lo ? (1.0 - std::pow(decay, (sk - lo) / (hi - lo))) / (sk * sk) : 0.0;
    if (c == 0.0) continue;
    for (Eigen::Index j = 0; j < m; ++j) {
      const double yj = c * Y(j, k);
      for (Eigen::Index i = 0; i < m; ++i) (*Ainv)(perm[i], perm[j]) += Y(i, k) * yj;
    }
  }
}

QzvSt CTaskBase::computeMassInverse() {
  const int n = dofs();
  const Eigen::MatrixXd& M = m_dynamics->m_jntInertia;
  if (M.rows() != n || M.cols() != n) return _QZV_ERROR(QZV_FAULT, "joint-space inertia is not {:d} x {:d}", n, n);
  if (m_massSum.rows() != n) m_massSum.resize(n, n);
  m_massSum = M;
  const Eigen::VectorXd& B = m_dynamics->m_reflectedMotorInertia;
  if (B.size() == n) m_massSum.diagonal() += B;
  if (!rigidbody::choleskyInverse(m_massSum, m_massInv, m_massFactor))
    return _QZV_ERROR(QZV_FAULT, "joint-space inertia with reflected motor inertia is not positive definite");
  return QZV_OK;
}

QzvSt CTaskBase::controlLinkFrame(QzvFrame& T) const {
  if (m_dynamics->getTransformationMatrix(m_linkId, T) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get frame transformation");
  return QZV_OK;
}

// The frame comes first because the point is posInParent carried through T. The six-row Jacobian
// at that point goes to m_fullJacobian, and its rows first to first + rows - 1 become the task's
// m_jacobian; first + rows may be at most 6.
QzvSt CTaskBase::controlPointJacobian(int first, int rows, QzvFrame& T, Eigen::Vector3d& point) {
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  if (controlLinkFrame(T) != QZV_OK) return QZV_FAULT;
  point = T * m_taskParams.posInParent;
  if (m_dynamics->getJacobian(m_linkId, point, m_fullJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT, "cannot get Jacobian");
  keepJacobianRows(first, rows);
  return QZV_OK;
}

QzvSt CTaskBase::checkThreeRowLaw(const QzvSensorData& sensor) const {
  const int n = dofs();
  if (m_jacobian.cols() != n || n == 0)
    return _QZV_ERROR(QZV_FAULT, "Jacobian size ({:d} x {:d}) is not compatible with robot dofs = {:d}",
                      m_jacobian.rows(), m_jacobian.cols(), n);
  if (m_jacobian.rows() != 3 || m_taskParams.kp.size() < 3 || m_taskParams.kv.size() < 3 ||
      sensor.joint_velocities.size() != n)
    return _QZV_ERROR(QZV_FAULT, "task {:s} needs three rows, three kp and kv gains and {:d} joint velocities",
                      m_taskParams.name, n);
  return QZV_OK;
}

// Computes J^T (J J^T)^-1 with the filtered inverse. The eigenvalues of J J^T are the squared
// singular values of J, so the cut-off of 1e-6 corresponds to a singular value of 0.001. M is set
// to point at the model's own inertia, without reflected motor inertia.
QzvSt CTaskBase::jacobianPseudoInverse(const Eigen::MatrixXd*& M, Eigen::MatrixXd& jjt, Eigen::MatrixXd& jjtInv,
                                       Eigen::MatrixXd& jPinv) {
  const int n = dofs();
  M = &m_dynamics->m_jntInertia;
  if (M->rows() != n || M->cols() != n) return _QZV_ERROR(QZV_FAULT, "joint-space inertia is not {:d} x {:d}", n, n);
  jjt.noalias() = m_jacobian * m_jacobian.transpose();
  symmetricPseudoInverse(jjt, &jjtInv);
  jPinv.noalias() = m_jacobian.transpose() * jjtInv;
  return QZV_OK;
}

bool CTaskBase::onRealArm() const { return m_robotData != nullptr && m_robotData->robot_type == QzvRobotType::Zarnik; }

// Adds a weighted joint vector to the torque already in m_jntTorque, so it has to follow the step
// that sets it. A 2 on the third joint adds 0.5 * 2 = 1; joints beyond the seventh get nothing.
void CTaskBase::addRealArmJointTerm(const Eigen::VectorXd& jointAcc) {
  static constexpr double k_weights[7] = {1.0, 1.0, 0.5, 0.5, 0.1, 0.1, 0.1};
  const int n = std::min(dofs(), 7);
  for (int j = 0; j < n; ++j) m_jntTorque[j] += k_weights[j] * jointAcc[j];
}

void CTaskBase::keepJacobianRows(int first, int rows) {
  const Eigen::Index n = m_fullJacobian.cols();
  if (m_jacobian.rows() != rows || m_jacobian.cols() != n) m_jacobian.resize(rows, n);
  m_jacobian = m_fullJacobian.middleRows(first, rows);
}

// Needs m_jacobian and m_prevNullspace of the current cycle. With Jp = J P^T it forms the task
// inertia A = (Jp Minv Jp^T)^+, the consistent inverse Jbar = Minv Jp^T A and the projector N = I
// - Jp^T Jbar^T.
QzvSt CTaskBase::updateTaskDynamics() {
  const int n = dofs();
  if (m_dynamics == nullptr || n == 0) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  const Eigen::Index m = m_jacobian.rows();
  if (m_jacobian.cols() != n || m_prevNullspace.rows() != n || m_prevNullspace.cols() != n)
    return _QZV_ERROR(QZV_FAULT, "Jacobian size ({:d} x {:d}) is not compatible with robot dofs = {:d}",
                      m_jacobian.rows(), m_jacobian.cols(), n);
  // The controller's shared inverse spares a factorisation per task. If it is absent or has the
  // wrong size, the pointer is cleared and the task inverts the inertia itself.
  if (m_sharedMassInv == nullptr || m_sharedMassInv->rows() != n || m_sharedMassInv->cols() != n) {
    m_sharedMassInv = nullptr;
    const QzvSt st = computeMassInverse();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  const Eigen::MatrixXd& Minv = massInverse();

  // Products of these sizes (at most 7 x 7) on the coefficient-wise kernel:
  // the blocked one spends more on packing than on arithmetic.
  if (m_projJacobian.rows() != m || m_projJacobian.cols() != n) m_projJacobian.resize(m, n);
  if (isExactIdentity(m_jacobian)) {
    // A joint-space task (J = 1): the projected Jacobian is the projector's transpose.
    m_projJacobian = m_prevNullspace.transpose();
  } else if (isExactIdentity(m_prevNullspace)) {
    // The highest priority level: nothing above projects the task.
    m_projJacobian = m_jacobian;
  } else {
    m_projJacobian.noalias() = m_jacobian.lazyProduct(m_prevNullspace.transpose());
  }

  if (m_minvJpT.rows() != n || m_minvJpT.cols() != m) m_minvJpT.resize(n, m);
  m_minvJpT.noalias() = Minv.lazyProduct(m_projJacobian.transpose());
  if (m_taskInertiaInv.rows() != m || m_taskInertiaInv.cols() != m) m_taskInertiaInv.resize(m, m);
  // Jp Minv Jp^T is symmetric positive semi-definite; stored as the transpose of the product.
  m_taskInertiaInv.noalias() = m_minvJpT.transpose().lazyProduct(m_projJacobian.transpose());

  semiDefinitePseudoInverse(m_taskInertiaInv, &m_taskInertia);

  if (m_dynConsistentInv.rows() != n || m_dynConsistentInv.cols() != m) m_dynConsistentInv.resize(n, m);
  m_dynConsistentInv.noalias() = m_minvJpT.lazyProduct(m_taskInertia);

  if (m_nullspace.rows() != n || m_nullspace.cols() != n) m_nullspace.resize(n, n);
  // m_nullspace keeps its old content here but has the n x n size that computeDynamics checks.
  if (m_skipNullspace) return QZV_OK;  // no task below this one: the projector is not used
  m_nullspace.setIdentity();
  m_nullspace.noalias() -= m_projJacobian.transpose().lazyProduct(m_dynConsistentInv.transpose());
  return QZV_OK;
}

// Exactness matters because updateTaskDynamics drops a whole factor on a true result; a matrix
// merely close to the identity has to go through the product.
bool CTaskBase::isExactIdentity(const Eigen::MatrixXd& A) {
  // A precision of 0 makes Eigen's test exact: ones on the diagonal, zeros elsewhere.
  return A.rows() == A.cols() && A.rows() > 0 && A.isIdentity(0.0);
}

}  // namespace qzv
