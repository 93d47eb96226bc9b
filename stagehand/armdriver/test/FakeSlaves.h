/*
 * Lets tests drive the arm code without hardware: they set public fields, run a cycle, then look
 * at what was written or counted. Values to be reported go into a fake's read message and reach
 * the driver through the copy methods, while the last output ends up in written. Commands take a
 * similar path through a one-place mailbox, and time comes from one shared counter that moves only
 * when a test changes it.
 */
#pragma once
// Substitute slaves behind the slave interfaces: tunable joint parameters,
// scripted SDO answers, and counters of what the core asked of them.
#include <atomic>
#include <cstdint>
#include <vector>

#include "arm_driver.h"
#include "slave_interfaces.h"

namespace zarnik::arm_driver::test {

// helmsman's side of the command link without DDS: Send stands for a command
// arriving; the cycle takes it in its next Run. Sending copies (call it outside
// allocation counts); taking swaps, as the cycle must not allocate.
class FakeCommandSource : public ArmCommandSource {
public:
  // Overwrites a command not yet taken, so of two Sends before one Run the cycle sees the second.
  void Send(const ArmCommand& command) {
    pending_.CopyFrom(command);
    fresh_ = true;
  }
  // Hands a command over once: a second call without a new Send returns false and leaves the
  // target untouched, which is how a silent controller is played.
  bool TakeNewest(ArmCommand& into) override {
    if (!fresh_) return false;
    // After the swap pending_ holds the caller's former command. That leftover is not handed out,
    // because fresh_ is cleared and the next Send replaces the whole content.
    into.Swap(&pending_);
    fresh_ = false;
    return true;
  }

private:
  ArmCommand pending_;
  bool fresh_ = false;
};

// Stands in for one joint drive. The getters return the public fields below, so a test can change
// a limit or gain before the code reads it; those returning a literal 0.0f cannot be tuned.
class FakeJoint : public JointSlave {
public:
  // Like the real slave, only the cyclic fields are written.
  void CopyPDOFromEthercatToProtobuf(pdo::JointEthercatRead& r) override {
    r.set_status_word(read.status_word());
    r.set_fault_code(read.fault_code());
    r.set_torque(read.torque());
    r.set_motor_current(read.motor_current());
    r.set_link_position(read.link_position());
    r.set_link_velocity(read.link_velocity());
    r.set_motor_position(read.motor_position());
    r.set_motor_velocity(read.motor_velocity());
    r.set_estimated_friction(read.estimated_friction());
  }
  // Keeps a copy of the latest entry alone; a test interested in an earlier cycle has to look
  // before the next one.
  void CopyPDOFromProtobufToEthercat(const pdo::JointEthercatWrite& w) override { written = w; }
  std::string ReadFirmwareVersion() const override { return "1.0.q"; }
  float GearRatio() override { return gear; }
  float MotorKt() override { return kt; }
  float MotorInertia() override { return 0.0f; }
  float JointStiffness() override { return stiffness; }
  float MaxMotorTemperature() override { return max_motor_temp; }
  float MaxContinuousCurrent() override { return max_current; }
  float LinkPositionMin() override { return position_min; }
  float LinkPositionMax() override { return position_max; }
  float LinkVelocityLimit() override { return velocity_limit; }
  float MeasuredTorqueLimit() override { return torque_limit; }
  float FrictionViscousCoefficient() override { return 0.0f; }
  float PositionKp() override { return kp; }
  float PositionKi() override { return ki; }
  float PositionKd() override { return kd; }
  float PositionKt() override { return 0.0f; }
  float PositionKs() override { return ks; }
  float IntegralClamp() override { return clamp; }
  float TorqueKt() override { return torque_kt; }
  float TorqueKs() override { return torque_ks; }
  float FrictionObserverLimit() override { return 0.0f; }
  float DecelerationDamping() override { return decel_damping; }
  float DecelerationTransitionTime() override { return decel_time; }
  std::uint16_t ReadJcbProcessorFaultCode() override { return jcb; }
  std::uint16_t ReadJsbProcessorFaultCode() override { return jsb; }
  std::uint8_t ReadMotorTemperature() override { return motor_temp; }
  std::uint8_t ReadMcuTemperature() override { return mcu_temp; }
  // A request is merely counted and does not make data available; the test sets calib_ready itself
  // to play the answer.
  void RequestTorqueSensorCalibData() override { ++calib_requests; }
  bool TorqueSensorCalibData(std::uint16_t& a, std::uint16_t& b) override {
    // While the data is not ready, a and b keep the caller's values.
    if (!calib_ready) return false;
    a = calib_a;
    b = calib_b;
    return true;
  }
  // The raw position comes from the same field as the cyclic one, so the two agree unless a test
  // changes the field between the reads.
  float LinkPositionRaw() override { return read.link_position(); }

  // What the drive reports next: a change here becomes visible at the next copy into the state
  // message.
  pdo::JointEthercatRead read;
  pdo::JointEthercatWrite written;
  float gear = 100.0f, kt = 0.1f, stiffness = 1000.0f, max_motor_temp = 100.0f, max_current = 5.0f;
  float kp = 50.0f, ki = 0.5f, kd = 2.0f, ks = 0.3f, clamp = 1.0f, torque_kt = 0.8f, torque_ks = 0.2f;
  float decel_damping = 4.0f, decel_time = 0.2f;
  float position_min = -3.0f, position_max = 3.0f, velocity_limit = 2.5f, torque_limit = 180.0f;
  std::uint16_t jcb = 0, jsb = 0;
  std::uint8_t motor_temp = 30, mcu_temp = 40;
  int calib_requests = 0;
  bool calib_ready = false;
  std::uint16_t calib_a = 0, calib_b = 0;
};

// Stands in for the safety board: its reported state is whatever the test puts into read, and its
// reactions are counted rather than simulated.
class FakeSafetyBoard : public SafetyBoardSlave {
public:
  void CopyPDOFromEthercatToProtobuf(pdo::SafetyBoardEthercatRead& r) override {
    const auto mismatch = r.safety_input_mismatch();  // acyclic, kept as the real slave does
    r = read;
    // Copying read replaces the whole message, so the saved value has to be put back afterwards.
    // If r held 3 and read holds 0, r still holds 3 at the end.
    r.set_safety_input_mismatch(mismatch);
  }
  void CopyPDOFromProtobufToEthercat(const pdo::SafetyBoardEthercatWrite& w) override { written = w; }
  void UpdateMonitoredStates(const pdo::ArmState*, const pdo::ArmCommand* c, const std::vector<JointSlave*>&) override {
    ++updates;
    // A call without a command still counts as an update but keeps the tool mass seen last. The
    // arm state and the joints are ignored.
    if (c != nullptr) last_tool_mass = c->tool().mass();
  }
  // Counts the call and leaves read unchanged, so a test that wants the board to enter a stop sets
  // that state itself.
  void TriggerFault() override { ++faults; }
  std::uint32_t ReadProcessorFaultCode() override { return bcb; }
  std::uint8_t ReadSafetyInputMismatch() override { return mismatch; }

  pdo::SafetyBoardEthercatRead read;
  pdo::SafetyBoardEthercatWrite written;
  int updates = 0, faults = 0;
  float last_tool_mass = 0.0f;
  std::uint32_t bcb = 0;
  std::uint8_t mismatch = 0;
};

// A clock the test moves by hand, in microseconds.
inline std::int64_t& FakeNow() {
  // The static inside an inline function is one variable for the whole program, so time carries on
  // from test to test within a process. It starts at 1000 s, clear of the zero that
  // CheckJointStartupTimeout takes as not started.
  static std::int64_t now = 1'000'000'000;
  return now;
}
// A plain function returning the value, so that its address can be given to SetClock.
inline std::int64_t FakeClock() { return FakeNow(); }
// Milliseconds become microseconds: AdvanceMs(5) adds 5000. A negative argument would move the
// clock back.
inline void AdvanceMs(std::int64_t ms) { FakeNow() += ms * 1000; }

}  // namespace zarnik::arm_driver::test
