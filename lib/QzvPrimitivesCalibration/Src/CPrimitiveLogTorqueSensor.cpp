/*
 * Posts one log event per entry and ends the primitive after the event has been confirmed.
 * checkTermination drives m_logStage: 0 waits for m_waitTime and queues a job, 1 waits for the
 * outcome, 2 terminates on the following cycle. The job and the event's callback work on a
 * shared_ptr copy of the log state and use no member of the primitive, so they can outlast it.
 * They report by entry number, which the cycle compares with its own.
 */
#include "CPrimitiveLogTorqueSensor.h"

#include "CTaskPosture.h"
#include "QzvEventQueue.h"
#include "QzvSingleton.h"

namespace qzv {

CPrimitiveLogTorqueSensor::CPrimitiveLogTorqueSensor() : m_log(std::make_shared<LogTorqueSensorShared>()) {
  m_typeName = "LOGTORQUESENSOR";
}

QzvSt CPrimitiveLogTorqueSensor::post(std::shared_ptr<LogTorqueSensorShared> log, QzvEventQueue* queue,
                                      std::uint64_t entry) {
  auto ev = std::make_shared<QzvEvent>("pt_log", [log, entry]() -> QzvSt {
    _QZV_INFO("callback to set flag");
    LogTorqueSensorShared::raise(log->confirmed, entry);
    return QZV_OK;
  });
  const QzvSt st = queue->enqueue(k_ptEventIdLogTorqueSensor, std::move(ev));
  if (st != QZV_OK) {
    LogTorqueSensorShared::raise(log->failed, entry);
    return _QZV_ERROR(st);
  }
  _QZV_INFO("enqueue log torque sensor");
  return QZV_OK;
}

QzvSt CPrimitiveLogTorqueSensor::updateInputParams() {
  const QzvSt st = m_inputParams.getData("waitTime", &m_waitTime);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The negated test also refuses NaN, which a plain m_waitTime < 0.0 would let through. Zero is
  // accepted.
  if (!(m_waitTime >= 0.0)) return _QZV_ERROR(QZV_FAULT, "m_waitTime should be greater than zero");
  return QZV_OK;
}

QzvSt CPrimitiveLogTorqueSensor::enter(const QzvStateSet& states, QzvCmdSet* cmds) {
  QzvSt st = CPrimitiveBase::enter(states, cmds);
  if (st != QZV_OK) return _QZV_ERROR(st);
  auto* posture = dynamic_cast<CTaskPosture*>(getControlTask("PostureControl"));
  if (posture == nullptr || states.m_sensorData == nullptr) return _QZV_ERROR(QZV_FAULT);
  posture->m_limitJntVel = true;
  // Taking the measured position as the goal lets the posture task start without a position error.
  posture->m_goalJntPos = states.m_sensorData->joint_positions;
  posture->m_integralForce = Eigen::VectorXd::Zero(m_controller->getRobotData()->dof);
  m_controller->m_desiredTcpPose = m_controller->getDynamics()->m_tcpPose;
  setLEDStatus(LEDStatus::ExternalTorque);
  m_logStage = 0;
  // A callback of an earlier entry must not finish this one.
  ++m_entry;
  return QZV_OK;
}

QzvSt CPrimitiveLogTorqueSensor::execute(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveLogTorqueSensor::exit(const QzvStateSet&, QzvCmdSet*) { return QZV_OK; }

QzvSt CPrimitiveLogTorqueSensor::checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) {
  if (m_logStage == 0) {
    if (m_ptTime > m_waitTime) {
      // A queue set on the primitive takes precedence over the singleton. It is chosen here, in
      // the cycle, and handed to the job as a plain pointer.
      QzvEventQueue* q = m_eventQueue != nullptr ? m_eventQueue : Singleton<QzvEventQueue>::instance();
      const QzvSt st = m_jobs.enqueue(
          "LogTorqueSensor-post", [log = m_log, q, entry = m_entry]() { return post(log, q, entry); });
      if (st != QZV_OK) return _QZV_ERROR(st);
      m_logStage = 1;
      m_postedAt = m_ptTime;
    }
  } else if (m_logStage == 1) {
    // Confirmation is tested before failure and the time limit, so one that arrives just past the
    // limit still counts.
    if (logDone()) {
      m_logStage = 2;
    } else if (m_log->failed.load(std::memory_order_acquire) == m_entry) {
      return _QZV_ERROR(QZV_FAULT, "the torque sensor log could not be posted");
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
