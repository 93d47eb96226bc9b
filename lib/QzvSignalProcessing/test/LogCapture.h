#pragma once
// Captures what the process logger writes before it is initialised (the
// default console logger) so tests can check reported messages.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace qzv::test {

class LogCapture {
public:
  LogCapture() : m_previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_stream.str(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  void clear() {
    m_stream.str("");
    m_stream.clear();
  }

private:
  std::ostringstream m_stream;
  std::shared_ptr<spdlog::logger> m_previous;
};

}  // namespace qzv::test
