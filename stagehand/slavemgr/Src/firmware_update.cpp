// Firmware update of the arm's slaves over FoE, from the images waiting in
// the firmware folder, across starts of the program (see slave_manager.h).
#include <dirent.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QzvConfinedFile.h"
#include "slave_manager.h"

namespace zarnik::arm_driver {

namespace {
// The firmware state file holds one state word: more is not a state file.
constexpr std::size_t kMaxStateFileBytes = 4096;
// These words go to foe_state.txt and report how the last step ended. Nothing here reads them
// back, so they do not steer the next start; the words of the second group do.
constexpr const char* kFoeStateNormal = "STATE_NORMAL";
constexpr const char* kFoeStateOpenFirmwareStateFileFailure = "STATE_OPEN_FIRMWARESTATE_FILE_FAILURE";
constexpr const char* kFoeStateFirmwareStateContentIncorrect = "STATE_FIRMWARESTATE_CONTENT_INCORRECT";
constexpr const char* kFoeStateDuplicatedBinFileFound = "STATE_DUPLICATED_BIN_FILE_FOUND";
constexpr const char* kFoeStateSlaveNotFound = "STATE_SLAVE_NOT_FOUND";
constexpr const char* kFoeStateFileDownloadSuccess = "STATE_FOEFILEDOWNLOAD_SUCCESS";
constexpr const char* kFoeStateFileDownloadFailure = "STATE_FOEFILEDOWNLOAD_FAILURE";
constexpr const char* kFoeStateUpdateHelperFileSuccess = "STATE_UPDATEHELPERFILE_SUCCESS";
constexpr const char* kFoeStateUpdateHelperFileFailure = "STATE_UPDATEHELPERFILE_FAILURE";

// These words live in firmware_state.txt and carry the update across starts. RunFirmwareUpdateFSM
// scans for images only from STATE_NORMAL and STATE_PENDING_REPOWER and returns 2 for the other
// three.
constexpr const char* kStateNormal = "STATE_NORMAL";
constexpr const char* kStateDownloading = "STATE_DOWNLOADING";
constexpr const char* kStatePendingLoad = "STATE_PENDING_LOAD";
constexpr const char* kStateLoadingFirmware = "STATE_LOADING_FIRMWARE";
constexpr const char* kStatePendingRepower = "STATE_PENDING_REPOWER";

constexpr std::size_t kMaxSlaveType = 8;
// Index t here and in zarnik_product_code means the same kind of image, and
// ScanAndRunFirmwareUpdate also picks entries by literal index. A changed order must be carried
// through all three places.
constexpr const char* fileSubstr[kMaxSlaveType] = {"bub_firmware",      "bcb_firmware_mcua", "bcb_firmware_mcub",
                                                   "abb_firmware",      "jcb_firmware",      "jsb_firmware",
                                                   "wsb_firmware",      "wib_firmware"};
// Safety board and joint appear twice because two kinds of image exist for each: entries 1 and 2,
// and entries 4 and 5.
constexpr std::uint32_t zarnik_product_code[kMaxSlaveType] = {kProductUserBoard,    kProductSafetyBoard,
                                                              kProductSafetyBoard,  kProductBrakingBoard,
                                                              kProductJoint,        kProductJoint,
                                                              kProductFTSensor,     kProductWristBoard};

// The length test keeps the pointer from starting before a name shorter than four characters. The
// comparison is case-sensitive, so "x.BIN" is not listed.
int BinaryFilter(const struct dirent* entry) {
  const std::size_t n = std::strlen(entry->d_name);
  return n >= 4 && std::strcmp(entry->d_name + n - 4, ".bin") == 0 ? 1 : 0;
}

// Image files of the folder, alphabetical, as paths ("" folder: none).
std::vector<std::string> ListImages(const std::string& dir) {
  std::vector<std::string> paths;
  struct dirent** list = nullptr;
  // On failure scandir returns -1 and leaves list null, so the loop does not run, free(nullptr)
  // does nothing and the result is empty, just like a folder without images.
  const int n = ::scandir(dir.c_str(), &list, BinaryFilter, alphasort);
  for (int i = 0; i < n; ++i) {
    // Folder and name are joined as they are, which is why firmware_dir has to end with "/".
    paths.push_back(dir + list[i]->d_name);
    // scandir allocates every entry and the array separately, and the caller has to free both.
    std::free(list[i]);
  }
  std::free(list);
  return paths;
}

// Returns the first match in the list's alphabetical order, or an empty string, which the callers
// take as "no image". The pattern is looked for in the whole path, so the folder name takes part
// too.
std::string FileInList(const std::vector<std::string>& paths, const char* pattern) {
  for (const auto& p : paths)
    if (p.find(pattern) != std::string::npos) return p;
  return {};
}

// No match is fine as well; only a second one fails. FileInList would quietly take the first of
// two, so this check has to come before a download.
bool VerifyUniqueFileInList(const std::vector<std::string>& paths, const char* pattern) {
  int count = 0;
  for (const auto& p : paths)
    if (p.find(pattern) != std::string::npos) ++count;
  return count <= 1;
}

// Expects the stations to be numbered without gaps from first: with 1001 and three slaves it asks
// for 1001, 1002 and 1003. A slave whose information cannot be read counts as no match.
bool IsSlaveConnected(EC_T_DWORD instance, std::uint32_t first, std::uint32_t vendor, std::uint32_t product) {
  const EC_T_DWORD n = emGetNumConnectedSlaves(instance);
  for (EC_T_DWORD i = 0; i < n; ++i) {
    EC_T_BUS_SLAVE_INFO info{};
    if (emGetBusSlaveInfo(instance, EC_TRUE, static_cast<EC_T_WORD>(first + i), &info) == EC_E_NOERROR &&
        info.dwVendorId == vendor && info.dwProductCode == product)
      return true;
  }
  return false;
}

bool WriteLine(const std::string& path, const std::string& text) {
  std::string why;
  // The newline ends the state word; RunFirmwareUpdateFSM cuts the text there when it reads the
  // file back.
  if (qzv::confined::WriteWhole(path, text + '\n', &why)) return true;
  spdlog::error("[FIRMWARE UPDATE] {}", why);
  return false;
}
}  // namespace

// The word written here decides what the next start does, so every path that should allow another
// scan must end with STATE_NORMAL or STATE_PENDING_REPOWER. A failure gives two log lines: the
// reason from WriteLine and the file concerned here.
bool SlaveManager::WriteToStateFile(std::string text) {
  if (!WriteLine(FirmwareStateFilePath(), text)) {
    spdlog::error("[FIRMWARE UPDATE] Failed to open firmware state file ({})", FirmwareStateFilePath());
    return false;
  }
  return true;
}

bool SlaveManager::WriteToFoeStateFile(const std::string& text) {
  if (!WriteLine(FoeStateFilePath(), text)) {
    spdlog::error("[FIRMWARE UPDATE] Failed to open foe state file ({})", FoeStateFilePath());
    return false;
  }
  return true;
}

// Only writes the script. When it runs, it moves the state file on to STATE_LOADING_FIRMWARE and,
// after 60 seconds, to STATE_PENDING_REPOWER, from which RunFirmwareUpdateFSM scans again. A start
// within those 60 seconds finds the loading state and ends with 2.
bool SlaveManager::SetUpdateHelperScript() {
  const std::string state = FirmwareStateFilePath();
  // The state path goes into the script as configured. With the default "./firmware_update/" it is
  // relative, so the script reaches the same file only when run from the program's working
  // directory. echo adds the newline that the reader cuts at.
  const std::string script =
      std::string("echo '") + kStateLoadingFirmware + "' >" + state + '\n' +
      "echo '[FIRMWARE UPDATE] Firmware is being loaded, do NOT power off or operate the arm, this will take "
      "about 1 min'\n"
      "sleep 60\n"
      "echo '" + kStatePendingRepower + "' >" + state + '\n' +
      "echo '[FIRMWARE UPDATE] Firmware loading complete, pending repower'\n"
      "exit 1\n";
  std::string why;
  if (!qzv::confined::WriteWhole(UpdateHelperFilePath(), script, &why)) {
    spdlog::error("Failed to open update helper script ({}): {}", UpdateHelperFilePath(), why);
    return false;
  }
  return true;
}

int SlaveManager::RunFirmwareUpdateFSM() {
  std::string text, why;
  // A failed read ends the update with 2 and is not taken as STATE_NORMAL; the state file itself
  // is left as it is.
  if (!qzv::confined::ReadNamedFile(FirmwareStateFilePath(), kMaxStateFileBytes, &text, &why)) {
    spdlog::error("[FIRMWARE UPDATE] Failed to open firmware state file ({}): {}", FirmwareStateFilePath(), why);
    (void)WriteToFoeStateFile(kFoeStateOpenFirmwareStateFileFailure);  // reported by the log line above as well
    return 2;
  }
  // Without a newline find returns npos and the whole text is the state. The comparison below is
  // exact, so a trailing blank or carriage return makes the word invalid.
  const std::string state = text.substr(0, text.find('\n'));
  const bool valid = state == kStateNormal || state == kStateDownloading || state == kStatePendingLoad ||
                     state == kStateLoadingFirmware || state == kStatePendingRepower;
  if (!valid) {
    spdlog::error("[FIRMWARE UPDATE] Invalid firmware state string {}", state);
    (void)WriteToFoeStateFile(kFoeStateFirmwareStateContentIncorrect);  // as above
    return 2;
  }
  // The last start broke off during a download, or the images still wait for the helper script, or
  // that script is running. The state file is not changed here, so further starts end the same way
  // until the word is rewritten from elsewhere.
  if (state == kStateDownloading || state == kStatePendingLoad || state == kStateLoadingFirmware) {
    spdlog::error("[FIRMWARE UPDATE] Unreachable firmware state {}", state);
    return 2;
  }
  // STATE_NORMAL and STATE_PENDING_REPOWER are handled alike from here on.
  const int r = ScanAndRunFirmwareUpdate();
  std::string next;
  int result = 0;
  if (r == 1) {
    next = kStatePendingLoad;
    spdlog::info("[FIRMWARE UPDATE] All images downloaded, pending repower and load");
    // The second call runs only when the first one failed, so the script gets one retry.
    if (!SetUpdateHelperScript() && !SetUpdateHelperScript()) {
      (void)WriteToFoeStateFile(kFoeStateUpdateHelperFileFailure);  // the failure is logged
      // The slaves hold new images but nothing will mark them loaded: the
      // next start must scan again after a repower, not stop at an
      // unreachable state.
      (void)WriteToStateFile(kStatePendingRepower);
      return 2;
    }
    (void)WriteToFoeStateFile(kFoeStateUpdateHelperFileSuccess);
    result = 1;
  } else if (r == 2) {
    // Replaces the STATE_DOWNLOADING that the scan may have stored, which would block the next
    // start. The FoE state file already holds the cause, written by the scan, and is left alone.
    next = kStatePendingRepower;
    spdlog::error("[FIRMWARE UPDATE] Error occured while downloading image, repower and try again");
    result = 2;
  } else {
    // This also takes a finished update from STATE_PENDING_REPOWER back to STATE_NORMAL, once a
    // scan finds no more images to load.
    next = kStateNormal;
    (void)WriteToFoeStateFile(kFoeStateNormal);
    spdlog::info("[FIRMWARE UPDATE] No update requested");
    result = 0;
  }
  (void)WriteToStateFile(next);  // a failed write is logged; the state read at the next start decides
  return result;
}

// Returns 0 when no image concerns the arm, 1 when the downloads went through and 2 on an error.
// The caller turns that into the next stored state.
int SlaveManager::ScanAndRunFirmwareUpdate() {
  const std::string& dir = settings_.firmware_dir;
  std::vector<std::string> images = ListImages(dir);
  if (images.empty()) return 0;
  // An image whose product is not on the bus is removed from the disk, not just skipped, so it
  // does not come up again at the next start.
  for (std::size_t t = 0; t < kMaxSlaveType; ++t) {
    const std::string path = FileInList(images, fileSubstr[t]);
    if (!path.empty() &&
        !IsSlaveConnected(0, first_station_address, settings_.vendor_id, zarnik_product_code[t])) {
      ::unlink(path.c_str());
      spdlog::info("[FIRMWARE UPDATE] Can't find the slave corresponding to this bin files {} and will delete it",
                   path);
    }
  }
  // The first list still holds the paths just deleted, so the folder is read again before anything
  // is chosen from it.
  images = ListImages(dir);
  bool anyMatched = false;
  for (const auto& p : images) {
    bool matched = false;
    for (const char* pattern : fileSubstr) matched = matched || p.find(pattern) != std::string::npos;
    if (!matched) spdlog::warn("[FIRMWARE UPDATE] Image {} matches no slave and is ignored", p);
    anyMatched = anyMatched || matched;
  }
  // Unknown images stay on the disk. When there is nothing else, the scan ends before any state
  // word is written.
  if (!anyMatched) return 0;
  // Uniqueness is checked per pattern, so one bcb_firmware_mcua and one bcb_firmware_mcub image
  // may wait together. The check comes before STATE_DOWNLOADING is stored and before any slave is
  // touched.
  for (const char* pattern : fileSubstr) {
    if (!VerifyUniqueFileInList(images, pattern)) {
      spdlog::error("[FIRMWARE UPDATE] Multiple firmware images detected for the same slave");
      (void)WriteToFoeStateFile(kFoeStateDuplicatedBinFileFound);  // logged on failure
      return 2;
    }
  }
  (void)WriteToStateFile(kStateDownloading);  // logged on failure

  // Takes the preferred kind of image and falls back to the other, so one scan loads at most one
  // kind into a board. With mcua and mcub both waiting, pick(2, 1) takes mcub; once that file is
  // deleted after its download, a later scan finds mcua.
  auto pick = [&](std::size_t preferred, std::size_t other) {
    std::string p = FileInList(images, fileSubstr[preferred]);
    return p.empty() ? FileInList(images, fileSubstr[other]) : p;
  };
  const std::uint32_t order[] = {kProductUserBoard, kProductSafetyBoard, kProductBrakingBoard,
                                 kProductJoint,     kProductWristBoard,  kProductFTSensor};
  // Must stay in step with order and found, which share the index cls. The last two entries use
  // pattern 7 and then 6 because order puts the wrist board ahead of the sensor, the reverse of
  // fileSubstr.
  const std::string image[] = {FileInList(images, fileSubstr[0]), pick(2, 1), FileInList(images, fileSubstr[3]),
                               pick(5, 4), FileInList(images, fileSubstr[7]), FileInList(images, fileSubstr[6])};
  std::size_t found[6] = {0, 0, 0, 0, 0, 0};
  bool ok = true;
  std::size_t updated = 0, claimed = 0;
  std::set<std::string> toDelete;
  const EC_T_DWORD n = emGetNumConnectedSlaves(0);
  // Each pass claims one slave, from the first class in order that still has an unclaimed one. All
  // joints are therefore done before the wrist board, and n passes are enough for every slave on
  // the bus.
  for (EC_T_DWORD pass = 0; pass < n; ++pass) {
    std::size_t cls = 6;
    EC_T_WORD station = 0;
    for (std::size_t c = 0; c < 6; ++c) {
      if (FindNext(found[c], order[c], station)) {
        cls = c;
        break;
      }
    }
    // No class has a slave left; slaves with other product codes end up here and use up the
    // remaining passes.
    if (cls == 6) continue;
    // slave_infos has kMaxSlaveRecords entries, and the next write would go past its end.
    if (claimed >= kMaxSlaveRecords) break;
    EC_T_CFG_SLAVE_INFO& record = slave_infos[claimed];
    // Returning here skips the deletion at the end, so images already downloaded stay on the disk
    // and are loaded again at a later scan.
    if (ecatGetCfgSlaveInfo(EC_TRUE, station, &record) != EC_E_NOERROR) {
      spdlog::error("[FIRMWARE UPDATE] [{}] ecatGetCfgSlaveInfo() returns with error for slave {}",
                    "ScanAndRunFirmwareUpdate", pass);
      (void)WriteToFoeStateFile(kFoeStateSlaveNotFound);  // logged on failure
      return 2;
    }
    // Counted before the download, so that the next pass moves on to another slave even when this
    // one fails.
    ++found[cls];
    // After the first failure no further slave is updated, but the loop goes on filling
    // slave_infos.
    if (!image[cls].empty() && ok) {
      if (!UpdateSlaveWithFoE(image[cls], record.dwSlaveId)) {
        ok = false;
      } else {
        ++updated;
        // Joints share one image, so it may go only after the seventh joint has taken it; the
        // other classes need one slave. Since downloads stop at the first failure, reaching the
        // count means that every joint before succeeded.
        if (found[cls] == (order[cls] == kProductJoint ? kMaxJointCount : 1)) toDelete.insert(image[cls]);
      }
    }
    ++claimed;
  }
  // Runs after a failure too. If the user board succeeded and the safety board failed, the first
  // image is deleted and the second stays for the next attempt.
  for (const auto& p : toDelete) ::unlink(p.c_str());
  spdlog::info("[FIRMWARE UPDATE] {}/{} slaves involved in firmware update", updated, claimed);
  if (ok) {
    (void)WriteToFoeStateFile(kFoeStateFileDownloadSuccess);  // logged on failure
    return 1;
  }
  (void)WriteToFoeStateFile(kFoeStateFileDownloadFailure);  // logged on failure
  return 2;
}

// The master calls take slaveId; the station address, such as 1003 for id 2, serves only the log
// lines.
bool SlaveManager::UpdateSlaveWithFoE(const std::string& path, std::uint32_t slaveId) {
  const std::uint32_t station = slaveId + first_station_address;
  // The image is checked before the slave is touched: it must still be there,
  // a regular file reached through no link, and fit the download limit whole.
  std::string why;
  const int fd = qzv::confined::OpenNamedFile(path, &why);
  if (fd < 0) {
    // errno is read straight after the failed open, since another call in between could overwrite
    // it.
    if (errno == ENOENT)
      spdlog::error("[FIRMWARE UPDATE] [Slave {}] Image {} is no longer there", station, path);
    else
      spdlog::error("[FIRMWARE UPDATE] [Slave {}] Image {} is refused: {}", station, path, why);
    return false;
  }
  struct stat st {};
  // An image of exactly kMaxFileLength bytes is accepted. Size and content are taken through the
  // same descriptor, so both belong to the same file even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileLength) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Image {} has {} bytes, more than the limit of {}", station, path,
                  static_cast<std::uint64_t>(st.st_size), kMaxFileLength);
    ::close(fd);
    return false;
  }
  std::string bytes;
  const bool read = qzv::confined::ReadJudged(fd, static_cast<std::size_t>(st.st_size), kMaxFileLength, &bytes, &why);
  ::close(fd);
  if (!read) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Cannot read image {}: {}", station, path, why);
    return false;
  }
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  EC_T_WORD current = 0, requested = 0;
  if (emGetSlaveState(0, slaveId, &current, &requested) != EC_E_NOERROR) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Failed to get slave state for init mode ", station);
    return false;
  }
  // EtherCAT allows the change to BOOTSTRAP only from INIT, so the update has to run before the
  // bring-up takes the slaves any further.
  if (current != DEVICE_STATE_INIT) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Not in INIT mode", station);
    return false;
  }
  // From here on the slave is not switched back, neither after a failure nor after a finished
  // download.
  if (emSetSlaveState(0, slaveId, DEVICE_STATE_BOOTSTRAP, kBootstrapTimeout) != EC_E_NOERROR) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Failed to enter BOOTSTRAP mode", station);
    return false;
  }
  // The state is read once more, so the download starts only when the slave itself reports
  // BOOTSTRAP and not on the return code alone.
  if (emGetSlaveState(0, slaveId, &current, &requested) != EC_E_NOERROR) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Failed to get slave state for bootstrap mode", station);
    return false;
  }
  if (current != DEVICE_STATE_BOOTSTRAP) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Not in BOOTSTRAP mode", station);
    return false;
  }
  spdlog::info("[FIRMWARE UPDATE] [Slave {}] Start image download ({})", station, path);
  // The file name sent is the whole path, folder included, with its length given without the
  // terminator. The call gets kTimeout, far longer than the state change, as a whole image goes
  // over the mailbox.
  const EC_T_DWORD r = emFoeFileDownload(0, slaveId, path.c_str(), static_cast<EC_T_DWORD>(path.size()), data.data(),
                                         static_cast<EC_T_DWORD>(data.size()), settings_.foe_password, kTimeout);
  if (r != EC_E_NOERROR) {
    spdlog::error("[FIRMWARE UPDATE] [Slave {}] Image download failed, error code {:x}", station, r);
    return false;
  }
  spdlog::info("[FIRMWARE UPDATE] [Slave {}] Image download complete", station);
  return true;
}

}  // namespace zarnik::arm_driver
