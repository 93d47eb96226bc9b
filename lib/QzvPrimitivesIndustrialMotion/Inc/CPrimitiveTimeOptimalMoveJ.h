#pragma once
// TimeOptimalMoveJ: MoveJ's joint waypoints timed by the time-optimal
// generator under joint velocity, acceleration and torque limits and TCP
// linear and angular speed limits, computed in a background job. Every cycle
// the trajectory sample is the goal of "PostureControl". Base of MoveIK.
#include <atomic>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"
#include "TimeOptimalTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveTimeOptimalMoveJ : public CPrimitiveBase {
public:
  CPrimitiveTimeOptimalMoveJ();
  ~CPrimitiveTimeOptimalMoveJ() override;

  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  [[nodiscard]] QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  [[nodiscard]] QzvSt initPostureTask(const Eigen::VectorXd& q0);
  void scaleMaxVel(OperationMode mode);
  /// Body of the background job: limits, constraints and the time-optimal trajectory.
  [[nodiscard]] QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds);

  CTaskPosture* postureTask() const;
  bool trajGenerated() const { return m_trajGenerated.load(std::memory_order_acquire); }

  std::vector<Eigen::VectorXd> m_viaPoints;  // deg
  Eigen::VectorXd m_target;                  // deg
  bool m_relative = false;
  std::vector<Eigen::VectorXd> m_jntWaypoints;  // rad, start first
  int m_gridNum = 100;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;
  double m_maxVInput = 0.0;  // "maxV", m/s
  double m_maxLinVel = 0.0, m_maxAngVel = 0.0;
  bool m_reached = false;
  unsigned m_inTolCount = 0;
  Eigen::VectorXd m_desPos, m_desVel, m_desAcc, m_zero;
  Eigen::Index m_dofs = 0;
  int m_tolLevel = 1;
  std::atomic<bool> m_trajGenerated{false};
  double m_trajDuration = 0.0;
  std::unique_ptr<QzvDynamicsBase> m_model;
  TimeOptimalTrajectoryGenerator m_traj;
  Eigen::Matrix<double, 6, 6> m_linSelect, m_angSelect;
  Eigen::Matrix<double, 6, 1> m_tcpTwist = Eigen::Matrix<double, 6, 1>::Zero();
  int m_tcpLinkId = -1;
  Eigen::VectorXd m_lowerLimitDeg, m_upperLimitDeg;
  QzvStateSet m_jobStates;
  PtBackgroundJob m_job;

protected:
  [[nodiscard]] QzvSt queueJob(const QzvStateSet& states, QzvCmdSet* cmds, const char* name,
                               std::function<QzvSt(const QzvStateSet&, QzvCmdSet*)> body);
  bool m_checkLimits = true;
};

}  // namespace qzv
