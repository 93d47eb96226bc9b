#pragma once
// DDS topic data type that carries any protobuf message. The sample payload is
// exactly the protobuf binary encoding of the message (no encapsulation header,
// no length prefix); the DDS type name is the message's full protobuf name.
#include <cstdint>
#include <functional>

#include <fastdds/rtps/common/SerializedPayload.h>
#include <fastrtps/TopicDataType.h>
#include <fastrtps/utils/md5.h>

namespace zarnik::middleware {

class FastRTSPSerialization : public eprosima::fastrtps::TopicDataType {
public:
  FastRTSPSerialization();
  ~FastRTSPSerialization() override;
  FastRTSPSerialization(const FastRTSPSerialization&) = delete;
  FastRTSPSerialization& operator=(const FastRTSPSerialization&) = delete;

  // Encodes the protobuf message `data` into the payload. Refuses (false, nothing
  // written) a message whose encoding is larger than the registered maximum size
  // or than the payload's buffer.
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  // Parses the payload into the protobuf message `data` (replacing its contents).
  // Transports pad a sample to a multiple of four bytes with zeros. A payload
  // longer than four bytes loses up to three trailing zero bytes before parsing;
  // one of four bytes or fewer is parsed whole. When that does not parse, the
  // other lengths that differ only by those zeros are tried, so an encoding that
  // itself ends in zero bytes, or a short padded one, is still read correctly.
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
  // Not supported (the type only knows the protobuf base class): throw std::runtime_error.
  void* createData() override;
  void deleteData(void* data) override;
  // Topics carry no key: throws std::runtime_error unless the key flag is set.
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle, bool force_md5) override;

  // Parses `len` bytes with the trailing-zero rule above (the core of deserialize).
  static bool ParsePayload(const unsigned char* bytes, uint32_t len, void* message);

private:
  MD5 m_md5;
  unsigned char* m_keyBuffer;
};

}  // namespace zarnik::middleware
