#pragma once
// A comm node's init raises the calling thread to the DDS threads' real-time
// priority, so that the threads it makes inherit it, and then gives the caller back
// the policy and priority it came with: a caller at SCHED_BATCH stays at
// SCHED_BATCH, one at SCHED_FIFO 1 at SCHED_FIFO 1.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QzvPosixThread.h"

namespace qzv::robottest {

// Real-time priorities granted to this process (root, or a real-time limit).
inline bool realtimeGranted() {
  bool granted = false;
  std::thread probe([&] {
    sched_param p{};
    p.sched_priority = 1;
    granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
  });
  probe.join();
  return granted;
}

// initNode(suffix) makes a comm node, runs its init on the calling thread and
// returns init's status (the node ends with the call). Each case runs on a fresh
// thread; the raise itself happens only where the machine grants real-time
// priorities (at the low DDS priority `ddsPriority`, and only during that case),
// else the cases at the suite's normal priority check that init keeps the caller's.
template <class InitNode>
void expectInitKeepsTheCallersScheduling(InitNode initNode) {
  struct Case {
    const char* name;
    int policy;
    int priority;
    bool raise;  // real-time enabled: init raises the caller for the DDS threads
  };
  const Case cases[] = {
      {"SCHED_BATCH, no raise", SCHED_BATCH, 0, false},
      {"SCHED_BATCH, raised to SCHED_FIFO meanwhile", SCHED_BATCH, 0, true},
      {"SCHED_FIFO 1, raised to SCHED_FIFO 2 meanwhile", SCHED_FIFO, 1, true},
  };
  const bool granted = realtimeGranted();
  const bool realtimeBefore = PosixThread::isRealtimeEnabled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.raise || c.policy == SCHED_FIFO) && !granted) {
      std::cout << "real-time priorities refused here: case \"" << c.name << "\" not checked\n";
      continue;
    }
    PosixThread::setRealtimeEnabled(c.raise);
    bool set = false;
    QzvSt st = QZV_FAULT;
    int policy = -1;
    sched_param after{};
    std::thread caller([&] {
      sched_param p{};
      p.sched_priority = c.priority;
      set = pthread_setschedparam(pthread_self(), c.policy, &p) == 0;
      if (!set) return;
      st = initNode(std::to_string(c.priority) + (c.raise ? "r" : "n"));
      (void)pthread_getschedparam(pthread_self(), &policy, &after);
      sched_param normal{};
      (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    });
    caller.join();
    PosixThread::setRealtimeEnabled(realtimeBefore);
    ASSERT_TRUE(set) << "the caller's scheduling could not be set";
    EXPECT_EQ(st, QZV_OK);
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(after.sched_priority, c.priority);
  }
}

}  // namespace qzv::robottest

namespace qzv::robottest {

// The threads of this process, by kernel id.
inline std::set<int> processThreads() {
  std::set<int> tids;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    try {
      tids.insert(std::stoi(e.path().filename().string()));
    } catch (...) {
    }
  }
  return tids;
}

// With a control and a service CPU configured, the DDS threads that a comm node's init
// makes (above the control cycle's priority) run on the service CPU alone, never on the
// control CPU, and the caller gets its own CPUs back. initNode(suffix,
// whileAlive) makes a comm node, runs its init on the calling thread, calls
// whileAlive() while the node still lives and returns init's status.
template <class InitNode>
void expectInitMakesItsThreadsOnTheServiceCpu(InitNode initNode) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  if (cpus.size() < 2 || !realtimeGranted()) {
    GTEST_SKIP() << "needs two CPUs and real-time priorities";
  }
  const int control = cpus.front();
  const int service = cpus.back();
  const bool realtimeBefore = PosixThread::isRealtimeEnabled();
  PosixThread::setRealtimeEnabled(true);
  PosixThread::setProgramCpus(control, service);
  QzvSt st = QZV_FAULT;
  std::vector<std::string> elsewhere;
  int made = 0;
  bool callerKept = false;
  std::thread caller([&] {
    const std::set<int> before = processThreads();
    st = initNode("cpus-" + std::to_string(control), [&] {
      for (int tid : processThreads()) {
        if (before.count(tid) != 0 || tid == static_cast<int>(::syscall(SYS_gettid))) continue;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(tid, sizeof(set), &set) != 0) continue;  // ended meanwhile
        ++made;
        if (CPU_COUNT(&set) != 1 || !CPU_ISSET(service, &set)) elsewhere.push_back(std::to_string(tid));
      }
    });
    cpu_set_t after;
    CPU_ZERO(&after);
    callerKept = pthread_getaffinity_np(pthread_self(), sizeof(after), &after) == 0 && CPU_EQUAL(&after, &allowed);
  });
  caller.join();
  PosixThread::setProgramCpus(-1, -1);
  PosixThread::setRealtimeEnabled(realtimeBefore);
  EXPECT_EQ(st, QZV_OK);
  EXPECT_GT(made, 0) << "init made no thread";
  EXPECT_TRUE(elsewhere.empty()) << elsewhere.size() << " of " << made << " threads may run elsewhere than on the service CPU "
                                 << service << " (the control CPU is " << control << ")";
  EXPECT_TRUE(callerKept) << "the caller did not get its CPUs back";
}

}  // namespace qzv::robottest
