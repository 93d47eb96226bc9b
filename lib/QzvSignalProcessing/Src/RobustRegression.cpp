#include "RobustRegression.h"

#include <algorithm>
#include <limits>

namespace qzv {

namespace {
// Median of [first, last): the middle value of the ascending order, or the
// mean of the two middle values. Selection instead of a full sort: the same
// value in linear time (the Theil-Sen slopes grow with the square of the samples).
double medianOf(double* first, double* last) {
  const std::ptrdiff_t n = last - first;
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  double* upper = first + n / 2;
  std::nth_element(first, upper, last);
  if (n % 2 == 1) return *upper;
  const double lower = *std::max_element(first, upper);
  return 0.5 * (lower + *upper);
}
}  // namespace

double TheilSen::getMedian(std::vector<double> v) const { return medianOf(v.data(), v.data() + v.size()); }

double TheilSen::getMedian(Eigen::VectorXd v) const { return medianOf(v.data(), v.data() + v.size()); }

QzvSt TheilSen::sortQzvVector(Eigen::VectorXd& v) const {
  std::sort(v.data(), v.data() + v.size());
  return QZV_OK;
}

QzvSt TheilSen::solveRegression() {
  QzvSt st = checkDataSize(m_x, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  const Eigen::Index n = m_x.size();
  std::vector<double> slopes;
  slopes.reserve(static_cast<std::size_t>(n * (n - 1) / 2));
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = i + 1; j < n; ++j) {
      const double dx = m_x(j) - m_x(i);
      if (dx != 0.0) {
        slopes.push_back((m_y(j) - m_y(i)) / dx);
      }
    }
  }
  if (slopes.empty()) {
    return _QZV_ERROR(QZV_FAULT, "cannot fit a line: all x values are equal");
  }
  const double slope = getMedian(std::move(slopes));
  const Eigen::VectorXd residuals = m_y - slope * m_x;
  const double intercept = getMedian(residuals);
  m_coeff.resize(2);
  m_coeff << slope, intercept;
  Eigen::MatrixXd A(n, 2);
  A.col(0) = m_x;
  A.col(1).setOnes();
  st = evaluateRegression(A, m_coeff, m_y);
  if (st != QZV_OK) {
    return _QZV_ERROR(st);
  }
  m_solved = true;
  return QZV_OK;
}

}  // namespace qzv
