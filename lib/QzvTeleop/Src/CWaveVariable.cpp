/*
 * Couples leader and follower through wave variables: channel 0 carries the leader's signal to the
 * follower, channel 1 the follower's back. In each cycle step takes in the received wave, decodes
 * it with one channel's gains and encodes its own signal with the other's. In integral form the
 * sender transmits a running integral, from which the receiver rebuilds the wave. Filter,
 * integrals and adaptive impedance persist between calls, so init must come first and step must
 * run once per cycle.
 */
#include "CWaveVariable.h"

#include <cmath>

namespace qzv {

QzvSt CWaveVariable::init(const CPOPCData& data) {
  const QzvSt st = CPOPCBase::init(data);
  if (st != QZV_OK) return _QzvErrorHandler(st, "lib/QzvTeleop/Src/CWaveVariable", "init", __LINE__, st);
  // The gains divide by sqrt(2 b) and the integral form by lambda.
  for (int k = 0; k < 2; ++k) {
    // Type 3 uses the integral form on both channels, type 4 on channel 0 only. A plain channel
    // never divides by its rate, so a rate of 0 passes there.
    const bool integral = k == 0 ? (data.m_type == 3 || data.m_type == 4) : data.m_type == 3;
    // The negated comparisons also refuse NaN. Equal bounds are accepted and pin the impedance to
    // one value.
    if (!(data.m_minWaveImpedance[k] > 0.0) || !(data.m_maxWaveImpedance[k] >= data.m_minWaveImpedance[k]) ||
        !std::isfinite(data.m_maxWaveImpedance[k]) || (integral && !(data.m_integralRate[k] > 0.0))) {
      return _QzvErrorHandler(QZV_FAULT, "lib/QzvTeleop/Src/CWaveVariable", "init", __LINE__, QZV_FAULT,
                              "wave channel {}: impedance bounds [{}, {}] must be positive and ordered, and the "
                              "integral rate {} positive in integral form",
                              k, data.m_minWaveImpedance[k], data.m_maxWaveImpedance[k], data.m_integralRate[k]);
    }
  }
  const int n = m_dof;
  m_receivedWave = Eigen::VectorXd::Zero(n);
  for (int k = 0; k < 2; ++k) {
    m_A[k] = Eigen::MatrixXd::Zero(n, n);
    m_B[k] = Eigen::MatrixXd::Zero(n, n);
    m_C[k] = Eigen::MatrixXd::Zero(n, n);
    m_D[k] = Eigen::MatrixXd::Zero(n, n);
    m_I[k] = Eigen::VectorXd::Zero(n);
    m_R[k] = Eigen::VectorXd::Zero(n);
    m_J[k] = Eigen::VectorXd::Zero(n);
    m_S[k] = Eigen::VectorXd::Zero(n);
    m_bMax[k] = data.m_maxWaveImpedance[k];
    m_bMin[k] = data.m_minWaveImpedance[k];
    m_lambda[k] = data.m_integralRate[k];
  }
  // Needs the bounds and the sized matrices from the loop above, because the setters clamp against
  // the former and write only the diagonals of the latter.
  SetWaveVariableB1Value(data.m_waveImpedance0);
  SetWaveVariableB2Value(data.m_waveImpedance1);
  m_filterCutoff = data.m_waveFilterCutoff;
  m_filterEnable = data.m_waveFilterEnable;
  m_adaptiveTimeThreshold = data.m_adaptiveTimeThreshold;
  m_adaptiveForceThreshold = data.m_adaptiveForceThreshold;
  m_adaptiveStep = data.m_adaptiveStep;
  return QZV_OK;
}

// Clamps b to the channel's bounds, then derives the gains from it: b = 2 gives a = 1 and w = 0.5.
// The lower bound above 0 keeps both roots and the later divisions finite.
void CWaveVariable::setImpedance(int k, double b) {
  if (b >= m_bMax[k]) {
    b = m_bMax[k];
  } else if (b <= m_bMin[k]) {
    b = m_bMin[k];
  }
  m_b[k] = b;
  const double a = std::sqrt(0.5 * b);
  const double w = 1.0 / std::sqrt(2.0 * b);
  for (Eigen::Index i = 0; i < m_A[k].rows() && i < m_dof; ++i) {
    m_A[k](i, i) = a;
    m_B[k](i, i) = w;
    m_C[k](i, i) = a;
    m_D[k](i, i) = w;
  }
}

void CWaveVariable::SetWaveVariableB1Value(double b) { setImpedance(0, b); }
void CWaveVariable::SetWaveVariableB2Value(double b) { setImpedance(1, b); }

QzvSt CWaveVariable::step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out, const CNetworkVariable& r,
                          CNetworkVariable* s, const CPOPCParam& p) {
  const int n = m_dof;
  for (int i = 0; i < n; ++i) {
    const double received = r.m_wave[i];
    if (m_filterEnable) {
      // Low pass by one Euler step: a cutoff of 100 with dt = 0.001 closes a tenth of the gap per
      // cycle. It converges only while cutoff * dt stays below 2.
      m_receivedWave[i] += (received - m_receivedWave[i]) * m_filterCutoff * dt;
    } else {
      m_receivedWave[i] = received;
    }
  }
  const bool integral0 = m_type == 3 || m_type == 4;
  const bool integral1 = m_type == 3;
  if (m_side == k_popcFollower) {
    out->resize(n);
    for (int i = 0; i < n; ++i) {
      // In integral form this reads the wave rebuilt in the previous cycle, since
      // rebuildReceivedWave runs after the loop; the first cycle therefore decodes 0.
      const double wave = integral0 ? m_R[0][i] : m_receivedWave[i];
      (*out)[i] = (wave - m_B[0](i, i) * entry(in, i)) / m_A[0](i, i);
    }
    if (integral0) rebuildReceivedWave(0, n, dt);
    double force2 = 0.0;
    for (int i = 0; i < n; ++i) {
      const double fw = entry(p.m_followerWrench, i);
      force2 += fw * fw;
      const double v = m_C[1](i, i) * (*out)[i] + m_D[1](i, i) * fw;
      s->m_velocity[i] = 0.0;
      s->m_followerInput[i] = entry(in, i);
      s->m_wrench[i] = 0.0;
      s->m_wave[i] = waveToSend(1, i, v, integral1, dt);
    }
    // The whole reported wrench counts, also entries beyond dof.
    for (Eigen::Index i = n; i < p.m_followerWrench.size(); ++i) force2 += p.m_followerWrench[i] * p.m_followerWrench[i];
    // Each cycle above the threshold raises the impedance by one step. Once the quiet time is
    // reached, each further quiet cycle lowers it by one, as the timer restarts only on a large
    // wrench. The clamp ends both movements.
    if (std::sqrt(force2) > m_adaptiveForceThreshold) {
      SetWaveVariableB2Value(m_b[1] + m_adaptiveStep);
      m_adaptiveTimer = 0.0;
    } else {
      m_adaptiveTimer += dt;
      if (m_adaptiveTimer >= m_adaptiveTimeThreshold) SetWaveVariableB2Value(m_b[1] - m_adaptiveStep);
    }
    s->m_waveImpedance = m_b[1];
  } else if (m_side == k_popcLeader) {
    // Adopts the follower's adapted impedance before decoding, limited to this side's own bounds.
    SetWaveVariableB2Value(r.m_waveImpedance);
    out->resize(n);
    for (int i = 0; i < n; ++i) {
      // Inverts the follower's v = C x + D f with the sign turned: for b = 2, in = 1 and wave = 2
      // the result is (1 - 2) / 0.5 = -2 for a follower wrench of 2.
      const double wave = integral1 ? m_R[1][i] : m_receivedWave[i];
      (*out)[i] = (m_C[1](i, i) * entry(in, i) - wave) / m_D[1](i, i);
    }
    if (integral1) rebuildReceivedWave(1, n, dt);
    for (int i = 0; i < n; ++i) {
      // Adds the follower's reported input, which the follower subtracts again when it decodes
      // channel 0.
      const double u = m_A[0](i, i) * entry(in, i) + m_B[0](i, i) * r.m_followerInput[i];
      s->m_velocity[i] = 0.0;
      s->m_followerInput[i] = 0.0;
      s->m_wrench[i] = 0.0;
      s->m_wave[i] = waveToSend(0, i, u, integral0, dt);
    }
  }
  return QZV_OK;
}

// Recovers the wave from J + u / lambda. For constant u the gap between m_R and u shrinks by (1 -
// lambda dt) per cycle, 0.95 for a rate of 50 at 1 ms. m_I must advance with the old m_R before
// the new one is formed.
void CWaveVariable::rebuildReceivedWave(int k, int n, double dt) {
  for (int i = 0; i < n; ++i) {
    m_I[k][i] += dt * m_R[k][i];
    m_R[k][i] = m_lambda[k] * (m_receivedWave[i] - m_I[k][i]);
  }
}

// Because the integral holds the whole history, a later record makes up for one that was lost.
// With u = 0.2, rate 50 and dt = 0.001 the first value sent is 0.0002 + 0.004 = 0.0042.
double CWaveVariable::waveToSend(int k, int i, double u, bool integral, double dt) {
  if (!integral) return u;
  m_S[k][i] = u;
  m_J[k][i] += dt * u;
  return m_J[k][i] + u / m_lambda[k];
}

}  // namespace qzv
