#pragma once
// Spatial (6-D) algebra on Eigen. Motion and force vectors hold the angular
// part first and the linear part last: motion = (omega, v), force = (n, f).

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace qzv::rigidbody {

using Vector3 = Eigen::Vector3d;
using Matrix3 = Eigen::Matrix3d;
using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

/// Largest number of velocity coordinates a model may have.
inline constexpr int kMaxDof = 16;
/// Largest number of position coordinates (a free joint adds one: its quaternion).
inline constexpr int kMaxConfig = kMaxDof + 4;

using VectorN = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxDof, 1>;
using VectorQ = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxConfig, 1>;
using MatrixN = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxDof, kMaxDof>;
using Matrix6N = Eigen::Matrix<double, 6, Eigen::Dynamic, 0, 6, kMaxDof>;

/// Cross-product matrix [v]x.
inline Matrix3 skew(const Vector3& v) {
  Matrix3 m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

/// Motion cross product v x m.
inline Vector6 crossMotion(const Vector6& v, const Vector6& m) {
  Vector6 r;
  const Vector3 w = v.head<3>();
  const Vector3 u = v.tail<3>();
  r.head<3>() = w.cross(m.head<3>());
  r.tail<3>() = w.cross(m.tail<3>()) + u.cross(m.head<3>());
  return r;
}

/// Force cross product v x* f.
inline Vector6 crossForce(const Vector6& v, const Vector6& f) {
  Vector6 r;
  const Vector3 w = v.head<3>();
  const Vector3 u = v.tail<3>();
  r.head<3>() = w.cross(f.head<3>()) + u.cross(f.tail<3>());
  r.tail<3>() = w.cross(f.tail<3>());
  return r;
}

/// 6x6 matrix of the motion cross product v x.
inline Matrix6 crossMotionMatrix(const Vector6& v) {
  Matrix6 m = Matrix6::Zero();
  const Matrix3 w = skew(v.head<3>());
  m.topLeftCorner<3, 3>() = w;
  m.bottomRightCorner<3, 3>() = w;
  m.bottomLeftCorner<3, 3>() = skew(v.tail<3>());
  return m;
}

/// 6x6 matrix of the force cross product v x* (= -(v x)^T).
inline Matrix6 crossForceMatrix(const Vector6& v) { return -crossMotionMatrix(v).transpose(); }

/// Matrix of the map m -> m x* f, i.e. the operator whose product with a
/// motion vector m gives m x* f. It is skew-symmetric.
inline Matrix6 forceCrossOperator(const Vector6& f) {
  Matrix6 m = Matrix6::Zero();
  const Matrix3 n = skew(f.head<3>());
  const Matrix3 l = skew(f.tail<3>());
  m.topLeftCorner<3, 3>() = -n;
  m.topRightCorner<3, 3>() = -l;
  m.bottomLeftCorner<3, 3>() = -l;
  return m;
}

/// Plucker transform from frame A to frame B. E rotates A coordinates into
/// B coordinates (E = R^T with R the rotation of B expressed in A) and r is
/// the origin of B in A coordinates.
struct SpatialTransform {
  Matrix3 E = Matrix3::Identity();
  Vector3 r = Vector3::Zero();

  SpatialTransform() = default;
  SpatialTransform(const Matrix3& e, const Vector3& rr) : E(e), r(rr) {}

  /// Transform of a child frame with rotation R and origin p given in the parent.
  static SpatialTransform fromPose(const Matrix3& R, const Vector3& p) { return {R.transpose(), p}; }

  /// Motion vector from A to B coordinates.
  Vector6 applyMotion(const Vector6& m) const {
    Vector6 out;
    out.head<3>() = E * m.head<3>();
    out.tail<3>() = E * (m.tail<3>() - r.cross(m.head<3>()));
    return out;
  }
  /// Force vector from B back to A coordinates (X^T f).
  Vector6 applyTransposeForce(const Vector6& f) const {
    Vector6 out;
    const Vector3 n = E.transpose() * f.head<3>();
    const Vector3 l = E.transpose() * f.tail<3>();
    out.head<3>() = n + r.cross(l);
    out.tail<3>() = l;
    return out;
  }
  /// Composition: (this * other) maps from other's source to this's target.
  SpatialTransform operator*(const SpatialTransform& o) const { return {E * o.E, o.r + o.E.transpose() * r}; }
  SpatialTransform inverse() const { return {E.transpose(), -E * r}; }

  /// 6x6 motion transform [E 0; -E[r]x E].
  Matrix6 toMatrix() const {
    Matrix6 m = Matrix6::Zero();
    m.topLeftCorner<3, 3>() = E;
    m.bottomRightCorner<3, 3>() = E;
    m.bottomLeftCorner<3, 3>() = -E * skew(r);
    return m;
  }
};

/// Rigid-body inertia about a frame's origin: mass m, first moment h = m*c,
/// rotational inertia I about the origin.
struct SpatialInertia {
  double m = 0.0;
  Vector3 h = Vector3::Zero();
  Matrix3 I = Matrix3::Zero();

  SpatialInertia() = default;
  SpatialInertia(double mass, const Vector3& hh, const Matrix3& io) : m(mass), h(hh), I(io) {}

  /// From the mass, the centre of mass and the inertia about the centre of mass.
  static SpatialInertia fromMassCom(double mass, const Vector3& com, const Matrix3& inertiaCom) {
    const Matrix3 cx = skew(com);
    return {mass, mass * com, inertiaCom - mass * cx * cx};
  }
  Vector3 com() const { return m > 0.0 ? Vector3(h / m) : Vector3::Zero(); }
  Matrix3 inertiaAtCom() const {
    if (m <= 0.0) return I;
    const Matrix3 hx = skew(h);
    return I + hx * hx / m;
  }
  Vector6 operator*(const Vector6& v) const {
    Vector6 f;
    const Vector3 w = v.head<3>();
    const Vector3 u = v.tail<3>();
    f.head<3>() = I * w + h.cross(u);
    f.tail<3>() = m * u - h.cross(w);
    return f;
  }
  Matrix6 toMatrix() const {
    Matrix6 M;
    const Matrix3 hx = skew(h);
    M.topLeftCorner<3, 3>() = I;
    M.topRightCorner<3, 3>() = hx;
    M.bottomLeftCorner<3, 3>() = -hx;
    M.bottomRightCorner<3, 3>() = m * Matrix3::Identity();
    return M;
  }
  /// The same body expressed in a frame whose origin is p and whose axes are
  /// rotated by R relative to the current one (R maps new axes into current).
  SpatialInertia expressedIn(const Matrix3& R, const Vector3& p) const {
    // Move to the new origin first (current axes), then rotate the axes.
    const Vector3 hn = h - m * p;
    const Matrix3 px = skew(p);
    const Matrix3 hx = skew(h);
    const Matrix3 In = I + px * hx + skew(hn) * px;
    return {m, R.transpose() * hn, R.transpose() * In * R};
  }
};

/// Inertia of a body about a frame origin from its inertia about its centre of
/// mass, both in the same axes (parallel-axis theorem).
inline Matrix3 inertiaToOrigin(const Matrix3& inertiaCom, double mass, const Vector3& com) {
  return inertiaCom + mass * (com.squaredNorm() * Matrix3::Identity() - com * com.transpose());
}

}  // namespace qzv::rigidbody
