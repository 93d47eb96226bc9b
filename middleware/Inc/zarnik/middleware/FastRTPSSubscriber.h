#pragma once
// Subscriber over eProsima Fast-RTPS, the counterpart of FastRTPSPublisher.
//
//   zarnik::middleware::FastRTPSSubscriber sub;
//   ArmCommand cmd;
//   sub.Open(ArmCommandTopic(serial), &cmd, ArmCommand::MAX_BYTES_7DOF);
//   bool fresh = false; sub.Read(topic, &fresh);   // every cycle: newest sample, if any
// or, pushed from a DDS library thread:
//   sub.Subscribe(topic, [&] { ...copy cmd out under your own lock... });
//
// The message and whatever the callback touches must outlive the subscription:
// samples keep arriving on the library's thread until Close (or the
// subscriber's end), which waits for a running callback. Declare them before
// the subscriber, so that it ends first.
//
// A listener without a new-data callback (made by a callback setter, or one whose
// callback a later Open cleared) leaves samples alone, so Read still finds them.
// Exceptions thrown on the library's thread (parsing, callbacks) are caught and
// logged; they never end the process.
//
// The writer's time of a sample (its DDS source timestamp, taken by the writer's
// library on its system clock when the sample was written) is given by SourceTimeNs,
// inside the topic's Subscribe callback or after a Read.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fastrtps/rtps/common/MatchingInfo.h>
#include <fastrtps/rtps/common/Time_t.h>
#include <fastrtps/subscriber/SampleInfo.h>
#include <fastrtps/subscriber/Subscriber.h>
#include <fastrtps/subscriber/SubscriberListener.h>

#include "zarnik/middleware/FastRTPSEndpoint.h"
#include "zarnik/middleware/FastRTSPSerialization.h"
#include "zarnik/middleware/Participant.h"
#include "zarnik/middleware/Subscriber.h"

namespace zarnik::middleware {

struct FastRTPSSubscriberTopic;

class FastRTPSSubscriber : public FastRTPSEndpoint<Subscriber, FastRTPSSubscriberTopic> {
public:
  class Listener : public eprosima::fastrtps::SubscriberListener {
  public:
    void onNewDataMessage(eprosima::fastrtps::Subscriber* sub) override;
    void onSubscriptionMatched(eprosima::fastrtps::Subscriber* sub, eprosima::fastrtps::rtps::MatchingInfo& info) override;
    void on_requested_deadline_missed(eprosima::fastrtps::Subscriber* sub,
                                      const eprosima::fastrtps::RequestedDeadlineMissedStatus& status) override;
    google::protobuf::Message* message = nullptr;
    eprosima::fastrtps::SampleInfo_t info;
    std::function<void()> onNewData;
    std::function<void()> onMatched;
    std::function<void()> onUnmatched;
    std::function<void()> onDeadlineMissed;
  };

  FastRTPSSubscriber() = default;
  ~FastRTPSSubscriber() override;

  ParticipantHandle Participant();

  void Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) override;
  void Close(const std::string& topic) override;
  bool IsOpen(const std::string& topic) override;
  void Subscribe(const std::string& topic, std::function<void()> callback) override;
  void Read(const std::string& topic, bool* received = nullptr) override;
  // The source time of the sample just taken for `topic` (by its listener before the
  // Subscribe callback, on the library's thread that runs it; or by the last Read), in
  // nanoseconds since the epoch of the writer's system clock (std::chrono::system_clock
  // on this machine). -1 when the sample carried none (no timestamp from its writer),
  // when nothing was taken yet or for a topic never opened. Finds the topic's record
  // without adding one: it allocates nothing and changes nothing.
  std::int64_t SourceTimeNs(const std::string& topic) const;

  static eprosima::fastrtps::Subscriber* CreateSubscriber(Topic& topic, eprosima::fastrtps::Participant* participant,
                                                          Listener* listener);

private:
  Topic* Find(const std::string& topic);
};

// A topic of the subscriber (FastRTPSSubscriber::Topic).
struct FastRTPSSubscriberTopic {
  std::string name;
  google::protobuf::Message* message = nullptr;
  eprosima::fastrtps::SampleInfo_t info;
  eprosima::fastrtps::Subscriber* subscriber = nullptr;
  std::unique_ptr<FastRTPSSubscriber::Listener> listener;
  eprosima::fastrtps::Duration_t deadline = eprosima::fastrtps::c_TimeInfinite;
  std::shared_ptr<FastRTSPSerialization> type = std::make_shared<FastRTSPSerialization>();
  bool subscribed = false;
  uint64_t epoch = 0;  // domain epoch the DDS subscriber was created under
};

extern template class FastRTPSEndpoint<Subscriber, FastRTPSSubscriberTopic>;

}  // namespace zarnik::middleware
