/*
 * Fits a straight line y = slope * x + intercept by least squares and holds the state shared with
 * other fits. setData stores the samples and clears m_solved, a solver fills coefficients, fitted
 * values and errors and sets m_solved, and the getters hand these out. SineFit and TheilSen bring
 * their own solveRegression but use the same checks, evaluateRegression and members.
 */
#include "LinearRegressionBase.h"

#include <Eigen/SVD>

namespace qzv {

QzvSt LinearRegressionBase::checkDataSize(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() < 2) {
    return _QZV_ERROR(QZV_FAULT, "dimension error: vector size should be larger than one");
  }
  if (x.size() != y.size()) {
    return _QZV_ERROR(QZV_FAULT, "dimension error: size of x is not equal to size of y");
  }
  return QZV_OK;
}

QzvSt LinearRegressionBase::checkDataSize(const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
  if (x.size() < 2) {
    return _QZV_ERROR(QZV_FAULT, "dimension error: vector size should be larger than one");
  }
  if (x.size() != y.size()) {
    return _QZV_ERROR(QZV_FAULT, "dimension error: size of x is not equal to size of y");
  }
  return QZV_OK;
}

// Data that fails the check leaves the former samples and their fit in place; accepted data
// invalidates the fit.
QzvSt LinearRegressionBase::setData(const std::vector<double>& x, const std::vector<double>& y) {
  const QzvSt st = checkDataSize(x, y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_x = Eigen::Map<const Eigen::VectorXd>(x.data(), static_cast<Eigen::Index>(x.size()));
  m_y = Eigen::Map<const Eigen::VectorXd>(y.data(), static_cast<Eigen::Index>(y.size()));
  m_solved = false;
  return QZV_OK;
}

QzvSt LinearRegressionBase::setData(const Eigen::VectorXd& x, const Eigen::VectorXd& y) {
  const QzvSt st = checkDataSize(x, y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_x = x;
  m_y = y;
  m_solved = false;
  return QZV_OK;
}

// Thin U and V are enough for solve and keep U at the size of A. If all x are equal, the columns
// of A are dependent and the result is the least-squares solution of smallest norm: x = (1, 1), y
// = (2, 4) gives slope 1.5 and intercept 1.5.
Eigen::VectorXd LinearRegressionBase::solveLeastSquares(const Eigen::MatrixXd& A, const Eigen::VectorXd& y) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  return svd.solve(y);
}

// The size check is repeated because getCoeff can get here before any setData.
QzvSt LinearRegressionBase::solveRegression() {
  QzvSt st = checkDataSize(m_x, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  Eigen::MatrixXd A(m_x.size(), 2);
  A.col(0) = m_x;
  A.col(1).setOnes();
  const Eigen::VectorXd c = solveLeastSquares(A, m_y);
  m_coeff = c;
  st = evaluateRegression(A, c, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_solved = true;
  return QZV_OK;
}

// The error is fitted minus measured, and its norm is taken relative to that of y: an error norm
// of 0.5 for y = (3, 4) gives 0.1. The ratio is finite only for a y that is not all zero.
QzvSt LinearRegressionBase::evaluateRegression(const Eigen::MatrixXd& A, const Eigen::VectorXd& coeff,
                                               const Eigen::VectorXd& y) {
  m_fitted = A * coeff;
  m_error = m_fitted - y;
  m_normLsError = m_error.norm() / y.norm();
  return QZV_OK;
}

// Solves on demand, so setData followed by getCoeff is enough. The const getters below do not
// solve and fail until a solve has succeeded.
QzvSt LinearRegressionBase::getCoeff(std::vector<double>* coeff) {
  _QZV_ASSERT(coeff != nullptr);
  if (!m_solved) {
    const QzvSt st = solveRegression();
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  coeff->assign(m_coeff.data(), m_coeff.data() + m_coeff.size());
  return QZV_OK;
}

QzvSt LinearRegressionBase::getCoeff(Eigen::VectorXd* coeff) {
  _QZV_ASSERT(coeff != nullptr);
  if (!m_solved) {
    const QzvSt st = solveRegression();
    if (st != QZV_OK) {
      return _QZV_ERROR(st);
    }
  }
  *coeff = m_coeff;
  return QZV_OK;
}

QzvSt LinearRegressionBase::getFittedVector(std::vector<double>* fittedData) const {
  _QZV_ASSERT(fittedData != nullptr);
  if (!m_solved) {
    return _QZV_ERROR(QZV_FAULT, "set data and run fitting first");
  }
  fittedData->assign(m_fitted.data(), m_fitted.data() + m_fitted.size());
  return QZV_OK;
}

QzvSt LinearRegressionBase::getFittedVector(Eigen::VectorXd* fittedData) const {
  _QZV_ASSERT(fittedData != nullptr);
  if (!m_solved) {
    return _QZV_ERROR(QZV_FAULT, "set data and run fitting first");
  }
  *fittedData = m_fitted;
  return QZV_OK;
}

QzvSt LinearRegressionBase::getErrorVector(std::vector<double>* errorData) const {
  _QZV_ASSERT(errorData != nullptr);
  if (!m_solved) {
    return _QZV_ERROR(QZV_FAULT, "set data and run fitting first");
  }
  errorData->assign(m_error.data(), m_error.data() + m_error.size());
  return QZV_OK;
}

QzvSt LinearRegressionBase::getErrorVector(Eigen::VectorXd* errorData) const {
  _QZV_ASSERT(errorData != nullptr);
  if (!m_solved) {
    return _QZV_ERROR(QZV_FAULT, "set data and run fitting first");
  }
  *errorData = m_error;
  return QZV_OK;
}

QzvSt LinearRegressionBase::getNormalizedLsError(double* normLsError) const {
  if (!m_solved) {
    return _QZV_ERROR(QZV_FAULT, "set data and run fitting first");
  }
  // A null pointer is allowed and turns the call into a check for a finished fit.
  if (normLsError != nullptr) *normLsError = m_normLsError;
  return QZV_OK;
}

}  // namespace qzv
