#pragma once
// The base of the waypoint move family: target and intermediate waypoints as
// coordinates, resolved into world poses of the controlled point in a
// background job that also builds the derived class's trajectory; the
// manual-mode speed cap, the waypoint tracking ("waypointIndex") and the
// arrival test ("reachedTarget").
#include <atomic>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

inline constexpr double k_defaultMaxAngularVel = 3.0;

class CPrimitiveMoveBase : public CPrimitiveBase {
public:
  CPrimitiveMoveBase() = default;
  ~CPrimitiveMoveBase() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) = 0;
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual QzvSt manualModeSetup(const QzvStateSet& states);

  [[nodiscard]] QzvSt getCurControlledPtPose(QzvFrame& pose) const;
  [[nodiscard]] QzvSt getFlangeTransformation(QzvFrame& transform) const;
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const;
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const;
  [[nodiscard]] QzvSt setGoalTolerance(double posTol, double oriTol);
  [[nodiscard]] QzvSt updatePreferJntPos();
  QzvSt logCtrlInfo(const QzvStateSet& states, const std::vector<double>& a, const std::vector<double>& b,
                    const std::vector<double>& c);
  /// The set-up job has finished (the derived trajectory is complete).
  bool setUpDone() const { return m_setUpDone.load(std::memory_order_acquire); }

  int m_ctrlLinkType = static_cast<int>(SpecialLink::tcp);
  QzvFrame m_flangeTransform;
  Eigen::VectorXd m_preferJntPos;
  double m_maxLinVel = 1.0;
  double m_maxAngVel = k_defaultMaxAngularVel;
  double m_trajDuration = std::numeric_limits<double>::max();
  std::vector<QzvFrame> m_waypointsWrd;
  std::vector<QzvCoordinate> m_waypoints;
  QzvCoordinate m_target;
  bool m_reachedTarget = false;
  QzvFrame m_startPose;
  QzvFrame m_goalPose;
  QzvFrame m_desiredPose;
  QzvFrame m_desiredFlangePose;
  int m_waypointIndex = 0;
  int m_reachedCount = 0;
  const QzvObjPool* m_objPool = nullptr;
  double m_closestDistance = std::numeric_limits<double>::max();
  int m_targetPosTolLevel = 1;

protected:
  CTaskPosOri* posOriTask() const;
  std::atomic<bool> m_setUpDone{false};
  QzvStateSet m_jobStates;
  PtBackgroundJob m_job;
  QzvFrame m_entryPose;  // the controlled point at entry, taken on the control thread
  QzvFrame m_flangeGoal;

private:
  QzvCoordResolver resolver() const;
};

}  // namespace qzv
