/*
 * Computes the fastest speed profile along a path under the given constraints and turns it into
 * motion over time. Each constraint first fills its coefficients for every grid point; buildStage
 * then loads those of one stage into a StageSolver. The backward pass asks the solver for ranges
 * of x and stores the sets K, and the forward pass, which needs those sets, asks it for the
 * greatest u. ConstAccel takes a grid and its squared speeds, derives the time of each grid point,
 * and can then be sampled at any time.
 */
#include "QzvPathParam.h"

#include <algorithm>
#include <cmath>

namespace qzv::topp {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// Also the threshold under which a joint's dq/ds, an x-coefficient or a squared velocity norm
// counts as zero.
constexpr double kTinyCoeff = 1e-12;  // a u-coefficient below this makes a row a pure x row
// Mostly scaled by max(1, |value|), so it is absolute for small values and relative for large
// ones: near 100 it allows 1e-7.
constexpr double kFeasTol = 1e-9;     // tolerance of feasibility tests on x and u

// Rows start as 0 between minus and plus infinity, which restricts nothing. With no rows at all,
// only the bounds on x and u have an effect.
StageParams emptyParams(int rows) {
  StageParams p;
  p.a = Vector::Zero(rows);
  p.b = Vector::Zero(rows);
  p.c = Vector::Zero(rows);
  p.lower = Vector::Constant(rows, -kInf);
  p.upper = Vector::Constant(rows, kInf);
  return p;
}
}  // namespace

std::vector<Vector> GeometricPath::eval(const std::vector<double>& s, int order) const {
  std::vector<Vector> out;
  out.reserve(s.size());
  for (double v : s) out.push_back(eval_single(v, order));
  return out;
}

bool LinearConstraint::computeParams(const GeometricPath& path, const std::vector<double>& gridpoints,
                                     std::vector<StageParams>& out, const Cancellation& cancel) {
  // Gives every grid point a default entry, so the implementations can assign by index. After a
  // cancellation the remaining entries are still defaults.
  out.clear();
  out.resize(gridpoints.size());
  return computeParams_impl(path, gridpoints, out, cancel);
}

bool LinearJointVelocity::computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                                             std::vector<StageParams>& out, const Cancellation& cancel) {
  for (std::size_t i = 0; i < gridpoints.size(); ++i) {
    if (cancel.requested()) return false;
    const Vector qs = path.eval_single(gridpoints[i], 1);
    // The path is only travelled forwards, so its speed starts at a lower limit of 0. This also
    // keeps the order of the limits intact when they are squared below.
    double sdLo = 0.0, sdHi = kInf;
    for (int j = 0; j < qs.size(); ++j) {
      const double d = qs[j];
      if (std::fabs(d) < kTinyCoeff) {
        // Later joints can only lower sdHi, so the -1 survives until the test after the loop.
        if (m_min[j] > kFeasTol || m_max[j] < -kFeasTol) sdHi = -1.0;  // cannot hold a non-zero speed
        continue;
      }
      // Since dq/dt = q'(s) * ds/dt, dividing by q' turns joint limits into path speed limits, and
      // a negative q' swaps their roles. With q' = -2 and limits of -1 and 1, the path speed may
      // reach -1 / -2 = 0.5, so x may reach 0.25.
      const double lo = (d > 0 ? m_min[j] : m_max[j]) / d;
      const double hi = (d > 0 ? m_max[j] : m_min[j]) / d;
      sdLo = std::max(sdLo, lo);
      sdHi = std::min(sdHi, hi);
    }
    StageParams p = emptyParams(0);
    // Must be tested before squaring, because a limit of -1 would turn into a valid looking 1. The
    // reversed bound makes xRange report an empty set.
    if (sdHi < 0.0) {
      p.xBound = {1.0, 0.0};  // empty
    } else {
      p.xBound = {sdLo * sdLo, sdHi * sdHi};
    }
    out[i] = std::move(p);
  }
  return true;
}

bool LinearJointAcceleration::computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                                                 std::vector<StageParams>& out, const Cancellation& cancel) {
  for (std::size_t i = 0; i < gridpoints.size(); ++i) {
    if (cancel.requested()) return false;
    StageParams p;
    p.a = path.eval_single(gridpoints[i], 1);
    p.b = path.eval_single(gridpoints[i], 2);
    p.c = Vector::Zero(p.a.size());
    // The limits need one entry per joint; a different length is reported later as ERR_BAD_INPUT.
    p.lower = m_min;
    p.upper = m_max;
    out[i] = std::move(p);
  }
  return true;
}

bool JointTorque::computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                                     std::vector<StageParams>& out, const Cancellation& cancel) {
  for (std::size_t i = 0; i < gridpoints.size(); ++i) {
    if (cancel.requested()) return false;
    const Vector q = path.eval_single(gridpoints[i], 0);
    const Vector qs = path.eval_single(gridpoints[i], 1);
    const Vector qss = path.eval_single(gridpoints[i], 2);
    const Vector zero = Vector::Zero(q.size());
    Vector g, tauA, tauB;
    // Three calls separate the torque into its parts: at rest it is g, with ddq = q' it gains the
    // share of u, and with dq = q' and ddq = q'' it gains the share of x. This relies on the
    // dynamics being linear in ddq and on their velocity terms being quadratic in dq, since those
    // then scale with (ds/dt)^2 = x.
    computeInverseDynamics(q, zero, zero, g);
    computeInverseDynamics(q, zero, qs, tauA);
    computeInverseDynamics(q, qs, qss, tauB);
    StageParams p;
    p.a = tauA - g;
    p.b = tauB - g;
    p.c = g;
    for (int j = 0; j < q.size() && j < m_friction.size(); ++j) {
      // The path speed is never negative, so the sign of q' is the joint's direction of motion.
      // The friction goes into the constant part because it doesn't grow with speed; a joint with
      // q' = 0 gets none.
      const double sgn = qs[j] > 0 ? 1.0 : (qs[j] < 0 ? -1.0 : 0.0);
      p.c[j] += m_friction[j] * sgn;
    }
    p.lower = m_min;
    p.upper = m_max;
    out[i] = std::move(p);
  }
  return true;
}

bool CartesianVelocityNorm::computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                                               std::vector<StageParams>& out, const Cancellation& cancel) {
  Vector v;
  for (std::size_t i = 0; i < gridpoints.size(); ++i) {
    if (cancel.requested()) return false;
    const Vector q = path.eval_single(gridpoints[i], 0);
    const Vector qs = path.eval_single(gridpoints[i], 1);
    computeVelocity(q, qs, v);
    const double lim = computeVelocityLimit(q);
    StageParams p = emptyParams(0);
    double norm2 = 0.0;
    if (v.size() == m_S.rows() && m_S.rows() == m_S.cols()) norm2 = v.dot(m_S * v);
    // The velocity is linear in dq, so its weighted square at path speed ds/dt is x * norm2. With
    // norm2 = 4 and a limit of 1, x may reach 0.25. A point where the weighted velocity vanishes
    // keeps the default bound.
    if (norm2 > kTinyCoeff) p.xBound = {0.0, lim * lim / norm2};
    out[i] = std::move(p);
  }
  return true;
}

void StageSolver::clear() {
  m_rows.clear();
  m_xLo = -kInf;
  m_xHi = kInf;
  m_uLo = -kInf;
  m_uHi = kInf;
}

void StageSolver::addRow(double a, double b, double c, double lower, double upper) {
  m_rows.push_back({a, b, c, lower, upper});
}

// Bounds are intersected with those already set, so they can only get tighter until clear() is
// called.
void StageSolver::boundX(double lo, double hi) {
  m_xLo = std::max(m_xLo, lo);
  m_xHi = std::min(m_xHi, hi);
}

void StageSolver::boundU(double lo, double hi) {
  m_uLo = std::max(m_uLo, lo);
  m_uHi = std::min(m_uHi, hi);
}

bool StageSolver::xRange(double& xMin, double& xMax) const {
  // Half-planes alpha*u + beta*x <= gamma.
  struct Half { double alpha, beta, gamma; };
  std::vector<Half> lowers, uppers;  // on u
  double lo = m_xLo, hi = m_xHi;
  auto addX = [&](double beta, double gamma) {
    if (std::fabs(beta) < kTinyCoeff) {
      // An infinite lower end marks the set as empty. No later max can undo it, and the final test
      // returns false for it.
      if (gamma < -kFeasTol) lo = kInf;  // infeasible
    } else if (beta > 0) {
      hi = std::min(hi, gamma / beta);
    } else {
      lo = std::max(lo, gamma / beta);
    }
  };
  auto add = [&](double alpha, double beta, double gamma) {
    if (!std::isfinite(gamma)) {
      if (gamma < 0) lo = kInf;  // <= -inf
      return;
    }
    if (std::fabs(alpha) < kTinyCoeff) addX(beta, gamma);
    else if (alpha > 0) uppers.push_back({alpha, beta, gamma});
    else lowers.push_back({alpha, beta, gamma});
  };
  for (const Row& r : m_rows) {
    if (r.upper < kInf) add(r.a, r.b, r.upper - r.c);
    // A lower limit is negated into the same "at most" form as an upper one.
    if (r.lower > -kInf) add(-r.a, -r.b, -(r.lower - r.c));
  }
  if (m_uHi < kInf) add(1.0, 0.0, m_uHi);
  if (m_uLo > -kInf) add(-1.0, 0.0, -m_uLo);
  // u >= pl + ql x and u <= pu + qu x  =>  (ql - qu) x <= pu - pl.
  for (const Half& l : lowers) {
    const double pl = l.gamma / l.alpha, ql = -l.beta / l.alpha;
    for (const Half& u : uppers) {
      const double pu = u.gamma / u.alpha, qu = -u.beta / u.alpha;
      // Every lower limit on u must stay below every upper one, which leaves a condition on x
      // alone. Example: u >= -1 and 0.2*u + x <= 0 give pl = -1, ql = 0, pu = 0, qu = -5, so 5x <=
      // 1 and x <= 0.2, the most that can still be braked to zero over a step of 0.1.
      addX(ql - qu, pu - pl);
    }
  }
  xMin = lo;
  xMax = hi;
  // Rounding can leave lo slightly above hi when the set is a single point; that still counts as
  // feasible, so callers must cope with xMin a little greater than xMax.
  return std::isfinite(lo) ? lo <= hi + kFeasTol * std::max(1.0, std::fabs(hi)) : (lo == -kInf && lo <= hi);
}

// Ignores the bounds on x, so the caller must pass an x that already meets them, as the forward
// pass does by staying inside K.
bool StageSolver::uRange(double x, double& uMin, double& uMax) const {
  double lo = m_uLo, hi = m_uHi;
  for (const Row& r : m_rows) {
    const double rest = r.b * x + r.c;
    if (std::fabs(r.a) < kTinyCoeff) {
      const double tol = kFeasTol * std::max(1.0, std::fabs(rest));
      // Without a share of u the row can't limit it; the row either holds at this x or makes the
      // stage infeasible.
      if (rest > r.upper + tol || rest < r.lower - tol) return false;
      continue;
    }
    double l = (r.lower - rest) / r.a, h = (r.upper - rest) / r.a;
    // Dividing by a negative coefficient reverses the two limits.
    if (r.a < 0) std::swap(l, h);
    lo = std::max(lo, l);
    hi = std::min(hi, h);
  }
  uMin = lo;
  uMax = hi;
  return lo <= hi + kFeasTol * std::max(1.0, std::fabs(hi));
}

// Needs the grid and m_params to be filled. The solver is cleared first, so callers add their own
// rows afterwards. The last grid point has no next one and gets only its own constraints.
bool ReachabilityAnalysis::buildStage(std::size_t i, StageSolver& solver) const {
  solver.clear();
  const auto& grid = m_data.gridpoints;
  const bool last = (i + 1 == grid.size());
  const double delta = last ? 0.0 : grid[i + 1] - grid[i];
  for (std::size_t k = 0; k < m_constraints.size(); ++k) {
    const StageParams& p = m_params[k][i];
    for (int r = 0; r < p.a.size(); ++r) solver.addRow(p.a[r], p.b[r], p.c[r], p.lower[r], p.upper[r]);
    solver.boundX(p.xBound.first, p.xBound.second);
    solver.boundU(p.uBound.first, p.uBound.second);
    if (!last && m_constraints[k]->discretizationType() == DiscretizationType::Interpolation) {
      // The same constraint at the next grid point, reached with x + 2*delta*u.
      const StageParams& n = m_params[k][i + 1];
      // Putting x + 2*delta*u in place of x moves part of b into the u-coefficient: with delta =
      // 0.1, a = 1 and b = 3, the row becomes 1.6*u + 3*x + c.
      for (int r = 0; r < n.a.size(); ++r)
        solver.addRow(n.a[r] + 2.0 * delta * n.b[r], n.b[r], n.c[r], n.lower[r], n.upper[r]);
      if (n.xBound.first > 0.0 || n.xBound.second < kInf)
        solver.addRow(2.0 * delta, 1.0, 0.0, n.xBound.first, n.xBound.second);
    }
  }
  // x is a squared speed, so it can't be negative whatever the constraints allow.
  solver.boundX(0.0, kInf);
  return true;
}

// Every return also stores its code in m_data. Use the parametrization only after OK, since a
// failure in the forward pass leaves it partly filled.
ReturnCode ReachabilityAnalysis::computePathParametrization(double vStart, double vEnd, const Cancellation& cancel) {
  m_data = ParameterizationData{};
  // The negated comparisons also reject NaN, which a plain vStart < 0.0 would let through.
  if (!m_path || m_constraints.empty() || m_N < 1 || !(vStart >= 0.0) || !(vEnd >= 0.0)) {
    m_data.ret_code = ReturnCode::ERR_UNINITIALIZED;
    return m_data.ret_code;
  }
  for (const auto& c : m_constraints)
    if (!c) return m_data.ret_code = ReturnCode::ERR_UNINITIALIZED;
  const Bound iv = m_path->pathInterval();
  if (!(iv.second > iv.first) || !std::isfinite(iv.first) || !std::isfinite(iv.second))
    return m_data.ret_code = ReturnCode::ERR_UNINITIALIZED;

  auto& grid = m_data.gridpoints;
  grid.resize(m_N + 1);
  for (int i = 0; i <= m_N; ++i) grid[i] = iv.first + (iv.second - iv.first) * i / m_N;
  // Set exactly, so that rounding can't put the last point beside the end of the path.
  grid[m_N] = iv.second;

  m_params.assign(m_constraints.size(), {});
  for (std::size_t k = 0; k < m_constraints.size(); ++k) {
    if (!m_constraints[k]->computeParams(*m_path, grid, m_params[k], cancel))
      return m_data.ret_code = ReturnCode::ERR_CANCELLED;
    for (const StageParams& p : m_params[k]) {
      // The limits may be infinite to leave a side open, so only their lengths are compared; the
      // coefficients must be finite.
      const bool ok = p.a.allFinite() && p.b.allFinite() && p.c.allFinite() && p.a.size() == p.b.size() &&
                      p.a.size() == p.c.size() && p.lower.size() == p.a.size() && p.upper.size() == p.a.size() &&
                      !std::isnan(p.xBound.first) && !std::isnan(p.xBound.second);
      if (!ok) return m_data.ret_code = ReturnCode::ERR_BAD_INPUT;
    }
  }

  // Backward pass: controllable sets.
  auto& K = m_data.controllableSets;
  K.assign(m_N + 1, Bound{0.0, 0.0});
  StageSolver solver;
  double xMin, xMax;
  buildStage(m_N, solver);
  if (!solver.xRange(xMin, xMax)) return m_data.ret_code = ReturnCode::ERR_FAIL_CONTROLLABLE;
  const double xEnd = vEnd * vEnd;
  // The requested end speed has to be allowed at the last point itself. The set there then shrinks
  // to that single value.
  if (xEnd > xMax + kFeasTol * std::max(1.0, xMax) || xEnd < xMin - kFeasTol * std::max(1.0, xMin))
    return m_data.ret_code = ReturnCode::ERR_FAIL_CONTROLLABLE;
  K[m_N] = {xEnd, xEnd};
  for (int i = m_N - 1; i >= 0; --i) {
    if (cancel.requested()) return m_data.ret_code = ReturnCode::ERR_CANCELLED;
    buildStage(i, solver);
    const double delta = grid[i + 1] - grid[i];
    // Requires the next x to land in the set already found for the next point, which is why this
    // pass runs from the end to the start.
    solver.addRow(2.0 * delta, 1.0, 0.0, K[i + 1].first, K[i + 1].second);
    if (!solver.xRange(xMin, xMax)) return m_data.ret_code = ReturnCode::ERR_FAIL_CONTROLLABLE;
    // The inner max keeps the pair ordered when xRange accepted a slightly reversed result;
    // std::clamp in the forward pass needs that order.
    K[i] = {std::max(0.0, xMin), std::max(0.0, std::max(xMin, xMax))};
  }

  // Forward pass: greatest admissible path acceleration at every stage.
  Vector& x = m_data.parametrization;
  x.resize(m_N + 1);
  x[0] = vStart * vStart;
  const double tol0 = kFeasTol * std::max(1.0, K[0].second);
  if (x[0] > K[0].second + tol0 || x[0] < K[0].first - tol0) return m_data.ret_code = ReturnCode::ERR_FAIL_FORWARD_PASS;
  // Removes the small excess that the tolerance let through, so the first stage starts inside its
  // set.
  x[0] = std::clamp(x[0], K[0].first, K[0].second);
  for (int i = 0; i < m_N; ++i) {
    if (cancel.requested()) return m_data.ret_code = ReturnCode::ERR_CANCELLED;
    buildStage(i, solver);
    const double delta = grid[i + 1] - grid[i];
    solver.addRow(2.0 * delta, 1.0, 0.0, K[i + 1].first, K[i + 1].second);
    double uMin, uMax;
    // An infinite uMax means that nothing caps the acceleration, so there is no greatest value to
    // take.
    if (!solver.uRange(x[i], uMin, uMax) || !std::isfinite(uMax))
      return m_data.ret_code = ReturnCode::ERR_FAIL_FORWARD_PASS;
    const double u = (uMax >= uMin) ? uMax : 0.5 * (uMin + uMax);  // within tolerance
    // Clamping stops rounding errors from building up and keeps the next stage solvable. For x =
    // 0.1, delta = 0.1 and u = 1 the next value is 0.3, if its set allows it.
    x[i + 1] = std::clamp(x[i] + 2.0 * delta * u, K[i + 1].first, K[i + 1].second);
  }
  x[m_N] = xEnd;
  return m_data.ret_code = ReturnCode::OK;
}

// Each early return leaves m_valid false, so callers should ask validate() before using the
// samples.
ConstAccel::ConstAccel(std::shared_ptr<GeometricPath> path, std::vector<double> gridpoints, const Vector& vsquared)
    : m_path(std::move(path)), m_s(std::move(gridpoints)) {
  const std::size_t n = m_s.size();
  if (!m_path || n < 2 || static_cast<std::size_t>(vsquared.size()) != n) return;
  m_sd.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(vsquared[i])) return;
    m_sd[i] = std::sqrt(std::max(0.0, vsquared[i]));
  }
  m_u.resize(n - 1);
  m_times.resize(n);
  m_times[0] = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const double ds = m_s[i + 1] - m_s[i];
    const double vsum = m_sd[i] + m_sd[i + 1];
    if (!(ds > 0.0) || !(vsum > 0.0)) return;  // a stage crossed at zero speed takes for ever
    m_u[i] = (m_sd[i + 1] * m_sd[i + 1] - m_sd[i] * m_sd[i]) / (2.0 * ds);
    // The step divided by the mean speed, which also works when one end is at rest: from 0 to 1
    // over ds = 0.5 gives u = 1 and a time of 1.
    m_times[i + 1] = m_times[i] + 2.0 * ds / vsum;
  }
  const int dof = m_path->dof();
  // Sized once here so that sampling needn't allocate. Const calls write to these two vectors, so
  // calls on one object must not run at the same time.
  m_d1.resize(dof);
  m_d2.resize(dof);
  m_valid = std::isfinite(m_times.back());
}

void ConstAccel::pathState(double t, double& s, double& sd, double& sdd) const {
  const double T = m_times.back();
  t = std::clamp(t, 0.0, T);
  // Finds the first grid time after t and steps back one, so a time exactly on a grid point
  // belongs to the stage that starts there: with times 0, 1, 3 and t = 1 the stage is 1. At the
  // end time no stage is left and the final state is returned.
  std::size_t i = std::upper_bound(m_times.begin(), m_times.end(), t) - m_times.begin();
  i = (i == 0) ? 0 : i - 1;
  if (i + 1 >= m_times.size()) {
    s = m_s.back();
    sd = m_sd.back();
    sdd = m_u.back();
    return;
  }
  const double tau = t - m_times[i];
  // Rounding must not carry s beyond the end of its stage, which for the last stage is the end of
  // the path.
  s = std::min(m_s[i] + m_sd[i] * tau + 0.5 * m_u[i] * tau * tau, m_s[i + 1]);
  sd = m_sd[i] + m_u[i] * tau;
  sdd = m_u[i];
}

void ConstAccel::evalInto(double t, int order, Vector& out) const {
  if (!m_valid) {
    // Zeroes the vector at the size it already has, so the caller must size it beforehand, as
    // eval_single does.
    out.setZero();
    return;
  }
  double s, sd, sdd;
  pathState(t, s, sd, sdd);
  if (order == 0) {
    m_path->eval_into(s, 0, out);
  } else if (order == 1) {
    m_path->eval_into(s, 1, m_d1);
    out = m_d1 * sd;
  } else {
    m_path->eval_into(s, 1, m_d1);
    m_path->eval_into(s, 2, m_d2);
    // Chain rule for the second time derivative: q' times the path acceleration plus q'' times the
    // squared path speed.
    out = m_d1 * sdd + m_d2 * (sd * sd);
  }
}

Vector ConstAccel::eval_single(double t, int order) const {
  Vector out(m_path ? m_path->dof() : 0);
  evalInto(t, order, out);
  return out;
}

std::vector<Vector> ConstAccel::eval(const std::vector<double>& ts, int order) const {
  std::vector<Vector> out;
  out.reserve(ts.size());
  // Each sample looks up its own stage, so the times may come in any order.
  for (double t : ts) out.push_back(eval_single(t, order));
  return out;
}

}  // namespace qzv::topp
