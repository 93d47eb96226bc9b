/*
 * Turns a linear program given as dense matrices into a Clp model, solves it with the dual simplex
 * method and copies the primal values out. The inequality rows are stacked above the equality
 * rows, and the row bounds follow the same order. Those bounds live in fixed-size buffers
 * allocated by the constructor, so the shape is checked before they are written.
 */
#include "ClpSolverWrapper.h"

#include <limits>

#include <ClpSimplex.hpp>
#include <CoinMessageHandler.hpp>
#include <CoinPackedMatrix.hpp>
#include <Eigen/SparseCore>

#include "QzvMathDefs.h"
#include "QzvStatus.h"

namespace qzv {

ClpSolverWrapper::ClpSolverWrapper()
    : m_rowUpper(new double[k_bufferSize]), m_rowLower(new double[k_bufferSize]),
      m_colLower(new double[k_bufferSize]) {}

ClpSolverWrapper::~ClpSolverWrapper() = default;

int ClpSolverWrapper::solve(const Eigen::MatrixXd& objective, const Eigen::MatrixXd& aIneq,
                            const Eigen::VectorXd& bIneq, const Eigen::MatrixXd& aEq, const Eigen::VectorXd& bEq,
                            Eigen::VectorXd* solution) {
  const Eigen::Index nIneq = aIneq.rows(), nEq = aEq.rows();
  const Eigen::Index cols = aIneq.cols() > 0 ? aIneq.cols() : aEq.cols();
  if ((nIneq > 0 && aIneq.cols() != cols) || (nEq > 0 && aEq.cols() != cols) || objective.size() != cols ||
      bIneq.size() != nIneq || bEq.size() != nEq) {
    _QZV_ERROR(QZV_FAULT, "linear program of inconsistent shape: {} objective values, {}x{} and {}x{} matrices, "
               "{} and {} bounds", objective.size(), nIneq, aIneq.cols(), nEq, aEq.cols(), bIneq.size(),
               bEq.size());
    return -1;
  }
  const Eigen::Index rows = nIneq + nEq;
  // The bound buffers hold k_bufferSize entries, so a larger program would write past their end.
  if (static_cast<std::size_t>(rows) > k_bufferSize || static_cast<std::size_t>(cols) > k_bufferSize) {
    _QZV_ERROR(QZV_FAULT, "linear program of {} rows and {} columns exceeds the {} the solver buffers hold", rows,
               cols, k_bufferSize);
    return -1;
  }

  if (m_stacked.rows() != rows || m_stacked.cols() != cols) m_stacked.resize(rows, cols);
  if (nIneq > 0) m_stacked.topRows(nIneq) = aIneq;
  if (nEq > 0) m_stacked.bottomRows(nEq) = aEq;

  const Eigen::SparseMatrix<double> sparse = m_stacked.sparseView(0.0, 1e-12);
  Eigen::VectorXi ri, ci;
  Eigen::VectorXd vals;
  _FindNonZeroElements(sparse, &ri, &ci, &vals);
  const CoinPackedMatrix matrix(true, ri.data(), ci.data(), vals.data(), static_cast<CoinBigIndex>(vals.size()));

  // Row i means aIneq.row(i) * x <= bIneq[i]; the lowest double stands for no lower bound.
  for (Eigen::Index i = 0; i < nIneq; ++i) {
    m_rowUpper[i] = bIneq[i];
    m_rowLower[i] = std::numeric_limits<double>::lowest();
  }
  // Equal upper and lower bounds make a row an equality; with 3 inequalities, equality 0 sits in
  // row 3.
  for (Eigen::Index i = 0; i < nEq; ++i) {
    m_rowUpper[nIneq + i] = bEq[i];
    m_rowLower[nIneq + i] = bEq[i];
  }
  // Variables are held at 0 or above; the null column upper bound passed to loadProblem leaves
  // them open upwards.
  for (Eigen::Index i = 0; i < cols; ++i) m_colLower[i] = 0.0;
  const Eigen::VectorXd obj = Eigen::Map<const Eigen::VectorXd>(objective.data(), cols);

  ClpSimplex model;
  model.messageHandler()->setLogLevel(0);
  // The triplet matrix may omit trailing empty rows or columns; load with the full shape.
  CoinPackedMatrix full(matrix);
  full.setDimensions(static_cast<int>(rows), static_cast<int>(cols));
  model.loadProblem(full, m_colLower.get(), nullptr, obj.data(), m_rowLower.get(), m_rowUpper.get(), nullptr);
  model.setPrimalTolerance(1e-6);
  model.setDualTolerance(1e-6);
  model.setMaximumSeconds(1.0);
  model.initialDualSolve();
  model.dual(0, 0);

  if (!solution) {
    _QZV_ERROR(QZV_FAULT, "solution pointer did not initialize");
    return -1;
  }
  solution->resize(cols);
  const double* x = model.primalColumnSolution();
  for (Eigen::Index i = 0; i < cols; ++i) (*solution)[i] = x[i];
  // The solution is filled whatever the outcome, so the caller must test this status: Clp gives 0
  // for an optimum, 1 for primal infeasible and 3 for a stop such as the time limit.
  return model.problemStatus();
}

}  // namespace qzv
