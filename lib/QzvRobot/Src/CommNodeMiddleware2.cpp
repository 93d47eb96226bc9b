#include "CommNodeMiddleware2.h"

#include <exception>

#include "CommNodeMiddleware1.h"
#include "QzvPosixThread.h"
#include "zarnik/middleware/ArmTopics.h"

namespace zarnik::middleware2 {

FastRTPSNode::FastRTPSNode(const std::string& name)
    : m_name(name), m_participant(middleware::detail::CreateParticipant(name)) {}

FastRTPSNode::~FastRTPSNode() = default;

eprosima::fastrtps::Participant* FastRTPSNode::Participant() const {
  return middleware::detail::LiveParticipant(m_participant);
}

void FastRTPSNode::StopAll() { middleware::detail::RemoveAllParticipants(); }

namespace detail {

namespace {
template <typename Attr>
Attr endpointAttributes(const char* typeName, const std::string& topic) {
  using namespace eprosima::fastrtps;
  Attr a;
  a.topic.topicDataType = typeName;
  a.topic.topicName = "rt/" + topic;
  a.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
  a.topic.historyQos.depth = 1;
  a.qos.m_reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
  a.qos.m_reliability.max_blocking_time = Duration_t(0, 50000);
  a.qos.m_durability.kind = VOLATILE_DURABILITY_QOS;
  return a;
}
}  // namespace

eprosima::fastrtps::PublisherAttributes PublisherAttributes(const char* typeName, const std::string& topic) {
  return endpointAttributes<eprosima::fastrtps::PublisherAttributes>(typeName, topic);
}

eprosima::fastrtps::SubscriberAttributes SubscriberAttributes(const char* typeName, const std::string& topic) {
  return endpointAttributes<eprosima::fastrtps::SubscriberAttributes>(typeName, topic);
}

bool RegisterType(const FastRTPSNode& node, const std::shared_ptr<eprosima::fastdds::dds::TopicDataType>& type) {
  eprosima::fastrtps::Participant* part = node.Participant();
  if (part == nullptr) return false;
  eprosima::fastdds::dds::TopicDataType* registered = nullptr;
  if (eprosima::fastrtps::Domain::getRegisteredType(part, type->getName(), &registered)) return true;
  if (!eprosima::fastrtps::Domain::registerType(part, type.get())) return false;
  middleware::detail::KeepTypeAlive(node.Handle(), type);
  return true;
}

}  // namespace detail

void FastRTPSSubscriberListener::onNewDataMessage(eprosima::fastrtps::Subscriber* sub) {
  try {
    if (sub->takeNextData(m_data, &m_info) && m_info.sampleKind == eprosima::fastrtps::rtps::ALIVE && m_callback)
      m_callback();
  } catch (const std::exception& e) {
    _QZV_ERROR(QZV_FAULT, "arm state sample dropped: {:s}", e.what());
  } catch (...) {
    _QZV_ERROR(QZV_FAULT, "arm state sample dropped");
  }
}

void FastRTPSSubscriberListener::onSubscriptionMatched(eprosima::fastrtps::Subscriber*,
                                                       eprosima::fastrtps::rtps::MatchingInfo& info) {
  if (info.status == eprosima::fastrtps::rtps::MATCHED_MATCHING) {
    std::cout << "Subscriber matched" << std::endl;
  } else {
    std::cout << "Subscriber unmatched" << std::endl;
  }
}

void FastRTPSSubscriberListener::on_requested_deadline_missed(eprosima::fastrtps::Subscriber*,
                                                              const eprosima::fastrtps::RequestedDeadlineMissedStatus&) {
  std::cout << "Deadline missed" << std::endl;
}

}  // namespace zarnik::middleware2

namespace qzv {

CommNodeMiddleware2::CommNodeMiddleware2() : m_tick(&tickSchedulerTimer) {}

CommNodeMiddleware2::~CommNodeMiddleware2() {
  m_publisher.reset();
  m_subscriber.reset();
  m_node.reset();
}

QzvSt CommNodeMiddleware2::init(const std::string& serialNumber) {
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
  m_publisher.reset();
  m_subscriber.reset();
  m_node = std::make_unique<zarnik::middleware2::FastRTPSNode>("stagehand");
  m_publisher = std::make_shared<zarnik::middleware2::FastRTPSPublisher<zarnik_arm_msgs::msg::ArmCommandPubSubType>>(
      *m_node, m_commandTopic);
  _QZV_INFO("[Middleware2] Created publisher on topic: {}", m_commandTopic);
  m_subscriber = std::make_shared<zarnik::middleware2::FastRTPSSubscriber<zarnik_arm_msgs::msg::ArmStatePubSubType>>(
      *m_node, m_stateTopic, [this] { onNewArmState(); }, &m_receivedState);
  _QZV_INFO("[Middleware2] Created subscriber on topic: {}", m_stateTopic);
  if (caller.restore() != QZV_OK) _QZV_WARNING("the thread that opened the arm topics keeps the DDS threads' priority");
  if (m_node->Participant() == nullptr || !m_publisher->valid() || !m_subscriber->valid())
    return _QZV_ERROR(QZV_FAULT, "the DDS endpoints of the arm topics could not be created");
  return QZV_OK;
}

void CommNodeMiddleware2::storeArmState(const zarnik_arm_msgs::msg::ArmState& state) {
  m_latestState.write([&state](zarnik_arm_msgs::msg::ArmState& m) { m = state; });
}

void CommNodeMiddleware2::onNewArmState() {
  storeArmState(m_receivedState);
  const int before = m_receivedCount;
  if (before < m_warmUpCount) {
    ++m_receivedCount;
    return;
  }
  if (m_tick) m_tick();
}

void CommNodeMiddleware2::getArmState(zarnik_arm_msgs::msg::ArmState* out) const {
  // The control thread never waits for the receiving thread: it copies the newest complete state.
  (void)m_latestState.read([out](const zarnik_arm_msgs::msg::ArmState& s) { *out = s; });
}

void CommNodeMiddleware2::publishArmCommand(const zarnik_arm_msgs::msg::ArmCommand& command) {
  // The control thread alone writes the command and sends it: nothing to lock on the way.
  m_command = command;
  if (m_publisher) (void)m_publisher->write(&m_command);
}

}  // namespace qzv
