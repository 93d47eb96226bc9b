#pragma once
// Common base of the force-controlled Cartesian tasks: a position/orientation
// task that knows whether a 6-axis force/torque sensor sits at the flange, the
// transform that carries the sensor's wrench to the control point, and the
// external wrench at the control point of the current cycle. It never runs as
// a task of its own.
#include <Eigen/Core>

#include "CTaskPosOri.h"
#include "QzvSpatialTransform.h"

namespace qzv {

class CTaskCartForce : public CTaskPosOri {
public:
  using Matrix6d = Eigen::Matrix<double, 6, 6>;

  CTaskCartForce();
  ~CTaskCartForce() override = default;

  /// The position/orientation set-up, then the sensor-to-control-point transform
  /// when the robot carries a force/torque sensor.
  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  /// Always refused: the class only defines what its derived tasks share.
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  /// Transform from the sensor (flange) to the control point (the TCP): the pose
  /// of the flange seen from the TCP. Refused without a sensor or off the "tcp" link.
  QzvSt computePctSensorToCtrlPt(QzvSpatialTransform* out) const;
  /// External wrench at the control point, force then moment: with a sensor the
  /// calibrated sensor wrench carried to the TCP (TCP axes); without one the
  /// observer's joint-torque estimate rotated into the control frame (R^T).
  QzvSt computeExternalWrench(const QzvObvStateData& obv, Vector6d* out) const;

  bool m_hasForceSensor = false;
  QzvSpatialTransform m_sensorToCtrlPt;
};

}  // namespace qzv
