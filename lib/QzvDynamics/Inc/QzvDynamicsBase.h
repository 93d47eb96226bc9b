#pragma once
// Engine-independent half of the robot model: joint state, joint-space dynamics
// of the last update, tool handling with composite inertia, Cartesian poses,
// friction, reflected motor inertia, the simulation step and the TCP Hessian.
#include <memory>
#include <string>
#include <vector>

#include <boost/any.hpp>
#include <Eigen/Core>
#include <Eigen/LU>

#include "QzvDeviceParams.h"
#include "QzvFrame.h"
#include "QzvIOData.h"
#include "QzvNameTables.h"
#include "QzvRigidBodyDynamics.h"
#include "QzvRobotData.h"
#include "QzvRobotLinkParams.h"
#include "QzvStatus.h"

namespace qzv {

enum IKType : int { IK_POS = 0, IK_ORI = 1, IK_POS_ORI = 2 };

/// Velocity scale of the friction model, 0.5 deg/s in rad/s.
inline constexpr double k_fricVelTol = 0.008726646259971648;

class QzvDynamicsBase {
public:
  QzvDynamicsBase();
  virtual ~QzvDynamicsBase();
  QzvDynamicsBase(const QzvDynamicsBase&) = delete;
  QzvDynamicsBase& operator=(const QzvDynamicsBase&) = delete;

  virtual QzvSt init(const QzvRobotData& robotData);
  virtual boost::any getRobotModel() const;
  virtual QzvSt getTransformationMatrix(int linkId, QzvFrame& pose) const;
  virtual QzvSt getJacobian(int linkId, const Eigen::Vector3d& point, Eigen::MatrixXd& jac) const;
  virtual QzvSt getJacDotQdot(int linkId, const Eigen::Vector3d& point, Eigen::VectorXd& out) const;
  virtual QzvSt stepSimulation(float dt, QzvIOData& io);
  /// One step of a simulated plant from the state (q, dq) under io's torque
  /// command: M(q) qdd = tau - (C(q, dq) dq + g(q)) solved through the Cholesky
  /// factor of M, then the same integration as stepSimulation. It computes only
  /// what the step needs (mass matrix and one bias pass): Cartesian poses, the
  /// TCP Jacobian, friction, M^-1 and the separate gravity and Coriolis terms
  /// keep the values of the last full update.
  QzvSt stepPlant(const Eigen::VectorXd& q, const Eigen::VectorXd& dq, float dt, QzvIOData& io);
  virtual QzvSt addTool(const QzvDeviceParams* tool);
  virtual QzvSt removeTool();
  virtual QzvSt solveLevenbergMarquandIK(const Eigen::VectorXd& qInit, const QzvFrame& target, IKType type,
                                         Eigen::VectorXd& q) const;
  virtual QzvSt computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                       const Eigen::VectorXd& ddq, Eigen::VectorXd& tau) const;
  virtual QzvSt createRobot(const QzvRobotData& robotData) = 0;
  virtual QzvSt computeForwardKinematics();
  virtual QzvSt computeJointSpaceInertia();
  virtual QzvSt computeJointSpaceCoriolis();
  virtual QzvSt computeJointSpaceGravity();
  virtual QzvSt updateEndEffectorParams(const double& mass, const Eigen::Vector3d& com,
                                        const Eigen::Matrix3d& inertia);

  QzvSt getLinkId(const std::string& name, int* id) const;
  QzvSt getLinkParams(int linkId, QzvRobotLinkParams* params) const;
  QzvSt setTcpIndex(int index);
  QzvSt updateKinematicsOnly(const Eigen::VectorXd& q);
  QzvSt updateJointSpaceDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq);
  QzvSt updateReflectedMotorInertia(QzvCtrlModeCmd mode);
  QzvSt getTcpHessian(std::vector<Eigen::MatrixXd>& hessian) const;
  QzvSt computeCompositeInertia(const Eigen::Vector3d& com1, const Eigen::Matrix3d& inertia1, double mass1,
                                const Eigen::Vector3d& com2, const Eigen::Matrix3d& inertia2, double mass2,
                                Eigen::Vector3d* com, Eigen::Matrix3d* inertia, double* mass) const;

  QzvSt initJointLimits();
  QzvSt initReflectedMotorInertia();
  QzvSt computeEndEffectorLinkId(int* id) const;
  QzvSt computeFlangeTrans(const QzvRobotData& robotData);
  QzvSt computeTcpTrans(const QzvDeviceParams* tool);
  QzvSt computeCartPose();
  QzvSt computeJointSpaceFriction();

  Eigen::MatrixXd m_jntInertia;
  Eigen::MatrixXd m_jntInertiaInv;
  Eigen::VectorXd m_coriolisTorque;
  Eigen::VectorXd m_coriolisTransTorque;
  Eigen::MatrixXd m_coriolisMatrix;
  Eigen::VectorXd m_gravityTorque;
  Eigen::VectorXd m_frictionTorque;
  double m_toolMass = 0.0;
  Eigen::VectorXd m_reflectedMotorInertia;
  Eigen::VectorXd m_reflectedMotorInertiaOpenLoop;
  Eigen::VectorXd m_reflectedMotorInertiaCloseLoop;
  bool m_isInitialized = false;
  QzvRobotData m_robotData;
  QzvFrame m_camInEndLink;
  QzvFrame m_flangeInEndLink;
  QzvFrame m_tcpInFlange;
  QzvFrame m_camPose;
  QzvFrame m_tcpPose;
  QzvFrame m_flangePose;
  Eigen::MatrixXd m_tcpJacobian;
  const QzvDeviceParams* m_tool = nullptr;
  int m_tcpIndex = 0;
  int m_endLinkId = -1;
  int m_flangeLinkId = -1;
  int m_tcpLinkId = -1;
  int m_camLinkId = -1;
  Eigen::VectorXd m_jntPos;
  Eigen::VectorXd m_jntVel;
  Eigen::VectorXd m_jntPosMin;
  Eigen::VectorXd m_jntPosMax;
  Eigen::VectorXd m_jntTorqueMax;
  int m_dofs = 0;

protected:
  /// What an engine call reports before its model is complete.
  static constexpr const char* k_engineNotReady = "Robot dynamics model is not initialized yet";

  /// Inverts m_jntInertia into m_jntInertiaInv (elimination with partial pivoting, no allocation).
  void invertJointSpaceInertia();
  /// The kept pose of the TCP, camera or flange link into pose; false (pose untouched) for any other link.
  bool specialLinkPose(int linkId, QzvFrame& pose) const {
    if (linkId == m_tcpLinkId) {
      pose = m_tcpPose;
    } else if (linkId == m_camLinkId) {
      pose = m_camPose;
    } else if (linkId == m_flangeLinkId) {
      pose = m_flangePose;
    } else {
      return false;
    }
    return true;
  }
  /// The link whose engine body carries linkId: the end link for the TCP, camera and flange ids.
  int bodyLinkId(int linkId) const {
    return linkId == m_tcpLinkId || linkId == m_camLinkId || linkId == m_flangeLinkId ? m_endLinkId : linkId;
  }
  /// m_jacWork, an engine point Jacobian with the angular rows first, as jac with the linear rows first.
  void jacobianFromEngine(Eigen::MatrixXd& jac) const {
    jac.resize(6, m_dofs);
    jac.topRows<3>() = m_jacWork.bottomRows<3>();
    jac.bottomRows<3>() = m_jacWork.topRows<3>();
  }
  /// An engine spatial vector (angular part first) as out with the linear part first.
  static void linearFirst(const rigidbody::Vector6& a, Eigen::VectorXd& out) {
    out.resize(6);
    out.head<3>() = a.tail<3>();
    out.tail<3>() = a.head<3>();
  }
  /// The inverse dynamics' arguments: a complete engine and joint vectors of the model's joint count.
  QzvSt checkInverseDynamicsArgs(bool engineReady, const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                 const Eigen::VectorXd& ddq) const;
  /// A copy of an engine's model record, or the status of a missing one.
  template <class Model>
  static boost::any modelRecord(const std::unique_ptr<Model>& model) {
    if (!model) return boost::any(static_cast<QzvSt>(_QZV_ERROR(QZV_FAULT, k_engineNotReady)));
    return boost::any(*model);
  }
  /// The base link's record among the robot data's links; null without one.
  static const QzvRobotLinkParams* findBaseLink(const QzvRobotData& robotData);
  /// The engine joint of a link record's joint type (0 to 2 revolute, 3 to 5 prismatic, about x, y
  /// and z); false for any other type.
  static bool engineJoint(int jointType, rigidbody::Joint* joint);
  /// A joint type's name for messages (its number when it has none).
  static std::string jointTypeName(int jointType);
  /// The TCP relative to the end link and the IK target derived from a TCP target:
  /// body point (end-link coordinates), target position, root-to-end-link rotation.
  void ikTarget(const QzvFrame& target, Eigen::Vector3d* bodyPoint, Eigen::Vector3d* targetPos,
                Eigen::Matrix3d* targetOri) const;
  /// True when the vectors have the model's joint count.
  bool jointSized(const Eigen::VectorXd& v) const { return v.size() == m_dofs; }
  /// True when the engine still holds the link poses of a forward-kinematics
  /// pass at exactly q (nothing moved it since): a dynamics update at the same
  /// q then needs no second pass. An engine that cannot tell says false.
  virtual bool kinematicsCurrentAt(const Eigen::VectorXd& q) const;
  /// M into m_jntInertia and C dq + g into bias at (m_jntPos, m_jntVel). This
  /// default runs the full joint-space update's terms; engines override it
  /// with a single kinematics and bias pass.
  virtual QzvSt computePlantTerms(rigidbody::VectorN& bias);

  /// The engine's point Jacobian of the last getJacobian (6 x joints, sized by the engine).
  mutable rigidbody::Matrix6N m_jacWork;

private:
  /// Semi-implicit Euler step by h with the accelerations qdd; writes the
  /// sensor record of io.
  void advance(double h, const rigidbody::VectorN& qdd, QzvIOData& io);
  /// Mass properties of a tool in the end-link frame.
  void toolInEndLink(const QzvDeviceParams& tool, Eigen::Vector3d* com, Eigen::Matrix3d* inertia) const;
  const QzvRobotLinkParams* findLink(int linkId) const;
  rigidbody::MatrixN m_inverseWork;  // Cholesky factor of the last inversion
};

}  // namespace qzv
