#pragma once
// Publisher over eProsima Fast-RTPS. Typical use (one thread opens, one publishes):
//
//   zarnik::middleware::FastRTPSPublisher pub;
//   ArmState state;
//   pub.Open(ArmStateTopic(serial), &state, ArmState::MAX_BYTES_7DOF);
//   ...fill state...; bool sent = false; pub.Publish(topic, &sent);
//
// Topics are best effort, transient local, keep last 1; each reader listens on
// locators of its own (Participant.h). Failures are logged as warnings on the default spdlog
// logger; Publish also reports through its flag and result.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fastrtps/publisher/Publisher.h>
#include <fastrtps/publisher/PublisherListener.h>
#include <fastrtps/rtps/common/MatchingInfo.h>
#include <fastrtps/rtps/common/Time_t.h>

#include "zarnik/middleware/FastRTPSEndpoint.h"
#include "zarnik/middleware/FastRTSPSerialization.h"
#include "zarnik/middleware/Participant.h"
#include "zarnik/middleware/Publisher.h"

namespace zarnik::middleware {

struct FastRTPSPublisherTopic;

class FastRTPSPublisher : public FastRTPSEndpoint<Publisher, FastRTPSPublisherTopic> {
public:
  class Listener : public eprosima::fastrtps::PublisherListener {
  public:
    void onPublicationMatched(eprosima::fastrtps::Publisher* pub, eprosima::fastrtps::rtps::MatchingInfo& info) override;
    void on_offered_deadline_missed(eprosima::fastrtps::Publisher* pub,
                                    const eprosima::fastrtps::OfferedDeadlineMissedStatus& status) override;
    std::function<void()> onMatched;
    std::function<void()> onUnmatched;
    std::function<void()> onDeadlineMissed;
  };

  FastRTPSPublisher() = default;
  ~FastRTPSPublisher() override;

  ParticipantHandle Participant();

  void Open(const std::string& topic, google::protobuf::Message* message, uint32_t maxBytes) override;
  void Close(const std::string& topic) override;
  bool IsOpen(const std::string& topic) override;
  // Sends the bound message once. The flag (set false first) becomes true only
  // when the library accepted the sample. Returns 0 when sent, -1 otherwise.
  int Publish(const std::string& topic, bool* published = nullptr) override;

  static eprosima::fastrtps::Publisher* CreatePublisher(Topic& topic, eprosima::fastrtps::Participant* participant,
                                                        Listener* listener);
};

// A topic of the publisher (FastRTPSPublisher::Topic).
struct FastRTPSPublisherTopic {
  std::string name;
  google::protobuf::Message* message = nullptr;
  eprosima::fastrtps::Publisher* publisher = nullptr;
  std::unique_ptr<FastRTPSPublisher::Listener> listener;
  eprosima::fastrtps::Duration_t deadline = eprosima::fastrtps::c_TimeInfinite;
  std::shared_ptr<FastRTSPSerialization> type = std::make_shared<FastRTSPSerialization>();
  // Domain epoch the DDS publisher was created under (see detail::DomainEpoch).
  uint64_t epoch = 0;
  // Failed writes, and when the last one was logged (failures are logged at most once a second).
  uint64_t failedWrites = 0;
  std::chrono::steady_clock::time_point lastFailureLog{};
};

extern template class FastRTPSEndpoint<Publisher, FastRTPSPublisherTopic>;

}  // namespace zarnik::middleware
