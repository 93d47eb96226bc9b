#include "QzvMathDefs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "QzvStatus.h"

namespace qzv {

namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Quaterniond fromCoeffs(const Eigen::Vector4d& xyzw) {
  Eigen::Quaterniond q;
  q.coeffs() = xyzw;
  return q;
}

Eigen::Vector4d wxyz(const Eigen::Quaterniond& q) { return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()); }

// Saturating conversion of an integral-valued double.
int toIntSaturated(double r) {
  if (std::isnan(r)) return 0;
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

}  // namespace

// ---- Vectors and rotations -------------------------------------------------

double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  Eigen::Vector3d k = a.cross(b);
  const double kn2 = k.squaredNorm();
  const double theta = _ComputeVectorAngle(a, b);
  if (kn2 > 0.0) {
    k /= std::sqrt(kn2);
  } else if (a.dot(b) < 0.0) {
    // Antiparallel: no common normal. Turn half about an axis perpendicular
    // to a, taken against the coordinate axis a leans on least.
    Eigen::Index i = 0;
    a.cwiseAbs().minCoeff(&i);
    const Eigen::Vector3d u = a.cross(Eigen::Vector3d::Unit(i)).normalized();
    return 2.0 * u * u.transpose() - Eigen::Matrix3d::Identity();
  }
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  return c * Eigen::Matrix3d::Identity() + (1.0 - c) * k * k.transpose() + s * _SkewSymmetricMatrix(k);
}

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v) {
  Eigen::Matrix3f m;
  m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
  return m;
}

// ---- Quaternion distances and tests ---------------------------------------

double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2) {
  return 2.0 * std::min((q1 + q2).norm(), (q1 - q2).norm());
}

double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return _ComputeQuatDistanceVec(wxyz(q1), wxyz(q2));
}

bool _IsUnitQuaternion(const Eigen::Quaterniond& q) { return std::abs(q.norm() - 1.0) < 1e-9; }

// ---- Quaternion algebra ----------------------------------------------------

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v) { return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z()); }

Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q) {
  // A unit quaternion's w may exceed 1 by rounding; acos would give NaN.
  const double theta = std::acos(std::clamp(q.w(), -1.0, 1.0));
  const double s = std::sin(theta);
  if (s > 1e-9) return _PureQuaternion(theta * q.vec() / s);
  return Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
}

Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q) {
  const Eigen::Vector3d v = q.vec();
  const double theta = v.norm();
  Eigen::Quaterniond r;
  r.w() = std::cos(theta);
  r.vec() = theta > 1e-9 ? Eigen::Vector3d(std::sin(theta) * v / theta) : Eigen::Vector3d::Zero();
  return r;
}

Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double t) {
  return _QuaternionExponential(_QuaternionLogarithm(q) * t);
}

Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return fromCoeffs(q1.coeffs() + q2.coeffs());
}
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return fromCoeffs(q1.coeffs() - q2.coeffs());
}
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q) { return fromCoeffs(-q.coeffs()); }
Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s) { return fromCoeffs(q.coeffs() / s); }
Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s) { return fromCoeffs(q.coeffs() * s); }

// ---- Interpolation ---------------------------------------------------------

Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t) {
  const double d = q1.coeffs().dot(q2.coeffs());
  const double absD = std::abs(d);
  double w1, w2;
  if (absD >= 1.0 - std::numeric_limits<double>::epsilon()) {
    w1 = 1.0 - t;
    w2 = t;
  } else {
    const double theta = std::acos(absD);
    const double sinTheta = std::sin(theta);
    w1 = std::sin((1.0 - t) * theta) / sinTheta;
    w2 = std::sin(t * theta) / sinTheta;
  }
  if (d < 0.0) w2 = -w2;
  return fromCoeffs(w1 * q1.coeffs() + w2 * q2.coeffs());
}

Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2, double t,
                                    bool shortestPath) {
  double d = q1.coeffs().dot(q2.coeffs());
  if (std::abs(d) >= 1.0) return q1;
  Eigen::Vector4d q = q1.coeffs();
  if (shortestPath && d < 0.0) {
    q = -q;
    d = -d;
  }
  if (std::abs(d) > 0.99999) return fromCoeffs((1.0 - t) * q + t * q2.coeffs());
  const double theta = std::acos(d);
  Eigen::Vector4d r = (std::sin(t * theta) * q2.coeffs() + std::sin((1.0 - t) * theta) * q) / std::sin(theta);
  const double n2 = r.squaredNorm();
  if (n2 > 0.0) r /= std::sqrt(n2);
  return fromCoeffs(r);
}

Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2, double t) {
  return _SlerpQuaternion(_SlerpQuaternion(q1, q2, t, false), _SlerpQuaternion(s1, s2, t, false),
                          2.0 * t * (1.0 - t), false);
}

namespace {

// Time derivative of _QuaternionLogarithm(q) for a unit q moving with rate qd.
Eigen::Quaterniond logarithmRate(const Eigen::Quaterniond& q, const Eigen::Quaterniond& qd) {
  const double phi = std::acos(std::clamp(q.w(), -1.0, 1.0));
  const double s = std::sin(phi);
  if (!(s > 1e-9)) return _PureQuaternion(qd.vec());
  const double phiRate = -qd.w() / s;
  const double sRate = std::cos(phi) * phiRate;
  const Eigen::Vector3d v = q.vec();
  return _PureQuaternion(phiRate * v / s + phi * (qd.vec() / s - v * sRate / (s * s)));
}

// Time derivative of _QuaternionExponential(u) for a pure u moving with rate ud.
Eigen::Quaterniond exponentialRate(const Eigen::Vector3d& u, const Eigen::Vector3d& ud) {
  const double theta = u.norm();
  if (!(theta > 1e-9)) return _PureQuaternion(ud);
  const double thetaRate = u.dot(ud) / theta;
  Eigen::Quaterniond r;
  r.w() = -std::sin(theta) * thetaRate;
  r.vec() = std::cos(theta) * thetaRate * u / theta +
            std::sin(theta) * (ud / theta - u * thetaRate / (theta * theta));
  return r;
}

}  // namespace

// squad(t) = P * D^h with P = slerp(q1, q2, t), S = slerp(s1, s2, t),
// D = P* S and h = 2t(1 - t); P' = P L1 and S' = S L2 with L1 = log(q1* q2),
// L2 = log(s1* s2). D^h = exp(h log D) is differentiated through the log and
// the exponential, which stays exact when D and its rate do not commute.
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2, double t) {
  const Eigen::Quaterniond P = _SlerpQuaternion(q1, q2, t, false);
  const Eigen::Quaterniond S = _SlerpQuaternion(s1, s2, t, false);
  const double h = 2.0 * t * (1.0 - t);
  const double hRate = 2.0 - 4.0 * t;

  const Eigen::Quaterniond PRate = P * _QuaternionLogarithm(q1.conjugate() * q2);
  const Eigen::Quaterniond SRate = S * _QuaternionLogarithm(s1.conjugate() * s2);
  const Eigen::Quaterniond D = P.conjugate() * S;
  const Eigen::Quaterniond DRate = PRate.conjugate() * S + P.conjugate() * SRate;

  const Eigen::Quaterniond logD = _QuaternionLogarithm(D);
  const Eigen::Vector3d u = h * logD.vec();
  const Eigen::Vector3d uRate = hRate * logD.vec() + h * logarithmRate(D, DRate).vec();

  return PRate * _QuaternionExponential(_PureQuaternion(u)) + P * exponentialRate(u, uRate);
}

// ---- Scalar functions ------------------------------------------------------

int _RoundToInt(double x) { return toIntSaturated(std::round(x)); }
int _RoundToInt(float x) { return toIntSaturated(static_cast<double>(std::round(x))); }
int _FloorToInt(double x) { return toIntSaturated(std::floor(x)); }
int _FloorToInt(float x) { return toIntSaturated(static_cast<double>(std::floor(x))); }

double _Wrap(double x, double lo, double hi) {
  const double r = hi - lo;
  // An empty or unbounded range, or a value that is not finite, cannot be
  // wrapped (stepping would never end): x comes back unchanged.
  if (!(r > 0.0) || !std::isfinite(r) || !std::isfinite(x - lo)) return x;
  // The remainder is exact, so any number of whole steps costs the same.
  const double m = std::fmod(x - lo, r);
  double v = x;
  if (x > hi) {
    v = (m == 0.0) ? hi : lo + m;  // stepping down stops in (lo, hi]
  } else if (x < lo) {
    v = (m == 0.0) ? lo : lo + (m + r);  // stepping up stops in [lo, hi)
  }
  return std::clamp(v, lo, hi);
}

double _Smoothstep(double e0, double e1, double x) {
  const double u = (x - e0) / (e1 - e0);
  if (u < 0.0) return 0.0;
  if (u > 1.0) return 1.0;
  return u * u * (3.0 - 2.0 * u);
}

std::uint32_t _Factorial(std::uint32_t n) {
  // From 34! on the product holds the factor 2^32, so the 32-bit result is 0;
  // stop there instead of looping up to n.
  if (n >= 34u) return 0u;
  std::uint32_t r = 1u;
  for (std::uint32_t i = 2u; i <= n; ++i) r *= i;
  return r;
}

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double eps) {
  if (v.size() == 0) return Eigen::VectorXd();
  const double n = v.norm();
  const double b = std::abs(eps) + 1e-9;
  const double soft = n + std::log1p(std::exp(-2.0 * b * n)) / b;
  return v / soft;
}

// ---- Vectors of any length -------------------------------------------------

bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  _QZV_ASSERT(lhs.size() == rhs.size());
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    if (rhs[i] > lhs[i]) return false;
  }
  return true;
}

bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  _QZV_ASSERT(lhs.size() == rhs.size());
  for (Eigen::Index i = 0; i < lhs.size(); ++i) {
    if (lhs[i] > rhs[i]) return false;
  }
  return true;
}

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, double tol) {
  if (a.size() != b.size()) {
    _QZV_ERROR(QZV_FAULT, "Vector sizes unequal.");
    return false;
  }
  return (a - b).norm() < tol;
}

void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* vr, Eigen::VectorXi* vc,
                          Eigen::VectorXd* vs) {
  _QZV_ASSERT(vr != nullptr);
  _QZV_ASSERT(vc != nullptr);
  _QZV_ASSERT(vs != nullptr);
  // nonZeros() counts the stored entries in compressed and uncompressed storage.
  const Eigen::Index n = m.nonZeros();
  vr->resize(n);
  vc->resize(n);
  vs->resize(n);
  Eigen::Index k = 0;
  for (Eigen::Index col = 0; col < m.outerSize(); ++col) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(m, col); it; ++it) {
      (*vr)[k] = static_cast<int>(it.row());
      (*vc)[k] = static_cast<int>(it.col());
      (*vs)[k] = it.value();
      ++k;
    }
  }
}

// ---- Cubic equation --------------------------------------------------------

void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>* roots) {
  if (roots == nullptr) {
    _QZV_ERROR(QZV_FAULT, "solution pointer did not initialize!");
    return;
  }
  roots->clear();
  const double Q = (a * a - 3.0 * b) / 9.0;
  const double R = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double shift = a / 3.0;
  const double Q3 = Q * Q * Q;
  if (R * R - Q3 <= 0.0) {
    if (Q <= 0.0) {
      // Q = R = 0: a triple root; R / sqrt(Q^3) would be 0/0.
      roots->assign(3, -shift);
      return;
    }
    // Rounding can push |R / sqrt(Q^3)| just past 1 at repeated roots.
    const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
    const double m = -2.0 * std::sqrt(Q);
    roots->push_back(m * std::cos(theta / 3.0) - shift);
    roots->push_back(m * std::cos((theta - 2.0 * kPi) / 3.0) - shift);
    roots->push_back(m * std::cos((theta + 2.0 * kPi) / 3.0) - shift);
    return;
  }
  const double sgn = R > 0.0 ? 1.0 : (R < 0.0 ? -1.0 : 0.0);
  const double A = -sgn * std::pow(std::sqrt(R * R - Q3) + std::abs(R), 0.3333333333333333);
  // R = 0 (so Q < 0) gives A = 0 and Q/A would divide by zero; the only real
  // root is then -a/3.
  roots->push_back(A == 0.0 ? -shift : A + Q / A - shift);
}

}  // namespace qzv
