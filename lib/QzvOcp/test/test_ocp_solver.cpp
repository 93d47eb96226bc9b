/*
 * Tests the optimal control solver on small problems whose answers can be obtained in another way.
 * A ProblemDescription supplies dynamics, costs and constraints with hand-written derivatives, and
 * a Grampc object configured through named settings solves it. When NLopt is present, Discrete
 * restates the same Euler and rectangle-rule problem without the solver's callbacks, so an SQP
 * solution can be compared with the solver's cost and first controls. The remaining tests cover
 * refused settings, the predicted next state and control, early stopping, and repeated runs
 * without heap allocation.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "QzvAllocCounter.h"
#include "QzvOcpSolver.h"

#ifdef QZV_OCP_HAVE_NLOPT
#include <nlopt.hpp>
#endif

using namespace grampc;
using Eigen::VectorXd;

namespace {

// Two pendulum-like axes driven by accelerations:
//   p' = v,  v' = u - 0.5 sin(p)
//   l = wq |p - pref|^2 + wv |v|^2 + wu |u|^2,   V = wT |p - pgoal|^2
// Optional constraints: terminal p = pgoal (equality), v0 <= vmax along the
// horizon (inequality), terminal v1 >= -0.05 (terminal inequality).
struct TestProblem : ProblemDescription {
  // vmax matters only with pathIneq set. The default start has v0 = 0.2, below 0.3, so the path
  // constraint holds at the fixed first point.
  double wq = 1.0, wv = 0.1, wu = 0.05, wT = 2.0, vmax = 0.3;
  Eigen::Vector2d pref{0.8, -0.4}, pgoal{1.0, -0.5};
  // ocp_dim turns these flags into constraint counts, so the tests set them before they build the
  // solver on the problem.
  bool terminalEq = false, pathIneq = false, terminalIneq = false;

  // A count of 2 for terminalEq means one equality per axis, which is also why ConstraintsAbsTol
  // takes two entries in that setup.
  void ocp_dim(int* Nx, int* Nu, int* Np, int* Ng, int* Nh, int* NgT, int* NhT) override {
    *Nx = 4;
    *Nu = 2;
    *Np = 0;
    *Ng = 0;
    *Nh = pathIneq ? 1 : 0;
    *NgT = terminalEq ? 2 : 0;
    *NhT = terminalIneq ? 1 : 0;
  }
  // The state is ordered (p0, p1, v0, v1), so the first two derivatives are simply x[2] and x[3].
  // Discrete::states repeats this formula and has to change with it.
  void ffct(VectorRef out, double, VectorConstRef x, VectorConstRef u, VectorConstRef) override {
    out << x[2], x[3], u[0] - 0.5 * std::sin(x[0]), u[1] - 0.5 * std::sin(x[1]);
  }
  // Returns the transposed Jacobian times vec, not the Jacobian itself. Position p0 acts only on
  // v0', so entry 0 is its slope -0.5 cos(p0) times vec[2]; velocity v0 acts only on p0', so entry
  // 2 is vec[0].
  void dfdx_vec(VectorRef out, double, VectorConstRef x, VectorConstRef vec, VectorConstRef, VectorConstRef) override {
    out << -0.5 * std::cos(x[0]) * vec[2], -0.5 * std::cos(x[1]) * vec[3], vec[0], vec[1];
  }
  // The controls enter only the two velocity rows, with gain 1, so the transposed product just
  // picks vec[2] and vec[3].
  void dfdu_vec(VectorRef out, double, VectorConstRef, VectorConstRef vec, VectorConstRef, VectorConstRef) override {
    out << vec[2], vec[3];
  }
  // Discrete::cost writes out the same integrand by hand; a change to one without the other breaks
  // the comparison with NLopt.
  void lfct(VectorRef out, double, VectorConstRef x, VectorConstRef u, VectorConstRef) override {
    out[0] = wq * (x.head<2>() - pref).squaredNorm() + wv * x.tail<2>().squaredNorm() + wu * u.squaredNorm();
  }
  void dldx(VectorRef out, double, VectorConstRef x, VectorConstRef, VectorConstRef) override {
    out.head<2>() = 2.0 * wq * (x.head<2>() - pref);
    out.tail<2>() = 2.0 * wv * x.tail<2>();
  }
  void dldu(VectorRef out, double, VectorConstRef, VectorConstRef u, VectorConstRef) override { out = 2.0 * wu * u; }
  void Vfct(VectorRef out, double, VectorConstRef x, VectorConstRef) override {
    out[0] = wT * (x.head<2>() - pgoal).squaredNorm();
  }
  // The velocities have no terminal cost, so their entries must be zeroed explicitly; only the
  // position half is assigned afterwards.
  void dVdx(VectorRef out, double, VectorConstRef x, VectorConstRef) override {
    out.setZero();
    out.head<2>() = 2.0 * wT * (x.head<2>() - pgoal);
  }
  // Inequalities are stated as h <= 0. With v0 = 0.2 and vmax = 0.3 the value is -0.1, which is
  // feasible.
  void hfct(VectorRef out, double, VectorConstRef x, VectorConstRef, VectorConstRef) override { out[0] = x[2] - vmax; }
  // h depends on v0 alone with slope 1, so the product with the multiplier has a single nonzero
  // entry, at index 2.
  void dhdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef, VectorConstRef vec) override {
    out.setZero();
    out[2] = vec[0];
  }
  void dhdu_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef, VectorConstRef) override {
    out.setZero();
  }
  void gTfct(VectorRef out, double, VectorConstRef x, VectorConstRef) override { out = x.head<2>() - pgoal; }
  void dgTdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef vec) override {
    out.setZero();
    out.head<2>() = vec;
  }
  // v1 >= -0.05 is turned round to fit the <= 0 form: v1 = 0 gives -0.05 and is feasible, v1 =
  // -0.1 gives 0.05 and is not. The sign change reappears as -vec[0] in the derivative below.
  void hTfct(VectorRef out, double, VectorConstRef x, VectorConstRef) override { out[0] = -0.05 - x[3]; }
  void dhTdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef vec) override {
    out.setZero();
    out[3] = -vec[0];
  }
};

// nhor counts points, not intervals: the defaults give 7 intervals of 1.4 / 7 = 0.2. umax is
// applied symmetrically to both axes as [-umax, umax].
struct Horizon {
  int nhor = 8;
  double thor = 1.4;
  double umax = 1.0;
  VectorXd x0 = (VectorXd(4) << 0.0, 0.1, 0.2, 0.0).finished();
};

// The ASSERT macros need a void function, and a failing one leaves only this function, not the
// test that called it.
void configure(Grampc& s, const Horizon& c, int gradIter, int multIter) {
  const std::vector<double> x0(c.x0.data(), c.x0.data() + 4);
  ASSERT_EQ(s.setparam_real_vector("x0", x0), SetResult::Ok);
  ASSERT_EQ(s.setparam_real_vector("umax", std::vector<double>{c.umax, c.umax}), SetResult::Ok);
  ASSERT_EQ(s.setparam_real_vector("umin", std::vector<double>{-c.umax, -c.umax}), SetResult::Ok);
  ASSERT_EQ(s.setopt_int("Nhor", c.nhor), SetResult::Ok);
  ASSERT_EQ(s.setparam_real("Thor", c.thor), SetResult::Ok);
  ASSERT_EQ(s.setparam_real("dt", 0.01), SetResult::Ok);
  ASSERT_EQ(s.setopt_int("MaxGradIter", gradIter), SetResult::Ok);
  ASSERT_EQ(s.setopt_int("MaxMultIter", multIter), SetResult::Ok);
  ASSERT_EQ(s.setopt_string("ConvergenceCheck", "on"), SetResult::Ok);
  // The tolerance is very small so that the iterations go on until the result is accurate enough
  // for the tight comparisons in the tests.
  ASSERT_EQ(s.setopt_real("ConvergenceGradientRelTol", 1e-12), SetResult::Ok);
  // One tolerance per constraint is required. Without constraints the vector is empty and the
  // option is left alone.
  std::vector<double> tol(static_cast<std::size_t>(s.constraintCount()), 1e-9);
  if (!tol.empty()) {
    ASSERT_EQ(s.setopt_real_vector("ConstraintsAbsTol", tol), SetResult::Ok);
  }
}

#ifdef QZV_OCP_HAVE_NLOPT
// The discretised problem written out on its own: Euler steps, rectangle rule,
// constraints at the points 0 .. N-2 and at the end; gradients by central differences.
struct Discrete {
  // Not owned. Weights, targets and vmax are read through this pointer, so both solutions use the
  // same numbers, while the formulas are written separately.
  TestProblem* p;
  Horizon c;
  // The controls are held as one flat list of pairs, u[2k] and u[2k + 1] for interval k. Eight
  // points therefore need 14 numbers.
  int K() const { return c.nhor - 1; }
  double h() const { return c.thor / (c.nhor - 1); }
  // Returns K + 1 states: index 0 is the fixed start and index K the terminal state.
  std::vector<VectorXd> states(const std::vector<double>& u) const {
    std::vector<VectorXd> xs{c.x0};
    for (int k = 0; k < K(); ++k) {
      // This reference into xs holds only until push_back, which may move the storage. The new
      // state is evaluated into a temporary before the call, so the old one is read in time.
      const VectorXd& x = xs.back();
      const double a0 = u[2 * k], a1 = u[2 * k + 1];
      VectorXd f(4);
      f << x[2], x[3], a0 - 0.5 * std::sin(x[0]), a1 - 0.5 * std::sin(x[1]);
      xs.push_back(x + h() * f);
    }
    return xs;
  }
  // The rectangle rule takes the state at the left end of each interval, so the last state
  // contributes only through the terminal cost.
  double cost(const std::vector<double>& u) const {
    const auto xs = states(u);
    double J = 0.0;
    for (int k = 0; k < K(); ++k) {
      const VectorXd& x = xs[k];
      const double du = u[2 * k] * u[2 * k] + u[2 * k + 1] * u[2 * k + 1];
      J += h() * (p->wq * ((x[0] - p->pref[0]) * (x[0] - p->pref[0]) + (x[1] - p->pref[1]) * (x[1] - p->pref[1])) +
                  p->wv * (x[2] * x[2] + x[3] * x[3]) + p->wu * du);
    }
    const VectorXd& xN = xs.back();
    J += p->wT * ((xN[0] - p->pgoal[0]) * (xN[0] - p->pgoal[0]) + (xN[1] - p->pgoal[1]) * (xN[1] - p->pgoal[1]));
    return J;
  }
};

// Central differences: two evaluations of f per coordinate, so 28 for 14 controls. g must already
// have the size of u.
template <typename F>
void numGrad(const F& f, const std::vector<double>& u, std::vector<double>& g) {
  std::vector<double> v = u;
  for (std::size_t i = 0; i < u.size(); ++i) {
    v[i] = u[i] + 1e-6;
    const double fp = f(v);
    v[i] = u[i] - 1e-6;
    const double fm = f(v);
    // Puts the coordinate back, so that each difference moves one entry only.
    v[i] = u[i];
    g[i] = (fp - fm) / 2e-6;
  }
}

struct Oracle {
  double J;
  std::vector<double> u;
};

// Only the controls are unknowns; the states follow from simulating them, so the dynamics need no
// constraints of their own. NLopt receives the address of d, which stays valid because the
// optimisation ends inside this function.
Oracle solveWithNlopt(Discrete& d) {
  const int n = 2 * d.K();
  nlopt::opt opt(nlopt::LD_SLSQP, static_cast<unsigned>(n));
  opt.set_lower_bounds(std::vector<double>(n, -d.c.umax));
  opt.set_upper_bounds(std::vector<double>(n, d.c.umax));
  opt.set_min_objective(
      [](const std::vector<double>& u, std::vector<double>& g, void* data) {
        auto* dd = static_cast<Discrete*>(data);
        // NLopt passes an empty gradient when it wants the value alone, and the costly differences
        // are then skipped.
        if (!g.empty()) numGrad([&](const std::vector<double>& v) { return dd->cost(v); }, u, g);
        return dd->cost(u);
      },
      &d);
  // The path kinds must stay clear of 100. Ten points give k = 1 to 8 and so kinds 3 to 10.
  struct Con {
    Discrete* d;
    int kind;  // 0, 1: terminal p_i - pgoal_i = 0; 2 + k: v0[k] - vmax <= 0; 100: terminal -0.05 - v1 <= 0
  };
  std::vector<Con> cons;
  // Captures nothing, so it converts to the plain function pointer NLopt takes; the Con behind
  // data says which constraint is meant.
  auto conFn = [](const std::vector<double>& u, std::vector<double>& g, void* data) {
    auto* c = static_cast<Con*>(data);
    auto value = [c](const std::vector<double>& v) {
      const auto xs = c->d->states(v);
      if (c->kind < 2) return xs.back()[c->kind] - c->d->p->pgoal[c->kind];
      if (c->kind == 100) return -0.05 - xs.back()[3];
      return xs[static_cast<std::size_t>(c->kind - 2)][2] - c->d->p->vmax;
    };
    if (!g.empty()) numGrad(value, u, g);
    return value(u);
  };
  // NLopt keeps the addresses of the elements, so the vector must never reallocate while
  // constraints are added. Ten points with all three kinds would need 2 + 8 + 1 = 11 entries, well
  // within 64.
  cons.reserve(64);
  if (d.p->terminalEq) {
    for (int i = 0; i < 2; ++i) {
      cons.push_back({&d, i});
      opt.add_equality_constraint(conFn, &cons.back(), 1e-10);
    }
  }
  if (d.p->pathIneq) {
    for (int k = 1; k < d.K(); ++k) {  // the state at point 0 is fixed
      cons.push_back({&d, 2 + k});
      opt.add_inequality_constraint(conFn, &cons.back(), 1e-10);
    }
  }
  if (d.p->terminalIneq) {
    cons.push_back({&d, 100});
    opt.add_inequality_constraint(conFn, &cons.back(), 1e-10);
  }
  opt.set_xtol_rel(1e-12);
  opt.set_ftol_rel(1e-14);
  opt.set_maxeval(5000);
  // Zero lies inside the symmetric bounds, so the search starts from an admissible control.
  std::vector<double> u(static_cast<std::size_t>(n), 0.0);
  double J = 0.0;
  opt.optimize(u, J);
  return {J, u};
}
#endif

}  // namespace

#ifdef QZV_OCP_HAVE_NLOPT
TEST(OcpSolver, AgreesWithNloptOnTheDiscretisedProblem) {
  struct Case {
    const char* name;
    bool terminalEq, pathIneq, terminalIneq;
    int nhor;
    double umax;
  };
  // The bound of 0.2 in the second case is meant to bind, while the others leave more room at 1.0
  // and vary the constraints instead.
  const Case cases[] = {
      {"bounds only", false, false, false, 8, 1.0},
      {"active bounds", false, false, false, 6, 0.2},
      {"terminal equality", true, false, false, 8, 1.0},
      {"path inequality", false, true, false, 10, 1.0},
      {"terminal inequality", false, false, true, 7, 1.0},
  };
  for (const Case& c : cases) {
    TestProblem p;
    p.terminalEq = c.terminalEq;
    p.pathIneq = c.pathIneq;
    p.terminalIneq = c.terminalIneq;
    Horizon s;
    s.nhor = c.nhor;
    s.umax = c.umax;
    Grampc solver(&p);
    configure(solver, s, 3000, 40);
    ASSERT_EQ(solver.setopt_string("ShiftControl", "off"), SetResult::Ok);
    const std::uint32_t st = solver.run();
    EXPECT_TRUE(st & STATUS_CONSTRAINTS_CONVERGED) << c.name << " status " << st;

    Discrete d{&p, s};
    const Oracle o = solveWithNlopt(d);
    // Rows are axes and columns are steps in time. Eigen stores columns one after another, so the
    // raw data already has the pair order that Discrete::cost reads.
    const Eigen::MatrixXd& U = solver.getControlTrajectory();
    // The tolerance is relative for costs above 1 and absolute below. The controls get a looser
    // 1e-4, since near a smooth minimum the cost reacts only to second order to a change in them.
    EXPECT_NEAR(solver.getSolution()->J, o.J, 1e-6 * std::max(1.0, std::fabs(o.J))) << c.name;
    EXPECT_NEAR(U(0, 0), o.u[0], 1e-4) << c.name;
    EXPECT_NEAR(U(1, 0), o.u[1], 1e-4) << c.name;
    // Our own cost of our controls, computed independently, is the reported one.
    std::vector<double> ours(U.data(), U.data() + U.size());
    EXPECT_NEAR(d.cost(ours), solver.getSolution()->J, 1e-12) << c.name;
    EXPECT_LE(solver.getSolution()->cfct, 1e-6) << c.name;
  }
}
#endif

TEST(OcpSolver, SettingsAreCheckedAndUnknownNamesRefused) {
  TestProblem p;
  p.terminalEq = true;
  std::vector<std::string> reports;
  Grampc s(&p);
  // The callback holds reports by reference, so reports is declared before the solver and outlives
  // it.
  s.setPrintFunction([&](MessageLevel, const std::string& t) { reports.push_back(t); });
  EXPECT_EQ(s.setopt_int("Nhorizon", 10), SetResult::UnknownName);
  // The name exists but belongs to an integer option, so the setter for reals reports it as
  // unknown rather than converting the value.
  EXPECT_EQ(s.setopt_real("Nhor", 10.0), SetResult::UnknownName);
  EXPECT_EQ(s.setparam_real("Tho", 1.0), SetResult::UnknownName);
  EXPECT_EQ(s.setopt_string("Integrator", "heun"), SetResult::InvalidValue);
  EXPECT_EQ(s.setopt_string("OptimTime", "on"), SetResult::InvalidValue);
  EXPECT_EQ(s.setopt_string("ConvergenceCheck", "yes"), SetResult::InvalidValue);
  EXPECT_EQ(s.setopt_int("Nhor", 1), SetResult::InvalidValue);
  EXPECT_EQ(s.setparam_real("dt", -0.1), SetResult::InvalidValue);
  EXPECT_EQ(s.setparam_real("Thor", std::nan("")), SetResult::InvalidValue);
  // The problem has four states, so three values are refused for their number; the next call has
  // the right number but contains a NaN.
  EXPECT_EQ(s.setparam_real_vector("x0", std::vector<double>{1, 2, 3}), SetResult::InvalidValue);
  EXPECT_EQ(s.setparam_real_vector("x0", std::vector<double>{1, 2, 3, std::nan("")}), SetResult::InvalidValue);
  EXPECT_EQ(s.setopt_real_vector("ConstraintsAbsTol", std::vector<double>{1e-6}), SetResult::InvalidValue);
  EXPECT_EQ(s.setopt_real_vector("ConstraintsAbsTol", std::vector<double>{1e-6, 0.0}), SetResult::InvalidValue);
  // One message per refusal: three unknown names and ten invalid values.
  EXPECT_EQ(reports.size(), 13u);
  EXPECT_NE(reports[0].find("Nhorizon"), std::string::npos);
  EXPECT_EQ(s.setopt_real_vector("ConstraintsAbsTol", std::vector<double>{1e-6, 1e-6}), SetResult::Ok);
  // An infinite bound is accepted, unlike the NaN above.
  EXPECT_EQ(s.setparam_real_vector("umax", std::vector<double>{INFINITY, 1.0}), SetResult::Ok);
  EXPECT_EQ(s.setopt_string("Integrator", "euler"), SetResult::Ok);

  // No initial state yet: nothing is computed.
  reports.clear();
  // With Thor and dt set, x0 is the one thing to complain about, which is why exactly one report
  // is expected.
  EXPECT_EQ(s.setparam_real("Thor", 1.0), SetResult::Ok);
  EXPECT_EQ(s.setparam_real("dt", 0.01), SetResult::Ok);
  EXPECT_EQ(s.run(), STATUS_INVALID_SETUP);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("\"x0\""), std::string::npos);
  EXPECT_EQ(s.setparam_real_vector("x0", std::vector<double>{0, 0, 0, 0}), SetResult::Ok);
  // Each vector is accepted by itself, although the lower bound 2.0 ends up above the upper bound
  // 1.0 on the first axis. The conflict is found by run(), so the two may be set in either order.
  EXPECT_EQ(s.setparam_real_vector("umin", std::vector<double>{2.0, -1.0}), SetResult::Ok);
  EXPECT_EQ(s.setparam_real_vector("umax", std::vector<double>{1.0, 1.0}), SetResult::Ok);
  EXPECT_EQ(s.run(), STATUS_INVALID_SETUP);

  // Printouts go through the print function.
  reports.clear();
  s.printopt();
  s.printparam();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("ConstraintsAbsTol"), std::string::npos);
  EXPECT_NE(reports[1].find("umax"), std::string::npos);
}

namespace {
// x' = u, l = (u - 1)^2: the best control is 1 (or the bound).
struct Track : ProblemDescription {
  // There are no constraints and no terminal cost, so those callbacks are not overridden.
  void ocp_dim(int* Nx, int* Nu, int* Np, int* Ng, int* Nh, int* NgT, int* NhT) override {
    *Nx = 1;
    *Nu = 1;
    *Np = *Ng = *Nh = *NgT = *NhT = 0;
  }
  void ffct(VectorRef out, double, VectorConstRef, VectorConstRef u, VectorConstRef) override { out[0] = u[0]; }
  void dfdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef, VectorConstRef) override {
    out[0] = 0.0;
  }
  void dfdu_vec(VectorRef out, double, VectorConstRef, VectorConstRef vec, VectorConstRef, VectorConstRef) override {
    out[0] = vec[0];
  }
  void lfct(VectorRef out, double, VectorConstRef, VectorConstRef u, VectorConstRef) override {
    out[0] = (u[0] - 1.0) * (u[0] - 1.0);
  }
  void dldx(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef) override { out[0] = 0.0; }
  void dldu(VectorRef out, double, VectorConstRef, VectorConstRef u, VectorConstRef) override {
    out[0] = 2.0 * (u[0] - 1.0);
  }
};
}  // namespace

TEST(OcpSolver, NextStateAndControlAndBounds) {
  Track p;
  Grampc s(&p);
  ASSERT_EQ(s.setparam_real_vector("x0", std::vector<double>{2.0}), SetResult::Ok);
  ASSERT_EQ(s.setparam_real("Thor", 1.0), SetResult::Ok);
  ASSERT_EQ(s.setparam_real("dt", 0.05), SetResult::Ok);
  // Eleven points over 1.0 give intervals of 0.1, so the dt of 0.05 ends in the middle of the
  // first one.
  ASSERT_EQ(s.setopt_int("Nhor", 11), SetResult::Ok);
  ASSERT_EQ(s.setopt_int("MaxGradIter", 50), SetResult::Ok);
  const std::uint32_t st = s.run();
  EXPECT_TRUE(st & STATUS_GRADIENT_CONVERGED) << st;
  EXPECT_NEAR(s.getSolution()->unext[0], 1.0, 1e-9);
  // One Euler step with the best control: 2.0 + 0.05 * 1.0 = 2.05.
  EXPECT_NEAR(s.getSolution()->xnext[0], 2.05, 1e-9);
  EXPECT_NEAR(s.getSolution()->J, 0.0, 1e-12);

  ASSERT_EQ(s.setparam_real_vector("umax", std::vector<double>{0.5}), SetResult::Ok);
  ASSERT_EQ(s.setparam_real("dt", 0.2), SetResult::Ok);  // two intervals of 0.1
  (void)s.run();
  // The unconstrained optimum 1 lies above the bound, so the control must sit on it exactly.
  EXPECT_DOUBLE_EQ(s.getSolution()->unext[0], 0.5);
  // Both intervals covered by dt use the control 0.5: 2.0 + 0.2 * 0.5 = 2.1.
  EXPECT_NEAR(s.getSolution()->xnext[0], 2.1, 1e-12);
  // The integrand is (0.5 - 1)^2 = 0.25 over a horizon of 1.0.
  EXPECT_NEAR(s.getSolution()->J, 0.25, 1e-12);
  EXPECT_TRUE((s.getControlTrajectory().array() <= 0.5).all());

  // A run that is stopped early reports it.
  ASSERT_EQ(s.setparam_real_vector("u0", std::vector<double>{-3.0}), SetResult::Ok);
  // A single gradient step from the distant start of -3, with a tolerance of 1e-12, makes the
  // iteration limit the reason to stop.
  ASSERT_EQ(s.setopt_int("MaxGradIter", 1), SetResult::Ok);
  ASSERT_EQ(s.setopt_real("ConvergenceGradientRelTol", 1e-12), SetResult::Ok);
  EXPECT_TRUE(s.run() & STATUS_MAXITER_REACHED);
  EXPECT_EQ(s.getSolution()->gradIter, 1);
}

TEST(OcpSolver, RunsAllocateNothingOnceSized) {
  TestProblem p;
  p.pathIneq = true;
  p.terminalEq = true;
  Grampc s(&p);
  configure(s, Horizon{}, 20, 3);
  (void)s.run();
  // Created after the first run, so that the allocations which size the buffers are not counted.
  qzv::test::AllocCounter count;
  for (int k = 0; k < 20; ++k) {
    // A std::array lives on the stack; a std::vector here would allocate and spoil the count.
    const std::array<double, 4> x0{0.01 * k, 0.1, 0.2, 0.0};
    ASSERT_EQ(s.setparam_real_vector("x0", x0), SetResult::Ok);
    (void)s.run();
  }
  EXPECT_EQ(count.count(), 0u);
}
