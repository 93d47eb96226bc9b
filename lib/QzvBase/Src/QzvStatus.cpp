#include "QzvStatus.h"

#include "QzvCyclicReporter.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace qzv {

namespace {
thread_local bool t_cyclicPath = false;
thread_local const void* t_reporter = nullptr;  // CyclicReporterScope

// Reports of the cyclic path on their way to the logger: a bounded queue of fixed
// text slots (sequence-numbered, lock-free for the producers), filled on the cyclic
// path and emptied by the writer thread or by a report made outside the cyclic path.
struct ReportSlot {
  std::atomic<std::size_t> seq{0};
  QZVLOG_LEVEL level = QZVLOG_INFO;
  std::size_t size = 0;
  char text[detail::k_cyclicReportChars + 64];  // room for the held-back note
};
constexpr std::size_t k_reportSlots = 256;  // a power of two
struct ReportQueue {
  ReportQueue() {
    for (std::size_t i = 0; i < k_reportSlots; ++i) slots[i].seq.store(i, std::memory_order_relaxed);
  }
  std::array<ReportSlot, k_reportSlots> slots;
  std::atomic<std::size_t> enqueuePos{0};
  std::atomic<std::size_t> dequeuePos{0};  // advanced under consumer
  std::mutex consumer;
  std::atomic<std::uint64_t> dropped{0};
  std::uint64_t droppedReported = 0;  // under consumer
};
ReportQueue g_reports;

// A free slot to fill, or nullptr when the queue is full (the report is then dropped).
ReportSlot* claimSlot() {
  std::size_t pos = g_reports.enqueuePos.load(std::memory_order_relaxed);
  for (;;) {
    ReportSlot& slot = g_reports.slots[pos & (k_reportSlots - 1)];
    const std::size_t seq = slot.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (g_reports.enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) return &slot;
    } else if (diff < 0) {
      g_reports.dropped.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    } else {
      pos = g_reports.enqueuePos.load(std::memory_order_relaxed);
    }
  }
}

void publishSlot(ReportSlot* slot, std::size_t pos) { slot->seq.store(pos + 1, std::memory_order_release); }

bool reportsPending() {
  const std::size_t pos = g_reports.dequeuePos.load(std::memory_order_acquire);
  return g_reports.slots[pos & (k_reportSlots - 1)].seq.load(std::memory_order_acquire) == pos + 1;
}

// The processors the process was started with (its main thread's, taken before main,
// so before any thread of the program is pinned to a CPU).
cpu_set_t startCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) == 0) {
    // Unknown: every configured processor; the kernel keeps those the process may use.
    CPU_ZERO(&set);
    const long n = sysconf(_SC_NPROCESSORS_CONF);
    for (long c = 0; c < n && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &set);
  }
  return set;
}
const cpu_set_t g_startCpus = startCpus();

std::atomic<std::int32_t> g_writerTid{0};

// The writer is made by whichever thread opens the first cyclic scope, usually the
// control thread, and would inherit its real-time policy and its CPU. It writes files,
// so it runs at normal priority on every processor of the process instead.
void leaveCreatorScheduling() {
  sched_param param{};
  param.sched_priority = 0;
  int rc = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  if (rc != 0) {
    _QZV_WARNING("the writer of the cyclic reports keeps the scheduling policy of the thread that started it: {}",
                 std::strerror(rc));
  }
  rc = pthread_setaffinity_np(pthread_self(), sizeof g_startCpus, &g_startCpus);
  if (rc != 0) {
    _QZV_WARNING("the writer of the cyclic reports keeps the CPUs of the thread that started it: {}",
                 std::strerror(rc));
  }
  g_writerTid.store(static_cast<std::int32_t>(::syscall(SYS_gettid)), std::memory_order_release);
}

// Writes the queued reports out from its own thread, started with the first cyclic scope.
class ReportWriter {
public:
  ReportWriter() : m_thread([this] {
    leaveCreatorScheduling();
    loop();
  }) {}
  ~ReportWriter() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
    drainCyclicReports();
  }
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      lock.unlock();
      drainCyclicReports();
      lock.lock();
      // The cyclic path does not signal (it never takes a lock); a short poll keeps
      // the reports timely.
      m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop; });
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

std::atomic<bool> g_writerStarted{false};

void startReportWriter() {
  static ReportWriter writer;  // ends, writing what is left, at exit
  g_writerStarted.store(true, std::memory_order_release);
}

}  // namespace

CyclicReportScope::CyclicReportScope() : m_previous(t_cyclicPath) {
  if (!g_writerStarted.load(std::memory_order_acquire)) {
    (void)Singleton<QzvLogger>::instance();  // built before the writer, so it outlives it
    startReportWriter();
  }
  t_cyclicPath = true;
}
CyclicReportScope::~CyclicReportScope() { t_cyclicPath = m_previous; }

bool inCyclicPath() { return t_cyclicPath; }

CyclicReporterScope::CyclicReporterScope(const void* reporter) : m_previous(t_reporter) { t_reporter = reporter; }
CyclicReporterScope::~CyclicReporterScope() { t_reporter = m_previous; }

std::uint64_t cyclicReportsDropped() { return g_reports.dropped.load(std::memory_order_relaxed); }

std::int32_t cyclicReportWriterTid() { return g_writerTid.load(std::memory_order_acquire); }

void drainCyclicReports() {
  std::lock_guard<std::mutex> lock(g_reports.consumer);
  QzvLogger* logger = Singleton<QzvLogger>::instance();
  for (;;) {
    const std::uint64_t dropped = g_reports.dropped.load(std::memory_order_relaxed);
    if (dropped != g_reports.droppedReported) {
      logger->log(QZVLOG_WARN, fmt::format("{} reports of the cyclic path were dropped (report queue full)",
                                           dropped - g_reports.droppedReported));
      g_reports.droppedReported = dropped;
    }
    const std::size_t pos = g_reports.dequeuePos.load(std::memory_order_relaxed);
    ReportSlot& slot = g_reports.slots[pos & (k_reportSlots - 1)];
    if (slot.seq.load(std::memory_order_acquire) != pos + 1) return;
    std::string text(slot.text, slot.size);
    const QZVLOG_LEVEL level = slot.level;
    slot.seq.store(pos + k_reportSlots, std::memory_order_release);
    g_reports.dequeuePos.store(pos + 1, std::memory_order_release);
    logger->log(level, std::move(text));
  }
}

}  // namespace qzv

namespace qzv::detail {

namespace {

// Report sites seen on the cyclic path, one slot per reporter and site: a fixed
// open-addressing table, so that the decision neither allocates nor locks. Only a
// pair that reported within the last interval needs its slot (a report after a
// quiet interval goes out at once anyway), so the slot of a pair quiet for a whole
// interval is taken over by a new pair: reporters are objects that come and go
// (every reload of the plans makes new primitives), and pairs long gone never
// hold back the first report of a new one. A pair quiet that long whose last
// reports were held back gives up their count with its slot. Keys beyond the
// table's room share one slot.
//
// A slot is keyed once and never freed, so a lookup stops at the first free slot
// of its probe sequence. Two threads on the cyclic path that meet in one slot as
// it is taken over may decide one report of theirs on the other's time; the
// control thread is the only usual reporter.
struct SiteSlot {
  std::atomic<std::uint64_t> key{0};  // reporter, site and line mixed; 0 while free
  std::atomic<std::int64_t> lastNs{std::numeric_limits<std::int64_t>::min()};  // last report that went out
  std::atomic<std::int64_t> seenNs{std::numeric_limits<std::int64_t>::min()};  // last report, out or held back
  std::atomic<std::uint32_t> held{0};
};
// Room for every on-cycle site of every loaded primitive and plan many times over.
constexpr std::size_t k_siteSlots = 8192;
constexpr std::size_t k_siteProbes = 32;
constexpr std::uint64_t k_keyTaking = ~std::uint64_t{0};  // a slot being taken over
std::array<SiteSlot, k_siteSlots + 1> g_sites;  // the last one is the shared overflow slot

// A 64-bit finaliser (splitmix64): two different inputs meet in one key about once in 2^64.
constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// True when the pair of the slot has not reported for a whole interval up to now.
bool quiet(SiteSlot const& s, std::int64_t nowNs, std::int64_t intervalNs) {
  const std::int64_t seen = s.seenNs.load(std::memory_order_relaxed);
  return seen == std::numeric_limits<std::int64_t>::min() || nowNs - seen >= intervalNs;
}

SiteSlot& slotOf(const void* site, int line, const void* reporter, std::int64_t nowNs, std::int64_t intervalNs) {
  // User-space addresses fit in 48 bits; the line goes above them.
  const std::uint64_t where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(site)) ^
                              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(line)) << 48);
  std::uint64_t key = mix(where ^ mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(reporter))));
  if (key == 0 || key == k_keyTaking) key = 1;
  const std::size_t h = static_cast<std::size_t>(key >> 32);
  for (int attempt = 0; attempt < 2; ++attempt) {
    SiteSlot* quietSlot = nullptr;  // the first slot of a quiet pair on the way
    std::uint64_t quietKey = 0;
    for (std::size_t i = 0; i < k_siteProbes; ++i) {
      SiteSlot& s = g_sites[(h + i) % k_siteSlots];
      std::uint64_t cur = s.key.load(std::memory_order_acquire);
      if (cur == key) return s;
      if (cur == 0) {
        // The pair has no slot: take the first quiet one on the way, else this free one.
        if (quietSlot == nullptr) {
          if (s.key.compare_exchange_strong(cur, key, std::memory_order_acq_rel)) return s;
          if (cur == key) return s;
        }
        break;
      }
      if (quietSlot == nullptr && cur != k_keyTaking && quiet(s, nowNs, intervalNs)) {
        quietSlot = &s;
        quietKey = cur;
      }
    }
    if (quietSlot == nullptr) continue;
    // Taken over: marked while its times are cleared, so that no other pair takes it meanwhile.
    if (!quietSlot->key.compare_exchange_strong(quietKey, k_keyTaking, std::memory_order_acq_rel)) continue;
    quietSlot->lastNs.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
    quietSlot->seenNs.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
    quietSlot->held.store(0, std::memory_order_relaxed);
    quietSlot->key.store(key, std::memory_order_release);
    return *quietSlot;
  }
  return g_sites[k_siteSlots];
}

}  // namespace

}  // namespace qzv::detail

void qzv::resetCyclicReports() {
  for (auto& s : detail::g_sites) {
    s.key.store(0, std::memory_order_relaxed);
    s.lastNs.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
    s.seenNs.store(std::numeric_limits<std::int64_t>::min(), std::memory_order_relaxed);
    s.held.store(0, std::memory_order_relaxed);
  }
}

namespace qzv::detail {

bool cyclicReportDue(const void* site, int line, std::uint32_t* heldBack) {
  *heldBack = 0;
  if (!t_cyclicPath) return true;
  return cyclicReportDueAt(site, line,
                           std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count(),
                           heldBack);
}

bool cyclicReportDueAt(const void* site, int line, std::int64_t now, std::uint32_t* heldBack) {
  *heldBack = 0;
  if (!t_cyclicPath) return true;
  const auto interval = static_cast<std::int64_t>(k_cyclicReportIntervalS * 1e9);
  SiteSlot& s = slotOf(site, line, t_reporter, now, interval);
  s.seenNs.store(now, std::memory_order_relaxed);
  std::int64_t last = s.lastNs.load(std::memory_order_relaxed);
  if (last != std::numeric_limits<std::int64_t>::min() && now - last < interval) {
    s.held.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!s.lastNs.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    s.held.fetch_add(1, std::memory_order_relaxed);  // another thread reports this site now
    return false;
  }
  *heldBack = s.held.exchange(0, std::memory_order_relaxed);
  return true;
}

std::string withHeldBack(std::string&& text, std::uint32_t heldBack) {
  if (heldBack == 0) return std::move(text);
  text += fmt::format(" ({} like reports held back)", heldBack);
  return std::move(text);
}

namespace {
constexpr const char* k_blockRule = "===========================================";  // 43 "="

QzvLogger* processLogger() { return Singleton<QzvLogger>::instance(); }
}  // namespace

std::string badFormatText(const char* prefix, const char* format, const char* what) {
  return fmt::format("{}(invalid log format: {}) {}", prefix, what, format);
}

namespace {
// Appends the held-back note to a slot's text.
void appendHeldBack(ReportSlot* slot, std::uint32_t heldBack) {
  if (heldBack == 0) return;
  const std::size_t cap = sizeof slot->text - slot->size;
  slot->size += std::min(fmt::format_to_n(slot->text + slot->size, cap, " ({} like reports held back)", heldBack).size, cap);
}

// Slot position of a claimed slot.
std::size_t slotPos(const ReportSlot* slot) { return slot->seq.load(std::memory_order_relaxed); }

// Before a report made off the cyclic path: the queued ones go first, so one thread's reports stay in order.
void passOnQueued() {
  if (reportsPending()) drainCyclicReports();
}
}  // namespace

QzvSt postCyclicError(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                      const char* description, std::size_t size, std::uint32_t heldBack) {
  ReportSlot* slot = claimSlot();
  if (slot == nullptr) return ret;
  const std::size_t pos = slotPos(slot);
  slot->level = code == QZV_FATAL ? QZVLOG_CRITICAL : QZVLOG_ERROR;
  constexpr std::size_t cap = sizeof slot->text;
  std::size_t n = std::min(fmt::format_to_n(slot->text, cap - 1,
                                            "{}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}",
                                            k_blockRule, file ? file : "", line, function ? function : "",
                                            fmt::string_view(description, size))
                               .size,
                           cap - 1);
  slot->size = n;
  appendHeldBack(slot, heldBack);
  n = std::min(slot->size, cap - 1);
  slot->text[n] = '\n';
  slot->size = n + 1;
  publishSlot(slot, pos);
  return ret;
}

void postCyclicMessage(QZVLOG_LEVEL level, const char* text, std::size_t size, std::uint32_t heldBack) {
  ReportSlot* slot = claimSlot();
  if (slot == nullptr) return;
  const std::size_t pos = slotPos(slot);
  slot->level = level;
  slot->size = std::min(size, sizeof slot->text);
  std::memcpy(slot->text, text, slot->size);
  appendHeldBack(slot, heldBack);
  publishSlot(slot, pos);
}

QzvSt errorReport(QzvSt code, const char* file, const char* function, int line, QzvSt ret,
                  std::string&& description) {
  passOnQueued();
  std::string block = fmt::format(
      "{}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}\n", k_blockRule,
      file ? file : "", line, function ? function : "", description);
  processLogger()->log(code == QZV_FATAL ? QZVLOG_CRITICAL : QZVLOG_ERROR, std::move(block));
  return ret;
}

void messageReport(QZVLOG_LEVEL level, std::string&& text) {
  passOnQueued();
  processLogger()->log(level, std::move(text));
}

void assertReport(const char* condition, const char* file, const char* function, int line,
                  std::string&& description) {
  passOnQueued();
  std::string block = fmt::format(
      "{}\nAssert Condition : {}\nFile Name (Line) : {} ({})\nFunction         : {}\nDescription      : {}\n",
      k_blockRule, condition ? condition : "", file ? file : "", line, function ? function : "", description);
  QzvLogger* logger = processLogger();
  logger->log(QZVLOG_CRITICAL, std::move(block));
  logger->shutdown();
  std::abort();
}

bool intervalMsgDueAt(std::int64_t nowUs, std::uint32_t loopRateHz, double intervalS) {
  // Lengths in whole microseconds, truncated toward zero. Huge intervals saturate
  // instead of overflowing the conversion.
  const double periodD = 1.0 / loopRateHz * 1000000.0;
  const double windowD = intervalS * 1000000.0;
  constexpr double k_max = 9.2e18;
  const std::int64_t period = static_cast<std::int64_t>(periodD);
  const std::int64_t window =
      windowD >= k_max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(windowD);
  return nowUs % window < period;
}

bool intervalMsgDue(const char* file, const char* function, int line, std::uint32_t loopRateHz, double intervalS) {
  if (!(loopRateHz >= 1) || !(intervalS >= 0.01) || !(intervalS >= 1.0 / loopRateHz)) {
    assertReport("see Description for details", file, function, line,
                 "to use interval logs, we require (1) [loopRateHz] >= 1, (2) [intervalS] >= 0.01, and (3) "
                 "[intervalS] >= 1.0 / [loopRateHz]; if (1) or (2) is violated, _QZV_INFO() or _QZV_WARNING() are "
                 "better options, since either the loop is very slow or you're trying to print too fast; if (3) is "
                 "violated, the logic is problematic, i.e., you're trying to print faster than the loop rate");
  }
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return intervalMsgDueAt(now.time_since_epoch().count(), loopRateHz, intervalS);
}

}  // namespace qzv::detail

QzvSt _QzvErrorHandler(QzvSt code, const char* file, const char* function, int line, QzvSt ret) {
  std::uint32_t held = 0;
  if (!qzv::detail::cyclicReportDue(file, line, &held)) return ret;
  constexpr const char k_none[] = "(Error description not provided)";
  if (qzv::inCyclicPath()) {
    return qzv::detail::postCyclicError(code, file, function, line, ret, k_none, sizeof k_none - 1, held);
  }
  return qzv::detail::errorReport(code, file, function, line, ret, qzv::detail::withHeldBack(k_none, held));
}

void _QzvAssertHandler(const char* condition, const char* file, const char* function, int line) {
  qzv::detail::assertReport(condition, file, function, line, "(Assert description not provided)");
}
