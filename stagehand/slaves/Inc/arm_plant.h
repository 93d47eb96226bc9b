#pragma once
// The arm that the safety board's parameters describe, as the simulated bus's
// joints feel it: the gravity torque at each joint and the links' inertia
// about it, from the same rigid-body model the arm driver builds. On the
// simulated bus the arm on the wire is the arm of its parameter files: a joint
// in the driver's own modes then moves as its drive's torque and that arm's
// weight move it.
#include <Eigen/Core>
#include <memory>

#include "EcSim.h"
#include "QzvRigidBodyModel.h"
#include "safety_board_params.h"

namespace zarnik::arm_driver {

class RigidBodyArmPlant final : public ecsim::ArmPlant {
public:
  // Null when the parameters do not describe a seven-joint arm of finite mass
  // properties.
  static std::unique_ptr<RigidBodyArmPlant> Make(const DynamicsParams& params);
  // Joints past the model's seven get no load; allocates nothing.
  void Load(const double* q, std::size_t n, double* gravity, double* inertia) override;
  // The most inertia the links put on each of the seven joints (largest[k], kg m^2,
  // the mass matrix's diagonal) with every joint within its limits lo[k]..hi[k]
  // (rad; limits that are no range: a full turn). Start-up only: it allocates and
  // takes some 10^5 mass matrices.
  void LargestLinkInertia(const double* lo, const double* hi, double* largest);

private:
  RigidBodyArmPlant() = default;
  // The mass matrix's diagonal at q_ (into d).
  void Diagonal(Eigen::VectorXd& d);
  qzv::rigidbody::Model model_;
  qzv::rigidbody::ModelState state_;
  Eigen::VectorXd q_, g_;
  Eigen::MatrixXd m_;
};

}  // namespace zarnik::arm_driver
