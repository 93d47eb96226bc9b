#pragma once
// The arm's rigid-body model inside stagehand: built once from the safety
// board's DynamicsParams (gravity, 9 bodies, 8 joints) on our rigid-body
// engine, it answers the gravity torque for the measured joint positions
// (brake release feeds it forward), the mass matrix, a point's Jacobian and a
// point's pose.
//
// UpdateModel and GravityTorque run in the bus cycle during brake release and
// allocate nothing: the model and all work areas are made in Init.
#include <Eigen/Core>
#include <Eigen/Geometry>
#include <cstdint>
#include <string>

#include "QzvRigidBodyModel.h"
#include "safety_board_params.h"

namespace zarnik::arm_driver {

class DynamicsEngine {
public:
  static constexpr const char* kLogPrefix = "[DYNAMICS ENGINE]";
  static constexpr int kExpectedDof = 7;

  DynamicsEngine();

  // Builds the model; false (after an error line) when the parameters do not
  // describe a seven-joint arm.
  [[nodiscard]] bool Init(const DynamicsParams& params);
  [[nodiscard]] bool CreateRobot(const DynamicsParams& params);

  // Positions and velocities in joint order; longer vectors are accepted
  // (elements past DOF are ignored), shorter ones refused with an error line,
  // leaving the model unchanged.
  [[nodiscard]] bool UpdateModel(const Eigen::Ref<const Eigen::VectorXd>& q,
                                 const Eigen::Ref<const Eigen::VectorXd>& dq);
  // Generalised gravity torque at the positions of the last UpdateModel; the
  // velocities given there are left in place. The reference stays valid until
  // the next call.
  const Eigen::VectorXd& GravityTorque();
  void MassMatrix(Eigen::MatrixXd& out);
  // 6 x DOF Jacobian of a point (in the body's frame), linear rows first, in
  // the base frame. An empty output is sized 6 x 7. False (output unchanged)
  // for an unknown body or an output of another size.
  bool Jacobian(Eigen::MatrixXd& out, const std::string& body, const Eigen::Vector3d& point);
  // Pose of a point (in the body's frame) in the base frame; false (output
  // unchanged) for an unknown body.
  bool BodyTransform(Eigen::Affine3d& out, const std::string& body, const Eigen::Vector3d& point);

  int DOF() const { return model_.nv(); }
  int BodyCount() const;
  std::string BodyName(int index) const;
  // Gravity as the engine's configuration takes it: the acceleration of the
  // base that stands for gravity, the negated gravity vector.
  Eigen::Vector3d ConfigurationGravity() const { return -model_.gravity(); }
  bool initialized() const { return initialized_; }

private:
  qzv::rigidbody::Model model_;
  qzv::rigidbody::ModelState state_;
  bool initialized_ = false;
  Eigen::VectorXd q_, dq_, gravity_;
  Eigen::MatrixXd jac_;
};

}  // namespace zarnik::arm_driver
