#pragma once
// Small interface around the ADMM quadratic-program solver:
//
//     minimise 1/2 x'Px + q'x   subject to   l <= Ax <= u
//
// n variables (column count of A), m constraints (row count of A). Only the
// upper triangle of P is handed to the solver. The workspace is kept between
// solves for warm starts; vectors, bounds, matrix values (unchanged sparsity
// pattern) and three settings can be updated in place.
#include <memory>
#include <string>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "QzvStatus.h"

namespace qpadmm {
class Solver;
}

namespace qzv {

using OsqpSparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using OsqpVectorView = Eigen::Ref<const Eigen::VectorXd>;

struct OsqpInstance {
  OsqpSparseMatrix objectiveMatrix;   // P, n x n, full symmetric or upper triangle
  Eigen::VectorXd objectiveVector;    // q, n
  OsqpSparseMatrix constraintMatrix;  // A, m x n
  Eigen::VectorXd lowerBounds;        // l, m (-infinity allowed)
  Eigen::VectorXd upperBounds;        // u, m (+infinity allowed)
};

struct OsqpSettings {
  OsqpSettings();
  double rho;
  double sigma;
  int scaling;
  bool adaptive_rho;
  int adaptive_rho_interval;
  double adaptive_rho_tolerance;
  double adaptive_rho_fraction;
  int max_iter;
  double eps_abs;
  double eps_rel;
  double eps_prim_inf;
  double eps_dual_inf;
  double alpha;
  double delta;
  bool polish;
  int polish_refine_iter;
  bool verbose;
  bool scaled_termination;
  int check_termination;
  bool warm_start;
  double time_limit;  // seconds, 0 = no limit
};

enum class OsqpExitCode : int {
  kOptimal = 0,
  kPrimalInfeasible = 1,
  kDualInfeasible = 2,
  kOptimalInaccurate = 3,
  kPrimalInfeasibleInaccurate = 4,
  kDualInfeasibleInaccurate = 5,
  kMaxIterations = 6,
  kInterrupted = 7,
  kTimeLimitReached = 8,
  kNonConvex = 9,
  kUnknown = 10,
};

std::string toString(OsqpExitCode exitCode);

// True when no stored entry lies below the diagonal.
bool isUpperTriangular(const OsqpSparseMatrix& matrix);

struct OsqpDeleter {
  void operator()(qpadmm::Solver* workspace) const;
};

class OsqpSolver {
public:
  OsqpSolver();
  ~OsqpSolver();
  OsqpSolver(const OsqpSolver&) = delete;
  OsqpSolver& operator=(const OsqpSolver&) = delete;

  QzvSt init(const OsqpInstance& instance, const OsqpSettings& settings);
  bool isInitialized() const { return m_workspace != nullptr; }

  OsqpExitCode solve();

  // Results of the last solve (0 / empty views before the first init).
  int iterations() const;
  double objectiveValue() const;
  Eigen::Map<const Eigen::VectorXd> primalSolution() const;
  Eigen::Map<const Eigen::VectorXd> dualSolution() const;
  Eigen::Map<const Eigen::VectorXd> primalInfeasibilityCertificate() const;

  QzvSt setObjectiveVector(const OsqpVectorView& objectiveVector);
  QzvSt setBounds(const OsqpVectorView& lowerBounds, const OsqpVectorView& upperBounds);
  QzvSt setPrimalWarmStart(const OsqpVectorView& primalWarmStart);
  QzvSt setDualWarmStart(const OsqpVectorView& dualWarmStart);
  QzvSt setWarmStart(const OsqpVectorView& primalWarmStart, const OsqpVectorView& dualWarmStart);

  QzvSt updateObjectiveMatrix(const OsqpSparseMatrix& objectiveMatrix);
  QzvSt updateConstraintMatrix(const OsqpSparseMatrix& constraintMatrix);
  QzvSt updateObjectiveAndConstraintMatrices(const OsqpSparseMatrix& objectiveMatrix,
                                             const OsqpSparseMatrix& constraintMatrix);

  QzvSt updateEpsAbs(double epsAbs);
  QzvSt updateTimeLimit(double timeLimit);
  QzvSt updateMaxIter(int maxIter);

private:
  QzvSt checkInitialized() const;
  QzvSt upperTriangle(const OsqpSparseMatrix& in, OsqpSparseMatrix& out, const OsqpSparseMatrix*& use) const;
  QzvSt UpdateUpperTriangularObjectiveMatrix(const OsqpSparseMatrix& objectiveMatrix);
  QzvSt UpdateUpperTriangularObjectiveMatrixAndConstraintMatrix(const OsqpSparseMatrix& objectiveMatrix,
                                                                const OsqpSparseMatrix& constraintMatrix);

  std::unique_ptr<qpadmm::Solver, OsqpDeleter> m_workspace;
  OsqpSparseMatrix m_triangle;  // scratch of the upper triangle of a full P
};

}  // namespace qzv
