// Arm commands are checked before they reach the joints: values that are not
// finite, outside a joint's limits, or a joint count other than the arm's are
// refused; the refusal counts as a missed command, so a peer that keeps
// sending such commands gets the arm stopped, with a report.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <spdlog/spdlog.h>

#include "ArmModel.h"
#include "FakeSlaves.h"
#include "QzvAllocCounter.h"
#include "QzvNetns.h"
#include "QzvTempDir.h"
#include "QzvTestTmp.h"
#include "arm_command_check.h"
#include "arm_driver.h"
#include "zarnik/middleware/FastRTPSPublisher.h"

namespace zarnik::arm_driver::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The position range is asymmetric, so comparing only the magnitude with one bound gives wrong
// answers: -2.5 is smaller in size than the maximum 3.0 yet lies below the minimum -2.0. Torque
// and current limits are far apart as well, so a current of 100 passes if it is held against the
// torque limit 180 and fails against its own 6.5.
JointCommandLimits SampleLimits() {
  JointCommandLimits l;
  l.position_min = -2.0f;
  l.position_max = 3.0f;
  l.velocity = 2.5f;
  l.torque = 180.0f;
  l.current = 6.5f;
  return l;
}

// Sets one value of joint j's command; the other joints keep a harmless hold.
using Setter = void (*)(JointCommand&, float);
// Calling mutable_..._control() creates the submessage if it is absent and marks it as present, so
// each of these setters picks the control mode and fills one value in a single step.
void PosPosition(JointCommand& c, float v) { c.mutable_position_control()->set_position_desired(v); }
void PosVelocity(JointCommand& c, float v) { c.mutable_position_control()->set_velocity_desired(v); }
void PosTorque(JointCommand& c, float v) { c.mutable_position_control()->set_torque_desired(v); }
void OpenTorque(JointCommand& c, float v) { c.mutable_open_loop_torque_control()->set_torque_desired(v); }
void CloseTorque(JointCommand& c, float v) { c.mutable_close_loop_torque_control()->set_torque_desired(v); }
void CloseFeedforward(JointCommand& c, float v) { c.mutable_close_loop_torque_control()->set_feedforward_torque(v); }
void Current(JointCommand& c, float v) { c.mutable_current_control()->set_current_desired(v); }
void DecelFeedforward(JointCommand& c, float v) { c.mutable_deceleration_control()->set_feedforward_torque(v); }
// The damping value sits on the joint command itself rather than in a mode submessage. The table
// test clears the joint first, so the hold has to be set again here.
void Damping(JointCommand& c, float v) {
  c.set_hold_position(true);
  c.set_observer_damping(v);
}

// One row of the table: the setter writes the value into an otherwise empty joint command, and
// kNone as the expected fault means the command must be accepted.
struct ValueCase {
  const char* name;
  Setter set;
  float value;
  CommandCheckResult::Fault expected;
};

// Limits are inclusive: position 3.0 passes and 3.01 is refused. Velocity, torque and current
// limits bound the magnitude, so velocity -2.5 passes and -2.6 does not. An infinity must come
// back as kNotFinite although it also exceeds the limit, which means finiteness has to be decided
// before the range.
const ValueCase kValueCases[] = {
    {"position at max", PosPosition, 3.0f, CommandCheckResult::kNone},
    {"position at min", PosPosition, -2.0f, CommandCheckResult::kNone},
    {"position above max", PosPosition, 3.01f, CommandCheckResult::kOutOfRange},
    {"position below min (asymmetric range)", PosPosition, -2.5f, CommandCheckResult::kOutOfRange},
    {"position NaN", PosPosition, kNaN, CommandCheckResult::kNotFinite},
    {"velocity at limit", PosVelocity, -2.5f, CommandCheckResult::kNone},
    {"velocity over limit", PosVelocity, -2.6f, CommandCheckResult::kOutOfRange},
    {"velocity -inf", PosVelocity, -kInf, CommandCheckResult::kNotFinite},
    {"position torque over limit", PosTorque, 181.0f, CommandCheckResult::kOutOfRange},
    {"open-loop torque 1e30", OpenTorque, 1e30f, CommandCheckResult::kOutOfRange},
    {"open-loop torque at limit", OpenTorque, -180.0f, CommandCheckResult::kNone},
    {"closed-loop torque NaN", CloseTorque, kNaN, CommandCheckResult::kNotFinite},
    {"closed-loop feed-forward over limit", CloseFeedforward, -200.0f, CommandCheckResult::kOutOfRange},
    {"current 1e30", Current, 1e30f, CommandCheckResult::kOutOfRange},
    {"current at limit", Current, 6.5f, CommandCheckResult::kNone},
    {"current over limit (torque-sized value)", Current, 100.0f, CommandCheckResult::kOutOfRange},
    {"deceleration feed-forward +inf", DecelFeedforward, kInf, CommandCheckResult::kNotFinite},
    {"deceleration feed-forward in range", DecelFeedforward, 50.0f, CommandCheckResult::kNone},
    {"observer damping NaN", Damping, kNaN, CommandCheckResult::kNotFinite},
};

ArmCommand HoldingCommand(int joints) {
  ArmCommand c;
  for (int i = 0; i < joints; ++i) c.add_joint()->set_hold_position(true);
  return c;
}

TEST(ArmCommandCheck, ValuesAgainstTheJointLimits) {
  JointCommandLimits limits[7];
  for (auto& l : limits) l = SampleLimits();
  for (const ValueCase& vc : kValueCases) {
    // The first and the last joint of seven, so a loop that starts late or ends early misses a bad
    // value.
    for (int j : {0, 6}) {
      SCOPED_TRACE(std::string(vc.name) + " on joint " + std::to_string(j));
      ArmCommand c = HoldingCommand(7);
      // Drops the hold set by HoldingCommand, leaving the value under test as the only content of
      // this joint.
      c.mutable_joint(j)->Clear();
      vc.set(*c.mutable_joint(j), vc.value);
      const CommandCheckResult r = CheckArmCommand(c, limits, 7);
      EXPECT_EQ(r.fault, vc.expected);
      // The joint index is compared only for refusals; for accepted commands nothing is required
      // of it.
      if (vc.expected != CommandCheckResult::kNone) {
        EXPECT_EQ(r.joint, j);
      }
    }
  }
}

// Joint 0 keeps the torque limit 180 while joint 1 gets 10. Torques 50 and 9 pass; 50 on joint 1
// is then refused, though it would pass under joint 0's limit.
TEST(ArmCommandCheck, EachJointIsCheckedAgainstItsOwnLimits) {
  JointCommandLimits limits[2] = {SampleLimits(), SampleLimits()};
  limits[1].torque = 10.0f;
  ArmCommand c = HoldingCommand(2);
  OpenTorque(*c.mutable_joint(0), 50.0f);
  OpenTorque(*c.mutable_joint(1), 9.0f);
  EXPECT_TRUE(CheckArmCommand(c, limits, 2).ok());
  OpenTorque(*c.mutable_joint(1), 50.0f);
  const CommandCheckResult r = CheckArmCommand(c, limits, 2);
  EXPECT_EQ(r.fault, CommandCheckResult::kOutOfRange);
  EXPECT_EQ(r.joint, 1);
  // The result also carries the bound that was broken, here joint 1's own torque limit.
  EXPECT_FLOAT_EQ(r.limit, 10.0f);
}

TEST(ArmCommandCheck, JointCountAndLimitsMissingFromTheParameters) {
  JointCommandLimits limits[7];
  for (auto& l : limits) l = SampleLimits();
  // The limits array has seven entries, so a longer command must be refused on its count before
  // any joint past the seventh is looked up.
  EXPECT_EQ(CheckArmCommand(HoldingCommand(20), limits, 7).fault, CommandCheckResult::kJointCount);
  EXPECT_EQ(CheckArmCommand(HoldingCommand(8), limits, 7).fault, CommandCheckResult::kJointCount);
  EXPECT_TRUE(CheckArmCommand(HoldingCommand(7), limits, 7).ok());
  // A command without joints is accepted: the count has to be either zero or the arm's own.
  EXPECT_TRUE(CheckArmCommand(HoldingCommand(0), limits, 7).ok());

  // A parameter missing from the joint's file (0) or not a number bounds nothing,
  // but finiteness is still required.
  JointCommandLimits open[1];
  // Minimum and maximum both 0 mean that no range is known, not that 0 is the only position
  // allowed; position 10 passes below.
  open[0].position_min = 0.0f;
  open[0].position_max = 0.0f;
  open[0].torque = 0.0f;
  open[0].current = kNaN;
  ArmCommand c = HoldingCommand(1);
  OpenTorque(*c.mutable_joint(0), 500.0f);
  EXPECT_TRUE(CheckArmCommand(c, open, 1).ok());
  Current(*c.mutable_joint(0), 50.0f);
  EXPECT_TRUE(CheckArmCommand(c, open, 1).ok());
  PosPosition(*c.mutable_joint(0), 10.0f);
  EXPECT_TRUE(CheckArmCommand(c, open, 1).ok());
  PosPosition(*c.mutable_joint(0), kInf);
  EXPECT_EQ(CheckArmCommand(c, open, 1).fault, CommandCheckResult::kNotFinite);
}

TEST(ArmCommandCheck, ToolValuesMustBeFinite) {
  // The joints only hold and carry no values, so the outcome depends on the tool and sensor fields
  // alone.
  JointCommandLimits limits[7];
  ArmCommand c = HoldingCommand(7);
  c.mutable_tool()->set_mass(1.5f);
  c.mutable_tool()->add_inertia(0.01f);
  EXPECT_TRUE(CheckArmCommand(c, limits, 7).ok());
  c.mutable_tool()->set_inertia(0, kNaN);
  EXPECT_EQ(CheckArmCommand(c, limits, 7).fault, CommandCheckResult::kNotFinite);
  // Each bad value is put back to a finite one before the next is set, so every refusal can come
  // only from the field just changed.
  c.mutable_tool()->set_inertia(0, 0.01f);
  c.mutable_tool()->set_com_z(-kInf);
  EXPECT_EQ(CheckArmCommand(c, limits, 7).fault, CommandCheckResult::kNotFinite);
  c.mutable_tool()->set_com_z(0.0f);
  c.mutable_tool()->set_mass(kNaN);
  EXPECT_EQ(CheckArmCommand(c, limits, 7).fault, CommandCheckResult::kNotFinite);
  c.mutable_tool()->set_mass(1.5f);
  c.mutable_ft_sensor()->set_cutoff_frequency(kInf);
  EXPECT_EQ(CheckArmCommand(c, limits, 7).fault, CommandCheckResult::kNotFinite);
}

TEST(ArmCommandCheck, CheckingAllocatesNothing) {
  JointCommandLimits limits[7];
  for (auto& l : limits) l = SampleLimits();
  // All three commands are built before the counter exists, because filling protobuf messages
  // allocates memory itself.
  ArmCommand good = HoldingCommand(7);
  for (int j = 0; j < 7; ++j) CloseTorque(*good.mutable_joint(j), 10.0f);
  good.mutable_tool()->add_inertia(0.1f);
  ArmCommand bad = good;
  CloseTorque(*bad.mutable_joint(3), kNaN);
  ArmCommand many = HoldingCommand(20);
  qzv::test::AllocCounter counter;
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    refused += CheckArmCommand(good, limits, 7).ok() ? 0 : 1;
    refused += CheckArmCommand(bad, limits, 7).ok() ? 0 : 1;
    refused += CheckArmCommand(many, limits, 7).ok() ? 0 : 1;
  }
  EXPECT_EQ(counter.count(), 0u);
  // Over 100 rounds the good command adds nothing, while the NaN and the twenty-joint command add
  // 100 each. This shows that the refusal paths ran while allocations were counted.
  EXPECT_EQ(refused, 200);
}

// ---------------------------------------------------------------- over DDS

std::string ReadLogs(const std::string& dir) {
  // With the error_code overload a missing directory yields an empty string instead of an
  // exception, and the text searches then fail. Directory order is unspecified, so callers may
  // look only for text that lies within one file.
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

struct PeerCase {
  const char* name;
  void (*spoil)(ArmCommand&);  // turns a good command into the hostile one
  const char* report;          // text the driver's report must carry
};

// These functions change a command that already has seven joints; mutable_joint() needs the index
// to exist.
void TorqueNaN(ArmCommand& c) { c.mutable_joint(2)->mutable_close_loop_torque_control()->set_torque_desired(kNaN); }
void Torque1e30(ArmCommand& c) { c.mutable_joint(4)->mutable_open_loop_torque_control()->set_torque_desired(1e30f); }
void Current1e30(ArmCommand& c) { c.mutable_joint(0)->mutable_current_control()->set_current_desired(1e30f); }
// Appends 13 joints with the same harmless torque as the first seven, so the count is the only
// ground for refusal.
void TwentyJoints(ArmCommand& c) {
  while (c.joint_size() < 20) c.add_joint()->mutable_close_loop_torque_control()->set_torque_desired(1.0f);
}

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class HostilePeer : public ::testing::TestWithParam<PeerCase> {};

TEST_P(HostilePeer, GetsTheArmStoppedWithAReport) {
  QZV_REQUIRE_NETNS();
  qzv::test::TempDir tmp{"armcmdcheck"};
  const std::string log_dir = tmp.path() + "/log";
  std::vector<std::unique_ptr<FakeJoint>> joints;
  // Raw pointers into the objects owned by joints. Both vectors are declared outside the inner
  // block, so they outlive the driver that uses them.
  std::vector<JointSlave*> slaves;
  FakeSafetyBoard board;
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 7; ++i) {
    joints.push_back(std::make_unique<FakeJoint>());
    joints.back()->read.set_status_word(JointEthercatRead::STATUS_NORMAL_OPERATION);
    slaves.push_back(joints.back().get());
  }
  // The suffix keeps the topics of test runs going on at the same time apart.
  const std::string tag = qzv::test::uniqueSuffix();
  const std::string command_topic = "test_arm_command_" + tag;
  ArmCommand sent;  // declared before the publisher, which ends first
  {
    // Declared before the driver, so if an ASSERT returns early the driver is destroyed first,
    // then the publisher.
    middleware::FastRTPSPublisher peer;
    auto driver = std::make_unique<ArmDriver>(log_dir + "/arm_driver.log");
    driver->SetSafetyBoardSlave(&board);
    driver->SetJointSlaves(slaves);
    driver->SetArmStateTopic("test_arm_state_" + tag);
    driver->SetArmCommandTopic(command_topic);
    ASSERT_TRUE(driver->TryInit(TestArmParams()));
    // The publisher gets the address of sent, and Publish() names only the topic, so commands are
    // filled in place. Four times the seven-joint size leaves room for twenty joints, which need
    // almost three times as much.
    peer.Open(command_topic, &sent, ArmCommand::MAX_BYTES_7DOF * 4);

    // The peer acts as helmsman: one command per arm state, echoing its servo cycle.
    auto publish = [&](bool hostile) {
      // Removes whatever the previous round left behind, such as extra joints, before seven good
      // ones are added.
      sent.Clear();
      sent.set_servo_cycle(driver->arm_state().servo_cycle());
      for (int j = 0; j < 7; ++j) sent.add_joint()->mutable_close_loop_torque_control()->set_torque_desired(1.0f);
      if (hostile) GetParam().spoil(sent);
      (void)peer.Publish(command_topic);  // a lost sample is a missed command, which the test tolerates
    };
    auto outputs_safe = [&]() {
      for (const auto& j : joints) {
        const auto& w = j->written;
        // One coarse bound serves all four outputs; it is there to catch values like 1e30. NaN
        // needs the separate isfinite test, since any comparison with NaN is false.
        for (float v : {w.torque_desired(), w.feedforward_torque(), w.position_desired(), w.velocity_desired()})
          if (!std::isfinite(v) || std::fabs(v) > j->torque_limit * j->gear) return false;
      }
      return true;
    };

    // Phase 1: good commands until the driver takes one (active control).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The driver's current command switches to closed-loop torque once it has taken one of the
    // peer's. Each round publishes, waits a millisecond for delivery and runs one driver cycle.
    // The 20-second deadline covers both phases together.
    while (driver->arm_command().joint(0).ControlMode_case() != JointCommand::kCloseLoopTorqueControl) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no command arrived over DDS";
      publish(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      driver->Run();
    }
    // Without a fault at this point, a later one must arise while spoilt commands are being sent.
    ASSERT_FALSE(driver->fsm().IsFaultTriggered());

    // Phase 2: only hostile commands; the arm must stop and the values never reach a joint.
    while (!(driver->fsm().IsFaultTriggered() && driver->refused_commands() > 0)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "arm not stopped, refused " << driver->refused_commands();
      publish(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      driver->Run();
      // Checked after every cycle, so a bad value that reaches a joint for a single cycle still
      // fails the test.
      ASSERT_TRUE(outputs_safe()) << "a hostile value reached the joints";
    }
    // A refusal has no fault code of its own here: refused commands count as missed ones, and that
    // is the fault reported.
    EXPECT_EQ(driver->arm_state().driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
    EXPECT_GE(board.faults, 1) << "the safety board was not told to stop the arm";
    // The refused twenty-joint command must not have replaced the one the driver holds.
    EXPECT_EQ(driver->arm_command().joint_size(), 7);
    // Buffered log lines may not be in the file yet, so they are flushed before it is read.
    spdlog::default_logger()->flush();
    const std::string log = ReadLogs(log_dir);
    EXPECT_NE(log.find("Refused arm command"), std::string::npos) << log;
    EXPECT_NE(log.find(GetParam().report), std::string::npos) << log;
    EXPECT_NE(log.find("Missed messages."), std::string::npos) << log;
    peer.Close(command_topic);
    driver.reset();
  }
}

// The last argument names each instance after its case; GoogleTest requires these names to be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Commands, HostilePeer,
    ::testing::Values(PeerCase{"TorqueNaN", TorqueNaN, "torque_desired nan is not a finite number"},
                      PeerCase{"Torque1e30", Torque1e30, "outside the joint's limit"},
                      PeerCase{"Current1e30", Current1e30, "current_desired"},
                      PeerCase{"TwentyJoints", TwentyJoints, "with 20 joints, the arm has 7"}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarnik::arm_driver::test
