#pragma once
// String-keyed event queue of helmsman: senders post events under an id and
// never wait; every listener of that id receives the event later on the
// queue's own loop thread.
//
// enqueue() builds and queues an entry (it allocates, locks and wakes the loop):
// it is for threads off the control cycle. The control cycle posts through a
// QzvCyclePost made beforehand (addCyclePost), which neither allocates nor locks
// nor wakes anyone.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QzvStatus.h"

namespace qzv {

class Scheduler;
class SchedTask;

class QzvEvent {
public:
  explicit QzvEvent(std::string name, std::function<QzvSt()> action = {})
      : m_name(std::move(name)), m_action(std::move(action)) {}
  virtual ~QzvEvent() = default;
  // Runs the action; QZV_OK when there is none. The queue never calls it.
  virtual QzvSt execute() { return m_action ? m_action() : QZV_OK; }
  std::string const& name() const { return m_name; }

protected:
  std::string m_name;
  std::function<QzvSt()> m_action;
};

using QzvEventListener = std::function<QzvSt(std::shared_ptr<QzvEvent> const&)>;

class QzvEventQueue;
class QzvEventQueueImpl;

// Posting of one event id from the control cycle: a few event objects of the
// poster's class, made once when the post is added to the queue. post() takes a
// free object, lets the caller fill it, and marks it queued: no allocation, no
// lock, no wait, no wake-up. The queue's loop looks for queued objects each time
// it wakes (at once for an enqueue()d event, at the latest every 100 ms) and
// hands each to the listeners of the id, in the order of that id's posts (no
// order is kept with other ids or with enqueue()d events); the object is then
// free for a later post. Every post made before stop() is called, or before the
// scheduler asks the loop's task to exit, is handled before the loop ends; once
// the loop has ended (or has begun its last scan) a post is refused: post()
// returns false and refused() counts it.
//
// A post that finds every object still queued or being handled is dropped: post()
// returns false (the poster reports it) and dropped() counts it. Listeners of the
// id get the event for their call only and must not keep it: the object is
// reused. Any thread may post; the queue and the poster share the post, so either
// may go first.
class QzvCyclePost {
public:
  static constexpr std::size_t k_events = 4;

  // Fills a free object (fill(E&), E the class the factory made) and queues it.
  // False when the post was dropped (fill is not called then).
  template <typename E = QzvEvent, typename Fill>
  [[nodiscard]] bool post(Fill&& fill) noexcept {
    // Entering the gate and closing it are ordered on the one word: either this
    // post sees the gate closed, or the closing loop sees it inside and waits for
    // it to leave before its last scan.
    if (m_gate.fetch_add(1, std::memory_order_acq_rel) & k_closed) {
      m_gate.fetch_sub(1, std::memory_order_release);
      m_refused.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    bool posted = false;
    for (Slot& s : m_slots) {
      std::uint8_t expected = k_free;
      if (!s.state.compare_exchange_strong(expected, k_filling, std::memory_order_acquire)) continue;
      fill(static_cast<E&>(*s.event));
      s.seq = m_nextSeq.fetch_add(1, std::memory_order_relaxed);
      s.state.store(k_queued, std::memory_order_release);
      posted = true;
      break;
    }
    if (!posted) m_dropped.fetch_add(1, std::memory_order_relaxed);
    m_gate.fetch_sub(1, std::memory_order_release);
    return posted;
  }
  [[nodiscard]] bool post() noexcept {
    return post([](QzvEvent&) {});
  }

  std::string const& eventId() const { return m_eventId; }
  // Posts dropped so far.
  std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }
  // Posts refused because the queue's loop had ended.
  std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }

private:
  friend class QzvEventQueue;
  friend class QzvEventQueueImpl;
  static constexpr std::uint8_t k_free = 0;
  static constexpr std::uint8_t k_filling = 1;
  static constexpr std::uint8_t k_queued = 2;
  static constexpr std::uint8_t k_handling = 3;
  // The gate word: this bit once the loop ends, below it the posts under way.
  static constexpr std::uint32_t k_closed = 1u << 31;
  struct Slot {
    std::shared_ptr<QzvEvent> event;
    std::atomic<std::uint8_t> state{k_free};
    std::uint64_t seq = 0;  // written while filling, read once queued
  };
  std::string m_eventId;
  std::array<Slot, k_events> m_slots;
  std::atomic<std::uint64_t> m_nextSeq{0};
  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<std::uint64_t> m_refused{0};
  std::atomic<std::uint32_t> m_gate{0};
};

class QzvEventQueue {
public:
  QzvEventQueue();
  // Stops a loop that still runs, then releases listeners and queued events.
  ~QzvEventQueue();
  QzvEventQueue(QzvEventQueue const&) = delete;
  QzvEventQueue& operator=(QzvEventQueue const&) = delete;

  QzvSt addListener(std::string const& eventId, QzvEventListener listener);
  QzvSt enqueue(std::string const& eventId, std::shared_ptr<QzvEvent> const& event);
  QzvSt enqueue(std::string const& eventId, std::shared_ptr<QzvEvent>&& event);
  // Makes, off the control cycle, the post of eventId for the cycle: its event
  // objects come from make (k_events calls; every object must be made). Null,
  // with the reason reported, when the id is taken or an object is missing.
  std::shared_ptr<QzvCyclePost> addCyclePost(std::string const& eventId,
                                             std::function<std::shared_ptr<QzvEvent>()> const& make);
  // Loop on a thread of its own (block: wait until the loop ends).
  QzvSt start(bool block);
  // Loop as the free-running scheduler task "EventLoopTask" at priority 2.
  QzvSt start(Scheduler& scheduler, bool block);
  QzvSt stop();
  QzvSt showState();

  // Test aid, none by default: called on the loop thread after each scan of the
  // cycle posts, before the batch of queued events is handled (kAfterScan), and
  // by stop() once its stop event is queued (kStopQueued); it may block. Returns
  // the previous hook; pass nullptr to remove it.
  enum class LoopPoint { kAfterScan, kStopQueued };
  using LoopHook = void (*)(LoopPoint point);
  static LoopHook setLoopHook(LoopHook hook);

private:
  std::unique_ptr<QzvEventQueueImpl> m_impl;
};

std::unique_ptr<QzvEventQueue> create();

}  // namespace qzv
