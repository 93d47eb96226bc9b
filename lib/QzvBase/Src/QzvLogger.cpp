#include "QzvLogger.h"

#include <cstdio>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "QzvLoggerCore.h"
#include "QzvStatus.h"

namespace qzv {

namespace {
constexpr std::size_t k_logQueueSize = 65536;

bool validLevel(QZVLOG_LEVEL level) {
  return static_cast<int>(level) >= QZVLOG_TRACE && static_cast<int>(level) <= QZVLOG_OFF;
}
}  // namespace

QzvLogger::QzvLogger() : m_core(new QzvLoggerCore) {
  // spdlog's registry (the console logger of the start-up phase) must be built before this
  // logger, so that it is destroyed after it and after every process-wide object built later
  // that still logs while it is destroyed at exit.
  spdlog::default_logger_raw();
}

QzvLogger::~QzvLogger() {
  if (m_initialized) shutdown();
}

bool QzvLogger::init(const std::string& name, const std::string& nngAddr, std::size_t maxSize, std::size_t maxFiles,
                     std::size_t queueSize) {
  if (m_initialized) return false;
  if (!m_core->init(name, nngAddr, maxSize, maxFiles, queueSize)) return false;
  m_initialized = true;
  return true;
}

void QzvLogger::log(QZVLOG_LEVEL level, std::string&& text) {
  if (m_shutDown.load(std::memory_order_acquire)) {
    // After the shutdown (at exit): nothing of the logging machinery is left to use.
    if (validLevel(level) && level >= QZVLOG_INFO && level < QZVLOG_OFF) std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  if (!validLevel(level)) {
    std::fprintf(stderr, "[ERROR]%s(%d): invalid log level %d, message: %s\n", __FILE__, __LINE__,
                 static_cast<int>(level), text.c_str());
    return;
  }
  if (m_initialized) {
    m_core->log(level, std::move(text));
    return;
  }
  // Start-up phase: spdlog's default console logger.
  if (auto* fallback = spdlog::default_logger_raw()) {
    fallback->log(k_qzvLogLeverMapping[level].second, spdlog::string_view_t(text.data(), text.size()));
  }
}

void QzvLogger::setLevel(unsigned sink, QZVLOG_LEVEL level) {
  if (!m_initialized) return;
  if (!validLevel(level)) {
    std::fprintf(stderr, "[ERROR]%s(%d): invalid log level %d for sink %u\n", __FILE__, __LINE__,
                 static_cast<int>(level), sink);
    return;
  }
  if (auto* core = dynamic_cast<QzvLoggerCore*>(m_core.get())) {
    core->setLevel(sink, k_qzvLogLeverMapping[level].second);
  }
}

void QzvLogger::shutdown() {
  if (m_shutDown.exchange(true)) return;
  if (m_initialized) m_core->shutdown();
}

std::uint64_t QzvLogger::droppedCount() const {
  if (auto* core = dynamic_cast<const QzvLoggerCore*>(m_core.get())) return core->droppedCyclic();
  return 0;
}

}  // namespace qzv

bool _QzvLogInit(const std::string& name, const std::string& nngAddr, unsigned maxSize, unsigned maxFiles) {
  auto* logger = qzv::Singleton<qzv::QzvLogger>::instance();
  if (logger->isInitialized()) return true;
  if (!logger->init(name, nngAddr, maxSize, maxFiles, qzv::k_logQueueSize)) {
    std::printf("failed to init QzvLoggerCore\n");
    std::fflush(stdout);
    return false;
  }
  // Runs before the destructors of the static objects that exist now, so their last
  // lines are still written and the worker ends before anything it uses is gone.
  std::atexit([] { qzv::Singleton<qzv::QzvLogger>::instance()->shutdown(); });
  return true;
}

void _QzvLogSetLevel(QZVLOG_TYPE sink, QZVLOG_LEVEL level) {
  qzv::Singleton<qzv::QzvLogger>::instance()->setLevel(static_cast<unsigned>(sink), level);
}

std::uint64_t _QzvLogDroppedCount() {
  return qzv::Singleton<qzv::QzvLogger>::instance()->droppedCount() + qzv::cyclicReportsDropped();
}
