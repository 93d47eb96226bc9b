// Per-cycle cost of the image-based visual-servo primitives on the simulated
// arm, with allocations per cycle: the cycle that takes in a new detection
// (law update, reach check, observer, command, goal) and the cycle that
// commands from the law's prediction between detections; point and line
// primitives; the cycles of ibvsPartitioned and IbvsExp; the position-based
// VisualTrack, PBVSEIH, PNPVS and PBVSPIH (detection and following cycles);
// MoveTraj's cycle and planning job. Entry (the law's goal set-up) is measured
// as their planning.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "CPrimitiveIBVSBase.h"
#include "CPrimitiveIbvsExp.h"
#include "CPrimitiveMoveTraj.h"
#include "CPrimitivePBVSBase.h"
#include "CPrimitivePBVSPIH.h"
#include "CTaskPosture.h"
#include "QzvTestTmp.h"
#include "CPrimitivePartitionedIBVS.h"
#include "PtMotionBenchUtil.h"
#include "QzvAllocCounter.h"
#include "VsPrimitiveTestUtil.h"

namespace qzv::vstest {
namespace {

// The primitive is declared last and so destroyed first, while the rig it was made from still
// exists.
struct Setup {
  VsRig rig;
  std::vector<Eigen::Vector3d> world;
  std::unique_ptr<CPrimitiveIBVSBase> pt;
};

// Builds a point primitive whose goal is what the camera would see from a slightly shifted pose,
// so the arm starts with a known error and the target is sure to be a consistent view of the
// square.
std::unique_ptr<Setup> pointSetup() {
  pttest::ensureMotionPool();
  auto s = std::make_unique<Setup>();
  QzvFrame goal = s->rig.model().m_camPose;
  // The shift is turned by the camera's rotation, so 0.02 and -0.01 are along the camera's own x
  // and y axes.
  goal.m_pos += goal.m_rot * Eigen::Vector3d(0.02, -0.01, 0.0);
  s->world = squareAhead(goal, 0.3);
  auto pt = s->rig.make<CPrimitivePointIBVS>(s->rig.config(
      "POINTIBVS", {{"targetFeaturePoints", ParamType::ARRAY_DOUBLE}, {"motionAxis", ParamType::VEC_6i},
                    {"imgConvTol", ParamType::DOUBLE}, {"AIDetectNoise", ParamType::DOUBLE},
                    {"initDepth", ParamType::DOUBLE}}));
  const std::vector<double> target = flat(projectAll(VsRig::camera(goal), s->world));
  const ParamVector6i axis = ParamVector6i::Ones();
  // The depth equals the distance of the square from the goal camera.
  const double tol = 1.0, noise = 1.0, depth = 0.3;
  (void)pt->setInputParamsData("targetFeaturePoints", &target);
  (void)pt->setInputParamsData("motionAxis", &axis);
  (void)pt->setInputParamsData("imgConvTol", &tol);
  (void)pt->setInputParamsData("AIDetectNoise", &noise);
  (void)pt->setInputParamsData("initDepth", &depth);
  s->pt = std::move(pt);
  return s;
}

// The same shifted goal as for points, but with the features given as lines. The world points are
// listed line by line, with shared corners repeated, so the detection and the target keep the same
// order.
std::unique_ptr<Setup> lineSetup() {
  pttest::ensureMotionPool();
  auto s = std::make_unique<Setup>();
  QzvFrame goal = s->rig.model().m_camPose;
  goal.m_pos += goal.m_rot * Eigen::Vector3d(0.02, -0.01, 0.0);
  const auto corners = squareAhead(goal, 0.3);
  // Three edges of the square, each line given by its two end points.
  s->world = {corners[0], corners[1], corners[1], corners[2], corners[2], corners[3]};
  auto pt = s->rig.make<CPrimitiveLineIBVS>(s->rig.config(
      "LINEIBVS", {{"targetImgLines", ParamType::ARRAY_DOUBLE}, {"targetImgLinesDepth", ParamType::ARRAY_DOUBLE},
                   {"motionAxis", ParamType::VEC_6i}, {"interceptConvTol", ParamType::INT},
                   {"angleConvTol", ParamType::DOUBLE}}));
  const auto px = projectAll(VsRig::camera(goal), s->world);
  const std::vector<double> lines = flat(px);
  // One depth for each end point: three lines with two ends make six, all 0.3 because the square
  // was placed that far ahead of the goal camera.
  const std::vector<double> depths(6, 0.3);
  const ParamVector6i axis = ParamVector6i::Ones();
  const int dist = 2;
  const double ang = 1.0;
  (void)pt->setInputParamsData("targetImgLines", &lines);
  (void)pt->setInputParamsData("targetImgLinesDepth", &depths);
  (void)pt->setInputParamsData("motionAxis", &axis);
  (void)pt->setInputParamsData("interceptConvTol", &dist);
  (void)pt->setInputParamsData("angleConvTol", &ang);
  s->pt = std::move(pt);
  return s;
}

// newDetection: every cycle takes the pool's detection in as new; otherwise the
// cycles in between detections, commanding from the prediction.
void runCycles(benchmark::State& state, Setup& s, bool newDetection) {
  CPrimitiveIBVSBase& pt = *s.pt;
  // Entry comes before the detection and outside the timed loop, so its cost does not enter the
  // result.
  if (pt.enter(s.rig.sim.states, &s.rig.sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  s.rig.detect(VsRig::camera(s.rig.model().m_camPose), s.world);
  // A few cycles before counting keep one-time costs of the first detection out of the figures.
  for (int k = 0; k < 5; ++k) (void)s.rig.cycle(pt);
  test::AllocCounter count;
  for (auto _ : state) {
    // With the last stamp back at zero, the one detection in the pool looks new in each pass, and
    // nothing has to be fed inside the timed loop.
    if (newDetection) pt.m_lastDetectStamp = 0.0;
    // Put back before each call, so that each measured cycle starts from the same prediction count
    // however long the benchmark runs.
    pt.m_predictCount = CPrimitiveIBVSBase::k_predictCycles;
    // Makes the last detection look just taken in, so its age does not grow over the run and lead
    // into the lost-object path.
    pt.m_lastDetectPtTime = pt.m_ptTime;
    QzvSt st = pt.execute(s.rig.sim.states, &s.rig.sim.cmds);
    // Belongs to the measured cycle, because the reach check runs after execute.
    if (st == QZV_OK) st = pt.checkTermination(s.rig.sim.states, &s.rig.sim.cmds);
    if (st != QZV_OK) return state.SkipWithError("cycle");
  }
  // The count covers the whole loop; kAvgIterations divides it by the number of passes.
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}

// The temporary set-up lives until the end of the full expression, so it outlasts the whole run.
// Building it is not timed.
void BM_PointIBVSDetectionCycle(benchmark::State& state) { runCycles(state, *pointSetup(), true); }
void BM_PointIBVSPredictionCycle(benchmark::State& state) { runCycles(state, *pointSetup(), false); }
void BM_LineIBVSDetectionCycle(benchmark::State& state) { runCycles(state, *lineSetup(), true); }
void BM_LineIBVSPredictionCycle(benchmark::State& state) { runCycles(state, *lineSetup(), false); }
BENCHMARK(BM_PointIBVSDetectionCycle);
BENCHMARK(BM_PointIBVSPredictionCycle);
BENCHMARK(BM_LineIBVSDetectionCycle);
BENCHMARK(BM_LineIBVSPredictionCycle);

void BM_PartitionedIBVSCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  VsRig rig;
  // Entry refuses a configuration whose joint speed limits do not match the joint count, so seven
  // values are needed here.
  rig.sim.data.manual_joint_speed_limits = Eigen::VectorXd::Constant(7, 1.0);
  QzvFrame goal = rig.model().m_camPose;
  goal.m_pos += goal.m_rot * Eigen::Vector3d(0.02, -0.01, 0.0);
  const auto world = squareAhead(goal, 0.3);
  auto pt = rig.sim.make<CPrimitivePartitionedIBVS>(partitionedConfig());
  // The rotation limit is in degrees per second, as the primitive converts it. The tolerance
  // matters for the measurement: once the target counts as reached, execute returns early and the
  // law is no longer run.
  const double maxVel = 0.1, maxRotVel = 30.0, tol = 0.01, depth = 0.3;
  // This primitive takes the camera as an integer index, not as a text such as CAMID_1.
  const int cam = 0;
  const std::string obj = "tag";
  const std::vector<double> target = flat(projectAll(VsRig::camera(goal), world));
  (void)pt->setInputParamsData("maxVel", &maxVel);
  (void)pt->setInputParamsData("maxRotVel", &maxRotVel);
  (void)pt->setInputParamsData("camId", &cam);
  (void)pt->setInputParamsData("objName", &obj);
  (void)pt->setInputParamsData("imgConvTol", &tol);
  (void)pt->setInputParamsData("initDepth", &depth);
  (void)pt->setInputParamsData("targetFeaturePoints", &target);
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  // The view from the present camera pose, while the target was projected from the shifted one, so
  // the law has an error to work on.
  rig.detect(VsRig::camera(rig.model().m_camPose), world);
  // The cycle counter stands still here; off a multiple of 1000 it does not
  // ask for the once-per-second lost-track warning in every measured cycle.
  rig.sim.io.sensor.servo_cycle = 1;
  pttest::measureCycle(state, rig.sim, *pt);
}
BENCHMARK(BM_PartitionedIBVSCycle);

// IbvsExp: object copy, checks, interaction matrix and its pseudo-inverse,
// twist transfer, pose integration and goal, on a fresh detection each cycle.
void BM_IbvsExpCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  VsRig rig;
  const QzvFrame c0 = rig.model().m_camPose;
  std::vector<ParamVector2i> targets;
  // The targets are whole pixels; the cast cuts off the fraction, so 320.7 becomes 320.
  for (const auto& p : projectAll(VsRig::camera(c0), squareAhead(c0, 0.3)))
    targets.emplace_back(static_cast<int>(p.x()), static_cast<int>(p.y()));
  std::vector<Eigen::Vector3d> world;
  // The detected square is moved by 0.01 sideways and 0.02 further away from the camera, so the
  // features differ from the targets.
  for (const auto& p : squareAhead(c0, 0.3)) world.push_back(p + c0.m_rot * Eigen::Vector3d(0.01, 0.0, 0.02));
  PtConfigParams c = pttest::ptConfig("IbvsExp", "IBVS_EXP");
  c.m_inputParamConfigs.push_back(inputCfg("objectName", ParamType::STRING));
  c.m_inputParamConfigs.push_back(inputCfg("objectIndex", ParamType::INT));
  c.m_inputParamConfigs.push_back(inputCfg("targetFeaturesInPixels", ParamType::ARRAY_VEC_2i));
  c.m_taskParams.push_back(test::taskParams("PosOriControl", QzvTaskType::TASK_POS_ORI, 6, 1, 400.0, 40.0));
  c.m_taskParams.push_back(pttest::postureTask(20.0, 5.0, 2));
  auto pt = rig.sim.make<CPrimitiveIbvsExp>(c);
  const std::string obj = "tag";
  const int index = 0;
  (void)pt->setInputParamsData("objectName", &obj);
  (void)pt->setInputParamsData("objectIndex", &index);
  (void)pt->setInputParamsData("targetFeaturesInPixels", &targets);
  if (pt->enter(rig.sim.states, &rig.sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  // The stamp of 1.0 lies above the zero that the loop writes back, which lets this one detection
  // pass as new each time.
  QzvObjState d = VsRig::camera(c0).detect(world, 1.0);
  d.m_objName = obj;
  d.m_objMetaData[0].m_objPose = c0;
  // Agrees with the moved points: 0.3 ahead plus the shift of 0.02 gives a depth of 0.32, with the
  // same 0.01 sideways.
  d.m_objMetaData[0].m_objPose.m_pos = c0 * Eigen::Vector3d(0.01, 0.0, 0.32);
  if (rig.objects.updateObjInfo(d) != QZV_OK) return state.SkipWithError("detection");
  for (int k = 0; k < 5; ++k) (void)rig.cycle(*pt);
  test::AllocCounter count;
  for (auto _ : state) {
    pt->m_lastDetectStamp = 0.0;  // every cycle sees a new detection
    QzvSt st = pt->execute(rig.sim.states, &rig.sim.cmds);
    if (st == QZV_OK) st = pt->checkTermination(rig.sim.states, &rig.sim.cmds);
    // A cycle whose features are not ready ends the benchmark with an error, so a shortened cycle
    // cannot pass as a fast one.
    if (st != QZV_OK || !pt->m_ftsReady) return state.SkipWithError("cycle");
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(count.count()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_IbvsExpCycle);

// MoveTraj on a three-point pattern file: the tracking cycle and the planning job.
struct MoveTrajBench {
  // The simulation and the pool are declared before the primitive, so they outlive it when the
  // members are destroyed in reverse order.
  pttest::PtSim sim;
  QzvObjPool objects;
  std::string dir = test::makeTempDir("bench_movetraj");
  CPrimitiveMoveTraj pt;
  // The directory is removed on each way out, also when setUp fails halfway.
  ~MoveTrajBench() { std::filesystem::remove_all(dir); }
  bool setUp() {
    pttest::setSpeedLimits(sim.data);
    sim.states.m_objPool = &objects;
    // The primitive gets only a file name, and config_path is the one path set, so the trajectory
    // directory has to keep this place relative to config/robot.
    std::filesystem::create_directories(dir + "/config/robot");
    std::filesystem::create_directories(dir + "/trajectory");
    sim.data.config_path = dir + "/config/robot";
    // The pattern starts from the present TCP pose, so its first point, with offset (0, 0), is
    // where the arm already stands.
    const QzvFrame s = sim.ctl.getDynamics()->m_tcpPose;
    const Eigen::Quaterniond q(s.m_rot);
    std::ofstream file(dir + "/trajectory/bench.pb");
    // Two legs of 0.04 at a right angle in the TCP's own x-y plane, which gives the planner one
    // corner to blend.
    for (const Eigen::Vector2d& d : {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.04, 0), Eigen::Vector2d(0.04, 0.04)}) {
      const Eigen::Vector3d p = s.m_pos + s.m_rot * Eigen::Vector3d(d.x(), d.y(), 0);
      file << "pattern_params { pattern_type: \"Scatter\" point_params { position_params { X: \"" << p.x()
           << "\" Y: \"" << p.y() << "\" Z: \"" << p.z() << "\" CoordType: \"WORLD\" useQuaternion: true "
           << "quaternion { w: \"" << q.w() << "\" ux: \"" << q.x() << "\" uy: \"" << q.y() << "\" uz: \"" << q.z()
           << "\" } } path_profile: \"line\" blend_zone: \"Z5\" velocity: \"0.1\" acceleration: \"1\" } }\n";
    }
    // Closing writes out the buffered text; without it the primitive could read an incomplete
    // file.
    file.close();
    if (pt.init(sim.keep(moveTrajConfig()), &sim.ctl, &sim.led) != QZV_OK) return false;
    dynamic_cast<CTaskPosture*>(pt.getControlTask("PostureControl"))->m_goalJntPos = ctrltest::q0();
    const std::string name = "bench.pb";
    const ParamVector6i axes(0, 0, 1, 0, 0, 0);
    const double radius = 0.1;
    // The preferred joint position is converted to degrees for this input, while the posture goal
    // above takes the same position unconverted.
    const ParamVector7d prefer = pttest::toDeg(ctrltest::q0());
    const int level = 1;
    (void)pt.setInputParamsData("fileName", &name);
    (void)pt.setInputParamsData("forceAxis", &axes);
    (void)pt.setInputParamsData("equalRadius", &radius);
    (void)pt.setInputParamsData("preferJntPos", &prefer);
    (void)pt.setInputParamsData("targetTolLevel", &level);
    // Waits for the job to end either way, so a failed plan does not leave the wait hanging; the
    // last test then tells success from failure.
    return pt.enter(sim.states, &sim.cmds) == QZV_OK &&
           pttest::waitForJob(sim, pt, [&] { return pt.plannerReady() || pt.planFailed(); }) && pt.plannerReady();
  }
};

void BM_MoveTrajCycle(benchmark::State& state) {
  pttest::ensureMotionPool();
  MoveTrajBench b;
  // Includes waiting for the first plan, so the measured cycles follow a finished route and do not
  // stand idle.
  if (!b.setUp()) return state.SkipWithError("enter");
  pttest::measureCycle(state, b.sim, b.pt);
}
BENCHMARK(BM_MoveTrajCycle);

void BM_MoveTrajPlanning(benchmark::State& state) {
  pttest::ensureMotionPool();
  MoveTrajBench b;
  if (!b.setUp()) return state.SkipWithError("enter");
  // Each pass starts a new planning job and runs cycles until its route has been taken over, so
  // the time covers the job and the hand-over. The route's duration goes back through the pointer,
  // and false reports a failed pass.
  pttest::measurePlanning(state, [&](double* T) {
    if (b.pt.configureTrajGenerator(b.sim.states, &b.sim.cmds) != QZV_OK) return false;
    // The cycle takes the route once the job has built it (execute does, first thing).
    while (!b.pt.plannerReady() && !b.pt.planFailed()) {
      if (b.pt.execute(b.sim.states, &b.sim.cmds) != QZV_OK) return false;
      // Gives the processor to the planning thread, which this loop would otherwise compete with.
      std::this_thread::yield();
    }
    *T = b.pt.m_planner->getTotalDuration();
    return b.pt.plannerReady();
  });
}
BENCHMARK(BM_MoveTrajPlanning)->Unit(benchmark::kMillisecond);

// Entry: inputs, task set-up, the law's goal (interaction matrix, filters).
void BM_PointIBVSEnter(benchmark::State& state) {
  // Built once; the loop enters the same primitive again and again. No detection is fed, because
  // entry works from the inputs and the robot state.
  auto s = pointSetup();
  for (auto _ : state) {
    QzvSt st = s->pt->enter(s->rig.sim.states, &s->rig.sim.cmds);
    if (st != QZV_OK) return state.SkipWithError("enter");
    // Keeps the compiler from dropping the result as unused.
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_PointIBVSEnter);

// ---------------------------------------------------------------------------
// Position-based primitives
// ---------------------------------------------------------------------------

struct PbvsBench {
  // Declared before the primitive, so the rig is still there when the primitive is destroyed.
  VsRig rig;
  // The object's pose in the world; feed turns it into what each kind of primitive detects.
  QzvFrame obj;
  std::unique_ptr<CPrimitivePBVSBase> pt;
  enum Kind { Track, EyeInHand, PnP, PegInHole } kind = Track;

  explicit PbvsBench(Kind k) : kind(k) {
    pttest::ensureMotionPool();
    // The declared inputs differ by kind: PnP takes its own list in place of the detection
    // covariances, and the waypoint and search inputs are added only where used. The same
    // conditions return further down when the values are set, so both places have to change
    // together.
    InputList extra = joined(k_pbvsInputs, kind == PnP ? k_pnpInputs : k_detectCovInputs);
    if (kind == EyeInHand || kind == PegInHole) extra.emplace_back("waypointInObj", ParamType::POSE);
    if (kind == PegInHole) extra = joined(extra, k_pihInputs);
    const PtConfigParams c = rig.config("PBVS", extra);
    switch (kind) {
      case Track: pt = rig.make<CPrimitiveVisualTrack>(c); break;
      case EyeInHand: pt = rig.make<CPrimitivePBVSEIH>(c); break;
      case PnP: pt = rig.make<CPrimitivePNPVS>(c); break;
      case PegInHole: pt = rig.make<CPrimitivePBVSPIH>(c); break;
    }
    setPbvsInputs(*pt, poseOf({0.0, 0.0, -0.3}, {0.0, 0.0, 0.0}));
    if (kind == Track) {
      // Comes after the shared inputs, so this camera stands in place of the one they may have
      // set.
      setInput(*pt, "camId", std::string("CAMID_1"));
      // Tracking places the object near the TCP, 0.03 away and turned by 0.1 rad; the other kinds
      // place it 0.38 ahead of the camera.
      obj = rig.model().m_tcpPose * poseOf({0.03, 0.0, 0.0}, {0.0, 0.0, 0.1});
    } else {
      obj = rig.model().m_camPose * poseOf({0.05, 0.0, 0.38}, {0.25, -0.15, 0.05});
    }
    if (kind != PnP) {
      setDetectCovInputs(*pt);
    } else {
      // The written pose is inverted before it is handed over. It differs from the object's start
      // pose by a few centimetres and a small turn, so there is an error to servo out.
      setPnpInputs(*pt, poseOf({0.03, 0.02, 0.35}, {0.3, -0.2, 0.1}).inverse());
    }
    if (kind == EyeInHand || kind == PegInHole) setInput(*pt, "waypointInObj", QzvFrame());
    if (kind == PegInHole) setPihInputs(*pt);
  }
  // Puts one new detection into the pool. PnP gets the image points of the object's key points;
  // the other kinds get a finished object pose.
  void feed() {
    if (kind == PnP) {
      std::vector<Eigen::Vector3d> world;
      for (const auto& p : k_pnpObjPts) world.push_back(obj * p);
      rig.detect(VsRig::camera(rig.model().m_camPose), world, true, 0.02);
      return;
    }
    QzvObjState s;
    s.m_objName = "tag";
    // The stamp grows by 0.02 with each call, so each record is newer than the one before.
    s.m_detectedTime = (rig.stamp += 0.02);
    s.m_objMetaData.resize(1);
    // Tracking gets the world pose as it is; the others get the object seen from the present
    // camera, which is the inverse camera pose times the object pose.
    s.m_objMetaData[0].m_objPose = kind == Track ? obj : rig.model().m_camPose.inverse() * obj;
    (void)rig.objects.updateObjInfo(s);
  }
};

// newDetection: each measured cycle takes in a fresh detection (fed outside the
// timing); otherwise the cycles between detections, following the law's prediction.
void runPbvs(benchmark::State& state, PbvsBench::Kind kind, bool newDetection) {
  PbvsBench b(kind);
  CPrimitivePBVSBase& pt = *b.pt;
  if (pt.enter(b.rig.sim.states, &b.rig.sim.cmds) != QZV_OK) return state.SkipWithError("enter");
  // A detection on every 20th of 200 cycles makes ten in all, so the measurement starts with the
  // law already fed and not from its first detection.
  for (int k = 0; k < 200; ++k) {
    if (k % 20 == 0) b.feed();
    if (b.rig.cycle(pt) != QZV_OK) return state.SkipWithError("warm-up");
  }
  if (kind == PbvsBench::PegInHole) {
    // The search phase: force control, spiral offset and attenuation every cycle.
    auto& pih = dynamic_cast<CPrimitivePBVSPIH&>(pt);
    // Setting the flags directly puts the primitive into the search phase, with no need for a
    // simulated contact. This comes after the warm-up, so that those cycles run without it.
    pih.m_isForceCtrlActive = true;
    pih.m_isPIHActive = true;
    // The contact pose is filled in along with the flags, since no real contact has recorded one.
    pih.m_contactPose = b.rig.model().m_camPose;
  }
  b.rig.sim.io.sensor.servo_cycle = 1;
  // A sum over the passes, because feed allocates too: a single counter around the loop would
  // include its allocations.
  std::size_t allocs = 0;
  for (auto _ : state) {
    if (newDetection) {
      // Building the detection is kept out of the time, so only the cycle that takes it in is
      // measured.
      state.PauseTiming();
      b.feed();
      state.ResumeTiming();
    } else {
      pt.m_lastDetectPtTime = pt.m_ptTime;  // never lost
    }
    // Created after the feed and read right after checkTermination, so it covers just those two
    // calls of the cycle.
    test::AllocCounter count;
    QzvSt st = pt.execute(b.rig.sim.states, &b.rig.sim.cmds);
    if (st == QZV_OK) st = pt.checkTermination(b.rig.sim.states, &b.rig.sim.cmds);
    allocs += count.count();
    if (st != QZV_OK) return state.SkipWithError("cycle");
  }
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

// Each kind is measured twice, with true for cycles that take in a detection and false for those
// in between; the difference is the cost of a detection.
void BM_VisualTrackDetectionCycle(benchmark::State& s) { runPbvs(s, PbvsBench::Track, true); }
void BM_VisualTrackFollowingCycle(benchmark::State& s) { runPbvs(s, PbvsBench::Track, false); }
void BM_PBVSEIHDetectionCycle(benchmark::State& s) { runPbvs(s, PbvsBench::EyeInHand, true); }
void BM_PBVSEIHFollowingCycle(benchmark::State& s) { runPbvs(s, PbvsBench::EyeInHand, false); }
void BM_PNPVSDetectionCycle(benchmark::State& s) { runPbvs(s, PbvsBench::PnP, true); }
void BM_PNPVSFollowingCycle(benchmark::State& s) { runPbvs(s, PbvsBench::PnP, false); }
void BM_PBVSPIHSearchDetectionCycle(benchmark::State& s) { runPbvs(s, PbvsBench::PegInHole, true); }
void BM_PBVSPIHSearchFollowingCycle(benchmark::State& s) { runPbvs(s, PbvsBench::PegInHole, false); }
BENCHMARK(BM_VisualTrackDetectionCycle);
BENCHMARK(BM_VisualTrackFollowingCycle);
BENCHMARK(BM_PBVSEIHDetectionCycle);
BENCHMARK(BM_PBVSEIHFollowingCycle);
BENCHMARK(BM_PNPVSDetectionCycle);
BENCHMARK(BM_PNPVSFollowingCycle);
BENCHMARK(BM_PBVSPIHSearchDetectionCycle);
BENCHMARK(BM_PBVSPIHSearchFollowingCycle);

// PNPVS entry: inputs, tasks, filter and smoother set-up and the target pose from the target key points.
void BM_PNPVSEnter(benchmark::State& state) {
  // Nothing is fed here, because the target pose comes from the target key points among the inputs
  // and not from a detection.
  PbvsBench b(PbvsBench::PnP);
  for (auto _ : state) {
    QzvSt st = b.pt->enter(b.rig.sim.states, &b.rig.sim.cmds);
    if (st != QZV_OK) return state.SkipWithError("enter");
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_PNPVSEnter);

}  // namespace
}  // namespace qzv::vstest
