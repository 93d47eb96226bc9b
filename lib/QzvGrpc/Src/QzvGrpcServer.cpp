#include "QzvGrpcServer.h"

namespace qzv {

QzvGrpcServer::QzvGrpcServer() : m_quota("QzvGrpcServer") {
  m_quota.SetMaxThreads(k_maxGrpcThreadNum);
  m_quota.Resize(k_grpcMemoryQuotaBytes);
  m_builder.SetResourceQuota(m_quota);
  m_builder.SetMaxReceiveMessageSize(k_grpcMaxReceiveMessageSize);
  m_builder.SetMaxSendMessageSize(k_grpcMaxMessageSize);
  // Linux lets every socket with SO_REUSEPORT share a port: two controllers would then
  // both serve one endpoint and clients would reach either. This server holds its own.
  m_builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  _QZV_INFO("Set k_maxGrpcThreadNum to {}", k_maxGrpcThreadNum);
  _QZV_INFO("Set k_grpcMaxMessageSize to {} bytes", k_grpcMaxMessageSize);
  _QZV_INFO("Set k_grpcMaxReceiveMessageSize to {} bytes", k_grpcMaxReceiveMessageSize);
  _QZV_INFO("Set k_grpcMemoryQuotaBytes to {} bytes", k_grpcMemoryQuotaBytes);
}

QzvGrpcServer::~QzvGrpcServer() {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (m_server) m_server->Shutdown();
}

QzvSt QzvGrpcServer::addListeningPort(std::string const& addr) {
  if (m_started.load()) return _QZV_ERROR(QZV_FAULT, "cannot add a new addr after gRPC is started");
  m_boundPorts.push_back(std::make_unique<int>(0));
  m_builder.AddListeningPort(addr, grpc::InsecureServerCredentials(), m_boundPorts.back().get());
  m_addrs.push_back(addr);
  return QZV_OK;
}

QzvSt QzvGrpcServer::registerService(grpc::Service* service) {
  if (service == nullptr) return _QZV_ERROR(QZV_FAULT, "invalid input param");
  if (m_started.load()) return _QZV_ERROR(QZV_FAULT, "cannot register a new service after gRPC is started");
  m_builder.RegisterService(service);
  m_numServices.fetch_add(1);
  return QZV_OK;
}

QzvSt QzvGrpcServer::start(bool wait) {
  if (m_started.exchange(true)) return _QZV_ERROR(QZV_FAULT, "gRPC server has been started already");
  grpc::Server* server = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    m_server = m_builder.BuildAndStart();
    server = m_server.get();
  }
  if (server == nullptr) {
    std::string where;
    for (std::size_t i = 0; i < m_addrs.size(); ++i) {
      if (*m_boundPorts[i] == 0) where += (where.empty() ? "" : ", ") + m_addrs[i];
    }
    return _QZV_ERROR(QZV_FAULT,
                      "Failed to create gRPC server: cannot listen on [{:s}] (taken by another program, e.g. another "
                      "instance of this one, or not an address of this machine)",
                      where);
  }
  for (auto const& a : m_addrs) _QZV_INFO("gRPC server listening on: [{:s}]", a);
  if (wait) server->Wait();
  return QZV_OK;
}

QzvSt QzvGrpcServer::shutdown() {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (!m_server) {
    _QZV_INFO("gRPC server is not running, nothing to shut down");
    return QZV_OK;
  }
  m_server->Shutdown();
  return QZV_OK;
}

QzvSt QzvGrpcServer::shutdown(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> deadline) {
  std::lock_guard<std::mutex> lk(m_mutex);
  if (!m_server) {
    _QZV_INFO("gRPC server is not running, nothing to shut down");
    return QZV_OK;
  }
  m_server->Shutdown(std::chrono::time_point_cast<std::chrono::system_clock::duration>(deadline));
  return QZV_OK;
}

grpc::Status _QzvGrpcServerOKHandler(proto::ReturnValue* reply) {
  if (reply != nullptr) reply->set_error_code(QZV_OK);
  return grpc::Status::OK;
}

}  // namespace qzv
