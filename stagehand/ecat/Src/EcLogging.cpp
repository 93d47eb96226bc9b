// The kit's logging object: a fixed queue of text slots written by a logger thread.
#include "EcKit.h"

#include <unistd.h>

#include "QzvConfinedFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

// Queues formatted log lines in a ring of text slots and lets one thread write them to stdout and
// the log files. Log reserves the slot at head under reserveMutex, formats outside that lock and
// marks it ready; Drain, on the logger thread, writes from tail and frees each slot. The slot
// state is the handover: free, reserved, ready and free again. Before InitLogging and after
// DeinitLogging, lines go straight to stdout on the calling thread. When the slot at head is not
// free, the line is dropped and counted.
struct CAtEmLogging::Impl {
  enum SlotState : int { kFree = 0, kReserved = 1, kReady = 2 };
  struct Slot {
    std::atomic<int> state{kFree};
    bool error = false;
    char text[kSlotSize];
  };
  std::unique_ptr<Slot[]> slots;
  std::mutex reserveMutex;  // short: only the slot reservation
  std::size_t head = 0;     // next slot to reserve (under reserveMutex)
  std::size_t tail = 0;     // next slot to write (logger thread)
  std::mutex wakeMutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::atomic<std::uint64_t> reserved{0};
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  EC_T_VOID* thread = nullptr;
  FILE* msgFile = nullptr;
  FILE* errFile = nullptr;
  std::string msgFileName;
  std::string errFileName;

  static void ThreadEntry(EC_T_VOID* p) { static_cast<Impl*>(p)->Run(); }

  void WriteLine(const Slot& s) {
    std::size_t n = std::strlen(s.text);
    while (n > 0 && s.text[n - 1] == '\n') --n;
    std::fwrite(s.text, 1, n, stdout);
    std::fputc('\n', stdout);
    if (msgFile) {
      std::fwrite(s.text, 1, n, msgFile);
      std::fputc('\n', msgFile);
    }
    if (s.error && errFile) {
      std::fwrite(s.text, 1, n, errFile);
      std::fputc('\n', errFile);
    }
  }

  // Writes every ready slot in order; returns how many.
  std::size_t Drain() {
    std::size_t count = 0;
    for (;;) {
      Slot& s = slots[tail];
      // A slot still reserved stops the pass even when later ones are ready, which keeps the
      // output in reservation order. The acquire pairs with the release in Log, so text and error
      // are complete once kReady is seen.
      if (s.state.load(std::memory_order_acquire) != kReady) break;
      WriteLine(s);
      s.state.store(kFree, std::memory_order_release);
      tail = (tail + 1) % kSlotCount;
      ++count;
    }
    if (count > 0) {
      std::fflush(stdout);
      if (msgFile) std::fflush(msgFile);
      if (errFile) std::fflush(errFile);
      written.fetch_add(count);
      // written is raised before this lock is taken. Flush tests its condition under the same
      // mutex, so the notify cannot fall between that test and its wait.
      std::lock_guard<std::mutex> lock(wakeMutex);
      drained.notify_all();
    }
    return count;
  }

  void Run() {
    running.store(true);
    while (!stop.load()) {
      if (Drain() == 0) {
        std::unique_lock<std::mutex> lock(wakeMutex);
        // Log notifies without holding wakeMutex, so a wake-up can come just before this wait and
        // be missed; the 20 ms limit then bounds the delay.
        wake.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
    Drain();
    running.store(false);
  }
};

namespace {
std::atomic<CAtEmLogging*> g_dbgTarget{nullptr};
}

CAtEmLogging::CAtEmLogging() : m_impl(new Impl) {}

CAtEmLogging::~CAtEmLogging() {
  DeinitLogging();
  // A failed exchange overwrites its first argument, hence the local copy. The target is cleared
  // only if it is still this object.
  CAtEmLogging* self = this;
  g_dbgTarget.compare_exchange_strong(self, nullptr);
  delete m_impl;
}

namespace {
// A log file emptied and written as it goes, opened through the confined writer
// (never through a link, only a regular file); null when it cannot be.
std::FILE* OpenLogFile(const std::string& path) {
  const int fd = qzv::confined::OpenWrittenFile(path, false, 0644, nullptr);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "w");
  if (f == nullptr) ::close(fd);
  return f;
}
}  // namespace

EC_T_DWORD CAtEmLogging::InitLogging(EC_T_DWORD dwMasterID, EC_T_WORD, EC_T_DWORD dwPrio, EC_T_DWORD dwCpuIndex,
                                     const EC_T_CHAR* szFilenamePrefix, EC_T_DWORD dwStackSize) {
  Impl& d = *m_impl;
  if (d.thread != nullptr) return EC_E_INVALIDSTATE;
  if (!d.slots) {
    d.slots.reset(new (std::nothrow) Impl::Slot[kSlotCount]);
    if (!d.slots) return EC_E_NOMEMORY;
  }
  const std::string prefix = szFilenamePrefix ? szFilenamePrefix : "";
  d.msgFileName = prefix + "ecmaster" + std::to_string(dwMasterID) + ".log";
  d.errFileName = prefix + "error" + std::to_string(dwMasterID) + ".log";
  d.msgFile = OpenLogFile(d.msgFileName);
  d.errFile = OpenLogFile(d.errFileName);
  // A file that fails to open is no error for the caller: its pointer stays null, WriteLine skips
  // it and logging goes on. If both fail, only the message file is named.
  if (d.msgFile == nullptr || d.errFile == nullptr) {
    std::fprintf(stdout, "CAtEmLogging: cannot open log file %s\n", d.msgFile ? d.errFileName.c_str() : d.msgFileName.c_str());
  }
  d.head = d.tail = 0;
  d.stop.store(false);
  d.thread = OsCreateThread("tEcLogger", &Impl::ThreadEntry, dwPrio, dwStackSize, &d);
  if (d.thread == nullptr) {
    if (d.msgFile) std::fclose(d.msgFile);
    if (d.errFile) std::fclose(d.errFile);
    d.msgFile = d.errFile = nullptr;
    return EC_E_NOMEMORY;
  }
  if (dwCpuIndex != 0xFFFFFFFFu) SetLogThreadAffinity(dwCpuIndex);  // all ones: no affinity
  return EC_E_NOERROR;
}

EC_T_BOOL CAtEmLogging::SetLogThreadAffinity(EC_T_DWORD dwCpuIndex) {
  if (m_impl->thread == nullptr) return EC_FALSE;
  // The index wraps at 32 to fit the mask: CPU 3 gives 8, and so does 35.
  return OsSetThreadAffinity(m_impl->thread, 1u << (dwCpuIndex % 32));
}

EC_T_DWORD CAtEmLogging::Log(bool error, const EC_T_CHAR* szFormat, va_list vaArgs) {
  Impl& d = *m_impl;
  if (szFormat == nullptr) szFormat = "";
  if (d.thread == nullptr) {
    char text[kSlotSize];
    std::vsnprintf(text, sizeof text, szFormat, vaArgs);
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == '\n') --n;
    std::fwrite(text, 1, n, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return EC_E_NOERROR;
  }
  Impl::Slot* slot = nullptr;
  {
    std::lock_guard<std::mutex> lock(d.reserveMutex);
    Impl::Slot& s = d.slots[d.head];
    if (s.state.load(std::memory_order_acquire) == Impl::kFree) {
      // Relaxed is enough: other reservers are kept out by the mutex, and the logger thread acts
      // on kReady only.
      s.state.store(Impl::kReserved, std::memory_order_relaxed);
      d.head = (d.head + 1) % kSlotCount;
      slot = &s;
      d.reserved.fetch_add(1);
    }
  }
  if (slot == nullptr) {
    d.dropped.fetch_add(1);
    return EC_E_NOMEMORY;
  }
  // Formatting runs outside the lock, so a long line does not hold up other callers. Text beyond
  // kSlotSize - 1 characters is cut.
  std::vsnprintf(slot->text, kSlotSize, szFormat, vaArgs);
  slot->error = error;
  slot->state.store(Impl::kReady, std::memory_order_release);
  d.wake.notify_one();
  return EC_E_NOERROR;
}

EC_T_DWORD CAtEmLogging::LogMsgV(const EC_T_CHAR* szFormat, va_list vaArgs) { return Log(false, szFormat, vaArgs); }
EC_T_DWORD CAtEmLogging::LogErrorV(const EC_T_CHAR* szFormat, va_list vaArgs) { return Log(true, szFormat, vaArgs); }

EC_T_DWORD CAtEmLogging::LogMsg(const EC_T_CHAR* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  const EC_T_DWORD r = Log(false, szFormat, args);
  va_end(args);
  return r;
}

EC_T_DWORD CAtEmLogging::LogError(const EC_T_CHAR* szFormat, ...) {
  va_list args;
  va_start(args, szFormat);
  const EC_T_DWORD r = Log(true, szFormat, args);
  va_end(args);
  return r;
}

EC_T_VOID CAtEmLogging::Flush() {
  Impl& d = *m_impl;
  if (d.thread == nullptr) return;
  // Only lines reserved up to now are waited for, and for 5 seconds at most. Both counters run on
  // across a new InitLogging, so they stay comparable.
  const std::uint64_t target = d.reserved.load();
  d.wake.notify_one();
  std::unique_lock<std::mutex> lock(d.wakeMutex);
  d.drained.wait_for(lock, std::chrono::seconds(5), [&d, target] { return d.written.load() >= target; });
}

EC_T_DWORD CAtEmLogging::DeinitLogging() {
  Impl& d = *m_impl;
  if (d.thread == nullptr) return EC_E_NOERROR;
  Flush();
  d.stop.store(true);
  d.wake.notify_one();
  // The files are closed and the queue may be reset after this, so the code relies on the thread
  // having ended when the call returns.
  OsDeleteThreadHandle(d.thread);
  d.thread = nullptr;
  if (d.msgFile) std::fclose(d.msgFile);
  if (d.errFile) std::fclose(d.errFile);
  d.msgFile = d.errFile = nullptr;
  return EC_E_NOERROR;
}

bool CAtEmLogging::IsInitialized() const { return m_impl->thread != nullptr; }
std::uint64_t CAtEmLogging::DroppedCount() const { return m_impl->dropped.load(); }
// The pointer refers to the stored name: the next InitLogging may invalidate it. The name is empty
// before the first one.
const EC_T_CHAR* CAtEmLogging::LogFileName() const { return m_impl->msgFileName.c_str(); }

EC_T_VOID CAtEmLogging::SetDbgMsgTarget(CAtEmLogging* poLog) { g_dbgTarget.store(poLog); }

EC_T_BOOL CAtEmLogging::DbgMsgHook(const EC_T_CHAR* szFormat, va_list vaArgs) {
  CAtEmLogging* target = g_dbgTarget.load();
  if (target == nullptr) return EC_TRUE;
  va_list copy;
  // LogMsgV consumes the list it gets; the copy leaves the caller's own usable.
  va_copy(copy, vaArgs);
  target->LogMsgV(szFormat, copy);
  va_end(copy);
  return EC_FALSE;
}
