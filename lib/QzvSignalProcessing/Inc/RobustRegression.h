#pragma once
// Robust straight line by the Theil-Sen estimator: median of the pairwise
// slopes, median intercept.
#include <vector>

#include "LinearRegressionBase.h"

namespace qzv {

class TheilSen : public LinearRegressionBase {
public:
  // Coefficients: slope, intercept.
  QzvSt solveRegression() override;

  // Median of the values (NaN for no values).
  double getMedian(std::vector<double> v) const;
  double getMedian(Eigen::VectorXd v) const;
  QzvSt sortQzvVector(Eigen::VectorXd& v) const;
};

}  // namespace qzv
