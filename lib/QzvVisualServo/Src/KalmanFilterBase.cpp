#include "KalmanFilterBase.h"

#include <Eigen/LU>

namespace qzv {

KfMat KalmanFilterBase::adaptQ(const MatRef& /*B*/, const VecRef& /*u*/) { return m_Q; }

KfMat KalmanFilterBase::adaptR() { return m_R; }

QzvSt KalmanFilterBase::init(const VecRef& x0, const MatRef& A, const MatRef& Q, const MatRef& H,
                             const MatRef& R) {
  const Eigen::Index n = x0.size(), m = H.rows();
  const bool fits = n > 0 && n <= k_kfMaxDim && m > 0 && m <= k_kfMaxDim && A.rows() == n && A.cols() == n &&
                    Q.rows() == n && Q.cols() == n && H.cols() == n && R.rows() == m && R.cols() == m;
  if (!fits) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "init", __LINE__, QZV_FAULT,
                            "Filter dimensions do not fit (states {}, measurements {}, at most {})", n, m,
                            k_kfMaxDim);
  }
  m_x = x0;
  m_xPred = x0;
  m_A = A;
  m_Q = Q;
  m_H = H;
  m_R = R;
  m_PPost = Q;
  m_P = Q;
  m_isInit = true;
  return QZV_OK;
}

QzvSt KalmanFilterBase::predict(const MatRef& B, const VecRef& u) {
  if (!m_isInit || B.cols() != u.size() || B.rows() != m_xPred.size()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "predict", __LINE__, QZV_FAULT, "Filter is not initialized yes!");
  }
  const KfMat q = adaptQ(B, u);
  KfVec xNext;
  xNext.noalias() = m_A * m_xPred;
  xNext.noalias() += B * u;
  m_xPred = xNext;
  KfMat ap;
  ap.noalias() = m_A * m_P;
  m_P.noalias() = ap * m_A.transpose();
  m_P += q;
  return QZV_OK;
}

QzvSt KalmanFilterBase::correct(const VecRef& z) {
  if (!m_isInit) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "correct", __LINE__, QZV_FAULT, "Kalman filter is not init yet!");
  }
  if (z.size() != m_H.rows()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "correct", __LINE__, QZV_FAULT,
                            "Measurement has {} values, the filter expects {}", z.size(), m_H.rows());
  }
  const KfMat rk = adaptR();
  KfMat pht;
  pht.noalias() = m_P * m_H.transpose();
  KfMat s;
  s.noalias() = m_H * pht;
  s += rk;
  const Eigen::PartialPivLU<KfMat> lu(s);
  const KfMat sInv = lu.inverse();
  KfMat k;
  k.noalias() = pht * sInv;
  if (!k.allFinite()) {
    // A singular innovation covariance (no process and no measurement noise):
    // the measurement cannot be weighed, the filter keeps its prediction.
    return _QzvErrorHandler(QZV_FAULT, __FILE__, "correct", __LINE__, QZV_FAULT,
                            "Innovation covariance is singular, measurement not taken");
  }
  KfVec innov = z;
  innov.noalias() -= m_H * m_xPred;
  m_x = m_xPred;
  m_x.noalias() += k * innov;
  m_xPred = m_x;
  KfMat hp;
  hp.noalias() = m_H * m_P;
  m_PPost = m_P;
  m_PPost.noalias() -= k * hp;
  m_P = m_PPost;
  return QZV_OK;
}

bool KalmanFilterBase::getPrediction(KfVec& out) const {
  if (!m_isInit) return false;
  out = m_xPred;
  return true;
}

}  // namespace qzv
