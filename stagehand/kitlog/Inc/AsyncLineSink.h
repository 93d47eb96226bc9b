#pragma once
// The asynchronous writer of stagehand's log lines: an spdlog sink that only
// copies a line (time, level, text up to kTextSize - 1 characters) into a
// fixed ring of slots and returns; its own writer thread formats the lines
// and hands them to the real outputs (console, daily file), flushing after
// each batch. A caller never waits for an output and never allocates:
//
// - a full ring drops the line and counts it (Dropped()); the writer reports
//   how many were dropped with the next line it writes;
// - on a thread inside a CyclicLogScope (the job thread) lines are rate-limited
//   per site: the first goes out, then at most one per interval; the next one
//   that goes out says how many like lines were held back. A site is the line's
//   text without its numbers (the same message with other values).
//
// Threads: Log from any thread (lock-free ring); one writer thread, ended and
// joined by Stop (which writes out what is queued) or the destructor. After
// Stop, lines go straight to the outputs on the caller's thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace zarnik::arm_driver {

// Per-site rate limit without locks or allocation: a site (any non-zero key) may
// report once per interval; a held-back report is counted for the next one that
// goes out. Sites beyond the fixed table are not limited.
class SiteLimiter {
public:
  static constexpr std::size_t kSiteSlots = 256;
  explicit SiteLimiter(std::chrono::nanoseconds interval = std::chrono::seconds(1));
  // True when the site may report now; *held then holds how many were held back since.
  bool Due(std::uint64_t key, std::uint32_t* held);
  std::uint64_t HeldBack() const { return held_total_.load(std::memory_order_relaxed); }

private:
  struct Site {
    std::atomic<std::uint64_t> key{0};
    std::atomic<std::int64_t> last_ns{0};
    std::atomic<std::uint32_t> held{0};
  };
  const std::int64_t interval_ns_;
  std::unique_ptr<Site[]> sites_;
  std::atomic<std::uint64_t> held_total_{0};
};

class AsyncLineSink : public spdlog::sinks::sink {
public:
  static constexpr std::size_t kSlotCount = 1024;
  static constexpr std::size_t kTextSize = 512;

  // outputs: where the writer thread writes (each keeps its own pattern).
  explicit AsyncLineSink(std::vector<spdlog::sink_ptr> outputs,
                         std::chrono::nanoseconds siteInterval = std::chrono::seconds(1));
  ~AsyncLineSink() override;
  AsyncLineSink(const AsyncLineSink&) = delete;
  AsyncLineSink& operator=(const AsyncLineSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  // Waits (at most kFlushWaitMs) until the lines queued so far are written and
  // flushed; on a thread inside a CyclicLogScope it returns at once.
  void flush() override;
  static constexpr int kFlushWaitMs = 2000;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;

  // Writes out what is queued and ends the writer thread (idempotent).
  void Stop();
  // Lines dropped because the ring was full.
  std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Lines of a cyclic thread held back by the per-site rate limit.
  std::uint64_t HeldBack() const { return limiter_.HeldBack(); }

private:
  struct Slot {
    std::atomic<std::uint64_t> seq{0};
    spdlog::log_clock::time_point time;
    spdlog::level::level_enum level = spdlog::level::info;
    std::uint32_t held = 0;
    std::uint16_t length = 0;
    char text[kTextSize];
  };
  bool SiteDue(const spdlog::details::log_msg& msg, std::uint32_t* held);
  bool Enqueue(const spdlog::details::log_msg& msg, std::uint32_t held);
  void Run();
  std::size_t Drain();
  void Write(const spdlog::details::log_msg& msg);

  std::vector<spdlog::sink_ptr> outputs_;
  SiteLimiter limiter_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::uint64_t> head_{0};  // next position to fill
  std::uint64_t tail_ = 0;              // next position to write (writer thread)
  std::atomic<std::uint64_t> dropped_{0};
  std::uint64_t dropped_reported_ = 0;  // writer thread
  std::mutex output_mutex_;  // the outputs: writer thread, or the caller after Stop
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::atomic<std::uint64_t> written_{0};  // positions written (writer thread)
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  std::thread writer_;
};

// Marks the calling thread as the cycle's (job) thread while it lives: its lines
// are rate-limited per site. Nests.
class CyclicLogScope {
public:
  CyclicLogScope();
  ~CyclicLogScope();
  CyclicLogScope(const CyclicLogScope&) = delete;
  CyclicLogScope& operator=(const CyclicLogScope&) = delete;
  static bool Active();

private:
  bool previous_;
};

}  // namespace zarnik::arm_driver
