// Multibody configuration helpers and the IK of the "rbdyn" engine.
#include "RBDynModel.h"

namespace qzv {

// Sizes the per-body lists from mb and sets a motionless neutral configuration. A joint without
// coordinates gets empty inner lists, so loops over them do nothing.
void MultiBodyConfig::zero(const MultiBody& mb) {
  const auto nb = static_cast<std::size_t>(mb.numBodies());
  q.assign(nb, {});
  alpha.assign(nb, {});
  alphaD.assign(nb, {});
  jointTorque.assign(nb, {});
  for (std::size_t j = 0; j < nb; ++j) {
    const auto& jt = mb.joint(static_cast<int>(j));
    q[j].assign(static_cast<std::size_t>(jt.nq()), 0.0);
    // The orientation of a free joint is a quaternion; one entry of 1 gives it unit length, where
    // all zeros would describe no rotation.
    if (jt.type == rigidbody::JointType::Free) q[j][3] = 1.0;
    alpha[j].assign(static_cast<std::size_t>(jt.nv()), 0.0);
    alphaD[j].assign(static_cast<std::size_t>(jt.nv()), 0.0);
    jointTorque[j].assign(static_cast<std::size_t>(jt.nv()), 0.0);
  }
  bodyPosW.assign(nb, rigidbody::SpatialTransform());
  bodyVelW.assign(nb, rigidbody::Vector6::Zero());
  state.resize(mb);
}

namespace {
// Flattens the per-body lists into one vector that the caller has already sized. Position and
// velocity offsets are looked up separately because a free joint has more positions than
// velocities. With an offset of 2 and a single value, only out[2] is written.
void gather(const MultiBody& mb, const std::vector<std::vector<double>>& per, bool positions,
            Eigen::Ref<Eigen::VectorXd> out) {
  for (int b = 1; b < mb.numBodies(); ++b) {
    const int base = positions ? mb.qIndex(b) : mb.vIndex(b);
    const auto& v = per[static_cast<std::size_t>(b)];
    for (std::size_t k = 0; k < v.size(); ++k) out[base + static_cast<int>(k)] = v[k];
  }
}
// state.R turns body coordinates into world coordinates, while the transform stores the opposite
// rotation, hence the transpose. Call this after each change of the poses in state, or the lookups
// by name return old ones.
void publishPoses(const MultiBody& mb, MultiBodyConfig& mbc) {
  for (int b = 0; b < mb.numBodies(); ++b)
    mbc.bodyPosW[static_cast<std::size_t>(b)] = rigidbody::SpatialTransform(mbc.state.R[b].transpose(), mbc.state.p[b]);
}
}  // namespace

void forwardKinematics(const MultiBody& mb, MultiBodyConfig& mbc) {
  rigidbody::VectorQ q(mb.nq());
  gather(mb, mbc.q, true, q);
  rigidbody::updatePositions(mb, mbc.state, q);
  publishPoses(mb, mbc);
}

void forwardVelocity(const MultiBody& mb, MultiBodyConfig& mbc) {
  rigidbody::VectorQ q(mb.nq());
  rigidbody::VectorN v(mb.nv());
  gather(mb, mbc.q, true, q);
  gather(mb, mbc.alpha, false, v);
  // The exact comparison skips the position pass when state already belongs to this q, as after
  // forwardKinematics; the smallest difference takes the full pass. Sizes are compared first
  // because Eigen cannot compare vectors of different length.
  if (q.size() == mbc.state.q.size() && q == mbc.state.q) {
    rigidbody::updateVelocities(mb, mbc.state, v);  // poses are current
  } else {
    rigidbody::updatePositionsVelocities(mb, mbc.state, q, v);
    publishPoses(mb, mbc);
  }
  for (int b = 0; b < mb.numBodies(); ++b)
    mbc.bodyVelW[static_cast<std::size_t>(b)] = rigidbody::pointVelocity(mbc.state, b, mbc.state.p[b]);
}

// Returns the world-to-body rotation. An unknown name gives the zero matrix, which no real
// rotation equals.
Eigen::Matrix3d CalcBodyWorldOrientation(const MultiBody& mb, const MultiBodyConfig& mbc, const std::string& name) {
  const int b = mb.bodyIndex(name);
  if (b < 0) return Eigen::Matrix3d::Zero();
  return mbc.bodyPosW[static_cast<std::size_t>(b)].E;
}

Eigen::Vector3d CalcBodyToBaseCoordinates(const MultiBody& mb, const MultiBodyConfig& mbc, const std::string& name,
                                          const Eigen::Vector3d& bodyPoint) {
  const int b = mb.bodyIndex(name);
  if (b < 0) return Eigen::Vector3d::Zero();
  const auto& X = mbc.bodyPosW[static_cast<std::size_t>(b)];
  // For a body at (0,0,1) turned 90 degrees about z, the body point (1,0,0) rotates to (0,1,0) and
  // the result is (0,1,1).
  return X.r + X.E.transpose() * bodyPoint;
}

// Uses the poses already in state, so run forwardKinematics first. The body point is converted to
// root coordinates before the engine sees it; an unknown name leaves G untouched.
bool CalcPointJacobian6D(const MultiBody& mb, const MultiBodyConfig& mbc, const std::string& name,
                         const Eigen::Vector3d& bodyPoint, Eigen::MatrixXd& G) {
  const int b = mb.bodyIndex(name);
  if (b < 0) return false;
  G.resize(6, mb.nv());
  rigidbody::pointJacobian(mb, mbc.state, b, rigidbody::bodyToRoot(mbc.state, b, bodyPoint), G);
  return true;
}

Eigen::Vector3d CalcAngularVelocityfromMatrix(const Eigen::Matrix3d& R) { return rigidbody::rotationVector(R); }

// The codes 0, 1 and 2 for position, orientation and full pose are read back by the solver call
// below. rowIndex is taken before the count grows, so on an empty set the constraint starts at row
// 0 and the count becomes 3.
void InverseKinematicsConstraintSet::AddPointConstraint(const std::string& body, const Eigen::Vector3d& point,
                                                        const Eigen::Vector3d& pos) {
  constraintType = 0;
  bodyName = body;
  bodyPoint = point;
  targetPos = pos;
  targetOri.setZero();
  rowIndex = numConstraints;
  numConstraints += 3;
}

void InverseKinematicsConstraintSet::AddOrientationConstraint(const std::string& body, const Eigen::Matrix3d& ori) {
  constraintType = 1;
  bodyName = body;
  bodyPoint.setZero();
  targetPos.setZero();
  targetOri = ori;
  rowIndex = numConstraints;
  numConstraints += 3;
}

void InverseKinematicsConstraintSet::AddFullConstraint(const std::string& body, const Eigen::Vector3d& point,
                                                       const Eigen::Vector3d& pos, const Eigen::Matrix3d& ori) {
  constraintType = 2;
  bodyName = body;
  bodyPoint = point;
  targetPos = pos;
  targetOri = ori;
  rowIndex = numConstraints;
  numConstraints += 6;
}

// Solver settings such as lambda and maxSteps are kept. The next Add call takes rowIndex from the
// zeroed count.
void InverseKinematicsConstraintSet::ClearConstraints() {
  bodyName.clear();
  numConstraints = 0;
  bodyPoint.setZero();
  targetPos.setZero();
  targetOri.setZero();
}

// Rejected input returns before qRes or mbc is touched. Once the solver has run, its step count,
// its error and the last iterate are stored even if it did not converge.
bool InverseKinematicsLevenbergMarquand(const MultiBody& mb, MultiBodyConfig& mbc, const Eigen::VectorXd& qMin,
                                        const Eigen::VectorXd& qMax, const Eigen::VectorXd& qInit,
                                        InverseKinematicsConstraintSet& cs, Eigen::VectorXd& qRes) {
  const int n = mb.nv();
  const int body = mb.bodyIndex(cs.bodyName);
  // Limits and start hold one value per velocity coordinate, so a model with differing position
  // and velocity counts is refused.
  if (body < 0 || mb.nq() != n || qMin.size() != n || qMax.size() != n || qInit.size() != n) return false;
  // The rows of the constraint must fit the declared total: a full pose at row 0 with 6 rows
  // passes, at row 3 it does not.
  if (cs.numConstraints <= 0 || cs.numConstraints > rigidbody::kMaxIkRows ||
      cs.rowIndex + (cs.constraintType == 2 ? 6 : 3) > cs.numConstraints)
    return false;
  rigidbody::IkProblem p;
  rigidbody::IkConstraint c;
  c.body = body;
  c.bodyPoint = cs.bodyPoint;
  c.targetPos = cs.targetPos;
  c.targetOri = cs.targetOri;
  c.type = cs.constraintType == 0   ? rigidbody::IkConstraintType::Position
           : cs.constraintType == 2 ? rigidbody::IkConstraintType::Full
                                    : rigidbody::IkConstraintType::Orientation;
  c.row = cs.rowIndex;
  p.constraints[0] = c;
  p.numConstraints = 1;
  p.numRows = cs.numConstraints;
  p.lambda = cs.lambda;
  p.maxSteps = cs.maxSteps;
  p.stepTol = cs.stepTol;
  qRes.resize(n);
  const bool ok = rigidbody::solveInverseKinematics(mb, mbc.state, qMin, qMax, qInit, p, qRes);
  cs.numSteps = p.numSteps;
  cs.errorNorm = p.errorNorm;
  // Leave the configuration at the last iterate.
  for (int b = 1; b < mb.numBodies(); ++b)
    for (int k = 0; k < mb.joint(b).nq(); ++k) mbc.q[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] = mbc.state.q[mb.qIndex(b) + k];
  publishPoses(mb, mbc);
  return ok;
}

}  // namespace qzv
