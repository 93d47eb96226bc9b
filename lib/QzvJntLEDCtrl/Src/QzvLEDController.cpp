/*
 * Turns the current status and servo cycle into one intensity per joint. computeLEDIntensity picks
 * the pattern, and the helpers fill the caller's vector in place. The compute methods keep no
 * state, so the time patterns follow servo_cycle alone, and the error blink needs the caller to
 * pass the same vector again each cycle. init has to run first, because the joint count comes from
 * the robot data it stores.
 */
#include "QzvLEDController.h"

#include <algorithm>
#include <cmath>

namespace qzv {
namespace {

struct JointTorqueScale {
  double threshold;  // N m below which the joint stays dim
  double gain;       // intensity per N m above the threshold
};

// Indexed by joint from 0. The range from 10 to 99 is 89 wide, so a gain of 17.8 covers it in 5 N
// m and a gain of 178 in 0.5 N m.
constexpr JointTorqueScale k_torqueScales[QzvLEDController::k_maxJointNum] = {
    {2.5, 17.8}, {3.0, 17.8}, {2.5, 35.6}, {2.0, 178.0 / 7.0}, {1.5, 178.0}, {1.5, 178.0}, {1.0, 178.0}};

constexpr double k_breathRate = 0.7539822368615503;    // 2 pi * 0.12 rad/s
constexpr double k_breathOffset = 0.36787944117144233;  // e^-1
// exp(sin) runs from e^-1 to e; offset and gain stretch that to 0..85, and the floor lifts it to
// 5..90.
constexpr double k_breathGain = 36.164020450171165;     // 85 / (e - e^-1)
constexpr double k_breathFloor = 5.0;

}  // namespace

QzvSt QzvLEDController::init(const QzvRobotData& robotData) {
  // Keeps the address, so robotData must outlive the controller. Pointer and status are set before
  // the joint check and stay set when it fails.
  m_robotData = &robotData;
  m_ledStatus = static_cast<std::int32_t>(LEDStatus::Normal);
  if (robotData.dof > k_maxJointNum) {
    return _QZV_ERROR(QZV_FAULT, "max joint LED number is {:d} for now", k_maxJointNum);
  }
  return QZV_OK;
}

QzvSt QzvLEDController::computeLEDIntensity(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                            Eigen::VectorXd& intensities) const {
  if (m_robotData == nullptr || intensities.size() != jointCount()) return QZV_FAULT;
  QzvSt st = QZV_OK;
  switch (static_cast<LEDStatus>(m_ledStatus)) {
    case LEDStatus::Normal:
      intensities.setConstant(k_normalIntensity);
      return QZV_OK;
    case LEDStatus::ExternalTorque: st = computeLEDExtTorque(obv.tau_ext, intensities); break;
    case LEDStatus::Error: st = computeLEDError(sensor, intensities); break;
    case LEDStatus::Breath: st = computeLEDBreath(sensor, intensities); break;
    default: return _QZV_ERROR(QZV_FAULT, "didn't specify the LED status yet");
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

QzvSt QzvLEDController::computeLEDExtTorque(const Eigen::VectorXd& extTorques, Eigen::VectorXd& intensities) const {
  const int n = jointCount();
  if (extTorques.size() != n || intensities.size() < std::min(n, k_maxJointNum)) return QZV_FAULT;
  for (int i = 0; i < n && i < k_maxJointNum; ++i) {
    const double tau = std::fabs(extTorques[i]);
    const JointTorqueScale& s = k_torqueScales[i];
    // A non-finite torque estimate shows as the dim level rather than a NaN command.
    if (!(tau >= s.threshold)) {
      intensities[i] = k_dimIntensity;
    } else {
      // Index 1 at -4 N m gives (4 - 3) * 17.8 + 10 = 27.8.
      intensities[i] = std::min(k_brightIntensity, (tau - s.threshold) * s.gain + k_dimIntensity);
    }
  }
  return QZV_OK;
}

QzvSt QzvLEDController::computeLEDError(const QzvSensorData& sensor, Eigen::VectorXd& intensities) const {
  const std::uint64_t n = sensor.servo_cycle;
  // Multiples of 1000 are also multiples of 500, so this test must come first or the dim phase
  // would not be reached.
  if (n % (2 * k_errorBlinkInterval) == 0) {
    intensities.setConstant(k_dimIntensity);
  } else if (n % k_errorBlinkInterval == 0) {
    intensities.setConstant(k_brightIntensity);
  }
  return QZV_OK;
}

QzvSt QzvLEDController::computeLEDBreath(const QzvSensorData& sensor, Eigen::VectorXd& intensities) const {
  const double t = static_cast<double>(sensor.servo_cycle) * 0.001;
  const double level = (std::exp(std::sin(k_breathRate * t)) - k_breathOffset) * k_breathGain + k_breathFloor;
  if (intensities.size() != jointCount()) intensities.resize(jointCount());
  intensities.setConstant(level);
  return QZV_OK;
}

}  // namespace qzv
