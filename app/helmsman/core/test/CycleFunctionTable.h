#pragma once
// Rows of the table of functions that other threads run on the control cycle
// (CPtSystem::runOnCycle): a row names the function, sets up the state in which
// it does its full work, and makes the request that posts it. carriedOutGuarded
// runs a request while a thread of its own serves the primitive system's mailbox
// as the cycle does at its start, every run under the cycle guard, and returns
// what those runs counted. A client that posts to runOnCycle (the operator
// service, the console, the AI client) adds its rows and runs them the same way.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "CPtSystem.h"
#include "QzvCycleGuard.h"

namespace qzv::test {

/// One function that runs on the cycle for someone else.
struct CycleFunctionRow {
  const char* name;
  std::function<void()> prepare;           // the state that makes the function do its full work (may be empty)
  std::function<bool(int round)> request;  // the poster's call; true when it was carried out. Round 0 is the warm-up
};

/// Runs request() on this thread while another serves the mailbox of pts under
/// the guard; *carriedOut is what request() returned. The counts of the guarded runs.
inline CycleCounts carriedOutGuarded(CPtSystem& pts, const QzvStateSet& states, const std::function<bool()>& request,
                                     bool* carriedOut) {
  std::atomic<bool> done{false};
  CycleCounts counts;
  std::thread control([&] {
    const CyclicReportScope cyclic;  // reports as on the control thread
    while (!done.load()) {
      {
        CycleGuard guard;
        (void)pts.serviceRequests(states);  // always QZV_OK
        counts += guard.counts();
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  *carriedOut = request();
  done.store(true);
  control.join();
  return counts;
}

}  // namespace qzv::test
