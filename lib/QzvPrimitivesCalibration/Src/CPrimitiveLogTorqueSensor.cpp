#include "CPrimitiveLogTorqueSensor.h"

#include "CTaskPosture.h"
#include "QzvEventQueue.h"
#include "QzvSingleton.h"

namespace qzv {

CPrimitiveLogTorqueSensor::CPrimitiveLogTorqueSensor() { m_typeName = "LOGTORQUESENSOR"; }

QzvSt CPrimitiveLogTorqueSensor::updateInputParams() {
  const QzvSt st = m_inputParams.getData("waitTime", &m_waitTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!(m_waitTime >= 0.0)) return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than zero");
  return QZV_OK;
}

QzvSt CPrimitiveLogTorqueSensor::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_integralForce = Eigen::VectorXd::Zero(m_controller->getRobotData()->dof);
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  m_logStage = 0;
  // A callback of an earlier entry must not finish this one.
  m_logDone = std::make_shared<std::atomic<bool>>(false);
  return QZV_OK;
}

QzvSt CPrimitiveLogTorqueSensor::execute(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveLogTorqueSensor::exit(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveLogTorqueSensor::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_logStage == 0) {
    if (m_ptTime > m_waitTime) {
      std::shared_ptr<std::atomic<bool>> done = m_logDone;
      auto ev = std::make_shared<QzvEvent>("pt_log", [done]() -> QzvSt {
        _QZV_INFO("callback to set flag");
        done->store(true, std::memory_order_release);
        return QZV_OK;
      });
      QzvEventQueue* q = m_eventQueue != nullptr ? m_eventQueue : Singleton<QzvEventQueue>::instance();
      const QzvSt st = q->enqueue(k_ptEventIdLogTorqueSensor, std::move(ev));
      if (st != QZV_OK) return _QZV_ERROR(st);
      _QZV_INFO("enqueue log torque sensor");
      m_logStage = 1;
      m_postedAt = m_ptTime;
    }
  } else if (m_logStage == 1) {
    if (m_logDone->load(std::memory_order_acquire)) {
      m_logStage = 2;
    } else if (m_ptTime - m_postedAt > k_callbackTimeLimit) {
      return _QZV_ERROR(QZV_FAULT, "the torque sensor log was not confirmed within {} s", k_callbackTimeLimit);
    }
  } else {
    m_terminated = true;
  }
  const QzvSt st = CPrimitiveBase::checkTermination(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

}  // namespace qzv
