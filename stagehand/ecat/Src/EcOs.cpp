// OS layer of the kit on Linux: threads, events, auxiliary clock, time,
// debug messages and timers.
#include "EcKit.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> g_realtime{true};
constexpr std::size_t kMinStack = 256 * 1024;

struct OsThread {
  pthread_t thread{};
  EC_PF_THREADENTRY entry = nullptr;
  EC_T_VOID* arg = nullptr;
  char name[16] = {};
};

void* ThreadMain(void* p) {
  auto* t = static_cast<OsThread*>(p);
  pthread_setname_np(pthread_self(), t->name);
  t->entry(t->arg);
  return nullptr;
}

int CappedPriority(EC_T_DWORD prio) {
  const int maxPrio = sched_get_priority_max(SCHED_FIFO);
  const int minPrio = sched_get_priority_min(SCHED_FIFO);
  return std::clamp(static_cast<int>(std::min<EC_T_DWORD>(prio, 1000)), minPrio, maxPrio);
}

struct OsEvent {
  std::mutex m;
  std::condition_variable cv;
  bool set = false;
};

// Debug-message hooks: a fixed table, filled at start-up.
constexpr std::size_t kMaxHooks = 8;
std::array<std::atomic<EC_PF_OSDBGMSGHOOK>, kMaxHooks> g_hooks{};

struct AuxClock {
  std::thread thread;
  std::atomic<bool> stop{false};
  bool running = false;
};
AuxClock g_aux;
std::mutex g_auxMutex;

}  // namespace

EC_T_VOID OsSetRealtimeEnabled(EC_T_BOOL bEnabled) { g_realtime.store(bEnabled != EC_FALSE); }
EC_T_BOOL OsIsRealtimeEnabled() { return g_realtime.load() ? EC_TRUE : EC_FALSE; }

EC_T_VOID* OsCreateThread(const EC_T_CHAR* szThreadName, EC_PF_THREADENTRY pfThreadEntry, EC_T_DWORD dwPrio,
                          EC_T_DWORD dwStackSize, EC_T_VOID* pvParams) {
  if (pfThreadEntry == nullptr) return nullptr;
  auto* t = new OsThread;
  t->entry = pfThreadEntry;
  t->arg = pvParams;
  std::snprintf(t->name, sizeof t->name, "%s", szThreadName ? szThreadName : "ecThread");

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max<std::size_t>(dwStackSize, kMinStack));
  int rc = EPERM;
  if (g_realtime.load()) {
    sched_param sp{};
    sp.sched_priority = CappedPriority(dwPrio);
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &sp);
    rc = pthread_create(&t->thread, &attr, ThreadMain, t);
    if (rc != 0) {
      OsDbgMsg("OsCreateThread: FIFO priority %d refused for %s (%s), running at normal priority\n", sp.sched_priority,
               t->name, std::strerror(rc));
    }
  }
  if (rc != 0) {
    pthread_attr_t plain;
    pthread_attr_init(&plain);
    pthread_attr_setstacksize(&plain, std::max<std::size_t>(dwStackSize, kMinStack));
    pthread_attr_setinheritsched(&plain, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&plain, SCHED_OTHER);
    sched_param sp{};
    pthread_attr_setschedparam(&plain, &sp);
    rc = pthread_create(&t->thread, &plain, ThreadMain, t);
    pthread_attr_destroy(&plain);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    OsDbgMsg("OsCreateThread: cannot start %s (%s)\n", t->name, std::strerror(rc));
    delete t;
    return nullptr;
  }
  return t;
}

EC_T_VOID OsDeleteThreadHandle(EC_T_VOID* pvThreadObject) {
  auto* t = static_cast<OsThread*>(pvThreadObject);
  if (t == nullptr) return;
  pthread_join(t->thread, nullptr);
  delete t;
}

EC_T_BOOL OsSetThreadAffinity(EC_T_VOID* pvThreadObject, EC_T_CPUSET cpuSet) {
  if (!g_realtime.load()) return EC_TRUE;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 32; ++cpu) {
    if (cpuSet & (1u << cpu)) CPU_SET(cpu, &set);
  }
  pthread_t th = pvThreadObject ? static_cast<OsThread*>(pvThreadObject)->thread : pthread_self();
  return pthread_setaffinity_np(th, sizeof set, &set) == 0 ? EC_TRUE : EC_FALSE;
}

EC_T_BOOL OsSetThreadPriority(EC_T_DWORD dwPrio) {
  if (!g_realtime.load()) return EC_TRUE;
  sched_param sp{};
  sp.sched_priority = CappedPriority(dwPrio);
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0 ? EC_TRUE : EC_FALSE;
}

EC_T_VOID* OsCreateEvent() { return new (std::nothrow) OsEvent; }

EC_T_VOID OsSetEvent(EC_T_VOID* pvEvent) {
  auto* e = static_cast<OsEvent*>(pvEvent);
  if (e == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(e->m);
    e->set = true;
  }
  e->cv.notify_one();
}

EC_T_DWORD OsWaitForEvent(EC_T_VOID* pvEvent, EC_T_DWORD dwTimeout) {
  auto* e = static_cast<OsEvent*>(pvEvent);
  if (e == nullptr) return EC_E_INVALIDPARM;
  std::unique_lock<std::mutex> lock(e->m);
  if (dwTimeout == EC_WAITINFINITE) {
    e->cv.wait(lock, [e] { return e->set; });
  } else if (!e->cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), [e] { return e->set; })) {
    return EC_E_TIMEOUT;
  }
  e->set = false;
  return EC_E_NOERROR;
}

EC_T_VOID OsDeleteEvent(EC_T_VOID* pvEvent) { delete static_cast<OsEvent*>(pvEvent); }

EC_T_DWORD OsAuxClkInit(EC_T_DWORD dwCpuIndex, EC_T_DWORD dwFreqHz, EC_T_VOID* pvOsEvent) {
  std::lock_guard<std::mutex> lock(g_auxMutex);
  if (g_aux.running) return EC_E_INVALIDSTATE;
  if (dwFreqHz == 0 || dwFreqHz > 1000000 || pvOsEvent == nullptr) return EC_E_INVALIDPARM;
  g_aux.stop.store(false);
  const long periodNs = static_cast<long>(1000000000ull / dwFreqHz);
  g_aux.thread = std::thread([periodNs, dwCpuIndex, pvOsEvent] {
    pthread_setname_np(pthread_self(), "tEcAuxClk");
    if (!OsSetThreadPriority(99)) OsDbgMsg("OsAuxClkInit: FIFO priority refused, running at normal priority\n");
    if (dwCpuIndex != 0xFFFFFFFFu && !OsSetThreadAffinity(nullptr, 1u << (dwCpuIndex % 32))) OsDbgMsg("OsAuxClkInit: CPU %u refused\n", dwCpuIndex);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!g_aux.stop.load(std::memory_order_relaxed)) {
      next.tv_nsec += periodNs;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
      OsSetEvent(pvOsEvent);
    }
  });
  g_aux.running = true;
  return EC_E_NOERROR;
}

EC_T_DWORD OsAuxClkDeinit() {
  std::lock_guard<std::mutex> lock(g_auxMutex);
  if (!g_aux.running) return EC_E_INVALIDSTATE;
  g_aux.stop.store(true);
  g_aux.thread.join();
  g_aux.running = false;
  return EC_E_NOERROR;
}

EC_T_UINT64 OsQueryNsecCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<EC_T_UINT64>(ts.tv_sec) * 1000000000ull + static_cast<EC_T_UINT64>(ts.tv_nsec);
}

EC_T_DWORD OsQueryMsecCount() { return static_cast<EC_T_DWORD>(OsQueryNsecCount() / 1000000ull); }

EC_T_VOID OsSleep(EC_T_DWORD dwMsec) { std::this_thread::sleep_for(std::chrono::milliseconds(dwMsec)); }

EC_T_DWORD OsDeinit() {
  OsRemoveDbgMsgHooks();
  return EC_E_NOERROR;
}

EC_T_VOID OsAddDbgMsgHook(EC_PF_OSDBGMSGHOOK pfOsDbgMsgHook) {
  if (pfOsDbgMsgHook == nullptr) return;
  for (auto& h : g_hooks) {
    if (h.load() == pfOsDbgMsgHook) return;  // each hook once
  }
  for (auto& h : g_hooks) {
    EC_PF_OSDBGMSGHOOK expected = nullptr;
    if (h.compare_exchange_strong(expected, pfOsDbgMsgHook)) return;
  }
}

EC_T_VOID OsRemoveDbgMsgHooks() {
  for (auto& h : g_hooks) h.store(nullptr);
}

EC_T_VOID OsDbgMsg(const EC_T_CHAR* szFormat, ...) {
  if (szFormat == nullptr) return;
  bool print = true;
  for (auto& h : g_hooks) {
    EC_PF_OSDBGMSGHOOK hook = h.load();
    if (hook == nullptr) continue;
    va_list args;
    va_start(args, szFormat);
    if (!hook(szFormat, args)) print = false;
    va_end(args);
  }
  if (print) {
    va_list args;
    va_start(args, szFormat);
    std::vprintf(szFormat, args);
    va_end(args);
    std::fflush(stdout);
  }
}

EC_T_INT EcSnprintf(EC_T_CHAR* szDest, std::size_t nSize, const EC_T_CHAR* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  const int n = std::vsnprintf(szDest, nSize, szFormat, args);
  va_end(args);
  return n;
}

EC_T_VOID CEcTimer::Start(EC_T_DWORD dwTimeoutMsec) {
  m_durationNs = static_cast<EC_T_UINT64>(dwTimeoutMsec) * 1000000ull;
  m_startNs = OsQueryNsecCount();
  m_started = true;
}
EC_T_VOID CEcTimer::Restart() {
  m_startNs = OsQueryNsecCount();
  m_started = true;
}
EC_T_VOID CEcTimer::Stop() { m_started = false; }
EC_T_BOOL CEcTimer::IsStarted() const { return m_started ? EC_TRUE : EC_FALSE; }
EC_T_BOOL CEcTimer::IsElapsed() const {
  if (!m_started) return EC_FALSE;
  return OsQueryNsecCount() - m_startNs >= m_durationNs ? EC_TRUE : EC_FALSE;
}
