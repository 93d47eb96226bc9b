/*
 * Brings up the simulated arm bus for a test and takes it down again, with helpers to wait for a
 * condition and to read or write the process image. The ArmBus fixture initialises and configures
 * the master, then starts a cycle thread; ToOp climbs to OP from there. State changes are
 * requested while that thread runs, so a test that stops runner_ starts it again before it ends.
 * InAt and OutAt look up a slave's offset on every call.
 */
#pragma once
// Shared set-up of the kit tests (and, through theirs, of the slave-layer and slave
// manager tests): the master on the arm's simulated bus with a cycle thread at
// normal priority, process-image peeks, a file's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "EcKit.h"
#include "EcSim.h"
#include "WeightedArmBus.h"

namespace ectest {


// Slave ids on the arm bus.
constexpr EC_T_DWORD kUserBoard = 0, kSafetyBoard = 1, kBrakingBoard = 2, kJoint1 = 3, kWristBoard = 10,
                     kFtSensor = 11;

// Polls every 200 microseconds and tests once more after the deadline, so a condition that turns
// true during the last sleep still counts, and ms = 0 still gives one test.
inline bool WaitFor(const std::function<bool()>& pred, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return pred();
}

// Bit 0 is the least significant bit of byte 0. With bit = 3 and bits = 13 it reads from byte 0
// bit 3 to byte 1 bit 7. At most 64 bits fit the result.
inline std::uint64_t GetBits(const EC_T_BYTE* image, std::uint32_t bit, std::uint32_t bits) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < bits; ++i) v |= static_cast<std::uint64_t>((image[(bit + i) / 8] >> ((bit + i) % 8)) & 1u) << i;
  return v;
}

// The division by 8 drops any bit remainder, so this suits slaves whose inputs start on a byte
// boundary; GetBits reads the others. memcpy avoids an unaligned access.
template <typename T>
T InAt(EC_T_DWORD slave, std::size_t byteOffset) {
  EC_T_CFG_SLAVE_INFO info{};
  EXPECT_EQ(ecatGetCfgSlaveInfo(EC_FALSE, static_cast<EC_T_WORD>(slave), &info), EC_E_NOERROR);
  T v;
  std::memcpy(&v, ecatGetProcessImageInputPtr() + info.dwPdOffsIn / 8 + byteOffset, sizeof v);
  return v;
}

template <typename T>
void OutAt(EC_T_DWORD slave, std::size_t byteOffset, T v) {
  EC_T_CFG_SLAVE_INFO info{};
  EXPECT_EQ(ecatGetCfgSlaveInfo(EC_FALSE, static_cast<EC_T_WORD>(slave), &info), EC_E_NOERROR);
  std::memcpy(ecatGetProcessImageOutputPtr() + info.dwPdOffsOut / 8 + byteOffset, &v, sizeof v);
}

class ArmBus : public ::testing::Test {
protected:
  void SetUp() override { StartBus(WeightedArmBusFile()); }
  // The master configured on the bus file, its cycle thread running.
  void StartBus(const std::string& busFile) {
    OsSetRealtimeEnabled(EC_FALSE);
    link_.eLinkMode = EcLinkMode_POLLING;
    EC_T_INIT_MASTER_PARMS p{};
    p.pLinkParms = &link_;
    p.dwBusCycleTimeUsec = 1000;
    ASSERT_EQ(ecatInitMaster(&p), EC_E_NOERROR);
    ASSERT_EQ(ecatConfigureMaster(eCnfType_Filename, reinterpret_cast<const EC_T_BYTE*>(busFile.c_str()),
                                  static_cast<EC_T_DWORD>(busFile.size() + 1)),
              EC_E_NOERROR);
    runner_.Start(200);
    started_ = true;
  }
  // started_ is still false when an ASSERT in StartBus returned early, and then nothing is torn
  // down. INIT is requested before the runner stops.
  void TearDown() override {
    if (!started_) return;
    EXPECT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
    runner_.Stop();
    EcSimRefuseState(eEcatState_UNKNOWN);
    EXPECT_EQ(ecatDeinitMaster(), EC_E_NOERROR);
  }
  // Requests each state in turn. A failed ASSERT_EQ returns from ToOp only; the calling test goes
  // on.
  void ToOp() {
    for (EC_T_STATE s : {eEcatState_INIT, eEcatState_PREOP, eEcatState_SAFEOP, eEcatState_OP})
      ASSERT_EQ(ecatSetMasterState(2000, s), EC_E_NOERROR) << ecatStateToStr(s);
  }
  EC_T_LINK_PARMS link_{};
  ecsim::CycleRunner runner_;
  bool started_ = false;
};

}  // namespace ectest
