// A configured tool: its commands through setToolCmd reach the tool's record
// and the device in the next cycle, and getDeviceInfo reports the device.
// The saved torque channel offsets replace the joint parameter files whole.
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <utility>

#include "OperatorTestFixture.h"
#include "QzvSystemRobotCfgParser.h"
#include "RobotDevices.h"
#include "RuntimeTestEnv.h"

using namespace qzv;
using namespace qzv::test;

namespace {

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace

TEST_F(OperatorToolFixture, ToolCommandReachesTheToolsRecordAndTheDevice) {
  ASSERT_EQ(db->m_robotData.tools.size(), 1u);
  pb::variableList q;
  q.set_modulename("gripper");
  struct Entry {
    const char* name;
    const char* type;
    std::vector<const char*> data;
  } entries[] = {{"width", "DOUBLE", {"0.04"}}, {"offset", "VEC_3d", {"0.1 0.2 0.3"}}, {"grip", "BOOL", {"1"}}};
  for (const Entry& e : entries) {
    pb::dataParams* d = q.add_datalist();
    d->set_name(e.name);
    d->set_type(e.type);
    for (const char* x : e.data) d->add_data(x);
    d->set_unit("mm");  // the unit is not used: values arrive in robot units
  }
  pb::generalResponse rep;
  const grpc::Status st = call(&Stub::setToolCmd, q, &rep);
  ASSERT_TRUE(st.ok()) << st.error_code();
  EXPECT_TRUE(rep.result());
  double width = 0.0;
  ASSERT_EQ(db->m_ioData.tool_cmds.getData("gripper", "width", &width), QZV_OK);
  EXPECT_DOUBLE_EQ(width, 0.04);
  ParamVector3d offset = ParamVector3d::Zero();
  ASSERT_EQ(db->m_ioData.tool_cmds.getData("gripper", "offset", &offset), QZV_OK);
  EXPECT_TRUE(offset.isApprox(ParamVector3d(0.1, 0.2, 0.3))) << offset.transpose();
  bool grip = false;
  ASSERT_EQ(db->m_ioData.tool_cmds.getData("gripper", "grip", &grip), QZV_OK);
  EXPECT_TRUE(grip);

  ASSERT_EQ(cycles(2), 0);
  EXPECT_EQ(device->steps, 2);
  EXPECT_DOUBLE_EQ(device->width, 0.04);

  // A second command with one entry the tool does not know: the known one is set, the reply tells.
  q.Clear();
  q.set_modulename("gripper");
  pb::dataParams* d = q.add_datalist();
  d->set_name("width");
  d->set_type("DOUBLE");
  d->add_data("0.02");
  d = q.add_datalist();
  d->set_name("force");
  d->set_type("DOUBLE");
  d->add_data("5");
  rep.Clear();  // a failed call leaves the reply at its defaults
  const grpc::Status partly = call(&Stub::setToolCmd, q, &rep);
  EXPECT_EQ(partly.error_code(), grpc::StatusCode::INVALID_ARGUMENT);  // the reason is in the status
  EXPECT_NE(partly.error_message().find("[force]"), std::string::npos) << partly.error_message();
  EXPECT_FALSE(rep.result());
  ASSERT_EQ(db->m_ioData.tool_cmds.getData("gripper", "width", &width), QZV_OK);
  EXPECT_DOUBLE_EQ(width, 0.02);
}

TEST_F(OperatorToolFixture, DeviceInfoOfTheConfiguredTool) {
  struct Case {
    const char* name;
    const char* version;
    int code;
    const char* msg;
  } cases[] = {{"gripper", "3.1.4", 1, ""}, {"Gripper", "", 0, "Not found device"}, {"", "", 0, "Not found device"}};
  for (const Case& c : cases) {
    pb::getDeviceInfoRequest q;
    q.set_name(c.name);
    pb::getDeviceInfoResponse rep;
    ASSERT_TRUE(call(&Stub::getDeviceInfo, q, &rep).ok());
    EXPECT_EQ(rep.name(), c.name);
    EXPECT_EQ(rep.description(), "");
    EXPECT_EQ(rep.version(), c.version) << c.name;
    EXPECT_EQ(rep.error_code(), c.code) << c.name;
    EXPECT_EQ(rep.error_msg(), c.msg) << c.name;
  }
  pb::getToolsResponse tools;
  ASSERT_TRUE(call(&Stub::getEnabledTools, Empty(), &tools).ok());
  ASSERT_EQ(tools.tool_names_size(), 1);
  EXPECT_EQ(tools.tool_names(0), "gripper");
}

TEST_F(OperatorFixture, SaveUpdatedSysConfigReplacesTheJointFilesAndTheCalibrationCopy) {
  // The arm driver's files of the configuration copy, as the loader reads them on the real arm.
  QzvSystemRobotCfg& cfg = db->m_robotData.system_robot_cfg;
  const std::string armDir = tree->root() + "ARM0001/";
  ASSERT_EQ(parser::arm_driver2::_GetArmDriverFilePaths(armDir + "arm_driver_param.xml", &cfg.m_jointParamFiles,
                                                        nullptr),
            QZV_OK);
  ASSERT_EQ(cfg.m_jointParamFiles.size(), 7u);
  ASSERT_EQ(parser::arm_driver2::_GetSystemJntParams(armDir + "arm_driver_param.xml", &cfg.m_jointParams), QZV_OK);
  const std::vector<SysJointParam> original = cfg.m_jointParams;
  const std::string caliDir = db->m_robotData.config_path + "calibration/";
  const std::string measured = "channel_a_offsets { time_stamp: 7 }\n";
  writeFile(caliDir + "jointTorqueSensorOffset.cali", measured);
  writeFile(caliDir + "cali_jointTorqueSensorOffset.cali", "the previous result\n");
  {
    std::lock_guard<std::mutex> lock(db->m_caliCacheMutex);
    db->m_caliCache.m_jntParamsUpdated = original;
    for (std::size_t j = 0; j < 7; ++j) {
      SysJointParam& p = db->m_caliCache.m_jntParamsUpdated[j];
      p.torqueSensorOffsetA = static_cast<std::uint16_t>(30000 + j);
      p.torqueSensorOffsetB = static_cast<std::uint16_t>(40000 + j);
      p.torqueSensorGainA = original[j].torqueSensorGainA + 1.0f;  // only the offsets are taken over
    }
    db->m_caliCache.jntParamsUpdated = true;
  }
  const std::set<std::string> armFiles = namesIn(armDir);
  const std::set<std::string> caliFiles = namesIn(caliDir);

  for (int round = 0; round < 2; ++round) {  // saving again writes the same offsets
    std::vector<ino_t> before;
    for (const std::string& f : cfg.m_jointParamFiles) before.push_back(inodeOf(f));
    const ino_t caliBefore = inodeOf(caliDir + "cali_jointTorqueSensorOffset.cali");
    pb::generalResponse rep;
    const grpc::Status st = call(&Stub::saveUpdatedSysConfig, Empty(), &rep);
    ASSERT_TRUE(st.ok()) << st.error_code();
    EXPECT_TRUE(rep.result());
    for (std::size_t j = 0; j < 7; ++j) {
      SysJointParam back;
      ASSERT_EQ(parser::arm_driver2::_GetSystemJntParams(cfg.m_jointParamFiles[j], &back), QZV_OK);
      EXPECT_EQ(back.torqueSensorOffsetA, 30000 + j) << j;
      EXPECT_EQ(back.torqueSensorOffsetB, 40000 + j) << j;
      EXPECT_FLOAT_EQ(back.torqueSensorGainA, original[j].torqueSensorGainA) << j;
      EXPECT_EQ(back.serialNumber, original[j].serialNumber) << j;
      EXPECT_EQ(cfg.m_jointParams[j].torqueSensorOffsetA, 30000 + j);
      EXPECT_FLOAT_EQ(cfg.m_jointParams[j].torqueSensorGainA, original[j].torqueSensorGainA);
      // Replaced by a new file (written aside, then renamed over the old one).
      EXPECT_NE(inodeOf(cfg.m_jointParamFiles[j]), before[j]) << j;
    }
    EXPECT_EQ(readFile(caliDir + "cali_jointTorqueSensorOffset.cali"), measured);
    EXPECT_NE(inodeOf(caliDir + "cali_jointTorqueSensorOffset.cali"), caliBefore);
    EXPECT_EQ(namesIn(armDir), armFiles);  // no temporary file left behind
    EXPECT_EQ(namesIn(caliDir), caliFiles);
  }

  // Without the measured file the copy fails; the joint files already hold the new offsets.
  std::filesystem::remove(caliDir + "jointTorqueSensorOffset.cali");
  pb::generalResponse rep;
  EXPECT_EQ(call(&Stub::saveUpdatedSysConfig, Empty(), &rep).error_code(), grpc::StatusCode::CANCELLED);
  SysJointParam back;
  ASSERT_EQ(parser::arm_driver2::_GetSystemJntParams(cfg.m_jointParamFiles[6], &back), QZV_OK);
  EXPECT_EQ(back.torqueSensorOffsetB, 40006);
}

// Tool commands naming a tool or an entry of a megabyte are refused with reasons
// that quote the names' start and size only.
TEST_F(OperatorToolFixture, RefusedToolCommandsQuoteHugeNamesInPart) {
  const std::string huge = "grip" + std::string(1u << 20, 'x');
  const std::string size = "(" + std::to_string(huge.size()) + " bytes)";
  struct Case {
    const char* what;
    std::string module, entry, type;
    grpc::StatusCode code;
  } cases[] = {{"no such tool", huge, "width", "DOUBLE", grpc::StatusCode::CANCELLED},
               {"no such entry", "gripper", huge, "DOUBLE", grpc::StatusCode::INVALID_ARGUMENT},
               {"no such type", "gripper", "width", huge, grpc::StatusCode::INVALID_ARGUMENT}};
  for (const Case& c : cases) {
    pb::variableList q;
    q.set_modulename(c.module);
    pb::dataParams* d = q.add_datalist();
    d->set_name(c.entry);
    d->set_type(c.type);
    d->add_data("0.02");
    pb::generalResponse rep;
    test::clearLog();
    const grpc::Status st = call(&Stub::setToolCmd, q, &rep);
    EXPECT_EQ(st.error_code(), c.code) << c.what;
    EXPECT_FALSE(rep.result()) << c.what;
    EXPECT_NE(st.error_message().find(size), std::string::npos) << c.what << ": " << st.error_message().substr(0, 200);
    EXPECT_LT(st.error_message().size(), 400u) << c.what;
    for (const std::string& l : test::logLines("gripxxxx")) EXPECT_LT(l.size(), 600u) << c.what;
  }
}
