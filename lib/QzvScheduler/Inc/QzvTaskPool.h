#pragma once
// Background jobs of helmsman on a fixed set of worker threads. A job runs at
// its own priority (capped at the pool's maximum); the worker returns to its
// base priority afterwards. The pool keeps the status of the last failed job
// for the control cycle to read.
//
// Jobs wait in a fixed number of slots made at construction, each holding the
// job's closure (up to k_jobBytes, see InplaceJob), its name (up to
// k_jobNameMax characters, longer names are cut) and its priority, so queuing
// a job allocates nothing: the control cycle may queue work. When every slot
// is taken a new job is refused (reported, nothing queued).
//
// Queuing never waits: a free slot is taken from a lock-free list, the job is
// published in it with its place in the queue, and one worker is woken through
// a semaphore post. No lock that a worker holds is ever taken by a queuing
// thread, and any number of threads may queue at once. Workers wait for work
// on the semaphore and take the oldest published job.
//
// Jobs queued before the first start wait and run once it starts. From the
// moment a stop begins the pool refuses new jobs (reported, nothing queued)
// until it is started again; every job it accepted runs or is listed as
// dropped by that stop. A queuing call that overlaps the beginning of a stop
// either has its job accepted and accounted for by that stop, or takes it back
// and refuses it: a job is never left in a slot to run at a later start.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QzvInplaceJob.h"
#include "QzvSchedTask.h"

namespace qzv {

class TaskPool {
public:
  // Created and Started accept jobs; Stopping (inside stop) and Stopped refuse them.
  enum class State : std::int32_t { Created = 1, Started = 2, Stopped = 3, Stopping = 4 };

  /// Bytes of closure a queued job may hold.
  static constexpr std::size_t k_jobBytes = 192;
  /// Longest job name kept.
  static constexpr std::size_t k_jobNameMax = 63;
  /// Slots of a pool made without a count.
  static constexpr std::size_t k_defaultSlots = 256;
  using Job = InplaceJob<k_jobBytes>;

  // Builds the process logger first, so that it outlives the pool's shutdown reports at exit.
  // `slots` jobs can wait at once (at least one).
  explicit TaskPool(std::size_t slots = k_defaultSlots);
  ~TaskPool();
  TaskPool(TaskPool const&) = delete;
  TaskPool& operator=(TaskPool const&) = delete;

  [[nodiscard]] QzvSt start(std::uint32_t workers, std::int32_t basePriority, std::int32_t maxPriority);
  /// Queues a job without allocating (the closure is built in place in the argument
  /// and moved into a free slot). Refused (QZV_FAULT, reported; the job is destroyed
  /// on the calling thread and never runs) when every slot is taken or the pool is
  /// stopping or stopped.
  [[nodiscard]] QzvSt enqueueJob(Job job, std::string_view name, std::int32_t priority = 1);
  /// The same for a std::function (which may have allocated when it was made).
  [[nodiscard]] QzvSt enqueue(std::function<QzvSt()> job, PosixThread::Attr const& attr);
  [[nodiscard]] QzvSt enqueue(std::function<QzvSt()> job, std::string const& name);
  // Refuses new jobs from its first step on. Workers finish the queued jobs for
  // up to 2 s; then jobs that never started are dropped and reported, and each
  // worker is asked to exit and ends after its current job. A job still running
  // after another k_stopRunningMs is named (reported, lastStuckJobs) and its
  // worker is left to it: the stop fails but the pool is stopped, and it may be
  // started again with new workers. A worker left behind ends once its job
  // returns; the pool keeps what it uses until then, and is destroyed without
  // waiting more than k_stopRunningMs for it (what it uses is then left
  // allocated, never freed under it). Start and stop never overlap: one waits
  // for the other to end.
  [[nodiscard]] QzvSt stop();

  [[nodiscard]] QzvSt getStatus() const;
  void resetStatus();

  State state() const;
  std::size_t workerCount() const;
  SchedTask const* worker(std::size_t i) const;
  std::size_t queuedJobs() const;
  /// Jobs that a worker has taken and not yet finished.
  std::size_t runningJobs() const;
  std::size_t slotCount() const;
  // Names of the jobs that the last stop (or destruction) dropped, in queue order.
  std::vector<std::string> lastDroppedJobs() const;
  // Names of the jobs that were still running when the last stop gave up waiting for them.
  std::vector<std::string> lastStuckJobs() const;

  /// Test aid, none by default: called on the worker that is about to run a job, with the
  /// job's name, before the job runs; it may block to hold the job running. Process-wide,
  /// for every pool. Returns the previous hook; pass nullptr to remove it.
  using JobStartHook = void (*)(const char* name);
  static JobStartHook setJobStartHook(JobStartHook hook);

  // Grace period of stop for draining the queue.
  static constexpr int k_stopGraceMs = 2000;
  // How long stop (and the destructor) then waits for the jobs that are running.
  static constexpr int k_stopRunningMs = 2000;

private:
  // Everything the workers touch lives here, apart from the pool object: a worker that a
  // stop left inside a job that never let go may still use it after the pool is gone.
  class Core;
  std::unique_ptr<Core> m_core;
};

}  // namespace qzv
