/*
 * Checks the six- and seven-joint MPC solvers through the order of calls they need: init, then
 * setPath, then solve once per control step. The helpers build a wavy spline path and one shared
 * set of settings, and read the path progress s out of the solver's state. The tests cover the
 * configured problem and output sizes, how s survives between solves, and which calls are refused.
 * The last one closes the loop around a simulated arm and follows it to the end of the path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "GrampcSolver.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using Eigen::VectorXd;

namespace {

// A joint-space path through four points from `start` (s = 0) to `start + span` (s = 1).
CubicBSplinePath makePath(int n, double span, double offset = 0.0) {
  std::vector<VectorXd> pts;
  for (int k = 0; k < 4; ++k) {
    VectorXd p(n);
    for (int j = 0; j < n; ++j) p[j] = offset + 0.1 * j + span * k / 3.0 + 0.05 * std::sin(1.3 * k + j);
    pts.push_back(p);
  }
  CubicBSplinePath path;
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
  EXPECT_EQ(path.initialize(pts), QZV_OK);
  return path;
}

std::vector<double> toStd(const VectorXd& v) { return std::vector<double>(v.data(), v.data() + v.size()); }

GrampcData settings() {
  GrampcData d;
  d.timeStep = 0.02;
  d.timeHorizon = 1.0;
  // The fraction tells truncation from rounding: 20 points against 21.
  d.stepsHorizon = 20.9;
  d.maxGradientIter = 8;
  d.maxLagrangianIter = 1;
  d.wPos = 10.0;
  d.wVel = 0.01;
  d.wAcc = 0.01;
  d.wS = 0.5;
  d.wV = 0.01;
  d.deltaS = 0.1;
  return d;
}

// The state holds 2n joint entries and then s, so for seven joints s is entry 14 of 15. This is
// its value after the step just solved.
double sOfLastSolution(const GrampcSolver& w, int n) { return w.lastSolution()->xnext[2 * n]; }
// Column 0 of the trajectory is the state the last solve started from, so this is s before the
// step.
double sAtStart(const GrampcSolver& w, int n) { return w.m_grampc->getStateTrajectory()(2 * n, 0); }

}  // namespace

TEST(MpcWrappers, HorizonWeightsAndOutputSizes) {
  struct Case {
    int n;
    std::size_t outSize;
  };
  for (const Case c : {Case{7, 7}, Case{6, 7}}) {
    // Without this, lines logged by the first case could satisfy the checks of the second.
    qzv::test::clearLog();
    std::unique_ptr<GrampcSolver> w;
    grampc::ProblemDescriptionPathFollowing* model = nullptr;
    if (c.n == 7) {
      auto s = std::make_unique<GrampcSolver7dof>();
      ASSERT_EQ(s->init(settings()), QZV_OK);
      // Taken through the derived type before the move into the base pointer; moving the
      // unique_ptr leaves the solver in place, so the pointer stays valid.
      model = s->m_problem.get();
      w = std::move(s);
    } else {
      auto s = std::make_unique<GrampcSolver6dof>();
      ASSERT_EQ(s->init(settings()), QZV_OK);
      model = s->m_problem.get();
      w = std::move(s);
    }
    // The options as printed at init: "Nhor" truncated, one tolerance per declared constraint.
    EXPECT_TRUE(qzv::test::logContains("  Nhor                          : 20\n"));
    std::string tol = "[1e-06";
    // Starts at 1 because the first entry is already in the string: 14 entries for seven joints,
    // 12 for six.
    for (int i = 1; i < 2 * c.n; ++i) tol += ", 1e-06";
    EXPECT_TRUE(qzv::test::logContains("  ConstraintsAbsTol             : " + tol + "]\n")) << c.n;
    EXPECT_TRUE(qzv::test::logContains("  umin : [-2, -2, -2, -2, -2, -2" + std::string(c.n == 7 ? ", -2" : "") + ", 0]"));
    EXPECT_TRUE(qzv::test::logContains("  umax : [2, 2, 2, 2, 2, 2" + std::string(c.n == 7 ? ", 2" : "") + ", 2.64575]"));
    EXPECT_EQ(w->m_grampc->Nx(), 2 * c.n + 1);
    EXPECT_EQ(w->m_grampc->Nu(), c.n + 1);
    EXPECT_EQ(w->m_grampc->constraintCount(), 2 * c.n);
    const GrampcData d = settings();
    EXPECT_EQ(model->m_wPos, d.wPos);
    EXPECT_EQ(model->m_wS, 0.5);  // not the model's own default 0.05
    EXPECT_EQ(model->m_deltaS, d.deltaS);

    const CubicBSplinePath path = makePath(c.n, 0.6);
    ASSERT_EQ(w->setPath(path), QZV_OK);
    // Starts with the wrong size and a stray value, so the checks below show that solve replaces
    // the contents instead of appending.
    std::vector<double> out{42.0};
    const VectorXd q0 = path.eval_single(0.0, 0);
    ASSERT_EQ(w->solve(toStd(q0), std::vector<double>(c.n, 0.0), out), QZV_OK);
    ASSERT_EQ(out.size(), c.outSize);
    if (c.n == 6) {
      // The six-joint solver still returns seven values, the last one a zero.
      EXPECT_EQ(out[6], 0.0);
    }
    EXPECT_EQ(w->m_grampc->getStateTrajectory().cols(), 20);  // "Nhor" 20.9 -> 20
    EXPECT_EQ(w->lastSolverStatus(), w->lastSolution()->status);
    // The status is a set of bits; only these two fail the test, others may be set.
    EXPECT_FALSE(w->lastSolverStatus() & (grampc::STATUS_INVALID_SETUP | grampc::STATUS_NOT_FINITE));
    for (int j = 0; j < c.n; ++j) {
      EXPECT_LE(std::fabs(out[j]), 2.0);
      EXPECT_EQ(out[j], w->lastSolution()->unext[j]);
    }
  }
}

TEST(MpcWrappers, PathProgressCarriesOverAndRestartsAfterSetPath) {
  GrampcSolver7dof w;
  ASSERT_EQ(w.init(settings()), QZV_OK);
  const CubicBSplinePath path = makePath(7, 0.6);
  ASSERT_EQ(w.setPath(path), QZV_OK);
  const std::vector<double> q = toStd(path.eval_single(0.0, 0)), qd(7, 0.0);
  std::vector<double> out;
  ASSERT_EQ(w.solve(q, qd, out), QZV_OK);
  EXPECT_EQ(sAtStart(w, 7), 0.0);
  const double s1 = sOfLastSolution(w, 7);
  EXPECT_GT(s1, 0.0);
  ASSERT_EQ(w.solve(q, qd, out), QZV_OK);
  // Exact equality: the solve starts from the s stored by the previous one, although the measured
  // joints have not moved.
  EXPECT_EQ(sAtStart(w, 7), s1);
  ASSERT_EQ(w.solve(q, qd, out), QZV_OK);
  EXPECT_GT(sAtStart(w, 7), s1);
  // The new path starts 0.2 away from q in every joint; the solve must still succeed, with s back
  // at 0.
  ASSERT_EQ(w.setPath(makePath(7, 0.3, 0.2)), QZV_OK);
  ASSERT_EQ(w.solve(q, qd, out), QZV_OK);
  EXPECT_EQ(sAtStart(w, 7), 0.0);
}

TEST(MpcWrappers, CallsThatCannotRunAreRefused) {
  // Sentinel contents, compared after all the refused solves to show that none of them touched the
  // output.
  std::vector<double> out{1.0, 2.0};
  const std::vector<double> q(7, 0.0);
  GrampcSolver7dof fresh;
  qzv::test::clearLog();
  EXPECT_EQ(fresh.solve(q, q, out), QZV_FAULT);
  EXPECT_EQ(fresh.setPath(makePath(7, 0.5)), QZV_FAULT);
  EXPECT_TRUE(qzv::test::logContains("the MPC solver is not initialized"));

  GrampcSolver7dof w;
  ASSERT_EQ(w.init(settings()), QZV_OK);
  EXPECT_EQ(w.solve(q, q, out), QZV_FAULT);  // no path yet
  EXPECT_EQ(w.setPath(makePath(6, 0.5)), QZV_FAULT);
  EXPECT_EQ(w.setPath(CubicBSplinePath()), QZV_FAULT);
  // A valid path is set first, so that the refusals below come from the inputs and not from a
  // missing path.
  ASSERT_EQ(w.setPath(makePath(7, 0.5)), QZV_OK);
  EXPECT_EQ(w.solve(std::vector<double>(6, 0.0), q, out), QZV_FAULT);
  EXPECT_EQ(w.solve(q, std::vector<double>(8, 0.0), out), QZV_FAULT);
  std::vector<double> bad = q;
  bad[3] = std::nan("");
  EXPECT_EQ(w.solve(bad, q, out), QZV_FAULT);
  EXPECT_EQ(out, (std::vector<double>{1.0, 2.0}));
  // No solve has run on this solver, so its status is still the initial one.
  EXPECT_EQ(w.lastSolverStatus(), grampc::STATUS_NONE);

  // A horizon the solver cannot use is refused at init.
  GrampcData d = settings();
  // Cut to a whole number as 20.9 is above, this leaves a single horizon point.
  d.stepsHorizon = 1.5;
  GrampcSolver6dof six;
  EXPECT_EQ(six.init(d), QZV_FAULT);
}

TEST(MpcWrappers, LoopDrivesADoubleIntegratorArmToThePathEnd) {
  GrampcSolver7dof w;
  GrampcData d = settings();
  ASSERT_EQ(w.init(d), QZV_OK);
  const CubicBSplinePath path = makePath(7, 0.8);
  ASSERT_EQ(w.setPath(path), QZV_OK);
  VectorXd q = path.eval_single(0.0, 0), qd = VectorXd::Zero(7);
  const VectorXd qEnd = path.eval_single(1.0, 0);
  std::vector<double> acc;
  double s = 0.0, maxAcc = 0.0, maxDeviation = 0.0;
  int steps = 0;
  // At 0.02 s per step, the limit is 12 s of simulated motion.
  for (; steps < 600; ++steps) {
    ASSERT_EQ(w.solve(toStd(q), toStd(qd), acc), QZV_OK);
    ASSERT_EQ(acc.size(), 7u);
    const VectorXd a = Eigen::Map<const VectorXd>(acc.data(), 7);
    maxAcc = std::max(maxAcc, a.cwiseAbs().maxCoeff());
    // The arm: a double integrator stepped like the model.
    q += d.timeStep * qd;
    // The velocity is updated after the position, which must use the old one: from rest, the first
    // step changes only qd.
    qd += d.timeStep * a;
    // Read after the arm has moved, so that s and q belong to the same instant when the deviation
    // is taken.
    s = sOfLastSolution(w, 7);
    maxDeviation = std::max(maxDeviation, (q - path.eval_single(s, 0)).norm());
    // Leaving here skips the increment, so success on the last pass gives 599 and only an
    // exhausted loop gives 600.
    if (s > 0.99 && (q - qEnd).norm() < 0.01 && qd.norm() < 0.05) break;
  }
  EXPECT_LT(steps, 600) << "s " << s << " distance to the end " << (q - qEnd).norm();
  EXPECT_GT(s, 0.99);
  EXPECT_LT((q - qEnd).norm(), 0.01);
  // The small margin allows for rounding at the input bound of 2.
  EXPECT_LE(maxAcc, 2.0 + 1e-12);
  EXPECT_LT(maxDeviation, 0.1);
}
