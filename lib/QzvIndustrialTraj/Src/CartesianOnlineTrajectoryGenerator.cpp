/*
 * Computes one control period of a motion that should meet a target pose with a target twist. It
 * first finds the velocity that a constant acceleration towards the target would need, scales it
 * to the speed limits, then limits the acceleration that leads there. Pose and twist are
 * integrated from that same acceleration, and nothing is kept between calls.
 */
#include "CartesianOnlineTrajectoryGenerator.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>

#include "QzvMathDefs.h"

namespace qzv {

Eigen::Matrix3d CartesianOnlineTrajectoryGenerator::computeMagnusSeries(const Eigen::Vector3d& a, double t) {
  const Eigen::Matrix3d S = _SkewSymmetricMatrix(a);
  // Maps an initial angular velocity to the rotation vector reached after t under constant angular
  // acceleration a; the a * t * t / 2 part is added by the caller.
  return t * Eigen::Matrix3d::Identity() + (t * t * t / 12.0) * S + (std::pow(t, 5) / 240.0) * S * S;
}

double CartesianOnlineTrajectoryGenerator::generateSaturationFactor(const Eigen::Vector3d& v, double limit) {
  const double n = v.norm();
  // The huge factor for a near-zero vector avoids the division and loses against the other
  // candidates in the callers' min.
  return n < 1e-9 ? 1e9 : limit / n;
}

QzvSt CartesianOnlineTrajectoryGenerator::run(double dt, const QzvFrame& curPose,
                                              const Eigen::Matrix<double, 6, 1>& curTwist, const QzvFrame& targetPose,
                                              const Eigen::Matrix<double, 6, 1>& targetTwist, double maxLinVel,
                                              double maxAngVel, double maxLinAcc, double maxAngAcc, QzvFrame* cmdPose,
                                              Eigen::Matrix<double, 6, 1>* cmdTwist,
                                              Eigen::Matrix<double, 6, 1>* cmdAcc) const {
  if (!cmdPose || !cmdTwist) return _QZV_ERROR(QZV_FAULT, "command pointer did not initialize");
  if (dt < 1e-9) return _QZV_ERROR(QZV_FAULT, "sampling time not valid");
  if (maxLinVel < 1e-9 || maxAngVel < 1e-9 || maxLinAcc < 1e-9 || maxAngAcc < 1e-9)
    return _QZV_ERROR(QZV_FAULT, "constraints must be greater than 0");

  const Eigen::Vector3d p = curPose.m_pos, v = curTwist.head<3>(), w = curTwist.tail<3>();
  const Eigen::Vector3d pT = targetPose.m_pos, vT = targetTwist.head<3>(), wT = targetTwist.tail<3>();
  const Eigen::Vector3d dv = vT - v, dw = wT - w;
  const double Nl = std::ceil(dv.norm() / maxLinAcc / dt);
  const double Na = std::ceil(dw.norm() / maxAngAcc / dt);
  // Whole periods needed to change the twist within the acceleration limits, at least one. A
  // change of 0.5 at limit 2 with dt 0.004 takes 62.5 periods, so 63 and T = 0.252.
  const double T = dt * std::max({1.0, Nl, Na});

  const Eigen::Vector3d alpha = dw / T;
  const Eigen::Matrix3d M = computeMagnusSeries(alpha, T);

  Eigen::Quaterniond q(curPose.m_rot), qT(targetPose.m_rot);
  // q and -q are the same rotation; the sign is chosen so that the error follows the shorter way
  // round.
  if ((qT * q.conjugate()).w() < 0.0) q.coeffs() = -q.coeffs();
  const Eigen::Quaterniond phi = _QuaternionLogarithm(qT * q.inverse());
  const Eigen::Vector3d phiVec = phi.vec();

  // The logarithm holds half the rotation vector, hence the factor 2. Adding alpha * dt moves the
  // required rate from now to the end of this period.
  const Eigen::Vector3d wd = M.inverse() * (2.0 * phiVec - 0.5 * T * T * alpha) + alpha * dt;
  const Eigen::Vector3d vd = (pT - p) / T + (dt - T / 2.0) * dv / T;

  // One common factor for both parts keeps the ratio of linear to angular speed.
  const double s = std::min({k_unitSaturationFactor, generateSaturationFactor(vd, maxLinVel),
                             generateSaturationFactor(wd, maxAngVel)});
  const Eigen::Vector3d vc = s * vd, wc = s * wd;
  Eigen::Vector3d al = (vc - v) / dt, aa = (wc - w) / dt;
  al *= std::min(1.0, generateSaturationFactor(al, maxLinAcc));
  aa *= std::min(1.0, generateSaturationFactor(aa, maxAngAcc));

  const Eigen::Vector3d pNew = p + v * dt + 0.5 * al * dt * dt;
  const Eigen::Vector3d rho = computeMagnusSeries(aa, dt) * w + 0.5 * dt * dt * aa;
  const Eigen::Quaterniond qNew = _QuaternionExponential(_PureQuaternion(rho) / 2.0) * q;

  cmdTwist->head<3>() = v + al * dt;
  cmdTwist->tail<3>() = w + aa * dt;
  if (cmdAcc) {
    cmdAcc->head<3>() = al;
    cmdAcc->tail<3>() = aa;
  }
  cmdPose->m_rot = qNew.toRotationMatrix();
  cmdPose->m_pos = pNew;
  return QZV_OK;
}

}  // namespace qzv
