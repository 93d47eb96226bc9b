// LED patterns of the joints' rings.
#include <gtest/gtest.h>

#include "arm_led.h"

namespace zarnik::arm_driver {
namespace {

class ArmLedTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < 7; ++i) {
      pdo.add_joint();
      command.add_joint();
    }
    led.Init(&pdo, &command);
  }
  // Runs the mode until its call counter has reached n, returns the brightnesses of call n.
  std::vector<std::uint32_t> At(int mode, int n) {
    for (int i = 0; i <= n; ++i) led.Run(mode);
    std::vector<std::uint32_t> out;
    for (const auto& j : pdo.joint()) out.push_back(j.brightness_desired());
    return out;
  }
  ArmEthercatWrite pdo;
  ArmCommand command;
  ArmLED led;
};

TEST_F(ArmLedTest, FaultAndLoadingPatterns) {
  struct Case {
    int mode, n;
    std::vector<std::uint32_t> expect;
  };
  const std::uint32_t M = 32767;
  const Case cases[] = {
      {ArmLED::FAULT, 0, std::vector<std::uint32_t>(7, M)},
      {ArmLED::FAULT, 500, std::vector<std::uint32_t>(7, 0)},
      {ArmLED::LOADING, 0, std::vector<std::uint32_t>(7, 0)},
      {ArmLED::LOADING, 2500, {M, M, M, M / 2, 0, 0, 0}},
      {ArmLED::LOADING, 5000, std::vector<std::uint32_t>(7, M)},
  };
  for (const auto& c : cases) {
    led.Run(ArmLED::OFF);  // a mode change restarts the pattern
    EXPECT_EQ(At(c.mode, c.n), c.expect) << "mode " << c.mode << " n " << c.n;
  }
}

TEST_F(ArmLedTest, IdleJoinsTheCurveWithoutJumps) {
  // From full brightness: the curve starts at M and every joint follows it from the second call.
  led.Run(ArmLED::ON);
  led.Run(ArmLED::IDLE);
  EXPECT_EQ(pdo.joint(0).brightness_desired(), 32767u);
  led.Run(ArmLED::IDLE);
  const std::uint32_t second = pdo.joint(0).brightness_desired();
  EXPECT_LT(second, 32767u);
  for (const auto& j : pdo.joint()) EXPECT_EQ(j.brightness_desired(), second);
  // From dark: the joints stay at 0 until the curve (starting at M/2) reaches 0.
  led.Run(ArmLED::OFF);
  int calls = 0;
  std::uint32_t max_seen = 0;
  for (; calls < 990; ++calls) {
    led.Run(ArmLED::IDLE);
    max_seen = std::max(max_seen, pdo.joint(3).brightness_desired());
  }
  EXPECT_EQ(max_seen, 0u);  // the curve falls from the middle to 0 in about 1 s
  for (int i = 0; i < 1500; ++i) led.Run(ArmLED::IDLE);
  EXPECT_GT(pdo.joint(3).brightness_desired(), 0u);
}

TEST_F(ArmLedTest, ControlCopiesCommandAndUnknownModeWritesNothing) {
  command.mutable_joint(2)->set_brightness_desired(65535);
  led.Run(ArmLED::CONTROL);
  EXPECT_EQ(pdo.joint(2).brightness_desired(), 65535u);
  testing::internal::CaptureStdout();
  led.Run(9);
  led.Run(9);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pdo.joint(2).brightness_desired(), 65535u);
  EXPECT_EQ(out.find("Unknown led mode 9"), out.rfind("Unknown led mode 9"));
  EXPECT_NE(out.find("Unknown led mode 9"), std::string::npos);
  led.SetMaxBrightness(100000);
  EXPECT_EQ(led.MaxBrightness(), 65535u);
}

}  // namespace
}  // namespace zarnik::arm_driver
