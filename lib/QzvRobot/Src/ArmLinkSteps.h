#pragma once
// Steps of the control cycle that the two arm links (protobuf messages and
// IDL messages) take alike, whatever message types carry the values. The
// cycle's steps allocate nothing; each returns the status of what it ran
// without reporting it (the caller does).
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "LpfButterworth.h"
#include "RobotInterface.h"

namespace qzv::armlink {

// Name of a safety board state for the log, "UNLISTED(<code>)" for one not in the table.
std::string safetyStateText(int code);

// Every per-joint vector of the sensor record holds n joints (zeroed when resized).
void sizeJointVectors(QzvSensorData& sensor, Eigen::Index n);

// GPIO devices, the digital outputs (taken from the user while the system is
// stopped) and the digital image of the sensor record; `dout` gets the output
// bits for the user board. The digital inputs are read by the caller. An IO
// provider in fault (robot.m_ioFaultRaised) fails it once the image is done.
[[nodiscard]] QzvSt stepDigitalIo(RobotInterface& robot, const ParamSet& gpioCmds, QzvSensorData& sensor,
                                  const SystemState& state, const QzvObvStateData& obv, ParamSet* gpioStates,
                                  const QzvUserInputData& userInput, std::uint32_t* dout);

// Joint position from the motor position and the torque through the joint's
// spring (constant K), with the slowly tracked torque bias of joint j.
void springJointPosition(double K, Eigen::Index j, QzvSensorData& sensor, double& bias);

// The motion bar's state, or automatic mode when the arm has none.
void stepMotionBar(RobotInterface& robot, QzvSensorData& sensor, const SystemState& state, QzvUserInputData* userInput);

// Counts cycles in which no command answered the previous arm state (the
// count and the largest gap restart every 1000 servo cycles) and reports them
// in the sensor record.
void countMissedCommands(RobotInterface& robot, QzvSensorData& sensor, std::uint32_t cmdStateServoCycle);

// The flange tool's load as the arm driver takes it: mass, centre of mass and
// the current TCP, both in the flange frame (all zero without a tool). Fails
// when the current TCP index is not one of the tool's TCPs.
[[nodiscard]] QzvSt flangeToolLoad(const RobotInterface& robot, double* mass, Eigen::Vector3d* com,
                                   Eigen::Vector3d* tcp);

// Each of the first n joints of the arm driver's parameters has a positive,
// finite spring constant (the caller has checked there are n).
[[nodiscard]] QzvSt checkSpringConstants(const QzvRobotData& robotData, int n);

// A control-box LED duty cycle (0 to 1, clamped) as the 16-bit value the user
// board takes.
std::uint32_t ledDuty(double duty);

// Logs a change of the hardware status.
void logHardwareTransition(QzvRobotHWStatus from, QzvRobotHWStatus to);

// The end of a link's state read: the motion bar, the hardware status (the
// link's updateHardwareState) and the external interface, which on Ethernet
// also gets the link's error message.
template <class Link>
[[nodiscard]] QzvSt stepStatusAndInterface(Link& link, QzvRobotHWCmd cmd, const SystemState& state,
                                           QzvUserInputData* userInput, QzvSensorData* sensor, QzvExternalOut* extOut,
                                           QzvExternalIn* extIn) {
  stepMotionBar(link, *sensor, state, userInput);
  sensor->hw_status = link.updateHardwareState(cmd, sensor->hw_status);
  if (!link.m_externalInterface) return QZV_OK;
  if (const QzvSt st = link.stepExternalInterface(extOut, extIn, sensor, state); st != QZV_OK) return st;
  if (link.m_robotData->external_interface.interfaceType == static_cast<int>(ExternalInterfaceType::Ethernet))
    return link.setErrorMessageToExtInterface(extOut);
  return QZV_OK;
}

// The wrist sensor's wrench w, its own load removed at the flange pose, into the sensor record.
[[nodiscard]] QzvSt publishWrench(const QzvRobotData& robotData, const QzvObvStateData& obv,
                                  Eigen::Matrix<double, 6, 1> w, QzvSensorData& sensor);

// The safety inputs into the sensor record; a change is logged as "<label>: old -> new".
template <typename In>
void publishSafetyInputs(In inputs, const char* label, In& last, QzvSensorData& sensor) {
  sensor.safety_inputs = static_cast<std::int32_t>(inputs);
  if (inputs == last) return;
  _QZV_INFO("{:s}: {:02d} -> {:02d}", label, last, inputs);
  last = inputs;
}

// Next hardware status of the start-up and run: connected once the servo cycle
// is 1000 cycles past the first one seen, initialised once every joint is in
// normal operation (`jointsNormal()`, its answer kept in `jointsOperational`),
// then running or stopped as commanded; a joint leaving normal operation while
// running is an error, and an error stays.
template <class JointsNormal>
QzvRobotHWStatus nextHardwareState(QzvRobotHWCmd cmd, QzvRobotHWStatus status, std::uint64_t servo,
                                   std::uint64_t& firstServoCycle, bool& jointsOperational, JointsNormal&& jointsNormal) {
  using S = QzvRobotHWStatus;
  S next = status;
  switch (status) {
    case S::Unknown:
      if (firstServoCycle == 0) {
        firstServoCycle = servo;
      } else if (servo - firstServoCycle > 1000) {
        next = S::Connected;
      }
      break;
    case S::Connected:
      jointsOperational = jointsNormal();
      if (jointsOperational) next = S::Initialized;
      break;
    case S::Initialized: next = cmd == QzvRobotHWCmd::Run ? S::Running : S::Stopped; break;
    case S::Running:
      if (!jointsNormal()) next = S::Error;
      else if (cmd == QzvRobotHWCmd::Stop) next = S::Stopped;
      break;
    case S::Stopped:
      if (cmd == QzvRobotHWCmd::Run) next = S::Running;
      break;
    case S::Error: break;
    default: next = S::Error; break;
  }
  return next;
}

}  // namespace qzv::armlink
