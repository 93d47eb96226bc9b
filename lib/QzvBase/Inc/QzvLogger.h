#pragma once
// Process logger facade: an asynchronous logger with console, log-channel
// (nanomsg publisher) and rotating file outputs. Log calls from any thread only
// enqueue a finished text; one worker thread writes it out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QzvSingleton.h"

// Log levels (same numbers as the underlying logger's levels).
enum QZVLOG_LEVEL : int {
  QZVLOG_TRACE = 0,
  QZVLOG_DEBUG = 1,
  QZVLOG_INFO = 2,
  QZVLOG_WARN = 3,
  QZVLOG_ERROR = 4,
  QZVLOG_CRITICAL = 5,
  QZVLOG_OFF = 6,
};

// Sink index of _QzvLogSetLevel.
enum QZVLOG_TYPE : int {
  QZVLOG_CONSOLE = 0,
  QZVLOG_NNG = 1,
  QZVLOG_FILE = 2,
};

namespace qzv {

class QzvLoggerCoreIntf {
public:
  virtual ~QzvLoggerCoreIntf() = default;
  virtual bool init(const std::string& name, const std::string& nngAddr, std::size_t maxSize,
                    std::size_t maxFiles, std::size_t queueSize) = 0;
  virtual void log(QZVLOG_LEVEL level, std::string&& text) = 0;
  virtual void shutdown() = 0;
};

class QzvLogger {
public:
  QzvLogger();
  ~QzvLogger();
  QzvLogger(const QzvLogger&) = delete;
  QzvLogger& operator=(const QzvLogger&) = delete;

  // False when already initialised or when the outputs cannot be created.
  bool init(const std::string& name, const std::string& nngAddr, std::size_t maxSize,
            std::size_t maxFiles, std::size_t queueSize);
  // Logs one finished text. Before initialisation it goes to the default console logger.
  void log(QZVLOG_LEVEL level, std::string&& text);
  // Threshold of one sink (0 console, 1 channel, 2 file); only once initialised.
  void setLevel(unsigned sink, QZVLOG_LEVEL level);
  // Flushes and ends the logging machinery (used right before an abort, and at exit
  // before the static objects are destroyed). Later messages go straight to the
  // standard error stream.
  void shutdown();
  // Cyclic-path messages dropped on a full queue.
  std::uint64_t droppedCount() const;

  bool isInitialized() const { return m_initialized; }

private:
  bool m_initialized = false;
  std::atomic<bool> m_shutDown{false};
  std::unique_ptr<QzvLoggerCoreIntf> m_core;
};

}  // namespace qzv

// Initialises the process logger (queue of 65536 messages). An empty name means
// no log file, an empty nngAddr no log channel. True at once when already initialised.
// The logger is shut down (its queue written out) at exit, before the static objects
// built before it are destroyed.
bool _QzvLogInit(const std::string& name, const std::string& nngAddr, unsigned maxSize, unsigned maxFiles);
// Threshold of one sink; does nothing while the logger is not initialised.
void _QzvLogSetLevel(QZVLOG_TYPE sink, QZVLOG_LEVEL level);
// Logs the version banner of the build.
void _QZV_VERSION_INFO();
// Messages of the cyclic path (see qzv::CyclicReportScope) dropped because the report
// queue or the process logger's queue was full.
std::uint64_t _QzvLogDroppedCount();
