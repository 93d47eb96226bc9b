#pragma once
// The command and state sets of a gripper under test: the three targets in,
// the state every gripper publishes out, plus what a gripper adds on either
// side; and a loop that steps a gripper until a condition holds.
#include <gtest/gtest.h>

#include <vector>

#include "DeviceTestParams.h"
#include "RuntimeTestEnv.h"

namespace qzv::test {

struct GripperSets : DeviceSets {
  static std::vector<ParamConfig> withTargets(std::vector<ParamConfig> extra) {
    std::vector<ParamConfig> v = {plain("targetForce", ParamType::DOUBLE), plain("targetVel", ParamType::DOUBLE),
                                  plain("targetWidth", ParamType::DOUBLE)};
    for (auto& p : extra) v.push_back(std::move(p));
    return v;
  }
  static std::vector<ParamConfig> withState(std::vector<ParamConfig> extra) {
    std::vector<ParamConfig> v = {plain("state", ParamType::STRING),      plain("width", ParamType::DOUBLE),
                                  plain("reachedForce", ParamType::BOOL), plain("reachedWidth", ParamType::BOOL),
                                  plain("moving", ParamType::BOOL),       plain("desiredWidth", ParamType::DOUBLE)};
    for (auto& p : extra) v.push_back(std::move(p));
    return v;
  }
  // stateExtra: what the gripper publishes beyond the common state; cmdExtra:
  // what it reads beyond the three targets.
  explicit GripperSets(std::vector<ParamConfig> stateExtra, std::vector<ParamConfig> cmdExtra = {})
      : DeviceSets(withTargets(std::move(cmdExtra)), withState(std::move(stateExtra))) {}

  void command(double width, double vel, double force) {
    (void)cmd.setData("targetWidth", &width);
    (void)cmd.setData("targetVel", &vel);
    (void)cmd.setData("targetForce", &force);
  }
  template <typename T>
  T get(const char* name) const {
    T v{};
    EXPECT_EQ(state.getData(name, &v), QZV_OK) << name;
    return v;
  }
};

// Steps the gripper as the control cycle does until cond holds (at most the
// time-out of waitUntil).
template <typename Gripper, typename F>
bool stepUntil(Gripper& g, GripperSets& s, F cond) {
  return waitUntil([&] {
    EXPECT_EQ(g.step(s.cmd, SensorData{true}, &s.state), QZV_OK);
    return cond();
  });
}

}  // namespace qzv::test
