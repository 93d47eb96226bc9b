#pragma once
// Helpers for real-time loops on Linux: a monotonic nanosecond clock, thread
// priority and CPU affinity, a Ctrl-C hook, and a periodic loop paced by a POSIX
// timer that raises a real-time signal (41 to 56) at the looping thread.
//
//   zarnik::middleware::Scheduler s;
//   s.SetRealtimeSignal(41);            // on the thread that will call Run
//   Scheduler::SetThreadAffinity(2);    // optional; refusals are logged
//   s.Run([] { ...one cycle...; return 0; }, 1000);   // 1 ms until Stop or non-zero
//
// Timing each cycle: auto t0 = Scheduler::Time(); ...; Scheduler::Duration(t0, Scheduler::Time()) µs.
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zarnik::middleware {

class Scheduler {
public:
  struct periodic_info {
    timer_t timer_id{};
    int sig = 0;
    sigset_t alarm_sig{};
    uint64_t wakeups_missed = 0;  // timer expirations missed over the run
  };

  static constexpr int k_minRealtimeSignal = 41;
  static constexpr int k_maxRealtimeSignal = 56;

  Scheduler() = default;
  virtual ~Scheduler() = default;

  // Ticks of the monotonic clock (nanoseconds).
  static uint64_t Time();
  // Microseconds between two Time() values (integer division, no overflow).
  static uint64_t Duration(uint64_t startTicks, uint64_t endTicks);
  // Ticks per second of Time() (read once, then kept).
  static uint64_t ClockCountPerSec();
  // Stores the callback and installs a SIGINT handler that calls it with the signal number.
  static void SetCtrlCHandler(std::function<void(int)> callback);
  // Pins the calling thread (and the threads it creates later) to one CPU.
  static bool SetThreadAffinity(int cpu);
  // The calling thread's current scheduling priority.
  static int CurrentRealtimePriority();
  // Starts a timer that raises `signal` at the calling thread every period; 0 or -1.
  static int StartPeriodic(unsigned int periodUs, periodic_info* info, int signal);
  // Disarms the timer; 0, or -1 with a perror line.
  static int StopPeriodic(periodic_info* info);
  // Scheduling policy and priority of `thread` / of the calling thread, memory
  // locked, and `bytes` (at most 8192) of heap touched in advance.
  static bool SetThreadPriority(pthread_t thread, int policy, int priority, std::size_t bytes);
  static bool SetThreadPriority(int policy, int priority, std::size_t bytes);

  // Accepts 41..56: stores the number and blocks it in the calling thread.
  void SetRealtimeSignal(int signal);
  int RealtimeSignal() const { return m_signal; }
  // Calls `cycle` once per period until it returns non-zero (that value is
  // returned) or Stop is called (0). Returns -1 at once when no timer can be made.
  int Run(const std::function<int()>& cycle, unsigned int periodUs);
  void Stop() { m_running.store(false); }
  uint64_t ElapsedCycles() const { return m_elapsedCycles; }

private:
  std::atomic<bool> m_running{false};
  uint64_t m_elapsedCycles = 0;
  uint64_t m_startTime = 0;
  int m_signal = k_minRealtimeSignal;
};

}  // namespace zarnik::middleware
