#pragma once
// Collects what is reported while the process logger is not initialised (the
// reports go to spdlog's default logger, replaced here for the object's life).
//
//   qzv::test::LogCapture log;             // messages only
//   qzv::test::LogCapture log("[%l] %v");  // any spdlog pattern, e.g. with the level
//   ... EXPECT_TRUE(log.contains("refused")) << log.text();
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace qzv {
// The process's reporting functions (QzvStatus.h); weak, so that a test without them links.
[[gnu::weak]] void drainCyclicReports();
}  // namespace qzv

namespace qzv::test {

// Reports of a control cycle reach the log through a writer thread; the capture
// writes out those still queued before it looks at or clears its lines.
class LogCapture {
public:
  explicit LogCapture(const std::string& pattern = "%v")
      : m_sink(std::make_shared<Sink>()), m_previous(spdlog::default_logger()) {
    m_sink->set_pattern(pattern);
    auto logger = std::make_shared<spdlog::logger>("capture", m_sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every message formatted with the pattern, each ended by a line feed.
  std::string text() const {
    std::string all;
    for (const auto& m : lines()) all += m + "\n";
    return all;
  }
  // The messages formatted with the pattern, without line feeds, in order.
  std::vector<std::string> lines() const {
    if (&drainCyclicReports != nullptr) drainCyclicReports();
    std::lock_guard<std::mutex> lk(m_sink->lock());
    return m_sink->messages;
  }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
  // Number of messages that contain s.
  int count(const std::string& s) const {
    const auto all = lines();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& m) {
      return m.find(s) != std::string::npos;
    }));
  }
  // True when one message is exactly s.
  bool hasLine(const std::string& s) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), s) != all.end();
  }
  bool empty() const { return lines().empty(); }
  void clear() {
    if (&drainCyclicReports != nullptr) drainCyclicReports();
    std::lock_guard<std::mutex> lk(m_sink->lock());
    m_sink->messages.clear();
  }

private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
  public:
    std::vector<std::string> messages;  // under lock()
    std::mutex& lock() { return this->mutex_; }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      spdlog::memory_buf_t buf;
      this->formatter_->format(msg, buf);
      std::string m(buf.data(), buf.size());
      while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.pop_back();
      messages.push_back(std::move(m));
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> m_sink;
  std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace qzv::test

// Older tests name it without the namespace.
using qzv::test::LogCapture;
