#include "GrpcSlowCalls.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>

namespace qzv {

namespace {
using Clock = GrpcSlowCall::Clock;
std::atomic<Clock::time_point (*)()> g_testClock{nullptr};
Clock::time_point now() {
  Clock::time_point (*const fake)() = g_testClock.load();
  return fake != nullptr ? fake() : Clock::now();
}

struct Turns {
  std::mutex mutex;
  int running = 0;
  // Callers refused, first refused first; the front's turn is kept from keptSince.
  std::deque<std::string> queue;
  Clock::time_point keptSince{};
};

Turns& turns() {
  static Turns t;
  return t;
}

void enqueue(Turns& t, std::string const& caller) {
  if (t.queue.size() >= k_maxQueuedSlowCallers) return;
  if (std::find(t.queue.begin(), t.queue.end(), caller) != t.queue.end()) return;
  if (t.queue.empty()) t.keptSince = now();
  t.queue.push_back(caller);
}
}  // namespace

GrpcSlowCall::GrpcSlowCall(std::string caller) {
  Turns& t = turns();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.running >= k_maxSlowGrpcCalls) {
    enqueue(t, caller);
    return;
  }
  // A free place goes to the first queued caller while its turn is kept.
  auto const kept = std::chrono::milliseconds(k_slowCallTurnKeptMs);
  if (!t.queue.empty() && t.queue.front() != caller && now() - t.keptSince > kept) {
    t.queue.clear();  // its caller did not come back for the turn: the queue starts again
  }
  if (!t.queue.empty() && t.queue.front() != caller) {
    m_keptForAnother = true;
    enqueue(t, caller);
    return;
  }
  if (!t.queue.empty()) {
    t.queue.pop_front();
    t.keptSince = now();
  }
  ++t.running;
  m_taken = true;
}

GrpcSlowCall::~GrpcSlowCall() {
  if (!m_taken) return;
  Turns& t = turns();
  std::lock_guard<std::mutex> lock(t.mutex);
  --t.running;
  t.keptSince = now();  // the next queued caller's turn starts now
}

grpc::Status GrpcSlowCall::refusal(std::string const& what) const {
  if (!m_keptForAnother) return busy(what);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      fmt::format("{} is refused: the next turn of the history queries, folder listings and plan "
                                  "reloads is kept for another caller who was refused before; try again when it has "
                                  "had its turn",
                                  what));
}

grpc::Status GrpcSlowCall::busy(std::string const& what) {
  std::string const running = k_maxSlowGrpcCalls == 1
                                  ? std::string("another history query, folder listing or plan reload is running")
                                  : fmt::format("{} history queries, folder listings and plan reloads are running",
                                                k_maxSlowGrpcCalls);
  return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      fmt::format("{} is refused: {}, the most at once (the server keeps its other threads for the "
                                  "operator's calls); try again when it has ended",
                                  what, running));
}

void GrpcSlowCall::setClockForTests(Clock::time_point (*clock)()) { g_testClock.store(clock); }

int GrpcSlowCall::running() {
  Turns& t = turns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.running;
}

std::size_t GrpcSlowCall::queued() {
  Turns& t = turns();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.queue.size();
}

}  // namespace qzv
