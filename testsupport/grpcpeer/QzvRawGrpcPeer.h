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
#include <map>
#include <memory>
#include <mutex>
#include <string>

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
  // Calls the method has had.
  int calls(const std::string& method) const;

private:
  class Service;
  class Reactor;
  Reply replyOf(const std::string& method);

  mutable std::mutex m_mutex;
  std::map<std::string, Reply> m_replies;
  Reply m_default{std::string(), grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "no reply set")};
  std::map<std::string, int> m_calls;
  std::unique_ptr<Service> m_service;
  std::unique_ptr<grpc::Server> m_server;
  std::string m_address;
};

}  // namespace qzv::test
