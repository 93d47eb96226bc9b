// The IDL arm messages on the wire: payload sizes and byte positions of the
// encoding, either byte order on reading, and damaged samples refused without
// an exception escaping into the DDS library.
#include <gtest/gtest.h>

#include <cstring>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "StartupLogCapture.h"
#include "ZarnikArmIdlMsgs.h"

namespace zarnik_arm_msgs::msg {
namespace {

using eprosima::fastrtps::rtps::SerializedPayload_t;

TEST(IdlArmMessages, TypeNamesAndSizes) {
  ArmCommandPubSubType cmd;
  ArmStatePubSubType state;
  EXPECT_STREQ(cmd.getName(), "zarnik_arm_msgs::msg::dds_::ArmCommand_");
  EXPECT_STREQ(state.getName(), "zarnik_arm_msgs::msg::dds_::ArmState_");
  // The command has no variable-length part, so its maximum equals its actual size: a 4-byte
  // encapsulation header and a 353-byte body. The state's maximum has to leave room for its log
  // strings as well.
  EXPECT_EQ(cmd.m_typeSize, 357u);
  EXPECT_EQ(state.m_typeSize, 26516u);
  ArmCommand c;
  EXPECT_EQ(cmd.getSerializedSizeProvider(&c)(), 357u);
  // Without a key all samples of a topic belong to one instance, and getKey answers false without
  // producing a handle.
  EXPECT_FALSE(cmd.m_isGetKeyDefined);
  eprosima::fastrtps::rtps::InstanceHandle_t h;
  EXPECT_FALSE(cmd.getKey(&c, &h));
  ArmState s;
  EXPECT_FALSE(state.getKey(&s, &h));
}

TEST(IdlArmMessages, DefaultArmCommandPayload) {
  ArmCommandPubSubType type;
  ArmCommand c;
  SerializedPayload_t p(type.m_typeSize);
  ASSERT_TRUE(type.serialize(&c, &p));
  ASSERT_EQ(p.length, 357u);
  EXPECT_EQ(p.data[0], 0x00);
  EXPECT_EQ(p.data[1], 0x01);  // little-endian body
  EXPECT_EQ(p.data[2], 0x00);
  EXPECT_EQ(p.data[3], 0x00);
  // Starts after the header and covers the whole body, padding included, so a default command is
  // zero in every byte from 4 to 356.
  for (uint32_t i = 4; i < p.length; ++i) ASSERT_EQ(p.data[i], 0) << i;

  c.servo_cycle(1);
  c.joint()[1].control_mode(6);
  c.joint()[6].sensor_info_request(true);
  c.tool().mass(1.0f);
  c.user_response().confirm_power_on(true);
  c.log_pdo(true);
  ASSERT_TRUE(type.serialize(&c, &p));
  // The indices add the 4 header bytes to the body position. For a little-endian number the lowest
  // byte comes first, so the value 1 shows in the first byte of servo_cycle.
  EXPECT_EQ(p.data[4], 0x01);                 // servo_cycle at body 0
  EXPECT_EQ(p.data[4 + 28 + 28 + 1], 6);       // joint[1].control_mode at body 57
  EXPECT_EQ(p.data[4 + 56 + 28 * 6], 1);       // joint[6].sensor_info_request at body 224
  float mass = 0.0f;
  // CDR aligns a float to four bytes within the body: after the flag at 224 the next free byte is
  // 225, so the mass moves up to 228. Reading it back with memcpy needs no aligned pointer.
  std::memcpy(&mass, p.data + 4 + 228, 4);     // tool.mass at body 228
  EXPECT_EQ(mass, 1.0f);
  EXPECT_EQ(p.data[4 + 349], 1);               // user_response.confirm_power_on
  EXPECT_EQ(p.data[4 + 352], 1);               // log_pdo, the last body byte
}

TEST(IdlArmMessages, ArmStatePayloadWithAndWithoutLog) {
  ArmStatePubSubType type;
  ArmState s;
  SerializedPayload_t p(type.m_typeSize);
  ASSERT_TRUE(type.serialize(&s, &p));
  // With an empty log the body is 512 bytes, the last four of which hold the element count at 508.
  EXPECT_EQ(p.length, 516u);
  s.log({"ab", ""});
  s.joint()[2].status_word(5);
  s.safety_board().system_state(12);
  ASSERT_TRUE(type.serialize(&s, &p));
  ASSERT_EQ(p.length, 529u);
  // From here on positions count from the body, without the header. Each log string is its length
  // including the terminating null, then its characters: "ab" has length 3 at 512 and bytes 516 to
  // 518, one padding byte follows, and the empty string has length 1 at 520 and its null at 524.
  // That makes 525 body bytes, 529 with the header.
  const unsigned char* b = p.data + 4;
  uint32_t v = 0;
  std::memcpy(&v, b + 508, 4);
  EXPECT_EQ(v, 2u);
  std::memcpy(&v, b + 512, 4);
  EXPECT_EQ(v, 3u);
  // The explicit length 3 keeps the terminating null in the comparison; a plain literal would stop
  // before it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 516), 3), std::string("ab\0", 3));
  std::memcpy(&v, b + 520, 4);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(b[524], 0);
  EXPECT_EQ(b[60 + 40 * 2], 5);  // joint[2].status_word
  EXPECT_EQ(b[22], 12);          // safety_board.system_state

  ArmState back;
  ASSERT_TRUE(type.deserialize(&p, &back));
  EXPECT_EQ(back.log(), s.log());
  EXPECT_EQ(back.joint()[2].status_word(), 5);
}

TEST(IdlArmMessages, BigEndianSamplesDecodeToTheSameValues) {
  ArmState s;
  s.servo_cycle(123456789012ull);
  s.arm_driver().major_version(3);
  s.joint()[4].link_position(-1.25f);
  s.joint()[6].torque_sensor_channel_b(0xBEEF);
  s.wrist_sensor_board().force({1.0f, -2.0f, 3.5f});
  s.log({"over temperature"});
  ArmStatePubSubType type;
  for (auto order : {eprosima::fastcdr::Cdr::BIG_ENDIANNESS, eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS}) {
    SerializedPayload_t p(type.m_typeSize);
    eprosima::fastcdr::FastBuffer buf(reinterpret_cast<char*>(p.data), p.max_size);
    // Encodes with a Cdr of its own to choose the byte order. The reader learns the order only
    // from the encapsulation header, so that has to be written before the body.
    eprosima::fastcdr::Cdr ser(buf, order, eprosima::fastcdr::Cdr::DDS_CDR);
    ser.serialize_encapsulation();
    s.serialize(ser);
    // Serializing past the type support leaves the payload length unset, and deserialize needs it
    // to know where the sample ends.
    p.length = static_cast<uint32_t>(ser.getSerializedDataLength());
    EXPECT_EQ(p.data[1], order == eprosima::fastcdr::Cdr::BIG_ENDIANNESS ? 0x00 : 0x01);
    ArmState back;
    ASSERT_TRUE(type.deserialize(&p, &back));
    EXPECT_EQ(back.servo_cycle(), s.servo_cycle());
    EXPECT_EQ(back.arm_driver().major_version(), 3);
    EXPECT_EQ(back.joint()[4].link_position(), -1.25f);
    // The two bytes differ, so a missed swap would show as 0xEFBE.
    EXPECT_EQ(back.joint()[6].torque_sensor_channel_b(), 0xBEEF);
    EXPECT_EQ(back.wrist_sensor_board().force(), s.wrist_sensor_board().force());
    EXPECT_EQ(back.log(), s.log());
  }
}

TEST(IdlArmMessages, DamagedSamplesAreRefusedAndReported) {
  ArmStatePubSubType type;
  ArmState s;
  s.log({"a", "b"});
  SerializedPayload_t p(type.m_typeSize);
  ASSERT_TRUE(type.serialize(&s, &p));
  const uint32_t full = p.length;
  LogCapture log;
  ArmState back;
  // Leaves 296 body bytes. The status words lie 40 bytes apart from body 60, so the cut falls
  // between joint[5]'s at 260 and joint[6]'s at 300.
  p.length = 300;  // ends inside the joints
  EXPECT_FALSE(type.deserialize(&p, &back));
  p.length = full;
  p.data[4 + 92] = 2;  // joint[0].brake_released: a boolean other than 0 or 1
  EXPECT_FALSE(type.deserialize(&p, &back));
  // A valid boolean again, so that the next refusal can come only from the log count.
  p.data[4 + 92] = 1;
  uint32_t huge = 0x7FFFFFFF;
  std::memcpy(p.data + 4 + 508, &huge, 4);  // a log count far beyond the payload
  EXPECT_FALSE(type.deserialize(&p, &back));
  // The same type object decoded all three damaged samples, and its counter rises by one for each.
  EXPECT_EQ(type.refused(), 3u);
  EXPECT_TRUE(log.contains("failed to decode a ArmState sample")) << log.text();
}

}  // namespace
}  // namespace zarnik_arm_msgs::msg
