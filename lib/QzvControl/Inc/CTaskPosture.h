#pragma once
// Joint-space control task: drives every joint towards a goal position (with
// optional goal velocity and feed-forward acceleration) through a PD law with
// an optional integral term, optional joint-speed limiting and optional
// friction compensation, shaped by the task inertia of the task base. Base of
// the whole joint task family.
#include <Eigen/Core>

#include "CTaskBase.h"

namespace qzv {

class CTaskPosture : public CTaskBase {
public:
  /// Joint speed below which the integral accumulates, 3 deg/s.
  static constexpr double k_maxVelICtrl = 0.05235987755982989;
  /// Default tolerance of the reach tests, 0.1 deg.
  static constexpr double k_defaultReachTolerance = 0.0017453292519943296;

  CTaskPosture();
  ~CTaskPosture() override = default;

  QzvSt init(const QzvTaskParams* params, const QzvDynamicsBase* dynamics) override;
  QzvSt computeTaskDynamics(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;
  QzvSt computeJointTorque(const QzvSensorData& sensor, const QzvObvStateData& obv, const GridMap* map) override;

  /// Every joint within the reach tolerance of the goal (position error plus deviation).
  bool reachedTarget() const;
  /// The same test against the given joint positions.
  bool reachedJntPos(const Eigen::VectorXd& target) const;
  /// Restores the per-joint speed limits of the robot data.
  void resetMaxJntVel();

  Eigen::VectorXd m_jntPos;
  Eigen::VectorXd m_jntVel;
  Eigen::VectorXd m_goalJntPos;
  Eigen::VectorXd m_goalJntVel;
  Eigen::VectorXd m_goalJntAcc;
  Eigen::VectorXd m_maxJntVel;
  Eigen::VectorXd m_integralForce;
  Eigen::VectorXd m_lastIntegralForce;
  bool m_limitJntVel = false;
  double m_reachTolerance = k_defaultReachTolerance;
  Eigen::VectorXd m_feedbackAcc;
  Eigen::VectorXd m_cmdJntAcc;
  Eigen::VectorXd m_jntPosDeviation;

  // Written by primitives for their own bookkeeping and logging; the control
  // law does not read them.
  Eigen::VectorXd m_addJntTerms;    // additional joint terms, zeroed by primitives at entry
  Eigen::VectorXd m_preferJntPos;   // preferred joint positions, rad
  Eigen::VectorXd m_refLog1;        // reference vectors copied into the controller's logs
  Eigen::VectorXd m_refLog2;

protected:
  /// The posture law of one cycle (used by the variants that run it in full).
  QzvSt runPostureLaw(const QzvSensorData& sensor);
  /// The cycle's joint positions and velocities from the sensor record (sized as
  /// the goal, checked by the caller), their errors against the goal and the
  /// task velocity.
  void takeJointState(const QzvSensorData& sensor);
  /// m_jntTorque := Jp^T (Lambda accTerm + m_integralForce + m_taskFriction), no allocation.
  void projectTorque(const Eigen::VectorXd& accThroughInertia, const Eigen::VectorXd& forceTerm,
                     Eigen::VectorXd& out);
  /// |x| limited to |limit| with the sign of x.
  static double clampAbs(double x, double limit);

  // Cycle workspaces (task dof).
  Eigen::VectorXd m_workA;
  Eigen::VectorXd m_workB;
  Eigen::VectorXd m_workN;
};

}  // namespace qzv
