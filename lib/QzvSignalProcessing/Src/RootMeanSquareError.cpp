/*
 * Computes the root mean square of a vector and of the difference of two vectors, also relative to
 * the range of the first.
 */
#include "RootMeanSquareError.h"

#include <cmath>

#include "QzvStatus.h"

namespace qzv {

double _GetRMS(const Eigen::VectorXd& v) {
  _QZV_ASSERT(v.size() > 0, "input vector v size is not a positive number");
  return std::sqrt(v.squaredNorm() / static_cast<double>(v.size()));
}

double _GetRMSE(const Eigen::VectorXd& v1, const Eigen::VectorXd& v2) {
  _QZV_ASSERT(v1.size() != 0, "input vector v1 is empty");
  _QZV_ASSERT(v1.size() == v2.size(), "input vectors have different sizes");
  return _GetRMS(v1 - v2);
}

double _GetNRMSE(const Eigen::VectorXd& v1, const Eigen::VectorXd& v2) {
  _QZV_ASSERT(v1.size() != 0, "input vector v1 is empty");
  const double range = v1.maxCoeff() - v1.minCoeff();
  // A nearly constant v1 gives no usable range, so the result is 0.0 whatever v2 holds.
  if (range < 1e-9) {
    return 0.0;
  }
  return _GetRMSE(v1, v2) / range;
}

}  // namespace qzv
