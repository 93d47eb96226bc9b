// Version test, command permission, MDH/RCA conversion and the URDF table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "QzvTempDir.h"
#include "StartupLogCapture.h"
#include "ZarnikArmMsgsUtility.h"

namespace zarnik_arm_msgs {
namespace {

TEST(ArmMsgsUtility, ArmDriverVersions) {
  struct Case {
    uint8_t major, minor, patch;
    bool ok;
  };
  const Case cases[] = {{3, 0, 0, true}, {3, 0, 9, true}, {3, 1, 0, false},
                        {2, 0, 0, false}, {4, 0, 0, false}, {0, 0, 0, false}};
  for (const Case& c : cases) {
    msg::ArmState s;
    s.arm_driver().major_version(c.major);
    s.arm_driver().minor_version(c.minor);
    s.arm_driver().patch_version(c.patch);
    // The casts to int matter for the message: a uint8_t would be streamed as a character, not as
    // a number.
    EXPECT_EQ(IsArmDriverCompatible(s), c.ok) << int(c.major) << "." << int(c.minor) << "." << int(c.patch);
  }
}

TEST(ArmMsgsUtility, CommandsOnlyInRecoveryReducedNormalAndTransition) {
  // Walks through every value the byte can hold, so unassigned codes are shown to be refused as
  // well. The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    msg::ArmState s;
    s.safety_board().system_state(static_cast<uint8_t>(code));
    const bool allowed = code == 9 || code == 10 || code == 12 || code == 14;
    EXPECT_EQ(IsCommandAllowed(s), allowed) << code;
  }
}

TEST(ArmMsgsUtility, ConversionsAreInverse) {
  // Only joints 2 and 5 get entries of their own: one flips the sign and shifts, the other only
  // shifts, so a mix-up of direction and offset shows.
  std::vector<MdhToRcaCoordinateTransform> table(7);
  table[2] = {-1.0f, 0.5f};
  table[5] = {1.0f, -0.25f};
  msg::ArmState s;
  s.joint()[2].link_position(1.0f);
  s.joint()[2].motor_position(1.0f);
  s.joint()[2].joint_torque(4.0f);
  s.joint()[2].link_velocity(0.3f);
  s.joint()[5].link_position(1.0f);
  TransformMdhToRcaCoordinates(table, s);
  // Positions become direction * value + offset: -1 * 1 + 0.5 = -0.5 for joint 2 and 1 * 1 - 0.25
  // = 0.75 for joint 5. Torque and velocity take the sign alone, since a shifted zero position
  // does not change them.
  EXPECT_FLOAT_EQ(s.joint()[2].link_position(), -0.5f);
  EXPECT_FLOAT_EQ(s.joint()[2].motor_position(), -0.5f);
  EXPECT_FLOAT_EQ(s.joint()[2].joint_torque(), -4.0f);
  EXPECT_FLOAT_EQ(s.joint()[2].link_velocity(), -0.3f);
  EXPECT_FLOAT_EQ(s.joint()[5].link_position(), 0.75f);

  msg::ArmCommand c;
  c.joint()[2].position_desired(-0.5f);
  c.joint()[2].torque_desired(2.0f);
  c.joint()[2].gravity_compensation(3.0f);
  c.joint()[5].position_desired(0.75f);
  TransformRcaToMdhCoordinates(table, c);
  // The way back removes the offset before applying the sign: (-0.5 - 0.5) * -1 = 1. In the other
  // order the result would be 0.5 - 0.5 = 0.
  EXPECT_FLOAT_EQ(c.joint()[2].position_desired(), 1.0f);
  EXPECT_FLOAT_EQ(c.joint()[2].torque_desired(), -2.0f);
  EXPECT_FLOAT_EQ(c.joint()[2].gravity_compensation(), -3.0f);
  EXPECT_FLOAT_EQ(c.joint()[5].position_desired(), 1.0f);
  // A short table converts only the joints it covers.
  std::vector<MdhToRcaCoordinateTransform> shortTable(1, {-1.0f, 0.0f});
  msg::ArmState t;
  t.joint()[3].link_position(2.0f);
  TransformMdhToRcaCoordinates(shortTable, t);
  EXPECT_FLOAT_EQ(t.joint()[3].link_position(), 2.0f);
}

// A null dir leaves out the whole transform element, and off is then not read. With a dir given,
// off must be a real string, because appending a null pointer to a std::string is undefined.
std::string jointXml(const char* name, const char* type, const char* dir, const char* off) {
  std::string j = std::string("<joint name=\"") + name + "\" type=\"" + type + "\">";
  if (dir != nullptr)
    j += std::string("<zarnik><mdh_to_rca_coordinate_transform><direction>") + dir + "</direction><offset>" + off +
         "</offset></mdh_to_rca_coordinate_transform></zarnik>";
  return j + "</joint>";
}

TEST(ArmMsgsUtility, TableFromTheUrdf) {
  const qzv::test::TempDir tmp("urdf");
  const std::string dir = tmp.path();
  auto write = [&](const std::string& file, const std::string& body) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the caller gets the path to load.
    std::ofstream(dir + "/" + file) << body;
    return dir + "/" + file;
  };
  // Starts with three entries although the file yields two, which shows that loading replaces the
  // table instead of appending to it.
  std::vector<MdhToRcaCoordinateTransform> table(3);
  // The fixed joint between the two moving ones has no transform and must take no slot, so j2
  // lands at index 1. The blanks around its direction must not stop the number from being read.
  const std::string good = write("a.urdf", "<robot name=\"r\"><link name=\"l\"/>" + jointXml("j1", "revolute", "-1", "0.5") +
                                               jointXml("f", "fixed", nullptr, nullptr) +
                                               jointXml("j2", "continuous", " 1 ", "-0.25") + "</robot>");
  ASSERT_EQ(LoadMdhToRcaCoordinatesFromUrdf(good, table), QZV_OK);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_FLOAT_EQ(table[0].direction, -1.0f);
  EXPECT_FLOAT_EQ(table[0].offset, 0.5f);
  EXPECT_FLOAT_EQ(table[1].direction, 1.0f);
  EXPECT_FLOAT_EQ(table[1].offset, -0.25f);

  // A robot without joints is valid: the load succeeds and clears the two entries left from the
  // load above.
  EXPECT_EQ(LoadMdhToRcaCoordinatesFromUrdf(write("b.urdf", "<robot name=\"r\"><link name=\"l\"/></robot>"), table), QZV_OK);
  EXPECT_TRUE(table.empty());

  LogCapture log;
  struct Bad {
    std::string body;
    const char* why;
  };
  const Bad bad[] = {
      {"<robot>" + jointXml("j1", "revolute", nullptr, nullptr) + "</robot>", "lacks a numeric"},
      {"<robot>" + jointXml("j1", "revolute", "one", "0") + "</robot>", "lacks a numeric"},
      {"<robot><joint name=\"j\"/></robot>", "has no type"},
      {"<model/>", "root element is not robot"},
      {"<robot>", "failed to load"},
  };
  int k = 0;
  for (const Bad& b : bad) {
    // Refilled before each load, so that an empty table afterwards proves the failed load cleared
    // it and left no stale transforms.
    table.assign(2, {});
    EXPECT_EQ(LoadMdhToRcaCoordinatesFromUrdf(write("bad" + std::to_string(k++) + ".urdf", b.body), table), QZV_FATAL);
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(log.contains(b.why)) << b.why;
  }
  EXPECT_EQ(LoadMdhToRcaCoordinatesFromUrdf(dir + "/missing.urdf", table), QZV_FATAL);
}

}  // namespace
}  // namespace zarnik_arm_msgs
