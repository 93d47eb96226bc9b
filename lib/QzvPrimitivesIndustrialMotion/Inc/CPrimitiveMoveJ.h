#pragma once
// MoveJ: all joints from where they are at entry through optional joint
// via-points to a joint target along one multi-joint LSPB trajectory, built
// in a background job together with the velocity scale that keeps the TCP
// within the Cartesian speed limits of the operating mode. Every cycle the
// trajectory sample is the goal of the "PostureControl" task. Base of Home
// and MovePTP.
#include <atomic>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveJointMoveBase.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveMoveJ : public CPrimitiveJointMoveBase {
public:
  CPrimitiveMoveJ();
  ~CPrimitiveMoveJ() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Body of the background job: mode limits, trajectory, velocity and reduced-mode scales.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);
  [[nodiscard]] QzvSt scaleMaxJntVelocity(OperationMode mode);

  Eigen::VectorXd m_maxV, m_maxA, m_maxJ;
  double m_maxJerk = 100.0;  // rad/s^3
  LSPBTrajectoryGenerator m_traj;
  double m_reducedScale = 1.0;
  double m_velScale = 1.0;
  double m_trajEndTime = 0.0;

protected:
  std::atomic<bool> m_trajReady{false};  // set by the job once the trajectory may be sampled
  /// Limits of the seven joints: the speeds (deg/s, each capped at its joint's own
  /// maximum), the accelerations (deg/s^2) and m_maxJerk, in m_maxV, m_maxA and m_maxJ.
  void setJointLimits(const ParamVector7d& maxVelDeg, const ParamVector7d& maxAccDeg);
  void resetJointMove() override;
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  std::vector<ParamVector7d> m_viasIn;  // the via-point input as read
};

}  // namespace qzv
