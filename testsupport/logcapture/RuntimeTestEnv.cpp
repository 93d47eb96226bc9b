// Captures the log lines written before the process logger starts (spdlog's default logger).
#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "RuntimeTestEnv.h"

namespace qzv {
// The process's reporting functions (QzvStatus.h); weak, so that a test without them links.
[[gnu::weak]] void drainCyclicReports();
}  // namespace qzv

namespace qzv::test {
namespace {
class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lk(this->mutex_);
    return m_lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(this->mutex_);
    m_lines.clear();
  }

protected:
  void sink_it_(spdlog::details::log_msg const& msg) override { m_lines.emplace_back(msg.payload.data(), msg.payload.size()); }
  void flush_() override {}

private:
  std::vector<std::string> m_lines;
};

std::shared_ptr<CaptureSink>& sink() {
  static std::shared_ptr<CaptureSink> s = [] {
    auto k = std::make_shared<CaptureSink>();
    spdlog::default_logger()->sinks().push_back(k);
    return k;
  }();
  return s;
}
const bool s_env = (sink(), true);
}  // namespace

// Reports of the control cycle reach the log through a writer thread: those queued
// before a look at the captured lines are written out first.
void clearLog() {
  if (&drainCyclicReports != nullptr) drainCyclicReports();
  sink()->clear();
}
bool logContains(std::string const& text) { return logCount(text) > 0; }
int logCount(std::string const& text) {
  if (&drainCyclicReports != nullptr) drainCyclicReports();
  int n = 0;
  for (auto const& l : sink()->lines()) n += l.find(text) != std::string::npos;
  return n;
}
std::vector<std::string> logLines(std::string const& text) {
  if (&drainCyclicReports != nullptr) drainCyclicReports();
  std::vector<std::string> out;
  for (auto const& l : sink()->lines()) {
    if (l.find(text) != std::string::npos) out.push_back(l);
  }
  return out;
}
}  // namespace qzv::test
