#include "Manipulability.h"

#include <cmath>
#include <string>

#include <Eigen/LU>
#include <Eigen/SVD>

namespace qzv {

namespace {
constexpr double k_svTol = 1e-6;

/// Reciprocal of a singular value of the damped inverse; a value at rounding
/// level (or zero) has no finite counterpart and is published as 0.
double reciprocal(double s, double largest) { return s > 1e-12 * std::max(1.0, largest) ? 1.0 / s : 0.0; }
}  // namespace

QzvSt Manipulability::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_dynamics = dynamics;
  const int n = dynamics->m_dofs;
  m_hessian.assign(static_cast<std::size_t>(n), Eigen::MatrixXd::Zero(6, n));
  m_flangeJacobian.setZero(6, n);
  return QZV_OK;
}

QzvSt Manipulability::svdDecomposition(const Matrix3N& A, MatrixN3* Apinv, Eigen::Vector3d* singularValues,
                                       Eigen::Matrix3d* directions) const {
  if (singularValues == nullptr || directions == nullptr || Apinv == nullptr) return _QZV_ERROR(QZV_FAULT);
  // Only the left singular vectors: the right ones of a kept singular value s
  // follow as v = A^T u / s, so A^+ = A^T (sum of u u^T / s^2 over the kept
  // values) without the n x n right factor.
  Eigen::JacobiSVD<Matrix3N> svd(A, Eigen::ComputeFullU);
  const auto& s = svd.singularValues();
  const auto& U = svd.matrixU();
  if (U.rows() != A.rows() || U.cols() != A.rows())
    return _QZV_ERROR(QZV_FAULT, "Eigenvector size should be {:d} x {:d}, current size is {:d} x {:d}",
                      static_cast<int>(A.rows()), static_cast<int>(A.rows()), static_cast<int>(U.rows()),
                      static_cast<int>(U.cols()));
  Eigen::Matrix3d inner = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < s.size(); ++i)
    if (s[i] > k_svTol) inner.noalias() += (U.col(i) / (s[i] * s[i])) * U.col(i).transpose();
  Apinv->resize(A.cols(), A.rows());
  Apinv->noalias() = A.transpose() * inner;
  *directions = U;
  singularValues->setZero();
  singularValues->head(s.size()) = s;
  return QZV_OK;
}

void Manipulability::svdDecompositionEDLS(const Matrix6N& A, MatrixN6* Apinv) const {
  // The damped inverse needs one right singular vector per singular value:
  // the thin factors, not the n x n one.
  Eigen::JacobiSVD<Matrix6N> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const auto& s = svd.singularValues();
  const auto& U = svd.matrixU();
  const auto& V = svd.matrixV();
  Apinv->setZero(A.cols(), A.rows());
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (s[i] <= k_svTol) continue;
    const double damp = 1.0 - std::pow(0.02, (s[i] - 1e-6) / 0.000999);
    Apinv->noalias() += (V.col(i) * (damp / s[i])) * U.col(i).transpose();
  }
}

QzvSt Manipulability::computeManipulability(const QzvObvCmdData& cmd, const Eigen::VectorXd&, QzvManipulability* out) {
  if (m_dynamics == nullptr || out == nullptr) return _QZV_ERROR(QZV_FAULT);
  const int n = m_dynamics->m_dofs;
  const Eigen::MatrixXd& J = m_dynamics->m_tcpJacobian;
  if (J.rows() != 6 || J.cols() != n) return _QZV_ERROR(QZV_FAULT, "TCP Jacobian is {} x {}, expected 6 x {}", J.rows(), J.cols(), n);
  if (m_dynamics->getTcpHessian(m_hessian) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  const Matrix3N Jt = J.topRows<3>();
  const Matrix3N Jr = J.bottomRows<3>();
  MatrixN3 JtPinv, JrPinv;
  if (svdDecomposition(Jt, &JtPinv, &out->transSingularValues, &out->transDirections) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (svdDecomposition(Jr, &JrPinv, &out->rotSingularValues, &out->rotDirections) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (out->transIndexGradient.size() != n) out->transIndexGradient.resize(n);
  if (out->rotIndexGradient.size() != n) out->rotIndexGradient.resize(n);
  out->transIndexGradient.setZero();
  out->rotIndexGradient.setZero();
  // Only the leading diagonal of H_j J^+ is summed: its entries one by one.
  const int m = std::min(3, n);
  for (int j = 0; j < n; ++j) {
    const Eigen::MatrixXd& H = m_hessian[static_cast<std::size_t>(j)];
    double t = 0.0, r = 0.0;
    for (int a = 0; a < m; ++a) {
      t += H.row(a).dot(JtPinv.col(a));
      r += H.row(3 + a).dot(JrPinv.col(a));
    }
    out->transIndexGradient[j] = t;
    out->rotIndexGradient[j] = r;
  }
  out->transIndex = std::sqrt((Jt * Jt.transpose()).determinant());
  out->rotIndex = std::sqrt((Jr * Jr.transpose()).determinant());
  out->transIndexGradient *= out->transIndex;
  out->rotIndexGradient *= out->rotIndex;
  if (cmd.obv_cmd != QzvObvCmd::ManipulabilityPseudoInverse) return QZV_OK;

  static const std::string k_flange(SpecialLinkName[static_cast<int>(SpecialLink::flange)]);
  int flangeId = 0;
  if (m_dynamics->getLinkId(k_flange, &flangeId) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (m_dynamics->getJacobian(flangeId, m_dynamics->m_flangePose.m_pos, m_flangeJacobian) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  MatrixN6 Jpinv;
  svdDecompositionEDLS(m_flangeJacobian, &Jpinv);
  const MatrixN3 A = Jpinv.leftCols<3>();
  const MatrixN3 B = Jpinv.rightCols<3>();
  singularValueCounterparts(A, &out->transSingularValues, &out->transDirections);
  singularValueCounterparts(B, &out->rotSingularValues, &out->rotDirections);
  return QZV_OK;
}

void Manipulability::singularValueCounterparts(const MatrixN3& M, Eigen::Vector3d* values, Eigen::Matrix3d* directions) {
  // Values and right singular vectors only; the n x n left factor is not used.
  Eigen::JacobiSVD<MatrixN3> svd(M, Eigen::ComputeFullV);
  const auto& s = svd.singularValues();
  const double largest = s.size() > 0 ? s[0] : 0.0;
  values->setZero();
  for (Eigen::Index i = 0; i < s.size(); ++i) (*values)[i] = reciprocal(s[i], largest);
  *directions = svd.matrixV();
}

QzvSt Manipulability::computeJointLimitNullSpace(const Eigen::VectorXd& q, Eigen::MatrixXd* weights) const {
  if (weights == nullptr || m_dynamics == nullptr) return QZV_OK;
  const int n = m_dynamics->m_dofs;
  weights->setIdentity(n, n);
  const auto& links = m_dynamics->m_robotData.links;
  for (int i = 0; i < n && i < q.size() && i + 1 < static_cast<int>(links.size()); ++i) {
    const auto& l = links[static_cast<std::size_t>(i) + 1];
    if (q[i] >= l.jointLimitUpper || q[i] <= l.jointLimitLower) (*weights)(i, i) = 0.0;
  }
  return QZV_OK;
}

QzvSt CollisionDetector::init(const QzvDynamicsBase* dynamics) {
  if (dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  m_dynamics = dynamics;
  return QZV_OK;
}

QzvSt CollisionDetector::runCollisionDetection(const Eigen::VectorXd& tauExt, bool* collided) const {
  if (collided == nullptr || m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT);
  const Eigen::VectorXd& threshold = m_dynamics->m_robotData.observer_data.jntCollisionThreshold;
  if (threshold.size() < tauExt.size())
    return _QZV_ERROR(QZV_FAULT, "collision thresholds have {} entries for {} joint torques", threshold.size(),
                      tauExt.size());
  for (Eigen::Index i = 0; i < tauExt.size(); ++i) {
    if (std::abs(tauExt[i]) > threshold[i]) {
      *collided = true;
      return QZV_OK;
    }
  }
  *collided = false;
  return QZV_OK;
}

}  // namespace qzv
