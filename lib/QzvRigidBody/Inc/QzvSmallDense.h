#pragma once
// Small dense algebra for the control cycle: the inverse of a symmetric
// positive definite matrix (a mass matrix, M + B, a task's well-conditioned
// J M^-1 J^T) up to kMaxDof rows from its Cholesky factor, in plain loops.
// Eigen's general triangular solves go through their blocked kernels, which
// cost several times the arithmetic at these sizes.
#include <cmath>

#include "QzvSpatial.h"

namespace qzv::rigidbody {

/// A^-1 = L^-T L^-1 from the lower Cholesky factor L (n x n, lower triangle
/// read; overwritten with L^-1) into Ainv (resized to n x n when needed).
template <class MatL, class MatOut>
void inverseFromCholeskyFactor(MatL& L, MatOut& Ainv) {
  const Eigen::Index n = L.rows();
  // L^-1 in place of L (lower triangle): column j from the columns before it.
  for (Eigen::Index j = 0; j < n; ++j) {
    L(j, j) = 1.0 / L(j, j);
    for (Eigen::Index i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (Eigen::Index k = j; k < i; ++k) s -= L(i, k) * L(k, j);
      L(i, j) = s / L(i, i);
    }
  }
  if (Ainv.rows() != n || Ainv.cols() != n) Ainv.resize(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index i = j; i < n; ++i) {
      double s = 0.0;
      for (Eigen::Index k = i; k < n; ++k) s += L(k, i) * L(k, j);
      Ainv(i, j) = s;
      Ainv(j, i) = s;
    }
  }
}

/// The lower Cholesky factor L (L L^T = A) of the symmetric positive definite
/// n x n matrix A (only its lower triangle is read), column by column, into L
/// (resized to n x n when needed; only its lower triangle is written). False
/// when a pivot is not positive and finite (A is not positive definite).
template <class MatA>
bool choleskyFactor(const MatA& A, MatrixN& L) {
  const Eigen::Index n = A.rows();
  if (L.rows() != n || L.cols() != n) L.resize(n, n);
  for (Eigen::Index j = 0; j < n; ++j) {
    double d = A(j, j);
    for (Eigen::Index k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double ljj = std::sqrt(d);
    L(j, j) = ljj;
    const double inv = 1.0 / ljj;
    for (Eigen::Index i = j + 1; i < n; ++i) {
      double s = A(i, j);
      for (Eigen::Index k = 0; k < j; ++k) s -= L(i, k) * L(j, k);
      L(i, j) = s * inv;
    }
  }
  return true;
}

/// A^-1 of the symmetric positive definite n x n matrix A (only its lower
/// triangle is read) into Ainv (resized to n x n when needed). `work` holds the
/// factor. False, with Ainv untouched, when A is not square, is larger than
/// kMaxDof, or a pivot is not positive and finite (A is not positive definite).
template <class MatA, class MatOut>
bool choleskyInverse(const MatA& A, MatOut& Ainv, MatrixN& work) {
  const Eigen::Index n = A.rows();
  if (A.cols() != n || n > kMaxDof) return false;
  if (!choleskyFactor(A, work)) return false;
  inverseFromCholeskyFactor(work, Ainv);
  return true;
}

/// Solves A x = b in place (b in, x out) for the symmetric positive definite
/// n x n matrix A (only its lower triangle is read) through its Cholesky
/// factor, kept in `work`. False, with b untouched, when A is not square, is
/// larger than kMaxDof, b has another length, or A is not positive definite.
template <class MatA, class Vec>
bool choleskySolve(const MatA& A, Vec& b, MatrixN& work) {
  const Eigen::Index n = A.rows();
  if (A.cols() != n || n > kMaxDof || b.size() != n) return false;
  if (!choleskyFactor(A, work)) return false;
  const MatrixN& L = work;
  // L y = b, then L^T x = y.
  for (Eigen::Index i = 0; i < n; ++i) {
    double s = b[i];
    for (Eigen::Index k = 0; k < i; ++k) s -= L(i, k) * b[k];
    b[i] = s / L(i, i);
  }
  for (Eigen::Index i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (Eigen::Index k = i + 1; k < n; ++k) s -= L(k, i) * b[k];
    b[i] = s / L(i, i);
  }
  return true;
}

}  // namespace qzv::rigidbody
