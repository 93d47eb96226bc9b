// The asynchronous writer of stagehand's lines: a caller never waits for the
// outputs, a full ring drops and counts, the cycle's lines are limited per site.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include "AsyncLineSink.h"
#include "QzvAllocCounter.h"

using namespace zarnik::arm_driver;

namespace {

// An output that keeps its lines; while closed it holds the writer thread as a
// stuck console or disk would.
class GateSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(gate_mutex_);
      open_ = true;
    }
    gate_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    open_ = false;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(lines_mutex_);
    return lines_;
  }
  int Count(const std::string& what) {
    int n = 0;
    for (const auto& l : Lines()) n += l.find(what) != std::string::npos ? 1 : 0;
    return n;
  }
  bool WaitFor(const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Count(what) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    entered_.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(gate_mutex_);
      gate_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    std::lock_guard<std::mutex> lock(lines_mutex_);
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

public:
  std::atomic<int> entered_{0};  // lines the writer has started to hand over

private:
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool open_ = true;
  std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

struct Rig {
  std::shared_ptr<GateSink> out = std::make_shared<GateSink>();
  std::shared_ptr<AsyncLineSink> sink;
  std::shared_ptr<spdlog::logger> logger;
  explicit Rig(std::chrono::nanoseconds interval = std::chrono::seconds(1)) {
    sink = std::make_shared<AsyncLineSink>(std::vector<spdlog::sink_ptr>{out}, interval);
    logger = std::make_shared<spdlog::logger>("async test", sink);
    logger->set_level(spdlog::level::trace);
  }
  ~Rig() {
    out->Open();
    sink->Stop();
  }
};

}  // namespace

// With the outputs stuck, a burst from the cycle's thread still returns: what does
// not fit is dropped and counted, and the count is written once the outputs move.
TEST(AsyncLineSink, FullRingDropsAndCountsInsteadOfWaiting) {
  Rig rig;
  rig.out->Close();
  rig.logger->info("first line");  // the writer takes it and is held by the output
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (rig.out->entered_.load() == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(rig.out->entered_.load(), 1);
  constexpr int kBurst = 5000;
  std::thread job([&] {
    for (int i = 0; i < kBurst; ++i) rig.logger->warn("distinct line {} of the burst", std::string(1 + i % 7, 'a' + i % 26));
  });
  job.join();  // ends although nothing is written meanwhile
  const std::uint64_t dropped = rig.sink->Dropped();
  EXPECT_GE(dropped, static_cast<std::uint64_t>(kBurst) - AsyncLineSink::kSlotCount);
  EXPECT_LE(dropped, static_cast<std::uint64_t>(kBurst));
  rig.out->Open();
  rig.sink->Stop();
  const auto lines = rig.out->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "first line");
  const std::string report = std::to_string(dropped) + " log lines were dropped (log queue full)";
  EXPECT_EQ(rig.out->Count(report), 1);
  // Every line is either written or counted as dropped.
  EXPECT_EQ(static_cast<std::uint64_t>(rig.out->Count("of the burst")) + dropped, static_cast<std::uint64_t>(kBurst));
}

// On the cycle's thread one message site (same text, other numbers) goes out at most
// once per interval, the next one saying how many were held back; other sites and
// other threads are not limited.
TEST(AsyncLineSink, CycleLinesAreLimitedPerSite) {
  Rig rig(std::chrono::milliseconds(200));
  {
    const CyclicLogScope cyclic;
    for (int i = 0; i < 100; ++i) rig.logger->warn("joint {} torque {:.2f} above its limit", 1 + i % 7, 0.5 * i);
    rig.logger->error("safety board state {}", 5);
  }
  for (int i = 0; i < 3; ++i) rig.logger->warn("joint {} torque {:.2f} above its limit", 2, 1.0);
  ASSERT_TRUE(rig.out->WaitFor("safety board state 5"));
  EXPECT_EQ(rig.sink->HeldBack(), 99u);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  {
    const CyclicLogScope cyclic;
    rig.logger->warn("joint {} torque {:.2f} above its limit", 3, 7.25);
  }
  ASSERT_TRUE(rig.out->WaitFor("joint 3 torque 7.25 above its limit (99 like lines held back)"));
  rig.sink->Stop();
  EXPECT_EQ(rig.out->Count("above its limit"), 1 + 3 + 1);
  EXPECT_EQ(rig.out->Count("safety board state"), 1);
}

// Handing a line over allocates nothing on the caller's thread, the cycle's included.
TEST(AsyncLineSink, HandingOverAllocatesNothing) {
  Rig rig;
  rig.logger->info("warm-up {}", 1);
  std::size_t allocations = 0;
  {
    const CyclicLogScope cyclic;
    qzv::test::AllocCounter counter;
    for (int i = 0; i < 200; ++i) rig.logger->warn("state {} entered after {} cycles", i % 3, i);
    rig.logger->error("joint {} fault word 0x{:04x}", 4, 0x8001);
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
}

// A flush outside the cycle waits until what was queued is written (a process that
// ends right after it loses nothing).
TEST(AsyncLineSink, FlushWritesOutWhatIsQueued) {
  Rig rig;
  for (int i = 0; i < 300; ++i) rig.logger->info("queued {}", i);
  rig.logger->flush();
  EXPECT_EQ(rig.out->Count("queued "), 300);
}

// After the stop, lines still reach the outputs (on the caller's thread).
TEST(AsyncLineSink, LinesAfterTheStopAreWrittenDirectly) {
  Rig rig;
  rig.logger->info("before");
  rig.sink->Stop();
  rig.logger->info("after");
  const auto lines = rig.out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "before");
  EXPECT_EQ(lines[1], "after");
}
