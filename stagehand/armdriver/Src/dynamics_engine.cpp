/*
 * Builds a rigid body model of the arm from its parameters and answers questions about gravity
 * torque, mass matrix, Jacobians and body poses. Init creates the model and the work vectors, and
 * UpdateModel then stores a joint position and velocity in state_. The queries work on that stored
 * state, so UpdateModel has to run first for their results to match the current pose. Failures are
 * logged and reported as false by the methods that return bool.
 */
#include "dynamics_engine.h"

#include <spdlog/spdlog.h>

#include "QzvRigidBodyDynamics.h"

namespace zarnik::arm_driver {

namespace rb = qzv::rigidbody;

namespace {
constexpr std::size_t kBodies = 9;
constexpr std::size_t kJoints = 8;
}  // namespace

DynamicsEngine::DynamicsEngine() = default;

// Builds a serial chain in which joint i connects body i to body i + 1. Bodies and joints must be
// in the graph before they can be linked by name.
bool DynamicsEngine::CreateRobot(const DynamicsParams& p) {
  if (p.body_masses.size() != kBodies || p.body_coms.size() != kBodies || p.body_inertias.size() != kBodies) {
    spdlog::error("{} Invalid size of dynamics parameter vector", kLogPrefix);
    return false;
  }
  // These lists may be longer than needed, but the loops below index them up to the constants and
  // would read past the end of shorter ones.
  if (p.joint_rotations.size() < kJoints || p.joint_translations.size() < kJoints || p.body_names.size() < kBodies ||
      p.joint_names.size() < kJoints) {
    spdlog::error("{} Invalid size of dynamics parameter vector", kLogPrefix);
    return false;
  }
  // Rejected here because a NaN or infinite value would otherwise spread into the computed
  // results.
  for (std::size_t k = 0; k < kBodies; ++k) {
    if (!std::isfinite(p.body_masses[k]) || !p.body_coms[k].allFinite() || !p.body_inertias[k].allFinite()) {
      spdlog::error("{} Non-finite mass property of body {}", kLogPrefix, p.body_names[k]);
      return false;
    }
  }
  rb::MultiBodyGraph graph("Root");
  for (std::size_t k = 0; k < kBodies; ++k) {
    rb::Body b;
    b.name = p.body_names[k];
    b.mass = p.body_masses[k];
    b.com = p.body_coms[k];
    b.inertia = p.body_inertias[k];
    if (!graph.addBody(b)) {
      spdlog::error("{} Duplicate body name {}", kLogPrefix, b.name);
      return false;
    }
  }
  // Stops one short of kJoints: indices 0 to 6 become revolute joints about their own z axis, and
  // the last link is the fixed flange joint added below.
  for (std::size_t i = 0; i + 1 < kJoints; ++i) {
    if (!graph.addJoint(p.joint_names[i], rb::Joint::revolute(Eigen::Vector3d::UnitZ()))) {
      spdlog::error("{} Duplicate joint name {}", kLogPrefix, p.joint_names[i]);
      return false;
    }
  }
  if (!graph.addJoint("link7_to_flange", rb::Joint::fixed())) {
    spdlog::error("{} Duplicate joint name {}", kLogPrefix, "link7_to_flange");
    return false;
  }
  for (std::size_t i = 0; i < kJoints; ++i) {
    // Must select the same names as those used when the joints were added, including the literal
    // one for the flange.
    const std::string& joint = i + 1 < kJoints ? p.joint_names[i] : std::string("link7_to_flange");
    if (!p.joint_rotations[i].allFinite() || !p.joint_translations[i].allFinite() ||
        !graph.linkBodies(p.body_names[i], rb::SpatialTransform(p.joint_rotations[i], p.joint_translations[i]),
                          p.body_names[i + 1], joint)) {
      spdlog::error("{} Cannot link body {} to body {}", kLogPrefix, p.body_names[i], p.body_names[i + 1]);
      return false;
    }
  }
  // Built in a local model, so a failure up to here leaves model_ as it was.
  rb::Model model;
  if (!graph.makeModel(p.body_names[0], rb::SpatialTransform(), model)) return false;
  model_ = std::move(model);
  // The state is sized from the new model, so this has to follow the move.
  state_.resize(model_);
  return true;
}

bool DynamicsEngine::Init(const DynamicsParams& params) {
  // Cleared first, so that a failed Init leaves the engine refusing updates even if an earlier one
  // had succeeded.
  initialized_ = false;
  if (!CreateRobot(params)) {
    spdlog::error("{} Failed to create robot model", kLogPrefix);
    return false;
  }
  model_.setGravity(params.gravity);
  // Coordinates: every non-fixed joint in model order; with revolute joints only
  // position and velocity coordinates coincide.
  if (model_.nq() != model_.nv()) {
    spdlog::error("{} Failed to find mapping from generalized coordinates to dynamics engine's joint indices",
                  kLogPrefix);
    return false;
  }
  // The revolute joints contribute one degree of freedom each and the fixed flange joint none.
  if (model_.nv() != kExpectedDof) {
    spdlog::error("{} Robot DOF parsed from config file is {}, expecting {}", kLogPrefix, model_.nv(), kExpectedDof);
    return false;
  }
  const int n = model_.nv();
  q_ = Eigen::VectorXd::Zero(n);
  dq_ = Eigen::VectorXd::Zero(n);
  gravity_ = Eigen::VectorXd::Zero(n);
  jac_ = Eigen::MatrixXd::Zero(6, n);
  // Gives state_ valid contents for the zero pose, so that queries can be made before the first
  // UpdateModel.
  rb::updatePositionsVelocities(model_, state_, q_, dq_);
  initialized_ = true;
  spdlog::info("{} Created robot model with DOF: {}", kLogPrefix, n);
  return true;
}

// Takes vectors that are longer than the model's degrees of freedom and uses only their first n
// entries. When it fails, the previous state stays in place.
bool DynamicsEngine::UpdateModel(const Eigen::Ref<const Eigen::VectorXd>& q,
                                 const Eigen::Ref<const Eigen::VectorXd>& dq) {
  const int n = model_.nv();
  if (!initialized_ || q.size() < n || dq.size() < n) {
    spdlog::error("{} Invalid vector size of position/velocity input", kLogPrefix);
    return false;
  }
  q_ = q.head(n);
  dq_ = dq.head(n);
  rb::updatePositionsVelocities(model_, state_, q_, dq_);
  return true;
}

// Returns a reference to a member, so a later call overwrites the values; copy them if they have
// to be kept.
const Eigen::VectorXd& DynamicsEngine::GravityTorque() {
  // Gravity alone depends on the positions only; the velocities of the state
  // stay as UpdateModel left them.
  if (initialized_) rb::gravityTorques(model_, state_, gravity_);
  return gravity_;
}

void DynamicsEngine::MassMatrix(Eigen::MatrixXd& out) {
  out.resize(model_.nv(), model_.nv());
  if (initialized_) rb::massMatrix(model_, state_, out);
}

bool DynamicsEngine::Jacobian(Eigen::MatrixXd& out, const std::string& body, const Eigen::Vector3d& point) {
  const int b = model_.bodyIndex(body);
  if (!initialized_ || b < 0) {
    spdlog::error("{} Unknown body {}", kLogPrefix, body);
    return false;
  }
  // An empty matrix is sized here as a convenience; one that already has a size must fit exactly
  // and is not resized.
  if (out.size() == 0) out.resize(6, kExpectedDof);
  if (out.rows() != 6 || out.cols() != model_.nv()) {
    spdlog::error("{} Jacobian output must be 6 x {}", kLogPrefix, model_.nv());
    return false;
  }
  // The point is given in the body's own frame and is converted to the root frame for the engine.
  rb::pointJacobian(model_, state_, b, rb::bodyToRoot(state_, b, point), jac_);
  // The engine's upper and lower three rows trade places in the output. Going through jac_ keeps
  // this from overwriting rows that are still to be read.
  out.topRows<3>() = jac_.bottomRows<3>();
  out.bottomRows<3>() = jac_.topRows<3>();
  return true;
}

bool DynamicsEngine::BodyTransform(Eigen::Affine3d& out, const std::string& body, const Eigen::Vector3d& point) {
  const int b = model_.bodyIndex(body);
  if (!initialized_ || b < 0) {
    spdlog::error("{} Unknown body {}", kLogPrefix, body);
    return false;
  }
  // Needed for the last row of the matrix, which setting the linear part and the translation does
  // not touch.
  out.setIdentity();
  out.linear() = state_.R[b];
  out.translation() = rb::bodyToRoot(state_, b, point);
  return true;
}

// Leaves out the engine's root body; the check keeps an empty model from giving -1.
int DynamicsEngine::BodyCount() const { return model_.numBodies() > 0 ? model_.numBodies() - 1 : 0; }

std::string DynamicsEngine::BodyName(int index) const {
  // Body 0 of the engine is its own root; the arm's bodies follow from 1.
  if (index < 0 || index + 1 >= model_.numBodies()) return {};
  return model_.body(index + 1).name;
}

}  // namespace zarnik::arm_driver
