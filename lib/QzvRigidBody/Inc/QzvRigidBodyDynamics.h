#pragma once
// Kinematics and dynamics algorithms on a Model and its ModelState.
// None of these functions allocates once the state has been sized for the model.
// Velocity-space outputs have Model::nv() entries; Jacobians hold the angular
// rows first (rows 0-2) and the linear rows last (rows 3-5), in root coordinates.

#include <Eigen/Core>

#include "QzvRigidBodyModel.h"

namespace qzv::rigidbody {

using ConstVectorRef = Eigen::Ref<const Eigen::VectorXd>;
using VectorRef = Eigen::Ref<Eigen::VectorXd>;
using MatrixRef = Eigen::Ref<Eigen::MatrixXd>;

/// Poses, motion subspaces and root-frame inertias at q (velocities marked stale).
void updatePositions(const Model& model, ModelState& state, const ConstVectorRef& q);
/// Positions and body velocities at (q, qd); body accelerations with qdd = 0.
void updatePositionsVelocities(const Model& model, ModelState& state, const ConstVectorRef& q,
                               const ConstVectorRef& qd);
/// Body velocities at qd (body accelerations with qdd = 0) for the state's current positions.
void updateVelocities(const Model& model, ModelState& state, const ConstVectorRef& qd);
/// Positions, velocities and body accelerations at (q, qd, qdd).
void updateKinematics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                      const ConstVectorRef& qdd);

/// Root coordinates of a point given in a body's frame.
inline Vector3 bodyToRoot(const ModelState& state, int body, const Vector3& point) {
  return state.p[body] + state.R[body] * point;
}

/// 6 x nv Jacobian (angular rows first) of a point rigidly attached to a body,
/// the point given in root coordinates. J must be 6 x nv.
void pointJacobian(const Model& model, const ModelState& state, int body, const Vector3& pointRoot, MatrixRef J);

/// Spatial velocity (angular, linear) of a body point given in root coordinates.
Vector6 pointVelocity(const ModelState& state, int body, const Vector3& pointRoot);

/// Classical acceleration (angular, linear) of a body point given in root coordinates
/// from the body accelerations of the state; with qdd = 0 this is Jdot * qd.
Vector6 pointAcceleration(const ModelState& state, int body, const Vector3& pointRoot);

/// Jdot * qd of a body point given in root coordinates (angular, linear; classical
/// acceleration at zero joint acceleration), from the state's velocities alone.
Vector6 pointBiasAcceleration(const Model& model, const ModelState& state, int body, const Vector3& pointRoot);

/// Recursive Newton-Euler: tau = M(q) qdd + C(q, qd) qd + g(q). Updates the state's kinematics.
void inverseDynamics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                     const ConstVectorRef& qdd, VectorRef tau);

/// C(q, qd) qd + g(q) at the state's positions and velocities (after updatePositionsVelocities).
void biasForces(const Model& model, ModelState& state, VectorRef tau);
/// g(q) at the state's positions (after updatePositions).
void gravityTorques(const Model& model, ModelState& state, VectorRef tau);
/// C(q, qd) qd at the state's positions and velocities.
void coriolisTorques(const Model& model, ModelState& state, VectorRef tau);

/// Composite-rigid-body joint-space inertia M(q) at the state's positions. M must be nv x nv.
void massMatrix(const Model& model, ModelState& state, MatrixRef M);

/// Coriolis matrix C(q, qd) at the state's positions and velocities, with
/// C qd the Coriolis and centrifugal torque and dM/dt = C + C^T.
void coriolisMatrix(const Model& model, ModelState& state, MatrixRef C);

/// Forward dynamics: qdd = M^-1 (tau - C qd - g). Updates the state's kinematics to (q, qd, qdd).
void forwardDynamics(const Model& model, ModelState& state, const ConstVectorRef& q, const ConstVectorRef& qd,
                     const ConstVectorRef& tau, VectorRef qdd);

/// q_out = q (+) v * dt: adds velocities over dt, free-joint quaternions on the sphere.
void integrate(const Model& model, const ConstVectorRef& q, const ConstVectorRef& v, double dt, VectorRef qOut);

}  // namespace qzv::rigidbody
