#include "arm_plant.h"

#include <cmath>

#include "QzvRigidBodyDynamics.h"

namespace zarnik::arm_driver {

namespace rb = qzv::rigidbody;

std::unique_ptr<RigidBodyArmPlant> RigidBodyArmPlant::Make(const DynamicsParams& p) {
  constexpr std::size_t kBodies = 9, kJoints = 8;
  if (p.body_masses.size() != kBodies || p.body_coms.size() != kBodies || p.body_inertias.size() != kBodies ||
      p.joint_rotations.size() < kJoints || p.joint_translations.size() < kJoints || p.body_names.size() < kBodies ||
      p.joint_names.size() < kJoints || !p.gravity.allFinite())
    return nullptr;
  rb::MultiBodyGraph graph("Root");
  for (std::size_t k = 0; k < kBodies; ++k) {
    if (!std::isfinite(p.body_masses[k]) || !p.body_coms[k].allFinite() || !p.body_inertias[k].allFinite())
      return nullptr;
    rb::Body b;
    b.name = p.body_names[k];
    b.mass = p.body_masses[k];
    b.com = p.body_coms[k];
    b.inertia = p.body_inertias[k];
    if (!graph.addBody(b)) return nullptr;
  }
  for (std::size_t i = 0; i + 1 < kJoints; ++i)
    if (!graph.addJoint(p.joint_names[i], rb::Joint::revolute(Eigen::Vector3d::UnitZ()))) return nullptr;
  if (!graph.addJoint("link7_to_flange", rb::Joint::fixed())) return nullptr;
  for (std::size_t i = 0; i < kJoints; ++i) {
    const std::string& joint = i + 1 < kJoints ? p.joint_names[i] : std::string("link7_to_flange");
    if (!p.joint_rotations[i].allFinite() || !p.joint_translations[i].allFinite() ||
        !graph.linkBodies(p.body_names[i], rb::SpatialTransform(p.joint_rotations[i], p.joint_translations[i]),
                          p.body_names[i + 1], joint))
      return nullptr;
  }
  std::unique_ptr<RigidBodyArmPlant> plant(new RigidBodyArmPlant());
  if (!graph.makeModel(p.body_names[0], rb::SpatialTransform(), plant->model_)) return nullptr;
  plant->model_.setGravity(p.gravity);
  plant->state_.resize(plant->model_);
  plant->q_ = Eigen::VectorXd::Zero(7);
  plant->g_ = Eigen::VectorXd::Zero(7);
  plant->m_ = Eigen::MatrixXd::Zero(7, 7);
  return plant;
}

void RigidBodyArmPlant::Load(const double* q, std::size_t n, double* gravity, double* inertia) {
  const std::size_t dof = static_cast<std::size_t>(q_.size());
  bool finite = true;
  for (std::size_t k = 0; k < dof; ++k) {
    q_[static_cast<Eigen::Index>(k)] = k < n ? q[k] : 0.0;
    finite = finite && std::isfinite(q_[static_cast<Eigen::Index>(k)]);
  }
  if (finite) {
    rb::updatePositions(model_, state_, q_);
    rb::gravityTorques(model_, state_, g_);
    rb::massMatrix(model_, state_, m_);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = static_cast<Eigen::Index>(k);
    gravity[k] = k < dof ? g_[i] : 0.0;
    inertia[k] = k < dof ? m_(i, i) : 0.0;
  }
}

}  // namespace zarnik::arm_driver
