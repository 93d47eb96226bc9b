#pragma once
// An asynchronous caller: posts one unary rpc and returns at once; the outcome
// arrives through the process-wide completion queue GrpcAsyncClientCQ, whose
// loop runs in its own scheduler task ("GrpcAsyncClientCQ"), and the user
// polls state(). The caller, its service holder and the reply object must
// live until the call completes; destroying a caller cancels a call still in
// flight and waits for its completion.
#include <condition_variable>
#include <atomic>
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

  QzvSt postRequest(Request const& request, Reply* reply) override {
    std::lock_guard<std::mutex> lk(m_callMutex);
    if (this->state() == CALL_WAITING) {
      _QZV_INFO("Still waiting for response. Please post later");
      return QZV_OK;
    }
    if (m_cq->isShutdown()) {
      std::string const why = fmt::format("RPC by [{}] not posted: the completion queue is shut down", this->m_name);
      this->setFailed(why);
      return _QZV_ERROR(QZV_FAULT, "{}", why);
    }
    this->setState(CALL_WAITING);
    auto* record = new GrpcAsyncCall;
    record->name = this->m_name;
    record->onDetach = [this, record] {
      std::lock_guard<std::mutex> g(m_callMutex);
      if (m_call == record) m_call = nullptr;
    };
    record->onSuccess = [this] { finish(CALL_RECEIVED, {}); };
    record->onFailure = [this](std::string const& why) { finish(CALL_FAILED, why); };
    this->setClientContext(&record->context);
    m_call = record;
    ++m_inFlight;
    record->posted.store(true, std::memory_order_release);
    auto reader = ((*m_service->m_stub).*m_method)(&record->context, request, m_cq);
    reader->StartCall();
    reader->Finish(reply, &record->status, record);
    return QZV_OK;
  }

  QzvSt tryCancel() override {
    std::lock_guard<std::mutex> lk(m_callMutex);
    if (m_call != nullptr) m_call->context.TryCancel();
    return QZV_OK;
  }

  // Called only by the completion loop.
  void CB_onDataRecv() { this->setState(CALL_RECEIVED); }
  void CB_onTimeout(std::string_view why) { this->setFailed(why); }

  GrpcCallerService<Service>* m_service;  // not owned; outlives the caller
  GrpcAsyncClientCQ* m_cq;
  Method m_method;
  GrpcAsyncCall* m_call = nullptr;  // the record of the call in flight, or null

private:
  // Runs on the completion loop once the record is gone (m_call cleared before).
  void finish(GrpcCallState state, std::string_view why) {
    std::lock_guard<std::mutex> lk(m_callMutex);
    --m_inFlight;
    if (state == CALL_RECEIVED) {
      CB_onDataRecv();
    } else {
      CB_onTimeout(why);
    }
    m_callDone.notify_all();
  }

  std::mutex m_callMutex;
  std::condition_variable m_callDone;
  int m_inFlight = 0;  // posted calls whose outcome is not set yet (guarded by m_callMutex)
};

}  // namespace qzv
