#pragma once
// A small keyed event queue: listeners are appended per key and called in
// append order; events are queued from any thread and dispatched in batches,
// in queue order, on the thread that processes the queue. Events whose key
// has no listener are consumed and dropped. Listener results are ignored.
//
// Standard library only. Appending copies the key's listener list (rare);
// dispatching takes a reference to the current list without allocating.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qzv {

template <typename Key, typename Arg, typename Result>
class KeyedEventQueue {
public:
  using Listener = std::function<Result(Arg const&)>;

  void appendListener(Key const& key, Listener listener) {
    std::lock_guard<std::mutex> lk(m_listenerMutex);
    auto& slot = m_listeners[key];
    auto next = slot ? std::make_shared<std::vector<Listener>>(*slot) : std::make_shared<std::vector<Listener>>();
    next->push_back(std::move(listener));
    slot = std::move(next);
  }

  template <typename A>
  void enqueue(Key const& key, A&& arg) {
    {
      std::lock_guard<std::mutex> lk(m_queueMutex);
      m_queue.emplace_back(key, std::forward<A>(arg));
    }
    m_cv.notify_one();
  }

  // Blocks until the queue holds at least one event.
  void wait() {
    std::unique_lock<std::mutex> lk(m_queueMutex);
    m_cv.wait(lk, [this] { return !m_queue.empty(); });
  }

  // Waits at most `limit` for an event; true when the queue holds one.
  template <typename Duration>
  bool waitFor(Duration limit) {
    std::unique_lock<std::mutex> lk(m_queueMutex);
    return m_cv.wait_for(lk, limit, [this] { return !m_queue.empty(); });
  }

  bool empty() const {
    std::lock_guard<std::mutex> lk(m_queueMutex);
    return m_queue.empty();
  }

  // Dispatches the events queued so far; events queued meanwhile wait for the
  // next call. Only one thread processes. Returns the number of events taken.
  std::size_t process() {
    {
      std::lock_guard<std::mutex> lk(m_queueMutex);
      m_batch.swap(m_queue);
    }
    std::size_t n = m_batch.size();
    for (auto& e : m_batch) dispatch(e.first, e.second);
    m_batch.clear();
    return n;
  }

  // Hands one event that was never queued to the listeners of its key now, on
  // the processing thread.
  void dispatch(Key const& key, Arg const& arg) {
    std::shared_ptr<std::vector<Listener> const> list;
    {
      std::lock_guard<std::mutex> lk(m_listenerMutex);
      auto it = m_listeners.find(key);
      if (it != m_listeners.end()) list = it->second;
    }
    if (!list) return;
    for (auto const& l : *list) (void)l(arg);  // a listener reports its own failure; the others still get the event
  }

private:
  mutable std::mutex m_queueMutex;
  std::condition_variable m_cv;
  std::vector<std::pair<Key, Arg>> m_queue;
  std::vector<std::pair<Key, Arg>> m_batch;  // touched only by the processing thread

  std::mutex m_listenerMutex;
  std::map<Key, std::shared_ptr<std::vector<Listener> const>> m_listeners;
};

}  // namespace qzv
