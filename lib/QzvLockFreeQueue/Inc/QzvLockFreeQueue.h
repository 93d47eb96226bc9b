#pragma once
// Single-producer single-consumer byte ring between a real-time thread and a
// helper thread (the external interfaces and the control cycle, the control
// cycle and the plan logger's writer). The capacity is a power of two; the
// write and read indices are free-running 32-bit counters taken modulo the
// capacity, so "bytes held" is simply write - read. Exactly one thread pushes
// and exactly one thread peeks and advances the read index; neither ever
// waits, locks or allocates (init aside).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>

namespace qzv {

class QzvLockFreeQueue {
public:
  QzvLockFreeQueue() = default;
  ~QzvLockFreeQueue() = default;
  QzvLockFreeQueue(const QzvLockFreeQueue&) = delete;
  QzvLockFreeQueue& operator=(const QzvLockFreeQueue&) = delete;

  /// Largest capacity: the indices are 32-bit counters, so "bytes held" must fit.
  static constexpr std::uint32_t k_maxCapacity = 1u << 31;

  /// Sizes the ring. A size that is 0 or not a power of two is rounded up to
  /// the next power of two; both indices are reset. A size below 2 (or above
  /// k_maxCapacity) fails and leaves no buffer. Not thread-safe: call it
  /// before either side runs.
  bool init(std::size_t size) {
    std::size_t cap = size;
    if (cap == 0 || (cap & (cap - 1)) != 0) {
      cap = 1;
      while (cap < size && cap <= k_maxCapacity) cap <<= 1;
    }
    m_writeIndex.store(0, std::memory_order_relaxed);
    m_readIndex.store(0, std::memory_order_relaxed);
    if (cap < 2 || cap > k_maxCapacity) {
      m_buffer.reset();
      m_mask = 0;
      m_valid = false;
      return false;
    }
    // Not value-initialised: the pages of a large ring are touched only when used.
    m_buffer.reset(new std::uint8_t[cap]);
    m_mask = static_cast<std::uint32_t>(cap - 1);
    m_valid = true;
    return true;
  }

  bool valid() const { return m_valid; }
  std::uint32_t capacity() const { return m_valid ? m_mask + 1 : 0; }
  std::uint32_t mask() const { return m_mask; }
  /// Bytes held (as seen by the calling side).
  std::uint32_t size() const {
    return m_writeIndex.load(std::memory_order_acquire) - m_readIndex.load(std::memory_order_acquire);
  }
  std::uint32_t freeSpace() const { return capacity() - size(); }
  bool empty() const { return size() == 0; }

  /// Producer: copies all n bytes in, or nothing. Returns n, or 0 when fewer
  /// than n bytes are free (or n is 0, or the ring is not initialised).
  std::uint32_t push(const void* data, std::uint32_t n) {
    if (!m_valid || n == 0 || data == nullptr) return 0;
    const std::uint32_t w = m_writeIndex.load(std::memory_order_relaxed);
    const std::uint32_t r = m_readIndex.load(std::memory_order_acquire);
    if (capacity() - (w - r) < n) return 0;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    copyIn(w & m_mask, static_cast<const std::uint8_t*>(data), n);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    m_writeIndex.store(w + n, std::memory_order_release);
    return n;
  }

  /// Consumer: copies min(n, bytes held) bytes from the read position without
  /// consuming them; returns that count.
  std::uint32_t peek(void* out, std::uint32_t n) const {
    if (!m_valid || out == nullptr) return 0;
    const std::uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    const std::uint32_t w = m_writeIndex.load(std::memory_order_acquire);
    const std::uint32_t held = w - r;
    const std::uint32_t k = n < held ? n : held;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    copyOut(r & m_mask, static_cast<std::uint8_t*>(out), k);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return k;
  }

  /// Consumer: releases n bytes after they were copied out (at most the bytes held).
  void advanceRead(std::uint32_t n) {
    const std::uint32_t r = m_readIndex.load(std::memory_order_relaxed);
    const std::uint32_t held = m_writeIndex.load(std::memory_order_acquire) - r;
    m_readIndex.store(r + (n < held ? n : held), std::memory_order_release);
  }

  /// Consumer: exactly n bytes out and released, or nothing (returns false).
  bool pop(void* out, std::uint32_t n) {
    if (size() < n) return false;
    if (peek(out, n) != n) return false;
    advanceRead(n);
    return true;
  }

private:
  void copyIn(std::uint32_t pos, const std::uint8_t* src, std::uint32_t n) {
    const std::uint32_t first = std::min<std::uint32_t>(n, capacity() - pos);
    std::memcpy(m_buffer.get() + pos, src, first);
    if (n > first) std::memcpy(m_buffer.get(), src + first, n - first);
  }
  void copyOut(std::uint32_t pos, std::uint8_t* dst, std::uint32_t n) const {
    if (n == 0) return;
    const std::uint32_t first = std::min<std::uint32_t>(n, capacity() - pos);
    std::memcpy(dst, m_buffer.get() + pos, first);
    if (n > first) std::memcpy(dst + first, m_buffer.get(), n - first);
  }

  std::atomic<std::uint32_t> m_writeIndex{0};
  std::atomic<std::uint32_t> m_readIndex{0};
  std::uint32_t m_mask = 0;
  std::unique_ptr<std::uint8_t[]> m_buffer;
  bool m_valid = false;
};

}  // namespace qzv
