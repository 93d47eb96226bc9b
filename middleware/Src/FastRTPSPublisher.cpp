/*
 * Sends protobuf messages over DDS, one publisher per named topic, on a participant shared by the
 * topics of one object. Open binds a topic to a message owned by the caller, and Publish then
 * sends whatever that message holds at the time of the call. Each topic record keeps the domain
 * epoch in which its publisher was made. RemoveAllParticipants destroys the library's objects and
 * raises the epoch, so a record with an older number holds a dangling pointer that must not be
 * used or removed.
 */
#include "zarnik/middleware/FastRTPSPublisher.h"

#include <atomic>
#include <exception>

#include <fastrtps/Domain.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <google/protobuf/message.h>
#include <spdlog/spdlog.h>

#include "EndpointSetup.h"

namespace zarnik::middleware {

template class FastRTPSEndpoint<Publisher, FastRTPSPublisherTopic>;

using eprosima::fastrtps::Domain;

namespace {
// Shared by the publisher objects of the process, hence atomic. Open passes this counter to
// EnsureParticipant, while Participant passes the other one.
std::atomic<int> g_openCounter{0};
std::atomic<int> g_participantCounter{0};

// Runs a user callback on a DDS library thread: an exception must not end the process.
void SafeCall(const std::function<void()>& f, const char* what) {
  // Listener code may pass a callback that was never set. Calling an empty std::function would
  // throw and be logged as an error.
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
  // Any status other than MATCHED_MATCHING counts as unmatched. A user callback replaces the log
  // line.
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
  // Publishers are removed while the participant they belong to still exists.
  for (auto& [name, topic] : m_topics) Close(name);
  m_topics.clear();
  m_participantName.clear();
  // Only this object's handle is dropped. The participant goes when copies handed out by
  // Participant are released too.
  m_participant.reset();
}

ParticipantHandle FastRTPSPublisher::Participant() {
  detail::EnsureParticipant(m_participant, m_participantName, "publisher", g_participantCounter);
  return m_participant;
}

eprosima::fastrtps::Publisher* FastRTPSPublisher::CreatePublisher(Topic& topic,
                                                                  eprosima::fastrtps::Participant* participant,
                                                                  Listener* listener) {
  using namespace eprosima::fastrtps;
  PublisherAttributes attr;
  Domain::getDefaultPublisherAttributes(attr);
  detail::SetArmTopicAttributes(attr, topic);
  // 2 s plus 200,000,000 ns gives a heartbeat every 2.2 s.
  attr.times.heartbeatPeriod.seconds = 2;
  attr.times.heartbeatPeriod.nanosec = 200000000;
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
    // Messages are compared by address, not content. Opening again with the same object returns
    // here, so a different maxBytes has no effect.
    if (rec->message == message) {
      spdlog::warn("Topic {} is already open", topic);
      return;
    }
    spdlog::warn("Publisher for topic {} already opened. Replacing.", topic);
    if (rec->epoch == detail::DomainEpoch()) Domain::removePublisher(rec->publisher);
    rec->publisher = nullptr;
  }
  detail::EnsureParticipant(m_participant, m_participantName, "publisher", g_openCounter);
  eprosima::fastrtps::Participant* part =
      detail::RegisterMessageType(m_participant, rec->type, *message, maxBytes, topic, "Ignoring");
  rec->name = topic;
  // The pointer is borrowed: the message must stay alive until Close or until another Open
  // replaces it.
  rec->message = message;
  rec->publisher = CreatePublisher(*rec, part, rec->listener.get());
  rec->epoch = detail::DomainEpoch();
}

void FastRTPSPublisher::Close(const std::string& topic) {
  auto rec = InsertTopic(topic);
  if (rec->publisher) {
    // With an older epoch, stopAll has already destroyed the publisher, so the pointer is only
    // forgotten.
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
  // A publisher opened in epoch 0 is reported closed once RemoveAllParticipants has made the epoch
  // 1, although the pointer is still set.
  return rec->publisher != nullptr && rec->epoch == detail::DomainEpoch();
}

int FastRTPSPublisher::Publish(const std::string& topic, bool* published) {
  // Cleared first, so that each failing return below leaves it false.
  if (published) *published = false;
  auto it = m_topics.find(std::string_view(topic));
  Topic* rec = nullptr;
  if (it == m_topics.end()) rec = InsertTopic(topic).get();
  else rec = it->second.get();
  if (rec->publisher == nullptr || rec->epoch != detail::DomainEpoch()) return -1;
  if (!rec->publisher->write(rec->message)) {
    ++rec->failedWrites;
    const auto now = std::chrono::steady_clock::now();
    // The first failure is logged, later ones at most once a second, so a fast cycle does not
    // flood the log. With failures at 0, 400 and 1000 ms, the first and third are logged, the
    // latter with a count of 3.
    if (rec->failedWrites == 1 || now - rec->lastFailureLog >= std::chrono::seconds(1)) {
      rec->lastFailureLog = now;
      // The size is logged because serialize refuses an encoding larger than the registered type
      // size or the payload buffer.
      spdlog::warn("Could not publish on topic {} ({} failed writes so far; encoded size {} bytes)", topic,
                   rec->failedWrites, rec->message->ByteSizeLong());
    }
    return -1;
  }
  if (published) *published = true;
  return 0;
}

}  // namespace zarnik::middleware
