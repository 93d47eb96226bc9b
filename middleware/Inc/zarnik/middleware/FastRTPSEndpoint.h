#pragma once
// What the Fast-RTPS publisher and subscriber wrappers share: the participant
// their endpoints are created under (lent by another wrapper with
// SetParticipant, or created on first use under the name set before), and
// their topic records by name, made on first use, with each record's matching
// and deadline callbacks.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <fastrtps/rtps/common/Time_t.h>

#include "zarnik/middleware/Participant.h"

namespace zarnik::middleware {

// Interface: the abstract Publisher or Subscriber the wrapper implements;
// Record: the wrapper's topic record (a name, a listener and the DDS endpoint).
template <class Interface, class Record>
class FastRTPSEndpoint : public Interface {
public:
  using Topic = Record;

  FastRTPSEndpoint(const FastRTPSEndpoint&) = delete;
  FastRTPSEndpoint& operator=(const FastRTPSEndpoint&) = delete;

  // Both only before the participant exists; later calls are ignored (with a warning).
  void SetParticipantName(const std::string& name);
  void SetParticipant(ParticipantHandle participant);
  // Removes every participant of the process (detail::RemoveAllParticipants).
  static void RemoveAll();
  std::shared_ptr<Topic> InsertTopic(std::string_view topic);

  void SetOnMatched(const std::string& topic, std::function<void()> callback) override;
  void SetOnUnmatched(const std::string& topic, std::function<void()> callback) override;
  void SetOnDeadlineMissed(const std::string& topic, std::function<void()> callback,
                           const eprosima::fastrtps::Duration_t& period);

  static ParticipantHandle CreateParticipant(const std::string& name);

protected:
  FastRTPSEndpoint() = default;
  ~FastRTPSEndpoint() override = default;

  ParticipantHandle m_participant;
  std::string m_participantName;
  std::map<std::string, std::shared_ptr<Topic>, std::less<>> m_topics;
};

}  // namespace zarnik::middleware
