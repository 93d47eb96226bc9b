#include "CPrimitiveCaliCartForceSensor.h"

#include <cmath>

#include "CTaskPosture.h"
#include "QzvCaliSensorCommon.h"
#include "QzvPtMotionCommon.h"

namespace qzv {

CPrimitiveCaliCartForceSensor::CPrimitiveCaliCartForceSensor() { m_typeName = "CALIFORCESENSOR"; }

void CPrimitiveCaliCartForceSensor::reserveEntryStorage(Eigen::Index dofs) {
  CPrimitiveHold::reserveEntryStorage(dofs);
  m_jntTrqSum.setZero(dofs);
  m_jntTrqOffset.setZero(dofs);
}

QzvSt CPrimitiveCaliCartForceSensor::updateInputParams() {
  // Read in place: the entry runs on the control cycle.
  double t = 0.0;
  QzvSt st = readInput(m_inputParams, "dataCollectionTime", &t);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // One sample per 1 ms cycle, truncated; the tiny margin keeps 0.29 s at 290
  // samples despite its binary representation.
  const double n = std::floor(t * 1000.0 + 1e-9);
  if (!std::isfinite(t) || !(n >= 1.0)) {
    return _QZV_ERROR(QZV_FAULT, "dataCollectionTime {:f} s gives no sample, it must be at least 0.001 s", t);
  }
  if (n > 600000.0) return _QZV_ERROR(QZV_FAULT, "dataCollectionTime {:f} s exceeds 600 s", t);
  m_sampleNum = static_cast<std::int32_t>(n);
  if ((st = readInput(m_inputParams, "enableStaticCheck", &m_enableStaticCheck)) != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::updateStateParams(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveCaliCartForceSensor::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveHold::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find Task Posture Control.");
  const QzvRobotData* rd = m_controller->getRobotData();
  if (states.m_sensorData == nullptr || states.m_sensorData->joint_positions.size() != rd->dof) {
    return _QZV_ERROR(QZV_FAULT, "no measured joint positions of the arm");
  }
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  m_hasWrenchSensor = rd->force_sensor.enable;
  m_finished = m_wrenchDone = m_jntTrqDone = false;
  m_staticReached = false;
  m_staticCounter = 0;
  m_wrenchSum.setZero();
  m_wrenchOffset.setZero();
  m_wrenchCount = m_jntTrqCount = 0;
  m_jntTrqSum.setZero(rd->dof);  // sized at init: no allocation
  m_jntTrqOffset.setZero(rd->dof);
  m_stageStart = 0.0;
  m_offsetSent = false;
  m_lastState = QzvForceSensorState::Uncalibrated;
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::toolGravityWrench(Vector6d* w) const {
  const QzvDynamicsBase* dyn = m_controller ? m_controller->getDynamics() : nullptr;
  if (dyn == nullptr) return _QZV_ERROR(QZV_FAULT, "no dynamics model");
  w->setZero();
  if (dyn->m_tool == nullptr) return QZV_OK;
  const Eigen::Matrix3d& Rf = dyn->m_flangePose.m_rot;
  const Eigen::Vector3d r = Rf * (dyn->m_tcpInFlange.m_rot * dyn->m_tool->m_centerOfMass);
  const Eigen::Vector3d F = dyn->m_tool->m_mass * dyn->m_robotData.gravity;
  const Eigen::Vector3d tau = r.cross(F);
  w->head<3>().noalias() = Rf.transpose() * F;
  w->tail<3>().noalias() = Rf.transpose() * tau;
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::takeWrenchSample(const QzvSensorData& sensor) {
  Vector6d comp;
  const QzvSt st = toolGravityWrench(&comp);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_wrenchSum += sensor.ft_wrench - comp;
  ++m_wrenchCount;
  if (m_wrenchCount >= m_sampleNum) {
    m_wrenchOffset = m_wrenchSum / static_cast<double>(m_sampleNum);
    m_wrenchDone = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::takeJointTorqueSample(const QzvSensorData& sensor) {
  const Eigen::VectorXd& g = m_controller->getDynamics()->m_gravityTorque;
  if (sensor.joint_torques.size() != m_jntTrqSum.size() || g.size() != m_jntTrqSum.size()) {
    return _QZV_ERROR(QZV_FAULT, "measured joint torques ({:d}) do not match the arm ({:d})",
                      sensor.joint_torques.size(), m_jntTrqSum.size());
  }
  m_jntTrqSum += sensor.joint_torques - g;
  ++m_jntTrqCount;
  if (m_jntTrqCount >= m_sampleNum) {
    m_jntTrqOffset = m_jntTrqSum / static_cast<double>(m_sampleNum);
    m_jntTrqDone = true;
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::execute(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveHold::execute(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (cmds == nullptr || cmds->m_obvCmdData == nullptr || states.m_obvStateData == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "no observer command record");
  }
  const QzvSensorData& sensor = *states.m_sensorData;
  QzvObvCmdData& cmd = *cmds->m_obvCmdData;
  m_finished = m_jntTrqDone && (m_wrenchDone || !m_hasWrenchSensor);
  if (m_enableStaticCheck && !m_staticReached) {
    bool moving = false;
    for (Eigen::Index i = 0; i < sensor.joint_velocities.size(); ++i) {
      if (!(std::fabs(sensor.joint_velocities[i]) <= k_staticVel)) moving = true;
    }
    if (moving) {
      m_staticCounter = 0;
    } else if (++m_staticCounter > 9) {
      m_staticCounter = 10;
      m_staticReached = true;
      m_stageStart = m_ptTime;
    }
    if (!m_staticReached && m_ptTime > k_staticTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the arm did not come to rest within {:.0f} s", k_staticTimeout);
    }
    return QZV_OK;
  }
  const QzvForceSensorState state = states.m_obvStateData->force_sensor_state;
  if (state != m_lastState) {
    m_lastState = state;
    m_stageStart = m_ptTime;
  }
  if (state == QzvForceSensorState::Calibrated) {
    if (!m_finished) {
      cmd.obv_cmd = QzvObvCmd::ResetForceSensor;
      if (m_ptTime - m_stageStart > calisensor::k_responseTimeout) {
        return _QZV_ERROR(QZV_FAULT, "the observer did not reset the force sensor offset within {:.0f} s",
                          calisensor::k_responseTimeout);
      }
    }
    return QZV_OK;
  }
  if (state != QzvForceSensorState::Uncalibrated) {
    const auto slot = static_cast<std::size_t>(state);
    return _QZV_ERROR(QZV_FAULT, "did not specify the action for the state [{:s}]",
                      slot < QzvForceSensorStateName.size() ? QzvForceSensorStateName[slot] : "UNKNOWN");
  }
  if (m_finished) {
    cmd.obv_cmd = QzvObvCmd::SetForceSensorOffset;
    if (m_hasWrenchSensor) cmd.ft_sensor_offset = m_wrenchOffset;
    cmd.tau_ext_offset = m_jntTrqOffset;  // sized once, by the first use of the record
    if (!m_offsetSent) {
      m_offsetSent = true;
      m_stageStart = m_ptTime;
    } else if (m_ptTime - m_stageStart > calisensor::k_responseTimeout) {
      return _QZV_ERROR(QZV_FAULT, "the observer did not take the force sensor offset within {:.0f} s",
                        calisensor::k_responseTimeout);
    }
    return QZV_OK;
  }
  if (m_hasWrenchSensor && !m_wrenchDone) {
    if ((st = takeWrenchSample(sensor)) != QZV_OK) return _QZV_ERROR(st);
  }
  if (!m_jntTrqDone) {
    if ((st = takeJointTorqueSample(sensor)) != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt CPrimitiveCaliCartForceSensor::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (states.m_obvStateData != nullptr && cmds != nullptr && cmds->m_obvCmdData != nullptr &&
      states.m_obvStateData->force_sensor_state == QzvForceSensorState::Calibrated && m_finished &&
      m_ptTime > m_sampleNum * k_ptCycleTime) {
    cmds->m_obvCmdData->obv_cmd = QzvObvCmd::Idle;
    m_terminated = true;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
