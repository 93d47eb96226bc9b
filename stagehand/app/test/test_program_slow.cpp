// Exit codes of the program that include its 5 s pause after a failure.
#include <gtest/gtest.h>

#include <filesystem>

#include "AppTestUtil.h"
#include "ArmParamSet.h"

using apptest::Child;

// Runs the program as a child process in a temporary directory and checks its exit status, its
// output and the files it leaves. A rejected command line ends with 254, an unusable parameter
// file or firmware state with 255. Each child is waited for before the next one starts, so runs
// that share a directory do not overlap.
TEST(ProgramSlow, ExitCodesOfTheWorkedExamples) {
  apptest::TempDir dir;
  {
    Child child(dir.str(), {});
    EXPECT_EQ(child.Wait(15000), 254);
    EXPECT_NE(child.Output().find("Syntax error: missing link layer command line parameter"), std::string::npos);
  }
  {
    Child child(dir.str(), {"-i8254x", "1", "2"});
    EXPECT_EQ(child.Wait(15000), 254);
    EXPECT_NE(child.Output().find("Invalid Link Layer Mode (mode == 2)"), std::string::npos);
  }
  {
    // The file exists but holds only an empty root element, and the mode is now 0 instead of 2, so
    // the status changes from 254 to 255.
    dir.file("p.xml", "<x/>");
    Child child(dir.str(), {"-eni", apptest::kArmBus, "-cfg", "p.xml", "-i8254x", "1", "0"});
    EXPECT_EQ(child.Wait(15000), 255);
  }
}

TEST(ProgramSlow, FirmwareStateFileErrorsEndWithStatus255) {
  apptest::TempDir dir;
  armfix::WriteArmParamSet(dir.str());
  const std::vector<std::string> args = {"-eni", apptest::kArmBus, "-cfg", "arm_driver_param.xml", "-i8254x", "1", "1",
                                         "-a", apptest::FirstAllowedCpu()};
  {
    Child child(dir.str(), args);  // no firmware folder
    EXPECT_EQ(child.Wait(20000), 255);
    EXPECT_NE(child.Output().find("[FIRMWARE UPDATE] Failed to open firmware state file"), std::string::npos)
        << child.Output();
  }
  // Created only after the first run, which needs the folder to be absent.
  std::filesystem::create_directories(dir.str() + "firmware_update");
  for (const char* state : {"STATE_LOADING_FIRMWARE\n", "garbage\n"}) {
    dir.file("firmware_update/firmware_state.txt", state);
    Child child(dir.str(), args);
    EXPECT_EQ(child.Wait(20000), 255) << state;
    // The failed run must leave the state file as it was, newline included.
    EXPECT_EQ(apptest::ReadFile(dir.str() + "firmware_update/firmware_state.txt"), state);
  }
  // Read after the loop, so this checks what stands there after the last state, "garbage".
  EXPECT_EQ(apptest::ReadFile(dir.str() + "firmware_update/foe_state.txt"), "STATE_FIRMWARESTATE_CONTENT_INCORRECT\n");
}
