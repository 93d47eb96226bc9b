#pragma once
// Shared set-up of the slave-layer tests: a capture of the default logger,
// the kit tests' master on the simulated arm bus taken to PREOP, and slave
// records for image-only tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../../ecat/test/EcTestUtil.h"
#include "EcKit.h"
#include "EcSim.h"
#include "QzvTempDir.h"
#include "StartupLogCapture.h"

namespace slavetest {

using ectest::kArmBus;
using ectest::kBrakingBoard;
using ectest::kFtSensor;
using ectest::kJoint1;
using ectest::kSafetyBoard;
using ectest::kUserBoard;
using ectest::kWristBoard;
using ectest::ReadFile;

using qzv::test::LogCapture;  // testsupport's capture of the default logger

// The test's temporary folder (testsupport's, removed with everything in it).
struct TempDir : qzv::test::TempDir {
  TempDir() : qzv::test::TempDir("slaves") {}
};

// The master on the simulated arm bus in PREOP (SDO transfers possible).
class ArmBus : public ectest::ArmBus {
protected:
  void SetUp() override { StartBus(ectest::WeightedArmBusFile()); }
  void StartBus(const std::string& busFile) {
    ectest::ArmBus::StartBus(busFile);
    if (HasFatalFailure()) return;
    ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
    ASSERT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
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
};

// A record placing a slave's data at the given bit offsets of local images.
inline EC_T_CFG_SLAVE_INFO LocalRecord(std::uint32_t inBit, std::uint32_t outBit, std::uint32_t id = 0) {
  EC_T_CFG_SLAVE_INFO r{};
  r.dwSlaveId = id;
  r.dwPdOffsIn = inBit;
  r.dwPdOffsOut = outBit;
  return r;
}

// A value of type T at a byte offset of an image.
template <typename T>
T At(const std::uint8_t* image, unsigned offset) {
  T v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

}  // namespace slavetest
