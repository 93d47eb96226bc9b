// The first arm link: arm states into the sensor record, actuator records into
// arm commands, the hardware states, the confirmations and the power-on marker.
// Most cases hand states to the link directly; the last plays the arm driver
// over DDS inside the test's private network namespace.
#include <gtest/gtest.h>

#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Link1TestUtil.h"
#include "InitSchedulingCheck.h"
#include "ReceivePathCheck.h"
#include "PostureTestController.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "SafetyBoardErrorReader.h"

namespace qzv {
namespace {

using namespace robottest;

class Link1 : public LinkDdsTest {};

TEST_F(Link1, PowerOnConfirmationOncePerBootThroughASafeMarker) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  const std::string marker = rig.link.powerOnMarkerPath();
  struct stat st {};
  ASSERT_EQ(::lstat(marker.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "not world-writable";
  std::string content;
  std::getline(std::ifstream(marker), content);
  EXPECT_EQ(content, "1");
  int confirmations = 0;
  for (std::uint64_t k = 0; k < 40; ++k) {
    ASSERT_EQ(rig.readState(armState(100 + k)), QZV_OK);
    confirmations += rig.link.m_armCommand.confirm_estop_release() ? 1 : 0;
  }
  EXPECT_EQ(confirmations, 16);
  // Later e-stop confirmations use their own pulse.
  rig.link.setEStopConfirmed();
  ASSERT_EQ(rig.readState(armState(200)), QZV_OK);
  EXPECT_TRUE(rig.link.m_armCommand.confirm_estop_release());

  // A second start in the same boot sends none.
  ZarnikBotMiddleware1 again;
  again.setPowerOnMarkerFolder(rig.dir + "/");
  LogCapture log;
  ASSERT_EQ(again.init(rig.data), QZV_OK);
  EXPECT_TRUE(log.contains("Already triggered PowerOn confirmation"));
  EXPECT_EQ(again.powerOnPulse(), 0);
}

TEST_F(Link1, PowerOnConfirmationIsOfferedAgainWhileTheSafetyBoardWaitsInStartUp) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  const int startup = static_cast<int>(SafetyBoardState::STARTUP);
  const int releaseBrake = static_cast<int>(SafetyBoardState::RELEASE_BRAKE);
  // The arm driver is still busy with its joints while the first pulse goes by;
  // it keeps reporting the safety board in start-up, so the pulse comes again.
  std::uint64_t servo = 100;
  int rising = 0;
  int high = 0;
  bool last = false;
  for (int k = 0; k < 400; ++k) {
    ASSERT_EQ(rig.readState(armState(servo++, startup)), QZV_OK);
    const bool c = rig.link.m_armCommand.confirm_estop_release();
    rising += (c && !last) ? 1 : 0;
    high += c ? 1 : 0;
    last = c;
  }
  EXPECT_GE(rising, 2) << "a driver that starts waiting late never gets its edge";
  EXPECT_LE(high, 400 / 2) << "the confirmation must have low cycles between offers";
  // Once the board has left start-up the confirmation is retired for good, even
  // if the board reports start-up again: a fault reset never powers the arm on.
  for (int k = 0; k < 20; ++k) ASSERT_EQ(rig.readState(armState(servo++, releaseBrake)), QZV_OK);
  int afterwards = 0;
  for (int k = 0; k < 400; ++k) {
    ASSERT_EQ(rig.readState(armState(servo++, startup)), QZV_OK);
    afterwards += rig.link.m_armCommand.confirm_estop_release() ? 1 : 0;
  }
  EXPECT_EQ(afterwards, 0);
  rig.link.setEStopConfirmed();
  ASSERT_EQ(rig.readState(armState(servo++, startup)), QZV_OK);
  EXPECT_TRUE(rig.link.m_armCommand.confirm_estop_release()) << "the e-stop pulse takes over";
}

TEST_F(Link1, PowerOnMarkerIsNeverFollowedThroughALink) {
  Link1Rig rig;
  const std::string target = rig.dir + "/elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), rig.link.powerOnMarkerPath().c_str()), 0);
  LogCapture log;
  ASSERT_EQ(rig.init(), QZV_OK);
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was written";
  EXPECT_NE(rig.link.powerOnPulse(), 0) << "a link is no marker of ours: the confirmation is sent";
  EXPECT_TRUE(log.contains("is ignored: it is a symbolic link")) << log.text();
}

// The marker's name is found free, and then, before the marker is made, something takes it.
// The creation never goes through what came: a link's target is neither made nor written,
// another user's file is left as it was; only a marker another start of ours made counts.
TEST_F(Link1, PowerOnMarkerTakenAfterItsNameWasFoundFreeIsNeverWrittenThrough) {
  const bool root = ::geteuid() == 0;
  const struct Case {
    const char* what;
    bool needsRoot;
    bool trusted;
    void (*plant)(const std::string& dir, const std::string& marker);
    const char* said;
  } cases[] = {
      {"link to nothing", false, false,
       [](const std::string& d, const std::string& m) { EXPECT_EQ(::symlink((d + "/elsewhere").c_str(), m.c_str()), 0); },
       "it is a symbolic link"},
      {"link to a file of ours", false, false,
       [](const std::string& d, const std::string& m) {
         std::ofstream(d + "/elsewhere") << "mine";
         EXPECT_EQ(::symlink((d + "/elsewhere").c_str(), m.c_str()), 0);
       },
       "it is a symbolic link"},
      {"plain file of another user", true, false,
       [](const std::string&, const std::string& m) {
         std::ofstream(m) << "theirs";
         EXPECT_EQ(::chown(m.c_str(), 65534, 65534), 0);
       },
       "it belongs to uid 65534"},
      {"our marker, made by another start", false, true,
       [](const std::string&, const std::string& m) { std::ofstream(m) << "1"; }, ""},
  };
  auto contentOf = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    SCOPED_TRACE(c.what);
    Link1Rig rig;
    const std::string marker = rig.link.powerOnMarkerPath();
    const std::string target = rig.dir + "/elsewhere";
    struct stat planted {};
    std::string content;
    bool targetThere = false;
    rig.link.setPowerOnMarkerCreationHook([&] {
      ASSERT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(marker))) << "the name was found free";
      c.plant(rig.dir, marker);
      ASSERT_EQ(::lstat(marker.c_str(), &planted), 0);
      content = contentOf(marker);
      targetThere = std::filesystem::exists(target);
    });
    LogCapture log;
    ASSERT_EQ(rig.init(), QZV_OK);
    struct stat after {};
    ASSERT_EQ(::lstat(marker.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, planted.st_ino) << "what came is left in place";
    EXPECT_EQ(after.st_uid, planted.st_uid);
    EXPECT_EQ(contentOf(marker), content) << "nothing is written into or through it";
    EXPECT_EQ(std::filesystem::exists(target), targetThere) << "nothing is made where a link points";
    if (c.trusted) {
      EXPECT_TRUE(log.contains("Already triggered PowerOn confirmation")) << log.text();
      EXPECT_EQ(rig.link.powerOnPulse(), 0);
      continue;
    }
    EXPECT_TRUE(log.contains("cannot create the power-on confirmation marker " + marker + ": " + c.said)) << log.text();
    EXPECT_NE(rig.link.powerOnPulse(), 0) << "no marker of ours: the confirmation is sent";
  }
}

// A marker counts only when it is helmsman's own plain file: whatever another user
// (or anything but a plain file of one name) put in its place is ignored, named in
// a warning, and the confirmation is sent as on the first start of a boot.
TEST_F(Link1, PowerOnMarkerOfAnyoneElseIsIgnored) {
  const bool root = ::geteuid() == 0;
  const struct Case {
    const char* what;
    bool needsRoot;
    bool trusted;
    void (*plant)(const std::string& dir, const std::string& marker);
    const char* said;
  } cases[] = {
      {"own plain file", false, true, [](const std::string&, const std::string& m) { std::ofstream(m) << "1"; }, ""},
      {"plain file of another user", true, false,
       [](const std::string&, const std::string& m) {
         std::ofstream(m) << "1";
         EXPECT_EQ(::chown(m.c_str(), 65534, 65534), 0);
       },
       "it belongs to uid 65534"},
      {"own file with a second name", false, false,
       [](const std::string& d, const std::string& m) {
         std::ofstream(d + "/first") << "1";
         EXPECT_EQ(::link((d + "/first").c_str(), m.c_str()), 0);
       },
       "it has 2 names"},
      {"link to an own file", false, false,
       [](const std::string& d, const std::string& m) {
         std::ofstream(d + "/first") << "1";
         EXPECT_EQ(::symlink((d + "/first").c_str(), m.c_str()), 0);
       },
       "it is a symbolic link"},
      {"directory", false, false, [](const std::string&, const std::string& m) { EXPECT_EQ(::mkdir(m.c_str(), 0755), 0); },
       "it is a directory"},
      {"FIFO", false, false, [](const std::string&, const std::string& m) { EXPECT_EQ(::mkfifo(m.c_str(), 0644), 0); },
       "it is not a plain file"},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;
    SCOPED_TRACE(c.what);
    Link1Rig rig;
    const std::string marker = rig.link.powerOnMarkerPath();
    c.plant(rig.dir, marker);
    LogCapture log;
    ASSERT_EQ(rig.init(), QZV_OK);
    if (c.trusted) {
      EXPECT_TRUE(log.contains("Already triggered PowerOn confirmation")) << log.text();
      EXPECT_EQ(rig.link.powerOnPulse(), 0);
      continue;
    }
    EXPECT_FALSE(log.contains("Already triggered PowerOn confirmation")) << log.text();
    EXPECT_TRUE(log.contains("the power-on confirmation marker " + marker + " is ignored: " + c.said)) << log.text();
    EXPECT_NE(rig.link.powerOnPulse(), 0);
  }
}

TEST_F(Link1, HardwareStatesFromTheArmState) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  auto& s = rig.rec.io.sensor;
  ASSERT_EQ(rig.readState(armState(100)), QZV_OK);
  ASSERT_EQ(rig.readState(armState(1100)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Unknown) << "1000 cycles are not enough";
  ASSERT_EQ(rig.readState(armState(1101)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Connected);
  pb::ArmState notReady = armState(1102);
  notReady.mutable_joint(3)->set_status_word(pb::JointEthercatRead::STATUS_SWITCH_ON);
  ASSERT_EQ(rig.readState(notReady), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Connected);
  ASSERT_EQ(rig.readState(armState(1103)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Initialized);
  // In Initialized every joint holds.
  rig.rec.io.actuator.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  for (const auto& j : rig.link.m_armCommand.joint()) EXPECT_TRUE(j.has_hold_position());
  rig.rec.io.actuator.hw_cmd = QzvRobotHWCmd::Stop;
  ASSERT_EQ(rig.readState(armState(1104)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Stopped);
  rig.rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  ASSERT_EQ(rig.readState(armState(1105)), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Running);
  // A joint fault in Running is an error.
  pb::ArmState fault = armState(1106);
  fault.mutable_joint(5)->set_status_word(pb::JointEthercatRead::STATUS_FAULT);
  LogCapture log;
  ASSERT_EQ(rig.readState(fault), QZV_OK);
  EXPECT_EQ(s.hw_status, QzvRobotHWStatus::Error);
  EXPECT_TRUE(log.contains("A6 triggered fault"));
}

TEST_F(Link1, BrakeByteFollowsTheSafetyBoardState) {
  // The control cycle commands Run and the operating states start a plan only
  // while the brake byte reads 1 (brakes released).
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  const struct {
    int safety;
    int brake;
  } cases[] = {{0, 0}, {24, 0}, {12, 1}, {10, 1}, {14, 1}, {9, 1}, {136, 1}, {72, 0}, {40, 0}, {8, 0}};
  std::uint64_t servo = 100;
  for (const auto& c : cases) {
    ASSERT_EQ(rig.readState(armState(servo++, c.safety)), QZV_OK);
    EXPECT_EQ(rig.rec.io.sensor.aux_status, c.brake) << "safety state " << c.safety;
  }
}

TEST_F(Link1, CategoryZeroStopIsAnErrorAtOnceWithTheBoardsText) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  pb::ArmState stop = armState(1200, 40);
  stop.mutable_safety_board()->set_robot_fault(0x2);
  stop.mutable_safety_board()->set_joint_velocity_limit(0x8);
  LogCapture log;
  ASSERT_EQ(rig.readState(stop), QZV_OK);
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  EXPECT_TRUE(log.contains("[UI]Robot triggered the following error. Please reboot the system to recover. [error message]: "
                           "[ROBOT]Reached joint velocity limit. A3 violated joint velocity limit. "))
      << log.text();
  EXPECT_EQ(rig.link.m_errorMessage, "[ROBOT]Reached joint velocity limit. A3 violated joint velocity limit. ");
  // Error is final: later commands hold position.
  ASSERT_EQ(rig.readState(armState(1201, 12)), QZV_OK);
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  for (const auto& j : rig.link.m_armCommand.joint()) EXPECT_TRUE(j.has_hold_position());
}

// Every text the process event queue hands to the listeners of "LOG_CAT0"; the
// queue's loop runs from the first use on, the listener stays for the process.
struct Cat0Records {
  std::mutex m;
  std::vector<std::string> texts;
  bool holds(const std::string& text) {
    std::lock_guard<std::mutex> lk(m);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};
std::shared_ptr<Cat0Records> cat0Records() {
  static const std::shared_ptr<Cat0Records> records = [] {
    auto r = std::make_shared<Cat0Records>();
    QzvEventQueue& q = *Singleton<QzvEventQueue>::instance();
    EXPECT_EQ(q.addListener(k_eventIdLogCAT0,
                            [r](const std::shared_ptr<QzvEvent>& e) {
                              const auto* cat0 = dynamic_cast<const EventLogCAT0*>(e.get());
                              std::lock_guard<std::mutex> lk(r->m);
                              r->texts.push_back(cat0 != nullptr ? cat0->m_errorMessage : "not a CAT0 record");
                              return QZV_OK;
                            }),
              QZV_OK);
    EXPECT_EQ(q.start(false), QZV_OK);
    return r;
  }();
  return records;
}

// The category-0 stop is met on the control cycle: building the board's text
// (here the longest one, every fault bit set), the operator's report and the
// post of the CAT0 record allocate nothing, take no blocking lock, never wait
// and touch no file. The record still reaches the listeners with that text.
TEST_F(Link1, CategoryZeroStopIsReportedAndPostedOnACleanCycle) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  const std::shared_ptr<Cat0Records> records = cat0Records();
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  pb::ArmState stop = armState(1200, 40);
  pb::SafetyBoardEthercatRead& board = *stop.mutable_safety_board();
  for (auto set : {&pb::SafetyBoardEthercatRead::set_robot_fault, &pb::SafetyBoardEthercatRead::set_system_fault,
                   &pb::SafetyBoardEthercatRead::set_joint_position_min_limit,
                   &pb::SafetyBoardEthercatRead::set_joint_position_max_limit,
                   &pb::SafetyBoardEthercatRead::set_joint_velocity_limit,
                   &pb::SafetyBoardEthercatRead::set_joint_torque_limit,
                   &pb::SafetyBoardEthercatRead::set_joint_sequence_number_mismatch,
                   &pb::SafetyBoardEthercatRead::set_joint_crc_signature_mismatch,
                   &pb::SafetyBoardEthercatRead::set_safety_plane_limit, &pb::SafetyBoardEthercatRead::set_tcp_limit,
                   &pb::SafetyBoardEthercatRead::set_energy_limit,
                   &pb::SafetyBoardEthercatRead::set_safety_input_mismatch})
    (board.*set)(0xFFFFFFFFu);
  const std::string text = SafetyBoardErrorReader::getErrorMessage(board);
  ASSERT_GT(text.size(), 1000u);
  LogCapture log;
  test::CycleCounts counts;
  QzvSt st = QZV_FAULT;
  {
    const CyclicReportScope cyclic;  // the control cycle's reports
    for (std::uint64_t k = 0; k < 5; ++k) ASSERT_EQ(rig.readState(armState(1104 + k)), QZV_OK);  // warm-up
    inject(rig.link, stop);  // the receiving thread's part
    test::CycleGuard guard;
    st = rig.rec.read(rig.link);
    counts = guard.counts();
  }
  ASSERT_EQ(st, QZV_OK);
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  EXPECT_EQ(rig.link.m_errorMessage, text);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_TRUE(waitFor([&] { return records->holds(text); })) << "the CAT0 record with the board's text";
  drainCyclicReports();
  EXPECT_TRUE(log.contains("[UI]Robot triggered the following error. Please reboot the system to recover. "
                           "[error message]: [ROBOT]Reached joint position limit. "))
      << log.text();
}

TEST_F(Link1, JointCommandsByControlMode) {
  Link1Rig rig;
  rig.data.links[3].torqueDirection = -1;  // joint 2 (link 0 is the base)
  rig.data.links[5].jointDirection = -1;   // joint 4
  rig.data.links[5].jointOffset = 0.5;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  QzvActuatorData& a = rig.rec.io.actuator;
  a.ctrl_modes = {QzvCtrlModeCmd::CMD_CTRL_OPEN_LOOP_TORQUE, QzvCtrlModeCmd::CMD_CTRL_PARTIAL_CLOSE_LOOP_TORQUE,
                  QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE, QzvCtrlModeCmd::CMD_CTRL_POS_SIM,
                  QzvCtrlModeCmd::CMD_CTRL_POS_SENSOR, QzvCtrlModeCmd::CMD_CTRL_HOLD,
                  QzvCtrlModeCmd::CMD_CTRL_DECELERATION};
  a.joint_torque_cmd << 1.0, 10.0, 2.0, 3.0, 4.0, 5.0, 6.0;
  a.torque_part_1[1] = 3.0;    // gravity
  a.torque_part_2[1] = 1.0;    // further part
  a.torque_part_3[1] = 4.0;    // closed loop
  a.feedforward_torques[1] = 2.0;
  a.desired_joint_positions[4] = 0.2;
  a.desired_joint_velocities[4] = 0.1;
  rig.rec.obv.jnt_torque_offsets[2] = 0.5;
  a.led_brightness << 99, 0, 100, 50, 1, -3, 150;
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  const auto& j = rig.link.m_armCommand.joint();
  EXPECT_FLOAT_EQ(j[0].open_loop_torque_control().torque_desired(), 1.0f);
  EXPECT_FLOAT_EQ(j[1].close_loop_torque_control().torque_desired(), 8.0f);
  EXPECT_FLOAT_EQ(j[1].close_loop_torque_control().feedforward_torque(), 2.0f);
  EXPECT_FLOAT_EQ(j[2].close_loop_torque_control().torque_desired(), -2.5f) << "torque direction and sensor offset";
  EXPECT_FLOAT_EQ(j[2].close_loop_torque_control().feedforward_torque(), 0.0f);
  EXPECT_FLOAT_EQ(j[3].open_loop_torque_control().torque_desired(), 3.0f);
  EXPECT_FLOAT_EQ(j[4].position_control().position_desired(), -(0.2f - 0.5f));
  EXPECT_FLOAT_EQ(j[4].position_control().velocity_desired(), -0.1f);
  EXPECT_FALSE(j[4].position_control().collocated_control());
  EXPECT_TRUE(j[5].has_hold_position());
  EXPECT_FLOAT_EQ(j[6].deceleration_control().feedforward_torque(), 6.0f);
  const std::uint32_t bright[] = {65535, 662, 66196, 33098, 662, 662, 66196};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(j[i].brightness_desired(), bright[i]) << i;
  EXPECT_EQ(rig.link.m_armCommand.servo_cycle(), 1103u);

  a.ctrl_modes[3] = static_cast<QzvCtrlModeCmd>(9);
  LogCapture log;
  EXPECT_EQ(rig.rec.write(rig.link), QZV_FAULT);
  EXPECT_TRUE(log.contains("joint[3] did not specify the action for the control mode [9]")) << log.text();
}

// The program's end: from endArm on (a clean call on the cycle), every command carries the
// arm's planned end beside the controller's joint commands; endArm answers true while the
// arm driver still takes joint commands, false once the arm's state shows its stop.
TEST_F(Link1, PlannedEndIsCommandedUntilTheArmShowsItsStop) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "only allocations are counted in this build";
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.bringUp();
  QzvActuatorData& a = rig.rec.io.actuator;
  a.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_FALSE(rig.link.m_armCommand.planned_end());
  ASSERT_EQ(rig.readState(armState(1104)), QZV_OK);
  test::CycleCounts counts;
  bool ending = false;
  QzvSt st = QZV_FAULT;
  {
    const CyclicReportScope cyclic;  // the control cycle's reports
    test::CycleGuard guard;
    ending = rig.link.endArm();
    counts = guard.counts();
    st = rig.rec.write(rig.link);
  }
  ASSERT_EQ(st, QZV_OK);
  EXPECT_TRUE(ending) << "the arm driver still takes joint commands";
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_TRUE(rig.link.m_armCommand.planned_end());
  EXPECT_TRUE(rig.link.m_armCommand.joint(0).has_close_loop_torque_control()) << "the controller's commands go on";
  EXPECT_EQ(rig.link.m_armCommand.servo_cycle(), 1104u);
  ASSERT_EQ(rig.readState(armState(1105, static_cast<int>(SafetyBoardState::CAT_1_STOP))), QZV_OK);
  EXPECT_FALSE(rig.link.endArm()) << "the arm shows its stop";
  EXPECT_EQ(rig.rec.io.sensor.aux_status, 0) << "brakes engaged";
  ASSERT_EQ(rig.rec.write(rig.link), QZV_OK);
  EXPECT_TRUE(rig.link.m_armCommand.planned_end()) << "the planned end stays commanded";
}

TEST_F(Link1, SensorRecordFromTheArmState) {
  Link1Rig rig;
  rig.data.links[3].jointDirection = -1;
  rig.data.links[3].jointOffset = 0.5;
  rig.data.links[2].velFilter = true;  // joint 1
  ASSERT_EQ(rig.init(), QZV_OK);
  auto& s = rig.rec.io.sensor;
  pb::ArmState st = armState(100);
  st.mutable_joint(2)->set_link_position(1.0f);
  st.mutable_joint(2)->set_motor_position(1.0f);
  st.mutable_joint(0)->set_motor_velocity(1.0f);
  st.mutable_joint(1)->set_motor_velocity(1.0f);
  st.mutable_user_board()->set_digital_in(0x8001);
  ASSERT_EQ(rig.readState(st), QZV_OK);
  EXPECT_DOUBLE_EQ(s.link_positions[2], -0.5) << "direction and offset";
  EXPECT_DOUBLE_EQ(s.motor_positions[2], -0.5);
  EXPECT_EQ(s.digital_inputs[0], 1);
  EXPECT_EQ(s.digital_inputs[15], 1);
  EXPECT_EQ(s.digital_inputs[7], 0);
  st.set_servo_cycle(101);
  st.mutable_joint(0)->set_motor_velocity(2.0f);
  st.mutable_joint(1)->set_motor_velocity(2.0f);
  ASSERT_EQ(rig.readState(st), QZV_OK);
  EXPECT_DOUBLE_EQ(s.joint_velocities[0], 2.0) << "raw without the filter";
  EXPECT_GT(s.joint_velocities[1], 1.0);
  EXPECT_LT(s.joint_velocities[1], 1.1) << "10 Hz first order";
  EXPECT_DOUBLE_EQ(s.joint_accelerations[0], 1000.0);
  // Servo cycles 100, 101, 104: the third logs the gap.
  LogCapture log;
  st.set_servo_cycle(104);
  ASSERT_EQ(rig.readState(st), QZV_OK);
  EXPECT_TRUE(log.contains("missed cycle 3")) << log.text();
  EXPECT_DOUBLE_EQ(s.time, 0.104);
}

TEST_F(Link1, FewerJointsThanTheArmAreRefused) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  LogCapture log;
  EXPECT_EQ(rig.rec.read(rig.link), QZV_FATAL) << "no arm state yet";
  EXPECT_TRUE(log.contains("arm_state received 0 joint(s), but the imported xml has 7")) << log.text();
  EXPECT_EQ(rig.readState(armState(100, 12, 6)), QZV_FATAL);
  ASSERT_EQ(rig.readState(armState(101)), QZV_OK);
  rig.rec.io.actuator.joint_torque_cmd.resize(6);
  EXPECT_EQ(rig.rec.write(rig.link), QZV_FAULT);
  EXPECT_TRUE(log.contains("the actuator record holds 6 joint values, the arm has 7 joints; no command sent"));
}

TEST_F(Link1, AJointWithoutSpringConstantIsRefusedAtInit) {
  Link1Rig rig;
  rig.data.system_robot_cfg.m_jointParams[4].springConstant = 0.0f;
  LogCapture log;
  EXPECT_EQ(rig.init(), QZV_FAULT);
  EXPECT_TRUE(log.contains("spring constant 0 of joint A5 is not a positive number")) << log.text();
}

TEST_F(Link1, RepeatedMessagesAreRateLimited) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  auto occurrences = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  const std::string what = "arm_state received 0 joint(s)";
  // Repeats go out in the first millisecond of each second, so the cycles are paced at
  // about 1 kHz as in the control loop: at most one call falls in each such window, and
  // each second crossed may add one report.
  auto pacedSeconds = [](auto&& cycle) {
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t k = 0; k < 300; ++k) {
      cycle(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  LogCapture log;
  const int secondsA = pacedSeconds([&](std::uint64_t) { ASSERT_EQ(rig.rec.read(rig.link), QZV_FATAL); });
  const int first = occurrences(log.text(), what);
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 2 + secondsA) << "300 failing cycles in a row";
  // After a good cycle the next failure is reported at once.
  ASSERT_EQ(rig.readState(armState(100)), QZV_OK);
  inject(rig.link, pb::ArmState());
  ASSERT_EQ(rig.rec.read(rig.link), QZV_FATAL);
  EXPECT_EQ(occurrences(log.text(), what), first + 1);
  // A gap in every cycle: warned once, then about once a second.
  log.clear();
  const int secondsB = pacedSeconds([&](std::uint64_t k) { ASSERT_EQ(rig.readState(armState(200 + 3 * k)), QZV_OK); });
  EXPECT_GE(occurrences(log.text(), "missed cycle"), 1);
  EXPECT_LE(occurrences(log.text(), "missed cycle"), 2 + secondsB);
}

// Arm states that stop arriving for longer than the configured time make the link
// report the lost arm driver once and put the hardware in error; states that only
// reach the link without arriving (as in the other cases) never count as silence.
TEST_F(Link1, SilentArmDriverIsReportedAndPutsTheHardwareInError) {
  for (const double timeoutMs : {20.0, 60.0}) {
    SCOPED_TRACE(timeoutMs);
    Link1Rig rig;
    rig.data.arm_state_timeout_ms = timeoutMs;
    ASSERT_EQ(rig.init(), QZV_OK);
    rig.link.m_comm.setTick({});
    rig.bringUp();
    const auto silence = std::chrono::milliseconds(static_cast<int>(timeoutMs) * 2 + 10);
    std::this_thread::sleep_for(silence);
    ASSERT_EQ(rig.readState(armState(1104)), QZV_OK) << "no arm state has arrived yet";
    auto arrive = [&](std::uint64_t servo) {
      rig.link.m_comm.m_receivedState = armState(servo);
      rig.link.m_comm.onNewArmState();
    };
    auto occurrences = [](const std::string& text, const std::string& what) {
      int n = 0;
      for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    LogCapture log;
    arrive(1105);
    ASSERT_EQ(rig.rec.read(rig.link), QZV_OK);
    EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Running);
    EXPECT_FALSE(rig.link.armDriverLost());
    std::this_thread::sleep_for(silence);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(rig.rec.read(rig.link), QZV_FAULT);
      EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
      EXPECT_FALSE(rig.rec.io.sensor.command_allowed);
    }
    EXPECT_TRUE(rig.link.armDriverLost());
    EXPECT_EQ(occurrences(log.text(), "lost the arm driver: no arm state for"), 1) << log.text();
    EXPECT_FALSE(rig.link.endArm()) << "the end does not wait for a lost arm driver to show its stop";
    // The arm driver is back: the link reads again, the hardware error stays until it is cleared.
    arrive(1200);
    EXPECT_EQ(rig.rec.read(rig.link), QZV_OK);
    EXPECT_FALSE(rig.link.armDriverLost());
    EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
    EXPECT_TRUE(log.contains("arm states arrive again"));
  }
}

// The takeover's grace: before helmsman holds the arm, a silence longer than the
// time-out is not yet the lost arm driver; after the grace's control cycles it is.
TEST_F(Link1, ArmStateTimeOutWaitsForTheTakeoverGrace) {
  Link1Rig rig;
  rig.data.arm_state_timeout_ms = 20.0;
  ASSERT_EQ(rig.init(), QZV_OK);
  rig.link.m_comm.setTick({});
  rig.link.m_comm.m_receivedState = armState(100);
  rig.link.m_comm.onNewArmState();  // the first arm state arrives
  ASSERT_EQ(rig.rec.read(rig.link), QZV_OK);
  EXPECT_FALSE(rig.link.armStateTimeoutArmed());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // silent beyond the time-out
  LogCapture log;
  std::uint64_t cycles = 1;
  for (; cycles < ZarnikBotMiddleware1::k_armStateGraceCycles; ++cycles) {
    ASSERT_EQ(rig.rec.read(rig.link), QZV_OK) << "cycle " << cycles;
    ASSERT_FALSE(rig.link.armDriverLost()) << "cycle " << cycles;
  }
  EXPECT_NE(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  // The grace is over: the silence is the lost arm driver.
  EXPECT_EQ(rig.rec.read(rig.link), QZV_FAULT);
  EXPECT_TRUE(rig.link.armStateTimeoutArmed());
  EXPECT_TRUE(rig.link.armDriverLost());
  EXPECT_EQ(rig.rec.io.sensor.hw_status, QzvRobotHWStatus::Error);
  EXPECT_TRUE(log.contains("lost the arm driver: no arm state for")) << log.text();
}

TEST_F(Link1, GripperRegistersOverTheWristBoard) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  auto* dev = dynamic_cast<Middleware1Device*>(rig.link.m_internalDevice.get());
  ASSERT_NE(dev, nullptr);
  ZarnikGripperCmd cmd;
  cmd.slaveAddress = 9;
  cmd.holdingRegisterValue[15] = 0xABCD;
  cmd.modbusBaudrate = 115200;
  ZarnikGripperState gs;
  ASSERT_EQ(dev->setExchangeData(cmd, &gs), QZV_OK);
  // The arm state lacks the wrist board's registers: refused, still pending.
  LogCapture log;
  EXPECT_EQ(dev->exchangeZarnikGripperData(), QZV_FAULT);
  EXPECT_TRUE(log.contains("input_register_update_status_size not right: 0"));
  EXPECT_TRUE(dev->m_pending);
  auto* wb = rig.link.m_armState.mutable_wrist_board();
  for (int i = 0; i < 16; ++i) {
    wb->add_input_register_update_status(1);
    wb->add_holding_register_update_status(2);
    wb->add_input_register_value(0x10000u + static_cast<unsigned>(i));
  }
  ASSERT_EQ(dev->exchangeZarnikGripperData(), QZV_OK);
  EXPECT_FALSE(dev->m_pending);
  const auto& w = rig.link.m_armCommand.wrist_board();
  EXPECT_EQ(w.slave_address(), 9u);
  ASSERT_EQ(w.holding_register_value_size(), 16);
  EXPECT_EQ(w.holding_register_value(15), 0xABCDu);
  EXPECT_EQ(w.modbus_baudrate(), 115200u);
  EXPECT_EQ(gs.inputRegisterValue[7], 7) << "low 16 bits";
  EXPECT_EQ(gs.holdingRegisterUpdateStatus[15], 2);
  EXPECT_EQ(dev->exchangeZarnikGripperData(), QZV_OK) << "nothing pending";
}

TEST_F(Link1, ControllerDrivesTheArmDriverPeerOverDds) {
  Link1Rig rig;
  ASSERT_EQ(rig.init(), QZV_OK);
  EXPECT_EQ(rig.link.m_comm.stateTopic(), zarnik::middleware::ArmStateTopic(rig.data.serial_num));

  // The arm driver: publishes arm states, reads arm commands. What its receive
  // thread writes is declared before the subscriber, so the subscriber (which
  // waits for a running callback as it goes) ends first: samples still in flight
  // when the test ends must not land in messages already gone.
  pb::ArmState state = armState(100);
  pb::ArmCommand received;
  std::mutex m;
  pb::ArmCommand lastCmd;
  zarnik::middleware::FastRTPSPublisher statePub;
  zarnik::middleware::FastRTPSSubscriber cmdSub;
  cmdSub.SetParticipant(statePub.Participant());
  statePub.Open(rig.link.m_comm.stateTopic(), &state, CommNodeMiddleware1::k_armStateMaxBytes);
  cmdSub.Open(rig.link.m_comm.commandTopic(), &received, CommNodeMiddleware1::k_armCommandMaxBytes);
  cmdSub.Subscribe(rig.link.m_comm.commandTopic(), [&] {
    std::lock_guard<std::mutex> lock(m);
    lastCmd = received;
  });
  // Sends `servo` until the link has it.
  auto deliver = [&](std::uint64_t servo) {
    state.set_servo_cycle(servo);
    return deliverServo<pb::ArmState>(rig.link, servo, [&] { (void)statePub.Publish(rig.link.m_comm.stateTopic()); });
  };

  robottest::PostureController pc;
  ASSERT_NO_FATAL_FAILURE(pc.initClosedLoop(&rig.data, 100.0, 10.0, 0.1));

  auto& io = rig.rec.io;
  io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  for (std::uint64_t servo : {100u, 1101u, 1102u, 1103u}) {
    ASSERT_TRUE(deliver(servo)) << servo;
    ASSERT_NO_FATAL_FAILURE(pc.cycle(rig.rec, rig.link, SystemState::WORKING_AUTO_EXECUTE)) << servo;
  }
  EXPECT_EQ(io.sensor.hw_status, QzvRobotHWStatus::Running);
  ASSERT_TRUE(waitFor([&] {
    rig.link.m_comm.publishArmCommand(rig.link.m_armCommand);
    std::lock_guard<std::mutex> lock(m);
    return lastCmd.servo_cycle() == 1103u;
  }));
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(lastCmd.joint_size(), 7);
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(lastCmd.joint(i).has_close_loop_torque_control()) << i;
    EXPECT_FLOAT_EQ(lastCmd.joint(i).close_loop_torque_control().torque_desired(),
                    static_cast<float>(io.actuator.joint_torque_cmd[i]));
  }
  EXPECT_GT(io.actuator.joint_torque_cmd.cwiseAbs().maxCoeff(), 1.0) << "the posture task pulls towards 0.1 rad";
}

}  // namespace
}  // namespace qzv

namespace qzv {
namespace {

// The in-hand router runs behind the link with the robot file's settings:
// without a login it says so once and never connects; with one it logs into
// the router at the configured address, and the arm's Wi-Fi switch becomes
// its command.
TEST_F(Link1, TheInhandRouterRunsWithTheRobotFilesSettings) {
  {
    Link1Rig rig;
    LogCapture log;
    ASSERT_EQ(rig.init(), QZV_OK);
    EXPECT_FALSE(rig.link.m_router->started());
    EXPECT_TRUE(log.contains("[InhandRouter] not configured")) << log.text();
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 2), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  {
    Link1Rig rig;
    rig.data.inhand_router.host = "127.0.0.1";
    rig.data.inhand_router.port = std::to_string(ntohs(a.sin_port));
    rig.data.inhand_router.login = "admin";
    rig.data.inhand_router.password = "pw-of-the-router";
    LogCapture log;
    ASSERT_EQ(rig.init(), QZV_OK);
    EXPECT_TRUE(rig.link.m_router->started());
    EXPECT_EQ(rig.link.m_router->host(), "127.0.0.1");
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 5000), 1) << "the router's console was never called";
    pb::ArmState on = armState(100);
    on.mutable_user_board()->set_wifi_switch(1);
    ASSERT_EQ(rig.readState(on), QZV_OK);
    EXPECT_EQ(rig.link.m_router->command(), InhandRouter::EnableWlan);
    pb::ArmState off = armState(101);
    off.mutable_user_board()->set_wifi_switch(0);
    ASSERT_EQ(rig.readState(off), QZV_OK);
    EXPECT_EQ(rig.link.m_router->command(), InhandRouter::DisableWlan);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.link.m_router->stop(), QZV_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_FALSE(log.contains("pw-of-the-router"));
  }
  ::close(listener);
}

TEST(CommNode1, TopicsAndTheWarmUpBeforeTicking) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  CommNodeMiddleware1 node;
  int ticks = 0;
  node.setTick([&] { ++ticks; });
  ASSERT_EQ(node.init("A-1-" + test::uniqueSuffix(), 7), QZV_OK);
  EXPECT_EQ(node.stateTopic().rfind("zarnik_arm_state_A_1_", 0), 0u) << node.stateTopic();
  EXPECT_EQ(node.commandTopic().rfind("zarnik_arm_command_A_1_", 0), 0u) << node.commandTopic();
  EXPECT_EQ(node.m_command.joint_size(), 7);
  zarnik::arm_driver::msg::ArmState out = robottest::armState(5);
  node.getArmState(&out);
  EXPECT_EQ(out.joint_size(), 0) << "nothing received yet";
  for (int k = 1; k <= 1000; ++k) {
    node.m_receivedState.set_servo_cycle(static_cast<std::uint64_t>(k));
    node.onNewArmState();
  }
  EXPECT_EQ(ticks, 0);
  node.onNewArmState();
  EXPECT_EQ(ticks, 1) << "the 1001st state ticks";
  for (int k = 0; k < 500; ++k) node.onNewArmState();
  EXPECT_EQ(ticks, 501);
  EXPECT_EQ(node.receivedCount(), 1000);
  node.getArmState(&out);
  EXPECT_EQ(out.servo_cycle(), 1000u);
}

// init raises the calling thread only while it makes the DDS threads: the caller
// leaves it with the policy and priority it came with.
TEST(CommNode1, InitGivesTheCallerBackItsSchedulingPolicyAndPriority) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  robottest::expectInitKeepsTheCallersScheduling([](const std::string& tag) {
    CommNodeMiddleware1 node;
    node.m_ddsThreadPriority = 2;
    node.setTick([] {});
    return node.init("S-" + tag + "-" + test::uniqueSuffix(), 7);
  });
}

// The DDS threads run above the control cycle: init makes them on the service CPU, off
// the control CPU, where they could pre-empt the cycle.
TEST(CommNode1, InitMakesItsThreadsOnTheServiceCpu) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  robottest::expectInitMakesItsThreadsOnTheServiceCpu([](const std::string& tag, const auto& whileAlive) {
    CommNodeMiddleware1 node;
    node.m_ddsThreadPriority = 2;
    node.setTick([] {});
    const QzvSt st = node.init("S-" + tag + "-" + test::uniqueSuffix(), 7);
    whileAlive();
    return st;
  });
}

// What the receiving thread does with an arm state takes no lock, waits for
// nothing and allocates nothing: not the hand-over that the control task reads
// from meanwhile, not the tick that the scheduler's stand-in thread shares. The
// control task is the one thread it wakes.
TEST(CommNode1, ReceivingAStateTakesNoLockOnTheWayToTheControlTask) {
  CommNodeMiddleware1 node;
  node.m_receivedState = robottest::armState(1);
  for (auto& j : *node.m_receivedState.mutable_joint()) j.set_torque(1.0f);
  robottest::expectReceivingTakesNoLock<CommNodeMiddleware1, zarnik::arm_driver::msg::ArmState>(
      node, [](CommNodeMiddleware1& n, std::uint64_t servo) { n.m_receivedState.set_servo_cycle(servo); },
      [](const zarnik::arm_driver::msg::ArmState& s) { return s.servo_cycle(); });
}

// The control task copies the newest state out while the DDS thread copies
// states in, of changing shape (6 and 7 joints): every copy is one whole state.
TEST(CommNode1, StatesArrivingWhileTheControlTaskReadsStayWhole) {
  QZV_REQUIRE_NETNS();
  robottest::dontGoRealtimeOrShortcut();
  CommNodeMiddleware1 node;
  node.setTick([] {});
  ASSERT_EQ(node.init("H-" + test::uniqueSuffix(), 7), QZV_OK);
  // The state the peer's thread writes outlives the peer's publisher.
  zarnik::arm_driver::msg::ArmState state;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  {
    zarnik::middleware::FastRTPSPublisher peer;
    peer.Open(node.stateTopic(), &state, CommNodeMiddleware1::k_armStateMaxBytes);
    std::thread driver([&] {
      for (std::uint64_t servo = 1; !stop.load(); ++servo) {
        const int joints = servo % 2 == 0 ? 7 : 6;
        state = robottest::armState(servo, 12, joints);
        for (auto& j : *state.mutable_joint()) j.set_torque(static_cast<float>(servo));
        (void)peer.Publish(node.stateTopic());
        sent = servo;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    zarnik::arm_driver::msg::ArmState out;
    std::uint64_t last = 0;
    int whole = 0, torn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < end || whole < 50) {
      node.getArmState(&out);
      if (out.servo_cycle() == 0) continue;
      const int expected = out.servo_cycle() % 2 == 0 ? 7 : 6;
      bool ok = out.joint_size() == expected && out.servo_cycle() >= last;
      for (const auto& j : out.joint()) ok = ok && j.torque() == static_cast<float>(out.servo_cycle());
      ok ? ++whole : ++torn;
      last = out.servo_cycle();
      if (std::chrono::steady_clock::now() > end + std::chrono::seconds(5)) break;
    }
    stop = true;
    driver.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(whole, 50) << "states sent: " << sent.load();
  }
}

}  // namespace
}  // namespace qzv
