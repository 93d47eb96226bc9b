#pragma once
// The worker thread of a device that talks to its hardware from a thread of its
// own (grippers, mobile platforms, IO providers, the linear rail, the liquid
// lens), with the stop request that ends the worker's waits at once. The device
// starts it at initialisation and stops and joins it before what the worker
// uses goes; the control cycle's step never waits on it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace qzv {

class DeviceWorker {
public:
  DeviceWorker() = default;
  ~DeviceWorker() { stop(); }
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // Runs body on the worker thread, the stop request cleared.
  template <typename F>
  void start(F&& body) {
    m_stop = false;
    m_thread = std::thread(std::forward<F>(body));
  }
  // Asks the worker to stop (clearing *alsoCleared, when given, together with
  // the request), wakes its wait and joins it.
  void stop(std::atomic<bool>* alsoCleared = nullptr);
  // True once started and until joined.
  bool started() const { return m_thread.joinable(); }
  // True once the stop is asked for.
  bool stopping() const { return m_stop.load(); }
  // Waits ms unless the stop is asked for meanwhile; false when it is.
  bool pauseFor(int ms);
  // Waits until t unless the stop is asked for meanwhile; false when it is.
  bool pauseUntil(std::chrono::steady_clock::time_point t);

private:
  std::atomic<bool> m_stop{false};
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  std::thread m_thread;
};

}  // namespace qzv
