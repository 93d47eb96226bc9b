#pragma once
// Captures what the process logger writes before it is initialised (the
// default console logger) so tests can check reported messages.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace qzv::test {

class ControlLogCapture {
public:
  ControlLogCapture() : m_previous(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~ControlLogCapture() { spdlog::set_default_logger(m_previous); }
  ControlLogCapture(const ControlLogCapture&) = delete;
  ControlLogCapture& operator=(const ControlLogCapture&) = delete;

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
