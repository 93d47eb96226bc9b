#pragma once
// The simulated robot: the arm and its driver replaced by a rigid-body model.
// Each write step hands the joint torque command to the model, which
// integrates M q'' = tau - C q' - g over one 1 ms cycle; the next read step
// fills the sensor record from the simulated state. A force the operator
// applies in the simulation enters as joint torques through the Jacobian.
// The simulated brakes are released once the robot is powered (brake byte 1).
// A joint commanded in the deceleration mode (the stop primitive's) is slowed down
// as the arm driver's joint damping does: the model adds the torque that takes its
// speed down with the time constant k_decelTimeConstantS, within the joint's torque
// limit.
#include <memory>

#include "QzvDynamicsBase.h"
#include "RobotInterface.h"

namespace qzv {

class RirIveZev : public RobotInterface {
public:
  static constexpr float k_cycleTime = 0.001f;  // s
  /// Time constant of the deceleration mode's slowing down (s).
  static constexpr double k_decelTimeConstantS = 0.1;

  RirIveZev();
  ~RirIveZev() override;

  QzvSt init(const QzvRobotData& robotData) override;
  QzvSt stepReadState(const QzvActuatorData& actuator, const QzvMultiDeviceParamSet& toolCmds,
                      const ParamSet& gpioCmds, const QzvObvStateData& obv, const SystemState& state,
                      QzvUserInputData* userInput, QzvSensorData* sensor, QzvMultiDeviceParamSet* toolStates,
                      ParamSet* gpioStates, QzvExternalOut* extOut, QzvExternalIn* extIn) override;
  QzvSt stepWriteCommand(const QzvActuatorData& actuator, const QzvObvStateData& obv,
                         QzvSensorData* sensor) override;
  QzvSt stepTools(const QzvMultiDeviceParamSet& toolCmds, const SensorData& sensorData,
                  QzvMultiDeviceParamSet* toolStates) override;

  std::unique_ptr<QzvDynamicsBase> m_engine;
  QzvIOData m_sim;
  Eigen::VectorXd m_extTorque;

private:
  /// Adds the deceleration mode's torque to the joints commanded in it (tau: the model's command).
  void addDecelerationTorque(const QzvActuatorData& actuator, Eigen::VectorXd& tau);
  Eigen::MatrixXd m_jac;
  Eigen::VectorXd m_decelTorque;  // sized at init
};

}  // namespace qzv
