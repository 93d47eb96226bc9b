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
  std::thread receiver([&] {
    for (std::uint64_t servo = 1; servo <= 300; ++servo) {
      setServo(node, servo);
      if (servo <= 10) {  // the hand-over's copies take their shape
        node.onNewArmState();
      } else {
        test::CycleGuard guard;
        node.onNewArmState();
        counts += guard.counts();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  receiver.join();
  EXPECT_TRUE(waitFor([&] { return newest.load() == 300u; })) << newest.load();
  EXPECT_GE(runs.load(), 250);
  EXPECT_EQ(sched.stop(), QZV_OK);
  EXPECT_EQ(sched.uninit(), QZV_OK);
  if (!test::CycleGuard::supported()) counts.locks = counts.waits = counts.sleeps = counts.io = 0;
  EXPECT_TRUE(counts.clean()) << counts.describe();
}

}  // namespace qzv::robottest
