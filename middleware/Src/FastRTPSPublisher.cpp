#include "zarnik/middleware/FastRTPSPublisher.h"

#include <unistd.h>

#include <atomic>
#include <exception>

#include <fastrtps/Domain.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/utils/IPLocator.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <spdlog/spdlog.h>

namespace zarnik::middleware {

using eprosima::fastrtps::Domain;

namespace {
std::atomic<int> g_openCounter{0};
std::atomic<int> g_participantCounter{0};

std::string DefaultName(std::atomic<int>& counter) {
  return "publisher_pid" + std::to_string(::getpid()) + "_num" + std::to_string(counter++);
}

// Runs a user callback on a DDS library thread: an exception must not end the process.
void SafeCall(const std::function<void()>& f, const char* what) {
  if (!f) return;
  try {
    f();
  } catch (const std::exception& e) {
    spdlog::error("Exception in publisher {} callback: {}", what, e.what());
  } catch (...) {
    spdlog::error("Unknown exception in publisher {} callback", what);
  }
}
}  // namespace

void FastRTPSPublisher::Listener::onPublicationMatched(eprosima::fastrtps::Publisher*,
                                                       eprosima::fastrtps::rtps::MatchingInfo& info) {
  if (info.status == eprosima::fastrtps::rtps::MATCHED_MATCHING) {
    if (onMatched) SafeCall(onMatched, "matched");
    else spdlog::info("Publisher matched");
  } else {
    if (onUnmatched) SafeCall(onUnmatched, "unmatched");
    else spdlog::info("Publisher unmatched.");
  }
}

void FastRTPSPublisher::Listener::on_offered_deadline_missed(eprosima::fastrtps::Publisher*,
                                                             const eprosima::fastrtps::OfferedDeadlineMissedStatus&) {
  SafeCall(onDeadlineMissed, "deadline-missed");
}

FastRTPSPublisher::~FastRTPSPublisher() {
  for (auto& [name, topic] : m_topics) Close(name);
  m_topics.clear();
  m_participantName.clear();
  m_participant.reset();
}

void FastRTPSPublisher::SetParticipantName(const std::string& name) {
  if (m_participant) {
    spdlog::warn("Cannot set participant name for already initialized participant. Ignoring.");
    return;
  }
  m_participantName = name;
}

void FastRTPSPublisher::SetParticipant(ParticipantHandle participant) {
  if (m_participant) {
    spdlog::warn("Cannot set participant for already initialized participant. Ignoring.");
    return;
  }
  m_participant = std::move(participant);
}

ParticipantHandle FastRTPSPublisher::Participant() {
  if (!m_participant) {
    if (m_participantName.empty()) m_participantName = DefaultName(g_participantCounter);
    m_participant = CreateParticipant(m_participantName);
  }
  return m_participant;
}

void FastRTPSPublisher::RemoveAll() { detail::RemoveAllParticipants(); }

std::shared_ptr<FastRTPSPublisher::Topic> FastRTPSPublisher::InsertTopic(std::string_view topic) {
  auto it = m_topics.find(topic);
  if (it != m_topics.end()) return it->second;
  auto rec = std::make_shared<Topic>();
  m_topics.emplace(std::string(topic), rec);
  return rec;
}

void FastRTPSPublisher::SetOnMatched(const std::string& topic, std::function<void()> callback) {
  auto rec = InsertTopic(topic);
  if (!rec->listener) rec->listener = std::make_unique<Listener>();
  rec->listener->onMatched = std::move(callback);
}

void FastRTPSPublisher::SetOnUnmatched(const std::string& topic, std::function<void()> callback) {
  auto rec = InsertTopic(topic);
  if (!rec->listener) rec->listener = std::make_unique<Listener>();
  rec->listener->onUnmatched = std::move(callback);
}

void FastRTPSPublisher::SetOnDeadlineMissed(const std::string& topic, std::function<void()> callback,
                                            const eprosima::fastrtps::Duration_t& period) {
  auto rec = InsertTopic(topic);
  if (!rec->listener) rec->listener = std::make_unique<Listener>();
  rec->listener->onDeadlineMissed = std::move(callback);
  rec->deadline = period;
}

ParticipantHandle FastRTPSPublisher::CreateParticipant(const std::string& name) {
  return detail::CreateParticipant(name);
}

eprosima::fastrtps::Publisher* FastRTPSPublisher::CreatePublisher(Topic& topic,
                                                                  eprosima::fastrtps::Participant* participant,
                                                                  Listener* listener) {
  using namespace eprosima::fastrtps;
  PublisherAttributes attr;
  Domain::getDefaultPublisherAttributes(attr);
  rtps::Locator_t locator;
  locator.kind = LOCATOR_KIND_UDPv4;
  rtps::IPLocator::setIPv4(locator, k_multicastAddress);
  locator.port = k_multicastPort;
  attr.multicastLocatorList.push_back(locator);  // LocatorList ignores duplicates
  attr.topic.topicKind = rtps::NO_KEY;
  attr.topic.topicDataType = topic.type->getName();
  attr.topic.topicName = topic.name;
  attr.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
  attr.topic.historyQos.depth = 1;
  attr.topic.resourceLimitsQos.max_samples = 1;
  attr.topic.resourceLimitsQos.allocated_samples = 1;
  attr.times.heartbeatPeriod.seconds = 2;
  attr.times.heartbeatPeriod.nanosec = 200000000;
  attr.qos.m_reliability.kind = BEST_EFFORT_RELIABILITY_QOS;
  attr.qos.m_durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
  if (topic.deadline != c_TimeInfinite) attr.qos.m_deadline.period = topic.deadline;
  eprosima::fastrtps::Publisher* pub = participant ? Domain::createPublisher(participant, attr, listener) : nullptr;
  if (pub == nullptr) spdlog::warn("Could not create publisher");
  return pub;
}

void FastRTPSPublisher::Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) {
  auto rec = InsertTopic(topic);
  if (message == nullptr) {
    spdlog::warn("Cannot open topic {} without a message. Ignoring.", topic);
    return;
  }
  if (rec->publisher) {
    if (rec->message == message) {
      spdlog::warn("Topic {} is already open", topic);
      return;
    }
    spdlog::warn("Publisher for topic {} already opened. Replacing.", topic);
    if (rec->epoch == detail::DomainEpoch()) Domain::removePublisher(rec->publisher);
    rec->publisher = nullptr;
  }
  if (!m_participant) {
    if (m_participantName.empty()) m_participantName = DefaultName(g_openCounter);
    m_participant = CreateParticipant(m_participantName);
  }
  const std::string& typeName = message->GetDescriptor()->full_name();
  rec->type->setName(typeName.c_str());
  eprosima::fastrtps::Participant* part = detail::LiveParticipant(m_participant);
  if (m_participant && part == nullptr) spdlog::warn("The participant of topic {} was removed", topic);
  if (part) {
    eprosima::fastdds::dds::TopicDataType* registered = nullptr;
    if (Domain::getRegisteredType(part, typeName.c_str(), &registered)) {
      spdlog::warn("Serialization {} already registered. Ignoring.", typeName);
    } else {
      rec->type->m_typeSize = maxBytes;
      if (Domain::registerType(part, rec->type.get())) detail::KeepTypeAlive(m_participant, rec->type);
      else spdlog::warn("Could not register type {}", typeName);
    }
  }
  rec->name = topic;
  rec->message = message;
  rec->publisher = CreatePublisher(*rec, part, rec->listener.get());
  rec->epoch = detail::DomainEpoch();
}

void FastRTPSPublisher::Close(const std::string& topic) {
  auto rec = InsertTopic(topic);
  if (rec->publisher) {
    if (rec->epoch == detail::DomainEpoch()) Domain::removePublisher(rec->publisher);
    rec->publisher = nullptr;
  }
  rec->message = nullptr;
  // The registered type may still serve other topics of the participant: leave it
  // as it is and give the record a fresh, unnamed one.
  rec->type = std::make_shared<FastRTSPSerialization>();
  rec->type->setName("");
}

bool FastRTPSPublisher::IsOpen(const std::string& topic) {
  const auto rec = InsertTopic(topic);
  return rec->publisher != nullptr && rec->epoch == detail::DomainEpoch();
}

int FastRTPSPublisher::Publish(const std::string& topic, bool* published) {
  if (published) *published = false;
  auto it = m_topics.find(std::string_view(topic));
  Topic* rec = nullptr;
  if (it == m_topics.end()) rec = InsertTopic(topic).get();
  else rec = it->second.get();
  if (rec->publisher == nullptr || rec->epoch != detail::DomainEpoch()) return -1;
  if (!rec->publisher->write(rec->message)) {
    ++rec->failedWrites;
    const auto now = std::chrono::steady_clock::now();
    if (rec->failedWrites == 1 || now - rec->lastFailureLog >= std::chrono::seconds(1)) {
      rec->lastFailureLog = now;
      spdlog::warn("Could not publish on topic {} ({} failed writes so far; encoded size {} bytes)", topic,
                   rec->failedWrites, rec->message->ByteSizeLong());
    }
    return -1;
  }
  if (published) *published = true;
  return 0;
}

}  // namespace zarnik::middleware
