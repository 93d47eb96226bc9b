#include "VisualTrack.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "QzvValueBounds.h"

namespace qzv {
namespace {
constexpr double k_pi = 3.14159265358979323846;
constexpr double k_integralGain = 15.0;
}  // namespace

void VisualTrack::clampNorm(Eigen::Ref<Eigen::Vector3d> v, double limit) {
  const double n = v.norm();
  if (n > limit) v *= (n > 0.0 ? limit / n : 0.0);
}

KfMat VisualTrackKF::adaptR() {
  KfMat rk = m_R;
  KfVec d;
  d.noalias() = m_H * (m_xPred - m_x);
  for (Eigen::Index i = 0; i < 6 && 2 * i + 1 < m_x.size() && i < d.size(); ++i) {
    rk(2 * i, 2 * i) += 0.002 * m_x(2 * i + 1) * m_x(2 * i + 1) * d(i) * d(i);
  }
  return rk;
}

Eigen::Matrix3d VisualTrack::DEulerToWVel(double alpha, double beta, double /*gamma*/) const {
  Eigen::Matrix3d e;
  e << std::cos(alpha) * std::cos(beta), -std::sin(alpha), 0.0,  //
      std::sin(alpha) * std::cos(beta), std::cos(alpha), 0.0,     //
      -std::sin(beta), 0.0, 1.0;
  return e;
}

QzvSt VisualTrack::detectUpdate(const QzvObjState& objState) {
  if (objState.m_objMetaData.empty()) {
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "detection without object record");
  }
  return detectPose(objState.m_detectedTime, objState.m_objMetaData.front().m_objPose);
}

QzvSt VisualTrack::detectPose(double t, const QzvFrame& F) {
  // A pose that is not finite or lies outside the workspace is not a detection:
  // refused before it reaches the filter.
  if (!std::isfinite(t) || !bounds::workspacePosition(F.m_pos) || !F.m_rot.allFinite()) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "detected object pose at ({}, {}, {}), time {}, is not finite or lies beyond {} m", F.m_pos(0),
                            F.m_pos(1), F.m_pos(2), t, bounds::k_maxWorkspaceDistance);
  }
  if (m_skipCount >= 1) {
    --m_skipCount;
    m_lastDetectPose = F;
    m_lastDetectTime = t;
    return QZV_OK;
  }
  const double dt = t - m_lastDetectTime;
  if (!(dt > 0.0)) {
    // A detection that is not newer than the last one carries no motion.
    return _QzvErrorHandler(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT,
                            "detection time stamp {} is not after the last one {}", t, m_lastDetectTime);
  }
  m_detectInterval = dt;
  Eigen::Vector3d v = (F.m_pos - m_lastDetectPose.m_pos) / dt;
  clampNorm(v, m_objVel);
  const Eigen::AngleAxisd aa(m_lastDetectPose.m_rot.transpose() * F.m_rot);
  Eigen::Vector3d w = aa.angle() * (m_lastDetectPose.m_rot * aa.axis()) / dt;
  clampNorm(w, m_objWVel);
  m_lastDetectPose = F;
  m_lastDetectTime = t;
  Vector6d twist;
  twist << v, w;
  const QzvSt st = KFUpdate(F, twist);
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  return QZV_OK;
}

QzvSt VisualTrack::KFUpdate(const QzvFrame& pose, const Vector6d& twist) {
  m_meas.setZero(12);
  const Eigen::Vector3d eul = pose.getEulerAngleZYX();  // (alpha, beta, gamma)
  m_meas(0) = pose.m_pos(0);
  m_meas(2) = pose.m_pos(1);
  m_meas(4) = pose.m_pos(2);
  m_meas(10) = eul(0);
  m_meas(8) = eul(1);
  m_meas(6) = eul(2);
  m_meas(1) = twist(0);
  m_meas(3) = twist(1);
  m_meas(5) = twist(2);
  const Eigen::Matrix3d e = DEulerToWVel(eul(0), eul(1), eul(2));
  // At beta = +-90 deg the Euler rates are undefined; the measurement then carries none.
  const double det = e.determinant();
  const Eigen::Vector3d rates =
      std::abs(det) > 1e-9 ? Eigen::Vector3d(e.inverse() * twist.tail<3>()) : Eigen::Vector3d::Zero();
  m_meas(7) = rates(0);
  m_meas(9) = rates(1);
  m_meas(11) = rates(2);
  if (m_kf.isInit() && m_kf.getPrediction(m_pred)) {
    const double dA = m_meas(10) - m_pred(10);
    if (std::abs(dA) > k_pi / 2.0) {
      m_meas(10) += dA > 0.0 ? -k_pi : k_pi;
      m_meas(8) = m_meas(8) >= 0.0 ? k_pi - m_meas(8) : -k_pi - m_meas(8);
      m_meas(6) = m_meas(6) >= 0.0 ? m_meas(6) - k_pi : m_meas(6) + k_pi;
    }
    for (int k : {6, 8}) {
      const double d = m_meas(k) - m_pred(k);
      if (d > k_pi) {
        m_meas(k) -= 2.0 * k_pi;
      } else if (d < -k_pi) {
        m_meas(k) += 2.0 * k_pi;
      }
    }
    // A refused correction has reported itself; the law keeps predicting.
    (void)m_kf.correct(m_meas);
  } else {
    const QzvSt st = KFInit(m_meas);
    if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  }
  return QZV_OK;
}

QzvSt VisualTrack::KFInit(const KfVec& z) {
  constexpr int n = 12;
  const double sv = m_objVelCov, sw = m_objWVelCov, sp = m_detectPosCov, sr = m_detectOriCov;
  const double dt = m_detectInterval;
  KfMat a = KfMat::Identity(n, n);
  KfMat q = KfMat::Zero(n, n);
  KfMat h = KfMat::Identity(n, n);
  KfMat r = KfMat::Zero(n, n);
  for (int j = 0; j < 6; ++j) {
    a(2 * j, 2 * j + 1) = k_vsCycleTime;
    const double s2 = j < 3 ? sv * sv : sw * sw;
    q(2 * j, 2 * j) = s2 * 0.001;
    q(2 * j + 1, 2 * j + 1) = s2;
    const double sd = j < 3 ? sp : sr, sm = j < 3 ? sv : sw;
    r(2 * j, 2 * j) = 4.0 * sd * sd + (dt * sm) * (dt * sm);
    r(2 * j + 1, 2 * j + 1) = sm * sm + std::pow(2.0 * sd / dt, 2);
  }
  return m_kf.init(z, a, q, h, r);
}

QzvSt VisualTrack::observerUpdate(const Vector6d& /*ctrlVel*/) {
  if (!m_kf.isInit()) {
    _QzvInfoHandler("Wait for VTKF init!");
    return QZV_OK;
  }
  const QzvSt st = m_kf.predict(m_zeroB, m_zeroU);
  if (st != QZV_OK) return _QzvErrorHandler(st, __FILE__, __func__, __LINE__, st);
  (void)m_kf.getPrediction(m_pred);  // the filter runs, so there is a prediction
  m_objPose.m_pos = Eigen::Vector3d(m_pred(0), m_pred(2), m_pred(4));
  m_objPose.setEulerAngleZYX(m_pred(10), m_pred(8), m_pred(6));
  const Eigen::Matrix3d e = DEulerToWVel(m_pred(10), m_pred(8), m_pred(6));
  m_objTwist << m_pred(1), m_pred(3), m_pred(5), e * Eigen::Vector3d(m_pred(7), m_pred(9), m_pred(11));
  return QZV_OK;
}

void VisualTrack::reset() {
  PBVSBase::reset();
  m_skipCount = 3;
  m_kf.clearInit();
  // The estimate of the object: the reach test reads it before the filter starts again.
  m_objPose = QzvFrame();
  m_objTwist.setZero();
  m_lastDetectTime = 0.0;
  m_velIntegral.setZero();
  m_detectInterval = 0.001;
}

QzvFrame VisualTrack::targetPose() const { return m_objPose * m_cmdPoseInObj; }

QzvSt VisualTrack::commandDue(bool* due) const {
  *due = false;
  if (!m_isInit) {
    return _QzvErrorDisplay(QZV_FAULT, __FILE__, __func__, __LINE__, QZV_FAULT, "VisualTrack is not init yet!");
  }
  if (!m_kf.isInit()) {
    _QzvInfoHandler("Wait for VTKF init!");
    return QZV_OK;
  }
  *due = true;
  return QZV_OK;
}

void VisualTrack::advanceIntegrals(const Eigen::Vector3d& posStep, bool posWithin, const Eigen::Vector3d& oriStep,
                                   bool oriWithin) {
  auto ip = m_velIntegral.head<3>();
  auto ir = m_velIntegral.tail<3>();
  if (posWithin) {
    ip += posStep;
  } else {
    ip.setZero();
  }
  clampNorm(ip, m_objVel);
  if (oriWithin) {
    ir += oriStep;
  } else {
    ir.setZero();
  }
  clampNorm(ir, m_objWVel);
}

QzvSt VisualTrack::computeTargetVel(const QzvFrame& C, Vector6d& vel) {
  vel.setZero();
  bool due = false;
  const QzvSt st = commandDue(&due);
  if (st != QZV_OK || !due) return st;
  const QzvFrame T = targetPose();
  const Eigen::Vector3d ep = T.m_pos - C.m_pos;
  const Eigen::AngleAxisd aa(C.m_rot.transpose() * T.m_rot);
  const Eigen::Vector3d er = aa.angle() * (C.m_rot * aa.axis());
  advanceIntegrals(k_integralGain * k_vsCycleTime * ep, ep.norm() < k_posInteThres,
                   k_integralGain * k_vsCycleTime * er, std::abs(aa.angle()) < k_wVelInteThres);
  vel.head<3>() = m_gains.head<3>().cwiseProduct(ep) + m_velIntegral.head<3>();
  vel.tail<3>() = m_gains.tail<3>().cwiseProduct(er) + m_velIntegral.tail<3>();
  detail::clampVelocity(vel, m_maxLinVel, m_maxAngVel);
  if (!vel.allFinite()) m_velIntegral.setZero();  // a poisoned integral would stay
  return detail::refuseUnboundedCommand(vel, m_maxLinVel, m_maxAngVel, "VisualTrack");
}

bool VisualTrack::reachTargetCheck(const QzvFrame& C) {
  const QzvFrame T = targetPose();
  const double angle = Eigen::AngleAxisd(C.m_rot.transpose() * T.m_rot).angle();
  return (T.m_pos - C.m_pos).norm() < m_trackTolLevel * 0.0002 &&
         angle < m_trackTolLevel * 0.0017453292519943296;
}

}  // namespace qzv
