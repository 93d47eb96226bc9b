// Watches the arm link between stagehand and helmsman from a third DDS participant:
// records each arm state and each arm command with the time its writer wrote it (the
// sample's DDS source time, taken by the writer's library on the system clock) and,
// after SECONDS from the first command (or on SIGTERM/SIGINT), prints the link's
// figures, one "key value" per line (see arm_link_timeline.h):
//
//   arm_bus_probe STATE_TOPIC COMMAND_TOPIC SECONDS [TIMELINE.csv]
//
// The figures come from the samples in the order of their writers' times (sorted
// stably by time), so the probe's own delays in receiving them (its threads waking
// late, a burst after a pause) do not count as the programs' stalls. A sample without
// a source time gets the probe's receive time on the same clock instead; the last line,
// "samples_timed_on_receipt N", counts those (0 but for a writer that sends no time).
//
// With a file name it also writes every sample there in that order ("kind,cycle,ns":
// s for an arm state, c for an arm command, the writer's time in nanoseconds since the
// epoch of the system clock) for a closer look at a stall. It prints "probe:
// listening" once its topics are open and "probe: first command at cycle N" when the
// window opens (the window is timed on the probe's own steady clock from the first
// command it received). The topics are best effort, so watching them costs the two
// programs nothing. Its receive threads run at a real-time priority below both
// programs' where the machine allows it.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arm_link_recorder.h"
#include "arm_link_timeline.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"

namespace {

namespace msg = zarnik::arm_driver::msg;
using stagehand::probe::LinkEvent;
using stagehand::probe::LinkRecorder;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop.store(true); }

// The probe's own clock, for its window only.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The receive threads the library creates take the priority of the thread that creates them.
bool RaisePriority(int priority) {
  sched_param sp{};
  sp.sched_priority = priority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: arm_bus_probe STATE_TOPIC COMMAND_TOPIC SECONDS [TIMELINE.csv]\n");
    return 2;
  }
  const std::string stateTopic = argv[1], commandTopic = argv[2];
  const double seconds = std::atof(argv[3]);
  if (!(seconds > 0.0) || seconds > 24.0 * 3600.0) {
    std::fprintf(stderr, "arm_bus_probe: SECONDS must be above 0 and at most a day\n");
    return 2;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  const bool realtime = RaisePriority(40);

  LinkRecorder rec;
  // Two topics at one per bus cycle each, with room for a 4 kHz bus.
  rec.events.reserve(static_cast<std::size_t>(seconds * 8000.0) + 100000);
  msg::ArmState state;
  msg::ArmCommand command;
  {
    zarnik::middleware::FastRTPSSubscriber sub;
    sub.SetParticipantName("arm_bus_probe");
    sub.Open(stateTopic, &state, msg::ArmState::MAX_BYTES_7DOF);
    sub.Open(commandTopic, &command, msg::ArmCommand::MAX_BYTES_7DOF);
    sub.Subscribe(stateTopic, [&] {
      rec.Add(LinkEvent::kState, state.servo_cycle(), sub.SourceTimeNs(stateTopic));
      if (rec.faultCycle.load() < 0 && state.driver().fault_code() != msg::ArmDriver::FAULT_NONE) {
        rec.faultCode.store(static_cast<int>(state.driver().fault_code()));
        rec.faultCycle.store(static_cast<std::int64_t>(state.servo_cycle()));
      }
    });
    sub.Subscribe(commandTopic, [&] {
      rec.Add(LinkEvent::kCommand, command.servo_cycle(), sub.SourceTimeNs(commandTopic));
      if (rec.firstCommandCycle.load() < 0) {
        rec.firstCommandNs.store(NowNs());
        rec.firstCommandCycle.store(static_cast<std::int64_t>(command.servo_cycle()));
      }
    });
    std::printf("probe: listening%s\n", realtime ? "" : " (without a real-time priority)");
    std::fflush(stdout);
    bool announced = false;
    while (!g_stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (rec.firstCommandCycle.load() < 0) continue;
      if (!announced) {
        std::printf("probe: first command at cycle %lld\n", static_cast<long long>(rec.firstCommandCycle.load()));
        std::fflush(stdout);
        announced = true;
      }
      if ((NowNs() - rec.firstCommandNs.load()) / 1e9 >= seconds) break;
    }
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.recording = false;
  }  // the subscriber and its threads end here
  std::stable_sort(rec.events.begin(), rec.events.end(),
                   [](const LinkEvent& a, const LinkEvent& b) { return a.ns < b.ns; });

  if (argc > 4) {
    if (std::FILE* out = std::fopen(argv[4], "w")) {
      for (const LinkEvent& e : rec.events)
        std::fprintf(out, "%c,%llu,%lld\n", e.kind == LinkEvent::kState ? 's' : 'c',
                     static_cast<unsigned long long>(e.cycle), static_cast<long long>(e.ns));
      std::fclose(out);
    } else {
      std::fprintf(stderr, "arm_bus_probe: cannot write %s\n", argv[4]);
    }
  }
  const stagehand::probe::LinkFigures f = stagehand::probe::AnalyseLink(rec.events);
  std::printf("window_s %.2f\n", f.windowS);
  std::printf("arm_states %llu\n", static_cast<unsigned long long>(f.states));
  std::printf("arm_commands %llu\n", static_cast<unsigned long long>(f.commands));
  std::printf("missing_commands %llu\n", static_cast<unsigned long long>(f.missing));
  std::printf("late_commands %llu\n", static_cast<unsigned long long>(f.late));
  std::printf("cycles_without_new_command %llu\n", static_cast<unsigned long long>(f.watchMisses));
  std::printf("most_in_a_row %u\n", f.longestMissRun);
  std::printf("most_in_100 %u\n", f.mostMissesIn100);
  std::printf("longest_command_gap_ms %.3f\n", f.longestCommandGapMs);
  std::printf("longest_state_gap_ms %.3f\n", f.longestStateGapMs);
  std::printf("longest_owed_ms %.3f\n", f.longestOwedMs);
  std::printf("latency_p50_us %.1f\n", f.latencyP50Us);
  std::printf("latency_p99_us %.1f\n", f.latencyP99Us);
  std::printf("latency_max_us %.1f\n", f.latencyMaxUs);
  std::printf("states_lost_to_probe %llu\n", static_cast<unsigned long long>(f.statesSkipped));
  std::printf("fault_code %d\n", rec.faultCode.load());
  std::printf("fault_cycle %lld\n", static_cast<long long>(rec.faultCycle.load()));
  std::printf("samples_timed_on_receipt %llu\n", static_cast<unsigned long long>(rec.timedOnReceipt));
  return 0;
}
