#pragma once
// Wave-variable block (type 4, and type 3 as a variant). Each side sends a wave
// value that combines its velocity and wrench through a wave impedance b; two
// channels: 0 from leader to follower, 1 from follower to leader. In integral
// form a channel sends the integral of its wave (J + S / lambda) and the
// receiver rebuilds the wave with a tracking filter of rate lambda, so no
// position drift builds up. The follower adapts channel 1's impedance to the
// size of its wrench and sends it along; the leader adopts it.
//
// The gain matrices are diagonal (the block never writes off-diagonal
// entries), so the products and inverses are taken entry by entry.
// Impedance bounds must be positive.
#include "CPOPCBase.h"

namespace qzv {

class CWaveVariable : public CPOPCBase {
public:
  [[nodiscard]] QzvSt init(const CPOPCData& data) override;
  [[nodiscard]] QzvSt step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out,
                           const CNetworkVariable& received, CNetworkVariable* send,
                           const CPOPCParam& param) override;

  // Channel 0 (leader to follower) and channel 1 impedance, bounded to the channel's range.
  void SetWaveVariableB1Value(double b);
  void SetWaveVariableB2Value(double b);
  void ModifyWaveVariableB1Value(double change) { SetWaveVariableB1Value(m_b[0] + change); }
  void ModifyWaveVariableB2Value(double change) { SetWaveVariableB2Value(m_b[1] + change); }

  Eigen::MatrixXd m_A[2];  // velocity gain, sqrt(b / 2)
  Eigen::MatrixXd m_B[2];  // wrench gain, 1 / sqrt(2 b)
  Eigen::MatrixXd m_C[2];  // return velocity gain (= A)
  Eigen::MatrixXd m_D[2];  // return wrench gain (= B)
  Eigen::VectorXd m_I[2];  // tracking estimate of the received integral
  Eigen::VectorXd m_R[2];  // wave rebuilt from the received integral
  Eigen::VectorXd m_receivedWave;  // w
  Eigen::VectorXd m_J[2];  // integral of the wave sent
  Eigen::VectorXd m_S[2];  // wave sent before the integral form
  bool m_filterEnable = false;
  double m_lambda[2] = {1.0, 1.0};
  double m_filterCutoff = 0.0;
  double m_b[2] = {1.0, 1.0};
  double m_bMax[2] = {1.0, 1.0};
  double m_bMin[2] = {1.0, 1.0};
  double m_adaptiveTimeThreshold = 0.0;
  double m_adaptiveForceThreshold = 0.0;
  double m_adaptiveStep = 0.0;
  double m_adaptiveTimer = 0.0;

private:
  void setImpedance(int k, double b);
  // Integral form of channel k on receipt: the tracking estimate follows the
  // rebuilt wave, and the wave is rebuilt from the received waves.
  void rebuildReceivedWave(int k, int n, double dt);
  // The wave of channel k's entry i to send: u itself, or in the integral form
  // the integral of u so far plus u / lambda.
  double waveToSend(int k, int i, double u, bool integral, double dt);
};

}  // namespace qzv
