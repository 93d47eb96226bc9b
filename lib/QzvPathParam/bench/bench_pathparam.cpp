#include <benchmark/benchmark.h>

#include <cmath>

#include "QzvPathParam.h"

using namespace qzv::topp;

namespace {
// A smooth seven-joint path through five waypoints (sinusoidal blend), s in [0, 1].
class SevenJointPath : public GeometricPath {
public:
  SevenJointPath() : GeometricPath(7, 7) {}
  Vector eval_single(double s, int order) const override {
    Vector q(7);
    for (int j = 0; j < 7; ++j) {
      // Amplitude and frequency grow with the joint: joint 6 has w = 3.8 and amp = 0.6, so its
      // slope at s = 0 is 0.6 * 3.8 + 0.4 = 2.68. The branches below must stay exact derivatives
      // of each other; any order other than 0 or 1 yields the second.
      const double w = 2.0 + j * 0.3, amp = 0.3 + 0.05 * j;
      if (order == 0) q[j] = amp * std::sin(w * s) + 0.4 * s;
      else if (order == 1) q[j] = amp * w * std::cos(w * s) + 0.4;
      else q[j] = -amp * w * w * std::sin(w * s);
    }
    return q;
  }
  Bound pathInterval() const override { return {0.0, 1.0}; }
};

class BenchTorque : public JointTorque {
public:
  using JointTorque::JointTorque;
  void computeInverseDynamics(const Vector& q, const Vector& dq, const Vector& ddq, Vector& tau) const override {
    // The cosine term remains at rest, so the torque rows depend on the configuration even with dq
    // and ddq zero.
    tau = 2.0 * ddq + 0.1 * dq.cwiseProduct(dq) + 5.0 * q.array().cos().matrix();
  }
};

class BenchCart : public CartesianVelocityNorm {
public:
  using CartesianVelocityNorm::CartesianVelocityNorm;
  void computeVelocity(const Vector& q, const Vector& dq, Vector& v) override {
    v = Vector::Zero(6);
    // Accumulates, hence the zeroing above: joints 0, 3 and 6 add to v[0], and entries 3 to 5 stay
    // zero.
    for (int j = 0; j < 7; ++j) v[j % 3] += (0.5 + 0.1 * std::cos(q[j])) * dq[j];
  }
};
}  // namespace

static void BM_ReachabilitySevenJoints100Grid(benchmark::State& st) {
  auto path = std::make_shared<SevenJointPath>();
  auto vel = std::make_shared<LinearJointVelocity>(Vector::Constant(7, -2), Vector::Constant(7, 2));
  auto acc = std::make_shared<LinearJointAcceleration>(Vector::Constant(7, -5), Vector::Constant(7, 5));
  auto trq = std::make_shared<BenchTorque>(Vector::Constant(7, -40), Vector::Constant(7, 40), Vector::Zero(7));
  auto cart = std::make_shared<BenchCart>(Eigen::MatrixXd::Identity(6, 6), 1.0);
  LinearConstraintPtrs cs{cart, vel, acc, trq};
  for (auto& c : cs) c->discretizationType(DiscretizationType::Interpolation);
  for (auto _ : st) {
    // Built anew in each iteration, so construction is timed too, while path and constraints are
    // shared.
    ReachabilityAnalysis algo(cs, path);
    algo.setN(100);
    benchmark::DoNotOptimize(algo.computePathParametrization(0, 0));
  }
}
BENCHMARK(BM_ReachabilitySevenJoints100Grid)->Unit(benchmark::kMillisecond);
