/*
 * Runs the robot model on the rigidbody engine: m_model holds the structure and m_state the poses
 * and velocities of the last pass. createRobot builds both, computeForwardKinematics moves m_state
 * to m_jntPos, and the inertia, gravity and Jacobian methods read from it. m_state is mutable and
 * shared, so const calls such as inverse dynamics and IK move it too. Cached poses and the
 * kinematics check therefore compare its q before reusing anything, and calls on one object must
 * not overlap between threads.
 */
#include "RbdlDynamics.h"

#include <limits>

#include <Eigen/SVD>

namespace qzv {

namespace {
// The inertia difference in computeJointSpaceCoriolis is divided by this fixed step, so that
// method has to run once per such cycle. Calls 0.002 apart would double the estimated rate.
constexpr double k_inertiaRateStep = 0.001;  // one control cycle

// The proper rotation nearest to R (Frobenius norm), the polar factor that the
// singular value decomposition gives as U V^T. Near a rotation (the engine
// composes rotations, some from configured placements that are orthonormal
// only to their printed digits) the Newton-Schulz iteration
// X <- X (3I - X^T X) / 2 reaches it in a few steps, converging
// quadratically; anything further off takes the decomposition itself.
Eigen::Matrix3d nearestRotation(const Eigen::Matrix3d& R) {
  Eigen::Matrix3d X = R;
  // The iteration keeps the sign of the determinant and would turn a reflection into another
  // reflection, so only a positive determinant enters it.
  if (R.determinant() > 0.0) {
    for (int k = 0; k < 8; ++k) {
      // E measures how far X is from orthogonal, and each step shrinks it to about 0.75 e^2: 0.01
      // becomes 7.5e-5, then 4e-9, then falls below the limit of 64 epsilon. Above 0.1 the loop
      // gives up, and the decomposition starts again from the unchanged R.
      const Eigen::Matrix3d E = X.transpose() * X - Eigen::Matrix3d::Identity();
      const double e = E.cwiseAbs().maxCoeff();
      if (e > 0.1) break;
      if (e <= 64.0 * std::numeric_limits<double>::epsilon()) return X;
      X -= 0.5 * X * E;
    }
  }
  Eigen::JacobiSVD<Eigen::Matrix3d> svd(R, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d& U = svd.matrixU();
  const Eigen::Matrix3d& V = svd.matrixV();
  const double s = (V * U.transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  return U * Eigen::Vector3d(s, 1.0, 1.0).asDiagonal() * V.transpose();
}
}  // namespace

RbdlDynamics::RbdlDynamics() = default;
RbdlDynamics::~RbdlDynamics() = default;

QzvSt RbdlDynamics::addBodyId(int linkId, unsigned bodyId) {
  m_bodyIds[linkId] = bodyId;
  return QZV_OK;
}

// createRobot enters one body per link record other than the base. Ids derived for the flange, TCP
// or camera are mapped with bodyLinkId before they get here; an id without an entry is a fault and
// leaves *body unchanged.
QzvSt RbdlDynamics::getBodyId(int linkId, unsigned* body) const {
  if (body == nullptr) return _QZV_ERROR(QZV_FAULT, "body id pointer is NULL");
  const auto it = m_bodyIds.find(linkId);
  if (it == m_bodyIds.end()) return _QZV_ERROR(QZV_FAULT, "cannot find the link id = {:d}", linkId);
  *body = it->second;
  return QZV_OK;
}

// Called by init after the joint vectors are sized, since the first engine pass reads m_jntPos and
// m_jntVel. Links are added in record order, and a parent has to come before its children because
// its body id is looked up while the child is added. A failure partway leaves a partial model,
// which engineReady detects by its joint count.
QzvSt RbdlDynamics::createRobot(const QzvRobotData& robotData) {
  m_model = std::make_unique<rigidbody::Model>();
  m_model->setGravity(robotData.gravity);
  m_prevJntInertiaValid = false;
  const QzvRobotLinkParams* baseLink = findBaseLink(robotData);
  if (baseLink == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find base link");
  const std::string& base = baseLink->linkName;
  const QzvFrame& B = baseLink->poseInParent;
  for (const auto& l : robotData.links) {
    if (&l == baseLink) continue;
    rigidbody::Joint joint;
    if (!engineJoint(l.jointType, &joint))
      return _QZV_ERROR(QZV_FAULT, "we did not implement the joint type {:s} in RBDL dynamics yet",
                        jointTypeName(l.jointType));
    rigidbody::Body body{l.linkName, l.mass, l.centerOfMass, l.inertia};
    const std::string& parentName = l.parentLink != nullptr ? l.parentLink->linkName : l.parentLinkName;
    unsigned parent = 0;
    QzvFrame P;
    if (parentName == base) {
      // The base is no body of its own here. Its placement is multiplied into the links attached
      // to it, which then hang on body 0.
      P = B * l.poseInParent;
    } else {
      // Without a parent pointer the parent is searched by name. A name found nowhere gives -2,
      // and the body lookup below then reports the fault.
      const int parentId = l.parentLink != nullptr ? l.parentLink->jointIndex : [&] {
        for (const auto& o : robotData.links)
          if (o.linkName == parentName) return o.jointIndex;
        return -2;
      }();
      if (getBodyId(parentId, &parent) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      P = l.poseInParent;
    }
    const int id = m_model->addBody(static_cast<int>(parent), rigidbody::SpatialTransform::fromPose(P.m_rot, P.m_pos),
                                    joint, body, l.jointName);
    if (id < 0) return _QZV_ERROR(QZV_FAULT, "cannot add the link {:s} to the model", l.linkName);
    if (addBodyId(l.jointIndex, static_cast<unsigned>(id)) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  // The joint vectors are sized for m_dofs, so a different number of engine joints would make the
  // engine and the vectors disagree on their length.
  if (m_model->nv() != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "the link records give {} joints, the robot data {}", m_model->nv(), m_dofs);
  m_state.resize(*m_model);
  m_bodyPoses.assign(static_cast<std::size_t>(m_model->numBodies()), QzvFrame());
  m_poseReady.assign(m_bodyPoses.size(), 0);
  // NaN compares unequal to every number, itself included, so the first pose request sees changed
  // positions and discards the cache.
  m_poseQ = Eigen::VectorXd::Constant(m_state.q.size(), std::numeric_limits<double>::quiet_NaN());
  m_kinematicsValid = false;
  m_jacWork = rigidbody::Matrix6N::Zero(6, m_dofs);
  m_coriolisEstimate = Eigen::VectorXd::Zero(m_dofs);
  // Gives m_state valid poses at the zero positions before the first update. m_kinematicsValid
  // stays false, so the first dynamics update still makes its own pass.
  rigidbody::updatePositionsVelocities(*m_model, m_state, m_jntPos, m_jntVel);
  m_prevJntInertia = m_jntInertia;
  if (m_coriolisTransFilter.init(CutoffFreqType::FREQ_20, FIRST_ORDER) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  return QZV_OK;
}

boost::any RbdlDynamics::getRobotModel() const { return modelRecord(m_model); }

// Special link poses are answered first and need no engine. Other links are read at the engine's
// current positions, which after inverse dynamics or IK may differ from m_jntPos.
QzvSt RbdlDynamics::getTransformationMatrix(int linkId, QzvFrame& pose) const {
  if (specialLinkPose(linkId, pose)) return QZV_OK;
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  unsigned body = 0;
  if (getBodyId(linkId, &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (body >= m_bodyPoses.size() || body >= m_state.R.size()) {
    pose.m_rot = nearestRotation(m_state.R[body]);
    pose.m_pos = m_state.p[body];
    return QZV_OK;
  }
  // The poses belong to the engine's current positions; another user of the
  // engine (inverse dynamics, IK) moves them and the poses follow.
  if (m_poseQ.size() != m_state.q.size() || m_poseQ != m_state.q) {
    std::fill(m_poseReady.begin(), m_poseReady.end(), 0);
    m_poseQ = m_state.q;
  }
  // Made proper once per set of positions, on the first request.
  QzvFrame& T = m_bodyPoses[body];
  if (m_poseReady[body] == 0) {
    T.m_rot = nearestRotation(m_state.R[body]);
    T.m_pos = m_state.p[body];
    m_poseReady[body] = 1;
  }
  pose.m_rot = T.m_rot;
  pose.m_pos = T.m_pos;
  return QZV_OK;
}

// Call it right after an engine pass. It drops the cached poses even when q is unchanged and
// declares the state reusable for kinematicsCurrentAt.
void RbdlDynamics::startPosesOfPass() {
  std::fill(m_poseReady.begin(), m_poseReady.end(), 0);
  m_poseQ = m_state.q;
  m_kinematicsValid = true;
}

bool RbdlDynamics::kinematicsCurrentAt(const Eigen::VectorXd& q) const {
  // Every other user of the engine's state (inverse dynamics, IK) moves its
  // positions and so its q; body parameter changes clear the flag.
  return m_kinematicsValid && engineReady() && m_state.q.size() == q.size() && m_state.q == q;
}

// The point is in root coordinates. No kinematics pass is made here, so m_state already has to be
// at the wanted positions. The engine writes into the shared m_jacWork, which the conversion then
// reads.
QzvSt RbdlDynamics::getJacobian(int linkId, const Eigen::Vector3d& point, Eigen::MatrixXd& jac) const {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  unsigned body = 0;
  if (getBodyId(bodyLinkId(linkId), &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  rigidbody::pointJacobian(*m_model, m_state, static_cast<int>(body), point, m_jacWork);
  jacobianFromEngine(jac);
  return QZV_OK;
}

// Gives the acceleration the point has from the joint velocities alone, with zero joint
// acceleration. The point is in root coordinates at the engine's state on entry; this call then
// moves that state to m_jntPos and m_jntVel.
QzvSt RbdlDynamics::getJacDotQdot(int linkId, const Eigen::Vector3d& point, Eigen::VectorXd& out) const {
  unsigned body = 0;
  if (getBodyId(bodyLinkId(linkId), &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (!engineReady() || !jointSized(m_jntPos) || !jointSized(m_jntVel)) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  // The point is fixed to the body: keep its body coordinates across the kinematics update.
  const Eigen::Vector3d local = m_state.R[body].transpose() * (point - m_state.p[body]);
  rigidbody::updatePositionsVelocities(*m_model, m_state, m_jntPos, m_jntVel);
  const Eigen::Vector3d x = rigidbody::bodyToRoot(m_state, static_cast<int>(body), local);
  linearFirst(rigidbody::pointBiasAcceleration(*m_model, m_state, static_cast<int>(body), x), out);
  return QZV_OK;
}

QzvSt RbdlDynamics::computeForwardKinematics() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  rigidbody::updatePositions(*m_model, m_state, m_jntPos);
  startPosesOfPass();
  return QZV_OK;
}

// The inverse is renewed together with the inertia, so stepSimulation finds a matching pair.
QzvSt RbdlDynamics::computeJointSpaceInertia() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  rigidbody::massMatrix(*m_model, m_state, m_jntInertia);
  invertJointSpaceInertia();
  return QZV_OK;
}

QzvSt RbdlDynamics::computeJointSpaceGravity() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  rigidbody::gravityTorques(*m_model, m_state, m_gravityTorque);
  return QZV_OK;
}

QzvSt RbdlDynamics::computeJointSpaceCoriolis() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  // After a kinematics pass at the same positions only the velocities need work; otherwise both
  // are redone, so the result does not depend on who used the engine last.
  if (m_state.q.size() == m_jntPos.size() && m_state.q == m_jntPos) {
    rigidbody::updateVelocities(*m_model, m_state, m_jntVel);
  } else {
    rigidbody::updatePositionsVelocities(*m_model, m_state, m_jntPos, m_jntVel);
  }
  // The engine returns C dq + g in one vector. The Coriolis part is what remains after subtracting
  // gravity, so computeJointSpaceGravity has to have run at the same positions.
  rigidbody::biasForces(*m_model, m_state, m_coriolisTorque);
  m_coriolisTorque -= m_gravityTorque;
  // C^T qd = dM/dt qd - C qd, with dM/dt from the inertia of the previous cycle. The
  // first step has no previous inertia: it takes dM/dt as zero rather than M / 0.001.
  if (!m_prevJntInertiaValid) {
    m_prevJntInertia = m_jntInertia;
    m_prevJntInertiaValid = true;
  }
  // For one joint, an inertia change of 0.002 at velocity 0.5 gives 0.001, and division by 0.001
  // makes it 1.0. With a Coriolis torque of 0.3 the filter gets 0.7. Dividing by such a small step
  // amplifies noise, which the low-pass filter then damps.
  m_coriolisEstimate.noalias() = (m_jntInertia - m_prevJntInertia) * m_jntVel;
  m_coriolisEstimate /= k_inertiaRateStep;
  m_coriolisEstimate -= m_coriolisTorque;
  if (m_coriolisTransFilter.run(m_coriolisEstimate, m_coriolisTransTorque) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_prevJntInertia = m_jntInertia;
  return QZV_OK;
}

// Replaces the base version's separate gravity and Coriolis steps. It does not touch
// m_gravityTorque, m_coriolisTorque or m_jntInertiaInv, so these keep the values of the last full
// update.
QzvSt RbdlDynamics::computePlantTerms(rigidbody::VectorN& bias) {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  // One pass for poses and velocities, the mass matrix, one Newton-Euler pass for C dq + g.
  rigidbody::updatePositionsVelocities(*m_model, m_state, m_jntPos, m_jntVel);
  startPosesOfPass();
  rigidbody::massMatrix(*m_model, m_state, m_jntInertia);
  bias.resize(m_dofs);
  rigidbody::biasForces(*m_model, m_state, bias);
  return QZV_OK;
}

// The engine's state is left at the given q, dq and ddq and not at the robot's own;
// kinematicsCurrentAt notices the moved positions and the next update makes a new pass.
QzvSt RbdlDynamics::computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                           const Eigen::VectorXd& ddq, Eigen::VectorXd& tau) const {
  if (const QzvSt st = checkInverseDynamicsArgs(engineReady(), q, dq, ddq); st != QZV_OK) return st;
  tau.resize(m_dofs);
  rigidbody::inverseDynamics(*m_model, m_state, q, dq, ddq, tau);
  return QZV_OK;
}

// Replaces the end link's mass data and does not add to it, so the caller passes the sum of link
// and tool, as addTool does.
QzvSt RbdlDynamics::updateEndEffectorParams(const double& mass, const Eigen::Vector3d& com,
                                            const Eigen::Matrix3d& inertia) {
  unsigned body = 0;
  if (getBodyId(m_endLinkId, &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_model->setBodyMass(static_cast<int>(body), mass, com, inertia);
  m_kinematicsValid = false;  // the engine's body inertias follow at the next pass
  return QZV_OK;
}

QzvSt RbdlDynamics::buildIkProblem(const QzvFrame& target, IKType type, rigidbody::IkProblem* problem) const {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  unsigned body = 0;
  if (getBodyId(m_endLinkId, &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  rigidbody::IkConstraint c;
  c.body = static_cast<int>(body);
  ikTarget(target, &c.bodyPoint, &c.targetPos, &c.targetOri);
  if (type == IK_POS_ORI) {
    c.type = rigidbody::IkConstraintType::Full;
  } else if (type == IK_POS) {
    c.type = rigidbody::IkConstraintType::Position;
    c.targetOri.setZero();
  } else {
    // Any type other than IK_POS_ORI and IK_POS ends here and constrains the orientation alone.
    // The goals a constraint type does not use are set to zero.
    c.type = rigidbody::IkConstraintType::Orientation;
    c.bodyPoint.setZero();
    c.targetPos.setZero();
  }
  problem->add(c);
  return QZV_OK;
}

// q is set to zero before qInit is read, so the two must be different vectors or the start
// configuration is lost. A fault before the solver runs leaves q at zero.
QzvSt RbdlDynamics::solveLevenbergMarquandIK(const Eigen::VectorXd& qInit, const QzvFrame& target, IKType type,
                                             Eigen::VectorXd& q) const {
  q = Eigen::VectorXd::Zero(m_dofs);
  rigidbody::IkProblem cs;
  if (buildIkProblem(target, type, &cs) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (!jointSized(qInit)) return _QZV_ERROR(QZV_FAULT, "start configuration of {} joints for {}", qInit.size(), m_dofs);
  // The solver works on the shared m_state, so the engine is left at positions of the search and
  // later pose requests follow them until the next kinematics pass.
  if (!rigidbody::solveInverseKinematics(*m_model, m_state, m_jntPosMin, m_jntPosMax, qInit, cs, q))
    return _QZV_ERROR(QZV_FAULT, "Unable to solve IK");
  return QZV_OK;
}

}  // namespace qzv
