// A stand-in for helmsman in the end-to-end tests of stagehand: confirms the
// power-on, waits through brake release, holds the arm, runs one joint-space
// move (MoveJ, a cosine blend of every joint by DELTA rad over MOVE_MS cycles), holds
// again and then stops sending, as a controller that dies would. It keeps
// reading the arm state and reports, one "key value" per line:
//   normal_cycle N        servo cycle at which the arm first reported STATE_NORMAL
//   move_error E          largest |link position - plan end| after the move, rad
//   last_command_cycle N  servo cycle echoed in the last command sent
//   fault_cycle N         first servo cycle whose state carries a fault code
//   fault_code C
//   final_state S         safety board state when the peer ends
//
//   helmsman_peer STATE_TOPIC COMMAND_TOPIC [DELTA] [MOVE_MS] [HOSTILE]
//
// With HOSTILE ("nan", "1e30" or "20joints") the peer does not fall silent
// after the hold: it keeps answering every state with a command that holds
// the goal but carries a NaN torque, a 1e30 N·m torque, or 20 joint entries.
// With the arm's model (PeerArm.h, QZV_PEER_ARM) it holds and moves the arm's
// weight and inertia, as helmsman does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "PeerArm.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace msg = zarnik::arm_driver::msg;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: helmsman_peer STATE_TOPIC COMMAND_TOPIC [DELTA] [MOVE_MS]\n");
    return 2;
  }
  const std::string stateTopic = argv[1], commandTopic = argv[2];
  const double delta = argc > 3 ? std::stod(argv[3]) : 0.2;
  const int moveMs = argc > 4 ? std::stoi(argv[4]) : 1000;
  const std::string hostile = argc > 5 ? argv[5] : "";
  zarnik::middleware::FastRTPSPublisher pub;
  zarnik::middleware::FastRTPSSubscriber sub;
  pub.SetParticipantName("helmsman_peer");
  sub.SetParticipant(pub.Participant());
  msg::ArmState state;
  msg::ArmCommand cmd;
  sub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
  pub.Open(commandTopic, &cmd, msg::ArmCommand::MAX_BYTES_7DOF);

  enum Phase { kPowerOn, kMove, kHold, kSilent };
  // Everything below is touched only on the middleware's receive thread, which
  // answers each state at once; the main thread waits for the end.
  Phase phase = kPowerOn;
  PeerArm arm;
  std::vector<double> start, goal;
  int moveCycles = 0;
  int holdCycles = 0;
  long long normalCycle = -1, lastCommandCycle = -1, faultCycle = -1;
  int faultCode = 0;
  double moveError = -1.0;
  std::atomic<bool> done{false};
  std::atomic<long long> silentSinceMs{-1};
  const auto t0 = Clock::now();
  auto nowMs = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(); };
  sub.Subscribe(stateTopic, [&] {
    if (done) return;
    const auto sys = state.safety_board().system_state();
    if (faultCycle < 0 && state.driver().fault_code() != msg::ArmDriver::FAULT_NONE) {
      faultCycle = static_cast<long long>(state.servo_cycle());
      faultCode = state.driver().fault_code();
    }
    if (phase == kSilent) {
      if (faultCycle >= 0 && sys == msg::SafetyBoardEthercatRead::STATE_CAT_0_STOP) done = true;
      if (hostile.empty() || done) return;
      cmd.set_servo_cycle(state.servo_cycle());
      for (int i = 0; i < cmd.joint_size(); ++i) {
        auto* tc = cmd.mutable_joint(i)->mutable_close_loop_torque_control();
        tc->set_torque_desired(0.0f);
        tc->set_feedforward_torque(0.0f);
      }
      if (hostile == "nan" && cmd.joint_size() > 2) {
        cmd.mutable_joint(2)->mutable_close_loop_torque_control()->set_torque_desired(std::nanf(""));
      } else if (hostile == "1e30" && cmd.joint_size() > 4) {
        cmd.mutable_joint(4)->mutable_close_loop_torque_control()->set_torque_desired(1e30f);
      } else if (hostile == "20joints") {
        while (cmd.joint_size() < 20) cmd.add_joint()->set_hold_position(true);
      }
      bool sent = false;
      (void)pub.Publish(commandTopic, &sent);
      if (sent) lastCommandCycle = static_cast<long long>(cmd.servo_cycle());
      return;
    }
    const int n = state.joint_size();
    cmd.set_servo_cycle(state.servo_cycle());
    cmd.set_confirm_estop_release(true);
    if (cmd.joint_size() != n) {
      cmd.clear_joint();
      for (int i = 0; i < n; ++i) cmd.add_joint();
    }
    if (sys == msg::SafetyBoardEthercatRead::STATE_NORMAL) {
      if (normalCycle < 0) {
        normalCycle = static_cast<long long>(state.servo_cycle());
        for (int i = 0; i < n; ++i) {
          start.push_back(state.joint(i).link_position());
          goal.push_back(start.back() + delta);
        }
        phase = kMove;
      }
      double s = 1.0, ds = 0.0, dds = 0.0;  // the blend and its rates (per second)
      if (phase == kMove) {
        const double x = std::min(1.0, static_cast<double>(moveCycles) / moveMs), w = M_PI * 1000.0 / moveMs;
        s = 0.5 - 0.5 * std::cos(M_PI * x);
        if (x < 1.0) {
          ds = 0.5 * w * std::sin(M_PI * x);
          dds = 0.5 * w * w * std::cos(M_PI * x);
        }
        if (++moveCycles > moveMs) phase = kHold;
      } else if (phase == kHold && ++holdCycles > 150) {
        for (int i = 0; i < n; ++i) moveError = std::max(moveError, std::fabs(state.joint(i).link_position() - goal[i]));
        phase = kSilent;
        silentSinceMs = nowMs();
        return;  // this state is not answered: from here on nothing valid is sent
      }
      double q[7] = {}, v[7] = {}, a[7] = {}, vd[7] = {}, tau[7] = {};
      for (int i = 0; i < n && i < 7; ++i) {
        q[i] = state.joint(i).link_position();
        v[i] = state.joint(i).link_velocity();
        vd[i] = ds * (goal[i] - start[i]);
        a[i] = dds * (goal[i] - start[i]);
      }
      if (n == 7) (void)arm.Torque(q, v, a, vd, tau);
      for (int i = 0; i < n; ++i) {
        auto* pc = cmd.mutable_joint(i)->mutable_position_control();
        pc->set_position_desired(static_cast<float>(start[i] + s * (goal[i] - start[i])));
        pc->set_velocity_desired(static_cast<float>(ds * (goal[i] - start[i])));
        pc->set_torque_desired(i < 7 ? static_cast<float>(tau[i]) : 0.0f);
        pc->set_collocated_control(true);
        cmd.mutable_joint(i)->set_brightness_desired(20000);
      }
    } else {
      for (int i = 0; i < n; ++i) cmd.mutable_joint(i)->clear_ControlMode();
    }
    bool sent = false;
    (void)pub.Publish(commandTopic, &sent);
    if (sent) lastCommandCycle = static_cast<long long>(cmd.servo_cycle());
  });
  const auto end = Clock::now() + std::chrono::seconds(25);
  while (!done && Clock::now() < end) {
    const long long since = silentSinceMs.load();
    if (since >= 0 && nowMs() - since > 3000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  sub.Close(stateTopic);
  std::printf("normal_cycle %lld\nmove_error %.6f\nlast_command_cycle %lld\nfault_cycle %lld\nfault_code %d\n"
              "final_state %d\n",
              normalCycle, moveError, lastCommandCycle, faultCycle, faultCode,
              static_cast<int>(state.safety_board().system_state()));
  std::fflush(stdout);
  return 0;
}
