#include "QzvStatus.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

namespace qzv {

namespace {
thread_local bool t_cyclicPath = false;
}  // namespace

CyclicReportScope::CyclicReportScope() : m_previous(t_cyclicPath) { t_cyclicPath = true; }
CyclicReportScope::~CyclicReportScope() { t_cyclicPath = m_previous; }

bool inCyclicPath() { return t_cyclicPath; }

}  // namespace qzv

namespace qzv::detail {

namespace {

// Report sites seen on the cyclic path: a fixed open-addressing table, so that
// the decision neither allocates nor locks. Sites beyond its size share one slot.
struct SiteSlot {
  std::atomic<std::uintptr_t> key{0};  // site address and line, 0 while free
  std::atomic<std::int64_t> lastNs{std::numeric_limits<std::int64_t>::min()};
  std::atomic<std::uint32_t> held{0};
};
constexpr std::size_t k_siteSlots = 1024;
constexpr std::size_t k_siteProbes = 16;
std::array<SiteSlot, k_siteSlots + 1> g_sites;  // the last one is the shared overflow slot

SiteSlot& slotOf(const void* site, int line) {
  // User-space addresses fit in 48 bits; the line goes above them.
  std::uintptr_t key = reinterpret_cast<std::uintptr_t>(site) ^ (static_cast<std::uintptr_t>(line) << 48);
  if (key == 0) key = 1;
  const std::size_t h = std::hash<std::uintptr_t>{}(key) * 0x9e3779b97f4a7c15ull >> 32;
  for (std::size_t i = 0; i < k_siteProbes; ++i) {
    SiteSlot& s = g_sites[(h + i) % k_siteSlots];
    std::uintptr_t cur = s.key.load(std::memory_order_acquire);
    if (cur == 0 && s.key.compare_exchange_strong(cur, key, std::memory_order_acq_rel)) return s;
    if (cur == key) return s;
  }
  return g_sites[k_siteSlots];
}

}  // namespace

}  // namespace qzv::detail

void qzv::resetCyclicReports() {
  for (auto& s : detail::g_sites) {
    s.key.store(0, std::memory_order_relaxed);
    s.lastNs.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
    s.held.store(0, std::memory_order_relaxed);
  }
}

namespace qzv::detail {

bool cyclicReportDue(const void* site, int line, std::uint32_t* heldBack) {
  *heldBack = 0;
  if (!t_cyclicPath) return true;
  SiteSlot& s = slotOf(site, line);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  const auto interval = static_cast<std::int64_t>(k_cyclicReportIntervalS * 1e9);
  std::int64_t last = s.lastNs.load(std::memory_order_relaxed);
  if (last != std::numeric_limits<std::int64_t>::min() && now - last < interval) {
    s.held.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!s.lastNs.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    s.held.fetch_add(1, std::memory_order_relaxed);  // another thread reports this site now
    return false;
  }
  *heldBack = s.held.exchange(0, std::memory_order_relaxed);
  return true;
}

std::string withHeldBack(std::string&& text, std::uint32_t heldBack) {
  if (heldBack == 0) return std::move(text);
  text += fmt::format(" ({} like reports held back)", heldBack);
  return std::move(text);
}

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
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(file, line, &held)) return ret;
  return qzv::detail::errorReport(code, file, function, line, ret,
                                  qzv::detail::withHeldBack("(Error description not provided)", held));
}

void _QzvAssertHandler(const char* condition, const char* file, const char* function, int line) {
  qzv::detail::assertReport(condition, file, function, line, "(Assert description not provided)");
}
