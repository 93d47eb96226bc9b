// Every thread of these tests runs at normal priority, and the captured start-up log
// keeps trace and debug lines too.
#include <spdlog/spdlog.h>

#include "QzvPosixThread.h"

namespace {
const bool s_normalPriority = [] {
  qzv::PosixThread::setRealtimeEnabled(false);
  spdlog::default_logger()->set_level(spdlog::level::trace);
  return true;
}();
}  // namespace
