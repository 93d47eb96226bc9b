// Per-call time of the seven-joint arm's kinematics and dynamics on both robot
// model engines and, side by side, the same computations with orocos-KDL.
#include <benchmark/benchmark.h>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "DynTestArm.h"

using namespace qzv;

namespace {

const Eigen::VectorXd kQ = Eigen::VectorXd::LinSpaced(7, -0.9, 1.3);
const Eigen::VectorXd kDq = Eigen::VectorXd::LinSpaced(7, 0.8, -0.6);
const Eigen::VectorXd kDdq = Eigen::VectorXd::LinSpaced(7, -1.5, 2.0);

std::unique_ptr<QzvDynamicsBase> ready(const char* engine) {
  auto m = test::makeModel(engine);
  if (m->init(test::armData(engine)) != QZV_OK) std::abort();
  if (m->updateJointSpaceDynamics(kQ, kDq) != QZV_OK) std::abort();
  return m;
}

struct Kdl {
  Kdl() : data(test::armData("rbdl")), chain(test::kdlChain(data, data.flange.pose_in_link)), fk(chain), jac(chain),
          id(chain, KDL::Vector(0, 0, -9.81)), dyn(chain, KDL::Vector(0, 0, -9.81)), q(7), dq(7), ddq(7), tau(7),
          g(7), c(7), J(7), M(7), f(chain.getNrOfSegments(), KDL::Wrench::Zero()) {
    q.data = kQ;
    dq.data = kDq;
    ddq.data = kDdq;
  }
  QzvRobotData data;
  KDL::Chain chain;
  KDL::ChainFkSolverPos_recursive fk;
  KDL::ChainJntToJacSolver jac;
  KDL::ChainIdSolver_RNE id;
  KDL::ChainDynParam dyn;
  KDL::JntArray q, dq, ddq, tau, g, c;
  KDL::Jacobian J;
  KDL::JntSpaceInertiaMatrix M;
  KDL::Wrenches f;
  KDL::Frame F;
};

void ForwardKinematics(benchmark::State& st, const char* engine) {
  auto m = ready(engine);
  QzvFrame end;
  for (auto _ : st) {
    m->m_jntPos = kQ;
    (void)m->computeForwardKinematics();  // the bench times the call; the tests check its result
    (void)m->getTransformationMatrix(m->m_endLinkId, end);  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(end.m_pos.data());
  }
}
void Jacobian(benchmark::State& st, const char* engine) {
  auto m = ready(engine);
  Eigen::MatrixXd J(6, 7);
  for (auto _ : st) {
    (void)m->getJacobian(m->m_tcpLinkId, m->m_tcpPose.m_pos, J);  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(J.data());
  }
}
void InverseDynamics(benchmark::State& st, const char* engine) {
  auto m = ready(engine);
  Eigen::VectorXd tau(7);
  for (auto _ : st) {
    (void)m->computeInverseDynamics(kQ, kDq, kDdq, tau);  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(tau.data());
  }
}
void MassMatrix(benchmark::State& st, const char* engine) {
  auto m = ready(engine);
  for (auto _ : st) {
    (void)m->computeJointSpaceInertia();  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(m->m_jntInertia.data());
  }
}
void JointSpaceDynamicsUpdate(benchmark::State& st, const char* engine) {
  auto m = ready(engine);
  for (auto _ : st) {
    (void)m->updateJointSpaceDynamics(kQ, kDq);  // the bench times the call; the tests check its result
    benchmark::DoNotOptimize(m->m_coriolisTorque.data());
  }
}

void KdlForwardKinematics(benchmark::State& st) {
  Kdl k;
  for (auto _ : st) {
    k.fk.JntToCart(k.q, k.F);
    benchmark::DoNotOptimize(k.F.p.data);
  }
}
void KdlJacobian(benchmark::State& st) {
  Kdl k;
  for (auto _ : st) {
    k.jac.JntToJac(k.q, k.J);
    benchmark::DoNotOptimize(k.J.data.data());
  }
}
void KdlInverseDynamics(benchmark::State& st) {
  Kdl k;
  for (auto _ : st) {
    k.id.CartToJnt(k.q, k.dq, k.ddq, k.f, k.tau);
    benchmark::DoNotOptimize(k.tau.data.data());
  }
}
void KdlMassMatrix(benchmark::State& st) {
  Kdl k;
  for (auto _ : st) {
    k.dyn.JntToMass(k.q, k.M);
    benchmark::DoNotOptimize(k.M.data.data());
  }
}
// The same work as one model update: poses, inertia and its inverse, gravity, Coriolis, Jacobian.
void KdlJointSpaceDynamicsUpdate(benchmark::State& st) {
  Kdl k;
  Eigen::MatrixXd Minv(7, 7);
  for (auto _ : st) {
    k.fk.JntToCart(k.q, k.F);
    k.dyn.JntToMass(k.q, k.M);
    Minv = k.M.data.inverse();
    k.dyn.JntToGravity(k.q, k.g);
    k.dyn.JntToCoriolis(k.q, k.dq, k.c);
    k.jac.JntToJac(k.q, k.J);
    benchmark::DoNotOptimize(Minv.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(ForwardKinematics, rbdl, "rbdl");
BENCHMARK_CAPTURE(ForwardKinematics, rbdyn, "rbdyn");
BENCHMARK(KdlForwardKinematics);
BENCHMARK_CAPTURE(Jacobian, rbdl, "rbdl");
BENCHMARK_CAPTURE(Jacobian, rbdyn, "rbdyn");
BENCHMARK(KdlJacobian);
BENCHMARK_CAPTURE(InverseDynamics, rbdl, "rbdl");
BENCHMARK_CAPTURE(InverseDynamics, rbdyn, "rbdyn");
BENCHMARK(KdlInverseDynamics);
BENCHMARK_CAPTURE(MassMatrix, rbdl, "rbdl");
BENCHMARK_CAPTURE(MassMatrix, rbdyn, "rbdyn");
BENCHMARK(KdlMassMatrix);
BENCHMARK_CAPTURE(JointSpaceDynamicsUpdate, rbdl, "rbdl");
BENCHMARK_CAPTURE(JointSpaceDynamicsUpdate, rbdyn, "rbdyn");
BENCHMARK(KdlJointSpaceDynamicsUpdate);
