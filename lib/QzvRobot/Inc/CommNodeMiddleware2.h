#pragma once
// DDS side of the second arm link: typed Fast-RTPS endpoints for the IDL arm
// messages ("rt/" + topic, keep last 1, best effort, volatile) on a participant
// of their own, and the comm node that keeps the newest ArmState for the
// control cycle and publishes the ArmCommand. From the 1001st arm state on,
// every arrival ticks the scheduler's timer once.
//
// The participant talks only on the interfaces of the DDS middleware's
// allow-list (loopback by default), like every participant of the system.
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <fastrtps/Domain.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <fastrtps/participant/Participant.h>
#include <fastrtps/publisher/Publisher.h>
#include <fastrtps/subscriber/SampleInfo.h>
#include <fastrtps/subscriber/Subscriber.h>
#include <fastrtps/subscriber/SubscriberListener.h>

#include "LatestMessage.h"
#include "QzvStatus.h"
#include "ZarnikArmIdlMsgs.h"
#include "zarnik/middleware/Participant.h"

namespace zarnik::middleware2 {

class FastRTPSNode {
public:
  explicit FastRTPSNode(const std::string& name);
  virtual ~FastRTPSNode();
  FastRTPSNode(const FastRTPSNode&) = delete;
  FastRTPSNode& operator=(const FastRTPSNode&) = delete;

  const std::string& Name() const { return m_name; }
  // The participant, or null when it could not be created.
  eprosima::fastrtps::Participant* Participant() const;
  const middleware::ParticipantHandle& Handle() const { return m_participant; }
  static void StopAll();

private:
  std::string m_name;
  middleware::ParticipantHandle m_participant;
};

namespace detail {
eprosima::fastrtps::PublisherAttributes PublisherAttributes(const char* typeName, const std::string& topic);
eprosima::fastrtps::SubscriberAttributes SubscriberAttributes(const char* typeName, const std::string& topic);
// Registers the type with the node's participant (once per type name) and keeps it alive with it.
bool RegisterType(const FastRTPSNode& node, const std::shared_ptr<eprosima::fastdds::dds::TopicDataType>& type);
}  // namespace detail

class FastRTPSSubscriberListener : public eprosima::fastrtps::SubscriberListener {
public:
  FastRTPSSubscriberListener(std::function<void()> callback, void* data)
      : m_data(data), m_callback(std::move(callback)) {}
  void onNewDataMessage(eprosima::fastrtps::Subscriber* sub) override;
  void onSubscriptionMatched(eprosima::fastrtps::Subscriber* sub, eprosima::fastrtps::rtps::MatchingInfo& info) override;
  void on_requested_deadline_missed(eprosima::fastrtps::Subscriber* sub,
                                    const eprosima::fastrtps::RequestedDeadlineMissedStatus& status) override;

  eprosima::fastrtps::SampleInfo_t m_info;
  void* m_data;
  std::function<void()> m_callback;
};

template <typename TypeSupport>
class FastRTPSPublisher {
public:
  FastRTPSPublisher(const FastRTPSNode& node, const std::string& topic)
      : m_type(std::make_shared<TypeSupport>()), m_participantName(node.Name()), m_topic(topic) {
    eprosima::fastrtps::Participant* part = node.Participant();
    if (part != nullptr && detail::RegisterType(node, m_type))
      m_publisher = eprosima::fastrtps::Domain::createPublisher(
          part, detail::PublisherAttributes(m_type->getName(), m_topic), nullptr);
    m_epoch = middleware::detail::DomainEpoch();
    if (m_publisher != nullptr) {
      std::cout << "Created " << m_participantName << " " << m_topic << " publisher" << std::endl;
    } else {
      std::cout << "Could not create publisher" << std::endl;
    }
  }
  virtual ~FastRTPSPublisher() {
    std::cout << "Removing " << m_participantName << " " << m_topic << " publisher" << std::endl;
    if (m_publisher != nullptr && m_epoch == middleware::detail::DomainEpoch())
      eprosima::fastrtps::Domain::removePublisher(m_publisher);
  }
  FastRTPSPublisher(const FastRTPSPublisher&) = delete;
  FastRTPSPublisher& operator=(const FastRTPSPublisher&) = delete;

  bool valid() const { return m_publisher != nullptr; }
  bool write(void* data) { return m_publisher != nullptr && m_publisher->write(data); }
  TypeSupport& type() { return *m_type; }

private:
  eprosima::fastrtps::Publisher* m_publisher = nullptr;
  std::shared_ptr<TypeSupport> m_type;
  std::string m_participantName;
  std::string m_topic;
  std::uint64_t m_epoch = 0;
};

template <typename TypeSupport>
class FastRTPSSubscriber {
public:
  FastRTPSSubscriber(const FastRTPSNode& node, const std::string& topic, std::function<void()> callback, void* data)
      : m_listener(std::make_unique<FastRTPSSubscriberListener>(std::move(callback), data)),
        m_type(std::make_shared<TypeSupport>()),
        m_participantName(node.Name()),
        m_topic(topic) {
    eprosima::fastrtps::Participant* part = node.Participant();
    if (part != nullptr && detail::RegisterType(node, m_type))
      m_subscriber = eprosima::fastrtps::Domain::createSubscriber(
          part, detail::SubscriberAttributes(m_type->getName(), m_topic), m_listener.get());
    m_epoch = middleware::detail::DomainEpoch();
    if (m_subscriber != nullptr) {
      std::cout << "Created " << m_participantName << " " << m_topic << " subscriber" << std::endl;
    } else {
      std::cout << "Could not create subscriber" << std::endl;
    }
  }
  virtual ~FastRTPSSubscriber() {
    std::cout << "Removing " << m_participantName << " " << m_topic << " subscriber" << std::endl;
    if (m_subscriber != nullptr && m_epoch == middleware::detail::DomainEpoch())
      eprosima::fastrtps::Domain::removeSubscriber(m_subscriber);
  }
  FastRTPSSubscriber(const FastRTPSSubscriber&) = delete;
  FastRTPSSubscriber& operator=(const FastRTPSSubscriber&) = delete;

  bool valid() const { return m_subscriber != nullptr; }
  TypeSupport& type() { return *m_type; }

private:
  eprosima::fastrtps::Subscriber* m_subscriber = nullptr;
  std::unique_ptr<FastRTPSSubscriberListener> m_listener;
  std::shared_ptr<TypeSupport> m_type;
  std::string m_participantName;
  std::string m_topic;
  std::uint64_t m_epoch = 0;
};

}  // namespace zarnik::middleware2

namespace qzv {

class CommNodeMiddleware2 {
public:
  CommNodeMiddleware2();
  virtual ~CommNodeMiddleware2();
  CommNodeMiddleware2(const CommNodeMiddleware2&) = delete;
  CommNodeMiddleware2& operator=(const CommNodeMiddleware2&) = delete;

  // Fails when the participant or an endpoint cannot be created.
  QzvSt init(const std::string& serialNumber);
  void onNewArmState();
  // Makes `state` the newest arm state (what onNewArmState does with a received one, without the tick).
  void storeArmState(const zarnik_arm_msgs::msg::ArmState& state);
  void getArmState(zarnik_arm_msgs::msg::ArmState* out) const;
  void publishArmCommand(const zarnik_arm_msgs::msg::ArmCommand& command);

  const std::string& stateTopic() const { return m_stateTopic; }
  const std::string& commandTopic() const { return m_commandTopic; }
  int receivedCount() const { return m_receivedCount; }
  // What an arm state past the warm-up ticks; the scheduler's timer by default.
  void setTick(std::function<void()> tick) { m_tick = std::move(tick); }

  std::unique_ptr<zarnik::middleware2::FastRTPSNode> m_node;
  std::shared_ptr<zarnik::middleware2::FastRTPSSubscriber<zarnik_arm_msgs::msg::ArmStatePubSubType>> m_subscriber;
  std::shared_ptr<zarnik::middleware2::FastRTPSPublisher<zarnik_arm_msgs::msg::ArmCommandPubSubType>> m_publisher;
  std::string m_stateTopic;
  std::string m_commandTopic;
  zarnik_arm_msgs::msg::ArmState m_receivedState;
  // Handed from the DDS receive thread to the control task without a lock.
  mutable LatestMessage<zarnik_arm_msgs::msg::ArmState> m_latestState;
  zarnik_arm_msgs::msg::ArmCommand m_command;
  int m_receivedCount = 0;
  int m_ddsThreadPriority = 49;
  int m_warmUpCount = 1000;

private:
  std::function<void()> m_tick;
};

}  // namespace qzv
