/*
 * Each cycle CModelBase::step takes the HIP state and both outputs from the coupling, or straight
 * from the device when the coupling is off, and then lets the offset and the drift correct those
 * outputs. The stages carry their own position and velocity from one cycle to the next, so the
 * result depends on every earlier call and its dt. init has to succeed first, because step divides
 * by values that only init checks. CModelDirect runs the same path and passes a failing status to
 * the error handler.
 */
#include "CModelBase.h"

#include <cmath>

namespace qzv {

QzvSt CWorkspaceOffset::init(const WorkspaceOffsetParam& param) {
  const Eigen::Vector3d h = 0.5 * (param.m_max - param.m_min) - param.m_wallOffset;
  // The comparison is negated so that a NaN half-size is refused too; step divides by h and by the
  // mass. Limits of 1 and -1 m with a wall offset of 0.2 m give h = 0.8 m.
  if (!(h.array() > 0.0).all() || !h.allFinite() || param.m_mass == 0.0 || !std::isfinite(param.m_mass)) {
    return _QzvErrorHandler(QZV_FAULT, "lib/QzvTeleop/Src/CWorkspaceOffset", "init", __LINE__, QZV_FAULT,
                            "the workspace needs a positive usable half-size on every axis ({}, {}, {}) and a "
                            "non-zero mass ({})",
                            h.x(), h.y(), h.z(), param.m_mass);
  }
  // Only the parameters are replaced; the offset's position and velocity carry on through a
  // repeated init.
  m_param = param;
  return QZV_OK;
}

QzvSt CWorkspaceOffset::step(double dt, const Eigen::Vector3d& x, const Eigen::Vector3d& v, Eigen::Vector3d* force) {
  const Eigen::Vector3d c = 0.5 * (m_param.m_max + m_param.m_min);
  const Eigen::Vector3d h = 0.5 * (m_param.m_max - m_param.m_min) - m_param.m_wallOffset;
  const Eigen::Vector3d d = x - c;
  const Eigen::Vector3d r = d.cwiseQuotient(h);
  // S = 1 is the wall surface; below it the device is inside and no wall force acts.
  const double S = r.array().pow(4).sum();
  Eigen::Vector3d F = Eigen::Vector3d::Zero();
  if (S > 1.0) {
    // S grows with the fourth power of the distance, so s * d lies exactly on the surface. With h
    // = 1 m and d = (2, 0, 0), S is 16 and s is 0.5, which leaves 1 m of penetration pointing
    // outwards.
    const double s = std::pow(S, -0.25);
    F = m_param.m_stiffness * (d - s * d) + m_param.m_damping * v;
  }
  const Eigen::Vector3d a = (F - k_offsetDamping * m_velocity) / m_param.m_mass;
  // The position uses the velocity just updated. Without wall force each cycle scales the velocity
  // by 1 - 200 dt / mass, which is 0.8 for 1 kg and 0.001 s; a small mass or a long cycle can make
  // this diverge.
  m_velocity += dt * a;
  m_position += dt * m_velocity;
  *force = F;
  return QZV_OK;
}

QzvSt CWorkspaceDrift::init(const WorkspaceDriftParam& param) {
  if (param.m_radius == 0.0 || !std::isfinite(param.m_radius)) {
    return _QzvErrorHandler(QZV_FAULT, "lib/QzvTeleop/Src/CWorkspaceDrift", "init", __LINE__, QZV_FAULT,
                            "the workspace drift needs a non-zero bounding radius");
  }
  m_param = param;
  return QZV_OK;
}

QzvSt CWorkspaceDrift::step(double dt, const Eigen::Vector3d& x, const Eigen::Vector3d& v) {
  // The rate follows the device speed, so the drift stands still when the device does. A speed of
  // 0.5 m/s, factors 2 and 1 and a radius of 0.5 m give k = 2, so x = 0.1 m drifts at 0.2 m/s.
  const double k = v.norm() * m_param.m_driftFactor * m_param.m_scalingFactor / m_param.m_radius;
  m_velocity = k * x;
  m_position += dt * m_velocity;
  return QZV_OK;
}

QzvSt CModelBase::init(const CModelData& data) {
  m_maxForce = data.m_maxForce;
  m_maxTorque = data.m_maxTorque;
  // A stage's parameters are checked only when the stage is used.
  QzvSt st = QZV_OK;
  if (data.m_enableVirtualCoupling && (st = m_virtualCoupling.init(data.m_couplingParam)) != QZV_OK) return st;
  if (data.m_enableWorkspaceOffset && (st = m_workspaceOffset.init(data.m_offsetParam)) != QZV_OK) return st;
  if (data.m_enableWorkspaceDrift && (st = m_workspaceDrift.init(data.m_driftParam)) != QZV_OK) return st;
  // The flags change only after every enabled stage has accepted its parameters; on a refusal the
  // earlier flags stay, although the two limits are already replaced.
  m_enableVirtualCoupling = data.m_enableVirtualCoupling;
  m_enableWorkspaceOffset = data.m_enableWorkspaceOffset;
  m_enableWorkspaceDrift = data.m_enableWorkspaceDrift;
  return QZV_OK;
}

QzvSt CModelBase::step(double dt, const Vector6d& W, const Eigen::Vector3d& p, const Eigen::Quaterniond& q,
                       const Vector6d& v, Vector6d* twistOut, Vector6d* wrenchOut) {
  Vector6d bounded = W;
  const double f = W.head<3>().norm();
  // Scaling the whole vector keeps its direction: (12, 16, 0) N under a 10 N limit becomes (6, 8,
  // 0).
  if (f > m_maxForce) bounded.head<3>() *= m_maxForce / f;
  const double t = W.tail<3>().norm();
  if (t > m_maxTorque) bounded.tail<3>() *= m_maxTorque / t;

  if (m_enableVirtualCoupling) {
    (void)m_virtualCoupling.step(dt, bounded, p, q, v, wrenchOut);  // always QZV_OK
    m_hipPosition = m_virtualCoupling.getPosition();
    m_hipRotation = m_virtualCoupling.getRotation();
    m_hipLinearVelocity = m_virtualCoupling.getLinearVelocity();
    m_hipAngularVelocity = m_virtualCoupling.getAngularVelocity();
    twistOut->head<3>() = m_hipLinearVelocity;
    twistOut->tail<3>() = m_hipAngularVelocity;
  } else {
    m_hipPosition = p;
    m_hipRotation = q;
    m_hipLinearVelocity = v.head<3>();
    m_hipAngularVelocity = v.tail<3>();
    *wrenchOut = W;
    *twistOut = v;
  }
  if (m_enableWorkspaceOffset) {
    Eigen::Vector3d F;
    (void)m_workspaceOffset.step(dt, p, v.head<3>(), &F);  // always QZV_OK
    // F points out of the workspace, so subtracting it pushes the device back in.
    wrenchOut->head<3>() -= F;
    // The sliding velocity goes into the output twist only; the stored HIP velocity stays without
    // it.
    twistOut->head<3>() += m_workspaceOffset.getLinearVelocity();
  }
  if (m_enableWorkspaceDrift) {
    (void)m_workspaceDrift.step(dt, p, v.head<3>());  // always QZV_OK
    twistOut->head<3>() += m_workspaceDrift.getLinearVelocity();
  }
  return QZV_OK;
}

QzvSt CModelDirect::init(const CModelData& data) {
  const QzvSt st = CModelBase::init(data);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvTeleop/Src/CModelDirect", "init", __LINE__, st);
  return QZV_OK;
}

QzvSt CModelDirect::step(double dt, const Vector6d& W, const Eigen::Vector3d& p, const Eigen::Quaterniond& q,
                         const Vector6d& v, Vector6d* twistOut, Vector6d* wrenchOut) {
  const QzvSt st = CModelBase::step(dt, W, p, q, v, twistOut, wrenchOut);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvTeleop/Src/CModelDirect", "step", __LINE__, st);
  return QZV_OK;
}

}  // namespace qzv
