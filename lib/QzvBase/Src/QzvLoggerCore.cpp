/*
 * Builds one set of spdlog sinks (the console, plus an nng channel and a rotating file when an
 * address or a name is given) and puts two asynchronous loggers in front of it, both feeding the
 * one-worker pool of spdlog's registry. Messages take the blocking logger unless inCyclicPath()
 * holds; there a nearly full queue leads to a counted drop instead of a wait. init has to succeed
 * before log has any effect, and shutdown ends the pool, which leaves both loggers without a
 * worker.
 */
#include "QzvLoggerCore.h"

#include <cerrno>
#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "QzvLogSink.h"
#include "QzvStatus.h"

namespace qzv {

// The level itself is the index, so the rows must stay in the order of the enum values; log relies
// on the facade having checked the range.
const std::pair<QZVLOG_LEVEL, spdlog::level::level_enum> k_qzvLogLeverMapping[7] = {
    {QZVLOG_TRACE, spdlog::level::trace}, {QZVLOG_DEBUG, spdlog::level::debug},
    {QZVLOG_INFO, spdlog::level::info},   {QZVLOG_WARN, spdlog::level::warn},
    {QZVLOG_ERROR, spdlog::level::err},   {QZVLOG_CRITICAL, spdlog::level::critical},
    {QZVLOG_OFF, spdlog::level::off},
};

std::string qzvLogFileName(const std::string& name, const std::tm& t) {
  // std::tm counts years from 1900 and months from 0, so tm_mon 0 is printed as 01.
  return fmt::format("{}/{}_{:04d}-{:02d}-{:02d}_{:02d}-{:02d}-{:02d}{}", k_defaultLogFolder, name,
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                     k_defaultLogExtension);
}

bool QzvLoggerCore::init(const std::string& name, const std::string& nngAddr, std::size_t maxSize,
                         std::size_t maxFiles, std::size_t queueSize) {
  // A failed earlier attempt may have left sinks behind (an endpoint still bound).
  releaseSinks();

  auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
  console->set_color(spdlog::level::err, k_consoleErrorColor);
  m_consoleSink = console;
  m_sinks.push_back(m_consoleSink);

  if (!nngAddr.empty()) {
    try {
      // The null mutex is enough because the pool's single worker does the writing; a second
      // worker would need a real lock here.
      m_nngSink = std::make_shared<QzvNngSink<spdlog::details::null_mutex>>(nngAddr);
    } catch (const std::exception&) {
      // Saved first because the print and the release below may overwrite errno.
      const int err = errno;  // the caller tells a taken endpoint by it
      std::fprintf(stderr, "[ERROR]%s(%d): %s\n", __FILE__, __LINE__, "failed to create QzvNngSinkSt");
      releaseSinks();
      errno = err;
      return false;
    }
    m_sinks.push_back(m_nngSink);
  }

  if (!name.empty()) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    try {
      m_fileSink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(qzvLogFileName(name, local), maxSize,
                                                                          maxFiles, false);
    } catch (const std::exception&) {
      std::fprintf(stderr, "[ERROR]%s(%d): %s\n", __FILE__, __LINE__, "failed to create QzvFileSinkSt");
      // The channel made before is closed again: a failed start leaves its address free.
      releaseSinks();
      return false;
    }
    m_fileSink->set_level(spdlog::level::trace);
    m_sinks.push_back(m_fileSink);
  }

  // The pool must exist before the loggers, which are handed it when they are built. A single
  // worker also writes the messages in the order of the queue.
  spdlog::init_thread_pool(queueSize, 1);
  m_logger = std::make_shared<spdlog::async_logger>(k_defaultLoggerName, m_sinks.begin(), m_sinks.end(),
                                                    spdlog::thread_pool(), spdlog::async_overflow_policy::block);
  m_logger->set_pattern(k_logPattern, spdlog::pattern_time_type::local);
  m_logger->flush_on(spdlog::level::info);
  m_pool = spdlog::thread_pool();
  m_queueSize = queueSize;
  m_cyclicLogger = std::make_shared<spdlog::async_logger>(k_defaultLoggerName, m_sinks.begin(), m_sinks.end(), m_pool,
                                                          spdlog::async_overflow_policy::overrun_oldest);
  m_cyclicLogger->set_pattern(k_logPattern, spdlog::pattern_time_type::local);
  m_cyclicLogger->flush_on(spdlog::level::info);
  return true;
}

// The loggers and m_sinks share ownership of the sinks, so a socket or file is closed only when
// these references and the named member are all gone.
void QzvLoggerCore::releaseSinks() {
  m_cyclicLogger.reset();
  m_logger.reset();
  m_sinks.clear();
  m_fileSink.reset();
  m_nngSink.reset();
  m_consoleSink.reset();
}

void QzvLoggerCore::log(QZVLOG_LEVEL level, std::string&& text) {
  if (!m_logger) return;
  const auto lvl = k_qzvLogLeverMapping[level].second;
  if (!m_logger->should_log(lvl)) return;
  if (!inCyclicPath() || !m_cyclicLogger) {
    m_logger->log(lvl, spdlog::string_view_t(text.data(), text.size()));
    return;
  }
  // The cyclic path never waits: with the queue full the message is dropped and counted
  // (a flush posted with it needs a place too, hence the margin of two).
  const auto pool = m_pool.lock();
  // With m_queueSize 8 a message passes at 6 queued entries (6 + 2 = 8) and is dropped at 7. A
  // pool that has already ended counts as a drop too.
  if (!pool || pool->queue_size() + 2 > m_queueSize) {
    m_droppedCyclic.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t dropped = m_droppedCyclic.load(std::memory_order_relaxed);
  const std::uint64_t reported = m_droppedReported.load(std::memory_order_relaxed);
  // With 5 dropped and 2 reported so far, the warning speaks of 3, and the next one counts from 5.
  if (dropped != reported) {
    m_droppedReported.store(dropped, std::memory_order_relaxed);
    m_cyclicLogger->log(spdlog::level::warn, "{} log messages of the cyclic path were dropped (log queue full)",
                        dropped - reported);
  }
  m_cyclicLogger->log(lvl, spdlog::string_view_t(text.data(), text.size()));
}

void QzvLoggerCore::shutdown() {
  if (m_cyclicLogger) m_cyclicLogger->flush();
  if (m_logger) m_logger->flush();
  // Comes last: the registry gives up its pool here, whose destructor lets the worker finish the
  // queued entries, the flushes above included, and joins it.
  spdlog::shutdown();
}

void QzvLoggerCore::setLevel(unsigned sink, spdlog::level::level_enum level) {
  const spdlog::sink_ptr* target = nullptr;
  switch (sink) {
    case QZVLOG_CONSOLE: target = &m_consoleSink; break;
    case QZVLOG_NNG: target = &m_nngSink; break;
    case QZVLOG_FILE: target = &m_fileSink; break;
    default: break;
  }
  // An unknown index leaves target null; a known one can point to an empty sink when init got no
  // address or no name.
  if (target == nullptr || !*target) {
    std::fprintf(stderr, "[ERROR]%s(%d): The sink with index %d is not created.\n", __FILE__, __LINE__,
                 static_cast<int>(sink));
    return;
  }
  (*target)->set_level(level);
}

}  // namespace qzv
