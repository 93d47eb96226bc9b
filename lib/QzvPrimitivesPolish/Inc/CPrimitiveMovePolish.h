#pragma once
// MovePolish: a polishing path from a trajectory pattern file, prepared when
// the plan preloads its primitives (not in the cycle): spline runs are smoothed
// by the polishing path wrapper, then two pose-and-moment trajectories are
// generated, one at the waypoint speeds and one with every speed capped at
// half the manual-mode TCP speed limit (run in the manual states). Each cycle
// samples the active trajectory and commands the unified motion/force task
// with the sampled wrench times "forceAxis". Every file waypoint, the first
// included, is resolved in its own reference frame; a blend zone "Z<mm>" gives
// its radius, "ZFine" none; file names stay inside the trajectory folder.
//
// MovePolishCOP presses through the centre-of-pressure admittance task
// "COPAdmitControl" instead ("copAxis", "goalCop").
#include <memory>
#include <string>
#include <vector>

#include "CPrimitiveMoveHybrid.h"
#include "CTaskCOPAdmit.h"
#include "QzvNameTables.h"

namespace qzv {

class CPrimitiveMovePolish : public CPrimitiveMoveHybrid {
public:
  CPrimitiveMovePolish();
  ~CPrimitiveMovePolish() override;

  QzvSt preloadTraj() override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt configureWaypoints(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajGenerator(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt preProcessTrajectoryGeneratorState(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds) override;

  [[nodiscard]] QzvSt parsePolishTrajectoryFile();
  [[nodiscard]] QzvSt computeWaypoints();
  [[nodiscard]] QzvSt generateTrajectory();
  /// Blend radius (m) of a zone text: "Z<mm>" or "ZFine" (no blending).
  [[nodiscard]] static QzvSt blendRadius(const std::string& zone, double* radius);
  bool trajectoriesReady() const { return m_trajNormal != nullptr && m_trajReduced != nullptr; }

  std::string m_fileName;
  double m_forceScale = 1.0;
  double m_velocityScaleIn = 1.0;
  bool m_reverseTrajectory = false;
  QzvCoordinate m_trajectoryOffset;
  int m_stepMode = 0;
  std::vector<QzvCoordinate> m_coords;
  std::vector<PathProfile> m_pathProfiles;
  std::vector<double> m_speeds;
  std::vector<double> m_accs;
  std::vector<double> m_blendRadii;
  std::unique_ptr<CartesianPoseMomentWrapper> m_trajNormal;
  std::unique_ptr<CartesianPoseMomentWrapper> m_trajReduced;
  CartesianPoseMomentWrapper* m_activeTraj = nullptr;
  Vector6d m_commandedWrench = Vector6d::Zero();
};

class CPrimitiveMovePolishCOP : public CPrimitiveMovePolish {
public:
  CPrimitiveMovePolishCOP();
  ~CPrimitiveMovePolishCOP() override;

  QzvSt updateInputParams() override;
  QzvSt configureControlTasks(const QzvStateSet& states, QzvCmdSet* cmds) override;

  CTaskUnifiedMotionForce::Vector6i m_copAxis = CTaskUnifiedMotionForce::Vector6i::Zero();
  Eigen::Vector3d m_goalCop = Eigen::Vector3d::Zero();
  CTaskCOPAdmit* m_copTask = nullptr;
};

}  // namespace qzv
