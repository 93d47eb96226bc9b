// Timing of a seven-joint ten-waypoint path, sampling of the timed path and of
// a Bezier spline, and the Cartesian pose sample of the control cycle.
#include <benchmark/benchmark.h>

#include <cmath>

#include "CubicBezierSpline.h"
#include "SimpleCartesianTrajectoryWrapper.h"
#include "SimpleTrajectoryGenerator.h"
#include "SplineInterpolate.h"

namespace {

std::vector<Eigen::VectorXd> sevenJointPath() {
  std::vector<Eigen::VectorXd> pts;
  for (int k = 0; k < 10; ++k) {
    Eigen::VectorXd q(7);
    for (int j = 0; j < 7; ++j) q[j] = 0.8 * std::sin(0.7 * k + 0.9 * j) + 0.1 * k;
    pts.push_back(q);
  }
  return pts;
}

const Eigen::VectorXd k_vmax = Eigen::VectorXd::Constant(7, 2.0);
const Eigen::VectorXd k_amax = Eigen::VectorXd::Constant(7, 5.0);

// Samples positions, velocities and accelerations at 1 ms steps through the duration, over
// and over: sample(t, p, v, a) fills the three.
template <typename Sample>
void sampleEveryMillisecond(benchmark::State& state, double duration, Sample&& sample) {
  // Sized once outside the timed loop, so the samples can reuse the same storage.
  Eigen::VectorXd p(7), v(7), a(7);
  double t = 0;
  for (auto _ : state) {
    t += 0.001;
    // Wrapping keeps t within the duration: for 0.0025 the samples fall at 0.001, 0.002, 0, 0.001
    // and so on.
    if (t > duration) t = 0;
    sample(t, p, v, a);
    benchmark::DoNotOptimize(a.data());
  }
}

void BM_CreateTrajectory7Joints10Waypoints(benchmark::State& state) {
  // Built outside the loop, so the timing covers the generator and not the path.
  const qzv::DifferentiablePath path(sevenJointPath(), 0.05L);
  for (auto _ : state) {
    qzv::SimpleTrajectoryGenerator gen(path, k_vmax, k_amax, 0.001L);
    benchmark::DoNotOptimize(gen.getDuration());
  }
}

void BM_TrajectorySample(benchmark::State& state) {
  const qzv::DifferentiablePath path(sevenJointPath(), 0.05L);
  qzv::SimpleTrajectoryGenerator gen(path, k_vmax, k_amax, 0.001L);
  // One iteration makes all three calls, so the reported time is for a full position, velocity and
  // acceleration sample.
  sampleEveryMillisecond(state, gen.getDuration(), [&](double t, Eigen::VectorXd& p, Eigen::VectorXd& v,
                                                       Eigen::VectorXd& a) {
    gen.getPosition(t, p);
    gen.getVelocity(t, v);
    gen.getAcceleration(t, a);
  });
}

void BM_SplineSample(benchmark::State& state) {
  qzv::CubicBezierSpline spline;
  // Power 1.0 makes each duration a distance, so the total time is the length of the polyline
  // through the waypoints.
  if (qzv::SplineInterpolate(sevenJointPath(), spline, 1.0) != QZV_OK) {
    state.SkipWithError("spline interpolation failed");
    return;
  }
  sampleEveryMillisecond(state, spline.totalTime(), [&](double t, Eigen::VectorXd& p, Eigen::VectorXd& v,
                                                        Eigen::VectorXd& a) {
    spline.evaluate(t, p);
    spline.derivative(t, v);
    spline.acceleration(t, a);
  });
}

void BM_CartesianPoseSample(benchmark::State& state) {
  qzv::SimpleCartesianTrajectoryWrapper w;
  std::vector<qzv::QzvFrame> wp;
  // The waypoints zigzag by 0.05 in y and turn by 0.2 rad about z each, so both position and
  // orientation change.
  for (int k = 0; k < 5; ++k)
    wp.emplace_back(Eigen::Vector3d(0.1 * k, 0.05 * (k % 2), 0.3),
                    Eigen::AngleAxisd(0.2 * k, Eigen::Vector3d::UnitZ()).toRotationMatrix());
  if (w.initialize(wp, 0.02, 0.5, 2.0, 1.0, 2.0) != QZV_OK) {
    state.SkipWithError("wrapper set-up failed");
    return;
  }
  w.isTrajectoryGenerated();
  qzv::QzvFrame pose;
  double t = 0;
  for (auto _ : state) {
    t += 0.001;
    if (t > w.m_duration) {
      t = 0;
      // Goes back to zero together with the time, before the next pose is solved.
      w.m_searchStart = 0;
    }
    if (w.solvePose(t, pose) != QZV_OK) {
      state.SkipWithError("pose sampling failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
    benchmark::DoNotOptimize(pose.m_pos.data());
  }
}

}  // namespace

// Shown in milliseconds, as one iteration times a whole trajectory instead of a single sample.
BENCHMARK(BM_CreateTrajectory7Joints10Waypoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrajectorySample);
BENCHMARK(BM_SplineSample);
BENCHMARK(BM_CartesianPoseSample);
