// The payload type: protobuf encoding in, protobuf encoding out, with the
// transport's zero padding removed and genuine trailing zeros kept.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "QzvAllocCounter.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTSPSerialization.h"

namespace msg = zarnik::arm_driver::msg;
using eprosima::fastrtps::rtps::SerializedPayload_t;
using google::protobuf::util::MessageDifferencer;
using zarnik::middleware::FastRTSPSerialization;

namespace {

SerializedPayload_t PayloadOf(const std::string& bytes, size_t capacity = 1024) {
  SerializedPayload_t p(static_cast<uint32_t>(capacity));
  std::memcpy(p.data, bytes.data(), bytes.size());
  p.length = static_cast<uint32_t>(bytes.size());
  return p;
}

msg::ArmCommand SomeCommand() {
  msg::ArmCommand c;
  c.set_servo_cycle(77);
  c.add_joint()->mutable_position_control()->set_position_desired(0.5f);
  c.mutable_user_board()->set_led_r(9);  // last byte of the encoding is 0x09
  return c;
}

}  // namespace

TEST(FastRTSPSerialization, PaddingZerosAreDroppedGenuineZerosKept) {
  const std::string base = SomeCommand().SerializeAsString();
  ASSERT_NE(base.back(), '\0');
  // Packed inertia ending in 0.0f: the encoding itself ends in four zero bytes.
  msg::ArmCommand zeroTail;
  zeroTail.mutable_tool()->add_inertia(1.0f);
  zeroTail.mutable_tool()->add_inertia(0.0f);
  const std::string zeroTailBytes = zeroTail.SerializeAsString();
  ASSERT_EQ(zeroTailBytes.substr(zeroTailBytes.size() - 4), std::string(4, '\0'));
  // A false oneof member written last: the encoding ends in one zero byte.
  msg::ArmCommand falseOneof;
  falseOneof.set_servo_cycle(1234567);
  falseOneof.add_joint()->set_zero_current(false);
  const std::string falseOneofBytes = falseOneof.SerializeAsString();
  ASSERT_EQ(falseOneofBytes.back(), '\0');

  struct Case {
    const char* what;
    std::string payload;
    const msg::ArmCommand* expected;  // null: must not parse
  };
  const msg::ArmCommand some = SomeCommand();
  const std::vector<Case> cases = {
      {"no padding", base, &some},
      {"one padding zero", base + std::string(1, '\0'), &some},
      {"two padding zeros", base + std::string(2, '\0'), &some},
      {"three padding zeros", base + std::string(3, '\0'), &some},
      {"four zeros: only three are dropped, so the rest does not parse", base + std::string(4, '\0'), nullptr},
      {"encoding ending in four zeros", zeroTailBytes, &zeroTail},
      {"encoding ending in four zeros, padded", zeroTailBytes + std::string(2, '\0'), &zeroTail},
      {"encoding ending in one zero", falseOneofBytes, &falseOneof},
      {"encoding ending in one zero, padded by three", falseOneofBytes + std::string(3, '\0'), &falseOneof},
  };
  FastRTSPSerialization type;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto payload = PayloadOf(c.payload);
    msg::ArmCommand out;
    out.set_confirm_mode_switch(true);  // previous contents are replaced
    const bool ok = type.deserialize(&payload, &out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok);
    } else {
      ASSERT_TRUE(ok);
      EXPECT_TRUE(MessageDifferencer::Equals(out, *c.expected)) << out.DebugString();
    }
  }
}

TEST(FastRTSPSerialization, ShortPayloadsAreParsedWhole) {
  // "28 00": a joint command whose oneof holds hold_position = false.
  FastRTSPSerialization type;
  auto payload = PayloadOf(std::string("\x28\x00", 2));
  msg::JointCommand j;
  ASSERT_TRUE(type.deserialize(&payload, &j));
  EXPECT_EQ(j.ControlMode_case(), msg::JointCommand::kHoldPosition);
  EXPECT_FALSE(j.hold_position());
  // "08 05" padded to four bytes: parsed without the padding.
  auto padded = PayloadOf(std::string("\x08\x05\x00\x00", 4));
  msg::ArmCommand c;
  ASSERT_TRUE(type.deserialize(&padded, &c));
  EXPECT_EQ(c.servo_cycle(), 5u);
  EXPECT_EQ(c.ByteSizeLong(), 2u);
}

TEST(FastRTSPSerialization, EmptyMessageIsAnEmptyPayload) {
  FastRTSPSerialization type;
  msg::ArmState empty;
  SerializedPayload_t payload(64);
  ASSERT_TRUE(type.serialize(&empty, &payload));
  EXPECT_EQ(payload.length, 0u);
  msg::ArmState out;
  out.set_servo_cycle(5);
  ASSERT_TRUE(type.deserialize(&payload, &out));
  EXPECT_EQ(out.ByteSizeLong(), 0u);
  EXPECT_EQ(type.getSerializedSizeProvider(&empty)(), 0u);
}

TEST(FastRTSPSerialization, SerializeRefusesWhatDoesNotFitAndWritesNothing) {
  FastRTSPSerialization type;
  msg::ArmCommand c = SomeCommand();
  const uint32_t size = static_cast<uint32_t>(c.ByteSizeLong());
  for (uint32_t capacity : {size - 1, size, size + 3}) {
    SCOPED_TRACE(capacity);
    SerializedPayload_t payload(64);
    std::memset(payload.data, 0xA5, 64);
    payload.max_size = capacity;  // the buffer the library gave is this big
    const bool ok = type.serialize(&c, &payload);
    EXPECT_EQ(ok, capacity >= size);
    if (ok) {
      EXPECT_EQ(payload.length, size);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data), size), c.SerializeAsString());
    } else {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(payload.data[i], 0xA5) << "byte " << i << " written";
    }
    EXPECT_EQ(payload.data[size + 3], 0xA5);
  }
  // The maximum size registered for the topic bounds the encoding as well.
  type.m_typeSize = size - 1;
  SerializedPayload_t big(1024);
  EXPECT_FALSE(type.serialize(&c, &big));
  type.m_typeSize = size;
  EXPECT_TRUE(type.serialize(&c, &big));
}

TEST(FastRTSPSerialization, UnsupportedOperationsThrow) {
  FastRTSPSerialization type;
  const char* text = "FastRTSPSerialization::creatData() cannot be used, because we only know about the base class";
  try {
    (void)type.createData();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), text);
  }
  try {
    type.deleteData(nullptr);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), text);
  }
  eprosima::fastrtps::rtps::InstanceHandle_t h;
  EXPECT_THROW(type.getKey(nullptr, &h, false), std::runtime_error);
}

// Encoding allocates nothing. Parsing into a warmed message reuses repeated
// elements, but protobuf deletes and re-creates proto3 sub-messages on every
// parse; the count is measured and reported here.
TEST(FastRTSPSerialization, AllocationsPerMessage) {
  msg::ArmState s;
  s.set_servo_cycle(3);
  s.mutable_user_board()->set_digital_in(1);
  s.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
  for (int i = 0; i < 7; ++i) s.add_joint()->set_torque(1.0f + i);
  FastRTSPSerialization type;
  SerializedPayload_t payload(976);
  msg::ArmState out;
  ASSERT_TRUE(type.serialize(&s, &payload));
  ASSERT_TRUE(type.deserialize(&payload, &out));  // warm-up
  std::size_t encodeCount = 0, parseCount = 0;
  {
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 10; ++i) {
      s.set_servo_cycle(100 + i);
      ASSERT_TRUE(type.serialize(&s, &payload));
    }
    encodeCount = counter.count();
  }
  {
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(type.deserialize(&payload, &out));
    parseCount = counter.count();
  }
  EXPECT_EQ(encodeCount, 0u);
  EXPECT_TRUE(MessageDifferencer::Equals(out, s));
  std::printf("[ allocs   ] ArmState (2 sub-messages, 7 joints): encode %zu, parse %.1f per message (protobuf)\n",
              encodeCount / 10, parseCount / 10.0);
}
