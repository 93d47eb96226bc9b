#pragma once
// The one contract between a device's worker and the control cycle.
//
// Each direction is one record with one writer: the worker publishes a
// LinkReport after every exchange with its peer (sequence number, connected
// flag, time of the last good reply, replies missed in a row and the decoded
// state), the cycle publishes one command record. A record is read whole: a
// reader never sees fields of two writes. Neither side ever waits for the
// other, takes a lock or allocates: the writer writes, the reader takes a copy
// and, in the rare case that it met a write under way on every attempt, keeps
// the copy it had (one write older, still whole).
//
// The staleness rule (linkFault) is the same for every device: a peer that has
// missed `missedReplies` replies in a row, or whose last good reply is older
// than `staleMs`, is a fault of that device. The two bounds are device settings
// ("linkMissedReplies", "linkStaleMs"); each device documents its defaults
// (3 replies and 100 ms unless the device's own period needs more).
//
// A peer that has not answered once since its worker started is given a
// start-up bound (`startupMs`, the device setting "linkStartupMs") to come up;
// a device that starts its peer's judgement that way (the IO providers) takes
// a peer still silent after it as lost, like one that answered and stopped.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qzv {

// A record of trivially copyable type T, written by one thread and read whole
// by any number of others (a sequence lock over word-sized atomics, without
// fences, so ThreadSanitizer follows it).
template <typename T>
class LinkRecord {
  static_assert(std::is_trivially_copyable_v<T>, "a link record is copied as bytes");

public:
  LinkRecord() { publish(T{}); }
  explicit LinkRecord(const T& initial) { publish(initial); }
  LinkRecord(const LinkRecord&) = delete;
  LinkRecord& operator=(const LinkRecord&) = delete;

  // The writer's side (one thread only): never waits.
  void publish(const T& value) {
    std::array<std::uint64_t, k_words> w{};
    std::memcpy(w.data(), static_cast<const void*>(&value), sizeof(T));
    const std::uint64_t s = m_seq.load(std::memory_order_relaxed);
    m_seq.store(s + 1, std::memory_order_relaxed);
    // Release stores of the words: a reader that sees a word of this write
    // also sees the odd sequence number stored before it.
    for (std::size_t i = 0; i < k_words; ++i) m_words[i].store(w[i], std::memory_order_release);
    m_seq.store(s + 2, std::memory_order_release);
  }

  // One attempt: true and *out filled with one whole record; false (and *out
  // untouched) when a write was under way.
  bool tryRead(T* out) const {
    const std::uint64_t s0 = m_seq.load(std::memory_order_acquire);
    if ((s0 & 1u) != 0) return false;
    std::array<std::uint64_t, k_words> w{};
    // Acquire loads of the words: the second look at the sequence number
    // comes after them and sees every write whose words were read.
    for (std::size_t i = 0; i < k_words; ++i) w[i] = m_words[i].load(std::memory_order_acquire);
    if (m_seq.load(std::memory_order_relaxed) != s0) return false;
    std::memcpy(static_cast<void*>(out), w.data(), sizeof(T));
    return true;
  }
  // A few attempts (no waiting between them); false leaves *out as it was.
  bool read(T* out, int attempts = k_attempts) const {
    for (int i = 0; i < attempts; ++i) {
      if (tryRead(out)) return true;
    }
    return false;
  }
  // The newest whole record, for readers that may spin (never the cycle).
  T load() const {
    T v{};
    while (!tryRead(&v)) {
    }
    return v;
  }
  // Writes so far.
  std::uint64_t writes() const { return (m_seq.load(std::memory_order_acquire) >> 1) - 1; }

  static constexpr int k_attempts = 4;

private:
  static constexpr std::size_t k_words = (sizeof(T) + 7) / 8;
  std::atomic<std::uint64_t> m_seq{0};
  std::array<std::atomic<std::uint64_t>, k_words> m_words{};
};

// Nanoseconds of the steady clock (the time base of every link report).
inline std::int64_t linkNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a worker publishes after each exchange with its peer.
template <typename State>
struct LinkReport {
  std::uint64_t sequence = 0;    // exchanges so far
  std::int64_t lastGoodNs = 0;   // steady-clock time of the last good reply; 0: none yet
  std::uint32_t missed = 0;      // replies missed (silent, late or wrong) in a row
  bool connected = false;        // the worker holds its channel and the peer answered
  bool ended = false;            // the worker has ended: nothing is exchanged any more
  State state{};                 // decoded from the last good reply
};

// The bounds of the staleness rule.
struct LinkLimits {
  static constexpr int k_defaultMissedReplies = 3;
  static constexpr int k_defaultStaleMs = 100;
  static constexpr int k_defaultStartupMs = 5000;
  int missedReplies = k_defaultMissedReplies;
  int staleMs = k_defaultStaleMs;
  int startupMs = k_defaultStartupMs;
};

// The fault of a peer that has not answered once within the start-up bound.
inline constexpr const char* k_linkNeverAnswered = "its peer has not answered since start-up";

// True once the start-up bound, counted from startNs, has passed.
inline bool linkStartupOver(const LinkLimits& limits, std::int64_t startNs, std::int64_t nowNs) {
  return nowNs - startNs > static_cast<std::int64_t>(limits.startupMs) * 1000000;
}

// Why a peer cannot be trusted, or null while it can. Static texts only (the
// cycle reports them without building anything).
template <typename State>
const char* linkFault(const LinkReport<State>& r, const LinkLimits& limits, std::int64_t nowNs) {
  if (r.ended) return "its worker has ended";
  if (!r.connected) return "its peer is not connected";
  if (limits.missedReplies > 0 && r.missed >= static_cast<std::uint32_t>(limits.missedReplies))
    return "its peer missed too many replies in a row";
  if (r.lastGoodNs == 0) return "its peer has not answered yet";
  if (limits.staleMs > 0 && nowNs - r.lastGoodNs > static_cast<std::int64_t>(limits.staleMs) * 1000000)
    return "its peer's last good reply is too old";
  return nullptr;
}

// The worker's bookkeeping of one link: counts the exchanges and the misses in
// a row and publishes one report per exchange.
template <typename State>
class LinkWriter {
public:
  explicit LinkWriter(LinkRecord<LinkReport<State>>* record) : m_record(record) {}
  // A good reply decoded into state.
  void good(const State& state) {
    m_report.state = state;
    m_report.lastGoodNs = linkNowNs();
    m_report.missed = 0;
    m_report.connected = true;
    publish();
  }
  // A reply that was missing, late or wrong; the decoded state stays.
  void missed() {
    ++m_report.missed;
    publish();
  }
  void connected(bool c) {
    m_report.connected = c;
    publish();
  }
  // The worker ends: the report says so for good.
  void ended() {
    m_report.ended = true;
    publish();
  }
  std::uint32_t missedInARow() const { return m_report.missed; }
  const LinkReport<State>& report() const { return m_report; }

private:
  void publish() {
    ++m_report.sequence;
    m_record->publish(m_report);
  }
  LinkRecord<LinkReport<State>>* m_record;
  LinkReport<State> m_report;
};

}  // namespace qzv
