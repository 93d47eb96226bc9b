#pragma once
// The first arm link under test: its robot data, arm states as the arm driver
// sends them, and a peer that plays the arm driver over DDS.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "ArmMsgCopy.h"
#include "QzvNetns.h"
#include "QzvPosixThread.h"
#include "QzvTempDir.h"
#include "RobotTestUtil.h"
#include "ZarnikBotMiddleware1.h"
#include "zarnik/middleware/ArmTopics.h"

namespace qzv::robottest {

namespace pb = zarnik::arm_driver::msg;

inline void dontGoRealtimeOrShortcut() {
  PosixThread::setRealtimeEnabled(false);
  // Samples between participants of this process go through UDP on loopback,
  // as between the two programs.
  eprosima::fastrtps::LibrarySettingsAttributes lib;
  lib.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(lib);
}

inline QzvRobotData link1Data() {
  QzvRobotData d = armData(QzvRobotType::Zarnik);
  d.serial_num = "L1-" + test::uniqueSuffix();
  for (auto& jp : d.system_robot_cfg.m_jointParams) jp.springConstant = 20000.0f;
  return d;
}

inline pb::ArmState armState(std::uint64_t servo, int safety = 12, int joints = 7) {
  pb::ArmState s;
  s.set_servo_cycle(servo);
  s.mutable_safety_board()->set_system_state(static_cast<pb::SafetyBoardEthercatRead::State>(safety));
  for (int i = 0; i < joints; ++i) s.add_joint()->set_status_word(pb::JointEthercatRead::STATUS_NORMAL_OPERATION);
  return s;
}

// Hands a state to the link as if it had arrived over DDS.
inline void inject(ZarnikBotMiddleware1& link, const pb::ArmState& s) { link.m_comm.storeArmState(s); }

// The link tests: each runs inside the private network namespace, the suite at
// normal priority with samples between participants of this process on loopback.
class LinkDdsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { dontGoRealtimeOrShortcut(); }
  void SetUp() override { QZV_REQUIRE_NETNS(); }
};

// Publishes the arm state with publish() until the link's comm node holds
// servo cycle `servo` (over DDS, so it may take a few samples).
template <typename ArmState, typename Link, typename Publish>
bool deliverServo(Link& link, std::uint64_t servo, Publish publish) {
  return waitFor([&] {
    publish();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ArmState latest;
    link.m_comm.getArmState(&latest);
    return latest.servo_cycle() == servo;
  });
}

// Drives the hardware status of the rig's link to Running (Unknown, Connected,
// Initialized, Running) with the arm states make(servo) from servo cycle first on.
template <typename Rig, typename MakeState>
void bringUpLink(Rig& rig, MakeState make, std::uint64_t first) {
  auto& rec = rig.rec;
  rec.io.actuator.hw_cmd = QzvRobotHWCmd::Run;
  ASSERT_EQ(rig.readState(make(first)), QZV_OK);
  ASSERT_EQ(rig.readState(make(first + 1001)), QZV_OK);
  ASSERT_EQ(rec.io.sensor.hw_status, QzvRobotHWStatus::Connected);
  ASSERT_EQ(rig.readState(make(first + 1002)), QZV_OK);
  ASSERT_EQ(rec.io.sensor.hw_status, QzvRobotHWStatus::Initialized);
  ASSERT_EQ(rec.write(rig.link), QZV_OK);
  ASSERT_EQ(rig.readState(make(first + 1003)), QZV_OK);
  ASSERT_EQ(rec.io.sensor.hw_status, QzvRobotHWStatus::Running);
}

// A link with its marker folder of its own; records of one cycle.
struct Link1Rig {
  QzvRobotData data = link1Data();
  test::TempDir tmp{"link1"};  // declared before the link, so removed after it
  std::string dir = tmp.path();
  ZarnikBotMiddleware1 link;
  CycleRecords rec{data};

  Link1Rig() { link.setPowerOnMarkerFolder(dir + "/"); }
  QzvSt init() { return link.init(data); }
  // Reads one injected state.
  QzvSt readState(const pb::ArmState& s) {
    inject(link, s);
    return rec.read(link);
  }
  void bringUp(std::uint64_t first = 100) {
    bringUpLink(*this, [](std::uint64_t servo) { return armState(servo); }, first);
  }
};

}  // namespace qzv::robottest
