/*
 * Each cycle loads the port vector and the received value, updates the energy balance, derives the
 * damping from it and only then forms the output and the record to send. The balance, the last
 * damping, the filtered wrench and the drift persist between cycles, so the order of these steps
 * matters.
 */
#include "CTdpa.h"

#include <cmath>

namespace qzv {

QzvSt CTdpa::init(const CPOPCData& data) {
  const QzvSt st = CPOPCBase::init(data);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvTeleop/Src/CTdpa", "init", __LINE__, st);
  const int n = m_dof;
  m_input = Eigen::VectorXd::Zero(n);
  m_passiveValue = Eigen::VectorXd::Zero(n);
  m_output = Eigen::VectorXd::Zero(n);
  m_receivedWrench = Eigen::VectorXd::Zero(n);
  m_weighting = Eigen::MatrixXd::Zero(n, n);
  m_drift = Eigen::VectorXd::Zero(n);
  m_driftGain = data.m_driftCompGain * Eigen::MatrixXd::Identity(n, n);
  m_maxDamping = data.m_maxDamping;
  m_driftCompEnable = data.m_driftCompEnable;
  m_forceFilterCutoff = data.m_forceFilterCutoff;
  m_forceFilterEnable = data.m_forceFilterEnable;
  return QZV_OK;
}

QzvSt CTdpa::step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out, const CNetworkVariable& r,
                  CNetworkVariable* s, const CPOPCParam& p) {
  const int n = m_dof;
  const bool leader = m_side == k_popcLeader;
  for (int i = 0; i < n; ++i) m_input[i] = entry(in, i);
  for (int i = 0; i < n; ++i) {
    if (m_forceFilterEnable) {
      m_receivedWrench[i] += (r.m_wrench[i] - m_receivedWrench[i]) * m_forceFilterCutoff * dt;
    } else {
      m_receivedWrench[i] = r.m_wrench[i];
    }
  }
  const Eigen::MatrixXd& given = leader ? p.m_leaderWeightingMatrix : p.m_followerWeightingMatrix;
  if (given.rows() == n && given.cols() == n) {
    m_weighting = given;
  } else {
    // Not a dof x dof matrix: no damping this cycle.
    m_weighting.setZero();
    _QZV_INTERVAL_WARNING(1000, 1.0, "TDPA weighting matrix is {}x{}, not {}x{}; the block adds no damping",
                          given.rows(), given.cols(), n, n);
  }
  // The follower loads the received velocity negated, which gives both sides the same sign rule: a
  // negative product with the port vector is power leaving the link.
  for (int i = 0; i < n; ++i) m_passiveValue[i] = leader ? -m_receivedWrench[i] : -r.m_velocity[i];
  m_remotePower = r.m_power;

  double local = m_input.dot(m_passiveValue);
  if (!(local < 0.0)) local = 0.0;  // only power leaving the link at this port counts
  PopcSmallVector mv(n);
  mv.noalias() = m_weighting * m_input;
  const double quad = m_input.dot(mv);
  // m_damping still holds the previous cycle's value here, so damping is credited one cycle after
  // it was applied.
  const double dissipated = n > 0 ? m_damping * quad : 0.0;
  m_energy += dt * (dissipated + m_remotePower + local);

  if (m_energy >= 0.0 || n == 0 || m_input.norm() <= k_minPortNorm) {
    m_damping = 0.0;
  } else {
    // Sized to clear the deficit in one cycle: -0.002 J with dt = 0.001 s and a quadratic form of
    // 4 gives 0.5, which dissipates 0.5 * 4 * 0.001 = 0.002 J.
    m_damping = -m_energy / (dt * quad);
  }
  // When the limit cuts the damping, the rest of the deficit stays in m_energy for later cycles.
  if (m_damping >= m_maxDamping) m_damping = m_maxDamping;

  if (m_driftCompEnable) {
    PopcSmallVector kd(n);
    kd.noalias() = m_driftGain * m_drift;
    // On the follower, kd is what the previous cycle fed back. It is taken out here, so each part
    // of the removed velocity is returned once. The leader updates the drift but does not output
    // it.
    m_drift += m_damping * mv - kd;
  }
  if (leader) {
    m_output = m_passiveValue + m_damping * mv;
  } else {
    // This is the leader's formula with the sign turned back, so the follower gets the received
    // velocity less the damping share.
    m_output = -m_passiveValue - m_damping * mv;
    if (m_driftCompEnable) {
      PopcSmallVector kd(n);
      kd.noalias() = m_driftGain * m_drift;
      m_output += kd;
    }
  }

  s->m_power = 0.0;
  if (leader) {
    for (int i = 0; i < n; ++i) {
      s->m_velocity[i] = m_input[i];
      s->m_power += m_input[i] * r.m_followerInput[i];
      s->m_followerInput[i] = 0.0;
      s->m_wrench[i] = 0.0;
      s->m_wave[i] = 0.0;
    }
  } else {
    for (int i = 0; i < n; ++i) {
      const double fw = entry(p.m_followerWrench, i);
      s->m_followerInput[i] = m_input[i];
      s->m_wrench[i] = fw;
      s->m_power += fw * r.m_velocity[i];
      s->m_wave[i] = 0.0;
    }
  }
  // Only positive power is reported, so the other side never books a loss from this field.
  if (s->m_power < 0.0) s->m_power = 0.0;
  *out = m_output;
  return QZV_OK;
}

}  // namespace qzv
