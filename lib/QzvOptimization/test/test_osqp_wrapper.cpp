/*
 * Checks OsqpSolver against small QPs whose answers follow by hand, and checks its refusals by
 * status and log text. Helpers build compressed matrices, box problems and tight tolerances; the
 * tests then follow the solver's life: init, updates, solve, reading results. Several tests run a
 * refused call and then solve, to show that the earlier accepted data still holds. The last test
 * counts allocations over repeated update and solve cycles.
 */
#include "OsqpWrapper.h"
#include "StartupLogCapture.h"
#include "QzvAllocCounter.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

using namespace qzv;

namespace {

// sparseView drops zero entries, so the zeros of the dense argument decide the stored pattern. The
// matrix update tests rely on this. Compression matters because init refuses an uncompressed
// constraint matrix.
OsqpSparseMatrix sparse(const Eigen::MatrixXd& d) {
  OsqpSparseMatrix s = d.sparseView();
  s.makeCompressed();
  return s;
}

// Box QP: P = diag(p), A = I.
OsqpInstance boxInstance(const Eigen::VectorXd& p, const Eigen::VectorXd& q, const Eigen::VectorXd& l,
                         const Eigen::VectorXd& u) {
  // With diagonal P and identity A the coordinates separate: for positive p, x[i] is -q[i] / p[i]
  // clamped to [l[i], u[i]]. Tests can therefore state the expected solution directly.
  OsqpInstance inst;
  inst.objectiveMatrix = sparse(p.asDiagonal().toDenseMatrix());
  inst.objectiveVector = q;
  inst.constraintMatrix = sparse(Eigen::MatrixXd::Identity(p.size(), p.size()));
  inst.lowerBounds = l;
  inst.upperBounds = u;
  return inst;
}

// The default eps_abs of 1e-3 is too loose for comparisons within 1e-6. The tighter tolerances may
// need more iterations, hence a limit above the default 4000.
OsqpSettings tight() {
  OsqpSettings s;
  s.eps_abs = 1e-8;
  s.eps_rel = 1e-8;
  s.max_iter = 20000;
  return s;
}

}  // namespace

TEST(OsqpWrapper, DefaultSettingsAndExitTexts) {
  OsqpSettings s;
  EXPECT_EQ(s.rho, 0.1);
  EXPECT_EQ(s.sigma, 1e-6);
  EXPECT_EQ(s.scaling, 10);
  EXPECT_EQ(s.max_iter, 4000);
  EXPECT_EQ(s.eps_abs, 1e-3);
  EXPECT_EQ(s.eps_prim_inf, 1e-4);
  EXPECT_EQ(s.alpha, 1.6);
  EXPECT_FALSE(s.polish);
  EXPECT_TRUE(s.warm_start);
  EXPECT_EQ(s.check_termination, 25);
  EXPECT_EQ(s.time_limit, 0.0);
  EXPECT_EQ(toString(OsqpExitCode::kOptimal), "OsqpExitCode::kOptimal");
  EXPECT_EQ(toString(OsqpExitCode::kTimeLimitReached), "OsqpExitCode::kTimeLimitReached");
  EXPECT_EQ(toString(static_cast<OsqpExitCode>(11)), "Unknown exit code");
  Eigen::Matrix2d lower;
  // The entry at row 1, column 0 lies below the diagonal, so this matrix fails the test and its
  // transpose passes. A matrix without entries counts as upper triangular.
  lower << 1, 0, 1, 1;
  EXPECT_FALSE(isUpperTriangular(sparse(lower)));
  EXPECT_TRUE(isUpperTriangular(sparse(lower.transpose())));
  EXPECT_TRUE(isUpperTriangular(OsqpSparseMatrix(0, 0)));
}

TEST(OsqpWrapper, SolvesFullSymmetricObjectiveAndZeroConstraints) {
  // Unconstrained: x = -P^-1 q with the full symmetric P handed in.
  Eigen::Matrix2d P;
  P << 4, 1, 1, 2;
  Eigen::Vector2d q(1, 1);
  OsqpInstance inst;
  inst.objectiveMatrix = sparse(P);
  inst.objectiveVector = q;
  // Zero rows but two columns: the column count must still match the variables. The bounds stay
  // default-constructed and empty, which fits zero rows, and the dual solution comes out empty
  // too.
  inst.constraintMatrix = OsqpSparseMatrix(0, 2);
  inst.constraintMatrix.makeCompressed();
  OsqpSolver s;
  ASSERT_EQ(s.init(inst, tight()), QZV_OK);
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  // Here P^-1 q is (1/7, 3/7), so x is (-1/7, -3/7) and the objective is -2/7.
  Eigen::Vector2d expect = -P.inverse() * q;
  EXPECT_LT((s.primalSolution() - expect).cwiseAbs().maxCoeff(), 1e-6);
  EXPECT_NEAR(s.objectiveValue(), 0.5 * expect.dot(P * expect) + q.dot(expect), 1e-8);
  EXPECT_EQ(s.dualSolution().size(), 0);

  // Bounds of +-1e40 behave as infinite.
  OsqpInstance inst2 = boxInstance(Eigen::Vector2d(1, 1), Eigen::Vector2d(-3, 5), Eigen::Vector2d(-1e40, -1e40),
                                   Eigen::Vector2d(1e40, 1e40));
  // A second init on the same solver replaces the whole problem, including its number of
  // constraints. With the bounds out of reach, x is -q, that is (3, -5).
  ASSERT_EQ(s.init(inst2, tight()), QZV_OK);
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  EXPECT_NEAR(s.primalSolution()[0], 3, 1e-6);
  EXPECT_NEAR(s.primalSolution()[1], -5, 1e-6);
}

// Each table entry copies the valid instance and breaks one thing, so the expected message can
// only stem from that change. In the size messages the first number is the offending size: "1 2"
// is a q of one entry for two variables.
TEST(OsqpWrapper, InitRefusesWithMessages) {
  struct Case {
    const char* name;
    OsqpInstance inst;
    const char* message;
    bool uncompress = false;
  };
  const OsqpInstance good = boxInstance(Eigen::Vector2d(1, 1), Eigen::Vector2d(0, 0), Eigen::Vector2d(-1, -1),
                                        Eigen::Vector2d(1, 1));
  std::vector<Case> cases;
  {
    Case c{"not square", good, "Dimension mismatch: 3 2."};
    c.inst.objectiveMatrix = sparse(Eigen::MatrixXd::Identity(3, 2));
    cases.push_back(c);
  }
  {
    Case c{"wrong size", good, "Dimension mismatch: 3 2."};
    c.inst.objectiveMatrix = sparse(Eigen::MatrixXd::Identity(3, 3));
    cases.push_back(c);
  }
  {
    Case c{"short q", good, "Dimension mismatch: 1 2."};
    c.inst.objectiveVector = Eigen::VectorXd::Zero(1);
    cases.push_back(c);
  }
  {
    Case c{"long u", good, "Dimension mismatch: 3 2."};
    c.inst.upperBounds = Eigen::VectorXd::Ones(3);
    cases.push_back(c);
  }
  {
    Case c{"uncompressed", good, "constraintMatrix must be compressed (call makeCompressed())."};
    c.uncompress = true;  // copies of a sparse matrix come out compressed
    cases.push_back(c);
  }
  {
    Case c{"non-convex", good, "Unable to initialize OSQP: the problem appears non-convex."};
    // A curvature of -10 is far too negative for the default sigma of 1e-6 to make up for.
    c.inst.objectiveMatrix = sparse(-10 * Eigen::MatrixXd::Identity(2, 2));
    cases.push_back(c);
  }
  {
    Case c{"l > u", good, "Unable to initialize OSQP: data validation error."};
    // The lower bound 2 now exceeds the upper bound 1 in the first row; the sizes still match, so
    // the refusal comes from the values.
    c.inst.lowerBounds[0] = 2;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    OsqpSolver s;
    // The solver first accepts a valid problem, so the refusal is tested on a repeated init, not
    // on a fresh object.
    ASSERT_EQ(s.init(good, OsqpSettings{}), QZV_OK);
    // Uncompressing has to wait until here, on the stored case itself, because push_back copies
    // the case and the copy would be compressed again. This is why the loop takes a non-const
    // reference.
    if (c.uncompress) c.inst.constraintMatrix.uncompress();
    LogCapture log;
    EXPECT_EQ(s.init(c.inst, OsqpSettings{}), QZV_FAULT) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name << ": " << log.text();
  }
  OsqpSettings bad;
  bad.rho = -1;
  OsqpSolver s;
  LogCapture log;
  EXPECT_EQ(s.init(good, bad), QZV_FAULT);
  EXPECT_TRUE(log.contains("Unable to initialize OSQP: invalid settings."));
  // This solver had no earlier successful init, so a failed one must leave it uninitialized.
  EXPECT_FALSE(s.isInitialized());
}

// Without an init, the calls that change or solve the problem must report an error, while the
// result getters stay callable and give an empty vector or zero.
TEST(OsqpWrapper, UpdatesBeforeInitAreRefused) {
  OsqpSolver s;
  LogCapture log;
  const Eigen::VectorXd v = Eigen::VectorXd::Zero(2);
  const OsqpSparseMatrix I = sparse(Eigen::MatrixXd::Identity(2, 2));
  EXPECT_EQ(s.setObjectiveVector(v), QZV_FAULT);
  EXPECT_EQ(s.setBounds(v, v), QZV_FAULT);
  EXPECT_EQ(s.setWarmStart(v, v), QZV_FAULT);
  EXPECT_EQ(s.updateObjectiveMatrix(I), QZV_FAULT);
  EXPECT_EQ(s.updateConstraintMatrix(I), QZV_FAULT);
  EXPECT_EQ(s.updateObjectiveAndConstraintMatrices(I, I), QZV_FAULT);
  EXPECT_EQ(s.updateEpsAbs(1e-3), QZV_FAULT);
  EXPECT_EQ(s.updateTimeLimit(0.0), QZV_FAULT);
  EXPECT_EQ(s.updateMaxIter(10), QZV_FAULT);
  EXPECT_EQ(s.solve(), OsqpExitCode::kUnknown);
  EXPECT_TRUE(log.contains("OsqpSolver is not initialized."));
  EXPECT_EQ(s.primalSolution().size(), 0);
  EXPECT_EQ(s.iterations(), 0);
}

TEST(OsqpWrapper, VectorAndSettingUpdates) {
  const Eigen::VectorXd p = Eigen::Vector3d(1, 2, 4), q = Eigen::Vector3d(-3, 1, 8);
  OsqpSolver s;
  ASSERT_EQ(s.init(boxInstance(p, q, -Eigen::Vector3d::Ones(), Eigen::Vector3d::Ones()), tight()), QZV_OK);
  LogCapture log;
  struct BoundCase {
    Eigen::Vector3d l, u;
    QzvSt expect;
    const char* message;
  };
  // Order matters: the accepted bounds come first, so that the refused ones have something to
  // leave intact. In the second entry rows 1 and 2 are both inconsistent, and the message names
  // the first of them, with lower bound 2 against upper bound 1.
  const BoundCase bounds[] = {
      {Eigen::Vector3d(0.5, 0.5, 0.5), Eigen::Vector3d(0.5, 1, 1), QZV_OK, nullptr},  // equality row
      {Eigen::Vector3d(0, 2, 3), Eigen::Vector3d(1, 1, 1), QZV_FAULT, "Inconsistent bounds at index 1 , 2, must be <= 1."},
  };
  for (const BoundCase& c : bounds) {
    log.clear();
    EXPECT_EQ(s.setBounds(c.l, c.u), c.expect);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
  }
  // The refused bounds left the accepted ones in place.
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  // The unconstrained optimum -q / p is (3, -0.5, -2). Raising it to 0.5 gives (3, 0.5, 0.5), and
  // the upper bounds then cut it to (0.5, 0.5, 0.5).
  Eigen::Vector3d expect = (-q.array() / p.array()).max(0.5).min(Eigen::Array3d(0.5, 1, 1));
  EXPECT_LT((s.primalSolution() - expect).cwiseAbs().maxCoeff(), 1e-6);

  EXPECT_EQ(s.setObjectiveVector(Eigen::Vector2d(1, 1)), QZV_FAULT);
  EXPECT_TRUE(log.contains("Dimension mismatch: 2 3."));
  EXPECT_EQ(s.setDualWarmStart(Eigen::Vector2d(1, 1)), QZV_FAULT);

  struct SettingCase {
    QzvSt got;
    QzvSt expect;
    const char* message;
  };
  log.clear();
  // The updates run here, in list order, while the array is being filled; the loop below only
  // inspects their results. The log must therefore be cleared before this point and not inside the
  // loop. Zero is a valid time limit but not a valid tolerance or iteration count, and the last
  // entry leaves max_iter at 1 for the solve that follows.
  const SettingCase settings[] = {
      {s.updateMaxIter(0), QZV_FAULT, "Invalid max_iter value: 0"},
      {s.updateEpsAbs(0.0), QZV_FAULT, "Invalid eps_abs value: 0.0000000000000000"},
      {s.updateTimeLimit(-1.0), QZV_FAULT, "Invalid time_limit value: -1.0000000000000000"},
      {s.updateTimeLimit(0.0), QZV_OK, nullptr},
      {s.updateEpsAbs(1e-9), QZV_OK, nullptr},
      {s.updateMaxIter(1), QZV_OK, nullptr},
  };
  for (const SettingCase& c : settings) {
    EXPECT_EQ(c.got, c.expect);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << c.message;
    }
  }
  // Negating q moves the optimum from (0.5, 0.5, 0.5) to (0.5, 0.5, 1). One iteration does not get
  // there within 1e-9, so the solve must stop at the iteration limit.
  ASSERT_EQ(s.setObjectiveVector(-q), QZV_OK);
  EXPECT_EQ(s.solve(), OsqpExitCode::kMaxIterations);
  EXPECT_EQ(s.iterations(), 1);
}

TEST(OsqpWrapper, MatrixUpdatesKeepThePattern) {
  Eigen::Matrix2d P;
  P << 2, 1, 1, 2;
  OsqpInstance inst;
  inst.objectiveMatrix = sparse(P);
  inst.objectiveVector = Eigen::Vector2d(-1, -1);
  inst.constraintMatrix = sparse(Eigen::Matrix2d::Identity());
  inst.lowerBounds = Eigen::Vector2d(-10, -10);
  inst.upperBounds = Eigen::Vector2d(10, 10);
  OsqpSolver s;
  ASSERT_EQ(s.init(inst, tight()), QZV_OK);
  LogCapture log;
  // A full symmetric P is reduced to its upper triangle before the pattern test.
  Eigen::Matrix2d P2;
  // The full matrix has four entries and its upper triangle three; both forms must be accepted,
  // since init also received a full P. The optimum is (0.2, 0.2), well inside the bounds of 10.
  P2 << 4, 1, 1, 4;
  EXPECT_EQ(s.updateObjectiveMatrix(sparse(P2)), QZV_OK);
  EXPECT_EQ(s.updateObjectiveMatrix(sparse(Eigen::Matrix2d(P2.triangularView<Eigen::Upper>()))), QZV_OK);
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  Eigen::Vector2d expect = -P2.inverse() * Eigen::Vector2d(-1, -1);
  EXPECT_LT((s.primalSolution() - expect).cwiseAbs().maxCoeff(), 1e-6);

  struct Case {
    const char* name;
    QzvSt got;
    const char* message;
  };
  Eigen::Matrix2d more;
  more << 1, 0, 0, 1;
  OsqpSparseMatrix diagOnly = sparse(more);  // two entries where three were stored
  // These updates also run while the array is filled. "moved entry" has two non-zeros like the
  // stored identity, but one sits at row 0, column 1 instead of row 1, column 1, so it passes the
  // count and fails only the pattern comparison.
  const Case cases[] = {
      {"fewer entries", s.updateObjectiveMatrix(diagOnly), "The new new matrix should have the same number of non-zero elements."},
      {"one more entry", s.updateConstraintMatrix(sparse((Eigen::Matrix2d() << 1, 1, 0, 1).finished())),
       "The new new matrix should have the same number of non-zero elements."},
      {"moved entry", s.updateConstraintMatrix(sparse((Eigen::Matrix2d() << 1, 1, 0, 0).finished())),
       "Sparsity of the new matrix differs from the previously defined matrix."},
      {"wrong columns", s.updateConstraintMatrix(sparse(Eigen::MatrixXd::Identity(3, 3))),
       "The new constraint matrix should column size equal to the number of variables. Matrix dimensions: 3 x 3, numVariables=2"},
      {"not square", s.updateObjectiveMatrix(sparse(Eigen::MatrixXd::Identity(3, 3))),
       "The new objective matrix should be square with dimension equal to the number of variables. Matrix dimensions: 3 x 3, numVariables=2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, QZV_FAULT) << c.name;
    EXPECT_TRUE(log.contains(c.message)) << c.name;
  }
  // Both at once: A doubled restricts x to [-5, 5] in each coordinate.
  EXPECT_EQ(s.updateObjectiveAndConstraintMatrices(sparse(P), sparse(2 * Eigen::Matrix2d::Identity())), QZV_OK);
  // The strong pull on the first coordinate drives it to its limit. The bounds are still 10, so 2
  // * x[0] <= 10 gives 5, whereas the old identity constraint would give 10.
  ASSERT_EQ(s.setObjectiveVector(Eigen::Vector2d(-100, 0)), QZV_OK);
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  EXPECT_NEAR(s.primalSolution()[0], 5.0, 1e-5);
}

TEST(OsqpWrapper, InfeasibleProblemGivesCertificate) {
  OsqpInstance inst;
  inst.objectiveMatrix = sparse(Eigen::Matrix2d::Identity());
  inst.objectiveVector = Eigen::Vector2d::Zero();
  Eigen::MatrixXd A(2, 2);
  // Both rows compute x[0] + x[1]; the first demands at least 2 and the second at most 1, so no
  // point satisfies both. The 1e30 entries leave the other side of each row open.
  A << 1, 1, 1, 1;
  inst.constraintMatrix = sparse(A);
  inst.lowerBounds = Eigen::Vector2d(2, -1e30);
  inst.upperBounds = Eigen::Vector2d(1e30, 1);
  OsqpSolver s;
  ASSERT_EQ(s.init(inst, OsqpSettings{}), QZV_OK);
  EXPECT_EQ(s.solve(), OsqpExitCode::kPrimalInfeasible);
  ASSERT_EQ(s.primalInfeasibilityCertificate().size(), 2);
  // A certificate y satisfies A^T y = 0. Every entry of A is 1, so that reduces to the two
  // components summing to zero, up to the solver's tolerance.
  EXPECT_NEAR(s.primalInfeasibilityCertificate().sum(), 0.0, 1e-3);
}

TEST(OsqpWrapper, PerCycleUpdatesAndSolveAllocateNothing) {
  const int n = 7;
  OsqpSolver s;
  Eigen::VectorXd p = Eigen::VectorXd::LinSpaced(n, 1, 3), q = Eigen::VectorXd::LinSpaced(n, -2, 2);
  Eigen::VectorXd l = -Eigen::VectorXd::Ones(n), u = Eigen::VectorXd::Ones(n);
  ASSERT_EQ(s.init(boxInstance(p, q, l, u), OsqpSettings{}), QZV_OK);
  ASSERT_EQ(s.solve(), OsqpExitCode::kOptimal);
  // Results are gathered in a flag because assertions inside the counted loop could allocate
  // themselves. The &= does not short-circuit, so every call still runs after a failure.
  bool allOk = true;
  // Counting starts only after init and a first solve, which are free to allocate working storage.
  qzv::test::AllocCounter c;
  for (int k = 0; k < 20; ++k) {
    q[k % n] += 0.05;
    allOk &= s.setObjectiveVector(q) == QZV_OK;
    allOk &= s.setBounds(l, u) == QZV_OK;
    // Feeding the solution straight back also covers the getter: returning a newly allocated
    // vector would show up in the count.
    allOk &= s.setPrimalWarmStart(s.primalSolution()) == QZV_OK;
    allOk &= s.solve() == OsqpExitCode::kOptimal;
  }
  EXPECT_EQ(c.count(), 0u);
  EXPECT_TRUE(allOk);
}
