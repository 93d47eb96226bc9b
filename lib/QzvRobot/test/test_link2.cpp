// The second arm link over the IDL arm messages: version test, hardware states,
// the worked examples of the command table, the automatic confirmations, and a
// controller driving an IDL arm-driver peer over DDS.
#include <gtest/gtest.h>

#include "Link2TestUtil.h"
#include "InitSchedulingCheck.h"
#include "ReceivePathCheck.h"
#include "PostureTestController.h"

namespace qzv {
namespace {

using namespace robottest;

// Each test builds its own Link2Rig, so no arm state, command or record carries over from one test
// to the next.
class Link2 : public LinkDdsTest {};

// Runs init twice, once with the rig's own joint table and once with a description of a single
// joint, because the rest of the link indexes seven joints and must not start with fewer.
TEST_F(Link2, InitNeedsSevenJointsAndTheirTable) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  ASSERT_EQ(rig.link.m_jointTable.size(), 7u);
  EXPECT_FLOAT_EQ(rig.link.m_jointTable[2].direction, -1.0f);
  // Init already fills the parts of the command that do not depend on an arm state: the power-on
  // confirmation and the board LED. 0.9 * 65535 is 58981.5, and the cast cuts it to 58981.
  EXPECT_TRUE(rig.link.m_armCommand.user_response().confirm_power_on());
  EXPECT_EQ(rig.link.m_armCommand.user_board().led_g(), static_cast<std::uint32_t>(0.9 * 65535));

  Link2Rig shortTable;
  // The stream is a temporary, so the file is closed and flushed at the end of this statement,
  // before init reads it. Its one revolute joint is well formed; the count alone makes init fail.
  std::ofstream(shortTable.data.robot_urdf) << "<robot><joint name=\"j\" type=\"revolute\"><zarnik>"
                                               "<mdh_to_rca_coordinate_transform><direction>1</direction>"
                                               "<offset>0</offset></mdh_to_rca_coordinate_transform></zarnik></joint></robot>";
  LogCapture log;
  EXPECT_EQ(shortTable.init(), QZV_FAULT);
  EXPECT_TRUE(log.contains("converts 1 joints, the arm has 7")) << log.text();
}

TEST_F(Link2, IncompatibleDriverVersionsFailTheCycle) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  LogCapture log;
  // No state has been delivered yet, so read sees version 0.0.0. The version test therefore also
  // stops a cycle that runs before the driver has sent anything.
  EXPECT_EQ(rig.rec.read(rig.link), QZV_FATAL) << "all-zero state of start-up";
  EXPECT_TRUE(log.contains("ArmState.msg has incompatible version: 0.0.0")) << log.text();
  // Versions 3.1 and 2.0 are both refused. The unchanged idlState that follows passes on the same
  // link, so a refusal is not latched.
  for (auto [major, minor] : {std::pair{3, 1}, std::pair{2, 0}}) {
    idl::ArmState s = idlState(100);
    s.arm_driver().major_version(static_cast<std::uint8_t>(major));
    s.arm_driver().minor_version(static_cast<std::uint8_t>(minor));
    EXPECT_EQ(rig.readState(s), QZV_FATAL);
  }
  EXPECT_EQ(rig.readState(idlState(100)), QZV_OK);
}

TEST_F(Link2, HardwareStatesAndTheCategoryZeroStop) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  // A reference into the rig's record, so each later read shows through it.
  auto& s = rig.rec.io.sensor;
  ASSERT_EQ(rig.readState(idlState(100)), QZV_OK);
  // Servo cycle 1100 is 1000 after the first state at 100, which is not yet enough; 1101 makes it
  // 1001. The count runs from the first state received, since 1100 taken as an absolute number
  // would already be above 1000.
  ASSERT_EQ(rig.readState(idlState(1100)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Unknown);
  ASSERT_EQ(rig.readState(idlState(1101)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Connected) << "more than 1000 servo cycles";
  idl::ArmState other = idlState(1102);
  // Changes the status word of the seventh joint alone; the link stays Connected.
  other.joint()[6].status_word(4);
  ASSERT_EQ(rig.readState(other), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Connected);
  // With Run requested, the status climbs one step per read: Initialized at 1103, Running at 1104.
  // Code that waits for Running has to keep reading states.
  rig.rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  ASSERT_EQ(rig.readState(idlState(1103)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Initialized);
  ASSERT_EQ(rig.readState(idlState(1104)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Running);

  // CAT_2_STOP while running: every joint holds, joint commands inactive.
  ASSERT_EQ(rig.readState(idlState(1105, 136)), QZV_OK);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  // Mode 1 is what the command table gives for CMD_CTRL_HOLD. The link sends it to all seven
  // joints here while the hardware status still came from a running arm.
  for (const auto& j : rig.link.m_armCommand.joint()) EXPECT_EQ(j.control_mode(), 1);
  EXPECT_FALSE(s.command_allowed);

  idl::ArmState stop = idlState(1106, 40);
  // The driver's own log lines must reach our log beside the general message, because they alone
  // name the cause. Two entries show that the list is passed on beyond its first line.
  stop.log({"joint 3 over speed", "brake fault"});
  LogCapture log;
  ASSERT_EQ(rig.readState(stop), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Error);
  EXPECT_TRUE(log.contains("[UI]Robot triggered the following error. Please reboot the system to recover.")) << log.text();
  EXPECT_TRUE(log.contains("joint 3 over speed"));
  EXPECT_TRUE(log.contains("brake fault"));
}

TEST_F(Link2, AJointFaultWhileRunningIsAnError) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  idl::ArmState fault = idlState(1104);
  // Index 4 is reported as A5, as messages count joints from one. One faulty joint is enough to
  // take the whole arm from Running to Error.
  fault.joint()[4].status_word(8);
  LogCapture log;
  ASSERT_EQ(rig.readState(fault), QZV_OK);
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  EXPECT_TRUE(log.contains("A5 triggered fault"));
}

// Sets a different mode on several joints in one cycle, so that a mix-up between joints would
// show, and checks the resulting fields in the controller's convention, before the conversion for
// the wire.
TEST_F(Link2, CommandTableWorkedExamples) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  QzvActuatorData& a = rig.rec.io.actuator;
  // Holds all joints first; the joints not given another mode below then have a known result.
  a.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_HOLD);
  a.ctrl_modes[1] = QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE;
  a.joint_torque_cmd[1] = 10.0;
  a.torque_part_1[1] = 3.0;
  a.feedforward_torques[1] = 2.0;
  // The desired torque leaves out the parts that travel in their own fields and adds the sensor
  // offset: 10.0 - 3.0 - 2.0 + 0.5 = 5.5. The 3.0 goes out as gravity compensation and the 2.0 as
  // feedforward.
  rig.rec.obv.jnt_torque_offsets[1] = 0.5;
  a.ctrl_modes[3] = QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR;
  a.desired_joint_positions[3] = 0.4;
  a.desired_joint_velocities[3] = -0.2;
  a.ctrl_modes[6] = QzvCtrlModeCmd::CMD_CTRL_DECELERATION;
  // Brightness is held within 1 to 99 and scaled so that 99 gives 65535, rounded. Thus 0.5 and -2
  // count as 1 and give 662, 100 counts as 99, and 50 gives 50 * 65535 / 99 = 33098.
  a.led_brightness << 1, 0.5, 99, 100, -2, 50, 1;
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  // A reference, so the check after the second write reads the new contents of the command.
  const auto& j = rig.link.m_armCommand.joint();
  EXPECT_EQ(j[1].control_mode(), 6);
  EXPECT_FLOAT_EQ(j[1].torque_desired(), 5.5f);
  EXPECT_FLOAT_EQ(j[1].feedforward_torque(), 2.0f);
  EXPECT_FLOAT_EQ(j[1].gravity_compensation(), 3.0f);
  EXPECT_EQ(j[3].control_mode(), 3);
  EXPECT_TRUE(j[3].collocated_control());
  EXPECT_FLOAT_EQ(j[3].position_desired(), 0.4f);
  EXPECT_FLOAT_EQ(j[3].velocity_desired(), -0.2f);
  EXPECT_EQ(j[0].control_mode(), 1);
  EXPECT_EQ(j[6].control_mode(), 2);
  const std::uint16_t bright[] = {662, 662, 65535, 65535, 662, 33098, 662};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(j[static_cast<std::size_t>(i)].brightness_desired(), bright[i]) << i;
  EXPECT_TRUE(rig.rec.io.sensor.command_allowed);

  // An unknown mode is reported; the cycle goes on and that joint keeps its command.
  a.ctrl_modes[1] = static_cast<QzvCtrlModeCmd>(11);
  // If this torque were used with the old mode, the result would be 20.0 - 3.0 - 2.0 + 0.5 = 15.5.
  // Finding 5.5 afterwards proves the joint was left alone.
  a.joint_torque_cmd[1] = 20.0;
  LogCapture log;
  EXPECT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_TRUE(log.contains("QzvActuatorData had invalid control mode"));
  EXPECT_FLOAT_EQ(j[1].torque_desired(), 5.5f);
}

TEST_F(Link2, ReadingTheArmState) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  auto& s = rig.rec.io.sensor;
  idl::ArmState st = idlState(100);
  // Sets the lowest and the highest of the sixteen bits, so both a reversed bit order within the
  // loop below and a lost end bit would be noticed.
  st.user_board().digital_in(0x8001);
  st.joint()[2].link_position(1.0f);  // MDH; joint 3 runs the other way with offset 0.5
  // With direction -1 and offset 0.5 the reading 1.0 becomes 0.5 - 1.0 = -0.5. Link and motor
  // positions need the same conversion, or their cross-check would see a difference that is not
  // there.
  st.joint()[2].motor_position(1.0f);
  st.user_prompt().is_waiting_for_estop_release_confirmation(true);
  st.safety_board().system_input(3);
  LogCapture log;
  ASSERT_EQ(rig.readState(st), QZV_OK);
  EXPECT_EQ(s.digital_inputs[0], 1);
  EXPECT_EQ(s.digital_inputs[15], 1);
  for (int k = 1; k < 15; ++k) EXPECT_EQ(s.digital_inputs[static_cast<std::size_t>(k)], 0);
  EXPECT_DOUBLE_EQ(s.link_positions[2], -0.5);
  EXPECT_DOUBLE_EQ(s.motor_positions[2], -0.5);
  EXPECT_EQ(s.safety_mode_bit, 1);
  // The link answers the prompt in the same read that brings it. The operational mode was not
  // asked for, so it stays unconfirmed.
  EXPECT_TRUE(rig.link.m_armCommand.user_response().confirm_estop_release());
  EXPECT_FALSE(rig.link.m_armCommand.user_response().confirm_operational_mode());
  EXPECT_TRUE(log.contains("Auto-confirming e-stop release"));
  // The gap is taken from the last servo cycle seen, which starts at zero: 100 - 0 = 100.
  EXPECT_TRUE(log.contains("missed cycle 100")) << "the first state after start";
  // Servo cycles 100, 101, 104.
  log.clear();
  ASSERT_EQ(rig.readState(idlState(101)), QZV_OK);
  // The confirmation follows the prompt and is withdrawn as soon as a state comes without it. The
  // step from 100 to 101 is one cycle and is not reported, while 101 to 104 is logged as 3.
  EXPECT_FALSE(rig.link.m_armCommand.user_response().confirm_estop_release());
  EXPECT_FALSE(log.contains("missed cycle"));
  ASSERT_EQ(rig.readState(idlState(104)), QZV_OK);
  EXPECT_TRUE(log.contains("missed cycle 3")) << log.text();
}

// The request moves along the arm with the servo cycle: a round takes 175 cycles, 25 for each of
// seven joints, and the flag is raised for one cycle at the start of a joint's share.
TEST_F(Link2, SensorInfoIsRequestedJointByJoint) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.rec.io.actuator.sensor_info_request = true;
  // Shows the seven flags as text with the first joint on the left, so a failure prints the whole
  // pattern.
  auto requests = [&] {
    std::string r;
    for (const auto& j : rig.link.m_armCommand.joint()) r += j.sensor_info_request() ? '1' : '0';
    return r;
  };
  // 700 is a multiple of 175, so it is the first joint's turn. At 701 no flag may remain set, and
  // at 725, which is 25 into the round, the second joint is asked.
  idl::ArmState st = idlState(175 * 4);
  st.joint()[0].torque_sensor_channel_a(1234);
  ASSERT_EQ(rig.readState(st), QZV_OK);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_EQ(requests(), "1000000");
  EXPECT_DOUBLE_EQ(rig.rec.io.sensor.torque_sensor_channel_a[0], 1234.0);
  ASSERT_EQ(rig.readState(idlState(175 * 4 + 1)), QZV_OK);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_EQ(requests(), "0000000");
  ASSERT_EQ(rig.readState(idlState(175 * 4 + 25)), QZV_OK);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_EQ(requests(), "0100000");
}

TEST_F(Link2, ARequestedGripperExchangeFailsBeforePublishing) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  ZarnikGripperState gs;
  // Leaves a gripper exchange pending, which the next write has to deal with before it sends the
  // arm command.
  ASSERT_EQ(rig.link.m_internalDevice->setExchangeData(ZarnikGripperCmd{}, &gs), QZV_OK);
  // A marker in the outgoing message. Publishing would replace it with the current servo cycle, so
  // finding 7 after the write shows the failure came first.
  rig.link.m_comm.m_command.servo_cycle(7);
  LogCapture log;
  EXPECT_EQ(rig.rec.write(rig.link), QZV_FAULT);
  EXPECT_EQ(rig.link.m_comm.m_command.servo_cycle(), 7u) << "nothing published";
  EXPECT_TRUE(log.contains("failed to send the gripper command"));
}

// Runs the whole loop through real topics: the peer publishes a state, the link reads it, the
// controller computes, the link writes, and the peer receives the command.
TEST_F(Link2, ControllerDrivesAnIdlArmDriverPeerOverDds) {
  Link2Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  zarnik::middleware2::FastRTPSNode peer("armdriver");
  idl::ArmState state = idlState(100);
  zarnik::middleware2::FastRTPSPublisher<idl::ArmStatePubSubType> statePub(peer, rig.link.m_comm.stateTopic());
  // The subscriber fills this buffer, and the callback copies it to lastCmd under the lock for the
  // test thread. All three are declared before cmdSub, so they outlive it and its callback never
  // refers to destroyed objects.
  idl::ArmCommand received;
  std::mutex m;
  idl::ArmCommand lastCmd;
  zarnik::middleware2::FastRTPSSubscriber<idl::ArmCommandPubSubType> cmdSub(
      peer, rig.link.m_comm.commandTopic(),
      [&] {
        std::lock_guard<std::mutex> lock(m);
        lastCmd = received;
      },
      &received);
  ASSERT_TRUE(statePub.valid() && cmdSub.valid());
  auto deliver = [&](std::uint64_t servo) {
    state.servo_cycle(servo);
    return deliverServo<idl::ArmState>(rig.link, servo, [&] { (void)statePub.write(&state); });
  };

  robottest::PostureController pc;
  ASSERT_NO_FATAL_FAILURE(pc.initClosedLoop(&rig.data, 100.0, 10.0, 0.1));

  auto& io = rig.rec.io;
  // The jump from 100 to 1101 passes the 1000-cycle wait in one step. The remaining states leave
  // enough reads to reach Running, and 1105 is the cycle looked for below.
  for (std::uint64_t servo : {100u, 1101u, 1102u, 1103u, 1104u, 1105u}) {
    ASSERT_TRUE(deliver(servo)) << servo;
    // A fatal assertion inside a helper returns from that helper only; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(pc.cycle(rig.rec, rig.link, SystemState::WORKING_AUTO_EXECUTE)) << servo;
  }
  EXPECT_EQ(io.sensor.hw_status, QzvRobotHWStatus::Running);
  // Sends the last wire command again on each try, since a sample may go out before the peer's
  // reader is matched. The command carries the servo cycle of the state it answers, so 1105
  // identifies the final cycle.
  ASSERT_TRUE(waitFor([&] {
    rig.link.m_comm.publishArmCommand(rig.link.m_comm.m_command);
    std::lock_guard<std::mutex> lock(m);
    return lastCmd.servo_cycle() == 1105u;
  }));
  std::lock_guard<std::mutex> lock(m);
  // This copy keeps the controller's convention, and lastCmd holds the converted one. Torques
  // change sign with the joint direction and take no offset, unlike positions.
  const auto& rca = rig.link.m_armCommand.joint();
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(lastCmd.joint()[i].control_mode(), 5) << i;
    const float dir = i == 2 ? -1.0f : 1.0f;  // MDH on the wire
    EXPECT_FLOAT_EQ(lastCmd.joint()[i].torque_desired(), dir * rca[i].torque_desired()) << i;
    EXPECT_FLOAT_EQ(lastCmd.joint()[i].gravity_compensation(), dir * rca[i].gravity_compensation()) << i;
  }
  // Guards the loop above, which would also pass if all torques were zero.
  EXPECT_GT(std::fabs(rca[1].torque_desired()), 0.5f);
  // A field no mode writes is converted afresh each cycle, never twice: joint 3's
  // position 0 in the controller's convention is 0.5 on the wire in every cycle.
  EXPECT_FLOAT_EQ(rca[2].position_desired(), 0.0f);
  EXPECT_FLOAT_EQ(lastCmd.joint()[2].position_desired(), 0.5f);
}

TEST(CommNode2, WireTopicsAndTheWarmUpBeforeTicking) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  CommNodeMiddleware2 node;
  int ticks = 0;
  node.setTick([&] { ++ticks; });
  ASSERT_EQ(node.init("AB-12-3"), QZV_OK);
  // Dashes in the serial number become underscores in both topic names, and the peer must build
  // the names the same way. The rt/ prefix is added later, in the DDS attributes, not in the name
  // the node reports.
  EXPECT_EQ(node.stateTopic(), "zarnik_arm_state_AB_12_3");
  EXPECT_EQ(node.commandTopic(), "zarnik_arm_command_AB_12_3");
  const auto attr = zarnik::middleware2::detail::SubscriberAttributes("t", node.stateTopic());
  EXPECT_EQ(attr.topic.topicName.to_string(), "rt/zarnik_arm_state_AB_12_3");
  EXPECT_EQ(node.m_node->Name(), "stagehand");
  // Calls the receive handler directly, so no DDS sample is involved. The first 1000 states
  // produce no tick; each of the two after them produces one.
  for (int k = 0; k < 1000; ++k) node.onNewArmState();
  EXPECT_EQ(ticks, 0);
  node.onNewArmState();
  node.onNewArmState();
  EXPECT_EQ(ticks, 2);
  // Starts from servo cycle 9 so that a getArmState that left its output untouched would fail the
  // check.
  idl::ArmState out = robottest::idlState(9);
  node.getArmState(&out);
  EXPECT_EQ(out.servo_cycle(), 0u) << "all zero before the first sample";
}

// init raises the calling thread only while it makes the DDS threads: the caller
// leaves it with the policy and priority it came with.
TEST(CommNode2, InitGivesTheCallerBackItsSchedulingPolicyAndPriority) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  robottest::expectInitKeepsTheCallersScheduling([](const std::string& tag) {
    CommNodeMiddleware2 node;
    node.m_ddsThreadPriority = 2;
    node.setTick([] {});
    // The topic names come from the serial number, so the tag and the unique suffix keep nodes of
    // other runs from exchanging messages with this one.
    return node.init("S-" + tag + "-" + test::uniqueSuffix());
  });
}

// The DDS threads run above the control cycle: init makes them on the service CPU, off
// the control CPU, where they could pre-empt the cycle.
TEST(CommNode2, InitMakesItsThreadsOnTheServiceCpu) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  robottest::expectInitMakesItsThreadsOnTheServiceCpu([](const std::string& tag, const auto& whileAlive) {
    CommNodeMiddleware2 node;
    node.m_ddsThreadPriority = 2;
    node.setTick([] {});
    const QzvSt st = node.init("S-" + tag + "-" + test::uniqueSuffix());
    // Must run before the return: the node is destroyed when the lambda ends, and the threads have
    // to be inspected while it still exists.
    whileAlive();
    return st;
  });
}

// The receiving thread's path through the second link's comm node: no lock, no
// wait, no allocation on the way to the control task.
TEST(CommNode2, ReceivingAStateTakesNoLockOnTheWayToTheControlTask) {
  // The test does not call init on this node, and writes the received state in place. The helper
  // gets one function to set the servo cycle and one to read it back, which lets it tell the
  // states apart.
  CommNodeMiddleware2 node;
  node.m_receivedState = robottest::idlState(1);
  robottest::expectReceivingTakesNoLock<CommNodeMiddleware2, idl::ArmState>(
      node, [](CommNodeMiddleware2& n, std::uint64_t servo) { n.m_receivedState.servo_cycle(servo); },
      [](const idl::ArmState& s) { return s.servo_cycle(); });
}

}  // namespace
}  // namespace qzv
