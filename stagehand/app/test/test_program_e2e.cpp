// The stagehand program on the simulated bus, started as a process.
#include <gtest/gtest.h>

#include "AppTestUtil.h"

using apptest::Child;

TEST(Program, RunsToOpCyclesAndStopsCleanlyOnSigterm) {
  apptest::TempDir dir;
  dir.File("arm_driver_param.xml", "<arm_driver/>\n");
  Child child(dir.path, {"-eni", apptest::kArmBus, "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1", "-t", "0",
                         "-perf", "-log", "run_", "-a", apptest::FirstAllowedCpu()});
  ASSERT_TRUE(apptest::WaitFor([&] { return child.Output().find("<SAFEOP> to <OP>") != std::string::npos; }, 10000))
      << child.Output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), 0) << child.Output();
  const std::string log = apptest::ReadFile(dir.path + "/run_ecmaster0.log");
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
  EXPECT_EQ(apptest::ReadFile(dir.path + "/run_error0.log"), "");
  EXPECT_NE(child.Output().find("stagehand stop."), std::string::npos);
}

TEST(Program, WithoutParameterFileEndsWithStatusOne) {
  apptest::TempDir dir;
  Child child(dir.path, {"-eni", apptest::kArmBus, "-i8254x", "1", "1", "-a", apptest::FirstAllowedCpu()});
  EXPECT_EQ(child.Wait(10000), 1) << child.Output();
  EXPECT_NE(child.Output().find("Could not open arm driver param file"), std::string::npos) << child.Output();
}
