#pragma once
// Helpers shared by the assembly and visual-servo skills: frame change of 6-D
// motion vectors (linear part first), the image Jacobian of a point feature, the
// principal-axis test, a damped pseudo-inverse with exponential switch-off of
// small singular values, a scaled Euler pose step and a scoped stopwatch.
#include <chrono>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "QzvFrame.h"

namespace qzv {

// [[R, R skew(-p)], [0, R]] * vec with R, p the rotation and position of frame:
// linear part R (v + w x p), angular part R w.
Vector6d _MotionVecAtoB(const Vector6d& vec, const QzvFrame& frame);

// Interaction matrix (2x6) of the normalised image point pt at depth Z for a
// camera twist (linear part first). Z = 0 gives infinities.
Eigen::Matrix<double, 2, 6> _ImagePointJacobian(const Eigen::Vector2d& pt, const double& depth);

// True when axis is +-X, +-Y or +-Z within a relative precision of 1e-9
// (so it must have unit length too).
bool _IsPrincipalAxis(const Eigen::Vector3d& axis);

// Damped inverse (cols x rows): singular values at or below tMinus are dropped,
// larger ones inverted with the factor 1 - beta^((s - tMinus)/(tPlus - tMinus)).
// beta, tMinus, tPlus must be positive and M non-empty (an assertion otherwise).
Eigen::MatrixXd _SvdEdlsInverse(const Eigen::MatrixXd& M, const double& beta, const double& tMinus,
                                const double& tPlus);

// One Euler step of pose under the body-frame velocity vel scaled per component:
// pose * (rotation vector dt scale.w vel.w, translation dt scale.v vel.v).
QzvFrame _ScaledEulerPoseIntegration(const QzvFrame& pose, const Vector6d& vel, const double& dt,
                                     const Vector6d& scale);

// Times the scope that holds it; at destruction logs the total time (ns) and,
// with a non-zero cycle count, the average per cycle.
class RaiiWatch {
public:
  RaiiWatch();
  RaiiWatch(std::string name, unsigned int cycles);
  ~RaiiWatch();
  RaiiWatch(const RaiiWatch&) = delete;
  RaiiWatch& operator=(const RaiiWatch&) = delete;

private:
  std::string name;
  std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> m_start;
  std::uint32_t m_cycles = 0;
};

}  // namespace qzv
