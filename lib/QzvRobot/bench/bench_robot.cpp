// Per-cycle cost of the robot interface: stepReadState + stepWriteCommand of the
// simulated robot and of both arm links (each publishing to an arm-driver peer
// inside a private network namespace), with the heap allocations per cycle.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "CtrlTestArm.h"
#include "ArmMsgCopy.h"
#include "QzvAllocCounter.h"
#include "QzvBenchRun.h"
#include "QzvNetnsEnter.h"
#include "QzvPosixThread.h"
#include "RirIveZev.h"
#include "ZarnikBotMiddleware1.h"
#include "ZarnikBotMiddleware2.h"

namespace {

using namespace qzv;
namespace pb = zarnik::arm_driver::msg;
namespace idl = zarnik_arm_msgs::msg;

// Set once at the start of main, before any benchmark runs; while it is false both arm link
// benchmarks skip themselves and quote g_netnsWhy as the reason.
bool g_netns = false;
std::string g_netnsWhy;

QzvRobotData benchArm(QzvRobotType type) {
  QzvRobotData d = ctrltest::arm("rbdl", type);
  d.motion_bar.type = 0;
  d.manual_tcp_speed_limit = d.auto_tcp_speed_limit = 10.0;
  d.manual_tcp_angular_speed_limit = d.auto_tcp_angular_speed_limit = 20.0;
  d.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 10.0);
  d.auto_joint_speed_limits = Eigen::VectorXd::Constant(7, 10.0);
  d.serial_num = "B-" + test::uniqueSuffix();
  for (auto& jp : d.system_robot_cfg.m_jointParams) jp.springConstant = 20000.0f;
  return d;
}

// The input and output records of one control cycle, built once per benchmark and reused, so a
// cycle starts from what the previous one left. The sizes are fixed at 7 joints to match benchArm.
struct Records {
  QzvIOData io;
  QzvObvStateData obv;
  explicit Records(const QzvRobotData& d) {
    (void)io.init(7, d.tools, d.gpios);
    (void)obv.init(0, 7);
    // Run is requested from the first cycle on, because the link benchmarks climb to Running
    // during their bring-up cycles and nothing sets the command later.
    io.actuator.hw_cmd = QzvRobotHWCmd::Run;
    io.actuator.ctrl_modes.assign(7, QzvCtrlModeCmd::CMD_CTRL_CLOSE_LOOP_TORQUE);
  }
  // The && stops at a failed read: no command is written in that cycle, and false is returned.
  bool cycle(RobotInterface& r) {
    return r.stepReadState(io.actuator, io.tool_cmds, io.gpio_cmds, obv, SystemState::WORKING_AUTO_EXECUTE,
                           &io.user_input, &io.sensor, &io.tool_states, &io.gpio_states, &io.external_out,
                           &io.external_in) == QZV_OK &&
           r.stepWriteCommand(io.actuator, obv, &io.sensor) == QZV_OK;
  }
};

// Runs the measured loop; reports allocations per cycle on this thread.
void measure(benchmark::State& state, const std::function<bool()>& cycle) {
  // Twenty unmeasured cycles let storage that grows on first use reach its size, so that the count
  // below shows the steady state. Their results are ignored; a failure that persists ends the
  // timed loop.
  for (int k = 0; k < 20; ++k) cycle();
  std::size_t allocs = 0;
  std::int64_t n = 0;
  {
    // Starts counting after the warm-up; the count has to be read before this scope closes.
    test::AllocCounter count;
    for (auto _ : state) {
      if (!cycle()) {
        state.SkipWithError("cycle failed");
        // A range-based benchmark loop must be left explicitly after SkipWithError.
        break;
      }
      // Reached by completed cycles alone, since a failed one breaks out first.
      ++n;
    }
    allocs = count.count();
  }
  // 30 allocations over 10 cycles give 3.0; with no completed cycle the result is 0.0 instead of a
  // division by zero.
  state.counters["allocs_per_cycle"] = n > 0 ? static_cast<double>(allocs) / static_cast<double>(n) : 0.0;
}

void BM_SimulatedRobotReadWrite(benchmark::State& state) {
  QzvRobotData d = benchArm(QzvRobotType::RirIveZev);
  RirIveZev robot;
  if (robot.init(d) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  Records rec(d);
  // A joint-space PD with the model's gravity torque holds the arm.
  measure(state, [&] {
    auto& a = rec.io.actuator;
    const auto& s = rec.io.sensor;
    // The goal is zero position and velocity: a joint resting at 0.01 gets its gravity torque
    // minus 4. The sensor values come from the previous cycle, as the command is computed before
    // rec.cycle reads the new state.
    for (int i = 0; i < 7; ++i)
      a.joint_torque_cmd[i] = robot.m_engine->m_gravityTorque[i] - 400.0 * s.joint_positions[i] - 40.0 * s.joint_velocities[i];
    return rec.cycle(robot);
  });
}
BENCHMARK(BM_SimulatedRobotReadWrite);

void BM_ArmLinkProtobufReadWrite(benchmark::State& state) {
  if (!g_netns) {
    state.SkipWithError(("no private network namespace: " + g_netnsWhy).c_str());
    return;
  }
  QzvRobotData d = benchArm(QzvRobotType::Zarnik);
  const std::string dir = test::makeTempDir("bench_link1");
  auto link = std::make_unique<ZarnikBotMiddleware1>();
  // Set before init, so that the marker folder lies in the temporary directory removed at the end.
  link->setPowerOnMarkerFolder(dir + "/");
  if (link->init(d) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  zarnik::middleware::FastRTPSSubscriber peer;
  pb::ArmCommand received;
  peer.Open(link->m_comm.commandTopic(), &received, CommNodeMiddleware1::k_armCommandMaxBytes);
  Records rec(d);
  // Hands the state straight to the comm node, so the peer only has to receive commands.
  auto feed = [&](std::uint64_t servo) {
    pb::ArmState s;
    s.set_servo_cycle(servo);
    s.mutable_safety_board()->set_system_state(pb::SafetyBoardEthercatRead::STATE_NORMAL);
    for (int i = 0; i < 7; ++i) s.add_joint()->set_status_word(pb::JointEthercatRead::STATUS_NORMAL_OPERATION);
    link->m_comm.storeArmState(s);
  };
  // The same steps as bringUpLink with first = 100: Connected after 1101, Initialized after 1102,
  // then Running after 1103, once a command has been written in between.
  for (std::uint64_t servo : {100u, 1101u, 1102u, 1103u}) {
    feed(servo);
    rec.cycle(*link);
  }
  // No new state is fed here: each cycle works on the one with servo cycle 1103, so the arrival of
  // states is not part of the cost.
  measure(state, [&] { return rec.cycle(*link); });
  // Cycles of a link that is not Running would not represent normal operation, so such a result is
  // reported as an error.
  if (rec.io.sensor.hw_status != QzvRobotHWStatus::Running) state.SkipWithError("the link did not run");
  // The link must end before its directory is deleted.
  link.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ArmLinkProtobufReadWrite);

void BM_ArmLinkIdlReadWrite(benchmark::State& state) {
  if (!g_netns) {
    state.SkipWithError(("no private network namespace: " + g_netnsWhy).c_str());
    return;
  }
  QzvRobotData d = benchArm(QzvRobotType::Zarnik);
  const std::string dir = test::makeTempDir("bench_link2");
  d.robot_urdf = dir + "/arm.urdf";
  {
    // The inner scope closes the stream, so the whole file is written before init gets its path.
    std::ofstream f(d.robot_urdf);
    f << "<robot>";
    for (int i = 0; i < 7; ++i)
      f << "<joint type=\"revolute\"><zarnik><mdh_to_rca_coordinate_transform><direction>-1</direction>"
           "<offset>0.1</offset></mdh_to_rca_coordinate_transform></zarnik></joint>";
    f << "</robot>";
  }
  auto link = std::make_unique<ZarnikBotMiddleware2>();
  if (link->init(d) != QZV_OK) {
    state.SkipWithError("init failed");
    return;
  }
  zarnik::middleware2::FastRTPSNode peerNode("armdriver");
  // Declared before the subscriber that is given its address, so it is destroyed after it.
  idl::ArmCommand received;
  zarnik::middleware2::FastRTPSSubscriber<idl::ArmCommandPubSubType> peer(peerNode, link->m_comm.commandTopic(),
                                                                          [] {}, &received);
  Records rec(d);
  // The same bring-up sequence as for the first link, with the field values that idlState in the
  // link tests uses.
  for (std::uint64_t servo : {100u, 1101u, 1102u, 1103u}) {
    idl::ArmState s;
    s.arm_driver().major_version(3);
    s.servo_cycle(servo);
    s.safety_board().system_state(12);
    for (auto& j : s.joint()) j.status_word(5);
    link->m_comm.storeArmState(s);
    rec.cycle(*link);
  }
  measure(state, [&] { return rec.cycle(*link); });
  if (rec.io.sensor.hw_status != QzvRobotHWStatus::Running) state.SkipWithError("the link did not run");
  link.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ArmLinkIdlReadWrite);

// The arm-state and arm-command copies of the first link (one each per cycle
// on the control thread) with storage reuse.
void BM_ArmMsgCopyStateAndCommand(benchmark::State& state) {
  pb::ArmState s;
  s.set_servo_cycle(5);
  s.mutable_safety_board()->set_system_state(pb::SafetyBoardEthercatRead::STATE_NORMAL);
  for (int i = 0; i < 7; ++i) {
    auto* j = s.add_joint();
    j->set_status_word(pb::JointEthercatRead::STATUS_NORMAL_OPERATION);
    j->set_link_position(0.1f * static_cast<float>(i));
  }
  pb::ArmCommand c;
  for (int i = 0; i < 7; ++i) c.add_joint()->mutable_close_loop_torque_control()->set_torque_desired(1.0f);
  // The destinations live outside the measured lambda, so the warm-up copies give them their shape
  // and the timed ones reuse it.
  pb::ArmState s2;
  pb::ArmCommand c2;
  measure(state, [&] {
    copyArmMsg(s, &s2);
    copyArmMsg(c, &c2);
    return true;
  });
}
BENCHMARK(BM_ArmMsgCopyStateAndCommand);

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists: DDS participants stay inside a loopback-only namespace.
  g_netns = qzv::test::EnterPrivateNetns(&g_netnsWhy);
  // Keeps a link's init from raising the calling thread to real-time priority, so this comes
  // before any benchmark creates a link.
  qzv::PosixThread::setRealtimeEnabled(false);
  eprosima::fastrtps::LibrarySettingsAttributes lib;
  // Link and peer share this process; with intraprocess delivery on, samples could bypass the
  // transport that two separate programs would use. The setting has to be applied before the first
  // participant exists.
  lib.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
  eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(lib);
  _QzvLogInit("", "", 10485760, 1);
  _QzvLogSetLevel(QZVLOG_CONSOLE, QZVLOG_WARN);
  return qzv::bench::runBenchmarks(argc, argv);
}
