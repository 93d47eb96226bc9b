/*
 * Fits seventh-order polynomials through waypoints so that the integral of the squared fourth
 * derivative is small, and tunes how the total time is split between the segments. For given
 * durations, runOptimization builds the matrices in a fixed order, solves for the free inner
 * derivatives and turns them into coefficients. solve runs this repeatedly in a gradient descent
 * over the durations. Each run overwrites the member matrices and coefficients, so the last run
 * before the result is used must be at the durations that are kept.
 */
#include "MinimumSnapSolver.h"

#include <Eigen/LU>
#include <Eigen/QR>

#include <cmath>
#include <iostream>

#include "QzvMathDefs.h"

namespace qzv {

namespace {
constexpr unsigned int k_minWayPtSize = 2;
constexpr unsigned int k_minOrder = 7;
constexpr unsigned int k_maxIterationNum = 100;
// Backtracking steps of one line search: 0.7^100 ~ 3e-16, far below any useful step.
constexpr int k_maxLineSearchSteps = 100;
constexpr double k_gradientStep = 1e-6;
}  // namespace

// Row that, multiplied by ascending coefficients, gives the r-th derivative at t. The factor k! /
// (k - r)! comes from differentiating t^k r times: for r = 2, k = 3 and t = 2 the entry is 6 * 2 =
// 12. Entries below r stay zero.
Eigen::RowVectorXd MinimumSnapSolver::computeTimeCoeffs(double t, unsigned int r) const {
  Eigen::RowVectorXd row = Eigen::RowVectorXd::Zero(m_order + 1);
  for (unsigned int k = r; k <= m_order; ++k) {
    const double f = static_cast<double>(_Factorial(k) / _Factorial(k - r));
    row(k) = std::pow(t, static_cast<double>(k - r)) * f;
  }
  return row;
}

// Integrates the product of the fourth derivatives of t^r and t^c from 0 to T. Powers below 4
// vanish, so their rows and columns stay zero. Segments do not interact, which makes the matrix
// block diagonal.
void MinimumSnapSolver::computeObjectiveMatrix(const Eigen::VectorXd& T) {
  const unsigned int n = m_order + 1;
  m_Q = Eigen::MatrixXd::Zero(m_N * n, m_N * n);
  for (unsigned int i = 0; i < m_N; ++i) {
    for (unsigned int r = 4; r <= m_order; ++r) {
      for (unsigned int c = 4; c <= m_order; ++c) {
        // The integer division leaves no remainder for order 7: r = c = 7 gives 840 * 840 / 7 =
        // 100800, and r = 4, c = 5 gives 24 * 120 / 2 = 1440. Another order would need this
        // checked again.
        const std::uint32_t f = (r * (r - 1) * (r - 2) * (r - 3)) * (c * (c - 1) * (c - 2) * (c - 3)) / (r + c - 7);
        m_Q(i * n + r, i * n + c) = static_cast<double>(f) * std::pow(T(i), static_cast<double>(r + c - 7));
      }
    }
  }
}

// Maps the coefficients of a segment to its end states: four rows for position, velocity,
// acceleration and jerk at time 0, then four at T(i). With eight coefficients each segment block
// is square.
void MinimumSnapSolver::computeMappingMatrix(const Eigen::VectorXd& T) {
  const unsigned int n = m_order + 1;
  m_A = Eigen::MatrixXd::Zero(8 * m_N, m_N * n);
  for (unsigned int i = 0; i < m_N; ++i) {
    for (unsigned int r = 0; r < 4; ++r) {
      m_A.block(8 * i + r, i * n, 1, n) = computeTimeCoeffs(0.0, r);
      m_A.block(8 * i + 4 + r, i * n, 1, n) = computeTimeCoeffs(T(i), r);
    }
  }
}

// Spreads one list of shared states over the segment ends. The fixed states come first: 4 at the
// start, N - 1 inner positions, 4 at the end. The 3 * (N - 1) free inner derivatives follow. For N
// = 2, columns 0-3 are the start, 4 the inner point, 5-8 the end and 9-11 the free ones.
void MinimumSnapSolver::computeSelectionMatrix(const std::vector<Eigen::VectorXd>& wp) {
  const unsigned int N = m_N;
  m_C = Eigen::MatrixXd::Zero(8 * N, 4 * N + 4);
  for (unsigned int s = 0; s < 4; ++s) m_C(s, s) = 1.0;
  // Two ones in a column give the end of one segment and the start of the next the same value,
  // which makes the spline continuous up to jerk.
  for (unsigned int j = 1; j < N; ++j) {
    m_C(8 * (j - 1) + 4, 3 + j) = 1.0;
    m_C(8 * j, 3 + j) = 1.0;
    for (unsigned int r = 1; r <= 3; ++r) {
      const unsigned int col = N + 7 + 3 * (j - 1) + (r - 1);
      m_C(8 * (j - 1) + 4 + r, col) = 1.0;
      m_C(8 * j + r, col) = 1.0;
    }
  }
  for (unsigned int s = 0; s < 4; ++s) m_C(8 * N - 4 + s, N + 3 + s) = 1.0;

  // The order of the entries must match the fixed columns of m_C above.
  m_dF.assign(m_D, Eigen::VectorXd::Zero(m_nF));
  for (unsigned int d = 0; d < m_D; ++d) {
    Eigen::VectorXd& f = m_dF[d];
    f(0) = wp[0](d);
    f(1) = m_startVel(d);
    f(2) = m_startAcc(d);
    f(3) = m_startJerk(d);
    for (unsigned int j = 1; j < N; ++j) f(3 + j) = wp[j](d);
    f(N + 3) = wp[N](d);
    f(N + 4) = m_endVel(d);
    f(N + 5) = m_endAcc(d);
    f(N + 6) = m_endJerk(d);
  }
}

// Rewrites the cost as a quadratic form in the shared states, then cuts out the blocks that
// involve free states. Solving with m_A needs positive durations, since a zero one makes its block
// singular.
void MinimumSnapSolver::computeHessianMatrix() {
  m_AinvC = m_A.partialPivLu().solve(m_C);
  m_R = m_AinvC.transpose() * m_Q * m_AinvC;
  const int nP = static_cast<int>(m_R.rows()) - m_nF;
  m_RFP = m_R.block(0, m_nF, m_nF, nP);
  m_RPP = m_R.block(m_nF, m_nF, nP, nP);
}

void MinimumSnapSolver::computeOptimalFreeStates() {
  m_dP.assign(m_D, Eigen::VectorXd());
  // A single segment has no inner point and so nothing free; the empty vectors then add nothing to
  // the state.
  if (m_RPP.rows() == 0) return;
  const auto qr = m_RPP.colPivHouseholderQr();
  // Setting the cost's derivative by the free states to zero gives RPP * dP = -RFP^T * dF. The
  // factorization does not depend on the dimension, so it is reused.
  for (unsigned int d = 0; d < m_D; ++d) m_dP[d] = -qr.solve(m_RFP.transpose() * m_dF[d]);
}

void MinimumSnapSolver::statesToCoefficients() {
  m_dFP.assign(m_D, Eigen::VectorXd());
  m_coeffs = Eigen::MatrixXd::Zero(m_numCoeffs, m_D);
  for (unsigned int d = 0; d < m_D; ++d) {
    Eigen::VectorXd& x = m_dFP[d];
    x.resize(m_dF[d].size() + m_dP[d].size());
    x << m_dF[d], m_dP[d];
    m_coeffs.col(d) = m_AinvC * x;
  }
}

double MinimumSnapSolver::computeTotalCost() const {
  double cost = 0.0;
  for (unsigned int d = 0; d < m_D; ++d) cost += m_coeffs.col(d).dot(m_Q * m_coeffs.col(d));
  return cost;
}

QzvSt MinimumSnapSolver::runOptimization(const std::vector<Eigen::VectorXd>& waypoints,
                                         const Eigen::VectorXd& durations, double* cost, Eigen::MatrixXd* coeffs) {
  computeObjectiveMatrix(durations);
  computeMappingMatrix(durations);
  computeSelectionMatrix(waypoints);
  computeHessianMatrix();
  computeOptimalFreeStates();
  statesToCoefficients();
  if (cost) *cost = computeTotalCost();
  if (coeffs) *coeffs = m_coeffs;
  return QZV_OK;
}

QzvSt MinimumSnapSolver::computeDirectionalGradient(const std::vector<Eigen::VectorXd>& waypoints,
                                                    const Eigen::VectorXd& T, Eigen::VectorXd* g) {
  if (!g) return _QZV_ERROR(QZV_FAULT, "gradient pointer did not initialize");
  const Eigen::Index M = T.size();
  *g = Eigen::VectorXd::Zero(M);
  if (M <= 1) return _QZV_ERROR(QZV_FAULT, "number of segment should be greater than 1");
  for (Eigen::Index i = 0; i < M; ++i) {
    // Lengthens segment i and shortens the others equally, so the total time stays the same. For M
    // = 3 and i = 0 the direction is (1, -0.5, -0.5). M = 1 would divide by zero and is refused
    // above.
    Eigen::VectorXd e = Eigen::VectorXd::Constant(M, 1.0 / (1.0 - static_cast<double>(M)));
    e(i) = 1.0;
    double jPlus = 0.0, j0 = 0.0;
    if (runOptimization(waypoints, T + k_gradientStep * e, &jPlus, nullptr) != QZV_OK ||
        runOptimization(waypoints, T, &j0, nullptr) != QZV_OK)
      return _QZV_ERROR(QZV_FAULT);
    (*g)(i) = (jPlus - j0) / k_gradientStep;
  }
  return QZV_OK;
}

QzvSt MinimumSnapSolver::solve(const std::vector<Eigen::VectorXd>& waypoints, const Eigen::VectorXd& startVel,
                               const Eigen::VectorXd& endVel, const Eigen::VectorXd& startAcc,
                               const Eigen::VectorXd& endAcc, const Eigen::VectorXd& startJerk,
                               const Eigen::VectorXd& endJerk, double totalTime, unsigned int order) {
  if (waypoints.size() < k_minWayPtSize)
    return _QZV_ERROR(QZV_FAULT, "At least {} waypoints should be provided", k_minWayPtSize);
  const auto D = static_cast<unsigned int>(waypoints.front().size());
  if (order < k_minOrder) return _QZV_ERROR(QZV_FAULT, "minimum order of spline should be {}", k_minOrder);
  // Four derivatives are fixed at each end of each segment: only order 7 gives a square, invertible mapping.
  if (order > k_minOrder)
    return _QZV_ERROR(QZV_FAULT, "spline order {} is not supported, the solver needs order {}", order, k_minOrder);
  // The negated comparison also catches NaN, for which any ordering test is false.
  if (!(totalTime > 0.0) || !std::isfinite(totalTime))
    return _QZV_ERROR(QZV_FAULT, "total time should be positive, got {}", totalTime);
  for (const Eigen::VectorXd& w : waypoints) {
    if (w.size() != D) return _QZV_ERROR(QZV_FAULT, "every waypoint should have {} components", D);
  }
  for (const Eigen::VectorXd* b : {&startVel, &endVel, &startAcc, &endAcc, &startJerk, &endJerk}) {
    if (b->size() != D) return _QZV_ERROR(QZV_FAULT, "every boundary vector should have {} components", D);
  }

  m_order = order;
  m_N = static_cast<unsigned int>(waypoints.size() - 1);
  m_D = D;
  m_numCoeffs = m_N * (m_order + 1);
  m_nF = static_cast<int>(m_N) + 7;
  m_durations = Eigen::VectorXd::Zero(m_N);
  m_segLengths.assign(m_N, 0.0);
  m_coeffs = Eigen::MatrixXd::Zero(m_numCoeffs, m_D);
  m_dF.assign(m_D, Eigen::VectorXd());
  m_dP.assign(m_D, Eigen::VectorXd());
  m_dFP.assign(m_D, Eigen::VectorXd());

  double L = 0.0;
  for (unsigned int i = 0; i < m_N; ++i) {
    m_segLengths[i] = (waypoints[i + 1] - waypoints[i]).norm();
    L += m_segLengths[i];
    if (m_segLengths[i] < 1e-9) return _QZV_ERROR(QZV_FAULT, "distance too close");
  }
  double sum = 0.0;
  for (unsigned int i = 0; i + 1 < m_N; ++i) {
    m_durations(i) = totalTime * m_segLengths[i] / L;
    sum += m_durations(i);
  }
  // The last segment takes the remainder, so rounding does not change the total. Lengths 1 and 3
  // with a total time of 2 give 0.5 and 1.5.
  m_durations(m_N - 1) = totalTime - sum;

  // Stretches time so that the shortest segment lasts at least 0.5, because high powers of a short
  // time get tiny in the matrices: 0.1^7 is 1e-7, 0.5^7 about 0.008. A shortest duration of 0.1
  // gives a scale of 5; times already long enough are left alone.
  const double s = 0.5 / m_durations.minCoeff();
  m_timeScale = s > 1.0 ? s : 1.0;
  m_durations *= m_timeScale;

  // Boundary derivatives in the scaled time of the solve (d/dtau' = d/dtau / s).
  const double s1 = m_timeScale, s2 = s1 * s1, s3 = s2 * s1;
  m_startVel = startVel / s1;
  m_endVel = endVel / s1;
  m_startAcc = startAcc / s2;
  m_endAcc = endAcc / s2;
  m_startJerk = startJerk / s3;
  m_endJerk = endJerk / s3;

  m_prevCost = 0.0;
  double jRef = 0.0;
  if (runOptimization(waypoints, m_durations, &jRef, nullptr) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
  m_iterations = 0;
  Eigen::VectorXd Tw = m_durations;

  if (m_N >= 2) {
    m_iterations = 1;
    Eigen::VectorXd g;
    for (;;) {
      if (computeDirectionalGradient(waypoints, Tw, &g) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
      const double g2 = g.squaredNorm();
      int k = 0;
      double alpha = 1.0, J = 0.0;
      bool accepted = false;
      // Tries steps 1, 0.7, 0.49 and so on. Steps that would push a duration below 1e-9 are passed
      // over without a solve, but count towards the same limit.
      while (k < k_maxLineSearchSteps) {
        alpha = std::pow(0.7, k);
        while ((Tw - alpha * g).minCoeff() < 1e-9 && k < k_maxLineSearchSteps) alpha = std::pow(0.7, ++k);
        if (k >= k_maxLineSearchSteps) break;
        if (runOptimization(waypoints, Tw - alpha * g, &J, nullptr) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        ++k;
        // A mere decrease is not enough: the cost must fall by at least 0.4 of what the squared
        // gradient predicts for this step.
        if (J < jRef - 0.4 * alpha * g2) {
          accepted = true;
          break;
        }
      }
      // The rejected trials overwrote m_coeffs, so the run at Tw makes coefficients and durations
      // match again.
      if (!accepted) {
        // No step along the gradient lowers the cost: keep the durations reached.
        if (runOptimization(waypoints, Tw, nullptr, nullptr) != QZV_OK) return _QZV_ERROR(QZV_FAULT);
        _QZV_INFO("time allocation cannot be improved further");
        break;
      }
      // The accepted trial ran at exactly these durations, so m_coeffs already fits them. The
      // entries of g sum to about zero, which keeps the total time.
      Tw -= alpha * g;
      // On the first pass m_prevCost is 0, so a first accepted cost below 10 ends the search at
      // once.
      if (std::fabs(m_prevCost - J) < 10.0) {
        _QZV_INFO("cost difference:{}", m_prevCost - J);
        break;
      }
      m_prevCost = J;
      // The extra increment leaves the count at 101, which tells a stop at the limit from a stop
      // by convergence.
      if (m_iterations >= k_maxIterationNum) {
        ++m_iterations;
        break;
      }
      ++m_iterations;
      jRef = J;
    }
  }
  _QZV_INFO("Snap optimization completed with {} iterations", m_iterations);

  m_durations = Tw / m_timeScale;
  const unsigned int n = m_order + 1;
  // Returns to real time: with t' = s * t, the coefficient of t^k is multiplied by s^k. row % n is
  // that power, so a scale of 5 multiplies a quadratic coefficient by 25.
  for (unsigned int row = 0; row < m_numCoeffs; ++row) {
    m_coeffs.row(row) *= std::pow(m_timeScale, static_cast<double>(row % n));
  }
  return QZV_OK;
}

// The coefficients hold one column per dimension and m_order + 1 rows per segment in ascending
// powers, with durations in unscaled time after a successful solve.
void MinimumSnapSolver::getSolution(Eigen::MatrixXd* coeffs, Eigen::VectorXd* duration) const {
  _QZV_ASSERT(coeffs != nullptr, "no coefficient output");
  _QZV_ASSERT(duration != nullptr, "no duration output");
  *coeffs = m_coeffs;
  *duration = m_durations;
}

void MinimumSnapSolver::printMatrix(const Eigen::MatrixXd& m) const {
  std::cout << "[";
  for (Eigen::Index r = 0; r < m.rows(); ++r) {
    for (Eigen::Index c = 0; c < m.cols(); ++c) std::cout << m(r, c) << ",";
    std::cout << ";\n";
  }
  std::cout << "]" << "\n";
}

}  // namespace qzv
