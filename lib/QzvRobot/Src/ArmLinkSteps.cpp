/*
 * Computes the parts of an arm link's control cycle that do not depend on the message type,
 * writing most results into the sensor record. The free functions hold no state: counters, digital
 * outputs and the joint's torque bias live with the caller or the RobotInterface and carry over
 * between calls. sizeJointVectors has to run before code that indexes joints. JointVelocityMerge
 * turns the raw motor and link velocities in its fields into the record's velocities and
 * accelerations, and its init must succeed before run.
 */
#include "ArmLinkSteps.h"
#include "ArmLinkParts.h"
#include "QzvTransitionReport.h"

#include "ZarnikBotMiddleware1.h"

#include <algorithm>
#include <cmath>

namespace qzv::armlink {

std::string safetyStateText(int code) {
  const auto it = SafetyBoardStateName.find(static_cast<SafetyBoardState>(code));
  if (it != SafetyBoardStateName.end()) return std::string(it->second);
  return "UNLISTED(" + std::to_string(code) + ")";
}

namespace {
template <typename V>
void sized(V& v, Eigen::Index n) {
  if (v.size() != n) v = V::Zero(n);
}
}  // namespace

QzvSt flangeToolLoad(const RobotInterface& robot, double* mass, Eigen::Vector3d* com, Eigen::Vector3d* tcp) {
  *mass = 0.0;
  // Cleared before the checks, so a missing tool or a bad index leaves zeros, not the previous
  // load.
  com->setZero();
  tcp->setZero();
  const QzvDeviceParams* tool = robot.getFlangeToolParams();
  if (tool == nullptr) return QZV_OK;
  const int index = robot.m_curTcpIndex;
  if (index < 0 || static_cast<std::size_t>(index) >= tool->m_tcps.size())
    return _QZV_ERROR(QZV_FAULT, "TCP index {:d} is not one of the {:d} TCPs of tool [{:s}]", index,
                      tool->m_tcps.size(), tool->m_toolName);
  *mass = tool->m_mass;
  *com = tool->m_poseInLink * tool->m_centerOfMass;
  *tcp = tool->m_poseInLink * tool->m_tcps[static_cast<std::size_t>(index)].m_pos;
  return QZV_OK;
}

QzvSt checkSpringConstants(const QzvRobotData& robotData, int n) {
  const auto& jp = robotData.system_robot_cfg.m_jointParams;
  for (int i = 0; i < n; ++i) {
    const float k = jp[static_cast<std::size_t>(i)].springConstant;
    // springJointPosition divides by its spring constant, so zero, negative, NaN and infinite
    // values are all refused.
    if (!(k > 0.0f) || !std::isfinite(k))
      return _QZV_ERROR(QZV_FAULT, "spring constant {} of joint A{:d} is not a positive number", k, i + 1);
  }
  return QZV_OK;
}

// The clamp comes before the scaling, and the cast drops the fraction: 0.5 gives 32767, 1.7 gives
// 65535.
std::uint32_t ledDuty(double duty) { return static_cast<std::uint32_t>(std::clamp(duty, 0.0, 1.0) * 65535.0); }

void logHardwareTransition(QzvRobotHWStatus from, QzvRobotHWStatus to) {
  if (to != from) _QZV_INFO_TRANSITION("Hardware state transit to [{}] ", _EnumName(QzvRobotHWStatusName, to));
}

QzvSt publishWrench(const QzvRobotData& robotData, const QzvObvStateData& obv, Eigen::Matrix<double, 6, 1> w,
                    QzvSensorData& sensor) {
  if (const QzvSt st = FtSensorHelperFunctions::removeSensorGravFromRawData(obv.flange_pose, robotData, w); st != QZV_OK)
    return st;
  sensor.ft_wrench = w;
  return QZV_OK;
}

void sizeJointVectors(QzvSensorData& sensor, Eigen::Index n) {
  for (Eigen::VectorXd* v : {&sensor.joint_positions, &sensor.motor_positions, &sensor.joint_velocities,
                             &sensor.link_velocities, &sensor.joint_accelerations, &sensor.joint_torques,
                             &sensor.joint_torque_derivatives, &sensor.torque_sensor_channel_a,
                             &sensor.torque_sensor_channel_b, &sensor.joint_friction_torques, &sensor.link_positions,
                             &sensor.motor_based_positions, &sensor.motor_currents, &sensor.motor_temperatures,
                             &sensor.mcu_temperatures})
    sized(*v, n);
}

QzvSt stepDigitalIo(RobotInterface& robot, const ParamSet& gpioCmds, QzvSensorData& sensor, const SystemState& state,
                    const QzvObvStateData& obv, ParamSet* gpioStates, const QzvUserInputData& userInput,
                    std::uint32_t* dout) {
  // A provider in fault (robot.m_ioFaultRaised) still gives the digital image.
  const QzvSt st = robot.stepIOProviders(gpioCmds, sensor, state, obv, gpioStates);
  if (st != QZV_OK && !robot.m_ioFaultRaised) return st;
  // Comes after the providers, so while stopped the user's values replace whatever m_digitalOut
  // held; in other states the array is left as it is.
  if (state == SystemState::STOPPED_MANUAL || state == SystemState::STOPPED_AUTO) {
    for (std::size_t k = 0; k < 16; ++k)
      robot.m_digitalOut[k] = static_cast<std::uint16_t>(userInput.digital_outputs[k]);
  }
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 16; ++k) {
    sensor.digital_inputs[k] = robot.m_digitalIn[k];
    sensor.digital_outputs[k] = robot.m_digitalOut[k];
    if (robot.m_digitalOut[k] != 0) bits |= 1u << k;
  }
  *dout = bits;
  return st;
}

// The position uses the bias from earlier cycles; then the bias moves 0.1 % of the way towards K *
// (motor - link) - torque, the value at which q equals the link position. With K = 10000, motor
// 1.0, link 0.99, torque 50 and bias 0, q is 0.995 and the bias becomes 0.05; at a bias of 50, q
// would be 0.99.
void springJointPosition(double K, Eigen::Index j, QzvSensorData& sensor, double& bias) {
  const double q = sensor.motor_positions[j] - (sensor.joint_torques[j] + bias) / K;
  sensor.joint_positions[j] = q;
  sensor.motor_based_positions[j] = q;
  bias += 0.001 * (K * (sensor.motor_positions[j] - sensor.link_positions[j]) - sensor.joint_torques[j] - bias);
}

void stepMotionBar(RobotInterface& robot, QzvSensorData& sensor, const SystemState& state,
                   QzvUserInputData* userInput) {
  if (robot.m_motionBar) {
    if (robot.m_motionBar->step(sensor, state, &userInput->motion_bar) != QZV_OK)
      userInput->motion_bar = QzvMotionBarData{};
  } else {
    userInput->motion_bar.motion_bar_mode = static_cast<int>(OperationMode::AUTO);
  }
}

void countMissedCommands(RobotInterface& robot, QzvSensorData& sensor, std::uint32_t cmdStateServoCycle) {
  const auto hw = sensor.hw_status;
  if (hw == QzvRobotHWStatus::Initialized || hw == QzvRobotHWStatus::Running || hw == QzvRobotHWStatus::Stopped) {
    // Unsigned subtraction stays right when the 32-bit counter wraps: cycle 2 against 0xFFFFFFFF
    // gives 3. A gap of 1 is the normal case; the cap below keeps a huge gap from turning negative
    // as an int.
    const std::uint32_t g = static_cast<std::uint32_t>(sensor.servo_cycle) - cmdStateServoCycle;
    if (g > 1) {
      robot.m_maxMissedCmdGap =
          std::max(robot.m_maxMissedCmdGap, static_cast<int>(std::min<std::uint32_t>(g, 0x7FFFFFFF)));
      ++robot.m_missedCmdCount;
    }
    // The restart follows the count, so a gap found on a multiple of 1000 is not reported.
    if (sensor.servo_cycle % 1000 == 0) {
      robot.m_missedCmdCount = 0;
      robot.m_maxMissedCmdGap = 0;
    }
  }
  sensor.missed_cycles = robot.m_missedCmdCount;
  sensor.max_missed_gap = robot.m_maxMissedCmdGap;
}

}  // namespace qzv::armlink

namespace qzv {

QzvSt JointVelocityMerge::init(Eigen::Index n) {
  const QzvSt st = filter.init(CutoffFreqType::FREQ_10, FIRST_ORDER);
  if (st != QZV_OK) return st;
  rawMotorVel = Eigen::VectorXd::Zero(n);
  filteredMotorVel = Eigen::VectorXd::Zero(n);
  newVel = Eigen::VectorXd::Zero(n);
  linkVel = Eigen::VectorXd::Zero(n);
  return QZV_OK;
}

QzvSt JointVelocityMerge::run(const QzvRobotData& robotData, Eigen::Index n, QzvSensorData& sensor) {
  // The filter runs on the whole vector, even for joints that then use the raw velocity; joint i
  // takes its velFilter choice from links[i + 1].
  const QzvSt st = filter.run(rawMotorVel, filteredMotorVel);
  if (st != QZV_OK) return st;
  for (Eigen::Index i = 0; i < n; ++i)
    newVel[i] = robotData.links[static_cast<std::size_t>(i) + 1].velFilter ? filteredMotorVel[i] : rawMotorVel[i];
  // Must precede the next assignment, because joint_velocities still holds the previous cycle's
  // values. The factor 1000 fits a 1 ms cycle: a change of 0.002 gives 2.0.
  sensor.joint_accelerations = (newVel - sensor.joint_velocities) * 1000.0;
  sensor.joint_velocities = newVel;
  sensor.link_velocities = linkVel;
  return QZV_OK;
}

}  // namespace qzv
