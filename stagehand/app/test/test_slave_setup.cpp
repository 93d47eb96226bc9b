// The program's slave set-up in-process on the simulated arm bus: the bring-up
// drives the slave manager from the parameter file through the firmware step
// to the scanned, configured and verified slaves that the arm driver takes over.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "AppTestUtil.h"
#include "ArmParamSet.h"
#include "EcSim.h"
#include "SlaveTestUtil.h"
#include "ecat_master.h"
#include "slave_application.h"
#include "stagehand_main.h"

using namespace stagehand;
using apptest::ReadFile;
using apptest::WaitFor;
namespace fs = std::filesystem;

namespace {

class SlaveSetup : public ::testing::Test {
protected:
  void SetUp() override {
    OsSetRealtimeEnabled(EC_FALSE);
    bRun.store(1);
    zarnik::arm_driver::SlaveManagerSettings s;
    s.version_file = dir_.str() + "version.info";
    s.firmware_dir = dir_.str() + "firmware_update/";
    s.default_braking_board_file = dir_.str() + "default_robot_config.xml";
    auto app = std::make_unique<SlaveManagerApplication>(s);
    app_ = app.get();
    SetEcApplication(std::move(app));
    param_ = armfix::WriteArmParamSet(dir_.str());
  }
  void TearDown() override {
    bRun.store(0);
    main_.Join();
    SetEcApplication(nullptr);
    bRun.store(1);
  }
  void FirmwareState(const std::string& text) {
    fs::create_directories(dir_.str() + "firmware_update");
    std::ofstream(dir_.str() + "firmware_update/firmware_state.txt") << text;
  }
  void Start(int runMs) {
    main_.Start({"stagehand", "-eni", armfix::WriteArmBus(dir_.str()), "-cfg", param_, "-log", dir_.str() + "run_",
                 "-i8254x", "1", "1", "-t", std::to_string(runMs)});
  }
  int Finish(int ms = 10000) { return main_.Finish(ms); }

  slavetest::LogCapture log_;
  apptest::TempDir dir_;
  SlaveManagerApplication* app_ = nullptr;
  std::string param_;
  apptest::MainThread main_;
};

}  // namespace

TEST_F(SlaveSetup, BringsTheArmsSlavesUpAndHandsThemOver) {
  FirmwareState("STATE_NORMAL\n");
  Start(0);
  ASSERT_TRUE(WaitFor([] { return ecatGetMasterState() == eEcatState_OP; }, 8000)) << log_.text();
  const SlaveHandOver& h = app_->hand_over();
  EXPECT_EQ(h.joints.size(), 7u);
  EXPECT_NE(h.safety_board, nullptr);
  EXPECT_NE(h.user_board, nullptr);
  EXPECT_NE(h.braking_board, nullptr);
  EXPECT_NE(h.ft_sensor, nullptr);
  EXPECT_NE(h.wrist_board, nullptr);
  EXPECT_EQ(h.arm_state_topic, "arm_state");
  EXPECT_EQ(h.dynamics.body_masses.size(), 9u);
  EXPECT_TRUE(app_->HasJointSlaves());
  EXPECT_TRUE(WaitFor([this] { return app_->IsAllSlaveConnected(); }, 2000));
  // The job thread hands the images over: the joints see their drives' inputs.
  zarnik::arm_driver::pdo::JointEthercatRead read;
  ASSERT_TRUE(WaitFor(
      [&] {
        h.joints[0]->CopyPDOFromEthercatToProtobuf(read);
        return read.status_word() == 3;  // READY_TO_SWITCH_ON
      },
      2000));
  // The safety board received the configuration word of its two files.
  ASSERT_NE(EcSimDictionary(1), nullptr);
  std::uint32_t word;
  std::memcpy(&word, EcSimDictionary(1)->Find(0x8001, 1)->data.data(), 4);
  EXPECT_EQ(word, 2147680769u);
  bRun.store(0);
  EXPECT_EQ(Finish(), kResultOk);

  EXPECT_TRUE(log_.contains("[FIRMWARE UPDATE] No update requested"));
  EXPECT_TRUE(log_.contains("[ARM INFO] Identified arm ID [0000000100abcdef00000000ffffffff]"));
  EXPECT_TRUE(log_.contains("[VERSION INFO] Joints firmware [1.3.0.q]"));
  const std::string version = ReadFile(dir_.str() + "version.info");
  EXPECT_EQ(apptest::Count(version, "\n"), 13u) << version;
  EXPECT_NE(version.find("jxb_7_frmware_version :1.3.0.q\n"), std::string::npos);
}

TEST_F(SlaveSetup, FirmwareStepOutcomesStopTheBringUp) {
  Start(0);  // no firmware state file
  EXPECT_EQ(Finish(), kResultFailed);
  EXPECT_EQ(ReadFile(dir_.str() + "firmware_update/foe_state.txt"), "");  // the folder does not exist
  EXPECT_TRUE(log_.contains("[FIRMWARE UPDATE] Failed to open firmware state file"));
  EXPECT_NE(ReadFile(dir_.str() + "run_error0.log").find("myAppFoeUpdate failed"), std::string::npos);

  // Images waiting: downloaded, then the start ends for a repower without an error message.
  FirmwareState("STATE_NORMAL\n");
  std::ofstream(dir_.str() + "firmware_update/bub_firmware.bin") << "image";
  Start(0);
  EXPECT_EQ(Finish(), kResultFailed);
  EXPECT_EQ(ReadFile(dir_.str() + "firmware_update/firmware_state.txt"), "STATE_PENDING_LOAD\n");
  EXPECT_TRUE(fs::exists(dir_.str() + "firmware_update/update_helper.sh"));
  EXPECT_FALSE(fs::exists(dir_.str() + "version.info"));  // no slave was set up
}
