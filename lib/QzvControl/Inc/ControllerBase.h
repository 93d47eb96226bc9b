#pragma once
// Abstract controller interface of the control cycle: set up once from the
// robot data, then one run per 1 ms cycle turning the measured state into the
// actuator record. The two hooks are filled in by the concrete controller.
#include <cstdint>

#include "GridMap.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvObvData.h"
#include "QzvRobotData.h"
#include "QzvStatus.h"

namespace qzv {

// Meanings of the actuator record's torque vectors, in record order.
inline Eigen::VectorXd& actGravityTorque(QzvActuatorData& a) { return a.torque_part_1; }    // s * g(q)
inline Eigen::VectorXd& actCoriolisTorque(QzvActuatorData& a) { return a.torque_part_2; }   // s * c(q, qd)
inline Eigen::VectorXd& actPclTorque(QzvActuatorData& a) { return a.feedforward_torques; }  // partial closed-loop torque
inline Eigen::VectorXd& actFfTorque(QzvActuatorData& a) { return a.aux_torques; }           // tasks' feed-forward torque
inline Eigen::VectorXd& actTaskTorque(QzvActuatorData& a) { return a.torque_part_3; }       // command - g - c - pcl

class ControllerBase {
public:
  ControllerBase() = default;
  virtual ~ControllerBase() = default;
  ControllerBase(const ControllerBase&) = delete;
  ControllerBase& operator=(const ControllerBase&) = delete;

  virtual QzvSt init(const QzvRobotData* robotData) = 0;
  virtual QzvSt run(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map,
                    const SystemState& state, QzvActuatorData* act) = 0;
  virtual QzvSt computeDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) = 0;
  virtual QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map,
                                   QzvActuatorData* act) = 0;
  /// Counts one completed controller cycle.
  virtual QzvSt updateInfo();

  /// Completed controller cycles since construction.
  std::uint64_t getCycleCount() const {
    return (static_cast<std::uint64_t>(m_cycleCountHigh) << 32) | m_cycleCountLow;
  }
  /// The robot data given to init; null before.
  const QzvRobotData* getRobotData() const { return m_robotData; }

  const QzvRobotData* m_robotData = nullptr;
  // Cycle count, low word then high word.
  std::uint32_t m_cycleCountLow = 0;
  std::uint32_t m_cycleCountHigh = 0;
};

}  // namespace qzv
