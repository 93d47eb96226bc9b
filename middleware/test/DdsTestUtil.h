#pragma once
// Shared bits of the middleware tests that start DDS participants.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "QzvTestTmp.h"

namespace zarnik::middleware::test {

// Polls `cond` every millisecond until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A topic name of its own for every test.
inline std::string UniqueTopic(const std::string& tag) { return "test_" + tag + "_" + qzv::test::uniqueSuffix(); }

}  // namespace zarnik::middleware::test
