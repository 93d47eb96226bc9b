#pragma once
// Orientation arithmetic and small numeric helpers of helmsman.
//
// Quaternions are Eigen's double-precision Quaterniond (coefficients x, y, z,
// w); where a quaternion travels as a 4-vector its order is (w, x, y, z).
// Every function is pure and keeps no state. The quaternion functions work on
// fixed-size values and never allocate, so they may run in the control cycle.
#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/SparseCore>

namespace qzv {

// ---- Vectors and rotations -------------------------------------------------

// Angle between a and b in radians, atan2(|a x b|, a.b), in [0, pi]; 0 when
// either vector is zero.
double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// Rotation that turns the direction of a into the direction of b about their
// common normal. Parallel vectors (or a zero vector) give the unit matrix;
// antiparallel vectors give a half turn about an axis perpendicular to a.
Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// Cross-product matrix [v]x, so that [v]x * u = v x u.
Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v);
Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v);

// ---- Quaternion distances and tests ---------------------------------------

// 2 * min(|q1 + q2|, |q1 - q2|) over the four components of (w, x, y, z)
// vectors: 0 for equal quaternions and for q and -q; at most 2*sqrt(2) for
// unit quaternions.
double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2);
double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);

// True when ||q| - 1| < 1e-9.
bool _IsUnitQuaternion(const Eigen::Quaterniond& q);

// ---- Quaternion algebra ----------------------------------------------------

// (w = 0, (x, y, z) = v).
Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v);
// Logarithm of a unit quaternion: (0, theta * axis), theta = acos(w).
Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q);
// Exponential of the vector part of q: (cos|v|, sin|v| * v/|v|).
Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q);
// exp(t * log(q)).
Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double t);

// Coefficient-wise arithmetic over all four coefficients. The product of two
// quaternions stays Eigen's Hamilton product.
Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q);
Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s);
Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s);

// ---- Interpolation ---------------------------------------------------------

// Spherical linear interpolation along the shorter arc (Eigen's slerp
// weights); not normalised. t = 0 gives q1, t = 1 gives q2 or -q2.
Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t);

// Spherical linear interpolation; shortestPath picks the shorter arc, else the
// arc from q1 to q2 as passed. Nearly equal quaternions blend linearly.
Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t,
                                    bool shortestPath);

// Spherical cubic interpolation between keys q1 and q2 with inner control
// quaternions s1 and s2.
Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2, double t);
// Derivative of _SquadQuaternion with respect to t.
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2, double t);

// ---- Scalar functions ------------------------------------------------------

// Nearest integer, halves away from zero. Values beyond the int range saturate.
int _RoundToInt(double x);
int _RoundToInt(float x);
// floor(x) as an int. Values beyond the int range saturate.
int _FloorToInt(double x);
int _FloorToInt(float x);

// x shifted by whole multiples of (hi - lo) into [lo, hi]; both bounds belong
// to the range, and x = lo or x = hi comes back unchanged. The caller gives
// lo < hi; otherwise (and for a non-finite x) x comes back unchanged.
double _Wrap(double x, double lo, double hi);

// u = (x - e0)/(e1 - e0): 0 below 0, 1 above 1, otherwise u^2 (3 - 2u).
double _Smoothstep(double e0, double e1, double x);

// n! in 32-bit unsigned arithmetic (exact up to n = 12).
std::uint32_t _Factorial(std::uint32_t n);

// v divided by its soft norm n + ln(1 + exp(-2 b n))/b, n = |v|, b = |eps| + 1e-9;
// finite for a zero vector.
Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double eps);

// ---- Vectors of any length -------------------------------------------------

// Every lhs element >= its rhs element (true for empty vectors). Sizes must
// match: a mismatch ends the process through the assertion report.
bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);
// Every lhs element <= its rhs element (true for empty vectors). Sizes must match.
bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);

// |a - b| < tol (strict). Different sizes are reported and give false.
bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double tol);

// Stored entries of a column-major sparse matrix as triplets, in storage
// order. Null outputs end the process through the assertion report.
void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* vr, Eigen::VectorXi* vc,
                          Eigen::VectorXd* vs);

// ---- Cubic equation --------------------------------------------------------

// Real roots of x^3 + a x^2 + b x + c = 0 into *roots (cleared first): three
// roots (repeated roots as often as they occur) or one. A null pointer is
// reported and nothing else happens.
void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>* roots);

}  // namespace qzv
