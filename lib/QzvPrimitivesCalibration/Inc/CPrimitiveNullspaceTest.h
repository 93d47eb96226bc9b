#pragma once
// Null-space test: one joint of the redundant arm moves to a goal angle along
// a time-optimal joint trajectory while the Cartesian pose task keeps the
// flange where it was (or, with "freeTcp", lets it follow), so the other
// joints compensate in the null space. "reachedTarget" follows the joint
// (within 0.5 degrees); the wrist force/torque sensor, when installed, is
// watched against force and moment limits; a joint that stopped short 20 s
// after its trajectory ended fails the test. A joint index outside the arm
// disables the test. Registered as "nullspaceTest". execute allocates nothing.
#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "CPrimitiveReady.h"
#include "QzvFrame.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveNullspaceTest : public CPrimitiveReady {
public:
  static constexpr double k_jntVelDeadband = 0.00034906585039886593;  // rad/s (0.02 deg/s)
  static constexpr double k_reachTolerance = 0.008726646259971648;    // rad (0.5 deg)

  CPrimitiveNullspaceTest();

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  std::int32_t m_nullJntIdx = -1;
  double m_goalAngle = 0.0, m_maxVel = 0.0, m_maxAcc = 0.0;
  std::unique_ptr<SimpleTrajectoryGenerator> m_traj;
  bool m_freeTcp = false;
  bool m_reachedTarget = false;
  double m_startTime = 0.0;
  QzvFrame m_entryTcp, m_flangeGoalFrame, m_curTcp;
  double m_maxForceXY = 0.0, m_maxForceZ = 0.0, m_maxMomentXY = 0.0, m_maxMomentZ = 0.0;
  Eigen::VectorXd m_goalPos, m_goalVel, m_goalAcc, m_trajPos, m_trajVel, m_trajAcc;
};

}  // namespace qzv
