#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "QzvAllocCounter.h"
#include "QzvPathParam.h"

using namespace qzv::topp;

namespace {

// q(s) = q0 + s * dir, s in [0, L], |dir| = 1.
class LinePath : public GeometricPath {
public:
  LinePath(Vector q0, Vector q1) : GeometricPath(q0.size(), q0.size()), m_q0(q0) {
    m_len = (q1 - q0).norm();
    m_dir = (q1 - q0) / m_len;
  }
  Vector eval_single(double s, int order) const override {
    Vector out;
    eval_into(s, order, out);
    return out;
  }
  void eval_into(double s, int order, Vector& out) const override {
    s = std::clamp(s, 0.0, m_len);
    if (order == 0) out = m_q0 + s * m_dir;
    else if (order == 1) out = m_dir;
    else out.setZero(m_q0.size());
  }
  Bound pathInterval() const override { return {0.0, m_len}; }
  double length() const { return m_len; }

private:
  Vector m_q0, m_dir;
  double m_len;
};

// A curved three-joint path, s in [0, 2].
class CurvePath : public GeometricPath {
public:
  CurvePath() : GeometricPath(3, 3) {}
  Vector eval_single(double s, int order) const override {
    Vector q(3);
    if (order == 0) q << std::sin(s), 0.5 * std::cos(2 * s), s * s / 3.0;
    else if (order == 1) q << std::cos(s), -std::sin(2 * s), 2 * s / 3.0;
    else q << -std::sin(s), -2 * std::cos(2 * s), 2.0 / 3.0;
    return q;
  }
  Bound pathInterval() const override { return {0.0, 2.0}; }
};

// tau = M(q) ddq + C(q, dq) dq + g(q) of a small made-up arm.
struct ToyDynamics {
  static Eigen::Matrix3d mass(const Vector& q) {
    Eigen::Matrix3d M;
    M << 2.0 + std::cos(q[1]), 0.3, 0.1, 0.3, 1.5, 0.2 * std::sin(q[0]), 0.1, 0.2 * std::sin(q[0]), 1.0;
    return M;
  }
  static Vector tau(const Vector& q, const Vector& dq, const Vector& ddq) {
    Vector g(3);
    g << 3.0 * std::cos(q[0]), 2.0 * std::sin(q[1]), 1.0;
    Vector c(3);
    c << -std::sin(q[1]) * dq[0] * dq[1], 0.5 * std::sin(q[1]) * dq[0] * dq[0], 0.1 * dq[2] * dq[0];
    return mass(q) * ddq + c + g;
  }
};

class ToyTorque : public JointTorque {
public:
  using JointTorque::JointTorque;
  void computeInverseDynamics(const Vector& q, const Vector& dq, const Vector& ddq, Vector& tau) const override {
    tau = ToyDynamics::tau(q, dq, ddq);
  }
};

// Velocity of a "tool point": v = J(q) dq with a configuration-dependent 3x3 J.
class ToyCartVel : public CartesianVelocityNorm {
public:
  using CartesianVelocityNorm::CartesianVelocityNorm;
  static Eigen::Matrix3d jac(const Vector& q) {
    Eigen::Matrix3d J;
    J << std::cos(q[0]), 0.5, 0.0, 0.2, std::sin(q[1]) + 1.5, 0.3, 0.0, 0.1, 1.0;
    return J;
  }
  void computeVelocity(const Vector& q, const Vector& dq, Vector& v) override { v = jac(q) * dq; }
};

double trapezoidTime(double L, double v, double a) {
  return (L >= v * v / a) ? L / v + v / a : 2.0 * std::sqrt(L / a);
}

}  // namespace

TEST(ReachabilityAnalysis, StraightPathMatchesClosedFormTrapezoid) {
  struct Case { Vector q0, q1; double vmax, amax; };
  Vector a(2), b(2), c(3), d(3);
  a << 0, 0;
  b << 1.0, 0.5;
  c << 0.1, -0.2, 0.3;
  d << 0.2, -0.1, 0.35;  // short: the velocity limit is never reached
  const Case cases[] = {{a, b, 1.0, 2.0}, {c, d, 1.0, 2.0}, {b, a, 0.4, 5.0}};
  for (const auto& k : cases) {
    auto path = std::make_shared<LinePath>(k.q0, k.q1);
    const int n = k.q0.size();
    auto vel = std::make_shared<LinearJointVelocity>(Vector::Constant(n, -k.vmax), Vector::Constant(n, k.vmax));
    auto acc = std::make_shared<LinearJointAcceleration>(Vector::Constant(n, -k.amax), Vector::Constant(n, k.amax));
    acc->discretizationType(DiscretizationType::Interpolation);
    ReachabilityAnalysis algo({vel, acc}, path);
    algo.setN(1000);
    ASSERT_EQ(algo.computePathParametrization(0, 0), ReturnCode::OK);
    const auto& data = algo.getParameterizationData();
    ConstAccel param(path, data.gridpoints, data.parametrization);
    ASSERT_TRUE(param.validate());
    // Path-space limits: the most loaded joint decides.
    const Vector dir = (k.q1 - k.q0).normalized();
    const double m = dir.cwiseAbs().maxCoeff();
    const double expected = trapezoidTime(path->length(), k.vmax / m, k.amax / m);
    EXPECT_NEAR(param.pathInterval().second, expected, 2e-3 * expected);
    EXPECT_TRUE(param.eval_single(param.pathInterval().second, 0).isApprox(k.q1, 1e-9));
    EXPECT_NEAR(param.eval_single(0.0, 1).norm(), 0.0, 1e-12);
  }
}

TEST(ReachabilityAnalysis, EveryConstraintHoldsAlongACurvedPath) {
  auto path = std::make_shared<CurvePath>();
  const Vector vmax = Vector::Constant(3, 1.2), amax = Vector::Constant(3, 3.0);
  const Vector tmax = Vector::Constant(3, 6.0), fric = Vector::Constant(3, 0.2);
  Eigen::MatrixXd S = Eigen::MatrixXd::Identity(3, 3);
  const double vcart = 0.9;
  auto vel = std::make_shared<LinearJointVelocity>(-vmax, vmax);
  auto acc = std::make_shared<LinearJointAcceleration>(-amax, amax);
  auto trq = std::make_shared<ToyTorque>(-tmax, tmax, fric);
  auto cart = std::make_shared<ToyCartVel>(S, vcart);
  LinearConstraintPtrs cs{cart, vel, acc, trq};
  for (auto& c : cs) c->discretizationType(DiscretizationType::Interpolation);
  ReachabilityAnalysis algo(cs, path);
  algo.setN(400);
  ASSERT_EQ(algo.computePathParametrization(0, 0), ReturnCode::OK);
  const auto& data = algo.getParameterizationData();
  for (std::size_t i = 0; i < data.gridpoints.size(); ++i) {
    EXPECT_GE(data.parametrization[i], data.controllableSets[i].first - 1e-9);
    EXPECT_LE(data.parametrization[i], data.controllableSets[i].second + 1e-9);
  }
  ConstAccel param(path, data.gridpoints, data.parametrization);
  ASSERT_TRUE(param.validate());
  const double T = param.pathInterval().second;
  ASSERT_GT(T, 0.0);
  // Between grid points the discretisation allows a small excess; 2 % bounds it here.
  const double tol = 1.02;
  double busiest = 0.0;  // largest use of any limit: a time-optimal profile rides one at every moment
  for (double t = 0.0; t <= T; t += T / 3000) {
    const Vector q = param.eval_single(t, 0), dq = param.eval_single(t, 1), ddq = param.eval_single(t, 2);
    EXPECT_LE(dq.cwiseAbs().maxCoeff(), vmax[0] * tol) << t;
    EXPECT_LE(ddq.cwiseAbs().maxCoeff(), amax[0] * tol) << t;
    Vector tau = ToyDynamics::tau(q, dq, ddq);
    for (int j = 0; j < 3; ++j) tau[j] += fric[j] * (dq[j] > 0 ? 1 : (dq[j] < 0 ? -1 : 0));
    EXPECT_LE(tau.cwiseAbs().maxCoeff(), tmax[0] * tol) << t;
    const Vector v = ToyCartVel::jac(q) * dq;
    EXPECT_LE(v.norm(), vcart * tol) << t;
    busiest = std::max({busiest, dq.cwiseAbs().maxCoeff() / vmax[0], ddq.cwiseAbs().maxCoeff() / amax[0],
                        tau.cwiseAbs().maxCoeff() / tmax[0], v.norm() / vcart});
  }
  EXPECT_GT(busiest, 0.97);
}

TEST(ReachabilityAnalysis, ReportsFailures) {
  auto path = std::make_shared<CurvePath>();
  // Gravity needs more than the torque limit: nothing is controllable.
  auto weak = std::make_shared<ToyTorque>(Vector::Constant(3, -0.5), Vector::Constant(3, 0.5), Vector::Zero(3));
  ReachabilityAnalysis a1({weak}, path);
  EXPECT_EQ(a1.computePathParametrization(0, 0), ReturnCode::ERR_FAIL_CONTROLLABLE);
  // No constraint, no grid.
  ReachabilityAnalysis a2({}, path);
  EXPECT_EQ(a2.computePathParametrization(0, 0), ReturnCode::ERR_UNINITIALIZED);
  auto vel = std::make_shared<LinearJointVelocity>(Vector::Constant(3, -1), Vector::Constant(3, 1));
  ReachabilityAnalysis a3({vel}, path);
  a3.setN(0);
  EXPECT_EQ(a3.computePathParametrization(0, 0), ReturnCode::ERR_UNINITIALIZED);
  // A start velocity above what the limits allow.
  auto acc = std::make_shared<LinearJointAcceleration>(Vector::Constant(3, -1), Vector::Constant(3, 1));
  ReachabilityAnalysis a4({vel, acc}, path);
  EXPECT_EQ(a4.computePathParametrization(10.0, 0), ReturnCode::ERR_FAIL_FORWARD_PASS);
}

namespace {
// ToyTorque that counts the inverse dynamics it is asked for.
class CountingTorque : public JointTorque {
public:
  using JointTorque::JointTorque;
  void computeInverseDynamics(const Vector& q, const Vector& dq, const Vector& ddq, Vector& tau) const override {
    ++calls;
    tau = ToyDynamics::tau(q, dq, ddq);
  }
  mutable long calls = 0;
};

// A cancellation test that says so from its `cancelAt`-th question on (never when 0),
// noting how much torque work had been done by then.
struct CountingCancel {
  bool operator()() const {
    ++asked;
    if (cancelAt == 0 || asked < cancelAt) return false;
    if (callsAtCancel < 0) callsAtCancel = torque->calls;
    return true;
  }
  const CountingTorque* torque = nullptr;
  long cancelAt = 0;
  mutable long asked = 0;
  mutable long callsAtCancel = -1;
};
}  // namespace

// A cancellation is asked at every grid point of each constraint and of both passes,
// and ends the analysis at the very question that says so: asked in the torque
// constraint's evaluation, in the backward or in the forward pass, nothing more is
// evaluated or asked after it, and the analysis says it was cancelled.
TEST(ReachabilityAnalysis, ACancellationEndsTheAnalysisAtTheGridPointItIsAskedAt) {
  constexpr int k_n = 300;
  auto path = std::make_shared<CurvePath>();
  auto vel = std::make_shared<LinearJointVelocity>(Vector::Constant(3, -1.2), Vector::Constant(3, 1.2));
  auto acc = std::make_shared<LinearJointAcceleration>(Vector::Constant(3, -3.0), Vector::Constant(3, 3.0));
  auto trq = std::make_shared<CountingTorque>(Vector::Constant(3, -6.0), Vector::Constant(3, 6.0), Vector::Zero(3));
  const LinearConstraintPtrs cs{vel, acc, trq};
  for (auto& c : cs) c->discretizationType(DiscretizationType::Interpolation);
  // Never cancelled: the same result as without a test, each grid point of each part asked once.
  ReachabilityAnalysis plain(cs, path);
  plain.setN(k_n);
  ASSERT_EQ(plain.computePathParametrization(0, 0), ReturnCode::OK);
  const long evaluations = trq->calls;
  EXPECT_EQ(evaluations, 3L * (k_n + 1));  // three inverse dynamics per grid point
  CountingCancel never{trq.get()};
  ReachabilityAnalysis asked(cs, path);
  asked.setN(k_n);
  ASSERT_EQ(asked.computePathParametrization(0, 0, Cancellation::of(never)), ReturnCode::OK);
  EXPECT_EQ(asked.getParameterizationData().parametrization, plain.getParameterizationData().parametrization);
  const long questions = never.asked;
  EXPECT_GE(questions, 3L * (k_n + 1) + 2L * k_n);  // every grid point of the three constraints and both passes
  // Cancelled at the first question, inside the torque constraint's evaluation, in the
  // backward pass, in the forward pass and at the last question.
  const long torqueFrom = 2L * (k_n + 1);
  for (const long at : {1L, torqueFrom + 1, torqueFrom + 57, 3L * (k_n + 1) + 10, 3L * (k_n + 1) + k_n + 20, questions}) {
    SCOPED_TRACE(at);
    trq->calls = 0;
    CountingCancel cancel{trq.get(), at};
    ReachabilityAnalysis a(cs, path);
    a.setN(k_n);
    EXPECT_EQ(a.computePathParametrization(0, 0, Cancellation::of(cancel)), ReturnCode::ERR_CANCELLED);
    EXPECT_EQ(cancel.asked, at);                     // not asked again
    EXPECT_EQ(trq->calls, cancel.callsAtCancel);     // no torque evaluated after it
    EXPECT_EQ(a.getParameterizationData().ret_code, ReturnCode::ERR_CANCELLED);
  }
}

TEST(StageSolver, XRangeIsTheExactProjectionOfTheFeasiblePolygon) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coef(-2.0, 2.0), off(0.2, 3.0);
  int feasibleCases = 0;
  for (int k = 0; k < 300; ++k) {
    StageSolver s;
    const int rows = 2 + k % 6;
    for (int r = 0; r < rows; ++r) {
      const double c = coef(rng);
      s.addRow(coef(rng), coef(rng), c, c - off(rng), c + off(rng));  // (0, 0) always feasible
    }
    s.boundX(0.0, 50.0);
    double xMin, xMax;
    ASSERT_TRUE(s.xRange(xMin, xMax));
    ++feasibleCases;
    double uMin, uMax;
    EXPECT_TRUE(s.uRange(xMin, uMin, uMax)) << k;
    EXPECT_TRUE(s.uRange(xMax, uMin, uMax)) << k;
    if (xMax < 50.0) {
      EXPECT_FALSE(s.uRange(xMax + 1e-6 * std::max(1.0, xMax) + 1e-6, uMin, uMax)) << k;
    }
  }
  EXPECT_EQ(feasibleCases, 300);
  StageSolver empty;
  empty.addRow(1.0, 0.0, 0.0, 1.0, 2.0);   // 1 <= u <= 2
  empty.addRow(1.0, 0.0, 0.0, -2.0, -1.0); // -2 <= u <= -1
  double lo, hi;
  EXPECT_FALSE(empty.xRange(lo, hi));
}

TEST(ConstAccel, SamplingAllocatesNothing) {
  Vector q0 = Vector::Zero(7), q1 = Vector::LinSpaced(7, 0.1, 0.7);
  auto path = std::make_shared<LinePath>(q0, q1);
  auto vel = std::make_shared<LinearJointVelocity>(Vector::Constant(7, -1), Vector::Constant(7, 1));
  auto acc = std::make_shared<LinearJointAcceleration>(Vector::Constant(7, -2), Vector::Constant(7, 2));
  ReachabilityAnalysis algo({vel, acc}, path);
  ASSERT_EQ(algo.computePathParametrization(0, 0), ReturnCode::OK);
  ConstAccel param(path, algo.getParameterizationData().gridpoints, algo.getParameterizationData().parametrization);
  Vector p(7), v(7), a(7);
  param.evalInto(0.0, 0, p);
  qzv::test::AllocCounter counter;
  for (double t = 0; t < param.pathInterval().second; t += 0.001) {
    param.evalInto(t, 0, p);
    param.evalInto(t, 1, v);
    param.evalInto(t, 2, a);
  }
  EXPECT_EQ(counter.count(), 0u);
}
