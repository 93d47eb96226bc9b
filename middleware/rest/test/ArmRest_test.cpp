// The arm's rest: its two numbers, and the scripts' copy of them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "zarnik/rest/ArmRest.h"

namespace {

TEST(ArmRest, IsTwoDegreesPerSecondForTwentyArmStates) {
  EXPECT_EQ(zarnik::rest::kRestSpeed, 0.035);
  EXPECT_EQ(zarnik::rest::kRestCycles, 20u);
}

// The scripts that judge a run (run-arm.sh, the arm cell's end-to-end tests) read the rest
// from scripts/lib/arm-rest.sh: its numbers are the programs' own.
TEST(ArmRest, TheScriptsJudgeTheProgramsRest) {
  std::ifstream in(QZV_ARM_REST_SH);
  ASSERT_TRUE(in) << QZV_ARM_REST_SH;
  std::map<std::string, std::string> values;
  const std::regex assignment(R"(^([A-Z_]+)=([^ #]+)\s*$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, assignment)) {
      EXPECT_FALSE(values.count(m[1])) << "set twice: " << m[1];
      values[m[1]] = m[2];
    }
  }
  ASSERT_EQ(values.size(), 2u) << "ARM_REST_SPEED and ARM_REST_CYCLES, nothing else";
  ASSERT_TRUE(values.count("ARM_REST_SPEED"));
  ASSERT_TRUE(values.count("ARM_REST_CYCLES"));
  std::size_t used = 0;
  EXPECT_EQ(std::stod(values["ARM_REST_SPEED"], &used), zarnik::rest::kRestSpeed);
  EXPECT_EQ(used, values["ARM_REST_SPEED"].size());
  EXPECT_EQ(std::stoul(values["ARM_REST_CYCLES"], &used), zarnik::rest::kRestCycles);
  EXPECT_EQ(used, values["ARM_REST_CYCLES"].size());
}

}  // namespace
