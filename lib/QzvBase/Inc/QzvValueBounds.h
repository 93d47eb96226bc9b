#pragma once
// Physical bounds of values that come from outside the controller (the vision
// computer's replies, calibration and result files, plan inputs) and the
// checks that refuse them where they enter. A value that is not finite, or
// finite but beyond its bound, is never used: its reader refuses it with the
// reason. Nothing here allocates, locks or reports, so the checks may run on
// the control cycle.
#include <cmath>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace qzv::bounds {

// Farthest a position taken from outside may lie from the robot's base or a
// camera, m. The arm reaches about 1 m; 10 m covers a cell with a rail, fixed
// cameras and the objects they see. A detection or a stored pose farther away
// is a fault of its source.
inline constexpr double k_maxWorkspaceDistance = 10.0;

// How far a detected image point may lie outside the image, as a fraction of
// the image's width (horizontally) and height (vertically). Key points just
// outside the frame are normal while an object enters the view; one image size
// beyond the border is not a detection.
inline constexpr double k_imageMargin = 1.0;

// Largest image coordinate taken when the image size is not known, pixels
// (larger than any camera this controller drives).
inline constexpr double k_maxPixel = 1.0e5;

// Largest quaternion norm deviation from 1 accepted before normalising. Files
// and replies carry quaternions rounded to a few digits; a quaternion farther
// from unit length is not a rotation.
inline constexpr double k_quatNormTol = 1.0e-3;

// Largest joint torque a file may hold, N m: the joints of this arm are rated
// well below it (the largest gives about 300 N m peak).
inline constexpr double k_maxJointTorque = 1000.0;

// Largest force (N) or moment (N m) of a wrench a file may hold (the learned
// feed-forward of the force tasks, one value per axis). A moment beyond what the
// joints are rated for (k_maxJointTorque) is none this arm exerts, and its
// contact forces stay far below 1000 N; a larger value is a fault of the file.
inline constexpr double k_maxWrench = k_maxJointTorque;

// Largest angle value (phase, offset, joint angle) a file may hold, rad. Angles
// are taken modulo a turn; values beyond a hundred turns lose the precision
// that the correction needs.
inline constexpr double k_maxAngle = 200.0 * 3.14159265358979323846;

template <typename Derived>
bool allFinite(const Eigen::DenseBase<Derived>& v) {
  return v.allFinite();
}

inline bool finite(double v) { return std::isfinite(v); }

// Finite and within k_maxWorkspaceDistance of the origin.
template <typename Derived>
bool workspacePosition(const Eigen::MatrixBase<Derived>& p) {
  return p.allFinite() && p.norm() <= k_maxWorkspaceDistance;
}

// Finite and of unit length within k_quatNormTol, (w, x, y, z).
inline bool unitQuaternion(double w, double x, double y, double z) {
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  return std::isfinite(n) && std::abs(n - 1.0) <= k_quatNormTol;
}

// The check and conversion of a quaternion (w, x, y, z) that comes from outside
// (a peer's reply, a file, a plan, an operator call), on the values as they
// arrive: when unitQuaternion holds, *q becomes the quaternion divided by its
// norm and the result is true; otherwise *q is untouched and the result false.
// Every reader of such a quaternion takes it through here (or through
// QzvFrame::setUnitRotVec, which does) before it becomes a rotation, so a
// rotation built from outside is always orthonormal.
inline bool normalizedUnitQuaternion(double w, double x, double y, double z, Eigen::Quaterniond* q) {
  if (!unitQuaternion(w, x, y, z)) return false;
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  *q = Eigen::Quaterniond(w / n, x / n, y / n, z / n);
  return true;
}

// Finite and within the image enlarged by k_imageMargin on every side; when the
// image size is not known (zero or not finite), within k_maxPixel.
inline bool imagePoint(double u, double v, double width, double height) {
  if (!std::isfinite(u) || !std::isfinite(v)) return false;
  if (std::isfinite(width) && std::isfinite(height) && width > 0.0 && height > 0.0) {
    return u >= -k_imageMargin * width && u <= (1.0 + k_imageMargin) * width && v >= -k_imageMargin * height &&
           v <= (1.0 + k_imageMargin) * height;
  }
  return std::abs(u) <= k_maxPixel && std::abs(v) <= k_maxPixel;
}

}  // namespace qzv::bounds
