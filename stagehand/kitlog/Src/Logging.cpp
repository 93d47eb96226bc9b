#include "Logging.h"

#include <cstdarg>
#include <cstdio>

namespace zarnik::arm_driver {

namespace {

constexpr std::size_t kBufferSize = 1024;

enum class Channel { Info, Warning, Error };

void Emit(Channel channel, const char* format, va_list args) {
  char text[kBufferSize] = {};
  if (format != nullptr && std::vsnprintf(text, sizeof text, format, args) < 0) return;  // formatting error: dropped
  CAtEmLogging* log = QnxLogger::Instance();
  const char* pattern = channel == Channel::Info ? "%s" : channel == Channel::Warning ? "[WARNING] %s" : "[ERROR] %s";
  if (log == nullptr) {
    std::printf(pattern, text);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } else if (channel == Channel::Error) {
    log->LogError(pattern, text);
  } else {
    log->LogMsg(pattern, text);
  }
}

}  // namespace

void QnxLogger::Initialize(CAtEmLogging* logging) { Instance() = logging; }

CAtEmLogging*& QnxLogger::Instance() {
  static CAtEmLogging* logging = nullptr;
  return logging;
}

void QnxInfoMsgHandler(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(Channel::Info, format, args);
  va_end(args);
}

void QnxWarningMsgHandler(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(Channel::Warning, format, args);
  va_end(args);
}

void QnxErrorMsgHandler(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(Channel::Error, format, args);
  va_end(args);
}

}  // namespace zarnik::arm_driver
