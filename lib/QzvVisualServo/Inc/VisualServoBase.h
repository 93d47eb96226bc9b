#pragma once
// Common part of the visual-servo laws. A law is pure computation: it keeps its
// estimators and targets, but reads no sensor and commands no robot. Its owner
// calls, in this order: init (gains, speed limits); fills the camera
// intrinsics, m_isCamIntrSet and the law's own parameters; the law's setTarget;
// then detectUpdate for every new detection and observerUpdate and
// computeTargetVel in the control cycle. reset returns the flags to their
// constructed state (gains, limits, intrinsics and targets stay).
//
// Velocities are (vx, vy, vz, wx, wy, wz) in m/s and rad/s; the image-based
// laws command the camera in its own frame (x right, y down, z along the optical
// axis). Image points are in pixels; a normalised point is ((u - cx)/fx, (v - cy)/fy).
#include <Eigen/Core>
#include <Eigen/SVD>

#include "CameraIntrParams.h"
#include "QzvFrame.h"
#include "QzvObjState.h"
#include "QzvStatus.h"
#include "VisualServoTypes.h"

namespace qzv {

class VisualServoBase {
public:
  VisualServoBase() = default;
  virtual ~VisualServoBase() = default;

  // Copies the gains (velocity order) and the norm limits of the linear (m/s)
  // and angular (rad/s) command; sets m_isInit.
  virtual QzvSt init(const Vector6d& gains, double maxLinVel, double maxAngVel);
  virtual QzvSt detectUpdate(const QzvObjState& objState) = 0;
  virtual QzvSt observerUpdate(const Vector6d& camVel) = 0;
  // Clears m_isInit and m_isCamIntrSet.
  virtual void reset();

  bool m_isInit = false;
  Vector6d m_gains = Vector6d::Constant(5.0);
  double m_maxLinVel = 0.0;
  double m_maxAngVel = 0.0;
  CameraIntrParams m_camIntr;
  bool m_isCamIntrSet = false;
};

// Image-based laws.
class IBVSBase : public VisualServoBase {
public:
  virtual bool reachTargetCheck(const QzvObjState& objState) = 0;
  virtual QzvSt computeTargetVel(Vector6d& vel) = 0;

  // Truncated pseudo-inverse of A (cols x rows): singular directions weaker than
  // 5 % of the strongest are dropped; a matrix whose largest singular value is
  // below 1e-9 gives zero.
  QzvSt computeInverseMatrix(const Eigen::MatrixXd& A, Eigen::MatrixXd* Ainv) const;

  VsInteractMat m_interactMat;
  // Per velocity component: 1 keeps it, 0 locks it, -1 reverses it.
  Vector6i m_motionAxis = Vector6i::Ones();
};

namespace detail {

// Pseudo-inverse V S+ U^T of A through a full Jacobi SVD (column-pivoting QR
// preconditioner). A singular value s is inverted when keep(s, smax) holds,
// else dropped. Works on matrices of fixed maximum size without allocating.
template <typename InMat, typename OutMat, typename Keep>
void svdPseudoInverse(const Eigen::MatrixBase<InMat>& A, OutMat& out, Keep keep) {
  using Work = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, InMat::MaxRowsAtCompileTime,
                             InMat::MaxColsAtCompileTime>;
  const Eigen::Index m = A.rows(), n = A.cols();
  out.setZero(n, m);
  if (m == 0 || n == 0) return;
  Eigen::JacobiSVD<Work, Eigen::ColPivHouseholderQRPreconditioner> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const auto& s = svd.singularValues();
  const double smax = s.size() > 0 ? s(0) : 0.0;
  for (Eigen::Index i = 0; i < s.size(); ++i) {
    if (!keep(s(i), smax)) continue;
    out.noalias() += (svd.matrixV().col(i) / s(i)) * svd.matrixU().col(i).transpose();
  }
}

// The image-based laws' rule: drop below 5 % of the largest, all when it is below 1e-9.
template <typename InMat, typename OutMat>
void truncatedPseudoInverse(const Eigen::MatrixBase<InMat>& A, OutMat& out) {
  svdPseudoInverse(A, out, [](double s, double smax) { return smax >= 1e-9 && s / smax >= 0.05; });
}

// Clamps the norms of the linear and angular parts of vel to the limits.
void clampVelocity(Vector6d& vel, double maxLin, double maxAng);

// True when vel is finite and the norms of its parts are within the limits
// (a limit that is not finite or negative holds nothing).
bool commandWithinLimits(const Vector6d& vel, double maxLin, double maxAng);

// The last check of every law's command: a command that is not finite or
// exceeds the limits is replaced by zero and refused with the law's name.
QzvSt refuseUnboundedCommand(Vector6d& vel, double maxLin, double maxAng, const char* law);

// Finite and within the camera's image enlarged by bounds::k_imageMargin.
bool imagePointWithinBounds(const CameraIntrParams& cam, const Eigen::Vector2d& px);

}  // namespace detail

}  // namespace qzv
