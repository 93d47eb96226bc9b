#pragma once
// MoveHybrid: the TCP through waypoints to a target like Move while the
// unified motion/force task presses with a wrench on the "forceAxis" axes; the
// wrench switches at every waypoint passed. The trajectory clock runs at the
// speed scale (capped in the reduced safety mode), so the stop primitive's
// deceleration and the speed caps act on it. SetHybridPath replays a taught
// path file of poses and wrenches the same way.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveMoveBase.h"
#include "CTaskUnifiedMotionForce.h"
#include "SimpleCartesianTrajectoryWrapper.h"

namespace qzv {

class CPrimitiveMoveHybrid : public CPrimitiveMoveBase {
public:
  CPrimitiveMoveHybrid();
  ~CPrimitiveMoveHybrid() override;

  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;

  std::unique_ptr<CartesianPoseMomentWrapper> m_traj;
  CTaskUnifiedMotionForce* m_unifiedTask = nullptr;
  double m_maxLinAcc = 4.0;
  double m_maxAngAcc = 8.0;
  double m_blendDeviation = 0.0;
  double m_trajStartTime = 0.0;
  Vector6d m_forceAxis = Vector6d::Zero();
  std::vector<Vector6d> m_wrenches;
  Vector6d m_goalWrench = Vector6d::Zero();
  Vector6d m_sampledWrench = Vector6d::Zero();
  Vector6d m_currentWrench = Vector6d::Zero();
  double m_wrenchScale = 1.0;
  double m_frictionViscousCoeff = 0.0;
  /// Trajectory time: advances by the cycle time times the (capped) speed scale.
  double m_sampleTime = 0.0;
  Eigen::VectorXd m_linVel = Eigen::VectorXd::Zero(3);

  bool trajComplete() const { return m_trajComplete.load(std::memory_order_acquire); }

protected:
  std::atomic<bool> m_trajComplete{false};
};

class CPrimitiveSetHybridPath : public CPrimitiveMoveHybrid {
public:
  CPrimitiveSetHybridPath();
  ~CPrimitiveSetHybridPath() override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;
  [[nodiscard]] QzvSt loadHybridPath(const std::string& folder, const std::string& fileName,
                                     std::vector<QzvFrame>* poses, std::vector<Vector6d>* wrenches) const;

  std::string m_pathFile;
};

}  // namespace qzv
