#pragma once
// The client of the vision/AI computer's camera calibration service: one
// channel to its gRPC endpoint and one asynchronous call record per rpc used
// (enter, trigger, getResult, exit), with the reply messages they fill. Calls
// are posted from task-pool workers, never from the control cycle; the cycle
// only polls the records' atomic states and their post counters.
#include <atomic>
#include <memory>
#include <string>

#include <google/protobuf/empty.pb.h>

#include "AICmdCaliCamera.grpc.pb.h"
#include "GrpcAsyncCaller.h"

namespace qzv {

/// An asynchronous call record whose state can be set back to idle for a new dialogue.
template <class Method, class Request, class Reply>
class CaliCameraCaller : public GrpcAsyncCaller<proto_ai_cmds::CaliCamera, Method, Request, Reply> {
public:
  using Base = GrpcAsyncCaller<proto_ai_cmds::CaliCamera, Method, Request, Reply>;
  using Base::Base;
  /// Idle again, unless a call is still on its way (its outcome is then awaited).
  void resetState() {
    if (this->state() != CALL_WAITING) this->setState(CALL_IDLE);
  }
  /// Posts on a worker and counts the post (release), so that the cycle sees
  /// this call's state, not the previous one's.
  QzvSt post(const Request& request, Reply* reply) {
    const QzvSt st = this->postRequest(request, reply);
    m_posts.fetch_add(1, std::memory_order_release);
    return st;
  }
  int posts() const { return m_posts.load(std::memory_order_acquire); }

private:
  std::atomic<int> m_posts{0};
};

struct CaliCameraClient {
  /// Largest reply taken from the service, bytes. Its replies are a ReturnValue
  /// (a state and an info text) and a CaliCameraResult (type, camera id, parent
  /// link name, one pose and two errors): well under 1 KiB; the bound leaves an
  /// info text of tens of kilobytes. A larger reply fails its call.
  static constexpr int k_maxReplyBytes = 64 << 10;

  using Svc = proto_ai_cmds::CaliCamera;
  using Empty = google::protobuf::Empty;
  using EnterCaller = CaliCameraCaller<decltype(&Svc::Stub::PrepareAsyncenter), proto_ai_cmds::CaliCameraInitInfo,
                                       proto_ai_cmds::ReturnValue>;
  using ExitCaller = CaliCameraCaller<decltype(&Svc::Stub::PrepareAsyncexit), Empty, proto_ai_cmds::ReturnValue>;
  using TriggerCaller = CaliCameraCaller<decltype(&Svc::Stub::PrepareAsynctrigger), proto_ai_cmds::CaliCameraRequest,
                                         proto_ai_cmds::ReturnValue>;
  using ResultCaller =
      CaliCameraCaller<decltype(&Svc::Stub::PrepareAsyncgetResult), Empty, proto_ai_cmds::CaliCameraResult>;

  /// Channel (replies up to k_maxReplyBytes, reconnect back-off at most 1 s) to
  /// host:port, and the four records (wait-for-ready, 60 s deadline), named
  /// "CaliCamera.<rpc>" in the reasons of their failures.
  explicit CaliCameraClient(const std::string& address)
      : m_address(address),
        m_service(address, k_maxReplyBytes),
        m_enter(std::make_shared<EnterCaller>("CaliCamera.enter", &m_service, &Svc::Stub::PrepareAsyncenter)),
        m_exit(std::make_shared<ExitCaller>("CaliCamera.exit", &m_service, &Svc::Stub::PrepareAsyncexit)),
        m_trigger(std::make_shared<TriggerCaller>("CaliCamera.trigger", &m_service, &Svc::Stub::PrepareAsynctrigger)),
        m_getResult(
            std::make_shared<ResultCaller>("CaliCamera.getResult", &m_service, &Svc::Stub::PrepareAsyncgetResult)) {
    m_enter->setWaitForReady(true);
    m_enter->setTimeout(60);
    m_exit->setWaitForReady(true);
    m_exit->setTimeout(60);
    m_trigger->setWaitForReady(true);
    m_trigger->setTimeout(60);
    m_getResult->setWaitForReady(true);
    m_getResult->setTimeout(60);
  }
  /// Waits (bounded by cancellation) for calls in flight before the replies go.
  ~CaliCameraClient() {
    m_getResult.reset();
    m_trigger.reset();
    m_exit.reset();
    m_enter.reset();
  }

  void resetCallerState() {
    m_enter->resetState();
    m_trigger->resetState();
    m_getResult->resetState();
    m_exit->resetState();
  }

  std::string m_address;
  GrpcCallerService<Svc> m_service;
  // Replies: enter and trigger share one, as the dialogue is sequential; exit
  // has its own, so that an exit at the end of one run never races the enter
  // of the next.
  proto_ai_cmds::ReturnValue m_rpcReturnValue;
  proto_ai_cmds::ReturnValue m_exitReturnValue;
  proto_ai_cmds::CaliCameraResult m_rpcCaliResult;
  std::shared_ptr<EnterCaller> m_enter;
  std::shared_ptr<ExitCaller> m_exit;
  std::shared_ptr<TriggerCaller> m_trigger;
  std::shared_ptr<ResultCaller> m_getResult;
};

}  // namespace qzv
