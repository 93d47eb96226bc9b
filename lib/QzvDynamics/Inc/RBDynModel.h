#pragma once
// The "rbdyn" engine's model record: the multibody (a rigid-body tree), its
// configuration (per-joint coordinates, per-body poses and velocities, gravity)
// and the multibody graph it was made from (root joint "Root").
//
// Indices: body/joint 0 of the multibody is the fixed world; body 1 is the base
// link (hung on the world through the fixed root joint "Root"), then the links
// in list order; joint j is the joint of body j.
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "QzvInverseKinematics.h"
#include "QzvRigidBodyDynamics.h"
#include "QzvRigidBodyModel.h"

namespace qzv {

using MultiBody = rigidbody::Model;
using MultiBodyGraph = rigidbody::MultiBodyGraph;

/// Joint coordinates and derived kinematic quantities of a multibody.
struct MultiBodyConfig {
  MultiBodyConfig() = default;
  explicit MultiBodyConfig(const MultiBody& mb) { zero(mb); }

  /// Sizes every per-joint and per-body member for mb and sets them to zero
  /// (identity quaternions, identity poses).
  void zero(const MultiBody& mb);

  std::vector<std::vector<double>> q;            ///< position parameters of each joint
  std::vector<std::vector<double>> alpha;        ///< velocity parameters of each joint
  std::vector<std::vector<double>> alphaD;       ///< acceleration parameters of each joint
  std::vector<std::vector<double>> jointTorque;  ///< torque of each joint (inverse dynamics)
  /// Pose of each body: E rotates root coordinates into body coordinates, r is
  /// the body origin in the root frame.
  std::vector<rigidbody::SpatialTransform> bodyPosW;
  /// Spatial velocity of each body (angular, linear at the body origin), root axes.
  std::vector<rigidbody::Vector6> bodyVelW;
  /// Acceleration of the base: the negated gravity vector.
  Eigen::Vector3d gravity = Eigen::Vector3d::Zero();
  /// Kinematic state behind the quantities above.
  rigidbody::ModelState state;
};

struct RBDynModel {
  MultiBody mb;
  MultiBodyConfig mbc;
  MultiBodyGraph mbg{"Root"};
};

/// Reads the joint positions of mbc and computes the body poses.
void forwardKinematics(const MultiBody& mb, MultiBodyConfig& mbc);
/// Reads joint positions and velocities of mbc and computes body poses and velocities.
void forwardVelocity(const MultiBody& mb, MultiBodyConfig& mbc);
/// Index of a body by name, -1 when there is none.
inline int bodyIndexByName(const MultiBody& mb, std::string_view name) { return mb.bodyIndex(name); }

/// Root-to-body rotation of a named body (zero when the name is unknown).
Eigen::Matrix3d CalcBodyWorldOrientation(const MultiBody& mb, const MultiBodyConfig& mbc, const std::string& bodyName);
/// Root coordinates of a point given in a named body's frame.
Eigen::Vector3d CalcBodyToBaseCoordinates(const MultiBody& mb, const MultiBodyConfig& mbc,
                                          const std::string& bodyName, const Eigen::Vector3d& bodyPoint);
/// Full 6 x n Jacobian (angular rows first) of a body point. False for an unknown body.
bool CalcPointJacobian6D(const MultiBody& mb, const MultiBodyConfig& mbc, const std::string& bodyName,
                         const Eigen::Vector3d& bodyPoint, Eigen::MatrixXd& G);
/// Orientation error of a rotation matrix as a rotation vector.
Eigen::Vector3d CalcAngularVelocityfromMatrix(const Eigen::Matrix3d& R);

/// One-constraint IK record of the "rbdyn" engine.
struct InverseKinematicsConstraintSet {
  Eigen::MatrixXd jac;
  Eigen::MatrixXd pointJac = Eigen::MatrixXd::Zero(6, 0);
  Eigen::VectorXd residual;
  int numConstraints = 0;
  double lambda = 0.001;
  unsigned numSteps = 0;
  unsigned maxSteps = 300;
  double stepTol = 1e-12;
  double constraintTol = 1e-12;
  double errorNorm = 0.0;
  int constraintType = 0;  ///< 0 position, 1 orientation, 2 full
  std::string bodyName;
  Eigen::Vector3d bodyPoint = Eigen::Vector3d::Zero();
  Eigen::Vector3d targetPos = Eigen::Vector3d::Zero();
  Eigen::Matrix3d targetOri = Eigen::Matrix3d::Zero();  ///< root-to-body rotation
  int rowIndex = 0;

  void AddPointConstraint(const std::string& body, const Eigen::Vector3d& point, const Eigen::Vector3d& pos);
  void AddOrientationConstraint(const std::string& body, const Eigen::Matrix3d& ori);
  void AddFullConstraint(const std::string& body, const Eigen::Vector3d& point, const Eigen::Vector3d& pos,
                         const Eigen::Matrix3d& ori);
  void ClearConstraints();
};

/// Levenberg-Marquardt IK of the stored constraint within [qMin, qMax]; true when
/// the target is reached. qRes holds the last iterate; mbc holds its kinematics.
bool InverseKinematicsLevenbergMarquand(const MultiBody& mb, MultiBodyConfig& mbc, const Eigen::VectorXd& qMin,
                                        const Eigen::VectorXd& qMax, const Eigen::VectorXd& qInit,
                                        InverseKinematicsConstraintSet& cs, Eigen::VectorXd& qRes);

}  // namespace qzv
