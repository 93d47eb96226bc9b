#pragma once
// The client of the vision/AI computer's camera calibration service: one
// channel to its gRPC endpoint and one asynchronous call record per rpc used
// (enter, trigger, getResult, exit), with the reply messages they fill. Made
// when the macro is initialised, never on the control cycle. Calls are posted
// from task-pool workers; the cycle only polls the records' states for the
// tags of its own run.
//
// The calls of one client reach the service in the order of the runs: a run's
// dialogue is opened by its set-up job and closed by its exit; the jobs post
// under the client's dialogue lock, the set-up job first closes the dialogue
// of a run before it that is still open (its exit job not run yet) and posts
// its enter only once the exit before it has been answered.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <google/protobuf/empty.pb.h>

#include "AICmdCaliCamera.grpc.pb.h"
#include "GrpcAsyncCaller.h"

namespace qzv {

/// An asynchronous call record of the camera calibration service. Every call
/// carries the tag of the run and step that made it (CaliCameraClient::tag).
template <class Method, class Request, class Reply>
class CaliCameraCaller : public GrpcAsyncCaller<proto_ai_cmds::CaliCamera, Method, Request, Reply> {
public:
  using Base = GrpcAsyncCaller<proto_ai_cmds::CaliCamera, Method, Request, Reply>;
  using Base::Base;
  /// Longest wait of a post for the earlier run's call (cancelled) to end.
  static constexpr std::chrono::milliseconds k_patience{5000};
  /// Posts the call of `tag` on a worker (never on the control thread: it may
  /// wait for an earlier run's call, see postFor); a post not made shows as
  /// CALL_FAILED for `tag`, with the reason.
  QzvSt post(std::uint64_t tag, const Request& request, Reply* reply) {
    return this->postFor(tag, request, reply, k_patience);
  }
  /// The call of `tag` is not made: its outcome is CALL_FAILED with the reason.
  void refuse(std::uint64_t tag, std::string_view why) { this->setFailed(why, tag); }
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

  /// The tag of a run's call: the run (1, 2, ...) and its step (0 for enter,
  /// getResult and exit; the pose number for a trigger).
  static std::uint64_t tag(std::uint32_t run, std::uint32_t step) {
    return (static_cast<std::uint64_t>(run) << 16) | (step & 0xFFFFu);
  }

  std::string m_address;
  GrpcCallerService<Svc> m_service;

  // The dialogue (workers only, never the control thread): held by every job
  // while it decides and posts, so that the posts are in the order of the runs.
  std::mutex m_dialogue;
  std::uint32_t m_openRun = 0;   // the run whose dialogue is open (its exit not posted), 0: none
  std::uint32_t m_lastExit = 0;  // the run whose exit was posted last, 0: none
  // One reply per record: a record has one call on its way at a time, so its
  // reply is written by that call only, and read once its state for the
  // reader's tag is CALL_RECEIVED.
  proto_ai_cmds::ReturnValue m_enterReply;
  proto_ai_cmds::ReturnValue m_triggerReply;
  proto_ai_cmds::ReturnValue m_exitReply;
  proto_ai_cmds::CaliCameraResult m_resultReply;
  std::shared_ptr<EnterCaller> m_enter;
  std::shared_ptr<ExitCaller> m_exit;
  std::shared_ptr<TriggerCaller> m_trigger;
  std::shared_ptr<ResultCaller> m_getResult;
};

}  // namespace qzv
