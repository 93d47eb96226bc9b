#pragma once
// Helpers of the parameter-model tests: the pattern the reports are captured
// with (testsupport's LogCapture; the process logger is not initialised in
// these tests) and short-hands to build parameters from text.
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ParamData.h"
#include "ParamFactory.h"
#include "StartupLogCapture.h"

namespace qzv::test {

// Reports are captured with their level ("[error] ..."): LogCapture log(k_logPattern).
inline constexpr const char* k_logPattern = "[%l] %v";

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

// The short names the parameter tests use.
namespace qzv {
using test::fromText;
using test::k_logPattern;
using test::LogCapture;
using test::makeParam;
using test::toText;
using test::valueOf;
using test::withValue;
}  // namespace qzv
