#pragma once
// Linear discrete-time Kalman filter of the visual-servo laws:
//   predict:  x^ = A x^ + B u,  P = A P A^T + adaptQ(B, u)
//   correct:  S = H P H^T + adaptR(),  K = P H^T S^-1,
//             x = x^ + K (z - H x^),  x^ = x,  P = P - K H P.
// init sets x = x^ = x0 and the covariance to Q. Storage has a fixed maximum
// size (k_kfMaxDim states and measurements), so predict and correct allocate
// nothing; init refuses larger or inconsistent dimensions.
#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

inline constexpr int k_kfMaxDim = 32;
using KfVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, k_kfMaxDim, 1>;
using KfMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, k_kfMaxDim, k_kfMaxDim>;

class KalmanFilterBase {
public:
  using MatRef = Eigen::Ref<const Eigen::MatrixXd>;
  using VecRef = Eigen::Ref<const Eigen::VectorXd>;

  KalmanFilterBase() = default;
  virtual ~KalmanFilterBase() = default;

  // Process noise of this prediction; the base returns Q.
  virtual KfMat adaptQ(const MatRef& B, const VecRef& u);
  // Measurement noise of this correction; the base returns R.
  virtual KfMat adaptR();

  // Starts (or restarts) the filter. Refused (filter left as it was) when the
  // sizes do not fit each other or exceed k_kfMaxDim.
  QzvSt init(const VecRef& x0, const MatRef& A, const MatRef& Q, const MatRef& H, const MatRef& R);
  // Time update with the input u through B (n x k, k = u.size()).
  QzvSt predict(const MatRef& B, const VecRef& u);
  // Measurement update with z (m elements).
  QzvSt correct(const VecRef& z);
  // The predicted state; false (out untouched) before init.
  bool getPrediction(KfVec& out) const;
  bool isInit() const { return m_isInit; }
  // Marks the filter as not started (the next init starts it again).
  void clearInit() { m_isInit = false; }

  bool m_isInit = false;
  KfVec m_x;      // state after the last correction
  KfVec m_xPred;  // predicted state
  KfMat m_A;
  KfMat m_Q;
  KfMat m_H;
  KfMat m_R;
  KfMat m_PPost;  // covariance after the last correction
  KfMat m_P;      // current covariance
};

}  // namespace qzv
