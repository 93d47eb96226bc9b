#pragma once
// An asynchronous caller: posts one unary rpc and returns at once; the outcome
// arrives through the process-wide completion queue GrpcAsyncClientCQ, whose
// loop runs in its own scheduler task ("GrpcAsyncClientCQ"), and the user
// polls state(), or stateFor(tag) for a call posted with a tag. One call is on
// its way at a time; a post that is not made says so (QZV_FAULT). The reply
// object must live while the caller does; gRPC writes a reply into storage of
// the call's own, which goes to the user's reply object only while the caller
// lives. Destroying a caller cancels a call still in flight and waits for its
// completion at most k_destroyPatience; a call that has not completed by then
// is reported and left to the completion loop, which frees its record when it
// completes and touches neither the caller nor the reply object. A caller told
// so (setLeftAtDestruction) neither cancels nor waits: its call in flight is
// left to end on its own, cancelled by the loop after a grace if unanswered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <grpcpp/alarm.h>

#include "GrpcCallerInterface.h"

namespace qzv {

class SchedTask;

// The record of one posted call; its address is the call's tag.
struct GrpcAsyncCall {
  virtual ~GrpcAsyncCall() = default;
  grpc::Status status;
  grpc::ClientContext context;
  std::string name;  // of the caller, for the reason of a failure
  // The completion loop runs onDetach (the caller forgets the record), destroys
  // the record, then runs onSuccess, or onFailure with the reason (see
  // grpcCallFailure) when the call ended with a status that is not OK or with a
  // reply that could not be read. So once a caller shows the outcome, nothing of
  // the call is left (its context held the channel), and its user may go.
  std::function<void()> onDetach;
  std::function<void()> onSuccess;
  std::function<void(std::string const& why)> onFailure;
  // Set (release) once the record is complete, before its tag goes to gRPC; the
  // completion loop reads it (acquire) before using the record. The queue hands
  // the tag over safely, but inside a library the thread checkers do not see.
  std::atomic<bool> posted{false};
};

// The process's completion queue of asynchronous calls (one instance).
class GrpcAsyncClientCQ : public grpc::CompletionQueue {
public:
  // Created on first use, which also starts its loop as a free-running task
  // of the process scheduler.
  static GrpcAsyncClientCQ* getInstance();

  // Handles completions until the queue is shut down and drained. When the
  // scheduler asks its task to exit, the loop shuts the queue down itself. A
  // completion that gRPC reports as not ok (the reply did not parse) or with a
  // status that is not OK is the failure of that call only: its onFailure runs
  // with the reason and the loop goes on.
  QzvSt asyncCallHandleLoop();
  // Stops accepting calls; the loop drains what is in flight and returns. Waits
  // for the calls being started at that moment (startIfOpen).
  void shutdownQueue();
  bool isShutdown() const { return m_shutdown.load(); }

  // Runs start, which puts a call on the queue, unless the queue is shut down; the
  // shutdown lock is held (shared) from the check to the end of start, so the queue
  // cannot be shut down in between (gRPC asserts on an operation started on a shut-
  // down queue). Posts never wait for each other, only for a shutdown under way.
  // False, start not run, once the queue is shut down.
  template <class Start>
  [[nodiscard]] bool startIfOpen(Start&& start) {
    runStartHook();
    std::shared_lock<std::shared_mutex> lk(m_shutdownMutex);
    if (m_shutdown.load()) return false;
    start();
    return true;
  }

  void* m_curTag = nullptr;  // the tag being handled, null outside the loop

  // Shuts the queue down and waits for the loop to finish.
  ~GrpcAsyncClientCQ() override;

  // How often the waiting loop looks at the scheduler's exit request.
  static constexpr int k_exitPollMs = 200;

  // Test aid, none by default: called on the loop with each completion's tag
  // before the completion is handled; it may block to hold the loop. Returns the
  // previous hook; pass nullptr to remove it.
  using CompletionHook = void (*)(void* tag);
  static CompletionHook setCompletionHook(CompletionHook hook);
  // Test aid, none by default: called by startIfOpen before it looks at the
  // queue's state, on the posting thread; it may shut the queue down. Returns the
  // previous hook; pass nullptr to remove it.
  using StartHook = void (*)();
  static StartHook setStartHook(StartHook hook);
  // Test aid, none by default: called on the loop with each completion's tag
  // once its record has been detached from its caller and freed, before the
  // caller shows the outcome; it may block to hold the loop there. The tag
  // names the call only (its record is gone). Returns the previous hook; pass
  // nullptr to remove it.
  using DetachHook = void (*)(void* tag);
  static DetachHook setDetachHook(DetachHook hook);

private:
  GrpcAsyncClientCQ() = default;
  static void runStartHook();
  std::shared_ptr<SchedTask> m_task;
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_loopDone{false};
  std::shared_mutex m_shutdownMutex;
};

template <class Service, class Method, class Request, class Reply>
class GrpcAsyncCaller : public GrpcCallerBase<Request, Reply> {
public:
  // Longest wait of the destructor for the completion of its cancelled call.
  static constexpr std::chrono::milliseconds k_destroyPatience{3000};

  // method: the stub's prepare member function of the rpc, e.g. &CaliCamera::Stub::PrepareAsyncenter.
  GrpcAsyncCaller(std::string const& name, GrpcCallerService<Service>* service, Method method)
      : GrpcCallerBase<Request, Reply>(name),
        m_service(service),
        m_cq(GrpcAsyncClientCQ::getInstance()),
        m_method(method),
        m_shared(std::make_shared<Shared>(this)) {}

  ~GrpcAsyncCaller() override {
    std::unique_lock<std::mutex> lk(m_shared->mutex);
    if (m_shared->call != nullptr && m_shared->grace.count() > 0 && leaveLocked()) {
      // The call's record (its context holds the channel) and the shared part
      // outlive the caller; its completion shows the outcome to nobody.
      m_shared->owner = nullptr;
      m_shared->reply = nullptr;
      return;
    }
    if (m_shared->call != nullptr) m_shared->call->context.TryCancel();
    if (!m_shared->done.wait_for(lk, k_destroyPatience, [this] { return m_shared->inFlight == 0; })) {
      (void)_QZV_ERROR(QZV_FAULT, "RPC by [{}] did not complete within {} ms of its cancellation; its caller is gone",
                       this->m_name, k_destroyPatience.count());
    }
    // From here on the completion of a call still on its way frees its record only.
    m_shared->owner = nullptr;
    m_shared->reply = nullptr;
    m_shared->call = nullptr;
  }

  // Posts the call, untagged (tag 0). A caller has one call on its way at a
  // time: while one is, nothing is sent and the post is refused (QZV_FAULT,
  // "Still waiting for response. Please post later"), the state left as it is.
  QzvSt postRequest(Request const& request, Reply* reply) override {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    if (m_shared->inFlight > 0) {
      _QZV_INFO("Still waiting for response. Please post later");
      return QZV_FAULT;
    }
    return postLocked(0, request, reply);
  }

  // Posts the call made for `tag` (1 .. k_maxTag; a user's run and step), whose
  // outcome stateFor(tag) shows. A call of another tag still on its way is
  // cancelled (it belongs to an earlier run) and waited for at most `patience`;
  // one of the same tag is waited for. Blocks for that wait: never call it on
  // the control thread. When the call cannot be made (the earlier one did not
  // end in time, or the queue is shut down) nothing is sent, the outcome for
  // `tag` is CALL_FAILED with the reason, and QZV_FAULT is returned.
  [[nodiscard]] QzvSt postFor(std::uint64_t tag, Request const& request, Reply* reply,
                              std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lk(m_shared->mutex);
    if (m_shared->inFlight > 0) {
      if (m_shared->call != nullptr && m_shared->callTag != tag) m_shared->call->context.TryCancel();
      if (!m_shared->done.wait_for(lk, patience, [this] { return m_shared->inFlight == 0; })) {
        _QZV_INFO("Still waiting for response. Please post later");
        std::string const why =
            fmt::format("RPC by [{}] not posted: the call before it is still on its way", this->m_name);
        this->setFailed(why, tag);
        return _QZV_ERROR(QZV_FAULT, "{}", why);
      }
    }
    return postLocked(tag, request, reply);
  }

  QzvSt tryCancel() override {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    if (m_shared->call != nullptr) m_shared->call->context.TryCancel();
    return QZV_OK;
  }

  // Called only by the completion loop, for the call of `tag`.
  void CB_onDataRecv(std::uint64_t tag) { this->setState(tag, CALL_RECEIVED); }
  void CB_onTimeout(std::uint64_t tag, std::string_view why) { this->setFailed(why, tag); }

  // The record of the call in flight, or null (any thread; a snapshot).
  GrpcAsyncCall* callInFlight() const {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    return m_shared->call;
  }
  // No posted call is still to show its outcome: a post now is made at once (any thread; a snapshot).
  bool idle() const {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    return m_shared->inFlight == 0;
  }
  // Runs `listener` on the completion loop after each outcome of this caller's
  // calls is shown (state, reply), with none of the caller's locks held; not for
  // a call that completes once the caller's destruction has begun. The listener
  // keeps what it uses alive itself (it may run while the caller goes). Set it
  // before the first post; it must not block.
  void setOnOutcome(std::function<void()> listener) {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    m_shared->onOutcome = std::make_shared<std::function<void()>>(std::move(listener));
  }

  // A call still in flight when the caller is destroyed is left to end on its
  // own, by its answer, its deadline or its cancellation by the completion loop
  // `grace` after the destruction, whichever comes first: the destructor neither
  // cancels it nor waits for it, and the caller's user (reply object, service
  // holder) may go at once. 0 (the default): the destructor cancels it and waits
  // for its completion. Any thread.
  void setLeftAtDestruction(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> lk(m_shared->mutex);
    m_shared->grace = grace;
  }

  GrpcCallerService<Service>* m_service;  // not owned; outlives the caller
  GrpcAsyncClientCQ* m_cq;
  Method m_method;

private:
  // The completion loop's timer of a call left at the caller's destruction: it
  // fires on the queue like a call's completion.
  struct LeftCallTimer : GrpcAsyncCall {
    grpc::Alarm alarm;
  };
  // What the caller and the records of its calls share; the completion loop
  // reaches the caller only through it, under its mutex, while owner is set.
  struct Shared {
    explicit Shared(GrpcAsyncCaller* o) : owner(o) {}
    std::mutex mutex;
    std::condition_variable done;
    GrpcAsyncCaller* owner;          // null once the caller is destroyed
    GrpcAsyncCall* call = nullptr;   // the record of the call in flight, or null
    std::uint64_t callTag = 0;       // the tag of the call in flight
    Reply* reply = nullptr;          // the user's reply object of the call in flight
    int inFlight = 0;                // posted calls whose outcome is not set yet
    std::shared_ptr<std::function<void()>> onOutcome;  // see setOnOutcome
    std::chrono::milliseconds grace{0};               // see setLeftAtDestruction
    LeftCallTimer* timer = nullptr;                   // of the call left at the destruction, till it fires
  };
  // A call's record with the storage gRPC writes the reply into.
  struct Call : GrpcAsyncCall {
    std::shared_ptr<Reply> reply = std::make_shared<Reply>();
  };

  // With m_shared->mutex held and no call on its way.
  QzvSt postLocked(std::uint64_t tag, Request const& request, Reply* reply) {
    if (tag > this->k_maxTag) return _QZV_ERROR(QZV_FAULT, "RPC by [{}] not posted: tag {} too large", this->m_name, tag);
    this->setState(tag, CALL_WAITING);
    auto* record = new Call;
    record->name = this->m_name;
    std::shared_ptr<Shared> const shared = m_shared;
    record->onDetach = [shared, record] {
      std::lock_guard<std::mutex> g(shared->mutex);
      if (shared->call == record) shared->call = nullptr;
      // A call left at the destruction ends before its timer: the timer fires at
      // once (not ok), so that it holds no shut-down of the queue.
      if (shared->timer != nullptr) shared->timer->alarm.Cancel();
    };
    record->onSuccess = [shared, tag, answer = record->reply] {
      std::shared_ptr<std::function<void()>> listener;
      {
        std::lock_guard<std::mutex> g(shared->mutex);
        if (shared->owner != nullptr && shared->reply != nullptr) shared->reply->Swap(answer.get());
        listener = finish(*shared, tag, CALL_RECEIVED, {});
      }
      if (listener) (*listener)();
    };
    record->onFailure = [shared, tag](std::string const& why) {
      std::shared_ptr<std::function<void()>> listener;
      {
        std::lock_guard<std::mutex> g(shared->mutex);
        listener = finish(*shared, tag, CALL_FAILED, why);
      }
      if (listener) (*listener)();
    };
    this->setClientContext(&record->context);
    m_shared->call = record;
    m_shared->callTag = tag;
    m_shared->reply = reply;
    ++m_shared->inFlight;
    record->posted.store(true, std::memory_order_release);
    const bool started = m_cq->startIfOpen([&] {
      auto reader = ((*m_service->m_stub).*m_method)(&record->context, request, m_cq);
      reader->StartCall();
      reader->Finish(record->reply.get(), &record->status, record);
    });
    if (!started) {
      // Nothing went to gRPC: the record is still the caller's alone.
      m_shared->call = nullptr;
      m_shared->reply = nullptr;
      --m_shared->inFlight;
      delete record;
      std::string const why = fmt::format("RPC by [{}] not posted: the completion queue is shut down", this->m_name);
      this->setFailed(why, tag);
      return _QZV_ERROR(QZV_FAULT, "{}", why);
    }
    return QZV_OK;
  }

  // With m_shared->mutex held and a call on its way, at the destruction: arms the
  // loop's timer that cancels that call `grace` from now unless it has completed
  // by then (the timer keeps the shared part; no later call can take the left
  // one's place, the caller being gone). False, nothing armed, once the queue is
  // shut down.
  bool leaveLocked() {
    auto* timer = new LeftCallTimer;
    timer->name = this->m_name;
    std::shared_ptr<Shared> const shared = m_shared;
    GrpcAsyncCall* const left = m_shared->call;
    auto cancel = [shared, left] {
      std::lock_guard<std::mutex> g(shared->mutex);
      // Its record is still there while it is the call in flight (onDetach clears that first).
      if (shared->call == left) left->context.TryCancel();
    };
    // Its record goes on the loop right after this (the left call's completion, which
    // cancels the timer, is handled on the loop too: never in between).
    timer->onDetach = [shared] {
      std::lock_guard<std::mutex> g(shared->mutex);
      shared->timer = nullptr;
    };
    timer->onSuccess = cancel;
    timer->onFailure = [cancel](std::string const&) { cancel(); };
    auto const at = std::chrono::system_clock::now() + m_shared->grace;
    timer->posted.store(true, std::memory_order_release);
    if (!m_cq->startIfOpen([&] { timer->alarm.Set(m_cq, at, timer); })) {
      delete timer;
      return false;
    }
    m_shared->timer = timer;
    return true;
  }

  // Runs on the completion loop with shared.mutex held, once the record is gone
  // (its call cleared before). The outcome is shown only while the caller lives
  // and no later tag's post has been refused since. The outcome listener to run
  // once the lock is let go (none once the caller is gone).
  static std::shared_ptr<std::function<void()>> finish(Shared& shared, std::uint64_t tag, GrpcCallState state,
                                                       std::string_view why) {
    --shared.inFlight;
    GrpcAsyncCaller* const self = shared.owner;
    if (self != nullptr && self->stateTag() == tag) {
      if (state == CALL_RECEIVED) {
        self->CB_onDataRecv(tag);
      } else {
        self->CB_onTimeout(tag, why);
      }
    }
    shared.done.notify_all();
    return self != nullptr ? shared.onOutcome : nullptr;
  }

  std::shared_ptr<Shared> m_shared;
};

}  // namespace qzv
