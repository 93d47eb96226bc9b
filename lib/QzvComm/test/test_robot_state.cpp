/*
 * Tests the robot state channel from record to message and back: CommRobotStatePub turns a
 * QzvRobotState into its protobuf message, and CommRobotStateSub turns a message into a record.
 * Most of the tests skip the socket; they call fillMessage or fillRecord directly and write into
 * the subscriber's own message to present partial or bad input. One test sends the state over TCP
 * to an endpoint taken from a generated configuration, and the last checks that log lines reach a
 * subscriber. The publisher refills one message each time, so stale contents and allocations are
 * checked too.
 */
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "HostileQuaternions.h"
#include "QzvAllocCounter.h"
#include "QzvCommData.h"
#include "QzvLogger.h"
#include "QzvRobotState.h"
#include "QzvTempDir.h"
#include "RobotState.pb.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

std::string ipcName(char const* tag) { return std::string("ipc:///tmp/pipeline.qzvtest_") + tag + "_" + test::uniqueSuffix(); }

// Each measured joint field gets its own multiple of q, so fields swapped on the way show up. The
// five command fields share -q and cannot be told apart.
QzvRobotState sampleState(int joints) {
  QzvRobotState s;
  for (int i = 0; i < 16; ++i) {
    s.gpioIn[static_cast<std::size_t>(i)] = i;
    s.gpioOut[static_cast<std::size_t>(i)] = 100 + i;
  }
  s.gpioStates = {{"gripper", true}, {"rail", false}};
  // Steps of 0.1: seven joints give 0.1 to 0.7, six give 0.1 to 0.6, which is why data(5) is
  // expected to be 0.6 after the shorter fill.
  Eigen::VectorXd q = Eigen::VectorXd::LinSpaced(joints, 0.1, 0.1 * joints);
  s.jntPos = q;
  s.jntVel = 2 * q;
  s.jntAcc = 3 * q;
  s.jntTorque = 4 * q;
  s.jntExtTorque = 5 * q;
  s.jntCurrent = 6 * q;
  s.jntTemperature = 7 * q;
  s.mcuTemperature = 8 * q;
  s.cmdJntPos = s.cmdJntVel = s.cmdJntAcc = s.cmdJntTorque = s.cmdJntLed = -q;
  s.tcpWrench << 1, 2, 3, 4, 5, 6;
  s.maniTrans << 0.1, 0.2, 0.3;
  s.tcpPose.m_pos = Eigen::Vector3d(0.4, 0.5, 0.6);
  s.tcpPose.setRotVec(Eigen::Vector4d(0, 0, 0, 1));
  s.camRgbPose.resize(2);
  // Only the second camera pose is moved, so a lost or reordered entry can be noticed.
  s.camRgbPose[1].m_pos = Eigen::Vector3d(1, 1, 1);
  s.curPtName = "MoveL";
  s.assignedPlanName = "demo";
  s.assignedPlanVelocityScale = 0.5;
  s.safetyBoardState = 3;
  // Bit 31 is set, so the value does not fit a signed 32-bit integer.
  s.systemFault = 0x80000001u;
  s.mbarIsEnabled = true;
  s.cmdUseSpecifiedFrame = true;
  s.collided = true;
  s.ts = 12.5;
  return s;
}

}  // namespace

TEST(RobotStatePub, EveryFieldPresentAndListsSizedToData) {
  CommRobotStatePub pub(ipcName("fill"));
  QzvRobotState empty;
  pub.fillMessage(empty);
  // A reference to the publisher's own message: after each later fill it shows the new contents
  // without being fetched again.
  auto const& m = pub.message();
  ASSERT_TRUE(m.has_joint_data() && m.has_cart_data() && m.has_cmd_info() && m.has_system_info());
  EXPECT_TRUE(m.joint_data().has_jnt_pos());
  // A record without joints still sends the list, present but empty. The difference matters to a
  // receiver, which keeps its old values when a list is absent.
  EXPECT_EQ(m.joint_data().jnt_pos().data_size(), 0);
  EXPECT_EQ(m.gpio_in_size(), 16);
  EXPECT_EQ(m.cart_data().tcp_wrench().data_size(), 6);
  EXPECT_EQ(m.cart_data().mani_trans().data_size(), 3);
  EXPECT_TRUE(m.has_ts() && m.has_collided() && m.mbar_info().has_mode());
  EXPECT_EQ(m.safety_board_info().state(), -1);

  // A shorter joint vector after a longer one leaves no stale tail.
  pub.fillMessage(sampleState(7));
  EXPECT_EQ(m.joint_data().jnt_pos().data_size(), 7);
  EXPECT_EQ(m.gpio_state_size(), 2);
  EXPECT_EQ(m.cam_rgb_pose_size(), 2);
  QzvRobotState six = sampleState(6);
  // Emptying the record's lists has to empty the message's as well, whereas the gpio values stay
  // at 16.
  six.gpioStates.clear();
  six.camRgbPose.clear();
  pub.fillMessage(six);
  EXPECT_EQ(m.joint_data().jnt_pos().data_size(), 6);
  EXPECT_EQ(m.cmd_info().cmd_jnt_led().data_size(), 6);
  EXPECT_DOUBLE_EQ(m.joint_data().jnt_pos().data(5), 0.6);
  EXPECT_EQ(m.gpio_state_size(), 0);
  EXPECT_EQ(m.cam_rgb_pose_size(), 0);
  EXPECT_EQ(m.gpio_in_size(), 16);
}

TEST(RobotStatePub, SteadyStateFillDoesNotAllocate) {
  CommRobotStatePub pub(ipcName("alloc"));
  QzvRobotState s = sampleState(7);
  // The first fills let the message's lists and strings grow to their full size. The counted loop
  // then changes values but no lengths, so the storage already there is enough.
  pub.fillMessage(s);
  pub.fillMessage(s);
  {
    test::AllocCounter c;
    for (int i = 0; i < 10; ++i) {
      s.ts += 0.01;
      s.jntPos(0) += 0.001;
      pub.fillMessage(s);
    }
    EXPECT_EQ(c.count(), 0u);
  }
}

TEST(RobotStateSub, RecordFromPartialMessages) {
  CommRobotStatePub pub(ipcName("partial"));
  pub.fillMessage(sampleState(7));
  proto::ProtoRobotState msg = pub.message();
  msg.mutable_cart_data()->clear_tcp_wrench();
  msg.mutable_cart_data()->mutable_tcp_vel()->add_data(99);  // seven values: only six are taken
  CommRobotStateSub sub(ipcName("partial_sub"));
  // Casting const away puts a message where fillRecord reads it, with no socket opened. Writing
  // through it is legal because sub itself is not const.
  auto& owned = const_cast<proto::ProtoRobotState&>(sub.message());
  owned = msg;
  QzvRobotState r;
  // The sample wrench is 1 to 6, so nines that remain prove that nothing was written here.
  r.tcpWrench << 9, 9, 9, 9, 9, 9;
  ASSERT_EQ(sub.fillRecord(&r), QZV_OK);
  EXPECT_TRUE(r.tcpWrench.isApprox(Vector6d::Constant(9)));  // absent list: kept
  EXPECT_EQ(r.tcpVel.size(), 6);
  EXPECT_EQ(r.jntPos.size(), 7);
  EXPECT_EQ(r.gpioIn[15], 15);
  EXPECT_EQ(r.gpioStates.size(), 2u);
  EXPECT_EQ(r.curPtName, "MoveL");
  EXPECT_EQ(r.systemFault, 0x80000001u);
  EXPECT_TRUE(r.tcpPose.m_pos.isApprox(Eigen::Vector3d(0.4, 0.5, 0.6)));

  // Without the sub-messages: schema defaults and identity poses.
  owned.Clear();
  // These fields are moved off their defaults first, so the checks below prove that a missing
  // sub-message resets them. An absent list, by contrast, kept its old values above.
  r.flangePose.m_pos = Eigen::Vector3d(1, 2, 3);
  r.assignedPlanVelocityScale = 0.3;
  r.curSystemState = 4;
  r.safetyBoardState = 2;
  r.safetyBoardMode = 2;
  ASSERT_EQ(sub.fillRecord(&r), QZV_OK);
  EXPECT_TRUE(r.flangePose.m_pos.isZero());
  EXPECT_EQ(r.assignedPlanVelocityScale, 1.0);
  EXPECT_EQ(r.curSystemState, 0);
  EXPECT_EQ(r.safetyBoardState, -1);
  EXPECT_EQ(r.safetyBoardMode, -1);
  EXPECT_EQ(r.mbarMode, -1);
  EXPECT_TRUE(r.camRgbPose.empty());
  // A null record is refused with a fault by both calls.
  EXPECT_EQ(sub.subscribe(nullptr), QZV_FAULT);
  EXPECT_EQ(sub.fillRecord(nullptr), QZV_FAULT);
}

// A received state with a pose whose quaternion is no rotation, in any of its
// pose fields, is refused and the record keeps every value it had; a nearly
// unit quaternion is taken normalised.
TEST(RobotStateSub, PoseQuaternionsAreCheckedBeforeTheRecordChanges) {
  CommRobotStatePub pub(ipcName("quat"));
  pub.fillMessage(sampleState(7));
  // A copy, kept as the valid baseline that each case below starts from.
  const proto::ProtoRobotState good = pub.message();
  using Msg = proto::ProtoRobotState;
  // Pairs the field name the log must mention with a function that returns the pose to spoil.
  // Lambdas without captures convert to plain function pointers, which lets them share one table
  // type. The camera entry takes index 1, which exists because the sample has two poses.
  const std::vector<std::pair<const char*, proto::Pose* (*)(Msg&)>> fields = {
      {"flange_pose", [](Msg& m) { return m.mutable_cart_data()->mutable_flange_pose(); }},
      {"tcp_pose", [](Msg& m) { return m.mutable_cart_data()->mutable_tcp_pose(); }},
      {"target_pose", [](Msg& m) { return m.mutable_cart_data()->mutable_target_pose(); }},
      {"end_link_pose", [](Msg& m) { return m.mutable_cart_data()->mutable_end_link_pose(); }},
      {"cmd_tcp_pose", [](Msg& m) { return m.mutable_cmd_info()->mutable_cmd_tcp_pose(); }},
      {"cmd_force_control_frame", [](Msg& m) { return m.mutable_cmd_info()->mutable_cmd_force_control_frame(); }},
      {"cam_rgb_pose", [](Msg& m) { return m.mutable_cam_rgb_pose(1); }},
  };
  CommRobotStateSub sub(ipcName("quat_sub"));
  auto& owned = const_cast<proto::ProtoRobotState&>(sub.message());
  auto setQuat = [](proto::Pose* p, const test::QuatCase& c) {
    p->mutable_quat()->set_w(c.w);
    p->mutable_quat()->set_x(c.x);
    p->mutable_quat()->set_y(c.y);
    p->mutable_quat()->set_z(c.z);
  };
  for (const auto& [field, poseOf] : fields) {
    for (const test::QuatCase& c : test::k_hostileQuaternions) {
      // Restoring the whole message undoes the previous case, so exactly one pose is bad and the
      // name in the log can only come from that one.
      owned = good;
      setQuat(poseOf(owned), c);
      // This name is valid in itself, so it would reach the record if fields were copied before
      // all the poses had been checked.
      owned.mutable_system_info()->set_cur_pt_name("Refused");
      QzvRobotState r;
      r.curPtName = "Before";
      r.tcpPose.m_pos = Eigen::Vector3d(7, 8, 9);
      // One entry against the message's two: a resize made before the refusal would show.
      r.camRgbPose.resize(1);
      test::clearLog();
      EXPECT_EQ(sub.fillRecord(&r), QZV_FAULT) << field << ": " << c.name;
      EXPECT_TRUE(test::logContains(std::string("the ") + field)) << field << ": " << c.name;
      EXPECT_EQ(r.curPtName, "Before") << field << ": " << c.name;
      EXPECT_EQ(r.tcpPose.m_pos, Eigen::Vector3d(7, 8, 9)) << field << ": " << c.name;
      EXPECT_TRUE(r.tcpPose.m_rot.isIdentity()) << field << ": " << c.name;
      EXPECT_EQ(r.camRgbPose.size(), 1u) << field << ": " << c.name;
      EXPECT_EQ(r.jntPos.size(), 0) << field << ": " << c.name;
    }
  }
  for (const test::QuatCase& c : test::k_acceptedQuaternions) {
    owned = good;
    // Covers one single pose and one inside the repeated list.
    setQuat(owned.mutable_cart_data()->mutable_tcp_pose(), c);
    setQuat(owned.mutable_cam_rgb_pose(1), c);
    QzvRobotState r;
    ASSERT_EQ(sub.fillRecord(&r), QZV_OK) << c.name;
    EXPECT_TRUE(test::storedRotationOf(r.tcpPose.m_rot, c));
    ASSERT_EQ(r.camRgbPose.size(), 2u);
    EXPECT_TRUE(test::storedRotationOf(r.camRgbPose[1].m_rot, c));
    EXPECT_EQ(r.curPtName, "MoveL");
  }
}

TEST(RobotStateChannel, SubscriberReceivesOnConfiguredEndpoint) {
  // The channel binds where the comm configuration says: RobotStatus over TCP on 127.0.0.1.
  int port = test::freeLoopbackPort();
  const test::TempDir cfgDir("statecfg");
  std::string dir = cfgDir.str();
  {
    // The enclosing braces close the file, and so flush it, before cfg.init reads the folder.
    std::ofstream f(dir + "commCfg.prototxt");
    f << "pc { name: \"RobotPC\" type: \"static\" ip: \"127.0.0.1\"\n";
    for (int id = 1; id <= 30; ++id) {
      // Node 2 is the one looked up below as RobotStatus, so it alone gets the TCP port. The
      // others get unique IPC names.
      std::string port_ = id == 2 ? std::to_string(port) : "qzvtest_" + std::to_string(id) + "_" + test::uniqueSuffix();
      f << " node { name: \"" << QzvCommIdName[static_cast<std::size_t>(id)] << "\" type: \""
        << (id == 2 ? "TCP" : "IPC") << "\" port: \"" << port_ << "\" }\n";
    }
    f << "}\npc { name: \"UIPC\" type: \"static\" ip: \"127.0.0.1\" }\npc { name: \"AIPC\" type: \"static\" ip: \"127.0.0.1\" }\n";
  }
  QzvCommData cfg;
  ASSERT_EQ(cfg.init(dir), QZV_OK);
  std::string ep = cfg.getPath(QzvCommId::RobotStatus);
  ASSERT_EQ(ep, "tcp://127.0.0.1:" + std::to_string(port));

  CommRobotStatePub pub(ep);
  ASSERT_EQ(pub.init(), QZV_OK);
  CommRobotStateSub sub(ep);
  ASSERT_EQ(sub.initSubscriber(100), QZV_OK);
  QzvRobotState sent = sampleState(7);
  QzvRobotState got;
  bool received = false;
  // The subscriber may connect only after the first messages have gone, so the state is published
  // again on each try. With a 100 ms time-out, 200 tries wait about 20 s at most.
  for (int i = 0; i < 200 && !received; ++i) {
    ASSERT_EQ(pub.publish(sent), QZV_OK);
    received = sub.subscribe(&got) == QZV_OK;
  }
  ASSERT_TRUE(received);
  EXPECT_TRUE(got.jntPos.isApprox(sent.jntPos));
  EXPECT_TRUE(got.cmdJntLed.isApprox(sent.cmdJntLed));
  EXPECT_EQ(got.gpioOut, sent.gpioOut);
  EXPECT_EQ(got.assignedPlanName, "demo");
  EXPECT_EQ(got.assignedPlanVelocityScale, 0.5);
  EXPECT_TRUE(got.mbarIsEnabled);
  EXPECT_TRUE(got.cmdUseSpecifiedFrame);
  EXPECT_TRUE(got.collided);
  EXPECT_EQ(got.ts, 12.5);
  ASSERT_EQ(got.camRgbPose.size(), 2u);
  EXPECT_TRUE(got.camRgbPose[1].m_pos.isApprox(Eigen::Vector3d(1, 1, 1)));
  // The rotation travels as a quaternion and is rebuilt as a matrix, so rounding is allowed for.
  // Plain doubles such as 0.5 and 12.5 are compared exactly.
  EXPECT_TRUE(got.tcpPose.m_rot.isApprox(sent.tcpPose.m_rot, 1e-12));
}

TEST(LogChannelDeathTest, LogLinesReachSubscriber) {
  // The process logger is started in a child process so that the other tests
  // keep their log capture.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the threadsafe style the child runs this test again from the top and works out its own
  // endpoint. That does no harm, as both ends of the channel live in the child.
  std::string ep = ipcName("log");
  // The child's exit code tells the stages apart: 2 when the subscriber fails to open, 3 when the
  // logger does, 1 when no line arrives, 0 when one was seen. Only 0 together with the expected
  // text on stderr passes.
  EXPECT_EXIT(
      {
        QzvNanomsg sub(ep);
        if (sub.initSubscriber(200) != QZV_OK) std::exit(2);
        if (!_QzvLogInit("", ep, 1 << 20, 1)) std::exit(3);
        bool seen = false;
        for (int i = 0; i < 50 && !seen; ++i) {
          // Lines logged before the subscriber has connected can be lost, so each try logs a new
          // one. At 200 ms a try, 50 tries wait about 10 s at most.
          _QZV_INFO("log channel line {}", i);
          char buf[512];
          unsigned n = sizeof(buf);
          bool to = false;
          int got = 0;
          if (sub.recvWrapper(buf, n, 0, &got, &to) == QZV_OK) {
            // The string is built from the received length, since nothing here relies on the
            // message ending in a NUL byte.
            seen = std::string(buf, static_cast<std::size_t>(got)).find("log channel line") != std::string::npos;
          }
        }
        std::fputs(seen ? "log channel line received\n" : "no log channel line received\n", stderr);
        std::exit(seen ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "log channel line received");
}
