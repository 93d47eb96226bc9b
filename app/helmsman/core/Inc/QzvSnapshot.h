#pragma once
// Hand-over of a multi-field record from the control thread to readers on
// other threads (state publisher, operator services, monitor) as a consistent
// copy. The control thread only try-locks: when a reader holds the lock it
// skips this cycle's copy and never waits; readers copy under the lock and
// may wait for the short copy of the writer. Copies between records of the
// same sizes allocate nothing.
#include <cstdint>
#include <mutex>

namespace qzv {

template <class T>
class QzvSnapshot {
public:
  /// Control thread: fill(value) under the lock, or false (nothing done) when a reader holds it.
  template <class Fill>
  bool tryPublish(Fill&& fill) {
    std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    fill(m_value);
    ++m_sequence;
    return true;
  }
  /// Readers: a consistent copy; the number of publications so far.
  std::uint64_t read(T* out) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_value;
    return m_sequence;
  }
  /// Readers: fn(value) under the lock, for a reader that needs only a few fields.
  template <class Fn>
  void readWith(Fn&& fn) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    fn(static_cast<const T&>(m_value));
  }
  std::uint64_t sequence() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sequence;
  }

private:
  mutable std::mutex m_mutex;
  T m_value{};
  std::uint64_t m_sequence = 0;
};

}  // namespace qzv
