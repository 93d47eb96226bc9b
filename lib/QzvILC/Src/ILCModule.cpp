#include "ILCModule.h"

#include <chrono>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <mutex>
#include <thread>

#include "QzvFileSystem.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {
// True when the file's last byte is a line feed.
bool endsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }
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
    // Set once: a save's job runs the filter while the control thread starts the next run.
    (void)filter.init(CutoffFreqType::FREQ_20, SECOND_ORDER);  // only stores its settings, cannot fail
  }
  std::array<PathSlot, k_pathSlots> paths;
  std::vector<IlcVector6d> data;
  std::size_t iter = 0;
  LpfFiltfiltButter<IlcVector6d> filter;
  // Each start of a run gives its read job the next number (`readGen`); the job that
  // loads the sequence marks it as that run's (`readyGen`). The sequence belongs to the
  // control thread only while the two agree; otherwise to the jobs, one at a time
  // (`jobs`), and a read job of an earlier run touches nothing.
  std::atomic<std::uint64_t> readGen{0};
  std::atomic<std::uint64_t> readyGen{0};
  std::mutex jobs;
  std::atomic<bool> isSaved{false};
  std::atomic<bool> isLoaded{false};
  std::atomic<QzvSt> saveStatus{QZV_OK};
};

ILCModule::ILCModule()
    : m_shared(std::make_shared<Shared>()),
      m_data(m_shared->data),
      m_iter(m_shared->iter),
      m_filter(m_shared->filter),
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

  // From here the sequence is the coming read job's: an earlier run's read job that
  // runs late finds its number outdated and leaves sequence and file alone.
  m_shared->readGen.fetch_add(1, std::memory_order_acq_rel);
  // The file is emptied by the read job once a pending save of this module has
  // finished, so that the save cannot refill it afterwards.
  st = queueJob(false, fileName, reset);
  if (st != QZV_OK) return _QzvErrorHandler(st, k_src, "init", __LINE__, st);
  return QZV_OK;
}

QzvSt ILCModule::initParams(const LearningRateParam& param, double forwardSteps) {
  if (m_curCycles == 0) m_isSaved.store(true);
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
  if (!m_isSaved.load() || !isDataReady()) {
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
  if (!isDataReady()) {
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

bool ILCModule::isDataReady() const {
  return m_shared->readyGen.load(std::memory_order_acquire) == m_shared->readGen.load(std::memory_order_acquire);
}

QzvSt ILCModule::readILCFromFile(const std::string& fileName) {
  return readJob(*m_shared, fileName, m_shared->readGen.load(), false);
}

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
  std::uint64_t gen = 0;  // of a read job: the run it loads the sequence for
  FileJob(PathLease l, bool w, bool f, std::uint64_t g) noexcept : lease(std::move(l)), write(w), flag(f), gen(g) {}
  FileJob(FileJob&& other) noexcept
      : lease(std::move(other.lease)), write(other.write), flag(other.flag), ran(other.ran), gen(other.gen) {}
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
    return readJob(s, lease.path(), gen, flag);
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
  const std::uint64_t gen = write ? 0 : m_shared->readGen.load(std::memory_order_acquire);
  return Singleton<TaskPool>::instance()->enqueueJob(FileJob(std::move(lease), write, flag, gen), name,
                                                     k_jobPriority);
}

QzvSt ILCModule::readJob(Shared& s, const std::string& fileName, std::uint64_t gen, bool reset) {
  const auto outdated = [&]() { return s.readGen.load(std::memory_order_acquire) != gen; };
  const auto dropped = [&]() {
    _QzvInfoHandler("ILC read of {} for an earlier run is dropped: a later run has started", fileName);
    return QZV_OK;
  };
  if (outdated()) return dropped();  // without waiting for the read before it
  const std::lock_guard<std::mutex> one(s.jobs);  // read jobs one at a time (never the control thread)
  if (outdated()) return dropped();
  // Wait for a pending save of this module before touching its data or file.
  while (!s.isSaved.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
  if (reset && filesystem::_WriteFileAtomic(fileName, std::string()) != QZV_OK) {
    (void)_QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,  // the read below decides
                           "ILC file {} could not be emptied for a fresh start", fileName);
  }
  // Read into the job's own sequence; it replaces the module's only if no later run has started.
  std::vector<IlcVector6d> data;
  data.reserve(k_maxSamples);
  QzvSt result = QZV_OK;
  // Read whole the one way a named file is read (no link, no FIFO, bounded); a file
  // that is not there starts learning afresh, one that is refused says why.
  std::string text, why;
  const bool opened = filesystem::_ReadNamedFile(fileName, filesystem::k_maxReadFileBytes, &text, &why) == QZV_OK;
  if (!opened && why != "it does not exist") {
    result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                              "ILC file {} cannot be read: {}; learning starts over", fileName, why);
  }
  std::istringstream in(text);
  bool loaded = false;
  if (opened && !text.empty()) {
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
      if (!(std::abs(x) <= bounds::k_maxWrench)) {  // NaN too
        result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                  "ILC file {} holds the value {:g} (sample {}, axis {}), beyond the bound of {:g} N "
                                  "or N m; the file is refused and learning starts over",
                                  fileName, x, numbers / 6 + 1, numbers % 6, bounds::k_maxWrench);
        refused = true;
        break;
      }
      v[static_cast<Eigen::Index>(numbers % 6)] = x;
      ++numbers;
      if (numbers % 6 == 0) {
        if (data.size() >= k_maxSamples) {
          result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                    "ILC file {} holds more than {} samples; the file is refused and learning "
                                    "starts over",
                                    fileName, k_maxSamples);
          refused = true;
          break;
        }
        data.push_back(v);
      }
    }
    if (!refused && numbers > 0 && data.empty()) {
      result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                "ILC file {} holds {} numbers, not one complete sample of 6; the file is refused "
                                "and learning starts over",
                                fileName, numbers);
      refused = true;
    }
    // Every sample ends with a line feed: a file that does not was cut, perhaps inside
    // its last number, and one that ends inside a sample lost its end.
    if (!refused && numbers > 0 && (numbers % 6 != 0 || !endsWithLineFeed(text))) {
      result = _QzvErrorHandler(QZV_FAULT, k_src, "readILCFromFile", __LINE__, QZV_FAULT,
                                "ILC file {} is not whole: it holds {} numbers{}; the file is refused and learning "
                                "starts over",
                                fileName, numbers, numbers % 6 != 0 ? ", not whole samples of 6" :
                                                                      " and does not end with a complete line");
      refused = true;
    }
    if (refused) data.clear();
    // Whitespace alone counts as an empty file: nothing learned yet.
    loaded = !data.empty();
  }
  if (outdated()) return dropped();
  // The control thread leaves the sequence alone until readyGen says it is this run's.
  s.data.swap(data);
  s.iter = 0;
  s.isLoaded.store(loaded);
  s.readyGen.store(gen, std::memory_order_release);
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
  // The file is replaced whole (a temporary file beside it, synced, renamed over it), so
  // a save that fails half-way (a full disk) leaves what the file held.
  std::string text;
  text.reserve(s.data.size() * 6 * 14);
  char number[32];
  for (const IlcVector6d& v : s.data) {
    for (int i = 0; i < 6; ++i) {
      // As a stream writes a double by default: six significant digits.
      const int n = std::snprintf(number, sizeof number, "%g ", v[i]);
      text.append(number, static_cast<std::size_t>(n));
    }
    text += '\n';
  }
  QzvSt result = QZV_OK;
  if (filesystem::_WriteFileAtomic(fileName, text) != QZV_OK) {
    result = _QzvErrorHandler(QZV_FAULT, k_src, "writeILCToFile", __LINE__, QZV_FAULT,
                              "failed to write ILC file {}; it keeps what it held and the learning of this run is lost",
                              fileName);
  }
  if (result == QZV_OK) _QzvInfoHandler("Output polish ILC result to {}", fileName);
  s.data.clear();
  s.saveStatus.store(result);
  s.isSaved.store(true);
  return result;
}

}  // namespace qzv
