#pragma once
// Moves every joint for 10 s along a periodic excitation given by five
// Fourier harmonics per joint (velocity amplitudes a1..a5, b1..b5 in rad/s and
// the offset q0 in rad; base frequency 0.1 Hz), the motion used to identify
// the arm's own dynamics. It only commands the motion. The arm must stand at
// the trajectory's start q(0) = q0 - sum(bk / wk) when it starts; "trajParams"
// must hold 11 values per joint.
#include <array>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"

namespace qzv {

class CTaskPosture;

class CPrimitiveCaliRobotDynamics : public CPrimitiveBase {
public:
  static constexpr int k_coeffs = 11;
  static constexpr int k_harmonics = 5;
  static constexpr double k_baseFreq = 0.6283185307179586;  // 2 pi 0.1 Hz, rad/s
  static constexpr double k_duration = 10.0;               // s

  CPrimitiveCaliRobotDynamics();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  virtual QzvSt interpolateTrajectory(Eigen::VectorXd& q, Eigen::VectorXd& dq, Eigen::VectorXd& ddq);

  int m_numDofs = 0;
  std::vector<Eigen::Matrix<double, k_coeffs, 1>> m_trajCoeffs;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  Eigen::VectorXd m_q, m_dq, m_ddq;  // sized at init
};

}  // namespace qzv
