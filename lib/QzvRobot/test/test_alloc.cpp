// The 1 ms path allocates nothing in steady state: read and write of the
// simulated robot, and of both arm links publishing to an arm-driver peer.
#include <gtest/gtest.h>

#include "Link2TestUtil.h"
#include "QzvAllocCounter.h"
#include "RirIveZev.h"

namespace qzv {
namespace {

using namespace robottest;

// Allocations of read + write in each of `cycles` cycles after a warm-up; `next`
// prepares a cycle outside the count (a new arm state from the arm driver).
template <typename Robot>
std::size_t countCycles(Robot& robot, CycleRecords& rec, int cycles, const std::function<void(int)>& next) {
  // Sums the counted cycles only. With cycles = 50 the loop runs k = 0 to 54, and the five passes
  // k = 0 to 4 let buffers reach their final size before anything is added.
  std::size_t total = 0;
  for (int k = 0; k < 5 + cycles; ++k) {
    next(k);
    // Built anew in each pass and after next(k), so that neither building the arm state nor an
    // earlier cycle enters the figure. The streamed k costs nothing here, since gtest evaluates it
    // only when an expectation fails.
    test::AllocCounter count;
    EXPECT_EQ(rec.read(robot), QZV_OK) << k;
    EXPECT_EQ(rec.write(robot), QZV_OK) << k;
    if (k >= 5) total += count.count();
  }
  return total;
}

TEST(SteadyStateAllocations, SimulatedRobot) {
  QzvRobotData d = armData();
  RirIveZev robot;
  ASSERT_EQ(robot.init(d), QZV_OK);
  CycleRecords rec(d);
  // The records keep these commands through all 55 passes, so every cycle takes the same path and
  // any allocation counted belongs to the steady state.
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  rec.io.actuator.joint_torque_cmd.setConstant(1.0);
  EXPECT_EQ(countCycles(robot, rec, 50, [](int) {}), 0u);
  EXPECT_EQ(rec.io.sensor.hw_status, QzvRobotHWStatus::Running);
}

class LinkAllocations : public ::testing::Test {
protected:
  static void SetUpTestSuite() { dontGoRealtimeOrShortcut(); }
  void SetUp() override { QZV_REQUIRE_NETNS(); }
};

TEST_F(LinkAllocations, ArmLinkOverTheArmDriverMessages) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  zarnik::middleware::FastRTPSSubscriber peer;
  pb::ArmCommand received;
  // Subscribes to the link's own command topic before the counted cycles, so that each write has a
  // matching reader to publish to instead of an empty topic.
  peer.Open(rig.link.m_comm.commandTopic(), &received, CommNodeMiddleware1::k_armCommandMaxBytes);
  rig.rec.io.actuator.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
  rig.rec.io.actuator.sensor_info_request = true;
  // One message object serves every pass and only its cycle number changes, from 1104 at k = 0 to
  // 1158 at k = 54, so each read finds a newer state.
  pb::ArmState st = armState(1104);
  EXPECT_EQ(countCycles(rig.link, rig.rec, 50,
                        [&](int k) {
                          st.set_servo_cycle(1104u + static_cast<std::uint64_t>(k));
                          inject(rig.link, st);
                        }),
            0u);
  // Guards against an empty result: a link that had dropped out of operation could also show zero
  // allocations, so the status after the last cycle must still be Running.
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Running);
}

TEST_F(LinkAllocations, ArmLinkOverTheIdlMessages) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  zarnik::middleware2::FastRTPSNode peer("armdriver");
  idl::ArmCommand received;
  zarnik::middleware2::FastRTPSSubscriber<idl::ArmCommandPubSubType> sub(peer, rig.link.m_comm.commandTopic(), [] {},
                                                                         &received);
  rig.rec.io.actuator.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE);
  rig.rec.io.actuator.sensor_info_request = true;
  idl::ArmState st = idlState(1104);
  // Same count as for the other link, but the state goes straight into the communication object
  // through storeArmState. What is measured is thus the robot's read and write, not the arrival of
  // a state sample over DDS.
  EXPECT_EQ(countCycles(rig.link, rig.rec, 50,
                        [&](int k) {
                          st.servo_cycle(1104u + static_cast<std::uint64_t>(k));
                          rig.link.m_comm.storeArmState(st);
                        }),
            0u);
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Running);
}

}  // namespace
}  // namespace qzv
