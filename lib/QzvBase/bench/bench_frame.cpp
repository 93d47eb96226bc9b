// Per-call cost of the frame algebra and the quaternion interpolation used in
// the control cycle, with Eigen's Isometry3d and slerp side by side.
#include <random>

#include <benchmark/benchmark.h>

#include "QzvFrame.h"
#include "QzvMathDefs.h"

namespace {

// Builds a repeatable pseudo-random frame: the same seed gives the same frame within one build, so
// paired benchmarks that pass equal seeds work on equal operands. The order in which the
// constructor arguments draw from the generator is left to the compiler, so the values may differ
// between compilers.
qzv::QzvFrame makeFrame(unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
  // Normalised first, because toRotationMatrix() yields a rotation only for a unit quaternion.
  return qzv::QzvFrame(Eigen::Vector3d(n(rng), n(rng), n(rng)), q.normalized().toRotationMatrix());
}

Eigen::Isometry3d toIso(const qzv::QzvFrame& f) {
  // Starting from identity fills the constant bottom row, which the two assignments below don't
  // touch.
  Eigen::Isometry3d iso = Eigen::Isometry3d::Identity();
  iso.linear() = f.m_rot;
  iso.translation() = f.m_pos;
  return iso;
}

void BM_FrameCompose(benchmark::State& state) {
  const qzv::QzvFrame a = makeFrame(1), b = makeFrame(2);
  for (auto _ : state) {
    qzv::QzvFrame c = a * b;
    // Makes the compiler treat the result as used; otherwise it could drop the composition and
    // time an empty loop.
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_FrameCompose);

void BM_EigenIsometryCompose(benchmark::State& state) {
  const Eigen::Isometry3d a = toIso(makeFrame(1)), b = toIso(makeFrame(2));
  for (auto _ : state) {
    Eigen::Isometry3d c = a * b;
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_EigenIsometryCompose);

void BM_FrameInverse(benchmark::State& state) {
  const qzv::QzvFrame a = makeFrame(3);
  for (auto _ : state) {
    qzv::QzvFrame c = a.inverse();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_FrameInverse);

void BM_EigenIsometryInverse(benchmark::State& state) {
  const Eigen::Isometry3d a = toIso(makeFrame(3));
  for (auto _ : state) {
    // The Isometry mode lets Eigen transpose the rotation instead of inverting a general matrix.
    Eigen::Isometry3d c = a.inverse();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_EigenIsometryInverse);

void BM_FrameGetQuatVec(benchmark::State& state) {
  const qzv::QzvFrame a = makeFrame(4);
  for (auto _ : state) {
    Eigen::Vector4d q = a.getQuatVec();
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_FrameGetQuatVec);

void BM_EigenQuaternionFromMatrix(benchmark::State& state) {
  // Copied out of the temporary frame, with the seed of BM_FrameGetQuatVec so that both convert
  // the same rotation.
  const Eigen::Matrix3d R = makeFrame(4).m_rot;
  for (auto _ : state) {
    Eigen::Quaterniond q(R);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_EigenQuaternionFromMatrix);

// Includes deriving the stored Euler angles from the new rotation.
void BM_FrameSetRotVec(benchmark::State& state) {
  const Eigen::Vector4d q = makeFrame(5).getQuatVec();
  // Built once outside the loop, so its construction isn't timed and each pass overwrites the same
  // frame.
  qzv::QzvFrame f;
  for (auto _ : state) {
    f.setRotVec(q);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FrameSetRotVec);

void BM_FrameDifference(benchmark::State& state) {
  const qzv::QzvFrame a = makeFrame(6), b = makeFrame(7);
  for (auto _ : state) {
    qzv::Vector6d d = a - b;
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FrameDifference);

void BM_SlerpQuaternion(benchmark::State& state) {
  const Eigen::Quaterniond q1 = makeFrame(8).getQuat(), q2 = makeFrame(9).getQuat();
  double t = 0.0;
  for (auto _ : state) {
    // Sweeps the parameter in steps of 0.001 so that the average covers the whole arc and not one
    // point. The first pass uses 0.001, and the first value above 1.0 is still used once before t
    // returns to 0.
    t = t > 1.0 ? 0.0 : t + 1e-3;
    Eigen::Quaterniond q = qzv::_SlerpQuaternion(q1, q2, t, true);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_SlerpQuaternion);

void BM_InterpolateQuaternion(benchmark::State& state) {
  // The same end points as in BM_SlerpQuaternion and BM_EigenSlerp, so the three timings compare
  // directly.
  const Eigen::Quaterniond q1 = makeFrame(8).getQuat(), q2 = makeFrame(9).getQuat();
  double t = 0.0;
  for (auto _ : state) {
    t = t > 1.0 ? 0.0 : t + 1e-3;
    Eigen::Quaterniond q = qzv::_InterpolateQuaternion(q1, q2, t);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_InterpolateQuaternion);

void BM_EigenSlerp(benchmark::State& state) {
  const Eigen::Quaterniond q1 = makeFrame(8).getQuat(), q2 = makeFrame(9).getQuat();
  double t = 0.0;
  for (auto _ : state) {
    t = t > 1.0 ? 0.0 : t + 1e-3;
    Eigen::Quaterniond q = q1.slerp(t, q2);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_EigenSlerp);

void BM_SquadWithDerivative(benchmark::State& state) {
  const Eigen::Quaterniond q1 = makeFrame(10).getQuat(), q2 = makeFrame(11).getQuat(), s1 = makeFrame(12).getQuat(),
                           s2 = makeFrame(13).getQuat();
  double t = 0.0;
  for (auto _ : state) {
    t = t > 1.0 ? 0.0 : t + 1e-3;
    // Value and derivative are taken at the same t, so the reported time is the sum of both calls.
    Eigen::Quaterniond q = qzv::_SquadQuaternion(q1, q2, s1, s2, t);
    Eigen::Quaterniond d = qzv::_SquadFirstDerivative(q1, q2, s1, s2, t);
    benchmark::DoNotOptimize(q);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_SquadWithDerivative);

}  // namespace
