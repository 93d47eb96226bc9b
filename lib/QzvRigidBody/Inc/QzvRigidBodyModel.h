#pragma once
// Tree-structured rigid-body model and its kinematic state.

#include <string>
#include <string_view>
#include <vector>

#include "QzvSpatial.h"

namespace qzv::rigidbody {

enum class JointType {
  Revolute,   ///< one rotation about an axis of the joint frame
  Prismatic,  ///< one translation along an axis of the joint frame
  Fixed,      ///< no motion
  Free        ///< six degrees of freedom: position (3) then unit quaternion w, x, y, z (4);
              ///< velocity: angular then linear, both in the body frame
};

struct Joint {
  JointType type = JointType::Fixed;
  Vector3 axis = Vector3::UnitZ();  ///< unit axis in the joint (= body) frame

  static Joint revolute(const Vector3& a) { return {JointType::Revolute, a.normalized()}; }
  static Joint prismatic(const Vector3& a) { return {JointType::Prismatic, a.normalized()}; }
  static Joint fixed() { return {JointType::Fixed, Vector3::UnitZ()}; }
  static Joint free() { return {JointType::Free, Vector3::UnitZ()}; }

  int nq() const { return type == JointType::Free ? 7 : (type == JointType::Fixed ? 0 : 1); }
  int nv() const { return type == JointType::Free ? 6 : (type == JointType::Fixed ? 0 : 1); }
};

/// Mass properties and name of one body; the inertia is about the centre of mass
/// in body axes.
struct Body {
  std::string name;
  double mass = 0.0;
  Vector3 com = Vector3::Zero();
  Matrix3 inertia = Matrix3::Zero();
};

/// A kinematic tree. Body 0 is the fixed root (its frame is the model's root
/// frame); every added body hangs on an earlier one through a joint whose frame
/// is the body's frame and whose placement in the parent body's frame is given
/// as a spatial transform.
class Model {
 public:
  Model();

  /// Adds a body; returns its index (>= 1), or -1 for an unknown parent or when
  /// the model would exceed the maximum number of coordinates.
  int addBody(int parent, const SpatialTransform& placement, const Joint& joint, const Body& body,
              std::string jointName = {});

  /// Replaces the mass properties of a body (inertia about the centre of mass).
  bool setBodyMass(int body, double mass, const Vector3& com, const Matrix3& inertia);

  /// Index of the body with that name (the root is named "Root"), -1 if none.
  int bodyIndex(std::string_view name) const;
  /// Index of the body whose joint has that name, -1 if none.
  int jointIndex(std::string_view name) const;
  const std::string& jointName(int b) const { return m_jointName[b]; }

  void setGravity(const Vector3& g) { m_gravity = g; }
  const Vector3& gravity() const { return m_gravity; }

  /// Changes whenever mass properties change (states use it to refresh cached inertias).
  unsigned massRevision() const { return m_massRevision; }
  int nq() const { return m_nq; }
  int nv() const { return m_nv; }
  int numBodies() const { return static_cast<int>(m_parent.size()); }

  int parent(int b) const { return m_parent[b]; }
  const SpatialTransform& placement(int b) const { return m_placement[b]; }
  void setPlacement(int b, const SpatialTransform& x) { m_placement[b] = x; }
  const Joint& joint(int b) const { return m_joint[b]; }
  const Body& body(int b) const { return m_body[b]; }
  Body& bodyRef(int b) { return m_body[b]; }
  const SpatialInertia& inertia(int b) const { return m_inertia[b]; }
  int qIndex(int b) const { return m_qIndex[b]; }
  int vIndex(int b) const { return m_vIndex[b]; }
  /// Body moved by velocity coordinate k.
  int bodyOfDof(int k) const { return m_dofBody[k]; }

  /// Neutral configuration (zeros, identity quaternions).
  VectorQ neutralConfiguration() const;

 private:
  std::vector<int> m_parent;
  std::vector<SpatialTransform> m_placement;
  std::vector<Joint> m_joint;
  std::vector<Body> m_body;
  std::vector<std::string> m_jointName;
  std::vector<SpatialInertia> m_inertia;
  std::vector<int> m_qIndex;
  std::vector<int> m_vIndex;
  std::vector<int> m_dofBody;
  Vector3 m_gravity{0.0, 0.0, -9.81};
  int m_nq = 0;
  int m_nv = 0;
  unsigned m_massRevision = 0;
};

/// The kinematic state of a model: what the last kinematics update computed.
/// All spatial quantities are in root-frame coordinates about the root origin.
struct ModelState {
  explicit ModelState(const Model& model) { resize(model); }
  ModelState() = default;
  void resize(const Model& model);

  VectorQ q;
  VectorN qd;
  VectorN qdd;
  std::vector<Matrix3> R;    ///< rotation of each body frame in the root frame
  std::vector<Vector3> p;    ///< origin of each body frame in the root frame
  std::vector<Vector6> v;    ///< spatial velocity of each body
  std::vector<Vector6> a;    ///< spatial acceleration of each body (without gravity)
  std::vector<Matrix6> Iw;   ///< spatial inertia of each body about the root origin
  std::vector<Matrix6> Ic;   ///< composite inertia of each subtree
  std::vector<Matrix6> Bc;   ///< composite Coriolis factor of each subtree
  std::vector<Vector6> f;    ///< force workspace
  Matrix6N S;                ///< motion subspace column of every velocity coordinate
  Matrix6N Sd;               ///< its time derivative
  bool velocitiesValid = false;
  bool inertiasValid = false;  ///< Iw belongs to the current poses
  unsigned massRevision = 0;   ///< the model's mass revision Iw was computed with
};

/// Bodies and named joints linked into a tree by name, turned into a Model
/// rooted at one of its bodies.
class MultiBodyGraph {
 public:
  explicit MultiBodyGraph(std::string rootJointName = "Root") : m_rootJointName(std::move(rootJointName)) {}

  /// Adds a body; false when its name is taken.
  bool addBody(const Body& body);
  /// Adds a joint; false when its name is taken.
  bool addJoint(const std::string& name, const Joint& joint);
  /// Hangs the child body on the parent body through the joint, whose frame is
  /// the child's frame and sits at toJoint in the parent's frame. False for an
  /// unknown name, a joint used twice or a child that already has a parent.
  bool linkBodies(const std::string& parent, const SpatialTransform& toJoint, const std::string& child,
                  const std::string& joint);
  /// Builds the model: the root body hangs on the model root through a fixed
  /// joint (named after the graph's root joint) at rootPlacement, then every
  /// linked body depth-first in the order of linking. False for an unknown root,
  /// links that close a loop or too many coordinates.
  bool makeModel(const std::string& rootBody, const SpatialTransform& rootPlacement, Model& out) const;

  const std::string& rootJointName() const { return m_rootJointName; }
  int numBodies() const { return static_cast<int>(m_bodies.size()); }
  int numJoints() const { return static_cast<int>(m_joints.size()); }

 private:
  struct Link {
    int parent, child, joint;
    SpatialTransform toJoint;
  };
  int findBody(const std::string& name) const;
  bool addSubtree(int body, int modelParent, Model& out) const;

  std::string m_rootJointName;
  std::vector<Body> m_bodies;
  std::vector<std::pair<std::string, Joint>> m_joints;
  std::vector<Link> m_links;
};

}  // namespace qzv::rigidbody
