#pragma once
// Per-joint LED intensities of the arm, computed every control cycle from one
// LED status: a steady glow (Normal), a slow breathing pulse (Breath), a
// half-second blink (Error) or a brightness that grows with the external
// torque felt at each joint (External Torque). Primitives write the status;
// the primitive system calls computeLEDIntensity once per cycle.
#include <cstdint>

#include <Eigen/Core>

#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"

namespace qzv {

class QzvLEDController {
public:
  /// Half period of the error blinking, in 1 ms control cycles.
  static constexpr std::uint64_t k_errorBlinkInterval = 500;
  /// Joints an LED controller supports.
  static constexpr int k_maxJointNum = 7;
  static constexpr double k_dimIntensity = 10.0;
  static constexpr double k_brightIntensity = 99.0;
  static constexpr double k_normalIntensity = 50.0;

  QzvLEDController() = default;
  virtual ~QzvLEDController() = default;

  /// Keeps the robot data and sets the status to Normal; more than seven joints fail.
  [[nodiscard]] QzvSt init(const QzvRobotData& robotData);
  /// Intensities of this cycle by the status; the vector must have one entry per joint.
  [[nodiscard]] QzvSt computeLEDIntensity(const QzvSensorData& sensor, const QzvObvStateData& obv,
                                          Eigen::VectorXd& intensities) const;
  /// Dim below each joint's torque threshold, brighter with the torque above it, capped at 99.
  [[nodiscard]] QzvSt computeLEDExtTorque(const Eigen::VectorXd& extTorques, Eigen::VectorXd& intensities) const;
  /// Dim at every multiple of 1000 cycles, bright at the other multiples of 500, unchanged in between.
  [[nodiscard]] QzvSt computeLEDError(const QzvSensorData& sensor, Eigen::VectorXd& intensities) const;
  /// Smooth pulse between 5 and 90 with a period of about 8.33 s.
  [[nodiscard]] QzvSt computeLEDBreath(const QzvSensorData& sensor, Eigen::VectorXd& intensities) const;

  /// Joint count of the robot data (0 before init).
  int jointCount() const { return m_robotData ? static_cast<int>(m_robotData->dof) : 0; }

  const QzvRobotData* m_robotData = nullptr;
  /// Index into LEDStatusName: 1 External Torque, 2 Error, 3 Breath, 4 Normal.
  std::int32_t m_ledStatus = static_cast<std::int32_t>(LEDStatus::Unknown);
};

}  // namespace qzv
