// The arm cycle on substitute slaves: message assembly, command intake and
// refusal, the servo cycle, and an allocation-free active cycle. The driver
// opens DDS topics, so every test runs in the private network namespace.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ArmModel.h"
#include "FakeSlaves.h"
#include "QzvAllocCounter.h"
#include "QzvNetns.h"
#include "QzvTempDir.h"
#include "arm_driver.h"

namespace zarnik::arm_driver::test {
namespace {

class FakeUserBoard : public UserBoardSlave {
public:
  void CopyPDOFromEthercatToProtobuf(pdo::UserBoardEthercatRead& r) override { r.set_digital_in(5); }
  void CopyPDOFromProtobufToEthercat(const pdo::UserBoardEthercatWrite& w) override { written = w; }
  pdo::UserBoardEthercatWrite written;
};

class FakeWristBoard : public WristBoardSlave {
public:
  void CopyPDOFromEthercatToProtobuf(pdo::WristBoardEthercatRead&) override {}
  void CopyPDOFromProtobufToEthercat(const pdo::WristBoardEthercatWrite& w) override { written = w; }
  std::string ReadFirmwareVersion() const override { return "1.0.a"; }
  pdo::WristBoardEthercatWrite written;
};

// The driver at a given servo cycle, as a replay starting at a recorded cycle.
class ArmDriverAtCycle : public ArmDriver {
public:
  using ArmDriver::ArmDriver;
  void StartAt(std::uint32_t cycle) { cycle_counter_ = cycle; }
};

class ArmDriverTest : public ::testing::Test {
protected:
  void SetUp() override {
    QZV_REQUIRE_NETNS();
    driver = std::make_unique<ArmDriverAtCycle>(dir + "/log/arm_driver.log");
    driver->SetCommandSource(&helmsman);
    for (int i = 0; i < 7; ++i) {
      joints.push_back(std::make_unique<FakeJoint>());
      joints.back()->read.set_status_word(JointEthercatRead::STATUS_NORMAL_OPERATION);
      slaves.push_back(joints.back().get());
    }
    driver->SetUserBoardSlave(&user);
    driver->SetSafetyBoardSlave(&board);
    driver->SetJointSlaves(slaves);
    const std::string tag = qzv::test::uniqueSuffix();
    driver->SetArmStateTopic("test_arm_state_" + tag);
    driver->SetArmCommandTopic("test_arm_command_" + tag);
  }
  void TearDown() override {
    driver.reset();
  }
  void Start() { ASSERT_TRUE(driver->TryInit(TestArmParams())); }
  // A command from helmsman echoing the last published servo cycle.
  ArmCommand Command(int joints_in_command = 7) {
    ArmCommand c;
    c.set_servo_cycle(driver->arm_state().servo_cycle());
    for (int i = 0; i < joints_in_command; ++i) {
      auto* pc = c.add_joint()->mutable_position_control();
      pc->set_position_desired(0.1f * static_cast<float>(i));
      pc->set_collocated_control(true);
    }
    return c;
  }

  qzv::test::TempDir tmp{"armdriver"};
  const std::string dir = tmp.path();
  FakeCommandSource helmsman;
  std::unique_ptr<ArmDriverAtCycle> driver;
  std::vector<std::unique_ptr<FakeJoint>> joints;
  std::vector<JointSlave*> slaves;
  FakeUserBoard user;
  FakeSafetyBoard board;
};

TEST_F(ArmDriverTest, AssemblesTheStateAndCountsServoCycles) {
  Start();
  EXPECT_EQ(driver->arm_state().joint_size(), 7);
  EXPECT_EQ(driver->arm_command().joint_size(), 7);
  EXPECT_FALSE(driver->arm_state().has_braking_board());
  EXPECT_FALSE(driver->arm_state().has_ft_sensor());
  EXPECT_FALSE(driver->arm_state().has_wrist_board());
  driver->Run();
  EXPECT_EQ(driver->arm_state().servo_cycle(), 0u);
  EXPECT_EQ(driver->arm_state().user_board().digital_in(), 5u);
  driver->Run();
  EXPECT_EQ(driver->arm_state().servo_cycle(), 1u);
  EXPECT_EQ(board.updates, 2);
  driver->StartAt(0xFFFFFFFFu);
  driver->Run();
  EXPECT_EQ(driver->arm_state().servo_cycle(), 0xFFFFFFFFu);
  EXPECT_EQ(driver->cycle_counter(), 0u);
}

TEST_F(ArmDriverTest, WristBoardEntriesAndUserBoardFromTheCommand) {
  FakeWristBoard wrist;
  driver->SetWristBoardSlave(&wrist);
  EXPECT_EQ(driver->arm_state().wrist_board().input_register_value_size(), 16);
  EXPECT_EQ(driver->arm_state().wrist_board().holding_register_update_status_size(), 16);
  Start();
  ArmCommand c = Command();
  c.mutable_user_board()->set_led_r(77);
  c.mutable_wrist_board()->add_holding_register_value(9);
  helmsman.Send(c);
  driver->Run();
  EXPECT_EQ(user.written.led_r(), 77u);
  EXPECT_EQ(driver->output_image().user_board().led_r(), 77u);
  ASSERT_EQ(wrist.written.holding_register_value_size(), 16);
  EXPECT_EQ(wrist.written.holding_register_value(0), 9u);
  EXPECT_EQ(wrist.written.holding_register_value(15), 0u);
}

TEST_F(ArmDriverTest, ShortCommandIsRefusedAndCountsAsMissed) {
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  driver->Run();
  for (int i = 0; i < 3; ++i) {
    helmsman.Send(Command());
    driver->Run();
  }
  const std::uint64_t accepted = driver->arm_command().servo_cycle();
  for (int i = 0; i < 5; ++i) {
    helmsman.Send(Command(3));  // newer servo cycle, but three joints
    driver->Run();
    EXPECT_EQ(driver->arm_command().servo_cycle(), accepted);
    EXPECT_EQ(driver->arm_command().joint_size(), 7);
  }
  EXPECT_EQ(driver->refused_commands(), 5u);
  EXPECT_EQ(driver->arm_state().driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
}

TEST_F(ArmDriverTest, ActiveControlCycleAllocatesNothing) {
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  ArmCommand c = Command();
  for (int i = 0; i < 20; ++i) {  // warm-up: commands arrive, the ramp starts
    c.set_servo_cycle(driver->arm_state().servo_cycle());
    helmsman.Send(c);
    driver->Run();
  }
  std::size_t allocations = 0;
  for (int i = 0; i < 200; ++i) {
    c.set_servo_cycle(driver->arm_state().servo_cycle());
    helmsman.Send(c);  // stands for the DDS receive, outside the count
    qzv::test::AllocCounter counter;
    driver->Run();
    allocations += counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_FALSE(driver->fsm().IsFaultTriggered());
}

// The planned end's cycles too: the arm moving on its commands, the cycle its brakes
// engage (with its line for the log), the held cycles after it, commands without the
// planned end after its brakes; after a take-over (a brake release), a second planned end
// with commands without planned_end (not followed) whose controller is then lost (the line
// for the log, the hand-over to the driver's own deceleration on the model's gravity
// torque, its brakes at the stop's bound), and a fault latched after those brakes, before
// and in the board's category 0 stop (its entry, its cycles with the controller silent and
// with fresh commands).
TEST_F(ArmDriverTest, PlannedEndCyclesAllocateNothing) {
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  ArmCommand c = Command();
  auto warmUp = [&] {
    for (int i = 0; i < 20; ++i) {
      c.set_servo_cycle(driver->arm_state().servo_cycle());
      helmsman.Send(c);
      driver->Run();
    }
  };
  std::size_t allocations = 0;
  // One counted cycle, with a new command or none.
  auto cycle = [&](bool send) {
    if (send) {
      c.set_servo_cycle(driver->arm_state().servo_cycle());
      helmsman.Send(c);  // stands for the DDS receive, outside the count
    }
    qzv::test::AllocCounter counter;
    driver->Run();
    allocations += counter.count();
  };
  warmUp();
  for (auto& j : joints) j->read.set_link_velocity(0.5f);
  c.set_planned_end(true);
  for (int i = 0; i < 300; ++i) {
    if (i == 150)
      for (auto& j : joints) j->read.set_link_velocity(0.0f);  // at rest: the brakes engage 20 cycles later
    cycle(true);
  }
  EXPECT_TRUE(driver->fsm().PlannedEndBrakesEngaged());
  EXPECT_EQ(driver->fsm().planned_end_cycles(), 170u);
  c.set_planned_end(false);
  for (int i = 0; i < 50; ++i) cycle(true);
  EXPECT_TRUE(driver->fsm().InPlannedEnd());
  EXPECT_EQ(allocations, 0u) << "the first planned end";

  // The take-over (the brake release allocates in the dynamics model: not counted), then
  // a second planned end on a moving arm whose controller falls silent.
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  driver->Run();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  warmUp();
  ASSERT_FALSE(driver->fsm().InPlannedEnd());
  for (auto& j : joints) j->read.set_link_velocity(0.5f);
  c.set_planned_end(true);
  for (int i = 0; i < 10; ++i) cycle(true);
  c.set_planned_end(false);
  for (int i = 0; i < 3; ++i) cycle(true);
  EXPECT_FALSE(driver->fsm().PlannedEndControllerLost());
  for (int i = 0; i < 707; ++i) cycle(false);
  EXPECT_TRUE(driver->fsm().PlannedEndControllerLost());
  EXPECT_TRUE(driver->fsm().PlannedEndBrakesEngaged());
  EXPECT_EQ(driver->fsm().planned_end_cycles(), ArmDriverFSM::kCat1BrakeCycle);
  EXPECT_EQ(allocations, 0u) << "the planned end of a lost controller";

  // A fault latched after the brakes, the board still active, then in its category 0 stop.
  driver->fsm().TriggerFault(ArmDriverMsg::FAULT_MISSED_COMMANDS);
  c.set_planned_end(false);
  for (int i = 0; i < 20; ++i) cycle(true);
  EXPECT_EQ(allocations, 0u) << "a fault after the brakes";
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  cycle(true);  // the stop's entry, its line for the log
  EXPECT_EQ(allocations, 0u) << "a fault after the brakes, the category 0 stop's entry";
  for (int i = 0; i < 20; ++i) cycle(false);
  for (int i = 0; i < 20; ++i) cycle(true);
  EXPECT_EQ(allocations, 0u) << "a fault after the brakes, in the category 0 stop";
}

// The board's category 1 stop: fresh commands under its e-stop input, a press of the
// release held until the input clears and its write; the controller falling silent (the
// line for the log, the hand-over to the driver's own deceleration on the model's gravity
// torque), the arm coming to rest (the line for the log, the brakes), the torque off (its
// line); then a second stop of a moving arm, whose controller keeps up past the stop's
// bound (its line, the brakes) and misses one command under them.
TEST_F(ArmDriverTest, Cat1StopCyclesAllocateNothing) {
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  ArmCommand c = Command();
  std::size_t allocations = 0;
  auto cycle = [&](bool send) {
    if (send) {
      c.set_servo_cycle(driver->arm_state().servo_cycle());
      helmsman.Send(c);  // stands for the DDS receive, outside the count
    }
    qzv::test::AllocCounter counter;
    driver->Run();
    allocations += counter.count();
  };
  for (int i = 0; i < 20; ++i) {  // warm-up: commands arrive, the ramp starts
    c.set_servo_cycle(driver->arm_state().servo_cycle());
    helmsman.Send(c);
    driver->Run();
  }
  for (auto& j : joints) j->read.set_link_velocity(0.5f);
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  board.read.set_safety_input(128);
  for (int i = 0; i < 30; ++i) cycle(true);
  c.set_confirm_estop_release(true);
  for (int i = 0; i < 5; ++i) cycle(true);  // a press while the input is set: refused
  board.read.set_safety_input(0);
  cycle(true);
  EXPECT_NE(driver->output_image().safety_board().control_word(),
            static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE));
  for (int i = 0; i < 150; ++i) cycle(false);
  EXPECT_TRUE(driver->fsm().Cat1ControllerLost());
  for (auto& j : joints) j->read.set_link_velocity(0.0f);
  for (int i = 0; i < 40; ++i) {
    // At rest, the arm takes the torque of its drives' last write entries.
    for (std::size_t j = 0; j < joints.size(); ++j) {
      const auto& w = driver->output_image().joint(static_cast<int>(j));
      joints[j]->read.set_torque(w.torque_desired() + w.feedforward_torque());
    }
    cycle(false);
  }
  EXPECT_TRUE(driver->fsm().Cat1Held());
  for (std::uint32_t i = 0; i < ArmDriverFSM::kBrakeEngageCycles + 5; ++i) cycle(false);
  EXPECT_TRUE(driver->fsm().TorqueOff());
  // The stop complete: a fresh press releases it, the word a pulse.
  c.set_confirm_estop_release(false);
  for (int i = 0; i < 3; ++i) cycle(true);
  c.set_confirm_estop_release(true);
  cycle(true);
  EXPECT_EQ(driver->output_image().safety_board().control_word(),
            static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_ESTOP_RELEASE));
  for (std::uint32_t i = 0; i < ArmDriverFSM::kReleasePulseCycles; ++i) cycle(true);
  EXPECT_EQ(driver->output_image().safety_board().control_word(),
            static_cast<std::uint32_t>(SafetyBoardEthercatWrite::CONTROL_WORD_NONE));
  c.set_confirm_estop_release(false);
  EXPECT_EQ(allocations, 0u) << "a controller lost in the board's Cat.1, the torque off, the release";

  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 20; ++i) cycle(true);
  // This stop's arm moves on to the stop's bound (its line for the log, the brakes).
  for (auto& j : joints) j->read.set_link_velocity(0.5f);
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  for (std::uint32_t i = 0; i < ArmDriverFSM::kCat1BrakeCycle + 5; ++i) cycle(true);
  EXPECT_FALSE(driver->fsm().Cat1ControllerLost());
  for (int i = 0; i < 20; ++i) cycle(false);
  EXPECT_TRUE(driver->fsm().Cat1Held());
  EXPECT_EQ(allocations, 0u) << "a command missed under the Cat.1 stop's brakes";
  EXPECT_FALSE(driver->fsm().IsFaultTriggered());
}

// The stops' other edges: a Cat.1 right after the brake release (the joints it drove hold
// from the gravity torque), a reading that is no number (the fault's line, the output kept
// a number), and a controller lost inside its takeover grace.
TEST_F(ArmDriverTest, StopEdgesAllocateNothing) {
  driver->fsm().SetTakeoverGrace(2000, 50);
  Start();
  std::size_t allocations = 0;
  auto cycle = [&](const ArmCommand* send) {
    if (send != nullptr) {
      ArmCommand c = *send;
      c.set_servo_cycle(driver->arm_state().servo_cycle());
      helmsman.Send(c);  // stands for the DDS receive, outside the count
    }
    qzv::test::AllocCounter counter;
    driver->Run();
    allocations += counter.count();
  };
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_RELEASE_BRAKE);
  for (int i = 0; i < 50; ++i) driver->Run();  // warm-up: the brake release drives the joints
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_CAT_1_STOP);
  for (int i = 0; i < 30; ++i) cycle(nullptr);
  EXPECT_EQ(allocations, 0u) << "a Cat.1 right after the brake release";
  joints[3]->read.set_torque(NAN);
  joints[3]->read.set_motor_position(NAN);
  for (int i = 0; i < 10; ++i) cycle(nullptr);
  EXPECT_EQ(driver->arm_state().driver().fault_code(), ArmDriverMsg::FAULT_UNKNOWN_JOINT_STATUS_WORD);
  EXPECT_EQ(allocations, 0u) << "a reading that is no number";
  for (int j = 0; j < 7; ++j) {
    EXPECT_TRUE(std::isfinite(driver->output_image().joint(j).torque_desired())) << j;
    EXPECT_TRUE(std::isfinite(driver->output_image().joint(j).feedforward_torque())) << j;
  }

  // A second driver: a controller taking over, lost inside its grace.
  driver.reset();
  joints.clear();
  slaves.clear();
  SetUp();
  driver->fsm().SetTakeoverGrace(2000, 50);
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  const ArmCommand c = Command();
  for (int i = 0; i < 5; ++i) driver->Run();
  allocations = 0;
  for (int i = 0; i < 10; ++i) cycle(&c);
  EXPECT_TRUE(driver->fsm().InTakeoverGrace());
  for (std::uint32_t i = 0; i < ArmDriverFSM::kGraceLostCycles + 5; ++i) cycle(nullptr);
  EXPECT_EQ(driver->arm_state().driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
  EXPECT_EQ(allocations, 0u) << "a controller lost inside its takeover grace";
}

// A controller that falls silent in active control: the cycle that latches the fault
// (its line for the log) and those after it; then the board's category 0 stop: its entry
// (its lines for the log, the board's and a joint's fault causes named), its cycles with the controller
// silent, with fresh commands, and silent again after them.
TEST_F(ArmDriverTest, MissedCommandFaultAndCat0CyclesAllocateNothing) {
  Start();
  board.read.set_system_state(SafetyBoardEthercatRead::STATE_NORMAL);
  ArmCommand c = Command();
  std::size_t allocations = 0;
  auto cycle = [&](bool send) {
    if (send) {
      c.set_servo_cycle(driver->arm_state().servo_cycle());
      helmsman.Send(c);  // stands for the DDS receive, outside the count
    }
    qzv::test::AllocCounter counter;
    driver->Run();
    allocations += counter.count();
  };
  for (int i = 0; i < 20; ++i) {  // warm-up: commands arrive, the ramp starts
    c.set_servo_cycle(driver->arm_state().servo_cycle());
    helmsman.Send(c);
    driver->Run();
  }
  for (int i = 0; i < 10; ++i) cycle(false);
  EXPECT_EQ(driver->arm_state().driver().fault_code(), ArmDriverMsg::FAULT_MISSED_COMMANDS);
  for (int i = 0; i < 10; ++i) cycle(true);
  EXPECT_EQ(allocations, 0u) << "the missed-command fault";

  board.read.set_system_state(SafetyBoardEthercatRead::STATE_CAT_0_STOP);
  board.read.set_system_fault(SafetyBoardEthercatRead::SYSTEM_FAULT_MCU_COMM_CRC);
  board.read.set_robot_fault(1);
  joints[2]->read.set_status_word(JointEthercatRead::STATUS_FAULT);  // and a joint's fault, its cause named
  joints[2]->read.set_fault_code(1);
  cycle(false);
  EXPECT_EQ(allocations, 0u) << "the category 0 stop's entry";
  for (const bool send : {false, true}) {
    for (int i = 0; i < 20; ++i) cycle(send);
    EXPECT_EQ(allocations, 0u) << "the category 0 stop, " << (send ? "fresh commands" : "the controller silent");
  }
  for (int i = 0; i < 20; ++i) cycle(false);
  EXPECT_EQ(allocations, 0u) << "the category 0 stop, silent after fresh commands";
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(driver->output_image().joint(j).control_word(), JointEthercatWrite::CONTROL_WORD_ENGAGE_BRAKE) << j;
    EXPECT_EQ(driver->output_image().joint(j).torque_desired(), 0.0f) << j;
    EXPECT_EQ(driver->output_image().joint(j).feedforward_torque(), 0.0f) << j;
  }
}

}  // namespace
}  // namespace zarnik::arm_driver::test
