// The edges of the cycle under the cycle guard: every request kind of the
// operator port posted from another thread while the cycle runs, a plan whose
// node reads a file when it is prepared (started by request, by the console's
// assignment and by the external plan index), and the Ethernet interface's
// state texts. The cycle's runs count no allocation, blocking lock, wait,
// sleep or file call; the preparation happens off the cycle, and a plan that
// cannot be prepared is refused with the reason instead of being started.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CPrimitiveRegistration.h"
#include "GeneralPtInputParamParser.h"
#include "QzvCycleGuard.h"
#include "QzvSingleton.h"
#include "QzvTaskPool.h"
#include "QzvTempDir.h"
#include "WfTestSystem.h"

namespace qzv::wftest {
/// Reads its path file when the plan is prepared, as a path-following move
/// does: a missing file makes the preparation fail.
class PathFilePt : public TickPt {
public:
  static inline std::string s_file;
  static inline std::atomic<int> s_loads{0};
  QzvSt preloadTraj() override {
    std::ifstream in(s_file);
    std::string line;
    if (!std::getline(in, line) || line.empty()) return _QZV_ERROR(QZV_FAULT, "no path in [{:s}]", s_file);
    ++s_loads;
    return QZV_OK;
  }
};
}  // namespace qzv::wftest

QZV_REGISTER_PRIMITIVE("PathTick", ::qzv::wftest::PathFilePt, PT_CLASS_PRIMITIVE);

namespace qzv::wftest {
namespace {

// Node names long enough that a path built from them cannot sit in a string's own bytes.
constexpr char k_approach[] = "approachTheWorkpieceSlowly";
const std::string k_approachPath = std::string(k_rootNodeName) + "::" + k_approach;

PlanBuilder pathPlan(const std::string& name, int cycles = 30) {
  PlanBuilder b(name);
  b.node("followThePathFile", "PathTick").node(k_approach, "Tick").node("end", "End");
  b.start("followThePathFile").then("followThePathFile", k_approach).then(k_approach, "end");
  b.input("followThePathFile", "cycles", ParamType::INT, std::to_string(cycles));
  b.input(k_approach, "cycles", ParamType::INT, std::to_string(cycles));
  return b;
}

struct RequestCycles : ::testing::Test {
  WfSim sim;
  test::TempDir tmp{"reqcycles"};
  test::CycleCounts counts;  // summed over the guarded runs
  std::atomic<SystemState> state{SystemState::STOPPED_AUTO};  // what another thread asks; the cycle copies it

  void SetUp() override {
    if (!test::CycleGuard::supported()) GTEST_SKIP() << "locks, waits, sleeps and io are not counted in this build";
    PathFilePt::s_file = tmp + "path.traj";
    writePath(true);
    sim.params.m_ptConfigs.push_back(tickConfig("PathTick", 3));
    sim.sysState = SystemState::STOPPED_AUTO;
  }
  void writePath(bool present) {
    if (present) {
      std::ofstream(PathFilePt::s_file) << "0 0 0 10\n";
    } else {
      std::remove(PathFilePt::s_file.c_str());
    }
  }
  void startWith(std::initializer_list<PlanBuilder> plans) {
    for (const PlanBuilder& p : plans) sim.addPlan(p);
    ASSERT_EQ(sim.start(), QZV_OK);
    sim.sys->planLogger().setOutputDir(tmp.str());
  }
  /// One cycle of the primitive system under the guard (reports as on the
  /// control thread), then the plant outside it.
  QzvSt guardedTick(bool guarded = true) {
    QzvSt st = QZV_OK;
    {
      CyclicReportScope cyclic;
      if (guarded) {
        test::CycleGuard guard;
        st = sim.sys->run(sim.states, &sim.cmds);
        counts += guard.counts();
      } else {
        st = sim.sys->run(sim.states, &sim.cmds);
      }
    }
    if (st != QZV_OK) return st;
    sim.stepping = false;
    QzvSt p = sim.plant->updateJointSpaceDynamics(sim.io.sensor.joint_positions, sim.io.sensor.joint_velocities);
    if (p != QZV_OK) return p;
    sim.io.actuator.joint_torque_cmd = sim.act.joint_torque_cmd;
    p = sim.plant->stepSimulation(0.001f, sim.io);
    sim.io.sensor.time = static_cast<double>(sim.io.sensor.servo_cycle) * 0.001;
    return p;
  }
  /// Runs guarded cycles until `poster` (another thread's work) has finished.
  template <class Fn>
  void cyclesWhile(Fn&& poster, bool guarded = true) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      poster();
      done = true;
    });
    for (int i = 0; i < 200000 && !done.load(); ++i) {
      sim.sysState = state.load();
      ASSERT_EQ(guardedTick(guarded), QZV_OK) << "cycle " << i;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    t.join();
  }
};

TEST_F(RequestCycles, EveryRequestKindIsCarriedOutByCleanCycles) {
  startWith({pathPlan("pathPlan", 2000), pathPlan("other")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_EQ(PathFilePt::s_loads.load() >= 2, true);  // prepared when loaded
  std::vector<std::string> replies;
  int call = 0;
  // What an operator, the console and a reloading thread ask, one after another.
  bool reload = false;
  auto session = [&] {
    CPtSystem& sys = *sim.sys;
    auto ask = [&](PtRequest kind, std::string_view text = {}) {
      const PtReply r = sys.request(kind, text, 5.0);
      replies.push_back(r.message);
      return r.st;
    };
    EXPECT_EQ(ask(PtRequest::AssignPlan, "pathPlan"), QZV_OK);
    EXPECT_EQ(ask(PtRequest::SetStartNode, k_approachPath), QZV_OK);
    EXPECT_EQ(ask(PtRequest::AssignPlan, "pathPlan"), QZV_OK);  // a new assignment starts afresh again
    state = SystemState::WORKING_AUTO_EXECUTE;
    EXPECT_TRUE(test::waitUntil([&] { return sys.status().curIsPlan; }));
    EXPECT_EQ(ask(PtRequest::PausePlan), QZV_OK);
    state = SystemState::STOPPED_AUTO;
    EXPECT_TRUE(test::waitUntil([&] { return sys.status().atHold; }));
    EXPECT_EQ(ask(PtRequest::StartPrimitive, "other"), QZV_OK);
    EXPECT_EQ(ask(PtRequest::StopCurrent), QZV_OK);
    EXPECT_EQ(ask(PtRequest::StopAndQueueStop), QZV_OK);
    // Until the queued stop has run and the robot holds again: Hold may still be current
    // while the stop waits in the queue (a lend is refused then), and the status read
    // just after the reply may be the one published before the request was carried out.
    const std::uint64_t asked = sys.status().runs;
    EXPECT_TRUE(test::waitUntil([&] {
      const PtSystemStatus s = sys.status();
      return s.runs > asked && s.atHold && s.ptSeqSize == 0;
    }));
    EXPECT_EQ(ask(PtRequest::ResetAssignedPlan), QZV_OK);
    auto note = [&] { ++call; };
    EXPECT_EQ(sys.runOnCycle(note, 5.0).st, QZV_OK);
    // The console's assignment: prepared afresh on this thread, the plans lent for it.
    const int loads = PathFilePt::s_loads.load();
    const PtReply assigned = sys.assignPlan("pathPlan", 5.0);
    EXPECT_EQ(assigned.st, QZV_OK) << assigned.message;
    EXPECT_EQ(PathFilePt::s_loads.load(), loads + 1);
    if (!reload) return;
    // A reload: the plans lent, read again and prepared here, then given back.
    const PtReply lent = sys.lendPlans(5.0);
    EXPECT_EQ(lent.st, QZV_OK) << lent.message;
    if (lent.st == QZV_OK) {
      EXPECT_EQ(sys.reloadPlans(), QZV_OK);
      sys.returnPlans();
    }
    EXPECT_EQ(ask(PtRequest::AssignPlan, "pathPlan"), QZV_OK);
  };
  // The first session sizes what the cycle keeps; the second is counted.
  ASSERT_NO_FATAL_FAILURE(cyclesWhile(session, false));
  ASSERT_EQ(call, 1);
  replies.clear();
  counts = {};
  reload = true;  // new plans: none of them enters a node in this session
  ASSERT_NO_FATAL_FAILURE(cyclesWhile(session));
  EXPECT_EQ(call, 2);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front(), "assigned the plan [pathPlan]");
  EXPECT_EQ(replies[1], "the plan starts at [" + k_approachPath + "]");
  ASSERT_NE(sim.sys->assignedPlan(), nullptr);
  EXPECT_EQ(sim.sys->assignedPlan()->getPlanName(), "pathPlan");
}

TEST_F(RequestCycles, ExternalPlanIndexStartsAPreparedPlanOnCleanCycles) {
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::IO);
  sim.planIndex[3] = "pathPlan";
  startWith({pathPlan("pathPlan")});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  const int loads = PathFilePt::s_loads.load();
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.planIndex = 3;
  // Twice: the first run sizes what the cycle keeps, the second is counted.
  for (int run = 0; run < 2; ++run) {
    counts = {};
    bool started = false;
    for (int i = 0; i < 400 && !(started && !sim.sys->status().curIsPlan); ++i) {
      ASSERT_EQ(guardedTick(run == 1), QZV_OK) << i;
      started = started || sim.current() == "pathPlan";
    }
    ASSERT_TRUE(started);
  }
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_EQ(PathFilePt::s_loads.load(), loads);  // nothing is read on the cycle
  ASSERT_NE(sim.sys->assignedPlan(), nullptr);
  EXPECT_EQ(sim.sys->assignedPlan()->getPlanName(), "pathPlan");
}

// A run that ends while the task pool refuses jobs (stopped) has its time log refused on
// a clean cycle: nothing on the control thread waits for the print's storage.
TEST_F(RequestCycles, ARunEndingWhileThePoolRefusesItsTimeLogEndsOnCleanCycles) {
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::IO);
  sim.planIndex[3] = "pathPlan";
  startWith({pathPlan("pathPlan", 3)});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  TaskPool* const pool = Singleton<TaskPool>::instance();
  struct Restart {  // the later tests need the pool, whatever way this one ends
    ~Restart() { EXPECT_EQ(Singleton<TaskPool>::instance()->start(3, 1, 20), QZV_OK); }
  } const restart;
  sim.extIn.planIndex = 3;
  // Twice: the first run (its print queued) sizes what the cycle keeps, the second is counted.
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      ASSERT_EQ(pool->stop(), QZV_OK);
    }
    test::clearLog();
    counts = {};
    sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
    bool started = false;
    bool refused = false;  // the plan's exit reports the refused print: that cycle fails
    for (int i = 0; i < 400 && !refused && !(started && !sim.sys->status().curIsPlan); ++i) {
      const QzvSt st = guardedTick(run == 1);
      if (run == 0) {
        ASSERT_EQ(st, QZV_OK) << i;
      }
      refused = st != QZV_OK;
      started = started || sim.current() == "pathPlan";
    }
    ASSERT_TRUE(started);
    if (run == 1) {
      EXPECT_TRUE(refused);
    }
    sim.sysState = SystemState::STOPPED_AUTO;
  }
  EXPECT_TRUE(counts.clean()) << counts.describe();
  EXPECT_TRUE(test::logContains("job [PrintPlanTimeLog] was not queued"));
}

TEST_F(RequestCycles, APlanThatCannotBePreparedIsRefusedWithTheReason) {
  writePath(false);
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::IO);
  sim.planIndex[3] = "pathPlan";
  startWith({pathPlan("pathPlan")});
  ASSERT_EQ(sim.tick(), QZV_OK);
  ASSERT_FALSE(dynamic_cast<CPrimitiveRootPlan*>(sim.sys->getPrimitive("pathPlan"))->isPrepared());
  std::uint64_t ticket = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::AssignPlan, "pathPlan", &ticket), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  PtReply r = sim.sys->waitFor(ticket, 1.0);
  EXPECT_EQ(r.st, QZV_FAULT);
  EXPECT_EQ(r.message, "refused: plan [pathPlan] is not prepared (its trajectories could not be loaded)");
  ASSERT_EQ(sim.sys->post(PtRequest::StartPrimitive, "pathPlan", &ticket), QZV_OK);
  ASSERT_EQ(sim.tick(), QZV_OK);
  r = sim.sys->waitFor(ticket, 1.0);
  EXPECT_EQ(r.st, QZV_FAULT);
  EXPECT_NE(r.message.find("the plan is not prepared"), std::string::npos) << r.message;
  EXPECT_EQ(sim.current(), k_holdPt);
  // Chosen by the external plan index: refused, and not queued again every cycle.
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.planIndex = 3;
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_EQ(sim.tick(), QZV_FAULT);
  EXPECT_TRUE(sim.sys->ptSeq().empty());
  EXPECT_EQ(sim.current(), k_holdPt);
  // Once the file is there, preparing it off the cycle (the console's assignment) makes it startable.
  writePath(true);
  sim.sysState = SystemState::STOPPED_AUTO;
  const PtReply assigned = [&] {
    PtReply out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      out = sim.sys->assignPlan("pathPlan", 5.0);
      done = true;
    });
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      (void)sim.tick();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    t.join();
    return out;
  }();
  EXPECT_EQ(assigned.st, QZV_OK) << assigned.message;
  EXPECT_TRUE(dynamic_cast<CPrimitiveRootPlan*>(sim.sys->getPrimitive("pathPlan"))->isPrepared());
}

// A waiter watches its request's own state: it takes the mailbox lock, which
// the cycle only try-locks, at most once (to withdraw at its time-out).
TEST_F(RequestCycles, AWaiterDoesNotTakeTheMailboxLockWhileItWaits) {
  startWith({});
  std::uint64_t ticket = 0;
  ASSERT_EQ(sim.sys->post(PtRequest::StopCurrent, {}, &ticket), QZV_OK);
  test::CycleCounts waiting;
  PtReply r;
  std::thread waiter([&] {
    test::CycleGuard guard;
    r = sim.sys->waitFor(ticket, 0.05);  // no cycle runs: it times out
    waiting = guard.counts();
  });
  waiter.join();
  EXPECT_EQ(r.st, QZV_FAULT);
  EXPECT_LE(waiting.locks, 1u) << waiting.describe();
}

// The Ethernet interface writes the current primitive's state texts into
// storage kept from cycle to cycle: its steady cycles are clean.
TEST_F(RequestCycles, EthernetStateTextsAreWrittenByCleanCycles) {
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::Ethernet);
  sim.extIn.stateChannelActive = true;
  startWith({});
  for (int i = 0; i < 5; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  counts = {};
  for (int i = 0; i < 200; ++i) ASSERT_EQ(guardedTick(), QZV_OK);
  EXPECT_TRUE(counts.clean()) << counts.describe();
  ASSERT_FALSE(sim.extOut.ptStates.empty());
  EXPECT_EQ(sim.extOut.ptStates.front(), std::string("primitiveName = ") + k_holdPt);
}

// A new primitive command index from the Ethernet interface is taken by a
// clean cycle: its text goes into storage kept from cycle to cycle and its
// parsing job is queued in place. Each command reaches its primitive whole; one
// longer than the parser takes is refused by the cycle with the reason.
// Holds the pool's jobs named "Busy" before they start, until released (or 10 s passed).
std::atomic<bool> g_holdBusy{false};
std::atomic<int> g_heldBusy{0};
// The hook in place before (a delay of every job, say), kept for the jobs not held.
std::atomic<TaskPool::JobStartHook> g_beforeBusy{nullptr};
void holdBusy(const char* name) {
  if (std::string_view(name) != "Busy") {
    if (const TaskPool::JobStartHook before = g_beforeBusy.load()) before(name);
    return;
  }
  g_heldBusy.fetch_add(1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_holdBusy.load() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_heldBusy.fetch_sub(1);
}

// A command whose parsing job the pool dropped at a stop counts as handled all the same:
// once the client is idle its command index starts afresh, and the same index is taken again.
TEST_F(RequestCycles, ACommandWhoseParsingThePoolDroppedLetsItsIndexStartAfresh) {
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::Ethernet);
  startWith({});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  TaskPool* const pool = Singleton<TaskPool>::instance();
  const std::uint32_t workers = static_cast<std::uint32_t>(pool->workerCount());
  struct Restart {  // the later tests need the pool and the hook before, whatever way this one ends
    std::uint32_t workers;
    ~Restart() {
      g_holdBusy.store(false);
      (void)TaskPool::setJobStartHook(g_beforeBusy.load());
      EXPECT_EQ(Singleton<TaskPool>::instance()->start(workers, 1, 20), QZV_OK);
    }
  } const restart{workers};
  g_holdBusy.store(true);
  g_beforeBusy.store(TaskPool::setJobStartHook(&holdBusy));
  ASSERT_NE(g_beforeBusy.load(), &holdBusy);
  for (std::uint32_t k = 0; k < workers; ++k) ASSERT_EQ(pool->enqueue([] { return QZV_OK; }, "Busy"), QZV_OK);
  ASSERT_TRUE(test::waitUntil([&] { return g_heldBusy.load() == static_cast<int>(workers); }))
      << "the busy jobs never started";
  sim.extIn.ctrlMode = zarnik::ControlMode::PrimitiveExecution;
  sim.extIn.primitiveCmd = "Tick(cycles=40000)";
  sim.extIn.primitiveCmdIndex = 1;
  ASSERT_EQ(guardedTick(false), QZV_OK);
  ASSERT_EQ(pool->queuedJobs(), 1u);  // its parsing waits behind the busy jobs
  std::thread stopper([pool] { (void)pool->stop(); });
  const bool dropped = test::waitUntil([&] { return pool->queuedJobs() == 0; });
  g_holdBusy.store(false);
  stopper.join();
  ASSERT_TRUE(dropped) << "the stop never dropped the parsing job";
  EXPECT_EQ(pool->lastDroppedJobs(), std::vector<std::string>{"CPtSystem-switchToPrimitive"});
  ASSERT_EQ(pool->start(workers, 1, 20), QZV_OK);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  // Stopped, with no command mode the robot reports idle.
  sim.sysState = SystemState::STOPPED_EXTERNAL_AUTO;
  sim.extIn.ctrlMode = zarnik::ControlMode::JointTorque;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  EXPECT_EQ(sim.extOut.curCtrlMode, zarnik::ControlMode::Idle);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  sim.extIn.ctrlMode = zarnik::ControlMode::PrimitiveExecution;
  sim.extIn.primitiveCmdIndex = 1;  // the client numbers afresh after idle
  ASSERT_EQ(guardedTick(false), QZV_OK);
  EXPECT_TRUE(test::waitUntil([&] { return sim.sys->hasPendingPtCmd(); }, std::chrono::seconds(10)))
      << "the command was not taken again";
}

TEST_F(RequestCycles, EthernetPrimitiveCommandIndexIsTakenByACleanCycle) {
  sim.data.external_interface.enabled = true;
  sim.data.external_interface.interfaceType = static_cast<std::int32_t>(ExternalInterfaceType::Ethernet);
  sim.params.m_ptConfigs.push_back(tickConfig("KvxJointTorqueRT", 1000000));
  startWith({});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
  sim.sysState = SystemState::WORKING_EXTERNAL_AUTO;
  struct Command {
    zarnik::ControlMode mode;
    std::string text;  // the client's command (PrimitiveExecution)
    const char* pt;    // the primitive it starts, none when refused
    int cycles;        // its "cycles" input once started
  };
  // Texts too long for a string's own bytes, up to the longest the parser takes.
  const std::string longest = "Tick(cycles=" + std::string(k_maxPrimitiveCommandLength - 18, '0') + "30000)";
  ASSERT_EQ(longest.size(), k_maxPrimitiveCommandLength);
  const Command commands[] = {
      {zarnik::ControlMode::JointTorque, "", "KvxJointTorqueRT", 1000000},
      {zarnik::ControlMode::PrimitiveExecution, "Tick(cycles=40000)", "Tick", 40000},
      {zarnik::ControlMode::PrimitiveExecution, longest, "Tick", 30000},
      {zarnik::ControlMode::PrimitiveExecution, longest + "0", nullptr, 0},
      {zarnik::ControlMode::PrimitiveExecution, "Tick(cycles=20000)", "Tick", 20000},
  };
  std::uint64_t index = 0;
  int refusals = 0;
  // Twice: the first pass sizes what the cycle keeps, the second is counted.
  for (int pass = 0; pass < 2; ++pass) {
    for (const Command& c : commands) {
      SCOPED_TRACE("command " + std::to_string(index + 1) + " (" + std::to_string(c.text.size()) + " characters)");
      sim.extIn.ctrlMode = c.mode;
      sim.extIn.primitiveCmd = c.text;
      sim.extIn.primitiveCmdIndex = ++index;
      counts = {};
      ASSERT_EQ(guardedTick(pass == 1), QZV_OK);  // the cycle that takes the new index
      EXPECT_TRUE(counts.clean()) << counts.describe();
      if (c.pt == nullptr) {
        ++refusals;
        for (int i = 0; i < 3; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);  // refused once, not every cycle
        EXPECT_FALSE(sim.sys->hasPendingPtCmd());
        EXPECT_EQ(sim.current(), "Tick");  // the command before it goes on
        continue;
      }
      ASSERT_TRUE(test::waitUntil([&] { return sim.sys->hasPendingPtCmd(); }));
      // Applied by the next cycle (the inputs set, the primitive queued), entered by the one after.
      for (int i = 0; i < 5 && sim.sys->hasPendingPtCmd(); ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
      ASSERT_FALSE(sim.sys->hasPendingPtCmd());
      for (int i = 0; i < 2; ++i) ASSERT_EQ(guardedTick(false), QZV_OK);
      ASSERT_EQ(sim.current(), c.pt);
      std::int32_t cycles = 0;
      const ParamBase* in = sim.sys->getPrimitive(c.pt)->m_inputParams.find("cycles");
      ASSERT_NE(in, nullptr);
      ASSERT_EQ(in->getData(&cycles), QZV_OK);
      EXPECT_EQ(cycles, c.cycles);
    }
  }
  drainCyclicReports();  // one report a second from the cycle: the second refusal may be held back
  EXPECT_GE(test::logCount("characters, at most " + std::to_string(k_maxPrimitiveCommandLength) + " are taken"), 1);
  EXPECT_EQ(refusals, 2);
}

}  // namespace
}  // namespace qzv::wftest
