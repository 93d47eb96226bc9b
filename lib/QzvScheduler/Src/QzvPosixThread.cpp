/*
 * Starts at most one pthread per object and runs the given function on it, after applying the
 * name, priority and CPU affinity on the new thread itself. The object holds its thread from
 * create until a join or detach clears m_hasThread, and create refuses to start another in
 * between. Process-wide atomics hold the real-time switch and the control and service CPUs; with
 * real time off, FIFO priorities and affinities are checked but not applied.
 * ThreadSchedulingKeeper saves the calling thread's scheduling and puts it back once, and
 * Semaphore wraps a POSIX semaphore whose wait carries on after signals.
 */
#include "QzvPosixThread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qzv {

namespace {
std::atomic<bool> g_realtimeEnabled{true};
// In both CPU numbers -1 means that none is set; setProgramCpus turns every number outside 0 to
// CPU_SETSIZE - 1 into it.
std::atomic<int> g_controlCpu{-1};
std::atomic<int> g_serviceCpu{-1};

std::string errText(int err) {
  // The GNU strerror_r may return a fixed string and leave buf untouched, so the returned pointer
  // is used, not buf.
  char buf[128];
  return std::string(strerror_r(err, buf, sizeof(buf)));
}
}  // namespace

// Affects threads created later with default attributes, which includes those of create, as it
// passes a null attribute. A size the library refuses gives false and leaves the default as it
// was.
bool PosixThread::setDefaultStackSize(std::size_t bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool ok = pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_setattr_default_np(&attr) == 0;
  pthread_attr_destroy(&attr);
  return ok;
}

void PosixThread::setRealtimeEnabled(bool enabled) { g_realtimeEnabled.store(enabled); }
bool PosixThread::isRealtimeEnabled() { return g_realtimeEnabled.load(); }

void PosixThread::setProgramCpus(int controlCpu, int serviceCpu) {
  g_controlCpu.store(controlCpu >= 0 && controlCpu < CPU_SETSIZE ? controlCpu : -1);
  g_serviceCpu.store(serviceCpu >= 0 && serviceCpu < CPU_SETSIZE ? serviceCpu : -1);
}
int PosixThread::controlCpu() { return g_controlCpu.load(); }
int PosixThread::serviceCpu() { return g_serviceCpu.load(); }

// Acts on the calling thread. With control CPU 2 and service CPU 3 the thread gets {3}; with no
// service CPU, in a process allowed 0 to 3, it gets {0, 1, 3}.
QzvSt PosixThread::keepOffControlCpu() {
  const int control = g_controlCpu.load();
  if (control < 0 || !isRealtimeEnabled()) return QZV_OK;
  const int service = g_serviceCpu.load();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (service >= 0 && service != control) {
    // The service CPU alone: such a thread wakes on a CPU kept for the program's own
    // work, not on whichever CPU it last ran on (an idle CPU of a virtual machine is
    // halted, and a wake-up on it waits for the host to run it again).
    CPU_SET(service, &set);
  } else {
    // Starts from the set of the process's main thread, not the caller's own, which may have been
    // inherited from a thread pinned to the control CPU.
    if (sched_getaffinity(::getpid(), sizeof(set), &set) != 0) return _QZV_ERROR(QZV_FAULT, "the process's CPUs are not known");
    CPU_CLR(control, &set);
    if (CPU_COUNT(&set) == 0) return _QZV_ERROR(QZV_FAULT, "the control CPU {:d} is the only CPU of the process", control);
  }
  const int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "the thread cannot leave the control CPU {:d}: {:s}", control, errText(rc));
  return QZV_OK;
}

PosixThread::PosixThread(Attr const& attr) : m_attr(attr) {}

// Neither ends nor collects a thread. The running thread works through the object's pointer, so it
// must have ended before the object goes.
PosixThread::~PosixThread() = default;

QzvSt PosixThread::create(std::function<QzvSt()> fn) {
  if (!fn) return _QZV_ERROR(QZV_FAULT, "user thread entry should NOT be nullptr");
  // One thread per object until it is joined or detached.
  if (m_hasThread) return _QZV_ERROR(QZV_FAULT, "thread [{:s}] has been created already", m_attr.name);
  // Both members are set before pthread_create: the new thread reads m_fn and stores its id in
  // m_tid, which a later reset could wipe out.
  m_fn = std::move(fn);
  m_tid.store(0);
  int rc = pthread_create(&m_thread, nullptr, &PosixThread::threadEntryWrapper, this);
  if (rc != 0) {
    return _QZV_ERROR(QZV_FAULT, "pthread_create failed: {:s}. Please run with sudo.", errText(rc));
  }
  m_hasThread = true;
  return QZV_OK;
}

// Runs on the new thread, because the setters it calls act on pthread_self().
void* PosixThread::threadEntryWrapper(void* self) {
  auto* t = static_cast<PosixThread*>(self);
  // Named as its task (at most 15 characters), so that ps, top and perf tell the threads apart.
  if (!t->m_attr.name.empty()) {
    // Linux takes 16 bytes including the terminator and refuses longer names. copy writes no
    // terminator; the zeroed last byte serves as one.
    char name[16] = {};
    t->m_attr.name.copy(name, sizeof(name) - 1);
    (void)pthread_setname_np(pthread_self(), name);
  }
  // A thread whose priority or affinity the machine refuses still runs its
  // function, at the priority and on the processors it inherited.
  if (QZV_OK != setPriority(t->m_attr.priority)) {
    _QZV_WARNING("thread [{:s}] runs without its priority {:d}", t->m_attr.name, t->m_attr.priority);
  }
  if (QZV_OK != setCpuAffinity(t->m_attr.cpu)) {
    _QZV_WARNING("thread [{:s}] runs without its affinity to cpu {:d}", t->m_attr.name, t->m_attr.cpu);
  }
  // This is the kernel's thread id, as ps and top show it. It reads 0 until the priority and
  // affinity have been tried.
  t->m_tid.store(static_cast<std::int32_t>(::syscall(SYS_gettid)));
  // A failure of the function is only logged here; join does not pass it on.
  if (QZV_OK != t->m_fn()) {
    _QZV_ERROR(QZV_FAULT);
  }
  return nullptr;
}

// Priority 0 selects SCHED_OTHER and is applied even with real time off. Other values must lie in
// the SCHED_FIFO range, 1 to 99 on Linux: 48 is accepted, 100 and -1 are refused.
QzvSt PosixThread::setPriority(int priority) {
  int policy = SCHED_OTHER;
  sched_param param{};
  if (priority == 0) {
    _QZV_INFO("priority would adjust to 1 for QNX");
    // Linux's time-sharing policy takes static priority 0.
    param.sched_priority = 0;
  } else {
    int maxP = sched_get_priority_max(SCHED_FIFO);
    int minP = sched_get_priority_min(SCHED_FIFO);
    if (priority > maxP || priority < minP) {
      return _QZV_ERROR(QZV_FAULT, "priority {:d} is suppoted neither by SCHED_FIFO nor by SCHED_OTHER", priority);
    }
    // Comes after the range check, so a wrong priority is reported even where real time is off.
    if (!isRealtimeEnabled()) return QZV_OK;
    policy = SCHED_FIFO;
    param.sched_priority = priority;
  }
  int rc = pthread_setschedparam(pthread_self(), policy, &param);
  if (rc != 0) {
    return _QZV_ERROR(QZV_FAULT, "sched_setscheduler failed: {:s}. maybe re-run the program with sudo.", errText(rc));
  }
  return QZV_OK;
}

// Builds a word count followed by two equal masks of 32-bit words. CPU 33 of 64 processors gives 2
// words and bit 1 of the second: {2, 0, 2, 0, 2}. Returns an empty record when the CPU lies beyond
// the last word.
std::vector<std::uint32_t> PosixThread::buildRunMask(int cpu, int processors) {
  if (cpu < 0 || processors < 1) return {};
  std::uint32_t words = static_cast<std::uint32_t>((processors - 1) / 32 + 1);
  if (static_cast<std::uint32_t>(cpu / 32) >= words) return {};
  std::vector<std::uint32_t> rec(1 + 2 * words, 0u);
  rec[0] = words;
  std::uint32_t bit = 1u << (cpu % 32);
  rec[1 + cpu / 32] |= bit;
  rec[1 + words + cpu / 32] |= bit;
  return rec;
}

// -1 leaves the inherited CPU set as it is.
QzvSt PosixThread::setCpuAffinity(int cpu) {
  if (cpu == -1) return QZV_OK;
  if (cpu < -1) return _QZV_ERROR(QZV_FAULT, "invalide cpu for affinity: {:d}", cpu);
  long procs = sysconf(_SC_NPROCESSORS_CONF);
  std::vector<std::uint32_t> rec = buildRunMask(cpu, procs > 0 ? static_cast<int>(procs) : 1);
  // The CPU_SETSIZE limit keeps the CPU_SET calls below inside the fixed-size cpu_set_t.
  if (rec.empty() || cpu >= CPU_SETSIZE) return _QZV_ERROR(QZV_FAULT, "invalide cpu for affinity: {:d}", cpu);
  if (!isRealtimeEnabled()) return QZV_OK;
  // The run mask becomes the thread's CPU set; threads it creates inherit it.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::uint32_t words = rec[0];
  for (std::uint32_t w = 0; w < words; ++w) {
    for (int b = 0; b < 32; ++b) {
      if (rec[1 + w] & (1u << b)) CPU_SET(static_cast<int>(w * 32 + b), &set);
    }
  }
  int rc = pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "set thread affinity failed");
  return QZV_OK;
}

// Succeeds at once without a thread, so it may be repeated. After a failure m_hasThread stays set
// and create keeps refusing.
QzvSt PosixThread::join() {
  if (!m_hasThread) return QZV_OK;
  int rc = pthread_join(m_thread, nullptr);
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "pthread_join failed: {:s}", errText(rc));
  m_hasThread = false;
  return QZV_OK;
}

QzvSt PosixThread::detach() {
  if (!m_hasThread) return QZV_OK;
  int rc = pthread_detach(m_thread);
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "pthread_detach failed: {:s}", errText(rc));
  m_hasThread = false;
  return QZV_OK;
}

// Only requests the cancellation: the thread still has to be joined or detached. A refused request
// is logged and still returns QZV_OK.
QzvSt PosixThread::cancel() {
  if (!m_hasThread) return QZV_OK;
  int rc = pthread_cancel(m_thread);
  if (rc != 0) _QZV_WARNING("pthread_cancel failed: {:s}", errText(rc));
  return QZV_OK;
}

QzvSt PosixThread::lockStack() { return QZV_OK; }

// Saves the state of the constructing thread. restore acts on whichever thread calls it, so the
// object must be used and destroyed on that same thread.
ThreadSchedulingKeeper::ThreadSchedulingKeeper() {
  sched_param param{};
  m_kept = pthread_getschedparam(pthread_self(), &m_policy, &param) == 0;
  m_priority = param.sched_priority;
  CPU_ZERO(&m_cpus);
  m_cpusKept = pthread_getaffinity_np(pthread_self(), sizeof(m_cpus), &m_cpus) == 0;
}

ThreadSchedulingKeeper::~ThreadSchedulingKeeper() {
  if (!m_restored) (void)restore();  // a refusal is reported by restore
}

QzvSt ThreadSchedulingKeeper::restore() {
  if (m_restored) return QZV_OK;
  // Set before the attempt, so the destructor does not repeat a failed restore.
  m_restored = true;
  if (!m_kept) return _QZV_ERROR(QZV_FAULT, "the thread's scheduling policy was not known, it stays as it is");
  sched_param param{};
  param.sched_priority = m_priority;
  const int rc = pthread_setschedparam(pthread_self(), m_policy, &param);
  if (rc != 0) {
    return _QZV_ERROR(QZV_FAULT, "the thread's scheduling policy {:d} priority {:d} could not be put back: {:s}",
                      m_policy, m_priority, errText(rc));
  }
  if (m_cpusKept) {
    const int cpuRc = pthread_setaffinity_np(pthread_self(), sizeof(m_cpus), &m_cpus);
    if (cpuRc != 0) return _QZV_ERROR(QZV_FAULT, "the thread's CPUs could not be put back: {:s}", errText(cpuRc));
  }
  return QZV_OK;
}

QzvSt Semaphore::init() {
  // Private to the process and starting at 0, so the first wait blocks until a post.
  if (sem_init(&m_sem, 0, 0) != 0) return _QZV_ERROR(QZV_FAULT, "sem_init failed: {:s}", errText(errno));
  return QZV_OK;
}

QzvSt Semaphore::uninit() {
  if (sem_destroy(&m_sem) != 0) return _QZV_ERROR(QZV_FAULT, "sem_destroy failed: {:s}", errText(errno));
  return QZV_OK;
}

QzvSt Semaphore::wait() {
  int rc;
  do {
    rc = sem_wait(&m_sem);
  } while (rc != 0 && errno == EINTR);  // a signal is not a failure of the wait
  if (rc != 0) return _QZV_ERROR(QZV_FAULT, "sem_wait failed: {:s}", errText(errno));
  return QZV_OK;
}

QzvSt Semaphore::post() {
  if (sem_post(&m_sem) != 0) return _QZV_ERROR(QZV_FAULT, "sem_post failed: {:s}", errText(errno));
  return QZV_OK;
}

}  // namespace qzv
