#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "QzvEventQueue.h"
#include "QzvKeyedEventQueue.h"
#include "QzvScheduler.h"
#include "RuntimeTestEnv.h"

using qzv::QzvEvent;
using qzv::QzvEventQueue;
using qzv::test::waitUntil;

namespace {

// Records "listener:event" in dispatch order.
struct Recorder {
  std::mutex m;
  std::vector<std::string> seen;
  qzv::QzvEventListener listener(std::string tag) {
    return [this, tag](std::shared_ptr<QzvEvent> const& e) {
      std::lock_guard<std::mutex> lk(m);
      seen.push_back(tag + ":" + e->name());
      return QZV_FAULT;  // results are ignored by the queue
    };
  }
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lk(m);
    return seen;
  }
};

std::shared_ptr<QzvEvent> ev(std::string name) { return std::make_shared<QzvEvent>(std::move(name)); }

}  // namespace

TEST(KeyedEventQueue, BatchDispatchInQueueAndAppendOrder) {
  qzv::KeyedEventQueue<std::string, int, int> q;
  std::vector<std::string> seen;
  q.appendListener("a", [&](int const& v) { return seen.push_back("a1:" + std::to_string(v)), 0; });
  q.appendListener("a", [&](int const& v) {
    // An event queued during processing waits for the next batch.
    if (v == 1) q.enqueue("b", 99);
    return seen.push_back("a2:" + std::to_string(v)), 0;
  });
  q.appendListener("b", [&](int const& v) { return seen.push_back("b:" + std::to_string(v)), 0; });
  q.enqueue("a", 1);
  q.enqueue("none", 5);
  q.enqueue("b", 2);
  EXPECT_EQ(q.process(), 3u);
  EXPECT_EQ(seen, (std::vector<std::string>{"a1:1", "a2:1", "b:2"}));
  EXPECT_FALSE(q.empty());
  EXPECT_EQ(q.process(), 1u);
  EXPECT_EQ(seen.back(), "b:99");
  EXPECT_TRUE(q.empty());
}

TEST(QzvEventQueue, DispatchesOnOwnThreadInOrder) {
  auto q = qzv::create();
  Recorder r;
  ASSERT_EQ(q->addListener("SAVE_GLOBAL_VARS", r.listener("first")), QZV_OK);
  ASSERT_EQ(q->addListener("SAVE_GLOBAL_VARS", r.listener("second")), QZV_OK);
  ASSERT_EQ(q->addListener("LOG_CAT0", r.listener("cat")), QZV_OK);
  // Queued before start: dispatched once the loop runs.
  auto kept = ev("e1");
  ASSERT_EQ(q->enqueue("SAVE_GLOBAL_VARS", kept), QZV_OK);
  EXPECT_EQ(kept.use_count(), 2);  // the copying form leaves the caller's reference
  ASSERT_EQ(q->enqueue("NOBODY", ev("lost")), QZV_OK);
  ASSERT_EQ(q->start(false), QZV_OK);
  ASSERT_EQ(q->enqueue("LOG_CAT0", ev("e2")), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return r.get().size() == 3; }));
  EXPECT_EQ(r.get(), (std::vector<std::string>{"first:e1", "second:e1", "cat:e2"}));
  qzv::test::clearLog();
  EXPECT_EQ(q->start(false), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("[QzvEvent]event queue task already started"));
  EXPECT_EQ(q->stop(), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("[QzvEvent]event queue task exited"));
  // A queue runs once.
  EXPECT_EQ(q->stop(), QZV_FAULT);
}

TEST(QzvEventQueue, ReservedIdIsRefusedAndLoopKeepsRunning) {
  QzvEventQueue q;
  Recorder r;
  ASSERT_EQ(q.addListener("X", r.listener("x")), QZV_OK);
  ASSERT_EQ(q.start(false), QZV_OK);
  qzv::test::clearLog();
  EXPECT_EQ(q.enqueue("STOP_EVENT_QUEUE", ev("bad")), QZV_FAULT);
  EXPECT_EQ(q.addListener("STOP_EVENT_QUEUE", r.listener("bad")), QZV_FAULT);
  EXPECT_EQ(qzv::test::logCount("[QzvEvent]event id STOP_EVENT_QUEUE is taken"), 2);
  ASSERT_EQ(q.enqueue("X", ev("after")), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return r.get().size() == 1; }));
  EXPECT_EQ(q.stop(), QZV_OK);
}

TEST(QzvEventQueue, StopDispatchesEverythingQueuedBefore) {
  QzvEventQueue q;
  Recorder r;
  std::atomic<bool> gate{false};
  ASSERT_EQ(q.addListener("slow", [&](std::shared_ptr<QzvEvent> const&) {
    while (!gate.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return QZV_OK;
  }),
            QZV_OK);
  ASSERT_EQ(q.addListener("E", r.listener("e")), QZV_OK);
  ASSERT_EQ(q.start(false), QZV_OK);
  ASSERT_EQ(q.enqueue("slow", ev("s")), QZV_OK);
  for (auto n : {"1", "2", "3"}) ASSERT_EQ(q.enqueue("E", ev(n)), QZV_OK);
  gate.store(true);
  EXPECT_EQ(q.stop(), QZV_OK);
  EXPECT_EQ(r.get(), (std::vector<std::string>{"e:1", "e:2", "e:3"}));
}

TEST(QzvEventQueue, StopWithoutStartAndBlockingStart) {
  QzvEventQueue idle;
  qzv::test::clearLog();
  EXPECT_EQ(idle.stop(), QZV_OK);
  EXPECT_TRUE(qzv::test::logContains("[QzvEvent]event queue task already stopped"));

  QzvEventQueue q;
  std::atomic<bool> returned{false};
  std::thread runner([&] {
    EXPECT_EQ(q.start(true), QZV_OK);
    returned.store(true);
  });
  Recorder r;
  ASSERT_EQ(q.addListener("E", r.listener("e")), QZV_OK);
  ASSERT_EQ(q.enqueue("E", ev("x")), QZV_OK);
  ASSERT_TRUE(waitUntil([&] { return r.get().size() == 1; }));
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(q.stop(), QZV_OK);
  runner.join();
  EXPECT_TRUE(returned.load());
}

TEST(QzvEventQueue, RunsAsSchedulerTaskAndEndsWithScheduler) {
  struct Case {
    bool stopQueueFirst;
  } cases[] = {{true}, {false}};
  for (auto const& c : cases) {
    qzv::Scheduler s;
    ASSERT_EQ(s.init(qzv::Scheduler::Attr{0, -1}), QZV_OK);
    auto q = std::make_unique<QzvEventQueue>();
    Recorder r;
    ASSERT_EQ(q->addListener("E", r.listener("e")), QZV_OK);
    ASSERT_EQ(q->start(s, false), QZV_OK);
    ASSERT_EQ(s.taskCount(), 1u);
    EXPECT_EQ(s.taskInfo(0).task->name(), "EventLoopTask");
    EXPECT_EQ(s.taskInfo(0).attr.priority, 2);
    ASSERT_EQ(q->enqueue("E", ev("x")), QZV_OK);
    ASSERT_TRUE(waitUntil([&] { return r.get().size() == 1; }));
    if (c.stopQueueFirst) {
      EXPECT_EQ(q->stop(), QZV_OK);
      EXPECT_EQ(s.uninit(), QZV_OK);
    } else {
      // The scheduler ends the loop; destroying the queue afterwards is safe.
      EXPECT_EQ(s.uninit(), QZV_OK);
      q.reset();
    }
  }
}

TEST(QzvEvent, ExecuteRunsActionOrSucceeds) {
  int calls = 0;
  QzvEvent withAction("a", [&] { return ++calls, QZV_FAULT; });
  QzvEvent plain("p");
  EXPECT_EQ(withAction.execute(), QZV_FAULT);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(plain.execute(), QZV_OK);
}
