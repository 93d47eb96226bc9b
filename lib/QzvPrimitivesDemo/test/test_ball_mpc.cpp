// The ball-balancing MPC (its prediction matrices against a step-by-step
// simulation, its solve against the closed-form optimum, bounds, the change
// limit, the hand-over, its try calls against a held mutex and the worker's
// end) and the ball-balancing primitive (entry checks, the centre of pressure,
// the MPC loop on a plate held level, the missing-result fault, the angle clamp,
// an entry, cycles and exit that allocate, lock and wait for nothing, and a cycle
// that finds the hand-over held).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>

#include <Eigen/Dense>

#include "BallBalancingTestConfig.h"
#include "ContactTestRig.h"
#include "BallBalancingMPC.h"
#include "CPrimitiveMPCBallBalancing.h"
#include "CTaskPosOri.h"
#include "PrimitiveFactory.h"
#include "QzvAllocCounter.h"
#include "QzvPosixThread.h"
#include "QzvPrimitivesDemoRegistrations.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "RuntimeTestEnv.h"
#include "PtHeldJobs.h"
#include "PtJobHold.h"
#include "QzvCycleGuard.h"

namespace qzv {
namespace {

class PoolEnv : public ::testing::Environment {
public:
  void SetUp() override {
    PosixThread::setRealtimeEnabled(false);
    Singleton<QzvLogger>::instance();
    if (Singleton<TaskPool>::instance()->state() != TaskPool::State::Started) {
      ASSERT_EQ(Singleton<TaskPool>::instance()->start(3, 1, 20), QZV_OK);
    }
  }
};
const auto* const k_env = ::testing::AddGlobalTestEnvironment(new PoolEnv);

constexpr double k_deg = 0.017453292519943295;

struct Model {
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(4, 4);
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(4, 2);
  Eigen::VectorXd Q = Eigen::VectorXd::Zero(20);
  Eigen::VectorXd R = Eigen::VectorXd::Ones(10);
  Model() {
    A(0, 1) = A(2, 3) = 0.002;
    B(1, 1) = 0.0196 / 0.7;
    B(3, 0) = -0.0196 / 0.7;
    for (int i = 0; i < 5; ++i) Q.segment<4>(4 * i) = Eigen::Vector4d(2000, 10, 2000, 10) / (i + 1);
  }
};

QzvSt init(BallBalancingMPC& m, const Model& md, double bound, double change) {
  return m.mpcInit(md.A, md.B, md.Q, md.R, 5, Eigen::VectorXd::Constant(2, -bound), Eigen::VectorXd::Constant(2, bound),
                   Eigen::VectorXd::Constant(2, change));
}

double cost(const BallBalancingMPC& m, const Eigen::VectorXd& v, const Eigen::VectorXd& u) {
  const Eigen::VectorXd e = v + m.m_Gamma * u;
  return (m.m_Q.array() * e.array().square()).sum() + (m.m_R.array() * u.array().square()).sum();
}

struct Worker {
  std::shared_ptr<BallBalancingMPC> mpc = std::make_shared<BallBalancingMPC>();
  void start() {
    auto m = mpc;
    ASSERT_EQ(Singleton<TaskPool>::instance()->enqueue([m]() { return m->startMPC(); }, PosixThread::Attr{"startMPC", 1, -1}),
              QZV_OK);
    ASSERT_TRUE(test::waitUntil([&]() { return mpc->workerRunning(); }));
  }
  ~Worker() {
    (void)mpc->stopMPC();  // test teardown: the worker ends after one more solve
    test::waitUntil([&]() { return !mpc->workerRunning(); });
  }
};

TEST(BallBalancingMPC, InitChecksSizesAndBuildsThePredictionMatrices) {
  Model md;
  BallBalancingMPC m;
  test::clearLog();
  EXPECT_EQ(m.mpcInit(md.A, md.B, md.Q.head(4), md.R.head(2), 1, Eigen::VectorXd::Zero(2), Eigen::VectorXd::Zero(2),
                      Eigen::VectorXd::Zero(2)),
            QZV_FAULT);
  EXPECT_TRUE(test::logContains("mpc prediction horizon should larger than 1"));
  EXPECT_EQ(m.mpcInit(md.A, md.B, md.Q.head(16), md.R, 5, Eigen::VectorXd::Zero(2), Eigen::VectorXd::Zero(2),
                      Eigen::VectorXd::Zero(2)),
            QZV_FAULT);
  EXPECT_TRUE(test::logContains("state matrix and error weight matrix are not consistent!"));
  EXPECT_EQ(m.mpcInit(md.A, md.B, md.Q, md.R.head(8), 5, Eigen::VectorXd::Zero(2), Eigen::VectorXd::Zero(2),
                      Eigen::VectorXd::Zero(2)),
            QZV_FAULT);
  EXPECT_TRUE(test::logContains("input matrix and input weight matrix are not consistent!"));
  EXPECT_EQ(m.mpcInit(md.A, md.B, md.Q, md.R, 5, Eigen::VectorXd::Zero(3), Eigen::VectorXd::Zero(2),
                      Eigen::VectorXd::Zero(2)),
            QZV_FAULT);
  EXPECT_TRUE(test::logContains("lower and upper bound vector size are not consistent!"));
  EXPECT_FALSE(m.isInitialized());
  ASSERT_EQ(init(m, md, 0.1, 0.01), QZV_OK);
  EXPECT_TRUE(m.isInitialized());
  Eigen::VectorXd out;
  EXPECT_FALSE(m.getMPCResult(out));
  // Phi x + Gamma u is the stacked state sequence of the model.
  const Eigen::Vector4d x0(0.03, -0.1, -0.02, 0.2);
  Eigen::VectorXd u(10);
  u << 0.01, -0.02, 0.03, 0.0, -0.01, 0.05, 0.02, 0.02, -0.04, 0.01;
  const Eigen::VectorXd pred = m.m_Phi * x0 + m.m_Gamma * u;
  Eigen::VectorXd x = x0;
  for (int k = 0; k < 5; ++k) {
    x = md.A * x + md.B * u.segment<2>(2 * k);
    EXPECT_LT((pred.segment<4>(4 * k) - x).norm(), 1e-15) << k;
  }
  // Bounds of another size are refused and the old ones kept.
  EXPECT_EQ(m.setCtrlLimit(Eigen::VectorXd::Zero(8), Eigen::VectorXd::Zero(8)), QZV_FAULT);
  EXPECT_EQ(m.m_upper, Eigen::VectorXd::Constant(10, 0.1));
}

TEST(BallBalancingMPC, TheWorkerSolvesNearTheOptimumWithinBoundsAndChangeLimit) {
  Model md;
  Worker w;
  BallBalancingMPC& m = *w.mpc;
  ASSERT_EQ(init(m, md, 1.0, 1.0), QZV_OK);
  m.m_maxTime = 1.0;  // the evaluation limit alone ends the solve, however busy the machine
  w.start();
  const Eigen::Vector4d x0(0.05, 0.1, -0.03, -0.05);
  const Eigen::VectorXd ref = Eigen::VectorXd::Zero(20);
  ASSERT_EQ(m.runMPC(x0, ref), QZV_OK);
  Eigen::VectorXd out;
  ASSERT_TRUE(test::waitUntil([&]() { return m.getMPCResult(out); }));
  // The closed-form optimum of the unconstrained problem.
  const Eigen::VectorXd v = m.m_Phi * x0 - ref;
  const Eigen::MatrixXd H = m.m_Gamma.transpose() * m.m_Q.asDiagonal() * m.m_Gamma + Eigen::MatrixXd(m.m_R.asDiagonal());
  const Eigen::VectorXd uStar = H.ldlt().solve(-m.m_Gamma.transpose() * (m.m_Q.asDiagonal() * v));
  const Eigen::VectorXd sol = m.lastSolution();
  const double c0 = cost(m, v, Eigen::VectorXd::Zero(10)), cStar = cost(m, v, uStar), c = cost(m, v, sol);
  EXPECT_LT(c - cStar, 0.01 * (c0 - cStar));
  EXPECT_EQ(out, sol.head(2));

  // Tight bounds and a tight change limit hold.
  Eigen::VectorXd lo = Eigen::VectorXd::Constant(10, -0.002), hi = Eigen::VectorXd::Constant(10, 0.002);
  ASSERT_EQ(m.setCtrlLimit(lo, hi), QZV_OK);
  m.m_changeLimit = Eigen::VectorXd::Constant(2, 0.0005);  // set before the hand-over, read by the next solve
  ASSERT_EQ(m.runMPC(x0, ref), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return m.getMPCResult(out); }));
  const Eigen::VectorXd s2 = m.lastSolution();
  EXPECT_LE(s2.cwiseAbs().maxCoeff(), 0.002 + 1e-12);
  EXPECT_LE(BallBalancingMPC::xCtrlDiffConstraint(10, s2.data(), nullptr, &m.m_changeLimit), 1e-15);
  EXPECT_LE(BallBalancingMPC::yCtrlDiffConstraint(10, s2.data(), nullptr, &m.m_changeLimit), 1e-15);
}

TEST(BallBalancingMPC, AFailedSolvePublishesNothingAndStopEndsTheWorker) {
  Model md;
  Worker w;
  BallBalancingMPC& m = *w.mpc;
  ASSERT_EQ(init(m, md, 0.1, 0.01), QZV_OK);
  w.start();
  // Lower bounds above the upper ones: the optimiser refuses the problem.
  ASSERT_EQ(m.setCtrlLimit(Eigen::VectorXd::Constant(10, 0.05), Eigen::VectorXd::Constant(10, -0.05)), QZV_OK);
  test::clearLog();
  ASSERT_EQ(m.runMPC(Eigen::Vector4d(0.05, 0, 0, 0), Eigen::VectorXd::Zero(20)), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return test::logContains("nlopt failed: "); }));
  Eigen::VectorXd out;
  EXPECT_FALSE(m.getMPCResult(out));
  // A good problem afterwards is solved again.
  ASSERT_EQ(m.setCtrlLimit(Eigen::VectorXd::Constant(10, -0.05), Eigen::VectorXd::Constant(10, 0.05)), QZV_OK);
  ASSERT_EQ(m.runMPC(Eigen::Vector4d(0.05, 0, 0, 0), Eigen::VectorXd::Zero(20)), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return m.getMPCResult(out); }));
  ASSERT_EQ(m.stopMPC(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return !m.workerRunning(); }));
  EXPECT_TRUE(test::waitUntil([&] { return test::logContains("Break MPC solver!"); }));
}

// ---- the primitive ------------------------------------------------------------

using cptest::ContactSim;
using cptest::setIn;

PtConfigParams ballConfig() { return cptest::ballBalancingConfig(); }

/// The plate held level (TCP and flange axes aligned with the base) and a ball on it.
struct BallRig {
  ContactSim sim{true};
  double mass = 0.1;
  BallRig() { level(Eigen::Matrix3d::Identity()); }
  void level(const Eigen::Matrix3d& R) {
    sim.ctl.getDynamics()->m_tcpPose.m_rot = R;
    sim.ctl.getDynamics()->m_flangePose.m_rot = R;
  }
  /// The sensor's wrench of a ball at (x, y) on the plate, plate weight tared.
  void ball(double x, double y, double fz = -1.0) {
    const double w = 9.8 * mass;
    sim.obv.ext_wrench_a << 0, 0, fz < 0.0 ? w : fz, -w * y, w * x, 0;
  }
};

void setBall(CPrimitiveBase& p, const std::string& traj = "POINT", double pathScale = 1.0, bool debug = false) {
  setIn(p, "pathScale", pathScale);
  setIn(p, "freScale", 1.0);
  setIn(p, "trajType", traj);
  setIn(p, "ballWeight", 0.1);
  setIn(p, "ballFrictionCoeff", 0.7);
  setIn(p, "COPOffsetX", 0.0);
  setIn(p, "COPOffsetY", 0.0);
  setIn(p, "enableDebug", debug);
}

TEST(BallBalancing, EntryRefusesBadInputsNoSensorAndATiltedPlate) {
  struct Case {
    std::string traj;
    double pathScale;
    bool sensor;
    double tilt;  // deg
    const char* message;
  } cases[] = {
      {"circle", 1.0, true, 0.0, "Input ball trajectory is not support yet"},
      {"CIRCLE", 0.0, true, 0.0, "m_pathScale > 0"},
      {"LINE", 1.0, false, 0.0, "Wrench sensor should be installed for ball balance!"},
      {"INFSHAPE", 1.0, true, 5.0, "Plate initial orientation should be identity"},
  };
  for (const Case& c : cases) {
    BallRig rig;
    rig.sim.data.force_sensor.enable = c.sensor;
    rig.level(Eigen::AngleAxisd(c.tilt * k_deg, Eigen::Vector3d::UnitY()).toRotationMatrix());
    auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
    setBall(*pt, c.traj, c.pathScale);
    test::clearLog();
    EXPECT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_FAULT) << c.message;
    EXPECT_TRUE(test::logContains(c.message)) << c.message;
    EXPECT_FALSE(pt->m_mpc->workerRunning());
  }
  // A tilt of 3 degrees is accepted (4 degrees of tolerance).
  BallRig rig;
  rig.level(Eigen::AngleAxisd(3.0 * k_deg, Eigen::Vector3d::UnitX()).toRotationMatrix());
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt, "CIRCLE");
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  EXPECT_NEAR(pt->m_initAngles[0], 3.0 * k_deg, 1e-12);
  EXPECT_NEAR(pt->m_refX.getSignal(0.0), 0.04, 1e-12);  // circle of radius 0.04 m starting at x = 0.04
}

TEST(BallBalancing, CentreOfPressureWorkedExamplesAndPlausibility) {
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  struct Case {
    double fz, mx, my;
    bool plausible;
    double x, y;
  } cases[] = {
      {0.98, 0.0, -0.098, true, -0.1, 0.0},  // My -0.098 N m, 0.1 kg: x = -0.1 m
      {0.98, 0.0, 0.5, true, 0.15, 0.0},     // clamped
      {0.98, 0.5, 0.0, true, 0.0, -0.15},
      {0.48, 0.0, 0.0, false, 0, 0},         // below 0.49 N
      {1.48, 0.0, 0.0, false, 0, 0},         // above 1.47 N
      {-0.98, 0.0, 0.049, true, 0.05, 0.0},  // the sign of the vertical force does not matter
  };
  for (const Case& c : cases) {
    ASSERT_EQ(pt->m_wrenchFilter.init(CutoffFreqType::FREQ_10, FIRST_ORDER), QZV_OK);
    ASSERT_EQ(pt->m_posFilter.init(CutoffFreqType::FREQ_5, FIRST_ORDER), QZV_OK);
    rig.sim.obv.ext_wrench_a << 0, 0, c.fz, c.mx, c.my, 0;
    EXPECT_EQ(pt->calcCOP(rig.sim.states), c.plausible) << c.fz;
    if (c.plausible) {
      EXPECT_NEAR(pt->m_ballState[0], c.x, 1e-12);
      EXPECT_NEAR(pt->m_ballState[2], c.y, 1e-12);
    } else {
      EXPECT_FALSE(pt->m_prevPosValid);
    }
  }
}

/// Runs cycles, giving the worker time to deliver before each MPC step.
QzvSt runPaced(BallRig& rig, CPrimitiveMPCBallBalancing& pt, int cycles) {
  for (int k = 0; k < cycles; ++k) {
    if (pt.m_mpcCountdown <= 1 && pt.m_mpcStarted) {
      test::waitUntil([&]() { return pt.m_mpc->resultReady(); }, std::chrono::seconds(2));
    }
    QzvSt st = pt.execute(rig.sim.states, &rig.sim.cmds);
    if (st != QZV_OK) return st;
    if ((st = pt.checkTermination(rig.sim.states, &rig.sim.cmds)) != QZV_OK) return st;
  }
  return QZV_OK;
}

TEST(BallBalancing, TiltsThePlateToRollAnOffCentreBallBack) {
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt);
  rig.ball(0.03, -0.02);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(runPaced(rig, *pt, 200), QZV_OK);
  EXPECT_EQ(pt->m_failCount, 0);
  // x > 0 needs u1 < 0 (the plate turned about -y), y < 0 needs u0 < 0.
  EXPECT_LT(pt->m_cmdAngles[1], -0.1 * k_deg);
  EXPECT_LT(pt->m_cmdAngles[0], -0.1 * k_deg);
  EXPECT_LE(pt->m_cmdAngles.cwiseAbs().maxCoeff(), 5.0 * k_deg + 1e-12);
  auto* task = dynamic_cast<CTaskPosOri*>(pt->getControlTask("PosOriControl"));
  QzvFrame goal;
  goal.setRotVec(task->m_goalQuat);
  EXPECT_LT((goal.m_rot - pt->m_goalPose.m_rot).norm(), 1e-9);
  EXPECT_EQ(rig.sim.ctl.m_desiredTcpPose.m_rot, pt->m_goalPose.m_rot);
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return !pt->m_mpc->workerRunning(); }));
}

// Entered again at once after an exit, while the worker of the run before is
// still to end (its job held before it starts): the entry sleeps, waits and
// calls no file, allocates nothing and takes no lock; the later run sets up the other controller and its own worker
// solves for it, while the earlier worker, asked to stop, ends on its own
// controller (on a shared one it would be set going again, and run on).
TEST(BallBalancing, ReenteringWhileTheEarlierWorkerRunsNeverWaitsForIt) {
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt);
  rig.ball(0.03, -0.02);
  std::shared_ptr<BallBalancingMPC> earlier;
  {
    pttest::HeldJobs worker("startMPC");
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    earlier = pt->m_mpc;
    ASSERT_TRUE(test::waitUntil([&] { return worker.holding() == 1; }, std::chrono::seconds(30)));
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    test::CycleCounts reentry;
    {
      CyclicReportScope cyclic;  // as on the control thread
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
      reentry = guard.counts();
    }
    EXPECT_TRUE(reentry.clean()) << reentry.describe();
    EXPECT_NE(pt->m_mpc.get(), earlier.get());
  }
  ASSERT_EQ(runPaced(rig, *pt, 200), QZV_OK);
  EXPECT_EQ(pt->m_failCount, 0);
  EXPECT_LT(pt->m_cmdAngles[1], -0.1 * k_deg);
  // While the later run goes on, the earlier worker has ended.
  EXPECT_TRUE(test::waitUntil([&]() { return !earlier->workerRunning(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(pt->m_mpc->workerRunning());
  ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
}

/// One cycle (execute and the termination check) counted by a guard of its own, so that the
/// test's waiting between cycles is not counted.
QzvSt guardedCycle(BallRig& rig, CPrimitiveMPCBallBalancing& pt, test::CycleCounts& counts) {
  CyclicReportScope cyclic;  // as on the control thread
  test::CycleGuard guard;
  QzvSt st = pt.execute(rig.sim.states, &rig.sim.cmds);
  if (st == QZV_OK) st = pt.checkTermination(rig.sim.states, &rig.sim.cmds);
  counts += guard.counts();
  return st;
}

// Two runs, the debug log on (a first entry and a later one, each with its
// cycles while the worker solves and its exit that hands the log to its job):
// nothing on the control thread allocates, locks, waits, sleeps or touches a file.
TEST(BallBalancing, EntryCyclesAndExitAllocateLockAndWaitForNothing) {
  const test::TempWorkDir tmp("ballclean");  // where the debug log goes
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt, "INFSHAPE", 1.0, true);
  rig.ball(0.02, 0.01);
  test::CycleCounts counts;
  for (int run = 0; run < 2; ++run) {
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK) << run;
      counts += guard.counts();
    }
    const std::uint64_t before = pt->m_mpc->handOvers();
    for (int k = 0; k < 300; ++k) {
      if (pt->m_mpcCountdown <= 1 && pt->m_mpcStarted) {
        ASSERT_TRUE(test::waitUntil([&]() { return pt->m_mpc->resultReady(); }, std::chrono::seconds(20)));
      }
      ASSERT_EQ(guardedCycle(rig, *pt, counts), QZV_OK) << run << " " << k;
    }
    EXPECT_EQ(pt->m_failCount, 0);
    EXPECT_EQ(pt->m_mpc->handOvers() - before, 150u);  // one step every two cycles, each solved
    test::clearLog();
    {
      CyclicReportScope cyclic;
      test::CycleGuard guard;
      ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
      counts += guard.counts();
    }
    ASSERT_TRUE(test::waitUntil([&]() { return test::logContains("Output ball balance raw data"); }));
  }
  EXPECT_TRUE(counts.clean()) << counts.describe();
  // The second run's log: one line per step.
  std::ifstream in(tmp.path() + "/ballBalance.txt");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 150);
}

// While the worker holds the hand-over (a thread of the test holds its mutex),
// the cycle goes on: it never waits, keeps the command it has and counts no
// failure; once the mutex is free the next cycle does what it could not (takes
// the result and hands over its state and bounds, or hands over those of the
// step it has made), and the control goes on as before. Held from the entry on
// (the first step's hand-over finds it held) and with a result waiting.
TEST(BallBalancing, ACycleThatFindsTheHandOverHeldTriesAgainLaterAndLosesNothing) {
  for (const int cyclesBefore : {0, 41}) {  // 41: the next cycle is a step with a result waiting
    SCOPED_TRACE(cyclesBefore);
    BallRig rig;
    auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
    setBall(*pt);
    rig.ball(0.03, -0.02);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(runPaced(rig, *pt, cyclesBefore), QZV_OK);
    if (cyclesBefore > 0) {
      ASSERT_TRUE(test::waitUntil([&]() { return pt->m_mpc->resultReady(); }));
    }
    const Eigen::Vector2d kept = pt->m_cmdAngles;
    const std::uint64_t handOvers = pt->m_mpc->handOvers();
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      std::lock_guard<std::mutex> lk(pt->m_mpc->handOverMutex());
      held = true;
      // Released by the test, or after 20 s so that a cycle waiting for the mutex fails instead of hanging.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!release.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(test::waitUntil([&]() { return held.load(); }));
    test::CycleCounts counts;
    QzvSt st = QZV_OK;
    for (int k = 0; k < 50 && st == QZV_OK; ++k) st = guardedCycle(rig, *pt, counts);
    const Eigen::Vector2d duringHold = pt->m_cmdAngles;
    const std::uint64_t handOversDuringHold = pt->m_mpc->handOvers();
    const int failsDuringHold = pt->m_failCount;
    release = true;
    holder.join();
    EXPECT_TRUE(counts.clean()) << counts.describe();
    EXPECT_EQ(failsDuringHold, 0);
    ASSERT_EQ(st, QZV_OK);
    EXPECT_EQ(duringHold, kept);
    EXPECT_EQ(handOversDuringHold, handOvers);
    // The next cycle hands over; the worker solves for it.
    ASSERT_EQ(guardedCycle(rig, *pt, counts), QZV_OK);
    EXPECT_EQ(pt->m_mpc->handOvers(), handOvers + 1);
    if (cyclesBefore > 0) {
      EXPECT_NE(pt->m_cmdAngles, kept);  // with the result it took
    }
    EXPECT_TRUE(counts.clean()) << counts.describe();
    ASSERT_TRUE(test::waitUntil([&]() { return pt->m_mpc->resultReady(); }));
    ASSERT_EQ(runPaced(rig, *pt, 200), QZV_OK);
    EXPECT_EQ(pt->m_failCount, 0);
    EXPECT_EQ(pt->m_mpc->handOvers(), handOvers + 101);
    EXPECT_LT(pt->m_cmdAngles[1], -0.1 * k_deg);
    EXPECT_LT(pt->m_cmdAngles[0], -0.1 * k_deg);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
  }
}

// Runs `call` on a thread of its own (as the control thread) while `held` is locked here, and
// waits at most 10 s for it to return: a call that waits for the mutex fails the test instead
// of hanging it (the mutex is then let go, so that the call ends and its thread is joined).
// `held` is locked again afterwards.
bool returnsWhileHeld(std::unique_lock<std::mutex>& held, const std::function<void()>& call) {
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  std::thread cycle([&] {
    call();
    returned.set_value();
  });
  const bool inTime = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!inTime) held.unlock();
  cycle.join();
  if (!inTime) held.lock();
  return inTime;
}

// The controller's own try calls: with the mutex held elsewhere a hand-over and
// a result are reported busy and change nothing; once it is free the same
// hand-over is taken whole (bounds with state and reference) and solved.
TEST(BallBalancingMPC, TryCallsReportAHeldMutexAsBusyAndChangeNothing) {
  Model md;
  Worker w;
  BallBalancingMPC& m = *w.mpc;
  ASSERT_EQ(init(m, md, 1.0, 1.0), QZV_OK);
  m.m_maxTime = 1.0;
  w.start();
  const Eigen::Vector4d x0(0.05, 0.1, -0.03, -0.05);
  const Eigen::VectorXd ref = Eigen::VectorXd::Zero(20);
  const Eigen::VectorXd lo = Eigen::VectorXd::Constant(10, -0.002), hi = Eigen::VectorXd::Constant(10, 0.002);
  bool handedOver = true;
  Eigen::VectorXd out = Eigen::VectorXd::Constant(2, 7.0);
  {
    std::unique_lock<std::mutex> lk(m.handOverMutex());
    EXPECT_TRUE(returnsWhileHeld(lk, [&] {
      EXPECT_EQ(m.trySubmit(x0, ref, lo, hi, &handedOver), QZV_OK);
      EXPECT_EQ(m.tryTakeResult(out), BallBalancingMPC::Take::None);  // nothing solved yet
    })) << "trySubmit and tryTakeResult waited for the held mutex";
    EXPECT_FALSE(handedOver);
    EXPECT_EQ(m.handOvers(), 0u);
    EXPECT_EQ(m.m_upper, Eigen::VectorXd::Constant(10, 1.0));  // the bounds of the set-up
  }
  EXPECT_EQ(m.trySubmit(x0, ref, lo, hi, &handedOver), QZV_OK);
  EXPECT_TRUE(handedOver);
  ASSERT_TRUE(test::waitUntil([&]() { return m.resultReady(); }));
  {
    std::unique_lock<std::mutex> lk(m.handOverMutex());
    EXPECT_TRUE(returnsWhileHeld(lk, [&] { EXPECT_EQ(m.tryTakeResult(out), BallBalancingMPC::Take::Busy); }))
        << "tryTakeResult waited for the held mutex";
    EXPECT_EQ(out, Eigen::VectorXd::Constant(2, 7.0));
  }
  ASSERT_EQ(m.tryTakeResult(out), BallBalancingMPC::Take::Ready);
  // Solved within the bounds of that hand-over.
  EXPECT_LE(m.lastSolution().cwiseAbs().maxCoeff(), 0.002 + 1e-12);
  EXPECT_EQ(out, m.lastSolution().head(2));
  // Bounds of another size are refused, nothing handed over.
  EXPECT_EQ(m.trySubmit(x0, ref, lo.head(8), hi.head(8), &handedOver), QZV_FAULT);
  EXPECT_FALSE(handedOver);
  EXPECT_EQ(m.handOvers(), 1u);
}

TEST(BallBalancing, FiveMissingResultsFaultAndLargeAnglesAreClamped) {
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt);
  rig.ball(0.0, 0.0);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(pt->applyControl(Eigen::Vector2d(std::sin(10.0 * k_deg), -std::sin(2.0 * k_deg))), QZV_OK);
  EXPECT_NEAR(pt->m_cmdAngles[0], 5.0 * k_deg, 1e-12);
  EXPECT_NEAR(pt->m_cmdAngles[1], -2.0 * k_deg, 1e-12);
  // The worker is gone: the first MPC step runs, the next five find no result.
  ASSERT_TRUE(test::waitUntil([&]() { return pt->m_mpc->workerRunning(); }));
  ASSERT_EQ(pt->m_mpc->stopMPC(), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&]() { return !pt->m_mpc->workerRunning(); }));
  test::clearLog();
  int k = 0;
  QzvSt st = QZV_OK;
  for (; k < 100 && st == QZV_OK; ++k) st = pt->execute(rig.sim.states, &rig.sim.cmds);
  EXPECT_EQ(st, QZV_FAULT);
  EXPECT_EQ(k, 11);  // steps at cycles 1, 3, 5, 7, 9, 11
  EXPECT_TRUE(test::logContains("MPC failed [4] times!"));
  EXPECT_TRUE(test::logContains("Failed to get MPC result!"));
}

TEST(BallBalancing, DebugLogIsWrittenAtExit) {
  const test::TempWorkDir tmp("ball");
  const std::string dir = tmp.path();
  {
    BallRig rig;
    auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
    setBall(*pt, "LINE", 1.0, true);
    rig.ball(0.01, 0.0);
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(runPaced(rig, *pt, 20), QZV_OK);
    test::clearLog();
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(test::waitUntil([&]() { return test::logContains("Output ball balance raw data"); }));
  }
  std::ifstream in(dir + "/ballBalance.txt");
  std::string line;
  int lines = 0;
  double first[8] = {};
  while (std::getline(in, line)) {
    if (lines == 0) {
      std::istringstream ss(line);
      for (double& v : first) ss >> v;
    }
    ++lines;
  }
  EXPECT_EQ(lines, 10);  // one line per MPC step
  EXPECT_DOUBLE_EQ(first[0], 0.0);                                    // line path: x(0) = 0
  EXPECT_NEAR(first[1], 0.045 * 2 * 3.141592653589793 * 0.25, 1e-5);  // its speed
  EXPECT_NEAR(first[4], 0.01, 1e-9);                                  // the measured ball
}

// The pool stops while the log's write job still waits in its queue (every
// worker busy): the job is dropped, and the log it held is free again, so a
// later run logs into it.
TEST(BallBalancing, ALogWhoseWriteJobThePoolDropsIsFreeAgain) {
  const test::TempWorkDir tmp("balldrop");
  TaskPool& pool = *Singleton<TaskPool>::instance();
  ASSERT_TRUE(test::waitUntil([] { return pttest::PoolJobHold::poolIdle(); }, std::chrono::seconds(30)))
      << "the pool did not become idle";
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt, "POINT", 1.0, true);
  rig.ball(0.01, 0.0);
  std::vector<std::string> dropped;
  {
    pttest::PoolJobHold hold;
    hold.hold(1);
    // Every worker held by a job of its own: the primitive's jobs stay queued.
    for (std::size_t i = 0; i < pool.workerCount(); ++i) {
      ASSERT_EQ(pool.enqueueJob([]() { return QZV_OK; }, "occupy", 1), QZV_OK);
    }
    ASSERT_TRUE(test::waitUntil([&] { return hold.held(1) == pool.workerCount(); }, std::chrono::seconds(30)))
        << "the workers did not all take a job";
    ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_EQ(pt->exit(rig.sim.states, &rig.sim.cmds), QZV_OK);
    ASSERT_TRUE(pt->m_logs[0]->writing.load() || pt->m_logs[1]->writing.load());
    QzvSt stopped = QZV_FAULT;
    std::thread stopper([&] { stopped = pool.stop(); });
    // The stop takes the queued jobs once its grace has passed; the held workers cannot run them.
    const bool taken = test::waitUntil(
        [&] { return pool.state() == TaskPool::State::Stopping && pool.queuedJobs() == 0; }, std::chrono::seconds(30));
    hold.release();
    stopper.join();
    ASSERT_TRUE(taken) << "the stop did not take the queued jobs";
    ASSERT_EQ(stopped, QZV_OK);
    dropped = pool.lastDroppedJobs();
    ASSERT_EQ(pool.start(3, 1, 20), QZV_OK);
  }
  EXPECT_NE(std::find(dropped.begin(), dropped.end(), "writeFile"), dropped.end());
  EXPECT_FALSE(pt->m_logs[0]->writing.load());
  EXPECT_FALSE(pt->m_logs[1]->writing.load());
}

TEST(BallBalancing, RegisteredAndTheCycleAllocatesNothing) {
  auto made = PrimitiveFactory::getInstance().createPrimitive("BallBalance");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getTypeName(), "MPCBALLBALANCING");
  BallRig rig;
  auto pt = rig.sim.make<CPrimitiveMPCBallBalancing>(ballConfig());
  setBall(*pt, "INFSHAPE", 1.0, true);
  rig.ball(0.02, 0.01);
  ASSERT_EQ(pt->enter(rig.sim.states, &rig.sim.cmds), QZV_OK);
  ASSERT_EQ(runPaced(rig, *pt, 10), QZV_OK);
  test::AllocCounter count;
  ASSERT_EQ(runPaced(rig, *pt, 100), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
  EXPECT_EQ(pt->m_failCount, 0);
}

}  // namespace
}  // namespace qzv
