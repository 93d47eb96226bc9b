#pragma once
// What the receiving thread does with an arm state, from the copy to the control
// task's release, checked with the cycle guard on that thread: the comm node's
// onNewArmState ticks the process's scheduler (its default tick), whose external
// timer (with a stand-in thread that shares the tick) releases the "Controller"
// task that reads the newest state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "QzvCycleGuard.h"
#include "QzvPosixThread.h"
#include "QzvScheduler.h"
#include "QzvSingleton.h"
#include "RobotTestUtil.h"

namespace qzv::robottest {

// Node: a comm node (not initialised: the test plays the receiving thread).
// setServo(node, servo) puts that servo cycle into the node's received state;
// servoOf(state) reads it back from what the control task got.
template <class Node, class State, class SetServo, class ServoOf>
void expectReceivingTakesNoLock(Node& node, SetServo setServo, ServoOf servoOf) {
  PosixThread::setRealtimeEnabled(false);
  Scheduler& sched = *Singleton<Scheduler>::instance();
  ASSERT_EQ(sched.init(Scheduler::Attr{0, -1}), QZV_OK);
  ASSERT_TRUE(sched.setExternalStandInAfterMs(20));
  node.m_warmUpCount = 3;
  std::atomic<std::uint64_t> newest{0};
  std::atomic<int> runs{0};
  sched.addTask(
      [&] {
        State out;
        node.getArmState(&out);
        newest.store(servoOf(out));
        return runs.fetch_add(1), QZV_OK;
      },
      "Controller", 1);
  ASSERT_EQ(sched.start(false), QZV_OK);
  test::CycleCounts counts;
  constexpr std::uint64_t k_guardedStates = 290;
  std::uint64_t last = 0;
  std::thread receiver([&] {
    std::uint64_t servo = 1;
    // The hand-over's three copies take their shape unguarded. Each takes it when it is
    // first written, the reader's first copy two states after the control task's first
    // read, which a loaded machine may put off: the guarded part starts three states
    // after that read (or after 30 s, which the checks below then show).
    int afterFirstRead = 0;
    const auto warmUpEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((servo <= 10 || afterFirstRead < 3) && std::chrono::steady_clock::now() < warmUpEnd) {
      setServo(node, servo++);
      node.onNewArmState();
      if (runs.load() > 0) ++afterFirstRead;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (std::uint64_t n = 0; n < k_guardedStates; ++n, ++servo) {
      setServo(node, servo);
      {
        test::CycleGuard guard;
        node.onNewArmState();
        counts += guard.counts();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    last = servo - 1;
  });
  receiver.join();
  EXPECT_TRUE(waitFor([&] { return newest.load() == last; })) << newest.load() << " of " << last;
  EXPECT_GE(runs.load(), 250);
  EXPECT_EQ(sched.stop(), QZV_OK);
  EXPECT_EQ(sched.uninit(), QZV_OK);
  if (!test::CycleGuard::supported()) counts.locks = counts.waits = counts.sleeps = counts.io = 0;
  EXPECT_TRUE(counts.clean()) << counts.describe();
}

}  // namespace qzv::robottest
