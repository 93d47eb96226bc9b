#pragma once
// A gRPC peer for tests that answers with bytes as they are. It serves every
// method of every service through gRPC's generic API on 127.0.0.1 (the port
// chosen by the system), so a reply need not be a valid message of the method's
// reply type: a test answers with a field cut short, a string that is not UTF-8,
// or a reply larger than the client takes. Each method answers with the bytes and
// status set for it (or for every method), and counts its calls.
//
//   qzv::test::RawGrpcPeer peer;
//   peer.setReply("/qzvtest.CallerService/Call", std::string("\x0a\x01\xff", 3));
//   ... a client at peer.address() ...
//
// A method set with setStream answers as a server stream: its messages one after
// the other, then its status, or nothing more until the client cancels the call.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace qzv::test {

class RawGrpcPeer {
public:
  // What a method answers: with status OK the bytes, then the status; with
  // another status only the status.
  struct Reply {
    std::string bytes;
    grpc::Status status = grpc::Status::OK;
  };
  // What a streaming method answers: every message in order (each once the one
  // before has been sent), then the status; with holdOpen nothing more: the call
  // stays open, silent, until the client cancels it or the peer shuts down.
  struct Stream {
    std::vector<std::string> messages;
    bool holdOpen = false;
    grpc::Status status = grpc::Status::OK;
  };

  // Starts serving; ok() tells whether it did.
  RawGrpcPeer();
  // Shuts the server down (calls in progress are cancelled).
  ~RawGrpcPeer();
  RawGrpcPeer(const RawGrpcPeer&) = delete;
  RawGrpcPeer& operator=(const RawGrpcPeer&) = delete;

  bool ok() const { return m_server != nullptr; }
  // "127.0.0.1:<port>"
  const std::string& address() const { return m_address; }

  // The answer of method ("/package.Service/method"); setDefault for methods that have none.
  void setReply(const std::string& method, std::string bytes, grpc::Status status = grpc::Status::OK);
  void setDefault(std::string bytes, grpc::Status status = grpc::Status::OK);
  // The method answers as a stream from its next call on (instead of a reply).
  void setStream(const std::string& method, Stream stream);
  // Calls the method has had.
  int calls(const std::string& method) const;
  // Calls of the method that are still open, and calls that the client cancelled.
  int open(const std::string& method) const;
  int cancelled(const std::string& method) const;

private:
  class Service;
  class Reactor;
  // The answer of a new call of method: a stream when one is set for it.
  Reply replyOf(const std::string& method, Stream* stream, bool* streams);
  void callOpened(const std::string& method);
  void callEnded(const std::string& method, bool cancelledByClient);

  mutable std::mutex m_mutex;
  std::map<std::string, Reply> m_replies;
  std::map<std::string, Stream> m_streams;
  Reply m_default{std::string(), grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no reply set")};
  std::map<std::string, int> m_calls, m_open, m_cancelled;
  std::unique_ptr<Service> m_service;
  std::unique_ptr<grpc::Server> m_server;
  std::string m_address;
};

}  // namespace qzv::test
