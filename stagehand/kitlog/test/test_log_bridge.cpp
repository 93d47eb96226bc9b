// Printf-style handlers write into the kit's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AsyncLineSink.h"
#include "Logging.h"
#include "QzvTempDir.h"

using namespace zarnik::arm_driver;

namespace {
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class LogBridge : public ::testing::Test {
protected:
  void SetUp() override {
    OsSetRealtimeEnabled(EC_FALSE);
    ASSERT_EQ(log_.InitLogging(0, 0, 10, 0, (dir_ + "/").c_str(), 0), EC_E_NOERROR);
    QnxLogger::Initialize(&log_);
  }
  void TearDown() override {
    QnxLogger::Instance() = nullptr;
    log_.DeinitLogging();
  }
  qzv::test::TempDir tmp_{"logbridge"};
  std::string dir_ = tmp_.path();
  CAtEmLogging log_;
};
}  // namespace

TEST_F(LogBridge, HandlersWriteOneLineEachWithTheirPrefix) {
  EXPECT_EQ(QnxLogger::Instance(), &log_);
  QnxInfoMsgHandler("[SYSTEM INIT] %s", "Loading parameters");
  QnxWarningMsgHandler("Joint startup timeout at %zu ms", static_cast<std::size_t>(3001));
  QnxErrorMsgHandler("bad %d", 7);
  QnxInfoMsgHandler(nullptr);
  log_.Flush();
  const std::vector<std::string> want = {"[SYSTEM INIT] Loading parameters", "[WARNING] Joint startup timeout at 3001 ms",
                                         "[ERROR] bad 7", ""};
  EXPECT_EQ(Lines(dir_ + "/ecmaster0.log"), want);
  EXPECT_EQ(Lines(dir_ + "/error0.log"), std::vector<std::string>{"[ERROR] bad 7"});
}

TEST_F(LogBridge, LongMessagesAreCutTo1023Characters) {
  const std::string text(2000, 'm');
  QnxInfoMsgHandler("%s", text.c_str());
  QnxWarningMsgHandler("%s", text.c_str());
  log_.Flush();
  const auto lines = Lines(dir_ + "/ecmaster0.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(1023, 'm'));
  // The warning prefix comes on top of the cut text; the kit's slot then cuts the line to 1023.
  EXPECT_EQ(lines[1].substr(0, 10), "[WARNING] ");
  EXPECT_EQ(lines[1].size(), 1023u);
}

TEST(LogBridgeBeforeHandOver, LinesGoToStandardOutput) {
  QnxLogger::Instance() = nullptr;
  testing::internal::CaptureStdout();
  QnxWarningMsgHandler("early %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[WARNING] early 1\n");
}

// On the job thread a handler's site (its format text) writes once a second at most;
// the next line of the site says how many were held back. Other sites and threads go on.
// A site is the text without its numbers, not the format (one "%s" format, many messages).
TEST_F(LogBridge, JobThreadMessagesAreLimitedPerSite) {
  {
    const CyclicLogScope cyclic;
    for (int i = 0; i < 50; ++i) QnxWarningMsgHandler("joint %d over its limit by %d", 1 + i % 7, i);
    QnxErrorMsgHandler("brake board state %d", 3);
    // One format, other texts: other sites.
    QnxInfoMsgHandler("[SYSTEM INIT] %s", "Initializing joints");
    QnxInfoMsgHandler("[SYSTEM INIT] %s", "Waiting for power-on confirmation");
  }
  for (int i = 0; i < 2; ++i) QnxWarningMsgHandler("joint %d over its limit by %d", 2, 100 + i);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    const CyclicLogScope cyclic;
    QnxWarningMsgHandler("joint %d over its limit by %d", 5, 999);
  }
  log_.Flush();
  const auto lines = Lines(log_.LogFileName());
  int over = 0, brake = 0;
  bool heldNoted = false;
  for (const auto& l : lines) {
    over += l.find("over its limit") != std::string::npos;
    brake += l.find("brake board state 3") != std::string::npos;
    heldNoted = heldNoted || l.find("joint 5 over its limit by 999 (49 like lines held back)") != std::string::npos;
  }
  EXPECT_EQ(over, 1 + 2 + 1);
  EXPECT_EQ(brake, 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[SYSTEM INIT] Waiting for power-on confirmation"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[SYSTEM INIT] Initializing joints"), 1);
  EXPECT_TRUE(heldNoted);
}
