#pragma once
// Network blocks of a teleoperation link. Each side (leader or follower) runs
// one block per control cycle: it takes the local port vector (the leader's
// velocity or the follower's wrench) and the record last received from the
// other side, and produces the local command (the wrench to render or the
// velocity to track) and the record to send. The direct block passes values
// through (optionally low-pass filtered); the time-domain passivity and the
// wave-variable blocks keep the delayed link passive.
//
// Side codes: 0 follower, 1 leader. Type codes: 0 direct, 1 time-domain
// passivity, 3 wave variables with both wave integrals transmitted, 4 wave
// variables with the leader-to-follower integral only. Blocks handle at most 6
// axes (the exchanged record carries six entries per vector).
#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

using PopcVector6d = Eigen::Matrix<double, 6, 1>;
// Small vectors of at most six entries on the stack (no allocation in the cycle).
using PopcSmallVector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 6, 1>;

inline constexpr int k_popcFollower = 0;
inline constexpr int k_popcLeader = 1;
inline constexpr int k_popcMaxDof = 6;

// Configuration of a network block; each block reads only its own fields.
struct CPOPCData {
  virtual ~CPOPCData() = default;
  int m_dof = 6;
  int m_type = 0;
  int m_side = 0;
  double m_directFilterCutoff = 0.0;  // rad/s
  bool m_directFilterEnable = false;
  double m_maxDamping = 0.0;
  bool m_driftCompEnable = false;
  double m_driftCompGain = 0.0;
  double m_forceFilterCutoff = 0.0;  // rad/s
  bool m_forceFilterEnable = false;
  double m_waveImpedance0 = 1.0;  // channel 0, leader to follower
  double m_waveImpedance1 = 1.0;  // channel 1, follower to leader
  double m_maxWaveImpedance[2] = {1.0, 1.0};
  double m_minWaveImpedance[2] = {1.0, 1.0};
  double m_waveFilterCutoff = 0.0;  // rad/s
  double m_integralRate[2] = {1.0, 1.0};  // 1/s
  bool m_waveFilterEnable = false;
  double m_adaptiveTimeThreshold = 0.0;   // s
  double m_adaptiveForceThreshold = 0.0;
  double m_adaptiveStep = 0.0;
};

// Per-cycle side input.
struct CPOPCParam {
  virtual ~CPOPCParam() = default;
  Eigen::MatrixXd m_leaderWeightingMatrix;
  Eigen::MatrixXd m_followerWeightingMatrix;
  Eigen::VectorXd m_followerWrench;  // reported by the follower; missing entries count as 0
};

// Record exchanged with the other side every cycle.
struct CNetworkVariable {
  PopcVector6d m_wave = PopcVector6d::Zero();
  double m_waveImpedance = 0.0;
  PopcVector6d m_velocity = PopcVector6d::Zero();
  PopcVector6d m_followerInput = PopcVector6d::Zero();
  PopcVector6d m_wrench = PopcVector6d::Zero();
  double m_power = 0.0;  // W, never negative
};

class CPOPCBase {
public:
  virtual ~CPOPCBase() = default;
  // Copies dof, side and type; a dof outside 1 to 6 is refused.
  [[nodiscard]] virtual QzvSt init(const CPOPCData& data);
  [[nodiscard]] virtual QzvSt step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out,
                                   const CNetworkVariable& received, CNetworkVariable* send,
                                   const CPOPCParam& param);

  int m_dof = 0;
  int m_side = 0;
  int m_type = 0;

protected:
  // Entry i of v, 0 beyond its end.
  static double entry(const Eigen::VectorXd& v, int i) { return i < v.size() ? v[i] : 0.0; }
};

// Direct block: passes the remote value through, optionally filtered.
class CDirect : public CPOPCBase {
public:
  [[nodiscard]] QzvSt init(const CPOPCData& data) override;
  [[nodiscard]] QzvSt step(double dt, const Eigen::VectorXd& in, Eigen::VectorXd* out,
                           const CNetworkVariable& received, CNetworkVariable* send,
                           const CPOPCParam& param) override;

  Eigen::VectorXd m_unfilteredCmd;
  Eigen::VectorXd m_filteredCmd;
  double m_filterCutoff = 0.0;
  bool m_filterEnable = false;
};

}  // namespace qzv
