#pragma once
// Problem description of an optimal-control problem for the gradient MPC
// solver (QzvOcpSolver.h):
//
//   minimise  V(T, x(T)) + integral of l(t, x, u) over [t0, t0 + T]
//   subject to  dx/dt = f(t, x, u, p),  x(t0) = x0,  umin <= u <= umax,
//               g(t, x, u) = 0,  h(t, x, u) <= 0        (along the horizon)
//               gT(T, x(T)) = 0,  hT(T, x(T)) <= 0      (at its end)
//
// A description gives the dimensions, the functions and the products of their
// Jacobians' transposes with a vector that the gradient method needs. Only the
// dynamics and the running cost with their derivatives are required; the
// terminal cost and the constraints default to none. Every output has the
// size of the function it holds (the running and terminal costs one entry).
// Eigen and the standard library only.
#include <Eigen/Core>

namespace grampc {

using VectorRef = Eigen::Ref<Eigen::VectorXd>;
using VectorConstRef = const Eigen::Ref<const Eigen::VectorXd>&;

class ProblemDescription {
public:
  virtual ~ProblemDescription() = default;

  // States, controls, parameters, equality and inequality constraints along
  // the horizon, terminal equality and inequality constraints.
  virtual void ocp_dim(int* Nx, int* Nu, int* Np, int* Ng, int* Nh, int* NgT, int* NhT) = 0;

  // Dynamics f and (df/dx)^T vec, (df/du)^T vec.
  virtual void ffct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) = 0;
  virtual void dfdx_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef vec, VectorConstRef u,
                        VectorConstRef p) = 0;
  virtual void dfdu_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef vec, VectorConstRef u,
                        VectorConstRef p) = 0;

  // Running cost l and its gradients.
  virtual void lfct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) = 0;
  virtual void dldx(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) = 0;
  virtual void dldu(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) = 0;

  // Terminal cost V and its gradient (none by default).
  virtual void Vfct(VectorRef out, double T, VectorConstRef x, VectorConstRef p) { out.setZero(); }
  virtual void dVdx(VectorRef out, double T, VectorConstRef x, VectorConstRef p) { out.setZero(); }

  // Constraints along the horizon and the transposed-Jacobian products.
  virtual void gfct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) {}
  virtual void dgdx_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                        VectorConstRef vec) {}
  virtual void dgdu_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                        VectorConstRef vec) {}
  virtual void hfct(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p) {}
  virtual void dhdx_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                        VectorConstRef vec) {}
  virtual void dhdu_vec(VectorRef out, double t, VectorConstRef x, VectorConstRef u, VectorConstRef p,
                        VectorConstRef vec) {}

  // Terminal constraints and their transposed-Jacobian products.
  virtual void gTfct(VectorRef out, double T, VectorConstRef x, VectorConstRef p) {}
  virtual void dgTdx_vec(VectorRef out, double T, VectorConstRef x, VectorConstRef p, VectorConstRef vec) {}
  virtual void hTfct(VectorRef out, double T, VectorConstRef x, VectorConstRef p) {}
  virtual void dhTdx_vec(VectorRef out, double T, VectorConstRef x, VectorConstRef p, VectorConstRef vec) {}
};

}  // namespace grampc
