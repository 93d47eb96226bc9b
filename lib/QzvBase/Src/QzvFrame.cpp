/*
 * Represents a rigid transform as a rotation matrix plus a position, and converts its rotation to
 * and from quaternions, Z-Y-X angles and rotation vectors. The matrix is what composition,
 * inversion and comparison work on; the quaternion and radian angles are derived from it on
 * request. A separate triple of angles in degrees is stored beside it, so that angles entered by a
 * user can be read back as entered. Quaternion vectors here are ordered w, x, y, z.
 */
#include "QzvFrame.h"

#include <cmath>
#include <sstream>

#include <Eigen/LU>
#include <Eigen/QR>

#include "QzvMathDefs.h"
#include "QzvValueBounds.h"

namespace qzv {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Unit quaternion of a rotation matrix (largest-pivot method); the sign is
// not normalised.
Eigen::Quaterniond quatFromRot(const Eigen::Matrix3d& R) {
  Eigen::Quaterniond q;
  const double t = R.trace();
  // A positive trace keeps w above 0.5, so dividing by r is well conditioned. The unit matrix has
  // t = 3, which gives r = 2 and w = 1.
  if (t > 0.0) {
    double r = std::sqrt(t + 1.0);
    q.w() = 0.5 * r;
    const double f = 0.5 / r;
    q.x() = (R(2, 1) - R(1, 2)) * f;
    q.y() = (R(0, 2) - R(2, 0)) * f;
    q.z() = (R(1, 0) - R(0, 1)) * f;
  } else {
    // Starts from the largest diagonal element, since w may be zero here. A half turn about z,
    // diag(-1, -1, 1), picks i = 2 and gives r = 2, z = 1, w = 0. In this branch w can also come
    // out negative.
    int i = 0;
    if (R(1, 1) > R(0, 0)) i = 1;
    if (R(2, 2) > R(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const double r = std::sqrt(R(i, i) - R(j, j) - R(k, k) + 1.0);
    const double f = 0.5 / r;
    q.coeffs()(i) = 0.5 * r;
    q.w() = (R(k, j) - R(j, k)) * f;
    q.coeffs()(j) = (R(j, i) + R(i, j)) * f;
    q.coeffs()(k) = (R(k, i) + R(i, k)) * f;
  }
  return q;
}

// Rotation matrix of the quaternion (w, x, y, z), used as given.
Eigen::Matrix3d rotFromQuat(double w, double x, double y, double z) {
  Eigen::Matrix3d R;
  R(0, 0) = 1.0 - 2.0 * (y * y + z * z);
  R(0, 1) = 2.0 * (x * y - w * z);
  R(0, 2) = 2.0 * (x * z + w * y);
  R(1, 0) = 2.0 * (x * y + w * z);
  R(1, 1) = 1.0 - 2.0 * (x * x + z * z);
  R(1, 2) = 2.0 * (y * z - w * x);
  R(2, 0) = 2.0 * (x * z - w * y);
  R(2, 1) = 2.0 * (y * z + w * x);
  R(2, 2) = 1.0 - 2.0 * (x * x + y * y);
  return R;
}

// Z-Y-X angles (a, b, c) of R with a in [0, pi].
Eigen::Vector3d eulerZYX(const Eigen::Matrix3d& R) {
  double a = std::atan2(R(1, 0), R(0, 0));
  const double s = std::sqrt(R(2, 2) * R(2, 2) + R(2, 1) * R(2, 1));
  double b;
  // Moving a by pi is balanced by giving b a negative cosine through -s, so the angles still
  // describe the same matrix. A pure turn of -90 degrees about z thus reads as a = 90 with b and c
  // both 180 in size.
  if (a < 0.0) {
    a += kPi;
    b = std::atan2(-R(2, 0), -s);
  } else {
    b = std::atan2(-R(2, 0), s);
  }
  const double sa = std::sin(a);
  const double ca = std::cos(a);
  // Uses the a already chosen, so c fits it even when b is near 90 degrees and a is poorly
  // determined.
  const double c = std::atan2(sa * R(0, 2) - ca * R(1, 2), ca * R(1, 1) - sa * R(0, 1));
  return Eigen::Vector3d(a, b, c);
}

// Quaternion of a turn by angle about a unit axis: (cos(angle/2), sin(angle/2) * axis).
Eigen::Quaterniond axisQuat(double angle, const Eigen::Vector3d& axis) {
  Eigen::Quaterniond q;
  q.w() = std::cos(0.5 * angle);
  q.vec() = std::sin(0.5 * angle) * axis;
  return q;
}

// Rz(a) Ry(b) Rx(c) as the product of the three axis quaternions.
Eigen::Matrix3d rotFromEulerZYX(double a, double b, double c) {
  const Eigen::Quaterniond q = axisQuat(a, Eigen::Vector3d::UnitZ()) * axisQuat(b, Eigen::Vector3d::UnitY()) *
                               axisQuat(c, Eigen::Vector3d::UnitX());
  return rotFromQuat(q.w(), q.x(), q.y(), q.z());
}

// theta * u of a rotation matrix, theta in [0, pi]; zero for the unit rotation.
Eigen::Vector3d rotationVector(const Eigen::Matrix3d& M) {
  const Eigen::Quaterniond q = quatFromRot(M);
  const double n = q.vec().norm();
  // Without this return the unit rotation would divide by zero below.
  if (n == 0.0) return Eigen::Vector3d::Zero();
  // q and -q are the same rotation; taking |w| here and flipping u for a negative w selects the
  // shorter turn.
  const double theta = 2.0 * std::atan2(n, std::abs(q.w()));
  Eigen::Vector3d u = q.vec() / n;
  if (q.w() < 0.0) u = -u;
  return theta * u;
}

}  // namespace

QzvFrame::QzvFrame()
    : m_rot(Eigen::Matrix3d::Identity()), m_pos(Eigen::Vector3d::Zero()), m_userEulerAngle(Eigen::Vector3d::Zero()) {}

QzvFrame::QzvFrame(const Eigen::Vector3d& pos, const Eigen::Matrix3d& rot)
    : m_rot(rot), m_pos(pos), m_userEulerAngle(eulerZYX(rot) * k_rad2deg) {}

void QzvFrame::clear() {
  m_rot.setIdentity();
  m_pos.setZero();
  m_userEulerAngle.setZero();
}

QzvFrame QzvFrame::operator*(const QzvFrame& other) const {
  QzvFrame r;
  r.m_rot.noalias() = m_rot * other.m_rot;
  r.m_pos.noalias() = m_rot * other.m_pos;
  r.m_pos += m_pos;
  return r;
}

Eigen::Vector3d QzvFrame::operator*(const Eigen::Vector3d& v) const { return m_rot * v + m_pos; }

QzvFrame QzvFrame::inverse() const {
  QzvFrame r;
  // The transpose stands in for the inverse, which holds only while m_rot is orthonormal.
  r.m_rot = m_rot.transpose();
  r.m_pos.noalias() = -(r.m_rot * m_pos);
  return r;
}

Eigen::Matrix4d QzvFrame::getHomo() const {
  Eigen::Matrix4d h = Eigen::Matrix4d::Identity();
  h.topLeftCorner<3, 3>() = m_rot;
  h.topRightCorner<3, 1>() = m_pos;
  return h;
}

double QzvFrame::computePosDistance(const QzvFrame& other) const { return (m_pos - other.m_pos).norm(); }

// Differences are other minus this, in radians. Angles lie within [-pi, pi], so one turn of
// correction is enough: 170 to -170 degrees gives -340, which becomes 20.
Eigen::Vector3d QzvFrame::computeEulerAngleDistance(const QzvFrame& other) const {
  Eigen::Vector3d d = eulerZYX(other.m_rot) - eulerZYX(m_rot);
  for (int i = 0; i < 3; ++i) {
    if (d[i] > kPi) d[i] -= 2.0 * kPi;
    if (d[i] < -kPi) d[i] += 2.0 * kPi;
  }
  return d;
}

Vector6d QzvFrame::operator-(const QzvFrame& other) const {
  Vector6d r;
  r.head<3>() = m_pos - other.m_pos;
  // The rotation vector is found in the axes of other and then turned by other.m_rot, so both
  // halves of the result use the common base axes.
  r.tail<3>() = other.m_rot * rotationVector(other.m_rot.transpose() * m_rot);
  return r;
}

Vector6d QzvFrame::computeRelativeVelocity(const QzvFrame& other, double dt) const {
  const Eigen::Matrix3d inv = m_rot.inverse();
  Vector6d r;
  r.head<3>() = inv * (m_pos - other.m_pos) / dt;
  r.tail<3>() = rotationVector(inv * other.m_rot) / dt;
  return r;
}

bool QzvFrame::isEqual(const QzvFrame& other, double posTol, double oriTol) const {
  if (computePosDistance(other) > posTol) return false;
  return _ComputeQuatDistanceVec(getQuatVec(), other.getQuatVec()) <= oriTol;
}

Eigen::Quaterniond QzvFrame::getQuat() const { return quatFromRot(m_rot); }

Eigen::Vector4d QzvFrame::getQuatVec() const {
  const Eigen::Quaterniond q = quatFromRot(m_rot);
  return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

Vector7d QzvFrame::getPoseVec() const {
  Vector7d v;
  v.head<3>() = m_pos;
  v.tail<4>() = getQuatVec();
  return v;
}

void QzvFrame::setRotVec(const Eigen::Vector4d& q) {
  // The quaternion is not normalised, so the caller must pass a unit one: (0, 0, 0, 2) would put 1
  // - 8 = -7 in R(0, 0). setPoseVec has the same precondition.
  m_rot = rotFromQuat(q[0], q[1], q[2], q[3]);
  updateUserEulerAngle();
}

bool QzvFrame::setUnitRotVec(const Eigen::Vector4d& q) {
  Eigen::Quaterniond u;
  // A rejected quaternion leaves both the matrix and the stored angles as they were.
  if (!bounds::normalizedUnitQuaternion(q[0], q[1], q[2], q[3], &u)) return false;
  m_rot = rotFromQuat(u.w(), u.x(), u.y(), u.z());
  updateUserEulerAngle();
  return true;
}

void QzvFrame::setPoseVec(const Vector7d& pose) {
  m_pos = pose.head<3>();
  setRotVec(pose.tail<4>());
}

Eigen::Vector3d QzvFrame::getEulerAngleZYX() const { return eulerZYX(m_rot); }

Eigen::Vector3d QzvFrame::getUserEulerAngleZYX() const { return m_userEulerAngle; }

void QzvFrame::setEulerAngleZYX(double a, double b, double c) {
  m_rot = rotFromEulerZYX(a, b, c);
  // Keeps the caller's own triple instead of deriving it from the matrix, because eulerZYX may
  // return another triple for the same rotation.
  m_userEulerAngle = Eigen::Vector3d(a, b, c) * k_rad2deg;
}

void QzvFrame::setUserEulerAngleZYX(double a, double b, double c) {
  m_userEulerAngle = Eigen::Vector3d(a, b, c);
  m_rot = rotFromEulerZYX(a * k_deg2rad, b * k_deg2rad, c * k_deg2rad);
}

void QzvFrame::updateUserEulerAngle() { m_userEulerAngle = eulerZYX(m_rot) * k_rad2deg; }

void QzvFrame::setAxisAngleRotation(const Eigen::Vector3d& r) {
  const double n2 = r.squaredNorm();
  // Written as a negated test so that a NaN length also ends in the unit rotation.
  if (!(n2 > 0.0)) {
    m_rot.setIdentity();
    return;
  }
  const double theta = std::sqrt(n2);
  const Eigen::Matrix3d K = _SkewSymmetricMatrix(Eigen::Vector3d(r / theta));
  m_rot = Eigen::Matrix3d::Identity() + std::sin(theta) * K + (1.0 - std::cos(theta)) * K * K;
}

void QzvFrame::orthonormalizeRotationMatrix() {
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(m_rot);
  const Eigen::Matrix3d Q = qr.householderQ();
  // Householder QR may return columns pointing the opposite way. A negative diagonal entry marks
  // such a column, and flipping it back keeps each axis near its old direction. Column 0 keeps its
  // direction exactly; the later ones are adjusted to it.
  const Eigen::Vector3d d = (Q.transpose() * m_rot).diagonal();
  for (int i = 0; i < 3; ++i) {
    m_rot.col(i) = d[i] < 0.0 ? Eigen::Vector3d(-Q.col(i)) : Eigen::Vector3d(Q.col(i));
  }
}

std::string QzvFrame::str() const {
  std::ostringstream os;
  os << "\ntranslation = " << m_pos.transpose() << "\nrotation = \n"
     << m_rot << "\nEulerAngleFromRot (rad) = \n"
     << getEulerAngleZYX() << "\nUserEulerAngle (deg) = \n"
     << m_userEulerAngle;
  return os.str();
}

}  // namespace qzv
