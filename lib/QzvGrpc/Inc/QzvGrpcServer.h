#pragma once
// Thin wrapper around a synchronous gRPC server: collects listening
// addresses and services, then builds and starts the server with the
// program's fixed limits: at most 4 threads, requests of at most
// k_grpcMaxReceiveMessageSize, replies of at most k_grpcMaxMessageSize.
//
// A request is the one thing a caller can make the server hold. Its limit is
// the largest request a service of helmsman takes (the remote file service's
// write of a whole file, RemoteFileSystemServer::k_maxFileBytes, with its
// names); a larger one fails with RESOURCE_EXHAUSTED. gRPC reads a message
// whole before it compares its size, so the bytes the transport holds for
// requests being received are bounded too (k_grpcMemoryQuotaBytes): a request
// that finds them taken fails with RESOURCE_EXHAUSTED. That budget always has
// room for the largest request of a client that waits for each reply, however
// many it sends one after another (tested). Four requests at once, of any
// size, raise the process's peak memory by a bound derived from these limits
// (k_grpcMemoryQuotaBytes and the handlers' copies of four largest requests,
// tested).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/resource_quota.h>

#include "CommonDefs.pb.h"
#include "QzvStatus.h"

namespace qzv {

inline constexpr int k_maxGrpcThreadNum = 4;
// Largest reply.
inline constexpr int k_grpcMaxMessageSize = 268435456;
// Largest request: 10 MiB of a file and 64 KiB for its names and fields.
inline constexpr int k_grpcMaxReceiveMessageSize = (10 << 20) + (64 << 10);
// Bytes the transport may hold for requests being received, over all calls.
// Beside the request it is receiving, the transport holds the buffers it reads
// ahead into, charged to the same budget: its estimate of the next read
// doubles whenever one round of reads fills 80 % of it, so it stays below 2.5
// times the largest round. A client that waits for each reply sends one request
// per round: one largest request received, 2.5 read ahead, and the connection's
// own buffers (headers, replies, the allocator's reserve) within half of one.
// Past the budget gRPC cancels a call in progress.
inline constexpr std::size_t k_grpcMemoryQuotaRequests = 4;
inline constexpr std::size_t k_grpcMemoryQuotaBytes =
    k_grpcMemoryQuotaRequests * static_cast<std::size_t>(k_grpcMaxReceiveMessageSize);
inline constexpr std::size_t k_grpcLargestRequestBytes = static_cast<std::size_t>(k_grpcMaxReceiveMessageSize);
static_assert(k_grpcMemoryQuotaBytes >= k_grpcLargestRequestBytes + k_grpcLargestRequestBytes * 5 / 2 + (1u << 20),
              "the budget holds a largest request, its read-ahead and 1 MiB of the connection's buffers");

class QzvGrpcServer {
public:
  QzvGrpcServer();
  // Shuts a running server down (waiting for calls in flight).
  ~QzvGrpcServer();
  QzvGrpcServer(QzvGrpcServer const&) = delete;
  QzvGrpcServer& operator=(QzvGrpcServer const&) = delete;

  // host:port, e.g. the comm configuration's RobotGrpc endpoint. The server
  // listens there alone: a second server on the same endpoint fails to start
  // (no port sharing between processes).
  QzvSt addListeningPort(std::string const& addr);
  // The service is not owned and must outlive the server.
  QzvSt registerService(grpc::Service* service);
  // wait: block until the server is shut down from another thread.
  QzvSt start(bool wait);
  QzvSt shutdown();
  QzvSt shutdown(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> deadline);
  std::int32_t getNumServices() const { return m_numServices.load(); }

  bool isStarted() const { return m_started.load(); }
  std::vector<std::string> const& addresses() const { return m_addrs; }

private:
  grpc::ServerBuilder m_builder;
  grpc::ResourceQuota m_quota;
  std::unique_ptr<grpc::Server> m_server;
  std::vector<std::string> m_addrs;
  // The port gRPC bound for each address (0: it could not listen there).
  std::vector<std::unique_ptr<int>> m_boundPorts;
  std::atomic<bool> m_started{false};
  std::atomic<std::int32_t> m_numServices{0};
  std::mutex m_mutex;  // guards m_server between start and shutdown
};

// Marks a service reply as successful (error_code 1) and returns the OK status.
grpc::Status _QzvGrpcServerOKHandler(proto::ReturnValue* reply);

}  // namespace qzv
