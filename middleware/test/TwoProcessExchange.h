/*
 * Spawns the peer with its stdout on a pipe, publishes until a first answer shows that both sides
 * are connected, then runs the timed loop and gathers the figures in one struct. The servo_cycle
 * number ties a command to its answer: the sending side stores a time under it, and the subscriber
 * callback looks that time up on another thread. The order at the end matters: the subscription is
 * closed before the results are read, and the peer must exit before its report is taken from the
 * pipe.
 */
#pragma once
// Two processes exchanging arm command and arm state at 1 kHz inside the test's
// private network namespace: this process plays helmsman (a 1 ms loop publishes
// the command, the state arrives by callback), the ArmPeer program plays
// stagehand and answers every command with a state carrying its servo_cycle.
// Reports loss in both directions and the round-trip latency.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "DdsTestUtil.h"
#include "QzvNetns.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/ArmTopics.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"
#include "zarnik/middleware/Scheduler.h"

extern char** environ;

namespace zarnik::middleware::test {

// sent covers only the measured loop, while the peer counts for itself and is also sent the
// discovery and stop commands. The latencies stay 0 when no answer was measured.
struct ExchangeResult {
  uint64_t sent = 0, peerReceived = 0, peerMalformed = 0, peerEchoed = 0, statesBack = 0;
  double p50us = 0, p99us = 0, maxus = 0;
};

inline ExchangeResult RunTwoProcessExchange(unsigned cycles) {
  namespace msg = zarnik::arm_driver::msg;
  ExchangeResult r;
  // A fresh serial gives each run its own pair of topics, so runs do not hear one another.
  const std::string serial = "T-" + qzv::test::uniqueSuffix();
  const std::string stateTopic = ArmStateTopic(serial), commandTopic = ArmCommandTopic(serial);

  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  const char* path = QZV_ARM_PEER_PATH;
  std::vector<char*> args = {const_cast<char*>(path), const_cast<char*>(serial.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and pid is meaningful only when that is 0.
  const int spawned = posix_spawn(&pid, path, &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  EXPECT_EQ(spawned, 0) << path;
  if (spawned != 0) return r;

  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;
  pub.SetParticipantName("exchange_test");
  sub.SetParticipant(pub.Participant());
  msg::ArmCommand cmd;
  msg::ArmState state;
  for (int i = 0; i < 7; ++i) {
    auto* p = cmd.add_joint()->mutable_position_control();
    p->set_position_desired(0.1f * i); p->set_velocity_desired(0.01f); p->set_torque_desired(2.f);
  }
  auto* tool = cmd.mutable_tool();
  tool->set_mass(1.2f); tool->set_com_z(0.05f); tool->set_tcp_z(0.1f);
  for (float v : {0.01f, 0.f, 0.f, 0.02f, 0.f, 0.f}) tool->add_inertia(v);  // ends in zero bytes
  cmd.mutable_user_board()->set_led_g(1000);

  // Send times by servo_cycle; the callback (a library thread) reads them.
  const unsigned kMax = cycles + 200000;
  // Indexed directly by servo_cycle, so each number published must stay below kMax; the extra
  // 200000 slots are for discovery, whose length is not known beforehand.
  std::unique_ptr<std::atomic<uint64_t>[]> sentAt(new std::atomic<uint64_t>[kMax]);
  for (unsigned i = 0; i < kMax; ++i) sentAt[i] = 0;
  // Slot k belongs to command firstMeasured + k, and 0 means no answer yet. The elements are not
  // atomic, so they are read only after the subscription is closed.
  std::vector<uint64_t> rttNs(cycles, 0);
  std::atomic<uint64_t> back{0};
  // The largest value keeps the callback from recording anything during discovery.
  std::atomic<uint64_t> firstMeasured{~0ull};
  std::atomic<bool> seenAny{false};
  pub.Open(commandTopic, &cmd, msg::ArmCommand::MAX_BYTES_7DOF);
  sub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
  sub.Subscribe(stateTopic, [&] {
    const uint64_t now = Scheduler::Time();
    const uint64_t c = state.servo_cycle();
    seenAny = true;
    // With firstMeasured at 12, an answer to command 15 fills slot 3. Late answers to discovery
    // commands fall below 12 and are dropped, and a repeated answer finds its slot filled and is
    // not counted twice.
    if (c >= firstMeasured.load() && c < kMax && state.joint_size() == 7) {
      const uint64_t k = c - firstMeasured.load();
      if (k < rttNs.size() && rttNs[k] == 0) {
        rttNs[k] = now - sentAt[c].load();
        ++back;
      }
    }
  });

  // Discovery: commands every 5 ms until the first answer comes back.
  uint64_t cycle = 1;
  const bool matched = WaitFor([&] {
    cmd.set_servo_cycle(cycle);
    // Stored before publishing, because the answer may reach the callback before Publish returns.
    sentAt[cycle] = Scheduler::Time();
    (void)pub.Publish(commandTopic);
    ++cycle;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The second condition stops discovery while the measured loop still fits in sentAt: for 1000
    // cycles kMax is 201000, so it triggers at cycle 199990.
    return seenAny.load() || cycle + cycles + 10 >= kMax;
  }, std::chrono::seconds(15));
  EXPECT_TRUE(matched) << "the peer never answered";

  if (matched) {
    // Set before the loop starts, so that even the first measured answer is accepted.
    firstMeasured = cycle;
    Scheduler loop;
    loop.SetRealtimeSignal(43);
    unsigned done = 0;
    (void)loop.Run([&] {
      cmd.set_servo_cycle(cycle);
      sentAt[cycle] = Scheduler::Time();
      bool sent = false;
      (void)pub.Publish(commandTopic, &sent);
      r.sent += sent;
      ++cycle;
      // The count is tested after publishing, so a request for 0 cycles still sends one command.
      return ++done >= cycles ? 1 : 0;
    }, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last answers
  }
  sub.Close(stateTopic);
  r.statesBack = back.load();
  // Tell the peer to stop (repeated: best effort), then collect its counts.
  cmd.set_confirm_mode_switch(true);
  for (int i = 0; i < 50; ++i) {
    (void)pub.Publish(commandTopic);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  int status = 0;
  // WNOHANG makes waitpid return 0 while the peer runs, so this polls and also reaps it.
  bool exited = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::seconds(20));
  if (!exited) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(exited) << "the peer did not stop";
  std::string text;
  char buf[512];
  // read reports the end only once every write end is closed: this process closed its copy after
  // spawning, and the peer's goes when it exits. As reading starts after that exit, the peer's
  // output has to fit in the pipe's buffer.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  unsigned long long rec = 0, mal = 0, ech = 0;
  // Searching for the word lets other output precede the report.
  const size_t at = text.find("received ");
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at, "received %llu malformed %llu echoed %llu", &rec, &mal, &ech) == 3) {
    r.peerReceived = rec;
    r.peerMalformed = mal;
    r.peerEchoed = ech;
  } else {
    ADD_FAILURE() << "no report from the peer: '" << text << "'";
  }

  std::vector<uint64_t> got;
  for (uint64_t v : rttNs)
    if (v != 0) got.push_back(v);
  std::sort(got.begin(), got.end());
  if (!got.empty()) {
    // The division by 1000 relies on Scheduler::Time counting nanoseconds. For 250 samples the
    // median is index 125 and p99 is index 247.
    r.p50us = got[got.size() / 2] / 1000.0;
    r.p99us = got[std::min(got.size() - 1, got.size() * 99 / 100)] / 1000.0;
    r.maxus = got.back() / 1000.0;
  }
  // The min keeps the loss from going negative when the peer counts more than the loop sent: 1040
  // against 1000 gives 0%. With nothing sent, both losses read 100%.
  const double cmdLoss = r.sent ? 100.0 * (double(r.sent) - double(std::min<uint64_t>(r.sent, r.peerReceived))) / r.sent : 100.0;
  const double stateLoss = r.sent ? 100.0 * (double(r.sent) - double(r.statesBack)) / r.sent : 100.0;
  std::printf("[ exchange ] %u cycles at 1 kHz between two processes: commands sent %llu, received by the peer %llu "
              "(malformed %llu), states back %llu; round-trip loss %.2f%% (command direction at most %.2f%%); "
              "round trip p50 %.0f us, p99 %.0f us, max %.0f us\n",
              cycles, (unsigned long long)r.sent, (unsigned long long)r.peerReceived, (unsigned long long)r.peerMalformed,
              (unsigned long long)r.statesBack, stateLoss, cmdLoss, r.p50us, r.p99us, r.maxus);
  return r;
}

}  // namespace zarnik::middleware::test
