// Operating state machine: the worked examples of its transitions, counted in
// control cycles, the forced FAULT and the operator messages.
#include <gtest/gtest.h>

#include "QzvLevelTracker.h"
#include "QzvStateMachine.h"
#include "QzvStates.h"
#include "RuntimeTestEnv.h"

using namespace qzv;

namespace {

constexpr int kManual = 0, kAuto = 1;
constexpr int kRunning = 4, kStopped = 5, kRecoveryHw = 3, kErrorHw = 6;
// A safety value that counts as settled and forces no FAULT.
constexpr int kNormal = 12;

// A machine with its own inputs. The flags and the record persist between steps, so a test sets
// only what changes, and a click stays up until the test lowers it.
struct Machine {
  QzvStateMachine sm;
  SystemFlags f;
  QzvExternalCtrl e;
  SystemState out = SystemState::UNKNOWN;

  Machine() {
    EXPECT_EQ(sm.init(), QZV_OK);
    f.safetyState = kNormal;
    f.hwStatus = kStopped;
  }
  SystemState step() {
    EXPECT_EQ(sm.run(f, e, &out), QZV_OK);
    return out;
  }
  // INIT to a stopped state: MANUAL, AUTO or external AUTO.
  void toStopped(int mode, bool externalMode = false) {
    f.operationMode = mode;
    e.m_externalMode = externalMode;
    // One cycle is enough because the constructor has set Stopped hardware and a settled safety
    // state. It works from INIT only.
    step();
  }
  void toFault() {
    // The flag is up for one cycle to force FAULT and then lowered, because the operator's
    // clear-fault request is not accepted while it is up.
    f.systemFault = true;
    ASSERT_EQ(step(), SystemState::FAULT);
    f.systemFault = false;
  }
  // Runs cycles until the state changes; the number of cycles run, or -1.
  int cyclesUntilChange(int limit) {
    // Compares with the last published state, so at least one step must have run before. The
    // returned count includes the cycle in which the change happened.
    SystemState start = out;
    for (int i = 1; i <= limit; ++i) {
      if (step() != start) return i;
    }
    return -1;
  }
};

}  // namespace

TEST(LevelTracker, CountsCyclesAfterTheEdgeAndRestsWhenUnchanged) {
  QzvLevelTracker t;
  t.update(true);
  EXPECT_TRUE(t.rising && t.changed);
  EXPECT_EQ(t.highCount, 0u);
  // The call with the edge leaves the count at 0; the five further calls bring it to 5.
  for (int i = 0; i < 5; ++i) t.update(true);
  EXPECT_FALSE(t.rising);
  EXPECT_EQ(t.highCount, 5u);
  // With the changed bit cleared, the next call at the same level zeroes the count instead of
  // adding to it.
  t.changed = false;
  t.update(true);
  EXPECT_EQ(t.highCount, 0u);
  t.update(false);
  EXPECT_TRUE(t.falling);
  // The falling edge sets the changed bit again, so this second low call counts 1.
  t.update(false);
  EXPECT_EQ(t.lowCount, 1u);
}

TEST(StateMachine, InitEntersInitAndRefusesDuplicatesAndUnknownTargets) {
  test::clearLog();
  QzvStateMachine sm;
  SystemState out{};
  SystemFlags f;
  QzvExternalCtrl e;
  // No state is selected yet, so run returns its error before it reads the flags.
  EXPECT_NE(sm.run(f, e, &out), QZV_OK);  // before init
  ASSERT_EQ(sm.init(), QZV_OK);
  EXPECT_TRUE(test::logContains("[State Machine] Transit system state from [UNKNOWN] to [INIT]"));
  EXPECT_EQ(sm.getCurState(), SystemState::INIT);
  // The refused state is still owned and freed by registerState, so the test does not delete it.
  EXPECT_EQ(sm.registerState(new STFault), QZV_FAULT);
  EXPECT_TRUE(test::logContains("state [FAULT] has been registered"));
  EXPECT_EQ(sm.transitToNextState(SystemState::UNKNOWN), QZV_FAULT);
  EXPECT_TRUE(test::logContains("cannot find the state [UNKNOWN]"));
  EXPECT_NE(sm.run(f, e, nullptr), QZV_OK);
}

// The values 72, 0 and 24 are unsettled safety states and hold INIT although the hardware is
// Stopped. The last case is settled but Running, which matches neither a stopped state nor
// RECOVERY. Each case gets a fresh machine because the state persists.
TEST(StateMachine, InitLeavesOnlyWhenTheSafetyStateIsSettled) {
  struct Case {
    int mode, hw, safety;
    bool externalMode;
    SystemState expected;
  } cases[] = {
      {kManual, kStopped, 72, false, SystemState::INIT},
      {kManual, kStopped, 0, false, SystemState::INIT},
      {kManual, kStopped, 24, false, SystemState::INIT},
      {kManual, kStopped, kNormal, false, SystemState::STOPPED_MANUAL},
      {kAuto, kStopped, kNormal, false, SystemState::STOPPED_AUTO},
      {kAuto, kStopped, kNormal, true, SystemState::STOPPED_EXTERNAL_AUTO},
      {kManual, kRunning, 9, false, SystemState::RECOVERY},
      {kAuto, kRunning, kNormal, false, SystemState::INIT},
  };
  for (const Case& c : cases) {
    Machine m;
    m.f.operationMode = c.mode;
    m.f.hwStatus = c.hw;
    m.f.safetyState = c.safety;
    m.e.m_externalMode = c.externalMode;
    EXPECT_EQ(m.step(), c.expected) << c.mode << " " << c.hw << " " << c.safety;
  }
}

TEST(StateMachine, ForcedFaultRunsTheFaultStateInTheSameCycle) {
  for (int which = 0; which < 3; ++which) {
    Machine m;
    m.toStopped(kManual);
    ASSERT_EQ(m.out, SystemState::STOPPED_MANUAL);
    if (which == 0) m.f.hwStatus = kErrorHw;
    // The hardware and the other flags stay healthy, so the safety value alone forces the FAULT.
    if (which == 1) m.f.safetyState = 40;
    if (which == 2) m.f.systemFault = true;
    EXPECT_EQ(m.step(), SystemState::FAULT);
  }
  // Holding the enabling button in INIT while switching modes is no fault.
  Machine m;
  m.f.enablingPressed = true;
  m.f.operationMode = kAuto;
  // Running hardware with a settled safety state keeps INIT from moving on, so the result shows
  // that the button check was skipped.
  m.f.hwStatus = kRunning;
  EXPECT_EQ(m.step(), SystemState::INIT);
}

TEST(StateMachine, ModeSwitchWithEnablingButtonHeldGoesToFault) {
  test::clearLog();
  Machine m;
  m.toStopped(kManual);
  m.f.enablingPressed = true;
  m.f.operationMode = kAuto;
  // userConfirmed is false, so STOPPED_MANUAL itself would not leave for AUTO; the FAULT comes
  // from the check in run.
  EXPECT_EQ(m.step(), SystemState::FAULT);
  EXPECT_TRUE(test::logContains("[UI]cannot switch to AUTO while holding enabling button"));

  Machine a;
  a.toStopped(kAuto);
  a.f.enablingPressed = true;
  a.f.operationMode = kManual;
  EXPECT_EQ(a.step(), SystemState::FAULT);
  EXPECT_TRUE(test::logContains("[UI]cannot switch to MANUAL while holding enabling button"));
}

TEST(StateMachine, ClearFaultIsAcceptedInTheTwentiethCycleAfterItsRisingEdge) {
  Machine m;
  m.toStopped(kAuto);
  m.toFault();
  m.f.hwStatus = kRunning;
  m.f.clearFaultRequest = true;
  // The request was low during toFault, so cycle 1 is the edge with count 0. Cycle 2 counts 1 and
  // cycle 21 counts 20, the first value above 19.
  EXPECT_EQ(m.cyclesUntilChange(100), 21);  // the edge cycle and 20 more
  EXPECT_EQ(m.out, SystemState::STOPPED_AUTO);

  // The same request held high does not clear the next fault.
  m.toFault();
  // Acceptance cleared the changed bit, so each update at the held level leaves the count at 0.
  EXPECT_EQ(m.cyclesUntilChange(100), -1);
  m.f.clearFaultRequest = false;
  // One low cycle gives the tracker a falling edge, which makes the next high level a new rising
  // edge.
  m.step();
  m.f.clearFaultRequest = true;
  EXPECT_EQ(m.cyclesUntilChange(100), 21);

  // MANUAL gives STOPPED_MANUAL; the hardware in Recovery blocks it.
  Machine r;
  r.toStopped(kManual);
  r.toFault();
  // The state returns before its transition tests with this hardware status, however high the
  // count grows.
  r.f.hwStatus = kRecoveryHw;
  r.f.clearFaultRequest = true;
  EXPECT_EQ(r.cyclesUntilChange(100), -1);

  Machine man;
  man.toStopped(kManual);
  man.toFault();
  man.f.hwStatus = kStopped;
  man.f.clearFaultRequest = true;
  EXPECT_EQ(man.cyclesUntilChange(100), 21);
  EXPECT_EQ(man.out, SystemState::STOPPED_MANUAL);

  // The external input clears to STOPPED_EXTERNAL_AUTO even with the fault flag up.
  Machine ext;
  ext.toStopped(kAuto);
  ext.toFault();
  // The raised flag blocks only the operator's request. run does not force FAULT again while the
  // machine is already in it.
  ext.f.systemFault = true;
  ext.e.m_clearFault = true;
  EXPECT_EQ(ext.cyclesUntilChange(100), 21);
  EXPECT_EQ(ext.out, SystemState::STOPPED_EXTERNAL_AUTO);
}

namespace {
// Enters STOPPED_EXTERNAL_AUTO first and then opens the gates of the start test: brake, enable and
// valid program. Control mode 4 takes the path with the edge and the counter.
Machine* externalReady(Machine& m) {
  m.toStopped(kAuto, true);
  EXPECT_EQ(m.out, SystemState::STOPPED_EXTERNAL_AUTO);
  m.f.brakeReleased = true;
  m.e.m_controlMode = 4;
  m.e.m_enableMove = true;
  m.e.m_programValid = true;
  return &m;
}
}  // namespace

TEST(StateMachine, ExternalStartHeldIsAcceptedTwentyTwoCyclesAfterItsRisingEdge) {
  test::clearLog();
  struct Case {
    int planIndex;
    std::string planName;
    bool accepted;
  } cases[] = {{3, "", true}, {0, "", false}, {0, "demo", true}, {300, "", false}, {255, "", true}};
  for (const Case& c : cases) {
    Machine m;
    externalReady(m);
    m.e.m_planIndex = c.planIndex;
    m.e.m_planName = c.planName;
    m.step();  // start still low
    m.e.m_startProgram = true;
    int n = m.cyclesUntilChange(60);
    if (c.accepted) {
      // Cycle 1 arms the counter, cycle 2 tests c = 0 and cycle 23 tests c = 21, the first value
      // above 20.
      EXPECT_EQ(n, 23) << c.planIndex;  // the edge cycle and 22 more
      EXPECT_EQ(m.out, SystemState::WORKING_EXTERNAL_AUTO);
    } else {
      EXPECT_EQ(n, -1) << c.planIndex;
    }
  }
  // The refusal disarms the start, so the remaining cycles with the input held give no further
  // warning.
  EXPECT_EQ(test::logCount("Invaild plan index 300!"), 1);
  EXPECT_TRUE(test::logContains("externalCtrl.m_startProgram:true"));
}

TEST(StateMachine, ExternalStartPulseEndingEarlyStartsCountingAgain) {
  Machine m;
  externalReady(m);
  m.e.m_planIndex = 3;
  m.step();
  m.e.m_startProgram = true;
  // Ten high cycles are the edge and nine counted ones, too few for a start.
  EXPECT_EQ(m.cyclesUntilChange(10), -1);
  m.e.m_startProgram = false;
  m.step();
  m.e.m_startProgram = true;
  // The new edge sets the counter back to 0, so the nine earlier cycles do not shorten the wait.
  EXPECT_EQ(m.cyclesUntilChange(60), 23);
  // A start input already high when the state is entered is no edge.
  m.e.m_startProgram = true;
  m.e.m_stopProgram = true;
  m.step();
  ASSERT_EQ(m.out, SystemState::STOPPED_EXTERNAL_AUTO);
  m.e.m_stopProgram = false;
  // enter noted the start input as high, so no edge arms the counter, however long the input is
  // held.
  EXPECT_EQ(m.cyclesUntilChange(60), -1);
}

TEST(StateMachine, StreamingModeStartsWithoutStartInput) {
  Machine m;
  externalReady(m);
  m.e.m_controlMode = 1;  // JointTorque
  // With the brake released a streaming mode is accepted before the plan and the start input are
  // looked at.
  EXPECT_EQ(m.step(), SystemState::WORKING_EXTERNAL_AUTO);
  m.f.confirmClicked = true;
  EXPECT_EQ(m.step(), SystemState::STOPPED_EXTERNAL_AUTO);
}

TEST(StateMachine, WorkingStatesStartAndStop) {
  // AUTO: plan and confirm, no enabling button.
  Machine a;
  a.toStopped(kAuto);
  a.f.brakeReleased = true;
  a.f.confirmClicked = true;
  EXPECT_EQ(a.step(), SystemState::STOPPED_AUTO);
  a.f.planAssigned = true;
  EXPECT_EQ(a.step(), SystemState::WORKING_AUTO_EXECUTE);
  // Without step mode a confirm click also ends a run, so it must be lowered before the next
  // cycle.
  a.f.confirmClicked = false;
  EXPECT_EQ(a.step(), SystemState::WORKING_AUTO_EXECUTE);
  a.f.assignedPlanTerminated = true;
  EXPECT_EQ(a.step(), SystemState::STOPPED_AUTO);

  // MANUAL needs the enabling button; releasing it stops.
  Machine m;
  m.toStopped(kManual);
  m.f.brakeReleased = true;
  m.f.planAssigned = true;
  m.f.confirmClicked = true;
  // Brake, plan and confirm click are all given, so only the missing enabling button keeps the
  // state.
  EXPECT_EQ(m.step(), SystemState::STOPPED_MANUAL);
  m.f.enablingPressed = true;
  EXPECT_EQ(m.step(), SystemState::WORKING_MANUAL_EXECUTE);
  m.f.confirmClicked = false;
  EXPECT_EQ(m.step(), SystemState::WORKING_MANUAL_EXECUTE);
  m.f.enablingPressed = false;
  EXPECT_EQ(m.step(), SystemState::STOPPED_MANUAL);

  // The key to AUTO while moving (button released) gives FAULT with its message.
  test::clearLog();
  m.f.enablingPressed = true;
  m.f.confirmClicked = true;
  EXPECT_EQ(m.step(), SystemState::WORKING_MANUAL_EXECUTE);
  m.f.confirmClicked = false;
  // The button is released before the mode changes; otherwise run would force the FAULT with its
  // own message and STWorkingManualExecute would not report this one.
  m.f.enablingPressed = false;
  m.f.operationMode = kAuto;
  EXPECT_EQ(m.step(), SystemState::FAULT);
  EXPECT_TRUE(test::logContains("[UI]cannot switch to AUTO mode while the robot is moving"));

  // In step mode a confirm click stops only while the active primitive runs.
  Machine s;
  s.toStopped(kAuto);
  s.f.brakeReleased = s.f.planAssigned = s.f.confirmClicked = true;
  ASSERT_EQ(s.step(), SystemState::WORKING_AUTO_EXECUTE);
  s.f.stepMode = true;
  s.f.activePtTerminated = true;
  // The confirm click is still up, but with the active primitive terminated it does not end the
  // run.
  EXPECT_EQ(s.step(), SystemState::WORKING_AUTO_EXECUTE);
  s.f.activePtTerminated = false;
  EXPECT_EQ(s.step(), SystemState::STOPPED_AUTO);
}

TEST(StateMachine, FreeDriveAndRecovery) {
  Machine m;
  m.toStopped(kManual);
  m.f.brakeReleased = true;
  m.f.freeDriveClicked = true;
  EXPECT_EQ(m.step(), SystemState::FREEDRIVE_MANUAL);
  EXPECT_EQ(m.step(), SystemState::STOPPED_MANUAL);  // a second click ends free drive
  // The click is still up and starts free drive again from STOPPED_MANUAL.
  m.step();
  ASSERT_EQ(m.out, SystemState::FREEDRIVE_MANUAL);
  m.f.freeDriveClicked = false;
  m.f.operationMode = kAuto;
  m.f.userConfirmed = true;
  EXPECT_EQ(m.step(), SystemState::FREEDRIVE_AUTO);
  // No click is left, so the brake alone ends free drive.
  m.f.brakeReleased = false;
  EXPECT_EQ(m.step(), SystemState::STOPPED_AUTO);

  Machine r;
  r.f.hwStatus = kRunning;
  r.f.safetyState = 9;
  // Needed for the second step: RECOVERY goes to FAULT in the first cycle it executes without a
  // released brake.
  r.f.brakeReleased = true;
  ASSERT_EQ(r.step(), SystemState::RECOVERY);
  EXPECT_EQ(r.step(), SystemState::RECOVERY);
  r.f.brakeReleased = false;
  EXPECT_EQ(r.step(), SystemState::FAULT);
}
