// Wire contract of the arm messages between helmsman and stagehand.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/message_differencer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_ethercat_write.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"

namespace msg = zarnik::arm_driver::msg;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Gives every field of `m` (recursively) a distinct non-default value; repeated
// fields get three entries; of a oneof only the first member is set.
void Fill(Message& m, int& seed) {
  // Reflection walks the descriptor, so one function serves every schema and a new field is
  // covered without a change here. The seed is passed by reference and keeps counting through
  // nested messages, which gives numeric fields in different submessages different values. Only
  // numeric fields draw on it: bools become true and enums take their last listed value.
  const Descriptor* d = m.GetDescriptor();
  const auto* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    // Setting a second member of a oneof clears the first, so filling them all would leave only
    // the last one set. Fields outside any oneof return null here and are not skipped.
    if (f->containing_oneof() && f->index_in_oneof() != 0) continue;
    const int n = f->is_repeated() ? 3 : 1;
    for (int k = 0; k < n; ++k) {
      // Counted up before use, so the first value comes from seed 1: an unsigned field gets 1000,
      // a 64-bit field 5000000001, a float -2.75.
      ++seed;
      switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_UINT32:
          f->is_repeated() ? r->AddUInt32(&m, f, 1000u * seed) : r->SetUInt32(&m, f, 1000u * seed);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          // The base lies above 4294967296, so a value cut to 32 bits on the way would no longer
          // compare equal.
          f->is_repeated() ? r->AddUInt64(&m, f, 5000000000ull + seed) : r->SetUInt64(&m, f, 5000000000ull + seed);
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          // Multiples of 0.25 have an exact binary form, so the float itself carries no rounding.
          f->is_repeated() ? r->AddFloat(&m, f, 0.25f * seed - 3.0f) : r->SetFloat(&m, f, 0.25f * seed - 3.0f);
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          f->is_repeated() ? r->AddBool(&m, f, true) : r->SetBool(&m, f, true);
          break;
        case FieldDescriptor::CPPTYPE_ENUM: {
          const auto* e = f->enum_type();
          // The first enumerator of a proto3 enum is zero, which is also the default. Taking the
          // last one gives a non-default number as soon as the enum lists another value there. The
          // reflection call takes the number, not the index.
          const int v = e->value(e->value_count() - 1)->number();
          f->is_repeated() ? r->AddEnumValue(&m, f, v) : r->SetEnumValue(&m, f, v);
          break;
        }
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // Both calls return a submessage owned by the parent, so the recursion fills it in
          // place. The recursion ends because the schemas do not nest themselves; a message type
          // that contained itself would never finish.
          Fill(f->is_repeated() ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f), seed);
          break;
        default:
          // Strings, doubles and signed integers end here, so a schema that starts using one needs
          // a new case. FAIL() returns from the function, which is why Fill must return void, and
          // it leaves only the current recursion level.
          FAIL() << "field type not expected in the arm schemas: " << f->full_name();
      }
    }
  }
}

// The list is kept by hand: a new message type is round-tripped only once it is added here, and
// its size enum is checked only once it is in the table of SizeEnumsOfEverySchema. The instances
// start empty.
std::vector<std::unique_ptr<Message>> EverySchema() {
  std::vector<std::unique_ptr<Message>> v;
  v.emplace_back(new msg::ArmState);
  v.emplace_back(new msg::ArmCommand);
  v.emplace_back(new msg::ArmEthercatWrite);
  v.emplace_back(new msg::ArmDriver);
  v.emplace_back(new msg::ArmTool);
  v.emplace_back(new msg::JointCommand);
  v.emplace_back(new msg::FTSensorCommand);
  v.emplace_back(new msg::JointEthercatRead);
  v.emplace_back(new msg::JointEthercatWrite);
  v.emplace_back(new msg::SafetyBoardEthercatRead);
  v.emplace_back(new msg::SafetyBoardEthercatWrite);
  v.emplace_back(new msg::BrakingBoardEthercatRead);
  v.emplace_back(new msg::BrakingBoardEthercatWrite);
  v.emplace_back(new msg::UserBoardEthercatRead);
  v.emplace_back(new msg::UserBoardEthercatWrite);
  v.emplace_back(new msg::WristBoardEthercatRead);
  v.emplace_back(new msg::WristBoardEthercatWrite);
  v.emplace_back(new msg::FTSensorEthercatRead);
  return v;
}

// Two lower-case digits per byte with single spaces between, the same form as the expected strings
// in GoldenEncodings; the bytes 0x08 0xac give "08 ac".
std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  // The loop variable must be unsigned: a plain char may be signed, and 0xac would then be widened
  // to a negative int and print as ffffffac. The buffer holds exactly two digits, the space and
  // the terminator.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  // Drops the trailing space; pop_back on an empty string is undefined, hence the test for an
  // empty message.
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

TEST(ArmMsgs, EverySchemaRoundTripsWithEveryFieldSet) {
  for (auto& m : EverySchema()) {
    SCOPED_TRACE(m->GetTypeName());
    // Restarting the seed for each schema keeps its values independent of the order of the list,
    // so a failure repeats with the same numbers.
    int seed = 0;
    Fill(*m, seed);
    std::string wire;
    ASSERT_TRUE(m->SerializeToString(&wire));
    // New() creates an empty message of the same concrete type, which lets the loop parse without
    // knowing the type.
    std::unique_ptr<Message> back(m->New());
    ASSERT_TRUE(back->ParseFromString(wire));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*m, *back));
    EXPECT_EQ(m->GetDescriptor()->file()->package(), "zarnik.arm_driver.msg");
    // The syntax matters to the other tests: leaving out zero values, packing repeated numbers and
    // keeping unlisted enum numbers are proto3 behaviour.
    EXPECT_EQ(m->GetDescriptor()->file()->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  }
}

TEST(ArmMsgs, SizeEnumsOfEverySchema) {
  const std::vector<std::pair<std::string, int>> expected = {
      {"ArmState.MAX_BYTES_7DOF", 976},        {"ArmCommand.MAX_BYTES_7DOF", 491},
      {"ArmEthercatWrite.MAX_BYTES_7DOF", 548}, {"ArmDriver.MAX_BYTES", 4},
      {"ArmTool.MAX_BYTES", 72},               {"JointCommand.MAX_BYTES", 33},
      {"FTSensorCommand.MAX_BYTES", 16},       {"JointEthercatRead.MAX_BYTES", 72},
      {"JointEthercatWrite.MAX_BYTES", 52},    {"SafetyBoardEthercatRead.MAX_BYTES", 84},
      {"SafetyBoardEthercatWrite.MAX_BYTES", 12}, {"BrakingBoardEthercatRead.MAX_BYTES", 52},
      {"BrakingBoardEthercatWrite.MAX_BYTES", 12}, {"UserBoardEthercatRead.MAX_BYTES", 16},
      {"UserBoardEthercatWrite.MAX_BYTES", 28}, {"WristBoardEthercatRead.MAX_BYTES", 200},
      {"WristBoardEthercatWrite.MAX_BYTES", 100}, {"FTSensorEthercatRead.MAX_BYTES", 76},
  };
  auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(name);
    // The key is split at its dot: "ArmState.MAX_BYTES_7DOF" looks up the message
    // zarnik.arm_driver.msg.ArmState and, further down, the enumerator MAX_BYTES_7DOF.
    const std::string type = "zarnik.arm_driver.msg." + name.substr(0, name.find('.'));
    const Descriptor* d = pool->FindMessageTypeByName(type);
    ASSERT_NE(d, nullptr);
    const auto* k = d->FindEnumTypeByName("k");
    ASSERT_NE(k, nullptr);
    // Proto3 requires a zero enumerator first, so the size can only come second, after the
    // placeholder. The exact count also catches a further constant slipped into the enum.
    ASSERT_EQ(k->value_count(), 2);
    EXPECT_EQ(k->value(0)->name(), "not_used");
    EXPECT_EQ(k->value(0)->number(), 0);
    EXPECT_EQ(k->value(1)->name(), name.substr(name.find('.') + 1));
    EXPECT_EQ(k->value(1)->number(), value);
  }
  // The generated constants the programs size their topics with.
  EXPECT_EQ(msg::ArmState::MAX_BYTES_7DOF, 976);
  EXPECT_EQ(msg::ArmCommand::MAX_BYTES_7DOF, 491);
}

TEST(ArmMsgs, SafetyStatusWordWithSeveralBitsSurvivesAsItsNumber) {
  msg::ArmState s;
  // The word is a bit mask carried in an enum field, and the OR of two flags need not be a listed
  // enumerator. Proto3 enums are open, so parsing keeps the bare number 32784 (0x8010, the bits
  // 32768 and 16).
  s.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(
      msg::SafetyBoardEthercatRead::STATUS_NORMAL_MODE | msg::SafetyBoardEthercatRead::STATUS_OPERATION_MODE));
  msg::ArmState back;
  ASSERT_TRUE(back.ParseFromString(s.SerializeAsString()));
  EXPECT_EQ(static_cast<int>(back.safety_board().status_word()), 32784);
}

TEST(ArmMsgs, EnumeratorsPrintAndMasksStartAtBitOne) {
  msg::JointEthercatRead j;
  j.set_status_word(static_cast<msg::JointEthercatRead::StatusWord>(5));
  EXPECT_EQ(msg::JointEthercatRead::StatusWord_Name(j.status_word()), "STATUS_NORMAL_OPERATION");
  // Joint i has the bit 1 << (i + 1): 2 for joint 0 and 128 for joint 6. A mask built with 1 << i
  // would point at the neighbouring joint.
  EXPECT_EQ(msg::SafetyBoardEthercatRead::JOINT_MASK_0, 2);
  EXPECT_EQ(msg::SafetyBoardEthercatRead::JOINT_MASK_6, 128);
  EXPECT_EQ(msg::SafetyBoardEthercatRead::State_Name(msg::SafetyBoardEthercatRead::STATE_CAT_1_STOP), "STATE_CAT_1_STOP");
}

TEST(ArmMsgs, AbsentPartsReadAsDefaults) {
  msg::ArmState s;  // an arm without braking board, sensor and wrist board, no fault yet, first cycle
  // Setting a plain proto3 field to zero leaves it off the wire, exactly as if it had not been
  // set.
  s.set_servo_cycle(0);
  s.mutable_user_board()->set_digital_in(3);
  s.mutable_safety_board()->set_system_state(msg::SafetyBoardEthercatRead::STATE_NORMAL);
  s.add_joint()->set_torque(1.5f);
  const std::string wire = s.SerializeAsString();
  ASSERT_FALSE(wire.empty());
  // 0x08 is the tag of field 1 as a varint (1 << 3 | 0). Fields are written in number order, so a
  // written servo_cycle would have to be the first byte. The check for an empty string above makes
  // wire[0] valid.
  EXPECT_NE(wire[0], '\x08') << "servo_cycle 0 is not written: " << Hex(wire);
  msg::ArmState back;
  ASSERT_TRUE(back.ParseFromString(wire));
  // Submessages keep their presence in proto3, so only the has_ calls tell an absent board from
  // one that reports zeros.
  EXPECT_FALSE(back.has_braking_board());
  EXPECT_FALSE(back.has_ft_sensor());
  EXPECT_FALSE(back.has_wrist_board());
  EXPECT_FALSE(back.has_driver());
  // Reading an absent submessage returns its shared default instance and does not create it, so a
  // reader may ask for the fault code without checking has_driver() first.
  EXPECT_EQ(back.driver().fault_code(), msg::ArmDriver::FAULT_NONE);
  EXPECT_EQ(back.servo_cycle(), 0u);

  msg::JointCommand none;
  // The case value is the field number of the member that is set, and 0 means none. hold_position
  // gives 5, which agrees with its tag 28 (5 << 3) in GoldenEncodings.
  EXPECT_EQ(static_cast<int>(none.ControlMode_case()), 0);
  msg::JointCommand hold;
  hold.set_hold_position(true);
  EXPECT_EQ(static_cast<int>(hold.ControlMode_case()), 5);
}

// Field numbers and wire types, checked on the bytes themselves.
TEST(ArmMsgs, GoldenEncodings) {
  // The encoder is stored as a function and runs only in the loop at the end, where the case's
  // label is printed with a mismatch.
  struct Case {
    const char* what;
    std::function<std::string()> encode;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"command cycle, confirmations", [] {
         // 08 is field 1 as a varint. 300 is 2 * 128 + 44, so the low seven bits go first with the
         // continuation bit (44 + 128 = ac), then 02. 10 01 and 18 01 are fields 2 and 3 set to
         // true.
         msg::ArmCommand c;
         c.set_servo_cycle(300);
         c.set_confirm_estop_release(true);
         c.set_confirm_mode_switch(true);
         return c.SerializeAsString();
       }, "08 ac 02 10 01 18 01"},
      {"joint hold and brightness", [] {
         // 2a is field 5 with a length (5 << 3 | 2), followed by 4 bytes of joint: 28 01 is its
         // field 5 and 40 02 its field 8.
         msg::ArmCommand c;
         auto* j = c.add_joint();
         j->set_hold_position(true);
         j->set_brightness_desired(2);
         return c.SerializeAsString();
       }, "2a 04 28 01 40 02"},
      {"packed tool inertia", [] {
         // 32 0a opens field 6 with 10 bytes. Inside, 42 08 is field 8 with 8 bytes: both floats
         // share one tag because they are packed, and each is little-endian, so 1.0 (3f800000)
         // reads 00 00 80 3f.
         msg::ArmCommand c;
         c.mutable_tool()->add_inertia(1.0f);
         c.mutable_tool()->add_inertia(2.0f);
         return c.SerializeAsString();
       }, "32 0a 42 08 00 00 80 3f 00 00 00 40"},
      {"state joint and safety board", [] {
         // 32784 takes three varint bytes, 90 80 02. In the joint, 80 01 is a single tag: field 16
         // gives 16 << 3 = 128, which no longer fits seven bits, and 28 is the value 40.
         msg::ArmState s;
         s.set_servo_cycle(1);
         s.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
         s.add_joint()->set_mcu_temperature(40);
         return s.SerializeAsString();
       }, "08 01 22 04 08 90 80 02 32 03 80 01 28"},
      {"wrist board registers", [] {
         // A single entry is packed too: 1a is field 3 with a length, 01 the length and 07 the
         // value.
         msg::ArmState s;
         s.mutable_wrist_board()->add_input_register_value(7);
         return s.SerializeAsString();
       }, "42 03 1a 01 07"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.encode()), c.hex) << c.what;
}

TEST(ArmMsgs, FullSevenJointMessagesFitTheirTopicSizes) {
  msg::ArmState s;
  // A uint32 this large needs five varint bytes, the longest the field can take.
  s.set_servo_cycle(4000000000u);
  s.mutable_driver()->set_fault_code(msg::ArmDriver::FAULT_MISSED_COMMANDS);
  int seed = 0;
  Fill(*s.mutable_user_board(), seed);
  Fill(*s.mutable_safety_board(), seed);
  Fill(*s.mutable_braking_board(), seed);
  for (int i = 0; i < 7; ++i) {
    auto* j = s.add_joint();
    j->set_status_word(msg::JointEthercatRead::STATUS_NORMAL_OPERATION);
    j->set_fault_code(0);
    j->set_torque(12.5f); j->set_torque_dot(-0.5f); j->set_motor_current(3.2f);
    j->set_link_position(1.1f); j->set_link_velocity(0.2f); j->set_motor_position(100.3f);
    j->set_motor_velocity(20.1f); j->set_estimated_friction(0.7f);
    j->set_spdu_header(0xABCDEF12u); j->set_crc_signature(0x12345678u);
    j->set_torque_sensor_channel_a(0); j->set_torque_sensor_channel_b(0);
    j->set_motor_temperature(45); j->set_mcu_temperature(50);
  }
  auto* ft = s.mutable_ft_sensor();
  for (int i = 0; i < 3; ++i) {
    ft->add_force(1.0f); ft->add_torque(0.1f); ft->add_linear_acceleration(9.8f);
    ft->add_angular_acceleration(0.01f); ft->add_angular_velocity(2.0f);
  }
  ft->set_ambient_temperature(25.f); ft->set_imu_temperature(30.f);
  for (int i = 0; i < 16; ++i) {
    s.mutable_wrist_board()->add_input_register_update_status(1);
    s.mutable_wrist_board()->add_holding_register_update_status(1);
    // Values from 1000 to 1015 take two varint bytes each, where small ones would take one.
    s.mutable_wrist_board()->add_input_register_value(1000 + i);
  }
  // ByteSizeLong gives the encoded length without encoding, and a message of exactly the limit
  // still passes.
  EXPECT_LE(s.ByteSizeLong(), static_cast<size_t>(msg::ArmState::MAX_BYTES_7DOF));

  msg::ArmCommand c;
  c.set_servo_cycle(4000000000u);
  c.set_confirm_estop_release(true);
  Fill(*c.mutable_user_board(), seed);
  for (int i = 0; i < 7; ++i) {
    auto* j = c.add_joint();
    auto* p = j->mutable_position_control();
    p->set_position_desired(1.2f); p->set_velocity_desired(0.3f); p->set_torque_desired(4.5f);
    p->set_collocated_control(true);
    // 65535 needs three varint bytes, against one for the 2 used in GoldenEncodings.
    j->set_brightness_desired(65535); j->set_sensor_info_request(true); j->set_observer_damping(0.7f);
  }
  auto* t = c.mutable_tool();
  t->set_mass(1.5f); t->set_com_x(0.01f); t->set_com_y(0.02f); t->set_com_z(0.1f);
  t->set_tcp_x(0.f); t->set_tcp_y(0.f); t->set_tcp_z(0.15f);
  // Packed floats take four bytes whatever their value, so the six entries add 24 bytes plus tag
  // and length.
  for (int i = 0; i < 6; ++i) t->add_inertia(0.001f * (i + 1));
  c.mutable_ft_sensor()->set_cutoff_frequency(50.f);
  c.mutable_ft_sensor()->set_set_tool(true);
  auto* w = c.mutable_wrist_board();
  w->set_slave_address(1); w->set_modbus_baudrate(115200); w->set_led_brightness(100);
  // The entry 0 is written as well: a repeated field keeps every entry, unlike a single field at
  // its default.
  for (int i = 0; i < 16; ++i) w->add_holding_register_value(i);
  EXPECT_LE(c.ByteSizeLong(), static_cast<size_t>(msg::ArmCommand::MAX_BYTES_7DOF));
  std::printf("[ sizes    ] full 7-joint ArmState %zu bytes (topic max 976), ArmCommand %zu bytes (topic max 489)\n",
              s.ByteSizeLong(), c.ByteSizeLong());
}
