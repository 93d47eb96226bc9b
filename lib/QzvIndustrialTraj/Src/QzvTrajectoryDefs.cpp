/*
 * Turns a time into position or orientation with velocity, acceleration and optional jerk for four
 * kinds of motion segment. The linear and rotational kinds ask a scalar motion profile for
 * progress and its derivatives and map them onto a line or a fixed axis; the quintic kind
 * evaluates a polynomial, and the stationary kind returns a constant frame. Each class overrides
 * the evaluate overloads it supports, and the base class versions report an error for the others.
 */
#include "QzvTrajectoryDefs.h"

#include <Eigen/Geometry>

namespace qzv {

QzvSt BaseTrajectory::evaluate(double, Eigen::VectorXd*, Eigen::VectorXd*, Eigen::VectorXd*, Eigen::VectorXd*) const {
  return _QZV_ERROR(QZV_FAULT, "did not implement evaluate function in base class");
}

QzvSt BaseTrajectory::evaluate(double, Eigen::Matrix3d*, Eigen::VectorXd*, Eigen::VectorXd*, Eigen::VectorXd*) const {
  return _QZV_ERROR(QZV_FAULT, "did not implement evaluate function in base class");
}

// Zero is accepted. RotationalDoubleSTrajectory multiplies time by this factor, so 0.5 plays its
// motion at half speed.
QzvSt BaseTrajectory::setTimeScalingFactor(double factor) {
  if (factor < 0.0) return _QZV_ERROR(QZV_FAULT, "time scaling could not be negative value: {}", factor);
  m_timeScale = factor;
  return QZV_OK;
}

LinearTrajectory::LinearTrajectory(double startTime, double duration, const LinearSegEndPoints& points,
                                   DoubleSTrajectory* profile)
    : BaseTrajectory(startTime, duration), m_startPoint(points.startPoint), m_endPoint(points.endPoint),
      m_trajectory(profile) {
  // Each kind of segment stores its own number in m_type, from 0 here to 3 for the rotational one.
  m_type = 0;
}

QzvSt LinearTrajectory::evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                                 Eigen::VectorXd* jerk) const {
  // Jerk is the one optional output; the other three pointers are required.
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  _QZV_ASSERT(m_trajectory != nullptr, "m_trajectory != nullptr");
  double u, du, ddu, dddu;
  // t goes to the profile unchanged, without subtracting the start time, so it must be on the
  // profile's own time axis. The profile's value acts as the fraction of the line: from 0 to 10
  // with u = 0.3 and du = 0.5, position is 3 and velocity 5.
  const QzvSt st = m_trajectory->evaluate(t, &u, &du, &ddu, &dddu);
  if (st != QZV_OK) return _QZV_ERROR(st);
  *pos = u * m_endPoint + (1.0 - u) * m_startPoint;
  *vel = du * (m_endPoint - m_startPoint);
  *acc = ddu * (m_endPoint - m_startPoint);
  if (jerk) *jerk = dddu * (m_endPoint - m_startPoint);
  return QZV_OK;
}

QuinticBezierTrajectory::QuinticBezierTrajectory(double startTime, double duration, double lambda,
                                                 const QuinticPolyCoefficients& coefficients)
    : BaseTrajectory(startTime, duration), m_coefficients(coefficients), m_lambda(lambda) {
  m_type = 1;
}

QzvSt QuinticBezierTrajectory::evaluate(double t, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                                        Eigen::VectorXd* jerk) const {
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  // m_lambda converts time to the curve parameter, so a segment of length T that uses the whole
  // curve needs 1 / T.
  const double u = m_lambda * t;
  Eigen::VectorXd* outs[4] = {pos, vel, acc, jerk};
  double scale = 1.0;
  for (unsigned k = 0; k < 4; ++k) {
    if (outs[k]) {
      const QzvSt st = _QuinticPolyCurveEvaluate(m_coefficients, k, u, outs[k]);
      if (st != QZV_OK) return _QZV_ERROR(st);
      *outs[k] *= scale;
    }
    // By the chain rule, derivative k in time is the derivative in u times lambda^k. With lambda =
    // 0.5 the factors are 1, 0.5, 0.25 and 0.125.
    scale *= m_lambda;
  }
  return QZV_OK;
}

StationaryTrajectory::StationaryTrajectory(double startTime, double duration, const QzvFrame& frame)
    : BaseTrajectory(startTime, duration), m_frame(frame) {
  m_type = 2;
}

QzvSt StationaryTrajectory::evaluate(double, Eigen::VectorXd* pos, Eigen::VectorXd* vel, Eigen::VectorXd* acc,
                                     Eigen::VectorXd* jerk) const {
  if (!pos || !vel || !acc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  *pos = m_frame.m_pos;
  // Resizes the outputs as well, so the caller may pass empty vectors.
  vel->setZero(3);
  acc->setZero(3);
  if (jerk) jerk->setZero(3);
  return QZV_OK;
}

QzvSt StationaryTrajectory::evaluate(double, Eigen::Matrix3d* rot, Eigen::VectorXd* angVel, Eigen::VectorXd* angAcc,
                                     Eigen::VectorXd* angJerk) const {
  if (!rot || !angVel || !angAcc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  *rot = m_frame.m_rot;
  angVel->setZero(3);
  angAcc->setZero(3);
  if (angJerk) angJerk->setZero(3);
  return QZV_OK;
}

RotationalDoubleSTrajectory::RotationalDoubleSTrajectory(double startTime, double duration,
                                                         const Eigen::Matrix3d& rotStart, const Eigen::VectorXd& axis,
                                                         DoubleSTrajectory* profile)
    : BaseTrajectory(startTime, duration), m_rotStart(rotStart), m_axis(axis), m_trajectory(profile) {
  m_type = 3;
}

QzvSt RotationalDoubleSTrajectory::evaluate(double t, Eigen::Matrix3d* rot, Eigen::VectorXd* angVel,
                                            Eigen::VectorXd* angAcc, Eigen::VectorXd* angJerk) const {
  if (!rot || !angVel || !angAcc) return _QZV_ERROR(QZV_FAULT, "input param did not initialize");
  _QZV_ASSERT(m_trajectory != nullptr, "m_trajectory != nullptr");
  const double s = m_timeScale;
  double th, dth, ddth, dddth;
  const QzvSt st = m_trajectory->evaluate(s * t, &th, &dth, &ddth, &dddth);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Scaling time by s scales the derivatives by s, s^2 and s^3; at s = 0.5 velocity halves and
  // jerk drops to an eighth.
  dth *= s;
  ddth *= s * s;
  dddth *= s * s * s;
  // The stored axis needs at least three elements and unit length, as AngleAxisd expects.
  const Eigen::Vector3d axis = m_axis.head<3>();
  *rot = m_rotStart * Eigen::AngleAxisd(th, axis).toRotationMatrix();
  // The turn is applied on the right of m_rotStart, so the axis is given in the start frame.
  // Rotating about an axis leaves it in place, hence this one direction holds for the whole
  // segment.
  const Eigen::Vector3d n = m_rotStart * axis;
  *angVel = dth * n;
  *angAcc = ddth * n;
  if (angJerk) *angJerk = dddth * n;
  return QZV_OK;
}

}  // namespace qzv
