#pragma once
// Hybrid position/force task: the six axes of a task frame on the control link
// are split into motion-controlled and force-controlled axes. Motion axes track
// the goal pose with a capped PI part plus inertia-weighted damping and
// acceleration feed-forward; force axes regulate the external wrench to a
// desired wrench with a PI law, velocity damping and a feed-forward.
#include <Eigen/Core>

#include "CTaskPosOri.h"
#include "QzvSpatialTransform.h"

namespace qzv {

class CTaskHybridCtrl : public CTaskPosOri {
public:
  CTaskHybridCtrl();
  ~CTaskHybridCtrl() override = default;

  /// The pose-task set-up, the force gains (a vector without six values gives
  /// zero gains) and the defaults; refuses "kp" or "kv" without six values.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  /// Cap of the motion output's proportional-plus-integral part on one axis; a
  /// value above the axis's bound or not above 0 gives the bound.
  void setMaxMotionCtrlForce(double force, int dirIndex);

  Eigen::VectorXd m_forceKp;
  Eigen::VectorXd m_forceKv;
  Eigen::VectorXd m_forceKi;
  double m_forceFeedforwardRatio = 1.0;
  Vector6d m_forceSelection = Vector6d::Zero();
  Vector6d m_desiredWrench = Vector6d::Zero();
  bool m_inContact = false;
  double m_contactForceThreshold = 3.0;
  Vector6d m_integralWrench = Vector6d::Zero();
  Vector6d m_maxMotionCtrlForce = Vector6d::Zero();
  bool m_forceReached = false;
  Vector6d m_forceErrorTolerance = Vector6d::Constant(0.3);
  QzvFrame m_taskFrame;
  QzvFrame m_taskFramePose;
  QzvSpatialTransform m_pluckerTcpToTask;
  QzvSpatialTransform m_pluckerTaskToLink;
  bool m_pluckerReady = false;

private:
  QzvSt initPluckerTrans();
  QzvSt updateTaskKinematcs(const QzvSensorData& sensor);
  QzvSt computeMotionCtrlOutput(const QzvSensorData& sensor, Vector6d& out);
  QzvSt computeForceCtrlOutput(const QzvObvStateData& obv, Vector6d& out);
  /// Zeroes the force-selected axes of a base-axes six-vector in task-frame axes.
  Vector6d maskForceAxes(const Vector6d& v) const;
};

}  // namespace qzv
