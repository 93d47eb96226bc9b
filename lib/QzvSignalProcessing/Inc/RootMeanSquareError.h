#pragma once
// Root-mean-square values and errors of vectors.
#include <Eigen/Core>

namespace qzv {

// sqrt(sum v_i^2 / n); v must not be empty.
double _GetRMS(const Eigen::VectorXd& v);
// RMS of v1 - v2; v1 not empty, equal lengths.
double _GetRMSE(const Eigen::VectorXd& v1, const Eigen::VectorXd& v2);
// RMSE normalised by the range of v1; 0 when that range is below 1e-9.
double _GetNRMSE(const Eigen::VectorXd& v1, const Eigen::VectorXd& v2);

}  // namespace qzv
