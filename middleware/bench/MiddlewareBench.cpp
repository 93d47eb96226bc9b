// Encoding and parsing of full seven-joint arm messages through the payload type,
// publish-to-callback latency between two participants of this process, and the
// round trip to a second process that answers every arm command with an arm
// state (the arm link between the two programs), each over the shared-memory
// transport (/shm:1) and over loopback UDP alone (/shm:0). Everything runs in a
// private network namespace with a private /dev/shm, made before main, so
// nothing leaves the machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fastrtps/attributes/LibrarySettingsAttributes.h>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "QzvAllocCounter.h"
#include "QzvBenchRun.h"
#include "QzvNetnsEnter.h"
#include "zarnik/arm_driver/msg/arm/arm_command.pb.h"
#include "zarnik/arm_driver/msg/arm/arm_state.pb.h"
#include "zarnik/middleware/FastRTPSPublisher.h"
#include "zarnik/middleware/ArmTopics.h"
#include "zarnik/middleware/FastRTPSSubscriber.h"
#include "zarnik/middleware/Participant.h"
#include "zarnik/middleware/Scheduler.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace msg = zarnik::arm_driver::msg;
using namespace zarnik::middleware;
using eprosima::fastrtps::rtps::SerializedPayload_t;

namespace {

std::string g_netnsFailure;
// Before main: the process is still single-threaded.
const bool g_inNetns = qzv::test::EnterPrivateNetns(&g_netnsFailure);

msg::ArmState FullState() {
  msg::ArmState s;
  s.set_servo_cycle(123456789);
  s.mutable_user_board()->set_digital_in(0x5A);
  auto* sb = s.mutable_safety_board();
  sb->set_status_word(static_cast<msg::SafetyBoardEthercatRead::StatusWord>(32784));
  sb->set_system_state(msg::SafetyBoardEthercatRead::STATE_NORMAL);
  sb->set_safety_input(0x21);
  sb->set_user_input_a(3);
  auto* bb = s.mutable_braking_board();
  bb->set_status_word(1); bb->set_acc_x(0.1f); bb->set_acc_y(0.2f); bb->set_acc_z(9.8f);
  bb->set_bus_voltage(48.f); bb->set_bus_current(2.f); bb->set_resistor_temperature(35.f);
  for (int i = 0; i < 7; ++i) {
    auto* j = s.add_joint();
    j->set_status_word(msg::JointEthercatRead::STATUS_NORMAL_OPERATION);
    j->set_torque(1.5f + i); j->set_torque_dot(0.1f); j->set_motor_current(1.2f);
    j->set_link_position(0.1f * i + 0.05f); j->set_link_velocity(0.01f); j->set_motor_position(10.f * i + 1.f);
    j->set_motor_velocity(0.2f); j->set_estimated_friction(0.3f);
    j->set_spdu_header(0xABCDEF12u); j->set_crc_signature(0x12345678u + i);
    j->set_motor_temperature(40); j->set_mcu_temperature(45);
  }
  auto* ft = s.mutable_ft_sensor();
  for (int i = 0; i < 3; ++i) {
    ft->add_force(1.f + i); ft->add_torque(0.1f); ft->add_linear_acceleration(0.5f);
    ft->add_angular_acceleration(0.01f); ft->add_angular_velocity(2.f);
  }
  ft->set_ambient_temperature(25.f); ft->set_imu_temperature(30.f);
  for (int i = 0; i < 16; ++i) {
    s.mutable_wrist_board()->add_input_register_update_status(1);
    s.mutable_wrist_board()->add_holding_register_update_status(1);
    s.mutable_wrist_board()->add_input_register_value(1000 + i);
  }
  return s;
}

msg::ArmCommand FullCommand() {
  msg::ArmCommand c;
  c.set_servo_cycle(123456789);
  c.mutable_user_board()->set_led_g(1000);
  for (int i = 0; i < 7; ++i) {
    auto* j = c.add_joint();
    auto* p = j->mutable_position_control();
    p->set_position_desired(0.1f * i + 0.05f); p->set_velocity_desired(0.01f); p->set_torque_desired(2.f);
    p->set_collocated_control(true);
    j->set_brightness_desired(30000);
  }
  auto* t = c.mutable_tool();
  t->set_mass(1.2f); t->set_com_z(0.05f); t->set_tcp_z(0.1f);
  for (float v : {0.01f, 0.f, 0.f, 0.02f, 0.f, 0.03f}) t->add_inertia(v);
  c.mutable_ft_sensor()->set_cutoff_frequency(50.f);
  for (int i = 0; i < 16; ++i) c.mutable_wrist_board()->add_holding_register_value(i);
  return c;
}

template <class M>
void BM_Serialize(benchmark::State& st, M message) {
  FastRTSPSerialization type;
  SerializedPayload_t payload(1024);
  for (auto _ : st) {
    bool ok = type.serialize(&message, &payload);
    benchmark::DoNotOptimize(ok);
  }
  st.counters["bytes"] = payload.length;
  qzv::test::AllocCounter c;
  (void)type.serialize(&message, &payload);
  st.counters["allocs"] = static_cast<double>(c.count());
}

template <class M>
void BM_Parse(benchmark::State& st, M message) {
  FastRTSPSerialization type;
  SerializedPayload_t payload(1024);
  (void)type.serialize(&message, &payload);
  M out;
  for (auto _ : st) {
    bool ok = type.deserialize(&payload, &out);
    benchmark::DoNotOptimize(ok);
  }
  st.counters["bytes"] = payload.length;
  qzv::test::AllocCounter c;
  (void)type.deserialize(&payload, &out);
  st.counters["allocs"] = static_cast<double>(c.count());  // protobuf re-creates proto3 sub-messages
}

BENCHMARK_CAPTURE(BM_Serialize, ArmState7, FullState());
BENCHMARK_CAPTURE(BM_Parse, ArmState7, FullState());
BENCHMARK_CAPTURE(BM_Serialize, ArmCommand7, FullCommand());
BENCHMARK_CAPTURE(BM_Parse, ArmCommand7, FullCommand());

// One publisher and one subscribed participant, samples through UDP on loopback.
// The messages and the arrival stamp are declared first so that they outlive the
// participants, whose threads write them until the participants are gone.
struct LatencyRig {
  msg::ArmState out = FullState(), in;
  std::atomic<uint64_t> arrivedAt{0};
  std::string topic = "bench_latency_state";
  bool matched = false;
  FastRTPSPublisher pub;
  FastRTPSSubscriber sub;

  LatencyRig() {
    eprosima::fastrtps::LibrarySettingsAttributes lib;
    lib.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(lib);
    pub.Open(topic, &out, msg::ArmState::MAX_BYTES_7DOF);
    sub.Open(topic, &in, msg::ArmState::MAX_BYTES_7DOF);
    sub.Subscribe(topic, [this] { arrivedAt.store(Scheduler::Time()); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrivedAt.load() == 0 && std::chrono::steady_clock::now() < end) {
      (void)pub.Publish(topic);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    matched = arrivedAt.load() != 0;
  }
  // Publishes once and waits for the callback; nanoseconds, or 0 when lost.
  uint64_t RoundOnce() {
    arrivedAt.store(0);
    const uint64_t t0 = Scheduler::Time();
    (void)pub.Publish(topic);
    const uint64_t limit = t0 + 50000000ull;
    uint64_t at = 0;
    while ((at = arrivedAt.load()) == 0 && Scheduler::Time() < limit) {
    }
    return at ? at - t0 : 0;
  }
};

void BM_PublishToCallbackLatency(benchmark::State& st) {
  if (!g_inNetns) {
    st.SkipWithError((std::string(qzv::bench::k_skipped) + "needs a private network namespace: " + g_netnsFailure).c_str());
    return;
  }
  SetSharedMemoryTransport(st.range(0) != 0);
  // One rig per run, torn down before the program exits: a static one would be
  // destroyed after the DDS library's own statics, its threads still running.
  LatencyRig rig;
  if (!rig.matched) {
    st.SkipWithError("the subscriber never received a sample");
    return;
  }
  std::vector<uint64_t> ns;
  ns.reserve(100000);
  uint64_t lost = 0;
  for (auto _ : st) {
    const uint64_t d = rig.RoundOnce();
    if (d) ns.push_back(d);
    else ++lost;
  }
  std::sort(ns.begin(), ns.end());
  if (!ns.empty()) {
    st.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
    st.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
  }
  st.counters["lost"] = static_cast<double>(lost);
  // Allocations of one Publish on the calling thread (the library's own included).
  qzv::test::AllocCounter c;
  for (int i = 0; i < 10; ++i) (void)rig.pub.Publish(rig.topic);
  st.counters["allocs_per_publish"] = c.count() / 10.0;
}
BENCHMARK(BM_PublishToCallbackLatency)->ArgName("shm")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef QZV_ARM_PEER_PATH
// The arm link between two processes: this one publishes an arm command, the
// peer answers with an arm state carrying the command's servo cycle; the time
// from the publish to the answer's callback here.
struct PeerProcess {
  pid_t pid = -1;
  PeerProcess(const std::string& serial, bool udpOnly) {
    pid = ::fork();
    if (pid == 0) {
      const char* path = QZV_ARM_PEER_PATH;
      ::execl(path, path, serial.c_str(), udpOnly ? "udp" : "shm", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PeerProcess() {
    if (pid <= 0) return;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
  }
};

void BM_TwoProcessRoundTrip(benchmark::State& st) {
  if (!g_inNetns) {
    st.SkipWithError((std::string(qzv::bench::k_skipped) + "needs a private network namespace: " + g_netnsFailure).c_str());
    return;
  }
  const bool shm = st.range(0) != 0;
  SetSharedMemoryTransport(shm);
  const std::string serial = "BENCH" + std::to_string(::getpid()) + (shm ? "_shm" : "_udp");
  msg::ArmCommand cmd = FullCommand();
  msg::ArmState in;
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> arrivedAt{0};
  PeerProcess peer(serial, !shm);
  {
    FastRTPSPublisher pub;
    FastRTPSSubscriber sub;
    sub.SetParticipant(pub.Participant());
    const std::string stateTopic = ArmStateTopic(serial), commandTopic = ArmCommandTopic(serial);
    pub.Open(commandTopic, &cmd, msg::ArmCommand::MAX_BYTES_7DOF);
    sub.Open(stateTopic, &in, msg::ArmState::MAX_BYTES_7DOF);
    sub.Subscribe(stateTopic, [&] {
      arrivedAt.store(Scheduler::Time());
      answered.store(in.servo_cycle());  // after the stamp: who sees the cycle sees its stamp
    });
    uint64_t cycle = 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (answered.load() == 0 && std::chrono::steady_clock::now() < end) {
      cmd.set_servo_cycle(cycle++);
      (void)pub.Publish(commandTopic);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (answered.load() == 0) {
      st.SkipWithError("the peer never answered");
    } else {
      std::vector<uint64_t> ns;
      ns.reserve(100000);
      uint64_t lost = 0;
      for (auto _ : st) {
        cmd.set_servo_cycle(++cycle);
        const uint64_t t0 = Scheduler::Time();
        (void)pub.Publish(commandTopic);
        const uint64_t limit = t0 + 50000000ull;
        while (answered.load() != cycle && Scheduler::Time() < limit) {
        }
        if (answered.load() == cycle) ns.push_back(arrivedAt.load() - t0);
        else ++lost;
      }
      std::sort(ns.begin(), ns.end());
      if (!ns.empty()) {
        st.counters["p50_us"] = ns[ns.size() / 2] / 1000.0;
        st.counters["p99_us"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)] / 1000.0;
      }
      st.counters["lost"] = static_cast<double>(lost);
    }
    cmd.set_confirm_mode_switch(true);  // ends the peer
    for (int i = 0; i < 20; ++i) {
      (void)pub.Publish(commandTopic);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}
BENCHMARK(BM_TwoProcessRoundTrip)->ArgName("shm")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace
