#pragma once
// Set-up shared by the publisher and subscriber wrappers: participant names,
// payload-type registration, the QoS of every arm topic, and the members of
// their common base (each wrapper's source instantiates it for its records).
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fastrtps/Domain.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <spdlog/spdlog.h>

#include "zarnik/middleware/FastRTPSEndpoint.h"
#include "zarnik/middleware/FastRTSPSerialization.h"
#include "zarnik/middleware/Participant.h"

namespace zarnik::middleware::detail {

// "<role>_pid<pid>_num<n>", n counting up per counter.
inline std::string DefaultParticipantName(const char* role, std::atomic<int>& counter) {
  return std::string(role) + "_pid" + std::to_string(::getpid()) + "_num" + std::to_string(counter++);
}

// The participant of an endpoint wrapper, created on first use under `name`
// (a default name is given when it is empty).
inline void EnsureParticipant(ParticipantHandle& participant, std::string& name, const char* role,
                              std::atomic<int>& counter) {
  if (participant) return;
  if (name.empty()) name = DefaultParticipantName(role, counter);
  participant = CreateParticipant(name);
}

// Names `type` after the message and registers it (sized `maxBytes`) on the
// participant of `handle` unless a type of that name is already there. Returns
// the live participant, or null (with a warning when it was removed).
// `ignoring` ends the already-registered warning.
inline eprosima::fastrtps::Participant* RegisterMessageType(const ParticipantHandle& handle,
                                                             const std::shared_ptr<FastRTSPSerialization>& type,
                                                             const google::protobuf::Message& message,
                                                             uint32_t maxBytes, const std::string& topic,
                                                             const char* ignoring) {
  using eprosima::fastrtps::Domain;
  const std::string& typeName = message.GetDescriptor()->full_name();
  type->setName(typeName.c_str());
  eprosima::fastrtps::Participant* part = LiveParticipant(handle);
  if (handle && part == nullptr) spdlog::warn("The participant of topic {} was removed", topic);
  if (part) {
    eprosima::fastdds::dds::TopicDataType* registered = nullptr;
    if (Domain::getRegisteredType(part, typeName.c_str(), &registered)) {
      spdlog::warn("Serialization {} already registered. {}.", typeName, ignoring);
    } else {
      type->m_typeSize = maxBytes;
      if (Domain::registerType(part, type.get())) KeepTypeAlive(handle, type);
      else spdlog::warn("Could not register type {}", typeName);
    }
  }
  return part;
}

// Topic and QoS common to the publisher and subscriber attributes of an arm
// topic: keep the latest sample only, best effort, transient local. No locator
// is shared between topics: each reader listens on locators of its own (see
// SetReaderLocators), so a participant receives only the topics it reads.
template <class Attributes, class Rec>
void SetArmTopicAttributes(Attributes& attr, const Rec& topic) {
  using namespace eprosima::fastrtps;
  attr.topic.topicKind = rtps::NO_KEY;
  attr.topic.topicDataType = topic.type->getName();
  attr.topic.topicName = topic.name;
  attr.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
  attr.topic.historyQos.depth = 1;
  attr.topic.resourceLimitsQos.max_samples = 1;
  attr.topic.resourceLimitsQos.allocated_samples = 1;
  attr.qos.m_reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
  attr.qos.m_durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
  if (topic.deadline != c_TimeInfinite) attr.qos.m_deadline.period = topic.deadline;
}

// The reader of a topic gets unique listening locators on every transport of
// its participant (a shared-memory port and a loopback UDP port of its own,
// picked by the DDS library from a range below its well-known ports).
inline constexpr const char* k_uniqueFlowsProperty = "fastdds.unique_network_flows";
template <class Attributes>
void SetReaderLocators(Attributes& attr) {
  attr.unicastLocatorList.clear();
  attr.multicastLocatorList.clear();
  for (const auto& p : attr.properties.properties())
    if (p.name() == k_uniqueFlowsProperty) return;
  attr.properties.properties().emplace_back(k_uniqueFlowsProperty, "");
}

}  // namespace zarnik::middleware::detail

namespace zarnik::middleware {

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::SetParticipantName(const std::string& name) {
  if (m_participant) {
    spdlog::warn("Cannot set participant name for already initialized participant. Ignoring.");
    return;
  }
  m_participantName = name;
}

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::SetParticipant(ParticipantHandle participant) {
  if (m_participant) {
    spdlog::warn("Cannot set participant for already initialized participant. Ignoring.");
    return;
  }
  m_participant = std::move(participant);
}

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::RemoveAll() {
  detail::RemoveAllParticipants();
}

template <class Interface, class Record>
std::shared_ptr<Record> FastRTPSEndpoint<Interface, Record>::InsertTopic(std::string_view topic) {
  auto it = m_topics.find(topic);
  if (it != m_topics.end()) return it->second;
  auto rec = std::make_shared<Record>();
  m_topics.emplace(std::string(topic), rec);
  return rec;
}

namespace detail {
// The listener of a topic record, made on first use.
template <class Record>
auto& TopicListener(Record& rec) {
  if (!rec.listener) rec.listener = std::make_unique<typename decltype(rec.listener)::element_type>();
  return *rec.listener;
}
}  // namespace detail

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::SetOnMatched(const std::string& topic, std::function<void()> callback) {
  detail::TopicListener(*InsertTopic(topic)).onMatched = std::move(callback);
}

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::SetOnUnmatched(const std::string& topic, std::function<void()> callback) {
  detail::TopicListener(*InsertTopic(topic)).onUnmatched = std::move(callback);
}

template <class Interface, class Record>
void FastRTPSEndpoint<Interface, Record>::SetOnDeadlineMissed(const std::string& topic, std::function<void()> callback,
                                                              const eprosima::fastrtps::Duration_t& period) {
  auto rec = InsertTopic(topic);
  detail::TopicListener(*rec).onDeadlineMissed = std::move(callback);
  rec->deadline = period;
}

template <class Interface, class Record>
ParticipantHandle FastRTPSEndpoint<Interface, Record>::CreateParticipant(const std::string& name) {
  return detail::CreateParticipant(name);
}

}  // namespace zarnik::middleware
