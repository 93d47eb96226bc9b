#include "PerfTestSupport.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "CMultiTaskController.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {
// Decrements the pending count when the job's function object goes away: after
// the job has run, or when the pool drops a job that never started.
struct PendingToken {
  explicit PendingToken(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) { count->fetch_add(1); }
  ~PendingToken() { count->fetch_sub(1, std::memory_order_acq_rel); }
  PendingToken(const PendingToken&) = delete;
  PendingToken& operator=(const PendingToken&) = delete;
  std::shared_ptr<std::atomic<int>> count;
};
}  // namespace

QzvSt PerfJobTracker::enqueue(const std::string& name, std::function<QzvSt()> job, std::int32_t priority) {
  auto token = std::make_shared<PendingToken>(m_pending);
  auto body = [token, fn = std::move(job)]() -> QzvSt { return fn(); };
  QzvSt st = QZV_OK;
  if (priority < 0) {
    st = Singleton<TaskPool>::instance()->enqueue(std::move(body), name);
  } else {
    PosixThread::Attr attr;
    attr.name = name;
    attr.priority = priority;
    attr.cpu = -1;
    st = Singleton<TaskPool>::instance()->enqueue(std::move(body), attr);
  }
  if (st != QZV_OK) return _QZV_ERROR(st, "failed to queue the job {:s}", name);
  return QZV_OK;
}

bool PerfJobTracker::waitIdle(double limitSec) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSec);
  while (m_pending->load(std::memory_order_acquire) > 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

QzvSt checkFileNamePart(std::string_view part, const char* what) {
  for (char c : part) {
    if (c == '/' || c == '\\' || c == '\0') {
      return _QZV_ERROR(QZV_FAULT, "{:s} [{:s}] must not contain a path separator", what, std::string(part));
    }
  }
  return QZV_OK;
}

QzvSt checkPlainFileName(std::string_view name, const char* what) {
  std::string_view base = name;
  if (base.substr(0, 2) == "./") base.remove_prefix(2);
  if (base.empty() || base == "." || base == "..") {
    return _QZV_ERROR(QZV_FAULT, "{:s} [{:s}] is not a file name", what, std::string(name));
  }
  return checkFileNamePart(base, what);
}

bool isKnownTestRobotModel(std::string_view robotName) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (QzvRobotModelName[i] == robotName) return true;
  }
  return false;
}

std::uint32_t controllerJointCount(const CMultiTaskController* controller) {
  if (controller == nullptr || controller->getRobotData() == nullptr) return 0;
  const int n = controller->getRobotData()->dof;
  return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
}

double roundTo(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace qzv
