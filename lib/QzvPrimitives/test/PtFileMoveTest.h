#pragma once
// The moves read from a file below the configuration folder (a list of
// postures, a timed joint path, a taught Cartesian path): the joint moves'
// configuration and inputs, and tests on the simulated arm with a temporary
// configuration folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PrimitivesTestConfigs.h"
#include "PtMotionTestUtil.h"
#include "QzvTempDir.h"

namespace qzv::pttest {

// A joint move of type that reads the file "pathfile", on a posture task.
inline PtConfigParams jointFileMoveConfig(const std::string& name, const std::string& type) {
  PtConfigParams c = moveConfig(name, type, jointPathInputsWith({{"pathfile", ParamType::STRING}}));
  c.m_taskParams.push_back(postureTask());
  return c;
}

// Its inputs: 60 deg/s and 120 deg/s^2 on every joint, absolute postures, the file.
inline void jointFileMoveInputs(CPrimitiveBase& pt, const std::string& file) {
  setInput(pt, "maxJntVel", std::vector<double>(7, 60.0));
  setInput(pt, "maxJntAcc", std::vector<double>(7, 120.0));
  setInput(pt, "relativeToStart", false);
  setInput(pt, "targetTolLevel", 1);
  setInput(pt, "pathfile", file);
}

// The simulated arm with its speed limits and a temporary configuration folder
// (named after the test) holding the empty folder `sub`.
class ConfigFolderTest : public ::testing::Test {
protected:
  ConfigFolderTest(const char* name, const char* sub) : tmp(name), dir(tmp.path()), m_sub(sub) {}
  void SetUp() override {
    setSpeedLimits(sim.data);
    std::filesystem::create_directories(dir + "/" + m_sub);
    sim.data.config_path = dir;
  }
  PtSim sim;
  test::TempDir tmp;
  const std::string dir;

private:
  std::string m_sub;
};

// As ConfigFolderTest, with a scene object pool in the state set for the
// coordinates of the Cartesian path moves.
class CartConfigFolderTest : public ConfigFolderTest {
protected:
  CartConfigFolderTest(const char* name, const char* sub) : ConfigFolderTest(name, sub) {
    sim.states.m_objPool = &objects;
  }
  QzvObjPool objects;
};

}  // namespace qzv::pttest
