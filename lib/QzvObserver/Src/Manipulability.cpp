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
  if (n < 0 || n > k_maxDofs) return _QZV_ERROR(QZV_FAULT, "manipulability supports up to {} joints, not {}", k_maxDofs, n);
  m_flangeJacobian.setZero(6, n);
  // Joint j turns about an axis of the frame of link j + 1; looked up by name
  // once here rather than in every computation.
  const auto& links = dynamics->m_robotData.links;
  m_jointLinkIds.assign(static_cast<std::size_t>(n), -1);
  m_jointAxisColumns.assign(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (i + 1 >= static_cast<int>(links.size())) continue;
    const auto& l = links[static_cast<std::size_t>(i) + 1];
    int id = -1;
    if (dynamics->getLinkId(l.linkName, &id) == QZV_OK) m_jointLinkIds[static_cast<std::size_t>(i)] = id;
    if (l.jointType >= 0 && l.jointType <= 2) {
      m_jointAxisColumns[static_cast<std::size_t>(i)] = l.jointType;
    } else {
      // Such a joint adds nothing to the gradients.
      _QZV_WARNING("joint {} has no rotation axis; the manipulability gradients leave it out", i + 1);
    }
  }
  return QZV_OK;
}

QzvSt Manipulability::indexGradientTraces(const MatrixN3& JtPinv, const MatrixN3& JrPinv, QzvManipulability* out) const {
  const int n = m_dynamics->m_dofs;
  // Column i of dJ/dq_k (k <= i) is [z_k x (z_i x r_i); z_k x z_i] with z the
  // joint axes and r_i the TCP seen from joint i's origin; dJ/dq_i's column k < i
  // is [z_k x (z_i x r_i); 0].
  Matrix3N axes(3, n), lever(3, n);
  const Eigen::Vector3d p = m_dynamics->m_tcpPose.m_pos;
  for (int i = 0; i < n; ++i) {
    const int id = m_jointLinkIds[static_cast<std::size_t>(i)];
    if (id < 0) return _QZV_ERROR(QZV_FAULT, "joint {} has no link in the robot model", i + 1);
    QzvFrame T;
    if (m_dynamics->getTransformationMatrix(id, T) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
    const int column = m_jointAxisColumns[static_cast<std::size_t>(i)];
    if (column >= 0) axes.col(i) = T.m_rot.col(column);
    else axes.col(i).setZero();
    const Eigen::Vector3d zi = axes.col(i);
    const Eigen::Vector3d ri = p - T.m_pos;
    lever.col(i) = zi.cross(ri);
  }
  // trace over the first min(3, n) diagonal entries of the 3 x 3 product.
  const int m = std::min(3, n);
  for (int j = 0; j < n; ++j) {
    const Eigen::Vector3d zj = axes.col(j);
    double t = 0.0, r = 0.0;
    for (int i = 0; i < n; ++i) {
      if (i >= j) {
        const Eigen::Vector3d lin = zj.cross(Eigen::Vector3d(lever.col(i)));
        const Eigen::Vector3d ang = zj.cross(Eigen::Vector3d(axes.col(i)));
        t += lin.head(m).dot(JtPinv.row(i).head(m).transpose());
        r += ang.head(m).dot(JrPinv.row(i).head(m).transpose());
      } else {
        const Eigen::Vector3d lin = Eigen::Vector3d(axes.col(i)).cross(Eigen::Vector3d(lever.col(j)));
        t += lin.head(m).dot(JtPinv.row(i).head(m).transpose());
      }
    }
    out->transIndexGradient[j] = t;
    out->rotIndexGradient[j] = r;
  }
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
  const Matrix3N Jt = J.topRows<3>();
  const Matrix3N Jr = J.bottomRows<3>();
  MatrixN3 JtPinv, JrPinv;
  if (svdDecomposition(Jt, &JtPinv, &out->transSingularValues, &out->transDirections) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (svdDecomposition(Jr, &JrPinv, &out->rotSingularValues, &out->rotDirections) != QZV_OK)
    return _QZV_ERROR(QZV_FAULT);
  if (out->transIndexGradient.size() != n) out->transIndexGradient.resize(n);
  if (out->rotIndexGradient.size() != n) out->rotIndexGradient.resize(n);
  if (indexGradientTraces(JtPinv, JrPinv, out) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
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
