/*
 * Fits amp * sin(x + phase) + offset through the linear form a * sin(x) + b * cos(x) + c.
 */
#include "SineFit.h"

#include <cmath>

namespace qzv {

QzvSt SineFit::solveRegression() {
  QzvSt st = checkDataSize(m_x, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  Eigen::MatrixXd A(m_x.size(), 3);
  A.col(0) = m_x.array().sin().matrix();
  A.col(1) = m_x.array().cos().matrix();
  A.col(2).setOnes();
  const Eigen::VectorXd abc = solveLeastSquares(A, m_y);
  const double a = abc(0);
  const double b = abc(1);
  // a is amp * cos(phase) and b is amp * sin(phase): a = 3, b = 4 gives amp 5 and phase 0.927 rad.
  const double amp = std::sqrt(a * a + b * b);
  const double phase = (amp != 0.0) ? std::atan2(b / amp, a / amp) : 0.0;
  m_coeff.resize(3);
  m_coeff << amp, phase, abc(2);
  st = evaluateRegression(A, abc, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_solved = true;
  return QZV_OK;
}

}  // namespace qzv
