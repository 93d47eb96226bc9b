#pragma once
// Configurations, inputs and run loops of the mating primitive tests and the
// benchmark, on the hole rig (a plane to press on) at a posture inside the
// mating workspace band.
#include <chrono>
#include <string>
#include <thread>

#include "CPrimitiveMatingBase.h"
#include "ContactTestRig.h"
#include "HoleRig.h"
#include "ParamData.h"

namespace qzv::matetest {

using cptest::config;
using cptest::setIn;
using cptest::stateOf;
using holetest::HoleSim;

/// The test arm with the elbow bent so that the mating workspace check passes.
inline Eigen::VectorXd matingPosture() {
  Eigen::VectorXd q = ctrltest::q0();
  q[3] = -1.8;
  return q;
}

inline QzvTaskParams hybridTask() {
  QzvTaskParams p = cptest::taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL, 2000.0, 100.0);
  p.forceKp = Eigen::VectorXd::Constant(6, 0.5);
  p.forceKv = Eigen::VectorXd::Constant(6, 20.0);
  p.forceKi = Eigen::VectorXd::Zero(6);
  return p;
}

inline PtConfigParams matingConfig(const std::string& type, bool raster = false) {
  std::vector<std::pair<std::string, ParamType>> in = {
      {"matingRange", ParamType::DOUBLE}, {"maxMatingVel", ParamType::DOUBLE}, {"totalMatingTimes", ParamType::INT},
      {"forceDir", ParamType::VEC_3d},    {"matingDir", ParamType::VEC_3d},     {"matingForce", ParamType::DOUBLE},
      {"safetyForce", ParamType::DOUBLE}, {"maxMotionDisInForceDir", ParamType::DOUBLE}};
  if (raster) {
    in.push_back({"rasterRange", ParamType::DOUBLE});
    in.push_back({"maxRasterVel", ParamType::DOUBLE});
    in.push_back({"rasterDir", ParamType::VEC_3d});
  }
  return config(type, in, {{"matingFinished", ParamType::BOOL}},
                {hybridTask(), cptest::postureCfg(QzvTaskType::TASK_POSTURE_BLENDING)});
}

struct MatingInputs {
  double range = 0.004;  // m, or degrees for the rub
  double maxVel = 0.02;
  int times = 1;
  ParamVector3d forceDir = ParamVector3d(0, 0, 1);
  ParamVector3d matingDir = ParamVector3d(1, 0, 0);
  double force = 5.0;
  double safetyForce = 30.0;
  double maxDis = 0.01;
  double rasterRange = 0.001;
  double maxRasterVel = 0.02;
  ParamVector3d rasterDir = ParamVector3d(0, 1, 0);
};

inline void setMatingInputs(CPrimitiveBase& pt, const MatingInputs& m, bool raster = false) {
  setIn(pt, "matingRange", m.range);
  setIn(pt, "maxMatingVel", m.maxVel);
  setIn(pt, "totalMatingTimes", m.times);
  setIn(pt, "forceDir", m.forceDir);
  setIn(pt, "matingDir", m.matingDir);
  setIn(pt, "matingForce", m.force);
  setIn(pt, "safetyForce", m.safetyForce);
  setIn(pt, "maxMotionDisInForceDir", m.maxDis);
  if (raster) {
    setIn(pt, "rasterRange", m.rasterRange);
    setIn(pt, "maxRasterVel", m.maxRasterVel);
    setIn(pt, "rasterDir", m.rasterDir);
  }
}

/// Cycles the primitive (the arm moving) until `ready` holds, giving the background job real time; false after 20 s.
template <class Ready>
bool cycleUntil(HoleSim& sim, CPrimitiveBase& pt, Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (sim.cycle(pt) != QZV_OK) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

/// Waits in real time, the simulated arm standing still (not cycled), until the
/// background job has made `ready` hold; false after 20 s. What the arm does next
/// is then the same however late the job ran.
template <class Ready>
bool waitWithoutCycling(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace qzv::matetest
