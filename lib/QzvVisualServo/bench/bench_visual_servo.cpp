// Per-cycle cost of the visual-servo laws (one control cycle each: prediction and
// command, with a detection every 33 cycles where the law takes them), the P3P
// solver and the Kalman filter steps. allocs_per_cycle must stay 0.
#include <benchmark/benchmark.h>

#include <vector>

#include "KalmanFilterBase.h"
#include "LineIBVS.h"
#include "P3PSolver.h"
#include "PBVSEIH.h"
#include "PointIBVS.h"
#include "QzvAllocCounter.h"
#include "SimCamera.h"
#include "VisualServoPartitionedIBVS.h"
#include "VsLawParams.h"

namespace {

using namespace qzv;

// Corners of a 0.1 m square, centred on the optical axis of an unmoved camera, 0.5 m in front of
// it. That distance is the depth the image-based laws are given below. The corners run round the
// outline, so neighbours in the list share an edge, which the line benchmark relies on.
const std::vector<Eigen::Vector3d> k_square = {
    {-0.05, -0.05, 0.5}, {0.05, -0.05, 0.5}, {0.05, 0.05, 0.5}, {-0.05, 0.05, 0.5}};

std::vector<Eigen::Vector2d> project(const test::SimCamera& cam, const std::vector<Eigen::Vector3d>& w) {
  std::vector<Eigen::Vector2d> px;
  for (const auto& p : w) px.push_back(cam.project(p));
  return px;
}

QzvObjState keyPoints(const std::vector<Eigen::Vector2d>& px, double stamp) {
  QzvObjState s;
  s.m_detectedTime = stamp;
  QzvObjMetaData m;
  m.m_kpts = px;
  // Each key point gets the same nominal position 0.5 m ahead, also when the camera that made the
  // pixels has moved. The list must stay as long as m_kpts.
  m.m_kptsPos.assign(px.size(), Eigen::Vector3d(0, 0, 0.5));
  s.m_objMetaData.push_back(m);
  return s;
}

// Runs step once per benchmark iteration with a cycle index from 0. A new counter for each cycle
// keeps allocations made during setup out of the sum, so steps must use inputs built beforehand.
template <typename Step>
void runCycles(benchmark::State& state, Step&& step) {
  std::size_t allocs = 0, cycles = 0;
  for (auto _ : state) {
    test::AllocCounter counter;
    step(cycles);
    allocs += counter.count();
    ++cycles;
  }
  // The result is an average: one allocation every 33 cycles shows as about 0.03. After
  // SkipWithError the loop body never runs, so cycles can be 0 here and the division needs the
  // guard.
  state.counters["allocs_per_cycle"] = cycles ? static_cast<double>(allocs) / static_cast<double>(cycles) : 0.0;
}

void BM_PointIBVSCycle(benchmark::State& state) {
  PointIBVS law;
  (void)law.init(Vector6d::Ones(), 0.2, 0.5);  // always QZV_OK
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  law.m_kfMeasNoise = 1.0;
  const test::SimCamera goalCam;
  // SkipWithError does not return: the rest of the setup still runs, and only the measured loop is
  // skipped.
  if (law.setTarget(project(goalCam, k_square), 0.5) != QZV_OK) state.SkipWithError("setTarget");
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.015, -0.08}, {0.02, 0.0, 0.2});
  std::vector<QzvObjState> det;
  // Eight views from the same offset pose, with stamps 0.03 to 0.24. They are built here because
  // filling their vectors allocates.
  for (int i = 0; i < 8; ++i) det.push_back(keyPoints(project(cam, k_square), 0.03 * (i + 1)));
  if (law.detectUpdate(det[0]) != QZV_OK) state.SkipWithError("detectUpdate");
  Vector6d v = Vector6d::Zero();
  runCycles(state, [&](std::size_t k) {
    // Cycle 0 takes record 0, cycle 33 record 1, and cycle 264 starts again at record 0.
    if (k % 33 == 0) benchmark::DoNotOptimize(law.detectUpdate(det[(k / 33) % det.size()]));
    // v is the command left by the previous cycle, zero at first. The camera itself does not move,
    // so the detections keep showing the same view.
    benchmark::DoNotOptimize(law.observerUpdate(v));
    benchmark::DoNotOptimize(law.computeTargetVel(v));
    v *= 1e-3;  // keep the prediction near the detections
  });
}
BENCHMARK(BM_PointIBVSCycle);

void BM_LineIBVSCycle(benchmark::State& state) {
  LineIBVS law;
  (void)law.init(Vector6d::Ones(), 0.2, 0.5);  // always QZV_OK
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  std::vector<Eigen::Vector3d> edges;
  // A line is given as two consecutive end points, so four edges make eight points and each corner
  // appears twice. The modulo closes the outline: i = 3 joins corner 3 to corner 0.
  for (size_t i = 0; i < 4; ++i) {
    edges.push_back(k_square[i]);
    edges.push_back(k_square[(i + 1) % 4]);
  }
  const test::SimCamera goalCam;
  // One depth for each of the eight end points, not one for each line.
  if (law.setTarget(project(goalCam, edges), Eigen::VectorXd::Constant(8, 0.5)) != QZV_OK) {
    state.SkipWithError("setTarget");
  }
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.02, -0.015, -0.06}, {0.02, 0.0, 0.2});
  std::vector<QzvObjState> det;
  for (int i = 0; i < 8; ++i) det.push_back(keyPoints(project(cam, edges), 0.03 * (i + 1)));
  Vector6d v = Vector6d::Zero();
  runCycles(state, [&](std::size_t k) {
    // The law gets its first detection here, in cycle 0, so this must come before the prediction
    // and the command.
    if (k % 33 == 0) benchmark::DoNotOptimize(law.detectUpdate(det[(k / 33) % det.size()]));
    benchmark::DoNotOptimize(law.observerUpdate(v));
    benchmark::DoNotOptimize(law.computeTargetVel(v));
    v *= 1e-3;
  });
}
BENCHMARK(BM_LineIBVSCycle);

void BM_PartitionedIBVSCycle(benchmark::State& state) {
  VisualServoPartitionedIBVS law;
  // The reset comes before the settings because the intrinsics flag has to be raised again after
  // one, as the loop below does.
  law.reset();
  law.m_maxLinVel = 0.2;
  law.m_maxAngVel = 0.5;
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  const test::SimCamera goalCam;
  Eigen::VectorXd goal(8);
  // The goal is one flat vector x0, y0, x1, y1 and so on, so point i starts at element 2i.
  for (int i = 0; i < 4; ++i) goal.segment<2>(2 * i) = goalCam.project(k_square[i]);
  test::SimCamera cam;
  cam.pose = test::cameraPose({0.03, -0.02, -0.05}, {0.0, 0.0, 0.3});
  std::vector<QzvObjState> det;
  // This law takes a detection in every cycle, so the stamps are only 0.001 apart, from 0.001 to
  // 0.064.
  for (int i = 0; i < 64; ++i) det.push_back(cam.detect(k_square, 0.001 * (i + 1)));
  QzvFrame out = cam.pose;
  runCycles(state, [&](std::size_t k) {
    benchmark::DoNotOptimize(law.setDefaultDepth(0.5));
    benchmark::DoNotOptimize(law.setTarget(goal, 1.0));
    // At cycle 64 the index returns to record 0 and the stamp falls from 0.064 to 0.001, so the
    // law is reset to begin a new sequence.
    if (k % det.size() == 0) {
      law.reset();  // the stamps start again
      law.m_isCamIntrSet = true;
    }
    // out is both the current pose and the result, so each cycle starts from the pose the one
    // before it commanded.
    benchmark::DoNotOptimize(law.computeDesiredMotion(det[k % det.size()], out, Vector6d::Zero(), 0.0, &out));
  });
}
BENCHMARK(BM_PartitionedIBVSCycle);

void BM_VisualTrackCycle(benchmark::State& state) {
  VisualTrack law;
  (void)law.init(Vector6d::Constant(2.0), 0.5, 1.0);  // always QZV_OK
  vstest::setTrackingParams(law);
  const QzvFrame obj = test::cameraPose({0.4, 0.1, 0.3}, {0.2, -0.1, 0.6});
  std::vector<QzvObjState> det(64);
  // The object stands still: the records differ only in their stamps, 0.03 to 1.92.
  for (size_t i = 0; i < det.size(); ++i) {
    det[i].m_detectedTime = 0.03 * (i + 1);
    det[i].m_objMetaData.resize(1);
    det[i].m_objMetaData[0].m_objPose = obj;
  }
  for (int i = 0; i < 4; ++i) (void)law.detectUpdate(det[i]);  // starts the filter
  const QzvFrame ctrl = test::cameraPose({0.3, 0.2, 0.5}, {0.1, 0.0, 0.2});
  Vector6d v;
  std::size_t next = 4;
  runCycles(state, [&](std::size_t k) {
    // Goes on from record 4, as the first four went into starting the filter. Stamps must not
    // repeat, so the list is used once: the last record goes in at cycle 1770, and later cycles
    // hold only prediction and command.
    if (k % 30 == 0 && next < det.size()) benchmark::DoNotOptimize(law.detectUpdate(det[next++]));
    benchmark::DoNotOptimize(law.observerUpdate(v));
    benchmark::DoNotOptimize(law.computeTargetVel(ctrl, v));
  });
}
BENCHMARK(BM_VisualTrackCycle);

void BM_PNPVSCycle(benchmark::State& state) {
  const std::vector<Eigen::Vector3d> objPts = {{0, 0, 0}, {0.1, 0, 0}, {0.03, 0.08, 0}, {0.05, 0.04, 0.06}};
  PNPVS law;
  (void)law.init(Vector6d::Constant(2.0), 0.5, 1.0);  // always QZV_OK
  law.m_camIntr = test::testIntrinsics();
  law.m_isCamIntrSet = true;
  vstest::setTrackingParams(law);
  const QzvFrame obj = test::cameraPose({0.05, 0.02, 0.4}, {0.3, -0.2, 0.1});
  test::SimCamera cam;
  std::vector<Eigen::Vector3d> world;
  for (const auto& p : objPts) world.push_back(obj * p);
  // The goal pixels are taken before the camera is moved below. Taken after it, goal and
  // detections would show the same view and leave no error to servo on.
  if (law.setTarget(project(cam, world), objPts) != QZV_OK) state.SkipWithError("setTarget");
  cam.pose = test::cameraPose({0.03, -0.02, -0.05}, {0.05, 0.08, -0.1});
  // The law needs the pose from which the detections are taken, so this must match the camera that
  // projects them below.
  law.m_camPose = cam.pose;
  law.m_isCamPoseSet = true;
  std::vector<QzvObjState> det;
  for (int i = 0; i < 64; ++i) det.push_back(keyPoints(project(cam, world), 0.03 * (i + 1)));
  for (int i = 0; i < 4; ++i) (void)law.detectUpdate(det[i]);  // starts the filter
  Vector6d v;
  std::size_t next = 4;
  runCycles(state, [&](std::size_t k) {
    // The target check runs only in cycles with a new detection, so its cost is spread over 30
    // cycles and ends with the records.
    if (k % 30 == 0 && next < det.size()) {
      benchmark::DoNotOptimize(law.detectUpdate(det[next++]));
      benchmark::DoNotOptimize(law.reachTargetCheck(cam.pose));
    }
    benchmark::DoNotOptimize(law.observerUpdate(v));
    benchmark::DoNotOptimize(law.computeTargetVel(cam.pose, v));
  });
}
BENCHMARK(BM_PNPVSCycle);

void BM_P3PSolve(benchmark::State& state) {
  const std::vector<Eigen::Vector3d> obj = {{0, 0, 0}, {0.1, 0, 0}, {0.03, 0.08, 0}, {0.05, 0.04, 0.06}};
  test::SimCamera cam;  // at the origin; the object in front of it
  const QzvFrame objInCam = test::cameraPose({0.02, -0.01, 0.6}, {0.2, -0.3, 0.1});
  FeaturePoints f(4);
  // The camera is at the origin, so applying objInCam to an object point gives its camera
  // coordinates directly.
  for (int i = 0; i < 4; ++i) f[i].imgPt = cam.project(objInCam * obj[i]);
  P3PSolver solver(cam.intr);
  QzvFrame pose;
  // Solved once before the measurement, so that a setup without a solution is reported instead of
  // timed.
  if (!solver.calc(f, obj, pose, true)) state.SkipWithError("no pose");
  runCycles(state, [&](std::size_t) { benchmark::DoNotOptimize(solver.calc(f, obj, pose, true)); });
}
BENCHMARK(BM_P3PSolve);

void BM_KalmanFilter16(benchmark::State& state) {
  KalmanFilterBase kf;
  const int n = 16, m = 8;
  KfMat a = KfMat::Identity(n, n), q = KfMat::Identity(n, n) * 1e-3, h = KfMat::Zero(m, n), r = KfMat::Identity(m, m);
  // Measurement i reads state 2i, that is states 0, 2, up to 14. The feature filter's test lays
  // out its measurement matrix the same way, with four states to a point, so this is the size for
  // four points.
  for (int i = 0; i < m; ++i) h(i, 2 * i) = 1.0;
  if (kf.init(KfVec::Zero(n), a, q, h, r) != QZV_OK) state.SkipWithError("init");
  // Zero input leaves the state unchanged in the prediction, but the matrices keep the size of a
  // six-element velocity command.
  const KfMat b = KfMat::Zero(n, 6);
  const KfVec u = KfVec::Zero(6), z = KfVec::Ones(m);
  runCycles(state, [&](std::size_t) {
    benchmark::DoNotOptimize(kf.predict(b, u));
    benchmark::DoNotOptimize(kf.correct(z));
  });
}
BENCHMARK(BM_KalmanFilter16);

}  // namespace
