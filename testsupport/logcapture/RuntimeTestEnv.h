#pragma once
// Test environment of the runtime services: a capture of the log lines written
// before the process logger starts. Linked as object code, so its capture is set
// up in every test binary that uses it.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qzv::test {

// Clears the captured log.
void clearLog();
// True when a captured line contains the text.
bool logContains(std::string const& text);
// Number of captured lines that contain the text.
int logCount(std::string const& text);
// The captured lines that contain the text.
std::vector<std::string> logLines(std::string const& text);

// Polls cond every millisecond until it holds or the (generous) limit passes.
inline bool waitUntil(std::function<bool()> const& cond, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qzv::test
