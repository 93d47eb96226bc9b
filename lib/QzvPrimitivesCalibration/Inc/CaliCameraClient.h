#pragma once
// The client of the vision/AI computer's camera calibration service: one
// channel to its gRPC endpoint and one asynchronous call record per rpc used
// (enter, trigger, getResult, exit), with the reply messages they fill. Made
// when the macro is initialised, never on the control cycle. Calls are handed
// over by task-pool jobs, which return at once; the cycle only polls the
// records' states for the tags of its own run.
//
// The calls of one client reach the service in the order of the runs: they go
// through the client's strand, an ordered queue of the calls handed over,
// worked off one after the other by the client's own thread. A call waits there
// for whatever must come before it (the exit of the dialogue before an enter,
// the enter before its run's exit, an earlier run's cancelled call before the
// next one on the same record), woken by the completions of the calls and
// bounded by the patience, so that a service that does not answer holds the
// client's thread and calls, never a worker of the pool. A run's dialogue is
// opened by its set-up (open) and closed by its exit (close); a set-up first
// closes the dialogue of a run before it that is still open, and sends its
// enter only once the exit before it has been answered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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
  /// Longest wait of a call on the client's strand for what must come before it.
  static constexpr std::chrono::milliseconds k_patience{5000};
  /// Posts the call of `tag` at once; the record must be idle (the strand waits
  /// for that): a post not made shows as CALL_FAILED for `tag`, with the reason.
  QzvSt post(std::uint64_t tag, const Request& request, Reply* reply) {
    return this->postFor(tag, request, reply, std::chrono::milliseconds(0));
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

  /// The run a macro still wants calls for (0: none); the macro's cycle writes it.
  using Wanted = std::shared_ptr<const std::atomic<std::uint32_t>>;

  /// Channel (replies up to k_maxReplyBytes, reconnect back-off at most 1 s) to
  /// host:port, and the four records (wait-for-ready, 60 s deadline), named
  /// "CaliCamera.<rpc>" in the reasons of their failures. The strand's thread
  /// starts with the first call handed over.
  explicit CaliCameraClient(const std::string& address);
  /// Works off the calls handed over before (the runs are over by then: only
  /// exits are still sent, each within the patience), ends the strand's thread,
  /// then cancels the enter, trigger and getResult in flight and waits (bounded
  /// by cancellation) for them before the replies go. The exit sent last is
  /// neither cancelled nor waited for: it outlives the client (its record holds
  /// the channel) until its answer, cancelled by the completion loop when it is
  /// not answered within the patience after the destruction.
  ~CaliCameraClient();
  CaliCameraClient(const CaliCameraClient&) = delete;
  CaliCameraClient& operator=(const CaliCameraClient&) = delete;

  /// The tag of a run's call: the run (1, 2, ...) and its step (0 for enter,
  /// getResult and exit; the pose number for a trigger).
  static std::uint64_t tag(std::uint32_t run, std::uint32_t step) {
    return (static_cast<std::uint64_t>(run) << 16) | (step & 0xFFFFu);
  }

  // Hand-overs to the strand (any thread but the control thread: they allocate).
  // They never wait for the service; QZV_FAULT when the strand cannot take the
  // call (its thread could not start), nothing handed over.
  /// Opens the dialogue of `run` while `wanted` names it: closes an open one
  /// before it, waits for the exit sent last, then sends `info` as the enter
  /// (none with `withEnter` false: a visit without feedback); an exit not
  /// answered within the patience refuses the enter with the reason. `opened`
  /// runs on the strand once the enter is posted or refused.
  [[nodiscard]] QzvSt open(std::uint32_t run, Wanted wanted, bool withEnter, proto_ai_cmds::CaliCameraInitInfo info,
                           std::function<void()> opened);
  /// Closes the dialogue of `run` if it is the open one: cancels its trigger or
  /// getResult, lets its enter be answered (cancelled after the patience), then sends exit.
  [[nodiscard]] QzvSt close(std::uint32_t run);
  /// Sends the trigger of pose `request.cur_index()` while `wanted` names `run`.
  [[nodiscard]] QzvSt trigger(std::uint32_t run, Wanted wanted, proto_ai_cmds::CaliCameraRequest request);
  /// Sends getResult while `wanted` names `run`.
  [[nodiscard]] QzvSt getResult(std::uint32_t run, Wanted wanted);
  /// Calls handed over and not yet worked off (any thread; a snapshot).
  std::size_t pendingCalls() const;

  /// Test aid, none by default: asked by every hand-over of every client before
  /// the strand takes the call; false fails the hand-over (QZV_FAULT, nothing
  /// handed over) as a strand whose thread cannot start fails it. Returns the
  /// previous hook; pass nullptr to remove it.
  using HandOverHook = bool (*)();
  static HandOverHook setHandOverHook(HandOverHook hook);

  std::string m_address;
  GrpcCallerService<Svc> m_service;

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

private:
  struct Call {
    enum class Kind { Open, Close, Trigger, GetResult } kind = Kind::Close;
    std::uint32_t run = 0;
    Wanted wanted;
    bool withEnter = false;
    proto_ai_cmds::CaliCameraInitInfo info;
    proto_ai_cmds::CaliCameraRequest request;
    std::function<void()> opened;
  };
  // What the strand's thread waits on; the records' outcome listeners hold it too.
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
  };

  QzvSt handOver(Call call);
  void strandLoop();
  void handle(Call& call);
  void closeDialogue(std::uint32_t run);
  // On the strand: waits (woken by the records' outcomes) until `done` or the patience has passed; done() at the end.
  bool await(const std::function<bool()>& done);
  // On the strand: waits until `record` is idle; false (the call before it cancelled) after the patience.
  template <class Caller>
  bool awaitIdle(Caller& record);

  std::shared_ptr<Signal> m_signal = std::make_shared<Signal>();
  std::deque<Call> m_calls;  // under m_signal->mutex
  std::size_t m_working = 0;  // calls taken off m_calls and not yet done, under m_signal->mutex
  bool m_stop = false;        // under m_signal->mutex
  std::thread m_thread;       // the strand's; started by the first hand-over
  // The strand's own (its thread only).
  std::uint32_t m_openRun = 0;   // the run whose dialogue is open (its exit not sent), 0: none
  std::uint32_t m_lastExit = 0;  // the run whose exit was sent last, 0: none
};

}  // namespace qzv
