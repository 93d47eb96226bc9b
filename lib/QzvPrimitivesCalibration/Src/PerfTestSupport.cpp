#include "PerfTestSupport.h"

#include "ParamArray.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "CMultiTaskController.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {
namespace {
// Decrements the pending count when the job's closure goes away: after the job
// has run, or when the pool drops a job that never started (or refuses it).
class PendingToken {
public:
  explicit PendingToken(const std::shared_ptr<std::atomic<int>>& c) : m_count(c) { m_count->fetch_add(1); }
  PendingToken(PendingToken&& o) noexcept : m_count(std::move(o.m_count)) {}
  PendingToken(const PendingToken&) = delete;
  PendingToken& operator=(const PendingToken&) = delete;
  PendingToken& operator=(PendingToken&&) = delete;
  ~PendingToken() {
    if (m_count) m_count->fetch_sub(1, std::memory_order_acq_rel);
  }

private:
  std::shared_ptr<std::atomic<int>> m_count;
};

const ParamBaseT<std::string>* textParam(const ParamSet& set, std::string_view name) {
  for (const ParamBase* p : set.params()) {
    if (p->m_name == name) return dynamic_cast<const ParamBaseT<std::string>*>(p);
  }
  return nullptr;
}
}  // namespace

QzvSt PerfJobTracker::enqueue(std::string_view name, Job job, std::int32_t priority) {
  if (!job) return _QZV_ERROR(QZV_FAULT, "the job {:s} has nothing to run", name);
  // The token is a copy of the counter's pointer (no allocation); the body keeps both in the pool's slot.
  auto body = [token = PendingToken(m_pending), fn = std::move(job)]() mutable -> QzvSt { return fn(); };
  static_assert(TaskPool::Job::fitsInPlace<decltype(body)>, "a tracked job must fit the pool's slot");
  const QzvSt st = Singleton<TaskPool>::instance()->enqueueJob(std::move(body), name, priority < 0 ? 1 : priority);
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

QzvSt readTextInput(const ParamSet& set, std::string_view name, std::string_view* out) {
  const ParamBaseT<std::string>* p = textParam(set, name);
  if (p == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find the text parameter [{:s}]", name);
  if (!p->m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", name);
  *out = p->m_data;
  return QZV_OK;
}

namespace {
template <class T>
QzvSt readList(const ParamSet& set, std::string_view name, const std::vector<T>** out) {
  for (const ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    const auto* list = dynamic_cast<const ParamBaseArrayT<T>*>(p);
    if (list == nullptr) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] is not a list of the type read", name);
    if (!list->m_hasData) return _QZV_ERROR(QZV_FAULT, "parameter [{:s}] has no data", name);
    *out = &list->m_data;
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "cannot find the parameter [{:s}]", name);
}
}  // namespace

QzvSt readListInput(const ParamSet& set, std::string_view name, const std::vector<double>** out) {
  return readList(set, name, out);
}
QzvSt readListInput(const ParamSet& set, std::string_view name, const std::vector<std::int32_t>** out) {
  return readList(set, name, out);
}

QzvSt copyTextInput(const ParamSet& set, std::string_view name, std::string* out) {
  std::string_view text;
  const QzvSt st = readTextInput(set, name, &text);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (text.size() > out->capacity()) {
    return _QZV_ERROR(QZV_FAULT, "{:s} is longer than {:d} characters", name, out->capacity());
  }
  out->assign(text);
  return QZV_OK;
}

bool reserveText(ParamSet& set, std::string_view name, std::size_t chars) {
  auto* p = const_cast<ParamBaseT<std::string>*>(textParam(set, name));
  if (p == nullptr) return false;
  p->m_data.reserve(chars);
  return true;
}

bool reserveList(ParamSet& set, std::string_view name, std::size_t count) {
  for (ParamBase* p : set.params()) {
    if (p->m_name != name) continue;
    auto* list = dynamic_cast<ParamBaseArrayT<double>*>(p);
    if (list == nullptr) return false;
    list->m_data.reserve(count);
    return true;
  }
  return false;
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
