/*
 * Solves one model-predictive control step by repeatedly simulating the horizon, differentiating
 * it backwards and moving the controls downhill inside their bounds. The setters validate a value
 * before storing it; prepare then checks the stored values together and sizes the workspace when
 * run is called. Within run, evalCost fills the states that evalGradient needs, so states and
 * controls in the workspace have to change as a pair. After the gradient iterations,
 * evalConstraints adjusts the multipliers and penalties, which changes the cost function seen by
 * the next multiplier iteration. Controls, multipliers, penalties and the step length stay in the
 * workspace between runs as a warm start.
 */
#include "QzvOcpSolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>

namespace grampc {

namespace {
constexpr double k_inf = std::numeric_limits<double>::infinity();
// Share of the decrease predicted by the gradient that a trial step must reach. With a predicted
// change of -2, the cost has to fall by at least 0.0002.
constexpr double k_armijo = 1e-4;
constexpr int k_maxBacktracks = 40;
// Bounds for the first trial step of a line search. They keep the quotient in run usable when the
// control change or the gradient change is tiny.
constexpr double k_minStep = 1e-12;
constexpr double k_maxStep = 1e12;

bool allFinite(std::span<const double> v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

std::string vecText(const Eigen::VectorXd& v) {
  std::ostringstream os;
  os.precision(6);
  os << '[';
  for (Eigen::Index i = 0; i < v.size(); ++i) os << (i ? ", " : "") << v[i];
  os << ']';
  return os.str();
}
}  // namespace

// Workspace of the discretised problem, sized for one horizon length.
struct Grampc::Work {
  int N = 0;  // horizon points
  double h = 0.0;
  // False makes prepare refill U from u0; true keeps the controls left by the previous run.
  bool haveControls = false;
  double alpha = 1.0;  // step length carried between iterations and runs
  // U is the current iterate, Ut the trial, and Uprev the iterate before. X belongs to U and Xt to
  // Ut, so accepting a trial means swapping both pairs. D holds a difference of controls and is
  // reused for two purposes within one iteration.
  Eigen::MatrixXd U, Ut, Uprev, G, Gprev, X, Xt, D;
  // lam is the adjoint state, swept from the last point to the first, and lamNext is its value one
  // point earlier. The others receive callback results and are overwritten by later calls, so each
  // result has to be consumed before the next call into the same vector.
  Eigen::VectorXd lam, lamNext, fx, tx, tu, gu, gx, l1;
  Eigen::VectorXd cg, ch, cgT, chT, vg, vh, vgT, vhT;
  Eigen::MatrixXd Mg, Mh, Pg, Ph, Rg, Rh;  // multipliers, penalties, last violations
  Eigen::VectorXd MgT, MhT, PgT, PhT, RgT, RhT;
};

// The problem pointer is dereferenced immediately, so it must not be null. The dimensions are read
// once here and later length checks rely on them. Infinite default bounds make the projection
// leave controls unchanged until umin or umax is set.
Grampc::Grampc(ProblemDescription* problem) : m_problem(problem), m_work(std::make_unique<Work>()) {
  m_problem->ocp_dim(&m_Nx, &m_Nu, &m_Np, &m_Ng, &m_Nh, &m_NgT, &m_NhT);
  m_x0 = Eigen::VectorXd::Zero(m_Nx);
  m_u0 = Eigen::VectorXd::Zero(m_Nu);
  m_p0 = Eigen::VectorXd::Zero(m_Np);
  m_umax = Eigen::VectorXd::Constant(m_Nu, k_inf);
  m_umin = Eigen::VectorXd::Constant(m_Nu, -k_inf);
  m_constraintsAbsTol = Eigen::VectorXd::Constant(constraintCount(), 1e-4);
  m_sol.xnext = Eigen::VectorXd::Zero(m_Nx);
  m_sol.unext = Eigen::VectorXd::Zero(m_Nu);
  m_sol.pnext = Eigen::VectorXd::Zero(m_Np);
}

Grampc::~Grampc() = default;

void Grampc::setPrintFunction(PrintFunction fn) { m_print = std::move(fn); }

void Grampc::report(const std::string& text) const {
  // An empty function tests false, so handing setPrintFunction an empty one returns output to the
  // standard streams.
  if (m_print) {
    m_print(MessageLevel::Error, text);
  } else {
    std::cerr << text << '\n';
  }
}

// Matches the exact lower-case words; on a refusal the flag keeps its old value.
bool Grampc::onOff(const char* name, const char* value, bool& flag) {
  if (std::strcmp(value, "on") == 0) {
    flag = true;
  } else if (std::strcmp(value, "off") == 0) {
    flag = false;
  } else {
    report(std::string("option \"") + name + "\" takes \"on\" or \"off\", not \"" + value + "\"");
    return false;
  }
  return true;
}

// Selects the target and its minimum first and writes only after the range check, so a refused
// value leaves the option as it was. A new Nhor reaches the workspace in the next prepare.
SetResult Grampc::setopt_int(const char* name, int value) {
  int* target = nullptr;
  int minimum = 1;
  if (std::strcmp(name, "Nhor") == 0) {
    target = &m_Nhor;
    // Two points give one interval. With fewer, the step Thor / (Nhor - 1) would divide by zero or
    // turn negative.
    minimum = 2;
  } else if (std::strcmp(name, "MaxGradIter") == 0) {
    target = &m_maxGradIter;
  } else if (std::strcmp(name, "MaxMultIter") == 0) {
    target = &m_maxMultIter;
  } else {
    report(std::string("unknown integer option \"") + name + "\"");
    return SetResult::UnknownName;
  }
  if (value < minimum) {
    report(std::string("option \"") + name + "\" must be at least " + std::to_string(minimum) + ", not " +
           std::to_string(value));
    return SetResult::InvalidValue;
  }
  *target = value;
  return SetResult::Ok;
}

// Same select, check, write order as setopt_int, with a lower limit that is either excluded or
// included.
SetResult Grampc::setopt_real(const char* name, double value) {
  double* target = nullptr;
  double minimum = 0.0;
  // Zero is excluded for the penalties because evalCost divides by them. The increase threshold
  // must also be above zero, since zero times the infinite initial violation would be NaN in
  // evalConstraints.
  bool strict = true;
  if (std::strcmp(name, "ConvergenceGradientRelTol") == 0) {
    target = &m_gradRelTol;
  } else if (std::strcmp(name, "PenaltyMin") == 0) {
    target = &m_penaltyMin;
  } else if (std::strcmp(name, "PenaltyMax") == 0) {
    target = &m_penaltyMax;
  } else if (std::strcmp(name, "PenaltyIncreaseFactor") == 0) {
    target = &m_penaltyIncreaseFactor;
    // A factor of exactly 1 is allowed and keeps a penalty from growing; a smaller one would
    // shrink penalties where the violation persists.
    minimum = 1.0;
    strict = false;
  } else if (std::strcmp(name, "PenaltyIncreaseThreshold") == 0) {
    target = &m_penaltyIncreaseThreshold;
  } else {
    report(std::string("unknown real option \"") + name + "\"");
    return SetResult::UnknownName;
  }
  if (!std::isfinite(value) || (strict ? value <= minimum : value < minimum)) {
    report(std::string("option \"") + name + "\" must be finite and " + (strict ? "above " : "at least ") +
           std::to_string(minimum));
    return SetResult::InvalidValue;
  }
  *target = value;
  return SetResult::Ok;
}

SetResult Grampc::setopt_string(const char* name, const char* value) {
  // strcmp and the string concatenations below need a non-null pointer.
  if (value == nullptr) value = "";
  // Nothing is stored for this name or for OptimTime, because one value is supported for each; the
  // call just confirms or refuses it.
  if (std::strcmp(name, "Integrator") == 0) {
    if (std::strcmp(value, "euler") != 0) {
      report(std::string("integrator \"") + value + "\" is not available; the solver integrates with \"euler\"");
      return SetResult::InvalidValue;
    }
    return SetResult::Ok;
  }
  if (std::strcmp(name, "OptimTime") == 0) {
    if (std::strcmp(value, "off") != 0) {
      report(std::string("option \"OptimTime\" = \"") + value + "\" is not available; the horizon is fixed (\"off\")");
      return SetResult::InvalidValue;
    }
    return SetResult::Ok;
  }
  struct Flag {
    const char* name;
    bool* flag;
  };
  // The table binds names to members of this object, so a new switch needs one entry here, plus
  // its line in printopt.
  const Flag flags[] = {{"ConvergenceCheck", &m_convergenceCheck},
                        {"EqualityConstraints", &m_eqOn},
                        {"InequalityConstraints", &m_ineqOn},
                        {"TerminalEqualityConstraints", &m_termEqOn},
                        {"TerminalInequalityConstraints", &m_termIneqOn},
                        {"ShiftControl", &m_shiftControl}};
  for (const Flag& f : flags) {
    if (std::strcmp(name, f.name) == 0) return onOff(name, value, *f.flag) ? SetResult::Ok : SetResult::InvalidValue;
  }
  report(std::string("unknown string option \"") + name + "\"");
  return SetResult::UnknownName;
}

SetResult Grampc::setopt_real_vector(const char* name, std::span<const double> value) {
  if (std::strcmp(name, "ConstraintsAbsTol") != 0) {
    report(std::string("unknown real vector option \"") + name + "\"");
    return SetResult::UnknownName;
  }
  // The length must match exactly because evalConstraints indexes this vector by offsets without
  // checking them.
  if (static_cast<int>(value.size()) != constraintCount()) {
    report("option \"ConstraintsAbsTol\" needs " + std::to_string(constraintCount()) + " values (one per constraint), not " +
           std::to_string(value.size()));
    return SetResult::InvalidValue;
  }
  if (!std::all_of(value.begin(), value.end(), [](double v) { return std::isfinite(v) && v > 0.0; })) {
    report("option \"ConstraintsAbsTol\" takes positive finite values");
    return SetResult::InvalidValue;
  }
  m_constraintsAbsTol = Eigen::Map<const Eigen::VectorXd>(value.data(), static_cast<Eigen::Index>(value.size()));
  return SetResult::Ok;
}

// Checks each value alone. Relations between parameters, such as dt against Thor, are left to
// prepare, so they can be set in any order.
SetResult Grampc::setparam_real(const char* name, double value) {
  double* target = nullptr;
  bool positive = true;
  if (std::strcmp(name, "Thor") == 0) {
    target = &m_Thor;
  } else if (std::strcmp(name, "Tmax") == 0) {
    target = &m_Tmax;
  } else if (std::strcmp(name, "Tmin") == 0) {
    target = &m_Tmin;
  } else if (std::strcmp(name, "dt") == 0) {
    target = &m_dt;
  } else if (std::strcmp(name, "t0") == 0) {
    target = &m_t0;
    // The start time is an offset on the time axis, so zero and negative values are valid.
    positive = false;
  } else {
    report(std::string("unknown real parameter \"") + name + "\"");
    return SetResult::UnknownName;
  }
  if (!std::isfinite(value) || (positive && value <= 0.0)) {
    report(std::string("parameter \"") + name + "\" must be finite" + (positive ? " and positive" : ""));
    return SetResult::InvalidValue;
  }
  *target = value;
  return SetResult::Ok;
}

SetResult Grampc::setparam_real_vector(const char* name, std::span<const double> value) {
  Eigen::VectorXd* target = nullptr;
  int size = 0;
  bool finite = true;
  if (std::strcmp(name, "x0") == 0) {
    target = &m_x0;
    size = m_Nx;
  } else if (std::strcmp(name, "u0") == 0) {
    target = &m_u0;
    size = m_Nu;
  } else if (std::strcmp(name, "p0") == 0) {
    target = &m_p0;
    size = m_Np;
  } else if (std::strcmp(name, "umax") == 0 || std::strcmp(name, "umin") == 0) {
    // Both names share the second letter; the third, a or i, decides between upper and lower
    // bound.
    target = name[1] == 'm' && name[2] == 'a' ? &m_umax : &m_umin;
    size = m_Nu;
    finite = false;  // an unbounded control is allowed
  } else {
    report(std::string("unknown real vector parameter \"") + name + "\"");
    return SetResult::UnknownName;
  }
  if (static_cast<int>(value.size()) != size) {
    report(std::string("parameter \"") + name + "\" needs " + std::to_string(size) + " values, not " +
           std::to_string(value.size()));
    return SetResult::InvalidValue;
  }
  // Bounds may be infinite but not NaN. A NaN compares false with everything, so it would slip
  // through the test of umin against umax in prepare.
  const bool ok = finite ? allFinite(value)
                         : std::none_of(value.begin(), value.end(), [](double v) { return std::isnan(v); });
  if (!ok) {
    report(std::string("parameter \"") + name + "\" holds a value that is not " + (finite ? "finite" : "a number"));
    return SetResult::InvalidValue;
  }
  // A copy into the existing storage: the same size never reallocates.
  *target = Eigen::Map<const Eigen::VectorXd>(value.data(), size);
  if (target == &m_x0) m_x0Set = true;
  // New initial controls discard the warm start: the next prepare copies u0 into every interval
  // and resets the step length to 1. Setting x0 has no such effect, so the usual loop of new state
  // and run keeps its warm start.
  if (target == &m_u0) m_work->haveControls = false;
  return SetResult::Ok;
}

void Grampc::printopt() const {
  std::ostringstream os;
  os << "Options of the MPC solver:\n"
     << "  Nhor                          : " << m_Nhor << "\n"
     << "  MaxGradIter                   : " << m_maxGradIter << "\n"
     << "  MaxMultIter                   : " << m_maxMultIter << "\n"
     << "  Integrator                    : euler\n"
     << "  OptimTime                     : off\n"
     << "  ConvergenceCheck              : " << (m_convergenceCheck ? "on" : "off") << "\n"
     << "  ConvergenceGradientRelTol     : " << m_gradRelTol << "\n"
     << "  EqualityConstraints           : " << (m_eqOn ? "on" : "off") << "\n"
     << "  InequalityConstraints         : " << (m_ineqOn ? "on" : "off") << "\n"
     << "  TerminalEqualityConstraints   : " << (m_termEqOn ? "on" : "off") << "\n"
     << "  TerminalInequalityConstraints : " << (m_termIneqOn ? "on" : "off") << "\n"
     << "  ConstraintsAbsTol             : " << vecText(m_constraintsAbsTol) << "\n"
     << "  PenaltyMin                    : " << m_penaltyMin << "\n"
     << "  PenaltyMax                    : " << m_penaltyMax << "\n"
     << "  PenaltyIncreaseFactor         : " << m_penaltyIncreaseFactor << "\n"
     << "  PenaltyIncreaseThreshold      : " << m_penaltyIncreaseThreshold << "\n"
     << "  ShiftControl                  : " << (m_shiftControl ? "on" : "off");
  if (m_print) {
    m_print(MessageLevel::Info, os.str());
  } else {
    std::cout << os.str() << '\n';
  }
}

void Grampc::printparam() const {
  std::ostringstream os;
  os << "Parameters of the MPC solver:\n"
     << "  x0   : " << (m_x0Set ? vecText(m_x0) : std::string("(not set)")) << "\n"
     << "  u0   : " << vecText(m_u0) << "\n"
     << "  p0   : " << vecText(m_p0) << "\n"
     << "  umax : " << vecText(m_umax) << "\n"
     << "  umin : " << vecText(m_umin) << "\n"
     << "  Thor : " << m_Thor << "\n"
     << "  Tmax : " << m_Tmax << "\n"
     << "  Tmin : " << m_Tmin << "\n"
     << "  dt   : " << m_dt << "\n"
     << "  t0   : " << m_t0;
  if (m_print) {
    m_print(MessageLevel::Info, os.str());
  } else {
    std::cout << os.str() << '\n';
  }
}

// Checks what the setters cannot judge one by one, then brings the workspace in line with the
// current horizon. The checks come first, so a refused setup leaves the controls and multipliers
// of the last run in place.
bool Grampc::prepare() {
  if (!m_x0Set) {
    report("the MPC solver cannot run: parameter \"x0\" is not set");
    return false;
  }
  if (m_Thor <= 0.0 || m_dt <= 0.0) {
    report("the MPC solver cannot run: parameters \"Thor\" and \"dt\" must be set and positive");
    return false;
  }
  // Beyond the horizon there are no controls with which to predict the state at t0 + dt.
  if (m_dt > m_Thor) {
    report("the MPC solver cannot run: the sampling time \"dt\" exceeds the horizon \"Thor\"");
    return false;
  }
  if ((m_umin.array() > m_umax.array()).any()) {
    report("the MPC solver cannot run: a lower control bound \"umin\" lies above its \"umax\"");
    return false;
  }
  Work& w = *m_work;
  const int N = m_Nhor;
  // Recomputed on each run because Thor can change without a resize. With Thor = 1 and Nhor = 11,
  // h is 0.1.
  w.h = m_Thor / (N - 1);
  // All workspace sizing happens in this branch, so runs with an unchanged Nhor skip it. A resize
  // also drops controls, multipliers and penalties, whose columns belong to the old points.
  if (w.N != N) {
    w.N = N;
    const int K = N - 1;
    w.haveControls = false;
    for (Eigen::MatrixXd* m : {&w.U, &w.Ut, &w.Uprev, &w.G, &w.Gprev, &w.D}) m->setZero(m_Nu, K);
    w.X.setZero(m_Nx, N);
    w.Xt.setZero(m_Nx, N);
    for (Eigen::VectorXd* v : {&w.lam, &w.lamNext, &w.fx, &w.tx, &w.gx}) v->setZero(m_Nx);
    w.tu.setZero(m_Nu);
    w.gu.setZero(m_Nu);
    // One entry, since the stage cost and the terminal cost are scalars returned through a vector.
    w.l1.setZero(1);
    w.cg.setZero(m_Ng);
    w.vg.setZero(m_Ng);
    w.ch.setZero(m_Nh);
    w.vh.setZero(m_Nh);
    w.cgT.setZero(m_NgT);
    w.vgT.setZero(m_NgT);
    w.chT.setZero(m_NhT);
    w.vhT.setZero(m_NhT);
    w.Mg.setZero(m_Ng, K);
    w.Mh.setZero(m_Nh, K);
    w.Pg.setConstant(m_Ng, K, m_penaltyMin);
    w.Ph.setConstant(m_Nh, K, m_penaltyMin);
    // Infinity stands for no earlier violation. The growth test in evalConstraints compares
    // against a fraction of it, so the first multiplier step cannot raise a penalty.
    w.Rg.setConstant(m_Ng, K, k_inf);
    w.Rh.setConstant(m_Nh, K, k_inf);
    w.MgT.setZero(m_NgT);
    w.MhT.setZero(m_NhT);
    w.PgT.setConstant(m_NgT, m_penaltyMin);
    w.PhT.setConstant(m_NhT, m_penaltyMin);
    w.RgT.setConstant(m_NgT, k_inf);
    w.RhT.setConstant(m_NhT, k_inf);
    m_uLast.setZero(m_Nu, K);
    m_xLast.setZero(m_Nx, N);
  }
  if (!w.haveControls) {
    w.U.colwise() = m_u0;
    w.haveControls = true;
    w.alpha = 1.0;
  }
  return true;
}

// Clamps each control entry in place, which works because the operations are coefficient-wise. It
// needs umin <= umax, as checked in prepare; with bounds -1 and 1, a control of 3 becomes 1.
void Grampc::projectInto(Eigen::MatrixXd& U) const {
  for (Eigen::Index k = 0; k < U.cols(); ++k) U.col(k) = U.col(k).cwiseMax(m_umin).cwiseMin(m_umax);
}

// Simulates the horizon from x0 and accumulates cost and constraint terms in the same pass. It
// overwrites X completely, and evalGradient depends on those states. The result depends on the
// current multipliers and penalties, so costs from before and after a multiplier update are not
// comparable.
double Grampc::evalCost(const Eigen::MatrixXd& U, Eigen::MatrixXd& X, double* plain) {
  Work& w = *m_work;
  const int K = w.N - 1;
  const double h = w.h;
  X.col(0) = m_x0;
  double J = 0.0;
  double penalty = 0.0;
  for (int k = 0; k < K; ++k) {
    const double t = m_t0 + k * h;
    m_problem->ffct(w.fx, t, X.col(k), U.col(k), m_p0);
    // The next state must exist before the following pass evaluates anything at point k + 1.
    X.col(k + 1) = X.col(k) + h * w.fx;
    m_problem->lfct(w.l1, t, X.col(k), U.col(k), m_p0);
    J += h * w.l1[0];
    if (m_eqOn && m_Ng > 0) {
      m_problem->gfct(w.cg, t, X.col(k), U.col(k), m_p0);
      for (int i = 0; i < m_Ng; ++i) {
        // Constraint terms are not scaled by h, unlike the stage cost. evalGradient leaves h out
        // of the same terms, and the two must agree for the line search to work.
        penalty += w.Mg(i, k) * w.cg[i] + 0.5 * w.Pg(i, k) * w.cg[i] * w.cg[i];
      }
    }
    if (m_ineqOn && m_Nh > 0) {
      m_problem->hfct(w.ch, t, X.col(k), U.col(k), m_p0);
      for (int i = 0; i < m_Nh; ++i) {
        // The clamp switches the term off once the constraint holds with enough margin. With
        // multiplier 0 and penalty 10, a value of 0.1 gives a = 1 and adds 1 / 20 = 0.05, while
        // -0.1 gives a = 0 and adds nothing. With multiplier 2 and value -0.5, the term is the
        // constant -4 / 20 = -0.2.
        const double a = std::max(0.0, w.Mh(i, k) + w.Ph(i, k) * w.ch[i]);
        penalty += (a * a - w.Mh(i, k) * w.Mh(i, k)) / (2.0 * w.Ph(i, k));
      }
    }
  }
  const double T = m_Thor;
  m_problem->Vfct(w.l1, T, X.col(K), m_p0);
  J += w.l1[0];
  if (m_termEqOn && m_NgT > 0) {
    m_problem->gTfct(w.cgT, T, X.col(K), m_p0);
    for (int i = 0; i < m_NgT; ++i) penalty += w.MgT[i] * w.cgT[i] + 0.5 * w.PgT[i] * w.cgT[i] * w.cgT[i];
  }
  if (m_termIneqOn && m_NhT > 0) {
    m_problem->hTfct(w.chT, T, X.col(K), m_p0);
    for (int i = 0; i < m_NhT; ++i) {
      const double a = std::max(0.0, w.MhT[i] + w.PhT[i] * w.chT[i]);
      penalty += (a * a - w.MhT[i] * w.MhT[i]) / (2.0 * w.PhT[i]);
    }
  }
  if (plain != nullptr) *plain = J;
  return J + penalty;
}

// Differentiates evalCost by one backward sweep, so the effort does not grow with the number of
// controls times the number of points. X must hold the states evalCost computed for this same U.
// Any term added to evalCost needs its derivative here.
void Grampc::evalGradient(const Eigen::MatrixXd& U, const Eigen::MatrixXd& X, Eigen::MatrixXd& G) {
  Work& w = *m_work;
  const int K = w.N - 1;
  const double h = w.h;
  const double T = m_Thor;
  // The sweep starts with the derivative of the terminal cost, to which the weighted terminal
  // constraints are added.
  m_problem->dVdx(w.lam, T, X.col(K), m_p0);
  if (m_termEqOn && m_NgT > 0) {
    m_problem->gTfct(w.cgT, T, X.col(K), m_p0);
    w.vgT = w.MgT + w.PgT.cwiseProduct(w.cgT);
    m_problem->dgTdx_vec(w.tx, T, X.col(K), m_p0, w.vgT);
    w.lam += w.tx;
  }
  if (m_termIneqOn && m_NhT > 0) {
    m_problem->hTfct(w.chT, T, X.col(K), m_p0);
    // This is the derivative of the clamped term in evalCost with respect to the constraint value.
    // Multiplier 0, penalty 10 and value 0.1 give a weight of 1; a satisfied constraint with
    // enough margin gives 0 and exerts no pull.
    w.vhT = (w.MhT + w.PhT.cwiseProduct(w.chT)).cwiseMax(0.0);
    m_problem->dhTdx_vec(w.tx, T, X.col(K), m_p0, w.vhT);
    w.lam += w.tx;
  }
  // On entry to a pass, lam belongs to point k + 1, since u[k] influences the later cost through
  // x[k+1]. The gradient column must therefore be formed before lam moves to point k.
  for (int k = K - 1; k >= 0; --k) {
    const double t = m_t0 + k * h;
    const auto x = X.col(k);
    const auto u = U.col(k);
    m_problem->dldu(w.gu, t, x, u, m_p0);
    m_problem->dfdu_vec(w.tu, t, x, w.lam, u, m_p0);
    G.col(k) = h * (w.gu + w.tu);
    const bool eq = m_eqOn && m_Ng > 0;
    const bool ineq = m_ineqOn && m_Nh > 0;
    if (eq) {
      m_problem->gfct(w.cg, t, x, u, m_p0);
      // The weights stay in vg and vh until the state derivatives further down, which must use the
      // values of this same point.
      w.vg = w.Mg.col(k) + w.Pg.col(k).cwiseProduct(w.cg);
      m_problem->dgdu_vec(w.tu, t, x, u, m_p0, w.vg);
      G.col(k) += w.tu;
    }
    if (ineq) {
      m_problem->hfct(w.ch, t, x, u, m_p0);
      w.vh = (w.Mh.col(k) + w.Ph.col(k).cwiseProduct(w.ch)).cwiseMax(0.0);
      m_problem->dhdu_vec(w.tu, t, x, u, m_p0, w.vh);
      G.col(k) += w.tu;
    }
    if (k == 0) break;  // x[0] is fixed
    m_problem->dldx(w.gx, t, x, u, m_p0);
    m_problem->dfdx_vec(w.tx, t, x, w.lam, u, m_p0);
    // Transposed Euler step: x[k] acts on x[k+1] directly and through h times the dynamics, and on
    // the stage cost. lam itself is read here and must stay untouched until the swap at the end.
    w.lamNext = w.lam + h * (w.gx + w.tx);
    if (eq) {
      m_problem->dgdx_vec(w.tx, t, x, u, m_p0, w.vg);
      w.lamNext += w.tx;
    }
    if (ineq) {
      m_problem->dhdx_vec(w.tx, t, x, u, m_p0, w.vh);
      w.lamNext += w.tx;
    }
    w.lam.swap(w.lamNext);
  }
}

// Evaluates the enabled constraints on a given trajectory. The return value and the tolerance flag
// do not depend on update, so run can measure the final violation without altering multipliers a
// second time.
double Grampc::evalConstraints(const Eigen::MatrixXd& U, const Eigen::MatrixXd& X, bool update, bool* withinTol) {
  Work& w = *m_work;
  const int K = w.N - 1;
  const double h = w.h;
  double worst = 0.0;
  bool ok = true;
  // Multiplier step, and a larger penalty where the violation did not shrink enough.
  auto step = [&](double viol, double c, double tol, double& mu, double& pen, double& last, bool inequality) {
    worst = std::max(worst, viol);
    if (viol > tol) ok = false;
    if (!update) return;
    // The multiplier moves with the penalty used during the minimisation, so this precedes any
    // increase below. For inequalities it cannot go below zero: multiplier 0.5, penalty 10 and
    // value -0.1 give max(0, -0.5) = 0.
    mu = inequality ? std::max(0.0, mu + pen * c) : mu + pen * c;
    // With threshold 0.75 and a previous violation of 1, a violation of 0.8 raises the penalty
    // from 10 to 20 at factor 2, while 0.5 leaves it alone. Violations within tolerance never
    // raise it.
    if (viol > tol && viol > m_penaltyIncreaseThreshold * last) {
      pen = std::min(pen * m_penaltyIncreaseFactor, m_penaltyMax);
    }
    // Stored last, because the test above needs the violation of the previous update.
    last = viol;
  };
  // Start of each group in the tolerance vector. With Ng = 1, Nh = 2 and NgT = 0, the inequalities
  // start at 1 and both terminal groups at 3, the empty one taking no entries.
  const int offH = m_Ng, offGT = m_Ng + m_Nh, offHT = m_Ng + m_Nh + m_NgT;
  for (int k = 0; k < K; ++k) {
    const double t = m_t0 + k * h;
    if (m_eqOn && m_Ng > 0) {
      m_problem->gfct(w.cg, t, X.col(k), U.col(k), m_p0);
      for (int i = 0; i < m_Ng; ++i)
        step(std::fabs(w.cg[i]), w.cg[i], m_constraintsAbsTol[i], w.Mg(i, k), w.Pg(i, k), w.Rg(i, k), false);
    }
    if (m_ineqOn && m_Nh > 0) {
      m_problem->hfct(w.ch, t, X.col(k), U.col(k), m_p0);
      for (int i = 0; i < m_Nh; ++i)
        step(std::max(0.0, w.ch[i]), w.ch[i], m_constraintsAbsTol[offH + i], w.Mh(i, k), w.Ph(i, k), w.Rh(i, k), true);
    }
  }
  if (m_termEqOn && m_NgT > 0) {
    m_problem->gTfct(w.cgT, m_Thor, X.col(K), m_p0);
    for (int i = 0; i < m_NgT; ++i)
      step(std::fabs(w.cgT[i]), w.cgT[i], m_constraintsAbsTol[offGT + i], w.MgT[i], w.PgT[i], w.RgT[i], false);
  }
  if (m_termIneqOn && m_NhT > 0) {
    m_problem->hTfct(w.chT, m_Thor, X.col(K), m_p0);
    for (int i = 0; i < m_NhT; ++i)
      step(std::max(0.0, w.chT[i]), w.chT[i], m_constraintsAbsTol[offHT + i], w.MhT[i], w.PhT[i], w.RhT[i], true);
  }
  *withinTol = ok;
  return worst;
}

// tau counts intervals rather than seconds: 2.5 gives the mean of columns 2 and 3. From the last
// column onward that column is held, which also covers a horizon with a single interval. out must
// not overlap U.
void Grampc::interpolateControl(const Eigen::MatrixXd& U, double tau, Eigen::Ref<Eigen::VectorXd> out) const {
  const Eigen::Index last = U.cols() - 1;
  const double i = std::floor(tau);
  if (i >= static_cast<double>(last)) {
    out = U.col(last);
    return;
  }
  const Eigen::Index k = static_cast<Eigen::Index>(std::max(0.0, i));
  const double frac = tau - static_cast<double>(k);
  out = (1.0 - frac) * U.col(k) + frac * U.col(k + 1);
}

// Runs the multiplier loop around the gradient loop, then evaluates the result, predicts the state
// at t0 + dt and prepares the controls for the next call.
std::uint32_t Grampc::run() {
  m_sol.gradIter = 0;
  m_sol.multIter = 0;
  if (!m_x0.allFinite()) {
    report("the MPC solver cannot run: the initial state \"x0\" is not finite");
    m_sol.status = STATUS_NOT_FINITE;
    return m_sol.status;
  }
  if (!prepare()) {
    m_sol.status = STATUS_INVALID_SETUP;
    return m_sol.status;
  }
  Work& w = *m_work;
  // Carried-over controls may violate bounds changed since the last run, and u0 is not checked
  // against them. The line search assumes a feasible start.
  projectInto(w.U);
  // A group counts only when it is switched on and non-empty; otherwise the constraints are
  // treated as converged from the start.
  const bool anyConstraints = (m_eqOn && m_Ng > 0) || (m_ineqOn && m_Nh > 0) || (m_termEqOn && m_NgT > 0) ||
                              (m_termIneqOn && m_NhT > 0);
  std::uint32_t status = STATUS_NONE;
  bool gradConverged = false;
  bool consConverged = !anyConstraints;
  double J = 0.0;
  bool stalled = false;
  for (int m = 0; m < m_maxMultIter; ++m) {
    ++m_sol.multIter;
    // Needed on each pass, because the multiplier update has changed the function that J measures.
    J = evalCost(w.U, w.X);
    if (!std::isfinite(J)) {
      status |= STATUS_NOT_FINITE;
      break;
    }
    gradConverged = false;
    stalled = false;
    // The first step after a multiplier update reuses the stored step length, since the previous
    // gradient belongs to a different cost function.
    bool haveHistory = false;
    for (int j = 0; j < m_maxGradIter; ++j) {
      evalGradient(w.U, w.X, w.G);
      if (m_convergenceCheck) {
        // Stationarity: the projected gradient step of unit length is small against the controls.
        w.Ut = w.U - w.G;
        projectInto(w.Ut);
        if ((w.Ut - w.U).norm() <= m_gradRelTol * std::max(w.U.norm(), 1.0)) {
          gradConverged = true;
          break;
        }
      }
      double alpha = w.alpha;
      if (haveHistory) {
        // Barzilai-Borwein step from the last control change and gradient change.
        w.D = w.U - w.Uprev;
        const double ss = w.D.squaredNorm();
        const double sy = w.D.cwiseProduct(w.G - w.Gprev).sum();
        // For a cost with curvature 4, a control change of 0.5 alters the gradient by 2, giving
        // 0.25 / 1 = 1/4, the exact minimising step. Without positive curvature the quotient is
        // meaningless, so the longest step is tried and backtracking shortens it.
        alpha = sy > 0.0 ? ss / sy : k_maxStep;
      }
      alpha = std::clamp(alpha, k_minStep, k_maxStep);
      bool accepted = false;
      double dd = 0.0;
      double Jt = J;
      for (int ls = 0; ls < k_maxBacktracks; ++ls) {
        w.Ut = w.U - alpha * w.G;
        projectInto(w.Ut);
        w.D = w.Ut - w.U;
        dd = w.D.squaredNorm();
        // A zero step means the projection returned the same controls, for example when all sit on
        // their upper bounds and the gradient pushes further up.
        if (dd == 0.0) break;
        Jt = evalCost(w.Ut, w.Xt);
        // The slope uses the projected step D, not the full gradient, because entries held at a
        // bound contribute no decrease. A trial whose cost overflows is refused and halved like
        // any other.
        if (std::isfinite(Jt) && Jt <= J + k_armijo * w.G.cwiseProduct(w.D).sum()) {
          accepted = true;
          break;
        }
        alpha *= 0.5;
      }
      if (!accepted) {
        if (dd == 0.0) {
          gradConverged = true;  // the projected gradient vanishes: stationary
        } else {
          stalled = true;
        }
        break;
      }
      w.alpha = alpha;
      // The swaps rotate storage without copying. The old controls and gradient become the history
      // for the next step length, and X takes the states of the accepted trial, which the last
      // evalCost left in Xt.
      w.Uprev.swap(w.U);
      w.U.swap(w.Ut);
      w.Gprev.swap(w.G);
      w.X.swap(w.Xt);
      J = Jt;
      haveHistory = true;
      ++m_sol.gradIter;
    }
    if (anyConstraints) {
      bool within = false;
      (void)evalConstraints(w.U, w.X, true, &within);
      consConverged = within;
    }
    if (status & STATUS_NOT_FINITE) break;
    if (m_convergenceCheck && gradConverged && consConverged) break;
  }

  double plain = 0.0;
  // The multipliers may have just changed, so the reported cost is evaluated again with their
  // latest values; this also refreshes X for the final constraint check.
  m_sol.Jal = evalCost(w.U, w.X, &plain);
  m_sol.J = plain;
  bool within = true;
  m_sol.cfct = anyConstraints ? evalConstraints(w.U, w.X, false, &within) : 0.0;
  if (!std::isfinite(m_sol.Jal)) status |= STATUS_NOT_FINITE;
  if (stalled) status |= STATUS_LINESEARCH_STALLED;
  if (gradConverged) status |= STATUS_GRADIENT_CONVERGED;
  if (consConverged) status |= STATUS_CONSTRAINTS_CONVERGED;
  if (!(gradConverged && consConverged)) status |= STATUS_MAXITER_REACHED;
  // Copied before the shift below, so the getters return the controls and states that belong
  // together.
  m_uLast = w.U;
  m_xLast = w.X;

  // Prediction at t0 + dt with the discretisation's own controls.
  const double h = w.h;
  const int K = w.N - 1;
  m_sol.xnext = m_x0;
  double done = 0.0;
  // Steps through whole intervals and cuts the last one short: h = 0.1 and dt = 0.25 give steps of
  // 0.1, 0.1 and 0.05 under controls 0, 1 and 2. The small relative margin avoids an extra sliver
  // step when the sum lands just under dt through rounding.
  for (int k = 0; done < m_dt * (1.0 - 1e-12); ++k) {
    const double step = std::min(h, m_dt - done);
    const int kk = std::min(k, K - 1);
    m_problem->ffct(w.fx, m_t0 + kk * h, m_sol.xnext, w.U.col(kk), m_p0);
    m_sol.xnext += step * w.fx;
    done += step;
  }
  // Must read U before the shift, otherwise the sampling time would be applied twice.
  interpolateControl(w.U, m_dt / h, m_sol.unext);
  m_sol.pnext = m_p0;
  m_sol.Tnext = m_Thor;
  if (m_shiftControl) {
    // Writes into Ut because later columns of U are still being read. With dt equal to h, column k
    // receives column k + 1 and the last column keeps its value.
    for (int k = 0; k < K; ++k) interpolateControl(w.U, k + m_dt / h, w.Ut.col(k));
    w.U.swap(w.Ut);
  }
  m_sol.status = status;
  return status;
}

}  // namespace grampc
