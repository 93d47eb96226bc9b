#pragma once
// Status of every operation and the family of reporting functions.
//
//   return _QZV_ERROR(QZV_FAULT, "joint {} out of range", j);   // error block, returns the status
//   _QZV_WARNING("gripper {} not ready", name);
//   _QZV_ASSERT(ptr != nullptr, "no arm command");                // logs, shuts the logger down, aborts
//
// Formats use fmt syntax. A format that does not fit its arguments never
// escapes as an exception: the report still goes out, naming the fault and
// carrying the raw format text, and the error forms still return their status.
//
// On the cyclic (1 ms) path, opened by a qzv::CyclicReportScope on the control
// thread, the error, warning and info reports are rate-limited per reporting
// site: the first goes out at once, then at most one per k_cyclicReportIntervalS,
// the next one saying how many were held back. A held-back report is neither
// formatted nor allocated. One that goes out is formatted into a fixed buffer on
// the calling thread's stack and copied into a preallocated report queue; a writer
// thread hands it to the logger, so the cyclic path neither allocates nor waits.
// A report that finds that queue full is dropped and counted, and so does the logger
// with a cyclic-path message when its own queue is full. A report made outside the
// cyclic path first passes on the queued ones, so one thread's reports keep their
// order. Assertions are never held back.
//
// The writer thread starts with the first CyclicReportScope, usually on the control
// thread, but it never runs like it: it takes the normal time-sharing policy
// (SCHED_OTHER, priority 0) and every processor the process was started with, so
// writing files never competes with the cycle on its real-time priority or its CPU.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "QzvLogger.h"

// QzvSt is [[nodiscard]]: a status is passed on, checked, or ignored on purpose
// ((void) and a comment saying why).
enum [[nodiscard]] QzvSt : std::int32_t {
  QZV_FATAL = -1,  // failure the receiving operation cannot continue from
  QZV_FAULT = 0,
  QZV_OK = 1,
};

namespace qzv {

// Shortest time between two reports of one site on the cyclic path, seconds.
inline constexpr double k_cyclicReportIntervalS = 1.0;

// Marks the calling thread as running the cyclic path while it lives (nests).
class CyclicReportScope {
public:
  CyclicReportScope();
  ~CyclicReportScope();
  CyclicReportScope(const CyclicReportScope&) = delete;
  CyclicReportScope& operator=(const CyclicReportScope&) = delete;

private:
  bool m_previous;
};

// True on a thread inside a CyclicReportScope.
bool inCyclicPath();

// Reports of the cyclic path dropped because the report queue was full.
std::uint64_t cyclicReportsDropped();

// Hands every queued report of the cyclic path to the logger now (off the cyclic path).
void drainCyclicReports();

// Kernel thread id of the writer thread of the cyclic path's reports; 0 until it has
// started and taken its own scheduling (policy and processors).
std::int32_t cyclicReportWriterTid();

// Forgets the report sites of the cyclic path and their held-back counts, so that
// each site's next report goes out at once (a fresh start, for example between tests).
void resetCyclicReports();

}  // namespace qzv

namespace qzv::detail {

// Outside the cyclic path always true. On it: true when the report of this site
// (file or format text, and line) may go out now; *heldBack then holds how many
// reports of the site were held back since its last one.
bool cyclicReportDue(const void* site, int line, std::uint32_t* heldBack);
// Appends the held-back count to a report text (nothing when it is 0).
std::string withHeldBack(std::string&& text, std::uint32_t heldBack);

template <typename T>
struct IsAtomic : std::false_type {};
template <typename T>
struct IsAtomic<std::atomic<T>> : std::true_type {};

// Enumerations print as their number, atomics as their current value.
template <typename T>
decltype(auto) reportArg(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return static_cast<std::underlying_type_t<T>>(v);
  } else if constexpr (IsAtomic<T>::value) {
    return v.load();
  } else {
    return (v);
  }
}

// Text of a report whose format did not fit its arguments.
std::string badFormatText(const char* prefix, const char* format, const char* what);

// prefix + format applied to args; a null format gives the prefix alone.
template <typename... Args>
std::string formatReport(const char* prefix, const char* format, const Args&... args) {
  std::string out(prefix);
  if (format == nullptr) return out;
  try {
    fmt::vformat_to(std::back_inserter(out), fmt::string_view(format),
                    fmt::make_format_args(reportArg(args)...));
  } catch (const fmt::format_error& e) {
    return badFormatText(prefix, format, e.what());
  }
  return out;
}

// Longest report text of the cyclic path, characters; longer texts are cut.
inline constexpr std::size_t k_cyclicReportChars = 1024;

// prefix + format applied to args, written into out (cap characters at most, cut
// there); the number of characters written. Allocates nothing for the usual arguments.
template <typename... Args>
std::size_t formatReportInto(char* out, std::size_t cap, const char* prefix, const char* format,
                             const Args&... args) {
  const std::size_t n = std::min(fmt::format_to_n(out, cap, "{}", prefix).size, cap);
  if (format == nullptr) return n;
  try {
    return n + std::min(fmt::vformat_to_n(out + n, cap - n, fmt::string_view(format),
                                          fmt::make_format_args(reportArg(args)...))
                            .size,
                        cap - n);
  } catch (const fmt::format_error& e) {
    return std::min(fmt::format_to_n(out, cap, "{}(invalid log format: {}) {}", prefix, e.what(), format).size, cap);
  }
}

// Queue an error block / message of the cyclic path, its description already formatted.
QzvSt postCyclicError(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                      const char* description, std::size_t size, std::uint32_t heldBack);
void postCyclicMessage(QZVLOG_LEVEL level, const char* text, std::size_t size, std::uint32_t heldBack);

template <typename... Args>
QzvSt cyclicError(QzvSt code, const char* file, const char* function, int line, QzvSt ret, std::uint32_t heldBack,
                  const char* prefix, const char* format, const Args&... args) {
  char text[k_cyclicReportChars];
  const std::size_t n = formatReportInto(text, sizeof text, prefix, format, args...);
  return postCyclicError(code, file, function, line, ret, text, n, heldBack);
}

template <typename... Args>
void cyclicMessage(QZVLOG_LEVEL level, std::uint32_t heldBack, const char* prefix, const char* format,
                   const Args&... args) {
  char text[k_cyclicReportChars];
  const std::size_t n = formatReportInto(text, sizeof text, prefix, format, args...);
  postCyclicMessage(level, text, n, heldBack);
}

QzvSt errorReport(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                  std::string&& description);
void messageReport(QZVLOG_LEVEL level, std::string&& text);
[[noreturn]] void assertReport(const char* condition, const char* file, const char* function, int line,
                               std::string&& description);

// Rate limiting of messages from timed loops. Aborts through the assertion
// report when the loop rate or interval cannot be used; otherwise true when
// the current wall-clock reading falls in the first loop period of a window.
bool intervalMsgDue(const char* file, const char* function, int line, std::uint32_t loopRateHz,
                    double intervalS);
// The window test alone, for a given wall-clock reading in microseconds since the epoch.
bool intervalMsgDueAt(std::int64_t nowUs, std::uint32_t loopRateHz, double intervalS);

}  // namespace qzv::detail

// Error report without a description.
QzvSt _QzvErrorHandler(QzvSt code, const char* file, const char* function, int line, QzvSt ret);

// Error report: logs the error block (critical level when code is -1, else
// error level) and returns ret.
template <typename... Args>
QzvSt _QzvErrorHandler(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                       const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(file, line, &held)) return ret;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicError(code, file, function, line, ret, held, "", format, args...);
  return qzv::detail::errorReport(code, file, function, line, ret,
                                  qzv::detail::withHeldBack(qzv::detail::formatReport("", format, args...), held));
}

// Operator error report: "[UI]" in front of the description.
template <typename... Args>
QzvSt _QzvErrorDisplay(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                       const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(file, line, &held)) return ret;
  if (qzv::inCyclicPath()) {
    return qzv::detail::cyclicError(code, file, function, line, ret, held, "[UI]", format, args...);
  }
  return qzv::detail::errorReport(code, file, function, line, ret,
                                  qzv::detail::withHeldBack(qzv::detail::formatReport("[UI]", format, args...), held));
}

template <typename... Args>
void _QzvWarnHandler(const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(format, 0, &held)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(QZVLOG_WARN, held, "", format, args...);
  qzv::detail::messageReport(QZVLOG_WARN, qzv::detail::withHeldBack(qzv::detail::formatReport("", format, args...), held));
}

template <typename... Args>
void _QzvWarnDisplay(const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(format, 0, &held)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(QZVLOG_WARN, held, "[UI]", format, args...);
  qzv::detail::messageReport(QZVLOG_WARN, qzv::detail::withHeldBack(qzv::detail::formatReport("[UI]", format, args...), held));
}

template <typename... Args>
void _QzvInfoHandler(const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(format, 0, &held)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(QZVLOG_INFO, held, "", format, args...);
  qzv::detail::messageReport(QZVLOG_INFO, qzv::detail::withHeldBack(qzv::detail::formatReport("", format, args...), held));
}

template <typename... Args>
void _QzvInfoDisplay(const char* format, const Args&... args) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(format, 0, &held)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(QZVLOG_INFO, held, "[UI]", format, args...);
  qzv::detail::messageReport(QZVLOG_INFO, qzv::detail::withHeldBack(qzv::detail::formatReport("[UI]", format, args...), held));
}

// Assertion report without a description: logs the assertion block at
// critical level, shuts the logger down and aborts.
[[noreturn]] void _QzvAssertHandler(const char* condition, const char* file, const char* function, int line);

template <typename... Args>
[[noreturn]] void _QzvAssertHandler(const char* condition, const char* file, const char* function, int line,
                                    const char* format, const Args&... args) {
  qzv::detail::assertReport(condition, file, function, line,
                            qzv::detail::formatReport("", format, args...));
}

// Lets the message out in about one loop iteration per interval, decided from
// the wall clock alone; nothing is formatted or allocated in the others.
template <typename... Args>
void _QzvIntervalMsgHandlerForTimedLoops(const char* file, const char* function, int line, bool isInfo,
                                         const std::uint32_t& loopRateHz, const double& intervalS,
                                         const char* format, const Args&... args) {
  if (!qzv::detail::intervalMsgDue(file, function, line, loopRateHz, intervalS)) return;
  if (qzv::inCyclicPath()) return qzv::detail::cyclicMessage(isInfo ? QZVLOG_INFO : QZVLOG_WARN, 0, "", format, args...);
  qzv::detail::messageReport(isInfo ? QZVLOG_INFO : QZVLOG_WARN,
                             qzv::detail::formatReport("", format, args...));
}

namespace qzv::detail {
// Evaluates the reported status once for both the level choice and the result.
template <typename... Args>
QzvSt errorAt(QzvSt st, const char* file, const char* function, int line, const Args&... args) {
  return _QzvErrorHandler(st, file, function, line, st, args...);
}
template <typename... Args>
QzvSt errorUiAt(QzvSt st, const char* file, const char* function, int line, const char* format,
                const Args&... args) {
  return _QzvErrorDisplay(st, file, function, line, st, format, args...);
}
}  // namespace qzv::detail

// Shorthands that fill in the reporting site's file, function and line.
namespace qzv::detail {
// What the error report shorthands yield: the status they were given. A report
// written as a plain statement ("report and carry on") drops no operation's
// result, so this carrier is not [[nodiscard]]; it converts to QzvSt wherever a
// status is returned, stored or compared.
struct ReportedSt {
  QzvSt st;
  constexpr operator QzvSt() const { return st; }  // NOLINT(google-explicit-constructor)
};
}  // namespace qzv::detail
#define _QZV_ERROR(st, ...) \
  qzv::detail::ReportedSt{qzv::detail::errorAt((st), __FILE__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)}
#define _QZV_ERROR_UI(st, ...) \
  qzv::detail::ReportedSt{qzv::detail::errorUiAt((st), __FILE__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)}
#define _QZV_WARNING(...) _QzvWarnHandler(__VA_ARGS__)
#define _QZV_WARNING_UI(...) _QzvWarnDisplay(__VA_ARGS__)
#define _QZV_INFO(...) _QzvInfoHandler(__VA_ARGS__)
#define _QZV_INFO_UI(...) _QzvInfoDisplay(__VA_ARGS__)
#define _QZV_ASSERT(cond, ...)                                                               \
  do {                                                                                       \
    if (!(cond)) _QzvAssertHandler(#cond, __FILE__, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
#define _QZV_INTERVAL_INFO(loopRateHz, intervalS, ...)                                              \
  _QzvIntervalMsgHandlerForTimedLoops(__FILE__, __func__, __LINE__, true, (loopRateHz), (intervalS), \
                                      __VA_ARGS__)
#define _QZV_INTERVAL_WARNING(loopRateHz, intervalS, ...)                                            \
  _QzvIntervalMsgHandlerForTimedLoops(__FILE__, __func__, __LINE__, false, (loopRateHz), (intervalS), \
                                      __VA_ARGS__)
