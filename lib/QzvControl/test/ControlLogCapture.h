#pragma once
// Captures reported messages for the controller tests. Before the process
// logger is initialised the reports go to the default console logger, which is
// replaced by a capturing one; once another test of the binary has initialised
// the process logger, the log file is read from the point where the capture began.
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "CtrlTestArm.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"

namespace qzv::test {

class ControlLogCapture {
public:
  ControlLogCapture() : m_previous(spdlog::default_logger()) {
    m_file = qzv::Singleton<qzv::QzvLogger>::instance()->isInitialized();
    if (m_file) {
      m_mark = ctrltest::logMark();
      return;
    }
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(m_stream);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~ControlLogCapture() {
    if (!m_file) spdlog::set_default_logger(m_previous);
  }
  ControlLogCapture(const ControlLogCapture&) = delete;
  ControlLogCapture& operator=(const ControlLogCapture&) = delete;

  std::string text() const {
    if (!m_file) return m_stream.str();
    const std::string all = ctrltest::logText();
    return all.size() > m_mark ? all.substr(m_mark) : std::string();
  }
  bool contains(const std::string& part) const {
    if (m_file) return ctrltest::logHas(part, m_mark);
    return text().find(part) != std::string::npos;
  }

private:
  std::ostringstream m_stream;
  std::shared_ptr<spdlog::logger> m_previous;
  bool m_file = false;
  std::size_t m_mark = 0;
};

}  // namespace qzv::test
