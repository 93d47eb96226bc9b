#pragma once
// Vectors written as lists in the trajectory tests.
#include <initializer_list>

#include <Eigen/Core>

namespace qzv::trajtest {

inline Eigen::VectorXd vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

}  // namespace qzv::trajtest
