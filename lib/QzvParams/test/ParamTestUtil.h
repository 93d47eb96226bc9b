#pragma once
// Helpers of the parameter-model tests: capture of the reports (the process
// logger is not initialised in tests, so its output goes through spdlog's
// default logger, which the capture replaces for its lifetime) and short-hands
// to build parameters from text.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "ParamData.h"
#include "ParamFactory.h"

namespace qzv::test {

class LogCapture {
public:
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(m_out);
    sink->set_pattern("[%l] %v");
    auto logger = std::make_shared<spdlog::logger>("params-test-capture", sink);
    logger->set_level(spdlog::level::trace);
    m_previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_out.str(); }
  bool has(const std::string& s) const { return text().find(s) != std::string::npos; }
  bool empty() const { return text().empty(); }
  void clear() { m_out.str(""); }

private:
  std::ostringstream m_out;
  std::shared_ptr<spdlog::logger> m_previous;
};

inline std::unique_ptr<ParamBase> makeParam(ParamType type, const std::string& name = "p") {
  std::unique_ptr<ParamBase> p(ParamFactory::getInstance().createParam(type));
  if (p) p->m_name = name;
  return p;
}

// A parameter of the kind loaded from text (null when the text is refused).
inline std::unique_ptr<ParamBase> fromText(ParamType type, const std::string& text, const std::string& name = "p") {
  auto p = makeParam(type, name);
  std::stringstream ss(text);
  if (!p || p->loadStreamData(ss) != QZV_OK) return nullptr;
  return p;
}

inline std::string toText(const ParamBase& p) {
  std::stringstream ss;
  if (p.getStreamData(&ss) != QZV_OK) return "<fault>";
  return ss.str();
}

template <typename T>
std::unique_ptr<ParamBase> withValue(ParamType type, const T& value, const std::string& name = "p") {
  auto p = makeParam(type, name);
  EXPECT_EQ(p->setData(static_cast<const void*>(&value)), QZV_OK) << "setting a value of " << name;
  return p;
}

template <typename T>
T valueOf(const ParamBase& p) {
  T v{};
  EXPECT_EQ(p.getData(&v), QZV_OK) << "reading the value of " << p.m_name;
  return v;
}

}  // namespace qzv::test
