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

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "LSPBTrajectoryGenerator.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveMoveJ : public CPrimitiveBase {
public:
  CPrimitiveMoveJ();
  ~CPrimitiveMoveJ() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  /// Start position (measured) followed by the via-points and the target, rad.
  [[nodiscard]] QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  /// The posture task holds q0; reach tolerance from the tolerance level.
  [[nodiscard]] QzvSt initPostureTask(const Eigen::VectorXd& q0);
  /// Body of the background job: mode limits, trajectory, velocity and reduced-mode scales.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);
  [[nodiscard]] QzvSt scaleMaxJntVelocity(OperationMode mode);

  CTaskPosture* postureTask() const;
  bool trajGenerated() const { return m_trajGenerated.load(std::memory_order_acquire); }

  // Inputs as read (degrees).
  Eigen::VectorXd m_target;
  std::vector<Eigen::VectorXd> m_viaPoints;
  bool m_relative = false;
  int m_tolLevel = 1;
  // Joint waypoints, rad: start first, target last.
  std::vector<Eigen::VectorXd> m_jntWaypoints;
  Eigen::VectorXd m_maxV, m_maxA, m_maxJ;
  Eigen::VectorXd m_lowerLimitDeg, m_upperLimitDeg;
  double m_maxJerk = 100.0;  // rad/s^3
  bool m_reached = false;
  unsigned m_inTolCount = 0;
  LSPBTrajectoryGenerator m_traj;
  Eigen::VectorXd m_desPos, m_desVel, m_desAcc;
  Eigen::Index m_dofs = 0;
  double m_reducedScale = 1.0;
  double m_velScale = 1.0;
  std::atomic<bool> m_trajGenerated{false};
  std::atomic<bool> m_trajReady{false};
  double m_trajEndTime = 0.0;
  Eigen::Matrix<double, 6, 1> m_tcpTwist = Eigen::Matrix<double, 6, 1>::Zero();
  /// The state set the job was queued with (the records it points to outlive the primitive's run).
  QzvStateSet m_jobStates;
  PtBackgroundJob m_job;

protected:
  /// Checks the joint waypoints (deg after conversion) against the limits; used after relative targets are summed.
  [[nodiscard]] QzvSt checkWaypointLimits() const;
  /// Queues `configureTrajGenerator` (or a derived body) under the given job name.
  [[nodiscard]] QzvSt queueJob(const QzvStateSet& states, QzvCmdSet* cmds, const char* name,
                               std::function<QzvSt(const QzvStateSet&, QzvCmdSet*)> body);
  bool m_checkLimits = true;
};

}  // namespace qzv
