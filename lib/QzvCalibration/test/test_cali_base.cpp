// The common part of calibration files: reading, writing, appending and the
// time-stamped vectors; the torque sensor offset and channel offset kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "CaliJointTorqueSensorOffset.h"
#include "CaliKinematicsDynamics.h"
#include "CaliTestUtil.h"
#include "StartupLogCapture.h"

using namespace qzv;
using namespace qzv::test;

TEST(CaliFile, TimeStampedVectorsAndFileModes) {
  TempWorkDir dir("calibase");
  CaliIOJointTorqueSensorOffset io;
  io.m_qzvData.m_offsets.m_timeStamp = 1234;
  io.m_qzvData.m_offsetsStd.m_timeStamp = 1234;
  ASSERT_EQ(io.writeToProtoFile("empty.cali", false, false), QZV_OK);
  const std::string text = dir.read("empty.cali");
  EXPECT_NE(text.find("time_stamp: 1234"), std::string::npos);
  EXPECT_EQ(text.find("values"), std::string::npos);
  CaliIOJointTorqueSensorOffset back;
  back.m_qzvData.m_offsets.m_values = {9.0};
  ASSERT_EQ(back.readFromProtoFile("empty.cali"), QZV_OK);
  EXPECT_EQ(back.m_qzvData.m_offsets.m_timeStamp, 1234u);
  EXPECT_TRUE(back.m_qzvData.m_offsets.m_values.empty());

  // A time stamp beyond 32 bits keeps its low 32 bits.
  dir.file("big.cali", "offsets { time_stamp: 4294967301 values: 1.5 values: -2 } offsets_std { time_stamp: 1 }");
  ASSERT_EQ(back.readFromProtoFile("big.cali"), QZV_OK);
  EXPECT_EQ(back.m_qzvData.m_offsets.m_timeStamp, 5u);
  EXPECT_EQ(_QzvTimeStampedVectorToQzvVector(back.m_qzvData.m_offsets), Eigen::Vector2d(1.5, -2));

  LogCapture log;
  // Appending to a missing file creates it; open-only writes no text.
  ASSERT_EQ(io.writeToProtoFile("new.cali", true, false), QZV_OK);
  EXPECT_EQ(dir.read("new.cali"), text);
  ASSERT_EQ(io.writeToProtoFile("new.cali", true, true), QZV_OK);
  EXPECT_EQ(dir.read("new.cali"), text);
  ASSERT_EQ(io.writeToProtoFile("new.cali", false, true), QZV_OK);
  EXPECT_EQ(dir.read("new.cali"), "");
  EXPECT_TRUE(log.contains("successfully generated protobuf calibration file new.cali"));

  // Failures.
  log.clear();
  EXPECT_NE(back.readFromProtoFile("missing.cali"), QZV_OK);
  EXPECT_TRUE(log.contains("failed to open calibration file [missing.cali]"));
  dir.file("nooffsets.cali", "offsets_std { time_stamp: 1 values: 2 }");
  EXPECT_NE(back.readFromProtoFile("nooffsets.cali"), QZV_OK);
  EXPECT_TRUE(log.contains("failed to parse calibration file [nooffsets.cali]"));
  // The writer always writes the spread last: offsets without it are a file cut between its fields.
  dir.file("nostd.cali", "offsets { time_stamp: 1 values: 2 }\n");
  EXPECT_NE(back.readFromProtoFile("nostd.cali"), QZV_OK);
  EXPECT_TRUE(log.contains("calibration file [nostd.cali] is not whole: it has no [offsets_std]"));

  // A write that cannot be made is reported and leaves no partial file.
  EXPECT_NE(io.writeToProtoFile("nowhere/x.cali", false, false), QZV_OK);
  EXPECT_TRUE(log.contains("failed to write calibration file [nowhere/x.cali]"));
  EXPECT_EQ(fileNames(dir), (std::vector<std::string>{"big.cali", "empty.cali", "new.cali", "nooffsets.cali", "nostd.cali"}));
}

TEST(CaliFile, SensorOffsetsAndTheAppliedCopy) {
  TempWorkDir dir("calioffset");
  ASSERT_EQ(filesystem::_CreatePath(dir + "cfg"), QZV_OK);
  struct Case {
    const char* tag;
    bool applied;
  };
  for (const Case& c : {Case{"Static_", true}, Case{"static_", false}, Case{"Static", false}, Case{"Dyn_", false}}) {
    CaliIOJointTorqueSensorOffset io;
    Eigen::VectorXd offsets(7), stds(7);
    offsets << 0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7;
    stds.setConstant(0.01);
    ASSERT_EQ(io.setOffsetAndStd(offsets, stds), QZV_OK);
    LogCapture log;
    ASSERT_EQ(io.writeToProtoFile(dir + "cfg/", c.tag), QZV_OK);
    const std::vector<std::string> files = fileNames(dir);
    ASSERT_EQ(files.size(), 1u) << c.tag;  // the time-stamped file
    EXPECT_TRUE(startsWith(files[0], std::string("CaliDataJointTorqueSensorOffset_") + c.tag)) << files[0];
    EXPECT_EQ(files[0].size(), std::string("CaliDataJointTorqueSensorOffset_").size() + std::string(c.tag).size() + 19 + 5);
    EXPECT_EQ(fileNames(dir, "cfg").size(), c.applied ? 1u : 0u) << c.tag;
    EXPECT_EQ(log.contains("[UI]cali_jointTorqueSensorOffset.cali is saved. Calibration data has been applied."), c.applied)
        << c.tag;
    CaliIOJointTorqueSensorOffset back;
    ASSERT_EQ(back.readFromProtoFile(files[0]), QZV_OK);
    Eigen::VectorXd read;
    ASSERT_EQ(back.getOffset(&read), QZV_OK);
    EXPECT_EQ(read, offsets);
    EXPECT_TRUE(back.m_qzvData.m_offsetsStd.m_values.empty());  // not read back
    (void)filesystem::_RemoveFile(dir + files[0]);
    (void)filesystem::_RemoveFile(dir + "cfg/cali_jointTorqueSensorOffset.cali");
  }
  // When the applied copy cannot be written, nothing says it was applied.
  CaliIOJointTorqueSensorOffset io;
  ASSERT_EQ(io.setOffsetAndStd(Eigen::VectorXd::Ones(7), Eigen::VectorXd::Zero(7)), QZV_OK);
  LogCapture log;
  EXPECT_NE(io.writeToProtoFile(dir + "missing/", "Static_"), QZV_OK);
  EXPECT_FALSE(log.contains("has been applied"));
}

namespace {
SysJointParam joint(float gainA, float gainB, std::uint16_t offA = 1, std::uint16_t offB = 2) {
  SysJointParam p;
  p.torqueSensorGainA = gainA;
  p.torqueSensorGainB = gainB;
  p.torqueSensorOffsetA = offA;
  p.torqueSensorOffsetB = offB;
  p.springConstant = 42.0f;
  return p;
}

void setChannels(CaliIOJointTorqueChannelOffset& io, const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                 const Eigen::VectorXd& tau) {
  const Eigen::VectorXd z = Eigen::VectorXd::Zero(tau.size());
  ASSERT_EQ(io.setTorqueChannelCalibrationData(a, z, b, z, tau, z, z, z), QZV_OK);
}
}  // namespace

TEST(CaliFile, ChannelOffsetsWorkedExampleAndLimits) {
  CaliIOJointTorqueChannelOffset io;
  setChannels(io, Eigen::Vector2d(30000, 12345.6), Eigen::Vector2d(30000, 20000), Eigen::Vector2d(2.0, -1.5));
  const std::vector<SysJointParam> params{joint(100, 100), joint(55.5f, 80)};
  std::vector<SysJointParam> updated;
  ASSERT_EQ(io.calcNewTorqueParams(params, &updated), QZV_OK);
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0].torqueSensorOffsetA, 30200);
  EXPECT_EQ(updated[0].torqueSensorOffsetB, 29800);
  EXPECT_EQ(updated[1].torqueSensorOffsetA, static_cast<std::uint16_t>(std::trunc(-1.5 * 55.5 + 12345.6)));
  EXPECT_EQ(updated[1].torqueSensorOffsetB, static_cast<std::uint16_t>(std::trunc(1.5 * 80 + 20000)));
  EXPECT_FLOAT_EQ(updated[0].springConstant, 42.0f);
  EXPECT_FLOAT_EQ(updated[0].torqueSensorGainA, 100.0f);
  // With the new offsets the sensors read minus the commanded torque (up to the truncation).
  std::vector<float> torque;
  ASSERT_EQ(io.calcTorque(updated, &torque), QZV_OK);
  ASSERT_EQ(torque.size(), 2u);
  EXPECT_NEAR(torque[0], -2.0, 1e-6);
  EXPECT_NEAR(torque[1], 1.5, 1.0 / 55.5 + 1.0 / 80);
  // In place.
  std::vector<SysJointParam> same = params;
  ASSERT_EQ(io.calcNewTorqueParams(same, &same), QZV_OK);
  EXPECT_EQ(same[0].torqueSensorOffsetA, 30200);

  // Offsets that do not fit the arm driver's 16-bit field are refused instead of wrapping.
  struct Case {
    double a, b, tau;
  };
  for (const Case& c : {Case{69800, 30000, 2.0}, Case{100, 30000, -2.0}, Case{30000, 65500, -1.0}, Case{30000, NAN, 1.0}}) {
    CaliIOJointTorqueChannelOffset bad;
    setChannels(bad, Eigen::VectorXd::Constant(1, c.a), Eigen::VectorXd::Constant(1, c.b), Eigen::VectorXd::Constant(1, c.tau));
    std::vector<SysJointParam> out{joint(1, 1, 7, 8)};
    LogCapture log;
    EXPECT_NE(bad.calcNewTorqueParams({joint(100, 100)}, &out), QZV_OK) << c.a;
    EXPECT_EQ(out[0].torqueSensorOffsetA, 7);  // left unchanged
    EXPECT_TRUE(log.contains("outside 0 to 65535"));
  }
  // The counts must agree.
  std::vector<float> t;
  EXPECT_NE(io.calcNewTorqueParams({joint(1, 1)}, &updated), QZV_OK);
  EXPECT_NE(io.calcTorque({joint(1, 1), joint(1, 1), joint(1, 1)}, &t), QZV_OK);
  CaliIOJointTorqueChannelOffset empty;
  EXPECT_EQ(empty.calcNewTorqueParams({}, &updated), QZV_OK);
  EXPECT_TRUE(updated.empty());
  EXPECT_EQ(empty.calcTorque({}, &t), QZV_OK);
  EXPECT_TRUE(t.empty());
}

TEST(CaliFile, ChannelOffsetFile) {
  TempWorkDir dir("calichannel");
  CaliIOJointTorqueChannelOffset io;
  setChannels(io, Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4), Eigen::Vector2d(5, 6));
  std::string path;
  ASSERT_EQ(io.writeToProtoFile("Run_", &path), QZV_OK);
  EXPECT_TRUE(startsWith(path, "./CaliDataJointTorqueChannelOffset_Run_")) << path;
  EXPECT_EQ(path.substr(path.size() - 5), ".cali");
  const std::string text = dir.read(path.substr(2));
  EXPECT_NE(text.find("torque_offset_std"), std::string::npos);
  // Reading only checks that the file parses.
  CaliIOJointTorqueChannelOffset back;
  LogCapture log;
  ASSERT_EQ(back.readFromProtoFile(path), QZV_OK);
  EXPECT_TRUE(log.contains("function not implemented yet"));
  EXPECT_TRUE(back.m_qzvData.m_torqueCmd.m_values.empty());
}

// A calibration file cut anywhere is refused with its name and the record keeps what
// it held: a cut inside a number would read as another value (the dynamics' version),
// one between fields would lose the spread or every link. Only the final line feed
// may go (the content is whole), and a cut right after a whole link of several reads
// as fewer links, which the loader's count of the arm's links refuses.
TEST(CaliFile, AFileCutAnywhereIsRefusedNamingIt) {
  TempWorkDir dir("calicut");
  CaliIOJointTorqueSensorOffset offsets;
  Eigen::VectorXd values(7), spread(7);
  values << 123.456, -2.5, 0.125, 7, -80.25, 3.5, 1e-3;
  spread << 0.5, 0.25, 0.125, 1.5, 2.5, 3.25, 4.75;
  ASSERT_EQ(offsets.setOffsetAndStd(values, spread), QZV_OK);
  ASSERT_EQ(offsets.writeToProtoFile("offsets.cali", false, false), QZV_OK);
  CaliIODynamics dynamics;
  dynamics.m_qzvData.m_version = 1.25;
  dynamics.m_qzvData.m_linkDynamics.resize(2);
  dynamics.m_qzvData.m_linkDynamics[0].m_linkMass = 2.5;
  dynamics.m_qzvData.m_linkDynamics[1].m_linkMass = 0.75;
  ASSERT_EQ(dynamics.writeToProtoFile("dynamics.cali", false, false), QZV_OK);
  LogCapture log;
  // Each kind: the file, its read (the count of entries read, or -1 when refused).
  const auto cutsRefused = [&](const std::string& name, std::size_t entries, auto read) {
    const std::string whole = dir.read(name);
    ASSERT_EQ(whole.back(), '\n');
    ASSERT_EQ(read(name), static_cast<int>(entries)) << name;
    int taken = 0;
    for (std::size_t n = 0; n + 1 < whole.size(); ++n) {
      const std::string cut = whole.substr(0, n);
      dir.file(name, cut);
      log.clear();
      const int got = read(name);
      if (got < 0) {
        EXPECT_TRUE(log.contains("calibration file [" + name + "]")) << name << " cut after " << n;
        continue;
      }
      ++taken;
      const std::size_t depth = std::count(cut.begin(), cut.end(), '{') - std::count(cut.begin(), cut.end(), '}');
      const bool afterAnEntry = depth == 0 && cut.find_last_not_of('\n') == cut.rfind('}');
      EXPECT_TRUE(afterAnEntry && static_cast<std::size_t>(got) < entries)
          << name << " cut after " << n << " bytes is taken with " << got << " entries: [" << cut << "]";
    }
    EXPECT_EQ(taken, entries > 1 ? 2 : 0) << name << ": " << taken << " of " << whole.size() - 1 << " cuts taken";
  };
  cutsRefused("offsets.cali", 1, [](const std::string& f) {
    CaliIOJointTorqueSensorOffset io;
    if (io.readFromProtoFile(f) != QZV_OK) return -1;
    EXPECT_EQ(io.m_qzvData.m_offsets.m_values.size(), 7u);
    return 1;
  });
  cutsRefused("dynamics.cali", 2, [](const std::string& f) {
    CaliIODynamics io;
    if (io.readFromProtoFile(f) != QZV_OK) return -1;
    EXPECT_EQ(io.getVersion(), 1.25);
    if (io.getLinkNum() > 0) {
      EXPECT_EQ(io.m_qzvData.m_linkDynamics[0].m_linkMass, 2.5);
    }
    return static_cast<int>(io.getLinkNum());
  });
  // Another tool may write the fields in another order: a file that ends inside its
  // last number is refused all the same (1.25 cut to 1.2 or 1., a time stamp 0xAB to 0xA).
  for (const char* last :
       {"time_stamp: 5\nversion: 1.2", "time_stamp: 5\nversion: 1.", "version: 1.25\ntime_stamp: 0xA"}) {
    dir.file("other.cali", std::string("link_dynamics { link_mass: 0.5 }\n") + last);
    log.clear();
    EXPECT_NE(dynamics.readFromProtoFile("other.cali"), QZV_OK) << last;
    EXPECT_TRUE(log.contains("calibration file [other.cali]")) << last;
  }
  dir.file("other.cali", "time_stamp: 5\nlink_dynamics { link_mass: 0.5 }\nversion: 1.25\n");
  ASSERT_EQ(dynamics.readFromProtoFile("other.cali"), QZV_OK);
  EXPECT_EQ(dynamics.getVersion(), 1.25);
}
