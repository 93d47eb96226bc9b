/*
 * Turns a linear model into stacked prediction matrices once, then solves one bounded quadratic
 * tracking problem per hand-over in a worker loop. A hand-over stores state and reference under
 * the mutex, raises a request flag and posts a semaphore; the worker copies the inputs out,
 * optimises with the mutex released and publishes the sequence and its first control under it.
 * mpcInit has to come before startMPC, because the worker reads its sizes once at the start and
 * its objective points straight at the member matrices.
 */
#include "BallBalancingMPC.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <vector>

#include <nlopt.hpp>

namespace qzv {

BallBalancingMPC::BallBalancingMPC() { (void)sem_init(&m_wake, 0, 0); }  // cannot fail for a count of 0

BallBalancingMPC::~BallBalancingMPC() { (void)sem_destroy(&m_wake); }  // no worker holds this object any more

void BallBalancingMPC::wake() { (void)sem_post(&m_wake); }  // fails only at the count's maximum: awake anyway

// Waits against an absolute deadline on the monotonic clock, so changes of the wall clock neither
// shorten nor stretch the wait.
bool BallBalancingMPC::waitForWake(double seconds) {
  timespec until{};
  (void)clock_gettime(CLOCK_MONOTONIC, &until);
  const double whole = std::floor(seconds);
  until.tv_sec += static_cast<time_t>(whole);
  until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
  // At most one carry is needed, as both parts are below one second: 0.25 s added at 900000000 ns
  // gives 1150000000, which becomes one more second and 150000000 ns.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  // A signal can interrupt the wait; retrying with the same deadline does not lengthen it.
  while (sem_clockwait(&m_wake, CLOCK_MONOTONIC, &until) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

QzvSt BallBalancingMPC::mpcInit(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B, const Eigen::VectorXd& Q,
                                const Eigen::VectorXd& R, int N, const Eigen::VectorXd& lower,
                                const Eigen::VectorXd& upper, const Eigen::VectorXd& changeLimit) {
  m_resultReady = false;
  m_stop = false;
  if (N < 2) return _QZV_ERROR_UI(QZV_FAULT, "mpc prediction horizon should larger than 1");
  const int nx = static_cast<int>(A.rows());
  const int nu = static_cast<int>(B.cols());
  if (A.cols() != nx || B.rows() != nx || nu < 1)
    return _QZV_ERROR_UI(QZV_FAULT, "state matrix and input matrix are not consistent!");
  if (Q.size() != N * nx) return _QZV_ERROR_UI(QZV_FAULT, "state matrix and error weight matrix are not consistent!");
  if (R.size() != N * nu) return _QZV_ERROR_UI(QZV_FAULT, "input matrix and input weight matrix are not consistent!");
  if (lower.size() != nu || upper.size() != nu)
    return _QZV_ERROR_UI(QZV_FAULT, "lower and upper bound vector size are not consistent!");
  if (changeLimit.size() != nu) return _QZV_ERROR_UI(QZV_FAULT, "change limit vector size is not consistent!");
  // Taken after the size checks, so a call refused for its sizes leaves the matrices and bounds as
  // they were.
  std::unique_lock<std::mutex> lk(m_mutex, std::try_to_lock);
  if (!lk.owns_lock()) return _QZV_ERROR(QZV_FAULT, "the MPC is set up while another thread holds it");
  m_N = N;
  m_nx = nx;
  m_nu = nu;
  // Same sizes as before: every assignment below writes into the storage there is.
  m_Phi.setZero(N * nx, nx);
  // Blocks right of the diagonal stay zero: a control cannot affect a state predicted before it
  // acts.
  m_Gamma.setZero(N * nx, N * nu);
  // Powers A^0 .. A^N.
  if (m_powers.size() != static_cast<std::size_t>(N) + 1) m_powers.resize(static_cast<std::size_t>(N) + 1);
  m_powers[0].setIdentity(nx, nx);
  for (int k = 1; k <= N; ++k) {
    m_powers[static_cast<std::size_t>(k)].resize(nx, nx);
    // The product goes straight into its destination without a temporary, which is allowed because
    // source and destination are different matrices.
    m_powers[static_cast<std::size_t>(k)].noalias() = A * m_powers[static_cast<std::size_t>(k) - 1];
  }
  // Block row i predicts the state after i + 1 steps. For i = 2 that is A^3 x + A^2 B u0 + A B u1
  // + B u2, hence the power i - j in column j.
  for (int i = 0; i < N; ++i) {
    m_Phi.block(i * nx, 0, nx, nx) = m_powers[static_cast<std::size_t>(i) + 1];
    for (int j = 0; j <= i; ++j)
      m_Gamma.block(i * nx, j * nu, nx, nu).noalias() = m_powers[static_cast<std::size_t>(i - j)] * B;
  }
  m_Q = Q;
  m_R = R;
  m_lower.resize(N * nu);
  m_upper.resize(N * nu);
  for (int i = 0; i < N; ++i) {
    m_lower.segment(i * nu, nu) = lower;
    m_upper.segment(i * nu, nu) = upper;
  }
  // A negative limit would put the lower edge above the upper one in projectChange.
  m_changeLimit = changeLimit.cwiseAbs();
  // The zero result is also the starting point of the first solve.
  m_result.setZero(nu);
  m_solution.setZero(N * nu);
  m_state.setZero(nx);
  m_reference.setZero(N * nx);
  m_newRequest = false;
  // Posts no worker took (hand-overs after an earlier worker had ended) would only wake the next one for nothing.
  while (sem_trywait(&m_wake) == 0) {
  }
  m_initialized = true;
  return QZV_OK;
}

QzvSt BallBalancingMPC::setCtrlLimit(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  std::lock_guard<std::mutex> lk(m_mutex);
  // Before the first mpcInit the expected size is 0, so empty vectors would pass the size
  // comparisons; the test of m_N refuses them.
  if (lower.size() != m_N * m_nu || upper.size() != m_N * m_nu || m_N == 0)
    return _QZV_ERROR(QZV_FAULT, "lower and upper bound vector size are not consistent!");
  m_lower = lower;
  m_upper = upper;
  return QZV_OK;
}

// A state or reference of the wrong size is stored as an empty vector, which makes the worker end
// with a fault. The emptied member no longer matches a proper vector either, so hand-overs keep
// failing until mpcInit sizes it again.
QzvSt BallBalancingMPC::runMPC(const Eigen::VectorXd& state, const Eigen::VectorXd& reference) {
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    // Sizes are checked by the worker; a mismatched hand-over is taken as it is.
    if (state.size() == m_state.size()) m_state = state;
    else m_state.resize(0);
    if (reference.size() == m_reference.size()) m_reference = reference;
    else m_reference.resize(0);
    m_resultReady = false;
    m_newRequest = true;
    ++m_handOvers;
  }
  wake();
  return QZV_OK;
}

QzvSt BallBalancingMPC::trySubmit(const Eigen::VectorXd& state, const Eigen::VectorXd& reference,
                                  const Eigen::VectorXd& lower, const Eigen::VectorXd& upper, bool* handedOver) {
  *handedOver = false;
  {
    std::unique_lock<std::mutex> lk(m_mutex, std::try_to_lock);
    if (!lk.owns_lock()) return QZV_OK;  // the worker copies or publishes: tried again later
    // Checked before anything is stored, so refused bounds leave the previous request and result
    // untouched.
    if (lower.size() != m_N * m_nu || upper.size() != m_N * m_nu || m_N == 0)
      return _QZV_ERROR(QZV_FAULT, "lower and upper bound vector size are not consistent!");
    m_lower = lower;
    m_upper = upper;
    // Sizes are checked by the worker; a mismatched hand-over is taken as it is.
    if (state.size() == m_state.size()) m_state = state;
    else m_state.resize(0);
    if (reference.size() == m_reference.size()) m_reference = reference;
    else m_reference.resize(0);
    m_resultReady = false;
    m_newRequest = true;
    ++m_handOvers;
  }
  *handedOver = true;
  // Posted after the mutex is released, so the woken worker does not run straight into a lock held
  // here.
  wake();
  return QZV_OK;
}

BallBalancingMPC::Take BallBalancingMPC::tryTakeResult(Eigen::VectorXd& out) {
  // Without a result the mutex is not touched at all. The flag is read again under the lock
  // because a hand-over from another thread may clear it in between. Taking a result does not
  // clear it: the same one can be taken again until the next hand-over.
  if (!m_resultReady.load()) return Take::None;
  std::unique_lock<std::mutex> lk(m_mutex, std::try_to_lock);
  if (!lk.owns_lock()) return Take::Busy;
  if (!m_resultReady.load()) return Take::None;
  out = m_result;
  return Take::Ready;
}

Eigen::VectorXd BallBalancingMPC::lastSolution() const {
  std::lock_guard<std::mutex> lk(m_mutex);
  return m_solution;
}

QzvSt BallBalancingMPC::stopMPC() {
  // Atomics only: the worker sees the request, solves once more and ends.
  m_stop = true;
  // Set after m_stop: a worker that picks up this request is then sure to see the stop after its
  // solve. The other way round it could miss the stop and go back to waiting.
  m_newRequest = true;
  wake();
  return QZV_OK;
}

void BallBalancingMPC::projectChange(Eigen::VectorXd& u, const Eigen::VectorXd& limit, int nu) {
  if (u.size() < 2 * nu || limit.size() < nu) return;
  for (int i = 0; i < nu; ++i) {
    const double lo = u[i] - limit[i], hi = u[i] + limit[i];
    if (u[nu + i] < lo) u[nu + i] = lo;
    if (u[nu + i] > hi) u[nu + i] = hi;
  }
}

// BOBYQA uses no derivatives, so the gradient is ignored. The projection works on a copy, which
// means the optimiser's own point may still break the change limit. The work vectors live in the
// data block and are reused between evaluations.
double BallBalancingMPC::MPCObjFun(unsigned n, const double* u, double* /*gradient*/, void* data) {
  auto* d = static_cast<ObjData*>(data);
  d->u = Eigen::Map<const Eigen::VectorXd>(u, n);
  projectChange(d->u, *d->limit, d->nu);
  d->e.noalias() = *d->gamma * d->u;
  d->e += d->v;
  const double cost = (d->Q->array() * d->e.array().square()).sum() + (d->R->array() * d->u.array().square()).sum();
  return std::fabs(cost);
}

double BallBalancingMPC::xCtrlDiffConstraint(unsigned /*n*/, const double* u, double* /*gradient*/, void* data) {
  const auto* limit = static_cast<const Eigen::VectorXd*>(data);
  return std::fabs(u[0] - u[2]) - (*limit)[0];
}

double BallBalancingMPC::yCtrlDiffConstraint(unsigned /*n*/, const double* u, double* /*gradient*/, void* data) {
  const auto* limit = static_cast<const Eigen::VectorXd*>(data);
  return std::fabs(u[1] - u[3]) - (*limit)[1];
}

QzvSt BallBalancingMPC::startMPC() {
  // Clears the running flag on every way out, early returns and exceptions included.
  struct Running {
    std::atomic<bool>& flag;
    explicit Running(std::atomic<bool>& f) : flag(f) { flag = true; }
    ~Running() { flag = false; }
  } running(m_workerRunning);
  int N = 0, nu = 0, nx = 0;
  {
    std::lock_guard<std::mutex> lk(m_mutex);
    N = m_N;
    nu = m_nu;
    nx = m_nx;
  }
  // Keeps the optimiser's dimension at least one even when the sizes are still zero; such a worker
  // ends at the initialisation check below.
  const unsigned n = static_cast<unsigned>(std::max(1, N * nu));
  nlopt::opt opt(nlopt::LN_BOBYQA, n);
  ObjData data;
  // These members are read during a solve without the mutex, which relies on mpcInit not being
  // called while a worker runs.
  data.gamma = &m_Gamma;
  data.Q = &m_Q;
  data.R = &m_R;
  data.limit = &m_changeLimit;
  data.nu = nu;
  data.v = Eigen::VectorXd::Zero(N * nx);
  data.u = Eigen::VectorXd::Zero(n);
  data.e = Eigen::VectorXd::Zero(N * nx);
  opt.set_min_objective(&BallBalancingMPC::MPCObjFun, &data);
  opt.set_stopval(-HUGE_VAL);
  opt.set_ftol_rel(1e-7);
  opt.set_maxeval(k_maxEval);
  opt.set_maxtime(m_maxTime);
  std::vector<double> x(n, 0.0), lo(n, 0.0), hi(n, 0.0);
  Eigen::VectorXd state, reference, lower, upper, last = Eigen::VectorXd::Zero(nu);
  while (true) {
    // A post without a request (one already taken) waits again; the idle time passing ends the worker.
    if (!m_newRequest.load()) {
      // The flag is looked at once more after a timeout, as a request may arrive just as the time
      // runs out.
      if (!waitForWake(k_idleTimeout) && !m_newRequest.load()) break;
      continue;
    }
    std::unique_lock<std::mutex> lk(m_mutex);
    // Cleared before the inputs are copied, so a hand-over during the solve raises it again and
    // leads to another pass. Several hand-overs during one solve merge into one pass with the
    // latest values.
    m_newRequest = false;
    if (!m_initialized.load()) {
      lk.unlock();
      return _QZV_ERROR_UI(QZV_FAULT, "mpc is not init yes!");
    }
    if (m_state.size() != nx || m_reference.size() != N * nx) {
      lk.unlock();
      return _QZV_ERROR_UI(QZV_FAULT, "current state or reference traj dimension is not right!");
    }
    state = m_state;
    reference = m_reference;
    lower = m_lower;
    upper = m_upper;
    last = m_result;
    lk.unlock();

    // The part of the tracking error that does not depend on the controls, computed once per solve
    // instead of in each evaluation.
    data.v.noalias() = m_Phi * state;
    data.v -= reference;
    bool solved = true;
    try {
      for (unsigned i = 0; i < n; ++i) {
        lo[i] = lower[i];
        hi[i] = upper[i];
        // Starts every step from the last published first control: with two inputs, entry 7 takes
        // input 1.
        x[i] = last[static_cast<int>(i) % nu];
        // BOBYQA needs the start inside the bounds.
        if (x[i] < lo[i]) x[i] = lo[i];
        if (x[i] > hi[i]) x[i] = hi[i];
      }
      opt.set_upper_bounds(hi);
      opt.set_lower_bounds(lo);
      double f = 0.0;
      (void)opt.optimize(x, f);  // a negative outcome throws
    } catch (const nlopt::roundoff_limited&) {
      // The solver stopped at the precision it can reach: x is its best point.
    } catch (const std::exception& ex) {
      _QZV_WARNING_UI("nlopt failed: {}", ex.what());
      // Nothing is published after a failure; the previous result stays and starts the next solve.
      solved = false;
    }
    // Read after the solve, so a stop that arrives during it ends the loop in this pass. A later
    // stop has raised the request flag and costs one more pass.
    const bool stop = m_stop.load();
    if (solved) {
      Eigen::VectorXd sol = Eigen::Map<const Eigen::VectorXd>(x.data(), n);
      // Repeats the objective's projection, so the published sequence is the one whose cost was
      // evaluated. The first control is not moved by it.
      projectChange(sol, m_changeLimit, nu);
      std::lock_guard<std::mutex> g(m_mutex);
      m_solution = sol;
      m_result = sol.head(nu);
      m_resultReady = true;
    }
    if (stop) break;
  }
  _QZV_INFO("Break MPC solver!");
  return QZV_OK;
}

}  // namespace qzv
