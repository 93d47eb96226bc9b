#pragma once
// Stopwatch and scoped timer. Both measure on the monotonic clock, so a step of
// the calendar time never shows up as a measured period.
#include <cstdint>
#include <ctime>
#include <string>

namespace qzv {

class QzvTimer {
public:
  QzvTimer();
  virtual ~QzvTimer() = default;

  void start();
  // Period since the last start (start is not reset); counts and accumulates it.
  void stop();
  // Clears the count and the total; the last period and the time stamps stay.
  void reset();
  // Period in milliseconds from a (earlier) to b (later).
  double getTimeDiff(const timespec& a, const timespec& b) const;

  std::int32_t m_count;
  double m_totalTime;  // ms
  timespec m_startTime;
  timespec m_stopTime;
  double m_lastTime;  // ms
};

// Logs, when destroyed, how long it lived.
class QzvTimerOneShot {
public:
  explicit QzvTimerOneShot(std::string name);
  ~QzvTimerOneShot();
  QzvTimerOneShot(const QzvTimerOneShot&) = delete;
  QzvTimerOneShot& operator=(const QzvTimerOneShot&) = delete;

  double getTimeDiff(const timespec& a, const timespec& b) const;

private:
  timespec m_startTime;
  timespec m_stopTime;
  std::string m_name;
};

}  // namespace qzv
