#pragma once
// What the bring-up drives beside the master: the slave manager's set-up of
// the arm's slaves, and the seam at which the arm driver core takes them over.
//
// Init loads the arm driver parameter file; Prepare hands the kit's logging
// object to the slave manager; RunFirmwareUpdate runs the firmware update
// (master in INIT); Setup (PREOP) scans, configures and verifies the slaves,
// writes the firmware version file, checks the slave counts, builds the arm
// model from the safety board's parameters and hands everything to
// OnSlavesReady. In the cycle SetPdoPointer forwards the process images; the
// arm cycle itself (RunArmCycle) and the run-time SDO reads
// (RunTimeSdoTransaction) belong to the arm driver, which derives from this
// class and overrides those hooks.
//
// Settings: the firmware version file is "/tmp/firmware_armdriver_version.info"
// unless the environment variable STAGEHAND_VERSION_FILE names another path.
#include <memory>
#include <string>
#include <vector>

#include "ecat_master.h"
#include "slave_interfaces.h"
#include "slave_manager.h"

namespace stagehand {

// The slaves as the arm driver core takes them over (non-owning; valid for
// the life of the application).
struct SlaveHandOver {
  std::vector<zarnik::arm_driver::JointSlave*> joints;
  zarnik::arm_driver::SafetyBoardSlave* safety_board = nullptr;
  zarnik::arm_driver::UserBoardSlave* user_board = nullptr;
  zarnik::arm_driver::BrakingBoardSlave* braking_board = nullptr;
  zarnik::arm_driver::FTSensorSlave* ft_sensor = nullptr;
  zarnik::arm_driver::WristBoardSlave* wrist_board = nullptr;
  std::string arm_state_topic;
  std::string arm_command_topic;
  zarnik::arm_driver::DynamicsParams dynamics;
};

class SlaveManagerApplication : public EcApplication {
public:
  SlaveManagerApplication();
  explicit SlaveManagerApplication(zarnik::arm_driver::SlaveManagerSettings settings);
  ~SlaveManagerApplication() override;

  bool Init(const std::string& paramFile, CAtEmLogging* log) override;
  EC_T_DWORD Prepare(CAtEmLogging* log, EC_T_DWORD verbosity) override;
  EC_T_DWORD RunFirmwareUpdate() override;
  EC_T_DWORD Setup(CAtEmLogging* log, EC_T_DWORD verbosity, EC_T_DWORD clientId) override;
  void SetPdoPointer(const EC_T_BYTE* input, EC_T_BYTE* output) override;
  bool HasJointSlaves() const override { return has_joints_; }
  void RunArmCycle() override {}
  bool IsAllSlaveConnected() override { return manager_->IsAllSlaveConnected(); }
  void RunTimeSdoTransaction() override {}

  zarnik::arm_driver::SlaveManager& manager() { return *manager_; }
  const SlaveHandOver& hand_over() const { return hand_over_; }

protected:
  // Called once at the end of a successful Setup; the arm driver takes the slaves here.
  virtual void OnSlavesReady(const SlaveHandOver&) {}

private:
  std::unique_ptr<zarnik::arm_driver::SlaveManager> manager_;
  SlaveHandOver hand_over_;
  bool has_joints_ = false;
};

// The slave manager settings of the program (defaults and environment).
zarnik::arm_driver::SlaveManagerSettings ProgramSlaveManagerSettings();

}  // namespace stagehand
