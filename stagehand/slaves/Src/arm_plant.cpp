#include "arm_plant.h"

#include <algorithm>
#include <array>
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
    Eigen::Matrix3d turn = p.joint_rotations[i];
    // A flange turned by no rotation (parameters that give none hold zeros) is turned as
    // link 7: the payload's centre of mass is given in the flange's frame.
    const bool rotation = turn.allFinite() && (turn.transpose() * turn - Eigen::Matrix3d::Identity()).norm() < 1e-4 &&
                          turn.determinant() > 0.0;
    if (i + 1 == kJoints && !rotation) turn = Eigen::Matrix3d::Identity();
    if (!turn.allFinite() || !p.joint_translations[i].allFinite() ||
        !graph.linkBodies(p.body_names[i], rb::SpatialTransform(turn, p.joint_translations[i]), p.body_names[i + 1],
                          joint))
      return nullptr;
  }
  std::unique_ptr<RigidBodyArmPlant> plant(new RigidBodyArmPlant());
  if (!graph.makeModel(p.body_names[0], rb::SpatialTransform(), plant->model_)) return nullptr;
  plant->model_.setGravity(p.gravity);
  plant->gravity_ = p.gravity;
  for (std::size_t k = 1; k < kBodies; ++k) {
    Mass m;
    m.body = plant->model_.bodyIndex(p.body_names[k]);  // linked above: it is there
    m.mass = p.body_masses[k];
    m.com = p.body_coms[k];
    m.inertia = p.body_inertias[k];
    plant->bodies_.push_back(m);
  }
  plant->state_.resize(plant->model_);
  plant->q_ = Eigen::VectorXd::Zero(7);
  plant->v_ = Eigen::VectorXd::Zero(7);
  plant->g_ = Eigen::VectorXd::Zero(7);
  plant->h_ = Eigen::VectorXd::Zero(7);
  plant->m_ = Eigen::MatrixXd::Zero(7, 7);
  return plant;
}

void RigidBodyArmPlant::Carry(const ecsim::ArmLoad& load) {
  model_.setGravity(load.weightless ? Eigen::Vector3d::Zero() : gravity_);
  const double scale = std::isfinite(load.massScale) && load.massScale > 0.0 ? load.massScale : 1.0;
  const Eigen::Vector3d at(load.payloadCom[0], load.payloadCom[1], load.payloadCom[2]);
  const double payload = std::isfinite(load.payloadMass) && load.payloadMass > 0.0 && at.allFinite() ? load.payloadMass : 0.0;
  for (std::size_t k = 0; k < bodies_.size(); ++k) {
    const Mass& b = bodies_[k];
    double mass = scale * b.mass;
    Eigen::Vector3d com = b.com;
    Eigen::Matrix3d inertia = scale * b.inertia;
    if (k + 1 == bodies_.size() && payload > 0.0) {
      // The flange with the payload: one body, its inertia about the joint centre of mass.
      const double total = mass + payload;
      const Eigen::Vector3d c = (mass * b.com + payload * at) / total;
      auto shift = [](double m, const Eigen::Vector3d& d) {
        return Eigen::Matrix3d(m * (d.squaredNorm() * Eigen::Matrix3d::Identity() - d * d.transpose()));
      };
      inertia += shift(mass, b.com - c) + shift(payload, at - c);
      mass = total;
      com = c;
    }
    (void)model_.setBodyMass(b.body, mass, com, inertia);  // a body of the model (Make)
  }
}

bool RigidBodyArmPlant::Dynamics(const double* q, const double* v, std::size_t n, double* mass, double* bias) {
  const std::size_t dof = static_cast<std::size_t>(q_.size());
  for (std::size_t k = 0; k < dof; ++k) {
    const auto i = static_cast<Eigen::Index>(k);
    q_[i] = k < n ? q[k] : 0.0;
    v_[i] = k < n ? v[k] : 0.0;
    if (!std::isfinite(q_[i]) || !std::isfinite(v_[i])) return false;
  }
  rb::updatePositionsVelocities(model_, state_, q_, v_);
  rb::massMatrix(model_, state_, m_);
  rb::biasForces(model_, state_, h_);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < n; ++i)
      mass[i + n * j] = i < dof && j < dof ? m_(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) : 0.0;
    bias[j] = j < dof ? h_[static_cast<Eigen::Index>(j)] : 0.0;
  }
  return true;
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

void RigidBodyArmPlant::Diagonal(Eigen::VectorXd& d) {
  rb::updatePositions(model_, state_, q_);
  rb::massMatrix(model_, state_, m_);
  d = m_.diagonal();
}

// The diagonal M_kk is the inertia about joint k's axis of everything the joint
// carries: q_1..q_k turn that subtree rigidly with the axis, so M_kk depends on
// q_(k+1)..q_7 alone, and along each of those angles it is a + b cos q + c sin q +
// d cos 2q + e sin 2q (the angle enters once through the joint's rotation on each
// side of the subtree's inertia): broad peaks, at most two per turn. Method: a grid
// of kSteps + 1 points over every later joint's range (a turn at most, the diagonal
// repeats after one; ~1 rad apart over a range of +-3.05) puts a point on the slope
// of the highest peak, then from the best grid point a climb along each later angle
// in turn, the step halved from a twelfth of a turn down to kFinest, until no step
// raises M_kk, reaches its top. It bounds M_kk over the limits as far as that
// peak's slope is where the grid says; what the climb leaves is what a kFinest step
// of one angle changes, far below a unit of damping.
void RigidBodyArmPlant::LargestLinkInertia(const double* lo, const double* hi, double* largest) {
  constexpr int kJoints = 7, kSteps = 6;
  constexpr double kFinest = 1e-4;
  std::array<double, kJoints> from{}, span{};
  for (int k = 0; k < kJoints; ++k) {
    // No range, or one of a full turn or more: the whole circle, wherever the range starts.
    const bool range = std::isfinite(lo[k]) && std::isfinite(hi[k]) && hi[k] >= lo[k] && hi[k] - lo[k] < 2.0 * M_PI;
    from[k] = range ? lo[k] : -M_PI;
    span[k] = range ? hi[k] - lo[k] : 2.0 * M_PI;
  }
  std::array<double, kJoints> best{};
  std::array<std::array<double, kJoints>, kJoints> bestPose{};
  best.fill(-1.0);
  Eigen::VectorXd d(kJoints);
  // The grid over q_2..q_7 (q_1 changes no diagonal): one mass matrix gives every joint's diagonal.
  std::array<int, kJoints> at{};
  for (bool more = true; more;) {
    for (int k = 0; k < kJoints; ++k) q_[k] = k == 0 ? 0.0 : from[k] + span[k] * at[k] / kSteps;
    Diagonal(d);
    for (int k = 0; k < kJoints; ++k)
      if (d[k] > best[k]) {
        best[k] = d[k];
        for (int j = 0; j < kJoints; ++j) bestPose[k][j] = q_[j];
      }
    more = false;
    for (int k = 1; k < kJoints && !more; ++k) {
      if (++at[k] <= kSteps) more = true;
      else at[k] = 0;
    }
  }
  for (int k = 0; k < kJoints; ++k) {
    for (int j = 0; j < kJoints; ++j) q_[j] = bestPose[k][j];
    for (double step = M_PI / kSteps; step >= kFinest; step *= 0.5) {
      for (bool raised = true; raised;) {
        raised = false;
        for (int j = k + 1; j < kJoints; ++j) {
          for (const double s : {step, -step}) {
            const double was = q_[j];
            q_[j] = std::clamp(was + s, from[j], from[j] + span[j]);
            Diagonal(d);
            if (d[k] > best[k] * (1.0 + 1e-12)) {
              best[k] = d[k];
              raised = true;
            } else {
              q_[j] = was;
            }
          }
        }
      }
    }
    largest[k] = best[k];
  }
}

}  // namespace zarnik::arm_driver
