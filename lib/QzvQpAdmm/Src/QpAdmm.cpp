/*
 * Solves min 0.5 x'Px + q'x subject to l <= Ax <= u by operator splitting on scaled copies of the
 * data. setup validates, keeps the unscaled problem, scales it, picks a step size per row and
 * factorises one dense matrix; solve then repeats a linear solve, a projection onto the bounds and
 * a multiplier update, testing residuals and infeasibility certificates along the way. The
 * iterates m_x, m_z and m_y stay in scaled form between calls, which is what makes warm starts
 * work, and storeSolution converts them back. The update methods must leave scaling, step sizes
 * and factor consistent with each other, and apart from setup the public methods here refuse to
 * run until setup has succeeded. The m_tmp vectors are shared scratch space, so a helper's result
 * lasts just until the next helper writes there.
 */
#include "QpAdmm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/LU>

namespace qpadmm {

namespace {

// Limits used by limitScaling on the norms that scaleProblem divides by.
constexpr double kMinScaling = 1e-4;
constexpr double kMaxScaling = 1e4;
// setRhoVector gives kRhoMin to rows without bounds, and kRhoMax caps the raised value of equality
// rows. The scalar step size is clamped to the same range.
constexpr double kRhoMin = 1e-6;
constexpr double kRhoMax = 1e6;
constexpr double kRhoEqualityFactor = 1e3;
constexpr double kEqualityTolerance = 1e-4;
// Steps with a norm below this yield no certificate, and it keeps the ratios in maybeUpdateRho
// from dividing by zero.
constexpr double kDivisionTolerance = 1e-30;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// maxCoeff needs at least one element, so the empty vector of a problem without constraints is
// answered with 0 here.
double infNorm(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

// Norms that are almost zero map to 1, so an empty row or column is left unscaled instead of being
// blown up. For example 0 gives 1, 25 gives 25 and 1e6 gives 1e4.
double limitScaling(double v) {
  if (v < kMinScaling) return 1.0;
  if (v > kMaxScaling) return kMaxScaling;
  return v;
}

// Rejects NaN but lets infinities through, because an infinite bound is legal input. Where
// infinities must be refused as well, callers use Eigen's own allFinite member.
bool allFinite(const VecRef& v) {
  for (Eigen::Index i = 0; i < v.size(); ++i)
    if (std::isnan(v[i])) return false;
  return true;
}

bool isLowerInfinite(double l) { return l <= -kInfinity; }
bool isUpperInfinite(double u) { return u >= kInfinity; }

}  // namespace

void Solver::cleanup() {
  // Clearing the flag first means that a setup which fails at any later step leaves a solver that
  // answers NotSetUp.
  m_setUp = false;
  m_n = m_m = 0;
  m_info = Info{};
}

SetupError Solver::setup(const SparseMatrix& pUpper, const VecRef& q, const SparseMatrix& a, const VecRef& l,
                         const VecRef& u, const Settings& settings) {
  cleanup();
  // The sizes come from A, so a problem without constraints still needs an A with 0 rows and n
  // columns.
  const int n = static_cast<int>(a.cols());
  const int m = static_cast<int>(a.rows());
  // Data validation.
  if (n <= 0 || m < 0) return SetupError::DataValidation;
  // The loops below and in the other methods walk the raw outer, inner and value arrays, which is
  // valid just for compressed storage.
  if (!pUpper.isCompressed() || !a.isCompressed()) return SetupError::DataValidation;
  if (pUpper.rows() != n || pUpper.cols() != n || q.size() != n || l.size() != m || u.size() != m)
    return SetupError::DataValidation;
  // P must hold its upper triangle alone. The products and the factorisation mirror each
  // off-diagonal entry, so a stored lower entry would be counted twice.
  for (int j = 0; j < n; ++j)
    for (SparseMatrix::InnerIterator it(pUpper, j); it; ++it)
      if (it.row() > j || !std::isfinite(it.value())) return SetupError::DataValidation;
  for (int j = 0; j < n; ++j)
    for (SparseMatrix::InnerIterator it(a, j); it; ++it)
      if (!std::isfinite(it.value())) return SetupError::DataValidation;
  // q must be finite, while l and u may be infinite.
  if (!allFinite(q) || !q.allFinite() || !allFinite(l) || !allFinite(u)) return SetupError::DataValidation;
  for (int i = 0; i < m; ++i)
    if (l[i] > u[i]) return SetupError::DataValidation;
  // Settings validation.
  const Settings& s = settings;
  // The negated comparisons are deliberate: !(x > 0) is also true for NaN, which x <= 0 would let
  // through.
  if (!(s.rho > 0) || !(s.sigma > 0) || s.scaling < 0 || s.adaptive_rho_interval < 0 ||
      !(s.adaptive_rho_tolerance >= 1.0) || !(s.adaptive_rho_fraction > 0) || s.max_iter <= 0 || !(s.eps_abs >= 0) ||
      !(s.eps_rel >= 0) || (s.eps_abs == 0 && s.eps_rel == 0) || !(s.eps_prim_inf > 0) || !(s.eps_dual_inf > 0) ||
      !(s.alpha > 0 && s.alpha < 2) || !(s.delta > 0) || s.polish_refine_iter < 0 || s.check_termination < 0 ||
      !(s.time_limit >= 0))
    return SetupError::SettingsValidation;

  m_n = n;
  m_m = m;
  m_settings = settings;
  m_pUnscaled = pUpper;
  m_aUnscaled = a;
  m_qUnscaled = q;
  // Bounds beyond kInfinity are pulled back to it, giving one representation of an absent bound.
  m_lUnscaled = l.cwiseMax(-kInfinity);
  m_uUnscaled = u.cwiseMin(kInfinity);
  m_p = m_pUnscaled;
  m_a = m_aUnscaled;

  // Row-wise index of A.
  m_rowPtr.assign(m + 1, 0);
  // Counting sort of the entries by row. Counts go one slot to the right so that the running sum
  // turns them into start offsets: rows with 2, 0 and 1 entries give 0,2,0,1 and then 0,2,2,3.
  const int nnzA = static_cast<int>(m_a.nonZeros());
  for (int k = 0; k < nnzA; ++k) ++m_rowPtr[m_a.innerIndexPtr()[k] + 1];
  for (int i = 0; i < m; ++i) m_rowPtr[i + 1] += m_rowPtr[i];
  m_rowCol.assign(nnzA, 0);
  m_rowPos.assign(nnzA, 0);
  {
    // A moving write position per row; m_rowPtr itself must keep the start offsets.
    std::vector<int> next(m_rowPtr);
    for (int j = 0; j < n; ++j)
      for (int k = m_a.outerIndexPtr()[j]; k < m_a.outerIndexPtr()[j + 1]; ++k) {
        const int r = m_a.innerIndexPtr()[k];
        m_rowCol[next[r]] = j;
        // Stores the position in A's value array, not the value. The row index therefore stays
        // valid when scaling or updatePA changes the numbers, as long as the pattern is the same.
        m_rowPos[next[r]] = k;
        ++next[r];
      }
  }

  // All work vectors get their final size here, so the iteration loop can reuse them without
  // allocating. Zeroing m_x, m_z and m_y also makes the first solve start from zero even with
  // warm_start set.
  auto zn = [n](Eigen::VectorXd& v) { v.setZero(n); };
  auto zm = [m](Eigen::VectorXd& v) { v.setZero(m); };
  zn(m_d); zn(m_dInv); zn(m_x); zn(m_xPrev); zn(m_xt); zn(m_rhs); zn(m_tmpN); zn(m_tmpN2); zn(m_scaleN);
  zn(m_q); zn(m_dualCert);
  zm(m_e); zm(m_eInv); zm(m_z); zm(m_y); zm(m_zPrev); zm(m_yPrev); zm(m_zt); zm(m_tmpM); zm(m_tmpM2);
  zm(m_scaleM); zm(m_l); zm(m_u); zm(m_rho); zm(m_rhoInv); zm(m_primCert);
  // The reported solution reads as NaN until a solve has stored one.
  m_xSol.setConstant(n, kNaN);
  m_ySol.setConstant(m, kNaN);
  m_kkt.setZero(n, n);
  m_factorDiag.setZero(n);

  // The order matters: setRhoVector reads the scaled bounds, and factorise reads the scaled
  // matrices and the row step sizes.
  scaleProblem();
  m_rhoScalar = std::clamp(m_settings.rho, kRhoMin, kRhoMax);
  setRhoVector();
  if (!factorise()) return SetupError::NonConvex;
  m_info = Info{};
  m_info.rho = m_rhoScalar;
  m_setUp = true;
  return SetupError::None;
}

// Ruiz equilibration of the KKT matrix [P A'; A 0] followed by cost scaling.
void Solver::scaleProblem() {
  // Produces P = c D P D, q = c D q and A = E A D in place, with diagonal D and E and scalar c.
  // m_p and m_a must hold unscaled values on entry, otherwise the factors would be applied twice.
  // With scaling set to 0 no pass runs and all factors stay 1.
  const int n = m_n, m = m_m;
  m_d.setOnes();
  m_e.setOnes();
  m_c = 1.0;
  m_q = m_qUnscaled;
  double* pv = m_p.valuePtr();
  double* av = m_a.valuePtr();
  const int* pOuter = m_p.outerIndexPtr();
  const int* pInner = m_p.innerIndexPtr();
  const int* aOuter = m_a.outerIndexPtr();
  const int* aInner = m_a.innerIndexPtr();
  for (int pass = 0; pass < m_settings.scaling; ++pass) {
    m_scaleN.setZero();
    m_scaleM.setZero();
    for (int j = 0; j < n; ++j) {
      for (int k = pOuter[j]; k < pOuter[j + 1]; ++k) {
        const double v = std::abs(pv[k]);
        m_scaleN[j] = std::max(m_scaleN[j], v);
        // An entry of the stored upper triangle also stands for its mirror image, so it counts
        // towards the norm of column i as well as column j.
        m_scaleN[pInner[k]] = std::max(m_scaleN[pInner[k]], v);
      }
      for (int k = aOuter[j]; k < aOuter[j + 1]; ++k) {
        const double v = std::abs(av[k]);
        m_scaleN[j] = std::max(m_scaleN[j], v);
        m_scaleM[aInner[k]] = std::max(m_scaleM[aInner[k]], v);
      }
    }
    // The square root is taken because each entry is multiplied by a row and a column factor. A
    // diagonal entry of 4 that is the largest in its column gets 1/2 from both sides and becomes
    // 1.
    for (int j = 0; j < n; ++j) m_scaleN[j] = 1.0 / std::sqrt(limitScaling(m_scaleN[j]));
    for (int i = 0; i < m; ++i) m_scaleM[i] = 1.0 / std::sqrt(limitScaling(m_scaleM[i]));
    for (int j = 0; j < n; ++j) {
      for (int k = pOuter[j]; k < pOuter[j + 1]; ++k) pv[k] *= m_scaleN[pInner[k]] * m_scaleN[j];
      for (int k = aOuter[j]; k < aOuter[j + 1]; ++k) av[k] *= m_scaleM[aInner[k]] * m_scaleN[j];
    }
    // m_d and m_e accumulate the product of the factors of all passes.
    m_q.array() *= m_scaleN.array();
    m_d.array() *= m_scaleN.array();
    m_e.array() *= m_scaleM.array();
    // Cost scaling: mean column norm of P against the cost vector.
    m_scaleN.setZero();
    for (int j = 0; j < n; ++j)
      for (int k = pOuter[j]; k < pOuter[j + 1]; ++k) {
        const double v = std::abs(pv[k]);
        m_scaleN[j] = std::max(m_scaleN[j], v);
        m_scaleN[pInner[k]] = std::max(m_scaleN[pInner[k]], v);
      }
    const double meanP = n > 0 ? m_scaleN.sum() / n : 0.0;
    // A zero P gives a mean of 0, which limitScaling turns into 1. With a largest |q| of 20 the
    // cost is then 20 and gamma 0.05; with a largest |q| of 0.5 the cost is 1 and nothing changes.
    const double cost = limitScaling(std::max(limitScaling(meanP), limitScaling(infNorm(m_q))));
    const double gamma = 1.0 / cost;
    for (int k = 0; k < pOuter[n]; ++k) pv[k] *= gamma;
    m_q *= gamma;
    m_c *= gamma;
  }
  m_dInv = m_d.cwiseInverse();
  m_eInv = m_e.cwiseInverse();
  m_cInv = 1.0 / m_c;
  // The bounds depend on the final m_e, so they are scaled after the last pass.
  scaleBounds();
}

void Solver::scaleBounds() {
  // Absent bounds are not multiplied, since a factor below 1 would move them inside the kInfinity
  // threshold and make them look like real limits.
  for (int i = 0; i < m_m; ++i) {
    m_l[i] = isLowerInfinite(m_lUnscaled[i]) ? -kInfinity : m_e[i] * m_lUnscaled[i];
    m_u[i] = isUpperInfinite(m_uUnscaled[i]) ? kInfinity : m_e[i] * m_uUnscaled[i];
  }
}

void Solver::setRhoVector() {
  // Rows without bounds get the smallest step size and rows with nearly equal scaled bounds a
  // thousandfold one: with a scalar of 0.1 an equality row gets 100, and with 5000 it is capped at
  // 1e6. updateBounds repeats this rule to detect changes, so both must be edited together. A new
  // m_rho also requires a new factorise.
  for (int i = 0; i < m_m; ++i) {
    if (isLowerInfinite(m_l[i]) && isUpperInfinite(m_u[i]))
      m_rho[i] = kRhoMin;
    else if (m_u[i] - m_l[i] < kEqualityTolerance)
      m_rho[i] = std::min(kRhoEqualityFactor * m_rhoScalar, kRhoMax);
    else
      m_rho[i] = m_rhoScalar;
    m_rhoInv[i] = 1.0 / m_rho[i];
  }
}

// Builds P + sigma I + A' diag(rho) A (dense) and factorises it.
bool Solver::factorise() {
  // Needs current m_rho, m_p and m_a. The result is false when the reduced matrix cannot be used,
  // and then the stored factor must not be used either.
  const int n = m_n;
  m_kkt.setZero();
  const double* pv = m_p.valuePtr();
  const int* pOuter = m_p.outerIndexPtr();
  const int* pInner = m_p.innerIndexPtr();
  for (int j = 0; j < n; ++j)
    for (int k = pOuter[j]; k < pOuter[j + 1]; ++k) {
      const int i = pInner[k];
      m_kkt(i, j) += pv[k];
      // Fills the lower triangle from the stored upper one; the diagonal must not be added twice.
      if (i != j) m_kkt(j, i) += pv[k];
    }
  // A positive sigma makes the matrix positive definite even if P is singular or zero, as in a
  // linear program.
  for (int j = 0; j < n; ++j) m_kkt(j, j) += m_settings.sigma;
  const double* av = m_a.valuePtr();
  for (int r = 0; r < m_m; ++r)
    for (int k1 = m_rowPtr[r]; k1 < m_rowPtr[r + 1]; ++k1) {
      // Adds rho times the outer product of row r with itself. A row (1, 1) with rho 2 adds 2 to
      // four entries of the matrix.
      const double w = m_rho[r] * av[m_rowPos[k1]];
      for (int k2 = m_rowPtr[r]; k2 < m_rowPtr[r + 1]; ++k2) m_kkt(m_rowCol[k1], m_rowCol[k2]) += w * av[m_rowPos[k2]];
    }
  m_llt.compute(m_kkt);
  if (m_llt.info() != Eigen::Success) return false;
  // A matrix that only just passes is treated as not positive definite.
  for (int j = 0; j < n; ++j)
    if (!(m_llt.matrixLLT()(j, j) > 0) || !std::isfinite(m_llt.matrixLLT()(j, j))) return false;
  // The factor is diagonal when everything below its diagonal is exactly zero, for instance with a
  // diagonal P and one entry per row of A. solve then skips the general triangular solves.
  // m_factorDiag is refreshed just in that case, so it may be read only while the flag is set.
  m_diagonalFactor = true;
  for (int j = 0; j < n && m_diagonalFactor; ++j)
    for (int i = j + 1; i < n; ++i)
      if (m_llt.matrixLLT()(i, j) != 0.0) {
        m_diagonalFactor = false;
        break;
      }
  if (m_diagonalFactor) m_factorDiag = m_llt.matrixLLT().diagonal();
  return true;
}

void Solver::applyPFull(const Eigen::VectorXd& v, Eigen::VectorXd& out) const {
  // Multiplies by the full symmetric P using its upper triangle. out is cleared first, so it must
  // not be the same vector as v.
  out.setZero();
  const double* pv = m_p.valuePtr();
  const int* pOuter = m_p.outerIndexPtr();
  const int* pInner = m_p.innerIndexPtr();
  for (int j = 0; j < m_n; ++j)
    for (int k = pOuter[j]; k < pOuter[j + 1]; ++k) {
      const int i = pInner[k];
      out[i] += pv[k] * v[j];
      if (i != j) out[j] += pv[k] * v[i];
    }
}

namespace {
void mulA(const SparseMatrix& a, const Eigen::VectorXd& x, Eigen::VectorXd& out) {
  // out must already have one element per row and must not be x, because it is cleared before x is
  // read.
  out.setZero();
  const double* av = a.valuePtr();
  const int* outer = a.outerIndexPtr();
  const int* inner = a.innerIndexPtr();
  for (int j = 0; j < a.cols(); ++j)
    for (int k = outer[j]; k < outer[j + 1]; ++k) out[inner[k]] += av[k] * x[j];
}
void mulAt(const SparseMatrix& a, const Eigen::VectorXd& y, Eigen::VectorXd& out) {
  // Column storage of A makes the transposed product one dot product per column. out must not be
  // y, whose elements are still needed for later columns.
  const double* av = a.valuePtr();
  const int* outer = a.outerIndexPtr();
  const int* inner = a.innerIndexPtr();
  for (int j = 0; j < a.cols(); ++j) {
    double s = 0.0;
    for (int k = outer[j]; k < outer[j + 1]; ++k) s += av[k] * y[inner[k]];
    out[j] = s;
  }
}
}  // namespace

// Residuals and tolerances, unscaled unless scaled termination is asked for.
void Solver::computeResiduals(double& primRes, double& dualRes, double& epsPrim, double& epsDual, bool approximate) {
  // Overwrites m_tmpM, m_tmpN and m_tmpN2. The iterates are left untouched.
  const bool scaled = m_settings.scaled_termination;
  // Primal: Ax - z.
  mulA(m_a, m_x, m_tmpM);
  if (scaled) {
    primRes = m_m ? (m_tmpM - m_z).cwiseAbs().maxCoeff() : 0.0;
    epsPrim = std::max(infNorm(m_tmpM), infNorm(m_z));
  } else {
    // The scaled Ax and z carry the row factors E, so multiplying by the inverse restores the
    // caller's units.
    primRes = m_m ? ((m_tmpM - m_z).cwiseProduct(m_eInv)).cwiseAbs().maxCoeff() : 0.0;
    epsPrim = m_m ? std::max(m_tmpM.cwiseProduct(m_eInv).cwiseAbs().maxCoeff(),
                             m_z.cwiseProduct(m_eInv).cwiseAbs().maxCoeff())
                  : 0.0;
  }
  // Dual: Px + q + A'y.
  applyPFull(m_x, m_tmpN);
  mulAt(m_a, m_y, m_tmpN2);
  // Dual quantities carry D and the cost factor c, hence both inverses when measuring in unscaled
  // terms.
  const double f = scaled ? 1.0 : m_cInv;
  auto norm = [&](const Eigen::VectorXd& v) {
    return scaled ? infNorm(v) : (m_n ? v.cwiseProduct(m_dInv).cwiseAbs().maxCoeff() * f : 0.0);
  };
  // The three norms are taken before m_tmpN is turned into the sum, since the relative tolerance
  // is based on the largest single term.
  const double nPx = norm(m_tmpN), nAty = norm(m_tmpN2), nq = norm(m_q);
  m_tmpN += m_tmpN2;
  m_tmpN += m_q;
  dualRes = norm(m_tmpN);
  epsDual = std::max({nPx, nAty, nq});
  const double factor = approximate ? 10.0 : 1.0;
  // With eps_abs and eps_rel at 1e-3 and a largest norm of 5 the tolerance is 0.006, or 0.06 in
  // approximate mode.
  epsPrim = factor * (m_settings.eps_abs + m_settings.eps_rel * epsPrim);
  epsDual = factor * (m_settings.eps_abs + m_settings.eps_rel * epsDual);
}

// delta y (in m_tmpM2, scaled) is a certificate of primal infeasibility when
// A' dy ~ 0 and u'max(dy,0) + l'min(dy,0) < 0.
bool Solver::primalInfeasible(double eps) {
  // Without constraints there is nothing that could be infeasible, and maxCoeff below would be
  // called on an empty vector.
  if (m_m == 0) return false;
  m_tmpM2 = m_y - m_yPrev;
  const Eigen::VectorXd& dy = m_tmpM2;
  const double norm = dy.cwiseProduct(m_e).cwiseAbs().maxCoeff();  // unscaled up to the cost factor
  if (norm < kDivisionTolerance) return false;
  double support = 0.0;
  for (int i = 0; i < m_m; ++i) {
    const double d = dy[i] * m_e[i] / norm;
    if (d > 0) {
      // An absent bound would make the support value infinite, so the direction may point towards
      // it by no more than eps.
      if (isUpperInfinite(m_u[i])) {
        if (d > eps) return false;
      } else {
        // For x >= 1 together with x <= 0 the direction (-1, 1) gives 1 * (-1) + 0 * 1 = -1, which
        // proves that no x fits both rows.
        support += m_uUnscaled[i] * d;
      }
    } else if (d < 0) {
      if (isLowerInfinite(m_l[i])) {
        if (d < -eps) return false;
      } else {
        support += m_lUnscaled[i] * d;
      }
    }
  }
  if (!(support < -eps)) return false;
  // dy refers to m_tmpM2, so the product goes to m_tmpN to keep it intact for the certificate
  // below. The cost factor is present in both the product and norm and cancels.
  mulAt(m_a, dy, m_tmpN);
  const double atdy = m_tmpN.cwiseProduct(m_dInv).cwiseAbs().maxCoeff() / norm;
  if (!(atdy < eps)) return false;
  m_primCert = dy.cwiseProduct(m_e) * (1.0 / norm);
  return true;
}

// delta x is a certificate of dual infeasibility when P dx ~ 0, q'dx < 0 and
// A dx lies in the recession cone of [l, u].
bool Solver::dualInfeasible(double eps) {
  // m_xPrev still holds the iterate before the last step, so the difference is the direction of
  // travel. It stays in m_tmpN2 while m_tmpN and m_tmpM take the products.
  m_tmpN2 = m_x - m_xPrev;
  const Eigen::VectorXd& dx = m_tmpN2;
  const double norm = dx.cwiseProduct(m_d).cwiseAbs().maxCoeff();
  if (norm < kDivisionTolerance) return false;
  // The direction must lower the linear cost by more than eps per unit of length. The cheap dot
  // product is tested before the matrix products.
  const double qdx = m_q.dot(dx) * m_cInv / norm;
  if (!(qdx < -eps)) return false;
  applyPFull(dx, m_tmpN);
  if (!(m_tmpN.cwiseProduct(m_dInv).cwiseAbs().maxCoeff() * m_cInv / norm < eps)) return false;
  mulA(m_a, dx, m_tmpM);
  for (int i = 0; i < m_m; ++i) {
    const double v = m_tmpM[i] * m_eInv[i] / norm;
    const bool lInf = isLowerInfinite(m_l[i]), uInf = isUpperInfinite(m_u[i]);
    // A row with no bounds permits movement either way. Otherwise Ax must not grow towards a
    // finite upper bound or fall towards a finite lower one.
    if (lInf && uInf) continue;
    if (!uInf && v > eps) return false;
    if (!lInf && v < -eps) return false;
  }
  m_dualCert = dx.cwiseProduct(m_d) * (1.0 / norm);
  return true;
}

void Solver::maybeUpdateRho() {
  // Scaled residual ratio.
  mulA(m_a, m_x, m_tmpM);
  const double primRes = m_m ? (m_tmpM - m_z).cwiseAbs().maxCoeff() : 0.0;
  const double primNorm = std::max(infNorm(m_tmpM), infNorm(m_z));
  applyPFull(m_x, m_tmpN);
  mulAt(m_a, m_y, m_tmpN2);
  const double dualNorm = std::max({infNorm(m_tmpN), infNorm(m_tmpN2), infNorm(m_q)});
  m_tmpN += m_tmpN2;
  m_tmpN += m_q;
  const double dualRes = infNorm(m_tmpN);
  const double pr = primRes / (primNorm + kDivisionTolerance);
  const double dr = dualRes / (dualNorm + kDivisionTolerance);
  // Also leaves when a ratio is NaN or when there are no constraints, where pr is 0. Past this
  // point the division pr / dr is defined.
  if (!(pr > 0) || !(dr > 0)) return;
  // A primal ratio 100 times the dual one multiplies the step size by 10, which presses harder on
  // the constraints; the reverse divides it by 10.
  const double rhoNew = std::clamp(m_rhoScalar * std::sqrt(pr / dr), kRhoMin, kRhoMax);
  const double tol = m_settings.adaptive_rho_tolerance;
  // A change costs a dense factorisation, so small ones are ignored. With a tolerance of 5 the new
  // value must be more than five times larger or smaller.
  if (rhoNew > m_rhoScalar * tol || rhoNew < m_rhoScalar / tol) {
    const double old = m_rhoScalar;
    m_rhoScalar = rhoNew;
    setRhoVector();
    if (!factorise()) {
      // The failed attempt has overwritten m_llt, so the previous step sizes are restored and
      // factorised again.
      m_rhoScalar = old;
      setRhoVector();
      factorise();
      return;
    }
    ++m_info.rhoUpdates;
    m_info.rho = m_rhoScalar;
  }
}

double Solver::objective(const Eigen::VectorXd& xu) const {
  // Works on the unscaled data, so xu must be in the caller's units.
  double quad = 0.0;
  const double* pv = m_pUnscaled.valuePtr();
  const int* outer = m_pUnscaled.outerIndexPtr();
  const int* inner = m_pUnscaled.innerIndexPtr();
  for (int j = 0; j < m_n; ++j)
    for (int k = outer[j]; k < outer[j + 1]; ++k) {
      const int i = inner[k];
      // Off-diagonal entries are stored once but occur twice in x'Px, which cancels the half. For
      // P = [2 1; 1 2] and x = (1, 1) this gives 1 + 1 + 1 = 3.
      quad += (i == j ? 0.5 : 1.0) * pv[k] * xu[i] * xu[j];
    }
  return quad + m_qUnscaled.dot(xu);
}

void Solver::storeSolution() {
  // Undoes the scaling: x = D x and y = E y / c. warmStartX and warmStartY apply the inverse.
  m_xSol = m_x.cwiseProduct(m_d);
  m_ySol = m_y.cwiseProduct(m_e) * m_cInv;
  m_info.objVal = objective(m_xSol);
}

Error Solver::solve() {
  if (!m_setUp) return Error::NotSetUp;
  m_start = std::chrono::steady_clock::now();
  const Settings& s = m_settings;
  m_info.status = Status::Unsolved;
  m_info.polishStatus = 0;
  m_info.iter = 0;
  // With warm_start set, the iterates of the previous solve or of the warmStart methods are kept
  // as the starting point.
  if (!s.warm_start) {
    m_x.setZero();
    m_z.setZero();
    m_y.setZero();
  }
  const int rhoInterval = s.adaptive_rho_interval > 0 ? s.adaptive_rho_interval : kAutoRhoInterval;
  const double alpha = s.alpha;
  double primRes = 0, dualRes = 0, epsPrim = 0, epsDual = 0;
  Status status = Status::Unsolved;
  int iter = 0;
  for (iter = 1; iter <= s.max_iter; ++iter) {
    // The previous iterates feed the updates below, and their differences from the new ones are
    // the candidate certificates.
    m_xPrev = m_x;
    m_zPrev = m_z;
    m_yPrev = m_y;
    // x-update: solve (P + sigma I + A'RA) xt = sigma x - q + A'(R z - y).
    m_tmpM = m_rho.cwiseProduct(m_zPrev) - m_yPrev;
    mulAt(m_a, m_tmpM, m_rhs);
    m_rhs += s.sigma * m_xPrev - m_q;
    m_xt = m_rhs;
    // The right-hand side is solved in place, so m_xt turns from input into solution.
    if (m_diagonalFactor)
      solveWithDiagonalFactor(m_factorDiag, m_xt);
    else
      m_llt.solveInPlace(m_xt);
    mulA(m_a, m_xt, m_zt);
    // Relaxation: alpha 1 takes the plain step, while 1.6 gives 1.6 xt - 0.6 xPrev and so goes
    // beyond it.
    m_x = alpha * m_xt + (1.0 - alpha) * m_xPrev;
    // z-update and dual update on the relaxed point.
    m_zt = alpha * m_zt + (1.0 - alpha) * m_zPrev;
    // The projection onto the bounds keeps z feasible in each iteration.
    m_z = (m_zt + m_rhoInv.cwiseProduct(m_yPrev)).cwiseMax(m_l).cwiseMin(m_u);
    // The multiplier grows with the amount clipped off. With rho 0.1, a previous y of 0, a relaxed
    // value of 1.5 and u = 1, z becomes 1 and y 0.05. It is positive at an upper bound, negative
    // at a lower one and zero (up to rounding) where nothing was clipped.
    m_y = m_yPrev + m_rho.cwiseProduct(m_zt - m_z);

    if (s.time_limit > 0) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
      if (elapsed > s.time_limit) {
        status = Status::TimeLimitReached;
        break;
      }
    }
    const bool check = s.check_termination > 0 && iter % s.check_termination == 0;
    if (check) {
      computeResiduals(primRes, dualRes, epsPrim, epsDual, false);
      if (primRes <= epsPrim && dualRes <= epsDual) {
        status = Status::Solved;
        break;
      }
      if (primalInfeasible(s.eps_prim_inf)) {
        status = Status::PrimalInfeasible;
        break;
      }
      if (dualInfeasible(s.eps_dual_inf)) {
        status = Status::DualInfeasible;
        break;
      }
    }
    // Skipped in the last iteration, where no further step would use the new factor. m_y is not
    // rescaled by rho, so it stays valid across the change.
    if (s.adaptive_rho && iter % rhoInterval == 0 && iter < s.max_iter) maybeUpdateRho();
  }
  // A loop that runs to its end leaves iter at max_iter + 1.
  if (iter > s.max_iter) iter = s.max_iter;
  // The iterations ran out without a verdict. The normal tolerances are tried first, which matters
  // if the last iteration was not a check, and then ones ten times looser that give the inaccurate
  // statuses.
  if (status == Status::Unsolved) {
    computeResiduals(primRes, dualRes, epsPrim, epsDual, false);
    if (primRes <= epsPrim && dualRes <= epsDual) {
      status = Status::Solved;
    } else if (primalInfeasible(s.eps_prim_inf)) {
      status = Status::PrimalInfeasible;
    } else if (dualInfeasible(s.eps_dual_inf)) {
      status = Status::DualInfeasible;
    } else {
      computeResiduals(primRes, dualRes, epsPrim, epsDual, true);
      if (primRes <= epsPrim && dualRes <= epsDual)
        status = Status::SolvedInaccurate;
      else if (primalInfeasible(10.0 * s.eps_prim_inf))
        status = Status::PrimalInfeasibleInaccurate;
      else if (dualInfeasible(10.0 * s.eps_dual_inf))
        status = Status::DualInfeasibleInaccurate;
      else
        status = Status::MaxIterReached;
    }
  } else if (status == Status::TimeLimitReached) {
    // The time limit is tested before the termination check, so the residuals of the last iterate
    // have not been computed yet.
    computeResiduals(primRes, dualRes, epsPrim, epsDual, false);
  }
  m_info.iter = iter;
  m_info.status = status;
  m_info.primRes = primRes;
  m_info.dualRes = dualRes;
  switch (status) {
    case Status::PrimalInfeasible:
    case Status::PrimalInfeasibleInaccurate:
      // Just the reported solution becomes NaN; the iterates themselves keep their numbers.
      m_xSol.setConstant(kNaN);
      m_ySol.setConstant(kNaN);
      m_info.objVal = std::numeric_limits<double>::infinity();
      break;
    case Status::DualInfeasible:
    case Status::DualInfeasibleInaccurate:
      m_xSol.setConstant(kNaN);
      m_ySol.setConstant(kNaN);
      m_info.objVal = -std::numeric_limits<double>::infinity();
      break;
    default:
      // Also reached for the iteration and time limits, so the caller then receives the last
      // iterate.
      storeSolution();
      break;
  }
  if (s.polish && (status == Status::Solved)) polishSolution();
  m_info.solveTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  return Error::None;
}

// Solves the equality-constrained problem of the constraints active at the
// ADMM solution and keeps it when it has smaller residuals.
void Solver::polishSolution() {
  // Works in scaled units with its own dense matrices, so unlike the iteration loop it allocates
  // memory.
  const int n = m_n, m = m_m;
  std::vector<int> active;
  std::vector<double> bound;
  for (int i = 0; i < m; ++i) {
    // A row is active when its multiplier outweighs its distance to the bound. At the lower bound
    // with y = -0.3 the test is 0 < 0.3; a row 0.5 away with y = 0 is left out.
    if (m_z[i] - m_l[i] < -m_y[i]) {
      active.push_back(i);
      bound.push_back(m_l[i]);
    } else if (m_u[i] - m_z[i] < m_y[i]) {
      active.push_back(i);
      bound.push_back(m_u[i]);
    }
  }
  const int k = static_cast<int>(active.size());
  const double delta = m_settings.delta;
  Eigen::MatrixXd kkt = Eigen::MatrixXd::Zero(n + k, n + k);
  const double* pv = m_p.valuePtr();
  for (int j = 0; j < n; ++j)
    for (int p = m_p.outerIndexPtr()[j]; p < m_p.outerIndexPtr()[j + 1]; ++p) {
      const int i = m_p.innerIndexPtr()[p];
      kkt(i, j) += pv[p];
      if (i != j) kkt(j, i) += pv[p];
    }
  for (int a = 0; a < k; ++a) {
    const int r = active[a];
    for (int p = m_rowPtr[r]; p < m_rowPtr[r + 1]; ++p) {
      const double v = m_a.valuePtr()[m_rowPos[p]];
      kkt(n + a, m_rowCol[p]) = v;
      kkt(m_rowCol[p], n + a) = v;
    }
  }
  // The shifts +delta and -delta keep the factorised matrix from being singular, for example when
  // active rows depend on each other. kkt itself stays unshifted for the refinement.
  Eigen::MatrixXd reg = kkt;
  reg.topLeftCorner(n, n).diagonal().array() += delta;
  reg.bottomRightCorner(k, k).diagonal().array() -= delta;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(reg);
  Eigen::VectorXd rhs(n + k);
  rhs.head(n) = -m_q;
  for (int a = 0; a < k; ++a) rhs[n + a] = bound[a];
  Eigen::VectorXd sol = lu.solve(rhs);
  // The residual uses the unshifted matrix, so each round removes part of the error that delta
  // introduced.
  for (int it = 0; it < m_settings.polish_refine_iter; ++it) sol += lu.solve(rhs - kkt * sol);
  if (!sol.allFinite()) {
    m_info.polishStatus = -1;
    return;
  }
  // Candidate iterate.
  Eigen::VectorXd xs = m_x, zs = m_z, ys = m_y;
  double pr0 = 0, dr0 = 0, ep = 0, ed = 0;
  // computeResiduals reads the member iterates, so the old residuals must be taken before the
  // candidate replaces them.
  computeResiduals(pr0, dr0, ep, ed, false);
  m_x = sol.head(n);
  m_y.setZero();
  for (int a = 0; a < k; ++a) m_y[active[a]] = sol[n + a];
  mulA(m_a, m_x, m_z);
  m_z = m_z.cwiseMax(m_l).cwiseMin(m_u);
  double pr1 = 0, dr1 = 0;
  computeResiduals(pr1, dr1, ep, ed, false);
  // Both residuals must improve. The floor of 1e-10 still admits a candidate when the old residual
  // is already smaller than that.
  if (pr1 < std::max(pr0, 1e-10) && dr1 < std::max(dr0, 1e-10)) {
    m_info.polishStatus = 1;
    m_info.primRes = pr1;
    m_info.dualRes = dr1;
    storeSolution();
  } else {
    m_info.polishStatus = -1;
    // Puts the iterates back so that they match the solution already stored and the next warm
    // start.
    m_x = xs;
    m_z = zs;
    m_y = ys;
  }
}

Error Solver::updateLinCost(const VecRef& q) {
  if (!m_setUp) return Error::NotSetUp;
  if (q.size() != m_n || !q.allFinite()) return Error::InvalidData;
  m_qUnscaled = q;
  // Reuses the existing D and c. q is not part of the factorised matrix, so no new factorisation
  // is needed.
  m_q = m_qUnscaled.cwiseProduct(m_d) * m_c;
  return Error::None;
}

Error Solver::updateBounds(const VecRef& l, const VecRef& u) {
  if (!m_setUp) return Error::NotSetUp;
  if (l.size() != m_m || u.size() != m_m || !allFinite(l) || !allFinite(u)) return Error::InvalidData;
  // All pairs are checked before anything is written, so a refused call leaves the old bounds in
  // place.
  for (int i = 0; i < m_m; ++i)
    if (l[i] > u[i]) return Error::InvalidData;
  for (int i = 0; i < m_m; ++i) {
    m_lUnscaled[i] = std::max(l[i], -kInfinity);
    m_uUnscaled[i] = std::min(u[i], kInfinity);
  }
  scaleBounds();
  // Constraints that change between equality and inequality change their step size.
  bool changed = false;
  for (int i = 0; i < m_m && !changed; ++i) {
    const double old = m_rho[i];
    double want;
    if (isLowerInfinite(m_l[i]) && isUpperInfinite(m_u[i]))
      want = kRhoMin;
    else if (m_u[i] - m_l[i] < kEqualityTolerance)
      want = std::min(kRhoEqualityFactor * m_rhoScalar, kRhoMax);
    else
      want = m_rhoScalar;
    // The exact comparison works because setRhoVector computes the value with the same
    // expressions. As long as no row changes its kind, the factor stays valid and the update is
    // cheap.
    changed = want != old;
  }
  if (changed) {
    setRhoVector();
    if (!factorise()) return Error::Factorisation;
  }
  return Error::None;
}

Error Solver::warmStartX(const VecRef& x) {
  if (!m_setUp) return Error::NotSetUp;
  if (x.size() != m_n || !x.allFinite()) return Error::InvalidData;
  m_x = x.cwiseProduct(m_dInv);
  // z is set to Ax to match the new x; the multipliers keep their present values.
  mulA(m_a, m_x, m_z);
  // Stays set for later solves too. Without it solve would reset the iterates to zero.
  m_settings.warm_start = true;
  return Error::None;
}

Error Solver::warmStartY(const VecRef& y) {
  if (!m_setUp) return Error::NotSetUp;
  if (y.size() != m_m || !y.allFinite()) return Error::InvalidData;
  // Inverse of the conversion in storeSolution; x and z are not touched.
  m_y = y.cwiseProduct(m_eInv) * m_c;
  m_settings.warm_start = true;
  return Error::None;
}

Error Solver::updatePA(const double* pValues, int pCount, const double* aValues, int aCount) {
  // A null pointer leaves that matrix unchanged. Values are expected in the order of the
  // compressed arrays given to setup, one per stored entry, since the pattern cannot change. Both
  // arrays are checked in full before the first write.
  if (!m_setUp) return Error::NotSetUp;
  if (pValues && pCount != m_pUnscaled.nonZeros()) return Error::InvalidData;
  if (aValues && aCount != m_aUnscaled.nonZeros()) return Error::InvalidData;
  for (int k = 0; pValues && k < pCount; ++k)
    if (!std::isfinite(pValues[k])) return Error::InvalidData;
  for (int k = 0; aValues && k < aCount; ++k)
    if (!std::isfinite(aValues[k])) return Error::InvalidData;
  double* pu = m_pUnscaled.valuePtr();
  double* au = m_aUnscaled.valuePtr();
  for (int k = 0; pValues && k < pCount; ++k) pu[k] = pValues[k];
  for (int k = 0; aValues && k < aCount; ++k) au[k] = aValues[k];
  // Rescale from the unscaled data; the iterates are kept in unscaled form meanwhile.
  m_tmpN = m_x.cwiseProduct(m_d);
  m_tmpM = m_z.cwiseProduct(m_eInv);
  m_tmpM2 = m_y.cwiseProduct(m_e) * m_cInv;
  // Both matrices are reset, even if one was not passed, because scaleProblem expects unscaled
  // values and changes them in place.
  for (Eigen::Index k = 0; k < m_pUnscaled.nonZeros(); ++k) m_p.valuePtr()[k] = pu[k];
  for (Eigen::Index k = 0; k < m_aUnscaled.nonZeros(); ++k) m_a.valuePtr()[k] = au[k];
  scaleProblem();
  m_x = m_tmpN.cwiseProduct(m_dInv);
  m_z = m_tmpM.cwiseProduct(m_e);
  m_y = m_tmpM2.cwiseProduct(m_eInv) * m_c;
  setRhoVector();
  if (!factorise()) {
    // No valid factor exists for the new values, so solve must refuse until setup is run again.
    m_setUp = false;
    return Error::Factorisation;
  }
  return Error::None;
}

Error Solver::updateP(const double* values, int count) { return updatePA(values, count, nullptr, 0); }
Error Solver::updateA(const double* values, int count) { return updatePA(nullptr, 0, values, count); }

Error Solver::updateEpsAbs(double epsAbs) {
  if (!m_setUp) return Error::NotSetUp;
  if (!(epsAbs >= 0)) return Error::InvalidSetting;
  m_settings.eps_abs = epsAbs;
  return Error::None;
}

Error Solver::updateTimeLimit(double seconds) {
  if (!m_setUp) return Error::NotSetUp;
  // Zero is accepted and switches the limit off, as solve tests it just for positive values. The
  // negated form rejects NaN.
  if (!(seconds >= 0)) return Error::InvalidSetting;
  m_settings.time_limit = seconds;
  return Error::None;
}

Error Solver::updateMaxIter(int maxIter) {
  if (!m_setUp) return Error::NotSetUp;
  if (maxIter <= 0) return Error::InvalidSetting;
  m_settings.max_iter = maxIter;
  return Error::None;
}

}  // namespace qpadmm
