/*
 * Gives force-controlled tasks a common way to read the contact wrench at the control point. init
 * settles whether a force sensor is used and fixes the sensor-to-control-point transform, which
 * computeExternalWrench then applies to the observer data. The class serves as a base only, since
 * its own computeJointTorque returns an error.
 */
#include "CTaskCartForce.h"

#include "InteractionTaskUtil.h"

namespace qzv {

CTaskCartForce::CTaskCartForce() { m_type = QzvTaskType::TASK_CART_FORCE; }

QzvSt CTaskCartForce::init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) {
  QzvSt st = CTaskPosOri::init(params, dynamics);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (dofs() > interaction::k_maxJoints)
    return _QZV_ERROR(QZV_FAULT, "task {:s} supports at most {:d} joints, the robot has {:d}", m_taskParams.name,
                      interaction::k_maxJoints, dofs());
  if (m_robotData->force_sensor.enable) m_hasForceSensor = true;
  if (!m_hasForceSensor) return QZV_OK;
  // The flag must be set before this call, because the transform is refused while m_hasForceSensor
  // is false.
  st = computePctSensorToCtrlPt(&m_sensorToCtrlPt);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CTaskCartForce::computeJointTorque(const QzvSensorData&, const QzvObvStateData&, const GridMap*) {
  return _QZV_ERROR(QZV_FAULT,
                    "CTaskCartForce is currently only used to define some common functions for force control.");
}

QzvSt CTaskCartForce::computePctSensorToCtrlPt(QzvSpatialTransform* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  if (!m_hasForceSensor) return _QZV_ERROR(QZV_FAULT, "force sensor has not been initialized yet");
  if (m_dynamics == nullptr) return _QZV_ERROR(QZV_FAULT, "task is not initialized");
  static const std::string k_tcpLink(SpecialLinkName[static_cast<int>(SpecialLink::tcp)]);
  int tcpId = -1;
  const QzvSt st = m_dynamics->getLinkId(k_tcpLink, &tcpId);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The transform is built from the TCP offset alone, so it holds only for a control point on the
  // TCP link.
  if (m_linkId != tcpId) return _QZV_ERROR(QZV_FAULT, "control point is not at tcp link");
  const QzvFrame flangeInTcp = m_dynamics->m_tcpInFlange.inverse();
  out->init(flangeInTcp.m_rot, flangeInTcp.m_pos);
  return QZV_OK;
}

QzvSt CTaskCartForce::computeExternalWrench(const QzvObvStateData& obv, Vector6d* out) const {
  if (out == nullptr) return _QZV_ERROR(QZV_FAULT);
  // An uncalibrated sensor is an error and does not fall back to jnt_wrench_b. Without a sensor,
  // jnt_wrench_b is only turned into control-point axes, with no shift of the moments.
  if (m_hasForceSensor) {
    if (obv.force_sensor_state != QzvForceSensorState::Calibrated)
      return _QZV_ERROR(QZV_FAULT, "6D force sensor has not been calibrated yet");
    *out = interaction::wrenchToParent(m_sensorToCtrlPt, obv.ext_wrench_a);
    return QZV_OK;
  }
  *out = interaction::rotate6(m_curRot.transpose(), obv.jnt_wrench_b);
  return QZV_OK;
}

}  // namespace qzv
