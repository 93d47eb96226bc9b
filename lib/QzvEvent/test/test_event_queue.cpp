#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "QzvEventQueue.h"
#include "QzvCycleGuard.h"
#include "QzvKeyedEventQueue.h"
#include "QzvScheduler.h"
#include "RuntimeTestEnv.h"

using qzv::QzvEvent;
using qzv::QzvCyclePost;
using qzv::QzvEventQueue;
using qzv::test::CycleCounts;
using qzv::test::CycleGuard;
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

namespace {

struct ValueEvent : QzvEvent {
  ValueEvent() : QzvEvent("value") {}
  int value = 0;
};

std::shared_ptr<QzvEvent> makeValueEvent() { return std::make_shared<ValueEvent>(); }

// Records the values handed to it; holds the loop (at most 20 s) while it
// handles the value holdAt.
struct HoldingHandler {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> seen;
  int holdAt = -1;
  int handling = 0;
  qzv::QzvEventListener listener() {
    return [this](std::shared_ptr<QzvEvent> const& e) {
      const int v = static_cast<ValueEvent const&>(*e).value;
      std::unique_lock<std::mutex> lk(m);
      handling = v;
      cv.notify_all();
      cv.wait_for(lk, std::chrono::seconds(20), [&] { return holdAt != v; });
      seen.push_back(v);
      handling = 0;
      cv.notify_all();
      return QZV_OK;
    };
  }
  void hold(int v) {
    std::lock_guard<std::mutex> lk(m);
    holdAt = v;
    cv.notify_all();
  }
  bool waitHandling(int v) {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return handling == v; });
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> lk(m);
    return seen;
  }
};

// Posts v as the control cycle does, counting what the post does.
bool postValue(QzvCyclePost& post, int v, CycleCounts* counts) {
  CycleGuard guard;
  const bool posted = post.post<ValueEvent>([v](ValueEvent& e) { e.value = v; });
  *counts += guard.counts();
  return posted;
}

}  // namespace

// The cycle's posts allocate, lock, wait and touch nothing; each reaches the
// listener with its own data, in posting order, also when an object freed
// early is filled while older ones still wait; a post that finds no free object
// is dropped and counted, and the post works again once objects are free.
TEST(QzvCyclePost, PostsAreCleanOrderedAndDroppedOnlyWhenEveryObjectIsTaken) {
  QzvEventQueue q;
  HoldingHandler h;
  ASSERT_EQ(q.addListener("CYCLE", h.listener()), QZV_OK);
  const std::shared_ptr<QzvCyclePost> post = q.addCyclePost("CYCLE", makeValueEvent);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(post->eventId(), "CYCLE");
  ASSERT_EQ(q.start(false), QZV_OK);
  CycleCounts counts;
  h.hold(1);
  ASSERT_TRUE(postValue(*post, 1, &counts));
  ASSERT_TRUE(h.waitHandling(1)) << "the loop never took the first post";
  for (int v : {2, 3, 4}) EXPECT_TRUE(postValue(*post, v, &counts)) << v;
  EXPECT_FALSE(postValue(*post, 99, &counts)) << "every object is queued or being handled";
  EXPECT_EQ(post->dropped(), 1u);
  h.hold(2);  // the first object is free again while 3 and 4 still wait
  ASSERT_TRUE(h.waitHandling(2)) << "the loop never took the second post";
  EXPECT_TRUE(postValue(*post, 5, &counts));
  h.hold(-1);
  ASSERT_TRUE(waitUntil([&] { return h.get().size() == 5; })) << "the posts 3, 4 and 5";
  EXPECT_EQ(h.get(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(post->dropped(), 1u);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_EQ(q.stop(), QZV_OK);
}

TEST(QzvCyclePost, PostsMadeBeforeStopAreHandledBeforeTheLoopEnds) {
  QzvEventQueue q;
  HoldingHandler h;
  ASSERT_EQ(q.addListener("CYCLE", h.listener()), QZV_OK);
  const std::shared_ptr<QzvCyclePost> post = q.addCyclePost("CYCLE", makeValueEvent);
  ASSERT_NE(post, nullptr);
  CycleCounts counts;
  ASSERT_TRUE(postValue(*post, 7, &counts));  // queued while no loop runs
  ASSERT_EQ(q.start(false), QZV_OK);
  ASSERT_TRUE(postValue(*post, 8, &counts));
  EXPECT_EQ(q.stop(), QZV_OK);
  EXPECT_EQ(h.get(), (std::vector<int>{7, 8}));
  // The poster may outlive the queue's loop: its posts are refused and counted, as
  // are those of a post added once the loop has ended.
  EXPECT_FALSE(postValue(*post, 9, &counts));
  EXPECT_EQ(post->refused(), 1u);
  EXPECT_EQ(post->dropped(), 0u);
  const std::shared_ptr<QzvCyclePost> late = q.addCyclePost("CYCLE", makeValueEvent);
  ASSERT_NE(late, nullptr);
  EXPECT_FALSE(postValue(*late, 10, &counts));
  EXPECT_EQ(late->refused(), 1u);
  std::shared_ptr<QzvCyclePost> orphan;
  {
    QzvEventQueue never;  // its loop never ran
    orphan = never.addCyclePost("CYCLE", makeValueEvent);
    ASSERT_NE(orphan, nullptr);
  }
  EXPECT_FALSE(postValue(*orphan, 11, &counts));
  EXPECT_EQ(orphan->refused(), 1u);
  EXPECT_TRUE(counts.clean()) << counts.describe();
}

namespace {

// The loop is held right after a scan of the cycle posts, with a batch to handle;
// there a post comes, and then the loop's end: stop() queues its stop event into
// that very batch, or the scheduler asks the loop's task to exit.
struct PostAtTheEnd {
  static inline std::mutex m;
  static inline std::condition_variable cv;
  static inline QzvCyclePost* post = nullptr;
  static inline qzv::SchedTask* task = nullptr;  // the loop's task when the scheduler ends it
  static inline bool byStop = false;
  static inline bool posted = false;
  static inline bool stopQueued = false;
  static inline bool failed = false;
  static inline CycleCounts counts;

  static void hook(QzvEventQueue::LoopPoint point) {
    std::unique_lock<std::mutex> lk(m);
    if (point == QzvEventQueue::LoopPoint::kStopQueued) {
      stopQueued = true;
      cv.notify_all();
      return;
    }
    if (posted || post == nullptr) return;
    posted = true;
    failed = !postValue(*post, 1, &counts);
    cv.notify_all();
    if (byStop) {
      failed = !cv.wait_for(lk, std::chrono::seconds(20), [] { return stopQueued; }) || failed;
    } else {
      failed = !cv.wait_for(lk, std::chrono::seconds(20), [] { return task != nullptr; }) || failed;
      if (!failed) failed = task->triggerExit() != QZV_OK;
    }
  }
  static bool waitPosted() {
    std::unique_lock<std::mutex> lk(m);
    return cv.wait_for(lk, std::chrono::seconds(20), [] { return posted; });
  }
  static void reset(QzvCyclePost* p, bool stop) {
    std::lock_guard<std::mutex> lk(m);
    post = p;
    task = nullptr;
    byStop = stop;
    posted = stopQueued = failed = false;
    counts = CycleCounts{};
  }
};

}  // namespace

// A post made after the loop's last look at the posts and before its end (a stop
// or the scheduler's exit request) is still handled; a post after the end is
// refused and counted. Neither allocates, locks or waits.
TEST(QzvCyclePost, PostJustBeforeTheLoopEndsIsHandledAndOneAfterIsRefused) {
  for (const bool byStop : {true, false}) {
    SCOPED_TRACE(byStop ? "stop()" : "scheduler exit request");
    qzv::Scheduler s;
    ASSERT_EQ(s.init(qzv::Scheduler::Attr{0, -1}), QZV_OK);
    QzvEventQueue q;
    HoldingHandler h;
    ASSERT_EQ(q.addListener("CYCLE", h.listener()), QZV_OK);
    const std::shared_ptr<QzvCyclePost> post = q.addCyclePost("CYCLE", makeValueEvent);
    ASSERT_NE(post, nullptr);
    PostAtTheEnd::reset(post.get(), byStop);
    // Queued before the loop starts, so that its first wake-up has a batch to handle;
    // its listener enqueues an event for the next batch. A stop ends the loop after
    // the batch that holds it; an exit request ends it once all queued before it is handled.
    Recorder late;
    ASSERT_EQ(q.addListener("LATE", late.listener("late")), QZV_OK);
    ASSERT_EQ(q.addListener("WAKE", [&q](std::shared_ptr<QzvEvent> const&) { return q.enqueue("LATE", ev("x")); }),
              QZV_OK);
    ASSERT_EQ(q.enqueue("WAKE", ev("wake")), QZV_OK);
    const QzvEventQueue::LoopHook before = QzvEventQueue::setLoopHook(&PostAtTheEnd::hook);
    if (byStop) {
      ASSERT_EQ(q.start(false), QZV_OK);
      ASSERT_TRUE(PostAtTheEnd::waitPosted());
      EXPECT_EQ(q.stop(), QZV_OK);
    } else {
      ASSERT_EQ(q.start(s, false), QZV_OK);
      {
        std::lock_guard<std::mutex> lk(PostAtTheEnd::m);
        PostAtTheEnd::task = s.taskInfo(0).task.get();
      }
      PostAtTheEnd::cv.notify_all();
      ASSERT_TRUE(PostAtTheEnd::waitPosted());
      EXPECT_EQ(s.uninit(), QZV_OK);  // joins the loop's task
    }
    QzvEventQueue::setLoopHook(before);
    EXPECT_FALSE(PostAtTheEnd::failed);
    EXPECT_EQ(h.get(), (std::vector<int>{1})) << "posted 1, handled " << h.get().size();
    EXPECT_EQ(late.get().size(), byStop ? 0u : 1u);
    CycleCounts counts = PostAtTheEnd::counts;
    EXPECT_FALSE(postValue(*post, 2, &counts)) << "the loop has ended";
    EXPECT_EQ(post->refused(), 1u);
    EXPECT_EQ(post->dropped(), 0u);
    EXPECT_TRUE(counts.clean()) << counts.describe();
    if (!byStop) {
      EXPECT_EQ(q.stop(), QZV_OK);
    }
  }
}

// Posts from another thread while the loop stops: each is handled or refused,
// none is lost, and nothing is handled after stop() has returned.
TEST(QzvCyclePost, PostsRacingAStopAreHandledOrRefused) {
  QzvEventQueue q;
  std::atomic<int> handled{0};
  ASSERT_EQ(q.addListener("CYCLE", [&](std::shared_ptr<QzvEvent> const&) {
    handled.fetch_add(1);
    return QZV_OK;
  }), QZV_OK);
  const std::shared_ptr<QzvCyclePost> post = q.addCyclePost("CYCLE", makeValueEvent);
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(q.start(false), QZV_OK);
  std::atomic<bool> stopped{false};
  std::atomic<int> accepted{0};
  std::thread poster([&] {
    // Posts until a post after stop() has returned was refused (bounded).
    for (int i = 0; i < 50'000'000; ++i) {
      const bool after = stopped.load();
      if (post->post()) {
        accepted.fetch_add(1);
      } else if (after && post->refused() > 0) {
        break;
      }
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  EXPECT_TRUE(waitUntil([&] { return accepted.load() > 8; })) << "the loop handled no posts";
  EXPECT_EQ(q.stop(), QZV_OK);
  const int handledAtStop = handled.load();
  stopped.store(true);
  poster.join();
  EXPECT_GT(post->refused(), 0u);
  EXPECT_EQ(handled.load(), handledAtStop);
  EXPECT_EQ(static_cast<std::uint64_t>(handled.load()), static_cast<std::uint64_t>(accepted.load()))
      << "accepted " << accepted.load() << ", dropped " << post->dropped() << ", refused " << post->refused();
}

// A post accepted just before the loop closes the posts and still filling its
// object when the loop has closed them: the loop waits for it and hands it over
// before it ends. The poster is held inside post(), in its fill, until a later
// post has been refused.
TEST(QzvCyclePost, PostStillFillingWhenTheLoopClosesIsHandled) {
  QzvEventQueue q;
  HoldingHandler h;
  ASSERT_EQ(q.addListener("CYCLE", h.listener()), QZV_OK);
  const std::shared_ptr<QzvCyclePost> post = q.addCyclePost("CYCLE", makeValueEvent);
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(q.start(false), QZV_OK);
  std::mutex m;
  std::condition_variable cv;
  bool filling = false, release = false;
  bool posted = false;
  std::thread poster([&] {
    posted = post->post<ValueEvent>([&](ValueEvent& e) {
      e.value = 1;
      std::unique_lock<std::mutex> lk(m);
      filling = true;
      cv.notify_all();
      cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
    });
  });
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(20), [&] { return filling; })) << "the post never began";
  }
  std::thread stopper([&] { EXPECT_EQ(q.stop(), QZV_OK); });
  // The loop has closed the posts once one is refused; objects of these probes that
  // were taken before are handled as any post.
  const bool closed = waitUntil([&] {
    (void)post->post<ValueEvent>([](ValueEvent& e) { e.value = 2; });  // taken, dropped or refused
    return post->refused() > 0;
  });
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  poster.join();
  stopper.join();
  ASSERT_TRUE(closed) << "no post was refused after stop()";
  EXPECT_TRUE(posted);
  const std::vector<int> seen = h.get();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1) << "the post held across the close was not handled";
}

TEST(QzvCyclePost, RefusedWithoutItsEventObjectsOrOnTheReservedId) {
  int made = 0;
  struct Case {
    const char* id;
    std::function<std::shared_ptr<QzvEvent>()> make;
    const char* message;
  } cases[] = {
      {"STOP_EVENT_QUEUE", makeValueEvent, "[QzvEvent]event id STOP_EVENT_QUEUE is taken"},
      {"CYCLE", nullptr, "[QzvEvent]no event object for the cycle post of CYCLE"},
      {"CYCLE", [&made]() -> std::shared_ptr<QzvEvent> { return ++made == 3 ? nullptr : makeValueEvent(); },
       "[QzvEvent]no event object for the cycle post of CYCLE"},
      {"CYCLE", []() -> std::shared_ptr<QzvEvent> { throw std::bad_alloc(); },
       "[QzvEvent]failed to add the cycle post of CYCLE"},
  };
  for (auto const& c : cases) {
    QzvEventQueue q;
    qzv::test::clearLog();
    EXPECT_EQ(q.addCyclePost(c.id, c.make), nullptr) << c.message;
    EXPECT_TRUE(qzv::test::logContains(c.message)) << c.message;
  }
}
