// A controller for stagehand's stop tests: confirms the power-on, holds the arm
// while the position gains ramp up, then turns every joint at SPEED rad/s, asks
// for the arm's planned end once and falls silent, as a controller that ends and
// dies at once. It keeps reading the arm state and reports, one "key value" a line:
//   normal_cycle N     servo cycle at which the arm first reported STATE_NORMAL
//   stop_cycle N       servo cycle of its planned-end command
//   stop_speed V       largest |link velocity| in the state it answered with it, rad/s
//   speed_after_30 V   largest |link velocity| 30 cycles later (-1: no such state)
//   final_speed V      largest |link velocity| in the last state read
//   final_state S      safety board state when the peer ends
//
// With the arm's model (PeerArm.h, QZV_PEER_ARM) it holds and moves the arm's weight
// and inertia, as helmsman does.
// As a controller's, its threads (the middleware's receive thread, which answers each
// state, among them) run at FIFO priority 40 (where the machine refuses it: at normal
// priority, and it says so), on CPU if one is given.
//
//   stagehand_stop_peer STATE_TOPIC COMMAND_TOPIC SPEED [CPU]
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../app/test/peer/PeerArm.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace msg = zarnik::arm_driver::msg;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stagehand_stop_peer STATE_TOPIC COMMAND_TOPIC SPEED [CPU]\n");
    return 2;
  }
  if (argc > 4) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(std::atoi(argv[4]), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::fprintf(stderr, "stagehand_stop_peer: CPU %s refused\n", argv[4]);
  }
  // Before the middleware's threads are made: they take the priority of the thread that makes them.
  sched_param sp{};
  sp.sched_priority = 40;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) != 0)
    std::fprintf(stderr, "stagehand_stop_peer: FIFO priority refused, running at normal priority\n");
  const std::string stateTopic = argv[1], commandTopic = argv[2];
  const double speed = std::stod(argv[3]);
  // The collocated position gains of seven joints ramp up over about 715 cycles.
  constexpr long long kHoldCycles = 800, kRiseCycles = 200, kCruiseCycles = 100;
  zarnik::middleware::FastRTPSPublisher pub;
  zarnik::middleware::FastRTPSSubscriber sub;
  pub.SetParticipantName("stagehand_stop_peer");
  sub.SetParticipant(pub.Participant());
  msg::ArmState state;
  msg::ArmCommand cmd;
  sub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
  pub.Open(commandTopic, &cmd, msg::ArmCommand::MAX_BYTES_7DOF);

  // Touched only on the middleware's receive thread; the main thread waits for the end.
  std::vector<double> start;
  PeerArm arm;
  long long normalCycle = -1, stopCycle = -1;
  double stopSpeed = -1.0, speedAfter30 = -1.0, finalSpeed = -1.0;
  std::atomic<bool> done{false};
  std::atomic<long long> silentSinceMs{-1};
  const auto t0 = Clock::now();
  auto nowMs = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(); };
  auto fastest = [&] {
    double v = 0.0;
    for (int i = 0; i < state.joint_size(); ++i) v = std::max(v, std::fabs(double{state.joint(i).link_velocity()}));
    return v;
  };
  sub.Subscribe(stateTopic, [&] {
    if (done) return;
    const auto cycle = static_cast<long long>(state.servo_cycle());
    if (stopCycle >= 0) {
      finalSpeed = fastest();
      if (speedAfter30 < 0 && cycle >= stopCycle + 30) speedAfter30 = finalSpeed;
      return;  // silent
    }
    const int n = state.joint_size();
    cmd.set_servo_cycle(state.servo_cycle());
    cmd.set_confirm_estop_release(true);
    if (cmd.joint_size() != n) {
      cmd.clear_joint();
      for (int i = 0; i < n; ++i) cmd.add_joint();
    }
    if (state.safety_board().system_state() == msg::SafetyBoardEthercatRead::STATE_NORMAL) {
      if (normalCycle < 0) {
        normalCycle = cycle;
        for (int i = 0; i < n; ++i) start.push_back(state.joint(i).link_position());
      }
      // Travel since the hold: a linear rise of the speed, then the speed itself.
      const double t = std::max(0.0, static_cast<double>(cycle - normalCycle - kHoldCycles) / 1000.0);
      const double rise = kRiseCycles / 1000.0;
      const double travel = speed * (t < rise ? t * t / (2 * rise) : rise / 2 + (t - rise));
      const double rate = t <= 0.0 ? 0.0 : speed * std::min(1.0, t / rise);
      const double accel = t > 0.0 && t < rise ? speed / rise : 0.0;
      const bool end = t >= rise + kCruiseCycles / 1000.0;
      double q[7] = {}, v[7] = {}, a[7] = {}, vd[7] = {}, tau[7] = {};
      for (int i = 0; i < n && i < 7; ++i) {
        q[i] = state.joint(i).link_position();
        v[i] = state.joint(i).link_velocity();
        vd[i] = rate;
        a[i] = accel;
      }
      if (n == 7) (void)arm.Torque(q, v, a, vd, tau);
      for (int i = 0; i < n && i < static_cast<int>(start.size()); ++i) {
        auto* pc = cmd.mutable_joint(i)->mutable_position_control();
        pc->set_position_desired(static_cast<float>(start[i] + travel));
        pc->set_velocity_desired(static_cast<float>(rate));
        pc->set_torque_desired(i < 7 ? static_cast<float>(tau[i]) : 0.0f);
        pc->set_collocated_control(true);
      }
      if (end) {
        cmd.set_planned_end(true);
        stopCycle = cycle;
        stopSpeed = fastest();
        silentSinceMs = nowMs();
      }
    } else {
      for (int i = 0; i < n; ++i) cmd.mutable_joint(i)->clear_ControlMode();
    }
    bool sent = false;
    (void)pub.Publish(commandTopic, &sent);
  });
  const auto end = Clock::now() + std::chrono::seconds(40);
  while (!done && Clock::now() < end) {
    const long long since = silentSinceMs.load();
    if (since >= 0 && nowMs() - since > 6000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done = true;
  sub.Close(stateTopic);
  std::printf("normal_cycle %lld\nstop_cycle %lld\nstop_speed %.6f\nspeed_after_30 %.6f\nfinal_speed %.6f\n"
              "final_state %d\n",
              normalCycle, stopCycle, stopSpeed, speedAfter30, finalSpeed,
              static_cast<int>(state.safety_board().system_state()));
  std::fflush(stdout);
  return 0;
}
