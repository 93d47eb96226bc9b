#include "QzvRawGrpcPeer.h"

#include <grpcpp/generic/async_generic_service.h>

namespace qzv::test {

// One call: reads the request, then answers with the method's reply, or with its
// stream message by message.
class RawGrpcPeer::Reactor final : public grpc::ServerGenericBidiReactor {
public:
  Reactor(RawGrpcPeer* peer, std::string method) : m_peer(peer), m_method(std::move(method)) {
    m_peer->callOpened(m_method);
    StartRead(&m_request);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request"));
      return;
    }
    bool streams = false;
    const Reply reply = m_peer->replyOf(m_method, &m_stream, &streams);
    if (streams) {
      next();
      return;
    }
    if (!reply.status.ok()) {
      finish(reply.status);
      return;
    }
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_finished = true;
    }
    grpc::Slice slice(reply.bytes);
    m_reply = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&m_reply, grpc::WriteOptions(), grpc::Status::OK);
  }
  void OnWriteDone(bool ok) override {
    if (!ok) {
      finish(grpc::Status(grpc::StatusCode::CANCELLED, "the stream could not be written"));
      return;
    }
    next();
  }
  // The client cancelled the call (or the server shuts down): a stream held open ends now.
  void OnCancel() override {
    bool end = false;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_cancelled = true;
      end = m_holding;
    }
    if (end) finish(grpc::Status::CANCELLED);
  }
  void OnDone() override {
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      cancelled = m_cancelled;
    }
    m_peer->callEnded(m_method, cancelled);
    delete this;
  }

private:
  // The stream's next message, else its end. Only one write is in flight: the next
  // one starts when the last one is done.
  void next() {
    if (m_next < m_stream.messages.size()) {
      grpc::Slice slice(m_stream.messages[m_next++]);
      m_reply = grpc::ByteBuffer(&slice, 1);
      StartWrite(&m_reply);
      return;
    }
    if (!m_stream.holdOpen) {
      finish(m_stream.status);
      return;
    }
    bool end = false;
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      m_holding = true;
      end = m_cancelled;
    }
    if (end) finish(grpc::Status::CANCELLED);
  }
  // Every call is finished exactly once.
  void finish(const grpc::Status& status) {
    {
      std::lock_guard<std::mutex> lk(m_mutex);
      if (m_finished) return;
      m_finished = true;
    }
    Finish(status);
  }

  RawGrpcPeer* m_peer;
  std::string m_method;
  grpc::ByteBuffer m_request, m_reply;
  Stream m_stream;
  std::size_t m_next = 0;
  std::mutex m_mutex;  // the flags below: OnCancel may run beside the other reactions
  bool m_finished = false, m_cancelled = false, m_holding = false;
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
  m_streams.erase(method);
  m_replies[method] = Reply{std::move(bytes), std::move(status)};
}

void RawGrpcPeer::setDefault(std::string bytes, grpc::Status status) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_default = Reply{std::move(bytes), std::move(status)};
}

void RawGrpcPeer::setStream(const std::string& method, Stream stream) {
  std::lock_guard<std::mutex> lk(m_mutex);
  m_replies.erase(method);
  m_streams[method] = std::move(stream);
}

int RawGrpcPeer::calls(const std::string& method) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_calls.find(method);
  return it == m_calls.end() ? 0 : it->second;
}

int RawGrpcPeer::open(const std::string& method) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_open.find(method);
  return it == m_open.end() ? 0 : it->second;
}

int RawGrpcPeer::cancelled(const std::string& method) const {
  std::lock_guard<std::mutex> lk(m_mutex);
  auto it = m_cancelled.find(method);
  return it == m_cancelled.end() ? 0 : it->second;
}

RawGrpcPeer::Reply RawGrpcPeer::replyOf(const std::string& method, Stream* stream, bool* streams) {
  std::lock_guard<std::mutex> lk(m_mutex);
  ++m_calls[method];
  auto s = m_streams.find(method);
  *streams = s != m_streams.end();
  if (*streams) {
    *stream = s->second;
    return Reply{};
  }
  auto it = m_replies.find(method);
  return it == m_replies.end() ? m_default : it->second;
}

void RawGrpcPeer::callOpened(const std::string& method) {
  std::lock_guard<std::mutex> lk(m_mutex);
  ++m_open[method];
}

void RawGrpcPeer::callEnded(const std::string& method, bool cancelledByClient) {
  std::lock_guard<std::mutex> lk(m_mutex);
  --m_open[method];
  if (cancelledByClient) ++m_cancelled[method];
}

}  // namespace qzv::test
