/*
 * Checks thread creation, priorities, CPU affinity, stack size, names and semaphores by running
 * real threads and reading back through pthread calls what the system holds for them, next to the
 * returned status and the logged text. Several settings touched here belong to the whole process
 * or to the main thread: the real-time switch, the program CPUs, the default stack size and the
 * main thread's CPU mask. Tests that change them put them back, because later tests in the same
 * process start from what is left. The priority mapping test relies on this: it expects the
 * real-time switch to be off on entry.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QzvPosixThread.h"
#include "RuntimeTestEnv.h"

using qzv::PosixThread;
using qzv::Semaphore;

namespace {

// The policy starts at -1, so a failed query cannot pass for SCHED_OTHER, which is 0 on Linux.
int currentPolicy() {
  int policy = -1;
  sched_param p{};
  pthread_getschedparam(pthread_self(), &policy, &p);
  return policy;
}

// Restores the process-wide normal-priority setting after a test that needs
// priorities and affinities checked against the machine.
struct RealtimeOn {
  // The destructor writes false instead of a remembered value, so this guard suits tests entered
  // with the switch off. Being a destructor, it also runs when an ASSERT leaves the test early.
  RealtimeOn() { PosixThread::setRealtimeEnabled(true); }
  ~RealtimeOn() { PosixThread::setRealtimeEnabled(false); }
};

}  // namespace

TEST(PosixThread, PriorityMappingAndRefusals) {
  int maxFifo = sched_get_priority_max(SCHED_FIFO);
  int minFifo = sched_get_priority_min(SCHED_FIFO);
  // With the lowest FIFO priority at 1, the value 0 lies just outside the range. On Linux the
  // highest is 99, so the cases below try 0, 100, -1 and -50.
  ASSERT_EQ(minFifo, 1);
  struct Case {
    int priority;
    QzvSt expected;
  } cases[] = {{0, QZV_OK}, {maxFifo + 1, QZV_FAULT}, {-1, QZV_FAULT}, {-50, QZV_FAULT}};
  for (auto const& c : cases) {
    // Emptying the log for each case makes sure a match comes from this call and not from the case
    // before.
    qzv::test::clearLog();
    EXPECT_EQ(PosixThread::setPriority(c.priority), c.expected) << c.priority;
    EXPECT_EQ(currentPolicy(), SCHED_OTHER) << c.priority;
    if (c.expected == QZV_OK) {
      EXPECT_TRUE(qzv::test::logContains("priority would adjust to 1 for QNX"));
    } else {
      // The text is compared literally, so a change to the wording of the log message has to be
      // made here as well.
      EXPECT_TRUE(qzv::test::logContains("priority " + std::to_string(c.priority) +
                                         " is suppoted neither by SCHED_FIFO nor by SCHED_OTHER"));
    }
  }
  // With the process-wide normal-priority setting, a valid FIFO priority is accepted but not applied.
  EXPECT_EQ(PosixThread::setPriority(maxFifo), QZV_OK);
  EXPECT_EQ(currentPolicy(), SCHED_OTHER);
}

TEST(PosixThread, CpuAffinityArguments) {
  EXPECT_EQ(PosixThread::setCpuAffinity(-1), QZV_OK);
  qzv::test::clearLog();
  EXPECT_EQ(PosixThread::setCpuAffinity(-2), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("invalide cpu for affinity: -2"));
  EXPECT_EQ(PosixThread::setCpuAffinity(1 << 20), QZV_FAULT);
}

// The record is a count of 32-bit words followed by the mask twice. For CPU 33 of 40, 40
// processors need 2 words and 33 = 32 + 1, so bit 1 of the second word is set: {2, 0, 2, 0, 2}. A
// CPU below 0 or beyond the processor count gives an empty record.
TEST(PosixThread, RunMaskRecord) {
  struct Case {
    int cpu, processors;
    std::vector<std::uint32_t> rec;
  } cases[] = {
      {3, 4, {1, 8, 8}},
      {0, 1, {1, 1, 1}},
      {31, 32, {1, 0x80000000u, 0x80000000u}},
      {33, 40, {2, 0, 2, 0, 2}},
      {39, 40, {2, 0, 0x80, 0, 0x80}},
      {64, 40, {}},
      {-1, 4, {}},
  };
  for (auto const& c : cases) EXPECT_EQ(PosixThread::buildRunMask(c.cpu, c.processors), c.rec) << c.cpu;
}

// A refused create leaves no thread behind, and joining without one still succeeds.
TEST(PosixThread, EmptyFunctionIsRefused) {
  PosixThread t({"empty", 1, -1});
  EXPECT_EQ(t.create(nullptr), QZV_FAULT);
  EXPECT_FALSE(t.hasThread());
  EXPECT_EQ(t.join(), QZV_OK);
}

TEST(PosixThread, RefusedPriorityOrAffinityStillRunsFunction) {
  RealtimeOn rt;
  struct Case {
    int priority, cpu;
    char const* warning;
  } cases[] = {
      {sched_get_priority_max(SCHED_FIFO) + 1, -1, "runs without its priority"},
      {0, -5, "runs without its affinity"},
      {0, CPU_SETSIZE + 7, "runs without its affinity"},
  };
  for (auto const& c : cases) {
    qzv::test::clearLog();
    std::atomic<int> ran{0};
    PosixThread t({"refused", c.priority, c.cpu});
    ASSERT_EQ(t.create([&] {
      ran.fetch_add(1);
      return QZV_OK;
    }),
              QZV_OK);
    // The join comes before the checks, so the function has finished and whatever the thread
    // logged on its way is there to be matched.
    EXPECT_EQ(t.join(), QZV_OK);
    EXPECT_EQ(ran.load(), 1) << c.priority << " " << c.cpu;
    // The id is read after the join: it stays available once the thread has ended.
    EXPECT_NE(t.tid(), 0);
    EXPECT_TRUE(qzv::test::logContains(c.warning));
  }
}

// The function's own failure does not come back through create or join; both report on the thread
// alone.
TEST(PosixThread, FailingFunctionEndsThreadAndJoins) {
  PosixThread t({"fails", 1, -1});
  ASSERT_EQ(t.create([] { return QZV_FAULT; }), QZV_OK);
  EXPECT_EQ(t.create([] { return QZV_OK; }), QZV_FAULT);  // not while the first is unjoined
  EXPECT_EQ(t.join(), QZV_OK);
  EXPECT_FALSE(t.hasThread());
}

TEST(Semaphore, CountsPostsBeforeWaits) {
  Semaphore s;
  ASSERT_EQ(s.init(), QZV_OK);
  EXPECT_EQ(s.post(), QZV_OK);
  EXPECT_EQ(s.post(), QZV_OK);
  // Were the two earlier posts not counted, the second wait would block here for good.
  EXPECT_EQ(s.wait(), QZV_OK);
  EXPECT_EQ(s.wait(), QZV_OK);
  // A third wait is released by a post from another thread.
  std::thread poster([&] { EXPECT_EQ(s.post(), QZV_OK); });
  EXPECT_EQ(s.wait(), QZV_OK);
  // Joining before uninit makes sure the other thread has left post when the semaphore goes away.
  poster.join();
  EXPECT_EQ(s.uninit(), QZV_OK);
}

// The bound applies to every thread made afterwards, ours and std::thread alike;
// a size below the system's minimum is refused and changes nothing.
TEST(PosixThread, DefaultStackSizeBoundsLaterThreads) {
  // The default applies to the whole process, so the earlier one is kept here and put back before
  // the sizes are compared.
  pthread_attr_t before;
  ASSERT_EQ(pthread_getattr_default_np(&before), 0);
  // The size stays 0 when the attributes cannot be read, which then fails the comparison at the
  // end.
  auto stackOfSelf = [] {
    pthread_attr_t a;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &a) == 0) {
      (void)pthread_attr_getstacksize(&a, &size);
      pthread_attr_destroy(&a);
    }
    return size;
  };
  ASSERT_TRUE(PosixThread::setDefaultStackSize(PosixThread::k_defaultStackBytes));
  // Asked for after the accepted size, so the two threads below also show that the refusal left
  // that size in place.
  EXPECT_FALSE(PosixThread::setDefaultStackSize(1));
  std::size_t ours = 0, library = 0;
  PosixThread t({"stack", 0, -1});
  ASSERT_EQ(t.create([&] {
    ours = stackOfSelf();
    return QZV_OK;
  }), QZV_OK);
  ASSERT_EQ(t.join(), QZV_OK);
  std::thread([&] { library = stackOfSelf(); }).join();
  ASSERT_EQ(pthread_setattr_default_np(&before), 0);
  pthread_attr_destroy(&before);
  EXPECT_EQ(ours, PosixThread::k_defaultStackBytes);
  EXPECT_EQ(library, PosixThread::k_defaultStackBytes);
}

namespace {

// CPUs come out in ascending order, so the first entry is the lowest and two lists can be compared
// directly.
std::vector<int> cpusOf(cpu_set_t const& set) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

cpu_set_t setOf(std::vector<int> const& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

}  // namespace

// A thread leaves the control CPU for every other CPU of the process, or for the
// service CPU where the control CPU is the process's only one; without a control CPU,
// or with real-time scheduling refused, it stays where it is. CPUs out of range are
// taken as none.
TEST(PosixThread, KeepOffControlCpu) {
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
  const std::vector<int> all = cpusOf(allowed);
  // The control and the service CPU must differ for the cases to mean anything. With CPUs 0 to 3,
  // control is 0, service is 3 and others is {1, 2, 3}.
  if (all.size() < 2) GTEST_SKIP() << "needs two CPUs";
  const int control = all.front();  // CPU 0 where the process has it
  const int service = all.back();
  std::vector<int> others(all.begin() + 1, all.end());
  struct Case {
    char const* what;
    std::vector<int> process;  // the CPUs of the process (its main thread)
    int control, service;
    bool realtime;
    QzvSt result;
    std::vector<int> after;
  } const cases[] = {
      {"the service CPU alone", all, control, service, true, QZV_OK, {service}},
      {"the service CPU the first one (CPU 0), the control CPU the last", all, all.back(), all.front(), true, QZV_OK,
       {all.front()}},
      {"no service CPU: every CPU but the control CPU", all, control, -1, true, QZV_OK, others},
      {"the service CPU the control CPU: every CPU but it", all, control, control, true, QZV_OK, others},
      {"no control CPU", all, -1, service, true, QZV_OK, all},
      {"real-time refused", all, control, service, false, QZV_OK, all},
      {"a control CPU out of range", all, CPU_SETSIZE, service, true, QZV_OK, all},
      {"the control CPU the only one: the service CPU", {control}, control, service, true, QZV_OK, {service}},
      {"the control CPU the only one, no service CPU", {control}, control, -1, true, QZV_FAULT, {control}},
      {"the control CPU the only one and the service CPU", {control}, control, control, true, QZV_FAULT, {control}},
      {"the control CPU the only one, a service CPU out of range", {control}, control, CPU_SETSIZE + 1, true,
       QZV_FAULT, {control}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    const cpu_set_t process = setOf(c.process);
    // A new thread inherits the mask of the one that makes it, so the narrowing has to come before
    // the std::thread below.
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(process), &process), 0);
    PosixThread::setRealtimeEnabled(c.realtime);
    PosixThread::setProgramCpus(c.control, c.service);
    QzvSt st = QZV_OK;
    std::vector<int> after;
    // The call changes the mask of the thread it runs on, so a short-lived thread takes the change
    // and the main thread keeps its own.
    std::thread([&] {
      st = PosixThread::keepOffControlCpu();
      cpu_set_t set;
      CPU_ZERO(&set);
      if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) == 0) after = cpusOf(set);
    }).join();
    // Both values are read before the reset on the next line would overwrite them with -1.
    const int controlSet = PosixThread::controlCpu(), serviceSet = PosixThread::serviceCpu();
    PosixThread::setProgramCpus(-1, -1);
    PosixThread::setRealtimeEnabled(false);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
    EXPECT_EQ(st, c.result);
    EXPECT_EQ(after, c.after);
    // A number at or above CPU_SETSIZE is stored as -1, the same value that stands for no CPU.
    EXPECT_EQ(controlSet, c.control < CPU_SETSIZE ? c.control : -1);
    EXPECT_EQ(serviceSet, c.service < CPU_SETSIZE ? c.service : -1);
  }
}

// A thread is named after its task, cut to the 15 characters a thread name holds, and a
// thread moved for a while gets its CPUs back.
TEST(PosixThread, ThreadsAreNamedAfterTheirTaskAndGetTheirCpusBack) {
  for (std::string const name : {"short", "a task name longer than fifteen"}) {
    // Fifteen characters and the terminating zero fill the 16 bytes. The longer name is expected
    // back as "a task name lon".
    char got[16] = {};
    PosixThread t({name, 0, -1});
    ASSERT_EQ(t.create([&] {
      (void)pthread_getname_np(pthread_self(), got, sizeof(got));
      return QZV_OK;
    }), QZV_OK);
    ASSERT_EQ(t.join(), QZV_OK);
    EXPECT_EQ(std::string(got), name.substr(0, 15));
  }
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(allowed), &allowed), 0);
  const std::vector<int> all = cpusOf(allowed);
  if (all.size() < 2) GTEST_SKIP() << "needs two CPUs";
  std::vector<int> after;
  // Starting from a fault makes the test fail if the thread returns early because its mask could
  // not be changed.
  QzvSt st = QZV_FAULT;
  std::thread([&] {
    // The keeper is made before the mask is narrowed, since restore brings back what the thread
    // had at that point.
    qzv::ThreadSchedulingKeeper keeper;
    const cpu_set_t one = setOf({all.back()});
    if (pthread_setaffinity_np(pthread_self(), sizeof(one), &one) != 0) return;
    st = keeper.restore();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) == 0) after = cpusOf(set);
  }).join();
  EXPECT_EQ(st, QZV_OK);
  EXPECT_EQ(after, all);
}
