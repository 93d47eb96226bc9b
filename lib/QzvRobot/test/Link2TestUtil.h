#pragma once
// The second arm link under test: robot data with its URDF table, arm states
// as an IDL arm driver sends them.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Link1TestUtil.h"
#include "ZarnikBotMiddleware2.h"

namespace qzv::robottest {

namespace idl = zarnik_arm_msgs::msg;

// Seven revolute joints; joint 3 (index 2) runs the other way with an offset.
inline std::string writeUrdf(const std::string& dir) {
  const std::string path = dir + "/arm.urdf";
  std::ofstream f(path);
  f << "<robot name=\"arm\"><joint name=\"base_fix\" type=\"fixed\"/>";
  for (int i = 0; i < 7; ++i) {
    f << "<joint name=\"j" << i + 1 << "\" type=\"revolute\"><zarnik><mdh_to_rca_coordinate_transform>"
      << "<direction>" << (i == 2 ? -1 : 1) << "</direction><offset>" << (i == 2 ? 0.5 : 0.0) << "</offset>"
      << "</mdh_to_rca_coordinate_transform></zarnik></joint>";
  }
  f << "</robot>";
  return path;
}

inline idl::ArmState idlState(std::uint64_t servo, std::uint8_t safety = 12) {
  idl::ArmState s;
  s.arm_driver().major_version(3);
  s.arm_driver().patch_version(4);
  s.servo_cycle(servo);
  s.safety_board().system_state(safety);
  for (auto& j : s.joint()) j.status_word(5);
  return s;
}

struct Link2Rig {
  test::TempDir tmp{"link2"};  // declared first, so removed last
  std::string dir = tmp.path();
  QzvRobotData data = [this] {
    QzvRobotData d = link1Data();
    d.serial_num = "L2-" + test::uniqueSuffix();
    d.robot_urdf = writeUrdf(dir);
    return d;
  }();
  ZarnikBotMiddleware2 link;
  CycleRecords rec{data};

  QzvSt init() { return link.init(data); }
  QzvSt readState(const idl::ArmState& s) {
    link.m_comm.storeArmState(s);
    return rec.read(link);
  }
  void bringUp(std::uint64_t first = 100) {
    bringUpLink(*this, [](std::uint64_t servo) { return idlState(servo); }, first);
  }
};

}  // namespace qzv::robottest
