#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "IlcTestEnv.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvFileSystem.h"

using namespace qzv;
using namespace qzv::test;

namespace {
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new IlcPoolEnv);

IlcVector6d vec(double a) { return IlcVector6d::Constant(a); }

LearningRateParam rate(int type, double initial, double decay) { return LearningRateParam::uniform(type, initial, decay); }

// Error of cycle j of a test run: distinct per sample and per axis.
IlcVector6d err(int j) {
  IlcVector6d e;
  for (int i = 0; i < 6; ++i) e[i] = 0.1 * j + i;
  return e;
}

using IlcModuleFiles = TmpDirTest;
}  // namespace

TEST(IlcSchedule, RatesOverCycles) {
  struct Case {
    int type;
    double initial, decay;
    std::vector<double> expected;  // cycles 1, 2, ...
  };
  const Case cases[] = {
      {1, 1.0, 0.25, {1.0, 0.75, 0.5, 0.25, 0.0, 0.0}},
      {2, 1.0, 0.5, {1.0, std::exp(-0.5), std::exp(-1.0)}},
      {0, 0.3, 0.5, {0.3, 0.3, 0.3}},
      {2, -1.0, 0.5, {0.0, 0.0}},
  };
  for (const Case& c : cases) {
    ILCModule m;
    for (std::size_t k = 0; k < c.expected.size(); ++k) {
      ASSERT_EQ(m.initParams(rate(c.type, c.initial, c.decay), 0), QZV_OK);
      EXPECT_NEAR(m.m_lrParam.currentRate[3], c.expected[k], 1e-15) << "type " << c.type << " cycle " << k + 1;
    }
    EXPECT_EQ(m.m_curCycles, static_cast<int>(c.expected.size()));
  }
  // Another type keeps the rate given by the caller.
  ILCModule m;
  LearningRateParam p = rate(7, 1.0, 0.0);
  p.currentRate.setConstant(0.42);
  ASSERT_EQ(m.initParams(p, 0), QZV_OK);
  EXPECT_DOUBLE_EQ(m.m_lrParam.currentRate[0], 0.42);
}

TEST_F(IlcModuleFiles, RecordThenLearnWithLookAhead) {
  const std::string f = path("learn.txt");
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 0.5, 0.0), 5.9, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  EXPECT_FALSE(m.isLoaded());
  EXPECT_EQ(m.m_forwardSteps, 5);
  const int n = 40;
  IlcVector6d c;
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(m.run(err(j), c), QZV_OK);
    EXPECT_TRUE(c.isZero());
  }
  ASSERT_EQ(m.saveILCToFile(f, false, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  EXPECT_EQ(m.lastSaveStatus(), QZV_OK);
  EXPECT_TRUE(m.m_data.empty());
  std::vector<IlcVector6d> first = readSamples(f);
  ASSERT_EQ(first.size(), static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) EXPECT_TRUE(first[j].isApprox(0.5 * err(j), 1e-5)) << j;

  // Learning run of the same length: correction of cycle j = stored sample j + 5,
  // the last one past the end; every sample gains rate x error.
  ASSERT_EQ(m.init(rate(0, 0.5, 0.0), 5, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  EXPECT_TRUE(m.isLoaded());
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(m.run(vec(2.0), c), QZV_OK);
    const IlcVector6d expected = first[std::min(j + 5, n - 1)];
    EXPECT_TRUE(c.isApprox(expected, 1e-12)) << j << " " << c.transpose();
  }
  ASSERT_EQ(m.saveILCToFile(f, false, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  std::vector<IlcVector6d> second = readSamples(f);
  ASSERT_EQ(second.size(), static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) EXPECT_TRUE(second[j].isApprox(first[j] + vec(1.0), 1e-5)) << j;
}

TEST_F(IlcModuleFiles, LongerAndShorterRunsKeepTheLength) {
  const std::string f = path("len.txt");
  // 10 stored samples of value k.
  std::string text;
  for (int k = 0; k < 10; ++k) {
    for (int i = 0; i < 6; ++i) text += std::to_string(k) + " ";
    text += "\n";
  }
  writeText(f, text);
  for (int runLength : {15, 4}) {
    ILCModule m;
    ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
    ASSERT_TRUE(waitReady(m));
    IlcVector6d c;
    for (int j = 0; j < runLength; ++j) {
      ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
      EXPECT_DOUBLE_EQ(c[0], j < 10 ? j : 10.0) << "run " << runLength << " cycle " << j;
    }
    EXPECT_EQ(m.m_data.size(), 10u);
    EXPECT_DOUBLE_EQ(m.m_data[3][0], 4.0);
    EXPECT_DOUBLE_EQ(m.m_data[9][0], runLength > 9 ? 10.0 : 9.0);
    writeText(f, text);
  }
}

TEST_F(IlcModuleFiles, NoTrainingReplaysAndResetRecordsZeros) {
  const std::string f = path("replay.txt");
  writeText(f, "1 2 3 4 5 6 \n7 8 9 10 11 12 \n");
  ILCModule m;
  // learn false: rate zero, the stored correction replays unchanged, nothing saved.
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, false, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  ASSERT_EQ(m.m_data.size(), 2u);
  IlcVector6d c;
  ASSERT_EQ(m.run(vec(5.0), c), QZV_OK);
  EXPECT_DOUBLE_EQ(c[5], 6.0);
  ASSERT_EQ(m.run(vec(5.0), c), QZV_OK);
  EXPECT_DOUBLE_EQ(c[0], 7.0);
  EXPECT_DOUBLE_EQ(m.m_data[0][5], 6.0);
  ASSERT_EQ(m.saveILCToFile(f, true, false), QZV_OK);
  EXPECT_TRUE(m.isSaved());
  EXPECT_EQ(readText(f), "1 2 3 4 5 6 \n7 8 9 10 11 12 \n");

  // The reset empties the file as a whole-file write: one that fails is reported and
  // leaves the file as it was, never cut.
  filesystem::_SetWholeWriteHook([](filesystem::WholeWriteStep step, const std::string& file) {
    return step != filesystem::WholeWriteStep::createTemp || file.find("replay.txt") == std::string::npos;
  });
  clearLog();
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, true), QZV_OK);
  const bool ready = waitReady(m);
  filesystem::_SetWholeWriteHook(nullptr);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(logContains("ILC file " + f + " could not be emptied"));
  EXPECT_EQ(readText(f), "1 2 3 4 5 6 \n7 8 9 10 11 12 \n");

  // reset: file emptied, recording run with rate zero, save writes zeros of the run's length.
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, true), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  EXPECT_EQ(readText(f), "");
  EXPECT_FALSE(m.isLoaded());
  for (int j = 0; j < 8; ++j) ASSERT_EQ(m.run(vec(3.0), c), QZV_OK);
  ASSERT_EQ(m.saveILCToFile(f, true, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  std::string zeros;
  for (int j = 0; j < 8; ++j) zeros += "0 0 0 0 0 0 \n";
  EXPECT_EQ(readText(f), zeros);
}

TEST_F(IlcModuleFiles, FileFormatLines) {
  const std::string f = path("fmt.txt");
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  IlcVector6d c, e;
  e << 1.0, -0.5, 1234567.0, 1e-7, 0.125, 3.14159265;
  ASSERT_EQ(m.run(e, c), QZV_OK);
  ASSERT_EQ(m.saveILCToFile(f, false, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  EXPECT_EQ(readText(f), "1 -0.5 1.23457e+06 1e-07 0.125 3.14159 \n");
}

TEST_F(IlcModuleFiles, BadFilesAreRefusedAndStartARecordingRun) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 3 4 5 6 \n1 2 x 4 5 6 \n", "not a number"},
      {"1 2 3\n", "not one complete sample"},
      {"nan? 1 2 3 4 5\n", "not a number"},
      {"1 2 3 4 5 6 \n7 8 9\n", "not whole samples of 6"},
      {"1 2 3 4 5 6 \n7 8 9 10 11 12", "does not end with a complete line"},
  };
  for (const Case& c : cases) {
    const std::string f = path("bad.txt");
    writeText(f, c.text);
    clearLog();
    ILCModule m;
    ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
    ASSERT_TRUE(waitReady(m)) << c.text;
    EXPECT_FALSE(m.isLoaded()) << c.text;
    EXPECT_TRUE(m.m_data.empty());
    EXPECT_TRUE(logContains(c.message)) << c.text;
    IlcVector6d out;
    ASSERT_EQ(m.run(vec(1.0), out), QZV_OK);
    EXPECT_TRUE(out.isZero());
  }
  // Whitespace alone is an empty file: nothing learned, no report.
  const std::string f = path("blank.txt");
  writeText(f, " \n\n");
  clearLog();
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  EXPECT_FALSE(m.isLoaded());
  EXPECT_FALSE(logContains("refused"));
}

// A learned file at the end of a symbolic link is never read: refused with its name
// and why, learning starts over. One that is not there yet starts afresh unreported.
TEST_F(IlcModuleFiles, ALearnedFileReachedThroughALinkIsRefusedAMissingOneIsNot) {
  writeText(path("real.txt"), "1 2 3 4 5 6 \n");
  ASSERT_EQ(::symlink(path("real.txt").c_str(), path("link.txt").c_str()), 0);
  for (const char* name : {"link.txt", "none.txt"}) {
    SCOPED_TRACE(name);
    clearLog();
    ILCModule m;
    ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, path(name), true, false), QZV_OK);
    ASSERT_TRUE(waitReady(m));
    EXPECT_FALSE(m.isLoaded());
    EXPECT_TRUE(m.m_data.empty());
    const bool linked = std::string(name) == "link.txt";
    EXPECT_EQ(logContains(path(name) + " cannot be read: a symbolic link"), linked);
    EXPECT_EQ(logContains("cannot be read"), linked);
  }
}

// A learned file cut anywhere is refused with its name and learning starts over: a
// cut inside a number would change the last value, one inside a sample would drop
// it. Only a cut at the end of a sample's line leaves a whole file of fewer samples.
TEST_F(IlcModuleFiles, ALearnedFileCutAnywhereIsRefused) {
  const std::string f = path("cut.txt");
  {
    ILCModule saved;
    saved.m_data = {err(3), err(41)};
    ASSERT_EQ(saved.writeILCToFile(f, false), QZV_OK);
  }
  const std::string whole = readText(f);
  ASSERT_EQ(whole.back(), '\n');
  int taken = 0;
  for (std::size_t n = 1; n < whole.size(); ++n) {
    const std::string cut = whole.substr(0, n);
    writeText(f, cut);
    clearLog();
    ILCModule m;
    ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, false, false), QZV_OK);
    ASSERT_TRUE(waitReady(m)) << n;
    if (cut.back() == '\n') {
      EXPECT_TRUE(m.isLoaded()) << n;
      EXPECT_EQ(m.m_data.size(), 1u) << n;
      ++taken;
      continue;
    }
    EXPECT_FALSE(m.isLoaded()) << "cut after " << n << " bytes: [" << cut << "]";
    EXPECT_TRUE(m.m_data.empty()) << n;
    EXPECT_TRUE(logContains("ILC file " + f + " ") && logContains("the file is refused")) << n;
  }
  EXPECT_EQ(taken, 1);
}

// A learned value beyond the bound of a wrench (or one that is no number) is never
// taken: the file is refused with its name and the value, and the run goes on as a
// recording run, as without a file. A value at the bound is learned data.
TEST_F(IlcModuleFiles, LearnedValuesBeyondTheirBoundAreRefused) {
  struct Case {
    const char* value;
    int axis;             // of the second sample
    const char* message;  // besides the file's name; null: loaded
  };
  const Case cases[] = {
      {"1e300", 3, "holds the value 1e+300 (sample 2, axis 3), beyond the bound of 1000 N or N m"},
      {"1e300", 0, "holds the value 1e+300 (sample 2, axis 0)"},
      {"1e300", 1, "holds the value 1e+300 (sample 2, axis 1)"},
      {"1e300", 2, "holds the value 1e+300 (sample 2, axis 2)"},
      {"1e300", 4, "holds the value 1e+300 (sample 2, axis 4)"},
      {"1e300", 5, "holds the value 1e+300 (sample 2, axis 5)"},
      {"-4.5e8", 3, "holds the value -4.5e+08 (sample 2, axis 3)"},
      {"1000.5", 3, "holds the value 1000.5 (sample 2, axis 3)"},
      {"1e400", 3, "not a number"},
      {"nan", 3, "not a number"},
      {"inf", 3, "not a number"},
      {"-inf", 3, "not a number"},
      {"999.9", 3, nullptr},
      {"-1000", 3, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " on axis " + std::to_string(c.axis));
    const std::string f = path("learned_" + std::to_string(&c - cases) + ".txt");
    std::string second;
    for (int i = 0; i < 6; ++i) second += (i == c.axis ? std::string(c.value) : "0.5") + " ";
    writeText(f, "1 2 3 4 5 6 \n" + second + "\n1 2 3 4 5 6 \n");
    clearLog();
    ILCModule m;
    ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
    ASSERT_TRUE(waitReady(m));
    IlcVector6d out;
    ASSERT_EQ(m.run(vec(0.0), out), QZV_OK);
    ASSERT_EQ(m.run(vec(0.0), out), QZV_OK);  // the second sample's feed-forward
    if (c.message == nullptr) {
      EXPECT_TRUE(m.isLoaded());
      EXPECT_EQ(m.m_data.size(), 3u);
      EXPECT_EQ(out[c.axis], std::stod(c.value));
      EXPECT_FALSE(logContains("refused"));
      continue;
    }
    EXPECT_FALSE(m.isLoaded()) << "the file's values were taken as learned data";
    EXPECT_TRUE(out.isZero()) << "feed-forward " << out.transpose();
    EXPECT_TRUE(logContains(f)) << "the report names the file";
    EXPECT_TRUE(logContains(c.message));
    EXPECT_TRUE(logContains("the file is refused and learning starts over"));
  }
}

// A save that fails half-way (the file size limit stands in for a full disk) reports
// its failure and leaves the file whole, as it was, with no temporary file beside it.
// The save runs in a child process, whose size limit nobody else shares.
TEST_F(IlcModuleFiles, SaveThatFailsHalfWayLeavesTheFileAsItWas) {
  const std::string f = path("learned.txt");
  constexpr std::size_t k_samples = 2000;
  {
    ILCModule before;
    before.m_data.assign(k_samples, vec(1.5));
    ASSERT_EQ(before.writeILCToFile(f, false), QZV_OK);
  }
  const std::string held = readText(f);
  ILCModule m;
  for (std::size_t j = 0; j < k_samples; ++j) m.m_data.push_back(err(static_cast<int>(j)));
  const rlim_t limit = held.size() / 2;
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const rlimit r{limit, limit};
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
    if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(2);
    ::_exit(m.writeILCToFile(f, false) == QZV_FAULT ? 0 : 1);
  }
  int status = 0;
  const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended) << "the saving child did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was not reported as failed";
  EXPECT_TRUE(readText(f) == held) << "the file now holds " << readText(f).size() << " bytes, not " << held.size();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(f).parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"learned.txt"});
  ILCModule next;
  ASSERT_EQ(next.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(next));
  EXPECT_TRUE(next.isLoaded());
  ASSERT_EQ(next.m_data.size(), k_samples) << k_samples << " samples saved before, " << next.m_data.size() << " loaded";
  for (const IlcVector6d& v : next.m_data) ASSERT_TRUE(v == vec(1.5)) << v.transpose();
}

TEST_F(IlcModuleFiles, FailedSavesAreReportedAndReleaseTheReader) {
  const std::string f = path("keep.txt");
  writeText(f, "1 1 1 1 1 1 \n");
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, path("fresh.txt"), true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  IlcVector6d c;
  for (int j = 0; j < 6; ++j) ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  clearLog();
  // Six samples are too few for the filter: reported, file untouched, readers released.
  ASSERT_EQ(m.saveILCToFile(f, true, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  EXPECT_EQ(m.lastSaveStatus(), QZV_FAULT);
  EXPECT_TRUE(logContains("Input data too short!"));
  EXPECT_EQ(readText(f), "1 1 1 1 1 1 \n");
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  EXPECT_TRUE(m.isLoaded());

  // A file that cannot be written is reported as well.
  for (int j = 0; j < 3; ++j) ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  clearLog();
  ASSERT_EQ(m.saveILCToFile(path("missing/dir.txt"), false, true), QZV_OK);
  ASSERT_TRUE(waitSaved(m));
  EXPECT_EQ(m.lastSaveStatus(), QZV_FAULT);
  EXPECT_TRUE(logContains("failed to write ILC file"));
  EXPECT_FALSE(logContains("Output polish ILC result to"));
}

TEST_F(IlcModuleFiles, RunBeforeTheReadJobEndsIsRefused) {
  // Hold every worker so that the read job waits in the queue.
  PoolHold hold;
  ASSERT_NO_FATAL_FAILURE(hold.hold());
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, path("q.txt"), true, false), QZV_OK);
  clearLog();
  IlcVector6d c = vec(9.0);
  EXPECT_EQ(m.run(vec(1.0), c), QZV_FAULT);
  EXPECT_TRUE(c.isZero());
  EXPECT_TRUE(logContains("[UI]ILC module is not ready yet. Please call initCheck function"));
  // Nothing was learned yet: a save now writes nothing.
  ASSERT_EQ(m.saveILCToFile(path("q.txt"), false, true), QZV_OK);
  EXPECT_TRUE(m.isSaved());
  hold.release();
  ASSERT_TRUE(waitReady(m));
  EXPECT_EQ(m.run(vec(1.0), c), QZV_OK);
  EXPECT_EQ(m.m_data.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("q.txt")));
}

TEST_F(IlcModuleFiles, SecondSaveBeforeTheFirstEndsIsRefused) {
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, path("s.txt"), true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  IlcVector6d c;
  for (int j = 0; j < 10; ++j) ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  PoolHold hold;
  ASSERT_NO_FATAL_FAILURE(hold.hold());
  ASSERT_EQ(m.saveILCToFile(path("s.txt"), false, true), QZV_OK);
  clearLog();
  EXPECT_EQ(m.saveILCToFile(path("s.txt"), false, true), QZV_FAULT);
  EXPECT_TRUE(logContains("has not finished yet"));
  hold.release();
  ASSERT_TRUE(waitSaved(m));
  EXPECT_EQ(readSamples(path("s.txt")).size(), 10u);
}

TEST_F(IlcModuleFiles, CycleStepAllocatesNothing) {
  const std::string f = path("alloc.txt");
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 3, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  IlcVector6d c;
  ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  {
    AllocCounter count;
    for (int j = 0; j < 2000; ++j) ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
    EXPECT_EQ(count.count(), 0u) << "recording run";
  }
  ASSERT_EQ(m.saveILCToFile(f, true, true), QZV_OK);
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 3, f, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m));
  ASSERT_TRUE(m.isLoaded());
  ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  AllocCounter count;
  for (int j = 0; j < 3000; ++j) ASSERT_EQ(m.run(vec(1.0), c), QZV_OK);
  EXPECT_EQ(count.count(), 0u) << "learning run";
}

// Starting a run and saving it queue their file jobs from the control cycle:
// neither allocates, locks, waits, sleeps nor touches a file there, whatever the
// length of the path (up to the longest a job is given).
TEST_F(IlcModuleFiles, QueuingTheFileJobsIsCleanOnTheCycle) {
  const std::string dir = path("a-folder-name-well-beyond-the-short-string-size/");
  std::filesystem::create_directories(dir);
  const std::string f = dir + "learned-data-of-this-run.txt";
  ILCModule m;
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 3, f, true, false), QZV_OK);  // the process's first uses
  ASSERT_TRUE(waitReady(m));
  IlcVector6d c;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    for (int j = 0; j < 50; ++j) ASSERT_EQ(m.run(err(j), c), QZV_OK);
    CycleCounts save, start;
    {
      CyclicReportScope cyclic;  // as on the control thread
      CycleGuard guard;
      ASSERT_EQ(m.saveILCToFile(f, false, true), QZV_OK);
      save = guard.counts();
    }
    {
      CyclicReportScope cyclic;
      CycleGuard guard;
      ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 3, f, true, false), QZV_OK);
      start = guard.counts();
    }
    EXPECT_TRUE(save.clean()) << "save: " << save.describe();
    EXPECT_TRUE(start.clean()) << "start: " << start.describe();
    ASSERT_TRUE(waitReady(m));
    EXPECT_TRUE(m.isLoaded());  // the jobs got the path
  }
}

// A path longer than a job is given is refused with its length, nothing queued.
TEST_F(IlcModuleFiles, APathLongerThanAJobIsGivenIsRefused) {
  ILCModule m;
  const std::string f = path(std::string(ILCModule::k_maxPathChars, 'p'));
  clearLog();
  EXPECT_EQ(m.init(rate(0, 1.0, 0.0), 0, f, true, false), QZV_FAULT);
  EXPECT_TRUE(logContains(fmt::format("ILC file path of {} characters is longer than the {} allowed", f.size(),
                                      ILCModule::k_maxPathChars)));
}

namespace {
// Holds the first read job that starts until opened; the jobs after it run at once.
std::atomic<int> g_readsStarted{0};
std::promise<void> g_firstReadGo;
std::shared_future<void> g_firstReadGate;
void holdFirstRead(const char* name) {
  if (std::string_view(name) != "readILCFromFile") return;
  if (g_readsStarted.fetch_add(1) == 0) (void)g_firstReadGate.wait_for(std::chrono::seconds(30));
}
}  // namespace

// A run started again while the read job of the run before is held: that job, let go
// after the later run's own read has ended, changes neither the sequence nor the file
// of the later run (it loaded the earlier run's file into the later run's sequence,
// and two read jobs filled one sequence at once).
TEST_F(IlcModuleFiles, ALateReadJobOfAnEarlierRunLeavesTheLaterRunAlone) {
  const std::string first = path("first.txt"), second = path("second.txt");
  writeText(first, "1 1 1 1 1 1 \n1 1 1 1 1 1 \n");
  writeText(second, "2 2 2 2 2 2 \n2 2 2 2 2 2 \n2 2 2 2 2 2 \n");
  g_readsStarted = 0;
  g_firstReadGo = std::promise<void>();
  g_firstReadGate = g_firstReadGo.get_future().share();
  const TaskPool::JobStartHook before = TaskPool::setJobStartHook(&holdFirstRead);
  struct Restore {
    TaskPool::JobStartHook hook;
    ~Restore() {
      g_firstReadGo.set_value();  // never left held
      TaskPool::setJobStartHook(hook);
    }
  } restore{before};
  ILCModule m;
  // The earlier run resets its file; the later one learns on from its own.
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, first, true, true), QZV_OK);
  ASSERT_TRUE(waitUntil([] { return g_readsStarted.load() == 1; })) << "the first read job never started";
  ASSERT_EQ(m.init(rate(0, 1.0, 0.0), 0, second, true, false), QZV_OK);
  ASSERT_TRUE(waitReady(m)) << "the later run's read job never ended";
  EXPECT_TRUE(m.isLoaded());
  ASSERT_EQ(m.m_data.size(), 3u);
  g_firstReadGo.set_value();
  g_firstReadGo = std::promise<void>();  // Restore's own set_value has a promise to set
  TaskPool* pool = Singleton<TaskPool>::instance();
  ASSERT_TRUE(waitUntil([&] { return pool->queuedJobs() == 0 && pool->runningJobs() == 0; }))
      << "the earlier run's read job never ended";
  EXPECT_TRUE(m.isDataReady());
  EXPECT_TRUE(m.isLoaded());
  ASSERT_EQ(m.m_data.size(), 3u);
  EXPECT_DOUBLE_EQ(m.m_data[0][0], 2.0);
  IlcVector6d c;
  ASSERT_EQ(m.run(vec(0.0), c), QZV_OK);
  EXPECT_DOUBLE_EQ(c[0], 2.0);
  // The earlier run's reset came too late to be its: its file keeps what it held.
  EXPECT_EQ(readSamples(first).size(), 2u);
}
