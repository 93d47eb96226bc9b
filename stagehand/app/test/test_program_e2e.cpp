// The stagehand program on the simulated bus, started as a process.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <vector>

#include "AppTestUtil.h"
#include "ArmParamSet.h"

using apptest::Child;

TEST(Program, RunsToOpCyclesAndStopsCleanlyOnSigterm) {
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  Child child(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1", "-t", "0",
                         "-perf", "-log", "run_", "-a", apptest::FirstAllowedCpu()});
  ASSERT_TRUE(apptest::WaitFor([&] { return child.Output().find("<SAFEOP> to <OP>") != std::string::npos; }, 10000))
      << child.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), 0) << child.Output();
  const std::string log = apptest::ReadFile(dir.str() + "run_ecmaster0.log");
  std::size_t pos = 0;
  for (const char* step : {"Start EtherCAT Master", "<INIT> to <PREOP>", "<PREOP> to <SAFEOP>", "<SAFEOP> to <OP>",
                           "Job times before shutdown", "Shutdown EtherCAT Master", "<OP> to <INIT>"}) {
    const auto at = log.find(step, pos);
    ASSERT_NE(at, std::string::npos) << step << "\n" << log;
    pos = at;
  }
  // The cyclic job ran in OP: its slot counted cycles after start-up.
  const auto slot = log.find("'myAppWorkPd           '", log.find("Job times before shutdown"));
  ASSERT_NE(slot, std::string::npos);
  const std::string line = log.substr(slot, log.find('\n', slot) - slot);
  const unsigned long cycles = std::stoul(line.substr(line.rfind('(') + 1));
  EXPECT_GT(cycles, 100u) << log;
  EXPECT_EQ(apptest::ReadFile(dir.str() + "run_error0.log"), "");
  EXPECT_NE(child.Output().find("stagehand stop."), std::string::npos);
  // The slave manager brought the arm's slaves up before PREOP ended.
  const std::string out = child.Output();
  for (const char* line : {"[FIRMWARE UPDATE] No update requested", "[SLAVE INFO] 12 slaves connected",
                           "[PARSER] Safety parameters integrity check passed",
                           "[ARM INFO] Identified arm ID [0000000100abcdef00000000ffffffff]",
                           "[VERSION INFO] Joints firmware [1.3.0.q]", "[VERSION INFO] WSB firmware [1.2.0.a]"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  const std::string version = apptest::ReadFile(dir.str() + "version.info");
  EXPECT_EQ(version.rfind("armdriver_version :1.20.1\nbub_frmware_version :1.1.0.a\n", 0), 0u) << version;
  EXPECT_NE(version.find("WIB_frmware_version :1.0.2.a\n"), std::string::npos) << version;
  EXPECT_EQ(apptest::ReadFile(dir.str() + "firmware_update/firmware_state.txt"), "STATE_NORMAL\n");
}

// A closed terminal hangs the program up: it ends as on SIGTERM, the master shut down
// and status 0, not killed by the signal.
TEST(Program, HangUpEndsItAsSigtermDoes) {
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  Child child(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1",
                          "-t", "0", "-log", "run_", "-a", apptest::FirstAllowedCpu()});
  ASSERT_TRUE(apptest::WaitFor([&] { return child.Output().find("<SAFEOP> to <OP>") != std::string::npos; }, 10000))
      << child.Output();
  child.Signal(SIGHUP);
  EXPECT_EQ(child.Wait(10000), 0) << child.Output();
  EXPECT_NE(child.Output().find("stagehand stop."), std::string::npos) << child.Output();
  EXPECT_NE(apptest::ReadFile(dir.str() + "run_ecmaster0.log").find("Shutdown EtherCAT Master"), std::string::npos);
}

TEST(Program, WithoutParameterFileEndsWithStatusOne) {
  apptest::TempDir dir;
  Child child(dir.str(), {"-eni", apptest::kArmBus, "-i8254x", "1", "1", "-a", apptest::FirstAllowedCpu()});
  EXPECT_EQ(child.Wait(10000), 1) << child.Output();
  EXPECT_NE(child.Output().find("Could not open arm driver param file"), std::string::npos) << child.Output();
}

// A start file named on the command line that is a FIFO or a link (the bus
// file, the parameter file) ends the start at once, saying why, never waiting
// in open() for a writer.
TEST(Program, AFifoOrALinkAsAStartFileEndsItAtOnce) {
  const struct {
    const char* what;
    bool bus;   // the bus file, else the parameter file
    bool fifo;  // a FIFO, else a link to the real file
    const char* said;
  } cases[] = {
      {"bus file FIFO", true, true, "cannot open the bus description file: it is not a regular file"},
      {"bus file link", true, false, "cannot open the bus description file: a symbolic link lies on its way or at its end"},
      {"parameter file FIFO", false, true, "arm_driver_param.xml: it is not a regular file"},
      {"parameter file link", false, false, "arm_driver_param.xml: a symbolic link lies on its way or at its end"},
  };
  for (const auto& c : cases) {
    apptest::TempDir dir;
    armfix::WriteArmParamSet(dir.str());
    std::string bus = armfix::WriteArmBus(dir.str());
    const std::string named = c.bus ? bus + ".named" : dir.str() + "arm_driver_param.xml";
    if (!c.bus) std::filesystem::rename(named, dir.str() + "real_param.xml");
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0) << c.what;
    } else {
      std::filesystem::create_symlink(c.bus ? bus : dir.str() + "real_param.xml", named);
    }
    if (c.bus) bus = named;
    Child child(dir.str(), {"-eni", bus, "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1", "-t", "0", "-a",
                            apptest::FirstAllowedCpu()});
    const int status = child.Wait(20000);  // -1000: still running, then killed
    EXPECT_TRUE(status != 0 && status != -1000) << c.what << ": " << status << "\n" << child.Output();
    EXPECT_NE(child.Output().find(c.said), std::string::npos) << c.what << "\n" << child.Output();
  }
}

// A real-time run locks its memory before the bring-up and says so, and the DDS
// library's threads (the arm command's receiver among them) run at FIFO 49.
TEST(Program, LocksItsMemoryAndReportsIt) {
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  Child child(dir.str(), {"-eni", armfix::WriteArmBus(dir.str()), "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1",
                          "-t", "0", "-log", "run_", "-a", apptest::FirstAllowedCpu()});
  ASSERT_TRUE(apptest::WaitFor([&] { return child.Output().find("<SAFEOP> to <OP>") != std::string::npos; }, 10000))
      << child.Output();
  const std::string proc = "/proc/" + std::to_string(child.Pid());
  const std::string status = apptest::ReadFile(proc + "/status");
  // Threads at FIFO priority 49: the DDS library's, made while the topics were opened.
  int ddsThreads = 0;
  for (const auto& task : std::filesystem::directory_iterator(proc + "/task")) {
    const std::string stat = apptest::ReadFile(task.path().string() + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the name
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // Fields 40 (rt_priority) and 41 (policy) of the line, counted from the state (field 3).
    if (f.size() > 38 && f[37] == "49" && f[38] == "1") ++ddsThreads;
  }
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), 0) << child.Output();
  const std::string log = apptest::ReadFile(dir.str() + "run_ecmaster0.log");
  if (log.find("[MEMORY] Cannot lock the memory") != std::string::npos)
    GTEST_SKIP() << "this machine refuses to lock memory: " << log.substr(log.find("[MEMORY]"), 120);
  EXPECT_NE(log.find("[MEMORY] Memory locked (current and future pages)"), std::string::npos) << log;
  const auto at = status.find("VmLck:");
  ASSERT_NE(at, std::string::npos) << status;
  EXPECT_GT(std::stoul(status.substr(at + 6)), 0u) << status.substr(at, 30);
  EXPECT_GE(ddsThreads, 2) << "the DDS threads run at the real-time priority 49";
}

// Started with umask 000, stagehand makes nothing that other users may write: its
// master's logs and the firmware version file.
TEST(Program, NothingItMakesIsWritableByOthersWhateverTheUmask) {
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  std::filesystem::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
  const std::string bus = armfix::WriteArmBus(dir.str());  // the test's own files, made before
  const auto started = std::filesystem::file_time_type::clock::now();
  const mode_t old = ::umask(0);
  Child child(dir.str(), {"-eni", bus, "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1", "-t", "0",
                         "-log", "run_", "-a", apptest::FirstAllowedCpu()});
  ::umask(old);
  ASSERT_TRUE(apptest::WaitFor([&] { return child.Output().find("<SAFEOP> to <OP>") != std::string::npos; }, 10000))
      << child.Output();
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), 0) << child.Output();
  std::string table;
  int made = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.str())) {
    // out.txt is the test's own redirect of its output.
    if (e.last_write_time() < started || e.path().filename() == "out.txt") continue;
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    table += fmt::format("  {:04o}  {}\n", st.st_mode & 07777, e.path().string());
    ++made;
    EXPECT_EQ(st.st_mode & 0002, 0u) << e.path() << " is writable by others";
  }
  EXPECT_TRUE(std::filesystem::exists(dir.str() + "run_ecmaster0.log") && std::filesystem::exists(dir.str() + "version.info"))
      << table;
  std::printf("what stagehand made, started with umask 000:\n%s", table.c_str());
}
