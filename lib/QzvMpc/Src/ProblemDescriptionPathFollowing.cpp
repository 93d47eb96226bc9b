/*
 * Supplies the solver with the dynamics, running cost and velocity limits of path following,
 * together with their derivatives. All methods index the state as q from 0, qdot from n and s at
 * 2n, and the control as qddot from 0 and sdot at n. The derivatives are written by hand, so a
 * change to ffct, lfct or hfct needs the matching change in its derivative methods.
 */
#include "ProblemDescriptionPathFollowing.h"

#include <cmath>

namespace grampc {

void ProblemDescriptionPathFollowing::ocp_dim(int* Nx, int* Nu, int* Np, int* Ng, int* Nh, int* NgT, int* NhT) {
  *Nx = 2 * m_n + 1;
  *Nu = m_n + 1;
  *Np = 0;
  *Ng = 0;
  *Nh = 2 * m_n;
  *NgT = 0;
  *NhT = 0;
}

void ProblemDescriptionPathFollowing::pathAt(double s, Eigen::VectorXd& point, Eigen::VectorXd& slope) const {
  if (!hasPath()) {
    // Zero vectors of length n keep the subtractions in lfct and dldx valid without a path.
    point = Eigen::VectorXd::Zero(m_n);
    slope = Eigen::VectorXd::Zero(m_n);
    return;
  }
  point = m_path.eval_single(s, 0);
  const qzv::topp::Bound iv = m_path.pathInterval();
  if (s < iv.first || s > iv.second) {
    slope = Eigen::VectorXd::Zero(m_n);  // the path holds its end point there
  } else {
    slope = m_path.eval_single(s, 1);
  }
}

void ProblemDescriptionPathFollowing::ffct(VectorRef out, double, VectorConstRef x, VectorConstRef u,
                                           VectorConstRef) {
  out.head(m_n) = x.segment(m_n, m_n);
  out.segment(m_n, m_n) = u.head(m_n);
  out[2 * m_n] = u[m_n];
}

void ProblemDescriptionPathFollowing::dfdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef vec,
                                               VectorConstRef, VectorConstRef) {
  // Transposed Jacobian of ffct times vec: only q' depends on the state, through qdot, so vec's
  // first n entries move to the qdot rows.
  out.head(m_n).setZero();
  out.segment(m_n, m_n) = vec.head(m_n);
  out[2 * m_n] = 0.0;
}

void ProblemDescriptionPathFollowing::dfdu_vec(VectorRef out, double, VectorConstRef, VectorConstRef vec,
                                               VectorConstRef, VectorConstRef) {
  out.head(m_n) = vec.segment(m_n, m_n);
  out[m_n] = vec[2 * m_n];
}

void ProblemDescriptionPathFollowing::lfct(VectorRef out, double, VectorConstRef x, VectorConstRef u,
                                           VectorConstRef) {
  Eigen::VectorXd point, slope;
  const double s = x[2 * m_n];
  pathAt(s, point, slope);
  const double e = std::fabs(s - 1.0);
  // With deltaS = 0.1, s = 0.95 gives 0.0025 / 0.1 = 0.025, and s = 0.5 gives 0.5. A deltaS of 0
  // never selects the division.
  const double ps = e < m_deltaS ? (s - 1.0) * (s - 1.0) / m_deltaS : e;
  out[0] = m_wPos * (x.head(m_n) - point).squaredNorm() + m_wVel * x.segment(m_n, m_n).squaredNorm() +
           m_wAcc * u.head(m_n).squaredNorm() + m_wS * ps + m_wV * u[m_n] * u[m_n];
}

void ProblemDescriptionPathFollowing::dldx(VectorRef out, double, VectorConstRef x, VectorConstRef, VectorConstRef) {
  Eigen::VectorXd point, slope;
  const double s = x[2 * m_n];
  pathAt(s, point, slope);
  const Eigen::VectorXd d = x.head(m_n) - point;
  out.head(m_n) = 2.0 * m_wPos * d;
  out.segment(m_n, m_n) = 2.0 * m_wVel * x.segment(m_n, m_n);
  const double e = s - 1.0;
  // Must use the same switch as lfct; s = 0.95 gives 2 * -0.05 / 0.1 = -1.
  const double dps = std::fabs(e) < m_deltaS ? 2.0 * e / m_deltaS : (e > 0.0 ? 1.0 : (e < 0.0 ? -1.0 : 0.0));
  // The minus sign comes from P(s) being subtracted in the tracking error.
  out[2 * m_n] = -2.0 * m_wPos * d.dot(slope) + m_wS * dps;
}

void ProblemDescriptionPathFollowing::dldu(VectorRef out, double, VectorConstRef, VectorConstRef u, VectorConstRef) {
  out.head(m_n) = 2.0 * m_wAcc * u.head(m_n);
  out[m_n] = 2.0 * m_wV * u[m_n];
}

void ProblemDescriptionPathFollowing::hfct(VectorRef out, double, VectorConstRef x, VectorConstRef, VectorConstRef) {
  for (int j = 0; j < m_n; ++j) {
    // Two entries per joint, met when not positive: a velocity of 1.2 gives 0.2 and -2.2, so only
    // the upper limit is broken.
    out[2 * j] = x[m_n + j] - 1.0;
    out[2 * j + 1] = -x[m_n + j] - 1.0;
  }
}

void ProblemDescriptionPathFollowing::dhdx_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef,
                                               VectorConstRef vec) {
  out.setZero();
  // Both entries of a joint depend on the same velocity with opposite signs, hence the difference.
  for (int j = 0; j < m_n; ++j) out[m_n + j] = vec[2 * j] - vec[2 * j + 1];
}

void ProblemDescriptionPathFollowing::dhdu_vec(VectorRef out, double, VectorConstRef, VectorConstRef, VectorConstRef,
                                               VectorConstRef) {
  // The limits do not involve the control.
  out.setZero();
}

}  // namespace grampc
