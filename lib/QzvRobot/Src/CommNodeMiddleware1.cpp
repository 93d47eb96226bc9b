#include "CommNodeMiddleware1.h"

#include <chrono>

#include "ArmMsgCopy.h"
#include "QzvPosixThread.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "zarnik/middleware/ArmTopics.h"

namespace qzv {

void tickSchedulerTimer() {
  if (Singleton<Scheduler>::instance()->signalTimer() != QZV_OK) _QZV_WARNING("the scheduler's timer refused a tick");
}

CommNodeMiddleware1::CommNodeMiddleware1() : m_tick(&tickSchedulerTimer) {}

CommNodeMiddleware1::~CommNodeMiddleware1() {
  m_subscriber.reset();
  m_publisher.reset();
}

QzvSt CommNodeMiddleware1::init(const std::string& serialNumber, int jointCount) {
  // The DDS threads made here inherit the real-time priority and the CPUs of this thread;
  // afterwards the calling thread gets back the policy, priority and CPUs it came with
  // (also on a failure).
  ThreadSchedulingKeeper caller;
  // A priority the machine refuses is reported; the DDS threads then run at the default one.
  QzvSt st = PosixThread::setPriority(m_ddsThreadPriority);
  if (st != QZV_OK) _QZV_WARNING("the DDS threads of the arm topics run without the real-time priority {}", m_ddsThreadPriority);
  // Above the control cycle's priority, they are made on the service CPU (off the control
  // CPU), so that none of them pre-empts the cycle on its own CPU.
  if (PosixThread::keepOffControlCpu() != QZV_OK)
    _QZV_WARNING("the DDS threads of the arm topics may run on the control CPU {}", PosixThread::controlCpu());
  m_stateTopic = zarnik::middleware::ArmStateTopic(serialNumber);
  m_commandTopic = zarnik::middleware::ArmCommandTopic(serialNumber);

  m_subscriber.reset();
  m_publisher = std::make_unique<zarnik::middleware::FastRTPSPublisher>();
  m_subscriber = std::make_unique<zarnik::middleware::FastRTPSSubscriber>();
  m_subscriber->SetParticipant(m_publisher->Participant());

  m_subscriber->Open(m_stateTopic, &m_receivedState, k_armStateMaxBytes);
  _QZV_INFO("[Middleware1] Created subscriber on topic: {}", m_stateTopic);
  m_subscriber->Subscribe(m_stateTopic, [this] { onNewArmState(); });

  m_command.clear_joint();
  for (int i = 0; i < jointCount; ++i) m_command.add_joint();
  m_publisher->Open(m_commandTopic, &m_command, k_armCommandMaxBytes);
  _QZV_INFO("[Middleware1] Created publisher on topic: {}", m_commandTopic);

  if (caller.restore() != QZV_OK) _QZV_WARNING("the thread that opened the arm topics keeps the DDS threads' priority");
  return QZV_OK;
}

void CommNodeMiddleware1::getArmState(zarnik::arm_driver::msg::ArmState* out) {
  // The control thread never waits for the receiving thread: it copies the newest complete state.
  (void)m_latestState.read([out](const zarnik::arm_driver::msg::ArmState& s) { copyArmMsg(s, out); });
}

void CommNodeMiddleware1::storeArmState(const zarnik::arm_driver::msg::ArmState& state) {
  m_latestState.write([&state](zarnik::arm_driver::msg::ArmState& m) { copyArmMsg(state, &m); });
}

void CommNodeMiddleware1::publishArmCommand(const zarnik::arm_driver::msg::ArmCommand& command) {
  // The control thread alone writes the command and sends it (init runs before the cycle):
  // nothing to lock on the way.
  copyArmMsg(command, &m_command);
  if (m_publisher) (void)m_publisher->Publish(m_commandTopic);
}

std::int64_t CommNodeMiddleware1::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void CommNodeMiddleware1::onNewArmState() {
  storeArmState(m_receivedState);
  m_lastArrivalNs.store(nowNs(), std::memory_order_release);
  if (m_receivedCount >= m_warmUpCount) {
    if (m_tick) m_tick();
  } else {
    ++m_receivedCount;
  }
}

}  // namespace qzv
