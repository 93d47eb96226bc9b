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
  // up to 2 s; then each worker ends after its current job, and jobs that never
  // started are dropped and reported. Start and stop never overlap: one waits
  // for the other to end.
  [[nodiscard]] QzvSt stop();

  [[nodiscard]] QzvSt getStatus() const { return m_status.load(); }
  void resetStatus() { m_status.store(QZV_OK); }

  State state() const { return static_cast<State>(m_poolState.load()); }
  std::size_t workerCount() const { return m_workers.size(); }
  SchedTask const* worker(std::size_t i) const { return m_workers[i].get(); }
  std::size_t queuedJobs() const;
  /// Jobs that a worker has taken and not yet finished.
  std::size_t runningJobs() const;
  std::size_t slotCount() const { return m_slots.size(); }
  // Names of the jobs that the last stop (or destruction) dropped, in queue order.
  std::vector<std::string> lastDroppedJobs() const;

  /// Test aid, none by default: called on the worker that is about to run a job, with the
  /// job's name, before the job runs; it may block to hold the job running. Process-wide,
  /// for every pool. Returns the previous hook; pass nullptr to remove it.
  using JobStartHook = void (*)(const char* name);
  static JobStartHook setJobStartHook(JobStartHook hook);

  // Grace period of stop for draining the queue.
  static constexpr int k_stopGraceMs = 2000;

private:
  struct Slot {
    Job fn;
    std::int32_t priority = 1;
    char name[k_jobNameMax + 1] = {};
  };
  static constexpr std::uint32_t k_noSlot = 0xFFFFFFFFu;
  // A slot's state word: the job's place in the queue (its ticket) above the two phase bits.
  static constexpr std::uint64_t k_phaseFree = 0, k_phaseReady = 1, k_phaseRunning = 2, k_phaseMask = 3;

  [[nodiscard]] QzvSt workerLoop(std::uint32_t index);
  // Free list of slots (a lock-free stack with a change count against reuse races).
  std::uint32_t popFree();
  void pushFree(std::uint32_t index);
  // Takes the oldest published job whose ticket is at least `floor` (its slot is then the
  // caller's), or k_noSlot when none waits.
  std::uint32_t claimOldest(std::uint64_t floor);
  // Empties the queue of the jobs from `floor` on: the slots' jobs are destroyed, their
  // names returned in queue order.
  std::vector<std::string> takeQueued(std::uint64_t floor);
  void reportDropped(std::vector<std::string> names, char const* when);
  void workerEnded();
  std::uint32_t m_numWorkers = 0;
  std::vector<std::unique_ptr<SchedTask>> m_workers;
  std::vector<Slot> m_slots;  // made at construction
  // Per slot, dense for the workers' scan: the state word and the free-list link.
  std::unique_ptr<std::atomic<std::uint64_t>[]> m_slotState;
  std::unique_ptr<std::atomic<std::uint32_t>[]> m_nextFree;
  std::atomic<std::uint64_t> m_freeHead{k_noSlot};  // change count << 32 | top slot
  std::atomic<std::uint64_t> m_nextTicket{0};
  // Tickets below it were taken before the last stop ended: that stop accounted for each
  // such job it could see, and the later workers leave the others to their queuing calls,
  // which take them back. Written only by stop while no worker runs.
  std::atomic<std::uint64_t> m_ticketFloor{0};
  std::atomic<std::int64_t> m_queued{0};
  std::atomic<std::int64_t> m_running{0};
  Semaphore m_wake;  // one post per queued job, and one per worker at stop
  bool m_wakeReady = false;
  std::atomic<std::int32_t> m_poolState{static_cast<std::int32_t>(State::Created)};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_drop{false};
  std::int32_t m_basePriority = 1;
  std::int32_t m_maxPriority = 1;
  std::atomic<QzvSt> m_status{QZV_OK};

  // Held through each start and stop, so that they never overlap; a queuing thread never takes it.
  std::mutex m_controlMutex;
  // Between the workers and start/stop only; a queuing thread never takes it.
  mutable std::mutex m_mutex;
  std::condition_variable m_cvIdle;  // a worker ended
  std::uint32_t m_liveWorkers = 0;
  std::vector<std::string> m_dropped;
};

}  // namespace qzv
