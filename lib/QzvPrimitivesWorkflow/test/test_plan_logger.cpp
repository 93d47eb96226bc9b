// The plan logger: the CSV header, rows and number formats, the row limit
// that keeps the newest rows, the records it ignores or refuses, the writer
// thread's life, and a logged plan run on the simulated arm.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "QzvPlanLogger.h"
#include "QzvTempDir.h"
#include "QzvTestTmp.h"
#include "WfTestSystem.h"

namespace qzv::wftest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, ',')) out.push_back(item);
  return out;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

std::vector<fs::path> filesIn(const std::string& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

struct LoggerTest : ::testing::Test {
  test::TempDir tmp{"planlog"};
  const std::string& dir = tmp.str();
  QzvPlanLogger logger;
  void SetUp() override {
    WfSim env;  // real-time off and the task pool started
    logger.setOutputDir(dir);
    ASSERT_EQ(logger.init(1 << 20), QZV_OK);
    logger.setLogEnabled(true);
  }
  void TearDown() override {
    logger.stop();  // before the folder goes with the fixture
  }
  void head(int maxRows, const std::string& node = k_rootNodeName, int interval = 10, int maxDuration = 0) {
    QzvPlanHeadData h;
    copyPlanText(h.m_planName, "demo");
    copyPlanText(h.m_nodeName, node);
    h.m_logInterval = interval;
    h.m_maxRows = maxRows;
    h.m_maxDuration = maxDuration;
    ASSERT_EQ(logger.logData(h), QZV_OK);
  }
  void body(double programTime) {
    QzvPlanBodyData b;
    b.m_programTime = programTime;
    copyPlanText(b.m_nodeName, "approach");
    copyPlanText(b.m_nodePath, "rootNode::pick::approach");
    copyPlanText(b.m_ptName, "pick");
    copyPlanText(b.m_subNodePtName, "MoveJ");
    copyPlanText(b.m_toolName, "NA");
    ASSERT_EQ(logger.logData(b), QZV_OK);
  }
  void end() { ASSERT_EQ(logger.logData(QzvPlanData{}), QZV_OK); }
  void settle() { ASSERT_TRUE(test::waitUntil([&] { return logger.idle(); })); }
  std::vector<std::string> csvRows() {
    settle();
    std::vector<std::string> rows;
    for (const fs::path& p : filesIn(dir)) {
      if (p.extension() == ".csv") {
        rows = readLines(p.string());
        if (!rows.empty()) rows.erase(rows.begin());
      }
    }
    return rows;
  }
};

TEST_F(LoggerTest, HeaderHas220ColumnsInOrder) {
  const std::string& h = logger.header();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.back(), '\n');
  const std::vector<std::string> cols = splitCsv(h.substr(0, h.size() - 1));
  ASSERT_EQ(cols.size(), 220u);
  const std::pair<std::size_t, const char*> at[] = {
      {0, "ProgramTime"},      {1, "NodeTime"},          {2, "NodeName"},          {6, "ToolName"},
      {7, "Jnt0PosCmd"},       {14, "Jnt0FdPosCmd"},     {97, "Jnt6CurTorque"},    {98, "Cart0DesiredPos"},
      {134, "RawData0FromSensor"}, {140, "Wrench0FromSensor"}, {158, "Manipulability0ValueTrans"},
      {161, "Manipulability0ValueOri"}, {164, "Motor0Pos"}, {192, "MCU0Temperature"}, {199, "GravityTorque0"},
      {213, "TorqueObv0"},     {219, "TorqueObv6"}};
  for (const auto& [i, name] : at) EXPECT_EQ(cols[i], name) << i;
  EXPECT_EQ(QzvPlanLogger::generateItemName("Jnt", "PosCmd", 2, true), "Jnt0PosCmd,Jnt1PosCmd\n");
  const double v[2] = {1.5, -0.25};
  EXPECT_EQ(QzvPlanLogger::arrayToString(v, 2, false), "1.500000,-0.250000,");
}

TEST_F(LoggerTest, RowsAndNumberFormats) {
  head(100);
  QzvPlanBodyData b;
  b.m_programTime = 1.5;
  b.m_nodeTime = 0.25;
  copyPlanText(b.m_nodeName, "approach");
  copyPlanText(b.m_nodePath, "rootNode::pick::approach");
  copyPlanText(b.m_ptName, "pick");
  copyPlanText(b.m_subNodePtName, "MoveJ");
  copyPlanText(b.m_toolName, "gripper");
  b.m_jntPosCmd[0] = 1.5;
  b.m_curJntPos[0] = 1.25;
  b.m_jntVelCmd[6] = -2.0;
  b.m_observedTorque[6] = 3.0;
  ASSERT_EQ(logger.logData(b), QZV_OK);
  end();
  const std::vector<std::string> rows = csvRows();
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<std::string> v = splitCsv(rows[0]);
  ASSERT_EQ(v.size(), 220u);
  EXPECT_EQ(v[0], "1.500");
  EXPECT_EQ(v[1], "0.250");
  EXPECT_EQ((std::vector<std::string>(v.begin() + 2, v.begin() + 7)),
            (std::vector<std::string>{"approach", "rootNode::pick::approach", "pick", "MoveJ", "gripper"}));
  EXPECT_EQ(v[7], "1.500000");       // Jnt0PosCmd
  EXPECT_EQ(v[7 + 14], "1.250000");  // Jnt0CurPos
  EXPECT_EQ(v[7 + 63], "0.250000");  // Jnt0PosErr = command - current
  EXPECT_EQ(v[7 + 76], "-2.000000"); // Jnt6VelErr
  EXPECT_EQ(v[219], "3.000000");
  EXPECT_TRUE(logger.closed());
}

TEST(PlanLogNumbers, SixDecimalsAsCPrintfWritesThem) {
  // The row's numbers against the C library's "%f" (correctly rounded in
  // glibc): ties and near-ties at the sixth decimal, negative zero, large and
  // huge magnitudes.
  const double values[] = {0.0,        -0.0,       1.0,         0.0000005,      -0.0000005, 0.0000015,
                           2.5e-7,     0.1 + 0.2,  123456.7890125, -987654.3210005, 1e15 / 3.0, 1e20,
                           -1.7976931348623157e308, 4.9406564584124654e-324, 3.141592653589793, -2.718281828459045};
  const int n = static_cast<int>(sizeof(values) / sizeof(values[0]));
  std::string expected;
  for (int i = 0; i < n; ++i) {
    std::vector<char> buf(400);
    const int len = std::snprintf(buf.data(), buf.size(), "%f", values[i]);
    ASSERT_GT(len, 0);
    expected.append(buf.data(), static_cast<std::size_t>(len));
    expected += i == n - 1 ? '\n' : ',';
  }
  EXPECT_EQ(QzvPlanLogger::arrayToString(values, n, true), expected);
}

TEST_F(LoggerTest, RowLimitKeepsTheNewestRows) {
  struct Case {
    int maxRows;
    int rows;
    int firstKept;
    const char* warning;  // what the log says of a run that outgrew its rows (nullptr: nothing)
  };
  const Case cases[] = {{5, 3, 1, nullptr},
                        {3, 3, 1, nullptr},
                        {3, 6, 4, "the plan ran 6.0 s; its log holds its last 2.0 s (from 4.0 s on, max_duration 7 s, "
                                  "3 rows): the first 3 rows are not in "},
                        {3, 7, 5, "the plan ran 7.0 s; its log holds its last 2.0 s (from 5.0 s on, max_duration 7 s, "
                                  "3 rows): the first 4 rows are not in "},
                        {2, 9, 8, "the plan ran 9.0 s; its log holds its last 1.0 s (from 8.0 s on, max_duration 7 s, "
                                  "2 rows): the first 7 rows are not in "}};
  for (const Case& c : cases) {
    test::clearLog();
    head(c.maxRows, k_rootNodeName, 10, 7);
    for (int i = 1; i <= c.rows; ++i) body(i);
    end();
    const std::vector<std::string> rows = csvRows();
    if (c.warning != nullptr) {
      EXPECT_TRUE(test::logContains(std::string(c.warning) + logger.outputFileName())) << c.maxRows << " " << c.rows;
    } else {
      EXPECT_FALSE(test::logContains("its log holds its last")) << c.maxRows << " " << c.rows;
    }
    std::vector<std::string> expected;
    for (int i = c.firstKept; i <= c.rows; ++i) expected.push_back(fmt::format("{:.3f}", double(i)));
    std::vector<std::string> got;
    for (const std::string& r : rows) got.push_back(splitCsv(r)[0]);
    EXPECT_EQ(got, expected) << c.maxRows << " " << c.rows;
    // Only the finished CSV stays: the part files are gone.
    const std::vector<fs::path> files = filesIn(dir);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".csv");
    fs::remove(files[0]);
  }
}

// A log still open when the logger stops (the program ends during its plan) is finished
// as at its end record: the CSV with the header and every row, and no part file.
TEST_F(LoggerTest, StopFinishesTheOpenLog) {
  head(3);
  for (int i = 1; i <= 5; ++i) body(i);
  settle();
  logger.stop();
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u) << "only the CSV stays";
  EXPECT_EQ(files[0].extension(), ".csv");
  const std::vector<std::string> lines = readLines(files[0].string());
  ASSERT_EQ(lines.size(), 4u);  // the header and the newest three rows (three per part)
  EXPECT_EQ(lines[0] + "\n", logger.header());
  EXPECT_EQ(splitCsv(lines[1])[0], "3.000");
  EXPECT_EQ(splitCsv(lines[3])[0], "5.000");
  EXPECT_TRUE(logger.closed());
}

// Whoever sees the CSV sees all of it: a reader that opens it the moment it appears
// reads the header and every row.
TEST_F(LoggerTest, TheCsvAppearsOnlyWhole) {
  constexpr int k_rows = 3000;
  head(k_rows);
  for (int i = 1; i <= k_rows; ++i) {
    body(i);
    if (i % 200 == 0) settle();  // the fixture's ring holds a few hundred rows
  }
  settle();
  std::atomic<bool> done{false};
  std::size_t linesSeen = 0;
  std::thread reader([&] {
    while (!done.load()) {
      for (const fs::path& p : filesIn(dir)) {
        if (p.extension() == ".csv") {
          linesSeen = readLines(p.string()).size();
          done = true;
          return;
        }
      }
    }
  });
  end();
  const bool seen = test::waitUntil([&] { return done.load(); }, std::chrono::seconds(30));
  done = true;
  reader.join();
  ASSERT_TRUE(seen);
  EXPECT_EQ(linesSeen, static_cast<std::size_t>(k_rows) + 1);
}

// A CSV that cannot be written is reported as such, never as written: its folder is gone
// (the file cannot be made), the file is made and its writing fails (a full disk, here
// the file size limit of the process: the part's row fits, the header and row do not),
// a part lost its row (the limit below a row while the part is written), or a link to
// another file appeared at the CSV's or its temporary name while the log ran (neither
// is written through or replaced). The rows written stay in the part files.
TEST_F(LoggerTest, ACsvThatCannotBeWrittenIsReportedNotClaimed) {
  enum class Fails { FolderGone, DiskFull, PartFull, LinkAtCsv, LinkAtTemp };
  const std::string victim = dir + "roots-file";
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*const onSize)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails (EFBIG)
  const auto limitFileSize = [&](rlim_t bytes) {
    const rlimit small{bytes, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  };
  for (const Fails how : {Fails::FolderGone, Fails::DiskFull, Fails::PartFull, Fails::LinkAtCsv, Fails::LinkAtTemp}) {
    SCOPED_TRACE(static_cast<int>(how));
    const std::string where = dir + "run" + std::to_string(static_cast<int>(how)) + "/";
    fs::create_directories(where);
    { std::ofstream(victim, std::ios::trunc) << "root's\n"; }
    logger.setOutputDir(where);
    head(how == Fails::PartFull ? 1 : 10);  // one row a part: the row is written out at once
    if (how == Fails::PartFull) limitFileSize(100);
    body(1.0);
    settle();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    const std::string& csv = logger.outputFileName();
    if (how == Fails::FolderGone) fs::remove_all(where);
    if (how == Fails::LinkAtCsv) fs::create_symlink(victim, csv);
    if (how == Fails::LinkAtTemp) fs::create_symlink(victim, csv + k_tempSuffix);
    test::clearLog();
    if (how == Fails::DiskFull) limitFileSize(logger.header().size());
    end();
    settle();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_TRUE(test::logContains("could not be written"));
    EXPECT_FALSE(test::logContains("Successfully generate plan log file"));
    EXPECT_TRUE(logger.closed());
    EXPECT_EQ(readLines(victim), std::vector<std::string>{"root's"});
    if (how == Fails::FolderGone) continue;
    std::error_code ec;
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(csv, ec)), how == Fails::LinkAtCsv) << "nothing claims to be the CSV";
    EXPECT_EQ(fs::exists(fs::symlink_status(csv, ec)), how == Fails::LinkAtCsv);
    EXPECT_EQ(fs::is_symlink(fs::symlink_status(csv + k_tempSuffix, ec)), how == Fails::LinkAtTemp);
    if (how == Fails::PartFull) continue;
    EXPECT_EQ(readLines(csv.substr(0, csv.size() - std::strlen(k_fileSuffixName)) + "_01").size(), 1u)
        << "the row stays in its part file";
  }
  std::signal(SIGXFSZ, onSize);
}

TEST_F(LoggerTest, FileNameCarriesPlanDateTimeAndInterval) {
  head(10, k_rootNodeName, 5);
  body(0.0);
  end();
  settle();
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex(R"(demo_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_5\.csv)")))
      << files[0];
  EXPECT_EQ(logger.outputFileName(), files[0].string());
}

// The file names a log of plan "demo" at interval 10 ms may take, for each second from
// one before now to k_windowS after: the writer takes the head record within that
// time even on a loaded machine (it wakes every few milliseconds).
constexpr int k_windowS = 60;
std::vector<std::string> demoLogBases() {
  std::vector<std::string> out;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + k_windowS; ++t) {
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof(buf), "demo_%F_%H-%M-%S_10", &tmv);
    out.emplace_back(buf, n);
  }
  return out;
}

// Every file a path (relative to the folder) names, links as links, in order.
std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Nothing of the log is written through a link or over a file that is at one of its
// names (another user's link to a file of root's, or a file of their own): the log
// passes over the names taken to the next of "-2" to "-9" and is complete there (none
// when all are taken), the thing at the name and what it names stay as they were, and
// nothing is written outside the log's folder.
TEST_F(LoggerTest, NoFileOfTheLogIsWrittenThroughALinkOrOverAnother) {
  const std::string run = dir + "run/";
  const std::string victim = dir + "roots-file";
  const std::string victimText = "root's own, mode 0600\n";
  struct Case {
    const char* ending;  // where the thing is planted
    bool link;           // a link to the victim, else a file of its own
    int names;           // how many of the names the log may take are planted, from the first (9: all)
  };
  const Case cases[] = {{"_01", true, 1},  {"_02", true, 1},        {".csv", true, 1},
                        {".csv.tmp", true, 1}, {"_01", false, 1}, {"_01", true, 8}, {"_01", true, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ending) + (c.link ? " link" : " file") + " x" + std::to_string(c.names));
    fs::remove_all(run);
    fs::create_directories(run);
    { std::ofstream(victim, std::ios::trunc) << victimText; }
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> planted;
    for (const std::string& base : demoLogBases()) {
      for (int n = 1; n <= c.names; ++n) {
        const std::string at = run + base + (n == 1 ? std::string() : fmt::format("-{}", n)) + c.ending;
        if (c.link) {
          fs::create_symlink(victim, at);
        } else {
          std::ofstream(at) << "theirs\n";
        }
        planted.push_back(at);
      }
    }
    const std::vector<std::string> outside = treeOf(dir);
    logger.setOutputDir(run);
    test::clearLog();
    head(2);  // two rows a part: the third row turns to the second part
    for (int i = 1; i <= 3; ++i) body(i);
    end();
    settle();

    EXPECT_TRUE(readLines(victim) == std::vector<std::string>{"root's own, mode 0600"}) << "written through the link";
    std::size_t kept = 0;
    for (const std::string& at : planted) {
      const bool same = c.link ? fs::is_symlink(at) && fs::read_symlink(at) == victim
                               : !fs::is_symlink(at) && readLines(at) == std::vector<std::string>{"theirs"};
      kept += same;
    }
    EXPECT_EQ(kept, planted.size()) << "what was planted stays as it was";
    std::vector<std::string> after = treeOf(dir);
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), outside.begin(), outside.end(), std::back_inserter(added));
    if (c.names == 9) {
      EXPECT_TRUE(added.empty()) << added.front();
      EXPECT_TRUE(test::logContains("not started: files of its names are in"));
      continue;
    }
    if (added.size() != 1u) {
      ADD_FAILURE() << added.size() << " files made, not the CSV alone";
      continue;
    }
    const std::string csv = run + added[0].substr(std::string("run/").size());
    EXPECT_EQ(logger.outputFileName(), csv);
    EXPECT_TRUE(std::regex_match(fs::path(csv).filename().string(),
                                 std::regex(R"(demo_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_10-)" +
                                            std::to_string(c.names + 1) + R"(\.csv)")))
        << csv << " (the head record was taken outside the names planted for " << k_windowS << " s)";
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(csv)));
    const std::vector<std::string> lines = readLines(csv);
    ASSERT_EQ(lines.size(), 3u);  // the header and the last part's worth of rows
    EXPECT_EQ(lines[0] + "\n", logger.header());
    EXPECT_EQ(splitCsv(lines[2])[0], "3.000");
    EXPECT_TRUE(test::logContains("is in [" + run + "] already; it is left as it is and the log is written as"));
  }
}

// A plan name that is not a plain name makes no log: nothing is written, in the folder
// or anywhere else (a sub-folder of the name's is there, and the folder's parent).
TEST_F(LoggerTest, APlanNameThatIsNoNameMakesNoLog) {
  const std::string run = dir + "run/";
  fs::create_directories(run + "a");
  logger.setOutputDir(run);
  const std::vector<std::string> before = treeOf(dir);
  for (const char* name : {"../escape", "a/b", "..", "a\nb"}) {
    SCOPED_TRACE(name);
    test::clearLog();
    QzvPlanHeadData h;
    copyPlanText(h.m_planName, name);
    copyPlanText(h.m_nodeName, k_rootNodeName);
    h.m_logInterval = 10;
    h.m_maxRows = 10;
    ASSERT_EQ(logger.logData(h), QZV_OK);
    body(1.0);
    end();
    settle();
    EXPECT_EQ(treeOf(dir), before);
    EXPECT_TRUE(test::logContains("plan log refused: plan name ["));
    EXPECT_TRUE(logger.closed());
  }
}

TEST_F(LoggerTest, IgnoredAndRefusedRecords) {
  // Records of a sub-plan's head, an end without a log, and everything while disabled change nothing.
  head(10, "pick");
  end();
  settle();
  EXPECT_TRUE(filesIn(dir).empty());
  logger.setLogEnabled(false);
  head(10);
  body(1.0);
  EXPECT_TRUE(logger.idle());
  logger.setLogEnabled(true);

  // A maximum row count of 0 is refused: no log starts, its rows are counted as discarded.
  test::clearLog();
  head(0);
  body(1.0);
  body(2.0);
  end();
  settle();
  EXPECT_TRUE(filesIn(dir).empty());
  EXPECT_TRUE(test::logContains("maximum row count 0 is not positive"));
  EXPECT_EQ(logger.rowsWhileClosed(), 2u);

  // Rows after a log was completed are counted and reported when the next log starts.
  head(10);
  body(1.0);
  end();
  body(9.0);
  head(10);
  body(3.0);
  end();
  settle();
  EXPECT_EQ(logger.rowsWhileClosed(), 3u);
  EXPECT_TRUE(test::logContains("[PlanLogger] 2 plan log rows arrived while no log was open and were discarded"));
  EXPECT_TRUE(test::logContains("[PlanLogger] 1 plan log rows arrived while no log was open and were discarded"));
}

TEST_F(LoggerTest, TextsAreCutToTheirFieldWidth) {
  QzvPlanBodyData b;
  const std::string longName(300, 'n');
  copyPlanText(b.m_nodeName, longName);
  copyPlanText(b.m_nodePath, longName);
  EXPECT_EQ(std::string(b.m_nodeName), longName.substr(0, 127));
  EXPECT_EQ(std::string(b.m_nodePath), longName.substr(0, 255));
  head(10);
  ASSERT_EQ(logger.logData(b), QZV_OK);
  end();
  const std::vector<std::string> rows = csvRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(splitCsv(rows[0])[2], longName.substr(0, 127));
}

TEST_F(LoggerTest, AFullRingDropsTheRecordWithAWarning) {
  QzvPlanLogger small;
  small.setOutputDir(dir);
  small.setLogEnabled(true);
  EXPECT_EQ(small.logData(QzvPlanBodyData{}), QZV_OK);  // not initialised: nothing to do
  EXPECT_EQ(small.init(1), QZV_FAULT);                  // a ring below 2 bytes
  ASSERT_EQ(small.init(2048), QZV_OK);                  // room for less than one body record
  test::clearLog();
  EXPECT_EQ(small.logData(QzvPlanBodyData{}), QZV_OK);
  EXPECT_EQ(small.droppedRecords(), 1u);
  EXPECT_TRUE(test::logContains("Plan logger failed to log data!"));
}

// A body record made on memory full of line breaks has empty texts: fields the
// cycle leaves unset cannot break a row of the log.
TEST(PlanLogRecords, WrenchesAreWrittenInTheTcpFrame) {
  // TCP turned 90 degrees about the world z axis: world x is the TCP's -y,
  // world y its x.
  QzvFrame tcp;
  tcp.setEulerAngleZYX(M_PI / 2, 0.0, 0.0);
  tcp.m_pos = Eigen::Vector3d(0.4, -0.2, 0.3);
  // TCP 0.1 m along the flange's x axis, turned 180 degrees about it.
  QzvFrame tcpInFlange;
  tcpInFlange.setEulerAngleZYX(0.0, 0.0, M_PI);
  tcpInFlange.m_pos = Eigen::Vector3d(0.1, 0.0, 0.0);

  // The sensor sees 10 N along the flange z axis applied at the TCP: the
  // moment about the flange origin is p x f; about the TCP there is none.
  Vector6d sensor;
  sensor.head<3>() = Eigen::Vector3d(0.0, 0.0, 10.0);
  sensor.tail<3>() = tcpInFlange.m_pos.cross(Eigen::Vector3d(0.0, 0.0, 10.0));
  Vector6d joint;
  joint << 1.0, 2.0, 3.0, 0.5, -0.25, 0.0;
  Vector6d desired;
  desired << 0.0, 5.0, 0.0, 0.0, 0.0, 1.5;

  auto b = std::make_unique<QzvPlanBodyData>();
  QzvPlanLogger::fillTcpWrenches(tcp, tcpInFlange, sensor, joint, desired, *b);
  const double sensorTcp[6] = {0.0, 0.0, -10.0, 0.0, 0.0, 0.0};  // z flipped by the 180 degree turn
  const double jointTcp[6] = {2.0, -1.0, 3.0, -0.25, -0.5, 0.0};
  const double desiredTcp[6] = {5.0, 0.0, 0.0, 0.0, 0.0, 1.5};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(b->m_wrenchFromSensor[i], sensorTcp[i], 1e-12) << i;
    EXPECT_NEAR(b->m_wrenchFromJntTorque[i], jointTcp[i], 1e-12) << i;
    EXPECT_NEAR(b->m_desiredWrench[i], desiredTcp[i], 1e-12) << i;
  }
}

TEST(PlanLogRecords, BodyTextsStartEmpty) {
  alignas(QzvPlanBodyData) unsigned char raw[sizeof(QzvPlanBodyData)];
  std::memset(raw, '\n', sizeof(raw));
  const auto* b = new (raw) QzvPlanBodyData;
  for (const char* t : {b->m_ptName, b->m_subNodePtName, b->m_nodeName, b->m_nodePath, b->m_toolName}) {
    EXPECT_EQ(t[0], '\0');
  }
  EXPECT_EQ(b->m_type, static_cast<std::int32_t>(QzvPlanDataType::Body));
}

TEST_F(LoggerTest, WritersUseNoPoolWorkerAndEndWithTheirLogger) {
  {
    std::vector<std::unique_ptr<QzvPlanLogger>> many;
    for (int i = 0; i < 6; ++i) {  // more loggers than the pool has workers
      many.push_back(std::make_unique<QzvPlanLogger>());
      ASSERT_EQ(many.back()->init(4096), QZV_OK);
    }
    std::atomic<bool> ran{false};
    ASSERT_EQ(Singleton<TaskPool>::instance()->enqueue(
                  [&] {
                    ran = true;
                    return QZV_OK;
                  },
                  PosixThread::Attr{"probe", 1, -1}),
              QZV_OK);
    EXPECT_TRUE(test::waitUntil([&] { return ran.load(); }, std::chrono::seconds(5)));
  }
  // A logger destroyed with records queued writes them out before its writer ends.
  {
    QzvPlanLogger l;
    l.setOutputDir(dir);
    ASSERT_EQ(l.init(1 << 20), QZV_OK);
    l.setLogEnabled(true);
    QzvPlanHeadData h;
    copyPlanText(h.m_planName, "last");
    copyPlanText(h.m_nodeName, k_rootNodeName);
    ASSERT_EQ(l.logData(h), QZV_OK);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(l.logData(QzvPlanBodyData{}), QZV_OK);
    ASSERT_EQ(l.logData(QzvPlanData{}), QZV_OK);
  }
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(readLines(files[0].string()).size(), 51u);
}

// ---- a logged plan on the simulated arm ----------------------------------------------

TEST(PlanLog, LoggedPlanRunWritesARowEveryInterval) {
  WfSim sim;
  test::TempDir tmp("planrun");
  const std::string& dir = tmp.str();
  PlanBuilder b("logged");
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end").log(10, 1);
  b.input("a", "cycles", ParamType::INT, "123");
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sys->planLogger().setOutputDir(dir);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("logged"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  int cycles = 0;
  do {
    ASSERT_EQ(sim.tick(), QZV_OK);
  } while (sim.current() == "logged" && ++cycles < 1000);
  ASSERT_EQ(sim.current(), k_holdPt);
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle() && sim.sys->planLogger().closed(); }));

  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(logged_.*_10\.csv)")));
  const std::vector<std::string> lines = readLines(files[0].string());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0] + "\n", sim.sys->planLogger().header());
  // The plan's elapsed time after its cycles is 1 to 123 ms: rows at 10, 20, ..., 120 ms, 12 in all.
  ASSERT_EQ(lines.size(), 13u);
  std::vector<double> t;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> v = splitCsv(lines[i]);
    ASSERT_EQ(v.size(), 220u);
    t.push_back(std::stod(v[0]));
    EXPECT_EQ(v[2], "a");
    EXPECT_EQ(v[3], "rootNode::a");
    EXPECT_EQ(v[6], "NA");  // no tool mounted
  }
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_NEAR(t[i] - t[i - 1], 0.010, 1e-9);
}

TEST(PlanLog, RowsStartWithTheFirstArmState) {
  // The plan starts while no arm state has been read yet (servo cycle 0, the
  // joint positions still the placeholder zeros): those cycles give no row.
  WfSim sim;
  test::TempDir tmp("planrun");
  const std::string& dir = tmp.str();
  PlanBuilder b("early");
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end").log(1, 1);
  b.input("a", "cycles", ParamType::INT, "40");
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sys->planLogger().setOutputDir(dir);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("early"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  const Eigen::VectorXd measured = sim.io.sensor.joint_positions;
  ASSERT_GT(measured.norm(), 0.1);
  int cycles = 0;
  do {
    if (cycles < 10) {
      sim.io.sensor.servo_cycle = 0;
      sim.io.sensor.time = 0.0;
      sim.io.sensor.joint_positions.setZero();
    } else if (cycles == 10) {
      sim.io.sensor.joint_positions = measured;
    }
    ASSERT_EQ(sim.tick(), QZV_OK);
  } while (sim.current() == "early" && ++cycles < 1000);
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle() && sim.sys->planLogger().closed(); }));
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> lines = readLines(files[0].string());
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> first = splitCsv(lines[1]);
  ASSERT_EQ(first.size(), 220u);
  EXPECT_GT(std::stod(first[0]), 0.0);  // program time of a real arm state
  // CurPos columns of joint 0..6 follow the 7 PosCmd and 7 FdPosCmd columns.
  Eigen::VectorXd q(7);
  for (int j = 0; j < 7; ++j) q[j] = std::stod(first[7 + 14 + j]);
  EXPECT_LT((q - measured).cwiseAbs().maxCoeff(), 0.01) << q.transpose();
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_GT(std::stod(splitCsv(lines[i])[0]), 0.0) << i;
}

TEST(PlanLog, APlanWithoutAPositiveIntervalRunsUnlogged) {
  WfSim sim;
  test::TempDir tmp("planrun");
  PlanBuilder b("unsampled");
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end").log(0, 30);
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sys->planLogger().setOutputDir(tmp.str());
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("unsampled"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  int cycles = 0;
  do {
    ASSERT_EQ(sim.tick(), QZV_OK);
  } while (sim.current() == "unsampled" && ++cycles < 100);
  EXPECT_EQ(sim.current(), k_holdPt);  // the plan ran to its end
  EXPECT_TRUE(test::logContains("plan [unsampled] is not logged: its log interval 0 ms is not positive"));
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle(); }));
  EXPECT_TRUE(filesIn(tmp.str()).empty());
}

TEST(PlanLog, HeadRecordRowsFromIntervalAndDuration) {
  // The head record of a root plan opens a log named with its interval; stopPlanLogger completes it.
  WfSim sim;
  test::TempDir tmp("planrun");
  const std::string& dir = tmp.str();
  PlanBuilder b("long");
  b.node("a", "Tick").node("end", "End").start("a").then("a", "end").log(5, 30);
  sim.addPlan(b);
  ASSERT_EQ(sim.start(), QZV_OK);
  sim.sys->planLogger().setOutputDir(dir);
  sim.sysState = SystemState::STOPPED_AUTO;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.sys->setAssignedPlan("long"), QZV_OK);
  sim.sysState = SystemState::WORKING_AUTO_EXECUTE;
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(sim.current(), "long");
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle(); }));
  // The head record reached the writer: a log of the root plan is open, 30 s / 5 ms = 6000 rows per part.
  EXPECT_FALSE(sim.sys->planLogger().closed());
  EXPECT_EQ(sim.sys->planLogger().maxRows(), 6000u);
  EXPECT_EQ(sim.sys->stopPlanLogger(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return sim.sys->planLogger().idle() && sim.sys->planLogger().closed(); }));
  const std::vector<fs::path> files = filesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(long_.*_5\.csv)")));
}

}  // namespace
}  // namespace qzv::wftest
