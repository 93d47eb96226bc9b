#pragma once
// Robot model engine "rbdyn": the base link is a body of the multibody, the
// Coriolis terms come from an explicit Coriolis matrix, and the model record
// (multibody, configuration, graph) can be copied out with getRobotModel.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "QzvDynamicsBase.h"
#include "RBDynModel.h"

namespace qzv {

/// Joint-space inertia H and bias vector C (Coriolis, centrifugal and gravity
/// torques) of a multibody at its configuration.
struct JointSpaceDynamics {
  JointSpaceDynamics() = default;
  explicit JointSpaceDynamics(const MultiBody& mb) : H(Eigen::MatrixXd::Zero(mb.nv(), mb.nv())), C(Eigen::VectorXd::Zero(mb.nv())) {}
  void computeH(const MultiBody& mb, MultiBodyConfig& mbc);
  void computeC(const MultiBody& mb, MultiBodyConfig& mbc);
  Eigen::MatrixXd H;
  Eigen::VectorXd C;
};

class RigidBodyDyn : public QzvDynamicsBase {
public:
  RigidBodyDyn();
  ~RigidBodyDyn() override;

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

  void setQ(const Eigen::VectorXd& q) const;
  void setdQ(const Eigen::VectorXd& dq) const;
  void setddQ(const Eigen::VectorXd& ddq) const;
  QzvSt addBodyName(int linkId, const std::string& name);
  QzvSt getBodyName(int linkId, std::string* name) const;

  std::map<int, std::string> m_bodyNames;
  std::map<int, std::pair<int, int>> m_coordToJoint;
  std::unique_ptr<RBDynModel> m_model;
  mutable JointSpaceDynamics m_forwardDynamics;

protected:
  QzvSt computePlantTerms(rigidbody::VectorN& bias) override;

private:
  /// A complete model with a coordinate for every joint of the robot.
  bool engineReady() const {
    return m_model && m_model->mb.nv() == m_dofs && static_cast<int>(m_coordToJoint.size()) == m_dofs &&
           m_jntPos.size() == m_dofs;
  }
  /// Body index of a link id (flange, TCP and camera ids mean the end link).
  QzvSt bodyOfLink(int linkId, bool endLinkAliases, int* body) const;
};

}  // namespace qzv
