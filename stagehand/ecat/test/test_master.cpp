// The master on the simulated arm bus: states, process data, device models,
// mailbox transfers and injected faults.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "EcTestUtil.h"

using namespace ectest;

namespace {
// Recorder appends here with no lock and the vector outlives each test, so the states test clears
// it before registering and reads it only after unregistering.
std::vector<EC_T_STATECHANGE> g_changes;
// Atomic because a test polls it through WaitFor while Recorder may be counting on the thread that
// runs the bus cycles.
std::atomic<int> g_presenceLost{0};
// Client callback handed to ecatRegisterClient. It picks the payload type by the notification
// code, ignores codes it does not know and answers EC_E_NOERROR to all of them.
EC_T_DWORD Recorder(EC_T_DWORD code, EC_T_NOTIFYPARMS* parms) {
  if (code == EC_NOTIFY_STATECHANGED) {
    EC_T_STATECHANGE c;
    // The payload arrives as raw bytes, so it is copied into a typed struct rather than read
    // through a cast pointer, which alignment and aliasing rules would not allow in general.
    std::memcpy(&c, parms->pbyInBuf, sizeof c);
    g_changes.push_back(c);
  } else if (code == EC_NOTIFY_SLAVE_PRESENCE) {
    EC_T_SLAVE_PRESENCE_DESC d;
    std::memcpy(&d, parms->pbyInBuf, sizeof d);
    // Presence is notified with a flag; only a loss counts, so a slave that comes back leaves the
    // counter alone.
    if (!d.bPresent) ++g_presenceLost;
  }
  return EC_E_NOERROR;
}
}  // namespace

// The calls take no master handle, so this holds only while no earlier test in the process has
// left the master initialised.
TEST(Master, CallsBeforeInitialisationAreRefused) {
  EXPECT_EQ(ecatConfigureMaster(eCnfType_GenPreopENI, nullptr, 0), EC_E_INVALIDSTATE);
  EXPECT_EQ(ecatExecJob(eUsrJob_ProcessAllRxFrames, nullptr), EC_E_INVALIDSTATE);
  EXPECT_EQ(ecatSetMasterState(10, eEcatState_OP), EC_E_INVALIDSTATE);
  EXPECT_EQ(ecatGetProcessImageInputPtr(), nullptr);
  // Zeroed parameters leave pLinkParms null. The initialisation must fail, so the master is still
  // uninitialised when the test ends.
  EC_T_INIT_MASTER_PARMS p{};
  EXPECT_EQ(ecatInitMaster(&p), EC_E_INVALIDPARM) << "no link layer";
}

// One initialised master goes through both failures and is then configured properly, which also
// shows that a failed configuration does not spoil the next one.
TEST(Master, MissingOrBrokenBusFileFailsConfiguration) {
  OsSetRealtimeEnabled(EC_FALSE);
  EC_T_LINK_PARMS link{};
  link.eLinkMode = EcLinkMode_POLLING;
  EC_T_INIT_MASTER_PARMS p{};
  p.pLinkParms = &link;
  p.dwBusCycleTimeUsec = 1000;
  ASSERT_EQ(ecatInitMaster(&p), EC_E_NOERROR);
  const std::string missing = "/nonexistent/bus.txt";
  EXPECT_EQ(ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(missing.c_str()), 256),
            EC_E_OPENFAILED);
  const std::string fixture = std::string(ECAT_FIXTURE_DIR) + "/joint.xml";  // not a bus file
  EXPECT_EQ(ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(fixture.c_str()), 256),
            EC_E_XML_INVALID);
  // Generated configuration without an attached wire: no slaves, yet the states work.
  ASSERT_EQ(ecatConfigureMaster(eCnfType_GenPreopENI, nullptr, 0), EC_E_NOERROR);
  EXPECT_EQ(emGetNumConfiguredSlaves(0), 0u);
  // State requests complete only while bus cycles run, even with no slaves on the bus, so a runner
  // has to drive them here.
  ecsim::CycleRunner runner;
  runner.Start(200);
  EXPECT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  EXPECT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
  // The cycles stop before the master is torn down, so no job runs on it during ecatDeinitMaster.
  runner.Stop();
  EXPECT_EQ(ecatDeinitMaster(), EC_E_NOERROR);
}

TEST_F(ArmBus, StatesStepUpOneByOneAndDropAtOnceWithNotifications) {
  g_changes.clear();
  EC_T_REGISTERRESULTS reg{};
  // Registered before ToOp, or the first step from INIT to PREOP would go unrecorded.
  ASSERT_EQ(ecatRegisterClient(&Recorder, nullptr, &reg), EC_E_NOERROR);
  ToOp();
  EXPECT_EQ(ecatGetMasterState(), eEcatState_OP);
  EC_T_WORD cur = 0, req = 0;
  ASSERT_EQ(emGetSlaveState(0, kJoint1, &cur, &req), EC_E_NOERROR);
  EXPECT_EQ(cur, DEVICE_STATE_OP);
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
  ASSERT_EQ(ecatUnregisterClient(reg.dwClntId), EC_E_NOERROR);
  // Going up yields one notification for each state on the way, while OP to INIT is a single
  // change: four entries in all.
  const std::vector<std::pair<EC_T_STATE, EC_T_STATE>> want = {{eEcatState_INIT, eEcatState_PREOP},
                                                               {eEcatState_PREOP, eEcatState_SAFEOP},
                                                               {eEcatState_SAFEOP, eEcatState_OP},
                                                               {eEcatState_OP, eEcatState_INIT}};
  // An assertion rather than an expectation, because the loop below indexes g_changes by the size
  // of want.
  ASSERT_EQ(g_changes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(g_changes[i].oldState, want[i].first);
    EXPECT_EQ(g_changes[i].newState, want[i].second);
  }
}

TEST_F(ArmBus, RefusedSafeOpFailsTheRequestAndKeepsPreOp) {
  // PREOP is reached before the refusal is set up, so the failing request covers the one step to
  // SAFEOP and the state to fall back on is known.
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  EcSimRefuseState(eEcatState_SAFEOP);
  // The refusal comes back as a slave error, distinct from the EC_E_TIMEOUT a request gets when no
  // cycles run.
  EXPECT_EQ(ecatSetMasterState(2000, eEcatState_SAFEOP), EC_E_SLAVE_ERROR);
  EXPECT_EQ(ecatGetMasterState(), eEcatState_PREOP);
}

TEST_F(ArmBus, StateRequestWithoutCyclesTimesOut) {
  runner_.Stop();
  const auto t0 = OsQueryMsecCount();
  EXPECT_EQ(ecatSetMasterState(50, eEcatState_PREOP), EC_E_TIMEOUT);
  // One millisecond less than the 50 requested leaves room for rounding between the wait and the
  // millisecond counter.
  EXPECT_GE(OsQueryMsecCount() - t0, 49u);
  // The cycles run again before the fixture's teardown, as they did when the test began.
  runner_.Start(200);
}

TEST_F(ArmBus, SlaveRecordsAndSearchFollowBusOrder) {
  EXPECT_EQ(emGetNumConfiguredSlaves(0), 12u);
  EXPECT_EQ(emGetNumConnectedSlaves(0), 12u);
  EC_T_WORD addr = 0;
  // The instance number counts from 0 among slaves of the same vendor and product, so 2 is the
  // third joint. Station addresses are 1001 plus the bus position.
  ASSERT_TRUE(FindSlaveGetFixedAddr(0, nullptr, 2, 0x005A524B, 0x10000, &addr));
  EXPECT_EQ(addr, 1001 + kJoint1 + 2);  // third joint
  EXPECT_FALSE(FindSlaveGetFixedAddr(0, nullptr, 7, 0x005A524B, 0x10000, &addr)) << "only seven joints";
  EC_T_CFG_SLAVE_INFO info{};
  // With EC_TRUE the number is a station address; with EC_FALSE, as for the user board further
  // down, it is the slave id.
  ASSERT_EQ(ecatGetCfgSlaveInfo(EC_TRUE, addr, &info), EC_E_NOERROR);
  EXPECT_EQ(info.dwSlaveId, kJoint1 + 2);
  EXPECT_STREQ(info.abyDeviceName, "Joint3");
  // The offset counts bits: 1352 / 8 = byte 169, so this joint's inputs start on a byte boundary.
  EXPECT_EQ(info.dwPdOffsIn, 1352u);
  // Addresses start at 1001, so 999 belongs to no slave.
  EXPECT_EQ(ecatGetCfgSlaveInfo(EC_TRUE, 999, &info), EC_E_NOTFOUND);
  EXPECT_EQ(ecatScanBus(1000), EC_E_NOERROR);
}

// Walks joint 1 through its control words by the status in input byte 0 (3, 4, 5), then moves it
// by position and by torque. Each word waits for the status of the one before, since the cycles
// run on another thread.
TEST_F(ArmBus, JointFollowsItsControlWordsAndDesiredPosition) {
  ToOp();
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint8_t>(kJoint1, 0) == 3; })) << "ready to switch on in OP";
  OutAt<std::uint8_t>(kJoint1, 0, 1);
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint8_t>(kJoint1, 0) == 4; }));
  OutAt<std::uint8_t>(kJoint1, 0, 5);
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint8_t>(kJoint1, 0) == 5; }));
  // Braked: a position command moves nothing.
  OutAt<std::uint16_t>(kJoint1, 15, 2000);
  OutAt<std::uint16_t>(kJoint1, 17, 80);
  OutAt<float>(kJoint1, 7, 0.5f);
  // Proving that nothing moves takes a fixed wait: WaitFor would return at once on a position that
  // is still 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FLOAT_EQ(InAt<float>(kJoint1, 11), 0.0f);
  // Released, the drive's position loop takes it there.
  OutAt<std::uint8_t>(kJoint1, 0, 6);
  // With kp 2000 and kd 80 the approach has a time constant of roughly 80 / 2000 = 0.04 s while
  // damping outweighs inertia. From 0.5 rad to within 0.001 takes about six of those; the long
  // limit is for slow machines.
  ASSERT_TRUE(WaitFor([] { return std::abs(InAt<float>(kJoint1, 11) - 0.5f) < 1e-3f; }, 20000));
  ASSERT_TRUE(WaitFor([] { return std::abs(InAt<float>(kJoint1, 19) - 0.5f) < 1e-3f; }))
      << "motor position on the joint side, as the arm state carries it";
  // Torque-controlled (kp and kd 0, friction gain set): the measured torque is desired +
  // feed-forward, which turns the joint.
  OutAt<std::uint16_t>(kJoint1, 19, 100);
  // The outputs are written one by one while cycles go on, so the drive may see a mix of old and
  // new values for a cycle or so. The checks below therefore wait instead of reading once.
  OutAt<std::uint16_t>(kJoint1, 15, 0);
  OutAt<std::uint16_t>(kJoint1, 17, 0);
  OutAt<float>(kJoint1, 3, 2.0f);
  OutAt<float>(kJoint1, 25, 0.5f);
  // 2.0 + 0.5 is exact in float, so the comparison can be for equality.
  ASSERT_TRUE(WaitFor([] { return InAt<float>(kJoint1, 3) == 2.5f; })) << "measured torque = desired + feed-forward";
  ASSERT_TRUE(WaitFor([] { return InAt<float>(kJoint1, 15) > 0.3f; })) << "speeds up";
  const float from = InAt<float>(kJoint1, 11);
  ASSERT_TRUE(WaitFor([from] { return InAt<float>(kJoint1, 11) > from + 0.01f; })) << "the joint turns";
  // The feed-forward of 0.5 still applies, so the total is -3.5 + 0.5 = -3 N m against the motion.
  OutAt<float>(kJoint1, 3, -3.5f);
  ASSERT_TRUE(WaitFor([] { return InAt<float>(kJoint1, 15) < 0.1f; })) << "a torque against it slows it down";
  auto* joint = static_cast<ecsim::JointModel*>(EcSimDevice(kJoint1 + 1));
  // The fault goes to the second joint. Its status turns to 8 and the injected code 32 comes back
  // in the word at byte 1.
  joint->InjectFault(32);
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint8_t>(kJoint1 + 1, 0) == 8; }));
  EXPECT_EQ(InAt<std::uint16_t>(kJoint1 + 1, 1), 32);
  const std::uint32_t h1 = InAt<std::uint32_t>(kJoint1, 31);
  // Compared for change, not for growth, so a wrap of the 32-bit value would not matter.
  ASSERT_TRUE(WaitFor([h1] { return InAt<std::uint32_t>(kJoint1, 31) != h1; })) << "safety header counts";
}

TEST_F(ArmBus, SafetyBoardWalksFromStartupToNormalAndStops) {
  ToOp();
  // The board's state is input byte 16; every step of the walk waits on it before the next command
  // is written.
  auto state = [] { return InAt<std::uint8_t>(kSafetyBoard, 16); };
  ASSERT_TRUE(WaitFor([&] { return state() == 0; }));
  OutAt<std::uint16_t>(kSafetyBoard, 0, 2);  // load parameters
  // The board syncs for 20 bus cycles: a test thread that ran late on a busy machine may
  // find it back in start-up already. The enable below is taken only once the parameters
  // are loaded, so the walk is proven either way.
  (void)WaitFor([&] { return state() == 8; });
  ASSERT_TRUE(WaitFor([&] { return state() == 0; }));
  OutAt<std::uint16_t>(kSafetyBoard, 0, 1);  // enable
  ASSERT_TRUE(WaitFor([&] { return state() == 24; }));
  // Release words to all seven joints take the board from 24 to 12; the board's own control word
  // stays at enable.
  for (EC_T_DWORD j = 0; j < 7; ++j) OutAt<std::uint8_t>(kJoint1 + j, 0, 6);
  ASSERT_TRUE(WaitFor([&] { return state() == 12; }));
  EXPECT_EQ(InAt<std::uint16_t>(kSafetyBoard, 0) & 16, 16) << "normal mode status bit";
  auto* board = static_cast<ecsim::SafetyBoardModel*>(EcSimDevice(kSafetyBoard));
  board->InjectEmergencyStop(true);
  ASSERT_TRUE(WaitFor([&] { return state() == 72; }));
  // Byte 17 tells the two stops with state 72 apart: 128 when the emergency stop input caused it,
  // 0 when the control word did.
  EXPECT_EQ(InAt<std::uint8_t>(kSafetyBoard, 17), 128);
  board->InjectEmergencyStop(false);
  OutAt<std::uint16_t>(kSafetyBoard, 0, 32);  // e-stop release
  ASSERT_TRUE(WaitFor([&] { return state() == 12; }));
  // The arm driver's own category-1 stop (the controller's planned end), left as the e-stop's.
  OutAt<std::uint16_t>(kSafetyBoard, 0, 64);
  ASSERT_TRUE(WaitFor([&] { return state() == 72; }));
  EXPECT_EQ(InAt<std::uint8_t>(kSafetyBoard, 17), 0) << "no e-stop input";
  OutAt<std::uint16_t>(kSafetyBoard, 0, 32);
  ASSERT_TRUE(WaitFor([&] { return state() == 12; }));
  // The two fault words come back unchanged at bytes 10 and 12, and the state is 40 rather than
  // the 72 of a releasable stop.
  board->InjectFault(0x0004, 0x0100);
  ASSERT_TRUE(WaitFor([&] { return state() == 40; }));
  EXPECT_EQ(InAt<std::uint16_t>(kSafetyBoard, 10), 0x0004);
  EXPECT_EQ(InAt<std::uint16_t>(kSafetyBoard, 12), 0x0100);
  OutAt<std::uint16_t>(kSafetyBoard, 0, 32);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state(), 40) << "category 0 stop is latched";
}

TEST_F(ArmBus, SafetyBoardStopsWhenJointSafetyFramesDropToZero) {
  ToOp();
  for (int j = 0; j < 7; ++j) OutAt<std::uint32_t>(kSafetyBoard, 2 + 4 * j, 0x1234u);
  // Gives the cycles time to carry the non-zero frames to the board. Without it the zero could
  // overwrite joint index 3's frame before the board had seen a value to drop from.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  OutAt<std::uint32_t>(kSafetyBoard, 2 + 4 * 3, 0u);
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint8_t>(kSafetyBoard, 16) == 40; }));
  // Joint index 3 has its frame at byte 2 + 4 * 3 = 14 and is reported as 2 << 3 = 16, which is
  // bit 4.
  EXPECT_EQ(InAt<std::uint8_t>(kSafetyBoard, 29), 2u << 3);
}

TEST_F(ArmBus, OffGridUserBoardAndLoopedBackBoards) {
  ToOp();
  auto* user = static_cast<ecsim::UserBoardModel*>(EcSimDevice(kUserBoard));
  user->SetInputs(0xA5C3, 0x0001);
  EC_T_CFG_SLAVE_INFO info{};
  ASSERT_EQ(ecatGetCfgSlaveInfo(EC_FALSE, kUserBoard, &info), EC_E_NOERROR);
  // The user board's inputs begin in the middle of a byte, which is why the next check reads them
  // with GetBits instead of the byte-based InAt.
  ASSERT_EQ(info.dwPdOffsIn % 8, 4u);
  // The first input word lands in the low half: 0x0001 << 16 | 0xA5C3 = 0x0001A5C3.
  ASSERT_TRUE(WaitFor([&] { return GetBits(ecatGetProcessImageInputPtr(), info.dwPdOffsIn, 32) == 0x0001A5C3u; }));
  OutAt<std::uint16_t>(kUserBoard, 0, 0x0F0F);
  ASSERT_TRUE(WaitFor([&] { return user->DigitalOut() == 0x0F0F; }));
  for (int r = 0; r < 16; ++r) OutAt<std::uint16_t>(kWristBoard, 6 + 2 * r, static_cast<std::uint16_t>(100 + r));
  // The registers are written in ascending order, so once the last one is back (byte 32 + 30 = 62,
  // value 100 + 15) the first must be too.
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint16_t>(kWristBoard, 32 + 2 * 15) == 115; }));
  EXPECT_EQ(InAt<std::uint16_t>(kWristBoard, 32), 100);
  EXPECT_FLOAT_EQ(InAt<float>(kBrakingBoard, 30), 48.0f);
  // A healthy board: status 1 would read as a disconnected discharge resistor.
  EXPECT_EQ(InAt<std::uint16_t>(kBrakingBoard, 0), 0);
  OutAt<std::uint16_t>(kBrakingBoard, 0, 16);
  ASSERT_TRUE(WaitFor([] { return InAt<std::uint16_t>(kBrakingBoard, 0) == 0x10; }));
  EXPECT_EQ(InAt<std::uint16_t>(kFtSensor, 2), 32768);
  EXPECT_FLOAT_EQ(InAt<float>(kFtSensor, 22), 9.81f);
}

TEST_F(ArmBus, InjectedFrameLossIsReportedAndFreezesInputs) {
  ToOp();
  // Stop the runner and drive the cycles here to see each one.
  runner_.Stop();
  // One bus cycle in the order receive, send, timer, acyclic. The result tells whether the frames
  // sent by the previous call came back, so a loss shows one call late.
  auto cycle = [] {
    EC_T_USER_JOB_PARMS parms{};
    EXPECT_EQ(ecatExecJob(eUsrJob_ProcessAllRxFrames, &parms), EC_E_NOERROR);
    EXPECT_EQ(ecatExecJob(eUsrJob_SendAllCycFrames, nullptr), EC_E_NOERROR);
    EXPECT_EQ(ecatExecJob(eUsrJob_MasterTimer, nullptr), EC_E_NOERROR);
    EXPECT_EQ(ecatExecJob(eUsrJob_SendAcycFrames, nullptr), EC_E_NOERROR);
    return parms.bAllCycFramesProcessed == EC_TRUE;
  };
  // Its result is ignored: this call only makes sure that the next one has frames of a known send
  // to receive.
  cycle();
  EXPECT_TRUE(cycle());
  const std::uint32_t header = InAt<std::uint32_t>(kJoint1, 31);
  EcSimInjectFrameLoss(3);
  cycle();  // frames of this cycle's send are the first lost ones
  std::vector<bool> seen;
  for (int i = 0; i < 5; ++i) seen.push_back(cycle());
  // Three lost sends give exactly three incomplete cycles, then reception recovers by itself.
  EXPECT_EQ(seen, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_NE(InAt<std::uint32_t>(kJoint1, 31), header);
  runner_.Start(200);
}

TEST_F(ArmBus, LostSlaveIsReportedAndBlocksTheWayUp) {
  // The counter is shared by the whole process, so it starts from zero here.
  g_presenceLost = 0;
  EC_T_REGISTERRESULTS reg{};
  ASSERT_EQ(ecatRegisterClient(&Recorder, nullptr, &reg), EC_E_NOERROR);
  ToOp();
  ASSERT_EQ(EcSimSetSlavePresent(kJoint1 + 6, false), EC_E_NOERROR);
  ASSERT_TRUE(WaitFor([] { return g_presenceLost.load() == 1; }));
  EXPECT_EQ(emGetNumConnectedSlaves(0), 11u);
  EC_T_BOOL present = EC_TRUE;
  ASSERT_EQ(ecatIsSlavePresent(kJoint1 + 6, &present), EC_E_NOERROR);
  EXPECT_EQ(present, EC_FALSE);
  EXPECT_EQ(ecatScanBus(1000), EC_E_BUSCONFIG_MISMATCH);
  EC_T_WORD addr = 0;
  // Index 6 is the seventh joint, the one just taken away; the search skips slaves that are not
  // present.
  EXPECT_FALSE(FindSlaveGetFixedAddr(0, nullptr, 6, 0x005A524B, 0x10000, &addr));
  // Going down to INIT works with a slave missing; only the way up is refused, until the slave is
  // back.
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
  EXPECT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_SLAVE_NOT_PRESENT);
  ASSERT_EQ(EcSimSetSlavePresent(kJoint1 + 6, true), EC_E_NOERROR);
  EXPECT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  ASSERT_EQ(ecatUnregisterClient(reg.dwClntId), EC_E_NOERROR);
}

TEST_F(ArmBus, SdoTransfersUseTheSeededDictionary) {
  EC_T_BYTE buf[16] = {};
  EC_T_DWORD n = 0;
  EXPECT_EQ(ecatCoeSdoUpload(kJoint1, 0x9000, 1, buf, sizeof buf, &n, 1000, 0), EC_E_INVALIDSTATE) << "INIT: no mailbox";
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  ASSERT_EQ(ecatCoeSdoUpload(kJoint1, 0x9000, 1, buf, sizeof buf, &n, 1000, 0), EC_E_NOERROR);
  // The string is built from the returned length, since the upload is not relied on to end with a
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "1.3.0.q");
  // The entry has 7 characters; a 3-byte buffer gets the first three and the call still succeeds.
  ASSERT_EQ(emCoeSdoUpload(0, kJoint1, 0x9000, 1, buf, 3, &n, 1000, 0), EC_E_NOERROR);
  EXPECT_EQ(n, 3u) << "cut to the buffer";
  const float ratio = 120.0f;
  EXPECT_EQ(ecatCoeSdoDownload(kJoint1, 0x8000, 1, reinterpret_cast<const EC_T_BYTE*>(&ratio), 4, 1000, 0), EC_E_NOERROR);
  float back = 0;
  ASSERT_EQ(ecatCoeSdoUpload(kJoint1, 0x8000, 1, reinterpret_cast<EC_T_BYTE*>(&back), 4, &n, 1000, 0), EC_E_NOERROR);
  EXPECT_EQ(back, 120.0f);
  ASSERT_EQ(ecatCoeSdoUpload(kJoint1 + 1, 0x8000, 1, reinterpret_cast<EC_T_BYTE*>(&back), 4, &n, 1000, 0), EC_E_NOERROR);
  EXPECT_EQ(back, 101.0f) << "each slave has its own dictionary";
  EXPECT_EQ(ecatCoeSdoDownload(kJoint1, 0x9000, 1, buf, 4, 1000, 0), EC_E_SDO_ABORTCODE_READONLY);
  // Two bytes offered to a 4-byte entry are refused by length, whatever they contain.
  EXPECT_EQ(ecatCoeSdoDownload(kJoint1, 0x8000, 1, buf, 2, 1000, 0), EC_E_SDO_ABORTCODE_DATA_LENGTH);
  EXPECT_EQ(ecatCoeSdoUpload(kJoint1, 0x1234, 1, buf, 4, &n, 1000, 0), EC_E_SDO_ABORTCODE_INDEX);
  EXPECT_EQ(ecatCoeSdoUpload(99, 0x9000, 1, buf, 4, &n, 1000, 0), EC_E_INVALIDPARM);
  std::uint32_t chip = 0;
  ASSERT_EQ(emCoeSdoUpload(0, kBrakingBoard, 0x9001, 1, reinterpret_cast<EC_T_BYTE*>(&chip), 4, &n, 1000, 0), EC_E_NOERROR);
  EXPECT_EQ(chip, 0x12345678u);
}

TEST_F(ArmBus, FoeNeedsBootstrapAndKeepsTheFile) {
  const EC_T_BYTE image[] = {1, 2, 3, 4, 5};
  // The fixture leaves the slave outside bootstrap, so the same transfer that succeeds below is
  // refused here. The 12 is the length of the file name.
  EXPECT_EQ(emFoeFileDownload(0, kJoint1, "jcb_firmware", 12, image, sizeof image, 0x1234, 1000), EC_E_INVALIDSTATE);
  ASSERT_EQ(emSetSlaveState(0, kJoint1, DEVICE_STATE_BOOTSTRAP, 1000), EC_E_NOERROR);
  ASSERT_EQ(emFoeFileDownload(0, kJoint1, "jcb_firmware", 12, image, sizeof image, 0x1234, 1000), EC_E_NOERROR);
  std::string name;
  std::vector<std::uint8_t> data;
  EC_T_DWORD password = 0;
  ASSERT_TRUE(EcSimLastFoeFile(kJoint1, name, data, password));
  EXPECT_EQ(name, "jcb_firmware");
  EXPECT_EQ(data, std::vector<std::uint8_t>(image, image + 5));
  EXPECT_EQ(password, 0x1234u);
  EXPECT_EQ(emSetSlaveState(0, kJoint1, DEVICE_STATE_INIT, 1000), EC_E_NOERROR);
  // A single slave cannot be sent to OP with this call; the request itself is rejected as a bad
  // parameter.
  EXPECT_EQ(emSetSlaveState(0, kJoint1, DEVICE_STATE_OP, 1000), EC_E_INVALIDPARM);
}

TEST_F(ArmBus, DistributedClockCallsReportSync) {
  EC_T_DC_CONFIGURE dc{};
  EXPECT_EQ(ecatDcConfigure(&dc), EC_E_NOERROR);
  EC_T_DCM_CONFIG dcm{};
  dcm.eMode = eDcmMode_BusShift;
  EXPECT_EQ(ecatDcmConfigure(&dcm, 0), EC_E_NOERROR);
  EC_T_DWORD status = 0;
  EC_T_INT cur = 1, avg = 1, max = 1;
  // Two results are kept apart: the call succeeds in both cases, while the sync state comes back
  // through status.
  ASSERT_EQ(ecatDcmGetStatus(&status, &cur, &avg, &max), EC_E_NOERROR);
  EXPECT_EQ(status, EC_E_NOTREADY) << "not in sync before SAFEOP";
  ToOp();
  ASSERT_EQ(ecatDcmGetStatus(&status, &cur, &avg, &max), EC_E_NOERROR);
  EXPECT_EQ(status, EC_E_NOERROR);
  // A mode value outside those the master accepts must be refused, not stored.
  dcm.eMode = static_cast<EC_T_DCM_MODE>(9);
  EXPECT_EQ(ecatDcmConfigure(&dcm, 0), EC_E_INVALIDPARM);
}
