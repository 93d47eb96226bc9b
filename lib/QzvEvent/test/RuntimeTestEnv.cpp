#include "RuntimeTestEnv.h"

#include <mutex>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "QzvPosixThread.h"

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
  void sink_it_(spdlog::details::log_msg const& msg) override {
    m_lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

private:
  std::vector<std::string> m_lines;
};

std::shared_ptr<CaptureSink>& sink() {
  static std::shared_ptr<CaptureSink> s = [] {
    auto k = std::make_shared<CaptureSink>();
    spdlog::default_logger()->sinks().push_back(k);
    spdlog::default_logger()->set_level(spdlog::level::trace);
    return k;
  }();
  return s;
}

const bool s_env = [] {
  PosixThread::setRealtimeEnabled(false);
  sink();
  return true;
}();

}  // namespace

void clearLog() { sink()->clear(); }

bool logContains(std::string const& text) { return logCount(text) > 0; }

int logCount(std::string const& text) {
  int n = 0;
  for (auto const& l : sink()->lines()) {
    if (l.find(text) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace qzv::test
