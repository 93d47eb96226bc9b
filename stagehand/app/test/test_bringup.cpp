// The bring-up and cyclic job in-process on the simulated arm bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>
#include <vector>

#include "AppTestUtil.h"
#include "EcSim.h"
#include "QzvAllocCounter.h"
#include "Logging.h"
#include "deadline_stepper.h"
#include "ecat_master.h"
#include "stagehand_main.h"

using namespace stagehand;
using apptest::Count;
using apptest::ReadFile;
using apptest::WaitFor;

namespace {

// An application that records what the bring-up asks of it.
struct Recorder : EcApplication {
  std::atomic<int> prepared{0}, setups{0}, pdo{0}, armCycles{0}, diagnosis{0};
  std::atomic<int> setupState{0};
  std::atomic<bool> imagesValid{true};
  std::atomic<bool> cycleOutsideOp{false};
  // A stall planted in one arm cycle (-1: none).
  std::atomic<int> stallAtCycle{-1};
  int stallMs = 0;
  // CLOCK_MONOTONIC time of each arm cycle (the first ones).
  std::vector<std::uint64_t> cycleNs = std::vector<std::uint64_t>(2000, 0);
  EC_T_DWORD firmware = 0;
  bool Init(const std::string& file, CAtEmLogging*) override { return !file.empty(); }
  EC_T_DWORD Prepare(CAtEmLogging*, EC_T_DWORD) override {
    ++prepared;
    return EC_E_NOERROR;
  }
  EC_T_DWORD RunFirmwareUpdate() override { return firmware; }
  EC_T_DWORD Setup(CAtEmLogging*, EC_T_DWORD, EC_T_DWORD) override {
    setupState = ecatGetMasterState();
    ++setups;
    return EC_E_NOERROR;
  }
  void SetPdoPointer(const EC_T_BYTE* in, EC_T_BYTE* out) override {
    if (in == nullptr || out == nullptr) imagesValid = false;
    ++pdo;
  }
  bool HasJointSlaves() const override { return true; }
  void RunArmCycle() override {
    if (ecatGetMasterState() != eEcatState_OP) cycleOutsideOp = true;
    const int n = armCycles++;
    if (n < static_cast<int>(cycleNs.size())) cycleNs[static_cast<std::size_t>(n)] = MonotonicNs();
    if (n == 0) zarnik::arm_driver::QnxInfoMsgHandler("[SYSTEM INIT] %s", "Initializing joints");
    if (n == stallAtCycle.load()) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
  }
  bool IsAllSlaveConnected() override { return true; }
  void RunTimeSdoTransaction() override { ++diagnosis; }
};

class BringUp : public ::testing::Test {
protected:
  void SetUp() override {
    OsSetRealtimeEnabled(EC_FALSE);
    auto app = std::make_unique<Recorder>();
    app_ = app.get();
    SetEcApplication(std::move(app));
  }
  void TearDown() override {
    bRun.store(0);
    main_.Join();
    SetEcApplication(nullptr);
    EcSimRefuseState(eEcatState_UNKNOWN);
  }
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), "stagehand");
    main_.Start(std::move(args));
  }
  int Finish(int ms = 5000) { return main_.Finish(ms); }
  std::string Log() const { return ReadFile(dir_.str() + "run_ecmaster0.log"); }
  std::string Errors() const { return ReadFile(dir_.str() + "run_error0.log"); }

  apptest::TempDir dir_;
  Recorder* app_ = nullptr;
  apptest::MainThread main_;
};

}  // namespace

TEST_F(BringUp, ReachesOpRunsTheArmCycleAndStopsOnTheRunFlag) {
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0",
         "-v", "1"});
  ASSERT_TRUE(WaitFor([this] { return app_->armCycles.load() > 50 && app_->diagnosis.load() > 2; }, 5000));
  EXPECT_EQ(ecatGetMasterState(), eEcatState_OP);
  EXPECT_EQ(app_->prepared.load(), 1);
  EXPECT_EQ(app_->setups.load(), 1);
  EXPECT_EQ(app_->setupState.load(), eEcatState_PREOP);
  const int armCycles = app_->armCycles.load();
  const int pdoCalls = app_->pdo.load();
  EXPECT_GE(pdoCalls, armCycles) << "images are handed over before every arm cycle";
  EXPECT_TRUE(app_->imagesValid.load());
  bRun.store(0);  // what SIGINT and SIGTERM do
  EXPECT_EQ(Finish(), kResultOk);
  EXPECT_FALSE(app_->cycleOutsideOp.load());
  const std::string log = Log();
  for (const char* line : {"Master state changed from <INIT> to <PREOP>", "Master state changed from <PREOP> to <SAFEOP>",
                           "Master state changed from <SAFEOP> to <OP>", "Master state changed from <OP> to <INIT>",
                           "[SYSTEM INIT] Initializing joints", "[THREAD INFO] Running tEcJobTask at priority 99",
                           "Shutdown EtherCAT Master"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find("<SAFEOP> to <OP>"), log.find("[SYSTEM INIT] Initializing joints"));
  EXPECT_EQ(Errors(), "");
}

// A stop signal that came before the program's main ran (the run flag already cleared)
// is not forgotten: the bring-up ends at the first point it looks at the flag, and the
// master is shut down the normal way.
TEST_F(BringUp, AStopBeforeTheStartEndsTheRunCleanly) {
  std::vector<std::string> args{"stagehand", "-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_",
                                "-i8254x", "1", "1", "-t", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::atomic<bool> done{false};
  int result = -1;
  bRun.store(0);  // what SIGINT and SIGTERM do
  std::thread run([&] {
    result = StagehandMain(static_cast<int>(argv.size()), argv.data(), MainOptions{0});
    done = true;
  });
  const bool ended = WaitFor([&] { return done.load(); }, 10000);
  bRun.store(0);  // a run that forgot the stop is ended here, so that the test ends
  run.join();
  EXPECT_TRUE(ended) << "the run went on after the stop";
  EXPECT_EQ(result, kResultOk);
  EXPECT_NE(Log().find("Shutdown EtherCAT Master"), std::string::npos) << Log();
  EXPECT_EQ(Errors(), "");
}

// The bus cycle runs on absolute deadlines: after a stall in one cycle the bus
// skips the whole cycles that passed and goes on on its grid, so every arm cycle
// runs shortly after a whole number of bus cycles from the start, however late
// the cycles before it were (a paced sleep would drift off the grid).
TEST_F(BringUp, BusCycleStaysOnItsGridAfterAStalledCycle) {
  constexpr int kStallMs = 8;
  app_->stallMs = kStallMs;
  app_->stallAtCycle = 100;
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0",
         "-b", "1000"});
  ASSERT_TRUE(WaitFor([this] { return app_->armCycles.load() >= 800; }, 10000));
  const BusCycleCounts c = BusCycleCountsNow();
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);
  // Where in its bus cycle each arm cycle after the stall ran.
  std::vector<std::uint64_t> phaseUs;
  for (std::size_t i = 101; i < 800; ++i) phaseUs.push_back(((app_->cycleNs[i] - c.startNs) % 1000000u) / 1000u);
  std::sort(phaseUs.begin(), phaseUs.end());
  EXPECT_LT(phaseUs[phaseUs.size() / 2], 400u) << "median place in the bus cycle, us";
  // The stalled cycle's followers: the next one waited for a deadline, not 1 ms.
  EXPECT_GE(app_->cycleNs[101] - app_->cycleNs[100], static_cast<std::uint64_t>(kStallMs) * 1000000u);
  EXPECT_GE(c.overruns, 1u);
  EXPECT_GE(c.skipped, static_cast<std::uint64_t>(kStallMs - 1));
  EXPECT_NE(Log().find("[THREAD INFO] Bus cycles: "), std::string::npos) << Log();
}

// The cell's e-stop button from outside the program: SIGUSR1 presses the simulated safety
// board's button (the board stops the arm, Cat.1), SIGUSR2 releases it, each logged off the
// bus cycle, also one that comes in the run loop's last pass. A bus without a simulated
// safety board takes neither and says so once.
TEST_F(BringUp, TheEStopButtonSignalsReachTheSimulatedSafetyBoard) {
  InstallStopSignalHandlers();
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0"});
  ASSERT_TRUE(WaitFor([this] { return app_->armCycles.load() > 20; }, 5000));
  ecsim::SafetyBoardModel* board = nullptr;
  for (EC_T_DWORD id = 0; id < 64 && board == nullptr; ++id)
    if (ecsim::DeviceModel* d = EcSimDevice(id); d != nullptr && d->kind() == ecsim::ModelKind::SafetyBoard)
      board = static_cast<ecsim::SafetyBoardModel*>(d);
  ASSERT_NE(board, nullptr);
  EXPECT_NE(board->SystemState(), 72);
  std::raise(SIGUSR1);
  const bool stopped = WaitFor([board] { return board->SystemState() == 72; }, 5000);
  const bool pressedTold = WaitFor([this] { return Log().find("[E-STOP] The simulated safety board's e-stop button is pressed (SIGUSR1)") != std::string::npos; }, 5000);
  const bool input = WaitFor([board] { return board->EmergencyStopInput(); }, 5000);
  std::raise(SIGUSR2);
  const bool released = WaitFor([board] { return !board->EmergencyStopInput(); }, 5000);
  bRun.store(0);
  std::raise(SIGUSR2);  // in the run loop's last pass: told all the same
  EXPECT_EQ(Finish(), kResultOk);
  EcSimPressEmergencyStopButton(false);  // whatever came, no later test finds it pressed
  EXPECT_TRUE(stopped) << "the board's state " << static_cast<int>(board->SystemState());
  EXPECT_TRUE(input) << "the board's e-stop input while the button is pressed";
  EXPECT_TRUE(released) << "the board's e-stop input once the button is released";
  EXPECT_TRUE(pressedTold) << Log();
  EXPECT_EQ(Count(Log(), "[E-STOP] The simulated safety board's e-stop button is released (SIGUSR2)"), 2u) << Log();
  EXPECT_EQ(Count(Log(), "[E-STOP]"), 3u) << Log();
}

TEST_F(BringUp, ABusWithoutASimulatedSafetyBoardIgnoresTheEStopSignalsAndSaysSoOnce) {
  InstallStopSignalHandlers();
  dir_.file("generic_bus.txt", "slave io generic vendor=1 product=2 in=0:8 out=0:8\n");
  Start({"-eni", dir_.str() + "generic_bus.txt", "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1",
         "-t", "0"});
  ASSERT_TRUE(WaitFor([this] { return app_->diagnosis.load() > 2; }, 5000));
  std::raise(SIGUSR1);
  const bool told = WaitFor([this] { return Log().find("[E-STOP]") != std::string::npos; }, 5000);
  std::raise(SIGUSR2);
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);
  EcSimPressEmergencyStopButton(false);
  EXPECT_TRUE(told) << Log();
  const std::string log = Log();
  EXPECT_EQ(Count(log, "[E-STOP] SIGUSR1 and SIGUSR2 press and release a simulated safety board's e-stop button; "
                       "this bus has none, so they are ignored"), 1u) << log;
  EXPECT_EQ(Count(log, "[E-STOP]"), 1u) << log;
}

TEST_F(BringUp, InjectedFrameLossIsReportedThenOverload) {
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0"});
  ASSERT_TRUE(WaitFor([this] { return app_->armCycles.load() > 20; }, 5000));
  EcSimInjectFrameLoss(5);
  const std::uint64_t start = EcSimCycleCount();
  ASSERT_TRUE(WaitFor([start] { return EcSimCycleCount() > start + 20; }, 2000));
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);
  const std::string errors = Errors();
  EXPECT_EQ(Count(errors, "eUsrJob_ProcessAllRxFrames - not all previously sent frames are received/processed (frame loss)!"), 4u)
      << errors;
  EXPECT_EQ(Count(errors, "Error: System overload: Cycle time too short or huge jitter!"), 1u) << errors;
  EXPECT_LT(errors.rfind("(frame loss)!"), errors.find("System overload"));
}

TEST_F(BringUp, RunTimeEndsTheRunWithSuccess) {
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "300",
         "-perf"});
  EXPECT_EQ(Finish(), kResultOk);
  // The arm cycles ran in between (how many of the 300 ms the bring-up leaves
  // them depends on the machine's load).
  EXPECT_GT(app_->armCycles.load(), 10);
  const std::string log = Log();
  EXPECT_NE(log.find("Job times during startup <INIT> to <OP>:"), std::string::npos);
  EXPECT_NE(log.find("Job times before shutdown"), std::string::npos);
}

TEST_F(BringUp, WithoutEniTheRunStaysInPreOpWithoutSetup) {
  Start({"-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0"});
  ASSERT_TRUE(WaitFor([this] { return app_->diagnosis.load() > 3; }, 5000));
  EXPECT_EQ(ecatGetMasterState(), eEcatState_PREOP);
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);
  EXPECT_EQ(app_->setups.load(), 0);
  EXPECT_EQ(app_->armCycles.load(), 0);
  EXPECT_NE(Log().find("No ENI file provided. EC-Master started with generated ENI file."), std::string::npos);
}

TEST_F(BringUp, InterruptModeIsRefused) {
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "0"});
  EXPECT_EQ(Finish(), kResultFailed);
  EXPECT_NE(Errors().find("Error: Link layer in 'interrupt' mode is not supported by stagehand. Please select 'polling' mode."),
            std::string::npos);
}

TEST_F(BringUp, RefusedSafeOpEndsWithTheSafeOpMessage) {
  EcSimRefuseState(eEcatState_SAFEOP);
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0"});
  EXPECT_EQ(Finish(), kResultFailed);
  EXPECT_NE(Errors().find("Cannot start set master state to SAFEOP (Result = ERROR: Slave error (0x98110020))"),
            std::string::npos)
      << Errors();
  EXPECT_NE(Log().find("Master state changed from <PREOP> to <INIT>"), std::string::npos) << "shutdown to INIT";
}

TEST_F(BringUp, FirmwareOutcomesMapToResults) {
  app_->firmware = 1;  // images wait for a repower: no PREOP, no message
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-i8254x", "1", "1", "-t", "0"});
  EXPECT_EQ(Finish(), kResultFailed);
  EXPECT_EQ(Log().find("to <PREOP>"), std::string::npos);
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(myAppFoeUpdate(nullptr, 0), EC_E_NOTREADY);
  app_->firmware = 2;
  EXPECT_EQ(myAppFoeUpdate(nullptr, 0), EC_E_ERROR);
  app_->firmware = 7;
  EXPECT_EQ(myAppFoeUpdate(nullptr, 0), 7u);
  app_->firmware = 0;
  EXPECT_EQ(myAppFoeUpdate(nullptr, 0), EC_E_NOERROR);
}

TEST_F(BringUp, AuxiliaryClockPacesTheBusAndTheCycleWorkAllocatesNothing) {
  Start({"-eni", apptest::kArmBus, "-cfg", "p.xml", "-log", dir_.str() + "run_", "-auxclk", "500", "-i8254x", "1", "1",
         "-t", "0"});
  ASSERT_TRUE(WaitFor([this] { return app_->armCycles.load() > 100; }, 5000));
  // The job thread's own work per cycle, beside the kit's jobs (their count is tested with the kit).
  FrameLossCounter frameLoss;
  EC_T_BYTE* in = ecatGetProcessImageInputPtr();
  EC_T_BYTE* out = ecatGetProcessImageOutputPtr();
  (void)myAppWorkpd(nullptr, 0, in, out);
  qzv::test::AllocCounter counter;
  for (int i = 0; i < 100; ++i) {
    (void)frameLoss.Update(i % 7 != 0);
    (void)myAppWorkpd(nullptr, 0, in, out);
  }
  EXPECT_EQ(counter.count(), 0u);
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);
  EXPECT_NE(ReadFile(dir_.str() + "run_ecmaster0.log").find("Full command line: -eni"), std::string::npos);
}

TEST(FrameLoss, FiveLossesInARowReachOverloadAndGoodCyclesCountDown) {
  FrameLossCounter c;
  std::vector<std::string> messages;
  for (int i = 0; i < 5; ++i) messages.push_back(c.Update(false));
  EXPECT_EQ(messages[3], "eUsrJob_ProcessAllRxFrames - not all previously sent frames are received/processed (frame loss)!");
  EXPECT_EQ(messages[4], "Error: System overload: Cycle time too short or huge jitter!");
  EXPECT_EQ(c.Value(), 50u);
  EXPECT_EQ(c.Update(true), nullptr);
  EXPECT_EQ(c.Value(), 49u);
  for (int i = 0; i < 60; ++i) (void)c.Update(true);
  EXPECT_EQ(c.Value(), 0u) << "never below 0";
  EXPECT_NE(std::string(c.Update(false)).find("frame loss"), std::string::npos);
}

TEST(Notify, CallbackRoutesApplicationCodesAndRefusesMissingData) {
  EXPECT_EQ(ecatNotifyCallback(EC_NOTIFY_STATECHANGED, nullptr), EC_E_INVALIDPARM);
  EC_T_NOTIFYPARMS parms{};
  EXPECT_EQ(ecatNotifyCallback(EC_NOTIFY_STATECHANGED, &parms), EC_E_INVALIDPARM);
  CEmNotification handler(0, nullptr);
  parms.pCallerData = &handler;
  EXPECT_EQ(ecatNotifyCallback(EC_NOTIFY_APP + 1, &parms), EC_E_ERROR) << "application codes go to myAppNotify";
  EXPECT_EQ(ecatNotifyCallback(EC_NOTIFY_STATECHANGED, &parms), EC_E_NOERROR);
}
