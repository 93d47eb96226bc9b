/*
 * Receives protobuf messages over DDS, one subscriber per named topic, either by polling or by
 * callback. Open binds a topic to a message owned by the caller; Read then drains waiting samples
 * into it and leaves the newest. Subscribe needs an open topic and replaces its subscriber by one
 * whose listener fills the same message on a library thread and then runs the callback. Opening
 * the topic with another message ends that subscription. As each record stores the domain epoch of
 * its subscriber, pointers left over from before RemoveAllParticipants are recognised and not
 * passed to the library.
 */
#include "zarnik/middleware/FastRTPSSubscriber.h"

#include <atomic>
#include <exception>

#include <fastrtps/Domain.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <google/protobuf/message.h>
#include <spdlog/spdlog.h>

#include "EndpointSetup.h"

namespace zarnik::middleware {

template class FastRTPSEndpoint<Subscriber, FastRTPSSubscriberTopic>;

using eprosima::fastrtps::Domain;

namespace {
// Shared by the subscriber objects of the process, hence atomic. Open uses this counter,
// Participant the other one.
std::atomic<int> g_openCounter{0};
std::atomic<int> g_participantCounter{0};

// Keeps exceptions from user callbacks out of the library thread that runs them. The function is
// called before Guarded returns, so lambdas may capture locals by reference. Testing for an empty
// callback is left to the lambdas and their callers.
template <class F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    spdlog::error("Exception in subscriber {}: {}", what, e.what());
  } catch (...) {
    spdlog::error("Unknown exception in subscriber {}", what);
  }
}
}  // namespace

void FastRTPSSubscriber::Listener::onNewDataMessage(eprosima::fastrtps::Subscriber* sub) {
  // Without a callback the sample stays for Read; with one, it is taken into the
  // message bound by Subscribe and the callback follows.
  if (!onNewData || message == nullptr) return;
  Guarded("new-data callback", [&] {
    // A sample that is not ALIVE reports a disposed or unregistered instance and brings no new
    // message, so the callback is not run. The info filled here is what SourceTimeNs reads for a
    // subscribed topic.
    if (sub->takeNextData(message, &info) && info.sampleKind == eprosima::fastrtps::rtps::ALIVE) onNewData();
  });
}

void FastRTPSSubscriber::Listener::onSubscriptionMatched(eprosima::fastrtps::Subscriber*,
                                                         eprosima::fastrtps::rtps::MatchingInfo& info) {
  Guarded("matching callback", [&] {
    if (info.status == eprosima::fastrtps::rtps::MATCHED_MATCHING) {
      if (onMatched) onMatched();
      else spdlog::info("subscriber matched");
    } else {
      if (onUnmatched) onUnmatched();
      else spdlog::info("subscriber unmatched");
    }
  });
}

void FastRTPSSubscriber::Listener::on_requested_deadline_missed(eprosima::fastrtps::Subscriber*,
                                                                const eprosima::fastrtps::RequestedDeadlineMissedStatus&) {
  Guarded("deadline-missed callback", [&] {
    if (onDeadlineMissed) onDeadlineMissed();
  });
}

FastRTPSSubscriber::~FastRTPSSubscriber() {
  // Subscribers must go before m_topics is cleared, because the library calls listeners that the
  // topic records own.
  for (auto& [name, topic] : m_topics) Close(name);
  m_topics.clear();
  m_participantName.clear();
  m_participant.reset();
}

ParticipantHandle FastRTPSSubscriber::Participant() {
  detail::EnsureParticipant(m_participant, m_participantName, "subscriber", g_participantCounter);
  return m_participant;
}

FastRTPSSubscriber::Topic* FastRTPSSubscriber::Find(const std::string& topic) {
  auto it = m_topics.find(std::string_view(topic));
  // A known topic is found without going through InsertTopic. The returned pointer is not owned by
  // the caller and lasts only as long as the record.
  return it != m_topics.end() ? it->second.get() : InsertTopic(topic).get();
}

eprosima::fastrtps::Subscriber* FastRTPSSubscriber::CreateSubscriber(Topic& topic,
                                                                     eprosima::fastrtps::Participant* participant,
                                                                     Listener* listener) {
  using namespace eprosima::fastrtps;
  SubscriberAttributes attr;
  Domain::getDefaultSubscriberAttributes(attr);
  detail::SetArmTopicAttributes(attr, topic);
  detail::SetReaderLocators(attr);
  // Without a participant the library is not called; the result is null, as after a failed
  // creation.
  eprosima::fastrtps::Subscriber* sub = participant ? Domain::createSubscriber(participant, attr, listener) : nullptr;
  if (sub == nullptr) spdlog::warn("Could not create subscriber");
  return sub;
}

void FastRTPSSubscriber::Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) {
  auto rec = InsertTopic(topic);
  // Checked before anything is changed, so a null message leaves a topic that is already open
  // working as before.
  if (message == nullptr) {
    spdlog::warn("Cannot open topic {} without a message. Ignoring.", topic);
    return;
  }
  if (rec->subscriber) {
    if (rec->message == message) {
      spdlog::warn("Topic {} is already open. Ignoring.", topic);
      return;
    }
    spdlog::warn("Subscriber for topic {} already open. Replacing.", topic);
    // The old subscriber is removed before the listener is changed below, since a library thread
    // may be reading onNewData through it. After an epoch change stopAll has already removed it.
    if (rec->epoch == detail::DomainEpoch()) Domain::removeSubscriber(rec->subscriber);
    rec->subscriber = nullptr;
  }
  detail::EnsureParticipant(m_participant, m_participantName, "subscriber", g_openCounter);
  eprosima::fastrtps::Participant* part =
      detail::RegisterMessageType(m_participant, rec->type, *message, maxBytes, topic, "Igoring");
  rec->name = topic;
  // Borrowed from the caller and written by each take, so it must outlive the open topic.
  rec->message = message;
  // An earlier Subscribe no longer applies: its callback must not follow samples
  // parsed for the new message (the listener then leaves samples for Read).
  if (rec->listener) rec->listener->onNewData = nullptr;
  rec->subscriber = CreateSubscriber(*rec, part, rec->listener.get());
  rec->epoch = detail::DomainEpoch();
}

void FastRTPSSubscriber::Close(const std::string& topic) {
  auto rec = InsertTopic(topic);
  if (rec->subscriber) {
    if (rec->epoch == detail::DomainEpoch()) Domain::removeSubscriber(rec->subscriber);
    rec->subscriber = nullptr;
  }
  rec->message = nullptr;
  if (rec->listener) {
    // Only the sample callback and its message are reset. The matching and deadline callbacks stay
    // on the listener for a later Open.
    rec->listener->message = nullptr;
    rec->listener->onNewData = nullptr;
  }
  rec->subscribed = false;
  // The participant may still use the old type for other topics, so it is replaced here rather
  // than renamed.
  rec->type = std::make_shared<FastRTSPSerialization>();
  rec->type->setName("");
}

bool FastRTPSSubscriber::IsOpen(const std::string& topic) {
  const auto rec = InsertTopic(topic);
  return rec->subscriber != nullptr && rec->epoch == detail::DomainEpoch();
}

void FastRTPSSubscriber::Subscribe(const std::string& topic, std::function<void()> callback) {
  auto rec = InsertTopic(topic);
  if (rec->subscriber == nullptr) {
    spdlog::warn("Cannot subscribe to non-open topic. Igoring.");
    return;
  }
  if (rec->subscribed) spdlog::warn("Already subscribed to topic {}. Re-subscribing.", topic);
  // The epoch is tested first, so a stale pointer never reaches removeSubscriber. In that case
  // LiveParticipant also gives null for a participant of the old epoch, no subscriber is created,
  // and the topic needs a new Open.
  if (rec->epoch != detail::DomainEpoch() || !Domain::removeSubscriber(rec->subscriber))
    spdlog::warn("Could not remove subscriber");
  rec->subscriber = nullptr;
  if (!rec->listener) rec->listener = std::make_unique<Listener>();
  // Callback and message are set while no subscriber exists: the old one can no longer use them,
  // and the new one finds them ready for its first sample.
  rec->listener->onNewData = std::move(callback);
  rec->listener->message = rec->message;
  rec->subscriber = CreateSubscriber(*rec, detail::LiveParticipant(m_participant), rec->listener.get());
  rec->epoch = detail::DomainEpoch();
  if (rec->subscriber) rec->subscribed = true;
  else spdlog::warn("Could not create subscriber");
}

void FastRTPSSubscriber::Read(const std::string& topic, bool* received) {
  if (received) *received = false;
  Topic* rec = Find(topic);
  if (rec->subscriber == nullptr || rec->epoch != detail::DomainEpoch()) return;
  try {
    uint64_t n = rec->subscriber->getUnreadCount();
    // Drops all but the newest sample by parsing each into the same message. With n = 3 the loop
    // takes two and the call below takes the third. With n = 0 the loop does not run, and the call
    // below finds nothing unless a sample has just arrived.
    for (uint64_t i = 1; i < n; ++i) (void)rec->subscriber->takeNextData(rec->message, &rec->info);
    const bool taken = rec->subscriber->takeNextData(rec->message, &rec->info);
    if (received) *received = taken;
  } catch (const std::exception& e) {
    spdlog::error("Exception while reading topic {}: {}", topic, e.what());
  }
}

std::int64_t FastRTPSSubscriber::SourceTimeNs(const std::string& topic) const {
  const auto it = m_topics.find(std::string_view(topic));
  // Looks the topic up without creating a record; an unknown topic has no time and gives -1.
  if (it == m_topics.end() || !it->second) return -1;
  const Topic& rec = *it->second;
  // A subscribed topic's samples are taken by its listener; the others by Read.
  const bool listened = rec.listener && rec.listener->onNewData;
  const eprosima::fastrtps::rtps::Time_t& t = listened ? rec.listener->info.sourceTimestamp : rec.info.sourceTimestamp;
  // Zero when the sample came without a timestamp; negative or infinite is no time either.
  if (t.seconds() <= 0 || t == eprosima::fastrtps::rtps::c_RTPSTimeInfinite) return -1;
  // A timestamp of 5 s and 250,000,000 ns gives 5250000000.
  return t.to_ns();
}

}  // namespace zarnik::middleware
