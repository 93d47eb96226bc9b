#pragma once
// Reads one server-streaming rpc on the calling thread, message by message, and
// hands each message to a handler. The messages are taken off the channel as
// bytes and parsed here, so a message that does not parse is known as such: it
// ends the stream at once (the call is cancelled) as a failure with the reason
// "a message of <name> could not be read". gRPC's typed readers take such a
// message for the end of the stream and then wait for the peer to end it.
//
// Every wait is bounded by the silence bound: a peer that sends nothing for that
// long, without ending the stream, fails it ("no message of <name> within N s").
// A message larger than the channel takes fails it the same way. The stream's
// owner may end it from another thread with the context's TryCancel; it then
// ends soon after, without a failure of its own (status CANCELLED).
//
//   grpc::ClientContext context;
//   GrpcStreamOutcome const out = readGrpcServerStream(holder.m_channel, "/proto_ai_cmds.Detect/detectStream",
//       "AIDetectStream", &context, request, &message, std::chrono::seconds(10),
//       [&](Message& m, std::string* why) { return use(m, why); });
//   if (out.failed()) ... out.failure ...; else if (!out.status.ok()) ... the peer's status ...
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>

#include "GrpcCallerInterface.h"

namespace qzv {

// How a stream ended.
struct GrpcStreamOutcome {
  // Why the client ended the stream: a message that could not be read (it did not
  // parse, or it was larger than the channel takes), a peer silent beyond the
  // silence bound, or the handler's refusal of a message. Empty when the stream
  // ended otherwise: by the peer (with the status it sent) or by a cancellation
  // through the context.
  std::string failure;
  grpc::Status status;       // the stream's final status
  std::size_t messages = 0;  // messages read and handed to the handler
  bool failed() const { return !failure.empty(); }
};

// The reasons of failed streams, for the stream named name.
std::string grpcStreamUnreadable(std::string_view name);
std::string grpcStreamSilent(std::string_view name, std::chrono::milliseconds silence);
std::string grpcStreamTooLarge(std::string_view name, grpc::Status const& status);
// True for the status with which the channel refuses a message larger than its receive limit.
bool grpcMessageTooLarge(grpc::Status const& status);

// Opens the stream method ("/package.Service/rpc") on channel with request and a
// fresh context (its deadline and wait-for-ready as the caller set them), reads
// every message into *message (a grpc::ByteBuffer takes the message's bytes as
// they came, for a handler that reads them itself) and calls onMessage(*message,
// &why) with it; a false
// return ends the stream as a failure with why. Returns when the stream has ended
// and nothing of the call is left in flight. silence must be positive.
template <class Request, class Message, class OnMessage>
GrpcStreamOutcome readGrpcServerStream(std::shared_ptr<grpc::ChannelInterface> const& channel, std::string const& method,
                                       std::string_view name, grpc::ClientContext* context, Request const& request,
                                       Message* message, std::chrono::milliseconds silence, OnMessage&& onMessage) {
  GrpcStreamOutcome out;
  grpc::CompletionQueue cq;
  grpc::TemplatedGenericStub<Request, grpc::ByteBuffer> stub(channel);
  auto call = stub.PrepareCall(context, method, &cq);
  void* const tag = &out;  // one operation is in flight at a time: one tag serves them all
  enum class Done { Ok, NotOk, Silent };
  // The completion of the operation in flight: within the silence bound, or (after
  // a cancellation, which ends every operation soon) without a bound.
  auto await = [&](bool bounded) {
    void* got = nullptr;
    bool ok = false;
    if (!bounded) return cq.Next(&got, &ok) && ok ? Done::Ok : Done::NotOk;
    switch (cq.AsyncNext(&got, &ok, std::chrono::system_clock::now() + silence)) {
      case grpc::CompletionQueue::GOT_EVENT: return ok ? Done::Ok : Done::NotOk;
      case grpc::CompletionQueue::TIMEOUT: return Done::Silent;
      default: return Done::NotOk;
    }
  };
  if (call == nullptr) {
    out.failure = fmt::format("the stream {} could not be opened", name);
  } else {
    call->StartCall(tag);
    Done d = await(true);
    if (d == Done::Ok) {
      call->WriteLast(request, grpc::WriteOptions(), tag);  // the request, and no more from this side
      d = await(true);
    }
    grpc::ByteBuffer bytes;
    while (d == Done::Ok) {
      call->Read(&bytes, tag);
      d = await(true);
      if (d != Done::Ok) break;  // the stream is over (its status follows) or silent
      if constexpr (std::is_same_v<Message, grpc::ByteBuffer>) {
        message->Swap(&bytes);  // the bytes as they came: the handler reads them
      } else if (!grpc::SerializationTraits<Message>::Deserialize(&bytes, message).ok()) {
        out.failure = grpcStreamUnreadable(name);
        break;
      }
      ++out.messages;
      std::string why;
      if (!onMessage(*message, &why)) {
        out.failure = why.empty() ? fmt::format("a message of {} was refused", name) : std::move(why);
        break;
      }
    }
    if (d == Done::Silent) out.failure = grpcStreamSilent(name, silence);
    if (out.failed()) context->TryCancel();  // ends the stream now, whatever the peer does
    if (d == Done::Silent) (void)await(false);  // the read still in flight ends with the cancellation
    call->Finish(&out.status, tag);
    if (await(true) == Done::Silent) {
      if (!out.failed()) out.failure = grpcStreamSilent(name, silence);
      context->TryCancel();
      (void)await(false);
    }
    if (!out.failed() && grpcMessageTooLarge(out.status)) out.failure = grpcStreamTooLarge(name, out.status);
  }
  cq.Shutdown();
  void* got = nullptr;
  bool ok = false;
  while (cq.Next(&got, &ok)) {
  }
  return out;
}

}  // namespace qzv
