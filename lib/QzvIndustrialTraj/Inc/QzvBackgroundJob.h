#pragma once
// Lets an object hand work to the process task pool without the job outliving it.
//
// Each queued job holds one of the owner's tokens, all made at construction.
// The jobs of one owner run one after another under the owner's run lock,
// which only the workers (and the owner's blocking calls) take. A job whose
// token was retired or abandoned before it started, or while it waited for
// the run lock, returns at once instead of touching its owner, so workers are
// never held by jobs nobody wants. The owner's destructor (or `retire`) waits for a job that
// is running, so none outlives it.
//
// Cycle-safe calls: `abandon`, `cancel`, `cancelled`, `idle` and `enqueue`
// (queuing allocates nothing: the work's closure is built in place, up to
// Work::k_capacity bytes, and the pool keeps it in a preallocated slot).
// `retire` and `rearm` block: they always take the run lock, also when no job
// runs, so a call on the control thread is seen by a cycle guard every time.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "QzvBusyHold.h"
#include "QzvInplaceJob.h"
#include "QzvStatus.h"

namespace qzv {

class BackgroundJobGuard {
public:
  /// Tokens of one owner: how many activations may have a job queued or running at once.
  static constexpr std::size_t k_tokens = 8;

  BackgroundJobGuard();
  ~BackgroundJobGuard() { retire(); }
  BackgroundJobGuard(const BackgroundJobGuard&) = delete;
  BackgroundJobGuard& operator=(const BackgroundJobGuard&) = delete;

  /// The work a job runs (a lambda or a std::function converts to it).
  using Work = InplaceJob<128>;
  /// Queues `work` on the process task pool under `name` (priority, no CPU
  /// affinity), for the current activation. Refused while every token is still
  /// held by a job of an earlier activation.
  [[nodiscard]] QzvSt enqueue(Work work, std::string_view name, int priority);
  /// Waits for a running job and keeps every later one from running.
  void retire();
  /// Retires the jobs queued so far and accepts new ones; waits for a job that
  /// is running at the moment (a blocking lock, also when none runs).
  void rearm();
  /// Never blocks: the jobs queued so far will not start, a running one is
  /// cancelled (it ends at its next poll of `cancelled()`), and a new
  /// activation with a token of its own accepts new jobs, which run after it.
  void abandon();
  /// Asks the current activation's jobs to end; returns at once.
  void cancel();
  /// In a job of this owner: whether that job's activation was cancelled or
  /// abandoned. Elsewhere: whether the current activation was cancelled.
  bool cancelled() const;
  /// No job of this owner is queued or running.
  bool idle() const;

private:
  struct Shared {
    std::mutex run;  // held by a job of this owner while it runs
  };
  struct Token {
    std::shared_ptr<Shared> shared;
    std::atomic<bool> alive{true};
    std::atomic<bool> cancelled{false};
    std::atomic<int> holders{0};  // jobs holding the token (CountedHold), queued or running
  };
  /// No job holds the token (what the last job did is seen from here on).
  static bool unheld(const Token& t) { return t.holders.load(std::memory_order_acquire) == 0; }
  /// A token that no job holds becomes current (flags reset); false when none is free.
  bool takeFreeToken();

  std::shared_ptr<Shared> m_shared;
  std::array<std::shared_ptr<Token>, k_tokens> m_tokens;
  std::size_t m_current = 0;
  bool m_hasToken = true;
};

}  // namespace qzv
