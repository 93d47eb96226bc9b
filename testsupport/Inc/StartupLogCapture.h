#pragma once
// Collects what the process logger writes while the logger is not initialised
// (its start-up path goes to the default console logger, replaced here).
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

class LogCapture {
public:
  LogCapture() : m_previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(m_previous); }
  std::string text() const { return m_stream.str(); }
  bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }
  void clear() { m_stream.str(""); }

private:
  std::ostringstream m_stream;
  std::shared_ptr<spdlog::logger> m_previous;
};
