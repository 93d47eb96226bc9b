/*
 * Evaluates the geometry of a path piece and combines it with the piece's timing. The local
 * parameter is clamped, mapped through the window (m_offset, m_a) to a line or a blend, and the
 * derivatives are scaled back by the chain rule; a blend in turn evaluates the two neighbours it
 * holds. evaluatePVAJ turns these derivatives into joint velocity, acceleration and jerk, while
 * reSample moves the parameter on in time. Both read m_jerk, which the first step on an end rest
 * piece may replace, so that step has to come before the piece's later samples are evaluated.
 */
#include "CurvePiece.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qzv {

namespace {

// Falls back to the bare number outside the name table, so reporting a bad type cannot index past
// its end.
std::string curveTypeText(int type) {
  if (type >= 0 && type < static_cast<int>(CurveTypeName.size())) return std::string(CurveTypeName[type]);
  return std::to_string(type);
}

// Quintic step and its derivatives.
void quinticStep(double v, double* s, double* ds, double* dds, double* ddds) {
  // s runs from 0 to 1 with ds = dds = 0 at both ends, while ddds is 60 there. At v = 0.5: s =
  // 0.5, ds = 1.875, dds = 0.
  const double v2 = v * v, v3 = v2 * v;
  *s = 10.0 * v3 - 15.0 * v3 * v + 6.0 * v3 * v2;
  *ds = 30.0 * v2 - 60.0 * v3 + 30.0 * v2 * v2;
  *dds = 60.0 * v - 180.0 * v2 + 120.0 * v3;
  *ddds = 60.0 - 360.0 * v + 360.0 * v2;
}

// 20-point Gauss-Legendre rule on [-1, 1] (positive nodes; the rule is symmetric).
constexpr double k_glNodes[10] = {0.0765265211334973, 0.2277858511416451, 0.3737060887154195,
                                  0.5108670019508271, 0.6360536807265150, 0.7463319064601508,
                                  0.8391169718222188, 0.9122344282513259, 0.9639719272779138,
                                  0.9931285991850949};
// Entry i belongs to node i and to its mirror image -node i. These ten weights add up to 1, the
// full rule to 2, the width of [-1, 1].
constexpr double k_glWeights[10] = {0.1527533871307258, 0.1491729864726037, 0.1420961093183820,
                                    0.1316886384491766, 0.1181945319615184, 0.1019301198172404,
                                    0.0832767415767048, 0.0626720483341091, 0.0406014298003869,
                                    0.0176140071391521};

}  // namespace

QzvSt CurvePiece::evaluate(double x, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                           Eigen::VectorXd* dddp) const {
  // Outside [0, 1] the end point is returned together with the derivatives at that end, not zero
  // derivatives.
  const double xc = std::clamp(x, 0.0, 1.0);
  // With m_offset = 0.2 and m_a = 0.3, x = 0.5 gives v = 0.35.
  const double v = m_offset + xc * m_a;
  QzvSt st;
  if (m_curveType == k_curveLinearJoint) {
    st = evaluateLine(v, p, dp, ddp, dddp);
  } else if (m_curveType == k_curveBlendJoint) {
    st = evaluateTrans(v, p, dp, ddp, dddp);
  } else {
    return _QZV_ERROR(QZV_FAULT, "curve type not valid:{}", curveTypeText(m_curveType));
  }
  if (st != QZV_OK) return _QZV_ERROR(st);
  // v runs m_a times as fast as x, so derivative k gains the factor m_a^k: for m_a = 0.5 these are
  // 1/2, 1/4 and 1/8.
  if (dp) *dp *= m_a;
  if (ddp) *ddp *= m_a * m_a;
  if (dddp) *dddp *= m_a * m_a * m_a;
  return QZV_OK;
}

QzvSt CurvePiece::evaluate(const Eigen::VectorXd& xs, Eigen::MatrixXd* p, Eigen::MatrixXd* dp,
                           Eigen::MatrixXd* ddp, Eigen::MatrixXd* dddp) const {
  if (m_curveType != k_curveLinearJoint && m_curveType != k_curveBlendJoint)
    return _QZV_ERROR(QZV_FAULT, "curve type not valid:{}", curveTypeText(m_curveType));
  Eigen::VectorXd v(xs.size());
  for (Eigen::Index i = 0; i < xs.size(); ++i) v[i] = m_offset + std::clamp(xs[i], 0.0, 1.0) * m_a;
  const QzvSt st = m_curveType == k_curveLinearJoint ? evaluateLine(v, p, dp, ddp, dddp)
                                                      : evaluateTrans(v, p, dp, ddp, dddp);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (dp) *dp *= m_a;
  if (ddp) *ddp *= m_a * m_a;
  if (dddp) *dddp *= m_a * m_a * m_a;
  return QZV_OK;
}

QzvSt CurvePiece::evaluateLine(double v, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                               Eigen::VectorXd* dddp) const {
  // Eigen checks operand sizes by assertion, which release builds usually drop, so unequal end
  // points are refused here.
  if (m_startPt.size() != m_endPt.size())
    return _QZV_ERROR(QZV_FAULT, "line end points of {} and {} joints", m_startPt.size(), m_endPt.size());
  const Eigen::Index n = m_startPt.size();
  // v is not clamped at this level; a direct call with v outside [0, 1] extrapolates the line.
  if (p) *p = (1.0 - v) * m_startPt + v * m_endPt;
  if (dp) *dp = m_endPt - m_startPt;
  if (ddp) ddp->setZero(n);
  if (dddp) dddp->setZero(n);
  return QZV_OK;
}

QzvSt CurvePiece::evaluateLine(const Eigen::VectorXd& v, Eigen::MatrixXd* p, Eigen::MatrixXd* dp,
                               Eigen::MatrixXd* ddp, Eigen::MatrixXd* dddp) const {
  if (m_startPt.size() != m_endPt.size())
    return _QZV_ERROR(QZV_FAULT, "line end points of {} and {} joints", m_startPt.size(), m_endPt.size());
  const Eigen::Index n = m_startPt.size(), m = v.size();
  const Eigen::VectorXd d = m_endPt - m_startPt;
  if (p) {
    p->resize(n, m);
    for (Eigen::Index j = 0; j < m; ++j) p->col(j) = m_startPt + v[j] * d;
  }
  if (dp) *dp = d.replicate(1, m);
  if (ddp) ddp->setZero(n, m);
  if (dddp) dddp->setZero(n, m);
  return QZV_OK;
}

namespace {
// Derivatives of a curve along a parameter that runs c times as fast.
template <typename T>
void scaleDerivatives(double c, T* d, T* dd, T* ddd) {
  *d *= c;
  *dd *= c * c;
  *ddd *= c * c * c;
}
}  // namespace

// Mixes the tail of the first neighbour with the head of the second, p = pA + s(v) * (pB - pA). As
// s, s' and s'' vanish at v = 0, the blend leaves with the first neighbour's position and first
// two derivatives; at v = 1 it arrives with those of the second.
QzvSt CurvePiece::evaluateTrans(double v, Eigen::VectorXd* p, Eigen::VectorXd* dp, Eigen::VectorXd* ddp,
                                Eigen::VectorXd* dddp) const {
  if (!m_firstCurve || !m_secondCurve) return _QZV_ERROR(QZV_FAULT, "adjacent curve pointer is null");
  const double a = 1.0 - m_blendStartParam, b = m_blendEndParam;
  Eigen::VectorXd pA, dA, ddA, dddA, pB, dB, ddB, dddB;
  // Both neighbours are swept at once while v goes from 0 to 1. With m_blendStartParam = 0.8 and
  // m_blendEndParam = 0.3, v = 0.5 reads the first at 0.9 and the second at 0.15.
  QzvSt st = m_firstCurve->evaluate(m_blendStartParam + a * v, &pA, &dA, &ddA, &dddA);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_secondCurve->evaluate(b * v, &pB, &dB, &ddB, &dddB);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (pA.size() != pB.size())
    return _QZV_ERROR(QZV_FAULT, "blend neighbours of {} and {} joints", pA.size(), pB.size());
  // The neighbours return derivatives along their own parameters; they must be per unit of v
  // before the product rule below mixes them with ds, dds and ddds.
  scaleDerivatives(a, &dA, &ddA, &dddA);
  scaleDerivatives(b, &dB, &ddB, &dddB);
  double s, ds, dds, ddds;
  quinticStep(v, &s, &ds, &dds, &ddds);
  const Eigen::VectorXd d0 = pB - pA, d1 = dB - dA, d2 = ddB - ddA, d3 = dddB - dddA;
  if (p) *p = pA + s * d0;
  if (dp) *dp = dA + ds * d0 + s * d1;
  if (ddp) *ddp = ddA + dds * d0 + 2.0 * ds * d1 + s * d2;
  if (dddp) *dddp = dddA + ddds * d0 + 3.0 * dds * d1 + 3.0 * ds * d2 + s * d3;
  return QZV_OK;
}

QzvSt CurvePiece::evaluateTrans(const Eigen::VectorXd& v, Eigen::MatrixXd* p, Eigen::MatrixXd* dp,
                                Eigen::MatrixXd* ddp, Eigen::MatrixXd* dddp) const {
  // Same formulas as the scalar form, column by column; a change in one must be made in the other,
  // or single samples and grid data disagree.
  if (!m_firstCurve || !m_secondCurve) return _QZV_ERROR(QZV_FAULT, "adjacent curve pointer is null");
  const double a = 1.0 - m_blendStartParam, b = m_blendEndParam;
  const Eigen::VectorXd uA = (m_blendStartParam + a * v.array()).matrix();
  const Eigen::VectorXd uB = b * v;
  Eigen::MatrixXd pA, dA, ddA, dddA, pB, dB, ddB, dddB;
  QzvSt st = m_firstCurve->evaluate(uA, &pA, &dA, &ddA, &dddA);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = m_secondCurve->evaluate(uB, &pB, &dB, &ddB, &dddB);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (pA.rows() != pB.rows())
    return _QZV_ERROR(QZV_FAULT, "blend neighbours of {} and {} joints", pA.rows(), pB.rows());
  scaleDerivatives(a, &dA, &ddA, &dddA);
  scaleDerivatives(b, &dB, &ddB, &dddB);
  const Eigen::Index n = pA.rows(), m = v.size();
  if (p) p->resize(n, m);
  if (dp) dp->resize(n, m);
  if (ddp) ddp->resize(n, m);
  if (dddp) dddp->resize(n, m);
  for (Eigen::Index j = 0; j < m; ++j) {
    double s, ds, dds, ddds;
    quinticStep(v[j], &s, &ds, &dds, &ddds);
    // auto keeps these differences as unevaluated Eigen expressions over the local matrices, so
    // they must not outlive pA to dddB.
    const auto d0 = pB.col(j) - pA.col(j);
    const auto d1 = dB.col(j) - dA.col(j);
    const auto d2 = ddB.col(j) - ddA.col(j);
    const auto d3 = dddB.col(j) - dddA.col(j);
    if (p) p->col(j) = pA.col(j) + s * d0;
    if (dp) dp->col(j) = dA.col(j) + ds * d0 + s * d1;
    if (ddp) ddp->col(j) = ddA.col(j) + dds * d0 + 2.0 * ds * d1 + s * d2;
    if (dddp) dddp->col(j) = dddA.col(j) + ddds * d0 + 3.0 * dds * d1 + 3.0 * ds * d2 + s * d3;
  }
  return QZV_OK;
}

// Inverse of the window mapping in evaluate, without its clamp. With m_offset = 0.2 and m_a = 0.4,
// x = 0.5 gives 0.75; an x outside the window gives a result outside [0, 1]. m_a must be positive.
double CurvePiece::getScaledParam(double x) const {
  _QZV_ASSERT(m_a > std::numeric_limits<double>::min(), "m_a > std::numeric_limits<double>::min()");
  return (x - m_offset) / m_a;
}

QzvSt CurvePiece::computeLen(double a, double b, double* length) const {
  if (!length) return _QZV_ERROR(QZV_FAULT, "length pointer is null");
  if (m_curveType == k_curveLinearJoint) {
    Eigen::VectorXd dp;
    // The derivative of a line is constant, so one sample gives the exact length; it already
    // contains m_a.
    const QzvSt st = evaluate(a, nullptr, &dp, nullptr, nullptr);
    if (st != QZV_OK) return _QZV_ERROR(st);
    *length = dp.norm() * (b - a);
    return QZV_OK;
  }
  if (m_curveType == k_curveBlendJoint || m_curveType == 2) {
    // Maps the nodes from [-1, 1] to [a, b]; xs holds each mirrored pair side by side, which the
    // weighted sum relies on.
    const double half = 0.5 * (b - a), mid = 0.5 * (a + b);
    Eigen::VectorXd xs(20);
    for (int i = 0; i < 10; ++i) {
      xs[2 * i] = mid - half * k_glNodes[i];
      xs[2 * i + 1] = mid + half * k_glNodes[i];
    }
    Eigen::MatrixXd dp;
    const QzvSt st = evaluate(xs, nullptr, &dp, nullptr, nullptr);
    if (st != QZV_OK) return _QZV_ERROR(st);
    double sum = 0.0;
    // A constant derivative norm of 2 over [0, 1] gives sum = 4 and, with half = 0.5, a length of
    // 2.
    for (int i = 0; i < 10; ++i) sum += k_glWeights[i] * (dp.col(2 * i).norm() + dp.col(2 * i + 1).norm());
    *length = half * sum;
    return QZV_OK;
  }
  *length = 0.0;
  return QZV_OK;
}

QzvSt CurvePiece::evaluatePVAJ(double s, const BSplineParams& params, Eigen::VectorXd* q, Eigen::VectorXd* dq,
                               Eigen::VectorXd* ddq, Eigen::VectorXd* dddq) const {
  if (!q || !dq || !ddq || !dddq) return _QZV_ERROR(QZV_FAULT, "input pointer did not initialize");
  Eigen::VectorXd p1, p2, p3;
  QzvSt st = evaluate(s, q, &p1, &p2, &p3);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (!m_constJerk) {
    if (m_coeffs.size() == 0) return _QZV_ERROR(QZV_FAULT, "curve has no path-speed coefficients");
    // With b = (du/dt)^2, the second time derivative of u is b'/2 and the third is b'' * sqrt(b) /
    // 2; putting these into the chain rule gives the three expressions below.
    double b = 0.0, db = 0.0, ddb = 0.0;
    _BSplineEvaluate(s, m_coeffs, params, &b, &db, &ddb);
    const double rb = std::sqrt(std::max(b, 0.0));  // solver round-off may leave b a hair below 0
    *dq = rb * p1;
    *ddq = 0.5 * db * p1 + b * p2;
    *dddq = rb * (1.5 * db * p2 + b * p3 + 0.5 * ddb * p1);
    return QZV_OK;
  }
  // Must be positive, since the elapsed or remaining time is found by dividing by it; the default
  // of 0 is no usable profile.
  const double J = m_jerk;
  double sd, sdd;
  // Time since rest follows from s = J * t^3 / 6. For J = 6 and s = 0.125: t = 0.5, sd = 0.75, sdd
  // = 3.
  if (m_endPtType == k_endPtStart) {
    const double t = std::cbrt(6.0 * s / J);
    sd = J * t * t / 2.0;
    sdd = J * t;
  } else if (m_endPtType == k_endPtEnd) {
    // tau is the time left until rest, from 1 - s = J * tau^3 / 6. Speed falls while the third
    // derivative stays +J, so the jerk term below serves both ends.
    const double tau = std::cbrt(6.0 * (1.0 - s) / J);
    sd = J * tau * tau / 2.0;
    sdd = -J * tau;
  } else {
    // One profile covers one resting end, so a piece at rest at both ends has to be cut before it
    // can be timed.
    return _QZV_ERROR(QZV_FAULT, "invalid end point type");
  }
  *dq = sd * p1;
  *ddq = sd * sd * p2 + sdd * p1;
  *dddq = 3.0 * sd * sdd * p2 + sd * sd * sd * p3 + J * p1;
  return QZV_OK;
}

QzvSt CurvePiece::reSample(const BSplineParams& params, double s, double dt, double* sNext, double* b,
                           double* db) const {
  double next = 0.0, bv = 0.0, dbv = 0.0;
  // The branch follows m_endPtType, whereas evaluatePVAJ follows m_constJerk; the two fields must
  // agree on a piece.
  if (m_endPtType == k_endPtNone) {
    if (m_coeffs.size() == 0) return _QZV_ERROR(QZV_FAULT, "curve has no path-speed coefficients");
    _BSplineEvaluate(s, m_coeffs, params, &bv, &dbv, nullptr);
    // Second-order Taylor step, with b'/2 as the second time derivative. For b = 0.25, b' = 0.4
    // and dt = 0.001 the parameter grows by 0.0005 + 0.0000001.
    next = s + dt * std::sqrt(std::max(bv, 0.0)) + dt * dt * dbv / 4.0;
  } else if (m_endPtType == k_endPtStart) {
    if (!m_constJerk) return _QZV_ERROR(QZV_FAULT, "did not use constant jerk");
    const double J = m_jerk;
    double t = std::cbrt(6.0 * s / J);
    // Puts the recovered time back on a whole number of steps, so cube-root round-off does not
    // build up; dt = 0 would divide by zero.
    if (dt > 0.0) t = dt * std::round(t / dt);
    bv = J * t * t / 2.0;
    // Squared, because callers expect b rather than du/dt; db/du is then twice the second time
    // derivative of u.
    bv *= bv;
    dbv = 2.0 * J * t;
    next = J * (t + dt) * (t + dt) * (t + dt) / 6.0;
  } else if (m_endPtType == k_endPtEnd) {
    if (!m_constJerk) return _QZV_ERROR(QZV_FAULT, "did not use constant jerk");
    double tau = std::cbrt(6.0 * (1.0 - s) / m_jerk);
    // dt may be a partial step carried over from the previous piece; the time after it is rounded
    // up to whole milliseconds so that a sample lands on u = 1. For tau = 0.0123 and dt = 0.0004,
    // T = 0.0004 + 0.012 = 0.0124. T is not shorter than tau, so the new jerk is no higher.
    if (s < 1e-9) {
      const double T = dt + std::ceil((tau - dt) / 0.001) * 0.001;
      m_jerk = 6.0 / (T * T * T);
      tau = std::cbrt(6.0 * (1.0 - s) / m_jerk);
    }
    const double J = m_jerk;
    bv = J * tau * tau / 2.0;
    bv *= bv;
    dbv = -2.0 * J * tau;
    // Stepping beyond the rest point makes r negative and next greater than 1, which the cursor
    // form takes as the end of the piece.
    const double r = tau - dt;
    next = 1.0 - J * r * r * r / 6.0;
  } else {
    return _QZV_ERROR(QZV_FAULT, "non-valid end point type");
  }
  if (sNext) *sNext = next;
  if (b) *b = bv;
  if (db) *db = dbv;
  return QZV_OK;
}

QzvSt CurvePiece::reSample(const BSplineParams& params, SampleState* state) const {
  if (!state) return _QZV_ERROR(QZV_FAULT, "state pointer did not initialize");
  const double s = state->param;
  double sNext = 0.0, bs = 0.0;
  QzvSt st = reSample(params, s, state->timeStep, &sNext, &bs, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // The small margin keeps a step that lands on 1 with round-off inside the piece; evaluate clamps
  // the excess.
  if (sNext < 1.000000001) {
    state->param = sNext;
    return QZV_OK;
  }
  double b1 = 0.0;
  st = reSample(params, 1.0, state->timeStep, nullptr, &b1, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Time to the end is the remaining parameter over the mean of the speeds at s and 1. For s =
  // 0.9995 and both speeds 1, te = 0.0005, leaving 0.0005 for the next piece. If both speeds are
  // 0, te is not finite, the test below is false and the carried step is 0.
  const double te = 2.0 * (1.0 - s) / (std::sqrt(std::max(bs, 0.0)) + std::sqrt(std::max(b1, 0.0)));
  state->finished = true;
  // The cursor now refers to the start of the following piece, so the caller must switch pieces
  // before stepping again.
  state->param = 0.0;
  state->timeStep = te < 0.001 ? 0.001 - te : 0.0;
  return QZV_OK;
}

}  // namespace qzv
