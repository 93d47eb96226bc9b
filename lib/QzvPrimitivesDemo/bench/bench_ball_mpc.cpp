// One ball-balancing MPC solve (10 variables, at most 100 evaluations, 2 ms
// cap) as the worker runs it, handed over and collected through the MPC's
// interface, and the objective evaluation alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "BallBalancingMPC.h"
#include "QzvPosixThread.h"

namespace qzv {
namespace {

// Builds the controller with the primitive's weights and limits, for a step of 0.002 s and a
// friction coefficient of 0.7: 0.0196 is 9.8 * 0.002.
std::shared_ptr<BallBalancingMPC> makeMpc() {
  auto m = std::make_shared<BallBalancingMPC>();
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(4, 4);
  A(0, 1) = A(2, 3) = 0.002;
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(4, 2);
  B(1, 1) = 0.0196 / 0.7;
  B(3, 0) = -0.0196 / 0.7;
  Eigen::VectorXd Q(20), R = Eigen::VectorXd::Ones(10);
  for (int i = 0; i < 5; ++i) Q.segment<4>(4 * i) = Eigen::Vector4d(2000, 10, 2000, 10) / (i + 1);
  const double s = std::sin(0.08726646259971647), d = std::sin(0.0008726646259971648);
  (void)m->mpcInit(A, B, Q, R, 5, Eigen::VectorXd::Constant(2, -s), Eigen::VectorXd::Constant(2, s),
                   Eigen::VectorXd::Constant(2, d));
  return m;
}

// Times the whole round trip, from handing over a state to collecting its result, with the worker
// on its own thread.
void BM_BallMpcSolve(benchmark::State& state) {
  PosixThread::setRealtimeEnabled(false);
  auto m = makeMpc();
  std::thread worker([m]() { (void)m->startMPC(); });
  const Eigen::Vector4d x(0.03, 0.05, -0.02, 0.01);
  const Eigen::VectorXd ref = Eigen::VectorXd::Zero(20);
  Eigen::VectorXd out(2);
  for (auto _ : state) {
    (void)m->runMPC(x, ref);
    while (!m->getMPCResult(out)) std::this_thread::yield();
    benchmark::DoNotOptimize(out.data());
  }
  (void)m->stopMPC();
  // startMPC returns only after the stop request above, so joining before it would hang.
  worker.join();
}
// The solve runs on the worker's thread, so wall time is measured instead of the calling thread's
// CPU time.
BENCHMARK(BM_BallMpcSolve)->UseRealTime();

// Calls the objective directly on this thread; no worker is started.
void BM_BallMpcObjective(benchmark::State& state) {
  auto m = makeMpc();
  BallBalancingMPC::ObjData d;
  // These are pointers into m, which must stay alive as long as d is used.
  d.gamma = &m->m_Gamma;
  d.Q = &m->m_Q;
  d.R = &m->m_R;
  d.limit = &m->m_changeLimit;
  d.nu = 2;
  d.v = Eigen::VectorXd::Constant(20, 0.01);
  d.u = Eigen::VectorXd::Zero(10);
  d.e = Eigen::VectorXd::Zero(20);
  Eigen::VectorXd u = Eigen::VectorXd::Constant(10, 0.01);
  for (auto _ : state) benchmark::DoNotOptimize(BallBalancingMPC::MPCObjFun(10, u.data(), nullptr, &d));
}
BENCHMARK(BM_BallMpcObjective);

}  // namespace
}  // namespace qzv
