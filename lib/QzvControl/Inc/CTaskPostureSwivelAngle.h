#pragma once
// Elbow swivel-angle task of a seven-joint arm: controls the rotation of the
// plane through shoulder ("link2"), elbow ("link4") and wrist ("link6") about
// the shoulder-wrist line. One degree of freedom, meant to run below a
// Cartesian task. The desired swivel motion comes from one of five modes:
// hold, values written by a primitive, a jerk-limited online trajectory, a
// cubic trajectory to the preferred angle, or a one-variable QP that pulls
// toward the preferred angle and up the swivel derivatives of manipulability
// and of a directional Cartesian stiffness.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

#include "CTaskPostureNullspace.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"
#include "QzvJerkLimitedOtg.h"
#include "RBDynModel.h"

namespace qzv {

enum SwivelAngleCtrlMode : int {
  SWIVEL_OPTIMIZATION = 0,
  SWIVEL_USER_INPUT_TRAJ_OTG = 1,
  SWIVEL_USER_INPUT_TRAJ = 2,
  SWIVEL_CUBIC_TRAJ = 3,
  SWIVEL_HOLD_POS = 4,
};

/// Null-space weights of the swivel task: the three of the posture optimisation
/// plus the weight of the directional Cartesian stiffness.
class SwivelAngleNullspaceGradientScaling : public NullspaceGradientScaling {
public:
  QzvSt checkPositivity() const override;
  double m_stiffness = 0.0;
};

struct SwivelAngleResults {
  double swivelAngleVel = 0.0;  ///< rad/s (filtered)
  double swivelAngle = 0.0;     ///< rad
};

/// Desired swivel angle, velocity and acceleration of the last PD step.
struct SwivelAngleState {
  double pos = 0.0;
  double vel = 0.0;
  double acc = 0.0;
};

/// Values kept for inspection.
struct SwivelAngleInspection {
  double taskInertia = 0.0;  ///< task-space inertia of the last torque step
  double taskForce = 0.0;    ///< task force of the last torque step
  double swivelAngle = 0.0;  ///< swivel angle of the last velocity update
};

/// Cubic from the current swivel state to a target at rest.
class CubicTrajMode {
public:
  virtual ~CubicTrajMode() = default;

  /// Plans from the current angle and velocity to `target` at rest and starts at t = 0.
  void initCubicTrajParams(double target, const SwivelAngleResults& results);
  /// Position, velocity and acceleration at the current time t (target at rest once t >= T).
  void evalCubicTraj();

  double m_pos = 0.0;
  double m_vel = 0.0;
  double m_acc = 0.0;
  double m_maxVel = 2.6179938779914944;  ///< rad/s (150 deg/s)
  double m_maxAcc = 6.1086523819801535;  ///< rad/s^2 (350 deg/s^2)
  double m_a0 = 0.0, m_a1 = 0.0, m_a2 = 0.0, m_a3 = 0.0;
  double m_T = 0.0;  ///< duration, s
  double m_t = 0.0;  ///< time since the start, s
  bool m_active = false;
  Eigen::Matrix4d m_boundary = Eigen::Matrix4d::Zero();
  double m_target = 0.0;
};

class CTaskPostureSwivelAngle : public CTaskPostureNullspace {
public:
  /// Largest change of the optimised swivel velocity per cycle, rad/s (0.2 deg/s per 1 ms).
  static constexpr double k_maxSwivelVelStep = 0.003490658503988659;
  static constexpr double k_cycle = 0.001;

  using CtrlFn = QzvSt (CTaskPostureSwivelAngle::*)(const QzvSensorData&, const QzvObvStateData&);

  CTaskPostureSwivelAngle();
  ~CTaskPostureSwivelAngle() override;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  void setTaskObjectiveVector(const QzvSensorData& sensor, const QzvObvStateData& obv) override;

  /// Re-anchors every desired value at the current arm state (sensor may be null).
  QzvSt reset(const QzvSensorData* sensor);

  // Kinematics of one cycle, in this order.
  QzvSt updateTransformationMatrices();
  QzvSt updateFrameJacobians();
  QzvSt updateSwivelAngle();
  QzvSt updateSwivelAngleJacobian();
  QzvSt updateSwivelAngleVel(const QzvSensorData& sensor);

  // Control modes.
  void createCtrlFuncMap();
  void PDControl(double pos, double vel, double acc);
  QzvSt runHoldPosMode(const QzvSensorData& sensor, const QzvObvStateData& obv);
  QzvSt runUserInputTrajMode(const QzvSensorData& sensor, const QzvObvStateData& obv);
  QzvSt runUserInputTrajOTGMode(const QzvSensorData& sensor, const QzvObvStateData& obv);
  QzvSt runCubicTrajMode(const QzvSensorData& sensor, const QzvObvStateData& obv);

  // Optimisation mode.
  QzvSt runOptimizationModes(const QzvSensorData& sensor, const QzvObvStateData& obv);
  QzvSt optimizeSwivelAngle(const QzvSensorData& sensor, const QzvObvStateData& obv);
  QzvSt swivelAngleIKDeriv(const QzvSensorData& sensor);
  void computeDerivType1(double a, double b, int index);
  void computeDerivType2(double a, double b, double c, double d, double e, int index);
  QzvSt cartesianStiffnessGradient();
  void calculateMaxSwivelAngleVel(double* maxVel, double* minVel) const;
  void updateMaxSwivelAngleVelBasedOnIK();

  double m_preferredSwivelAngle = 0.0;
  bool m_startCubicTraj = false;
  bool m_holdLatched = false;
  LpfButterworth<double> m_swivelAngleVelFilter;

  // Scratch of the Jacobian computation.
  Eigen::MatrixXd m_dArmNormalDq;       ///< 3 x n, derivative of the raw arm-plane normal
  Eigen::Matrix3d m_armNormalization;   ///< derivative of the arm-plane normalisation
  Eigen::MatrixXd m_dRefNormalDq;       ///< 3 x n, derivative of the raw reference-plane normal
  Eigen::Matrix3d m_refNormalization;   ///< derivative of the reference-plane normalisation
  Eigen::MatrixXd m_dCosDq;             ///< 1 x n, derivative of the cosine of the swivel angle

  int m_elbowLinkId = -1;
  QzvFrame m_elbowFrame;
  int m_shoulderLinkId = -1;
  QzvFrame m_shoulderFrame;
  int m_wristLinkId = -1;
  QzvFrame m_wristFrame;
  int m_lastLinkId = -1;
  QzvFrame m_lastLinkFrame;

  // Fixed rotations of the zero configuration (world-to-body rotation parts of the model).
  Eigen::Matrix3d m_link1Rot = Eigen::Matrix3d::Identity();   ///< transpose of link1's
  Eigen::Matrix3d m_link3To4Rot = Eigen::Matrix3d::Identity();  ///< link4's times link3's transpose
  Eigen::Matrix3d m_link4To5Rot = Eigen::Matrix3d::Identity();  ///< link5's times link4's transpose

  Eigen::MatrixXd m_elbowJacobian;     ///< 6 x n
  Eigen::MatrixXd m_shoulderJacobian;  ///< 6 x n
  Eigen::MatrixXd m_wristJacobian;     ///< 6 x n

  // Geometry of the last angle computation.
  Eigen::Vector3d m_shoulderToWrist = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_refVector = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_shoulderToElbow = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_elbowToWrist = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_refNormalRaw = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_refNormal = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_armNormalRaw = Eigen::Vector3d::Zero();
  Eigen::Vector3d m_armNormal = Eigen::Vector3d::Zero();
  double m_cosSwivel = 0.0;   ///< unclipped cosine of the last angle computation
  double m_sinSwivel = 0.0;   ///< sign source of the last angle computation

  SwivelAngleResults m_swivelAngleResults;
  SwivelAngleState m_desiredSwivelState;

  Eigen::VectorXd m_jntTorqueCopy;  ///< n
  SwivelAngleInspection m_inspection;

  // PD terms (task dof).
  Eigen::VectorXd m_swivelPosError;
  Eigen::VectorXd m_swivelVelError;
  Eigen::VectorXd m_ffAcc;
  Eigen::VectorXd m_pdAcc;
  Eigen::VectorXd m_addTaskForce;

  CubicTrajMode m_cubicTrajMode;

  double m_userSwivelAngle = 0.0;
  double m_userSwivelAngleVel = 0.0;
  double m_userSwivelAngleAcc = 0.0;

  otg::JerkLimitedOtg<1> m_otg{-1.0};
  otg::OtgInput<1> m_otgInput;
  otg::OtgOutput<1> m_otgOutput;

  double m_optSwivelAngle = 0.0;
  double m_optSwivelAngleVel = 0.0;

  SwivelAngleNullspaceGradientScaling m_swivelGradientScaling;

  int m_ctrlMode = SWIVEL_HOLD_POS;
  std::map<SwivelAngleCtrlMode, CtrlFn> m_ctrlFuncMap;

  RBDynModel m_rbdModel;
  std::map<unsigned, std::pair<int, int>> m_jointIndexMap;

  Eigen::VectorXd m_swivelIKDeriv;    ///< dq/dpsi, n
  Eigen::MatrixXd m_jointCompliance;  ///< n x n, diagonal 1 / spring constant
  Eigen::Matrix<double, 6, 6> m_cartCompliance = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Matrix<double, 6, 6> m_cartStiffness = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::MatrixXd m_tcpJacobian;      ///< 6 x n copy of the model's tool-point Jacobian
  std::vector<Eigen::Matrix<double, 6, 6>> m_complianceDerivs;  ///< one per joint
  Eigen::VectorXd m_scratchN;         ///< n
  Eigen::Matrix<double, 6, 6> m_dComplianceDpsi = Eigen::Matrix<double, 6, 6>::Zero();
  Eigen::Vector3d m_stiffnessDirection = Eigen::Vector3d::Zero();
  Eigen::VectorXd m_stiffnessGradient;  ///< length 1

  /// Swivel angle latched by the hold mode of this task.
  double m_holdAngle = 0.0;
  /// Joint index of the joint that moves the elbow link (the first joint kept in the
  /// reference configuration of the inverse-kinematics derivative).
  int m_elbowJointIndex = -1;
  /// Reference configuration of the last inverse-kinematics derivative (controller order).
  Eigen::VectorXd m_ikRefJntPos;

protected:
  /// Runs the mode selected by m_ctrlMode.
  QzvSt runCtrlMode(const QzvSensorData& sensor, const QzvObvStateData& obv);
  /// Unit vector of the frame construction: e1 = M v, e2 = unit(z x e1), e3 = e1 x e2.
  Eigen::Matrix3d planeFrame(const Eigen::Vector3d& v) const;

  // Body indices in the model copy.
  int m_bodyLink2 = -1;
  int m_bodyLink6 = -1;
  // Cycle workspaces.
  std::vector<Eigen::MatrixXd> m_hessian;  ///< one 6 x n per joint
  Eigen::MatrixXd m_hcWork;                ///< 6 x n
  Eigen::VectorXd m_taskForce;             ///< task dof
  Eigen::PartialPivLU<Eigen::Matrix<double, 6, 6>> m_complianceLu;
  bool m_complianceValid = true;           ///< every joint has a positive spring constant
  bool m_complianceReported = false;       ///< the missing spring constants were reported once
};

}  // namespace qzv
