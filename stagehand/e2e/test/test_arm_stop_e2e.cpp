// stagehand on its simulated bus with the sample arm ARM0001 (its parameter files
// as shipped), a stand-in controller over DDS, both as processes in this test's
// private network namespace, the arm's weight on its joints: a deceleration that
// cannot stop a joint keeps the program from starting, and the sample's stops the
// arm on its own, from speed, before its brakes close. The stand-in runs at a FIFO
// priority on a CPU of its own, as a controller does: what keeps it from answering in
// time is then the machine, which the test measures on both ends' CPUs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "AppTestUtil.h"
#include "ArmParamSet.h"
#include "PeerRun.h"
#include "QzvMachineStalls.h"
#include "QzvNetns.h"

namespace {

namespace fs = std::filesystem;
const std::string kSample = std::string(SAMPLE_CONFIG_DIR) + "/ARM0001";

// The sample's arm folder in dir/ARM0001 and the working folder's firmware state.
void CopySample(const apptest::TempDir& dir) {
  fs::copy(kSample, dir.str() + "ARM0001", fs::copy_options::recursive);
  fs::create_directories(dir.str() + "firmware_update");
  dir.file("firmware_update/firmware_state.txt", "STATE_NORMAL\n");
  ::setenv("STAGEHAND_VERSION_FILE", (dir.str() + "version.info").c_str(), 1);
}

// The arm bus in dir/bus, weighted: the joints carry the sample
// arm's weight as well as its inertia, as on a real arm.
std::string WeightyArmBus(const apptest::TempDir& dir) {
  fs::copy(ECAT_FIXTURE_DIR, dir.str() + "bus", fs::copy_options::recursive);
  const std::string bus = dir.str() + "bus/arm_bus.txt";
  armfix::Write(bus, ectest::Weighted(ectest::ReadFile(bus)));
  return bus;
}

std::vector<std::string> StagehandArgs(const apptest::TempDir& dir, int cpu) {
  return {"-eni", WeightyArmBus(dir), "-cfg", "ARM0001/arm_driver_param.xml", "-i8254x", "1", "1", "-t", "0",
          "-b", "4000", "-log", "run_", "-a", std::to_string(cpu)};
}

// Refused on the joint's own file (0 on joint 3), and against the arm's inertia once
// every file is loaded (20 on joint 1, which its rotor alone would take).
TEST(ArmStop, ADampingThatCannotStopAJointKeepsStagehandFromStarting) {
  QZV_REQUIRE_NETNS();
  const struct {
    int joint;
    const char* damping;
    std::vector<std::string> logs;
  } cases[] = {
      {3, "0",
       {"[A3/7] deceleration_damping 0 N m s/rad is not positive: the arm driver's own deceleration would not brake "
        "the joint",
        "[PARSER] Error occurred when parsing parameters of A3/7"}},
      {1, "20",
       {"[A1/7] deceleration_damping 20 N m s/rad cannot stop the joint from its velocity limit of 2.6 rad/s within "
        "the stop's 705 ms: its inertia of 3.23 kg m^2 (the arm's links at most 2.667, the rotor 0.5632) needs at "
        "least 23 N m s/rad (whole units)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.joint) + ": " + c.damping);
    apptest::TempDir dir;
    CopySample(dir);
    const std::string n = std::to_string(c.joint);
    std::string xml = ectest::ReadFile(kSample + "/plain/joint" + n + ".xml");
    const std::regex damping(R"(<non_sdo Name="deceleration_damping" Value="[^"]*"/>)");
    ASSERT_TRUE(std::regex_search(xml, damping));
    xml = std::regex_replace(xml, damping,
                             R"(<non_sdo Name="deceleration_damping" Value=")" + std::string(c.damping) + R"("/>)");
    armfix::WriteScrambled(dir.str() + "ARM0001/joint" + n + ".bin", xml);
    apptest::Child stagehand(dir.str(), StagehandArgs(dir, std::stoi(apptest::FirstAllowedCpu())));
    const int status = stagehand.Wait(30000);
    const std::string out = stagehand.Output();
    EXPECT_EQ(status, 1) << out;
    for (const auto& log : c.logs) EXPECT_NE(out.find(log), std::string::npos) << log << "\n" << out;
    EXPECT_EQ(out.find("Normal Operation"), std::string::npos) << out;
  }
}

// The run is judged only where the machine held the bus cycle: one it stalled past the
// arm's watch (measured on stagehand's CPU and the controller's) is run again, at most
// three in all, and then skipped.
TEST(ArmStop, TheSampleStopsTheArmFromSpeedBeforeItsBrakesWhenItsControllerIsLost) {
  QZV_REQUIRE_NETNS();
  const std::vector<int> cpus = qzv::test::AllowedCpus();
  ASSERT_FALSE(cpus.empty());
  const int peerCpu = cpus.size() > 1 ? cpus[1] : cpus[0];
  qzv::test::StalledRuns runs(3, 4000, {cpus[0], peerCpu});
  while (runs.Next()) {
    apptest::TempDir dir;
    CopySample(dir);
    apptest::Child stagehand(dir.str(), StagehandArgs(dir, cpus[0]));
    const std::string peerOut = dir.str() + "peer.txt";
    ::setenv("QZV_PEER_ARM", (kSample + "/plain/safety_board.xml").c_str(), 1);  // the stand-in's model of the arm
    const int peer = apptest::RunPeer(
        peerOut, {"zarnik_arm_state_ARM0001", "zarnik_arm_command_ARM0001", "2.4", std::to_string(peerCpu)}, 60000);
    stagehand.Signal(SIGTERM);
    const int status = stagehand.Wait(10000);
    if (runs.Stalled()) continue;
    const std::string out = stagehand.Output();
    const std::string report = ectest::ReadFile(peerOut);
    const auto r = apptest::ParseReport(report);
    ASSERT_EQ(peer, 0) << report << out;
    EXPECT_EQ(status, 0) << out;
    for (const char* key : {"normal_cycle", "stop_cycle", "stop_speed", "speed_after_30", "final_speed"})
      ASSERT_EQ(r.count(key), 1u) << key << "\n" << report;
    ASSERT_GE(r.at("stop_cycle"), 0) << report << out;
    // At speed when the controller ended and died.
    EXPECT_GT(r.at("stop_speed"), 2.0) << report;
    EXPECT_NE(out.find("The controller is lost in the planned end"), std::string::npos) << out;
    // An arm with inertia is still moving 30 cycles into its stop.
    EXPECT_GT(r.at("speed_after_30"), 0.5) << report;
    // The driver's own deceleration brought it to rest before the stop's bound closed the brakes.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex(R"(\[COMM\] brakes engaged (\d+) cycles into the planned end, largest joint )"
                                             R"(speed ([0-9.]+) rad/s)")))
        << out;
    EXPECT_LT(std::stoi(m[1].str()), 705) << m[0];
    EXPECT_LT(std::stod(m[2].str()), 0.035) << m[0];
    EXPECT_LT(r.at("final_speed"), 0.035) << report;
    EXPECT_EQ(out.find("Cat.0 Stop"), std::string::npos) << out;
    return;
  }
  GTEST_SKIP() << runs.SkipReason();
}

}  // namespace
