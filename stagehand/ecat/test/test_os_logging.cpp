// OS layer and the kit's logging object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EcKit.h"
#include "EcTestUtil.h"
#include "QzvTempDir.h"

using ectest::ReadFile;

namespace {
struct TempDir : qzv::test::TempDir {
  TempDir() : qzv::test::TempDir("eckit") {}
};
}  // namespace

// The event works as a flag, not a counter: a successful wait clears it, so the next wait times
// out even after two signals.
TEST(OsEvent, SignalsMergeAndWaitsTimeOut) {
  EC_T_VOID* ev = OsCreateEvent();
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(OsWaitForEvent(ev, 5), EC_E_TIMEOUT);
  OsSetEvent(ev);
  OsSetEvent(ev);
  EXPECT_EQ(OsWaitForEvent(ev, 5), EC_E_NOERROR);
  EXPECT_EQ(OsWaitForEvent(ev, 5), EC_E_TIMEOUT) << "two signals before the wait count once";
  // This wait has no time limit, so a lost signal would hang the test here instead of failing an
  // expectation.
  SetEventFunc(ev);
  EXPECT_EQ(OsWaitForEvent(ev, EC_WAITINFINITE), EC_E_NOERROR);
  OsDeleteEvent(ev);
}

TEST(OsThread, RunsWithABigEnoughStackAtNormalPriority) {
  OsSetRealtimeEnabled(EC_FALSE);
  struct Arg {
    std::atomic<bool> ran{false};
    std::size_t stack = 0;
    int policy = -1;
  } arg;
  // The lambda captures nothing, so it converts to a plain function pointer, and its results come
  // back through arg. The call passes 16 KiB, yet the check below wants a stack of at least 256
  // KiB.
  EC_T_VOID* t = OsCreateThread(
      "tTest",
      [](EC_T_VOID* p) {
        auto* a = static_cast<Arg*>(p);
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &a->stack);
        pthread_attr_destroy(&attr);
        sched_param sp{};
        pthread_getschedparam(pthread_self(), &a->policy, &sp);
        a->ran = true;
      },
      99, 16 * 1024, &arg);
  ASSERT_NE(t, nullptr);
  // The checks below read arg without waiting, so they rely on this call returning only after the
  // thread has ended.
  OsDeleteThreadHandle(t);
  EXPECT_TRUE(arg.ran);
  EXPECT_GE(arg.stack, 256u * 1024u);
  EXPECT_EQ(arg.policy, SCHED_OTHER);
  EXPECT_EQ(OsSetThreadAffinity(nullptr, 1), EC_TRUE) << "a no-op at normal priority";
}

TEST(OsAuxClock, SignalsAtItsRate) {
  EC_T_VOID* ev = OsCreateEvent();
  OsSetRealtimeEnabled(EC_FALSE);
  ASSERT_EQ(OsAuxClkInit(0, 1000, ev), EC_E_NOERROR);
  EXPECT_EQ(OsAuxClkInit(0, 1000, ev), EC_E_INVALIDSTATE);
  int signals = 0;
  const auto t0 = OsQueryNsecCount();
  while (OsQueryNsecCount() - t0 < 50000000ull) signals += OsWaitForEvent(ev, 10) == EC_E_NOERROR ? 1 : 0;
  EXPECT_EQ(OsAuxClkDeinit(), EC_E_NOERROR);
  // At one signal per millisecond the 50 ms window yields about 50, so 52 leaves room for two at
  // the edges; the loose lower bound tolerates a loaded machine.
  EXPECT_GT(signals, 5);
  EXPECT_LE(signals, 52);
  // Tried after the deinit, so that the refusal comes from the zero and not from a clock that
  // still runs.
  EXPECT_EQ(OsAuxClkInit(0, 0, ev), EC_E_INVALIDPARM);
  OsDeleteEvent(ev);
}

TEST(OsTimer, ElapsesAfterItsTime) {
  CEcTimer t;
  EXPECT_FALSE(t.IsStarted());
  EXPECT_FALSE(t.IsElapsed()) << "a stopped timer never elapses";
  t.Start(20);
  EXPECT_TRUE(t.IsStarted());
  EXPECT_FALSE(t.IsElapsed());
  OsSleep(25);
  EXPECT_TRUE(t.IsElapsed());
  t.Restart();
  EXPECT_FALSE(t.IsElapsed());
}

TEST(Logging, LinesReachTheFilesInOrderAndLongOnesAreCut) {
  OsSetRealtimeEnabled(EC_FALSE);
  TempDir dir;
  CAtEmLogging log;
  // The path is a plain text prefix: "run_" is joined directly to the file names, giving
  // run_ecmaster0.log and run_error0.log.
  ASSERT_EQ(log.InitLogging(0, 0, 10, 0, (dir.str() + "run_").c_str(), 16 * 1024), EC_E_NOERROR);
  EXPECT_EQ(std::string(log.LogFileName()), dir.str() + "run_ecmaster0.log");
  for (int i = 0; i < 100; ++i) log.LogMsg("line %d\n", i);
  log.LogError("broken %s", "thing");
  const std::string longText(2000, 'x');
  log.LogMsg("%s", longText.c_str());
  log.Flush();
  const std::string msgs = ReadFile(dir.str() + "run_ecmaster0.log");
  std::istringstream lines(msgs);
  std::string line;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "line " + std::to_string(i));
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "broken thing");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, std::string(1023, 'x'));
  EXPECT_EQ(ReadFile(dir.str() + "run_error0.log"), "broken thing\n");
  EXPECT_EQ(log.DeinitLogging(), EC_E_NOERROR);
  EXPECT_FALSE(log.IsInitialized());
}

TEST(Logging, DebugMessagesRouteIntoTheLoggingObject) {
  OsSetRealtimeEnabled(EC_FALSE);
  TempDir dir;
  CAtEmLogging log;
  ASSERT_EQ(log.InitLogging(0, 0, 10, 0, (dir.str() + "").c_str(), 0), EC_E_NOERROR);
  CAtEmLogging::SetDbgMsgTarget(&log);
  OsAddDbgMsgHook(&CAtEmLogging::DbgMsgHook);
  OsDbgMsg("usage %d\n", 42);
  log.Flush();
  // The target is static while log is a local, so it is cleared before log is destroyed.
  CAtEmLogging::SetDbgMsgTarget(nullptr);
  OsRemoveDbgMsgHooks();
  EXPECT_EQ(ReadFile(dir.str() + "ecmaster0.log"), "usage 42\n");
}

TEST(Logging, FullQueueDropsInsteadOfBlocking) {
  OsSetRealtimeEnabled(EC_FALSE);
  TempDir dir;
  CAtEmLogging log;
  ASSERT_EQ(log.InitLogging(0, 0, 10, 0, (dir.str() + "").c_str(), 0), EC_E_NOERROR);
  std::uint64_t accepted = 0;
  // Twenty times the queue's size makes drops likely, but a fast writer may keep up, so the test
  // only demands that each message is either accepted or counted as dropped.
  const std::size_t n = CAtEmLogging::kSlotCount * 20;
  for (std::size_t i = 0; i < n; ++i) accepted += log.LogMsg("%zu", i) == EC_E_NOERROR ? 1 : 0;
  log.Flush();
  EXPECT_EQ(accepted + log.DroppedCount(), n);
  log.DeinitLogging();
}

TEST(PerfMeas, SlotsKeepMinimumAndMaximum) {
  EC_T_TSC_MEAS_DESC d;
  ASSERT_EQ(ecatPerfMeasInit(&d, 0, 3), EC_E_NOERROR);
  ecatPerfMeasStart(&d, 1);
  ecatPerfMeasEnd(&d, 1);
  EXPECT_EQ(d.aSlots[1].count, 0u) << "not enabled yet";
  ecatPerfMeasEnable(&d);
  for (int i = 0; i < 3; ++i) {
    ecatPerfMeasStart(&d, 1);
    // Only the middle round sleeps, so the maximum must reach 2,000,000 ns while the two short
    // rounds keep the minimum below it.
    if (i == 1) OsSleep(2);
    ecatPerfMeasEnd(&d, 1);
  }
  EXPECT_EQ(d.aSlots[1].count, 3u);
  EXPECT_GE(d.aSlots[1].maxNs, 2000000u);
  EXPECT_LT(d.aSlots[1].minNs, 2000000u);
  ecatPerfMeasReset(&d, EC_PERF_ALL_SLOTS);
  EXPECT_EQ(d.aSlots[1].count, 0u);
  EXPECT_EQ(ecatPerfMeasInit(&d, 0, EC_PERF_MAX_SLOTS + 1), EC_E_INVALIDPARM);
}
