#pragma once
// Test helper: the process logger writing into a log file inside a unique
// temporary working directory, and a reader that waits for entries to appear
// (the logger writes from its own worker thread).
#include <string>
#include <vector>

namespace qzv::test {

struct LogEntry {
  std::string level;  // "info", "warning", "error", "critical", ...
  std::string text;   // the logged text without the line's final line feed
};

// Initialises the process logger once (file sink at trace, console off) in a
// fresh temporary working directory; returns the log file path.
const std::string& initTestLogger();

// All entries of a log file.
std::vector<LogEntry> readLogEntries(const std::string& file);

// Waits (up to a few seconds) until the test log holds an entry whose text
// contains `needle`; returns it, or an entry with an empty level when none came.
LogEntry waitForEntry(const std::string& needle);

// A marker text unique within the process and across processes.
std::string uniqueMarker();

}  // namespace qzv::test
