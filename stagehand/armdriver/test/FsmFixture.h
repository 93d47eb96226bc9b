#pragma once
// An arm state machine on substitute slaves, with the three messages sized
// for the joints and a clock moved by hand.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ArmModel.h"
#include "FakeSlaves.h"
#include "arm_driver_fsm.h"

namespace zarnik::arm_driver::test {

class FsmFixture : public ::testing::Test {
protected:
  void Build(int joints) {
    fakes.clear();
    slaves.clear();
    state.Clear();
    command.Clear();
    pdo.Clear();
    for (int i = 0; i < joints; ++i) {
      fakes.push_back(std::make_unique<FakeJoint>());
      slaves.push_back(fakes.back().get());
      state.add_joint()->set_status_word(JointEthercatRead::STATUS_NORMAL_OPERATION);
      command.add_joint();
      pdo.add_joint();
    }
    fsm = std::make_unique<ArmDriverFSM>();
    fsm->SetClock(&FakeClock);
    ASSERT_TRUE(fsm->TryInit(&state, &command, &pdo, slaves, &board, TestArmParams()));
  }
  void SetUp() override { Build(7); }
  void SetSystemState(std::uint32_t s) {
    state.mutable_safety_board()->set_system_state(static_cast<SafetyBoardEthercatRead::State>(s));
  }
  // One cycle as the arm driver runs it: the servo cycle (its 32-bit cycle counter), then
  // the machine.
  void Cycle() {
    state.set_servo_cycle(static_cast<std::uint32_t>(servo++));
    if (drives_answer) TorqueAnswersOutput();
    fsm->Run();
  }
  // The drives' answer to the last write entries: each joint's measured torque is the torque
  // its drive makes of its entry at the joint's reading (an arm that takes exactly that).
  void TorqueAnswersOutput() {
    for (int j = 0; j < pdo.joint_size() && j < state.joint_size(); ++j) {
      const auto& w = pdo.joint(j);
      auto& s = *state.mutable_joint(j);
      s.set_torque(w.torque_desired() + w.feedforward_torque() +
                   w.gain_kp() * (w.position_desired() - s.motor_position()) +
                   w.gain_kd() * (w.velocity_desired() - s.motor_velocity()));
    }
  }
  // The cycle counter's next value, as near its wrap as a test needs it.
  void StartCycleCounterAt(std::uint32_t cycle) { servo = cycle; }
  // helmsman's answer: a fresh command echoing the last state's servo cycle.
  void FreshCommand() { command.set_servo_cycle(state.servo_cycle()); }
  void AllJoints(void (*f)(JointCommand&)) {
    for (auto& j : *command.mutable_joint()) f(j);
  }

  ArmState state;
  ArmCommand command;
  ArmEthercatWrite pdo;
  FakeSafetyBoard board;
  std::vector<std::unique_ptr<FakeJoint>> fakes;
  std::vector<JointSlave*> slaves;
  std::unique_ptr<ArmDriverFSM> fsm;
  std::uint64_t servo = 1;
  // Every cycle's measured torques are the drives' answer (TorqueAnswersOutput).
  bool drives_answer = false;
};

}  // namespace zarnik::arm_driver::test
