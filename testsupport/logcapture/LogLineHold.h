#pragma once
// A log sink that, once armed with a text, holds the first thread logging a
// line containing it inside its log call until released, or until 10 s have
// passed (so a test run against code that waits for that thread fails instead
// of hanging); every other line passes straight through. A job that logs a
// known line is then known to be running while a test acts.
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qzv::test {

class LogLineHold : public spdlog::sinks::sink {
public:
  /// The one hold of the process, added to the default logger at its first use
  /// (a test file takes it in a static, before any thread logs).
  static LogLineHold& instance() {
    static const std::shared_ptr<LogLineHold> s = [] {
      auto h = std::make_shared<LogLineHold>();
      spdlog::default_logger()->sinks().push_back(h);
      return h;
    }();
    return *s;
  }

  /// Holds the next line containing `text` (a string that outlives the hold).
  void arm(std::string_view text) {
    m_text = text;
    m_release.store(false);
    m_held.store(false);
    m_armed.store(true);  // publishes the text
  }
  void disarm() { m_armed.store(false); }
  /// A thread is held now.
  bool held() const { return m_held.load(); }
  void release() { m_release.store(true); }

  void log(const spdlog::details::log_msg& msg) override {
    if (!m_armed.load()) return;
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(m_text) == std::string_view::npos) return;
    bool armed = true;
    if (!m_armed.compare_exchange_strong(armed, false)) return;
    m_held.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_release.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_held.store(false);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
  std::string_view m_text;
  std::atomic<bool> m_armed{false}, m_held{false}, m_release{false};
};

}  // namespace qzv::test
