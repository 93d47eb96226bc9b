#include "QzvStatus.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qzv::detail {

namespace {
constexpr const char* k_blockRule = "===========================================";  // 43 "="

QzvLogger* processLogger() { return Singleton<QzvLogger>::instance(); }
}  // namespace

std::string badFormatText(const char* prefix, const char* format, const char* what) {
  return fmt::format("{}(invalid log format: {}) {}", prefix, what, format);
}

QzvSt errorReport(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                  std::string&& description) {
  std::string block = fmt::format(
      "{}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}\n", k_blockRule,
      file ? file : "", line, function ? function : "", description);
  processLogger()->log(code == QZV_FATAL ? QZVLOG_CRITICAL : QZVLOG_ERROR, std::move(block));
  return ret;
}

void messageReport(QZVLOG_LEVEL level, std::string&& text) { processLogger()->log(level, std::move(text)); }

void assertReport(const char* condition, const char* file, const char* function, int line,
                  std::string&& description) {
  std::string block = fmt::format(
      "{}\nAssert Condition : {}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}\n",
      k_blockRule, condition ? condition : "", file ? file : "", line, function ? function : "", description);
  QzvLogger* logger = processLogger();
  logger->log(QZVLOG_CRITICAL, std::move(block));
  logger->shutdown();
  std::abort();
}

bool intervalMsgDueAt(std::int64_t nowUs, std::uint32_t loopRateHz, double intervalS) {
  // Lengths in whole microseconds, truncated toward zero. Huge intervals saturate
  // instead of overflowing the conversion.
  const double periodD = 1.0 / loopRateHz * 1000000.0;
  const double windowD = intervalS * 1000000.0;
  constexpr double k_max = 9.2e18;
  const std::int64_t period = static_cast<std::int64_t>(periodD);
  const std::int64_t window =
      windowD >= k_max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(windowD);
  return nowUs % window < period;
}

bool intervalMsgDue(const char* file, const char* function, int line, std::uint32_t loopRateHz, double intervalS) {
  if (!(loopRateHz >= 1) || !(intervalS >= 0.01) || !(intervalS >= 1.0 / loopRateHz)) {
    assertReport("see Description for details", file, function, line,
                 "to use interval logs, we require (1) [loopRateHz] >= 1, (2) [intervalS] >= 0.01, and (3) "
                 "[intervalS] >= 1.0 / [loopRateHz]; if (1) or (2) is violated, _QZV_INFO() or _QZV_WARNING() are "
                 "better options, since either the loop is very slow or you're trying to print too fast; if (3) is "
                 "violated, the logic is problematic, i.e., you're trying to print faster than the loop rate");
  }
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return intervalMsgDueAt(now.time_since_epoch().count(), loopRateHz, intervalS);
}

}  // namespace qzv::detail

QzvSt _QzvErrorHandler(QzvSt code, const char* file, const char* function, int line, QzvSt ret) {
  return qzv::detail::errorReport(code, file, function, line, ret, "(Error description not provided)");
}

void _QzvAssertHandler(const char* condition, const char* file, const char* function, int line) {
  qzv::detail::assertReport(condition, file, function, line, "(Assert description not provided)");
}
