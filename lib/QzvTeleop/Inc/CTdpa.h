#pragma once
// Time-domain passivity block (type 1): passes the remote value through like
// the direct block, keeps a running balance of the energy that entered the
// link at the remote port and left it at the local port, and when the balance
// turns negative adds just enough damping on the local port vector to
// dissipate the deficit in this cycle, bounded by a maximum damping. Options:
// a first-order filter on the received wrench and, on the follower, a drift
// compensation that feeds back the velocity the damping took away.
#include "CPOPCBase.h"

namespace qzv {

class CTdpa : public CPOPCBase {
public:
  // Sizes the vectors; keeps the energy balance and the damping.
  [[nodiscard]] QzvSt init(const CPOPCData& data) override;
  [[nodiscard]] QzvSt step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out,
                           const CNetworkVariable& received, CNetworkVariable* send,
                           const CPOPCParam& param) override;

  Eigen::VectorXd m_input;         // v
  Eigen::VectorXd m_passiveValue;  // x
  Eigen::VectorXd m_output;        // z
  double m_energy = 0.0;           // E, J
  Eigen::MatrixXd m_weighting;     // M (a side input that is not dof x dof counts as zero)
  double m_remotePower = 0.0;
  double m_damping = 0.0;          // alpha of the last cycle
  double m_maxDamping = 0.0;
  bool m_driftCompEnable = false;
  Eigen::VectorXd m_drift;         // d
  Eigen::MatrixXd m_driftGain;     // K
  double m_forceFilterCutoff = 0.0;
  bool m_forceFilterEnable = false;
  Eigen::VectorXd m_receivedWrench;  // y

  // Below this norm of v no damping is computed (the quadratic form vanishes).
  static constexpr double k_minPortNorm = 1e-10;
};

}  // namespace qzv
