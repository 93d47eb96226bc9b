#include "QzvRawGrpcPeer.h"

#include <grpcpp/generic/async_generic_service.h>

namespace qzv::test {

// One call: reads the request, then answers with the method's reply.
class RawGrpcPeer::Reactor final : public grpc::ServerGenericBidiReactor {
public:
  Reactor(RawGrpcPeer* peer, std::string method) : m_peer(peer), m_method(std::move(method)) { StartRead(&m_request); }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
      return;
    }
    const Reply reply = m_peer->replyOf(m_method);
    if (!reply.status.ok()) {
      Finish(reply.status);
      return;
    }
    grpc::Slice slice(reply.bytes);
    m_reply = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&m_reply, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnDone() override { delete this; }

private:
  RawGrpcPeer* m_peer;
  std::string m_method;
  grpc::ByteBuffer m_request, m_reply;
};

class RawGrpcPeer::Service final : public grpc::CallbackGenericService {
public:
  explicit Service(RawGrpcPeer* peer) : m_peer(peer) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override {
    return new Reactor(m_peer, ctx->method());
  }

private:
  RawGrpcPeer* m_peer;
};

RawGrpcPeer::RawGrpcPeer() : m_service(std::make_unique<Service>(this)) {
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.RegisterCallbackGenericService(m_service.get());
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(-1);
  m_server = builder.BuildAndStart();
  if (m_server != nullptr && port > 0) {
    m_address = "127.0.0.1:" + std::to_string(port);
  } else {
    m_server.reset();
  }
}

RawGrpcPeer::~RawGrpcPeer() {
  if (m_server != nullptr) m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

void RawGrpcPeer::setReply(const std::string& method, std::string bytes, grpc::Status status) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_replies[method] = Reply{std::move(bytes), std::move(status)};
}

void RawGrpcPeer::setDefault(std::string bytes, grpc::Status status) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_default = Reply{std::move(bytes), std::move(status)};
}

int RawGrpcPeer::calls(const std::string& method) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_calls.find(method);
  return it == m_calls.end() ? 0 : it->second;
}

RawGrpcPeer::Reply RawGrpcPeer::replyOf(const std::string& method) {
  std::lock_guard<std::mutex> lk(m_mutex);
  ++m_calls[method];
  auto it = m_replies.find(method);
  return it == m_replies.end() ? m_default : it->second;
}

}  // namespace qzv::test
