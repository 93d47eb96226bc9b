#pragma once
// The spdlog-based core behind the QzvLogger facade.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/async_logger.h>
#include <spdlog/common.h>

#include "QzvLogger.h"

namespace qzv {

inline constexpr const char* k_defaultLoggerName = "QzvLogger";
inline constexpr const char* k_defaultLogFolder = "log";
inline constexpr const char* k_defaultLogExtension = ".log";
inline constexpr const char* k_logPattern = "[%Y-%m-%d %H:%M:%S.%f][%^%l%$] %v";
inline constexpr const char* k_consoleErrorColor = "\033[1;38;5;196m";

// QZVLOG_LEVEL -> spdlog level, indexed by the level.
extern const std::pair<QZVLOG_LEVEL, spdlog::level::level_enum> k_qzvLogLeverMapping[7];

// "log/<name>_YYYY-MM-DD_hh-mm-ss.log" for the given local time.
std::string qzvLogFileName(const std::string& name, const std::tm& localTime);

class QzvLoggerCore : public QzvLoggerCoreIntf {
public:
  QzvLoggerCore() = default;
  ~QzvLoggerCore() override = default;

  bool init(const std::string& name, const std::string& nngAddr, std::size_t maxSize, std::size_t maxFiles,
            std::size_t queueSize) override;
  void log(QZVLOG_LEVEL level, std::string&& text) override;
  void shutdown() override;
  void setLevel(unsigned sink, spdlog::level::level_enum level);
  // Messages of the cyclic path dropped because the queue was full, since initialisation.
  std::uint64_t droppedCyclic() const { return m_droppedCyclic.load(std::memory_order_relaxed); }

private:
  // Drops the loggers and sinks: the channel's socket is closed, its address free again.
  void releaseSinks();

  std::vector<spdlog::sink_ptr> m_sinks;
  std::shared_ptr<spdlog::async_logger> m_logger;
  // Same sinks and queue, but it never waits: a message of the cyclic path that
  // finds the queue full is dropped and counted (the count is logged with the next
  // message that gets through).
  std::shared_ptr<spdlog::async_logger> m_cyclicLogger;
  std::weak_ptr<spdlog::details::thread_pool> m_pool;  // weak: spdlog::shutdown must be able to end it
  std::size_t m_queueSize = 0;
  std::atomic<std::uint64_t> m_droppedCyclic{0};
  std::atomic<std::uint64_t> m_droppedReported{0};
  spdlog::sink_ptr m_consoleSink;
  spdlog::sink_ptr m_nngSink;
  spdlog::sink_ptr m_fileSink;
};

}  // namespace qzv
