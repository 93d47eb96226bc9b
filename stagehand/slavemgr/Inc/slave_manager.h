#pragma once
// The one object of stagehand that knows which EtherCAT slaves make up the
// arm. During the bring-up it loads the arm driver parameter file, updates
// slave firmware when images wait (master in INIT), identifies every slave by
// vendor id and product code, creates the slave objects, loads their
// parameter files, writes and checks their SDO parameters (PREOP), writes the
// firmware version file, and verifies the arm's identity and firmware. In the
// cycle it forwards the process images to every slave; in the diagnosis pass
// it tells whether every configured slave is still on the bus.
//
// The manager owns every slave object for its life; the getters hand out
// non-owning pointers. No operation takes a lock; all but SetPdoPointer
// (job thread) and IsAllSlaveConnected (diagnosis) run in the main thread
// during the bring-up.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EcKit.h"
#include "arm_driver_param_parser.h"
#include "ec_board_slaves.h"
#include "ec_joint_slave.h"
#include "ec_safety_board_slave.h"

namespace zarnik::arm_driver {

constexpr std::uint32_t kProductJoint = 0x10000;
constexpr std::uint32_t kProductWristBoard = 0x20000;
constexpr std::uint32_t kProductFTSensor = 0x30000;
constexpr std::uint32_t kProductSafetyBoard = 0x40000;
constexpr std::uint32_t kProductBrakingBoard = 0x50000;
constexpr std::uint32_t kProductUserBoard = 0x60000;
constexpr std::size_t kMaxJointCount = 7;
constexpr std::size_t kMaxSlaveRecords = 16;

// Settings of the slave manager; the defaults are the controller's own.
struct SlaveManagerSettings {
  // EtherCAT vendor id every slave of the arm reports (zarnik_vendor_id).
  std::uint32_t vendor_id = 0x005A524B;
  // The firmware version file the controller reads.
  std::string version_file = "/tmp/firmware_armdriver_version.info";
  // Fallback parameter file of the braking board (relative to the working directory).
  std::string default_braking_board_file = "default_robot_config.xml";
  // Folder of the firmware images, state files and helper script (ends with "/").
  std::string firmware_dir = "./firmware_update/";
  // Password that guards the FoE firmware write.
  std::uint32_t foe_password = 0x5A524B01;
};

// Firmware version file: one "key :value" line each. Writes to a temporary
// file beside the target (created exclusively, never through a link) and
// renames it into place; false (nothing replaced) when any step fails.
bool WriteVersionFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines);

class SlaveManager {
public:
  SlaveManager();
  explicit SlaveManager(SlaveManagerSettings settings);
  virtual ~SlaveManager();
  SlaveManager(const SlaveManager&) = delete;
  SlaveManager& operator=(const SlaveManager&) = delete;

  void SetLoggerPointer(CAtEmLogging* logging) { em_logging = logging; }
  // Loads and checks the arm driver parameter file.
  bool Init(const std::string& paramFile);
  std::string ArmStateTopic() const { return param_parser.arm_state_topic(); }
  std::string ArmCommandTopic() const { return param_parser.arm_command_topic(); }

  // Identifies and creates every slave, loads its parameter files and writes
  // all SDO parameters; false on the first failure.
  bool ScanAndApplyConfigParamsOfSlaves();
  int WriteAllSdoParameter();
  // Every joint's deceleration_damping against the most inertia the arm's model
  // (the safety board's) puts on it with its rotor; false, each refused joint
  // logged with its value, inertia and least value, when one cannot stop.
  bool DecelerationStopsTheArm();
  // Writes the firmware version file; false when it could not be written.
  bool OutputVersionInfo();
  // The arm identity (braking board chip id against its parameter file) and
  // the compatibility of every firmware.
  bool VerifySlaveInfo();
  bool IsAllSlaveConnected();
  // Job thread: the process images of the cycle to every slave.
  void SetPdoPointer(const std::uint8_t* input, std::uint8_t* output);

  std::vector<EcJointSlave*> GetJointSlaves() const { return Raw(joint_list); }
  std::vector<EcSafetyBoardSlave*> GetSafetyBoardSlave() const { return Raw(safety_board_list); }
  std::vector<EcUserBoardSlave*> GetUserBoardSlave() const { return Raw(user_board_list); }
  std::vector<EcBrakingBoardSlave*> GetBrakingBoardSlave() const { return Raw(braking_board_list); }
  std::vector<EcFTSensorSlave*> GetFTSensorSlave() const { return Raw(ft_sensor_list); }
  std::vector<EcWristBoardSlave*> GetWristBoardSlave() const { return Raw(wrist_board_list); }

  // Firmware update (master in INIT): 0 nothing to do, 1 images downloaded
  // and waiting for the slaves to load them, 2 error.
  int RunFirmwareUpdateFSM();
  int ScanAndRunFirmwareUpdate();
  bool UpdateSlaveWithFoE(const std::string& path, std::uint32_t slaveId);
  bool WriteToStateFile(std::string text);
  bool WriteToFoeStateFile(const std::string& text);
  bool SetUpdateHelperScript();

  const SlaveManagerSettings& settings() const { return settings_; }
  std::string FirmwareStateFilePath() const { return settings_.firmware_dir + "firmware_state.txt"; }
  std::string FoeStateFilePath() const { return settings_.firmware_dir + "foe_state.txt"; }
  std::string UpdateHelperFilePath() const { return settings_.firmware_dir + "update_helper.sh"; }
  const EC_T_CFG_SLAVE_INFO& slave_info(std::size_t n) const { return slave_infos[n]; }

  static constexpr std::uint32_t kBootstrapTimeout = 15000;
  static constexpr std::uint32_t kTimeout = 360000;
  static constexpr std::size_t kMaxFileLength = 1048576;

private:
  template <typename T>
  static std::vector<T*> Raw(const std::vector<std::unique_ptr<T>>& list) {
    std::vector<T*> out;
    out.reserve(list.size());
    for (const auto& p : list) out.push_back(p.get());
    return out;
  }
  // Finds the station address of the next unclaimed slave of the product
  // code; false when there is none.
  bool FindNext(std::size_t found, std::uint32_t productCode, EC_T_WORD& station) const;

  SlaveManagerSettings settings_;
  std::uint32_t first_station_address = 1001;
  CAtEmLogging* em_logging = nullptr;
  ArmDriverParamParser param_parser;
  std::array<EC_T_CFG_SLAVE_INFO, kMaxSlaveRecords> slave_infos{};
  std::vector<std::unique_ptr<EcSafetyBoardSlave>> safety_board_list;
  std::vector<std::unique_ptr<EcJointSlave>> joint_list;
  std::vector<std::unique_ptr<EcUserBoardSlave>> user_board_list;
  std::vector<std::unique_ptr<EcBrakingBoardSlave>> braking_board_list;
  std::vector<std::unique_ptr<EcFTSensorSlave>> ft_sensor_list;
  std::vector<std::unique_ptr<EcWristBoardSlave>> wrist_board_list;
};

}  // namespace zarnik::arm_driver
