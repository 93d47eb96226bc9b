/*
 * Wraps the generated encoding and decoding of arm commands and arm states so that a bad sample is
 * refused and not thrown to the caller. Both message types send their calls through one guard,
 * which counts refusals per type object and limits how often they are logged.
 */
#include "ZarnikArmIdlMsgs.h"

#include <exception>

#include <fastcdr/exceptions/Exception.h>

#include "QzvStatus.h"

namespace zarnik_arm_msgs::msg {

namespace {
// Runs one encode or decode of the generated type support; any exception of the
// serialiser is reported (the first, then one a second while they keep coming)
// and the sample refused.
template <typename F>
bool guarded(const char* what, const char* type, std::atomic<std::uint64_t>& refused, F&& f) {
  const char* reason = nullptr;
  try {
    if (f()) return true;
    // Reached when the generated code returns false without throwing; this is refused in the same
    // way as an exception.
    reason = "the payload does not fit the message";
  } catch (const eprosima::fastcdr::exception::Exception& e) {
    reason = e.what();
  } catch (const std::exception& e) {
    reason = e.what();
  }
  // fetch_add returns the count before this refusal, so 0 marks the first one and is logged
  // without asking the interval timer.
  if (refused.fetch_add(1) == 0 || qzv::detail::intervalMsgDue(__FILE__, __func__, __LINE__, 1000, 1.0)) {
    _QZV_ERROR(QZV_FAULT, "failed to {:s} a {:s} sample ({} refused so far): {:s}", what, type, refused.load(),
               reason != nullptr ? reason : "unknown");
  }
  return false;
}
}  // namespace

ArmCommandPubSubType::ArmCommandPubSubType() {
  // The extra 4 bytes hold the CDR encapsulation header that precedes the serialised body.
  m_typeSize = static_cast<uint32_t>(ArmCommand::getMaxCdrSerializedSize()) + 4;
}

bool ArmCommandPubSubType::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  return guarded("encode", "ArmCommand", m_refused, [&] { return dds_::ArmCommand_PubSubType::serialize(data, payload); });
}

bool ArmCommandPubSubType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  return guarded("decode", "ArmCommand", m_refused,
                 [&] { return dds_::ArmCommand_PubSubType::deserialize(payload, data); });
}

ArmStatePubSubType::ArmStatePubSubType() {
  // Same 4-byte header allowance as for the command type.
  m_typeSize = static_cast<uint32_t>(ArmState::getMaxCdrSerializedSize()) + 4;
}

bool ArmStatePubSubType::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  return guarded("encode", "ArmState", m_refused, [&] { return dds_::ArmState_PubSubType::serialize(data, payload); });
}

bool ArmStatePubSubType::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  return guarded("decode", "ArmState", m_refused, [&] { return dds_::ArmState_PubSubType::deserialize(payload, data); });
}

}  // namespace zarnik_arm_msgs::msg
