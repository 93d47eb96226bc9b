#pragma once
// A small linear model-predictive controller: given the state, a reference
// over the horizon and per-step control bounds it finds the control sequence
// that minimises a weighted quadratic tracking cost (NLopt's BOBYQA, at most
// 100 evaluations and 2 ms per solve) and offers the first control as its
// result. The solve runs in a loop on a task-pool worker (startMPC); the
// control thread hands over state, reference and bounds (trySubmit) and
// collects the result (tryTakeResult).
//
// The control thread never waits here: it only try-locks the hand-over mutex
// (a worker holding it at that moment is reported as busy, and the caller tries
// again in a later cycle), wakes the worker through a semaphore post and asks it
// to stop with atomics. mpcInit allocates nothing when it is called again with
// the sizes it had (the storage of a horizon and model made by its first call).
// The worker holds the mutex only to copy. setCtrlLimit, runMPC and lastSolution
// wait for the mutex: they are for callers off the cycle.
//
// The change limit bounds the change of each input between the first two
// steps of the sequence: the optimiser only ever evaluates sequences whose
// second step lies within the limit of the first.
#include <Eigen/Core>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "QzvStatus.h"

namespace qzv {

class BallBalancingMPC {
public:
  BallBalancingMPC();
  virtual ~BallBalancingMPC();
  BallBalancingMPC(const BallBalancingMPC&) = delete;
  BallBalancingMPC& operator=(const BallBalancingMPC&) = delete;

  /// Builds the prediction matrices and resets the hand-over. Called while no worker runs on
  /// this controller; a mutex held by another thread is refused (QZV_FAULT), never waited for.
  QzvSt mpcInit(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B, const Eigen::VectorXd& Q,
                const Eigen::VectorXd& R, int N, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                const Eigen::VectorXd& changeLimit);
  /// Replaces the N * nu bounds; another size keeps the old ones.
  QzvSt setCtrlLimit(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);
  /// Hands over the state (nx) and the reference (N * nx) and wakes the worker.
  QzvSt runMPC(const Eigen::VectorXd& state, const Eigen::VectorXd& reference);

  /// What a try on the control thread found.
  enum class Take { Ready, None, Busy };
  /// The control thread's hand-over, in one go: the state, the reference and the N * nu bounds
  /// (bounds of another size are refused and nothing is handed over). `*handedOver` is false when
  /// the worker held the mutex at that moment: nothing changed, the caller tries again later.
  QzvSt trySubmit(const Eigen::VectorXd& state, const Eigen::VectorXd& reference, const Eigen::VectorXd& lower,
                  const Eigen::VectorXd& upper, bool* handedOver);
  /// Copies the first control of the last solve when one is ready (`out` of size nu: no allocation);
  /// Busy when the worker held the mutex at that moment (out untouched).
  Take tryTakeResult(Eigen::VectorXd& out);
  /// Copies the first control of the last solve when one is ready and the mutex is free.
  bool getMPCResult(Eigen::VectorXd& out) { return tryTakeResult(out) == Take::Ready; }
  /// Asks the worker to end (after the solve under way and one more); never waits.
  QzvSt stopMPC();
  /// The worker's body: solves for every hand-over until stopped or 2 s pass without one.
  QzvSt startMPC();

  /// The objective: sum Q_i e_i^2 + sum R_j u_j^2 with e = v + Gamma * P(u), P the change-limit projection.
  static double MPCObjFun(unsigned n, const double* u, double* gradient, void* data);
  static double xCtrlDiffConstraint(unsigned n, const double* u, double* gradient, void* data);
  static double yCtrlDiffConstraint(unsigned n, const double* u, double* gradient, void* data);

  bool isInitialized() const { return m_initialized.load(); }
  bool resultReady() const { return m_resultReady.load(); }
  bool workerRunning() const { return m_workerRunning.load(); }
  /// Hand-overs taken so far (runMPC and trySubmit).
  std::uint64_t handOvers() const { return m_handOvers.load(); }
  /// The mutex the worker copies under, for tests that hold it as a worker would.
  std::mutex& handOverMutex() { return m_mutex; }
  /// The whole sequence of the last published solve (N * nu), for inspection.
  Eigen::VectorXd lastSolution() const;

  int m_N = 0;
  int m_nx = 0;
  int m_nu = 0;
  Eigen::MatrixXd m_Phi;
  Eigen::MatrixXd m_Gamma;
  Eigen::VectorXd m_Q;
  Eigen::VectorXd m_R;
  Eigen::VectorXd m_lower;
  Eigen::VectorXd m_upper;
  Eigen::VectorXd m_changeLimit;

  /// Time cap of one solve, s (read when the worker starts).
  double m_maxTime = k_maxTime;

  static constexpr int k_maxEval = 100;
  static constexpr double k_maxTime = 0.002;  // s
  static constexpr double k_idleTimeout = 2.0;  // s

  /// What the objective works on.
  struct ObjData {
    const Eigen::MatrixXd* gamma = nullptr;
    const Eigen::VectorXd* Q = nullptr;
    const Eigen::VectorXd* R = nullptr;
    const Eigen::VectorXd* limit = nullptr;
    Eigen::VectorXd v;
    Eigen::VectorXd u;
    Eigen::VectorXd e;
    int nu = 0;
  };
  /// Moves the second step of u within the change limit of the first (in place).
  static void projectChange(Eigen::VectorXd& u, const Eigen::VectorXd& limit, int nu);

private:
  /// Posts the worker's semaphore (never waits).
  void wake();
  /// The worker's wait for a post, up to `seconds`; false when the time passed.
  bool waitForWake(double seconds);

  mutable std::mutex m_mutex;
  sem_t m_wake;
  std::vector<Eigen::MatrixXd> m_powers;  // A^0 .. A^N, mpcInit's work area
  Eigen::VectorXd m_result;
  Eigen::VectorXd m_solution;
  Eigen::VectorXd m_state;
  Eigen::VectorXd m_reference;
  std::atomic<bool> m_newRequest{false};
  std::atomic<std::uint64_t> m_handOvers{0};
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_resultReady{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_workerRunning{false};
};

}  // namespace qzv
