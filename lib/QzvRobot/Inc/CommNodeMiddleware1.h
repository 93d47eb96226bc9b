#pragma once
// DDS side of the first arm link: subscribes to the arm state topic, keeps the
// newest ArmState for the control cycle, publishes the ArmCommand the control
// cycle hands it. From the 1001st arm state on, every arrival ticks the
// scheduler's timer once, so with the external timer the arm's bus cycle
// clocks the control cycle.
//
// Threads: the DDS receive thread copies each arm state in (onNewArmState) and
// the control task copies the newest out (getArmState), through a lock-free
// hand-over, so neither waits for the other; the control task publishes
// (publishArmCommand). Copies reuse the messages' storage, so once the messages
// have their shape neither side allocates.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "LatestMessage.h"
#include "QzvStatus.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace qzv {

class CommNodeMiddleware1 {
public:
  static constexpr std::uint32_t k_armStateMaxBytes = zarnik::arm_driver::msg::ArmState::MAX_BYTES_7DOF;     // 976
  static constexpr std::uint32_t k_armCommandMaxBytes = zarnik::arm_driver::msg::ArmCommand::MAX_BYTES_7DOF; // 489

  CommNodeMiddleware1();
  virtual ~CommNodeMiddleware1();
  CommNodeMiddleware1(const CommNodeMiddleware1&) = delete;
  CommNodeMiddleware1& operator=(const CommNodeMiddleware1&) = delete;

  QzvSt init(const std::string& serialNumber, int jointCount);
  void getArmState(zarnik::arm_driver::msg::ArmState* out);
  void publishArmCommand(const zarnik::arm_driver::msg::ArmCommand& command);
  void onNewArmState();
  // Makes `state` the newest arm state (what onNewArmState does with a received one, without the tick).
  void storeArmState(const zarnik::arm_driver::msg::ArmState& state);

  const std::string& stateTopic() const { return m_stateTopic; }
  const std::string& commandTopic() const { return m_commandTopic; }
  int receivedCount() const { return m_receivedCount; }
  // Monotonic time (ns) of the newest arm state's arrival; 0 before the first.
  std::int64_t lastArrivalNs() const { return m_lastArrivalNs.load(std::memory_order_acquire); }
  // Monotonic clock of lastArrivalNs.
  static std::int64_t nowNs();
  // What an arm state past the warm-up ticks; the scheduler's timer by default.
  void setTick(std::function<void()> tick) { m_tick = std::move(tick); }

  std::unique_ptr<zarnik::middleware::FastRTPSSubscriber> m_subscriber;
  std::unique_ptr<zarnik::middleware::FastRTPSPublisher> m_publisher;
  std::string m_stateTopic;
  std::string m_commandTopic;
  zarnik::arm_driver::msg::ArmState m_receivedState;
  LatestMessage<zarnik::arm_driver::msg::ArmState> m_latestState;
  zarnik::arm_driver::msg::ArmCommand m_command;
  int m_receivedCount = 0;
  int m_ddsThreadPriority = 49;
  int m_warmUpCount = 1000;

private:
  std::function<void()> m_tick;
  std::atomic<std::int64_t> m_lastArrivalNs{0};
};

// The scheduler's timer tick (nothing while the scheduler has no timer).
void tickSchedulerTimer();

}  // namespace qzv
