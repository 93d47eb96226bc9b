#pragma once
// Time-optimal parameterisation of a geometric path q(s) by reachability analysis.
//
// The path parameter s runs over [s0, sEnd]. With x = ds/dt squared and u = d2s/dt2,
// every constraint becomes, at each grid point s_i, linear in (u, x):
//     lower <= a*u + b*x + c <= upper,   and bounds on x and u.
// The backward pass computes the controllable sets K_i (the squared path velocities
// from which the end can still be reached), the forward pass picks the greatest
// admissible acceleration at each stage, and the constant-acceleration parametrizer
// turns the grid values into time samples.
//
// A computation can be cancelled: it asks the caller's test at every grid point of each
// constraint's evaluation and of both passes, and ends with ERR_CANCELLED at the first
// that says so, so the work done after a cancellation is that of one grid point.
#include <Eigen/Core>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace qzv::topp {

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using Bound = std::pair<double, double>;

enum class ReturnCode : int {
  OK = 0,
  ERR_UNKNOWN = 1,
  ERR_UNINITIALIZED = 2,       // no path, no constraint or bad grid
  ERR_FAIL_CONTROLLABLE = 3,   // an empty controllable set: the path cannot be followed
  ERR_FAIL_FORWARD_PASS = 4,   // the start velocity is not controllable or the pass stalled
  ERR_BAD_INPUT = 5,           // non-finite or inconsistent constraint data
  ERR_CANCELLED = 6,           // the caller's cancellation test said so
};

// The caller's cancellation test, asked between the steps of a long computation: a
// plain function and its argument (the library knows neither a job nor a flag of the
// caller), so asking costs one call. Default: never cancelled.
class Cancellation {
public:
  Cancellation() = default;
  // Asks test() (a flag's load, a job's own test); `test` must outlive the computation.
  template <class Test>
  static Cancellation of(const Test& test) {
    Cancellation c;
    c.m_context = &test;
    c.m_ask = [](const void* t) -> bool { return (*static_cast<const Test*>(t))(); };
    return c;
  }
  bool requested() const { return m_ask != nullptr && m_ask(m_context); }

private:
  bool (*m_ask)(const void*) = nullptr;
  const void* m_context = nullptr;
};

// A path through configuration space, twice differentiable in s.
class GeometricPath {
public:
  GeometricPath() = default;
  GeometricPath(int configSize, int dof) : m_configSize(configSize), m_dof(dof) {}
  virtual ~GeometricPath() = default;

  // Position (order 0), first (1) or second (2) derivative with respect to s.
  virtual Vector eval_single(double s, int order = 0) const = 0;
  virtual std::vector<Vector> eval(const std::vector<double>& s, int order = 0) const;
  // The same into a caller's vector; paths sampled every control cycle override it so
  // that it allocates nothing once the vector has its size.
  virtual void eval_into(double s, int order, Vector& out) const { out = eval_single(s, order); }
  virtual Bound pathInterval() const = 0;

  int configSize() const { return m_configSize; }
  int dof() const { return m_dof; }

protected:
  int m_configSize = 0;
  int m_dof = 0;
};

enum class DiscretizationType {
  Collocation,    // each stage is constrained at its own grid point
  Interpolation,  // each stage is also constrained at the next grid point, with x + 2*ds*u there
};

// Constraint rows of one grid point: lower <= a*u + b*x + c <= upper (element-wise),
// x in xBound, u in uBound.
struct StageParams {
  Vector a, b, c, lower, upper;
  Bound xBound{0.0, std::numeric_limits<double>::infinity()};
  Bound uBound{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
};

class LinearConstraint {
public:
  virtual ~LinearConstraint() = default;
  void discretizationType(DiscretizationType t) { m_discretization = t; }
  DiscretizationType discretizationType() const { return m_discretization; }

  // Fills one StageParams per grid point; false when `cancel` said so (asked at every grid point).
  bool computeParams(const GeometricPath& path, const std::vector<double>& gridpoints, std::vector<StageParams>& out,
                     const Cancellation& cancel = {});

protected:
  // Asks `cancel` before each grid point and returns false at once when it says so.
  virtual bool computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                                  std::vector<StageParams>& out, const Cancellation& cancel) = 0;

private:
  DiscretizationType m_discretization = DiscretizationType::Collocation;
};

// vMin <= dq/dt <= vMax, a bound on x.
class LinearJointVelocity : public LinearConstraint {
public:
  LinearJointVelocity(Vector vMin, Vector vMax) : m_min(std::move(vMin)), m_max(std::move(vMax)) {}

protected:
  bool computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                          std::vector<StageParams>& out, const Cancellation& cancel) override;

private:
  Vector m_min, m_max;
};

// aMin <= d2q/dt2 = q'(s) u + q''(s) x <= aMax.
class LinearJointAcceleration : public LinearConstraint {
public:
  LinearJointAcceleration(Vector aMin, Vector aMax) : m_min(std::move(aMin)), m_max(std::move(aMax)) {}

protected:
  bool computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                          std::vector<StageParams>& out, const Cancellation& cancel) override;

private:
  Vector m_min, m_max;
};

// tauMin <= tau(q, dq, ddq) + friction .* sign(q') <= tauMax with tau from inverse dynamics.
class JointTorque : public LinearConstraint {
public:
  JointTorque(Vector tauMin, Vector tauMax, Vector frictionCoeffs)
      : m_min(std::move(tauMin)), m_max(std::move(tauMax)), m_friction(std::move(frictionCoeffs)) {}
  virtual void computeInverseDynamics(const Vector& q, const Vector& dq, const Vector& ddq, Vector& tau) const = 0;

  const Vector& lower() const { return m_min; }
  const Vector& upper() const { return m_max; }
  const Vector& frictionCoeffs() const { return m_friction; }

protected:
  bool computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                          std::vector<StageParams>& out, const Cancellation& cancel) override;

private:
  Vector m_min, m_max, m_friction;
};

// v^T S v <= limit^2 for a velocity v(q, dq) linear in dq, a bound on x.
class CartesianVelocityNorm : public LinearConstraint {
public:
  CartesianVelocityNorm(Matrix S, double limit) : m_S(std::move(S)), m_limit(limit) {}
  virtual void computeVelocity(const Vector& q, const Vector& dq, Vector& v) = 0;
  virtual double computeVelocityLimit(const Vector& /*q*/) { return m_limit; }

  const Matrix& weighting() const { return m_S; }
  double limit() const { return m_limit; }

protected:
  bool computeParams_impl(const GeometricPath& path, const std::vector<double>& gridpoints,
                          std::vector<StageParams>& out, const Cancellation& cancel) override;

private:
  Matrix m_S;
  double m_limit;
};

using LinearConstraintPtr = std::shared_ptr<LinearConstraint>;
using LinearConstraintPtrs = std::vector<LinearConstraintPtr>;

// Solves the small two-variable linear programs of one stage exactly: the feasible set of
// (u, x) is a convex polygon; eliminating u pair by pair projects it onto x.
class StageSolver {
public:
  // Rows r: lower_r <= a_r*u + b_r*x + c_r <= upper_r. Returns false when empty.
  struct Row { double a, b, c, lower, upper; };
  void clear();
  void addRow(double a, double b, double c, double lower, double upper);
  void boundX(double lo, double hi);
  void boundU(double lo, double hi);
  // Interval of x over which some u satisfies every row.
  bool xRange(double& xMin, double& xMax) const;
  // Interval of u admissible at a fixed x.
  bool uRange(double x, double& uMin, double& uMax) const;

private:
  std::vector<Row> m_rows;
  double m_xLo = -std::numeric_limits<double>::infinity(), m_xHi = std::numeric_limits<double>::infinity();
  double m_uLo = -std::numeric_limits<double>::infinity(), m_uHi = std::numeric_limits<double>::infinity();
};

struct ParameterizationData {
  std::vector<double> gridpoints;
  std::vector<Bound> controllableSets;  // K_i
  Vector parametrization;               // x_i = (ds/dt)^2 at the grid points
  ReturnCode ret_code = ReturnCode::ERR_UNINITIALIZED;
};

// Reachability analysis over a uniform grid of N+1 points.
class ReachabilityAnalysis {
public:
  ReachabilityAnalysis(LinearConstraintPtrs constraints, std::shared_ptr<GeometricPath> path)
      : m_constraints(std::move(constraints)), m_path(std::move(path)) {}

  void setN(int N) { m_N = N; }
  int N() const { return m_N; }
  // Computes x_i with ds/dt = vStart at the start and vEnd at the end (both >= 0); asks
  // `cancel` at every grid point (ERR_CANCELLED, nothing parameterised, when it says so).
  ReturnCode computePathParametrization(double vStart = 0.0, double vEnd = 0.0, const Cancellation& cancel = {});
  const ParameterizationData& getParameterizationData() const { return m_data; }

private:
  bool buildStage(std::size_t i, StageSolver& solver) const;

  LinearConstraintPtrs m_constraints;
  std::shared_ptr<GeometricPath> m_path;
  int m_N = 100;
  ParameterizationData m_data;
  std::vector<std::vector<StageParams>> m_params;  // per constraint, per grid point
};

// Constant path acceleration between grid points; a time-parameterised path.
class ConstAccel {
public:
  ConstAccel(std::shared_ptr<GeometricPath> path, std::vector<double> gridpoints, const Vector& vsquared);

  bool validate() const { return m_valid; }
  // Time interval [0, duration].
  Bound pathInterval() const { return {0.0, m_times.empty() ? 0.0 : m_times.back()}; }
  // Joint position (0), velocity (1) or acceleration (2) at time t (clamped to the interval).
  Vector eval_single(double t, int order = 0) const;
  // The same into a caller's vector (no allocation when it already has the right size).
  void evalInto(double t, int order, Vector& out) const;
  std::vector<Vector> eval(const std::vector<double>& ts, int order = 0) const;

private:
  void pathState(double t, double& s, double& sd, double& sdd) const;

  std::shared_ptr<GeometricPath> m_path;
  std::vector<double> m_s, m_sd, m_u, m_times;
  bool m_valid = false;
  mutable Vector m_d1, m_d2;  // scratch for derivatives
};

}  // namespace qzv::topp
