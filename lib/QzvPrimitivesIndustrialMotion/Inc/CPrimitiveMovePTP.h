#pragma once
// MovePTP: the TCP to a Cartesian target (and optional Cartesian via-points),
// each resolved into a world pose and turned into joint positions by inverse
// kinematics, then run as one MoveJ trajectory. Coordinates, inverse
// kinematics and trajectory are prepared in a background job on a model of
// its own; the cycle is MoveJ's.
#include <memory>
#include <vector>

#include "CPrimitiveMoveJ.h"
#include "QzvCoordinate.h"
#include "QzvObjPool.h"

namespace qzv {

class CPrimitiveMovePTP : public CPrimitiveMoveJ {
public:
  CPrimitiveMovePTP();
  ~CPrimitiveMovePTP() override;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  /// Body of the background job; a derived move replaces it.
  virtual QzvSt configureTrajectoryGeneration(const QzvStateSet& states, QzvCmdSet* cmds);

  [[nodiscard]] QzvSt setUpWaypoints(const QzvStateSet& states);
  [[nodiscard]] QzvSt getWaypointPoseInWorld(std::size_t index, const QzvCoordinate& coord, QzvFrame& pose) const;
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const;
  /// Full-pose Levenberg-Marquardt inverse kinematics on the job's model.
  [[nodiscard]] QzvSt solveIK(const QzvFrame& pose, const Eigen::VectorXd& seed, Eigen::VectorXd& q) const;

  QzvCoordinate m_targetCoord;
  std::vector<QzvCoordinate> m_viaCoords;
  std::vector<QzvCoordinate> m_coords;  // start, via-points, target
  Eigen::VectorXd m_preferJntPos;
  std::vector<QzvFrame> m_waypointsWrd;
  const QzvObjPool* m_objPool = nullptr;
  QzvFrame m_startTcpPose;          // the controller model's TCP pose at entry
  Eigen::VectorXd m_startJntPos;    // measured at entry
  std::unique_ptr<QzvDynamicsBase> m_ikModel;  // the job's own model

protected:
  QzvCoordResolver resolver() const;
};

}  // namespace qzv
