#pragma once
// The arm's controller cycle: builds the robot model, the dither generator and
// the torque-command filters at start-up; every cycle runs the concrete
// controller's two hooks, then verifies, caps, completes and filters the
// joint command and fills the actuator record. Also keeps the control mode of
// every joint and the mode last requested for the whole arm.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "ArmSystemID.h"
#include "ControllerBase.h"
#include "Dithering.h"
#include "LpfButterworth.h"
#include "QzvDynamicsBase.h"
#include "QzvFrame.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"

namespace qzv {

class QzvTrajectoryOptimizer;

/// The all-joint mode before any request.
inline constexpr QzvCtrlModeCmd CMD_CTRL_UNDEFINED = static_cast<QzvCtrlModeCmd>(-1);

class ArmControllerBase : public ControllerBase, public ArmSystemID {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  // Motion caps.
  static constexpr double k_maxJntAcc = 30.0;                       // rad/s^2
  static constexpr double k_jntVelTol = 0.17453292519943295;        // rad/s below the velocity limit
  static constexpr double k_jntLimitBuffer = 0.017453292519943295;  // rad inside the position limits
  static constexpr std::uint32_t k_loopRate = 1000;                 // cycles per second
  static constexpr double k_msgInterval = 1.0;                      // s between repeated cap messages
  static constexpr int k_trqLimitCycles = 50;                       // tolerated cycles over the torque limit
  static constexpr int k_trqDiffCycles = 4;                         // tolerated clipped cycles of the torque change

  ArmControllerBase();
  ~ArmControllerBase() override;

  QzvSt init(const QzvRobotData* robotData) override;
  QzvSt run(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map,
            const SystemState& state, QzvActuatorData* act) override;

  /// Per-joint compensation scale of gravity and Coriolis torque, clamped to [0, 1].
  QzvSt setGravityCompensationScale(const Eigen::VectorXd& scale);
  /// Installs the named tool from the robot data (when not current) and selects its TCP.
  QzvSt setToolSetting(const std::string& toolName, int tcpIndex);
  /// Id of the robot data's link of that name.
  QzvSt getLinkId(const std::string& linkName, int* id) const;

  /// Same mode for every joint, recorded as the all-joint mode; a refused request changes nothing.
  QzvSt setCtrlModeAll(QzvCtrlModeCmd mode);
  /// Mode of one joint; the all-joint mode is not changed.
  QzvSt setCtrlModeJoint(std::uint32_t jnt, QzvCtrlModeCmd mode);

  /// The robot model owned by the controller.
  QzvDynamicsBase* getDynamics() const { return m_dynamics.get(); }
  /// The feed-rate optimiser owned by the controller (null before init).
  QzvTrajectoryOptimizer* getTrajOptimizer() const { return m_trajOptimizer.get(); }

  Dithering m_dithering;
  // References written by primitives; not read by the controller.
  Eigen::VectorXd m_refJntPos;
  Eigen::VectorXd m_refJntVel;
  Eigen::VectorXd m_refJntAcc;
  Eigen::VectorXd m_lastTrqCmd;
  Eigen::VectorXd m_gravityCompScale;
  std::vector<LpfButterworth<double>> m_trqCmdFilters;
  std::vector<QzvCtrlModeCmd> m_ctrlMode;
  QzvCtrlModeCmd m_ctrlModeAll = CMD_CTRL_UNDEFINED;
  QzvCtrlModeCmd m_prevCtrlModeAll = CMD_CTRL_UNDEFINED;
  bool m_capJointMotionCmd = true;
  std::vector<int> m_trqLimitCounter;
  Eigen::VectorXd m_lastDesiredJntPos;
  QzvSensorData m_sensorData;
  Eigen::VectorXd m_simIntegral;
  std::vector<int> m_trqDiffCounter;
  bool m_printTrqLimitWarning = false;
  std::unique_ptr<QzvDynamicsBase> m_dynamics;
  std::unique_ptr<QzvTrajectoryOptimizer> m_trajOptimizer;  // kept also when its initialisation failed
  QzvIOData m_simIOData;

  // Desired Cartesian state that primitives publish for logging and display;
  // not read by the controller.
  QzvFrame m_desiredTcpPose;
  Vector6d m_desiredTcpVel = Vector6d::Zero();
  Vector6d m_desiredTcpWrench = Vector6d::Zero();
  QzvFrame m_targetPose;                        // target TCP pose handed on to the observer
  std::array<Eigen::VectorXd, 3> m_postureLog;  // posture logging vectors, n zeros after init

protected:
  /// Non-finite values fail at once; with checkLimits, 51 consecutive cycles over
  /// a joint's torque limit fail the cycle.
  QzvSt verifyJointTorqueCmd(const Eigen::VectorXd& trqCmd, bool checkLimits);
  QzvSt computeForwardDynamics(const Eigen::VectorXd& trqCmd, Eigen::VectorXd& acc, Eigen::VectorXd& vel,
                               Eigen::VectorXd& pos);
  QzvSt capJointMotionCmd(const SystemState& state, QzvActuatorData* act);
  QzvSt capJointTorqueCmdDiff(const QzvSensorData& sensor, Eigen::VectorXd& trqCmd);
  QzvSt runTrqCmdFilters(QzvActuatorData* act);
  QzvSt addDitheringTorque(const QzvSensorData& sensor, QzvActuatorData* act);
  QzvSt resolveLowLevelJntCmd(const QzvSensorData& sensor, const QzvObvStateData& obv, QzvActuatorData* act);

private:
  // Creates and initialises the feed-rate optimiser (and releases it).
  QzvSt createTrajOptimizer(const QzvRobotData& robotData);
  void destroyTrajOptimizer();
  bool isRealArm() const;
  // A joint whose command is not finite keeps the previous cycle's command.
  void replaceNonFinite(Eigen::VectorXd& trqCmd) const;

  Eigen::VectorXd m_trqCopy;    // the command before the change cap, per joint
  Eigen::VectorXd m_simTau;     // inverse-dynamics part of the simulated-position command
  Eigen::VectorXd m_simAcc;     // workspace
};

}  // namespace qzv
