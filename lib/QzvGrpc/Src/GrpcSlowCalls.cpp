#include "GrpcSlowCalls.h"

#include <atomic>

#include <fmt/format.h>

namespace qzv {

namespace {
std::atomic<int> g_running{0};
}  // namespace

GrpcSlowCall::GrpcSlowCall() {
  int n = g_running.load();
  while (n < k_maxSlowGrpcCalls) {
    if (g_running.compare_exchange_weak(n, n + 1)) {
      m_taken = true;
      return;
    }
  }
}

GrpcSlowCall::~GrpcSlowCall() {
  if (m_taken) g_running.fetch_sub(1);
}

grpc::Status GrpcSlowCall::busy(std::string const& what) {
  std::string const running = k_maxSlowGrpcCalls == 1
                                  ? std::string("another history query or folder listing is running")
                                  : fmt::format("{} history queries and folder listings are running", k_maxSlowGrpcCalls);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      fmt::format("{} is refused: {}, the most at once (the server keeps its other threads for the "
                                  "operator's calls); try again when it has ended",
                                  what, running));
}

int GrpcSlowCall::running() { return g_running.load(); }

}  // namespace qzv
