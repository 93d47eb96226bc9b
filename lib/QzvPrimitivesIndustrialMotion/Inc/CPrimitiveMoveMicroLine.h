#pragma once
// MoveMicroLine: the controlled point along a dense path of poses read from a
// text file in the folder "cartpath", on the micro-line or the spline
// look-ahead planner. The planner reads the file and prepares its look-ahead
// in its own job; the cycle holds the start pose until the planner is ready,
// then steps it at the speed scale capped by the TCP speed limit of the
// operating mode (or of the reduced safety mode) and commands the flange pose
// with feed-forward. Base of the composed moves.
#include <memory>
#include <string>

#include <Eigen/Geometry>

#include "CPrimitiveMoveLine.h"
#include "LpfButterworth.h"
#include "TrajectoryPlannerBase.h"

namespace qzv {

class CPrimitiveMoveMicroLine : public CPrimitiveMoveLine {
public:
  CPrimitiveMoveMicroLine();
  ~CPrimitiveMoveMicroLine() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt exit(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  virtual QzvSt stepPlanner(bool withWrench, double scale);
  virtual QzvSt updateControl(const QzvStateSet& states, QzvCmdSet* cmds, CTaskPosOri* task, bool flange);
  virtual QzvSt reachedGoalForReal(bool reached, bool* declared);

  /// fileName, equalRadius, the three kinematic constraints, targetTolLevel, preferJntPos.
  [[nodiscard]] QzvSt updateCommonInput();
  /// The TCP speed limits of the operating mode (manual: scaled) and of the reduced safety mode.
  void configureMaxTcpVel(bool manual);
  /// The folder of the path files: the directory of the robot configuration file, then "cartpath".
  std::string cartPathFolder() const;
  virtual bool plannerReady() const { return m_planner && m_planner->isReady(); }
  /// True once the planning of the current entry has failed (the move then never starts).
  virtual bool planFailed() const { return m_planner && m_planner->hasLookAheadFailed(); }

  std::unique_ptr<TrajectoryPlannerBase> m_planner;
  std::string m_fileName;
  std::string m_trajFileName;
  double m_equalRadius = 0.1;
  double m_maxPathJerk = 20.0;
  double m_maxCornerAcc = 2.0;
  double m_maxCornerJerk = 200.0;
  bool m_splineFitted = false;
  double m_maxTcpVel = 0.0;
  double m_reducedTcpVel = 0.0;
  // Planner sample of the current cycle (controlled point in world; velocities linear first).
  Eigen::Vector3d m_samplePos = Eigen::Vector3d::Zero();
  Eigen::Quaterniond m_sampleOri = Eigen::Quaterniond::Identity();
  Vector6d m_sampleVel = Vector6d::Zero();
  Vector6d m_sampleAcc = Vector6d::Zero();
  Vector6d m_sampleWrench = Vector6d::Zero();
  bool m_filterEnabled = false;
  LpfButterworth<Eigen::Vector3d> m_posFilter;  // second order, 10 Hz
  LpfButterworth<Vector6d> m_velFilter;         // second order, 25 Hz
  LpfButterworth<Vector6d> m_accFilter;         // second order, 25 Hz

protected:
  /// The planner's time scale: the TCP speed limit of the operating (or reduced
  /// safety) mode over the programmed speed of the current piece, at most 1,
  /// times the primitive's speed scale. A piece without speed fails.
  QzvSt pathSpeedScale(const QzvStateSet& states, double* scale) const;
  /// Fails the entry when the path file named by the input is missing or leaves its folder.
  QzvSt checkPathFile(const std::string& folder, const std::string& name) const;
  /// The posture task's joint-speed cap following the path speed (null-space task only).
  QzvSt scalePosture(const QzvStateSet& states);
};

/// The file `name` inside `folder`; names that are empty, absolute or contain ".." are refused.
[[nodiscard]] QzvSt fileInFolder(const std::string& folder, const std::string& name, std::string* path);

}  // namespace qzv
