// The payload type: protobuf encoding in, protobuf encoding out, with the
// transport's zero padding removed and genuine trailing zeros kept.
#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <cstring>
#include <memory>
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

// Stands in for the library's receive side: the bytes land at the start of the buffer and length
// is their exact number, padding zeros included. The copy is not checked against the capacity, so
// the caller must keep bytes.size() at or below it, 1024 by default.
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
  // The padding cases below rest on this: if the encoding itself ended in zero, a dropped zero
  // could not be told from a lost one.
  ASSERT_NE(base.back(), '\0');
  // Packed inertia ending in 0.0f: the encoding itself ends in four zero bytes.
  msg::ArmCommand zeroTail;
  zeroTail.mutable_tool()->add_inertia(1.0f);
  // A repeated element is written even when it equals the default, so 0.0f takes its four bytes 00
  // 00 00 00; 1.0f before it ends in 80 3F and keeps the zero tail at exactly four.
  zeroTail.mutable_tool()->add_inertia(0.0f);
  const std::string zeroTailBytes = zeroTail.SerializeAsString();
  ASSERT_EQ(zeroTailBytes.substr(zeroTailBytes.size() - 4), std::string(4, '\0'));
  // A false oneof member written last: the encoding ends in one zero byte.
  msg::ArmCommand falseOneof;
  falseOneof.set_servo_cycle(1234567);
  // A oneof member has presence, so setting it to false still writes its tag and a zero value. A
  // plain proto3 bool set to false would leave no bytes at all.
  falseOneof.add_joint()->set_zero_current(false);
  const std::string falseOneofBytes = falseOneof.SerializeAsString();
  ASSERT_EQ(falseOneofBytes.back(), '\0');

  // The expected messages are borrowed, not owned: some, zeroTail and falseOneof have to outlive
  // the case list.
  struct Case {
    const char* what;
    std::string payload;
    const msg::ArmCommand* expected;  // null: must not parse
  };
  const msg::ArmCommand some = SomeCommand();
  // Zeros are dropped only up to three, and the result has to parse. Four after base leave one
  // zero, which is no valid protobuf tag. zeroTailBytes with two more ends in six: dropping one
  // leaves a zero tag, dropping three cuts the float short, so only two fits. falseOneofBytes with
  // three more ends in four, and the one that stays is the value of the member.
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
  // The length is given because the literal holds a zero byte, at which a plain C string would
  // end. 0x28 is field 5 as a varint (5 * 8 + 0 = 40), and the 00 after it is its value: dropped
  // as padding, it would leave a tag without a value.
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
  // Two bytes again, the 08 05 of the cycle: the two padding zeros left no trace in the message,
  // not even as unknown fields.
  EXPECT_EQ(c.ByteSizeLong(), 2u);
}

TEST(FastRTSPSerialization, EmptyMessageIsAnEmptyPayload) {
  FastRTSPSerialization type;
  msg::ArmState empty;
  SerializedPayload_t payload(64);
  ASSERT_TRUE(type.serialize(&empty, &payload));
  EXPECT_EQ(payload.length, 0u);
  msg::ArmState out;
  // A leftover value shows whether parsing zero bytes clears the target; a parse that merely
  // merged would keep the 5.
  out.set_servo_cycle(5);
  ASSERT_TRUE(type.deserialize(&payload, &out));
  EXPECT_EQ(out.ByteSizeLong(), 0u);
  EXPECT_EQ(type.getSerializedSizeProvider(&empty)(), 0u);
}

TEST(FastRTSPSerialization, SerializeRefusesWhatDoesNotFitAndWritesNothing) {
  FastRTSPSerialization type;
  msg::ArmCommand c = SomeCommand();
  const uint32_t size = static_cast<uint32_t>(c.ByteSizeLong());
  // One byte too few, an exact fit, and three bytes to spare, the most that padding to a multiple
  // of four can add.
  for (uint32_t capacity : {size - 1, size, size + 3}) {
    SCOPED_TRACE(capacity);
    SerializedPayload_t payload(64);
    std::memset(payload.data, 0xA5, 64);
    // Only the announced capacity shrinks; the allocation stays at 64 bytes. A write past the
    // limit thus lands in memory the test still owns and shows up as a changed 0xA5.
    payload.max_size = capacity;  // the buffer the library gave is this big
    const bool ok = type.serialize(&c, &payload);
    EXPECT_EQ(ok, capacity >= size);
    if (ok) {
      EXPECT_EQ(payload.length, size);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(payload.data), size), c.SerializeAsString());
    } else {
      for (int i = 0; i < 64; ++i) ASSERT_EQ(payload.data[i], 0xA5) << "byte " << i << " written";
    }
    // Index size + 3 is the first byte beyond even the largest of the three capacities, so it must
    // keep its fill pattern in every round.
    EXPECT_EQ(payload.data[size + 3], 0xA5);
  }
  // The maximum size registered for the topic bounds the encoding as well.
  type.m_typeSize = size - 1;
  SerializedPayload_t big(1024);
  // The buffer has room for 1024 bytes, so only m_typeSize, one below the encoding, can cause this
  // refusal. With m_typeSize equal to the size the same call succeeds: the bound is inclusive.
  EXPECT_FALSE(type.serialize(&c, &big));
  type.m_typeSize = size;
  EXPECT_TRUE(type.serialize(&c, &big));
}

TEST(FastRTSPSerialization, UnsupportedOperationsThrow) {
  FastRTSPSerialization type;
  // Both createData and deleteData must throw exactly this text, spelling included, so a change of
  // the wording in the class has to be made here too.
  const char* text = "FastRTSPSerialization::creatData() cannot be used, because we only know about the base class";
  try {
    (void)type.createData();
    // Reached only if the call returned without throwing; an exception of another type leaves the
    // test body and fails the test as well.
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

namespace {
// The cycle follows the joint count (1007 for seven, 1003 for three), and optionalBoards decides
// whether braking board, force sensor and wrist board are present at all. Parsing such states in
// turn makes repeated fields shrink and sub-messages vanish.
msg::ArmState FullState(int joints, bool optionalBoards) {
  msg::ArmState s;
  s.set_servo_cycle(1000 + joints);
  s.mutable_user_board()->set_digital_in(3);
  s.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
  for (int i = 0; i < joints; ++i) {
    auto* j = s.add_joint();
    j->set_status_word(msg::JointEthercatRead::STATUS_NORMAL_OPERATION);
    j->set_torque(1.0f + i);
    j->set_crc_signature(0x1234567u + i);
  }
  if (optionalBoards) {
    s.mutable_braking_board()->set_bus_voltage(48.f);
    for (int i = 0; i < 3; ++i) s.mutable_ft_sensor()->add_force(1.f + i);
    for (int i = 0; i < 16; ++i) s.mutable_wrist_board()->add_input_register_value(100 + i);
  }
  return s;
}

// The mode picks the oneof member of all seven joints. Mode 3 only touches the sub-message, which
// makes it present with no field set; mode 4 sets no member and also leaves out the tool.
msg::ArmCommand Command(int mode) {
  msg::ArmCommand c;
  c.set_servo_cycle(50 + mode);
  for (int i = 0; i < 7; ++i) {
    auto* j = c.add_joint();
    switch (mode) {
      case 0: j->mutable_position_control()->set_position_desired(0.1f * i); break;
      case 1: j->set_hold_position(true); break;
      case 2: j->mutable_current_control()->set_current_desired(0.5f); break;
      case 3: j->mutable_position_control();  break;  // present but empty
      default: break;  // no control mode
    }
    j->set_brightness_desired(100);
  }
  if (mode != 4) {
    c.mutable_tool()->set_mass(1.f);
    for (int i = 0; i < 6; ++i) c.mutable_tool()->add_inertia(0.01f * i);
  }
  return c;
}
}  // namespace

// Parsing again into the same message gives exactly what a fresh parse gives:
// values, repeated counts and which sub-messages and oneof members are present.
TEST(FastRTSPSerialization, ReparsingEqualsAFreshParse) {
  std::vector<std::unique_ptr<google::protobuf::Message>> sequence;
  // The order matters: seven joints, three, seven, none, then seven without the optional boards,
  // so the same target has to shrink, grow and empty again.
  for (auto s : {FullState(7, true), FullState(3, false), FullState(7, true), msg::ArmState(), FullState(7, false)})
    sequence.emplace_back(new msg::ArmState(s));
  auto withFault = FullState(7, true);
  withFault.mutable_driver()->set_fault_code(msg::ArmDriver::FAULT_MISSED_COMMANDS);
  sequence.emplace_back(new msg::ArmState(withFault));
  // Neighbouring modes switch the oneof to another member, to an empty one, to none and back; the
  // closing 2, 2 parses the same member twice.
  for (int mode : {0, 1, 2, 0, 3, 4, 0, 2, 2})
    sequence.emplace_back(new msg::ArmCommand(Command(mode)));
  FastRTSPSerialization type;
  msg::ArmState state;
  msg::ArmCommand command;
  for (size_t i = 0; i < sequence.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& m = *sequence[i];
    // Generated messages of one type share one descriptor, so comparing the pointers picks the
    // reused target. The casts give both branches a common type.
    google::protobuf::Message& target = m.GetDescriptor() == state.GetDescriptor()
                                            ? static_cast<google::protobuf::Message&>(state)
                                            : static_cast<google::protobuf::Message&>(command);
    // For the empty state the payload is nothing but the three zeros, and dropping all of them
    // must still give an empty message.
    auto payload = PayloadOf(m.SerializeAsString() + std::string(3, '\0'));
    ASSERT_TRUE(type.deserialize(&payload, &target));
    std::unique_ptr<google::protobuf::Message> fresh(m.New());
    ASSERT_TRUE(fresh->ParseFromString(m.SerializeAsString()));
    EXPECT_TRUE(MessageDifferencer::Equals(target, *fresh)) << target.DebugString() << "---\n" << fresh->DebugString();
  }
  // The state with the driver fault is the last one in the sequence, so its sub-message must still
  // be there once the commands have gone to the other target.
  EXPECT_TRUE(state.has_driver());
}

// Encoding and parsing full seven-joint messages into warmed messages allocate nothing.
TEST(FastRTSPSerialization, NoAllocationsPerMessage) {
  FastRTSPSerialization type;
  SerializedPayload_t statePayload(976), commandPayload(489);
  msg::ArmState s = FullState(7, true), sIn;
  msg::ArmCommand c = Command(0), cIn;
  ASSERT_TRUE(type.serialize(&s, &statePayload));
  ASSERT_TRUE(type.serialize(&c, &commandPayload));
  ASSERT_TRUE(type.deserialize(&statePayload, &sIn));  // warm-up
  ASSERT_TRUE(type.deserialize(&commandPayload, &cIn));
  // Created after the warm-up, so the growth of the targets on their first parse is not counted.
  // The count is read before the comparisons below, whose own allocations would otherwise add to
  // it.
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 10; ++i) {
    s.set_servo_cycle(100 + i);
    c.set_servo_cycle(200 + i);
    ASSERT_TRUE(type.serialize(&s, &statePayload));
    ASSERT_TRUE(type.serialize(&c, &commandPayload));
    ASSERT_TRUE(type.deserialize(&statePayload, &sIn));
    ASSERT_TRUE(type.deserialize(&commandPayload, &cIn));
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_TRUE(MessageDifferencer::Equals(sIn, s));
  EXPECT_TRUE(MessageDifferencer::Equals(cIn, c));
}

// Damaged samples (bytes flipped, cut short) never crash the parse, and whatever
// parses equals protobuf's own parse of one of the lengths the padding rule allows.
TEST(FastRTSPSerialization, DamagedPayloadsAreSafe) {
  FastRTSPSerialization type;
  const std::string good[] = {FullState(7, true).SerializeAsString(), Command(0).SerializeAsString(),
                              Command(2).SerializeAsString()};
  uint32_t rng = 12345;
  // A linear congruential generator that wraps at 32 bits. With its fixed seed the same 3000
  // samples come up in each run, so a failing case number can be reproduced.
  auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
  msg::ArmState state;
  msg::ArmCommand command;
  int parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = good[i % 3];
    // The bound is drawn anew at each check: the first pass always runs, a third is the last
    // possible, so one to three bytes are overwritten. The new value comes from the top eight
    // bits, which vary better than the low ones in such a generator.
    for (int k = 0; k < 1 + static_cast<int>(next() % 3); ++k) bytes[next() % bytes.size()] = static_cast<char>(next() >> 24);
    // The new length runs from zero to one below the old, so an empty sample can occur too.
    if (next() % 4 == 0) bytes.resize(next() % bytes.size());
    google::protobuf::Message& target = (i % 3 == 0) ? static_cast<google::protobuf::Message&>(state)
                                                     : static_cast<google::protobuf::Message&>(command);
    auto payload = PayloadOf(bytes);
    if (!type.deserialize(&payload, &target)) continue;
    ++parsed;
    bool matches = false;
    // The second condition keeps the length from going negative for samples shorter than three
    // bytes: with one byte only the cuts 0 and 1 are tried.
    for (size_t cut = 0; cut <= 3 && cut <= bytes.size() && !matches; ++cut) {
      std::unique_ptr<google::protobuf::Message> fresh(target.New());
      if (fresh->ParseFromArray(bytes.data(), static_cast<int>(bytes.size() - cut)))
        matches = target.SerializeAsString() == fresh->SerializeAsString();  // NaN-safe, presence included
    }
    ASSERT_TRUE(matches) << "case " << i;
  }
  // Refused samples are skipped, so without this a parser that refuses everything would pass.
  EXPECT_GT(parsed, 0);
}
