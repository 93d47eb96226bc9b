#pragma once
// Shared set-up of the slave-layer tests: a capture of the default logger,
// the master on the simulated arm bus with a cycle thread at normal priority,
// and slave records for image-only tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EcKit.h"
#include "EcSim.h"
#include "QzvTempDir.h"
#include "StartupLogCapture.h"

namespace slavetest {

inline const std::string kArmBus = std::string(ECAT_FIXTURE_DIR) + "/arm_bus.txt";
constexpr EC_T_DWORD kUserBoard = 0, kSafetyBoard = 1, kBrakingBoard = 2, kJoint1 = 3, kWristBoard = 10,
                     kFtSensor = 11;

using qzv::test::LogCapture;  // testsupport's capture of the default logger

// The test's temporary folder (testsupport's, removed with everything in it).
struct TempDir : qzv::test::TempDir {
  TempDir() : qzv::test::TempDir("slaves") {}
};

// The master on the simulated arm bus in PREOP (SDO transfers possible).
class ArmBus : public ::testing::Test {
protected:
  void SetUp() override { StartBus(kArmBus); }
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
    ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
    ASSERT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  }
  void TearDown() override {
    if (!started_) return;
    EXPECT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
    runner_.Stop();
    EXPECT_EQ(ecatDeinitMaster(), EC_E_NOERROR);
  }
  static EC_T_CFG_SLAVE_INFO Record(EC_T_DWORD id) {
    EC_T_CFG_SLAVE_INFO info{};
    EXPECT_EQ(ecatGetCfgSlaveInfo(EC_FALSE, static_cast<EC_T_WORD>(id), &info), EC_E_NOERROR);
    return info;
  }
  // Sets a dictionary entry of a simulated slave to a value text of its type.
  static void SetDict(EC_T_DWORD id, std::uint16_t index, std::uint8_t sub, const std::string& value) {
    auto* d = EcSimDictionary(id);
    ASSERT_NE(d, nullptr);
    auto* e = d->Find(index, sub);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(ecsim::EncodeValue(e->type, value, e->data));
  }
  EC_T_LINK_PARMS link_{};
  ecsim::CycleRunner runner_;
  bool started_ = false;
};

// A record placing a slave's data at the given bit offsets of local images.
inline EC_T_CFG_SLAVE_INFO LocalRecord(std::uint32_t inBit, std::uint32_t outBit, std::uint32_t id = 0) {
  EC_T_CFG_SLAVE_INFO r{};
  r.dwSlaveId = id;
  r.dwPdOffsIn = inBit;
  r.dwPdOffsOut = outBit;
  return r;
}

}  // namespace slavetest
