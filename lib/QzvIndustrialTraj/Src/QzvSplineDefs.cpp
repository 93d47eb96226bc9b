/*
 * Evaluates and fits the curves behind motion segments: cubic and quintic Bezier pieces,
 * B-splines, timed cubic splines and quaternion control points. B-spline evaluation finds the knot
 * span of the parameter, builds the basis function table for that span, then sums the few control
 * points it touches. The via point fitters solve one linear system for the whole path and cut the
 * result into one Bezier piece per interval, with orientations going through _SquadSetup. No state
 * is kept between calls; results leave through pointers, and the fitters that take non-const
 * waypoints also change those inputs.
 */
#include "QzvSplineDefs.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

#include "QzvMathDefs.h"

namespace qzv {

namespace {
// Shared tolerance for knot comparisons, for vanishing speed, curvature and cubic terms, and for
// the least usable path length.
constexpr double kSmall = 1e-9;
}

// ---- Cubic Bezier ------------------------------------------------------------

Eigen::VectorXd _BezierCurveEvaluate(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                     const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u) {
  const double v = 1.0 - u;
  // The four Bernstein weights sum to 1, so the point is a blend of the control points: u = 0
  // gives p0, u = 1 gives p3, and u = 0.5 weighs them 1/8, 3/8, 3/8, 1/8.
  return v * v * v * p0 + 3.0 * u * v * v * p1 + 3.0 * u * u * v * p2 + u * u * u * p3;
}

// Derivative with respect to u, not time, with the terms gathered per control point. At u = 0 it
// is 3 (p1 - p0) and at u = 1 it is 3 (p3 - p2), so the outer pairs of points set the end
// tangents.
Eigen::VectorXd _BezierCurveFirstDerivative(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                            const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u) {
  const double v = 1.0 - u;
  return -3.0 * v * v * p0 + (3.0 * v * v - 6.0 * u * v) * p1 + (6.0 * u * v - 3.0 * u * u) * p2 + 3.0 * u * u * p3;
}

// Also with respect to u. The result is linear in u, running from 6 (p0 - 2 p1 + p2) to 6 (p1 - 2
// p2 + p3).
Eigen::VectorXd _BezierCurveSecondDerivative(const Eigen::VectorXd& p0, const Eigen::VectorXd& p1,
                                             const Eigen::VectorXd& p2, const Eigen::VectorXd& p3, double u) {
  return 6.0 * (1.0 - u) * p0 + (18.0 * u - 12.0) * p1 + (6.0 - 18.0 * u) * p2 + 6.0 * u * p3;
}

// ---- B-splines -----------------------------------------------------------------

int _WhichSpan(double u, const Eigen::VectorXd& U, unsigned int p) {
  // m is the last knot index and n the last control point index. With p = 3 and U =
  // 0,0,0,0,0.5,1,1,1,1 that gives m = 8, n = 4, so valid spans are 3 and 4.
  const int m = static_cast<int>(U.size()) - 1;
  const int n = m - static_cast<int>(p) - 1;
  if (n < static_cast<int>(p)) return static_cast<int>(p);
  // The spans are half-open, so the end of the curve would match none of them; it and anything
  // beyond it belong to the last span n. The next line does the same for values before the start.
  if (U[n + 1] - u < kSmall) return n;
  if (u < U[p]) return static_cast<int>(p);
  int low = static_cast<int>(p), high = n + 1;
  int mid = (low + high) / 2;
  // Every step either moves past a repeated knot or halves [low, high]; the cap guards odd inputs.
  for (int guard = 0; guard < 4 * (m + 2); ++guard) {
    // With the knots above, u = 0.2 starts at mid = 4, fails because U[4] = 0.5, moves high to 4
    // and finds span 3.
    if (U[mid] <= u && u < U[mid + 1]) return mid;
    // A value at or less than 1e-9 past the right knot steps one span on instead of bisecting.
    // This walks over repeated knots, whose zero-length spans can never pass the half-open test.
    if (u >= U[mid + 1] && u - U[mid + 1] < kSmall) {
      if (mid + 1 > n) return n;
      ++mid;
      continue;
    }
    if (u > U[mid]) low = mid; else high = mid;
    const int next = (low + high) / 2;
    // Once the integer midpoint stops moving, bisection can make no more progress; the clamp below
    // still returns an index within p..n.
    if (next == mid) break;
    mid = next;
  }
  return std::clamp(mid, static_cast<int>(p), n);
}

// Fills ders so that row k, column j holds the k-th derivative of the basis function with index
// span - p + j. The span must have non-zero length and p knots on either side of it, because knot
// differences are used as divisors and U is read from span + 1 - p to span + p.
void _DersBasisFuns(double u, unsigned int span, unsigned int p, unsigned int n, const Eigen::VectorXd& U,
                    Eigen::MatrixXd* ders) {
  _QZV_ASSERT(ders != nullptr, "ders != nullptr");
  ders->setZero(n + 1, p + 1);
  const int pi = static_cast<int>(p);
  const int i = static_cast<int>(span);
  // One square table serves two purposes: the upper triangle with the diagonal holds basis values,
  // column j for degree j, and the part below the diagonal holds knot differences that the
  // derivative loop reuses.
  Eigen::MatrixXd ndu(p + 1, p + 1);
  Eigen::VectorXd left(p + 1), right(p + 1);
  ndu(0, 0) = 1.0;
  for (int j = 1; j <= pi; ++j) {
    left[j] = u - U[i + 1 - j];
    right[j] = U[i + j] - u;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      // u cancels out here, leaving U[i + r + 1] - U[i + r + 1 - j]. That interval contains the
      // whole span, so it is non-zero whenever the span is.
      ndu(j, r) = right[r + 1] + left[j - r];
      const double temp = ndu(r, j - 1) / ndu(j, r);
      ndu(r, j) = saved + right[r + 1] * temp;
      // Each quotient feeds two neighbouring functions, so the second share is carried over to the
      // next r. For degree 1 on the span [0, 1] with u = 0.25 the values become 0.75 and 0.25.
      saved = left[j - r] * temp;
    }
    ndu(j, j) = saved;
  }
  for (int j = 0; j <= pi; ++j) (*ders)(0, j) = ndu(j, pi);
  const int nd = std::min<int>(n, pi);  // derivatives above the degree stay zero
  // Two rows are enough, since the coefficients of derivative k depend only on those of k - 1; s1
  // names the previous row and s2 the one being written.
  Eigen::MatrixXd a(2, p + 1);
  for (int r = 0; r <= pi; ++r) {
    int s1 = 0, s2 = 1;
    a.setZero();
    a(0, 0) = 1.0;
    for (int k = 1; k <= nd; ++k) {
      double d = 0.0;
      const int rk = r - k, pk = pi - k;
      if (r >= k) {
        a(s2, 0) = a(s1, 0) / ndu(pk + 1, rk);
        d = a(s2, 0) * ndu(rk, pk);
      }
      // j1 and j2 trim the sum to lower-degree functions that are non-zero on this span. Without
      // the limits the indices would leave the valid triangles of ndu.
      const int j1 = (rk >= -1) ? 1 : -rk;
      const int j2 = (r - 1 <= pk) ? k - 1 : pi - r;
      for (int j = j1; j <= j2; ++j) {
        a(s2, j) = (a(s1, j) - a(s1, j - 1)) / ndu(pk + 1, rk + j);
        d += a(s2, j) * ndu(rk + j, pk);
      }
      if (r <= pk) {
        a(s2, k) = -a(s1, k - 1) / ndu(pk + 1, r);
        d += a(s2, k) * ndu(r, pk);
      }
      (*ders)(k, r) = d;
      // The row just written becomes the previous one for the next derivative order.
      std::swap(s1, s2);
    }
  }
  // The loop above leaves out the factor p (p - 1) ... (p - k + 1), which is applied here row by
  // row. For p = 3 the rows 1, 2 and 3 are multiplied by 3, 6 and 6.
  double factor = pi;
  for (int k = 1; k <= nd; ++k) {
    ders->row(k) *= factor;
    factor *= (pi - k);
  }
}

void _BSplineEvaluate(double u, const Eigen::VectorXd& P, const BSplineParams& params, double* value,
                      double* firstDeriv, double* secondDeriv) {
  // The order is the degree plus one, so it must be at least 1 or the unsigned conversion wraps
  // round.
  const unsigned int degree = static_cast<unsigned int>(params.order - 1);
  const int span = _WhichSpan(u, params.knots, degree);
  Eigen::MatrixXd ders;
  // Two derivatives are requested whatever the degree, so ders has three rows for the sum below;
  // rows above the degree are zero.
  _DersBasisFuns(u, span, degree, 2, params.knots, &ders);
  double v[3] = {0.0, 0.0, 0.0};
  for (unsigned int j = 0; j <= degree; ++j) {
    // Only the control points span - degree to span influence this u. An index outside P is
    // skipped and so counts as a zero control point.
    const int idx = span - static_cast<int>(degree) + static_cast<int>(j);
    if (idx < 0 || idx >= P.size()) continue;
    for (int k = 0; k < 3; ++k) v[k] += ders(k, j) * P[idx];
  }
  if (value) *value = v[0];
  if (firstDeriv) *firstDeriv = v[1];
  if (secondDeriv) *secondDeriv = v[2];
}

// Vector form of the evaluation above: each column of P is one control point, and column k of val
// receives the k-th derivative with respect to u, for k from 0 to n.
void _BSplineEvaluate(double u, const Eigen::VectorXd& U, unsigned int p, const Eigen::MatrixXd& P, unsigned int n,
                      Eigen::MatrixXd* val) {
  _QZV_ASSERT(val != nullptr, "val != nullptr");
  _QZV_ASSERT(P.rows() > 0 && P.cols() > 0, "P.rows() > 0 && P.cols() > 0");
  const int span = _WhichSpan(u, U, p);
  Eigen::MatrixXd ders;
  _DersBasisFuns(u, span, p, n, U, &ders);
  val->setZero(P.rows(), n + 1);
  for (unsigned int j = 0; j <= p; ++j) {
    const int col = span - static_cast<int>(p) + static_cast<int>(j);
    if (col < 0 || col >= P.cols()) continue;
    for (unsigned int k = 0; k <= n; ++k) val->col(k) += ders(k, j) * P.col(col);
  }
}

// Each point is the mean of p successive knots, giving one parameter per control point. For p = 3
// and U = 0,0,0,0,0.5,1,1,1,1 the result is 0, 0.1667, 0.5, 0.8333, 1.
QzvSt _ComputeGrevillePoints(const Eigen::VectorXd& U, unsigned int p, Eigen::VectorXd* pts) {
  _QZV_ASSERT(pts != nullptr, "pts != nullptr");
  const int count = static_cast<int>(U.size()) - static_cast<int>(p) - 1;
  pts->setZero(std::max(count, 0));
  // Degree 0 has no knots to average and would divide by zero, so the left knot of each span is
  // used.
  if (p == 0) {
    for (int i = 0; i < count; ++i) (*pts)[i] = U[i];
    return QZV_OK;
  }
  for (int i = 0; i < count; ++i) {
    double sum = 0.0;
    for (unsigned int k = 1; k <= p; ++k) sum += U[i + k];
    (*pts)[i] = sum / p;
  }
  return QZV_OK;
}

// ---- Quintic polynomials and Bezier segments ---------------------------------------

QzvSt _QuinticPolyCoeffsFromCtrlPoints(const QuinticBezierSegCtrlPoints& c, QuinticPolyCoefficients* coeffs) {
  if (!coeffs) return _QZV_ERROR(QZV_FAULT, "coeffs pointer did not initialize");
  // Rewrites the Bezier form as powers of u, with c0 the constant term. In each of c1 to c5 the
  // weights add up to zero, so shifting all control points by one offset changes c0 alone.
  coeffs->c0 = c.p0;
  coeffs->c1 = 5.0 * (c.p1 - c.p0);
  coeffs->c2 = 10.0 * c.p0 - 20.0 * c.p1 + 10.0 * c.p2;
  coeffs->c3 = -10.0 * c.p0 + 30.0 * c.p1 - 30.0 * c.p2 + 10.0 * c.p3;
  coeffs->c4 = 5.0 * c.p0 - 20.0 * c.p1 + 30.0 * c.p2 - 20.0 * c.p3 + 5.0 * c.p4;
  coeffs->c5 = -c.p0 + 5.0 * c.p1 - 10.0 * c.p2 + 10.0 * c.p3 - 5.0 * c.p4 + c.p5;
  return QZV_OK;
}

// Gives the k-th derivative with respect to u; a caller working in time must still apply the chain
// rule, as QuinticBezierTrajectory::evaluate does.
QzvSt _QuinticPolyCurveEvaluate(const QuinticPolyCoefficients& c, unsigned int k, double u, Eigen::VectorXd* result) {
  if (!result) return _QZV_ERROR(QZV_FAULT, "result pointer did not initialize");
  const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
  switch (k) {
    case 0: *result = c.c0 + c.c1 * u + c.c2 * u2 + c.c3 * u3 + c.c4 * u4 + c.c5 * u5; break;
    case 1: *result = c.c1 + 2.0 * c.c2 * u + 3.0 * c.c3 * u2 + 4.0 * c.c4 * u3 + 5.0 * c.c5 * u4; break;
    case 2: *result = 2.0 * c.c2 + 6.0 * c.c3 * u + 12.0 * c.c4 * u2 + 20.0 * c.c5 * u3; break;
    case 3: *result = 6.0 * c.c3 + 24.0 * c.c4 * u + 60.0 * c.c5 * u2; break;
    case 4: *result = 24.0 * c.c4 + 120.0 * c.c5 * u; break;
    case 5: *result = 120.0 * c.c5; break;
    default: *result = Eigen::VectorXd::Zero(c.c5.size()); break;  // a quintic's higher derivatives vanish
  }
  return QZV_OK;
}

// Finds one tangent length alpha so that, for unit tangents t0 and t5, the speed in u is the same
// at the start, the middle and the end. The middle derivative is (30 d - 7 alpha ts) / 16; setting
// its length equal to alpha gives the quadratic below.
QzvSt _ComputeQuinticBezierCurveCtrlPoints(Eigen::VectorXd p0, Eigen::VectorXd p5, Eigen::VectorXd t0,
                                           Eigen::VectorXd t5, QuinticBezierSegCtrlPoints* ctrlPoints) {
  if (!ctrlPoints) return _QZV_ERROR(QZV_FAULT, "ctrlPoints pointer did not initialize");
  const Eigen::VectorXd ts = t0 + t5, d = p5 - p0;
  const double a = 256.0 - 49.0 * ts.squaredNorm();
  const double b = 420.0 * ts.dot(d);
  const double c = -900.0 * d.squaredNorm();
  const double disc = b * b - 4.0 * a * c;
  // A value of a near zero would make the divisions below blow up, so it fails together with a
  // negative discriminant. Unit tangents avoid both cases: |ts| is at most 2, which keeps a at 60
  // or more.
  if (disc < 0.0 || std::fabs(a) < 1e-12)
    return _QZV_ERROR(QZV_FAULT, "failed to compute quintic bezier curve control points");
  const double r1 = (-b + std::sqrt(disc)) / (2.0 * a), r2 = (-b - std::sqrt(disc)) / (2.0 * a);
  // For positive a the roots have opposite signs or one is zero, and the larger keeps the curve
  // leaving along t0. With d, t0 and t5 all equal to one unit vector, a = 60, b = 840, c = -900
  // and the roots are 1 and -15, so alpha = 1.
  const double alpha = std::max(r1, r2);
  ctrlPoints->p0 = p0;
  ctrlPoints->p1 = p0 + (alpha / 5.0) * t0;
  // Placing p2 on the line through p0 and p1 at double the distance makes the second derivative
  // zero at the start; p3 does the same at the end. Pieces joined with matching tangents therefore
  // have no curvature jump.
  ctrlPoints->p2 = 2.0 * ctrlPoints->p1 - p0;
  ctrlPoints->p4 = p5 - (alpha / 5.0) * t5;
  ctrlPoints->p3 = 2.0 * ctrlPoints->p4 - p5;
  ctrlPoints->p5 = p5;
  return QZV_OK;
}

QzvSt _ComputeCubicBezierCurveCtrlPoints(const Eigen::VectorXd& p0, const Eigen::VectorXd& p3,
                                         const Eigen::VectorXd& t0, const Eigen::VectorXd& t3,
                                         CubicPosSegCtrlPoints* ctrlPoints) {
  if (!ctrlPoints) return _QZV_ERROR(QZV_FAULT, "ctrlPoints pointer did not initialize");
  const Eigen::VectorXd ts = t0 + t3, d = p3 - p0;
  // Same equal-speed condition as in the quintic case, here with the middle derivative (6 d -
  // alpha ts) / 4. For d, t0 and t3 equal to one unit vector, a = 12, b = 24, c = -36 and alpha =
  // 1, which spaces the control points evenly by 1/3.
  const double a = 16.0 - ts.squaredNorm();
  const double b = 12.0 * ts.dot(d);
  const double c = -36.0 * d.squaredNorm();
  const double disc = b * b - 4.0 * a * c;
  // a = 0 (|t0 + t3| = 4) has no quadratic to solve: refused like a negative discriminant.
  if (disc < 0.0 || std::fabs(a) < 1e-12)
    return _QZV_ERROR(QZV_FAULT, "failed to compute cubic bezier curve control points");
  const double r1 = (-b + std::sqrt(disc)) / (2.0 * a), r2 = (-b - std::sqrt(disc)) / (2.0 * a);
  const double alpha = std::max(r1, r2);
  ctrlPoints->p0 = p0;
  ctrlPoints->p1 = p0 + (alpha / 3.0) * t0;
  ctrlPoints->p2 = p3 - (alpha / 3.0) * t3;
  ctrlPoints->p3 = p3;
  return QZV_OK;
}

// ---- Velocity bounds -------------------------------------------------------------

double _ComputeMaxVelWithCurvature(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                                   const Eigen::Vector3d& p3, double u, double accMax, double jerkMax) {
  const double v = 1.0 - u;
  const Eigen::Vector3d d1 = -3.0 * v * v * p0 + (3.0 * v * v - 6.0 * u * v) * p1 + (6.0 * u * v - 3.0 * u * u) * p2 +
                             3.0 * u * u * p3;
  const Eigen::Vector3d d2 = 6.0 * v * p0 + (18.0 * u - 12.0) * p1 + (6.0 - 18.0 * u) * p2 + 6.0 * u * p3;
  double kappa;
  const double n1 = d1.norm();
  // Where the curve has no tangent the formula would divide by zero; a huge curvature stands in,
  // which forces the speed bound close to zero.
  if (n1 < kSmall) {
    kappa = 1e9;
  } else {
    kappa = d1.cross(d2).norm() / (n1 * n1 * n1);
    // A locally straight curve sets no bound, expressed as a very large speed.
    if (kappa < kSmall) return 1e9;
  }
  // Keeps v^2 kappa within accMax and v^3 kappa^2 within jerkMax, whichever is stricter. With
  // kappa = 2, accMax = 8 and jerkMax = 4 the bounds are 2 and 1, so 1 is returned.
  return std::min(std::sqrt(accMax / kappa), std::pow(jerkMax / (kappa * kappa), 0.3333333333333333));
}

// Takes one segment with a power of t per row and a joint per column, and returns the largest
// absolute velocity of each joint over [0, T].
QzvSt _GetCubicCurveMaxVel(const Eigen::MatrixXd& coeffs, double T, Eigen::VectorXd* maxV) {
  if (!maxV) return _QZV_ERROR(QZV_FAULT, "maxV pointer did not initialize");
  if (coeffs.rows() != 4) return _QZV_ERROR(QZV_FAULT, "spline is not cubic");
  maxV->resize(coeffs.cols());
  for (int j = 0; j < coeffs.cols(); ++j) {
    const double c1 = coeffs(1, j), c2 = coeffs(2, j), c3 = coeffs(3, j);
    auto vel = [&](double t) { return c1 + 2.0 * c2 * t + 3.0 * c3 * t * t; };
    double m = std::max(std::fabs(vel(T)), std::fabs(vel(0.0)));
    // Velocity is a parabola in t, so its peak lies at an end or at the vertex, and only at an end
    // if the cubic term vanishes. For c1 = 0, c2 = 3, c3 = -1, T = 2 both ends give 0 while the
    // vertex at t = 1 gives 3.
    if (std::fabs(c3) > kSmall) {
      const double ts = -c2 / (3.0 * c3);
      if (ts > 0.0 && ts < T) m = std::max(m, std::fabs(vel(ts)));
    }
    (*maxV)[j] = m;
  }
  return QZV_OK;
}

// ---- Fitting -----------------------------------------------------------------------

QzvSt _ComputeCubicCurveCoefficients(std::vector<Eigen::VectorXd>& wayPts, std::vector<double>& times,
                                     std::vector<Eigen::MatrixXd>* coeffs) {
  if (!coeffs) return _QZV_ERROR(QZV_FAULT, "coeffs pointer did not initialize");
  if (static_cast<int>(wayPts.size()) < k_minSplineWayPtsNum)
    return _QZV_ERROR(QZV_FAULT, "At least {} position waypoints should be specified", k_minSplineWayPtsNum);
  const std::size_t N = wayPts.size();
  // Refuse what the system of equations cannot take instead of dividing by zero.
  if (times.size() != N) return _QZV_ERROR(QZV_FAULT, "{} times given for {} waypoints", times.size(), N);
  // Written as a negated comparison so that a NaN time is refused as well as an equal or falling
  // one.
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (!(times[i + 1] > times[i])) return _QZV_ERROR(QZV_FAULT, "waypoint times must be strictly increasing");
  // With two waypoints the two extra points added below would be direct neighbours, and the matrix
  // rows assume that a known waypoint lies between them.
  if (N < 3) return _QZV_ERROR(QZV_FAULT, "At least 3 timed waypoints are needed for a cubic spline with rest ends");
  const Eigen::Index dim = wayPts.front().size();
  for (const auto& w : wayPts)
    if (w.size() != dim) return _QZV_ERROR(QZV_FAULT, "waypoints differ in size");

  // Adds one knot in the middle of the first and of the last interval. The two free points there
  // supply the unknowns needed to have both velocity and acceleration zero at the ends. Times 0,
  // 1, 3 become 0, 0.5, 1, 2, 3.
  std::vector<double> t;
  t.reserve(N + 2);
  t.push_back(times[0]);
  t.push_back(0.5 * (times[0] + times[1]));
  for (std::size_t i = 1; i + 1 < N; ++i) t.push_back(times[i]);
  t.push_back(0.5 * (times[N - 2] + times[N - 1]));
  t.push_back(times[N - 1]);
  const int n = static_cast<int>(t.size());
  std::vector<double> h(n - 1);
  for (int j = 0; j + 1 < n; ++j) h[j] = t[j + 1] - t[j];

  // Points with the two unknown extra points held at their neighbours' values (q').
  std::vector<Eigen::VectorXd> qp(n);
  qp[0] = wayPts[0];
  qp[1] = wayPts[0];
  for (std::size_t i = 1; i + 1 < N; ++i) qp[i + 1] = wayPts[i];
  qp[n - 2] = wayPts[N - 1];
  qp[n - 1] = wayPts[N - 1];

  // The unknowns are the accelerations at the inner knots; those at both ends are fixed at zero.
  const int m = n - 2;
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(m, m);
  Eigen::MatrixXd c(m, dim);
  for (int k = 1; k <= m; ++k) {
    const int r = k - 1;
    // The extra point q1 equals q0 + h0^2 / 6 times its own acceleration. Moving that term to the
    // left side changes the first diagonal entry and the entry below it; the last rows mirror
    // this.
    if (k == 1) A(r, r) = 3.0 * h[0] + 2.0 * h[1] + h[0] * h[0] / h[1];
    else if (k == n - 2) A(r, r) = 3.0 * h[n - 2] + 2.0 * h[n - 3] + h[n - 2] * h[n - 2] / h[n - 3];
    else A(r, r) = 2.0 * (h[k - 1] + h[k]);
    if (k >= 2) A(r, r - 1) = (k == 2) ? h[1] - h[0] * h[0] / h[1] : h[k - 1];
    if (k <= n - 3) A(r, r + 1) = (k == n - 3) ? h[n - 3] - h[n - 2] * h[n - 2] / h[n - 3] : h[k];
    c.row(r) = (6.0 * ((qp[k + 1] - qp[k]) / h[k] - (qp[k] - qp[k - 1]) / h[k - 1])).transpose();
  }
  const Eigen::MatrixXd omegaInner = A.partialPivLu().solve(c);
  Eigen::MatrixXd omega = Eigen::MatrixXd::Zero(n, dim);
  omega.middleRows(1, m) = omegaInner;

  std::vector<Eigen::VectorXd> q = qp;
  // Now that the accelerations are known, the extra points can be placed: starting at rest with
  // acceleration growing linearly from zero, the distance covered in h0 is h0^2 / 6 times the
  // final acceleration.
  q[1] = q[0] + (h[0] * h[0] / 6.0) * omega.row(1).transpose();
  q[n - 2] = q[n - 1] + (h[n - 2] * h[n - 2] / 6.0) * omega.row(n - 2).transpose();

  // Row r holds the coefficient of power r of the time since the start of that segment, not of
  // absolute time.
  coeffs->assign(n - 1, Eigen::MatrixXd(4, dim));
  for (int j = 0; j + 1 < n; ++j) {
    Eigen::MatrixXd& C = (*coeffs)[j];
    const Eigen::RowVectorXd wj = omega.row(j), wj1 = omega.row(j + 1);
    C.row(0) = q[j].transpose();
    C.row(1) = ((q[j + 1] - q[j]) / h[j]).transpose() - h[j] * (2.0 * wj + wj1) / 6.0;
    C.row(2) = wj / 2.0;
    C.row(3) = (wj1 - wj) / (6.0 * h[j]);
  }
  // Both inputs grow by two entries so that they match the n - 1 segments. Passing the same
  // vectors in again would add two more; the error returns above leave them unchanged.
  wayPts.insert(wayPts.begin() + 1, q[1]);
  wayPts.insert(wayPts.end() - 1, q[n - 2]);
  times = t;
  return QZV_OK;
}

namespace {
// Inner Bezier points of the interpolating uniform cubic B-spline through P's rows.
Eigen::MatrixXd bsplineDeBoorPoints(const Eigen::MatrixXd& P) {
  const int n = static_cast<int>(P.rows());
  Eigen::MatrixXd A = Eigen::MatrixXd::Zero(n, n);
  // The end rows pin the first and last de Boor points to the end waypoints. Each inner row says
  // that D[i-1] + 4 D[i] + D[i+1] = 6 P[i]. For the scalar points 0, 1, 0 the solution is 0, 1.5,
  // 0.
  A(0, 0) = 6.0;
  A(n - 1, n - 1) = 6.0;
  for (int i = 1; i + 1 < n; ++i) {
    A(i, i - 1) = 1.0;
    A(i, i) = 4.0;
    A(i, i + 1) = 1.0;
  }
  return A.partialPivLu().solve(P * 6.0);
}

// Cubic Bezier piece i between rows i and i + 1 of P, its inner points from the de Boor points D.
CubicPosSegCtrlPoints bezierPiece(const Eigen::MatrixXd& P, const Eigen::MatrixXd& D, int i) {
  CubicPosSegCtrlPoints piece;
  // The ends come straight from P, so neighbouring pieces share the identical via point. For the
  // points 0, 1, 0 the first piece is 0, 0.5, 1, 1, which reaches the peak with zero slope.
  piece.p0 = P.row(i).transpose();
  piece.p1 = (0.6666666666666666 * D.row(i) + 0.3333333333333333 * D.row(i + 1)).transpose();
  piece.p2 = (0.3333333333333333 * D.row(i) + 0.6666666666666666 * D.row(i + 1)).transpose();
  piece.p3 = P.row(i + 1).transpose();
  return piece;
}
}  // namespace

QzvSt _CubicBezierSplineFitter(const std::vector<Eigen::VectorXd>& viaJntPts,
                               std::vector<CubicPosSegCtrlPoints>* jntCtrlPts) {
  if (static_cast<int>(viaJntPts.size()) < k_minSplineWayPtsNum)
    return _QZV_ERROR(QZV_FAULT, "At least {} position waypoints should be specified", k_minSplineWayPtsNum);
  if (viaJntPts.front().size() == 0) return _QZV_ERROR(QZV_FAULT, "viaJntPts is empty");
  if (!jntCtrlPts) return _QZV_ERROR(QZV_FAULT, "jntCtrlPts pointer did not initialize");
  const int n = static_cast<int>(viaJntPts.size());
  const Eigen::Index d = viaJntPts.front().size();
  for (const auto& w : viaJntPts)
    if (w.size() != d) return _QZV_ERROR(QZV_FAULT, "waypoints differ in size");
  Eigen::MatrixXd P(n, d);
  for (int i = 0; i < n; ++i) P.row(i) = viaJntPts[i].transpose();
  const Eigen::MatrixXd D = bsplineDeBoorPoints(P);
  jntCtrlPts->resize(n - 1);
  for (int i = 0; i + 1 < n; ++i) (*jntCtrlPts)[i] = bezierPiece(P, D, i);
  return QZV_OK;
}

QzvSt _CubicBezierSplineFitter(const std::vector<Eigen::Vector3d>& viaPosPts,
                               std::vector<Eigen::Quaterniond>& viaRotPts,
                               std::vector<CubicPosSegCtrlPoints>* linearCtrlPts,
                               std::vector<CubicRotSegCtrlPoints>* rotationCtrlPts) {
  if (static_cast<int>(viaPosPts.size()) < k_minSplineWayPtsNum)
    return _QZV_ERROR(QZV_FAULT, "At least {} position waypoints should be specified", k_minSplineWayPtsNum);
  if (static_cast<int>(viaRotPts.size()) < k_minSplineWayPtsNum)
    return _QZV_ERROR(QZV_FAULT, "At least {} orientation waypoints should be specified", k_minSplineWayPtsNum);
  if (viaPosPts.size() != viaRotPts.size())
    return _QZV_ERROR(QZV_FAULT, "Position waypoints number: {} and Orientation waypoints number: {} did not match",
                      viaPosPts.size(), viaRotPts.size());
  if (!linearCtrlPts) return _QZV_ERROR(QZV_FAULT, "linearCtrlPts pointer did not initialize");
  if (!rotationCtrlPts) return _QZV_ERROR(QZV_FAULT, "rotationCtrlPts pointer did not initialize");
  const int n = static_cast<int>(viaPosPts.size());
  Eigen::MatrixXd P(n, 3);
  for (int i = 0; i < n; ++i) P.row(i) = viaPosPts[i].transpose();
  const Eigen::MatrixXd D = bsplineDeBoorPoints(P);
  linearCtrlPts->resize(n - 1);
  rotationCtrlPts->resize(n - 1);
  for (int i = 0; i + 1 < n; ++i) {
    (*linearCtrlPts)[i] = bezierPiece(P, D, i);
    // Neighbours: the first piece is its own previous, the last its own next.
    Eigen::Quaterniond& qPrev = viaRotPts[i == 0 ? 0 : i - 1];
    // i + 2 exists for all but the last piece, which falls back to its own end point.
    Eigen::Quaterniond& qNext = viaRotPts[i + 2 < n ? i + 2 : n - 1];
    auto& rot = (*rotationCtrlPts)[i];
    // This may negate entries of viaRotPts in place. Going through the pieces in order carries the
    // chosen signs forward, so each piece starts with the quaternion that ended the one before.
    const QzvSt st = _SquadSetup(qPrev, viaRotPts[i], viaRotPts[i + 1], qNext, &rot.q0, &rot.q1, &rot.q2, &rot.q3);
    if (st != QZV_OK) return _QZV_ERROR(st);
  }
  return QZV_OK;
}

namespace {
Eigen::Quaterniond squadInner(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, const Eigen::Quaterniond& c) {
  // The conjugate is the inverse only for a unit quaternion, so b must be normalised.
  const Eigen::Quaterniond bInv = b.conjugate();
  const Eigen::Quaterniond sum = _QuaternionLogarithm(bInv * c) + _QuaternionLogarithm(bInv * a);
  return b * _QuaternionExponential(sum / -4.0);
}
// q and -q describe the same rotation, so the sign that lies nearer in four dimensions is
// preferred to keep the interpolation from taking the long way round.
bool closerNegated(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return (a.coeffs() + b.coeffs()).norm() < (a.coeffs() - b.coeffs()).norm();
}
}  // namespace

QzvSt _SquadSetup(Eigen::Quaterniond& q0, Eigen::Quaterniond& q1, Eigen::Quaterniond& q2, Eigen::Quaterniond& q3,
                  Eigen::Quaterniond* ctrlPt0, Eigen::Quaterniond* ctrlPt1, Eigen::Quaterniond* ctrlPt2,
                  Eigen::Quaterniond* ctrlPt3) {
  if (!ctrlPt0 || !ctrlPt1 || !ctrlPt2 || !ctrlPt3) return _QZV_ERROR(QZV_FAULT, "ctrlPt pointer did not initialize");
  // The order matters: q1 is the fixed reference, q0 and q2 are aligned to it, and q3 is compared
  // with q2 only after q2 may have changed sign.
  if (closerNegated(q0, q1)) q0.coeffs() = -q0.coeffs();
  if (closerNegated(q1, q2)) q2.coeffs() = -q2.coeffs();
  if (closerNegated(q2, q3)) q3.coeffs() = -q3.coeffs();
  *ctrlPt0 = q1;
  *ctrlPt1 = squadInner(q0, q1, q2).normalized();
  *ctrlPt2 = squadInner(q1, q2, q3).normalized();
  *ctrlPt3 = q2;
  return QZV_OK;
}

// Computes a single inner point without aligning signs, so a, b and c should already be on the
// same side, as _SquadSetup arranges for its own inputs.
QzvSt _SquadControlPoint(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b, const Eigen::Quaterniond& c,
                         Eigen::Quaterniond* ctrlPt) {
  if (!ctrlPt) return _QZV_ERROR(QZV_FAULT, "ctrlPt pointer did not initialize");
  Eigen::Quaterniond s = squadInner(a, b, c);
  if (s.squaredNorm() > 0.0) s.normalize();
  *ctrlPt = s;
  return QZV_OK;
}

// ---- Distributions ---------------------------------------------------------------

QzvSt _CordLengthDistribution(const std::vector<Eigen::VectorXd>& viaPts, double /*range*/, Eigen::VectorXd* uVec) {
  // Maps via points to parameters from 0 to 1 in proportion to the straight distance travelled;
  // the second argument has no effect.
  if (!uVec) return _QZV_ERROR(QZV_FAULT, "uVec pointer did not initialize");
  if (viaPts.empty()) return _QZV_ERROR(QZV_FAULT, "via points vector is empty");
  const std::size_t n = viaPts.size();
  uVec->setZero(n);
  double L = 0.0;
  for (std::size_t i = 1; i < n; ++i) L += (viaPts[i] - viaPts[i - 1]).norm();
  // Also catches a single via point, whose total length is zero.
  if (L < kSmall) return _QZV_ERROR(QZV_FAULT, "overlapped via points");
  // Scalar points 0, 1, 4 give 0, 0.25, 1. Repeated neighbours give equal parameters, and the last
  // entry is then set to 1 to remove accumulated rounding.
  for (std::size_t i = 1; i < n; ++i) (*uVec)[i] = (*uVec)[i - 1] + (viaPts[i] - viaPts[i - 1]).norm() / L;
  (*uVec)[n - 1] = 1.0;
  return QZV_OK;
}

namespace {
// n break points from a to b, point i at the fraction fraction(i, s) of the way
// (s = 1 / (n - 1)); a single point is b.
template <typename Fraction>
QzvSt distribute(double a, double b, unsigned int n, Eigen::VectorXd* breakPts, Fraction fraction) {
  if (!breakPts) return _QZV_ERROR(QZV_FAULT, "breakPts pointer did not initialize");
  breakPts->resize(n);
  if (n == 0) return QZV_OK;
  // Handled apart because the step 1 / (n - 1) would divide by zero.
  if (n == 1) {
    (*breakPts)[0] = b;
    return QZV_OK;
  }
  const double s = 1.0 / (n - 1);
  for (unsigned int i = 0; i < n; ++i) (*breakPts)[i] = a + (b - a) * fraction(i, s);
  return QZV_OK;
}
}  // namespace

QzvSt _UniformDistribution(double a, double b, unsigned int n, Eigen::VectorXd* breakPts) {
  // The last fraction is given as 1 rather than i * s, so rounding in the step cannot move the end
  // point.
  return distribute(a, b, n, breakPts, [n](unsigned int i, double s) { return (i + 1 < n) ? i * s : 1.0; });
}

QzvSt _SinosoidalDistribution(double a, double b, unsigned int n, Eigen::VectorXd* breakPts) {
  return distribute(a, b, n, breakPts, [n](unsigned int i, double s) {
    double theta;
    // Half a cosine wave packs the points towards both ends: n = 5 gives the fractions 0, 0.146,
    // 0.5, 0.854, 1. The end angles are set directly to avoid rounding.
    if (i == 0) theta = -M_PI;
    else if (i + 1 == n) theta = 0.0;
    else theta = -static_cast<double>(n - 1 - i) * s * M_PI;
    return 0.5 + 0.5 * std::cos(theta);
  });
}

}  // namespace qzv
