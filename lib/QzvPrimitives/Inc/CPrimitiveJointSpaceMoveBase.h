#pragma once
// The base of the joint-space path moves: all joints from where they are at
// entry through a list of joint waypoints along one time-optimal joint
// trajectory (straight joint-space segments with blends), built in a
// background job; in manual operation the joint speeds are rescaled to the
// manual TCP speed limit. Every cycle the sample is the goal of
// "PostureControl" and the controller's commanded joint state.
#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvPtMotionCommon.h"
#include "SimpleTrajectoryGenerator.h"

namespace qzv {

class CPrimitiveJointSpaceMoveBase : public CPrimitiveBase {
public:
  static constexpr int k_targetPosTolLevelLowerBound = 1;
  static constexpr int k_targetPosTolLevelUpperBound = 10;
  /// Longest per-joint list input ("maxJntVel", "maxJntAcc", a joint target)
  /// read; its storage is made at init. A list must still hold one entry per joint.
  static constexpr std::size_t k_maxJointListLength = 16;

  CPrimitiveJointSpaceMoveBase();
  ~CPrimitiveJointSpaceMoveBase() override;

  /// The base's init, then the storage an entry fills, sized for the robot's joints.
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;

  virtual QzvSt resetTrajectoryGenerator();
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);
  virtual bool checkTrajectoryGenerated() const;
  virtual QzvSt manualModeSetup(const QzvStateSet& states);
  virtual QzvSt capJointVelocityFromCartConstraints(const QzvStateSet& states, double scale, double vLimit);

  [[nodiscard]] QzvSt loadWaypoints(const QzvStateSet& states, std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt generateInitialTrajectory(const std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt generateTrajectory(const std::vector<Eigen::VectorXd>& list);
  [[nodiscard]] QzvSt initPostureTask(const Eigen::VectorXd& q0);
  [[nodiscard]] QzvSt setControlParams(const Eigen::VectorXd& kp, const Eigen::VectorXd& kv, const Eigen::VectorXd& ki);
  [[nodiscard]] QzvSt getControlParams(Eigen::VectorXd& kp, Eigen::VectorXd& kv, Eigen::VectorXd& ki) const;

  CTaskPosture* postureTask() const;
  /// Duration of the final trajectory (0 without motion).
  double trajDuration() const;

  std::vector<Eigen::VectorXd> m_waypoints;
  bool m_relative = false;
  Eigen::VectorXd m_maxJntVel, m_maxJntAcc;
  std::unique_ptr<SimpleTrajectoryGenerator> m_initialTraj;
  std::unique_ptr<SimpleTrajectoryGenerator> m_finalTraj;
  CTaskPosture* m_postureTask = nullptr;
  double m_trajStartTime = 0.0;
  bool m_reached = false;
  int m_waypointIndex = 0;
  int m_inTolCount = 0;
  Eigen::VectorXd m_startPos;
  double m_closestDistance = std::numeric_limits<double>::max();
  int m_targetPosTolLevel = 1;
  Eigen::VectorXd m_desPos, m_desVel, m_desAcc;
  Eigen::VectorXd m_lowerLimitDeg, m_upperLimitDeg;

protected:
  /// Sizes what an entry and its cycles fill (joint vectors, input lists), so that they allocate nothing.
  void reserveEntryStorage(Eigen::Index dofs) override;
  /// Reads a list input into `out` without growing it: a list of more than
  /// `maxCount` entries is refused before anything is copied, so a list whose
  /// storage holds `maxCount` entries is read without allocating.
  template <class T>
  [[nodiscard]] QzvSt readBoundedInput(std::string_view name, std::size_t maxCount, std::vector<T>* out) const {
    for (const ParamBase* p : m_inputParams.params()) {
      if (p->m_name != name) continue;
      const int count = p->getArraySize();
      if (count > 0 && static_cast<std::size_t>(count) > maxCount)
        return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] holds {:d} entries, at most {:d} are accepted", name, count,
                          maxCount);
      if (p->getData(out) != QZV_OK) return _QZV_ERROR(QZV_FAULT, "failed to get data for parameter [{:s}]", name);
      return QZV_OK;
    }
    return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
  }
  /// The inputs "relativeToStart" and "targetTolLevel" (1 to 10) into m_relative and m_targetPosTolLevel.
  [[nodiscard]] QzvSt readRelativeAndTolLevel();
  /// The cycle's joint sample as the controller's commanded joint state, the
  /// model's TCP pose as its desired TCP pose.
  void commandJointState(const Eigen::VectorXd& pos, const Eigen::VectorXd& vel, const Eigen::VectorXd& acc);
  /// Generated, and with no motion at all (every waypoint at the start).
  std::atomic<bool> m_trajGenerated{false};
  bool m_noMotion = false;
  QzvStateSet m_jobStates;
  double m_jobSpeedScale = 1.0;  // the speed scale at entry, for the job
  PtBackgroundJob m_job;
  /// "maxJntVel" and "maxJntAcc" as read (deg/s, deg/s^2), storage made at init.
  std::vector<double> m_maxJntVelIn, m_maxJntAccIn;

private:
  [[nodiscard]] QzvSt buildGenerator(const std::vector<Eigen::VectorXd>& list,
                                     std::unique_ptr<SimpleTrajectoryGenerator>* out) const;
};

}  // namespace qzv
