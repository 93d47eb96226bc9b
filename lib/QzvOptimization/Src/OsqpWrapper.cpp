/*
 * Puts a checked Eigen interface in front of the qpadmm solver. init validates a whole problem,
 * keeps the upper triangle of P and builds a workspace, which solve and the result accessors then
 * use. The setters and updates need that workspace and report QZV_FAULT without it; they check
 * sizes, order or sparsity before handing data on. Matrix updates pass values only, so the new
 * matrix must have the stored pattern exactly. Solver errors come back as a QzvSt or as kUnknown,
 * not as exceptions.
 */
#include "OsqpWrapper.h"

#include <algorithm>

#include "QpAdmm.h"

namespace qzv {

namespace {

// init clips bounds to this magnitude, so an infinite bound reaches setup as a finite number.
constexpr double k_infinity = 1e30;

// The message shows the size found first and the expected one second.
QzvSt checkDimensions(Eigen::Index found, Eigen::Index expected) {
  if (found != expected) return _QZV_ERROR(QZV_FAULT, "Dimension mismatch: {} {}.", found, expected);
  return QZV_OK;
}

// Same number of stored entries, same column starts, same row indices.
QzvSt verifySameSparsity(const OsqpSparseMatrix& next, const OsqpSparseMatrix& stored) {
  // The order of the checks matters: equal entry counts and column counts keep the two loops below
  // inside both matrices' index arrays. Both matrices must be compressed, because only then are
  // the row indices stored without gaps.
  if (next.nonZeros() != stored.nonZeros())
    return _QZV_ERROR(QZV_FAULT, "The new new matrix should have the same number of non-zero elements.");
  const Eigen::Index cols = stored.cols();
  if (next.cols() != cols) return _QZV_ERROR(QZV_FAULT, "Sparsity of the new matrix differs from the previously defined matrix.");
  // A compressed matrix has cols + 1 column starts, the last being the entry count, hence the <=.
  for (Eigen::Index j = 0; j <= cols; ++j)
    if (next.outerIndexPtr()[j] != stored.outerIndexPtr()[j])
      return _QZV_ERROR(QZV_FAULT, "Sparsity of the new matrix differs from the previously defined matrix.");
  // Catches what the counts cannot: moving the single entry of a column from row 0 to row 1
  // changes neither the total nor the column starts.
  for (Eigen::Index k = 0; k < stored.nonZeros(); ++k)
    if (next.innerIndexPtr()[k] != stored.innerIndexPtr()[k])
      return _QZV_ERROR(QZV_FAULT, "Sparsity of the new matrix differs from the previously defined matrix.");
  return QZV_OK;
}

// Copies field by field. A new setting has to be added here as well as to the OsqpSettings
// constructor and struct; if it is left out here, o silently keeps the solver's default.
qpadmm::Settings toSolverSettings(const OsqpSettings& s) {
  qpadmm::Settings o;
  o.rho = s.rho;
  o.sigma = s.sigma;
  o.scaling = s.scaling;
  o.adaptive_rho = s.adaptive_rho;
  o.adaptive_rho_interval = s.adaptive_rho_interval;
  o.adaptive_rho_tolerance = s.adaptive_rho_tolerance;
  o.adaptive_rho_fraction = s.adaptive_rho_fraction;
  o.max_iter = s.max_iter;
  o.eps_abs = s.eps_abs;
  o.eps_rel = s.eps_rel;
  o.eps_prim_inf = s.eps_prim_inf;
  o.eps_dual_inf = s.eps_dual_inf;
  o.alpha = s.alpha;
  o.delta = s.delta;
  o.polish = s.polish;
  o.polish_refine_iter = s.polish_refine_iter;
  o.verbose = s.verbose;
  o.scaled_termination = s.scaled_termination;
  o.check_termination = s.check_termination;
  o.warm_start = s.warm_start;
  o.time_limit = s.time_limit;
  return o;
}

// A static object, so that views handed out before the first init refer to a vector that is not
// destroyed when the accessor returns.
const Eigen::VectorXd& emptyVector() {
  static const Eigen::VectorXd v;
  return v;
}

}  // namespace

// The defaults are read from the solver's own settings instead of being repeated here, so the two
// cannot drift apart.
OsqpSettings::OsqpSettings() {
  const qpadmm::Settings d;
  rho = d.rho;
  sigma = d.sigma;
  scaling = d.scaling;
  adaptive_rho = d.adaptive_rho;
  adaptive_rho_interval = d.adaptive_rho_interval;
  adaptive_rho_tolerance = d.adaptive_rho_tolerance;
  adaptive_rho_fraction = d.adaptive_rho_fraction;
  max_iter = d.max_iter;
  eps_abs = d.eps_abs;
  eps_rel = d.eps_rel;
  eps_prim_inf = d.eps_prim_inf;
  eps_dual_inf = d.eps_dual_inf;
  alpha = d.alpha;
  delta = d.delta;
  polish = d.polish;
  polish_refine_iter = d.polish_refine_iter;
  verbose = d.verbose;
  scaled_termination = d.scaled_termination;
  check_termination = d.check_termination;
  warm_start = d.warm_start;
  time_limit = d.time_limit;
}

std::string toString(OsqpExitCode exitCode) {
  switch (exitCode) {
    case OsqpExitCode::kOptimal: return "OsqpExitCode::kOptimal";
    case OsqpExitCode::kPrimalInfeasible: return "OsqpExitCode::kPrimalInfeasible";
    case OsqpExitCode::kDualInfeasible: return "OsqpExitCode::kDualInfeasible";
    case OsqpExitCode::kOptimalInaccurate: return "OsqpExitCode::kOptimalInaccurate";
    case OsqpExitCode::kPrimalInfeasibleInaccurate: return "OsqpExitCode::kPrimalInfeasibleInaccurate";
    case OsqpExitCode::kDualInfeasibleInaccurate: return "OsqpExitCode::kDualInfeasibleInaccurate";
    case OsqpExitCode::kMaxIterations: return "OsqpExitCode::kMaxIterations";
    case OsqpExitCode::kInterrupted: return "OsqpExitCode::kInterrupted";
    case OsqpExitCode::kTimeLimitReached: return "OsqpExitCode::kTimeLimitReached";
    case OsqpExitCode::kNonConvex: return "OsqpExitCode::kNonConvex";
    case OsqpExitCode::kUnknown: return "OsqpExitCode::kUnknown";
  }
  // Reached only for a value outside the enumerators, for example one made by a cast from int.
  return "Unknown exit code";
}

// Looks at stored entries, not values, so an explicitly stored zero below the diagonal also gives
// false. A matrix without entries counts as upper triangular.
bool isUpperTriangular(const OsqpSparseMatrix& matrix) {
  for (Eigen::Index j = 0; j < matrix.outerSize(); ++j)
    for (OsqpSparseMatrix::InnerIterator it(matrix, j); it; ++it)
      if (it.row() > j) return false;
  return true;
}

// Defined here because the header only forward declares qpadmm::Solver, and delete needs the
// complete type to run its destructor.
void OsqpDeleter::operator()(qpadmm::Solver* workspace) const { delete workspace; }

OsqpSolver::OsqpSolver() = default;
OsqpSolver::~OsqpSolver() = default;

namespace {
// Gives the tail of the message init reports. Codes without a case of their own share the last
// text.
const char* setupErrorText(qpadmm::SetupError rc) {
  switch (rc) {
    case qpadmm::SetupError::DataValidation: return "data validation error.";
    case qpadmm::SetupError::SettingsValidation: return "invalid settings.";
    case qpadmm::SetupError::LinsysLoad: return "unable to load linear solver.";
    case qpadmm::SetupError::LinsysInit: return "unable to initialize linear solver.";
    case qpadmm::SetupError::NonConvex: return "the problem appears non-convex.";
    case qpadmm::SetupError::MemAlloc: return "memory allocation error.";
    case qpadmm::SetupError::WorkspaceNotInit: return "workspace not initialized.";
    default: return "unrecognized error code.";
  }
}
}  // namespace

// Bad input found by the checks before setup returns early and leaves an existing workspace
// usable. Once setup has run, the old workspace is dropped even if the new one failed, so
// isInitialized() then returns false.
QzvSt OsqpSolver::init(const OsqpInstance& instance, const OsqpSettings& settings) {
  if (!instance.objectiveMatrix.isCompressed())
    return _QZV_ERROR(QZV_FAULT, "objectiveMatrix must be compressed (call makeCompressed()).");
  if (!instance.constraintMatrix.isCompressed())
    return _QZV_ERROR(QZV_FAULT, "constraintMatrix must be compressed (call makeCompressed()).");
  // The constraint matrix sets both sizes, and the other members are measured against it. A
  // problem without constraints still needs a matrix of 0 rows and n columns.
  const Eigen::Index n = instance.constraintMatrix.cols();
  const Eigen::Index m = instance.constraintMatrix.rows();
  // The chain stops at the first mismatch, so one message is reported, by checkDimensions itself.
  if (checkDimensions(instance.objectiveMatrix.cols(), n) != QZV_OK ||
      checkDimensions(instance.objectiveMatrix.rows(), n) != QZV_OK ||
      checkDimensions(instance.objectiveVector.size(), n) != QZV_OK ||
      checkDimensions(instance.lowerBounds.size(), m) != QZV_OK ||
      checkDimensions(instance.upperBounds.size(), m) != QZV_OK)
    return QZV_FAULT;

  // Finite bounds inside the range pass unchanged; -infinity becomes -1e30, and the upper side is
  // treated likewise.
  const Eigen::VectorXd l = instance.lowerBounds.cwiseMax(-k_infinity);
  const Eigen::VectorXd u = instance.upperBounds.cwiseMin(k_infinity);
  // For a full symmetric P such as [4 1; 1 2] this keeps the entries 4, 1 and 2. A matrix that is
  // already upper triangular keeps all its entries, so both forms give the same problem.
  OsqpSparseMatrix p = instance.objectiveMatrix.triangularView<Eigen::Upper>();
  p.makeCompressed();

  // Built in a local pointer and moved into the member only on success. std::make_unique cannot be
  // used, since it does not produce a pointer with this deleter.
  auto workspace = std::unique_ptr<qpadmm::Solver, OsqpDeleter>(new qpadmm::Solver());
  const qpadmm::SetupError rc = workspace->setup(p, instance.objectiveVector, instance.constraintMatrix, l, u,
                                                 toSolverSettings(settings));
  // The previous workspace goes whatever the outcome.
  m_workspace.reset();
  if (rc == qpadmm::SetupError::None) {
    m_workspace = std::move(workspace);
    return QZV_OK;
  }
  return _QZV_ERROR(QZV_FAULT, "Unable to initialize OSQP: {:s}", setupErrorText(rc));
}

// kUnknown covers a missing workspace, an error returned by the solver and a status not listed
// below; only the first of these is reported here.
OsqpExitCode OsqpSolver::solve() {
  if (!m_workspace) {
    _QZV_ERROR(QZV_FAULT, "OsqpSolver is not initialized.");
    return OsqpExitCode::kUnknown;
  }
  // The status is read only after a call that returned no error.
  if (m_workspace->solve() != qpadmm::Error::None) return OsqpExitCode::kUnknown;
  switch (m_workspace->info().status) {
    case qpadmm::Status::Solved: return OsqpExitCode::kOptimal;
    case qpadmm::Status::SolvedInaccurate: return OsqpExitCode::kOptimalInaccurate;
    case qpadmm::Status::PrimalInfeasibleInaccurate: return OsqpExitCode::kPrimalInfeasibleInaccurate;
    case qpadmm::Status::DualInfeasibleInaccurate: return OsqpExitCode::kDualInfeasibleInaccurate;
    case qpadmm::Status::MaxIterReached: return OsqpExitCode::kMaxIterations;
    case qpadmm::Status::PrimalInfeasible: return OsqpExitCode::kPrimalInfeasible;
    case qpadmm::Status::DualInfeasible: return OsqpExitCode::kDualInfeasible;
    case qpadmm::Status::Interrupted: return OsqpExitCode::kInterrupted;
    case qpadmm::Status::TimeLimitReached: return OsqpExitCode::kTimeLimitReached;
    case qpadmm::Status::NonConvex: return OsqpExitCode::kNonConvex;
    default: return OsqpExitCode::kUnknown;
  }
}

int OsqpSolver::iterations() const { return m_workspace ? m_workspace->info().iter : 0; }
double OsqpSolver::objectiveValue() const { return m_workspace ? m_workspace->info().objVal : 0.0; }

// The map points at the vector and copies nothing. A caller must copy the values to keep them past
// another init or the end of this object.
Eigen::Map<const Eigen::VectorXd> OsqpSolver::primalSolution() const {
  // Both branches have to yield references to existing vectors. If one returned by value, v would
  // bind to a temporary and the map would dangle after the return.
  const Eigen::VectorXd& v = m_workspace ? m_workspace->x() : emptyVector();
  return {v.data(), v.size()};
}
// One entry per constraint, that is, m values, where the primal solution has n.
Eigen::Map<const Eigen::VectorXd> OsqpSolver::dualSolution() const {
  const Eigen::VectorXd& v = m_workspace ? m_workspace->y() : emptyVector();
  return {v.data(), v.size()};
}
Eigen::Map<const Eigen::VectorXd> OsqpSolver::primalInfeasibilityCertificate() const {
  const Eigen::VectorXd& v = m_workspace ? m_workspace->primalInfeasibilityCertificate() : emptyVector();
  return {v.data(), v.size()};
}

// The public setters and updates call this before they touch m_workspace, because even the size
// checks read n() or m() from it.
QzvSt OsqpSolver::checkInitialized() const {
  if (!m_workspace) return _QZV_ERROR(QZV_FAULT, "OsqpSolver is not initialized.");
  return QZV_OK;
}

namespace {
// Hands a vector of dim entries to the workspace through update; call names the
// update in the message when it fails.
template <typename Update>
QzvSt handVector(const OsqpVectorView& v, Eigen::Index dim, Update update, const char* call) {
  // The size is compared first, so a vector of the wrong length never reaches the workspace.
  // checkDimensions has already reported the mismatch, so no second message is added.
  if (checkDimensions(v.size(), dim) != QZV_OK) return QZV_FAULT;
  if (update(v) != qpadmm::Error::None) return _QZV_ERROR(QZV_FAULT, "{:s} unexpectedly failed.", call);
  return QZV_OK;
}
}  // namespace

QzvSt OsqpSolver::setObjectiveVector(const OsqpVectorView& objectiveVector) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  // The lambda may capture this because handVector calls it before returning and does not store
  // it.
  return handVector(objectiveVector, m_workspace->n(), [this](const OsqpVectorView& v) { return m_workspace->updateLinCost(v); },
                    "osqp_update_lin_cost");
}

// Takes both sides together, so that they can be compared with each other before either replaces
// the old one.
QzvSt OsqpSolver::setBounds(const OsqpVectorView& lowerBounds, const OsqpVectorView& upperBounds) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  if (checkDimensions(lowerBounds.size(), m_workspace->m()) != QZV_OK ||
      checkDimensions(upperBounds.size(), m_workspace->m()) != QZV_OK)
    return QZV_FAULT;
  // Runs over all the pairs before the workspace is touched, so a rejected pair leaves the
  // previous bounds in force. Equal values are allowed and express an equality: 1 and 1 pass, 2
  // and 1 fail.
  for (Eigen::Index i = 0; i < lowerBounds.size(); ++i)
    if (lowerBounds[i] > upperBounds[i])
      return _QZV_ERROR(QZV_FAULT, "Inconsistent bounds at index {} , {}, must be <= {}.", i, lowerBounds[i],
                        upperBounds[i]);
  if (m_workspace->updateBounds(lowerBounds, upperBounds) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "osqp_update_bounds unexpectedly failed.");
  return QZV_OK;
}

QzvSt OsqpSolver::setPrimalWarmStart(const OsqpVectorView& primalWarmStart) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  return handVector(primalWarmStart, m_workspace->n(), [this](const OsqpVectorView& v) { return m_workspace->warmStartX(v); },
                    "osqp_warm_start_x");
}

QzvSt OsqpSolver::setDualWarmStart(const OsqpVectorView& dualWarmStart) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  return handVector(dualWarmStart, m_workspace->m(), [this](const OsqpVectorView& v) { return m_workspace->warmStartY(v); },
                    "osqp_warm_start_y");
}

// The primal start is applied before the size of the dual one is checked, so an error from the
// second call leaves the new primal start in place.
QzvSt OsqpSolver::setWarmStart(const OsqpVectorView& primalWarmStart, const OsqpVectorView& dualWarmStart) {
  if (setPrimalWarmStart(primalWarmStart) != QZV_OK) return QZV_FAULT;
  return setDualWarmStart(dualWarmStart);
}

// Hands back the matrix to use: the argument itself when it is an upper
// triangle in compressed form, otherwise its compressed upper triangle.
QzvSt OsqpSolver::upperTriangle(const OsqpSparseMatrix& in, OsqpSparseMatrix& out,
                                const OsqpSparseMatrix*& use) const {
  // Saves a copy when the input can be used directly. Compression is required as well, because the
  // updates read the values as one gapless array through valuePtr().
  if (isUpperTriangular(in) && in.isCompressed()) {
    use = &in;
  } else {
    // Written to scratch owned by the caller, so out must live as long as use is read.
    out = in.triangularView<Eigen::Upper>();
    out.makeCompressed();
    use = &out;
  }
  // Dereferences the workspace without a test; callers have to run checkInitialized first.
  const Eigen::Index n = m_workspace->n();
  // Taking the triangle keeps the matrix shape, so this check on the result also judges the matrix
  // that was passed in.
  if (use->rows() != use->cols() || use->rows() != n)
    return _QZV_ERROR(QZV_FAULT,
                      "The new objective matrix should be square with dimension equal to the number of variables. "
                      "Matrix dimensions: {} x {}, numVariables={}",
                      use->rows(), use->cols(), n);
  return QZV_OK;
}

// Expects a compressed upper triangle, as upperTriangle delivers it.
QzvSt OsqpSolver::UpdateUpperTriangularObjectiveMatrix(const OsqpSparseMatrix& p) {
  if (verifySameSparsity(p, m_workspace->pUpper()) != QZV_OK) return QZV_FAULT;
  // Only the values and their number are passed, in storage order. Without the pattern check
  // above, a value could end up at a different row and column.
  if (m_workspace->updateP(p.valuePtr(), static_cast<int>(p.nonZeros())) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "Unable to update OSQP P matrix: unrecognized error code.");
  return QZV_OK;
}

QzvSt OsqpSolver::UpdateUpperTriangularObjectiveMatrixAndConstraintMatrix(const OsqpSparseMatrix& p,
                                                                          const OsqpSparseMatrix& a) {
  // Both patterns are verified before the joint update, so a mismatch in A leaves the stored P
  // unchanged too.
  if (verifySameSparsity(p, m_workspace->pUpper()) != QZV_OK) return QZV_FAULT;
  if (verifySameSparsity(a, m_workspace->a()) != QZV_OK) return QZV_FAULT;
  if (m_workspace->updatePA(p.valuePtr(), static_cast<int>(p.nonZeros()), a.valuePtr(),
                            static_cast<int>(a.nonZeros())) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "Unable to update OSQP P and A matrix: unrecognized error code.");
  return QZV_OK;
}

// Accepts a full symmetric matrix or its upper triangle. With a stored pattern from [4 1; 1 2], a
// new full [6 3; 3 5] is reduced to the values 6, 3, 5 in column order, which match the three
// stored places.
QzvSt OsqpSolver::updateObjectiveMatrix(const OsqpSparseMatrix& objectiveMatrix) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  const OsqpSparseMatrix* p = nullptr;
  if (upperTriangle(objectiveMatrix, m_triangle, p) != QZV_OK) return QZV_FAULT;
  return UpdateUpperTriangularObjectiveMatrix(*p);
}

namespace {
// The new constraint matrix as the solver takes it: its columns checked against the
// number of variables n, and compressed into scratch unless it is compressed already.
QzvSt constraintInput(const OsqpSparseMatrix& in, Eigen::Index n, OsqpSparseMatrix& scratch,
                      const OsqpSparseMatrix*& use) {
  // Compared here because the pattern check would report a wrong column count only as differing
  // sparsity, without the sizes.
  if (in.cols() != n)
    return _QZV_ERROR(QZV_FAULT,
                      "The new constraint matrix should column size equal to the number of variables. "
                      "Matrix dimensions: {} x {}, numVariables={}",
                      in.rows(), in.cols(), n);
  use = &in;
  // The caller's matrix is const, so compressing has to happen on a copy; a compressed input is
  // used as it is.
  if (!in.isCompressed()) {
    scratch = in;
    scratch.makeCompressed();
    use = &scratch;
  }
  return QZV_OK;
}
}  // namespace

QzvSt OsqpSolver::updateConstraintMatrix(const OsqpSparseMatrix& constraintMatrix) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  // Declared in this scope because a may point to it until updateA has returned.
  OsqpSparseMatrix compressed;
  const OsqpSparseMatrix* a = nullptr;
  if (constraintInput(constraintMatrix, m_workspace->n(), compressed, a) != QZV_OK) return QZV_FAULT;
  if (verifySameSparsity(*a, m_workspace->a()) != QZV_OK) return QZV_FAULT;
  if (m_workspace->updateA(a->valuePtr(), static_cast<int>(a->nonZeros())) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "Unable to update OSQP A matrix: unrecognized error code.");
  return QZV_OK;
}

// Unlike two separate updates, this hands both value arrays over in one call, after both matrices
// have been checked.
QzvSt OsqpSolver::updateObjectiveAndConstraintMatrices(const OsqpSparseMatrix& objectiveMatrix,
                                                       const OsqpSparseMatrix& constraintMatrix) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  const OsqpSparseMatrix* p = nullptr;
  if (upperTriangle(objectiveMatrix, m_triangle, p) != QZV_OK) return QZV_FAULT;
  // A second buffer besides m_triangle is needed, since the reduced P and the compressed A are
  // both in use during the final call.
  OsqpSparseMatrix compressed;
  const OsqpSparseMatrix* a = nullptr;
  if (constraintInput(constraintMatrix, m_workspace->n(), compressed, a) != QZV_OK) return QZV_FAULT;
  return UpdateUpperTriangularObjectiveMatrixAndConstraintMatrix(*p, *a);
}

QzvSt OsqpSolver::updateEpsAbs(double epsAbs) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(epsAbs > 0)) return _QZV_ERROR(QZV_FAULT, "Invalid eps_abs value: {:.16f}", epsAbs);
  if (m_workspace->updateEpsAbs(epsAbs) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "osqp_update_eps_abs unexpectedly failed.");
  return QZV_OK;
}

QzvSt OsqpSolver::updateTimeLimit(double timeLimit) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  // Zero is let through because it means no limit; NaN fails the comparison and is refused.
  if (!(timeLimit >= 0)) return _QZV_ERROR(QZV_FAULT, "Invalid time_limit value: {:.16f}", timeLimit);
  if (m_workspace->updateTimeLimit(timeLimit) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "osqp_update_time_limit unexpectedly failed.");
  return QZV_OK;
}

QzvSt OsqpSolver::updateMaxIter(int maxIter) {
  if (checkInitialized() != QZV_OK) return QZV_FAULT;
  // The smallest accepted limit is one iteration; unlike the time limit, zero does not mean
  // unlimited here.
  if (maxIter <= 0) return _QZV_ERROR(QZV_FAULT, "Invalid max_iter value: {}", maxIter);
  if (m_workspace->updateMaxIter(maxIter) != qpadmm::Error::None)
    return _QZV_ERROR(QZV_FAULT, "osqp_update_max_iter unexpectedly failed.");
  return QZV_OK;
}

}  // namespace qzv
