#pragma once
// Shared bits of the robot interface tests: the seven-joint test arm of the
// controller tests with the robot interface's settings, the per-cycle records
// of one control cycle, and a minimal robot interface for the contract tests.
#include <chrono>
#include <functional>
#include <thread>

#include "CtrlTestArm.h"
#include "QzvIOData.h"
#include "QzvObvData.h"
#include "RobotInterface.h"
#include "StartupLogCapture.h"

namespace qzv::robottest {

// The test arm with nothing attached and generous safety limits.
inline QzvRobotData armData(QzvRobotType type = QzvRobotType::RirIveZev, const std::string& engine = "rbdl") {
  QzvRobotData d = ctrltest::arm(engine, type);
  d.motion_bar.type = 0;
  d.manual_tcp_speed_limit = d.auto_tcp_speed_limit = 10.0;
  d.manual_tcp_angular_speed_limit = d.auto_tcp_angular_speed_limit = 20.0;
  d.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 10.0);
  d.auto_joint_speed_limits = Eigen::VectorXd::Constant(7, 10.0);
  d.serial_num = "T-1";
  return d;
}

// The records one control cycle hands to the robot interface.
struct CycleRecords {
  QzvIOData io;
  QzvObvStateData obv;
  SystemState state = SystemState::STOPPED_AUTO;

  explicit CycleRecords(const QzvRobotData& d) {
    EXPECT_EQ(io.init(static_cast<std::uint32_t>(d.dof), d.tools, d.gpios), QZV_OK);
    EXPECT_EQ(obv.init(0, static_cast<std::uint32_t>(d.dof)), QZV_OK);
  }
  QzvSt read(RobotInterface& r) {
    return r.stepReadState(io.actuator, io.tool_cmds, io.gpio_cmds, obv, state, &io.user_input, &io.sensor,
                           &io.tool_states, &io.gpio_states, &io.external_out, &io.external_in);
  }
  QzvSt write(RobotInterface& r) { return r.stepWriteCommand(io.actuator, obv, &io.sensor); }
};

// A robot interface whose steps do nothing: the contract's shared parts alone.
class BareRobot : public RobotInterface {
public:
  BareRobot() { m_robotType = QzvRobotType::RirIveZev; }
  bool consumeEStopPulse() { return consumePulse(m_eStopPulse); }
  QzvSt stepReadState(const QzvActuatorData&, const QzvMultiDeviceParamSet&, const ParamSet&, const QzvObvStateData&,
                      const SystemState&, QzvUserInputData*, QzvSensorData*, QzvMultiDeviceParamSet*, ParamSet*,
                      QzvExternalOut*, QzvExternalIn*) override {
    ++m_cycle;
    return QZV_OK;
  }
  QzvSt stepWriteCommand(const QzvActuatorData&, const QzvObvStateData&, QzvSensorData*) override { return QZV_OK; }
};

// A motion bar that reports what the test sets.
class FakeMotionBar : public QzvMotionBarBase {
public:
  QzvSt initGPIO(DigitalImage*, DigitalImage*) override { return QZV_OK; }
  QzvSt start() override { return QZV_OK; }
  QzvSt step(const QzvSensorData&, const SystemState&, QzvMotionBarData* data) override {
    *data = report;
    return result;
  }
  QzvMotionBarData report;
  QzvSt result = QZV_OK;
};

// Polls cond every millisecond until it holds or the limit passes.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qzv::robottest
