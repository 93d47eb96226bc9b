#pragma once
// An asynchronous caller: posts one unary rpc and returns at once; the outcome
// arrives through the process-wide completion queue GrpcAsyncClientCQ, whose
// loop runs in its own scheduler task ("GrpcAsyncClientCQ"), and the user
// polls state(), or stateFor(tag) for a call posted with a tag. One call is on
// its way at a time; a post that is not made says so (QZV_FAULT). The caller,
// its service holder and the reply object must live until the call completes;
// destroying a caller cancels a call still in flight and waits for its
// completion.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "GrpcCallerInterface.h"

namespace qzv {

class SchedTask;

// The record of one posted call; its address is the call's tag.
struct GrpcAsyncCall {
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
  // Stops accepting calls; the loop drains what is in flight and returns.
  void shutdownQueue();
  bool isShutdown() const { return m_shutdown.load(); }

  void* m_curTag = nullptr;  // the tag being handled, null outside the loop

  // Shuts the queue down and waits for the loop to finish.
  ~GrpcAsyncClientCQ() override;

  // How often the waiting loop looks at the scheduler's exit request.
  static constexpr int k_exitPollMs = 200;

private:
  GrpcAsyncClientCQ() = default;
  std::shared_ptr<SchedTask> m_task;
  std::atomic<bool> m_shutdown{false};
  std::atomic<bool> m_loopDone{false};
  std::mutex m_shutdownMutex;
};

template <class Service, class Method, class Request, class Reply>
class GrpcAsyncCaller : public GrpcCallerBase<Request, Reply> {
public:
  // method: the stub's prepare member function of the rpc, e.g. &CaliCamera::Stub::PrepareAsyncenter.
  GrpcAsyncCaller(std::string const& name, GrpcCallerService<Service>* service, Method method)
      : GrpcCallerBase<Request, Reply>(name),
        m_service(service),
        m_cq(GrpcAsyncClientCQ::getInstance()),
        m_method(method) {}

  ~GrpcAsyncCaller() override {
    std::unique_lock<std::mutex> lk(m_callMutex);
    if (m_call != nullptr) m_call->context.TryCancel();
    m_callDone.wait(lk, [this] { return m_inFlight == 0; });
  }

  // Posts the call, untagged (tag 0). A caller has one call on its way at a
  // time: while one is, nothing is sent and the post is refused (QZV_FAULT,
  // "Still waiting for response. Please post later"), the state left as it is.
  QzvSt postRequest(Request const& request, Reply* reply) override {
    std::lock_guard<std::mutex> lk(m_callMutex);
    if (m_inFlight > 0) {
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
    std::unique_lock<std::mutex> lk(m_callMutex);
    if (m_inFlight > 0) {
      if (m_call != nullptr && m_callTag != tag) m_call->context.TryCancel();
      if (!m_callDone.wait_for(lk, patience, [this] { return m_inFlight == 0; })) {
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
    std::lock_guard<std::mutex> lk(m_callMutex);
    if (m_call != nullptr) m_call->context.TryCancel();
    return QZV_OK;
  }

  // Called only by the completion loop, for the call of `tag`.
  void CB_onDataRecv(std::uint64_t tag) { this->setState(tag, CALL_RECEIVED); }
  void CB_onTimeout(std::uint64_t tag, std::string_view why) { this->setFailed(why, tag); }

  GrpcCallerService<Service>* m_service;  // not owned; outlives the caller
  GrpcAsyncClientCQ* m_cq;
  Method m_method;
  GrpcAsyncCall* m_call = nullptr;  // the record of the call in flight, or null

private:
  // With m_callMutex held and no call on its way.
  QzvSt postLocked(std::uint64_t tag, Request const& request, Reply* reply) {
    if (tag > this->k_maxTag) return _QZV_ERROR(QZV_FAULT, "RPC by [{}] not posted: tag {} too large", this->m_name, tag);
    if (m_cq->isShutdown()) {
      std::string const why = fmt::format("RPC by [{}] not posted: the completion queue is shut down", this->m_name);
      this->setFailed(why, tag);
      return _QZV_ERROR(QZV_FAULT, "{}", why);
    }
    this->setState(tag, CALL_WAITING);
    auto* record = new GrpcAsyncCall;
    record->name = this->m_name;
    record->onDetach = [this, record] {
      std::lock_guard<std::mutex> g(m_callMutex);
      if (m_call == record) m_call = nullptr;
    };
    record->onSuccess = [this, tag] { finish(tag, CALL_RECEIVED, {}); };
    record->onFailure = [this, tag](std::string const& why) { finish(tag, CALL_FAILED, why); };
    this->setClientContext(&record->context);
    m_call = record;
    m_callTag = tag;
    ++m_inFlight;
    record->posted.store(true, std::memory_order_release);
    auto reader = ((*m_service->m_stub).*m_method)(&record->context, request, m_cq);
    reader->StartCall();
    reader->Finish(reply, &record->status, record);
    return QZV_OK;
  }

  // Runs on the completion loop once the record is gone (m_call cleared before).
  // The outcome is shown only while no later tag's post has been refused since.
  void finish(std::uint64_t tag, GrpcCallState state, std::string_view why) {
    std::lock_guard<std::mutex> lk(m_callMutex);
    --m_inFlight;
    if (this->stateTag() == tag) {
      if (state == CALL_RECEIVED) {
        CB_onDataRecv(tag);
      } else {
        CB_onTimeout(tag, why);
      }
    }
    m_callDone.notify_all();
  }

  std::uint64_t m_callTag = 0;  // the tag of the call in flight (guarded by m_callMutex)

  std::mutex m_callMutex;
  std::condition_variable m_callDone;
  int m_inFlight = 0;  // posted calls whose outcome is not set yet (guarded by m_callMutex)
};

}  // namespace qzv
