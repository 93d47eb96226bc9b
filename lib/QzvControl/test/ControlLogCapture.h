#pragma once
// Captures reported messages for the controller tests. Before the process
// logger is initialised the reports go to spdlog's default logger, captured by
// testsupport's LogCapture; once another test of the binary has initialised the
// process logger, the log file is read from the point where the capture began.
#include <optional>
#include <string>

#include "CtrlTestArm.h"
#include "QzvLogger.h"
#include "QzvSingleton.h"
#include "StartupLogCapture.h"

namespace qzv::test {

class ControlLogCapture {
public:
  ControlLogCapture() {
    if (qzv::Singleton<qzv::QzvLogger>::instance()->isInitialized()) {
      m_mark = ctrltest::logMark();
    } else {
      m_capture.emplace("%l|%v");
    }
  }
  ControlLogCapture(const ControlLogCapture&) = delete;
  ControlLogCapture& operator=(const ControlLogCapture&) = delete;

  std::string text() const {
    if (m_capture) return m_capture->text();
    const std::string all = ctrltest::logText();
    return all.size() > m_mark ? all.substr(m_mark) : std::string();
  }
  bool contains(const std::string& part) const {
    if (m_capture) return m_capture->contains(part);
    return ctrltest::logHas(part, m_mark);
  }

private:
  std::optional<LogCapture> m_capture;
  std::size_t m_mark = 0;
};

}  // namespace qzv::test
