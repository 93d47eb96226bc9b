/*
 * Computes kinematics, joint torques, inertia and Coriolis matrices and accelerations for a tree
 * of bodies. Everything spatial is held in root axes about the root origin, so quantities of
 * parent and child add without a change of frame. Forward loops carry poses, velocities and
 * accelerations from parent to child, and backward loops gather forces and inertias from child to
 * parent; both rely on a parent having a lower index than its children. Positions must be updated
 * before velocities, and both before the Coriolis and bias functions. Body inertias are computed
 * on first need and kept until the poses or the mass revision change.
 */
#include "QzvRigidBodyDynamics.h"

#include <cmath>

#include <Eigen/Cholesky>

namespace qzv::rigidbody {
namespace {

/// 0, 1 or 2 for the unit x, y or z axis, -1 for any other axis.
inline int unitAxis(const Vector3& a) {
  // Exact comparison is enough here, because an axis that misses, such as (0, 0, -1), just takes
  // the general rotation path.
  if (a.x() == 1.0 && a.y() == 0.0 && a.z() == 0.0) return 0;
  if (a.x() == 0.0 && a.y() == 1.0 && a.z() == 0.0) return 1;
  if (a.x() == 0.0 && a.y() == 0.0 && a.z() == 1.0) return 2;
  return -1;
}

/// Spatial inertia about the root origin, root axes, of a body at pose (R, p),
/// written into I. With h = m c (c the centre of mass in the root frame):
/// [R Ib R^T + m (|c|^2 1 - c c^T), [h]x; -[h]x, m 1], the rotated inertia
/// formed as the symmetric matrix it is (upper triangle, mirrored).
void rootInertia(const Body& body, const Matrix3& R, const Vector3& p, Matrix6& I) {
  const double m = body.mass;
  Vector3 c = p;
  c.noalias() += R * body.com;
  const Vector3 h = m * c;
  Matrix3 A;
  A.noalias() = R * body.inertia;
  // These are the diagonal terms of m (|c|^2 1 - c c^T). With m = 2 and c = (0, 0, 3), h is (0, 0,
  // 6), so xx and yy are 18 and zz is 0.
  const double xx = h.y() * c.y() + h.z() * c.z();
  const double yy = h.x() * c.x() + h.z() * c.z();
  const double zz = h.x() * c.x() + h.y() * c.y();
  // Entry (i, j) of R Ib R^T is row i of A = R Ib times row j of R, so six dot products replace a
  // second full product. Mirroring them requires the body's inertia to be symmetric.
  const double i00 = A.row(0).dot(R.row(0)) + xx;
  const double i11 = A.row(1).dot(R.row(1)) + yy;
  const double i22 = A.row(2).dot(R.row(2)) + zz;
  const double i01 = A.row(0).dot(R.row(1)) - h.x() * c.y();
  const double i02 = A.row(0).dot(R.row(2)) - h.x() * c.z();
  const double i12 = A.row(1).dot(R.row(2)) - h.y() * c.z();
  I << i00, i01, i02, 0.0, -h.z(), h.y(),  //
      i01, i11, i12, h.z(), 0.0, -h.x(),   //
      i02, i12, i22, -h.y(), h.x(), 0.0,   //
      0.0, h.z(), -h.y(), m, 0.0, 0.0,     //
      -h.z(), 0.0, h.x(), 0.0, m, 0.0,     //
      h.y(), -h.x(), 0.0, 0.0, 0.0, m;
}

// Walks from the root outwards, composing each parent's pose with the fixed placement and then the
// joint motion, and writes the motion subspace columns on the way. The root's own pose is read
// from the state and not set here.
void positionsImpl(const Model& model, ModelState& s, const ConstVectorRef& q) {
  s.q = q;
  const int nb = model.numBodies();
  for (int i = 1; i < nb; ++i) {
    const int par = model.parent(i);
    const SpatialTransform& X = model.placement(i);
    Matrix3 Rpl;
    // Rpl and ppl are the joint frame before the joint moves. E maps parent coordinates into the
    // child's, hence the transpose.
    Rpl.noalias() = s.R[par] * X.E.transpose();
    Vector3 ppl = s.p[par];
    ppl.noalias() += s.R[par] * X.r;
    const Joint& j = model.joint(i);
    const int qi = model.qIndex(i);
    const int vi = model.vIndex(i);
    switch (j.type) {
      case JointType::Revolute: {
        const double c = std::cos(q[qi]);
        const double sn = std::sin(q[qi]);
        const int u = unitAxis(j.axis);
        if (u >= 0) {
          // Rotation about a coordinate axis: only the other two columns mix.
          const int a = (u + 1) % 3, b = (u + 2) % 3;
          s.R[i].col(u) = Rpl.col(u);
          // The cyclic choice of a and b keeps the frame right-handed. For the z axis a is x and b
          // is y, so at a quarter turn the new x column is the old y column and the new y column
          // is minus the old x column.
          s.R[i].col(a) = c * Rpl.col(a) + sn * Rpl.col(b);
          s.R[i].col(b) = c * Rpl.col(b) - sn * Rpl.col(a);
        } else {
          s.R[i].noalias() = Rpl * Eigen::AngleAxisd(q[qi], j.axis).toRotationMatrix();
        }
        s.p[i] = ppl;
        const Vector3 w = Rpl * j.axis;
        s.S.col(vi).head<3>() = w;
        // The linear part is the velocity of the body-fixed point now at the root origin: turning
        // about w through p moves it with w x (0 - p) = p x w.
        s.S.col(vi).tail<3>() = s.p[i].cross(w);
        break;
      }
      case JointType::Prismatic: {
        s.R[i] = Rpl;
        s.p[i] = ppl + Rpl * (j.axis * q[qi]);
        s.S.col(vi) << Vector3::Zero(), Rpl * j.axis;
        break;
      }
      case JointType::Fixed:
        s.R[i] = Rpl;
        s.p[i] = ppl;
        break;
      case JointType::Free: {
        // The quaternion is stored with w first, after the three position entries. It is
        // normalised so that the matrix is a pure rotation even if q has drifted, and a zero
        // quaternion counts as no rotation.
        Eigen::Quaterniond quat(q[qi + 3], q[qi + 4], q[qi + 5], q[qi + 6]);
        const double n = quat.norm();
        if (n > 0.0) quat.coeffs() /= n;
        else quat.setIdentity();
        s.R[i] = Rpl * quat.toRotationMatrix();
        s.p[i] = ppl + Rpl * q.segment<3>(qi);
        for (int k = 0; k < 3; ++k) {
          // A free joint's velocities are given in the body frame, so its columns use the body's
          // axes after the rotation: three turns about them through p, then three translations
          // along them.
          const Vector3 e = s.R[i].col(k);
          s.S.col(vi + k) << e, s.p[i].cross(e);
          s.S.col(vi + 3 + k) << Vector3::Zero(), e;
        }
        break;
      }
    }
  }
  // The poses have moved, so Iw is out of date until ensureInertias rebuilds it.
  s.inertiasValid = false;
}

/// Root-frame inertias of the bodies at the current poses, computed once per pose update.
void ensureInertias(const Model& model, ModelState& s) {
  // Both tests are needed: the flag catches new poses, the revision catches new mass properties at
  // unchanged poses.
  if (s.inertiasValid && s.massRevision == model.massRevision()) return;
  for (int i = 1; i < model.numBodies(); ++i) rootInertia(model.body(i), s.R[i], s.p[i], s.Iw[i]);
  s.inertiasValid = true;
  s.massRevision = model.massRevision();
}

// Adds each joint's rate to its parent's velocity and acceleration, using the columns S of the
// last position update. The template flag selects whether joint accelerations enter; qdd is
// dereferenced only when it is set, so the other callers pass null.
template <bool kWithAcc>
void velocitiesImpl(const Model& model, ModelState& s, const ConstVectorRef& qd, const ConstVectorRef* qdd) {
  s.qd = qd;
  if (kWithAcc) s.qdd = *qdd;
  else s.qdd.setZero(model.nv());
  const int nb = model.numBodies();
  for (int i = 1; i < nb; ++i) {
    const int par = model.parent(i);
    const int vi = model.vIndex(i);
    const int nvi = model.joint(i).nv();
    Vector6 v = s.v[par];
    // The body's full velocity must be complete before the next loop, since every column of the
    // joint is differentiated with it.
    for (int k = vi; k < vi + nvi; ++k) v += s.S.col(k) * qd[k];
    s.v[i] = v;
    Vector6 a = s.a[par];
    for (int k = vi; k < vi + nvi; ++k) {
      // A column of S is fixed in the moving body, so its rate of change is v x S. For a joint
      // with one coordinate its own rate adds nothing, as S x S is zero.
      s.Sd.col(k) = crossMotion(v, s.S.col(k));
      a += s.Sd.col(k) * qd[k];
      if (kWithAcc) a += s.S.col(k) * (*qdd)[k];
    }
    s.a[i] = a;
  }
  s.velocitiesValid = true;
}

/// Backward pass of the Newton-Euler recursion over the forces in s.f.
void backwardPass(const Model& model, ModelState& s, VectorRef tau) {
  // Children come before parents, so s.f[i] already holds the force of the whole subtree when it
  // is projected onto the joint's columns. The forces are summed in place, so they must be
  // refilled before another pass.
  for (int i = model.numBodies() - 1; i >= 1; --i) {
    const int vi = model.vIndex(i);
    const int nvi = model.joint(i).nv();
    for (int k = vi; k < vi + nvi; ++k) tau[k] = s.S.col(k).dot(s.f[i]);
    s.f[model.parent(i)] += s.f[i];
  }
}

/// Newton-Euler forces with an optional gravity term and optional velocity terms.
void rneaForces(const Model& model, ModelState& s, bool gravity, bool velocity) {
  ensureInertias(model, s);
  Vector6 ag = Vector6::Zero();
  // Gravity enters as an acceleration of -g on each body, which spares a separate weight force.
  // With g = (0, 0, -9.81) a body at rest is treated as accelerating upwards at 9.81.
  if (gravity) ag.tail<3>() = -model.gravity();
  // The backward pass adds into the root's entry, which the loop below does not set.
  s.f[0].setZero();
  for (int i = 1; i < model.numBodies(); ++i) {
    if (velocity) {
      const Vector6 Iv = s.Iw[i] * s.v[i];
      s.f[i] = s.Iw[i] * (s.a[i] + ag) + crossForce(s.v[i], Iv);
    } else {
      // Neither v nor a is read on this branch, so it works after a position update alone.
      s.f[i] = s.Iw[i] * ag;
    }
  }
}

void compositeInertias(const Model& model, ModelState& s) {
  ensureInertias(model, s);
  const int nb = model.numBodies();
  // All inertias share the root origin, so a subtree's inertia is a plain sum. In a chain of
  // bodies 1, 2 and 3, Ic[1] becomes Iw[1] + Iw[2] + Iw[3].
  for (int i = 0; i < nb; ++i) s.Ic[i] = s.Iw[i];
  for (int i = nb - 1; i >= 1; --i) s.Ic[model.parent(i)] += s.Ic[i];
}

// Joint torques of the velocity-product terms (with gravity when asked) at zero
// joint accelerations: the bodies' accelerations are rebuilt from the velocity
// terms alone, since the state's accelerations hold them only when qdd was zero.
void velocityProductTorques(const Model& model, ModelState& state, bool gravity, VectorRef tau) {
  for (int i = 1; i < model.numBodies(); ++i) {
    const int par = model.parent(i);
    const int vi = model.vIndex(i);
    Vector6 a = state.a[par];
    for (int k = vi; k < vi + model.joint(i).nv(); ++k) a += state.Sd.col(k) * state.qd[k];
    state.a[i] = a;
  }
  // The accelerations in the state have just been overwritten with their values at zero qdd, so
  // the stored qdd is cleared to agree with them.
  state.qdd.setZero(model.nv());
  rneaForces(model, state, gravity, true);
  backwardPass(model, state, tau);
}

}  // namespace

void updatePositions(const Model& model, ModelState& state, const ConstVectorRef& q) {
  positionsImpl(model, state, q);
  // The velocities, accelerations and Sd columns still belong to the earlier poses until a
  // velocity update follows.
  state.velocitiesValid = false;
}

void updatePositionsVelocities(const Model& model, ModelState& state, const ConstVectorRef& q,
                               const ConstVectorRef& qd) {
  positionsImpl(model, state, q);
  velocitiesImpl<false>(model, state, qd, nullptr);
}

void updateVelocities(const Model& model, ModelState& state, const ConstVectorRef& qd) {
  // Reuses the stored motion subspaces, so a new qd at the same positions needs no new poses.
  velocitiesImpl<false>(model, state, qd, nullptr);
}

void updateKinematics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                      const ConstVectorRef& qdd) {
  positionsImpl(model, state, q);
  velocitiesImpl<true>(model, state, qd, &qdd);
}

void pointJacobian(const Model& model, const ModelState& s, int body, const Vector3& x, MatrixRef J) {
  J.setZero();
  // Only the joints between the body and the root move the point; the columns of all others stay
  // zero.
  for (int b = body; b > 0; b = model.parent(b)) {
    const int vi = model.vIndex(b);
    const int nvi = model.joint(b).nv();
    for (int k = vi; k < vi + nvi; ++k) {
      const Vector3 w = s.S.col(k).head<3>();
      J.col(k).head<3>() = w;
      // Shifts the column from the root origin to x. For a z axis through (1, 0, 0) and x = (3, 0,
      // 0), the stored part (0, -1, 0) plus w x x = (0, 3, 0) gives (0, 2, 0), the lever arm of 2.
      J.col(k).tail<3>() = s.S.col(k).tail<3>() + w.cross(x);
    }
  }
}

Vector6 pointVelocity(const ModelState& s, int body, const Vector3& x) {
  Vector6 out;
  const Vector3 w = s.v[body].head<3>();
  out.head<3>() = w;
  out.tail<3>() = s.v[body].tail<3>() + w.cross(x);
  return out;
}

Vector6 pointAcceleration(const ModelState& s, int body, const Vector3& x) {
  Vector6 out;
  const Vector3 w = s.v[body].head<3>();
  const Vector3 vx = s.v[body].tail<3>() + w.cross(x);
  const Vector3 alpha = s.a[body].head<3>();
  out.head<3>() = alpha;
  // The last term turns spatial acceleration into that of the moving point. Spinning at 2 rad/s
  // about z through the origin, a point at (1, 0, 0) has vx = (0, 2, 0) and gets (-4, 0, 0), the
  // centripetal part.
  out.tail<3>() = s.a[body].tail<3>() + alpha.cross(x) + w.cross(vx);
  return out;
}

Vector6 pointBiasAcceleration(const Model& model, const ModelState& s, int body, const Vector3& x) {
  Vector6 a = Vector6::Zero();
  for (int b = body; b > 0; b = model.parent(b)) {
    const int vi = model.vIndex(b);
    // Summing along the path to the root avoids s.a, which may include joint accelerations from
    // updateKinematics.
    for (int k = vi; k < vi + model.joint(b).nv(); ++k) a += s.Sd.col(k) * s.qd[k];
  }
  Vector6 out;
  const Vector3 w = s.v[body].head<3>();
  const Vector3 vx = s.v[body].tail<3>() + w.cross(x);
  out.head<3>() = a.head<3>();
  out.tail<3>() = a.tail<3>() + a.head<3>().cross(x) + w.cross(vx);
  return out;
}

void inverseDynamics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                     const ConstVectorRef& qdd, VectorRef tau) {
  updateKinematics(model, state, q, qd, qdd);
  rneaForces(model, state, true, true);
  backwardPass(model, state, tau);
}

void biasForces(const Model& model, ModelState& state, VectorRef tau) {
  velocityProductTorques(model, state, true, tau);
}

void gravityTorques(const Model& model, ModelState& state, VectorRef tau) {
  rneaForces(model, state, true, false);
  backwardPass(model, state, tau);
}

void coriolisTorques(const Model& model, ModelState& state, VectorRef tau) {
  velocityProductTorques(model, state, false, tau);
}

void massMatrix(const Model& model, ModelState& s, MatrixRef M) {
  M.setZero();
  compositeInertias(model, s);
  const int nb = model.numBodies();
  for (int i = 1; i < nb; ++i) {
    const int vi = model.vIndex(i);
    const int nvi = model.joint(i).nv();
    for (int k = vi; k < vi + nvi; ++k) {
      // F is the force that accelerates the whole subtree of body i at unit rate of coordinate k.
      // Its projection on a column of the same joint or of an ancestor is the matching entry of M.
      const Vector6 F = s.Ic[i] * s.S.col(k);
      for (int l = vi; l < vi + nvi; ++l) M(l, k) = s.S.col(l).dot(F);
      // Coordinates on separate branches share no moved body, so their entries keep the zero set
      // at the start.
      for (int j = model.parent(i); j > 0; j = model.parent(j)) {
        const int vj = model.vIndex(j);
        for (int l = vj; l < vj + model.joint(j).nv(); ++l) {
          const double m = s.S.col(l).dot(F);
          M(l, k) = m;
          M(k, l) = m;
        }
      }
    }
  }
}

void coriolisMatrix(const Model& model, ModelState& s, MatrixRef C) {
  const int nb = model.numBodies();
  C.setZero();
  ensureInertias(model, s);
  // Per-body factor B = 1/2 (v x* I - I v x + (I v)^), summed over subtrees.
  for (int i = 0; i < nb; ++i) {
    if (i == 0) {
      s.Bc[0].setZero();
      continue;
    }
    // With P = I (v x) and I symmetric, v x* I = -P^T.
    const Vector6& v = s.v[i];
    const Matrix6& I = s.Iw[i];
    Matrix6 P;
    P.noalias() = I * crossMotionMatrix(v);
    // Each factor is formed at the body's own velocity, so the state must hold velocities that
    // belong to its current positions.
    s.Bc[i] = -0.5 * (P + P.transpose());
    s.Bc[i] += 0.5 * forceCrossOperator(I * v);
  }
  compositeInertias(model, s);
  // Sums the factors over subtrees as compositeInertias does for Ic, so that column i below needs
  // only the two composites of its own body.
  for (int i = nb - 1; i >= 1; --i) s.Bc[model.parent(i)] += s.Bc[i];

  for (int d = 1; d < nb; ++d) {
    const int vd = model.vIndex(d);
    const int nvd = model.joint(d).nv();
    for (int i = vd; i < vd + nvd; ++i) {
      // Column i against this body's and its ancestors' coordinates.
      const Vector6 F = s.Ic[d] * s.Sd.col(i) + s.Bc[d] * s.S.col(i);
      for (int k = vd; k < vd + nvd; ++k) C(k, i) = s.S.col(k).dot(F);
      // C is not symmetric, so the mirrored entry is computed on its own: S_i^T (Ic Sd_k + Bc
      // S_k), with Ic and Bc moved onto S_i once. The deeper body's composites serve both entries,
      // as only its subtree is moved by both coordinates.
      const Vector6 G1 = s.Ic[d] * s.S.col(i);
      const Vector6 G2 = s.Bc[d].transpose() * s.S.col(i);
      for (int j = model.parent(d); j > 0; j = model.parent(j)) {
        const int vj = model.vIndex(j);
        for (int k = vj; k < vj + model.joint(j).nv(); ++k) {
          C(k, i) = s.S.col(k).dot(F);
          C(i, k) = G1.dot(s.Sd.col(k)) + G2.dot(s.S.col(k));
        }
      }
    }
  }
}

void forwardDynamics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                     const ConstVectorRef& tau, VectorRef qdd) {
  updatePositionsVelocities(model, state, q, qd);
  const int n = model.nv();
  MatrixN M(n, n);
  massMatrix(model, state, M);
  VectorN h(n);
  // This replaces the state's accelerations with those at zero qdd, which is why the kinematics
  // are updated again at the end.
  biasForces(model, state, h);
  // The Cholesky factorisation relies on M being positive definite.
  Eigen::LLT<MatrixN> llt(M);
  VectorN rhs = tau - h;
  qdd = llt.solve(rhs);
  // Leave the state's accelerations consistent with the result.
  VectorN acc = qdd;
  updateKinematics(model, state, q, qd, acc);
}

void integrate(const Model& model, const ConstVectorRef& q, const ConstVectorRef& v, double dt, VectorRef qOut) {
  qOut = q;
  for (int b = 1; b < model.numBodies(); ++b) {
    const Joint& j = model.joint(b);
    const int qi = model.qIndex(b);
    const int vi = model.vIndex(b);
    if (j.type == JointType::Revolute || j.type == JointType::Prismatic) {
      qOut[qi] = q[qi] + dt * v[vi];
    } else if (j.type == JointType::Free) {
      Eigen::Quaterniond quat(q[qi + 3], q[qi + 4], q[qi + 5], q[qi + 6]);
      quat.normalize();
      // The linear velocity is in body axes, so it is turned into the joint frame with the
      // orientation at the start of the step.
      qOut.segment<3>(qi) = q.segment<3>(qi) + dt * (quat.toRotationMatrix() * v.segment<3>(vi + 3));
      const Vector3 w = v.segment<3>(vi) * dt;
      const double angle = w.norm();
      Eigen::Quaterniond dq = Eigen::Quaterniond::Identity();
      // The guard avoids dividing by zero when there is no rotation. An angular velocity of (0, 0,
      // 2) over 0.1 s gives a turn of 0.2 rad about the body's z axis.
      if (angle > 0.0) dq = Eigen::Quaterniond(Eigen::AngleAxisd(angle, w / angle));
      // The increment multiplies from the right because the angular velocity is in body axes;
      // normalising keeps rounding from building up over many steps.
      quat = (quat * dq).normalized();
      qOut[qi + 3] = quat.w();
      qOut[qi + 4] = quat.x();
      qOut[qi + 5] = quat.y();
      qOut[qi + 6] = quat.z();
    }
  }
}

}  // namespace qzv::rigidbody
