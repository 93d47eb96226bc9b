#include "QzvEventQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "QzvKeyedEventQueue.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"
#include "QzvScheduler.h"

namespace qzv {

namespace {
constexpr char const* k_stopEventId = "STOP_EVENT_QUEUE";
constexpr std::int32_t k_taskNone = 0;
constexpr std::int32_t k_taskThread = 1;
constexpr std::int32_t k_taskScheduler = 2;
std::atomic<QzvEventQueue::LoopHook> g_loopHook{nullptr};
void callLoopHook(QzvEventQueue::LoopPoint point) {
  if (const QzvEventQueue::LoopHook hook = g_loopHook.load(std::memory_order_acquire)) hook(point);
}
}  // namespace

class QzvEventQueueImpl {
public:
  class StopEvent : public QzvEvent {
  public:
    StopEvent() : QzvEvent("stop") {}
  };

  QzvEventQueueImpl() {
    m_queue.appendListener(k_stopEventId, [this](std::shared_ptr<QzvEvent> const&) {
      m_exit = true;
      return QZV_OK;
    });
  }

  // A poster may outlive the queue: its posts are refused from here on.
  ~QzvEventQueueImpl() {
    for (auto const& p : m_posts) p->m_gate.fetch_or(QzvCyclePost::k_closed, std::memory_order_acq_rel);
  }

  QzvSt loop() {
    // The exit flag is looked at between batches; a scheduler task also ends
    // when its owner asks it to.
    while (!m_exit && !SchedTask::exitRequested()) {
      // The cycle's posts wake nobody: they are looked for at every wake-up.
      const bool queued = m_queue.waitFor(std::chrono::milliseconds(100));
      handleCyclePosts();
      callLoopHook(QzvEventQueue::LoopPoint::kAfterScan);
      if (queued) m_queue.process();
    }
    // A task asked to exit ends without a stop event: what was enqueued before is
    // handled as a stop's batch would be.
    if (!m_exit) m_queue.process();
    closeCyclePosts();
    _QZV_INFO("[QzvEvent]event queue task exited");
    {
      std::lock_guard<std::mutex> lk(m_doneMutex);
      m_loopDone = true;
    }
    m_doneCv.notify_all();
    return QZV_OK;
  }

  // Hands the queued objects of every cycle post to their listeners, each
  // post's in the order of its posts, and frees them. Loop thread only.
  void handleCyclePosts() {
    {
      // Copied into the loop's own list (its room kept between wake-ups), so that a listener
      // may add a post while the loop hands objects over.
      std::lock_guard<std::mutex> lk(m_postsMutex);
      m_handled.assign(m_posts.begin(), m_posts.end());
    }
    for (auto const& p : m_handled) {
      for (std::size_t n = 0; n < QzvCyclePost::k_events; ++n) {
        QzvCyclePost::Slot* next = nullptr;
        for (QzvCyclePost::Slot& s : p->m_slots) {
          if (s.state.load(std::memory_order_acquire) != QzvCyclePost::k_queued) continue;
          if (next == nullptr || s.seq < next->seq) next = &s;
        }
        if (next == nullptr) break;
        // Only this thread moves a queued object on; posters take free ones only.
        next->state.store(QzvCyclePost::k_handling, std::memory_order_relaxed);
        m_queue.dispatch(p->m_eventId, next->event);
        next->state.store(QzvCyclePost::k_free, std::memory_order_release);
      }
    }
  }

  // Closes every cycle post (a later post is refused), waits for the posts under
  // way to leave (a post takes no lock and never waits, so this wait is short),
  // then hands over what they queued. Loop thread only, once, as the loop ends.
  void closeCyclePosts() {
    {
      std::lock_guard<std::mutex> lk(m_postsMutex);
      m_postsClosed = true;
      m_handled.assign(m_posts.begin(), m_posts.end());
    }
    for (auto const& p : m_handled) {
      p->m_gate.fetch_or(QzvCyclePost::k_closed, std::memory_order_acq_rel);
      while ((p->m_gate.load(std::memory_order_acquire) & ~QzvCyclePost::k_closed) != 0) std::this_thread::yield();
    }
    handleCyclePosts();
  }

  void waitLoopDone() {
    std::unique_lock<std::mutex> lk(m_doneMutex);
    m_doneCv.wait(lk, [this] { return m_loopDone; });
  }

  KeyedEventQueue<std::string, std::shared_ptr<QzvEvent>, QzvSt> m_queue;
  std::mutex m_postsMutex;  // guards the list; the posts themselves hand over through their atomics
  std::vector<std::shared_ptr<QzvCyclePost>> m_posts;
  std::vector<std::shared_ptr<QzvCyclePost>> m_handled;  // loop thread only
  bool m_postsClosed = false;  // under m_postsMutex: the loop has ended, new posts start closed
  bool m_exit = false;  // loop thread only
  std::int32_t m_taskType = k_taskNone;
  std::thread m_thread;
  std::shared_ptr<SchedTask> m_task;

  bool m_blocking = false;  // the starting caller collects the loop
  bool m_stopped = false;
  std::mutex m_doneMutex;
  std::condition_variable m_doneCv;
  bool m_loopDone = false;
};

QzvEventQueue::QzvEventQueue() {
  // The process logger is built first so that it outlives the queue's reports at exit.
  Singleton<QzvLogger>::instance();
  try {
    m_impl = std::make_unique<QzvEventQueueImpl>();
  } catch (std::exception const&) {
    _QZV_ASSERT(false);
  }
  _QZV_ASSERT(nullptr != m_impl);
}

QzvEventQueue::~QzvEventQueue() {
  if (m_impl && m_impl->m_taskType != k_taskNone && !m_impl->m_stopped) (void)stop();  // a destructor can only report; stop() reports its own faults
}

QzvSt QzvEventQueue::addListener(std::string const& eventId, QzvEventListener listener) {
  if (eventId == k_stopEventId) return _QZV_ERROR(QZV_FAULT, "[QzvEvent]event id {:s} is taken", eventId);
  try {
    m_impl->m_queue.appendListener(eventId, std::move(listener));
  } catch (std::exception const&) {
    return _QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to append listener");
  }
  return QZV_OK;
}

QzvSt QzvEventQueue::enqueue(std::string const& eventId, std::shared_ptr<QzvEvent> const& event) {
  if (eventId == k_stopEventId) return _QZV_ERROR(QZV_FAULT, "[QzvEvent]event id {:s} is taken", eventId);
  try {
    m_impl->m_queue.enqueue(eventId, event);
  } catch (std::exception const&) {
    return _QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to enqueue event");
  }
  return QZV_OK;
}

QzvSt QzvEventQueue::enqueue(std::string const& eventId, std::shared_ptr<QzvEvent>&& event) {
  if (eventId == k_stopEventId) return _QZV_ERROR(QZV_FAULT, "[QzvEvent]event id {:s} is taken", eventId);
  try {
    m_impl->m_queue.enqueue(eventId, std::move(event));
  } catch (std::exception const&) {
    return _QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to enqueue event");
  }
  return QZV_OK;
}

std::shared_ptr<QzvCyclePost> QzvEventQueue::addCyclePost(std::string const& eventId,
                                                          std::function<std::shared_ptr<QzvEvent>()> const& make) {
  if (eventId == k_stopEventId) {
    (void)_QZV_ERROR(QZV_FAULT, "[QzvEvent]event id {:s} is taken", eventId);  // reported here, the caller gets null
    return nullptr;
  }
  try {
    auto post = std::make_shared<QzvCyclePost>();
    post->m_eventId = eventId;
    for (QzvCyclePost::Slot& s : post->m_slots) {
      if (make) s.event = make();
      if (!s.event) {
        (void)_QZV_ERROR(QZV_FAULT, "[QzvEvent]no event object for the cycle post of {:s}", eventId);  // as above
        return nullptr;
      }
    }
    std::lock_guard<std::mutex> lk(m_impl->m_postsMutex);
    if (m_impl->m_postsClosed) {
      post->m_gate.store(QzvCyclePost::k_closed, std::memory_order_relaxed);  // no loop will hand its objects over
    } else {
      m_impl->m_posts.push_back(post);
    }
    return post;
  } catch (std::exception const&) {
    (void)_QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to add the cycle post of {:s}", eventId);  // as above
    return nullptr;
  }
}

QzvSt QzvEventQueue::start(bool block) {
  if (m_impl->m_taskType != k_taskNone) {
    _QZV_INFO("[QzvEvent]event queue task already started");
    return QZV_OK;
  }
  m_impl->m_taskType = k_taskThread;
  if (block) {
    // Waiting for a loop thread is the same as running the loop here.
    m_impl->m_blocking = true;
    return m_impl->loop();
  }
  QzvEventQueueImpl* impl = m_impl.get();
  m_impl->m_thread = std::thread([impl] {
    (void)impl->loop();  // the loop reports its own faults; a thread has no caller to pass them to
  });
  return QZV_OK;
}

QzvSt QzvEventQueue::start(Scheduler& scheduler, bool block) {
  if (m_impl->m_taskType != k_taskNone) {
    _QZV_INFO("[QzvEvent]event queue task already started");
    return QZV_OK;
  }
  m_impl->m_taskType = k_taskScheduler;
  m_impl->m_blocking = block;
  QzvEventQueueImpl* impl = m_impl.get();
  m_impl->m_task = scheduler.addTask([impl] { return impl->loop(); }, PosixThread::Attr{"EventLoopTask", 2, -1});
  if (!m_impl->m_task) {
    m_impl->m_taskType = k_taskNone;
    return _QZV_ERROR(QZV_FAULT, "the scheduler refused the event loop task");
  }
  if (block) {
    m_impl->waitLoopDone();
    QzvSt st = m_impl->m_task->waitForExit();
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

QzvSt QzvEventQueue::stop() {
  if (m_impl->m_taskType == k_taskNone) {
    _QZV_INFO("[QzvEvent]event queue task already stopped");
    return QZV_OK;
  }
  // A queue runs once: its loop has ended already.
  if (m_impl->m_stopped) return _QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to enqueue event");
  try {
    m_impl->m_queue.enqueue(k_stopEventId, std::make_shared<QzvEventQueueImpl::StopEvent>());
    callLoopHook(LoopPoint::kStopQueued);
    m_impl->waitLoopDone();
    if (m_impl->m_taskType == k_taskThread) {
      if (m_impl->m_thread.joinable()) m_impl->m_thread.join();
    } else if (m_impl->m_taskType == k_taskScheduler) {
      if (!m_impl->m_blocking) {
        QzvSt st = m_impl->m_task->waitForExit();
        if (st != QZV_OK) return _QZV_ERROR(st);
      }
    } else {
      return _QZV_ERROR(QZV_FAULT, "[QzvEvent]task type is not supported");
    }
  } catch (std::exception const&) {
    return _QZV_ERROR(QZV_FAULT, "[QzvEvent]failed to enqueue event");
  }
  m_impl->m_stopped = true;
  return QZV_OK;
}

QzvSt QzvEventQueue::showState() { return QZV_OK; }

QzvEventQueue::LoopHook QzvEventQueue::setLoopHook(LoopHook hook) { return g_loopHook.exchange(hook); }

std::unique_ptr<QzvEventQueue> create() { return std::make_unique<QzvEventQueue>(); }

}  // namespace qzv
