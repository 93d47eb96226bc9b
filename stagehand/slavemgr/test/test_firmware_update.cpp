// Firmware update over FoE on the simulated arm bus (master in INIT), with
// the firmware state files and the helper script.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SlaveTestUtil.h"
#include "slave_manager.h"

using namespace zarnik::arm_driver;
using namespace slavetest;
namespace fs = std::filesystem;

// Gives each test a simulated bus in INIT and a temporary firmware folder of its own. The state
// files are written and read as whole texts, so comparisons include line ends.
class FirmwareTest : public ArmBus {
protected:
  void SetUp() override {
    ArmBus::SetUp();
    // The update refuses a slave that is not in INIT, as the end of
    // OversizedVanishedAndRefusedImagesFail checks.
    ASSERT_EQ(ecatSetMasterState(2000, eEcatState_INIT), EC_E_NOERROR);
    fs::create_directories(Dir());
    settings_.firmware_dir = Dir();
  }
  // Ends in a slash, so file names are appended directly.
  std::string Dir() const { return dir_.str() + "firmware_update/"; }
  void State(const std::string& text) { std::ofstream(Dir() + "firmware_state.txt") << text; }
  // The bytes are mere filler; the size is what tests use to tell images apart or to pass the
  // length limit.
  void Image(const std::string& name, std::size_t bytes = 64) {
    std::ofstream(Dir() + name, std::ios::binary) << std::string(bytes, 'x');
  }
  std::string StateFile() { return ReadFile(Dir() + "firmware_state.txt"); }
  std::string FoeFile() { return ReadFile(Dir() + "foe_state.txt"); }
  TempDir dir_;
  SlaveManagerSettings settings_;
};

// No image lies in the folder, so the outcome hangs on the state file alone. The normal and
// pending-repower states both count as idle and end as STATE_NORMAL with result 0; the other rows
// give 2 and leave the state text as it was. The first line must match exactly: a trailing space
// is refused, a missing line end is not.
TEST_F(FirmwareTest, StateFileOutcomes) {
  const struct {
    const char* state;  // nullptr: no file
    int result;
    const char* stateAfter;
    const char* foeAfter;
    const char* log;
  } cases[] = {
      {nullptr, 2, "", "STATE_OPEN_FIRMWARESTATE_FILE_FAILURE\n", "[FIRMWARE UPDATE] Failed to open firmware state file"},
      {"STATE_NORMAL\n", 0, "STATE_NORMAL\n", "STATE_NORMAL\n", "[FIRMWARE UPDATE] No update requested"},
      {"STATE_PENDING_REPOWER\nmore\n", 0, "STATE_NORMAL\n", "STATE_NORMAL\n", "No update requested"},
      {"STATE_PENDING_LOAD\n", 2, "STATE_PENDING_LOAD\n", "", "[FIRMWARE UPDATE] Unreachable firmware state STATE_PENDING_LOAD"},
      {"STATE_DOWNLOADING", 2, "STATE_DOWNLOADING", "", "Unreachable firmware state STATE_DOWNLOADING"},
      {"STATE_NORMAL \n", 2, "STATE_NORMAL \n", "STATE_FIRMWARESTATE_CONTENT_INCORRECT\n", "Invalid firmware state string"},
      {"", 2, "", "STATE_FIRMWARESTATE_CONTENT_INCORRECT\n", "Invalid firmware state string"},
  };
  for (const auto& c : cases) {
    // Both files go before each case; a case that writes no foe_state.txt would otherwise be
    // compared with the text of the case before.
    fs::remove(Dir() + "firmware_state.txt");
    fs::remove(Dir() + "foe_state.txt");
    if (c.state) State(c.state);
    LogCapture log;
    SlaveManager m(settings_);
    EXPECT_EQ(m.RunFirmwareUpdateFSM(), c.result) << (c.state ? c.state : "none");
    EXPECT_EQ(StateFile(), c.stateAfter) << (c.state ? c.state : "none");
    EXPECT_EQ(FoeFile(), c.foeAfter) << (c.state ? c.state : "none");
    EXPECT_TRUE(log.contains(c.log)) << log.text();
  }
}

// Result 1 means images were sent and their load is pending. Both the jcb and the jsb image are
// for the joints, and one start sends just one of them.
TEST_F(FirmwareTest, OneImagePerClassReachesEverySlaveAndIsDeleted) {
  LogCapture log;
  State("STATE_NORMAL\n");
  for (const char* n : {"bub_firmware_1.bin", "bcb_firmware_mcua_2.bin", "abb_firmware.bin", "jcb_firmware.bin",
                        "wib_firmware.bin", "wsb_firmware.bin"})
    Image(n);
  // 100 bytes against the default 64 makes this image recognisable by size in what the joints
  // received.
  Image("jsb_firmware.bin", 100);
  Image("notes.txt");
  // Neither Init nor the scan has run on this manager, so the update cannot rely on the slave
  // lists.
  SlaveManager m(settings_);
  EXPECT_EQ(m.RunFirmwareUpdateFSM(), 1) << log.text();
  EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] 12/12 slaves involved in firmware update"));
  EXPECT_EQ(StateFile(), "STATE_PENDING_LOAD\n");
  EXPECT_EQ(FoeFile(), "STATE_UPDATEHELPERFILE_SUCCESS\n");
  const std::string state = Dir() + "firmware_state.txt";
  // Compared as text; the script is not run here. Its last state, STATE_PENDING_REPOWER, is one
  // that the next start turns back into STATE_NORMAL.
  EXPECT_EQ(ReadFile(Dir() + "update_helper.sh"),
            "echo 'STATE_LOADING_FIRMWARE' >" + state +
                "\necho '[FIRMWARE UPDATE] Firmware is being loaded, do NOT power off or operate the arm, this will "
                "take about 1 min'\nsleep 60\necho 'STATE_PENDING_REPOWER' >" +
                state + "\necho '[FIRMWARE UPDATE] Firmware loading complete, pending repower'\nexit 1\n");
  // Every joint got the jsb image; the jcb image waits for the next start.
  for (EC_T_DWORD id = 3; id <= 9; ++id) {
    // Ids 3 to 9 are the seven joints of the 12 slaves.
    std::string name;
    std::vector<std::uint8_t> data;
    EC_T_DWORD password = 0;
    ASSERT_TRUE(EcSimLastFoeFile(id, name, data, password));
    EXPECT_EQ(name, Dir() + "jsb_firmware.bin");
    EXPECT_EQ(data.size(), 100u);
    EXPECT_EQ(password, settings_.foe_password);
  }
  // A sent image is deleted, so the next start does not send it again.
  EXPECT_FALSE(fs::exists(Dir() + "jsb_firmware.bin"));
  EXPECT_TRUE(fs::exists(Dir() + "jcb_firmware.bin"));
  EXPECT_FALSE(fs::exists(Dir() + "bub_firmware_1.bin"));
  EXPECT_TRUE(fs::exists(Dir() + "notes.txt"));
}

// The two blocks share one folder: the second writes no state of its own and starts from the
// STATE_PENDING_REPOWER that the first leaves.
TEST_F(FirmwareTest, DuplicatesStaleAndUnmatchedImages) {
  {
    LogCapture log;
    State("STATE_NORMAL\n");
    // The two names differ only in their prefix, so both images claim the same joints.
    Image("a_jcb_firmware.bin");
    Image("b_jcb_firmware.bin");
    SlaveManager m(settings_);
    EXPECT_EQ(m.RunFirmwareUpdateFSM(), 2);
    EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] Multiple firmware images detected for the same slave"));
    EXPECT_EQ(FoeFile(), "STATE_DUPLICATED_BIN_FILE_FOUND\n");
    EXPECT_EQ(StateFile(), "STATE_PENDING_REPOWER\n");
    // Cleared so that the second block meets mystery.bin alone and not the duplicates again.
    fs::remove(Dir() + "a_jcb_firmware.bin");
    fs::remove(Dir() + "b_jcb_firmware.bin");
  }
  {
    // An image that names no slave is not an update: nothing is pending.
    LogCapture log;
    Image("mystery.bin");
    SlaveManager m(settings_);
    EXPECT_EQ(m.RunFirmwareUpdateFSM(), 0);
    EXPECT_EQ(StateFile(), "STATE_NORMAL\n");
    EXPECT_TRUE(log.contains("Image " + Dir() + "mystery.bin matches no slave and is ignored"));
    EXPECT_TRUE(fs::exists(Dir() + "mystery.bin"));
    EXPECT_FALSE(fs::exists(Dir() + "update_helper.sh"));
  }
}

// The state file holds one word: one of 4096 bytes is read (its first line is
// the state), one byte more is refused as a state file that cannot be opened.
TEST_F(FirmwareTest, AStateFileOfMoreThanFourKibibytesIsRefused) {
  const struct {
    std::size_t bytes;
    int result;
    const char* foeAfter;
  } cases[] = {{4096, 0, "STATE_NORMAL\n"}, {4097, 2, "STATE_OPEN_FIRMWARESTATE_FILE_FAILURE\n"}};
  for (const auto& c : cases) {
    fs::remove(Dir() + "foe_state.txt");
    const std::string head = "STATE_NORMAL\n";
    // The first line takes 13 bytes, so 4083 fill characters make 4096 and 4084 make 4097.
    State(head + std::string(c.bytes - head.size(), '#'));
    LogCapture log;
    SlaveManager m(settings_);
    EXPECT_EQ(m.RunFirmwareUpdateFSM(), c.result) << c.bytes << '\n' << log.text();
    EXPECT_EQ(FoeFile(), c.foeAfter) << c.bytes;
    // Checks both ways: the message has to appear at 4097 bytes and be absent at 4096.
    EXPECT_EQ(log.contains("it has 4097 bytes, more than the 4096 bytes a file here may have"), c.result == 2)
        << log.text();
  }
}

TEST_F(FirmwareTest, OversizedVanishedAndRefusedImagesFail) {
  LogCapture log;
  State("STATE_NORMAL\n");
  Image("bub_firmware.bin");
  // One byte over the limit of 1048576, hence the 1048577 in the log below.
  Image("jcb_firmware.bin", SlaveManager::kMaxFileLength + 1);
  SlaveManager m(settings_);
  EXPECT_EQ(m.RunFirmwareUpdateFSM(), 2);
  EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] [Slave 1004] Image " + Dir() + "jcb_firmware.bin has 1048577 bytes"));
  // The user board's image went out before the joints' image was refused, so one of the 12 slaves
  // counts.
  EXPECT_TRUE(log.contains("1/12 slaves involved in firmware update"));
  EXPECT_EQ(StateFile(), "STATE_PENDING_REPOWER\n");
  EXPECT_EQ(FoeFile(), "STATE_FOEFILEDOWNLOAD_FAILURE\n");
  EXPECT_FALSE(fs::exists(Dir() + "bub_firmware.bin"));  // sent before the failure
  EXPECT_TRUE(fs::exists(Dir() + "jcb_firmware.bin"));
  std::string name;
  std::vector<std::uint8_t> data;
  EC_T_DWORD password;
  // Passes when the simulator has no file for the first joint or an empty one; either way no data
  // arrived.
  EXPECT_FALSE(EcSimLastFoeFile(3, name, data, password) && !data.empty());

  // The second argument counts slaves from 0, while the log names 1001 for index 0 and 1004 for
  // index 3.
  EXPECT_FALSE(m.UpdateSlaveWithFoE(Dir() + "gone.bin", 0));
  EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] [Slave 1001] Image " + Dir() + "gone.bin is no longer there"));

  // A slave that is not in INIT is not switched.
  ASSERT_EQ(ecatSetMasterState(2000, eEcatState_PREOP), EC_E_NOERROR);
  // The image exists and is within the limit, which leaves the slave's state as the reason to
  // refuse.
  Image("small.bin");
  EXPECT_FALSE(m.UpdateSlaveWithFoE(Dir() + "small.bin", 3));
  EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] [Slave 1004] Not in INIT mode"));
}

TEST_F(FirmwareTest, HelperScriptFailureLeavesAStateTheNextStartAccepts) {
  LogCapture log;
  State("STATE_NORMAL\n");
  Image("bub_firmware.bin");
  // A directory under the script's name defeats opening for writing even for root, whom file
  // permissions would not stop.
  fs::create_directories(Dir() + "update_helper.sh");  // cannot be opened for writing
  SlaveManager m(settings_);
  EXPECT_EQ(m.RunFirmwareUpdateFSM(), 2);
  EXPECT_EQ(log.count("Failed to open update helper script"), 2);
  EXPECT_EQ(FoeFile(), "STATE_UPDATEHELPERFILE_FAILURE\n");
  // The state is not STATE_PENDING_LOAD, which the next start would reject as unreachable.
  EXPECT_EQ(StateFile(), "STATE_PENDING_REPOWER\n");
  EXPECT_EQ(m.RunFirmwareUpdateFSM(), 0);  // nothing left to send
}

namespace {
constexpr uid_t kOtherUser = 65534;  // nobody

// Plants a link as the other user in a child process (only system calls after
// the fork); true when it was made.
bool LinkAsOtherUser(const std::string& target, const std::string& link) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Groups and group id are dropped before the user id, because after setuid the child no longer
    // has the right to change them. _exit leaves without running the exit handlers and stream
    // flushes inherited from the test process.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    ::_exit(::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 3);
  }
  int status = 0;
  // A child ended by a signal or with code 2 or 3 counts as a failure.
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

// The firmware folder is one other users may write (the file service serves
// it): an image there that is their link to root's own file is refused, and
// not a byte of that file reaches a slave.
TEST_F(FirmwareTest, AnotherUsersLinkedImageIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Lets the other user pass through the temporary folder to the firmware folder below it.
  ASSERT_EQ(::chmod(dir_.str().c_str(), 0755), 0);
  const std::string secret = dir_.str() + "secret/";
  fs::create_directories(secret);
  std::ofstream(secret + "key", std::ios::binary) << "root's key\n";
  // With mode 0600 inside a 0700 folder, the other user cannot read the key directly; only root
  // following the link could.
  ASSERT_EQ(::chmod((secret + "key").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
  // Makes the other user the owner of the folder, so that the link can be created there.
  ASSERT_EQ(::chown(Dir().c_str(), kOtherUser, kOtherUser), 0);
  const struct {
    const char* name;    // the image's name in the firmware folder
    const char* target;  // where the other user's link leads
  } cases[] = {{"jcb_firmware.bin", "../secret/key"}, {"bub_firmware.bin", "/proc/self/root/etc/passwd"}};
  for (const auto& c : cases) {
    const std::string image = Dir() + c.name;
    // A relative target is taken from the firmware folder, so "../secret/key" leads to the key
    // beside it; an absolute one is used as it stands.
    const std::string target = c.target[0] == '/' ? std::string(c.target) : Dir() + c.target;
    ASSERT_TRUE(LinkAsOtherUser(target, image)) << c.name;
    LogCapture log;
    SlaveManager m(settings_);
    // Called directly for slave index 3 in both cases, so neither the state file nor the image's
    // name decides the outcome.
    EXPECT_FALSE(m.UpdateSlaveWithFoE(image, 3)) << c.name;
    EXPECT_TRUE(log.contains("[FIRMWARE UPDATE] [Slave 1004] Image " + image +
                             " is refused: a symbolic link lies on its way or at its end"))
        << log.text();
    std::string name;
    std::vector<std::uint8_t> data;
    EC_T_DWORD password;
    EXPECT_FALSE(EcSimLastFoeFile(3, name, data, password) && !data.empty()) << c.name;
  }
}
