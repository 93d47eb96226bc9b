/*
 * The direct block turns the received record into the local command and fills the record to send,
 * with the side code choosing which fields carry data. Its optional filter keeps state between
 * cycles, and init sizes the vectors that step indexes.
 */
#include "CPOPCBase.h"

namespace qzv {

QzvSt CPOPCBase::init(const CPOPCData& data) {
  if (data.m_dof < 1 || data.m_dof > k_popcMaxDof) {
    return _QzvErrorHandler(QZV_FAULT, "lib/QzvTeleop/Src/CPOPCBase", "init", __LINE__, QZV_FAULT,
                            "network block dof {} is outside 1 to {}", data.m_dof, k_popcMaxDof);
  }
  m_dof = data.m_dof;
  m_side = data.m_side;
  m_type = data.m_type;
  return QZV_OK;
}

// The base block does nothing: the output and the record to send stay as the caller left them.
QzvSt CPOPCBase::step(double, const Eigen::VectorXd&, Eigen::VectorXd*, const CNetworkVariable&, CNetworkVariable*,
                      const CPOPCParam&) {
  return QZV_OK;
}

QzvSt CDirect::init(const CPOPCData& data) {
  const QzvSt st = CPOPCBase::init(data);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvTeleop/Src/CDirect", "init", __LINE__, st);
  m_filterCutoff = data.m_directFilterCutoff;
  m_filterEnable = data.m_directFilterEnable;
  m_unfilteredCmd = Eigen::VectorXd::Zero(m_dof);
  m_filteredCmd = Eigen::VectorXd::Zero(m_dof);
  return QZV_OK;
}

QzvSt CDirect::step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out, const CNetworkVariable& r,
                    CNetworkVariable* s, const CPOPCParam& p) {
  const int n = m_dof;
  if (m_side == k_popcLeader) {
    for (int i = 0; i < n; ++i) {
      // The leader renders the opposite of the wrench the follower reported.
      m_unfilteredCmd[i] = -r.m_wrench[i];
      s->m_velocity[i] = entry(in, i);
      s->m_followerInput[i] = 0.0;
      s->m_wrench[i] = 0.0;
      s->m_wave[i] = 0.0;
    }
    s->m_power = 0.0;
  } else if (m_side == k_popcFollower) {
    for (int i = 0; i < n; ++i) {
      m_unfilteredCmd[i] = r.m_velocity[i];
      s->m_velocity[i] = 0.0;
      s->m_followerInput[i] = 0.0;
      s->m_wrench[i] = entry(p.m_followerWrench, i);
      s->m_wave[i] = 0.0;
    }
    s->m_power = 0.0;
  }
  if (!m_filterEnable) {
    *out = m_unfilteredCmd;
    return QZV_OK;
  }
  for (Eigen::Index i = 0; i < m_filteredCmd.size(); ++i) {
    // First-order low-pass in explicit form, starting from zero after init. At 100 rad/s and 0.001
    // s it closes a tenth of the gap per cycle; a product of cutoff and dt above 2 diverges.
    m_filteredCmd[i] += (m_unfilteredCmd[i] - m_filteredCmd[i]) * m_filterCutoff * dt;
  }
  *out = m_filteredCmd;
  return QZV_OK;
}

}  // namespace qzv
