#pragma once
// Rigid pose of helmsman: a rotation, a position in metres and the Z-Y-X Euler
// angles in degrees that the operator entered or that were last derived from
// the rotation.
//
// Conventions used by the whole system:
//  - a quaternion as a 4-vector is (w, x, y, z);
//  - a pose vector is (x, y, z, qw, qx, qy, qz);
//  - Z-Y-X Euler angles (a, b, c) mean R = Rz(a) * Ry(b) * Rx(c), Z angle first;
//  - angles are radians, except the stored user angles and the arguments of
//    setUserEulerAngleZYX, which are degrees.
// Every operation except str() works on fixed-size values and allocates nothing.
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace qzv {

using Vector6d = Eigen::Matrix<double, 6, 1>;
using Vector7d = Eigen::Matrix<double, 7, 1>;

inline constexpr double k_rad2deg = 57.29577951308232;
inline constexpr double k_deg2rad = 0.017453292519943295;

class QzvFrame {
public:
  // Identity: unit rotation, zero position, zero stored angles.
  QzvFrame();
  // From a position (m) and a rotation matrix; the stored angles are derived
  // from the rotation.
  QzvFrame(const Eigen::Vector3d& pos, const Eigen::Matrix3d& rot);
  virtual ~QzvFrame() = default;
  QzvFrame(const QzvFrame&) = default;
  QzvFrame& operator=(const QzvFrame&) = default;

  // Back to the identity.
  void clear();

  // ---- Composition and transformation ----
  // this * other: rotation R * other.R, position R * other.p + p; stored angles zero.
  QzvFrame operator*(const QzvFrame& other) const;
  // The point R * v + p.
  Eigen::Vector3d operator*(const Eigen::Vector3d& v) const;
  // Rotation R^T, position -R^T p; stored angles zero.
  QzvFrame inverse() const;
  // [R p; 0 0 0 1].
  Eigen::Matrix4d getHomo() const;

  // ---- Distances and differences ----
  // Euclidean distance between the positions (m).
  double computePosDistance(const QzvFrame& other) const;
  // Z-Y-X angles of other's rotation minus those of this one (rad), each
  // component brought into [-pi, pi] by one turn.
  Eigen::Vector3d computeEulerAngleDistance(const QzvFrame& other) const;
  // (p - other.p, rotation from other to this as a rotation vector in the
  // reference frame).
  Vector6d operator-(const QzvFrame& other) const;
  // (v, w) in this frame: v = R^-1 (p - other.p) / dt, w = axis-angle of
  // R^-1 * other.R over dt. dt is a positive time step (s).
  Vector6d computeRelativeVelocity(const QzvFrame& other, double dt) const;
  // Positions at most posTol (m) apart and quaternion distance at most oriTol.
  bool isEqual(const QzvFrame& other, double posTol, double oriTol) const;

  // ---- Conversions ----
  Eigen::Quaterniond getQuat() const;
  Eigen::Vector4d getQuatVec() const;  // (w, x, y, z)
  Vector7d getPoseVec() const;         // (x, y, z, qw, qx, qy, qz)
  // Rotation from the quaternion (w, x, y, z) as given (not normalised);
  // refreshes the stored angles. For quaternions computed by this system;
  // one from outside goes through setUnitRotVec.
  void setRotVec(const Eigen::Vector4d& q);
  // Rotation from a quaternion (w, x, y, z) that comes from outside (a peer, a
  // file, a plan, an operator): taken only when bounds::unitQuaternion holds
  // (finite, unit length within bounds::k_quatNormTol), normalised first, and
  // the stored angles refreshed. False, and the frame unchanged, otherwise.
  [[nodiscard]] bool setUnitRotVec(const Eigen::Vector4d& q);
  // Position from the first three elements, rotation as setRotVec from the last four.
  void setPoseVec(const Vector7d& pose);
  // Z-Y-X angles of the rotation (rad), derived anew.
  Eigen::Vector3d getEulerAngleZYX() const;
  // The stored angles (deg).
  Eigen::Vector3d getUserEulerAngleZYX() const;
  // Rotation Rz(a) Ry(b) Rx(c) from radians; stores (a, b, c) in degrees.
  void setEulerAngleZYX(double a, double b, double c);
  // Rotation Rz(a) Ry(b) Rx(c) from degrees; stores (a, b, c) as given.
  void setUserEulerAngleZYX(double a, double b, double c);
  // Stored angles := getEulerAngleZYX() in degrees.
  void updateUserEulerAngle();
  // Rotation of |r| about r/|r| (the unit matrix for r = 0); position and
  // stored angles unchanged.
  void setAxisAngleRotation(const Eigen::Vector3d& r);
  // Gram-Schmidt orthonormalisation of the rotation's columns in the order
  // 0, 1, 2; position and stored angles unchanged.
  void orthonormalizeRotationMatrix();
  // Printable text: translation, rotation, derived and stored angles.
  std::string str() const;

  Eigen::Matrix3d m_rot;              // columns: the frame's axes in the reference frame
  Eigen::Vector3d m_pos;              // origin in the reference frame, m
  Eigen::Vector3d m_userEulerAngle;   // Z-Y-X angles (a, b, c), deg
};

}  // namespace qzv
