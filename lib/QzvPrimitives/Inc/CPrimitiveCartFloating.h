#pragma once
// Cartesian hand-guiding in joint space: the operator's wrench on the tool
// drives a virtual mass, damper and dry friction per tool axis; the resulting
// velocity is turned into desired joint positions and velocities (with a
// posture mode for the redundancy, a manipulability look-ahead on a private
// robot model and joint-limit guards) that the "PostureControl" task tracks.
// Held axes are kept on a target pose. execute allocates nothing.
#include <cstdint>
#include <memory>

#include <Eigen/Core>
#include <Eigen/SVD>

#include "CPrimitiveBase.h"
#include "CTaskPosture.h"
#include "QzvDynamicsBase.h"
#include "QzvFrame.h"
#include "QzvSpatialTransform.h"

namespace qzv {

class CPrimitiveCartFloating : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;
  using Vector6i = Eigen::Matrix<std::int32_t, 6, 1>;
  /// Every matrix of the joint solution fits in 7 x 7 (at most seven joints, six task rows).
  using MatMax = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 7, 7>;
  using VecMax = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, 7, 1>;

  CPrimitiveCartFloating();
  ~CPrimitiveCartFloating() override;

  /// Also makes the private look-ahead model, so that the entry only resets it.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;

  QzvSt checkAdmitAxis(const QzvStateSet& states);
  QzvSt computeExternalWrench(const QzvStateSet& states, Vector6d& wrench);
  QzvSt computeAdmitVel(const QzvStateSet& states);
  QzvSt capGoalVel();
  QzvSt computePctTcpToFlange(QzvSpatialTransform& out) const;
  QzvSt updateTargetPose(const QzvStateSet& states);

  // Joint solution and posture modes.
  QzvSt computeDesiredPosture(const QzvStateSet& states);
  /// posOk / oriOk are only ever cleared here; callers preset them.
  QzvSt manipulabilityCheck(const Eigen::VectorXd& q, const VecMax& qDot, bool& posOk, bool& oriOk, bool& improving,
                            bool updateCaps);
  QzvSt postureAdjustAuto(VecMax& z, const Eigen::VectorXd& q, const MatMax& J, const MatMax& Jinv);
  QzvSt postureAdjustManual(VecMax& z, const Eigen::VectorXd& q, const Eigen::VectorXd& tauExt, const MatMax& J,
                            const MatMax& Jinv);
  QzvSt getShoulderJntAxisJaco(Eigen::Vector3d& axis, MatMax& Js);
  /// Pseudo-inverse with singular values at or below 1e-5 dropped.
  void svdDecomposition(const MatMax& A, MatMax& Ainv);
  /// Damped pseudo-inverse: damping rises smoothly to 0.1 as a singular value falls from 0.08 to 0.
  void dampSVD(const MatMax& A, MatMax& Ainv);
  /// Speed-cap factor below the manipulability 0.1: 0.2 at 0.065, 1 at 0.1,
  /// never below 0 (a cap is a speed magnitude).
  static double manipulabilityCapScale(double manipulability);

  Vector6i m_admitAxis = Vector6i::Zero();
  Vector6i m_deadbandFlag = Vector6i::Zero();
  CTaskPosture* m_taskPosture = nullptr;
  Eigen::VectorXd m_dsrJntPos;
  Eigen::VectorXd m_dsrJntVel;
  QzvFrame m_targetPose;
  double m_maxLinVel = 0.0;
  double m_maxAngVel = 0.0;
  double m_linVelCap = 0.0;
  double m_angVelCap = 0.0;
  double m_forceDeadband = 0.0;
  double m_torqueDeadband = 0.0;
  Vector6d m_admitVel = Vector6d::Zero();
  Vector6d m_goalVel = Vector6d::Zero();
  QzvSpatialTransform m_pctTcpToFlange;
  std::unique_ptr<QzvDynamicsBase> m_model;  // private model for the look-ahead
  Eigen::VectorXd m_upperThres10;
  Eigen::VectorXd m_lowerThres10;
  Eigen::VectorXd m_upperThres5;
  Eigen::VectorXd m_lowerThres5;
  std::int32_t m_postureMode = 1;

protected:
  void reserveEntryStorage(Eigen::Index dofs) override;

private:
  /// Makes the private model of the robot data with the controller's tool.
  QzvSt buildModel(const QzvRobotData& rd, const QzvDynamicsBase& dyn);
  /// The private model was made from this engine, joint count, tool and TCP.
  bool modelMatches(const QzvRobotData& rd, const QzvDynamicsBase& dyn) const;
  void pseudoInverse(const MatMax& A, MatMax& Ainv, bool damped);
  /// Manipulability (translational, rotational) of the private model at q.
  QzvSt manipulabilityAt(const Eigen::VectorXd& q, double& mt, double& mr);
  int dofs() const { return static_cast<int>(m_dsrJntPos.size()); }

  // Cycle workspaces (fixed maximum sizes or sized at entry).
  Eigen::JacobiSVD<MatMax> m_svd;
  VecMax m_sInv;
  MatMax m_J;
  MatMax m_Jinv;
  MatMax m_J6;
  MatMax m_J6inv;
  MatMax m_Jq;
  MatMax m_Pq;
  MatMax m_Js;
  MatMax m_Jsinv;
  MatMax m_nullProj;
  VecMax m_qDotGoal;
  VecMax m_z;
  VecMax m_tmpN;
  Eigen::VectorXd m_qLook;
  Eigen::MatrixXd m_jacBuf;  // 6 x n, for the model's Jacobian calls
  int m_tcpLinkIdPrivate = -1;
};

}  // namespace qzv
