#pragma once
// Calls that may hold a server thread for long (a history query, a folder
// listing) run at most k_maxSlowGrpcCalls at once in the process, so the rest of
// the server's k_maxGrpcThreadNum threads are always there for the operator's
// other calls (stopPlan among them). A slow call beyond the number is refused at
// once with RESOURCE_EXHAUSTED and the reason; its caller may try again later.
//
// One at a time: the refusals themselves take a thread for a moment, and a call
// that finds the server's last free thread taken is refused by gRPC ("Server
// Threadpool Exhausted"). With two slow calls running and their clients sending
// again at once when refused, 87 to 92 in 100 quick calls were answered; with
// one, 99 to 100 (GrpcSlowCall.QuickCallsAreAnsweredWhileSlowOnesRun).
#include <string>

#include <grpcpp/grpcpp.h>

#include "QzvGrpcServer.h"

namespace qzv {

inline constexpr int k_maxSlowGrpcCalls = 1;
static_assert(k_maxSlowGrpcCalls > 0 && k_maxSlowGrpcCalls <= k_maxGrpcThreadNum - 3,
              "three server threads stay for the other calls");

// One slow call's place, held for the scope's life; taken() is false when all
// were taken (nothing is held then).
class GrpcSlowCall {
public:
  GrpcSlowCall();
  ~GrpcSlowCall();
  GrpcSlowCall(GrpcSlowCall const&) = delete;
  GrpcSlowCall& operator=(GrpcSlowCall const&) = delete;
  bool taken() const { return m_taken; }
  // The refusal of a slow call that found no place: RESOURCE_EXHAUSTED with the
  // reason, `what` naming the call ("a history query").
  static grpc::Status busy(std::string const& what);
  // Slow calls running now.
  static int running();

private:
  bool m_taken = false;
};

}  // namespace qzv
