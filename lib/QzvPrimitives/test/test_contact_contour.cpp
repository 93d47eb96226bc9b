// Contour following, learning and stored-contour following against a curved
// contour: the outside of a cylinder (radius 0.1 m, 20 kN/m) whose axis is the
// normal of the tool's contour plane. The runs are on the simulated arm
// (controller, forward dynamics, the surface pushing back through the TCP
// Jacobian). A kinematic plant (the TCP where the hybrid task is told to be,
// pressed in by the target force) remains for the exact turning rules, which
// need a force set by hand, and for the allocation count of the primitive's
// cycle alone. The jobs that write and read the stored contour are dropped by
// the task pool or held late, and the entries, cycles and exits run under the
// cycle guard.
#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CPrimitiveObjContour.h"
#include "CTaskHybridCtrl.h"
#include "CaliObjectContour.h"
#include "ContactTestRig.h"
#include "PoolDrop.h"
#include "PtHeldJobs.h"
#include "QzvAllocCounter.h"
#include "QzvCycleGuard.h"
#include "QzvPosixThread.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"

namespace qzv::cptest {
namespace {

class PoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(2, 1, 20), QZV_OK);
    }
  }
};
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new PoolEnv);

constexpr double k_radius = 0.1;
constexpr double k_force = 10.0;

std::vector<std::pair<std::string, ParamType>> contourInputs() {
  return {{"initContactDir", ParamType::VEC_3d},   {"initContourDir", ParamType::VEC_3d},
          {"targetForce", ParamType::DOUBLE},      {"safetyForce", ParamType::DOUBLE},
          {"contactForceThres", ParamType::DOUBLE}, {"targetForceInFreeSpace", ParamType::DOUBLE},
          {"terminateDuration", ParamType::DOUBLE}, {"contourVel", ParamType::DOUBLE},
          {"maxAdjustAngVel", ParamType::DOUBLE},  {"maxAdjustAngInFreeSpace", ParamType::DOUBLE}};
}

PtConfigParams contourConfig(const std::string& type, std::vector<std::pair<std::string, ParamType>> extra = {}) {
  auto in = contourInputs();
  in.insert(in.end(), extra.begin(), extra.end());
  return config(type, in, {{"contourAng", ParamType::DOUBLE}, {"contourDis", ParamType::DOUBLE}},
                {taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL), postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

void setContour(CPrimitiveBase& p, Eigen::Vector3d c = {1, 0, 0}, Eigen::Vector3d t = {0, 1, 0}, double vel = 0.02) {
  setIn(p, "initContactDir", c);
  setIn(p, "initContourDir", t);
  setIn(p, "targetForce", k_force);
  setIn(p, "safetyForce", 60.0);
  setIn(p, "contactForceThres", 3.0);
  setIn(p, "targetForceInFreeSpace", 2.0);
  setIn(p, "terminateDuration", 0.5);
  setIn(p, "contourVel", vel);
  setIn(p, "maxAdjustAngVel", 30.0);
  setIn(p, "maxAdjustAngInFreeSpace", 10.0);
}

/// The kinematic plant of the contour primitives against the cylinder.
struct ContourPlant {
  ContactSim& sim;
  CPrimitiveObjContour* pt = nullptr;
  Eigen::Vector3d start;
  double s = 0.0;  // offset of the TCP from the desired position along the contact direction
  Eigen::Vector3d q;

  explicit ContourPlant(ContactSim& simIn) : sim(simIn) {
    const QzvFrame tcp = sim.tcp();
    start = tcp.m_pos;
    q = start;
    sim.surface.kind = Surface::Cylinder;
    sim.surface.normal = tcp.m_rot.col(2);
    sim.surface.radius = k_radius;
    sim.surface.point = start + tcp.m_rot.col(0) * (k_radius - k_force / sim.surface.stiffness);
    place(start, Eigen::Vector3d::Zero());
  }
  void restart() {
    s = 0.0;
    q = start;
    place(start, Eigen::Vector3d::Zero());
  }
  void place(const Eigen::Vector3d& p, const Eigen::Vector3d& v) {
    sim.ctl.getDynamics()->m_tcpPose.m_pos = p;
    Eigen::Vector3d n;
    const double d = sim.surface.depth(p, n);
    sim.obv.jnt_wrench_b.setZero();
    if (d > 0.0) sim.obv.jnt_wrench_b.head<3>() = sim.surface.stiffness * d * n;
    if (pt != nullptr && pt->m_hybridTask != nullptr) {
      pt->m_hybridTask->m_curLinVel = v;
      pt->m_hybridTask->m_inContact = sim.obv.jnt_wrench_b.head<3>().norm() > pt->m_hybridTask->m_contactForceThreshold;
    }
  }
  double depthAt(const Eigen::Vector3d& pd, const Eigen::Vector3d& nb, double off) const {
    Eigen::Vector3d n;
    return sim.surface.depth(pd + off * nb, n) - k_force / sim.surface.stiffness;
  }
  /// One plant step after the primitive's cycle.
  void step() {
    const Eigen::Vector3d pd = pt->m_desiredPose.m_pos;
    const Eigen::Vector3d nb = pt->m_desiredPose.m_rot * pt->m_contactDir;
    const double approach = 0.00002;
    double next = s + approach;
    if (depthAt(pd, nb, next) > 0.0) {
      double lo = s - 0.005, hi = next;
      for (int i = 0; i < 5 && depthAt(pd, nb, lo) > 0.0; ++i) lo -= 0.01;
      for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (depthAt(pd, nb, mid) > 0.0 ? hi : lo) = mid;
      }
      next = lo;
    }
    s = next;
    const Eigen::Vector3d qn = pd + s * nb;
    const Eigen::Vector3d v = (qn - q) / 0.001;
    q = qn;
    place(q, v);
  }
  /// Cycles until terminated or the limit; returns the number of cycles run.
  int run(int limit) {
    int k = 0;
    for (; k < limit && !pt->m_terminated; ++k) {
      EXPECT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK) << k;
      EXPECT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK) << k;
      step();
    }
    return k;
  }
  /// Distance of the TCP from the cylinder axis.
  double radial() const {
    Eigen::Vector3d r = q - sim.surface.point;
    r -= sim.surface.normal * r.dot(sim.surface.normal);
    return r.norm();
  }
  /// Angle (deg) the TCP has travelled around the axis since the start.
  double travelled() const {
    Eigen::Vector3d a = start - sim.surface.point, b = q - sim.surface.point;
    a -= sim.surface.normal * a.dot(sim.surface.normal);
    b -= sim.surface.normal * b.dot(sim.surface.normal);
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 57.29577951308232;
  }
};

/// The full simulated arm against the cylinder: its axis along the TCP z axis,
/// its surface along the TCP x axis from the start, the start pressed in by
/// the depth of the target force.
struct ArmContour {
  ContactSim& sim;
  Eigen::Vector3d start;
  explicit ArmContour(ContactSim& simIn) : sim(simIn) {
    const QzvFrame tcp = sim.tcp();
    start = tcp.m_pos;
    sim.surface.kind = Surface::Cylinder;
    sim.surface.normal = tcp.m_rot.col(2);
    sim.surface.radius = k_radius;
    sim.surface.point = start + tcp.m_rot.col(0) * (k_radius - k_force / sim.surface.stiffness);
    sim.observe();
  }
  double radial() const {
    Eigen::Vector3d r = sim.tcp().m_pos - sim.surface.point;
    r -= sim.surface.normal * r.dot(sim.surface.normal);
    return r.norm();
  }
  double travelled() const {
    Eigen::Vector3d a = start - sim.surface.point, b = sim.tcp().m_pos - sim.surface.point;
    a -= sim.surface.normal * a.dot(sim.surface.normal);
    b -= sim.surface.normal * b.dot(sim.surface.normal);
    return std::atan2(a.cross(b).norm(), a.dot(b)) * 57.29577951308232;
  }
};

TEST(ObjContour, FollowsACurvedContourOnTheArm) {
  ContactSim sim;
  ArmContour arm(sim);
  auto pt = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  setContour(*pt, {1, 0, 0}, {0, 1, 0}, -0.02);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(pt->m_contourVel, 0.02);
  EXPECT_LT((pt->m_contourFrame - Eigen::Matrix3d::Identity()).norm(), 1e-15);
  auto* hybrid = pt->m_hybridTask;
  EXPECT_EQ(hybrid->m_forceSelection, (Vec6() << 1, 0, 0, 0, 0, 0).finished());
  EXPECT_EQ(hybrid->m_desiredWrench, (Vec6() << k_force, 0, 0, 0, 0, 0).finished());
  EXPECT_EQ(hybrid->m_contactForceThreshold, 3.0);
  EXPECT_EQ(sim.led.m_ledStatus, static_cast<int32_t>(LEDStatus::ExternalTorque));
  double minF = 1e9, maxF = 0.0, maxRadialErr = 0.0;
  int k = 0;
  for (; k < 4000 && !pt->m_terminated; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    ASSERT_TRUE(hybrid->m_inContact) << k;
    minF = std::min(minF, sim.wrench.head<3>().norm());
    maxF = std::max(maxF, sim.wrench.head<3>().norm());
    maxRadialErr = std::max(maxRadialErr, std::fabs(arm.radial() - (k_radius - k_force / sim.surface.stiffness)));
  }
  EXPECT_EQ(k, 4000);
  // The arm presses with the target force all the way round: 80 mm of arc of
  // radius 0.1 m, about 46 degrees; the frame's turn lags the arc by the small
  // angle that keeps the tool pressed on.
  EXPECT_GT(minF, k_force - 0.5);
  EXPECT_LT(maxF, k_force + 0.5);
  EXPECT_LT(maxRadialErr, 2e-4);
  EXPECT_GT(arm.travelled(), 44.0);
  EXPECT_NEAR(stateOf<double>(*pt, "contourAng"), arm.travelled(), 4.0);
  EXPECT_LT(stateOf<double>(*pt, "contourAng"), arm.travelled());
  // The first cycle runs before the controller has seen the contact: no advance.
  EXPECT_NEAR(stateOf<double>(*pt, "contourDis"), 3999 * 0.02, 1e-6);
  // The contour frame stays a rotation and the force frame turns with it.
  EXPECT_LT((pt->m_contourFrame.transpose() * pt->m_contourFrame - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_LT((hybrid->m_taskFrame.m_rot - pt->m_contourFrame).norm(), 1e-12);
}

TEST(ObjContour, LosingTheContourStopsTheAdvanceAndEndsOnTheArm) {
  // The cylinder is taken away mid-run: without contact the tool stops
  // advancing, and after the terminate duration (0.5 s) the primitive ends.
  ContactSim sim;
  ArmContour arm(sim);
  auto pt = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  setContour(*pt);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 500; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
  ASSERT_FALSE(pt->m_terminated);
  sim.surface.kind = Surface::None;
  int k = 0;
  double dis = -1.0;
  for (; k < 2000 && !pt->m_terminated; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    if (k == 1) dis = pt->m_contourDis;
    if (k > 1) {
      ASSERT_EQ(pt->m_contourDis, dis) << k;
    }
  }
  EXPECT_TRUE(pt->m_terminated);
  EXPECT_NEAR(k, 501, 2);
  EXPECT_LE(std::fabs(pt->m_freeSpaceAdjust), 10.0 * 0.017453292519943295 + 30.0 * 0.017453292519943295 * 0.001);
}

TEST(ObjContour, TurningRulesFreeSpaceAndSafetyEnds) {
  ContactSim sim;
  ContourPlant plant(sim);
  auto pt = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  plant.pt = pt.get();
  setContour(*pt);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Matrix3d Rd = pt->m_desiredPose.m_rot;
  auto* hybrid = pt->m_hybridTask;
  hybrid->m_curLinVel.setZero();
  struct Case {
    double ft;       // push along the contour direction, N
    double vc;       // speed along the contact direction, m/s
    double maxRate;  // largest adjustment rate, rad/s
    double angle;    // expected turn of the first cycle (the filter's first sample is its input), rad
  } cases[] = {
      {5.0, 0.0, 1e6, 0.0},
      {-4.0, 0.0005, 1e6, 0.0},
      {7.0, 0.0, 1e6, -std::atan(2.0 / k_force)},
      {-7.0, 0.0, 1e6, std::atan(2.0 / k_force)},
      {0.0, 0.002, 1e6, -std::atan(0.002 / 0.02)},
      {7.0, 0.002, 1e6, -std::atan(2.0 / k_force) - std::atan(0.002 / 0.02)},
      {0.0, 0.05, 30.0 * 0.017453292519943295, -30.0 * 0.017453292519943295 * 0.001},  // rate limited
  };
  for (const Case& c : cases) {
    pt->m_maxAdjustAngVel = c.maxRate;
    ASSERT_EQ(pt->m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER), QZV_OK);
    sim.obv.jnt_wrench_b.head<3>() = Rd * Eigen::Vector3d(k_force, c.ft, 0.0);
    hybrid->m_curLinVel = Rd * Eigen::Vector3d(c.vc, 0, 0);
    ASSERT_EQ(pt->contactDirAdjustAngCalc(sim.states), QZV_OK);
    EXPECT_NEAR(pt->m_adjustAngle, c.angle, 1e-12) << c.ft << " " << c.vc;
  }
  // Free space: no advance, the frame turns at most a little beyond the limit, then the end.
  sim.surface.kind = Surface::None;
  plant.place(plant.start, Eigen::Vector3d::Zero());
  hybrid->m_curLinVel = Rd * Eigen::Vector3d(0.05, 0, 0);
  pt->m_maxAdjustAngVel = 30.0 * 0.017453292519943295;
  ASSERT_EQ(pt->m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER), QZV_OK);
  const double dis0 = pt->m_contourDis;
  int k = 0;
  for (; k < 2000 && !pt->m_terminated; ++k) {
    ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
    ASSERT_EQ(pt->checkTermination(sim.states, &sim.cmds), QZV_OK);
  }
  EXPECT_NEAR(k, 501, 1);  // 0.5 s of free space
  EXPECT_EQ(pt->m_contourDis, dis0);
  EXPECT_LE(std::fabs(pt->m_freeSpaceAdjust), 10.0 * 0.017453292519943295 + 30.0 * 0.017453292519943295 * 0.001);
  // A force above the safety force ends the primitive in that cycle.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  sim.obv.jnt_wrench_b.head<3>() = Eigen::Vector3d(0, 0, 60.01);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
}

TEST(ObjContour, TheContourFrameIsARotationEvenForSlantedInputs) {
  ContactSim sim;
  auto pt = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  setContour(*pt, {2, 0, 0}, {1, 1, 0});
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_LT((pt->m_contourFrame - Eigen::Matrix3d::Identity()).norm(), 1e-15);
  setContour(*pt, {1, 0, 0}, {-3, 0, 0});
  test::clearLog();
  EXPECT_EQ(pt->enter(sim.states, &sim.cmds), QZV_FAULT);
  EXPECT_TRUE(test::logContains("initContactDir and initContourDir must be non-zero and not parallel"));
}

PtConfigParams ilcConfig() {
  return contourConfig("OBJCONTOURILC", {{"contourResolution", ParamType::DOUBLE},
                                         {"learnIteration", ParamType::INT},
                                         {"resetFlag", ParamType::BOOL}});
}

void setIlc(CPrimitiveBase& p, int iterations, bool reset, double resolutionMm = 5.0) {
  setContour(p);
  setIn(p, "contourResolution", resolutionMm);
  setIn(p, "learnIteration", int32_t{iterations});
  setIn(p, "resetFlag", reset);
}

std::vector<std::string> contourFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("CaliDataObjectContour_", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(ObjContourILC, FeedbackScalesWeakenByAFifthPerRunToAQuarter) {
  ContactSim sim;
  auto base = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  setContour(*base);
  ASSERT_EQ(base->enter(sim.states, &sim.cmds), QZV_OK);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 10, true);
  ASSERT_EQ(ilc->enter(sim.states, &sim.cmds), QZV_OK);
  const Eigen::Matrix3d Rd = base->m_desiredPose.m_rot;
  sim.obv.jnt_wrench_b.head<3>() = Rd * Eigen::Vector3d(k_force, 6.0, 0.0);
  const double scales[] = {1.0, 0.8, 0.6, 0.4, 0.25, 0.25, 0.25};
  for (int k = 0; k < 7; ++k) {
    ASSERT_EQ(base->m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER), QZV_OK);
    ASSERT_EQ(ilc->m_adjustFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER), QZV_OK);
    ilc->m_iterationCount = k;
    ilc->m_contourPts.clear();
    ASSERT_EQ(base->contactDirAdjustAngCalc(sim.states), QZV_OK);
    ASSERT_EQ(ilc->contactDirAdjustAngCalc(sim.states), QZV_OK);
    EXPECT_NEAR(ilc->m_adjustAngle, scales[k] * base->m_adjustAngle, 1e-15) << k;
  }
}

TEST(ObjContourILC, PointsAreRecordedOnlyBeyondTheResolutionWithinTheContourPlane) {
  ContactSim sim;
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 2, true, 5.0);
  ASSERT_EQ(ilc->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_DOUBLE_EQ(ilc->m_contourResolution, 0.005);
  const QzvFrame start = sim.tcp();
  Eigen::Vector3d& p = sim.ctl.getDynamics()->m_tcpPose.m_pos;
  const Eigen::Matrix3d R = start.m_rot;
  struct Step {
    Eigen::Vector3d offset;  // TCP axes from the start
    std::size_t points;
  } steps[] = {{{0, 0, 0}, 1},        {{0, 0.004, 0}, 1}, {{0, 0, 0.05}, 1},
               {{0, 0.0051, 0}, 2},  {{0.003, 0.0051, 0}, 2}, {{0, 0.0102, 0.02}, 3}};
  for (const Step& s : steps) {
    p = start.m_pos + R * s.offset;
    ASSERT_EQ(ilc->updateILCContourPoint(sim.states), QZV_OK);
    EXPECT_EQ(ilc->m_contourPts.size(), s.points) << s.offset.transpose();
  }
}

/// One learning or replay run on the arm: back to the start at rest, enter, run the cycles, exit.
int runOnce(ContactSim& sim, CPrimitiveObjContour& pt, int cycles) {
  sim.restart();
  EXPECT_EQ(pt.enter(sim.states, &sim.cmds), QZV_OK);
  int k = 0;
  for (; k < cycles && !pt.m_terminated; ++k) {
    EXPECT_EQ(sim.cycle(pt), QZV_OK) << k;
  }
  EXPECT_EQ(pt.exit(sim.states, &sim.cmds), QZV_OK);
  return k;
}

TEST(ObjContourILC, LearnsAContourThatStoredContourFollowingThenFollows) {
  ContactSim sim;
  const test::TempDir dir("contour");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  const double pressed = k_radius - k_force / sim.surface.stiffness;
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  for (int run = 0; run < 3; ++run) {
    setIlc(*ilc, 3, run == 0, 4.0);  // only the first run resets the series
    test::clearLog();
    EXPECT_EQ(runOnce(sim, *ilc, 3000), 3000);
    EXPECT_FALSE(test::logContains("Please RESET")) << run;
    EXPECT_EQ(ilc->m_iterationCount, run + 1);
    EXPECT_TRUE(test::logContains(fmt::format("iteration {} finished and data size is {}", run + 1,
                                              ilc->m_contourPts.size())));
    EXPECT_NEAR(arm.radial(), pressed, 2e-4) << run;
    EXPECT_GT(arm.travelled(), 32.0) << run;  // 60 mm of arc: about 34 degrees
  }
  // 60 mm of arc at 4 mm: about 15 points, each on the pressed surface, with
  // the turn learned on the way to it.
  const std::vector<QzvObjContourPoint> learned = ilc->m_contourPts;
  EXPECT_GE(learned.size(), 13u);
  EXPECT_LE(learned.size(), 16u);
  double total = 0.0;
  for (const auto& p : learned) {
    total += p.m_ILCAngle;
    Eigen::Vector3d r = p.m_pointPos - sim.surface.point;
    r -= sim.surface.normal * r.dot(sim.surface.normal);
    EXPECT_NEAR(r.norm(), pressed, 2e-4);
  }
  EXPECT_LT(total, -0.1);  // the convex outline turns the frame the negative way
  ASSERT_TRUE(test::waitUntil([&]() { return contourFiles(dir.str()).size() == 1; }));
  ASSERT_TRUE(test::waitUntil([&]() { return !ilc->writeBusy(); }));
  EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Written);
  const std::string file = contourFiles(dir.str()).front();
  CaliIOObjectContour record;
  ASSERT_EQ(record.readFromProtoFile(dir + file), QZV_OK);
  std::vector<QzvObjContourPoint> stored;
  ASSERT_EQ(record.getObjContourPts(&stored), QZV_OK);
  ASSERT_EQ(stored.size(), learned.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_LT((stored[i].m_pointPos - learned[i].m_pointPos).norm(), 1e-9);
    EXPECT_NEAR(stored[i].m_ILCAngle, learned[i].m_ILCAngle, 1e-12);
  }
  EXPECT_DOUBLE_EQ(record.m_qzvData.m_contourResolution, 0.004);

  // A further run without reset terminates at once and writes nothing new.
  EXPECT_LT(runOnce(sim, *ilc, 10), 10);
  EXPECT_TRUE(ilc->m_terminated);

  // Stored-contour following replays the file on the arm to its last point,
  // pressed on the cylinder all the way.
  auto fixed = sim.make<CPrimitiveObjContourFixed>(
      contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}}));
  setContour(*fixed);
  setIn(*fixed, "contourFile", file);
  sim.restart();
  ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return fixed->contourRead(); }));
  test::clearLog();
  int cycles = 0;
  double maxRadialErr = 0.0;
  for (; cycles < 6000 && !fixed->m_terminated; ++cycles) {
    ASSERT_EQ(sim.cycle(*fixed), QZV_OK) << cycles;
    maxRadialErr = std::max(maxRadialErr, std::fabs(arm.radial() - pressed));
  }
  EXPECT_TRUE(fixed->m_terminated);
  EXPECT_LT(cycles, 6000);
  EXPECT_EQ(fixed->m_curPt, stored.size());
  EXPECT_FALSE(test::logContains("Please RESET"));
  EXPECT_DOUBLE_EQ(fixed->m_contourResolution, 0.004);
  EXPECT_LT((sim.tcp().m_pos - stored.back().m_pointPos).norm(), 0.004);
  EXPECT_LT(maxRadialErr, 2e-4);
}

TEST(ObjContourILC, AFailedWriteIsReportedAndWrittenAgainLater) {
  ContactSim sim;
  const test::TempDir dir("contourfail");
  sim.data.calibration_folder = dir + "missing/";
  ArmContour arm(sim);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 1, true, 4.0);
  test::clearLog();
  runOnce(sim, *ilc, 500);
  ASSERT_TRUE(test::waitUntil([&]() { return !ilc->writeBusy(); }));
  EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Failed);
  EXPECT_TRUE(test::logContains("failed to write the learned contour"));
  const std::size_t points = ilc->m_contourPts.size();
  EXPECT_GT(points, 0u);
  // The points stay; the next run (which ends at once) writes them.
  sim.data.calibration_folder = dir.str();
  setIlc(*ilc, 1, false, 4.0);
  runOnce(sim, *ilc, 10);
  ASSERT_TRUE(test::waitUntil([&]() { return contourFiles(dir.str()).size() == 1; }));
  ASSERT_TRUE(test::waitUntil([&]() { return !ilc->writeBusy(); }));
  EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Written);
  EXPECT_EQ(ilc->m_contourPts.size(), points);
}

/// The points of the stored contour in `file`, or none.
std::vector<QzvObjContourPoint> storedPoints(const std::string& file) {
  CaliIOObjectContour record;
  std::vector<QzvObjContourPoint> out;
  if (record.readFromProtoFile(file) != QZV_OK || record.getObjContourPts(&out) != QZV_OK) out.clear();
  return out;
}

// A write that the task pool drops (as helmsman's stop of the pool does) is
// reported and written at the next exit, as a failed one is.
TEST(ObjContourILC, AWriteThePoolDropsIsReportedAndWrittenAtTheNextExit) {
  ContactSim sim;
  const test::TempDir dir("contourdrop");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 1, true, 4.0);
  sim.restart();
  ASSERT_EQ(ilc->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 500 && !ilc->m_terminated; ++k) ASSERT_EQ(sim.cycle(*ilc), QZV_OK) << k;
  const std::size_t points = ilc->m_contourPts.size();
  ASSERT_GT(points, 0u);
  {
    perftest::PoolDrop drop;
    ASSERT_TRUE(drop.occupy());
    ASSERT_EQ(ilc->exit(sim.states, &sim.cmds), QZV_OK);  // the write waits behind the held workers
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "writeCOntourToFile"));
  }
  EXPECT_TRUE(contourFiles(dir.str()).empty());
  // The next run (which ends at once) reports the dropped write and writes the points.
  setIlc(*ilc, 1, false, 4.0);
  test::clearLog();
  runOnce(sim, *ilc, 10);
  EXPECT_TRUE(test::logContains("the learned contour was not written: its job was dropped"));
  ASSERT_TRUE(test::waitUntil([&]() { return contourFiles(dir.str()).size() == 1; }, std::chrono::seconds(10)))
      << "the write after the dropped one";
  ASSERT_TRUE(test::waitUntil([&]() { return storedPoints(dir + contourFiles(dir.str()).front()).size() == points; },
                              std::chrono::seconds(10)));
}

// While the write of an earlier series is held, the record is its: the contour of
// a later series is written at a later exit, not mixed into the earlier write.
TEST(ObjContourILC, AContourLearnedWhileTheEarlierWriteIsHeldIsWrittenAtALaterExit) {
  ContactSim sim;
  const test::TempDir dir("contourheld");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  {
    pttest::HeldJobs held("writeCOntourToFile");
    setIlc(*ilc, 1, true, 4.0);
    runOnce(sim, *ilc, 300);
    ASSERT_TRUE(test::waitUntil([&] { return held.holding() == 1; }, std::chrono::seconds(10)));
    setIlc(*ilc, 1, true, 4.0);  // a new series of one run
    test::clearLog();
    runOnce(sim, *ilc, 500);
    EXPECT_TRUE(test::logContains("the learned contour is written at a later exit"));
    EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Pending);
  }
  ASSERT_TRUE(test::waitUntil([&]() { return !ilc->writeBusy(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Written);
  const std::size_t points = ilc->m_contourPts.size();
  setIlc(*ilc, 1, false, 4.0);
  runOnce(sim, *ilc, 10);  // writes the later series
  ASSERT_TRUE(test::waitUntil([&]() { return !ilc->writeBusy(); }, std::chrono::seconds(10)));
  EXPECT_EQ(ilc->lastWriteOutcome(), CPrimitiveObjContourILC::WriteOutcome::Written);
  bool found = false;
  for (const std::string& f : contourFiles(dir.str())) found = found || storedPoints(dir + f).size() == points;
  EXPECT_TRUE(found) << "no stored contour of " << points << " points";
}

TEST(ObjContourFixed, WaitsForAMissingFileAndStopsWhenStartedAwayFromThePath) {
  ContactSim sim;
  const test::TempDir dir("contourfixed");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  auto cfg = contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}});
  {
    auto fixed = sim.make<CPrimitiveObjContourFixed>(cfg);
    setContour(*fixed);
    setIn(*fixed, "contourFile", std::string("nothing.cali"));
    test::clearLog();
    ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&]() { return test::logContains("failed to open calibration file"); }));
    sim.io.sensor.servo_cycle = 3000;
    ASSERT_EQ(fixed->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(test::logContains("Not Get Contour Points Yet."));
    EXPECT_FALSE(fixed->m_terminated);
  }
  // A stored contour 20 mm away (more than three resolutions of 4 mm).
  CaliIOObjectContour record;
  std::vector<QzvObjContourPoint> pts(3);
  for (int i = 0; i < 3; ++i) pts[i].m_pointPos = arm.start + sim.tcp().m_rot.col(1) * (0.02 + 0.004 * i);
  ASSERT_EQ(record.setObjContourPts(pts), QZV_OK);
  record.m_qzvData.m_contourResolution = 0.004;
  ASSERT_EQ(record.writeToProtoFile(dir + "away.cali", false, false), QZV_OK);
  auto fixed = sim.make<CPrimitiveObjContourFixed>(cfg);
  setContour(*fixed);
  setIn(*fixed, "contourFile", std::string("away.cali"));
  ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return fixed->contourRead(); }));
  test::clearLog();
  ASSERT_EQ(fixed->execute(sim.states, &sim.cmds), QZV_OK);
  EXPECT_TRUE(fixed->m_terminated);
  EXPECT_TRUE(test::logContains("Current position is not within any distance resoltion from any contour points"));
}

/// Writes a stored contour of `n` points, 4 mm apart along the TCP y axis from the start.
void writeStored(ContactSim& sim, const std::string& path, int n) {
  CaliIOObjectContour record;
  std::vector<QzvObjContourPoint> pts(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    pts[static_cast<std::size_t>(i)].m_pointPos = sim.tcp().m_pos + sim.tcp().m_rot.col(1) * (0.004 * i);
    pts[static_cast<std::size_t>(i)].m_ILCAngle = 0.001 * i;
  }
  ASSERT_EQ(record.setObjContourPts(pts), QZV_OK);
  record.m_qzvData.m_contourResolution = 0.004;
  ASSERT_EQ(record.writeToProtoFile(path, false, false), QZV_OK);
}

/// Cycles of the stored contour until its points are taken in (at most 10 s).
bool cycleUntilRead(ContactSim& sim, CPrimitiveObjContourFixed& fixed) {
  return test::waitUntil(
      [&] {
        EXPECT_EQ(fixed.execute(sim.states, &sim.cmds), QZV_OK);
        return !fixed.m_contourPts.empty();
      },
      std::chrono::seconds(10));
}

// A read that the task pool drops is reported; as after a failed read the run
// keeps waiting, and the next entry reads the file.
TEST(ObjContourFixed, AReadThePoolDropsIsReportedAndTheRunKeepsWaiting) {
  ContactSim sim;
  const test::TempDir dir("contourdropread");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  writeStored(sim, dir + "c.cali", 3);
  auto fixed = sim.make<CPrimitiveObjContourFixed>(contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}}));
  setContour(*fixed);
  setIn(*fixed, "contourFile", std::string("c.cali"));
  {
    perftest::PoolDrop drop;
    ASSERT_TRUE(drop.occupy());
    ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(perftest::PoolDrop::has(drop.dropQueued(), "readContourFromFile"));
  }
  test::clearLog();
  for (int k = 0; k < 3; ++k) ASSERT_EQ(sim.cycle(*fixed), QZV_OK);
  EXPECT_TRUE(test::logContains("the contour file [c.cali] was not read: its job was dropped"));
  EXPECT_TRUE(fixed->m_contourPts.empty());
  EXPECT_FALSE(fixed->m_terminated);
  ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_TRUE(cycleUntilRead(sim, *fixed));
  EXPECT_EQ(fixed->m_contourPts.size(), 3u);
}

// An entry's read that runs late (held before it ran) never hands its file to a
// later entry: the later entry follows its own file, and its entry, made while
// the earlier read is held, is clean.
TEST(ObjContourFixed, AnEarlierEntrysLateReadNeverFillsTheLaterEntry) {
  ContactSim sim;
  const test::TempDir dir("contourlate");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  writeStored(sim, dir + "a.cali", 2);
  writeStored(sim, dir + "b.cali", 5);
  auto fixed = sim.make<CPrimitiveObjContourFixed>(contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}}));
  setContour(*fixed);
  setIn(*fixed, "contourFile", std::string("a.cali"));
  test::CycleCounts reentry;
  {
    pttest::HeldJobs held("readContourFromFile");
    ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&] { return held.holding() == 1; }, std::chrono::seconds(10)));
    setIn(*fixed, "contourFile", std::string("b.cali"));
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    for (int k = 0; k < 20; ++k) ASSERT_EQ(fixed->execute(sim.states, &sim.cmds), QZV_OK);
    EXPECT_TRUE(fixed->m_contourPts.empty());
    held.release();
    ASSERT_TRUE(cycleUntilRead(sim, *fixed));
  }
  EXPECT_EQ(fixed->m_contourPts.size(), 5u);
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
  }
}

/// Runs `call` under a cycle guard (as on the control thread), adding what it counted to `counts`.
template <class F>
QzvSt guarded(test::CycleCounts& counts, F&& call) {
  CyclicReportScope cyclic;
  test::CycleGuard guard;
  const QzvSt st = call();
  counts += guard.counts();
  return st;
}

// An entry made while the reads of the two entries before it are both still with the
// pool queues no read into a record a job holds: its read waits until a record is free,
// then reads its own file; its entry and cycles are clean meanwhile.
TEST(ObjContourFixed, AnEntryWhileTwoEarlierReadsAreHeldReadsItsOwnFileOnceARecordIsFree) {
  ContactSim sim;
  const test::TempDir dir("contourthird");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  writeStored(sim, dir + "a.cali", 2);
  writeStored(sim, dir + "b.cali", 3);
  writeStored(sim, dir + "c.cali", 5);
  auto fixed = sim.make<CPrimitiveObjContourFixed>(contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}}));
  setContour(*fixed);
  test::CycleCounts counts;
  {
    pttest::HeldJobs held("readContourFromFile");
    std::size_t entries = 0;
    for (const char* file : {"a.cali", "b.cali"}) {
      setIn(*fixed, "contourFile", std::string(file));
      ASSERT_EQ(fixed->enter(sim.states, &sim.cmds), QZV_OK);
      ++entries;
      ASSERT_TRUE(test::waitUntil([&] { return held.holding() == entries; }, std::chrono::seconds(10))) << file;
    }
    setIn(*fixed, "contourFile", std::string("c.cali"));
    ASSERT_EQ(guarded(counts, [&] { return fixed->enter(sim.states, &sim.cmds); }), QZV_OK);
    for (int k = 0; k < 20; ++k) ASSERT_EQ(guarded(counts, [&] { return fixed->execute(sim.states, &sim.cmds); }), QZV_OK);
    // No third read was queued while both records were held.
    EXPECT_EQ(held.reached(), 2u);
    EXPECT_EQ(Singleton<TaskPool>::instance()->queuedJobs(), 0u);
    EXPECT_TRUE(fixed->m_contourPts.empty());
    held.release();
    ASSERT_TRUE(cycleUntilRead(sim, *fixed));
  }
  EXPECT_EQ(fixed->m_contourPts.size(), 5u);
  if (test::CycleGuard::supported()) {
    EXPECT_TRUE(counts.clean()) << counts.describe();
  }
}

// Entry, cycles and exit of the learning run whose exit queues the write, and of
// the stored contour whose entry queues the read (on a first entry and on a later
// one), neither allocate, lock, wait nor touch a file on the control thread.
TEST(ObjContour, EntryCyclesAndExitOfLearningAndStoredContourAreClean) {
  if (!test::CycleGuard::supported()) GTEST_SKIP() << "blocking calls are not counted in this build";
  ContactSim sim;
  const test::TempDir dir("contourclean");
  sim.data.calibration_folder = dir.str();
  ArmContour arm(sim);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 1, true, 4.0);
  sim.restart();
  test::CycleCounts counts;
  ASSERT_EQ(guarded(counts, [&] { return ilc->enter(sim.states, &sim.cmds); }), QZV_OK);
  for (int k = 0; k < 400; ++k) {
    ASSERT_EQ(guarded(counts, [&] {
                const QzvSt st = ilc->execute(sim.states, &sim.cmds);
                return st != QZV_OK ? st : ilc->checkTermination(sim.states, &sim.cmds);
              }),
              QZV_OK);
    ASSERT_EQ(sim.step(), QZV_OK);
  }
  ASSERT_GT(ilc->m_contourPts.size(), 1u);
  ASSERT_EQ(guarded(counts, [&] { return ilc->exit(sim.states, &sim.cmds); }), QZV_OK);
  EXPECT_TRUE(counts.clean()) << "learning: " << counts.describe();
  ASSERT_TRUE(test::waitUntil([&]() { return contourFiles(dir.str()).size() == 1; }, std::chrono::seconds(10)))
      << "the learned contour's file";
  const std::string file = contourFiles(dir.str()).front();
  ASSERT_TRUE(test::waitUntil([&]() { return storedPoints(dir + file).size() == ilc->m_contourPts.size(); },
                              std::chrono::seconds(10)));

  auto fixed = sim.make<CPrimitiveObjContourFixed>(contourConfig("OBJCONTOURFIXED", {{"contourFile", ParamType::STRING}}));
  setContour(*fixed);
  setIn(*fixed, "contourFile", file);
  for (int entry = 0; entry < 2; ++entry) {
    sim.restart();
    counts = {};
    ASSERT_EQ(guarded(counts, [&] { return fixed->enter(sim.states, &sim.cmds); }), QZV_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int k = 0;
    for (; k < 300 || fixed->m_contourPts.empty(); ++k) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the stored contour was not read";
      ASSERT_EQ(guarded(counts, [&] {
                  const QzvSt st = fixed->execute(sim.states, &sim.cmds);
                  return st != QZV_OK ? st : fixed->checkTermination(sim.states, &sim.cmds);
                }),
                QZV_OK);
      ASSERT_EQ(sim.step(), QZV_OK);
      if (fixed->m_contourPts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(guarded(counts, [&] { return fixed->exit(sim.states, &sim.cmds); }), QZV_OK);
    EXPECT_TRUE(counts.clean()) << "stored contour, entry " << entry << ": " << counts.describe();
  }
}

TEST(ObjContour, SteadyCyclesAllocateNothing) {
  ContactSim sim;
  ContourPlant plant(sim);
  auto follow = sim.make<CPrimitiveObjContour>(contourConfig("OBJCONTOUR"));
  setContour(*follow);
  auto ilc = sim.make<CPrimitiveObjContourILC>(ilcConfig());
  setIlc(*ilc, 3, true, 4.0);
  for (CPrimitiveObjContour* p : {follow.get(), static_cast<CPrimitiveObjContour*>(ilc.get())}) {
    plant.restart();
    plant.pt = p;
    ASSERT_EQ(p->enter(sim.states, &sim.cmds), QZV_OK);
    plant.place(plant.start, Eigen::Vector3d::Zero());
    plant.run(20);
    test::AllocCounter count;
    plant.run(300);  // passes several recorded points
    EXPECT_EQ(count.count(), 0u) << p->getTypeName();
    EXPECT_FALSE(p->m_terminated);
  }
}

}  // namespace
}  // namespace qzv::cptest
