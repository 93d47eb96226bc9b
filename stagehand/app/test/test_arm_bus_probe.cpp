// The arm link observer (arm_bus_probe) as a process, beside a writer of both arm topics
// in this test: stagehand's part (state k every millisecond) and helmsman's (command k
// about 50 us after state k). The observer takes each sample's time from its writer,
// so a pause of its own (here: stopped with SIGSTOP for 30 ms while the writer keeps
// to its cadence) is no stall of the programs it watches.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PeerRun.h"
#include "arm_link_recorder.h"
#include "QzvNetns.h"
#include "QzvTempDir.h"
#include "QzvTestTmp.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSPublisher.h"

namespace {

namespace msg = zarnik::arm_driver::msg;
using Clock = std::chrono::steady_clock;

#ifdef ARM_BUS_PROBE
constexpr const char* kProbeBinary = ARM_BUS_PROBE;
#else
constexpr const char* kProbeBinary = "";
#endif

// The clock of the DDS library's source times.
std::int64_t SystemNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The probe as a child process (output into `out`), stopped and reaped whatever happens.
class Probe {
public:
  Probe(const std::string& out, std::vector<std::string> args) {
    std::string bin = kProbeBinary;
    std::vector<char*> argv{bin.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(121);
      dup2(fd, 1);
      dup2(fd, 2);
      execv(bin.c_str(), argv.data());
      _exit(122);
    }
  }
  ~Probe() {
    if (m_pid <= 0 || m_ended) return;
    kill(m_pid, SIGCONT);
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  pid_t Pid() const { return m_pid; }
  // Stops it and waits until it is stopped; false when it ended instead.
  bool Stop() {
    kill(m_pid, SIGSTOP);
    int status = 0;
    if (waitpid(m_pid, &status, WUNTRACED) != m_pid || WIFSTOPPED(status)) return true;
    Ended(status);
    return false;
  }
  void Continue() { kill(m_pid, SIGCONT); }
  // True once it has ended (its status then in `Status`).
  bool Poll() {
    int status = 0;
    if (!m_ended && waitpid(m_pid, &status, WNOHANG) == m_pid) Ended(status);
    return m_ended;
  }
  int Status() const { return m_status; }

private:
  void Ended(int status) {
    m_ended = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  pid_t m_pid = -1;
  bool m_ended = false;
  int m_status = -1000;
};

// When the writer wrote a sample: just before and just after its write (system clock).
struct Written {
  std::int64_t before = 0, after = 0;
};

// A sample that came without its writer's time is timed on receipt, on the writers'
// clock, and counted (the probe's last line), so figures taken on the probe's own
// times are told apart; one that comes after the window is neither kept nor counted.
TEST(ArmBusProbe, SamplesWithoutASourceTimeAreTimedOnReceiptAndCounted) {
  using stagehand::probe::LinkEvent;
  stagehand::probe::LinkRecorder rec;
  constexpr std::int64_t kWritten = 1'700'000'000'000'000'000;
  rec.Add(LinkEvent::kState, 1, kWritten);
  const std::int64_t before = SystemNs();
  rec.Add(LinkEvent::kCommand, 1, -1);
  rec.Add(LinkEvent::kState, 2, -1);
  const std::int64_t after = SystemNs();
  rec.Add(LinkEvent::kCommand, 2, kWritten + 50'000);
  EXPECT_EQ(rec.timedOnReceipt, 2u);
  ASSERT_EQ(rec.events.size(), 4u);
  EXPECT_EQ(rec.events[0].ns, kWritten);
  EXPECT_EQ(rec.events[3].ns, kWritten + 50'000);
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_GE(rec.events[i].ns, before) << i;
    EXPECT_LE(rec.events[i].ns, after) << i;
  }
  rec.recording = false;
  rec.Add(LinkEvent::kState, 3, -1);
  EXPECT_EQ(rec.timedOnReceipt, 2u);
  EXPECT_EQ(rec.events.size(), 4u);
}

TEST(ArmBusProbe, TimesEachSampleByItsWriterSoItsOwnPauseIsNoStallOfTheLink) {
  if (*kProbeBinary == '\0') GTEST_SKIP() << "the probe is built with the benchmark programs only (QZV_BUILD_BENCH)";
  QZV_REQUIRE_NETNS();
  qzv::test::TempDir dir("armprobe");
  const std::string suffix = qzv::test::uniqueSuffix();
  const std::string stateTopic = "test_probe_state_" + suffix, commandTopic = "test_probe_command_" + suffix;
  Probe probe(dir + "probe.out", {stateTopic, commandTopic, "1.5", dir + "timeline.csv"});

  zarnik::middleware::FastRTPSPublisher pub;
  pub.SetParticipantName("probe_test_writer");
  msg::ArmState state;
  msg::ArmCommand command;
  pub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
  pub.Open(commandTopic, &command, msg::ArmCommand::MAX_BYTES_7DOF);

  // Cycle k (from 1): state k, then command k 50 us later, one cycle a millisecond. 200
  // cycles after the probe saw its first command, state k is held 2 ms (a real stall of
  // helmsman's part), the probe stopped, command k written at once, and the probe left
  // stopped for 30 ms while the cadence goes on. Until the probe ends (1.5 s after its
  // first command), at most 30 s.
  constexpr auto kPeriod = std::chrono::milliseconds(1);
  constexpr auto kAnswer = std::chrono::microseconds(50);
  constexpr auto kHold = std::chrono::milliseconds(2);
  constexpr auto kPause = std::chrono::milliseconds(30);
  std::vector<Written> states, commands;  // index k - 1
  states.reserve(40000);
  commands.reserve(40000);
  auto write = [&](const std::string& topic, std::vector<Written>& log) {
    Written w;
    w.before = SystemNs();
    bool sent = false;
    (void)pub.Publish(topic, &sent);
    w.after = SystemNs();
    log.push_back(w);
  };
  const auto limit = Clock::now() + std::chrono::seconds(30);
  std::uint64_t stopCycle = 0;  // 0: not chosen yet
  bool stopped = false, paused = false;
  Clock::time_point next = Clock::now(), pauseEnd{};
  for (std::uint64_t k = 1; !probe.Poll() && Clock::now() < limit && k < 40000; ++k) {
    std::this_thread::sleep_until(next);
    state.set_servo_cycle(k);
    write(stateTopic, states);
    if (k == stopCycle) {
      std::this_thread::sleep_until(next + kHold);
      if (!probe.Stop()) break;
      stopped = paused = true;
      pauseEnd = Clock::now() + kPause;
      next += kHold;
    } else {
      std::this_thread::sleep_until(next + kAnswer);
    }
    command.set_servo_cycle(k);
    write(commandTopic, commands);
    next += kPeriod;
    if (paused && Clock::now() >= pauseEnd) {
      probe.Continue();
      paused = false;
    }
    if (stopCycle == 0 && k % 10 == 0 && apptest::ReadFile(dir + "probe.out").find("probe: first command") != std::string::npos)
      stopCycle = k + 200;
  }
  if (paused) probe.Continue();
  while (!probe.Poll() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string out = apptest::ReadFile(dir + "probe.out");
  ASSERT_TRUE(probe.Poll()) << "the probe did not end\n" << out;
  ASSERT_EQ(probe.Status(), 0) << out;
  ASSERT_TRUE(stopped) << "the probe ended before its pause\n" << out;
  const std::map<std::string, double> f = apptest::ParseReport(out);
  ASSERT_TRUE(f.count("longest_owed_ms")) << out;
  EXPECT_GT(f.at("arm_commands"), 500.0) << out;
  EXPECT_EQ(f.count("samples_timed_on_receipt") ? f.at("samples_timed_on_receipt") : -1.0, 0.0) << out;
  // The writer wrote every command before the next state, so in the writers' order no
  // answer is late and no cycle lacks a new command (but one whose command got lost on
  // the way), however the probe received the burst after its pause.
  EXPECT_EQ(f.at("late_commands"), 0.0) << out;
  EXPECT_LE(f.at("most_in_a_row"), 1.0) << out;

  // Every sample of the timeline carries its writer's time: within that write.
  std::istringstream csv(apptest::ReadFile(dir + "timeline.csv"));
  std::string line;
  std::size_t rows = 0;
  bool stateHeld = false, commandHeld = false;
  constexpr std::int64_t kRounding = 1000;  // ns: the wire's fractions of a second
  while (std::getline(csv, line)) {
    char kind = 0, comma1 = 0, comma2 = 0;
    unsigned long long cycle = 0;
    long long ns = 0;
    std::istringstream l(line);
    ASSERT_TRUE(l >> kind >> comma1 >> cycle >> comma2 >> ns) << line;
    const std::vector<Written>& log = kind == 's' ? states : commands;
    ASSERT_TRUE(cycle >= 1 && cycle <= log.size()) << line;
    const Written& w = log[cycle - 1];
    ASSERT_TRUE(ns >= w.before - kRounding && ns <= w.after + kRounding)
        << line << " is no time of its write, " << w.before << " to " << w.after;
    if (cycle == stopCycle) (kind == 's' ? stateHeld : commandHeld) = true;
    ++rows;
  }
  EXPECT_GT(rows, 1000u);

  // The longest time helmsman's part held a state unanswered is what the writer took:
  // the held state, 2 ms and more, and never the probe's 30 ms pause. The writer bounds
  // it by its own worst span from a state to the command after its answer (one command
  // lost on the way is no fault here), whatever a loaded machine made of its cadence.
  std::int64_t worstSpan = 0;
  for (std::size_t i = 0; i + 1 < commands.size() && i < states.size(); ++i)
    worstSpan = std::max(worstSpan, commands[i + 1].after - states[i].before);
  const double owedMs = f.at("longest_owed_ms");
  EXPECT_LE(owedMs, (worstSpan + kRounding) / 1e6) << "the probe's own pause counted as a stall\n" << out;
  ASSERT_TRUE(stateHeld && commandHeld) << "the probe lost the held state or its answer";
  EXPECT_GE(owedMs, (commands[stopCycle - 1].before - states[stopCycle - 1].after - kRounding) / 1e6) << out;
}

}  // namespace
