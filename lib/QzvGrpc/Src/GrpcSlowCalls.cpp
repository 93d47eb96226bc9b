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
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      fmt::format("{} is refused: {} history queries and folder listings are running, the most at once "
                                  "(the server keeps its other threads for the operator's calls); try again when one "
                                  "has ended",
                                  what, k_maxSlowGrpcCalls));
}

int GrpcSlowCall::running() { return g_running.load(); }

}  // namespace qzv
