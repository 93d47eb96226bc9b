/*
 * Moves log lines from many threads to the outputs through a fixed ring with a single reader. On a
 * cyclic thread log first asks the site limiter; Enqueue then claims a position and copies the
 * line in, and the writer thread, looping in Run, has Drain write the lines in position order.
 * Each slot's seq tells whether it is free, filled or still in use, so queueing a line takes no
 * lock. Stop sets stopped_ first, which turns later log calls into direct writes, then joins the
 * writer and drains what is left.
 */
#include "AsyncLineSink.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace zarnik::arm_driver {

namespace {

thread_local bool t_cyclic = false;

// Queueing a line does not wake the writer, so an idle writer finds it at its next poll, about 5
// ms later at most.
constexpr auto kWriterPoll = std::chrono::milliseconds(5);

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// FNV-1a over the text without its digits, and the level: one key per message site.
std::uint64_t SiteKey(const spdlog::details::log_msg& msg) {
  std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(msg.level);
  for (char c : std::string_view(msg.payload.data(), msg.payload.size())) {
    // "joint 3 torque 7.25" and "joint 4 torque 1.50" differ only in digits, so they get one key
    // and share one limit.
    if (c >= '0' && c <= '9') continue;
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  // Zero marks a free entry in the limiter's table, so it cannot serve as a key.
  return h == 0 ? 1 : h;
}

}  // namespace

// The old flag is saved before it is set, so the end of an inner scope leaves the thread cyclic
// while an outer one lives.
CyclicLogScope::CyclicLogScope() : previous_(t_cyclic) { t_cyclic = true; }
CyclicLogScope::~CyclicLogScope() { t_cyclic = previous_; }
bool CyclicLogScope::Active() { return t_cyclic; }

AsyncLineSink::AsyncLineSink(std::vector<spdlog::sink_ptr> outputs, std::chrono::nanoseconds siteInterval)
    : outputs_(std::move(outputs)), limiter_(siteInterval), slots_(new Slot[kSlotCount]) {
  // A seq equal to a position means the slot is free for that position. This must be in place
  // before the writer thread starts.
  for (std::size_t i = 0; i < kSlotCount; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
  writer_ = std::thread([this] { Run(); });
}

AsyncLineSink::~AsyncLineSink() { Stop(); }

void AsyncLineSink::set_pattern(const std::string& pattern) {
  std::lock_guard<std::mutex> lock(output_mutex_);
  for (auto& o : outputs_) o->set_pattern(pattern);
}

void AsyncLineSink::set_formatter(std::unique_ptr<spdlog::formatter> formatter) {
  std::lock_guard<std::mutex> lock(output_mutex_);
  for (auto& o : outputs_) o->set_formatter(formatter->clone());
}

SiteLimiter::SiteLimiter(std::chrono::nanoseconds interval)
    : interval_ns_(interval.count()), sites_(new Site[kSiteSlots]) {}

bool SiteLimiter::Due(std::uint64_t key, std::uint32_t* held) {
  *held = 0;
  if (key == 0) key = 1;
  const std::size_t start = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 56) % kSiteSlots;
  Site* site = nullptr;
  // A key may sit in any of eight neighbouring entries. Entries are never freed, so a key is found
  // again where it was first placed.
  for (std::size_t i = 0; i < 8 && site == nullptr; ++i) {
    Site& s = sites_[(start + i) % kSiteSlots];
    std::uint64_t cur = s.key.load(std::memory_order_acquire);
    // Losing the race for a free entry is fine if the winner stored the same key; otherwise the
    // search moves on.
    if (cur == 0 && !s.key.compare_exchange_strong(cur, key, std::memory_order_acq_rel) && cur != key) continue;
    if (cur == 0 || cur == key) site = &s;
  }
  if (site == nullptr) return true;  // table crowded: the report is not limited
  const std::int64_t now = NowNs();
  std::int64_t last = site->last_ns.load(std::memory_order_relaxed);
  // When several threads find a site due at once, only the one whose exchange succeeds reports;
  // the others count as held back.
  if ((last != 0 && now - last < interval_ns_) ||
      !site->last_ns.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    site->held.fetch_add(1, std::memory_order_relaxed);
    held_total_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *held = site->held.exchange(0, std::memory_order_relaxed);
  return true;
}

bool AsyncLineSink::SiteDue(const spdlog::details::log_msg& msg, std::uint32_t* held) {
  *held = 0;
  if (!t_cyclic) return true;
  return limiter_.Due(SiteKey(msg), held);
}

bool AsyncLineSink::Enqueue(const spdlog::details::log_msg& msg, std::uint32_t held) {
  std::uint64_t pos = head_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    Slot& s = slots_[pos % kSlotCount];
    const std::uint64_t seq = s.seq.load(std::memory_order_acquire);
    // With the ring full at position 1024, slot 0 still has seq 1, so the difference is -1023.
    // Once Drain has written that line, seq is 0 + 1024 and the difference is 0: free. A positive
    // value means another thread took the position, so head_ is read again.
    const auto diff = static_cast<std::int64_t>(seq) - static_cast<std::int64_t>(pos);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        slot = &s;
        break;
      }
    } else if (diff < 0) {
      return false;  // full
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
  const std::size_t n = std::min(msg.payload.size(), kTextSize - 1);
  std::memcpy(slot->text, msg.payload.data(), n);
  slot->length = static_cast<std::uint16_t>(n);
  slot->time = msg.time;
  slot->level = msg.level;
  slot->held = held;
  // Publishes the slot: the release store comes after all fields are filled, so the writer never
  // reads a half-copied line.
  slot->seq.store(pos + 1, std::memory_order_release);
  return true;
}

void AsyncLineSink::log(const spdlog::details::log_msg& msg) {
  std::uint32_t held = 0;
  if (!SiteDue(msg, &held)) return;
  if (stopped_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(output_mutex_);
    Write(msg);
    for (auto& o : outputs_) o->flush();
    return;
  }
  if (!Enqueue(msg, held)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void AsyncLineSink::Write(const spdlog::details::log_msg& msg) {
  for (auto& o : outputs_) {
    if (o->should_log(msg.level)) o->log(msg);
  }
}

std::size_t AsyncLineSink::Drain() {
  std::size_t count = 0;
  std::lock_guard<std::mutex> lock(output_mutex_);
  for (;;) {
    Slot& s = slots_[tail_ % kSlotCount];
    // Stops at an empty slot and also at one that is claimed but not yet filled; later lines wait
    // behind it, which keeps the order.
    if (s.seq.load(std::memory_order_acquire) != tail_ + 1) break;
    const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped != dropped_reported_) {
      const std::string text =
          fmt::format("{} log lines were dropped (log queue full)", dropped - dropped_reported_);
      dropped_reported_ = dropped;
      Write(spdlog::details::log_msg(s.time, spdlog::source_loc{}, "", spdlog::level::warn, text));
    }
    std::string text(s.text, s.length);
    if (s.held != 0) text += fmt::format(" ({} like lines held back)", s.held);
    Write(spdlog::details::log_msg(s.time, spdlog::source_loc{}, "", s.level, text));
    s.seq.store(tail_ + kSlotCount, std::memory_order_release);
    ++tail_;
    ++count;
  }
  if (count > 0) {
    for (auto& o : outputs_) o->flush();
    {
      // Taking the mutex keeps the update from falling between a flush caller's check and its
      // sleep, where the notification would be lost.
      std::lock_guard<std::mutex> wake(wake_mutex_);
      written_.store(tail_, std::memory_order_release);
    }
    drained_.notify_all();
  }
  return count;
}

void AsyncLineSink::flush() {
  if (t_cyclic) return;
  if (stopped_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(output_mutex_);
    for (auto& o : outputs_) o->flush();
    return;
  }
  // Fixes the goal at entry, so lines queued later do not prolong the wait.
  const std::uint64_t target = head_.load(std::memory_order_acquire);
  std::unique_lock<std::mutex> lock(wake_mutex_);
  wake_.notify_all();
  drained_.wait_for(lock, std::chrono::milliseconds(kFlushWaitMs), [&] {
    return written_.load(std::memory_order_acquire) >= target || stop_.load(std::memory_order_acquire);
  });
}

void AsyncLineSink::Run() {
  while (!stop_.load(std::memory_order_acquire)) {
    if (Drain() == 0) {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      wake_.wait_for(lock, kWriterPoll, [this] { return stop_.load(std::memory_order_acquire); });
    }
  }
  Drain();
}

void AsyncLineSink::Stop() {
  if (stopped_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stop_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  // A line reserved just before the stop is written out here.
  Drain();
  std::lock_guard<std::mutex> lock(output_mutex_);
  // Drain reports drops only ahead of a line it writes, so drops after the last line are reported
  // here.
  const std::uint64_t dropped = dropped_.load(std::memory_order_relaxed);
  if (dropped != dropped_reported_) {
    const std::string text = fmt::format("{} log lines were dropped (log queue full)", dropped - dropped_reported_);
    dropped_reported_ = dropped;
    Write(spdlog::details::log_msg(spdlog::source_loc{}, "", spdlog::level::warn, text));
    for (auto& o : outputs_) o->flush();
  }
}

}  // namespace zarnik::arm_driver
