#pragma once
// Loop pacing, running statistics, clock readers and date texts.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "QzvStatus.h"

namespace qzv {

// Pacer of fixed-rate loops on the steady clock. Deadlines advance from the
// previous deadline, so the rate holds without drift; after an overrun the
// following steps run back to back until the deadlines catch up.
class LoopTimer {
public:
  LoopTimer();
  virtual ~LoopTimer() = default;

  void updateCurrentTime();
  // Advances the deadline by `interval` ms and sleeps until it (not at all when it has passed).
  void sleepInterval(std::uint32_t interval);

  static void usleep(std::uint32_t n);
  static void msleep(std::uint32_t n);
  static void sleep(std::uint32_t n);

  std::chrono::steady_clock::time_point m_currentTime;
};

// Running statistics of a value with a one-line report.
class QzvTimeStatistics {
public:
  explicit QzvTimeStatistics(const std::string& name);
  virtual ~QzvTimeStatistics() = default;

  // Every statistic back to its initial value; the name is emptied.
  void reset();
  void setCurAndCalc(double value);
  void printStatistics(const std::string& prefix) const;

  std::string m_name;
  double m_cur;
  double m_max;
  double m_min;
  double m_avg;
  double m_sum;
  std::uint64_t m_count;
  std::uint64_t m_maxIndex;
  std::uint64_t m_minIndex;

private:
  void clearValues();
};

// Monotonic time in seconds / milliseconds, microsecond resolution.
double _Clock_CurrentTime();
double _Clock_CurrentTime_ms();
// Local date and time "YYYY-MM-DD_hh-mm-ss" for file names, of now or of `when`
// (it reads the time zone: not for the control cycle).
std::string getDateTimeStr();
std::string getDateTimeStr(std::time_t when);
// Local date and time "YYYY-MM-DD hh:mm:ss".
std::string _Clock_CurrentTime_ISO8061();
// Parses "YYYY-MM-DD hh:mm:ss" (characters after the seconds are ignored).
QzvSt _Clock_Parse_ISO8061(const std::string& text, std::tm* result);

// Set once the clock period has been adjusted for this process.
extern bool g_isAdjustClockPeriod;
// Adjusts the system clock period for the scheduler once per process. On this
// platform the timer resolution is fine already and no system setting is changed.
void _AdjustClockPeriod();

}  // namespace qzv
