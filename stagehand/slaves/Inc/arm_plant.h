#pragma once
// The arm that the safety board's parameters describe, as the simulated bus's
// joints feel it: the gravity torque at each joint and the links' inertia
// about it, from the same rigid-body model the arm driver builds. On the
// simulated bus the arm on the wire is the arm of its parameter files: a joint
// in the driver's own modes then moves as its drive's torque and that arm's
// weight move it.
#include <Eigen/Core>
#include <memory>
#include <vector>

#include "EcSim.h"
#include "QzvRigidBodyModel.h"
#include "safety_board_params.h"

namespace zarnik::arm_driver {

class RigidBodyArmPlant final : public ecsim::ArmPlant {
public:
  // Null when the parameters do not describe a seven-joint arm of finite mass
  // properties.
  static std::unique_ptr<RigidBodyArmPlant> Make(const DynamicsParams& params);
  // The links' mass matrix and bias torque (ecsim::ArmPlant); joints past the model's
  // seven get none; allocates nothing.
  bool Dynamics(const double* q, const double* v, std::size_t n, double* mass, double* bias) override;
  // The bus's changes to this arm: no gravity when weightless, the links' masses and
  // inertias scaled, a point mass at the flange. A scale that is no positive number
  // is 1; a payload mass that is no positive number, or a centre of mass that is no
  // number, carries no payload. Again later: from the arm of the parameters anew.
  void Carry(const ecsim::ArmLoad& load) override;
  // The gravity torque at each joint and the links' inertia about it (the mass
  // matrix's diagonal) at q; joints past the model's seven get none; allocates nothing.
  void Load(const double* q, std::size_t n, double* gravity, double* inertia);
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
  Eigen::VectorXd q_, v_, g_, h_;
  Eigen::MatrixXd m_;
  // The arm of the parameters: its gravity, and each moving body's model index and
  // mass properties (the flange's last).
  struct Mass {
    int body = -1;
    double mass = 0.0;
    Eigen::Vector3d com = Eigen::Vector3d::Zero();
    Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();
  };
  Eigen::Vector3d gravity_ = Eigen::Vector3d::Zero();
  std::vector<Mass> bodies_;
};

}  // namespace zarnik::arm_driver
