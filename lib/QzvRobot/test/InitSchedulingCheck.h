#pragma once
// A comm node's init raises the calling thread to the DDS threads' real-time
// priority, so that the threads it makes inherit it, and then gives the caller back
// the policy and priority it came with: a caller at SCHED_BATCH stays at
// SCHED_BATCH, one at SCHED_FIFO 1 at SCHED_FIFO 1.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <iostream>
#include <string>
#include <thread>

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
