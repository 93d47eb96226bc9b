#include "zarnik/middleware/FastRTSPSerialization.h"

#include <google/protobuf/message.h>

#include <stdexcept>
#include <typeinfo>

namespace zarnik::middleware {

namespace {
google::protobuf::Message* AsMessage(void* data) { return static_cast<google::protobuf::Message*>(data); }
}  // namespace

FastRTSPSerialization::FastRTSPSerialization() : m_keyBuffer(new unsigned char[16]()) {
  m_typeSize = 0;
  m_isGetKeyDefined = false;
  setName(typeid(google::protobuf::Message).name());
}

FastRTSPSerialization::~FastRTSPSerialization() { delete[] m_keyBuffer; }

bool FastRTSPSerialization::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  auto* msg = AsMessage(data);
  const size_t size = msg->ByteSizeLong();
  // The capacity is the registered maximum and never more than the buffer holds.
  if ((m_typeSize > 0 && size > m_typeSize) || size > payload->max_size || (payload->data == nullptr && size > 0)) {
    payload->length = 0;
    return false;
  }
  payload->length = static_cast<uint32_t>(size);
  return msg->SerializeToArray(payload->data, static_cast<int>(size));
}

bool FastRTSPSerialization::ParsePayload(const unsigned char* bytes, uint32_t len, void* message) {
  auto* msg = AsMessage(message);
  // Transports pad a sample with up to three zero bytes; the encoding itself may
  // also end in zero bytes (a zero element of a packed field, a false oneof
  // member). Zeros after a complete message never parse (tag 0 is invalid), and
  // a complete message cut short never parses either, so exactly one of the
  // lengths len-3..len (dropping zeros only) parses: the message's own.
  uint32_t zeros = 0;
  while (zeros < 3 && zeros < len && bytes[len - 1 - zeros] == 0) ++zeros;
  if (len > 4) {
    // Longer payloads: drop the zeros first (the usual padded sample), then give
    // them back one at a time.
    for (uint32_t n = len - zeros; n <= len; ++n)
      if (msg->ParseFromArray(bytes, static_cast<int>(n))) return true;
  } else {
    // Payloads of four bytes or fewer: whole first, then without their zeros
    // (a two-byte message padded to four).
    for (uint32_t n = len; n + zeros >= len; --n) {
      if (msg->ParseFromArray(bytes, static_cast<int>(n))) return true;
      if (n == 0) break;
    }
  }
  return false;
}

bool FastRTSPSerialization::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  return ParsePayload(payload->data, payload->length, data);
}

std::function<uint32_t()> FastRTSPSerialization::getSerializedSizeProvider(void* data) {
  auto* msg = AsMessage(data);
  return [msg]() { return static_cast<uint32_t>(msg->ByteSizeLong()); };
}

void* FastRTSPSerialization::createData() {
  throw std::runtime_error("FastRTSPSerialization::creatData() cannot be used, because we only know about the base class");
}

void FastRTSPSerialization::deleteData(void*) {
  throw std::runtime_error("FastRTSPSerialization::creatData() cannot be used, because we only know about the base class");
}

bool FastRTSPSerialization::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) {
  if (m_isGetKeyDefined) return true;
  throw std::runtime_error("FastRTSPSerialization::getKey() has not been implemented");
}

}  // namespace zarnik::middleware
