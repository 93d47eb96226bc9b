#pragma once
// MovePTP: the TCP to a Cartesian target (and optional Cartesian via-points),
// each resolved into a world pose and turned into joint positions by inverse
// kinematics, then run as one MoveJ trajectory. Coordinates, inverse
// kinematics and trajectory are prepared in a background job on a model of
// its own; the cycle is MoveJ's.
#include <memory>
#include <vector>

#include "CPrimitiveCartesianTargetJointMove.h"
#include "CPrimitiveMoveJ.h"

namespace qzv {

class CPrimitiveMovePTP : public CPrimitiveCartesianTargetJointMove<CPrimitiveMoveJ> {
public:
  CPrimitiveMovePTP();
  ~CPrimitiveMovePTP() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Body of the background job; a derived move replaces it.
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);

  /// Full-pose Levenberg-Marquardt inverse kinematics on the job's model.
  [[nodiscard]] QzvSt solveIK(const QzvFrame& pose, const Eigen::VectorXd& seed, Eigen::VectorXd& q) const;

  std::unique_ptr<QzvDynamicsBase> m_ikModel;  // the job's own model
};

}  // namespace qzv
