/*
 * Points the logger at a temporary directory once per process, then lets tests poll the resulting
 * log file for their output. The file is parsed afresh on each poll, and tests share it, so a
 * needle should be unique to its test.
 */
#include "QzvLogCapture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "QzvLogger.h"
#include "QzvTestTmp.h"

namespace qzv::test {

const std::string& initTestLogger() {
  static std::string s_file;
  static std::once_flag s_once;
  std::call_once(s_once, [] {
    static const std::string dir = makeTempDir("qzvbase_log");
    // Registered after dir is constructed, so at exit this handler runs before dir is destroyed.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // Must precede the logger init, since the log directory is looked up below under dir.
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    if (!_QzvLogInit("qzvbase_test", "", 10485760, 1)) throw std::runtime_error("logger init failed");
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "log")) {
      s_file = e.path().string();
    }
  });
  return s_file;
}

std::vector<LogEntry> readLogEntries(const std::string& file) {
  static const std::regex k_header(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[([a-z]+)\] )");
  std::ifstream in(file);
  std::vector<LogEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, k_header, std::regex_constants::match_continuous)) {
      if (!entries.empty()) entries.back().text.pop_back();  // the line feed of the pattern
      entries.push_back({m[1].str(), line.substr(static_cast<std::size_t>(m.length(0))) + "\n"});
    } else if (!entries.empty()) {
      // A line without a header continues the previous entry: "[...][info] a" then "b" gives
      // "a\nb\n", and the last line feed is popped later. Lines before the first header are
      // dropped.
      entries.back().text += line + "\n";
    }
  }
  if (!entries.empty()) entries.back().text.pop_back();
  return entries;
}

LogEntry waitForEntry(const std::string& needle) {
  const std::string& file = initTestLogger();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : readLogEntries(file)) {
      if (e.text.find(needle) != std::string::npos) return e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // After ten seconds without a match the caller gets an empty entry, so its comparisons fail
  // instead of hanging.
  return {};
}

std::string uniqueMarker() { return "<mk" + uniqueSuffix() + ">"; }

}  // namespace qzv::test
