#pragma once
// Operating-system threads of helmsman with a name, a scheduling priority and
// an optional CPU affinity, and a counting semaphore.
//
// Priority 0 selects the default time-sharing policy; any other value selects
// first-in-first-out real-time scheduling at that priority (1..99 on Linux).
// A CPU of -1 leaves the inherited affinity alone.
//
// Process-wide setting: with real-time scheduling disabled
// (PosixThread::setRealtimeEnabled(false)) every thread runs at normal
// priority without affinity; priorities and CPUs are still checked but not
// applied. Tests and tools use it.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

class PosixThread {
public:
  struct Attr {
    std::string name;
    std::int32_t priority = 1;
    std::int32_t cpu = -1;
  };

  explicit PosixThread(Attr const& attr);
  virtual ~PosixThread();
  PosixThread(PosixThread const&) = delete;
  PosixThread& operator=(PosixThread const&) = delete;

  // Starts the thread; returns as soon as it exists.
  [[nodiscard]] QzvSt create(std::function<QzvSt()> fn);
  [[nodiscard]] QzvSt join();
  [[nodiscard]] QzvSt detach();
  // Deferred cancellation. The runtime services never use it: their threads
  // stop cooperatively.
  [[nodiscard]] QzvSt cancel();
  [[nodiscard]] QzvSt lockStack();

  // Act on the calling thread.
  [[nodiscard]] static QzvSt setPriority(int priority);
  [[nodiscard]] static QzvSt setCpuAffinity(int cpu);

  // Run-mask record for a CPU on a machine with `processors` processors:
  // word 0 is the word count W, then W words of run mask and W words of
  // inherit mask. Empty when the CPU lies outside the mask words.
  static std::vector<std::uint32_t> buildRunMask(int cpu, int processors);

  // Stack size of every thread the process makes from now on without a size of
  // its own (ours, std::thread, and the libraries' threads: DDS, gRPC, logging).
  // With the memory locked a thread's whole stack is resident, so a program that
  // locks it bounds its stacks first, before it makes any thread. False (and the
  // default stays) when the size is refused.
  static bool setDefaultStackSize(std::size_t bytes);
  // What helmsman's threads get: the deepest of them (the control thread, the
  // gRPC thread with the pre-faulted 256 KiB) use under 300 KiB.
  static constexpr std::size_t k_defaultStackBytes = 1024 * 1024;

  static void setRealtimeEnabled(bool enabled);
  static bool isRealtimeEnabled();

  // The CPUs of the program's real-time work (-1: none configured). Threads that run
  // above the control cycle's priority but are not part of it (the DDS threads of the
  // arm topics) are made on the service CPU (without one, on every CPU the process may
  // use but the control CPU), so that none of them
  // can pre-empt the cycle on its own CPU.
  static void setProgramCpus(int controlCpu, int serviceCpu);
  static int controlCpu();
  static int serviceCpu();
  // Moves the calling thread off the control CPU as above (threads it makes inherit
  // that); nothing without a control CPU or with real-time scheduling refused.
  [[nodiscard]] static QzvSt keepOffControlCpu();

  Attr const& attr() const { return m_attr; }
  std::string const& name() const { return m_attr.name; }
  // Kernel thread id; 0 until the thread has started its function.
  std::int32_t tid() const { return m_tid.load(); }
  // True from create until join or detach.
  bool hasThread() const { return m_hasThread; }

protected:
  static void* threadEntryWrapper(void* self);

  pthread_t m_thread{};
  std::atomic<std::int32_t> m_tid{0};
  Attr m_attr;
  std::function<QzvSt()> m_fn;
  bool m_hasThread = false;
};

// Keeps the calling thread's scheduling policy, priority and CPUs from its
// construction and puts them back with restore() or, at the latest, when it goes: for
// a thread raised or moved for a while, e.g. so that the threads it makes meanwhile
// inherit a priority and CPUs. Made and ended on the same thread.
class ThreadSchedulingKeeper {
public:
  ThreadSchedulingKeeper();
  ~ThreadSchedulingKeeper();
  ThreadSchedulingKeeper(ThreadSchedulingKeeper const&) = delete;
  ThreadSchedulingKeeper& operator=(ThreadSchedulingKeeper const&) = delete;

  // Back to the kept policy and priority (once; later calls do nothing).
  [[nodiscard]] QzvSt restore();

  int policy() const { return m_policy; }
  int priority() const { return m_priority; }

private:
  bool m_kept = false;
  bool m_cpusKept = false;
  bool m_restored = false;
  int m_policy = SCHED_OTHER;
  int m_priority = 0;
  cpu_set_t m_cpus{};
};

class Semaphore {
public:
  Semaphore() = default;
  Semaphore(Semaphore const&) = delete;
  Semaphore& operator=(Semaphore const&) = delete;

  [[nodiscard]] QzvSt init();
  [[nodiscard]] QzvSt uninit();
  [[nodiscard]] QzvSt wait();
  [[nodiscard]] QzvSt post();

private:
  sem_t m_sem{};
};

}  // namespace qzv
