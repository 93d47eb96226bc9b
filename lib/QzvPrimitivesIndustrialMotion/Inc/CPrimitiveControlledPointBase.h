#pragma once
// The controlled point (the TCP or the camera) of a Cartesian move: its pose
// and its transformation to the flange on the controller's model, coordinates
// resolved into world poses, the goal tolerance of the pose task, the
// preferred posture input, and the reference pose handed to the controller.
// The waypoint move family and the Cartesian move base build on it.
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "CTaskPosOri.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

class CPrimitiveControlledPointBase : public CPrimitiveBase {
public:
  CPrimitiveControlledPointBase();
  ~CPrimitiveControlledPointBase() override = default;

  /// The controlled point's pose on the controller's model.
  [[nodiscard]] QzvSt getCurControlledPtPose(QzvFrame& pose) const;
  /// The flange in the controlled point's frame (controlled point * transform = flange).
  [[nodiscard]] QzvSt getFlangeTransformation(QzvFrame& transform) const;
  /// A coordinate of any type but TRAJ as a world pose.
  [[nodiscard]] QzvSt getPoseInWorld(const QzvCoordinate& coord, QzvFrame& pose) const;
  /// Position and orientation tolerance of the reach test of the pose task.
  [[nodiscard]] QzvSt setGoalTolerance(double posTol, double oriTol);
  /// The input "preferJntPos" (deg, seven joints) into m_preferJntPos (rad), without new storage.
  [[nodiscard]] QzvSt updatePreferJntPos();
  /// Hands the primitive's reference pose (m_desiredPose) to the controller.
  [[nodiscard]] QzvSt logCtrlInfo(const QzvStateSet& states, const std::vector<double>& a,
                                  const std::vector<double>& b, const std::vector<double>& c);

  int m_ctrlLinkType = static_cast<int>(SpecialLink::tcp);
  QzvFrame m_flangeTransform;
  Eigen::VectorXd m_preferJntPos;
  double m_trajDuration = std::numeric_limits<double>::max();
  QzvFrame m_startPose;
  QzvFrame m_goalPose;
  /// The reference pose of the controlled point this cycle: the primitive's own,
  /// which its bookkeeping reads (the controller's copy is written, never read back).
  QzvFrame m_desiredPose;
  QzvFrame m_desiredFlangePose;
  bool m_reachedTarget = false;
  const QzvObjPool* m_objPool = nullptr;

protected:
  CTaskPosOri* posOriTask() const;
  /// The resolver of this primitive's coordinates (parameter pool, object pool and the settings below).
  QzvCoordResolver resolver() const;
  /// Text of the refusal of a TRAJ coordinate outside the waypoint list.
  const char* m_trajRefusal = QzvCoordResolver{}.m_trajMessage;
  /// Refuse a VAR coordinate whose variable holds a coordinate of the same reference name.
  bool m_checkVarSelfReference = false;
  QzvFrame m_flangeGoal;  // work area of the reach test
};

}  // namespace qzv
