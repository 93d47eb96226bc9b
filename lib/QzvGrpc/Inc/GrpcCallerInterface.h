#pragma once
// Clients of gRPC services of other computers (the vision/AI computer): one
// service holder per service and channel, and callers that give every unary
// rpc the same interface (call, post, cancel), a name for error reports, the
// call settings and an observable call state.
//
//   GrpcCallerService<Detect> detect("127.0.0.1:50051", 64 << 20);
//   GrpcSyncCaller<Detect, decltype(&Detect::Stub::detect), DetectRequest, ProtoAIStateData>
//       caller("AIDetect", &detect, &Detect::Stub::detect);
//   caller.call(request, &reply);
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>

#include "QzvStatus.h"

namespace qzv {

// The values of a caller's state().
enum GrpcCallState : std::int32_t {
  CALL_IDLE = 0,      // no call made yet
  CALL_WAITING = 1,   // a call is in progress
  CALL_RECEIVED = 2,  // the last call ended with status OK; its reply has been written
  CALL_FAILED = 3,    // the last call failed: an error status, or a reply that could not be read
};

// Largest request a client sends, bytes.
inline constexpr int k_grpcClientMaxMessageSize = 268435456;
inline constexpr int k_grpcClientMaxReconnectBackoffMs = 1000;
// Longest reason of a failed call that a caller keeps, bytes (longer ones are cut).
inline constexpr std::size_t k_grpcFailureChars = 256;
// The status text that gRPC's blocking unary call gives when the call ended with
// status OK but without a reply it could read (a reply that does not parse).
inline constexpr std::string_view k_grpcNoReplyMessage = "No message returned for unary request";

// Why a call of the caller named name failed: "RPC by [<name>] failed with error
// code [<code>] and message [<message>]" for a status that is not OK (the peer's
// message quoted in part, see QzvExcerpt.h), else "the reply of <name> could not
// be read" ("the reply could not be read" for an empty name) when the reply was
// not read (it did not parse); empty for a call that succeeded.
std::string grpcCallFailure(std::string_view name, grpc::Status const& status, bool replyRead);

// One insecure channel to an address (host:port) and the stub of one service
// on it. The channel connects lazily: a wrong address shows up as failing calls.
// maxReceiveBytes bounds a reply: each client passes what fits the largest reply
// its service legitimately sends, and a larger reply fails its call with status
// RESOURCE_EXHAUSTED before it is parsed.
template <class Service>
class GrpcCallerServiceBase {
public:
  GrpcCallerServiceBase(std::string const& addr, int maxReceiveBytes) {
    grpc::ChannelArguments args;
    args.SetMaxReceiveMessageSize(maxReceiveBytes);
    args.SetMaxSendMessageSize(k_grpcClientMaxMessageSize);
    args.SetInt("grpc.max_reconnect_backoff_ms", k_grpcClientMaxReconnectBackoffMs);
    m_channel = grpc::CreateCustomChannel(addr, grpc::InsecureChannelCredentials(), args);
    m_stub = std::shared_ptr<typename Service::Stub>(Service::NewStub(m_channel));
  }
  virtual ~GrpcCallerServiceBase() = default;
  GrpcCallerServiceBase(GrpcCallerServiceBase const&) = delete;
  GrpcCallerServiceBase& operator=(GrpcCallerServiceBase const&) = delete;

  std::shared_ptr<grpc::Channel> m_channel;  // the stub's channel (the streams read from it too)
  std::shared_ptr<typename Service::Stub> m_stub;
};

template <class Service>
class GrpcCallerService : public GrpcCallerServiceBase<Service> {
public:
  using GrpcCallerServiceBase<Service>::GrpcCallerServiceBase;
};

template <class Request, class Reply>
class GrpcCallerBase {
public:
  explicit GrpcCallerBase(std::string const& name) : m_name(name) {}
  virtual ~GrpcCallerBase() = default;
  GrpcCallerBase(GrpcCallerBase const&) = delete;
  GrpcCallerBase& operator=(GrpcCallerBase const&) = delete;

  // Blocking call (synchronous callers).
  [[nodiscard]] virtual QzvSt call(Request const& request, Reply* reply) {
    return _QZV_ERROR(QZV_FAULT, "Should NOT use this method for async GRPC caller!");
  }
  // Posts the call and returns at once (asynchronous callers).
  [[nodiscard]] virtual QzvSt postRequest(Request const& request, Reply* reply) {
    return _QZV_ERROR(QZV_FAULT, "Should NOT use this method for sync GRPC caller!");
  }
  [[nodiscard]] virtual QzvSt tryCancel() {
    return _QZV_ERROR(QZV_FAULT, "Should NOT use this method for sync GRPC caller!");
  }

  // Wait-for-ready as set (explicitly on the context); a deadline of timeout()
  // seconds from now unless it is 0.
  void setClientContext(grpc::ClientContext* context) const {
    context->set_wait_for_ready(waitForReady());
    std::int32_t const t = timeout();
    if (t != 0) context->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(t));
  }

  // State of the last call (CALL_*); the completion thread writes it, any thread polls it.
  std::int32_t state() const { return static_cast<std::int32_t>(m_outcome.load() & k_stateMask); }
  // The tag of the call that state() is about (0 for calls made without one).
  std::uint64_t stateTag() const { return m_outcome.load() >> k_tagShift; }
  // State of the last call made for `tag`: CALL_IDLE while the last call is
  // another tag's, so a user never takes the outcome of a call it did not make.
  // The tag and the state are one word, read at once.
  std::int32_t stateFor(std::uint64_t tag) const {
    std::uint64_t const w = m_outcome.load();
    return (w >> k_tagShift) == tag ? static_cast<std::int32_t>(w & k_stateMask) : CALL_IDLE;
  }
  // Why the last call failed, e.g. "the reply of CaliCamera.getResult could not be
  // read", once state() has shown CALL_FAILED: written before that state and left
  // alone until the next call of this caller ends, so a user that saw the state
  // reads it without a lock. Reading it allocates nothing (a fixed buffer).
  std::string_view failure() const { return std::string_view(m_failure, m_failureSize); }
  // Settings of the next calls (any thread).
  void setWaitForReady(bool on) { m_waitForReady.store(on); }
  bool waitForReady() const { return m_waitForReady.load(); }
  void setTimeout(std::int32_t seconds) { m_timeout.store(seconds); }  // 0: no deadline
  std::int32_t timeout() const { return m_timeout.load(); }

  std::string m_name;

  // Largest tag a call can carry.
  static constexpr std::uint64_t k_maxTag = ~std::uint64_t{0} >> 8;

protected:
  void setState(std::int32_t s) { setState(0, s); }
  void setState(std::uint64_t tag, std::int32_t s) {
    m_outcome.store((tag << k_tagShift) | static_cast<std::uint64_t>(s & k_stateMask));
  }
  // Keeps why the call failed (cut to k_grpcFailureChars), then sets CALL_FAILED.
  void setFailed(std::string_view why, std::uint64_t tag = 0) {
    m_failureSize = std::min(why.size(), sizeof m_failure);
    std::memcpy(m_failure, why.data(), m_failureSize);
    setState(tag, CALL_FAILED);
  }

private:
  static constexpr unsigned k_tagShift = 8;
  static constexpr std::uint64_t k_stateMask = 0xFF;
  char m_failure[k_grpcFailureChars] = {};
  std::size_t m_failureSize = 0;
  std::atomic<std::uint64_t> m_outcome{CALL_IDLE};  // tag << k_tagShift | state
  std::atomic<bool> m_waitForReady{true};
  std::atomic<std::int32_t> m_timeout{60};  // seconds; 0: no deadline
};

}  // namespace qzv
