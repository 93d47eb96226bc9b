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
  if (size > payload->max_size || (payload->data == nullptr && size > 0)) {
    payload->length = 0;
    return false;
  }
  payload->length = static_cast<uint32_t>(size);
  return msg->SerializeToArray(payload->data, static_cast<int>(size));
}

bool FastRTSPSerialization::ParsePayload(const unsigned char* bytes, uint32_t len, void* message) {
  auto* msg = AsMessage(message);
  uint32_t n = len;
  if (n > 4) {
    // Drop at most three trailing zero bytes (transport padding).
    for (int i = 0; i < 3 && n > 0 && bytes[n - 1] == 0; ++i) --n;
  }
  if (msg->ParseFromArray(bytes, static_cast<int>(n))) return true;
  // The encoding itself may end in zero bytes (a zero element of a packed field,
  // a false oneof member, a float whose last byte is zero): give back the
  // dropped zeros one at a time. Padding after a complete message never parses,
  // so the first length that parses is the message's own.
  while (n < len) {
    ++n;
    if (msg->ParseFromArray(bytes, static_cast<int>(n))) return true;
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
