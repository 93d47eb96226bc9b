#pragma once
// Dense linear programs solved with the dual simplex method of COIN-OR Clp:
//   minimise c'x  subject to  A_ineq x <= b_ineq,  A_eq x = b_eq,  x >= 0.
#include <cstddef>
#include <memory>

#include <Eigen/Core>

namespace qzv {

class ClpSolverWrapper {
public:
  // Largest number of rows (and of variables) of one program.
  static constexpr std::size_t k_bufferSize = 1048576;

  ClpSolverWrapper();
  virtual ~ClpSolverWrapper();
  ClpSolverWrapper(const ClpSolverWrapper&) = delete;
  ClpSolverWrapper& operator=(const ClpSolverWrapper&) = delete;

  // Clp's problem status after the solve (0 = optimal), or -1 when the call is
  // refused (missing solution, inconsistent shapes, more rows or variables
  // than the buffers hold). The solution receives the column values of the
  // last solve whatever its status.
  int solve(const Eigen::MatrixXd& objective, const Eigen::MatrixXd& aIneq, const Eigen::VectorXd& bIneq,
            const Eigen::MatrixXd& aEq, const Eigen::VectorXd& bEq, Eigen::VectorXd* solution);

private:
  Eigen::MatrixXd m_stacked;
  std::unique_ptr<double[]> m_rowUpper;
  std::unique_ptr<double[]> m_rowLower;
  std::unique_ptr<double[]> m_colLower;
};

}  // namespace qzv
