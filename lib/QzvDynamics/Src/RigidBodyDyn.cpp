/*
 * Builds a multibody from link records and computes the arm's kinematics and dynamics on it. Joint
 * vectors are written into per-joint lists through m_coordToJoint, the engine updates the
 * kinematic state in m_model, and the getters read that state. Because the state is shared,
 * results belong to the configuration written last, including one left by inverse dynamics or
 * inverse kinematics. In a stepwise update, computeForwardKinematics must precede the inertia and
 * gravity terms, and computeJointSpaceGravity must precede computeJointSpaceCoriolis, since it
 * brings the body velocities up to date. computePlantTerms does the whole pass in one call.
 */
#include "RigidBodyDyn.h"

namespace qzv {

namespace {
rigidbody::Body bodyOf(const QzvRobotLinkParams& l) { return {l.linkName, l.mass, l.centerOfMass, l.inertia}; }
}  // namespace

void JointSpaceDynamics::computeH(const MultiBody& mb, MultiBodyConfig& mbc) {
  H.resize(mb.nv(), mb.nv());
  rigidbody::massMatrix(mb, mbc.state, H);
}

void JointSpaceDynamics::computeC(const MultiBody& mb, MultiBodyConfig& mbc) {
  C.resize(mb.nv());
  rigidbody::biasForces(mb, mbc.state, C);
}

RigidBodyDyn::RigidBodyDyn() = default;
RigidBodyDyn::~RigidBodyDyn() = default;

// A link id that is already present has its name replaced.
QzvSt RigidBodyDyn::addBodyName(int linkId, const std::string& name) {
  m_bodyNames[linkId] = name;
  return QZV_OK;
}

QzvSt RigidBodyDyn::getBodyName(int linkId, std::string* name) const {
  if (name == nullptr) return _QZV_ERROR(QZV_FAULT, "body name pointer is NULL");
  const auto it = m_bodyNames.find(linkId);
  if (it == m_bodyNames.end()) return _QZV_ERROR(QZV_FAULT, "cannot find the link id = {:d}", linkId);
  *name = it->second;
  return QZV_OK;
}

// Resolves a link id to a body index by way of the name map. With endLinkAliases the id first goes
// through bodyLinkId; without it the id must itself be in the map. The engine check comes before
// m_model is dereferenced.
QzvSt RigidBodyDyn::bodyOfLink(int linkId, bool endLinkAliases, int* body) const {
  if (endLinkAliases) linkId = bodyLinkId(linkId);
  const auto it = m_bodyNames.find(linkId);
  if (it == m_bodyNames.end()) return _QZV_ERROR(QZV_FAULT, "cannot find the link id = {:d}", linkId);
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  *body = m_model->mb.bodyIndex(it->second);
  if (*body < 0) return _QZV_ERROR(QZV_FAULT, "cannot find the body [{:s}]", it->second);
  return QZV_OK;
}

QzvSt RigidBodyDyn::createRobot(const QzvRobotData& robotData) {
  m_model = std::make_unique<RBDynModel>();
  auto& g = m_model->mbg;
  const QzvRobotLinkParams* baseLink = findBaseLink(robotData);
  if (baseLink == nullptr) return _QZV_ERROR(QZV_FAULT, "cannot find base link");
  const std::string& base = baseLink->linkName;
  g.addBody(bodyOf(*baseLink));
  if (addBodyName(baseLink->jointIndex, baseLink->linkName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  for (const auto& l : robotData.links) {
    // The base was added ahead of the loop and has no joint to a parent, so its record is passed
    // over.
    if (l.linkName == base) continue;
    if (!g.addBody(bodyOf(l))) return _QZV_ERROR(QZV_FAULT, "the link name {:s} is used twice", l.linkName);
    rigidbody::Joint joint;
    if (!engineJoint(l.jointType, &joint))
      return _QZV_ERROR(QZV_FAULT, "we did not implement the joint type {:s} in RBDyn dynamics yet",
                        jointTypeName(l.jointType));
    if (!g.addJoint(l.jointName, joint)) return _QZV_ERROR(QZV_FAULT, "the joint name {:s} is used twice", l.jointName);
    // The pointer to the parent record takes precedence; the stored name serves only when it is
    // null.
    const std::string& parentName = l.parentLink != nullptr ? l.parentLink->linkName : l.parentLinkName;
    if (!g.linkBodies(parentName, rigidbody::SpatialTransform::fromPose(l.poseInParent.m_rot, l.poseInParent.m_pos),
                      l.linkName, l.jointName))
      return _QZV_ERROR(QZV_FAULT, "cannot link {:s} to its parent {:s}", l.linkName, parentName);
    if (addBodyName(l.jointIndex, l.linkName) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  }
  const QzvFrame& B = baseLink->poseInParent;
  if (!g.makeModel(base, rigidbody::SpatialTransform::fromPose(B.m_rot, B.m_pos), m_model->mb))
    return _QZV_ERROR(QZV_FAULT, "cannot make the multibody from the link records");
  auto& mb = m_model->mb;
  auto& mbc = m_model->mbc;
  mb.setGravity(robotData.gravity);
  mbc.zero(mb);
  // mbc keeps gravity with the opposite sign to the multibody: (0, 0, -9.81) in the robot data
  // becomes 9.81 along z here.
  mbc.gravity = -robotData.gravity;

  // Numbers the coordinates in body order as pairs of body and position within its joint. With
  // coordinate counts 0, 1, 0, 1 the map is 0 to {1,0} and 1 to {3,0}, so joints without
  // coordinates leave no gap.
  m_coordToJoint.clear();
  int coord = 0;
  for (int j = 0; j < mb.numBodies(); ++j)
    for (int k = 0; k < mb.joint(j).nq(); ++k) m_coordToJoint[coord++] = {j, k};
  // Requires as many positions as velocities, which rules out free joints, and exactly m_dofs of
  // them. The setters below rely on this when they use find without testing its result.
  if (coord != mb.nv() || coord != m_dofs)
    return _QZV_ERROR(QZV_FAULT, "Failed to find mapping from generalized coordinates to dynamics engine's joint indices");
  m_forwardDynamics = JointSpaceDynamics(mb);
  m_jacWork = rigidbody::Matrix6N::Zero(6, m_dofs);
  return QZV_OK;
}

// Changes only the input lists; poses stay as they were until forwardKinematics or forwardVelocity
// runs. q must hold at least m_dofs values.
void RigidBodyDyn::setQ(const Eigen::VectorXd& q) const {
  for (int i = 0; i < m_dofs; ++i) {
    const auto& jk = m_coordToJoint.find(i)->second;
    m_model->mbc.q[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = q[i];
  }
}
void RigidBodyDyn::setdQ(const Eigen::VectorXd& dq) const {
  for (int i = 0; i < m_dofs; ++i) {
    const auto& jk = m_coordToJoint.find(i)->second;
    m_model->mbc.alpha[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = dq[i];
  }
}
void RigidBodyDyn::setddQ(const Eigen::VectorXd& ddq) const {
  for (int i = 0; i < m_dofs; ++i) {
    const auto& jk = m_coordToJoint.find(i)->second;
    m_model->mbc.alphaD[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = ddq[i];
  }
}

boost::any RigidBodyDyn::getRobotModel() const { return modelRecord(m_model); }

// Ids handled by specialLinkPose never reach the body lookup. For the others the pose is read as
// last computed, not recomputed for m_jntPos.
QzvSt RigidBodyDyn::getTransformationMatrix(int linkId, QzvFrame& pose) const {
  if (specialLinkPose(linkId, pose)) return QZV_OK;
  int b = 0;
  if (bodyOfLink(linkId, false, &b) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  pose.m_rot = m_model->mbc.state.R[b];
  pose.m_pos = m_model->mbc.state.p[b];
  return QZV_OK;
}

QzvSt RigidBodyDyn::getJacobian(int linkId, const Eigen::Vector3d& point, Eigen::MatrixXd& jac) const {
  int b = 0;
  if (bodyOfLink(linkId, true, &b) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  // The point goes to the engine unconverted, so it must be in root coordinates, unlike the body
  // point CalcPointJacobian6D takes. m_jacWork is a buffer shared by successive calls.
  rigidbody::pointJacobian(m_model->mb, m_model->mbc.state, b, point, m_jacWork);
  jacobianFromEngine(jac);
  return QZV_OK;
}

QzvSt RigidBodyDyn::getJacDotQdot(int linkId, const Eigen::Vector3d& point, Eigen::VectorXd& out) const {
  int b = 0;
  if (bodyOfLink(linkId, true, &b) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  linearFirst(rigidbody::pointBiasAcceleration(m_model->mb, m_model->mbc.state, b, point), out);
  return QZV_OK;
}

QzvSt RigidBodyDyn::computeForwardKinematics() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  setQ(m_jntPos);
  forwardKinematics(m_model->mb, m_model->mbc);
  return QZV_OK;
}

// Uses the poses in state, then refreshes the inverse from the new m_jntInertia, so the two stay a
// pair.
QzvSt RigidBodyDyn::computeJointSpaceInertia() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  m_forwardDynamics.computeH(m_model->mb, m_model->mbc);
  m_jntInertia = m_forwardDynamics.H;
  invertJointSpaceInertia();
  return QZV_OK;
}

QzvSt RigidBodyDyn::computeJointSpaceGravity() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  auto& mb = m_model->mb;
  auto& mbc = m_model->mbc;
  // The bias vector at zero velocity is the gravity torque alone.
  rigidbody::gravityTorques(mb, mbc.state, m_gravityTorque);
  // The velocities are not needed for gravity but for computeJointSpaceCoriolis, which reads them
  // from state. With unchanged positions forwardVelocity runs just the velocity pass.
  setdQ(m_jntVel);
  forwardVelocity(mb, mbc);
  return QZV_OK;
}

QzvSt RigidBodyDyn::computeJointSpaceCoriolis() {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  rigidbody::coriolisMatrix(m_model->mb, m_model->mbc.state, m_coriolisMatrix);
  // m_jntVel must be the velocity that state was updated with, or matrix and vector belong to
  // different motions. noalias spares a temporary, which is valid because neither target is also
  // an operand.
  m_coriolisTorque.noalias() = m_coriolisMatrix * m_jntVel;
  m_coriolisTransTorque.noalias() = m_coriolisMatrix.transpose() * m_jntVel;
  return QZV_OK;
}

// Refreshes m_jntInertia but not its inverse, and returns Coriolis and gravity torques as one sum
// in bias.
QzvSt RigidBodyDyn::computePlantTerms(rigidbody::VectorN& bias) {
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  // One pass for poses and velocities, the mass matrix, one Newton-Euler pass for C dq + g.
  setQ(m_jntPos);
  setdQ(m_jntVel);
  forwardVelocity(m_model->mb, m_model->mbc);
  rigidbody::massMatrix(m_model->mb, m_model->mbc.state, m_jntInertia);
  bias.resize(m_dofs);
  rigidbody::biasForces(m_model->mb, m_model->mbc.state, bias);
  return QZV_OK;
}

// Although const, this overwrites the shared configuration through m_model: mbc then holds the
// arguments instead of m_jntPos and m_jntVel. Arguments are checked first, so a rejected call
// changes nothing in it.
QzvSt RigidBodyDyn::computeInverseDynamics(const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                                           const Eigen::VectorXd& ddq, Eigen::VectorXd& tau) const {
  if (const QzvSt st = checkInverseDynamicsArgs(engineReady(), q, dq, ddq); st != QZV_OK) return st;
  setQ(q);
  setdQ(dq);
  setddQ(ddq);
  auto& mb = m_model->mb;
  auto& mbc = m_model->mbc;
  tau.resize(m_dofs);
  rigidbody::inverseDynamics(mb, mbc.state, q, dq, ddq, tau);
  for (int b = 0; b < mb.numBodies(); ++b)
    mbc.bodyPosW[static_cast<std::size_t>(b)] = rigidbody::SpatialTransform(mbc.state.R[b].transpose(), mbc.state.p[b]);
  for (int i = 0; i < m_dofs; ++i) {
    const auto& jk = m_coordToJoint.find(i)->second;
    mbc.jointTorque[static_cast<std::size_t>(jk.first)][static_cast<std::size_t>(jk.second)] = tau[i];
  }
  return QZV_OK;
}

// Changes the multibody only; inertia and torques already stored keep their values until they are
// computed again.
QzvSt RigidBodyDyn::updateEndEffectorParams(const double& mass, const Eigen::Vector3d& com,
                                            const Eigen::Matrix3d& inertia) {
  int b = 0;
  if (bodyOfLink(m_endLinkId, false, &b) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_model->mb.setBodyMass(b, mass, com, inertia);
  return QZV_OK;
}

QzvSt RigidBodyDyn::solveLevenbergMarquandIK(const Eigen::VectorXd& qInit, const QzvFrame& target, IKType type,
                                             Eigen::VectorXd& q) const {
  // Errors before the solver runs leave q as m_dofs zeros. Unlike solveLevenbergMarquandIKNoFault,
  // a search that does not converge is an error here.
  q = Eigen::VectorXd::Zero(m_dofs);
  if (!engineReady()) return _QZV_ERROR(QZV_FAULT, k_engineNotReady);
  std::string body;
  if (getBodyName(m_endLinkId, &body) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  if (!jointSized(qInit)) return _QZV_ERROR(QZV_FAULT, "start configuration of {} joints for {}", qInit.size(), m_dofs);
  Eigen::Vector3d point, pos;
  Eigen::Matrix3d ori;
  ikTarget(target, &point, &pos, &ori);
  InverseKinematicsConstraintSet cs;
  if (type == IK_POS_ORI) cs.AddFullConstraint(body, point, pos, ori);
  else if (type == IK_POS) cs.AddPointConstraint(body, point, pos);
  else cs.AddOrientationConstraint(body, ori);
  if (!InverseKinematicsLevenbergMarquand(m_model->mb, m_model->mbc, m_jntPosMin, m_jntPosMax, qInit, cs, q))
    return _QZV_ERROR(QZV_FAULT, "Unable to solve IK");
  return QZV_OK;
}

}  // namespace qzv
