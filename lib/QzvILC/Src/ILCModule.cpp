#include "ILCModule.h"

#include <chrono>
#include <array>
#include <cmath>
#include <fstream>
#include <thread>

#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"

namespace qzv {

namespace {
constexpr const char* k_src = "lib/QzvILC/Src/ILCModule";
constexpr int k_jobPriority = 20;
}  // namespace

struct ILCModule::Shared {
  struct PathSlot {
    std::string text;
    std::atomic<bool> held{false};
  };
  Shared() {
    for (PathSlot& slot : paths) slot.text.reserve(k_maxPathChars);
  }
  std::array<PathSlot, k_pathSlots> paths;
  std::vector<IlcVector6d> data;
  std::size_t iter = 0;
  LpfFiltfiltButter<IlcVector6d> filter;
  std::atomic<bool> isDataReady{false};
  std::atomic<bool> isSaved{false};
  std::atomic<bool> isLoaded{false};
  std::atomic<QzvSt> saveStatus{QZV_OK};
};

ILCModule::ILCModule()
    : m_shared(std::make_shared<Shared>()),
      m_data(m_shared->data),
      m_iter(m_shared->iter),
      m_filter(m_shared->filter),
      m_isDataReady(m_shared->isDataReady),
      m_isSaved(m_shared->isSaved),
      m_isLoaded(m_shared->isLoaded) {}

// Queued jobs keep the shared block alive; nothing waits here.
ILCModule::~ILCModule() = default;

QzvSt ILCModule::lastSaveStatus() const { return m_shared->saveStatus.load(); }

QzvSt ILCModule::init(const LearningRateParam& param, double forwardSteps, const std::string& fileName,
                      bool learn, bool reset) {
  QzvSt st;
  if (learn && !reset) {
    st = initParams(param, forwardSteps);
  } else {
    st = initParams(LearningRateParam{}, forwardSteps);
  }
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "init", __LINE__, st);

  m_isDataReady.store(false);
  // The file is emptied by the read job once a pending save of this module has
  // finished, so that the save cannot refill it afterwards.
  st = queueJob(false, fileName, reset);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "init", __LINE__, st);
  return QZV_OK;
}

QzvSt ILCModule::initParams(const LearningRateParam& param, double forwardSteps) {
  QzvSt st = m_filter.init(CutoffFreqType::FREQ_20, SECOND_ORDER);
  (void)st;  // configuring the filter only stores its settings and cannot fail
  if (m_curCycles == 0) {
    m_iter = 0;
    m_isDataReady.store(true);
    m_isSaved.store(true);
  }
  m_lrParam = param;
  // A look-ahead before the first sample or beyond any stored run means the
  // current sample or the last one; both bounds keep the index in range.
  if (!(forwardSteps >= 0.0)) {
    m_forwardSteps = 0;
  } else if (forwardSteps > static_cast<double>(k_maxSamples)) {
    m_forwardSteps = static_cast<int>(k_maxSamples);
  } else {
    m_forwardSteps = static_cast<int>(forwardSteps);
  }
  ++m_curCycles;
  _QzvInfoHandler("Start ILC cycles :[{}]", m_curCycles);
  if (m_curCycles == 1) {
    m_data.clear();
    m_iter = 0;
  }
  const double k = static_cast<double>(m_curCycles - 1);
  for (int i = 0; i < 6; ++i) {
    double r = m_lrParam.currentRate[i];
    switch (m_lrParam.type) {
      case 0: r = m_lrParam.initialRate[i]; break;
      case 1: r = m_lrParam.initialRate[i] - k * m_lrParam.decayRate[i]; break;
      case 2: r = m_lrParam.initialRate[i] * std::exp(-m_lrParam.decayRate[i] * k); break;
      default: break;
    }
    if ((m_lrParam.type == 1 || m_lrParam.type == 2) && !(r > 0.0)) r = 0.0;
    m_lrParam.currentRate[i] = r;
  }
  return QZV_OK;
}

QzvSt ILCModule::run(const IlcVector6d& error, IlcVector6d& correction) {
  correction.setZero();
  if (!m_isSaved.load() || !m_isDataReady.load()) {
    return _QzvErrorDisplay(QZV_FAULT, k_src, "run", __LINE__, QZV_FAULT,
                            "ILC module is not ready yet. Please call initCheck function and start the task "
                            "iteration until it return true");
  }
  const IlcVector6d w = m_lrParam.currentRate.cwiseProduct(error);
  if (!m_isLoaded.load()) {
    // Recording run; the reserved capacity is never exceeded in the cycle.
    if (m_data.size() < k_maxSamples && m_data.size() < m_data.capacity()) m_data.push_back(w);
    return QZV_OK;
  }
  if (m_data.empty()) return QZV_OK;
  const std::size_t ahead = m_iter + static_cast<std::size_t>(m_forwardSteps);
  correction = ahead < m_data.size() ? m_data[ahead] : m_data.back();
  if (m_iter < m_data.size()) {
    m_data[m_iter] += w;
    ++m_iter;
  }
  return QZV_OK;
}

QzvSt ILCModule::saveILCToFile(const std::string& fileName, bool filter, bool learn) {
  if (!learn) return QZV_OK;
  // The write job owns the sequence while it runs: a second save before it
  // ends, or a save while the read job still fills the sequence, would share it.
  if (!m_isSaved.load()) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "saveILCToFile", __LINE__, QZV_FAULT,
                            "the previous ILC save to {} has not finished yet", fileName);
  }
  if (!m_isDataReady.load()) {
    _QzvInfoHandler("ILC data of this cycle are not in place yet; nothing learned is saved and {} keeps its content",
                    fileName);
    return QZV_OK;
  }
  m_isSaved.store(false);
  const QzvSt st = queueJob(true, fileName, filter);
  if (st != QZV_OK) {
    m_isSaved.store(true);
    return _QzvErrorHandler(st, k_src, "saveILCToFile", __LINE__, st);
  }
  return QZV_OK;
}

QzvSt ILCModule::readILCFromFile(const std::string& fileName) { return readJob(*m_shared, fileName); }

QzvSt ILCModule::writeILCToFile(const std::string& fileName, bool filter) {
  return writeJob(*m_shared, fileName, filter);
}

// Holds one path record of the shared block for a job; the record is free again when the lease goes.
class ILCModule::PathLease {
public:
  PathLease() = default;
  PathLease(std::shared_ptr<Shared> shared, std::size_t index) noexcept : m_shared(std::move(shared)), m_index(index) {}
  PathLease(PathLease&& other) noexcept : m_shared(std::move(other.m_shared)), m_index(other.m_index) {}
  PathLease& operator=(PathLease&& other) noexcept {
    if (this != &other) {
      release();
      m_shared = std::move(other.m_shared);
      m_index = other.m_index;
    }
    return *this;
  }
  PathLease(const PathLease&) = delete;
  PathLease& operator=(const PathLease&) = delete;
  ~PathLease() { release(); }
  explicit operator bool() const { return m_shared != nullptr; }
  Shared& shared() const { return *m_shared; }
  const std::string& path() const { return m_shared->paths[m_index].text; }
  std::string& text() { return m_shared->paths[m_index].text; }

private:
  void release() {
    if (m_shared) m_shared->paths[m_index].held.store(false, std::memory_order_release);
    m_shared.reset();
  }
  std::shared_ptr<Shared> m_shared;
  std::size_t m_index = 0;
};

// A read or write job, built in place in the pool's slot. A save that never runs
// (a task pool that stops and drops it) counts as failed and releases the readers.
struct ILCModule::FileJob {
  PathLease lease;
  bool write = false;
  bool flag = false;
  bool ran = false;
  FileJob(PathLease l, bool w, bool f) noexcept : lease(std::move(l)), write(w), flag(f) {}
  FileJob(FileJob&& other) noexcept
      : lease(std::move(other.lease)), write(other.write), flag(other.flag), ran(other.ran) {}
  FileJob& operator=(FileJob&&) = delete;
  ~FileJob() {
    if (write && !ran && lease) {
      lease.shared().saveStatus.store(QZV_FAULT);
      lease.shared().isSaved.store(true);
    }
  }
  QzvSt operator()() {
    ran = true;
    Shared& s = lease.shared();
    if (write) return writeJob(s, lease.path(), flag);
    // Wait for a pending save of this module before touching its data or file.
    while (!s.isSaved.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (flag) {
      std::ofstream empty(lease.path(), std::ios::out | std::ios::trunc);
    }
    return readJob(s, lease.path());
  }
};

QzvSt ILCModule::queueJob(bool write, const std::string& fileName, bool flag) {
  const char* name = write ? "writeResultToFile" : "readILCFromFile";
  if (fileName.size() > k_maxPathChars) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "queueJob", __LINE__, QZV_FAULT,
                            "ILC file path of {} characters is longer than the {} allowed", fileName.size(),
                            k_maxPathChars);
  }
  PathLease lease;
  for (std::size_t i = 0; i < k_pathSlots; ++i) {
    bool free = false;
    if (m_shared->paths[i].held.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
      lease = PathLease(m_shared, i);
      break;
    }
  }
  if (!lease) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "queueJob", __LINE__, QZV_FAULT,
                            "ILC job [{:s}] refused: {} earlier file jobs of the module are still queued or running",
                            name, k_pathSlots);
  }
  lease.text().assign(fileName);  // within the storage the record keeps
  return Singleton<TaskPool>::instance()->enqueueJob(FileJob(std::move(lease), write, flag), name, k_jobPriority);
}

QzvSt ILCModule::readJob(Shared& s, const std::string& fileName) {
  while (!s.isSaved.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  s.data.clear();
  if (s.data.capacity() < k_maxSamples) s.data.reserve(k_maxSamples);
  QzvSt result = QZV_OK;
  std::ifstream in(fileName);
  if (!in.is_open() || in.peek() == std::ifstream::traits_type::eof()) {
    s.isLoaded.store(false);
  } else {
    bool refused = false;
    std::size_t numbers = 0;
    IlcVector6d v;
    while (!refused) {
      double x;
      if (!(in >> x)) {
        if (!in.eof()) {
          result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                    "ILC file {} holds a value that is not a number after {} numbers; the file is "
                                    "refused and learning starts over",
                                    fileName, numbers);
          refused = true;
        }
        break;
      }
      v[static_cast<Eigen::Index>(numbers % 6)] = x;
      ++numbers;
      if (numbers % 6 == 0) {
        if (s.data.size() >= k_maxSamples) {
          result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                    "ILC file {} holds more than {} samples; the file is refused and learning "
                                    "starts over",
                                    fileName, k_maxSamples);
          refused = true;
          break;
        }
        s.data.push_back(v);
      }
    }
    if (!refused && numbers > 0 && s.data.empty()) {
      result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                "ILC file {} holds {} numbers, not one complete sample of 6; the file is refused "
                                "and learning starts over",
                                fileName, numbers);
      refused = true;
    }
    if (refused) s.data.clear();
    // Whitespace alone counts as an empty file: nothing learned yet.
    s.isLoaded.store(!s.data.empty());
  }
  s.iter = 0;
  s.isDataReady.store(true);
  return result;
}

QzvSt ILCModule::writeJob(Shared& s, const std::string& fileName, bool filter) {
  // Filter before the file is opened, so that a failed save leaves the file as it was.
  if (filter) {
    std::vector<IlcVector6d> filtered;
    const QzvSt st = s.filter.run(s.data, filtered);
    if (st != QZV_OK) {
      (void)_QzvErrorHandler(st, k_src, "writeILCToFile", __LINE__, st,  // the status goes to saveStatus
                             "ILC result of {} samples cannot be filtered; {} keeps its previous content", s.data.size(),
                             fileName);
      s.data.clear();
      s.saveStatus.store(st);
      s.isSaved.store(true);
      return st;
    }
    s.data.assign(filtered.begin(), filtered.end());
  }
  QzvSt result = QZV_OK;
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    result = _QzvErrorHandler(QZV_FAULT, k_src, "writeILCToFile", __LINE__, QZV_FAULT,
                              "cannot open ILC file {} for writing; the learning of this run is lost", fileName);
  } else {
    for (const IlcVector6d& v : s.data) {
      for (int i = 0; i < 6; ++i) out << v[i] << ' ';
      out << '\n';
    }
    out.close();
    if (out.fail()) {
      result = _QzvErrorHandler(QZV_FAULT, k_src, "writeILCToFile", __LINE__, QZV_FAULT,
                                "failed to write ILC file {}", fileName);
    }
  }
  if (result == QZV_OK) _QzvInfoHandler("Output polish ILC result to {}", fileName);
  s.data.clear();
  s.saveStatus.store(result);
  s.isSaved.store(true);
  return result;
}

}  // namespace qzv
