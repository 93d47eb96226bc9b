#pragma once
// A small linear model-predictive controller: given the state, a reference
// over the horizon and per-step control bounds it finds the control sequence
// that minimises a weighted quadratic tracking cost (NLopt's BOBYQA, at most
// 100 evaluations and 2 ms per solve) and offers the first control as its
// result. The solve runs in a loop on a task-pool worker (startMPC); the
// control thread hands over state and reference (runMPC) and collects the
// result (getMPCResult), holding the mutex only to copy.
//
// The change limit bounds the change of each input between the first two
// steps of the sequence: the optimiser only ever evaluates sequences whose
// second step lies within the limit of the first.
#include <Eigen/Core>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "QzvStatus.h"

namespace qzv {

class BallBalancingMPC {
public:
  BallBalancingMPC() = default;
  virtual ~BallBalancingMPC() = default;
  BallBalancingMPC(const BallBalancingMPC&) = delete;
  BallBalancingMPC& operator=(const BallBalancingMPC&) = delete;

  QzvSt mpcInit(const Eigen::MatrixXd& A, const Eigen::MatrixXd& B, const Eigen::VectorXd& Q,
                const Eigen::VectorXd& R, int N, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper,
                const Eigen::VectorXd& changeLimit);
  /// Replaces the N * nu bounds; another size keeps the old ones.
  QzvSt setCtrlLimit(const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);
  /// Hands over the state (nx) and the reference (N * nx) and wakes the worker.
  QzvSt runMPC(const Eigen::VectorXd& state, const Eigen::VectorXd& reference);
  /// Copies the first control of the last solve when one is ready.
  bool getMPCResult(Eigen::VectorXd& out);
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
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  Eigen::VectorXd m_result;
  Eigen::VectorXd m_solution;
  Eigen::VectorXd m_state;
  Eigen::VectorXd m_reference;
  bool m_newRequest = false;
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_resultReady{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_workerRunning{false};
};

}  // namespace qzv
