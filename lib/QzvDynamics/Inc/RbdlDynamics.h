#pragma once
// Robot model engine "rbdl": the rigid-body engine with the base link as the
// model root, body ids per link id, and C^T(q, qd) qd estimated from the rate
// of change of the inertia matrix.
#include <map>
#include <memory>
#include <vector>

#include "LpfButterworth.h"
#include "QzvDynamicsBase.h"
#include "QzvInverseKinematics.h"
#include "QzvRigidBodyModel.h"

namespace qzv {

class RbdlDynamics : public QzvDynamicsBase {
public:
  RbdlDynamics();
  ~RbdlDynamics() override;

  boost::any getRobotModel() const override;
  QzvSt getTransformationMatrix(int linkId, QzvFrame& pose) const override;
  QzvSt getJacobian(int linkId, const Eigen::Vector3d& point, Eigen::MatrixXd& jac) const override;
  QzvSt getJacDotQdot(int linkId, const Eigen::Vector3d& point, Eigen::VectorXd& out) const override;
  QzvSt solveLevenbergMarquandIK(const Eigen::VectorXd& qInit, const QzvFrame& target, IKType type,
                                 Eigen::VectorXd& q) const override;
  QzvSt computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, const Eigen::VectorXd& ddq,
                               Eigen::VectorXd& tau) const override;
  QzvSt createRobot(const QzvRobotData& robotData) override;
  QzvSt computeForwardKinematics() override;
  QzvSt computeJointSpaceInertia() override;
  QzvSt computeJointSpaceCoriolis() override;
  QzvSt computeJointSpaceGravity() override;
  QzvSt updateEndEffectorParams(const double& mass, const Eigen::Vector3d& com,
                                const Eigen::Matrix3d& inertia) override;

  QzvSt addBodyId(int linkId, unsigned bodyId);
  QzvSt getBodyId(int linkId, unsigned* body) const;

  std::map<int, unsigned> m_bodyIds;
  /// The engine's model; body 0 is the root frame (the base link's parent frame).
  std::unique_ptr<rigidbody::Model> m_model;
  Eigen::MatrixXd m_prevJntInertia;
  LpfButterworth<Eigen::VectorXd> m_coriolisTransFilter;

protected:
  /// A complete model whose joint count is the robot's (a failed build leaves an incomplete one).
  bool engineReady() const { return m_model && m_model->nv() == m_dofs && m_jntPos.size() == m_dofs; }
  bool kinematicsCurrentAt(const Eigen::VectorXd& q) const override;
  QzvSt computePlantTerms(rigidbody::VectorN& bias) override;
  /// Sets up the IK problem for the end link; a missing end-link body is a failure.
  QzvSt buildIkProblem(const QzvFrame& target, IKType type, rigidbody::IkProblem* problem) const;

  /// Kinematic state of the engine's model (poses, velocities, accelerations of the last update).
  mutable rigidbody::ModelState m_state;
  /// Whether m_prevJntInertia holds the inertia of an earlier Coriolis step.
  bool m_prevJntInertiaValid = false;
  Eigen::VectorXd m_coriolisEstimate;

private:
  /// Link poses (rotations made proper) at the engine's positions m_poseQ, per
  /// body id, each made on its first request and reused until the positions
  /// change (m_poseReady marks those made).
  mutable std::vector<QzvFrame> m_bodyPoses;
  mutable std::vector<char> m_poseReady;
  mutable Eigen::VectorXd m_poseQ;
  /// Whether the engine's state is a forward-kinematics pass at m_state.q with
  /// the current body parameters.
  bool m_kinematicsValid = false;
  void startPosesOfPass();
};

}  // namespace qzv
