/*
 * Sets up the solver for path following and runs it one step at a time. The 7- and 6-joint classes
 * create a problem and its solver, then hand all work to the shared initModel, setModelPath and
 * solveModel. setModelPath stores the path in the problem and raises m_newPath; the next
 * solveModel clears the flag and starts at s = 0, and later ones continue from the s the solver
 * predicted. A new init brings a new problem, so the path has to be set again after it.
 */
#include "GrampcSolver.h"

#include <cmath>
#include <string>

namespace qzv {

namespace {
constexpr const char* k_src = "lib/QzvMpc/Src/GrampcSolver";
constexpr double k_sqrt7 = 2.6457513110645907;

bool ok(grampc::SetResult r) { return r == grampc::SetResult::Ok; }
}  // namespace

QzvSt GrampcSolver::initModel(grampc::ProblemDescriptionPathFollowing& problem, const GrampcData& data) {
  problem.m_wPos = data.wPos;
  problem.m_wVel = data.wVel;
  problem.m_wAcc = data.wAcc;
  problem.m_wS = data.wS;
  problem.m_wV = data.wV;
  problem.m_deltaS = data.deltaS;

  grampc::Grampc& g = *m_grampc;
  // Installed before the first setting, so that the solver's reason for refusing one reaches the
  // log ahead of the general error below. The text is passed as an argument of "{}", so braces
  // inside it are not read as format fields.
  g.setPrintFunction([](grampc::MessageLevel level, const std::string& text) {
    if (level == grampc::MessageLevel::Info) {
      _QzvInfoHandler("{}", text);
    } else {
      (void)_QzvErrorHandler(QZV_FAULT, k_src, "grampc", __LINE__, QZV_FAULT, "{}", text);
    }
  });
  const int n = problem.joints();
  // The bounds follow the control order: n joint accelerations within -2 to 2, then the path rate.
  // Its lower bound of 0 keeps s from running backward.
  std::vector<double> umax(static_cast<std::size_t>(n), 2.0), umin(static_cast<std::size_t>(n), -2.0);
  umax.push_back(k_sqrt7);
  umin.push_back(0.0);
  // Truncated toward zero; what lies outside an int is refused by the solver as too small a horizon.
  const double steps = std::trunc(data.stepsHorizon);
  // The range is tested before the cast because converting a double that does not fit an int is
  // undefined. 30.9 becomes 30, while NaN fails both comparisons and becomes 0.
  const int nhor = (steps >= 0.0 && steps <= 1e9) ? static_cast<int>(steps) : 0;
  // One tolerance per constraint; the count comes from the solver, so the vector fits either joint
  // count.
  const std::vector<double> tol(static_cast<std::size_t>(g.constraintCount()), 1e-6);
  // The && chain stops at the first refused setting, and those after it are not applied. The
  // options and parameters are printed even then.
  const bool allOk = ok(g.setparam_real_vector("umax", umax)) && ok(g.setparam_real_vector("umin", umin)) &&
                     ok(g.setopt_int("MaxGradIter", data.maxGradientIter)) &&
                     ok(g.setopt_int("MaxMultIter", data.maxLagrangianIter)) && ok(g.setopt_int("Nhor", nhor)) &&
                     ok(g.setparam_real("Thor", data.timeHorizon)) && ok(g.setparam_real("Tmax", 40.0)) &&
                     ok(g.setparam_real("Tmin", 0.01)) && ok(g.setopt_string("Integrator", "euler")) &&
                     ok(g.setparam_real("dt", data.timeStep)) && ok(g.setopt_string("OptimTime", "off")) &&
                     ok(g.setopt_string("ConvergenceCheck", "on")) &&
                     ok(g.setopt_real("ConvergenceGradientRelTol", 1e-6)) &&
                     ok(g.setopt_string("EqualityConstraints", "off")) &&
                     ok(g.setopt_string("InequalityConstraints", "off")) &&
                     ok(g.setopt_string("TerminalEqualityConstraints", "on")) &&
                     ok(g.setopt_string("TerminalInequalityConstraints", "on")) &&
                     ok(g.setopt_real_vector("ConstraintsAbsTol", tol));
  g.printopt();
  g.printparam();
  if (!allOk) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "init", __LINE__, QZV_FAULT,
                            "the MPC solver refused a setting of the path following (see the report above)");
  }
  return QZV_OK;
}

QzvSt GrampcSolver::setModelPath(grampc::ProblemDescriptionPathFollowing* problem, const CubicBSplinePath& path) {
  if (problem == nullptr) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "setPath", __LINE__, QZV_FAULT, "the MPC solver is not initialized");
  }
  if (path.m_knots.size() == 0 || path.dof() != problem->joints()) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "setPath", __LINE__, QZV_FAULT,
                            "the path has {} joints (built: {}); the MPC model needs a built path of {} joints",
                            path.dof(), path.m_knots.size() > 0, problem->joints());
  }
  problem->m_path = path;
  // Raised only after the checks, so a refused path leaves both the stored path and the progress
  // along it as they were.
  m_newPath = true;
  return QZV_OK;
}

QzvSt GrampcSolver::solveModel(grampc::ProblemDescriptionPathFollowing* problem, const std::vector<double>& q,
                               const std::vector<double>& qd, std::vector<double>& out) {
  if (problem == nullptr || !m_grampc) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "solve", __LINE__, QZV_FAULT, "the MPC solver is not initialized");
  }
  if (!problem->hasPath()) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "solve", __LINE__, QZV_FAULT, "the MPC solver has no path to follow");
  }
  const std::size_t n = static_cast<std::size_t>(problem->joints());
  if (q.size() != n || qd.size() != n) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "solve", __LINE__, QZV_FAULT,
                            "joint positions ({}) and velocities ({}) must hold {} values each", q.size(), qd.size(),
                            n);
  }
  // x0 is built in the model's state order: n positions, n velocities, then s. For seven joints
  // that makes 15 values, with s at index 14.
  m_x0.assign(q.begin(), q.end());
  m_x0.insert(m_x0.end(), qd.begin(), qd.end());
  double s0 = 0.0;
  if (m_newPath) {
    m_newPath = false;
  } else {
    // Only s comes from the solver's prediction; positions and velocities come from the caller in
    // each solve.
    s0 = m_grampc->getSolution()->xnext[static_cast<Eigen::Index>(2 * n)];
  }
  m_x0.push_back(s0);
  if (!ok(m_grampc->setparam_real_vector("x0", m_x0))) {
    return _QzvErrorHandler(QZV_FAULT, k_src, "solve", __LINE__, QZV_FAULT,
                            "the joint state is not finite; the MPC step is skipped");
  }
  m_lastStatus = m_grampc->run();
  // The output is first touched here, after all refusals. If the run reports an invalid setup or a
  // value that is not finite, the accelerations stay at zero although the call returns QZV_OK.
  out.assign(n, 0.0);
  if (!(m_lastStatus & (grampc::STATUS_INVALID_SETUP | grampc::STATUS_NOT_FINITE))) {
    const Eigen::VectorXd& u = m_grampc->getSolution()->unext;
    // Copies just the n accelerations; the last control, the path rate at index n, is not passed
    // on.
    for (std::size_t j = 0; j < n; ++j) out[j] = u[static_cast<Eigen::Index>(j)];
  }
  return QZV_OK;
}

QzvSt GrampcSolver7dof::init(const GrampcData& data) {
  auto problem = std::make_unique<grampc::ProblemDescription7dof>();
  auto solver = std::make_unique<grampc::Grampc>(problem.get());
  // The solver is replaced before the problem: the old solver was given a pointer to the old
  // problem, so it has to go first.
  m_grampc = std::move(solver);
  m_problem = std::move(problem);
  m_lastStatus = grampc::STATUS_NONE;
  return initModel(*m_problem, data);
}

QzvSt GrampcSolver7dof::setPath(const CubicBSplinePath& path) { return setModelPath(m_problem.get(), path); }

QzvSt GrampcSolver7dof::solve(const std::vector<double>& q, const std::vector<double>& qd, std::vector<double>& out) {
  return solveModel(m_problem.get(), q, qd, out);
}

QzvSt GrampcSolver6dof::init(const GrampcData& data) {
  auto problem = std::make_unique<grampc::ProblemDescription6dof>();
  auto solver = std::make_unique<grampc::Grampc>(problem.get());
  m_grampc = std::move(solver);
  m_problem = std::move(problem);
  m_lastStatus = grampc::STATUS_NONE;
  return initModel(*m_problem, data);
}

QzvSt GrampcSolver6dof::setPath(const CubicBSplinePath& path) { return setModelPath(m_problem.get(), path); }

QzvSt GrampcSolver6dof::solve(const std::vector<double>& q, const std::vector<double>& qd, std::vector<double>& out) {
  const QzvSt st = solveModel(m_problem.get(), q, qd, out);
  // Pads to seven values only on success; a refused call must not lengthen the caller's vector.
  if (st == QZV_OK) out.push_back(0.0);
  return st;
}

}  // namespace qzv
