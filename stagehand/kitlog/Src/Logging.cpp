#include "Logging.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "AsyncLineSink.h"

namespace zarnik::arm_driver {

namespace {

constexpr std::size_t kBufferSize = 1024;

enum class Channel { Info, Warning, Error };

// The job thread's message sites (built at load, so the cycle never allocates them).
SiteLimiter g_cyclicSites;

// A site: the channel and the message text without its numbers (one message with
// other values), so that "%s" handlers carrying different texts stay apart.
std::uint64_t SiteOf(Channel channel, const char* text) {
  std::uint64_t h = 1469598103934665603ull ^ static_cast<std::uint64_t>(channel);
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') continue;
    h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  }
  return h;
}

void Emit(Channel channel, const char* format, va_list args) {
  char text[kBufferSize] = {};
  if (format != nullptr && std::vsnprintf(text, sizeof text, format, args) < 0) return;  // formatting error: dropped
  std::uint32_t held = 0;
  if (CyclicLogScope::Active() && !g_cyclicSites.Due(SiteOf(channel, text), &held)) return;
  if (held != 0) {
    const std::size_t n = std::strlen(text);
    std::snprintf(text + n, sizeof text - n, " (%u like lines held back)", static_cast<unsigned>(held));
  }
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
