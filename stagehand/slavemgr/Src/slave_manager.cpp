/*
 * Finds the arm's boards and joints on EtherCAT master 0, makes one object per slave with its
 * parameter file loaded, and writes those parameters to the slaves. Init has to come first,
 * because the scan takes the slaves' file paths from the parsed main file. The scan fills one list
 * per slave class, and the deceleration check, SDO writes, version output, verification and PDO
 * wiring all work from those lists. A scan that fails midway leaves the slaves claimed so far in
 * their lists.
 */
#include "slave_manager.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "arm_plant.h"

namespace zarnik::arm_driver {

namespace {
// The number counts from 1, so the third joint reads A3/7.
std::string JointName(std::size_t number) { return fmt::format("A{}/7", number); }

// Adds the slave of `record` to its list once its parameter file is loaded;
// false (with `failure` logged) when the load fails.
template <class Slave>
bool ClaimWithFile(std::vector<std::unique_ptr<Slave>>& list, std::uint16_t id, const EC_T_CFG_SLAVE_INFO* record,
                   const std::string& file, std::string_view failure) {
  // The slave stays in a local pointer until its file is loaded, so a failed load destroys it and
  // leaves the list, and with it the count the scan searches by, unchanged.
  auto s = std::make_unique<Slave>(id, record);
  if (s->LoadEncryptedParameterFile(file, id, "") != 0) {
    // The text goes in as an argument and not as the format string, so a brace in it prints as it
    // stands.
    spdlog::error("{}", failure);
    return false;
  }
  list.push_back(std::move(s));
  return true;
}
}  // namespace

// Writes "key :value" lines to a temporary file beside the target and renames it into place, so a
// reader finds either the old file or the complete new one, and a failed write leaves the old one
// untouched. The temporary name ends in the process id: in process 42, version.txt is built as
// version.txt.tmp.42.
bool WriteVersionFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& lines) {
  std::string text;
  for (const auto& [key, value] : lines) text += key + " :" + value + "\n";
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  // O_EXCL refuses a name that already exists, a link included, so the text goes into a file
  // created by this call.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Returns without an unlink, since a file already under that name was not made by this call.
  if (fd < 0) {
    spdlog::error("[VERSION INFO] Cannot create {}: {}", tmp, std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  // write may take fewer bytes than offered. With 100 bytes of text and a first write of 60, done
  // becomes 60 and the next call offers the remaining 40. Empty text skips the loop and gives an
  // empty file.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal came before a byte was written; done is unchanged, so the same range is offered
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error held back until then, so its result counts before the rename.
  // It also runs after a failed write, which keeps the descriptor from leaking.
  if (::close(fd) != 0) ok = false;
  // rename replaces the target name itself, never a file a link at it points to
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  // The temporary file goes on failure. Left behind, it would make O_EXCL refuse the next call
  // from this process, which builds the same name for the same path.
  if (!ok) {
    spdlog::error("[VERSION INFO] Failed to write firmware version file {}: {}", path, std::strerror(errno));
    ::unlink(tmp.c_str());
  }
  return ok;
}

SlaveManager::SlaveManager() : SlaveManager(SlaveManagerSettings{}) {}
SlaveManager::SlaveManager(SlaveManagerSettings settings) : settings_(std::move(settings)) {}

// A destructor's body runs before the members are destroyed, so the slaves go here, safety boards
// first, while the slave_infos records they were built with still exist.
SlaveManager::~SlaveManager() {
  safety_board_list.clear();
  joint_list.clear();
  user_board_list.clear();
  braking_board_list.clear();
  ft_sensor_list.clear();
  wrist_board_list.clear();
}

// False both for a file that cannot be opened and for one that opens but is not compatible; the
// first case is logged here.
bool SlaveManager::Init(const std::string& paramFile) {
  param_parser.Load(paramFile);
  if (!param_parser.IsOpen()) {
    spdlog::error("{}Could not open arm driver param file: {}", param_parser.LogPrefix(), paramFile);
    return false;
  }
  return param_parser.IsParameterFileCompatible();
}

// The count of slaves already claimed for a product is also the zero-based position of the next
// one: with three joints claimed, found is 3 and asks for the fourth. On true, station holds that
// slave's fixed address.
bool SlaveManager::FindNext(std::size_t found, std::uint32_t productCode, EC_T_WORD& station) const {
  return FindSlaveGetFixedAddr(0, em_logging, static_cast<EC_T_DWORD>(found), settings_.vendor_id, productCode,
                               &station) != EC_FALSE;
}

// Claims at most one slave per pass, so as many passes as connected slaves are enough. The lists
// are not cleared at the start, so a second call looks for slaves beyond those already held.
bool SlaveManager::ScanAndApplyConfigParamsOfSlaves() {
  const auto connected = static_cast<std::uint16_t>(emGetNumConnectedSlaves(0));
  spdlog::info("[SLAVE INFO] {} slaves connected", connected);
  // Counted apart from the passes, so a pass that claims nothing leaves no hole in slave_infos.
  std::size_t claimed = 0;
  for (std::uint16_t pass = 0; pass < connected; ++pass) {
    // Rebuilt in each pass because the sizes grow as slaves are claimed. The first row with a
    // slave left wins, so user boards are all claimed before the first safety board. With one of
    // each, pass 0 takes user board 0; pass 1 finds no user board 1 and takes safety board 0.
    const std::pair<std::uint32_t, std::size_t> classes[] = {
        {kProductUserBoard, user_board_list.size()},   {kProductSafetyBoard, safety_board_list.size()},
        {kProductBrakingBoard, braking_board_list.size()}, {kProductJoint, joint_list.size()},
        {kProductWristBoard, wrist_board_list.size()}, {kProductFTSensor, ft_sensor_list.size()},
    };
    EC_T_WORD station = 0;
    std::uint32_t product = 0;
    for (const auto& [code, found] : classes) {
      if (FindNext(found, code, station)) {
        product = code;
        break;
      }
    }
    // Product 0 means no row matched. A slave of another product thus uses up a pass without being
    // an error.
    if (product == 0) continue;
    // Checked before the next record's address is taken, because claimed is the index into
    // slave_infos.
    if (claimed >= kMaxSlaveRecords) {
      spdlog::error("[SLAVE INFO] More than {} slaves of the arm on the bus", kMaxSlaveRecords);
      return false;
    }
    EC_T_CFG_SLAVE_INFO* record = &slave_infos[claimed];
    if (ecatGetCfgSlaveInfo(EC_TRUE, station, record) != EC_E_NOERROR) {
      spdlog::error("[SLAVE INFO] [{}] ecatGetCfgSlaveInfo() returns with error for slave {}",
                    "ScanAndApplyConfigParamsOfSlaves", pass);
      return false;
    }
    // The kit addresses the slave's SDO transfers by its own slave id.
    const auto id = static_cast<std::uint16_t>(record->dwSlaveId);
    switch (product) {
      case kProductUserBoard:
        if (!ClaimWithFile(user_board_list, id, record, param_parser.user_board_param_file(),
                           "[PARSER] Error occurred when parsing user board parameters"))
          return false;
        break;
      case kProductSafetyBoard: {
        auto s = std::make_unique<EcSafetyBoardSlave>(id, record);
        if (s->LoadEncryptedParameterFile(param_parser.safety_board_param_file(), id, "") != 0) {
          spdlog::error("[PARSER] Safety parameters integrity check failed.");
          return false;
        }
        spdlog::info("[PARSER] Safety parameters integrity check passed");
        // The board is listed only after both files have loaded, and this one is read once the
        // parameters have passed their integrity check.
        if (s->LoadSafetyFunctionsParameterFile(param_parser.safety_functions_param_file(), id, "") != 0) {
          spdlog::error("[PARSER] Error occurred when safety function parameters");
          return false;
        }
        safety_board_list.push_back(std::move(s));
        break;
      }
      case kProductBrakingBoard: {
        auto s = std::make_unique<EcBrakingBoardSlave>(id, record);
        if (s->LoadEncryptedParameterFile(param_parser.braking_board_param_file(), id, "") != 0) {
          spdlog::error("[PARSER] Error occurred when parsing braking board parameters");
          // A board whose configured file failed starts from a fresh parameter set.
          s = std::make_unique<EcBrakingBoardSlave>(id, record);
          // A second failure ends the scan. If the default file loads, the board is listed and the
          // scan carries on despite the error logged for the configured file.
          if (s->LoadEncryptedParameterFile(settings_.default_braking_board_file, id, "") != 0) return false;
        }
        braking_board_list.push_back(std::move(s));
        break;
      }
      case kProductJoint: {
        // The number follows the order in which joints are found: the first gets the file of joint
        // 1, and joint_list[k] is joint k + 1 from then on.
        const std::size_t number = joint_list.size() + 1;
        // This cap also keeps the joint-indexed arrays in DecelerationStopsTheArm within bounds.
        if (number > kMaxJointCount) {
          spdlog::error("[SLAVE INFO] More than {} joints on the bus; the arm has {}", kMaxJointCount,
                        kMaxJointCount);
          return false;
        }
        if (!ClaimWithFile(joint_list, id, record, param_parser.joint_param_file(static_cast<unsigned>(number)),
                           "[PARSER] Error occurred when parsing parameters of " + JointName(number)))
          return false;
        break;
      }
      case kProductWristBoard:
        if (!ClaimWithFile(wrist_board_list, id, record, param_parser.wrist_interface_board_param_file(),
                           "[PARSER] Error occurred when parsing wrist interface board parameters"))
          return false;
        break;
      case kProductFTSensor:
        if (!ClaimWithFile(ft_sensor_list, id, record, param_parser.wrist_sensor_param_file(),
                           "[PARSER] Error occurred when parsing force torque sensor parameters"))
          return false;
        break;
      default: break;
    }
    ++claimed;
  }
  // Runs before the first SDO write, so an arm whose joints fail the check gets no parameters
  // written.
  if (!DecelerationStopsTheArm()) return false;
  return WriteAllSdoParameter() == 0;
}

bool SlaveManager::DecelerationStopsTheArm() {
  // Each joint's load checked its deceleration against its rotor alone; with the
  // arm's model known (the safety board's parameters) it must also stop the most
  // the links put on the joint. No model: the rotor's check stands.
  if (safety_board_list.empty() || joint_list.empty()) return true;
  const auto plant = RigidBodyArmPlant::Make(safety_board_list.front()->Params()->DynamicsParameters());
  if (!plant) {
    spdlog::warn("[SLAVE INFO] The safety board's parameters give no arm model: each joint's deceleration_damping "
                 "is checked against its rotor alone");
    return true;
  }
  std::array<double, kMaxJointCount> lo, hi, largest{};
  // Entries past the last joint found keep NaN as their limits and cannot pass for a real range;
  // with three joints that is index 3 and up.
  lo.fill(std::nan(""));
  hi.fill(std::nan(""));
  for (std::size_t k = 0; k < joint_list.size(); ++k) {
    lo[k] = joint_list[k]->LinkPositionMin();
    hi[k] = joint_list[k]->LinkPositionMax();
  }
  // Takes the limits of all joints together, so they are gathered in a loop of their own before
  // this call.
  plant->LargestLinkInertia(lo.data(), hi.data(), largest.data());
  bool stops = true;
  for (std::size_t k = 0; k < joint_list.size(); ++k) {
    // An empty text means the joint passes. The loop goes on after a fault, so one run logs each
    // failing joint.
    const std::string why = joint_list[k]->Params()->DecelerationDampingFault(largest[k]);
    if (why.empty()) continue;
    spdlog::error("{}{}", joint_list[k]->LogPrefix(), why);
    stops = false;
  }
  return stops;
}

// Adds up the slaves' results; the scan accepts only 0. A missing safety or user board adds 1,
// while a missing braking, sensor or wrist board is passed over. With neither required board and
// the other writes returning 0, the sum is 2. A failed write does not stop the later ones.
int SlaveManager::WriteAllSdoParameter() {
  int sum = 0;
  if (safety_board_list.empty()) {
    spdlog::error("[SLAVE INFO] No safety board to write");
    ++sum;
  } else {
    sum += safety_board_list.front()->WriteAllSdoParameter();
  }
  if (user_board_list.empty()) {
    spdlog::error("[SLAVE INFO] No user board to write");
    ++sum;
  } else {
    sum += user_board_list.front()->WriteAllSdoParameter();
  }
  if (!braking_board_list.empty())
    sum += braking_board_list.front()->WriteAllSdoParameter();
  else
    spdlog::warn("Assuming PVT3 and ABB is not present. So, we will skip writing of SDO!");
  if (!ft_sensor_list.empty()) sum += ft_sensor_list.front()->WriteAllSdoParameter();
  for (auto& j : joint_list) sum += j->WriteAllSdoParameter();
  if (!wrist_board_list.empty()) sum += wrist_board_list.front()->WriteAllSdoParameter();
  return sum;
}

// An absent board still gets its line, such as "bcb_frmware_version :NO BCB slave", while an
// absent joint gets none.
bool SlaveManager::OutputVersionInfo() {
  std::vector<std::pair<std::string, std::string>> lines;
  lines.emplace_back("armdriver_version", kArmDriverVersion);
  lines.emplace_back("bub_frmware_version",
                     user_board_list.empty() ? "NO BUB slave" : user_board_list.front()->ReadFirmwareVersion());
  lines.emplace_back("bcb_frmware_version",
                     safety_board_list.empty() ? "NO BCB slave" : safety_board_list.front()->ReadFirmwareVersion());
  for (std::size_t j = 0; j < joint_list.size(); ++j)
    lines.emplace_back("jxb_" + std::to_string(j + 1) + "_frmware_version", joint_list[j]->ReadFirmwareVersion());
  lines.emplace_back("ABB_frmware_version", braking_board_list.empty()
                                                ? "NO ABB slave"
                                                : braking_board_list.front()->ReadFirmwareVersion());
  lines.emplace_back("WSB_frmware_version",
                     ft_sensor_list.empty() ? "NO WSB slave" : ft_sensor_list.front()->ReadFirmwareVersion());
  lines.emplace_back("WIB_frmware_version",
                     wrist_board_list.empty() ? "NO WIB slave" : wrist_board_list.front()->ReadFirmwareVersion());
  return WriteVersionFile(settings_.version_file, lines);
}

// Goes by stages: arm id, joints, then boards. A failed stage returns false before the next one is
// read.
bool SlaveManager::VerifySlaveInfo() {
  if (!braking_board_list.empty()) {
    const std::string parsed = braking_board_list.front()->ParsedUniqueId();
    const std::string read = braking_board_list.front()->ReadUniqueId();
    if (parsed != read) {
      spdlog::error("[ARM INFO] Cannot identify arm ID [{}]", read);
      return false;
    }
    spdlog::info("[ARM INFO] Identified arm ID [{}]", read);
  } else {
    spdlog::warn("[ARM INFO] ABB not detected, arm identification will be skipped");
  }
  spdlog::info("[VERSION INFO] Arm driver [{}]", std::string(kArmDriverVersion) + "." + kArmDriverCode);

  // Only the last character of the version counts: against "q", "1.2q" passes while "1.2r" and an
  // empty version fail. The empty test comes first because back() on an empty string is undefined.
  auto endsWith = [](const std::string& v, const char* code) { return !v.empty() && v.back() == code[0]; };
  bool incompatible = false, different = false;
  std::string version;
  for (std::size_t j = 0; j < joint_list.size(); ++j) {
    version = joint_list[j]->ReadFirmwareVersion();
    if (!endsWith(version, "q")) {
      spdlog::error("[VERSION INFO] Joint {} firmware [{}] not compatible", j + 1, version);
      incompatible = true;
    }
    // Versions must match as whole texts: 1.2q and 1.3q are both compatible, yet together they set
    // different and fail the check.
    if (version != joint_list.front()->ReadFirmwareVersion()) different = true;
  }
  if (different) {
    // Slots of joints not found stay empty and print as [] in the seven-place message.
    std::string v[7];
    for (std::size_t j = 0; j < joint_list.size() && j < 7; ++j) v[j] = joint_list[j]->ReadFirmwareVersion();
    spdlog::info("[VERSION INFO] Joint 1 ~ 7 firmware: [{}], [{}], [{}], [{}], [{}], [{}], [{}]", v[0], v[1], v[2],
                 v[3], v[4], v[5], v[6]);
    spdlog::error("[VERSION INFO] Not all joints have the same firmware");
  }
  if (incompatible || different) return false;
  spdlog::info("[VERSION INFO] Joints firmware [{}]", version);

  // One row per board class. read is a plain function pointer, which the lambdas convert to
  // because they capture nothing and get the manager as an argument.
  struct Board {
    const char* code;
    const char* info;
    const char* error;
    bool present;
    std::string (*read)(SlaveManager&);
  };
  // The user and safety boards are marked present regardless, so a missing one yields an empty
  // version and fails endsWith. The other three take the flag from their list, so front() is not
  // reached on an empty one.
  const Board boards[] = {
      {"a", "[VERSION INFO] BUB firmware [{}]", "[VERSION INFO] BUB firmware [{}] not compatible", true,
       [](SlaveManager& m) {
         return m.user_board_list.empty() ? std::string() : m.user_board_list.front()->ReadFirmwareVersion();
       }},
      {"k", "[VERSION INFO] BCB firmware [{}]", "[VERSION INFO] BCB firmware [{}] not compatible", true,
       [](SlaveManager& m) {
         return m.safety_board_list.empty() ? std::string() : m.safety_board_list.front()->ReadFirmwareVersion();
       }},
      {"b", "[VERSION INFO] ABB firmware [{}]", "[VERSION INFO] ABB firmware [{}] not compatible",
       !braking_board_list.empty(),
       [](SlaveManager& m) { return m.braking_board_list.front()->ReadFirmwareVersion(); }},
      {"a", "[VERSION INFO] WSB firmware [{}]", "[VERSION INFO] WSB firmware [{}] not compatible",
       !ft_sensor_list.empty(), [](SlaveManager& m) { return m.ft_sensor_list.front()->ReadFirmwareVersion(); }},
      {"a", "[VERSION INFO] WIB firmware [{}]", "[VERSION INFO] WIB firmware [{}] not compatible",
       !wrist_board_list.empty(), [](SlaveManager& m) { return m.wrist_board_list.front()->ReadFirmwareVersion(); }},
  };
  for (const Board& b : boards) {
    if (!b.present) continue;
    const std::string v = b.read(*this);
    if (!endsWith(v, b.code)) {
      // The pattern is picked from the table at run time, so fmt::runtime is needed in place of a
      // format string checked at compile time.
      spdlog::error(fmt::runtime(b.error), v);
      return false;
    }
    spdlog::info(fmt::runtime(b.info), v);
  }
  return true;
}

// Equal counts do not settle it: each id below the count is then queried, 0 to 11 for 12 slaves,
// and a failed query counts as absent.
bool SlaveManager::IsAllSlaveConnected() {
  const auto connected = static_cast<std::uint16_t>(emGetNumConnectedSlaves(0));
  const auto configured = static_cast<std::uint16_t>(emGetNumConfiguredSlaves(0));
  if (connected != configured) return false;
  for (std::uint16_t id = 0; id < connected; ++id) {
    EC_T_BOOL present = EC_FALSE;
    if (ecatIsSlavePresent(id, &present) != EC_E_NOERROR || present != EC_TRUE) return false;
  }
  return true;
}

// Hands the same two base pointers to the slaves in the lists, so it has to run after the scan; a
// slave claimed later would be left without them.
void SlaveManager::SetPdoPointer(const std::uint8_t* input, std::uint8_t* output) {
  for (auto& s : user_board_list) s->SetPdoPointer(input, output);
  for (auto& s : safety_board_list) s->SetPdoPointer(input, output);
  for (auto& s : braking_board_list) s->SetPdoPointer(input, output);
  for (auto& s : joint_list) s->SetPdoPointer(input, output);
  for (auto& s : wrist_board_list) s->SetPdoPointer(input, output);
  for (auto& s : ft_sensor_list) s->SetPdoPointer(input, output);
}

}  // namespace zarnik::arm_driver
