#pragma once
// TimeOptimalMoveJ: MoveJ's joint waypoints timed by the time-optimal
// generator under joint velocity, acceleration and torque limits and TCP
// linear and angular speed limits, computed in a background job. Every cycle
// the trajectory sample is the goal of "PostureControl". Base of MoveIK.
#include <atomic>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveJointMoveBase.h"
#include "QzvPtMotionCommon.h"
#include "TimeOptimalTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveTimeOptimalMoveJ : public CPrimitiveJointMoveBase {
public:
  CPrimitiveTimeOptimalMoveJ();
  ~CPrimitiveTimeOptimalMoveJ() override;

  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  void scaleMaxVel(OperationMode mode);
  /// Body of the background job: limits, constraints and the time-optimal trajectory.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);

  int m_gridNum = 100;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;
  double m_maxVInput = 0.0;  // "maxV", m/s
  double m_maxLinVel = 0.0, m_maxAngVel = 0.0;
  Eigen::VectorXd m_zero;
  double m_trajDuration = 0.0;
  std::unique_ptr<QzvDynamicsBase> m_model;
  TimeOptimalTrajectoryGenerator m_traj;
  Eigen::Matrix<double, 6, 6> m_linSelect, m_angSelect;
  int m_tcpLinkId = -1;

protected:
  void resetJointMove() override;
};

}  // namespace qzv
