/*
 * Fits one polynomial per dimension between two timed states and samples it together with its
 * derivatives. Both curve classes check the boundary states in init, choose the polynomial order
 * from the derivatives that both ends supply, and store coefficients in ascending powers of the
 * time since the start. The coefficient formulas are shared helpers that read a table of powers of
 * the duration. That table, m_powers, is scratch space which sampling overwrites too, so a curve
 * serves one caller at a time. Call init before sample.
 */
#include "QuinticSplineCurve.h"

#include <cmath>
#include <limits>

namespace qzv {

namespace {
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Checks shared by both curves' init: times, position, velocity and acceleration sizes.
QzvSt checkBoundarySamples(const QzvTrajectoryState& s, const QzvTrajectoryState& e, bool& hasVel, bool& hasAcc,
                           const char* function, int line) {
  // Equal times pass: they give a zero duration, which the coefficient helpers handle apart.
  if (s.time > e.time)
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, line, QZV_FAULT,
                            "cannot initialize quintic spline curve: end time < start time");
  if (s.position.size() == 0 || e.position.size() == 0)
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, line, QZV_FAULT, "position can't be empty");
  if (s.position.size() != e.position.size())
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, line, QZV_FAULT,
                            "size of start position and end position not match");
  // A derivative counts only if both ends supply it. One given at a single end is ignored without
  // an error, and the curve falls back to a lower order.
  hasVel = s.velocity.size() != 0 && e.velocity.size() != 0;
  if (hasVel && (s.velocity.size() != s.position.size() || e.velocity.size() != s.position.size()))
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, line, QZV_FAULT, "velocity size not match");
  hasAcc = s.acceleration.size() != 0 && e.acceleration.size() != 0;
  if (hasAcc && (s.acceleration.size() != s.position.size() || e.acceleration.size() != s.position.size()))
    return _QzvErrorHandler(QZV_FAULT, __FILE__, function, line, QZV_FAULT, "acceleration size not match");
  return QZV_OK;
}

// Coefficients of the linear, cubic, quintic and seventh-order sets; p[] holds T^0..T^7 of the duration.
void linearSet(double p0, double p1, double T, double* c) {
  c[0] = p0;
  // A zero duration would divide by zero, so the slope becomes 0 and the curve stays at p0.
  // Otherwise p0 = 2, p1 = 8 and T = 3 give a slope of 2.
  c[1] = (std::fabs(T) < kEps) ? 0.0 : (p1 - p0) / T;
}
// Solves for the cubic that meets position and velocity at both ends. T serves only the zero test
// and P supplies the powers, so both must describe the same duration. For a move of 10 from rest
// to rest in T = 2, c[2] = 30 / 4 = 7.5 and c[3] = -20 / 8 = -2.5; at T that is 30 - 20 = 10.
void cubicSet(double p0, double v0, double p1, double v1, double T, const double* P, double* c) {
  c[0] = p0;
  c[1] = v0;
  // The higher coefficients are left untouched here, which is why callers clear the whole set
  // first.
  if (std::fabs(T) < kEps) return;
  const double d = p1 - p0;
  c[2] = (3.0 * d - 2.0 * v0 * P[1] - v1 * P[1]) / P[2];
  c[3] = (-2.0 * d + v0 * P[1] + v1 * P[1]) / P[3];
}
void quinticSet(double p0, double v0, double a0, double p1, double v1, double a1, double T, const double* P,
                double* c) {
  c[0] = p0;
  c[1] = v0;
  // The second derivative of c[2] * t^2 is 2 * c[2], hence the half.
  c[2] = a0 / 2.0;
  if (std::fabs(T) < kEps) return;
  const double d = p1 - p0;
  // These three terms meet the end position, velocity and acceleration. A move of 2 from rest to
  // rest in T = 2 gives 2.5, -1.875 and 0.375, which at T add up to 20 - 30 + 12 = 2.
  c[3] = (20.0 * d - 12.0 * v0 * P[1] - 8.0 * v1 * P[1] - 3.0 * a0 * P[2] + a1 * P[2]) / (2.0 * P[3]);
  c[4] = (-30.0 * d + 16.0 * v0 * P[1] + 14.0 * v1 * P[1] + 3.0 * a0 * P[2] - 2.0 * a1 * P[2]) / (2.0 * P[4]);
  c[5] = (12.0 * d - 6.0 * v0 * P[1] - 6.0 * v1 * P[1] - a0 * P[2] + a1 * P[2]) / (2.0 * P[5]);
}
}  // namespace

// ---- QuinticSplineCurve ------------------------------------------------------------

void QuinticSplineCurve::computeTimePowers(double tau) {
  m_powers[0] = 1.0;
  for (int k = 1; k < 6; ++k) m_powers[k] = m_powers[k - 1] * tau;
}

void QuinticSplineCurve::computeCoefficients(double p0, double p1, double T, Coeffs* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  // The linear set writes only c[0] and c[1]; clearing the rest lets sampleCurve evaluate the full
  // quintic whatever order was fitted.
  coeff->fill(0.0);
  linearSet(p0, p1, T, coeff->data());
}

void QuinticSplineCurve::computeCoefficients(double p0, double v0, double p1, double v1, double T, Coeffs* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  coeff->fill(0.0);
  // The powers come from m_duration, not from T, so init must have set m_duration and must pass
  // that same value as T.
  computeTimePowers(m_duration);
  cubicSet(p0, v0, p1, v1, T, m_powers.data(), coeff->data());
}

void QuinticSplineCurve::computeCoefficients(double p0, double v0, double a0, double p1, double v1, double a1,
                                             double T, Coeffs* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  coeff->fill(0.0);
  computeTimePowers(m_duration);
  quinticSet(p0, v0, a0, p1, v1, a1, T, m_powers.data(), coeff->data());
}

QzvSt QuinticSplineCurve::init(QzvTrajectoryState start, QzvTrajectoryState end) {
  bool hasVel = false, hasAcc = false;
  // The checks run before any member is written, so a refused init leaves the previous curve
  // intact.
  if (checkBoundarySamples(start, end, hasVel, hasAcc, __func__, __LINE__) != QZV_OK) return QZV_FAULT;
  m_startTime = start.time;
  m_duration = end.time - start.time;
  const Eigen::Index n = start.position.size();
  m_coeffs.assign(n, Coeffs{});
  for (Eigen::Index i = 0; i < n; ++i) {
    // Acceleration is used only together with velocity; with acceleration alone the last branch
    // fits a straight line.
    if (hasVel && hasAcc) {
      computeCoefficients(start.position[i], start.velocity[i], start.acceleration[i], end.position[i],
                          end.velocity[i], end.acceleration[i], m_duration, &m_coeffs[i]);
    } else if (hasVel) {
      computeCoefficients(start.position[i], start.velocity[i], end.position[i], end.velocity[i], m_duration,
                          &m_coeffs[i]);
    } else {
      computeCoefficients(start.position[i], end.position[i], m_duration, &m_coeffs[i]);
    }
  }
  return QZV_OK;
}

// Evaluates the polynomial and its first two derivatives at tau, counted from the start of the
// curve. It does no range check and overwrites m_powers with powers of tau, so the powers of the
// duration are gone afterwards.
void QuinticSplineCurve::sampleCurve(const Coeffs& c, double tau, double* position, double* velocity,
                                     double* acceleration) {
  _QZV_ASSERT(position != nullptr && velocity != nullptr && acceleration != nullptr,
              "position != nullptr && velocity != nullptr && acceleration != nullptr");
  computeTimePowers(tau);
  const auto& p = m_powers;
  *position = c[0] + c[1] * p[1] + c[2] * p[2] + c[3] * p[3] + c[4] * p[4] + c[5] * p[5];
  *velocity = c[1] + 2.0 * c[2] * p[1] + 3.0 * c[3] * p[2] + 4.0 * c[4] * p[3] + 5.0 * c[5] * p[4];
  *acceleration = 2.0 * c[2] + 6.0 * c[3] * p[1] + 12.0 * c[4] * p[2] + 20.0 * c[5] * p[3];
}

// Outside [0, m_duration] the curve holds its boundary position at rest. The polynomial is
// evaluated at the limit rather than at tau, since it would run away beyond the fitted interval,
// and velocity and acceleration are then forced to zero even if the boundary state was moving.
// Exactly at either limit the boundary derivatives are kept.
void QuinticSplineCurve::sampleCurveWithBounds(const Coeffs& c, double tau, double* position, double* velocity,
                                               double* acceleration) {
  _QZV_ASSERT(position != nullptr && velocity != nullptr && acceleration != nullptr,
              "position != nullptr && velocity != nullptr && acceleration != nullptr");
  if (tau < 0.0) {
    sampleCurve(c, 0.0, position, velocity, acceleration);
    *velocity = 0.0;
    *acceleration = 0.0;
    _QzvWarnHandler("In sampleCurveWithBounds, sampling time < 0");
  } else if (tau > m_duration) {
    sampleCurve(c, m_duration, position, velocity, acceleration);
    *velocity = 0.0;
    *acceleration = 0.0;
    _QzvWarnHandler("In sampleCurveWithBounds, sampling time > duration");
  } else {
    sampleCurve(c, tau, position, velocity, acceleration);
  }
}

// Resizes and fills position, velocity and acceleration for each dimension; the other fields of
// state are not touched. t is on the same clock as the states given to init: with a start time of
// 5, t = 7 samples at tau = 2.
void QuinticSplineCurve::sample(double t, QzvTrajectoryState* state) {
  _QZV_ASSERT(state != nullptr, "state != nullptr");
  const Eigen::Index n = static_cast<Eigen::Index>(m_coeffs.size());
  state->position.resize(n);
  state->velocity.resize(n);
  state->acceleration.resize(n);
  const double tau = t - m_startTime;
  for (Eigen::Index i = 0; i < n; ++i)
    sampleCurveWithBounds(m_coeffs[i], tau, &state->position[i], &state->velocity[i], &state->acceleration[i]);
}

// ---- PolynomialSplineCurve ---------------------------------------------------------

void PolynomialSplineCurve::computeTimePowers(double tau) {
  double v = 1.0;
  // Fills as many powers as the table has room for, so its size must be set beforehand; an empty
  // table stays empty.
  for (Eigen::Index k = 0; k < m_powers.size(); ++k) {
    m_powers[k] = v;
    v *= tau;
  }
}

void PolynomialSplineCurve::computeCoefficients(double p0, double p1, double T, Eigen::VectorXd* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  _QZV_ASSERT(coeff->size() > static_cast<Eigen::Index>(k_oneOrder), "coeff->size() > k_oneOrder");
  coeff->setZero();
  linearSet(p0, p1, T, coeff->data());
}

void PolynomialSplineCurve::computeCoefficients(double p0, double v0, double p1, double v1, double T,
                                                Eigen::VectorXd* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  _QZV_ASSERT(coeff->size() > static_cast<Eigen::Index>(k_thirdOrder), "coeff->size() > k_thirdOrder");
  // The table must reach the highest power that the formulas divide by, and it is sized separately
  // from the coefficients, so the match is checked here.
  _QZV_ASSERT(m_powers.size() == coeff->size(), "m_powers.size() == coeff->size()");
  coeff->setZero();
  computeTimePowers(m_duration);
  cubicSet(p0, v0, p1, v1, T, m_powers.data(), coeff->data());
}

void PolynomialSplineCurve::computeCoefficients(double p0, double v0, double a0, double p1, double v1, double a1,
                                                double T, Eigen::VectorXd* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  _QZV_ASSERT(coeff->size() > static_cast<Eigen::Index>(k_fifthOrder), "coeff->size() > k_fifthOrder");
  _QZV_ASSERT(m_powers.size() == coeff->size(), "m_powers.size() == coeff->size()");
  coeff->setZero();
  computeTimePowers(m_duration);
  quinticSet(p0, v0, a0, p1, v1, a1, T, m_powers.data(), coeff->data());
}

// Solves for the seventh-order polynomial that meets position, velocity, acceleration and jerk at
// both ends. The first four coefficients follow from the start state alone, the last four from the
// end state. A move of 1 from rest to rest in T = 1, with zero acceleration and jerk at both ends,
// gives 35, -84, 70 and -20, which add up to 1.
void PolynomialSplineCurve::computeCoefficients(double p0, double v0, double a0, double j0, double p1, double v1,
                                                double a1, double j1, double T, Eigen::VectorXd* coeff) {
  _QZV_ASSERT(coeff != nullptr, "coeff != nullptr");
  _QZV_ASSERT(coeff->size() > static_cast<Eigen::Index>(k_seventhOrder), "coeff->size() > k_seventhOrder");
  _QZV_ASSERT(m_powers.size() >= 8, "m_powers.size() >= 8");
  coeff->setZero();
  double* c = coeff->data();
  c[0] = p0;
  c[1] = v0;
  c[2] = a0 / 2.0;
  // The third derivative of c[3] * t^3 is 6 * c[3], hence the sixth.
  c[3] = j0 / 6.0;
  if (std::fabs(T) < kEps) return;
  computeTimePowers(m_duration);
  const double* P = m_powers.data();
  const double d = p1 - p0;
  c[4] = (210.0 * d - (120.0 * v0 + 90.0 * v1) * P[1] - (30.0 * a0 - 15.0 * a1) * P[2] - (4.0 * j0 + j1) * P[3]) /
         (6.0 * P[4]);
  c[5] = (-168.0 * d + (90.0 * v0 + 78.0 * v1) * P[1] + (20.0 * a0 - 14.0 * a1) * P[2] + (2.0 * j0 + j1) * P[3]) /
         (2.0 * P[5]);
  c[6] = (420.0 * d - (216.0 * v0 + 204.0 * v1) * P[1] - (45.0 * a0 - 39.0 * a1) * P[2] -
          (4.0 * j0 + 3.0 * j1) * P[3]) /
         (6.0 * P[6]);
  c[7] = (-120.0 * d + (60.0 * v0 + 60.0 * v1) * P[1] + (12.0 * a0 - 12.0 * a1) * P[2] + (j0 + j1) * P[3]) /
         (6.0 * P[7]);
}

// Takes ready-made coefficients: each column is one dimension, and row k multiplies the k-th power
// of the time since startTime. Nothing is checked here, but sampleCurve asserts that a column has
// no more than k_seventhOrder + 1 rows.
QzvSt PolynomialSplineCurve::init(const Eigen::MatrixXd& coeffs, double startTime, double duration) {
  m_coeffs = coeffs;
  m_startTime = startTime;
  m_duration = duration;
  m_powers.setZero(coeffs.rows() * coeffs.cols());
  return QZV_OK;
}

QzvSt PolynomialSplineCurve::init(QzvTrajectoryState start, QzvTrajectoryState end) {
  bool hasVel = false, hasAcc = false;
  if (checkBoundarySamples(start, end, hasVel, hasAcc, __func__, __LINE__) != QZV_OK) return QZV_FAULT;
  const bool hasJerk = start.jerk.size() != 0 && end.jerk.size() != 0;
  if (hasJerk && (start.jerk.size() != start.position.size() || end.jerk.size() != start.position.size()))
    return _QZV_ERROR(QZV_FAULT, "jerk size not match");
  m_startTime = start.time;
  m_duration = end.time - start.time;
  const Eigen::Index n = start.position.size();
  // Eight rows hold the highest order; lower orders leave the upper rows zero.
  m_coeffs.setZero(8, n);
  m_powers.setZero(8);
  // One buffer serves all dimensions, which works because each computeCoefficients overload clears
  // it before writing.
  Eigen::VectorXd c(8);
  for (Eigen::Index i = 0; i < n; ++i) {
    // The order rises only while no derivative is skipped: jerk without acceleration, or
    // acceleration without velocity, is ignored.
    if (!hasVel) {
      computeCoefficients(start.position[i], end.position[i], m_duration, &c);
    } else if (!hasAcc) {
      computeCoefficients(start.position[i], start.velocity[i], end.position[i], end.velocity[i], m_duration, &c);
    } else if (!hasJerk) {
      computeCoefficients(start.position[i], start.velocity[i], start.acceleration[i], end.position[i],
                          end.velocity[i], end.acceleration[i], m_duration, &c);
    } else {
      computeCoefficients(start.position[i], start.velocity[i], start.acceleration[i], start.jerk[i],
                          end.position[i], end.velocity[i], end.acceleration[i], end.jerk[i], m_duration, &c);
    }
    m_coeffs.col(i) = c;
  }
  return QZV_OK;
}

void PolynomialSplineCurve::sampleCurve(const Eigen::Ref<const Eigen::VectorXd>& coeff, double tau, double* position, double* velocity,
                                        double* acceleration, double* jerk, double* snap) {
  _QZV_ASSERT(position != nullptr && velocity != nullptr && acceleration != nullptr && jerk != nullptr &&
                  snap != nullptr,
              "position != nullptr && velocity != nullptr && acceleration != nullptr && jerk != nullptr && snap != "
              "nullptr");
  _QZV_ASSERT(coeff.size() <= static_cast<Eigen::Index>(k_seventhOrder + 1), "coeff.size() <= k_seventhOrder + 1");
  double* out[5] = {position, velocity, acceleration, jerk, snap};
  // Clearing first gives defined results for an empty coefficient column, which returns just
  // below.
  for (double* o : out) *o = 0.0;
  const int N = static_cast<int>(coeff.size());
  if (N == 0) return;
  if (m_powers.size() < N) m_powers.setZero(N);  // a curve filled by hand still gets its powers
  computeTimePowers(tau);
  // Entry [d][k] is (k+d)! / k!, the factor that d derivatives put in front of t^k. For d = 2 and
  // k = 1 it is 3! / 1! = 6, the 6 * c[3] * t of the acceleration. The trailing zeros only pad the
  // rows.
  static constexpr double kFallingFactorial[5][8] = {
      {1, 1, 1, 1, 1, 1, 1, 1},
      {1, 2, 3, 4, 5, 6, 7, 0},
      {2, 6, 12, 20, 30, 42, 0, 0},
      {6, 24, 60, 120, 210, 0, 0, 0},
      {24, 120, 360, 840, 0, 0, 0, 0},
  };
  for (int d = 0; d < 5; ++d) {
    double sum = 0.0;
    // The bound k + d < N stays inside both the coefficients and the table as long as N is at most
    // 8. Derivatives above the polynomial's degree sum nothing and stay zero.
    for (int k = 0; k + d < N; ++k) sum += kFallingFactorial[d][k] * coeff[k + d] * m_powers[k];
    *out[d] = sum;
  }
}

void PolynomialSplineCurve::sampleCurveWithBounds(const Eigen::Ref<const Eigen::VectorXd>& coeff, double tau, double* position,
                                                  double* velocity, double* acceleration, double* jerk, double* snap) {
  _QZV_ASSERT(position != nullptr && velocity != nullptr && acceleration != nullptr && snap != nullptr,
              "position != nullptr && velocity != nullptr && acceleration != nullptr && snap != nullptr");
  if (tau < 0.0) {
    sampleCurve(coeff, 0.0, position, velocity, acceleration, jerk, snap);
    *velocity = 0.0;
    *acceleration = 0.0;
  } else if (tau > m_duration + 1e-9) {
    sampleCurve(coeff, m_duration, position, velocity, acceleration, jerk, snap);
    *velocity = 0.0;
    *acceleration = 0.0;
  } else {
    sampleCurve(coeff, tau, position, velocity, acceleration, jerk, snap);
  }
}

void PolynomialSplineCurve::sample(double t, QzvTrajectoryState* state) {
  _QZV_ASSERT(state != nullptr, "state != nullptr");
  const Eigen::Index n = m_coeffs.cols();
  state->position.resize(n);
  state->velocity.resize(n);
  state->acceleration.resize(n);
  state->jerk.resize(n);
  state->snap.resize(n);
  const double tau = t - m_startTime;
  for (Eigen::Index i = 0; i < n; ++i) {
    // Each column is contiguous in Eigen's default column-major layout, so it binds to the Ref
    // parameter without a copy.
    sampleCurveWithBounds(m_coeffs.col(i), tau, &state->position[i], &state->velocity[i], &state->acceleration[i],
                          &state->jerk[i], &state->snap[i]);
  }
}

}  // namespace qzv
