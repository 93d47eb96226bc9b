/*
 * Runs a function at a fixed period on the calling thread, and offers the clock, affinity,
 * priority and signal settings such a loop needs. Run arms a POSIX timer that sends a real-time
 * signal to its own thread, and waits for that signal with sigwait before each cycle. It blocks
 * its caller until the cycle returns nonzero or m_running is cleared. A signal chosen with
 * SetRealtimeSignal has to be set before Run, which reads it when it arms the timer.
 */
#include "zarnik/middleware/Scheduler.h"

#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

namespace zarnik::middleware {

namespace {
// Zero means not filled in yet; ClockCountPerSec sets it on first use.
uint64_t clock_count_per_sec_ = 0;
// A signal handler receives no user pointer, so the callback has to be global. There is one per
// process, and the last one set wins.
std::function<void(int)> zarnik_middleware_scheduler_ctrl_c_callback;

extern "C" void ZarnikMiddlewareSchedulerCtrlCHandler(int sig) {
  // Runs in signal context on whichever thread takes SIGINT, so the callback must keep to
  // async-signal-safe work such as setting a lock-free atomic flag.
  if (zarnik_middleware_scheduler_ctrl_c_callback) zarnik_middleware_scheduler_ctrl_c_callback(sig);
}

constexpr std::size_t k_maxPrefaultBytes = 8192;
}  // namespace

uint64_t Scheduler::Time() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Scheduler::ClockCountPerSec() {
  if (clock_count_per_sec_ == 0) {
    timespec res{};
    // Time() counts nanoseconds whatever the clock's resolution.
    (void)::clock_getres(CLOCK_MONOTONIC, &res);
    clock_count_per_sec_ = 1000000000ull;
  }
  return clock_count_per_sec_;
}

uint64_t Scheduler::Duration(uint64_t startTicks, uint64_t endTicks) {
  // The product below needs 128 bits: in 64 bits it would overflow for spans above about 5.1
  // hours. The result is in whole microseconds, rounded down, so 1500 ns gives 1. endTicks must
  // not be earlier than startTicks, or the unsigned difference wraps to a huge span.
  const unsigned __int128 diff = static_cast<unsigned __int128>(endTicks - startTicks);
  return static_cast<uint64_t>(diff * 1000000u / ClockCountPerSec());
}

void Scheduler::SetCtrlCHandler(std::function<void(int)> callback) {
  // Stored before the handler is installed, so that the first SIGINT it handles finds the
  // callback.
  zarnik_middleware_scheduler_ctrl_c_callback = std::move(callback);
  ::signal(SIGINT, ZarnikMiddlewareSchedulerCtrlCHandler);
}

bool Scheduler::SetThreadAffinity(int cpu) {
  const long cpus = ::sysconf(_SC_NPROCESSORS_CONF);
  // CPUs are numbered from 0, so with 8 configured the valid range is 0 to 7. sysconf gives -1 on
  // failure, which is refused too.
  if (cpu < 0 || cpus <= 0 || cpu >= cpus) {
    spdlog::warn("(SetThreadAffinity) Thread control failed");
    return false;
  }
  // Sized at run time, because a plain cpu_set_t holds only 1024 CPUs. The _S macros must be given
  // the same size.
  cpu_set_t* set = CPU_ALLOC(cpus);
  if (set == nullptr) {
    spdlog::error("(SetThreadAffinity) Failed to allocate memory");
    return false;
  }
  const std::size_t size = CPU_ALLOC_SIZE(cpus);
  CPU_ZERO_S(size, set);
  CPU_SET_S(cpu, size, set);
  const bool ok = ::sched_setaffinity(0, size, set) == 0;  // threads created later inherit it
  CPU_FREE(set);
  if (!ok) spdlog::warn("(SetThreadAffinity) Thread control failed");
  return ok;
}

int Scheduler::CurrentRealtimePriority() {
  sched_param p{};
  // Zero means the calling thread. A result of 0 is normal for a thread without real-time
  // scheduling; -1 means the query failed.
  if (::sched_getparam(0, &p) != 0) return -1;
  return p.sched_priority;
}

int Scheduler::StartPeriodic(unsigned int periodUs, periodic_info* info, int signal) {
  info->wakeups_missed = 0;
  info->sig = signal;
  sigemptyset(&info->alarm_sig);
  sigaddset(&info->alarm_sig, signal);
  sigevent ev{};
  // Aimed at the calling thread, which waits for it with sigwait.
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
  ev.sigev_signo = signal;
  ev.sigev_value.sival_ptr = info;
  if (::timer_create(CLOCK_MONOTONIC, &ev, &info->timer_id) != 0) return -1;
  itimerspec its{};
  its.it_value.tv_sec = periodUs / 1000000;
  // tv_nsec must stay below one second, hence the split: 2500000 us becomes 2 s and 500000000 ns.
  its.it_value.tv_nsec = static_cast<long>(periodUs % 1000000) * 1000;
  // The first expiry comes one full period after the start, not at once.
  its.it_interval = its.it_value;
  if (::timer_settime(info->timer_id, 0, &its, nullptr) != 0) {
    ::timer_delete(info->timer_id);
    return -1;
  }
  return 0;
}

int Scheduler::StopPeriodic(periodic_info* info) {
  itimerspec its{};
  // A zero it_value disarms the timer but does not delete it; Run does that afterwards.
  if (::timer_settime(info->timer_id, 0, &its, nullptr) != 0) {
    std::perror("Scheduler::StopPeriodic() failed timerfd_settime()");
    return -1;
  }
  return 0;
}

bool Scheduler::SetThreadPriority(pthread_t thread, int policy, int priority, std::size_t bytes) {
  const int lo = ::sched_get_priority_min(policy);
  const int hi = ::sched_get_priority_max(policy);
  // Only a warning: pthread_setschedparam below makes the decision and reports the failure.
  if (priority < lo || priority > hi)
    spdlog::warn("(SetThreadPriority) Input priority {} is not in range ({}, {})", priority, lo, hi);
  sched_param p{};
  p.sched_priority = priority;
  if (::pthread_setschedparam(thread, policy, &p) != 0) {
    spdlog::warn("(SetThreadPriority) Scheduler failed to set thread priority to {}. Are you root?", priority);
    return false;
  }
  // Locks present and future pages of the whole process, so that a cycle is not delayed by paging.
  // If this fails, false is returned although the new priority is already in force.
  if (::mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    spdlog::warn("(SetThreadPriority) Failed to lock virtual address space. Are you root?");
    return false;
  }
  if (bytes != 0) {
    if (bytes > k_maxPrefaultBytes) {
      bytes = k_maxPrefaultBytes;
      spdlog::warn("(SetThreadPriority) Allocated memory is too large, using {}", k_maxPrefaultBytes);
    }
    // volatile keeps the compiler from dropping writes to memory that is freed right after.
    auto* buf = static_cast<volatile unsigned char*>(std::malloc(bytes));
    if (buf != nullptr) {
      for (std::size_t i = 0; i < bytes; ++i) buf[i] = 0;
      std::free(const_cast<unsigned char*>(buf));
    }
  }
  return true;
}

bool Scheduler::SetThreadPriority(int policy, int priority, std::size_t bytes) {
  // The calling thread (sched_setscheduler on Linux applies to the calling thread too).
  return SetThreadPriority(::pthread_self(), policy, priority, bytes);
}

void Scheduler::SetRealtimeSignal(int signal) {
  // Both bounds are allowed. A signal outside them leaves the previous one in use.
  if (signal < k_minRealtimeSignal || signal > k_maxRealtimeSignal) {
    spdlog::error("Scheduler::SetRealtimeSignal(). signal is outside of range ({},{})", k_minRealtimeSignal,
                  k_maxRealtimeSignal);
    return;
  }
  m_signal = signal;
  sigset_t set;
  if (sigemptyset(&set) != 0) std::perror("Scheduler::SetRealtimeSignal(). sigemptyset.");
  if (sigaddset(&set, signal) != 0) std::perror("Scheduler::SetRealtimeSignal(). sigaddset.");
  // The mask belongs to the calling thread and is inherited by threads it creates later. Run
  // blocks the signal again for its own thread.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) std::perror("Scheduler::SetRealtimeSignal(). sigprocmask.");
}

int Scheduler::Run(const std::function<int()>& cycle, unsigned int periodUs) {
  m_running.store(true);
  spdlog::info("Running loop at {} us\n", periodUs);
  // The timer signal must be blocked here so that only sigwait takes it (an
  // unblocked real-time signal would end the process).
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, m_signal);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  periodic_info info;
  // Zero is refused first, because a zero period would leave the timer disarmed and sigwait
  // waiting for ever.
  if (periodUs == 0 || StartPeriodic(periodUs, &info, m_signal) != 0) {
    spdlog::error("Scheduler::Run() could not start a periodic timer of {} us", periodUs);
    m_running.store(false);
    return -1;
  }
  m_startTime = Time();
  int result = 0;
  // Checked only between cycles: a stop requested during sigwait still lets the next tick run one
  // more cycle.
  while (m_running.load()) {
    int sig = 0;
    if (::sigwait(&info.alarm_sig, &sig) != 0) continue;
    // Expiries during a long cycle merge into one pending signal. With a period of 1 ms and a
    // cycle of 3.5 ms, the expiry at 1 ms is delivered and those at 2 and 3 ms are counted as 2
    // missed.
    const int overrun = ::timer_getoverrun(info.timer_id);
    if (overrun > 0) info.wakeups_missed += static_cast<uint64_t>(overrun);
    result = cycle();
    // A nonzero result ends the loop, is not counted as an elapsed cycle, and is returned to the
    // caller.
    if (result != 0) break;
    ++m_elapsedCycles;
  }
  (void)StopPeriodic(&info);
  ::timer_delete(info.timer_id);  // a new timer is made by every Run
  spdlog::info("Scheduler::Run() missed {}/{} cycles", info.wakeups_missed, m_elapsedCycles);
  return result;
}

}  // namespace zarnik::middleware
