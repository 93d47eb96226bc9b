/*
 * Builds the kinematic tree as parallel arrays indexed by body number, with body 0 as the fixed
 * root. Model::addBody appends a body only under a parent that exists, so a parent's number is
 * below its child's and a forward loop meets parents first. MultiBodyGraph gathers bodies and
 * joints by name, then links between them, and makeModel replays those links depth first through
 * Model::addBody. ModelState holds work arrays sized from a model, so it has to be resized after
 * bodies are added.
 */
#include "QzvRigidBodyModel.h"

namespace qzv::rigidbody {

// The root gets an entry in each per-body array, with parent -1, so the arrays keep equal length
// and one index serves them all.
Model::Model() {
  Body root;
  root.name = "Root";
  m_parent.push_back(-1);
  m_placement.emplace_back();
  m_joint.push_back(Joint::fixed());
  m_body.push_back(root);
  m_jointName.emplace_back();
  m_inertia.emplace_back();
  m_qIndex.push_back(0);
  m_vIndex.push_back(0);
}

// Returns the new body's number, or -1. Both checks come before the first push, so a refused call
// leaves the model unchanged.
int Model::addBody(int parent, const SpatialTransform& placement, const Joint& joint, const Body& body,
                   std::string jointName) {
  if (parent < 0 || parent >= numBodies()) return -1;
  if (m_nv + joint.nv() > kMaxDof || m_nq + joint.nq() > kMaxConfig) return -1;
  const int id = numBodies();
  m_parent.push_back(parent);
  m_placement.push_back(placement);
  Joint j = joint;
  // Axes are stored at unit length: (1, 1, 0) becomes about (0.707, 0.707, 0). A zero axis falls
  // back to z instead of dividing by zero.
  if (j.type == JointType::Revolute || j.type == JointType::Prismatic) {
    const double n = j.axis.norm();
    j.axis = n > 0.0 ? Vector3(j.axis / n) : Vector3(Vector3::UnitZ());
  }
  m_joint.push_back(j);
  m_body.push_back(body);
  m_jointName.push_back(std::move(jointName));
  m_inertia.push_back(SpatialInertia::fromMassCom(body.mass, body.com, body.inertia));
  ++m_massRevision;
  // Offsets are taken before the counters grow, so they point at this joint's first coordinate.
  m_qIndex.push_back(m_nq);
  m_vIndex.push_back(m_nv);
  for (int k = 0; k < j.nv(); ++k) m_dofBody.push_back(id);
  m_nq += j.nq();
  m_nv += j.nv();
  return id;
}

// The root is refused. The spatial inertia is derived from the three values, so it is rebuilt with
// them, and the revision count marks the change.
bool Model::setBodyMass(int b, double mass, const Vector3& com, const Matrix3& inertia) {
  if (b <= 0 || b >= numBodies()) return false;
  m_body[b].mass = mass;
  m_body[b].com = com;
  m_body[b].inertia = inertia;
  m_inertia[b] = SpatialInertia::fromMassCom(mass, com, inertia);
  ++m_massRevision;
  return true;
}

int Model::bodyIndex(std::string_view name) const {
  for (int b = 0; b < numBodies(); ++b)
    if (m_body[b].name == name) return b;
  return -1;
}

int Model::jointIndex(std::string_view name) const {
  for (int b = 1; b < numBodies(); ++b)
    if (m_jointName[b] == name) return b;
  return -1;
}

VectorQ Model::neutralConfiguration() const {
  VectorQ q = VectorQ::Zero(m_nq);
  for (int b = 1; b < numBodies(); ++b)
    if (m_joint[b].type == JointType::Free) q[m_qIndex[b] + 3] = 1.0;
  return q;
}

void ModelState::resize(const Model& model) {
  const auto nb = static_cast<std::size_t>(model.numBodies());
  q = model.neutralConfiguration();
  qd = VectorN::Zero(model.nv());
  qdd = VectorN::Zero(model.nv());
  R.assign(nb, Matrix3::Identity());
  p.assign(nb, Vector3::Zero());
  v.assign(nb, Vector6::Zero());
  a.assign(nb, Vector6::Zero());
  Iw.assign(nb, Matrix6::Zero());
  Ic.assign(nb, Matrix6::Zero());
  Bc.assign(nb, Matrix6::Zero());
  f.assign(nb, Vector6::Zero());
  S = Matrix6N::Zero(6, model.nv());
  Sd = Matrix6N::Zero(6, model.nv());
  velocitiesValid = false;
  inertiasValid = false;
}

int MultiBodyGraph::findBody(const std::string& name) const {
  for (int i = 0; i < numBodies(); ++i)
    if (m_bodies[i].name == name) return i;
  return -1;
}

bool MultiBodyGraph::addBody(const Body& body) {
  if (findBody(body.name) >= 0) return false;
  m_bodies.push_back(body);
  return true;
}

bool MultiBodyGraph::addJoint(const std::string& name, const Joint& joint) {
  for (const auto& j : m_joints)
    if (j.first == name) return false;
  m_joints.emplace_back(name, joint);
  return true;
}

// A child or joint can be linked once, which gives a body at most one parent.
bool MultiBodyGraph::linkBodies(const std::string& parent, const SpatialTransform& toJoint, const std::string& child,
                                const std::string& joint) {
  const int p = findBody(parent);
  const int c = findBody(child);
  int j = -1;
  for (int i = 0; i < numJoints(); ++i)
    if (m_joints[i].first == joint) j = i;
  if (p < 0 || c < 0 || j < 0 || p == c) return false;
  for (const auto& l : m_links)
    if (l.joint == j || l.child == c) return false;
  m_links.push_back({p, c, j, toJoint});
  return true;
}

// On failure, out keeps the bodies added so far.
bool MultiBodyGraph::addSubtree(int body, int modelParent, Model& out) const {
  for (const auto& l : m_links) {
    if (l.parent != body) continue;
    // Every graph body appears once in a tree; more means the links close a loop.
    if (out.numBodies() > numBodies()) return false;
    const int id = out.addBody(modelParent, l.toJoint, m_joints[l.joint].second, m_bodies[l.child],
                               m_joints[l.joint].first);
    if (id < 0 || !addSubtree(l.child, id, out)) return false;
  }
  return true;
}

// An unknown root name leaves out untouched; otherwise its old content is replaced. Bodies not
// reachable from rootBody are left out.
bool MultiBodyGraph::makeModel(const std::string& rootBody, const SpatialTransform& rootPlacement, Model& out) const {
  const int r = findBody(rootBody);
  if (r < 0) return false;
  out = Model();
  const int id = out.addBody(0, rootPlacement, Joint::fixed(), m_bodies[r], m_rootJointName);
  return addSubtree(r, id, out);
}

}  // namespace qzv::rigidbody
