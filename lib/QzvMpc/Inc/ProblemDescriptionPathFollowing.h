#pragma once
// Joint-space path following as an optimal-control problem, for n joints:
//   state   x = (q, qdot, s)      2n + 1 values (s: path parameter, 0 at the start, 1 at the end)
//   control u = (qddot, sdot)     n + 1 values
//   dynamics  q' = qdot,  qdot' = qddot,  s' = sdot
//   running cost  wPos |q - P(s)|^2 + wVel |qdot|^2 + wAcc |qddot|^2 + wS p(s) + wV sdot^2
//     with p(s) = (s - 1)^2 / deltaS when |s - 1| < deltaS, else |s - 1|
//   inequality constraints (2n): for every joint qdot - 1 <= 0 and -qdot - 1 <= 0
//   no parameters, no equality and no terminal constraints.
// P is the joint-space path (a cubic B-spline over s); outside its parameter
// interval it holds its end points (derivative zero there).
#include <Eigen/Core>

#include "CubicGeometricPath.h"
#include "QzvOcpProblem.h"

namespace grampc {

class ProblemDescriptionPathFollowing : public ProblemDescription {
public:
  explicit ProblemDescriptionPathFollowing(int joints) : m_n(joints) {}

  void ocp_dim(int* Nx, int* Nu, int* Np, int* Ng, int* Nh, int* NgT, int* NhT) override;
  void ffct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) override;
  void dfdx_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef vec, VectorConstRef u,
                VectorConstRef p) override;
  void dfdu_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef vec, VectorConstRef u,
                VectorConstRef p) override;
  void lfct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) override;
  void dldx(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) override;
  void dldu(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) override;
  void hfct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) override;
  void dhdx_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                VectorConstRef vec) override;
  void dhdu_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                VectorConstRef vec) override;

  int joints() const { return m_n; }
  // True once the path holds a built spline over as many joints as the model.
  bool hasPath() const { return m_path.m_knots.size() > 0 && m_path.dof() == m_n; }

  qzv::CubicBSplinePath m_path;
  double m_wPos = 10.0;
  double m_wVel = 0.01;
  double m_wAcc = 0.01;
  double m_wS = 0.05;
  double m_wV = 0.01;
  double m_deltaS = 0.1;

private:
  // Path point and its derivative at s.
  void pathAt(double s, Eigen::VectorXd& point, Eigen::VectorXd& slope) const;
  int m_n;
};

// Seven-joint arm: 15 states, 8 controls, 14 inequality constraints.
class ProblemDescription7dof : public ProblemDescriptionPathFollowing {
public:
  ProblemDescription7dof() : ProblemDescriptionPathFollowing(7) {}
};

// Six-joint arm: 13 states, 7 controls, 12 inequality constraints.
class ProblemDescription6dof : public ProblemDescriptionPathFollowing {
public:
  ProblemDescription6dof() : ProblemDescriptionPathFollowing(6) {}
};

}  // namespace grampc
