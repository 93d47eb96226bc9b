#pragma once
// Move: the TCP through the waypoints to the target along a blended Cartesian
// path timed under linear and angular speed and acceleration limits, while
// the posture goal blends from the entry joint positions to a preferred
// posture. MoveNoRedundancy holds one joint at its entry position as well.
#include <atomic>
#include <memory>

#include "CPrimitiveMoveBase.h"
#include "SimpleCartesianTrajectoryWrapper.h"

namespace qzv {

inline constexpr double k_defaultMaxAngularAcc = 8.0;

class CPrimitiveMove : public CPrimitiveMoveBase {
public:
  CPrimitiveMove();
  ~CPrimitiveMove() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  double m_maxLinAcc = 4.0;
  double m_maxAngAcc = k_defaultMaxAngularAcc;
  double m_blendDeviation = 0.0;
  double m_trajStartTime = 0.0;
  std::unique_ptr<SimpleCartesianTrajectoryWrapper> m_traj;
  bool m_blendingStarted = false;
  Eigen::VectorXd m_linVel, m_linAcc;  // samples of the current cycle

protected:
  /// The trajectory is complete and may be sampled (set last by the job, cleared at entry).
  std::atomic<bool> m_trajComplete{false};
};

class CPrimitiveMoveNoRedundancy : public CPrimitiveMove {
public:
  CPrimitiveMoveNoRedundancy();
  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;

  int m_fixedJoint = 3;
};

}  // namespace qzv
