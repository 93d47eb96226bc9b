// The arm-driver side of the two-process exchange test: answers every arm
// command with an arm state carrying the command's servo_cycle, over the same
// middleware and topics as stagehand. Started by the test inside its private
// network namespace.
//
//   ArmPeer SERIAL [shm|udp]   runs until a command with confirm_mode_switch set arrives
//                              (or 60 s pass), then prints "received R malformed M echoed E";
//                              "shm" adds the shared-memory transport, "udp" keeps it off.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/ArmTopics.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"
#include "zarnik/middleware/Participant.h"

namespace msg = zarnik::arm_driver::msg;
using namespace zarnik::middleware;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ArmPeer SERIAL\n");
    return 2;
  }
  const std::string serial = argv[1];
  if (argc > 2) SetSharedMemoryTransport(std::string(argv[2]) == "shm");
  const std::string stateTopic = ArmStateTopic(serial), commandTopic = ArmCommandTopic(serial);
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  pub.SetParticipantName("arm_peer");
  sub.SetParticipant(pub.Participant());
  msg::ArmState state;
  msg::ArmCommand cmd;
  state.mutable_user_board()->set_digital_in(1);
  state.mutable_safety_board()->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
  state.mutable_safety_board()->set_system_state(msg::SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 7; ++i) {
    auto* j = state.add_joint();
    j->set_status_word(msg::JointEthercatRead::STATUS_NORMAL_OPERATION);
    j->set_torque(1.5f + i); j->set_link_position(0.1f * i); j->set_link_velocity(0.01f);
    j->set_motor_position(10.f * i); j->set_motor_velocity(0.2f); j->set_motor_current(1.f);
    j->set_spdu_header(0xABCDEF12u); j->set_crc_signature(0x12345678u + i);
    j->set_motor_temperature(40); j->set_mcu_temperature(45);
  }
  for (int i = 0; i < 3; ++i) {
    state.mutable_ft_sensor()->add_force(1.f);
    state.mutable_ft_sensor()->add_torque(0.1f);
  }
  pub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
  sub.Open(commandTopic, &cmd, msg::ArmCommand::MAX_BYTES_7DOF);

  std::atomic<uint64_t> received{0}, malformed{0}, echoed{0};
  std::atomic<bool> done{false};
  sub.Subscribe(commandTopic, [&] {
    // Runs on the library's receive thread; only this thread touches cmd and state.
    ++received;
    if (cmd.joint_size() != 7 || cmd.tool().inertia_size() != 6 || cmd.tool().inertia(5) != 0.0f) ++malformed;
    if (cmd.confirm_mode_switch()) {
      done = true;
      return;
    }
    state.set_servo_cycle(cmd.servo_cycle());
    bool sent = false;
    (void)pub.Publish(stateTopic, &sent);
    if (sent) ++echoed;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  sub.Close(commandTopic);
  std::printf("received %llu malformed %llu echoed %llu\n", static_cast<unsigned long long>(received.load()),
              static_cast<unsigned long long>(malformed.load()), static_cast<unsigned long long>(echoed.load()));
  std::fflush(stdout);
  return done ? 0 : 1;
}
