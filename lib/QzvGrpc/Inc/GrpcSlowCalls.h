#pragma once
// Calls that may hold a server thread for long (a history query, a folder
// listing, a reload of the plans) run at most k_maxSlowGrpcCalls at once in
// the process, so the rest of the server's k_maxGrpcThreadNum threads are
// always there for the operator's other calls (stopPlan among them). A slow
// call beyond the number is refused at once with RESOURCE_EXHAUSTED and the
// reason; its caller may try again later.
//
// One at a time: the refusals themselves take a thread for a moment, and a call
// that finds the server's last free thread taken is refused by gRPC ("Server
// Threadpool Exhausted"). With two slow calls running and their clients sending
// again at once when refused, 87 to 92 in 100 quick calls were answered; with
// one, 99 to 100 (GrpcSlowCall.QuickCallsAreAnsweredWhileSlowOnesRun).
//
// Turns. The places are shared between callers (a caller is a connection, as
// ServerContext::peer() names it): a caller refused while the places were
// taken is queued, and a place that comes free is kept for the first one
// queued, so a caller who sends slow calls back to back cannot take every turn.
// Others are refused meanwhile and queued behind. A kept turn that its caller
// does not take within k_slowCallTurnKeptMs of the place coming free lapses:
// the queue is emptied and the place goes to whoever asks; at most k_maxQueuedSlowCallers
// callers are queued, others are refused without a place in the queue.
#include <chrono>
#include <string>

#include <grpcpp/grpcpp.h>

#include "QzvGrpcServer.h"

namespace qzv {

inline constexpr int k_maxSlowGrpcCalls = 1;
static_assert(k_maxSlowGrpcCalls > 0 && k_maxSlowGrpcCalls <= k_maxGrpcThreadNum - 3,
              "three server threads stay for the other calls");
// How long a place that came free is kept for the first queued caller.
inline constexpr int k_slowCallTurnKeptMs = 1000;
// Callers queued for a turn at most.
inline constexpr std::size_t k_maxQueuedSlowCallers = 8;

// One slow call's place, held for the scope's life; taken() is false when none
// was given (nothing is held then).
class GrpcSlowCall {
public:
  // caller: who asks (ServerContext::peer()); calls of one caller share its turns.
  explicit GrpcSlowCall(std::string caller = std::string());
  ~GrpcSlowCall();
  GrpcSlowCall(GrpcSlowCall const&) = delete;
  GrpcSlowCall& operator=(GrpcSlowCall const&) = delete;
  bool taken() const { return m_taken; }
  // The refusal of this call when it got no place: all were running, or the
  // free one is kept for another caller's turn. RESOURCE_EXHAUSTED with the
  // reason, `what` naming the call ("a history query").
  grpc::Status refusal(std::string const& what) const;
  // The refusal of a slow call that found all places running.
  static grpc::Status busy(std::string const& what);
  // Slow calls running now.
  static int running();
  // Callers queued for a turn now.
  static std::size_t queued();
  // Tests: the clock the kept turns are timed by (nullptr: the steady clock).
  using Clock = std::chrono::steady_clock;
  static void setClockForTests(Clock::time_point (*now)());

private:
  bool m_taken = false;
  bool m_keptForAnother = false;
};

}  // namespace qzv
