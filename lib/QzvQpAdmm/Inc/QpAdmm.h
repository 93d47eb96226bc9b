#pragma once
// Operator-splitting (ADMM) solver for convex quadratic programs
//
//     minimise  1/2 x'Px + q'x   subject to   l <= Ax <= u
//
// with P symmetric positive semidefinite (upper triangle given in compressed
// columns) and A sparse (compressed columns). The problem is equilibrated
// (Ruiz scaling), the reduced linear system of each iteration is factorised
// once at setup and again only when the step size rho changes. Infeasibility
// is detected from the differences of successive iterates. After setup, solves
// and updates of vectors, bounds, matrix values (same pattern) and settings
// allocate nothing (except the optional polishing step). The reduced system
// is factorised as a dense n x n matrix: meant for the small problems of the
// control tasks (a handful of variables), not for large sparse ones.
#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/SparseCore>

#include <chrono>
#include <vector>

namespace qpadmm {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using VecRef = Eigen::Ref<const Eigen::VectorXd>;

// Bounds at or beyond this magnitude count as infinite.
inline constexpr double kInfinity = 1e30;

// Outcome of a solve.
enum class Status : int {
  Solved = 1,
  SolvedInaccurate = 2,
  PrimalInfeasibleInaccurate = 3,
  DualInfeasibleInaccurate = 4,
  MaxIterReached = -2,
  PrimalInfeasible = -3,
  DualInfeasible = -4,
  Interrupted = -5,
  TimeLimitReached = -6,
  NonConvex = -7,
  Unsolved = -10,
};

// Result of setup.
enum class SetupError : int {
  None = 0,
  DataValidation = 1,
  SettingsValidation = 2,
  LinsysLoad = 3,
  LinsysInit = 4,
  NonConvex = 5,
  MemAlloc = 6,
  WorkspaceNotInit = 7,
};

// Result of solve and of the update operations.
enum class Error : int {
  None = 0,
  NotSetUp = 1,
  InvalidData = 2,
  InvalidSetting = 3,
  Factorisation = 4,
};

struct Settings {
  double rho = 0.1;
  double sigma = 1e-06;
  int scaling = 10;                 // equilibration passes, 0 = none
  bool adaptive_rho = true;
  int adaptive_rho_interval = 0;    // 0 = every kAutoRhoInterval iterations
  double adaptive_rho_tolerance = 5.0;
  double adaptive_rho_fraction = 0.4;  // kept for compatibility; the interval rule is iteration based
  int max_iter = 4000;
  double eps_abs = 1e-3;
  double eps_rel = 1e-3;
  double eps_prim_inf = 1e-4;
  double eps_dual_inf = 1e-4;
  double alpha = 1.6;               // over-relaxation, in (0, 2)
  double delta = 1e-06;             // regularisation of the polishing system
  bool polish = false;
  int polish_refine_iter = 3;
  bool verbose = true;              // no console output is produced either way
  bool scaled_termination = false;
  int check_termination = 25;       // 0 = only after the last iteration
  bool warm_start = true;
  double time_limit = 0.0;          // seconds, 0 = no limit
};

struct Info {
  int iter = 0;
  Status status = Status::Unsolved;
  int polishStatus = 0;  // 1 polished, -1 polishing rejected, 0 not tried
  double objVal = 0.0;
  double primRes = 0.0;
  double dualRes = 0.0;
  double rho = 0.0;
  int rhoUpdates = 0;
  double solveTime = 0.0;  // seconds
};

// Solves L L' x = v in place where the Cholesky factor L is diagonal (entries d): the two
// triangular solves reduce to two divisions per entry, giving what they give.
inline void solveWithDiagonalFactor(const Eigen::VectorXd& d, Eigen::VectorXd& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = v[i] / d[i] / d[i];
}

// Iterations between step-size adaptations when the interval setting is 0.
inline constexpr int kAutoRhoInterval = 25;

class Solver {
public:
  Solver() = default;
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;

  // Sets the problem up. pUpper must be square (n x n) and hold no entry below
  // the diagonal; a must be m x n; all matrices compressed. Replaces any
  // previous problem; on failure the solver is left not set up.
  SetupError setup(const SparseMatrix& pUpper, const VecRef& q, const SparseMatrix& a, const VecRef& l,
                   const VecRef& u, const Settings& settings);
  bool isSetUp() const { return m_setUp; }
  void cleanup();

  Error solve();

  // Vector updates (sizes must match; bounds need l <= u).
  Error updateLinCost(const VecRef& q);
  Error updateBounds(const VecRef& l, const VecRef& u);
  Error warmStartX(const VecRef& x);
  Error warmStartY(const VecRef& y);
  // New values in the stored order of the set-up pattern (nnz values each).
  Error updateP(const double* pUpperValues, int count);
  Error updateA(const double* aValues, int count);
  Error updatePA(const double* pUpperValues, int pCount, const double* aValues, int aCount);
  // Setting updates.
  Error updateEpsAbs(double epsAbs);
  Error updateTimeLimit(double seconds);
  Error updateMaxIter(int maxIter);

  int n() const { return m_n; }
  int m() const { return m_m; }
  const Settings& settings() const { return m_settings; }
  const Info& info() const { return m_info; }
  const Eigen::VectorXd& x() const { return m_xSol; }
  const Eigen::VectorXd& y() const { return m_ySol; }
  // Certificates of the last infeasible outcome (unscaled, normalised).
  const Eigen::VectorXd& primalInfeasibilityCertificate() const { return m_primCert; }
  const Eigen::VectorXd& dualInfeasibilityCertificate() const { return m_dualCert; }
  // The problem as set up (unscaled, upper triangle of P).
  const SparseMatrix& pUpper() const { return m_pUnscaled; }
  const SparseMatrix& a() const { return m_aUnscaled; }

private:
  void scaleProblem();
  void scaleBounds();
  void setRhoVector();
  bool factorise();
  void applyPFull(const Eigen::VectorXd& v, Eigen::VectorXd& out) const;  // scaled P (full) times v
  void computeResiduals(double& primRes, double& dualRes, double& epsPrim, double& epsDual, bool approximate);
  bool primalInfeasible(double eps);
  bool dualInfeasible(double eps);
  void maybeUpdateRho();
  void storeSolution();
  void polishSolution();
  double objective(const Eigen::VectorXd& xUnscaled) const;

  bool m_setUp = false;
  int m_n = 0;
  int m_m = 0;
  Settings m_settings;
  Info m_info;

  // Unscaled problem data.
  SparseMatrix m_pUnscaled, m_aUnscaled;
  Eigen::VectorXd m_qUnscaled, m_lUnscaled, m_uUnscaled;
  // Scaled problem data and scaling.
  SparseMatrix m_p, m_a;
  Eigen::VectorXd m_q, m_l, m_u;
  Eigen::VectorXd m_d, m_e, m_dInv, m_eInv;
  double m_c = 1.0, m_cInv = 1.0;
  // Row-wise view of A: for each row, positions of its entries in the value array.
  std::vector<int> m_rowPtr, m_rowCol, m_rowPos;

  // Step sizes and the factorised reduced system.
  Eigen::VectorXd m_rho, m_rhoInv;
  double m_rhoScalar = 0.1;
  Eigen::MatrixXd m_kkt;
  Eigen::LLT<Eigen::MatrixXd> m_llt;
  // Set when the reduced system is diagonal (a diagonal cost on simple bounds): its factor's
  // diagonal then solves the system without the general triangular solves.
  bool m_diagonalFactor = false;
  Eigen::VectorXd m_factorDiag;

  // Iterates (scaled) and work vectors.
  Eigen::VectorXd m_x, m_z, m_y, m_xPrev, m_zPrev, m_yPrev;
  Eigen::VectorXd m_xt, m_zt, m_rhs, m_tmpN, m_tmpN2, m_tmpM, m_tmpM2;
  Eigen::VectorXd m_xSol, m_ySol, m_primCert, m_dualCert;
  // Scratch of the equilibration.
  Eigen::VectorXd m_scaleN, m_scaleM;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace qpadmm
