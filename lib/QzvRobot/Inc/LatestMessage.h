#pragma once
// The newest message from the thread that receives it to the thread that uses it,
// without a lock: three copies; the writer fills its own and swaps it in as the
// newest, the reader swaps the newest in for its own. Neither ever waits for the
// other, and a message once shaped is copied into storage it already has.
//
// One thread writes at a time (the receiving thread; a test may write in its
// place), one reads at a time: a second reader meanwhile keeps what it had, as
// with a lock it could not take.
#include <atomic>
#include <thread>

namespace qzv {

template <class T>
class LatestMessage {
public:
  /// Fills the writer's copy with fill(T&) and makes it the newest.
  template <class Fill>
  void write(Fill&& fill) {
    // Only a second writer (a test in the receiving thread's place) ever waits here.
    while (m_writing.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    fill(m_buf[m_back]);
    m_back = m_middle.exchange(m_back | k_fresh, std::memory_order_acq_rel) & k_index;
    m_writing.store(false, std::memory_order_release);
  }
  /// Calls use(const T&) with the newest message; false (nothing called) while
  /// another thread reads.
  template <class Use>
  bool read(Use&& use) {
    if (m_reading.exchange(true, std::memory_order_acquire)) return false;
    if ((m_middle.load(std::memory_order_relaxed) & k_fresh) != 0) {
      m_front = m_middle.exchange(m_front, std::memory_order_acq_rel) & k_index;
    }
    use(static_cast<const T&>(m_buf[m_front]));
    m_reading.store(false, std::memory_order_release);
    return true;
  }

private:
  static constexpr unsigned k_index = 3;
  static constexpr unsigned k_fresh = 4;
  T m_buf[3];
  unsigned m_back = 0;   // the writer's
  unsigned m_front = 1;  // the reader's
  std::atomic<unsigned> m_middle{2};
  std::atomic<bool> m_writing{false};
  std::atomic<bool> m_reading{false};
};

}  // namespace qzv
