// Reader of the process log file for the observers' tests.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "ObsTestArm.h"
#include "QzvLogger.h"
#include "QzvStatus.h"
#include "QzvTestTmp.h"

namespace qzv::test {

namespace {
std::string s_file;

// Splits the log into entries at lines that start with a header. A line without one continues the
// entry before it, so messages of several lines stay whole.
std::vector<LogEntry> readAll() {
  static const std::regex k_header(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[([a-z]+)\] )");
  std::ifstream in(s_file);
  std::vector<LogEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, k_header, std::regex_constants::match_continuous))
      entries.push_back({m[1].str(), line.substr(static_cast<std::size_t>(m.length(0)))});
    else if (!entries.empty())
      entries.back().text += "\n" + line;
  }
  return entries;
}
}  // namespace

void initTestLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Static, so that the exit handler can use it without a capture. The handler is registered
    // after the string is built and therefore runs before the string is destroyed.
    static const std::string dir = makeTempDir("qzvobserver_log");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // The logger writes into a log folder below the working directory, so the whole process moves
    // there first.
    if (::chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
    if (!_QzvLogInit("qzvobserver_test", "", 10485760, 1)) throw std::runtime_error("logger init failed");
    _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_OFF);
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "log")) s_file = e.path().string();
  });
}

// Reads the file again and again until its own marker shows up, for at most ten seconds, since
// entries may reach the file late.
std::vector<LogEntry> logSince(const std::string& since, std::string* marker) {
  initTestLogger();
  const std::string mk = "<obs-marker-" + uniqueSuffix() + ">";
  _QZV_INFO("{}", mk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<LogEntry> all = readAll();
    // An end equal to the size means the new marker is not there yet. If since is given but not
    // found, begin stays past end and the result is empty.
    std::size_t end = all.size(), begin = since.empty() ? 0 : all.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!since.empty() && all[i].text.find(since) != std::string::npos) begin = i + 1;
      if (all[i].text.find(mk) != std::string::npos) end = i;
    }
    if (end < all.size()) {
      if (marker != nullptr) *marker = mk;
      return begin <= end ? std::vector<LogEntry>(all.begin() + static_cast<long>(begin), all.begin() + static_cast<long>(end))
                          : std::vector<LogEntry>{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error("log marker never appeared");
}

// An entry counts once, however often it contains the text.
int countEntries(const std::vector<LogEntry>& entries, const std::string& text) {
  int c = 0;
  for (const auto& e : entries) c += e.text.find(text) != std::string::npos ? 1 : 0;
  return c;
}

}  // namespace qzv::test
