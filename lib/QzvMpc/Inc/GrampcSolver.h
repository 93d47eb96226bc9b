#pragma once
// Solver wrappers of model-predictive path following. The path-following
// primitive creates the variant for the arm's joint count, calls `init` with
// its settings, `setPath` once the joint-space path is built and then `solve`
// once per solve period (in its task-pool job) with the joint state predicted
// for the time the result will be applied; `solve` returns the joint
// accelerations of the next control. Progress along the path (s) is carried
// from solve to solve and restarts at 0 after `setPath`.
//
// `solve` returns QZV_OK whenever it ran the solver; whether the solver
// converged is kept in `lastSolverStatus` (flags of QzvOcpSolver.h). Calls
// that cannot run (no `init`, no path, joint vectors of the wrong size or not
// finite) are refused with a report and leave the output alone.
#include <cstdint>
#include <memory>
#include <vector>

#include "CubicGeometricPath.h"
#include "ProblemDescriptionPathFollowing.h"
#include "QzvOcpSolver.h"
#include "QzvStatus.h"

namespace qzv {

// Settings of one wrapper (the primitive fills them from its "MPC..." parameters).
struct GrampcData {
  double timeStep = 0.01;     // s, sampling time "dt"
  double timeHorizon = 1.0;   // s, horizon "Thor"
  double stepsHorizon = 30;   // horizon points "Nhor", truncated toward zero
  int maxGradientIter = 2;    // "MaxGradIter"
  int maxLagrangianIter = 1;  // "MaxMultIter"
  double wPos = 10.0;
  double wVel = 0.01;
  double wAcc = 0.01;
  double wS = 0.05;
  double wV = 0.01;
  double deltaS = 0.1;
};

class GrampcSolver {
public:
  virtual ~GrampcSolver() = default;
  [[nodiscard]] virtual QzvSt init(const GrampcData& data) = 0;
  [[nodiscard]] virtual QzvSt solve(const std::vector<double>& q, const std::vector<double>& qd,
                                    std::vector<double>& out) = 0;
  [[nodiscard]] virtual QzvSt setPath(const CubicBSplinePath& path) = 0;

  // Status flags of the solver's last run (grampc::STATUS_*); STATUS_NONE before any.
  std::uint32_t lastSolverStatus() const { return m_lastStatus; }
  // The solver's last solution, or null before `init`.
  const grampc::Solution* lastSolution() const { return m_grampc ? m_grampc->getSolution() : nullptr; }

  std::unique_ptr<grampc::Grampc> m_grampc;
  bool m_newPath = false;

protected:
  [[nodiscard]] QzvSt initModel(grampc::ProblemDescriptionPathFollowing& problem, const GrampcData& data);
  [[nodiscard]] QzvSt setModelPath(grampc::ProblemDescriptionPathFollowing* problem, const CubicBSplinePath& path);
  [[nodiscard]] QzvSt solveModel(grampc::ProblemDescriptionPathFollowing* problem, const std::vector<double>& q,
                                 const std::vector<double>& qd, std::vector<double>& out);

  std::uint32_t m_lastStatus = grampc::STATUS_NONE;
  std::vector<double> m_x0;
};

class GrampcSolver7dof : public GrampcSolver {
public:
  [[nodiscard]] QzvSt init(const GrampcData& data) override;
  // Seven joint accelerations.
  [[nodiscard]] QzvSt solve(const std::vector<double>& q, const std::vector<double>& qd,
                            std::vector<double>& out) override;
  [[nodiscard]] QzvSt setPath(const CubicBSplinePath& path) override;

  std::unique_ptr<grampc::ProblemDescription7dof> m_problem;
};

class GrampcSolver6dof : public GrampcSolver {
public:
  [[nodiscard]] QzvSt init(const GrampcData& data) override;
  // Six joint accelerations followed by 0.0 (seven values).
  [[nodiscard]] QzvSt solve(const std::vector<double>& q, const std::vector<double>& qd,
                            std::vector<double>& out) override;
  [[nodiscard]] QzvSt setPath(const CubicBSplinePath& path) override;

  std::unique_ptr<grampc::ProblemDescription6dof> m_problem;
};

}  // namespace qzv
