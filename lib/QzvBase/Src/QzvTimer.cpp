/*
 * Measures elapsed milliseconds on the monotonic clock, which changes to the calendar time don't
 * set back. QzvTimer sums repeated start() and stop() pairs, while QzvTimerOneShot starts on
 * construction and logs its lifetime when destroyed.
 */
#include "QzvTimer.h"

#include <utility>

#include "QzvStatus.h"

namespace qzv {

namespace {
inline void readClock(timespec* t) { clock_gettime(CLOCK_MONOTONIC, t); }

inline double diffMs(const timespec& a, const timespec& b) {
  // The nanosecond part may be negative and is balanced by the seconds: from 1.9 s to 2.1 s is
  // 1000 - 800 = 200 ms.
  return static_cast<double>(b.tv_sec - a.tv_sec) * 1000.0 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
}
}  // namespace

QzvTimer::QzvTimer() : m_count(0), m_totalTime(0.0), m_startTime{}, m_stopTime{}, m_lastTime(0.0) {}

void QzvTimer::start() { readClock(&m_startTime); }

void QzvTimer::stop() {
  readClock(&m_stopTime);
  ++m_count;
  m_lastTime = getTimeDiff(m_startTime, m_stopTime);
  m_totalTime += m_lastTime;
}

// Clears the count and the total; m_lastTime keeps the latest measurement.
void QzvTimer::reset() {
  m_count = 0;
  m_totalTime = 0.0;
}

double QzvTimer::getTimeDiff(const timespec& a, const timespec& b) const { return diffMs(a, b); }

QzvTimerOneShot::QzvTimerOneShot(std::string name) : m_startTime{}, m_stopTime{}, m_name(std::move(name)) {
  readClock(&m_startTime);
}

QzvTimerOneShot::~QzvTimerOneShot() {
  readClock(&m_stopTime);
  Singleton<QzvLogger>::instance()->log(
      QZVLOG_INFO, qzv::detail::formatReport("", "Timer [{:s}] measured time period = {:f} [ms]", m_name,
                                             getTimeDiff(m_startTime, m_stopTime)));
}

double QzvTimerOneShot::getTimeDiff(const timespec& a, const timespec& b) const { return diffMs(a, b); }

}  // namespace qzv
