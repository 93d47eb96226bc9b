// Regression solvers of the tool identification (run in its jobs only).
#include <cmath>
#include <limits>

#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <nlopt.hpp>

#include "CPrimitiveToolDynCaliBase.h"

namespace qzv {

QzvSt CPrimitiveToolDynCaliBase::stackSamples(const std::vector<Eigen::VectorXd>& b,
                                              const std::vector<Eigen::MatrixXd>& A, bool byComponent,
                                              Eigen::MatrixXd* As, Eigen::VectorXd* bs) {
  if (A.empty() || b.empty()) return _QZV_ERROR(QZV_FAULT, "no samples to fit");
  if (A.size() != b.size())
    return _QZV_ERROR(QZV_FAULT, "{} observations for {} regressors", b.size(), A.size());
  const Eigen::Index n = A.front().rows(), p = A.front().cols();
  if (n == 0 || p == 0) return _QZV_ERROR(QZV_FAULT, "empty regressor");
  const auto K = static_cast<Eigen::Index>(A.size());
  for (std::size_t k = 0; k < A.size(); ++k) {
    if (A[k].rows() != n || A[k].cols() != p || b[k].size() != n)
      return _QZV_ERROR(QZV_FAULT, "sample {} has a {}x{} regressor and {} observations, sample 0 {}x{}", k,
                        A[k].rows(), A[k].cols(), b[k].size(), n, p);
    if (!A[k].allFinite() || !b[k].allFinite()) return _QZV_ERROR(QZV_FAULT, "sample {} is not finite", k);
  }
  As->resize(K * n, p);
  bs->resize(K * n);
  for (Eigen::Index k = 0; k < K; ++k) {
    for (Eigen::Index r = 0; r < n; ++r) {
      const Eigen::Index row = byComponent ? r * K + k : k * n + r;
      As->row(row) = A[static_cast<std::size_t>(k)].row(r);
      (*bs)[row] = b[static_cast<std::size_t>(k)][r];
    }
  }
  return QZV_OK;
}

void CPrimitiveToolDynCaliBase::svdDecomposition(const Eigen::MatrixXd& A, Eigen::MatrixXd* pinv) {
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::VectorXd& s = svd.singularValues();
  if (s.size() > 0) _QZV_INFO("!!condition num is {}", s[0] / s[s.size() - 1]);
  Eigen::MatrixXd Sp = Eigen::MatrixXd::Zero(A.cols(), A.rows());
  for (Eigen::Index i = 0; i < s.size(); ++i)
    if (s[i] > 0.01) Sp(i, i) = 1.0 / s[i];
  *pinv = svd.matrixV() * Sp * svd.matrixU().transpose();
}

QzvSt CPrimitiveToolDynCaliBase::OLSSolver(const std::vector<Eigen::VectorXd>& b,
                                           const std::vector<Eigen::MatrixXd>& A, Eigen::VectorXd& x) {
  Eigen::MatrixXd As, P;
  Eigen::VectorXd bs;
  QzvSt st = stackSamples(b, A, false, &As, &bs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  svdDecomposition(As, &P);
  x = P * bs;
  return QZV_OK;
}

double CPrimitiveToolDynCaliBase::computeOLSDeviation(const Eigen::VectorXd& b, const Eigen::MatrixXd& A) {
  const Eigen::VectorXd x = A.colPivHouseholderQr().solve(b);
  return (b - A * x).squaredNorm() / 7.0;
}

QzvSt CPrimitiveToolDynCaliBase::WLSSolver(const std::vector<Eigen::VectorXd>& b,
                                           const std::vector<Eigen::MatrixXd>& A, Eigen::VectorXd& x) {
  Eigen::MatrixXd As;
  Eigen::VectorXd bs;
  QzvSt st = stackSamples(b, A, true, &As, &bs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  const Eigen::Index K = static_cast<Eigen::Index>(A.size()), n = A.front().rows();
  // The weight matrix is diagonal: one weight per row.
  Eigen::VectorXd w = Eigen::VectorXd::Ones(K * n);
  for (Eigen::Index r = 0; r < n; ++r) {
    double s2 = computeOLSDeviation(bs.segment(r * K, K), As.middleRows(r * K, K));
    if (s2 < 0.001) s2 = 0.001;
    w.segment(r * K, K) /= s2;
  }
  const Eigen::MatrixXd AtW = As.transpose() * w.asDiagonal();
  const Eigen::MatrixXd N = AtW * As;
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(N);
  x = lu.inverse() * (AtW * bs);
  if (!x.allFinite()) return _QZV_ERROR(QZV_FAULT, "the weighted fit is singular");
  return QZV_OK;
}

QzvSt CPrimitiveToolDynCaliBase::BVLSSolver(const std::vector<Eigen::VectorXd>& b,
                                            const std::vector<Eigen::MatrixXd>& A, const Eigen::VectorXd& lb,
                                            const Eigen::VectorXd& ub, double step, Eigen::VectorXd& x,
                                            const std::function<bool()>& cancelled) {
  if (A.empty()) return _QZV_ERROR(QZV_FAULT, "no samples to fit");
  const Eigen::Index p = A.front().cols();
  if (lb.size() != p || ub.size() != lb.size()) return _QZV_ERROR(QZV_FAULT, "value bound is not consistant!");
  if ((lb.array() > ub.array()).any()) return _QZV_ERROR(QZV_FAULT, "a lower bound is above its upper bound");
  Eigen::MatrixXd As, P;
  Eigen::VectorXd bs;
  QzvSt st = stackSamples(b, A, false, &As, &bs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  svdDecomposition(As, &P);
  Eigen::VectorXd y = P * bs;
  bool moved = false;
  for (Eigen::Index i = 0; i < p; ++i) {
    if (lb[i] > y[i]) {
      y[i] = lb[i];
      moved = true;
    } else if (y[i] > ub[i]) {
      y[i] = ub[i];
      moved = true;
    }
  }
  if (moved) {
    for (int it = 0; it < 5000; ++it) {
      if ((it & 63) == 0 && cancelled && cancelled()) return _QZV_ERROR(QZV_FAULT, "the bounded fit was cancelled");
      Eigen::VectorXd g = As.transpose() * (bs - As * y);
      for (Eigen::Index i = 0; i < p; ++i)
        if ((y[i] >= ub[i] && g[i] > 0) || (y[i] <= lb[i] && g[i] < 0)) g[i] = 0.0;
      const Eigen::VectorXd prev = y;
      // Each step is projected back into the box.
      y = (y + step * g).cwiseMax(lb).cwiseMin(ub);
      if ((y - prev).norm() < 1e-6) break;
    }
  }
  x = y;
  return QZV_OK;
}

namespace {
/// First step of the inertia fit, kg m^2.
constexpr double k_inertiaFitInitialStep = 1e-3;

struct InertiaFitData {
  Eigen::MatrixXd AtA;
  Eigen::VectorXd Atb;
  double btb = 0.0;
  Eigen::Matrix<double, 6, 1> d;
};

Eigen::Matrix3d symOf(const double* y) {
  Eigen::Matrix3d m;
  m << y[0], y[3], y[4], y[3], y[1], y[5], y[4], y[5], y[2];
  return m;
}

double residualNorm(unsigned n, const double* y, double* grad, void* data) {
  (void)grad;  // derivative-free
  const auto* f = static_cast<const InertiaFitData*>(data);
  const Eigen::Map<const Eigen::VectorXd> v(y, n);
  const double r2 = v.dot(f->AtA * v) - 2.0 * v.dot(f->Atb) + f->btb;
  return std::sqrt(std::max(0.0, r2));
}

double minorConstraint(unsigned, const double* y, double*, void* data) {
  const auto& d = static_cast<const InertiaFitData*>(data)->d;
  const double a = y[3] - d[3];
  return a * a - (y[0] - d[0]) * (y[1] - d[1]);
}

double detConstraint(unsigned, const double* y, double*, void* data) {
  const auto& d = static_cast<const InertiaFitData*>(data)->d;
  return -(symOf(y) - symOf(d.data())).determinant();
}
}  // namespace

QzvSt CPrimitiveToolDynCaliBase::inertiaCaliSolver(const std::vector<Eigen::VectorXd>& b,
                                                   const std::vector<Eigen::MatrixXd>& A, const Eigen::VectorXd& lb,
                                                   const Eigen::VectorXd& ub, const Eigen::Matrix3d& ref,
                                                   Eigen::VectorXd& x) {
  if (A.empty()) return _QZV_ERROR(QZV_FAULT, "no samples to fit");
  const Eigen::Index p = A.front().cols();
  if (lb.size() != p || ub.size() != p) return _QZV_ERROR(QZV_FAULT, "value bound is not consistant!");
  if (p != 6) return _QZV_ERROR(QZV_FAULT, "the inertia fit has six unknowns, the regressor {} columns", p);
  Eigen::MatrixXd As;
  Eigen::VectorXd bs;
  QzvSt st = stackSamples(b, A, false, &As, &bs);
  if (st != QZV_OK) return _QZV_ERROR(st);
  InertiaFitData data;
  data.AtA = As.transpose() * As;
  data.Atb = As.transpose() * bs;
  data.btb = bs.squaredNorm();
  data.d << ref(0, 0), ref(1, 1), ref(2, 2), ref(0, 1), ref(0, 2), ref(1, 2);
  // Start from the least-squares solution held in the box: from the clamped zero vector the
  // fit's relative tolerance ends the search long before it reaches a tool's tensor.
  const Eigen::VectorXd ls = As.colPivHouseholderQr().solve(bs);
  std::vector<double> y(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < p; ++i) {
    const double start = std::isfinite(ls[i]) ? ls[i] : 0.0;
    y[static_cast<std::size_t>(i)] = std::min(ub[i], std::max(lb[i], start));
  }
  try {
    nlopt::opt opt(nlopt::LN_COBYLA, static_cast<unsigned>(p));
    opt.set_min_objective(residualNorm, &data);
    opt.set_lower_bounds(std::vector<double>(lb.data(), lb.data() + p));
    opt.set_upper_bounds(std::vector<double>(ub.data(), ub.data() + p));
    opt.add_inequality_constraint(minorConstraint, &data, 1e-8);
    opt.add_inequality_constraint(detConstraint, &data, 1e-8);
    opt.set_stopval(-HUGE_VAL);
    opt.set_ftol_rel(1e-6);
    opt.set_maxeval(500);
    // NLopt's own first step follows the +-100 bounds, far beyond a tool's inertia (1e-3 kg m^2):
    // 500 evaluations would end before the fit settles.
    opt.set_initial_step(k_inertiaFitInitialStep);
    double fmin = 0.0;
    const nlopt::result r = opt.optimize(y, fmin);
    if (r < 0) return _QZV_ERROR_UI(QZV_FAULT, "nlopt failed: {}", static_cast<int>(r));
  } catch (const std::exception& e) {
    // A failed fit is a failure: no tensor is handed on.
    _QZV_WARNING_UI("nlopt failed: {}", e.what());
    return _QZV_ERROR(QZV_FAULT, "the inertia fit failed");
  }
  x = Eigen::Map<const Eigen::VectorXd>(y.data(), p);
  if (!x.allFinite()) return _QZV_ERROR(QZV_FAULT, "the inertia fit gave non-finite values");
  return QZV_OK;
}

}  // namespace qzv
