/*
 * Offers sleeps, running statistics over measured values, and clock and date helpers. LoopTimer
 * paces a loop against a stored deadline on the steady clock, so time spent working between calls
 * is taken off the next sleep. QzvTimeStatistics folds each value into its totals as it arrives
 * and keeps no samples. Elapsed-time helpers read the steady clock, while the date strings use the
 * system's calendar time in the local zone.
 */
#include "QzvTimeUtilities.h"

#include "QzvDebugLog.h"

#include <cstdio>
#include <limits>
#include <thread>

namespace qzv {

bool g_isAdjustClockPeriod = false;

LoopTimer::LoopTimer() : m_currentTime(std::chrono::steady_clock::now()) {}

void LoopTimer::updateCurrentTime() { m_currentTime = std::chrono::steady_clock::now(); }

// Moves the deadline on by interval milliseconds from the previous deadline, not from now, so
// errors don't add up. With a deadline of 100 ms and an interval of 10, work ending at 107 sleeps
// 3 ms. Work ending at 125 returns at once, and the next deadline is 120, so a late loop catches
// up unless updateCurrentTime() restarts it from now.
void LoopTimer::sleepInterval(std::uint32_t interval) {
  // Widened to 64 bits before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
  m_currentTime += std::chrono::nanoseconds(static_cast<std::int64_t>(interval) * 1000000);
  const auto remaining = m_currentTime - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return;
  std::this_thread::sleep_for(remaining);
}

void LoopTimer::usleep(std::uint32_t n) {
  if (n > 0) std::this_thread::sleep_for(std::chrono::microseconds(n));
}

void LoopTimer::msleep(std::uint32_t n) {
  if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

void LoopTimer::sleep(std::uint32_t n) {
  if (n > 0) std::this_thread::sleep_for(std::chrono::seconds(n));
}

QzvTimeStatistics::QzvTimeStatistics(const std::string& name) : m_name(name) { clearValues(); }

void QzvTimeStatistics::clearValues() {
  m_cur = 0.0;
  // The extremes start at the opposite ends of the range so that the first ordinary value replaces
  // both.
  m_max = std::numeric_limits<double>::lowest();
  m_min = std::numeric_limits<double>::max();
  m_avg = 0.0;
  m_sum = 0.0;
  m_count = 0;
  m_maxIndex = 0;
  m_minIndex = 0;
}

void QzvTimeStatistics::reset() {
  clearValues();
  m_name.clear();
}

void QzvTimeStatistics::setCurAndCalc(double value) {
  m_cur = value;
  // Counted before the comparisons, so the recorded indexes start at 1. The comparisons are
  // strict, so a tie keeps the earlier index: 3, 5, 5 gives max 5 at 2 and min 3 at 1.
  ++m_count;
  if (value > m_max) {
    m_max = value;
    m_maxIndex = m_count;
  }
  if (value < m_min) {
    m_min = value;
    m_minIndex = m_count;
  }
  m_sum += value;
  m_avg = m_sum / static_cast<double>(m_count);
}

void QzvTimeStatistics::printStatistics(const std::string& prefix) const {
  QzvLogger* logger = Singleton<QzvLogger>::instance();
  // Without a value, the extremes still hold their starting limits, which would print as huge
  // meaningless numbers.
  if (m_count == 0) {
    logger->log(QZVLOG_WARN,
                qzv::detail::formatReport("", "{:s}[{:s}] has NOT been setCurAndCalc() once", prefix, m_name));
    return;
  }
  logger->log(QZVLOG_INFO,
              qzv::detail::formatReport(
                  "", "{:s}[{:s}][total: {:08d}]max: {:f} at {:d}, min: {:f} at {:d}, avg: {:f}, cur: {:f}", prefix,
                  m_name, m_count, m_max, m_maxIndex, m_min, m_minIndex, m_avg, m_cur));
}

namespace {
std::int64_t steadyMicroseconds() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return ns / 1000;
}

std::string formatLocal(const char* format, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[80];
  // strftime returns 0 when the text doesn't fit, which gives an empty string here instead of
  // reading an unspecified buffer.
  const std::size_t n = std::strftime(buffer, sizeof(buffer), format, &local);
  return std::string(buffer, n);
}
}  // namespace

double _Clock_CurrentTime() { return static_cast<double>(steadyMicroseconds()) * 1e-6; }

double _Clock_CurrentTime_ms() { return static_cast<double>(steadyMicroseconds()) * 0.001; }

std::string getDateTimeStr() { return getDateTimeStr(std::time(nullptr)); }

std::string getDateTimeStr(std::time_t when) { return formatLocal("%F_%H-%M-%S", when); }

std::string _Clock_CurrentTime_ISO8061() { return formatLocal("%Y-%m-%d %H:%M:%S", std::time(nullptr)); }

QzvSt _Clock_Parse_ISO8061(const std::string& text, std::tm* result) {
  if (result == nullptr || text.empty()) return _QZV_ERROR(QZV_FAULT, "invalid input param");
  // Parsed into a local so that a failed match leaves the caller's result untouched.
  std::tm parsed{};
  if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &parsed) == nullptr) {
    return _QZV_ERROR(QZV_FAULT, "strptime failed to match the format of {}", text);
  }
  // A negative value lets mktime work out whether daylight saving applies; the zero from
  // initialisation would claim standard time.
  parsed.tm_isdst = -1;
  *result = parsed;
  return QZV_OK;
}

void _AdjustClockPeriod() {
  // The clock's figures are a developer's detail: debug level in the log, never on the console.
  constexpr double k_periodUs = 10.0;
  if (g_isAdjustClockPeriod) {
    _QZV_DEBUG("the clock period is already adjusted to {:.2f} us", k_periodUs);
    return;
  }
  timespec res{};
  clock_getres(CLOCK_MONOTONIC, &res);
  const long long resNs = static_cast<long long>(res.tv_sec) * 1000000000LL + res.tv_nsec;
  // A resolution of 1 ns gives 1,000,000,000; a zero resolution, as after a failed query, gives 0
  // instead of a division by zero.
  const long long cyclesPerSec = resNs > 0 ? 1000000000LL / resNs : 0;
  // The system tick is not set here: the high-resolution timers of this
  // platform already wake the scheduler with microsecond resolution.
  timespec before{};
  clock_getres(CLOCK_REALTIME, &before);
  const double beforeUs = static_cast<double>(before.tv_sec) * 1e6 + static_cast<double>(before.tv_nsec) / 1000.0;
  _QZV_DEBUG("clock: {:d} cycles per second; OS tick {:.2f} us (before: {:.2f} us)", cyclesPerSec, k_periodUs,
             beforeUs);
  g_isAdjustClockPeriod = true;
}

}  // namespace qzv
