/*
 * Measures four costs: sampling a spline curve, creating a Cartesian path, stepping a joint
 * trajectory and computing a time-optimal one. Inputs are built before the timed loop, which holds
 * the call under test and little else. The sampling and stepping loops rewind their time at the
 * end, since the library decides how many iterations run. A failed call marks the benchmark as
 * skipped with an error instead of reporting a time.
 */
#include <benchmark/benchmark.h>

#include "QuinticSplineCurve.h"
#include "QzvSplineDefs.h"

using namespace qzv;

static void BM_PolynomialCurveSampleSevenAxes(benchmark::State& st) {
  PolynomialSplineCurve p;
  // An error set here, before the loop, makes the range-for below run zero iterations, so no
  // return is needed.
  if (p.init(Eigen::MatrixXd::Random(8, 7), 0.0, 2.0) != QZV_OK) st.SkipWithError("cannot build the curve");
  QzvTrajectoryState out;
  double t = 0;
  for (auto _ : st) {
    p.sample(t, &out);
    // The test precedes the step, so one sample just past the end of 2.0 is taken before the time
    // returns to 0.
    t = (t > 2.0) ? 0.0 : t + 0.001;
    benchmark::DoNotOptimize(out.position.data());
  }
}
BENCHMARK(BM_PolynomialCurveSampleSevenAxes);

#include "LSPBTrajectoryGenerator.h"

namespace {
std::vector<QzvFrame> tenFrames() {
  std::vector<QzvFrame> frames(10);
  for (int i = 0; i < 10; ++i) {
    frames[i].m_pos << 0.1 * i, 0.05 * (i % 3), 0.02 * (i % 2);
    frames[i].m_rot = Eigen::AngleAxisd(0.1 * i, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix();
  }
  return frames;
}
}  // namespace

// Creation of a ten-waypoint Cartesian path (the body of the background job).
static void BM_LspbCreateTenWaypointCartesianPath(benchmark::State& st) {
  const auto frames = tenFrames();
  // Ten frames have nine straight parts between them, and each list carries one entry per part.
  const std::vector<double> lv(9, 0.5), la(9, 2.0), lj(9, 20.0), av(9, 1.0), aa(9, 3.0), aj(9, 30.0), pause(9, 0.0);
  const std::vector<unsigned int> levels(9, 5);
  for (auto _ : st) {
    LSPBTrajectoryGenerator g;
    if (g.createTrajectory(frames, lv, la, lj, av, aa, aj, levels, pause) != QZV_OK) {
      // Inside the loop the error alone does not end the iteration; the break does.
      st.SkipWithError("cannot create the path");
      break;
    }
  }
}
BENCHMARK(BM_LspbCreateTenWaypointCartesianPath)->Unit(benchmark::kMicrosecond);

// One control-cycle step of a seven-joint LSPB trajectory.
static void BM_LspbJointStep(benchmark::State& st) {
  std::vector<Eigen::VectorXd> w;
  for (int i = 0; i < 5; ++i) w.push_back(Eigen::VectorXd::LinSpaced(7, 0.1 * i, 0.3 * i));
  LSPBTrajectoryGenerator g;
  const Eigen::VectorXd v = Eigen::VectorXd::Ones(7), a = 3 * v, j = 30 * v;
  if (g.createMultiDofTrajectory(w, v, a, j, 5) != QZV_OK) st.SkipWithError("cannot create the trajectory");
  Eigen::VectorXd p(7), vel(7), acc(7);
  for (auto _ : st) {
    // Setting the clock back replays the built trajectory, which keeps creation out of the timed
    // loop.
    if (g.pathFinished()) g.m_curTime = 0.0;
    if (g.step(&p, &vel, &acc, 1.0) != QZV_OK) {
      st.SkipWithError("step failed");
      break;
    }
    benchmark::DoNotOptimize(p.data());
  }
}
BENCHMARK(BM_LspbJointStep);

#include "DynTestArm.h"
#include "TimeOptimalTrajectoryGenerator.h"

// A seven-joint path through five waypoints at 100 grid points with joint velocity, acceleration,
// torque (inverse dynamics of the arm model) and flange-speed limits.
static void BM_TimeOptimalSevenJointsFiveWaypoints(benchmark::State& st) {
  const QzvRobotData data = qzv::test::armData("rbdyn");
  auto model = qzv::test::makeModel("rbdyn");
  TimeOptimalTrajectoryGenerator g;
  const Eigen::VectorXd v = Eigen::VectorXd::Constant(7, 1.5), a = Eigen::VectorXd::Constant(7, 4.0);
  const Eigen::VectorXd t = Eigen::VectorXd::Constant(7, 40.0);
  int flange = 0;
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(6, 6);
  // S passes the first three of the six components and zeroes the others.
  S.topLeftCorner<3, 3>().setIdentity();
  // The chain stops at the first failure: the model is initialized before the generator is given
  // it, and flange is filled before the constraint uses it.
  if (model->init(data) != QZV_OK || g.useDynamics(model.get()) != QZV_OK || g.addJntVelConstraint(-v, v) != QZV_OK ||
      g.addJntAccConstraint(-a, a) != QZV_OK || g.addJntTrqConstraint(-t, t, Eigen::VectorXd::Zero(7)) != QZV_OK ||
      model->getLinkId("flange", &flange) != QZV_OK ||
      g.addCartVelConstraint(flange, Eigen::Vector3d::Zero(), S, 0.4) != QZV_OK) {
    st.SkipWithError("cannot set up the arm model and the limits");
    return;
  }
  const std::vector<Eigen::VectorXd> w = {Eigen::VectorXd::Zero(7), Eigen::VectorXd::Constant(7, 0.3),
                                          Eigen::VectorXd::LinSpaced(7, 0.6, -0.2), Eigen::VectorXd::LinSpaced(7, -0.3, 0.5),
                                          Eigen::VectorXd::Constant(7, -0.2)};
  for (auto _ : st) {
    // computeTrajectory gets a fresh copy per iteration, so each starts from the same waypoints;
    // the copying is timed too.
    std::vector<Eigen::VectorXd> copy = w;
    if (g.computeTrajectory(copy) != QZV_OK) {
      st.SkipWithError("cannot compute the trajectory");
      break;
    }
  }
}
BENCHMARK(BM_TimeOptimalSevenJointsFiveWaypoints)->Unit(benchmark::kMillisecond);
