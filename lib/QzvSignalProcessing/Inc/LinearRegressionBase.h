#pragma once
// Straight-line least-squares fit y = slope * x + intercept, and the common
// data handling and evaluation of the regression classes.
#include <vector>

#include <Eigen/Core>

#include "QzvStatus.h"

namespace qzv {

class LinearRegressionBase {
public:
  LinearRegressionBase() = default;
  LinearRegressionBase(const LinearRegressionBase&) = default;
  LinearRegressionBase& operator=(const LinearRegressionBase&) = default;

  virtual QzvSt setData(const std::vector<double>& x, const std::vector<double>& y);
  virtual QzvSt setData(const Eigen::VectorXd& x, const Eigen::VectorXd& y);
  virtual QzvSt checkDataSize(const std::vector<double>& x, const std::vector<double>& y);
  virtual QzvSt checkDataSize(const Eigen::VectorXd& x, const Eigen::VectorXd& y);
  virtual QzvSt solveRegression();
  virtual QzvSt evaluateRegression(const Eigen::MatrixXd& A, const Eigen::VectorXd& coeff, const Eigen::VectorXd& y);

  // Solves first when the current data have no solution yet.
  QzvSt getCoeff(std::vector<double>* coeff);
  QzvSt getCoeff(Eigen::VectorXd* coeff);
  QzvSt getFittedVector(std::vector<double>* fittedData) const;
  QzvSt getFittedVector(Eigen::VectorXd* fittedData) const;
  QzvSt getErrorVector(std::vector<double>* errorData) const;
  QzvSt getErrorVector(Eigen::VectorXd* errorData) const;
  QzvSt getNormalizedLsError(double* normLsError) const;

  bool isSolved() const { return m_solved; }

protected:
  // Least-squares solution of A c = y (two-sided Jacobi SVD, thin U and V).
  static Eigen::VectorXd solveLeastSquares(const Eigen::MatrixXd& A, const Eigen::VectorXd& y);

  Eigen::VectorXd m_x;
  Eigen::VectorXd m_y;
  Eigen::VectorXd m_coeff;
  Eigen::VectorXd m_fitted;
  Eigen::VectorXd m_error;
  double m_normLsError = 0.0;
  bool m_solved = false;
};

}  // namespace qzv
