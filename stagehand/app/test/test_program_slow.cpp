// Exit codes of the program that include its 5 s pause after a failure.
#include <gtest/gtest.h>

#include "AppTestUtil.h"

using apptest::Child;

TEST(ProgramSlow, ExitCodesOfTheWorkedExamples) {
  apptest::TempDir dir;
  {
    Child child(dir.path, {});
    EXPECT_EQ(child.Wait(15000), 254);
    EXPECT_NE(child.Output().find("Syntax error: missing link layer command line parameter"), std::string::npos);
  }
  {
    Child child(dir.path, {"-i8254x", "1", "2"});
    EXPECT_EQ(child.Wait(15000), 254);
    EXPECT_NE(child.Output().find("Invalid Link Layer Mode (mode == 2)"), std::string::npos);
  }
  {
    dir.File("p.xml", "<x/>");
    Child child(dir.path, {"-eni", apptest::kArmBus, "-cfg", "p.xml", "-i8254x", "1", "0"});
    EXPECT_EQ(child.Wait(15000), 255);
  }
}
