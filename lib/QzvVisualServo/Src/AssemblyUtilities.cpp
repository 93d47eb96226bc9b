#include "AssemblyUtilities.h"

#include <cmath>

#include <Eigen/SVD>

#include "QzvMathDefs.h"
#include "QzvStatus.h"

namespace qzv {
namespace {
constexpr double k_smallNum = 1e-9;

std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> nowUs() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}
}  // namespace

Vector6d _MotionVecAtoB(const Vector6d& vec, const QzvFrame& frame) {
  const Eigen::Matrix3d& r = frame.m_rot;
  Vector6d out;
  out.head<3>() = r * vec.head<3>() + r * _SkewSymmetricMatrix(Eigen::Vector3d(-frame.m_pos)) * vec.tail<3>();
  out.tail<3>() = r * vec.tail<3>();
  return out;
}

Eigen::Matrix<double, 2, 6> _ImagePointJacobian(const Eigen::Vector2d& pt, const double& depth) {
  const double x = pt(0), y = pt(1), z = depth;
  Eigen::Matrix<double, 2, 6> l;
  l << -1.0 / z, 0.0, x / z, x * y, -(1.0 + x * x), y,  //
      0.0, -1.0 / z, y / z, 1.0 + y * y, -x * y, -x;
  return l;
}

bool _IsPrincipalAxis(const Eigen::Vector3d& axis) {
  const Eigen::Vector3d candidates[6] = {Eigen::Vector3d::UnitX(),  -Eigen::Vector3d::UnitX(),
                                         Eigen::Vector3d::UnitY(),  -Eigen::Vector3d::UnitY(),
                                         Eigen::Vector3d::UnitZ(),  -Eigen::Vector3d::UnitZ()};
  for (const auto& e : candidates) {
    if (axis.isApprox(e, k_smallNum)) return true;
  }
  return false;
}

Eigen::MatrixXd _SvdEdlsInverse(const Eigen::MatrixXd& M, const double& beta, const double& tMinus,
                                const double& tPlus) {
  if (!(beta > 0 && tMinus > 0 && tPlus > 0 && M.cols() > 0 && M.rows() > 0)) {
    _QzvAssertHandler("beta > 0 && tMinus > 0 && tPlus > 0 && M.cols() > 0 && M.rows() > 0", __FILE__,
                      "_SvdEdlsInverse", __LINE__, "please check input parameters against assertion statement");
  }
  Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
      M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Index m = M.rows(), n = M.cols();
  Eigen::MatrixXd d = Eigen::MatrixXd::Zero(n, m);
  const auto& s = svd.singularValues();
  for (Eigen::Index i = 0; i < std::min(m, n); ++i) {
    if (s(i) > tMinus) d(i, i) = (1.0 - std::pow(beta, (s(i) - tMinus) / (tPlus - tMinus))) / s(i);
  }
  return svd.matrixV() * d * svd.matrixU().transpose();
}

QzvFrame _ScaledEulerPoseIntegration(const QzvFrame& pose, const Vector6d& vel, const double& dt,
                                     const Vector6d& scale) {
  QzvFrame delta;
  delta.m_pos = dt * scale.head<3>().cwiseProduct(vel.head<3>());
  delta.setAxisAngleRotation(dt * scale.tail<3>().cwiseProduct(vel.tail<3>()));
  return pose * delta;
}

RaiiWatch::RaiiWatch() : name("RAII watch"), m_start(nowUs()) {}

RaiiWatch::RaiiWatch(std::string name_, unsigned int cycles)
    : name(std::move(name_)), m_start(nowUs()), m_cycles(cycles) {}

RaiiWatch::~RaiiWatch() {
  const std::int64_t total = static_cast<std::int64_t>((nowUs() - m_start).count()) * 1000;
  _QzvInfoHandler("[{:>30}] total time: [{:>11}] ns", name, total);
  if (m_cycles != 0) {
    _QzvInfoHandler("[{:>30}] cycle avg:  [{:>11}] ns", name, total / static_cast<std::int64_t>(m_cycles));
  }
}

}  // namespace qzv
