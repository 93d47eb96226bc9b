// Robot dynamics excitation and torque sensor logging on the simulated arm:
// the commanded Fourier trajectory, the 10 s end, the posting time of the log
// event, the callback hand-over and its time-out, and no allocation per cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CPrimitiveCaliRobotDynamics.h"
#include "CPrimitiveLogTorqueSensor.h"
#include "CTaskPosture.h"
#include "PtMotionTestUtil.h"
#include "QzvAllocCounter.h"
#include "QzvEventQueue.h"

namespace qzv::pttest {
namespace {

// A namespace-scope initialiser registers the environment before main() can start the tests.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new MotionPoolEnv);

PtConfigParams dynConfig() {
  PtConfigParams c = ptConfig("caliRobotDynamics", "CALIROBOTDYNAMICS");
  c.m_inputParamConfigs.push_back(inputCfg("trajParams", ParamType::ARRAY_DOUBLE));
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// Coefficients: q0 from the start posture, one velocity amplitude given.
std::vector<double> coeffs(const Eigen::VectorXd& q0, int joint = -1, int slot = 0, double value = 0.0) {
  // Each of the 7 joints has a block of 11 values, with the position offset in slot 10. For joint
  // 2, slot 0 is index 22 and the offset is index 32. The default joint of -1 leaves all the
  // amplitudes zero.
  std::vector<double> v(77, 0.0);
  for (int i = 0; i < 7; ++i) v[static_cast<std::size_t>(11 * i + 10)] = q0[i];
  if (joint >= 0) v[static_cast<std::size_t>(11 * joint + slot)] = value;
  return v;
}

// The cast gives null if the task is of another type. Callers dereference the result directly, so
// the configuration must contain the posture task.
CTaskPosture* posture(CPrimitiveBase& pt) { return dynamic_cast<CTaskPosture*>(pt.getControlTask("PostureControl")); }

TEST(CaliRobotDynamics, FirstHarmonicOfOneJointAndTheEndInThe10002ndCycle) {
  PtSim sim;
  auto pt = sim.make<CPrimitiveCaliRobotDynamics>(dynConfig());
  const Eigen::VectorXd q0 = ctrltest::q0();
  setInput(*pt, "trajParams", coeffs(q0, 2, 0, 1.0));  // a1 = 1 rad/s on joint 3
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_FALSE(posture(*pt)->m_limitJntVel);
  // Integrating cos(wf t) gives sin(wf t) / wf, so the largest offset is 1 / wf, about 1.59 rad,
  // reached a quarter period (2.5 s) into the motion.
  double peak = 0.0;
  int endCycle = 0;
  // The bound lies a few cycles past the expected end, so a primitive that does not terminate
  // leaves endCycle at 0 and fails the check below.
  for (int k = 1; k <= 10010 && endCycle == 0; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK) << k;
    const CTaskPosture* p = posture(*pt);
    if (k == 1) {
      EXPECT_DOUBLE_EQ(p->m_goalJntVel[2], 1.0);  // velocity 1 rad/s at t = 0
      EXPECT_DOUBLE_EQ(p->m_goalJntPos[2], q0[2]);
      EXPECT_TRUE(p->m_goalJntPos.isApprox(q0));
    }
    if (k == 2) {
      // A period of 10 s: the last two samples repeat these.
      EXPECT_NEAR(p->m_goalJntPos[2] - q0[2], std::sin(CPrimitiveCaliRobotDynamics::k_baseFreq * 0.001) /
                                                  CPrimitiveCaliRobotDynamics::k_baseFreq, 1e-15);
    }
    peak = std::max(peak, p->m_goalJntPos[2] - q0[2]);
    EXPECT_DOUBLE_EQ(p->m_goalJntVel[0], 0.0);
    if (pt->m_terminated) endCycle = k;
  }
  // Cycle k samples t = (k - 1) ms: cycle 10001 is at 10.000 s and cycle 10002 is the first one
  // beyond it.
  EXPECT_EQ(endCycle, 10002);
  EXPECT_NEAR(peak, 1.5915494309189535, 1e-9);
  // The last sample (t of about 10.001 s) repeats that of t = 0.001 s.
  EXPECT_NEAR(posture(*pt)->m_goalJntVel[2], std::cos(CPrimitiveCaliRobotDynamics::k_baseFreq * 0.001), 1e-9);
  // The goal must also have reached the controller as its reference, not just the task.
  EXPECT_TRUE(sim.ctl.m_refJntPos.isApprox(posture(*pt)->m_goalJntPos));
}

TEST(CaliRobotDynamics, OffsetsAloneHoldTheArmAndNewCoefficientsTakeEffect) {
  PtSim sim;
  auto pt = sim.make<CPrimitiveCaliRobotDynamics>(dynConfig());
  const Eigen::VectorXd q0 = ctrltest::q0();
  setInput(*pt, "trajParams", coeffs(q0));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(posture(*pt)->m_goalJntPos.isApprox(q0));
  // Norms cannot be negative, so a zero sum means that both vectors are exactly zero.
  EXPECT_EQ(posture(*pt)->m_goalJntVel.norm() + posture(*pt)->m_goalJntAcc.norm(), 0.0);
  EXPECT_LT((sim.io.sensor.joint_positions - q0).norm(), 1e-3);
  // A second entry with b1 = 0.5 on joint 1: the start moves to q0 - 0.5 / wf.
  setInput(*pt, "trajParams", coeffs(q0, 0, 5, 0.5));
  // The same object is entered again without an exit, so enter() has to read the input afresh and
  // restart the time at zero.
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(pt->execute(sim.states, &sim.cmds), QZV_OK);
  // A velocity of b1 sin(wf t) integrates to -b1 cos(wf t) / wf, which at t = 0 is -0.5 * 1.59,
  // about -0.8 rad. Its derivative there is b1 * wf, the acceleration checked next.
  EXPECT_NEAR(posture(*pt)->m_goalJntPos[0], q0[0] - 0.5 / CPrimitiveCaliRobotDynamics::k_baseFreq, 1e-12);
  EXPECT_NEAR(posture(*pt)->m_goalJntAcc[0], 0.5 * CPrimitiveCaliRobotDynamics::k_baseFreq, 1e-12);
}

TEST(CaliRobotDynamics, TooFewCoefficientsAreRefused) {
  PtSim sim;
  auto pt = sim.make<CPrimitiveCaliRobotDynamics>(dynConfig());
  std::vector<double> v = coeffs(ctrltest::q0());
  // 76 values remain instead of 77, and enter() must refuse them before any motion starts.
  v.pop_back();
  setInput(*pt, "trajParams", v);
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

TEST(CaliRobotDynamics, CyclesAllocateNothing) {
  PtSim sim;
  auto pt = sim.make<CPrimitiveCaliRobotDynamics>(dynConfig());
  setInput(*pt, "trajParams", coeffs(ctrltest::q0(), 4, 1, 0.3));
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  // The first cycle runs before the counter exists, so one-time set-up is not counted.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
}

// ---- torque sensor logging ----------------------------------------------------

PtConfigParams logConfig() {
  PtConfigParams c = ptConfig("LogTorqueSensor", "LOGTORQUESENSOR");
  c.m_inputParamConfigs.push_back(inputCfg("waitTime", ParamType::DOUBLE));
  c.m_taskParams.push_back(postureTask());
  return c;
}

/// A queue with the history listener's behaviour: run the event, count it.
struct HistoryQueue {
  std::unique_ptr<QzvEventQueue> queue = create();
  // Raised on the queue's thread and read by the test, hence atomic.
  std::atomic<int> seen{0};
  std::string text;
  std::mutex m;
  HistoryQueue() {
    // EXPECT is used because GoogleTest's ASSERT macros return from the function and do not work
    // in a constructor. The listener captures this, so the object must stay in place while the
    // queue runs.
    EXPECT_EQ(queue->addListener(k_ptEventIdLogTorqueSensor,
                                 [this](const std::shared_ptr<QzvEvent>& e) {
                                   {
                                     // The lock covers only the text, so the event executes
                                     // without holding it.
                                     std::lock_guard<std::mutex> l(m);
                                     text = e->name();
                                   }
                                   const QzvSt st = e->execute();
                                   seen.fetch_add(1);
                                   return st;
                                 }),
              QZV_OK);
  }
  // Members are destroyed in reverse order, the mutex and text before the queue. Stopping it here
  // comes while everything the listener uses still exists.
  ~HistoryQueue() { (void)queue->stop(); }
};

TEST(LogTorqueSensor, PostsInThe1001stCycleAndEndsAfterTheCallback) {
  PtSim sim;
  HistoryQueue hq;
  ASSERT_EQ(hq.queue->start(false), QZV_OK);
  auto pt = sim.make<CPrimitiveLogTorqueSensor>(logConfig());
  // The primitive gets a plain pointer; hq keeps ownership of the queue.
  pt->m_eventQueue = hq.queue.get();
  setInput(*pt, "waitTime", 1.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));
  int posted = 0;
  for (int k = 1; k <= 1100 && posted == 0; ++k) {
    ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    if (pt->m_logStage == 1) posted = k;
  }
  // At 1 ms per cycle, a wait of 1.0 s takes 1000 cycles and the next one posts.
  EXPECT_EQ(posted, 1001);
  // The callback comes on the queue's thread; the primitive ends two checks after it at the earliest.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pt->logDone() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(pt->logDone());
  // No cycle ran while polling, so the primitive first notices the callback here. It moves to
  // stage 2 and terminates one cycle later.
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_logStage, 2);
  EXPECT_FALSE(pt->m_terminated);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_TRUE(pt->m_terminated);
  ASSERT_EQ(pt->exit(sim.states, &sim.cmds), QZV_OK);
  EXPECT_EQ(sim.ledStatus(), static_cast<int32_t>(LEDStatus::ExternalTorque));  // left as it was
  EXPECT_EQ(hq.seen.load(), 1);
  // The listener writes the text on another thread, so reading it needs the same mutex.
  std::lock_guard<std::mutex> l(hq.m);
  EXPECT_EQ(hq.text, "pt_log");
}

TEST(LogTorqueSensor, ZeroWaitPostsInTheSecondCycleAndANegativeWaitIsRefused) {
  PtSim sim;
  HistoryQueue hq;  // not started: nobody calls back
  auto pt = sim.make<CPrimitiveLogTorqueSensor>(logConfig());
  pt->m_eventQueue = hq.queue.get();
  setInput(*pt, "waitTime", 0.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  // Even with no wait, the first cycle does not post.
  EXPECT_EQ(pt->m_logStage, 0);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(pt->m_logStage, 1);
  // Waiting for the callback allocates nothing; without one the wait ends in a failure.
  {
    test::AllocCounter count;
    for (int k = 0; k < 200; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
    EXPECT_EQ(count.count(), 0u);
  }
  QzvSt st = QZV_OK;
  int k = 0;
  for (; k < 11000 && st == QZV_OK; ++k) st = sim.cycle(*pt);
  EXPECT_NE(st, QZV_OK);
  // The 200 cycles above already count towards the time-out, so more than 9700 here means over 9.9
  // s of waiting. The loop's cap of 11000 bounds it from above.
  EXPECT_GT(k, 9700);
  // A time-out is reported through the return status, not as a normal end.
  EXPECT_FALSE(pt->m_terminated);
  setInput(*pt, "waitTime", -0.5);
  EXPECT_NE(pt->enter(sim.states, &sim.cmds), QZV_OK);
}

TEST(LogTorqueSensor, WaitingAllocatesNothing) {
  PtSim sim;
  auto pt = sim.make<CPrimitiveLogTorqueSensor>(logConfig());
  HistoryQueue hq;
  pt->m_eventQueue = hq.queue.get();
  setInput(*pt, "waitTime", 5.0);
  ASSERT_EQ(pt->enter(sim.states, &sim.cmds), QZV_OK);
  ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  test::AllocCounter count;
  for (int k = 0; k < 300; ++k) ASSERT_EQ(sim.cycle(*pt), QZV_OK);
  EXPECT_EQ(count.count(), 0u);
  // Only 301 of the 5000 waiting cycles have run, so the counted cycles all belong to the stage
  // before posting.
  EXPECT_EQ(pt->m_logStage, 0);
}

}  // namespace
}  // namespace qzv::pttest
