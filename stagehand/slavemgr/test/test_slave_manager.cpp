// The slave manager on the simulated arm bus: scan, claim, parameter files,
// SDO write and check, version file, identity and firmware checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "ArmParamSet.h"
#include "QzvAllocCounter.h"
#include "SlaveTestUtil.h"
#include "slave_manager.h"

using namespace zarnik::arm_driver;
using namespace slavetest;
namespace fs = std::filesystem;

namespace {
// Splits at newlines. A trailing newline adds no empty last entry, so the version file's text
// gives exactly one entry per line written, and the tests can compare the count.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A bus file in dir with the given slave lines (fixture dictionaries copied beside it).
std::string WriteBus(const std::string& dir, const std::vector<std::string>& slaves) {
  // The dict_ prefix must match the dict= names written into the slave lines below. Overwriting
  // lets the function run again in the same folder.
  for (const char* f : {"joint.xml", "safety_board.xml", "braking_board.xml", "user_board.xml", "wrist_board.xml",
                        "ft_sensor.xml"})
    fs::copy_file(std::string(ECAT_FIXTURE_DIR) + "/" + f, dir + "/dict_" + f, fs::copy_options::overwrite_existing);
  std::string text;
  // Running bit offsets into the input and output images: each slave starts where the one before
  // it ended, so slaves can neither overlap nor leave a gap.
  std::uint32_t in = 0, out = 0;
  int n = 0;
  for (const auto& kind : slaves) {
    struct K {
      const char* model;
      const char* product;
      std::uint32_t inBits, outBits;
      const char* dict;
    };
    // Widths are in bits: the user board's 32 and 80 are 4 input bytes and 10 output bytes. A kind
    // that matches no name becomes the generic slave, which has no dictionary, so a misspelt name
    // gives an unknown slave instead of an error.
    const K k = kind == "joint"          ? K{"joint", "0x10000", 352, 256, "joint.xml"}
                : kind == "safety_board" ? K{"safety_board", "0x40000", 256, 1024, "safety_board.xml"}
                : kind == "braking_board" ? K{"braking_board", "0x50000", 352, 16, "braking_board.xml"}
                : kind == "user_board"   ? K{"user_board", "0x60000", 32, 80, "user_board.xml"}
                : kind == "wrist_board"  ? K{"wrist_board", "0x20000", 768, 416, "wrist_board.xml"}
                : kind == "ft_sensor"    ? K{"ft_sensor", "0x30000", 368, 16, "ft_sensor.xml"}
                                         : K{"generic", "0x70000", 8, 8, nullptr};
    // For {"user_board", "safety_board"} the second pass writes "slave S1 safety_board ...
    // in=32:256 out=80:1024 dict=dict_safety_board.xml": the offsets 32 and 80 are the widths of
    // the user board before it.
    text += "slave S" + std::to_string(n++) + " " + k.model + " vendor=0x005A524B product=" + k.product +
            " in=" + std::to_string(in) + ":" + std::to_string(k.inBits) + " out=" + std::to_string(out) + ":" +
            std::to_string(k.outBits) + (k.dict ? std::string(" dict=dict_") + k.dict : std::string()) + "\n";
    in += k.inBits;
    out += k.outBits;
  }
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before a caller can start the bus from it.
  std::ofstream(dir + "/bus.txt") << text;
  return dir + "/bus.txt";
}
}  // namespace

// gtest builds a new fixture object for each test, so each has its own folder and files left by
// one test cannot reach another.
class ManagerTest : public ArmBus {
protected:
  void SetUp() override {}  // each test starts its own bus
  // Gives the same paths on each call within a test, so a test can call it again to find the
  // version file its manager wrote. The paths are joined without a separator, so the folder string
  // has to end in a slash. Nothing is created here: a test that needs the default braking board
  // file puts it there itself.
  SlaveManagerSettings Settings() const {
    SlaveManagerSettings s;
    s.version_file = dir_.str() + "firmware_armdriver_version.info";
    s.firmware_dir = dir_.str() + "firmware_update/";
    s.default_braking_board_file = dir_.str() + "default_robot_config.xml";
    return s;
  }
  TempDir dir_;
};

// Follows the start-up order on one manager: Init, scan, version file, verification. The later
// steps change the simulated slaves under the running manager, so each of them starts from what
// the step before left on the bus.
TEST_F(ManagerTest, FullArmIsScannedConfiguredReportedAndVerified) {
  StartBus(armfix::WriteArmBus(dir_.str()));
  LogCapture log;
  const std::string param = armfix::WriteArmParamSet(dir_.str());
  SlaveManager m(Settings());
  ASSERT_TRUE(m.Init(param));
  // The topics come from the arm driver parameter file alone, so they can be read before the scan.
  EXPECT_EQ(m.ArmStateTopic(), "arm_state");
  EXPECT_EQ(m.ArmCommandTopic(), "arm_command");
  ASSERT_TRUE(m.ScanAndApplyConfigParamsOfSlaves()) << log.text();
  EXPECT_TRUE(log.contains("[SLAVE INFO] 12 slaves connected"));
  EXPECT_TRUE(log.contains("[PARSER] Safety parameters integrity check passed"));
  ASSERT_EQ(m.GetJointSlaves().size(), 7u);
  for (std::size_t j = 0; j < 7; ++j) {
    // The joints sit at bus positions 3 to 9: joint 1 is 3, joint 4 is 6, joint 7 is 9. The
    // firmware steps further down rely on this when they address position 6.
    EXPECT_EQ(m.GetJointSlaves()[j]->slave_index(), 3 + j);
    EXPECT_EQ(m.GetJointSlaves()[j]->Params()->slave_id(), 3 + j);
    EXPECT_EQ(m.GetJointSlaves()[j]->LogPrefix(), "[A" + std::to_string(j + 1) + "/7] ");
  }
  for (std::size_t n = 0; n < 12; ++n) EXPECT_EQ(m.slave_info(n).dwSlaveId, n);
  {
    // The cycle's hand-over of the images allocates nothing.
    std::uint8_t in[8] = {}, out[8] = {};
    // This first call comes before the counter exists, so only the repeated hand-overs are
    // counted. The loop also puts the pointers back on the bus's own images, which matters because
    // these two arrays end with the block.
    m.SetPdoPointer(in, out);
    qzv::test::AllocCounter count;
    for (int i = 0; i < 10; ++i) m.SetPdoPointer(ecatGetProcessImageInputPtr(), ecatGetProcessImageOutputPtr());
    EXPECT_EQ(count.count(), 0u);
  }
  std::uint32_t word;
  // Looks at the simulated board's object directly instead of asking the manager, so the check
  // sees what the bus holds after the scan. The value is stored as raw bytes, hence the copy into
  // a 32-bit word.
  std::memcpy(&word, EcSimDictionary(kSafetyBoard)->Find(0x8001, 1)->data.data(), 4);
  EXPECT_EQ(word, 2147680769u);

  ASSERT_TRUE(m.OutputVersionInfo());
  const auto lines = Lines(ReadFile(Settings().version_file));
  // Thirteen lines in fixed order: the driver, then the twelve slaves. The driver's line has the
  // version without its code letter (1.20.1), while the log of the verification shows 1.20.1.a.
  const std::vector<std::string> expected = {
      "armdriver_version :1.20.1",     "bub_frmware_version :1.1.0.a", "bcb_frmware_version :2.1.0.k",
      "jxb_1_frmware_version :1.3.0.q", "jxb_2_frmware_version :1.3.0.q", "jxb_3_frmware_version :1.3.0.q",
      "jxb_4_frmware_version :1.3.0.q", "jxb_5_frmware_version :1.3.0.q", "jxb_6_frmware_version :1.3.0.q",
      "jxb_7_frmware_version :1.3.0.q", "ABB_frmware_version :1.0.4.b", "WSB_frmware_version :1.2.0.a",
      "WIB_frmware_version :1.0.2.a"};
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(m.VerifySlaveInfo()) << log.text();
  // The ID is the braking board's four 32-bit chip id parts, eight hex digits each. The second
  // part, 11259375, appears as 00abcdef.
  EXPECT_TRUE(log.contains("[ARM INFO] Identified arm ID [0000000100abcdef00000000ffffffff]"));
  EXPECT_TRUE(log.contains("[VERSION INFO] Arm driver [1.20.1.a]"));
  EXPECT_TRUE(log.contains("[VERSION INFO] Joints firmware [1.3.0.q]"));
  EXPECT_TRUE(log.contains("[VERSION INFO] WIB firmware [1.0.2.a]"));

  // One joint with another firmware: listed and refused; the version file is still written.
  SetDict(6, 0x9000, 1, "1.3.1.q");
  // Position 6 is joint 4, so the odd version is the fourth in the list. There is no new scan in
  // between: the verification has to read the versions from the bus on each call.
  EXPECT_FALSE(m.VerifySlaveInfo());
  EXPECT_TRUE(log.contains("[VERSION INFO] Joint 1 ~ 7 firmware: [1.3.0.q], [1.3.0.q], [1.3.0.q], [1.3.1.q]"));
  EXPECT_TRUE(log.contains("[VERSION INFO] Not all joints have the same firmware"));
  // Only the last letter differs from the step before, and now the joint is named as incompatible
  // by itself, not just as unlike the others.
  SetDict(6, 0x9000, 1, "1.3.1.x");
  EXPECT_FALSE(m.VerifySlaveInfo());
  EXPECT_TRUE(log.contains("[VERSION INFO] Joint 4 firmware [1.3.1.x] not compatible"));
  // The joint gets its matching version back first. Otherwise the next refusal could come from the
  // joint and would prove nothing about the wrist board.
  SetDict(6, 0x9000, 1, "1.3.0.q");
  SetDict(kWristBoard, 0x9000, 1, "1.0.2.b");
  EXPECT_FALSE(m.VerifySlaveInfo());
  EXPECT_TRUE(log.contains("[VERSION INFO] WIB firmware [1.0.2.b] not compatible"));

  EXPECT_TRUE(m.IsAllSlaveConnected());
  // Kept for the end because it leaves the bus with a slave missing; position 5 is joint 3.
  ASSERT_EQ(EcSimSetSlavePresent(5, false), EC_E_NOERROR);
  EXPECT_FALSE(m.IsAllSlaveConnected());
}

TEST_F(ManagerTest, SdoIdIsTheKitsSlaveIdAndAbsentBoardsAreReported) {
  // Joints first on the wire, an unknown slave between them, no braking board,
  // sensor or wrist board: the claim order differs from the bus order.
  StartBus(WriteBus(dir_.str(), {"joint", "joint", "generic", "joint", "joint", "joint", "joint", "joint",
                                "safety_board", "user_board"}));
  LogCapture log;
  SlaveManager m(Settings());
  ASSERT_TRUE(m.Init(armfix::WriteArmParamSet(dir_.str())));
  ASSERT_TRUE(m.ScanAndApplyConfigParamsOfSlaves()) << log.text();
  EXPECT_TRUE(log.contains("Assuming PVT3 and ABB is not present. So, we will skip writing of SDO!"));
  EXPECT_EQ(m.GetUserBoardSlave()[0]->slave_index(), 9);  // claimed first, in pass 0
  EXPECT_EQ(m.GetUserBoardSlave()[0]->Params()->slave_id(), 9);
  EXPECT_EQ(m.GetSafetyBoardSlave()[0]->Params()->slave_id(), 8);
  // The joints are at bus positions 0, 1, 3 to 7. The third joint therefore has slave id 3,
  // because the generic slave at 2 uses up a position, yet its log prefix still says A3: joint
  // numbers and bus positions are separate counts.
  EXPECT_EQ(m.GetJointSlaves()[2]->Params()->slave_id(), 3);
  EXPECT_EQ(m.GetJointSlaves()[2]->LogPrefix(), "[A3/7] ");
  ASSERT_TRUE(m.OutputVersionInfo());
  const auto lines = Lines(ReadFile(Settings().version_file));
  // Absent boards keep their lines, with a text in place of the version, so the count stays 13. It
  // is asserted because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[10], "ABB_frmware_version :NO ABB slave");
  EXPECT_EQ(lines[11], "WSB_frmware_version :NO WSB slave");
  EXPECT_EQ(lines[12], "WIB_frmware_version :NO WIB slave");
  // Without a braking board there is no chip id to compare, and the skipped identification does
  // not count as a failure.
  EXPECT_TRUE(m.VerifySlaveInfo());
  EXPECT_TRUE(log.contains("[ARM INFO] ABB not detected, arm identification will be skipped"));
}

// Eight joints are on the bus. The scan fails at the eighth, and the seven claimed before it stay
// in the list.
TEST_F(ManagerTest, MoreThanSevenJointsAreRefused) {
  StartBus(WriteBus(dir_.str(), {"user_board", "safety_board", "joint", "joint", "joint", "joint", "joint", "joint",
                                "joint", "joint"}));
  LogCapture log;
  SlaveManager m(Settings());
  ASSERT_TRUE(m.Init(armfix::WriteArmParamSet(dir_.str())));
  EXPECT_FALSE(m.ScanAndApplyConfigParamsOfSlaves());
  EXPECT_TRUE(log.contains("More than 7 joints on the bus"));
  EXPECT_EQ(m.GetJointSlaves().size(), 7u);
}

// Each manager lives in its own block, so it is gone before the next one scans the same bus. The
// parameter set is rewritten in the same folder between blocks, which is why the path from the
// first call serves them all.
TEST_F(ManagerTest, ParameterFileFailuresEndTheScan) {
  StartBus(armfix::WriteArmBus(dir_.str()));
  LogCapture log;
  armfix::Options wrongId;
  // One more than the 11259375 the simulated board holds, so only this part of the chip id
  // differs.
  wrongId.chipIdPart2 = "11259376";
  const std::string param = armfix::WriteArmParamSet(dir_.str(), wrongId);
  {
    SlaveManager m(Settings());
    ASSERT_TRUE(m.Init(param));
    EXPECT_FALSE(m.ScanAndApplyConfigParamsOfSlaves());  // the check of object 0x9001 already differs
    EXPECT_TRUE(log.contains("Mismatch in SDO unique_chip_id_part_2: parsed value = 11259376, read value = 11259375"));
    // The ID logged is the one read from the board (00abcdef), not the file's, which would read
    // 00abcdf0.
    EXPECT_FALSE(m.VerifySlaveInfo());
    EXPECT_TRUE(log.contains("[ARM INFO] Cannot identify arm ID [0000000100abcdef00000000ffffffff]"));
  }
  // The braking board's own file fails; the default file in its place loads.
  armfix::WriteArmParamSet(dir_.str());
  // The good file has to be copied before the next statement overwrites it, since the copy serves
  // as the default.
  fs::copy_file(dir_.str() + "braking_board.xml", Settings().default_braking_board_file);
  std::ofstream(dir_.str() + "braking_board.xml") << "garbage";
  {
    // Cleared so that the count below covers this manager only. Exactly one error means the
    // board's own file failed and the default then loaded without a second one.
    log.clear();
    SlaveManager m(Settings());
    ASSERT_TRUE(m.Init(param));
    ASSERT_TRUE(m.ScanAndApplyConfigParamsOfSlaves()) << log.text();
    EXPECT_EQ(log.count("[PARSER] Error occurred when parsing braking board parameters"), 1);
  }
  armfix::Options badCrc;
  badCrc.corruptCrc = true;
  armfix::WriteArmParamSet(dir_.str(), badCrc);
  {
    log.clear();
    SlaveManager m(Settings());
    ASSERT_TRUE(m.Init(param));
    EXPECT_FALSE(m.ScanAndApplyConfigParamsOfSlaves());
    EXPECT_TRUE(log.contains("[PARSER] Safety parameters integrity check failed."));
    // A safety board whose file fails the check is not kept in the list, while the user board
    // stays claimed.
    EXPECT_EQ(m.GetSafetyBoardSlave().size(), 0u);
    EXPECT_EQ(m.GetUserBoardSlave().size(), 1u);
  }
  {
    log.clear();
    SlaveManager m(Settings());
    EXPECT_FALSE(m.Init(dir_.str() + "none.xml"));
    EXPECT_TRUE(log.contains("[Arm Driver Params Parser] Could not open arm driver param file: " + dir_.str() + "none.xml"));
    // Holds nothing but a version. The file opens this time, so the refusal comes from the version
    // comparison, which wants exactly 1.20.1.a.
    std::ofstream(dir_.str() + "old.xml") << "<arm_driver_param><arm_driver_version>1.19.0.a</arm_driver_version></arm_driver_param>";
    EXPECT_FALSE(m.Init(dir_.str() + "old.xml"));
    EXPECT_TRUE(log.contains("but parameter xml is 1.19.0.a"));
  }
}

// The bus checks every joint's deceleration against the sample arm's model: the most
// inertia its links put on the joint within the joints' limits and its rotor's,
// 0.5632 kg m^2. Joint 1 needs 23 there; its rotor alone would take 4.
TEST_F(ManagerTest, RefusesADecelerationThatCannotStopTheArmOnAJoint) {
  const std::string sample = std::string(SAMPLE_CONFIG_DIR) + "/ARM0001";
  StartBus(ectest::WeightedArmBusFile());
  // Dampings 22 and 23 on joint 1 enclose the limit from both sides. The inertia in the long
  // message is the sum of its two parts, 2.667 + 0.5632 = 3.2302, shown as 3.23. The last case
  // repeats the refused 20 but narrows joint 2 from +-2.0944 to +-0.1 rad, and the same damping is
  // then enough.
  const struct {
    int joint;  // 0: the sample as shipped
    const char* damping;
    const char* log;  // null: accepted
    int narrowed = 0;  // a joint whose limits close to +-0.1 rad
  } cases[] = {
      {0, "80", nullptr},
      {1, "20",
       "[A1/7] deceleration_damping 20 N m s/rad cannot stop the joint from its velocity limit of 2.6 rad/s within "
       "the stop's 705 ms: its inertia of 3.23 kg m^2 (the arm's links at most 2.667, the rotor 0.5632) needs at "
       "least 23 N m s/rad (whole units)"},
      {1, "23", nullptr},
      {1, "22", "[A1/7] deceleration_damping 22 N m s/rad cannot stop the joint"},
      {3, "3", "[A3/7] deceleration_damping 3 N m s/rad cannot stop the joint"},  // enough for its rotor alone
      {1, "20", nullptr, 2},  // the upper arm kept near the axis puts far less on joint 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.joint) + ": " + c.damping);
    // A new copy of the sample for each case, so one case's edits never reach the next.
    TempDir dir;
    fs::copy(sample, dir.str() + "ARM0001", fs::copy_options::recursive);
    // Starts from the sample's plain file each time, not from the copy, so a second edit of the
    // same joint would drop the first. All changes to one joint have to go into one call.
    const auto edit = [&](int joint, const std::vector<std::pair<std::string, std::string>>& entries) {
      const std::string n = std::to_string(joint);
      std::string xml = ectest::ReadFile(sample + "/plain/joint" + n + ".xml");
      // The search resumes behind the inserted text, so a replacement that contains its own search
      // text cannot loop forever. A text that is not found leaves the file as it was without an
      // error, so the strings must match the sample's spelling exactly, down to "2.09440".
      for (const auto& [from, to] : entries)
        for (auto at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
          xml.replace(at, from.size(), to);
      armfix::WriteScrambled(dir.str() + "ARM0001/joint" + n + ".bin", xml);
    };
    if (c.joint != 0)
      edit(c.joint, {{"<non_sdo Name=\"deceleration_damping\" Value=\"80\"/>",
                      "<non_sdo Name=\"deceleration_damping\" Value=\"" + std::string(c.damping) + "\"/>"}});
    if (c.narrowed != 0)
      edit(c.narrowed, {{"Name=\"link_position_min\" Value=\"-2.09440\"", "Name=\"link_position_min\" Value=\"-0.1\""},
                        {"Name=\"link_position_max\" Value=\"2.09440\"", "Name=\"link_position_max\" Value=\"0.1\""}});
    LogCapture log;
    SlaveManager m(Settings());
    ASSERT_TRUE(m.Init(dir.str() + "ARM0001/arm_driver_param.xml"));
    // A null log text marks a case that must be accepted, so the expected result follows from the
    // pointer alone.
    EXPECT_EQ(m.ScanAndApplyConfigParamsOfSlaves(), c.log == nullptr) << log.text();
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    } else {
      EXPECT_FALSE(log.contains("cannot stop")) << log.text();
    }
    // Holds for the refused cases too: the damping check does not remove joints that were already
    // claimed.
    ASSERT_EQ(m.GetJointSlaves().size(), 7u);
  }
}

// Without an arm to weigh (no joints, no safety board) the links' check stands
// aside: a bus of boards alone comes up, one without its safety board fails for
// that reason.
TEST_F(ManagerTest, ABusWithoutJointsComesUp) {
  StartBus(WriteBus(dir_.str(), {"user_board", "safety_board"}));
  LogCapture log;
  SlaveManager m(Settings());
  // This is the same full parameter set as for the whole arm; files for slaves that are not on the
  // bus do not stop the scan.
  ASSERT_TRUE(m.Init(armfix::WriteArmParamSet(dir_.str())));
  EXPECT_TRUE(m.ScanAndApplyConfigParamsOfSlaves()) << log.text();
}

TEST_F(ManagerTest, ABusWithoutItsSafetyBoardFailsForThatReason) {
  StartBus(WriteBus(dir_.str(), {"user_board", "joint", "joint", "joint", "joint", "joint", "joint", "joint"}));
  LogCapture log;
  SlaveManager m(Settings());
  ASSERT_TRUE(m.Init(armfix::WriteArmParamSet(dir_.str())));
  EXPECT_FALSE(m.ScanAndApplyConfigParamsOfSlaves());
  // The return value alone would not tell this failure from one of the joint checks, so the
  // message is what proves the reason.
  EXPECT_TRUE(log.contains("[SLAVE INFO] No safety board to write")) << log.text();
}

TEST(VersionFile, ReplacesALinkInsteadOfFollowingItAndReportsFailure) {
  TempDir dir;
  LogCapture log;
  const std::string victim = dir.str() + "victim.txt";
  std::ofstream(victim) << "keep";
  const std::string path = dir.str() + "version.info";
  // The target path already exists as a link. A writer that simply opened it would overwrite the
  // victim file instead.
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_TRUE(WriteVersionFile(path, {{"armdriver_version", "1.20.1"}}));
  EXPECT_EQ(ReadFile(victim), "keep");
  EXPECT_EQ(ReadFile(path), "armdriver_version :1.20.1\n");
  struct stat st {};
  // lstat looks at the path itself; stat would follow a link and describe its target, so the test
  // could not see whether the link was replaced.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_FALSE(S_ISLNK(st.st_mode));
  // Missing folders are not created: the call returns false and logs the failure.
  EXPECT_FALSE(WriteVersionFile(dir.str() + "no/such/folder/version.info", {{"a", "b"}}));
  EXPECT_TRUE(log.contains("[VERSION INFO] Cannot create"));
  for (const auto& e : fs::directory_iterator(dir.str()))  // no temporary left behind
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos);
}
