#pragma once
// Shared set-up of the slave-layer tests: a capture of the default logger,
// the master on the simulated arm bus with a cycle thread at normal priority,
// and slave records for image-only tests.
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "EcKit.h"
#include "EcSim.h"
#include "QzvTestTmp.h"

namespace slavetest {

inline const std::string kArmBus = std::string(ECAT_FIXTURE_DIR) + "/arm_bus.txt";
constexpr EC_T_DWORD kUserBoard = 0, kSafetyBoard = 1, kBrakingBoard = 2, kJoint1 = 3, kWristBoard = 10,
                     kFtSensor = 11;

class CaptureSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.emplace_back(msg.level, std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

// Replaces the default logger for the life of the object.
class LogCapture {
public:
  LogCapture() : sink_(std::make_shared<CaptureSink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& l : sink_->lines)
      if (l.second.find(text) != std::string::npos) ++n;
    return n;
  }
  bool Has(const std::string& text) const { return Count(text) > 0; }
  bool HasExact(const std::string& text) const {
    for (const auto& l : sink_->lines)
      if (l.second == text) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const auto& l : sink_->lines) s += l.second + "\n";
    return s;
  }
  void Clear() { sink_->lines.clear(); }

private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
  mutable std::mutex mutex_;
};

struct TempDir {
  std::string path = qzv::test::makeTempDir("slaves");
  ~TempDir() { std::filesystem::remove_all(path); }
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
