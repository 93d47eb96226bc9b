// The linear program of the feed-rate optimiser: the squared parameter speed
// b(u) = (du/dt)^2 of each piece is a clamped B-spline; joint velocity squared,
// acceleration and torque are linear in its coefficients, the jerk is made
// linear by fixing sqrt(b) at the solution of a first stage.
#include <cmath>

#include "QzvDynamicsBase.h"
#include "QzvTrajectoryOptimizer.h"

namespace qzv {

// Tabulates the basis functions and their first two derivatives at the grid points. The tables
// depend on the parameter alone, so one set serves all pieces and windows.
QzvSt QzvTrajectoryOptimizer::computeBasicFunction() {
  const int k = m_cfg.splineOrder, nb = m_cfg.breakNum, m = m_cfg.gridNum;
  if (k < 2 || nb < 2 || m < 2)
    return _QZV_ERROR(QZV_FAULT, "invalid B-spline settings: spline_order {} (at least 2), break_num {} and "
                      "grid_num {} (at least 2 each)", k, nb, m);
  Eigen::VectorXd breaks;
  QzvSt st = _UniformDistribution(0.0, 1.0, static_cast<unsigned>(nb), &breaks);
  if (st != QZV_OK) return _QZV_ERROR(st);
  st = _UniformDistribution(0.0, 1.0, static_cast<unsigned>(m), &m_gridPts);
  if (st != QZV_OK) return _QZV_ERROR(st);

  // Control points for a clamped spline, with n + k knots. Example: order 4 with 5 breaks gives 7
  // control points and 11 knots, namely 3 zeros, the breaks 0, 0.25, 0.5, 0.75, 1, and 3 ones.
  const int n = nb + k - 2;
  m_bsplineParams.numCtrlPts = static_cast<std::uint32_t>(n);
  m_bsplineParams.order = k;
  m_bsplineParams.knots.resize(nb + 2 * k - 2);
  m_bsplineParams.knots.head(k - 1).setZero();
  m_bsplineParams.knots.segment(k - 1, nb) = breaks;
  m_bsplineParams.knots.tail(k - 1).setOnes();

  m_N0.setZero(m, n);
  m_N1.setZero(m, n);
  m_N2.setZero(m, n);
  Eigen::MatrixXd ders;
  const unsigned p = static_cast<unsigned>(k - 1);
  for (int i = 0; i < m; ++i) {
    const double u = m_gridPts[i];
    const int span = _WhichSpan(u, m_bsplineParams.knots, p);
    _DersBasisFuns(u, static_cast<unsigned>(span), p, 2, m_bsplineParams.knots, &ders);
    for (int c = 0; c < k; ++c) {
      // Only k basis functions are non-zero in a span, and the last of them has the index of the
      // span. With k = 4 and span 4 they fill columns 1 to 4; the other columns stay zero.
      const int col = span - k + 1 + c;
      if (col < 0 || col >= n) continue;
      m_N0(i, col) = ders(0, c);
      m_N1(i, col) = ders(1, c);
      m_N2(i, col) = ders(2, c);
    }
  }
  // Multiplied by the coefficients of a piece, this row gives the sum of b over the grid points,
  // which is the measure of speed to be maximised.
  m_objRow = m_N0.colwise().sum();
  return QZV_OK;
}

// One row per grid point for a single joint. With S holding q'(u) squared, a row times the
// coefficients is q'^2 * b, the squared joint velocity.
QzvSt QzvTrajectoryOptimizer::computeVelConstMatrix(int joint, const Eigen::MatrixXd& S, Eigen::MatrixXd* mat) const {
  if (!mat) return _QZV_ERROR(QZV_FAULT, "mat pointer did not initialize");
  if (joint < 0 || joint >= m_dof || joint >= S.rows()) return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  mat->resize(m_N0.rows(), m_N0.cols());
  for (Eigen::Index i = 0; i < m_N0.rows(); ++i) mat->row(i) = S(joint, i) * m_N0.row(i);
  return QZV_OK;
}

// From b = (du/dt)^2 follows d2u/dt2 = b'/2, so the joint acceleration is q' * b'/2 + q'' * b.
// Example: q' = 2, q'' = 1, b = 4 and b' = 3 give 3 + 4 = 7.
QzvSt QzvTrajectoryOptimizer::computeAccConstMatrix(int joint, const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2,
                                                    Eigen::MatrixXd* mat) const {
  if (!mat) return _QZV_ERROR(QZV_FAULT, "mat pointer did not initialize");
  if (joint < 0 || joint >= m_dof || joint >= D1.rows() || joint >= D2.rows())
    return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  mat->resize(m_N0.rows(), m_N0.cols());
  for (Eigen::Index i = 0; i < m_N0.rows(); ++i)
    mat->row(i) = 0.5 * D1(joint, i) * m_N1.row(i) + D2(joint, i) * m_N0.row(i);
  return QZV_OK;
}

// The third time derivative is sqrt(b) * (1.5 * q'' * b' + q''' * b + 0.5 * q' * b''). The root
// would make it nonlinear in the coefficients, so m_sqrtB supplies a fixed number, and
// buildConstraintsWithJerk() must have filled it for this window.
QzvSt QzvTrajectoryOptimizer::computeJerkConstMatrix(int joint, int piece, Eigen::MatrixXd* mat) const {
  if (!mat) return _QZV_ERROR(QZV_FAULT, "mat pointer did not initialize");
  if (joint < 0 || joint >= m_dof) return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  if (piece < 0 || piece >= static_cast<int>(m_gridD1.size()) || piece >= m_sqrtB.cols())
    return _QZV_ERROR(QZV_FAULT, "window piece {} out of range", piece);
  const Eigen::MatrixXd& D1 = m_gridD1[piece];
  const Eigen::MatrixXd& D2 = m_gridD2[piece];
  const Eigen::MatrixXd& D3 = m_gridD3[piece];
  mat->resize(m_N0.rows(), m_N0.cols());
  for (Eigen::Index i = 0; i < m_N0.rows(); ++i)
    mat->row(i) = m_sqrtB(i, piece) * (1.5 * D2(joint, i) * m_N1.row(i) + D3(joint, i) * m_N0.row(i) +
                                      0.5 * D1(joint, i) * m_N2.row(i));
  return QZV_OK;
}

// Has the shape of the acceleration rows, with the torque terms from computeDynamicCoeff() in
// place of q' and q''. Gravity does not depend on b and is therefore missing here; it is moved
// into the bounds.
QzvSt QzvTrajectoryOptimizer::computeTrqConstMatrix(int joint, int piece, Eigen::MatrixXd* mat) const {
  if (!mat) return _QZV_ERROR(QZV_FAULT, "mat pointer did not initialize");
  if (joint < 0 || joint >= m_dof) return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  if (piece < 0 || piece >= static_cast<int>(m_gridM.size()))
    return _QZV_ERROR(QZV_FAULT, "window piece {} out of range", piece);
  const Eigen::MatrixXd& M = m_gridM[piece];
  const Eigen::MatrixXd& C = m_gridC[piece];
  mat->resize(m_N0.rows(), m_N0.cols());
  for (Eigen::Index i = 0; i < m_N0.rows(); ++i)
    mat->row(i) = 0.5 * M(joint, i) * m_N1.row(i) + C(joint, i) * m_N0.row(i);
  return QZV_OK;
}

// Transposed view of the velocity rows: one grid point with a row for each joint, as the boundary
// equations need it.
QzvSt QzvTrajectoryOptimizer::computeVelCoeff(int gridIdx, const Eigen::MatrixXd& S, Eigen::MatrixXd* coeff) const {
  if (!coeff) return _QZV_ERROR(QZV_FAULT, "coefficient pointer did not initialize");
  if (gridIdx < 0 || gridIdx >= m_N0.rows() || gridIdx >= S.cols())
    return _QZV_ERROR(QZV_FAULT, "grid point out of range");
  coeff->resize(S.rows(), m_N0.cols());
  for (Eigen::Index j = 0; j < S.rows(); ++j) coeff->row(j) = S(j, gridIdx) * m_N0.row(gridIdx);
  return QZV_OK;
}

QzvSt QzvTrajectoryOptimizer::computeAccCoeff(int gridIdx, const Eigen::MatrixXd& D1, const Eigen::MatrixXd& D2,
                                              Eigen::MatrixXd* coeff) const {
  if (!coeff) return _QZV_ERROR(QZV_FAULT, "coefficient pointer did not initialize");
  if (gridIdx < 0 || gridIdx >= m_N0.rows() || gridIdx >= D1.cols() || gridIdx >= D2.cols() ||
      D1.rows() != D2.rows())
    return _QZV_ERROR(QZV_FAULT, "grid point out of range");
  coeff->resize(D1.rows(), m_N0.cols());
  for (Eigen::Index j = 0; j < D1.rows(); ++j)
    coeff->row(j) = 0.5 * D1(j, gridIdx) * m_N1.row(gridIdx) + D2(j, gridIdx) * m_N0.row(gridIdx);
  return QZV_OK;
}

// Finds the torque terms through inverse dynamics alone, without asking the engine for a mass
// matrix. The results cover all joints at each grid point; joint is merely range-checked, which is
// why evaluateWindowPiece() can pass 0.
QzvSt QzvTrajectoryOptimizer::computeDynamicCoeff(int joint, const Eigen::MatrixXd& P, const Eigen::MatrixXd& D1,
                                                  const Eigen::MatrixXd& D2, Eigen::MatrixXd* M, Eigen::MatrixXd* C,
                                                  Eigen::MatrixXd* G) const {
  if (!m_dyn) return _QZV_ERROR(QZV_FAULT, "dynamic pointer did not initialize");
  if (joint < 0 || joint >= m_dof) return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  if (!M || !C || !G) return _QZV_ERROR(QZV_FAULT, "mat pointer did not initialize");
  if (P.rows() != m_dof || D1.rows() != m_dof || D2.rows() != m_dof || D1.cols() != P.cols() ||
      D2.cols() != P.cols())
    return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  const Eigen::Index m = P.cols();
  M->resize(m_dof, m);
  C->resize(m_dof, m);
  G->resize(m_dof, m);
  const Eigen::VectorXd zero = Eigen::VectorXd::Zero(m_dof);
  Eigen::VectorXd q, d1, d2, g, t;
  for (Eigen::Index i = 0; i < m; ++i) {
    q = P.col(i);
    d1 = D1.col(i);
    d2 = D2.col(i);
    // At standstill without acceleration only gravity is left, and it is subtracted from the two
    // following results.
    QzvSt st = m_dyn->computeInverseDynamics(q, zero, zero, g);
    if (st != QZV_OK) return _QZV_ERROR(st);
    G->col(i) = g;
    // Zero velocity with q' as acceleration leaves the inertia torque for q', the factor of b'/2.
    st = m_dyn->computeInverseDynamics(q, zero, d1, t);
    if (st != QZV_OK) return _QZV_ERROR(st);
    M->col(i) = t - g;
    // With q' as velocity and q'' as acceleration the result is the factor of b. This works
    // because velocity torques of a rigid body grow with the square of the speed, so (du/dt)^2 can
    // be taken out of them.
    st = m_dyn->computeInverseDynamics(q, d1, d2, t);
    if (st != QZV_OK) return _QZV_ERROR(st);
    C->col(i) = t - g;
  }
  return QZV_OK;
}

// Fills slot k of the grid buffers, which the caller must already have sized to the window. The
// third derivative is stored here as well, for the jerk rows of the second stage.
QzvSt QzvTrajectoryOptimizer::evaluateWindowPiece(int k, const CurvePiece& curve) {
  QzvSt st = curve.evaluate(m_gridPts, &m_gridP[k], &m_gridD1[k], &m_gridD2[k], &m_gridD3[k]);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_gridP[k].rows() != m_dof)
    return _QZV_ERROR(QZV_FAULT, "curve of {} joints for {} joints", m_gridP[k].rows(), m_dof);
  st = computeDynamicCoeff(0, m_gridP[k], m_gridD1[k], m_gridD2[k], &m_gridM[k], &m_gridC[k], &m_gridG[k]);
  if (st != QZV_OK) return _QZV_ERROR(st);
  return QZV_OK;
}

// Sets up the first-stage program. The unknowns are the coefficients of the window's pieces, n
// after n, so piece k owns the columns from k * n on.
QzvSt QzvTrajectoryOptimizer::buildConstraintsWithoutJerk(const Eigen::VectorXd& startVel,
                                                          const Eigen::VectorXd& startAcc,
                                                          const Eigen::VectorXd& endVel,
                                                          const Eigen::VectorXd& endAcc,
                                                          const std::vector<CurvePiece>& curves) {
  if (curves.empty()) return _QZV_ERROR(QZV_FAULT, "empty curve list");
  QzvSt st = checkLimits();
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (startVel.size() != m_dof || startAcc.size() != m_dof || endVel.size() != m_dof || endAcc.size() != m_dof)
    return _QZV_ERROR(QZV_FAULT, "dimension out of range");
  const int d = static_cast<int>(curves.size());
  const int n = static_cast<int>(m_N0.cols()), m = static_cast<int>(m_N0.rows()), dof = m_dof;
  // Five blocks per piece: velocity, plus and minus acceleration, plus and minus torque. Example:
  // 6 joints and 20 grid points give 600 rows per piece.
  const int rowsPer = 5 * dof * m;

  m_obj.resize(1, n * d);
  // Negated so that minimising the objective makes the sum of b as large as the limits allow.
  for (int k = 0; k < d; ++k) m_obj.block(0, k * n, 1, n) = -m_objRow;
  m_aIneq.setZero(rowsPer * d, n * d);
  m_bIneq.resize(rowsPer * d);
  m_aEq.setZero(2 * dof * (d + 1), n * d);
  m_bEq.setZero(2 * dof * (d + 1));
  for (auto* v : {&m_gridP, &m_gridD1, &m_gridD2, &m_gridD3, &m_gridM, &m_gridC, &m_gridG}) v->resize(d);

  Eigen::MatrixXd S, V, A, T;
  for (int k = 0; k < d; ++k) {
    st = evaluateWindowPiece(k, curves[k]);
    if (st != QZV_OK) return _QZV_ERROR(st);
    S = m_gridD1[k].array().square().matrix();
    const int r0 = k * rowsPer, c0 = k * n;
    for (int j = 0; j < dof; ++j) {
      if ((st = computeVelConstMatrix(j, S, &V)) != QZV_OK || (st = computeAccConstMatrix(j, m_gridD1[k], m_gridD2[k], &A)) != QZV_OK ||
          (st = computeTrqConstMatrix(j, k, &T)) != QZV_OK)
        return _QZV_ERROR(st, "constraint rows of joint {} on window piece {}", j, k);
      // Within a block the rows are grouped by joint. Example with 6 joints and 20 grid points:
      // the upper acceleration rows of joint 2 start at r0 + 120 + 40.
      const int rj = j * m;
      m_aIneq.block(r0 + 0 * dof * m + rj, c0, m, n) = V;
      m_aIneq.block(r0 + 1 * dof * m + rj, c0, m, n) = A;
      m_aIneq.block(r0 + 2 * dof * m + rj, c0, m, n) = -A;
      m_aIneq.block(r0 + 3 * dof * m + rj, c0, m, n) = T;
      m_aIneq.block(r0 + 4 * dof * m + rj, c0, m, n) = -T;
      const double vmax = m_cfg.maxJntVel[j], amax = m_cfg.maxJntAcc[j], tmax = m_cfg.m_maxJntTorque[j];
      // The rows hold the squared velocity, so one bound of vmax * vmax covers both directions of
      // motion, while acceleration and torque need a row for each sign.
      m_bIneq.segment(r0 + 0 * dof * m + rj, m).setConstant(vmax * vmax);
      m_bIneq.segment(r0 + 1 * dof * m + rj, m).setConstant(amax);
      m_bIneq.segment(r0 + 2 * dof * m + rj, m).setConstant(amax);
      // Gravity uses up part of the range on one side and adds to it on the other. Example: a
      // limit of 100 with a gravity torque of 30 leaves 70 upwards and 130 downwards.
      m_bIneq.segment(r0 + 3 * dof * m + rj, m) = (tmax * m_ones - m_gridG[k].row(j).transpose());
      m_bIneq.segment(r0 + 4 * dof * m + rj, m) = (tmax * m_ones + m_gridG[k].row(j).transpose());
    }
  }

  // Boundary t joins piece t - 1 (its last grid point) and piece t (its first).
  Eigen::MatrixXd vc, ac;
  // Each boundary takes 2 * dof equations, squared velocity first and acceleration second. At an
  // inner boundary the end of piece t - 1 minus the start of piece t must be zero, which keeps
  // both continuous; m_bEq is already zero there.
  for (int t = 0; t <= d; ++t) {
    const int r0 = 2 * dof * t;
    if (t < d) {
      const int k = t;
      S = m_gridD1[k].array().square().matrix();
      if ((st = computeVelCoeff(0, S, &vc)) != QZV_OK || (st = computeAccCoeff(0, m_gridD1[k], m_gridD2[k], &ac)) != QZV_OK)
        return _QZV_ERROR(st, "boundary {} of the window", t);
      // The first boundary has no piece before it, so the start values stand alone with a plus
      // sign and are equated to the given state.
      const double sign = t == 0 ? 1.0 : -1.0;
      m_aEq.block(r0, k * n, dof, n) += sign * vc;
      m_aEq.block(r0 + dof, k * n, dof, n) += sign * ac;
    }
    if (t > 0) {
      const int k = t - 1;
      S = m_gridD1[k].array().square().matrix();
      if ((st = computeVelCoeff(m - 1, S, &vc)) != QZV_OK ||
          (st = computeAccCoeff(m - 1, m_gridD1[k], m_gridD2[k], &ac)) != QZV_OK)
        return _QZV_ERROR(st, "boundary {} of the window", t);
      m_aEq.block(r0, k * n, dof, n) += vc;
      m_aEq.block(r0 + dof, k * n, dof, n) += ac;
    }
    if (t == 0) {
      // Squared to match the velocity rows, which are linear in b and not in its root.
      m_bEq.segment(r0, dof) = startVel.array().square().matrix();
      m_bEq.segment(r0 + dof, dof) = startAcc;
    } else if (t == d) {
      m_bEq.segment(r0, dof) = endVel.array().square().matrix();
      m_bEq.segment(r0 + dof, dof) = endAcc;
    }
  }
  // Sized here because buildConstraintsWithJerk() compares this shape with its window to detect
  // data from a different one.
  m_solution.resize(n, d);
  return QZV_OK;
}

// Adds the jerk limits to the first-stage rows. It has to run after the first solve, as both
// m_solution and the grid derivatives are read here.
QzvSt QzvTrajectoryOptimizer::buildConstraintsWithJerk(const std::vector<CurvePiece>& curves) {
  if (curves.empty()) return _QZV_ERROR(QZV_FAULT, "empty curve list");
  const int d = static_cast<int>(curves.size());
  const int n = static_cast<int>(m_N0.cols()), m = static_cast<int>(m_N0.rows()), dof = m_dof;
  if (m_solution.cols() != d || m_solution.rows() != n || static_cast<int>(m_gridD1.size()) != d ||
      m_aIneq.rows() != 5 * dof * m * d || m_cfg.maxJntJerk.size() != dof)
    return _QZV_ERROR(QZV_FAULT, "stage-one data of {} pieces does not match a window of {}", m_solution.cols(), d);
  m_sqrtB.resize(m, d);
  // Fixes the root at the first-stage speed; slightly negative values of b are raised to zero so
  // that no NaN gets into the matrix. The modelled jerk is exact where the second stage keeps b,
  // and larger in size than the real one where b gets smaller.
  for (int k = 0; k < d; ++k)
    m_sqrtB.col(k) = (m_N0 * m_solution.col(k)).cwiseMax(0.0).cwiseSqrt();
  const int rowsPer = 2 * dof * m;
  m_aJerk.setZero(rowsPer * d, n * d);
  m_bJerk.resize(rowsPer * d);
  Eigen::MatrixXd Jm;
  for (int k = 0; k < d; ++k) {
    for (int j = 0; j < dof; ++j) {
      const QzvSt st = computeJerkConstMatrix(j, k, &Jm);
      if (st != QZV_OK) return _QZV_ERROR(st);
      // Upper limits of all joints come first, then the lower ones, so a piece takes 2 * dof * m
      // rows: 240 with 6 joints and 20 grid points.
      const int up = k * rowsPer + j * m, down = k * rowsPer + dof * m + j * m;
      m_aJerk.block(up, k * n, m, n) = Jm;
      m_aJerk.block(down, k * n, m, n) = -Jm;
      m_bJerk.segment(up, m).setConstant(m_cfg.maxJntJerk[j]);
      m_bJerk.segment(down, m).setConstant(m_cfg.maxJntJerk[j]);
    }
  }
  m_aIneqAll.resize(m_aIneq.rows() + m_aJerk.rows(), n * d);
  m_aIneqAll.topRows(m_aIneq.rows()) = m_aIneq;
  m_aIneqAll.bottomRows(m_aJerk.rows()) = m_aJerk;
  m_bIneqAll.resize(m_bIneq.size() + m_bJerk.size());
  m_bIneqAll.head(m_bIneq.size()) = m_bIneq;
  m_bIneqAll.tail(m_bJerk.size()) = m_bJerk;
  return QZV_OK;
}

// Solves in two stages, first without and then with jerk limits. A program without a solution is
// not an error here: the method returns QZV_OK and reports the failed stage in state, so the
// caller has to read both.
QzvSt QzvTrajectoryOptimizer::solveLP(const Eigen::VectorXd& startVel, const Eigen::VectorXd& startAcc,
                                      const Eigen::VectorXd& endVel, const Eigen::VectorXd& endAcc,
                                      const std::vector<CurvePiece>& curves, LPSolverState* state) {
  if (!state) return _QZV_ERROR(QZV_FAULT, "state pointer is null");
  QzvSt st = buildConstraintsWithoutJerk(startVel, startAcc, endVel, endAcc, curves);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index n = m_N0.cols(), d = static_cast<Eigen::Index>(curves.size());
  Eigen::VectorXd x;
  if (m_solver.solve(m_obj, m_aIneq, m_bIneq, m_aEq, m_bEq, &x) != 0) {
    _QZV_INFO("Stage one failed to solve");
    *state = LP_STAGE_ONE_FAILED;
    return QZV_OK;
  }
  // x lists the coefficients piece after piece and Eigen stores by column, so the mapping gives
  // one column per piece. It must happen before the jerk rows are built, since they start from
  // this solution.
  m_solution = Eigen::Map<const Eigen::MatrixXd>(x.data(), n, d);
  st = buildConstraintsWithJerk(curves);
  if (st != QZV_OK) return _QZV_ERROR(st);
  if (m_solver.solve(m_obj, m_aIneqAll, m_bIneqAll, m_aEq, m_bEq, &x) != 0) {
    _QZV_INFO("Stage two failed to solve");
    *state = LP_STAGE_TWO_FAILED;
    return QZV_OK;
  }
  m_solution = Eigen::Map<const Eigen::MatrixXd>(x.data(), n, d);
  Eigen::VectorXd vel, acc;
  // Only the first piece of the window is going to be emitted, so its end, at u = 1, is where the
  // next window starts. After a failed stage the start state is left as it was, ready for a retry.
  st = evaluateVAJ(1.0, curves[0], m_solution.col(0), &vel, &acc, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  m_startVel = vel;
  m_startAcc = acc;
  *state = LP_SOLVED;
  return QZV_OK;
}

// Turns the coefficients of one piece back into joint values at u; jerk may be null. Example: b =
// 0.25, b' = 0.4, q' = 2 and q'' = 1 give a velocity of 0.5 * 2 = 1 and an acceleration of 0.4 +
// 0.25 = 0.65.
QzvSt QzvTrajectoryOptimizer::evaluateVAJ(double u, const CurvePiece& curve, const Eigen::VectorXd& coeffs,
                                          Eigen::VectorXd* vel, Eigen::VectorXd* acc, Eigen::VectorXd* jerk) const {
  if (!vel || !acc) return _QZV_ERROR(QZV_FAULT, "vel/acc pointer is null");
  if (coeffs.size() != static_cast<Eigen::Index>(m_bsplineParams.numCtrlPts))
    return _QZV_ERROR(QZV_FAULT, "{} coefficients for a B-spline of {}", coeffs.size(), m_bsplineParams.numCtrlPts);
  double b = 0.0, db = 0.0, ddb = 0.0;
  _BSplineEvaluate(u, coeffs, m_bsplineParams, &b, &db, &ddb);
  // Tiny negative values from rounding are set to zero so that the root exists; anything lower is
  // treated as a bad solution.
  if (b < -1e-9) return _QZV_ERROR(QZV_FAULT, "invalid q(u):{}", b);
  if (b < 0.0) b = 0.0;
  Eigen::VectorXd p1, p2, p3;
  const QzvSt st = curve.evaluate(u, nullptr, &p1, &p2, &p3);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const double rb = std::sqrt(b);
  *vel = rb * p1;
  *acc = 0.5 * db * p1 + b * p2;
  if (jerk) *jerk = rb * (1.5 * db * p2 + b * p3 + 0.5 * ddb * p1);
  return QZV_OK;
}

// State where a rest piece meets the moving path, with its jerk scaled by x. The scaled jerk is
// written back into the curve, so repeated calls multiply their factors. On an error the curve and
// both outputs stay untouched.
QzvSt QzvTrajectoryOptimizer::computeBoundaryConditions(CurvePiece& curve, double x, Eigen::VectorXd* vel,
                                                        Eigen::VectorXd* acc) const {
  if (!curve.m_constJerk) return _QZV_ERROR(QZV_FAULT, "input curve did not use constant jerk");
  if (curve.m_endPtType != k_endPtStart && curve.m_endPtType != k_endPtEnd)
    return _QZV_ERROR(QZV_FAULT, "curve endpoint type not valid");
  if (!vel || !acc) return _QZV_ERROR(QZV_FAULT, "vel/acc pointer is null");
  const double j = x * curve.m_jerk;
  // Under constant jerk u = j * t^3 / 6, so u reaches 1 at T = cbrt(6 / j). Example: j = 6 gives T
  // = 1, a speed of 3 and an acceleration of 6.
  const double T = std::cbrt(6.0 / j);
  // A jerk scaled down until it is no longer a normal positive number would
  // give an endless rest piece and NaN samples.
  if (!std::isnormal(j) || !(j > 0.0) || !std::isfinite(T))
    return _QZV_ERROR(QZV_FAULT, "constant jerk out of range:{} (scale {})", j, x);
  const double sd = j * T * T / 2.0;
  // A stopping piece has the same speed at the joint but is slowing down, hence the opposite sign.
  const double sdd = curve.m_endPtType == k_endPtStart ? j * T : -j * T;
  Eigen::VectorXd p1, p2;
  const QzvSt st = curve.evaluate(1.0, nullptr, &p1, &p2, nullptr);
  if (st != QZV_OK) return _QZV_ERROR(st);
  // Chain rule from u to the joints; the q'' term accounts for the curvature of the path.
  const Eigen::VectorXd v = sd * p1, a = sdd * p1 + sd * sd * p2;
  if (!v.allFinite() || !a.allFinite()) return _QZV_ERROR(QZV_FAULT, "constant jerk out of range:{} (scale {})", j, x);
  *vel = v;
  *acc = a;
  curve.m_jerk = j;
  return QZV_OK;
}

// Solves the window and, if the first stage has no solution right after a rest piece, starts more
// gently and tries again. Later windows get no second try, because their start state belongs to a
// piece already emitted.
QzvSt QzvTrajectoryOptimizer::solveWindowWithRetries(const std::vector<CurvePiece>& window) {
  LPSolverState state = LP_NOT_SOLVED;
  int attempts = 0;
  while (true) {
    if (attempts >= k_maxRetryNum) {
      m_startFromRest = false;
      // The attempt limit is tested before the success branch below, so a solution found on the
      // last permitted attempt has to be recognised here.
      if (state == LP_SOLVED) return QZV_OK;
      return _QZV_ERROR(QZV_FAULT, "trajectory optimization failed");
    }
    if (state == LP_SOLVED) {
      m_startFromRest = false;
      return QZV_OK;
    }
    // Copies, because solveLP() takes references and overwrites m_startVel and m_startAcc when it
    // succeeds.
    const Eigen::VectorXd vs = m_startVel, as = m_startAcc;
    QzvSt st = solveLP(vs, as, m_endVel, m_endAcc, window, &state);
    if (st != QZV_OK) return _QZV_ERROR(st);
    ++attempts;
    if (state == LP_STAGE_ONE_FAILED) {
      // The rest piece was emitted by the previous call and lies directly before the window.
      const int restIdx = m_windowStartIdx - 1;
      if (!m_startFromRest || restIdx < 0 || restIdx >= static_cast<int>(m_qSplit.size()))
        return _QZV_ERROR(QZV_FAULT, "trajectory optimization failed");
      _QZV_INFO("Zero start failed, reduce constant jerk");
      CurvePiece& rest = m_qSplit[restIdx];
      // The factor applies to the jerk left by the previous attempt, so the reductions compound:
      // 1/2 after the first failure, 1/8 after the second, 1/64 after the third. Less jerk means a
      // lower speed and acceleration at the start of the window.
      st = computeBoundaryConditions(rest, std::pow(0.5, attempts), &m_startVel, &m_startAcc);
      if (st != QZV_OK) {
        m_startFromRest = false;
        return _QZV_ERROR(QZV_FAULT, "trajectory optimization failed");
      }
      // run() has already stored a copy of the rest piece. It must get the same jerk, otherwise it
      // would end at a speed different from the one the window starts with.
      if (!m_qOptimized.empty() && m_qOptimized.back().m_constJerk &&
          m_qOptimized.back().m_endPtType == k_endPtStart)
        m_qOptimized.back().m_jerk = rest.m_jerk;
    } else if (state == LP_STAGE_TWO_FAILED) {
      return _QZV_ERROR(QZV_FAULT, "trajectory optimization failed");
    }
  }
}

}  // namespace qzv
