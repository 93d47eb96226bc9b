#pragma once
// Gradient solver for model-predictive control on a ProblemDescription.
//
// Discretisation: Nhor points over the horizon Thor (step h = Thor / (Nhor - 1)),
// explicit Euler, one control per interval held over it:
//   x[k+1] = x[k] + h f(t[k], x[k], u[k]),   k = 0 .. Nhor - 2
//   J = V(Thor, x[Nhor-1]) + sum over k of h l(t[k], x[k], u[k])
// Constraints along the horizon are imposed at the points 0 .. Nhor - 2 with the
// control of the point, terminal constraints at the last point.
//
// Method: a projected-gradient method on the controls (gradient by the adjoint
// of the discretised dynamics, Barzilai-Borwein step with Armijo backtracking
// along the projection onto [umin, umax]) inside an augmented-Lagrangian loop
// for the constraints (one multiplier and one penalty per constraint and point).
// Each `run` starts from the previous run's controls shifted by the sampling
// time dt (or from "u0") and stops after "MaxGradIter" gradient iterations per
// multiplier iteration and "MaxMultIter" multiplier iterations, earlier when
// the convergence check is on and both the projected gradient (a unit step
// along it, against the size of the controls, at least 1) and the constraints
// are within their tolerances.
//
// Options (setopt_*): "Nhor", "MaxGradIter", "MaxMultIter", "Integrator"
// ("euler"), "OptimTime" ("off"), "ConvergenceCheck", "ConvergenceGradientRelTol",
// "EqualityConstraints", "InequalityConstraints", "TerminalEqualityConstraints",
// "TerminalInequalityConstraints" (each "on"/"off"), "ConstraintsAbsTol" (one
// entry per declared constraint: Ng, Nh, NgT, NhT in that order),
// "PenaltyMin", "PenaltyMax", "PenaltyIncreaseFactor", "PenaltyIncreaseThreshold",
// "ShiftControl" ("on"/"off").
// Parameters (setparam_*): "x0", "u0", "p0", "umax", "umin", "Thor", "Tmax",
// "Tmin", "dt", "t0".
// Unknown names, values of the wrong length and values out of range are
// refused with a report through the print function and change nothing.
//
// Steady state: once the sizes are fixed (first run after a size change), runs
// allocate nothing themselves.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <Eigen/Core>

#include "QzvOcpProblem.h"

namespace grampc {

// Result of a setting.
enum class SetResult : int {
  Ok = 0,
  UnknownName = 1,
  InvalidValue = 2,
};

// Outcome flags of a run (a combination).
enum SolverStatus : std::uint32_t {
  STATUS_NONE = 0,
  STATUS_GRADIENT_CONVERGED = 1u << 0,     // projected gradient within ConvergenceGradientRelTol of the controls
  STATUS_CONSTRAINTS_CONVERGED = 1u << 1,  // every active constraint within ConstraintsAbsTol
  STATUS_MAXITER_REACHED = 1u << 2,        // iterations used up before convergence (or no check)
  STATUS_LINESEARCH_STALLED = 1u << 3,     // the last multiplier iteration ended on a step that no longer decreased the cost
  STATUS_INVALID_SETUP = 1u << 4,          // x0 missing, bad bounds or horizon: nothing computed
  STATUS_NOT_FINITE = 1u << 5,             // non-finite x0 or cost: nothing computed
};

struct Solution {
  Eigen::VectorXd xnext;  // state predicted at t0 + dt
  Eigen::VectorXd unext;  // control at t0 + dt (linear between the horizon's controls)
  Eigen::VectorXd pnext;  // parameters
  double Tnext = 0.0;     // horizon
  double J = 0.0;         // cost of the last controls
  double Jal = 0.0;       // augmented-Lagrangian cost of the last controls
  double cfct = 0.0;      // largest constraint violation
  int gradIter = 0;       // gradient iterations of the last run
  int multIter = 0;       // multiplier iterations of the last run
  std::uint32_t status = STATUS_NONE;
};

enum class MessageLevel : int { Info = 0, Error = 1 };
using PrintFunction = std::function<void(MessageLevel, const std::string&)>;

class Grampc {
public:
  // The description is not owned and must outlive the solver.
  explicit Grampc(ProblemDescription* problem);
  Grampc(const Grampc&) = delete;
  Grampc& operator=(const Grampc&) = delete;
  ~Grampc();

  [[nodiscard]] SetResult setopt_int(const char* name, int value);
  [[nodiscard]] SetResult setopt_real(const char* name, double value);
  [[nodiscard]] SetResult setopt_string(const char* name, const char* value);
  [[nodiscard]] SetResult setopt_real_vector(const char* name, std::span<const double> value);
  [[nodiscard]] SetResult setparam_real(const char* name, double value);
  [[nodiscard]] SetResult setparam_real_vector(const char* name, std::span<const double> value);

  void printopt() const;
  void printparam() const;

  // One MPC step from x0; returns the status flags that the solution keeps too.
  std::uint32_t run();
  const Solution* getSolution() const { return &m_sol; }
  // Controls of the whole horizon after the last run (Nu x (Nhor - 1)), before the shift.
  const Eigen::MatrixXd& getControlTrajectory() const { return m_uLast; }
  // States of the whole horizon after the last run (Nx x Nhor).
  const Eigen::MatrixXd& getStateTrajectory() const { return m_xLast; }

  // Where reports and printouts go (standard output by default).
  void setPrintFunction(PrintFunction fn);

  int Nx() const { return m_Nx; }
  int Nu() const { return m_Nu; }
  int constraintCount() const { return m_Ng + m_Nh + m_NgT + m_NhT; }

private:
  struct Work;
  void report(const std::string& text) const;
  bool onOff(const char* name, const char* value, bool& flag);
  bool prepare();
  // Augmented-Lagrangian cost of U (states into X); the plain cost goes to *plain.
  double evalCost(const Eigen::MatrixXd& U, Eigen::MatrixXd& X, double* plain = nullptr);
  void evalGradient(const Eigen::MatrixXd& U, const Eigen::MatrixXd& X, Eigen::MatrixXd& G);
  void projectInto(Eigen::MatrixXd& U) const;
  // Largest violation of the active constraints; *withinTol when all are within
  // their tolerances. With update, multipliers and penalties take a step.
  double evalConstraints(const Eigen::MatrixXd& U, const Eigen::MatrixXd& X, bool update, bool* withinTol);
  void interpolateControl(const Eigen::MatrixXd& U, double tau, Eigen::Ref<Eigen::VectorXd> out) const;

  ProblemDescription* m_problem;
  int m_Nx = 0, m_Nu = 0, m_Np = 0, m_Ng = 0, m_Nh = 0, m_NgT = 0, m_NhT = 0;

  // Options.
  int m_Nhor = 30;
  int m_maxGradIter = 2;
  int m_maxMultIter = 1;
  bool m_convergenceCheck = false;
  double m_gradRelTol = 1e-6;
  bool m_eqOn = true, m_ineqOn = true, m_termEqOn = true, m_termIneqOn = true;
  Eigen::VectorXd m_constraintsAbsTol;
  double m_penaltyMin = 10.0;
  double m_penaltyMax = 1e6;
  double m_penaltyIncreaseFactor = 2.0;
  double m_penaltyIncreaseThreshold = 0.75;
  bool m_shiftControl = true;

  // Parameters.
  Eigen::VectorXd m_x0, m_u0, m_p0, m_umax, m_umin;
  bool m_x0Set = false;
  double m_Thor = -1.0, m_Tmax = 1e8, m_Tmin = 1e-8, m_dt = -1.0, m_t0 = 0.0;

  Solution m_sol;
  Eigen::MatrixXd m_uLast, m_xLast;
  std::unique_ptr<Work> m_work;
  PrintFunction m_print;
};

}  // namespace grampc
