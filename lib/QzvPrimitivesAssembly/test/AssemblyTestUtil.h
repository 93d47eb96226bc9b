/*
 * Builds configurations and matching inputs for the assembly primitives, so that tests and
 * benchmark can run them on the simulated hole. A config function declares the parameters, states
 * and tasks of a primitive, and its setter then fills the declared inputs, mostly from a struct of
 * defaults; both steps come before the primitive is entered. Parameter and task names are plain
 * strings that have to agree between the config, the setter and the primitive that looks them up.
 */
#pragma once
// Configurations and inputs of the assembly primitives for the tests and the
// benchmark, on the hole rig (testsupport/rig/primitive/HoleRig.h).
#include <string>

#include "ContactTestRig.h"
#include "HoleRig.h"
#include "ParamData.h"

namespace qzv::asmtest {

using cptest::config;
using cptest::setIn;
using cptest::stateOf;
using holetest::HoleSim;

// The sliding searches look this task up by exactly this name, and their entry fails without it.
inline QzvTaskParams unifiedTask() { return cptest::taskCfg("UnifiedControl", QzvTaskType::TASK_UNIFIED); }
// The type has to suit the primitive: the sliding searches look for CTaskPosture under the name
// PostureControl, whereas the sleeve looks for CTaskPostureBlending under that same name.
inline QzvTaskParams postureTask(QzvTaskType type = QzvTaskType::TASK_POSTURE) { return cptest::postureCfg(type); }

// The inputs in the first list are common to both patterns; the flag then adds the radius of the
// spiral or the length and height of the zigzag. The state names further down are those that
// CPrimitiveSlideBase::updateStateParams writes.
inline PtConfigParams slideConfig(const std::string& type, bool spiral) {
  std::vector<std::pair<std::string, ParamType>> in = {
      {"contactAxis", ParamType::VEC_3d}, {"searchAxis", ParamType::VEC_3d}, {"contactForce", ParamType::DOUBLE},
      {"wiggleRange", ParamType::DOUBLE}, {"wigglePeriod", ParamType::DOUBLE}, {"startDensity", ParamType::INT},
      {"randomFactor", ParamType::DOUBLE}, {"timeFactor", ParamType::INT}};
  if (spiral) {
    in.push_back({"radius", ParamType::DOUBLE});
  } else {
    in.push_back({"length", ParamType::DOUBLE});
    in.push_back({"height", ParamType::DOUBLE});
  }
  return config(type, in,
                {{"searchResistanceForce", ParamType::DOUBLE}, {"pushDistance", ParamType::DOUBLE},
                 {"forceDrop", ParamType::DOUBLE}, {"lostContact", ParamType::BOOL}},
                {unifiedTask(), postureTask()});
}

// The defaults pass the checks in updateInputParams: both axes are nonzero and perpendicular, the
// period is longer than a control cycle and the random factor lies in [0, 1].
struct SlideInputs {
  ParamVector3d contactAxis = ParamVector3d(0, 0, 1);
  ParamVector3d searchAxis = ParamVector3d(1, 0, 0);
  double contactForce = 10.0;
  // A zero range keeps the wiggle angle at zero, so the tool does not turn unless a test asks for
  // it.
  double wiggleRange = 0.0;
  double wigglePeriod = 1.0;
  int startDensity = 1;
  // Zero cancels the random part of the pattern, which makes the path repeatable from run to run.
  double randomFactor = 0.0;
  // With density 1 this gives a first sweep of 1 * 2 * 360 = 720 steps; the zigzag starts halfway
  // and runs 360 of them.
  int timeFactor = 2;
  double radius = 0.01;  // spiral
  double length = 0.02;  // zigzag
  // Together with the length this confines the zigzag to 0.01 either side of the start along the
  // search axis and 0.002 across it.
  double height = 0.004;
};

// The flag must equal the one given to slideConfig, or the setter addresses inputs which that
// configuration does not declare.
inline void setSlideInputs(CPrimitiveBase& pt, const SlideInputs& s, bool spiral) {
  setIn(pt, "contactAxis", s.contactAxis);
  setIn(pt, "searchAxis", s.searchAxis);
  setIn(pt, "contactForce", s.contactForce);
  setIn(pt, "wiggleRange", s.wiggleRange);
  setIn(pt, "wigglePeriod", s.wigglePeriod);
  setIn(pt, "startDensity", s.startDensity);
  setIn(pt, "randomFactor", s.randomFactor);
  setIn(pt, "timeFactor", s.timeFactor);
  if (spiral) {
    setIn(pt, "radius", s.radius);
  } else {
    setIn(pt, "length", s.length);
    setIn(pt, "height", s.height);
  }
}

inline PtConfigParams pihCheckConfig() {
  PtConfigParams c = config("PIH_CHECK_TRAN",
                            {{"contactAxis", ParamType::VEC_3d}, {"searchAxis", ParamType::VEC_3d},
                             {"contactForce", ParamType::DOUBLE}, {"searchRange", ParamType::DOUBLE},
                             {"searchVelocity", ParamType::DOUBLE}, {"searchForce", ParamType::DOUBLE}},
                            {{"pegIsInHole", ParamType::BOOL}}, {unifiedTask(), postureTask()});
  // Added by hand because it belongs to the output category, while the lists passed to config hold
  // inputs, states and tasks.
  c.m_outputParamConfigs.push_back(pttest::paramCfg("initTcpPose", ParamType::COORD, ParamCategory::PT_OUTPUT));
  return c;
}

// Range, velocity and force can be varied by a test; the axes and the zero contact force are
// fixed.
inline void setPihInputs(CPrimitiveBase& pt, double range = 0.005, double vel = 0.01, double force = 5.0) {
  setIn(pt, "contactAxis", ParamVector3d(0, 0, 1));
  setIn(pt, "searchAxis", ParamVector3d(1, 0, 0));
  setIn(pt, "contactForce", 0.0);
  setIn(pt, "searchRange", range);
  setIn(pt, "searchVelocity", vel);
  setIn(pt, "searchForce", force);
}

// Carries the name that CPrimitiveSleeve::enter searches for. The force gains hold one value per
// axis of the wrench, and the integral gain is zero.
inline QzvTaskParams hybridTask() {
  QzvTaskParams p = cptest::taskCfg("HybridCtrl", QzvTaskType::TASK_HYBRIDCTRL, 2000.0, 100.0);
  p.forceKp = Eigen::VectorXd::Constant(6, 0.5);
  p.forceKv = Eigen::VectorXd::Constant(6, 20.0);
  p.forceKi = Eigen::VectorXd::Zero(6);
  return p;
}

// Asks for the blending posture task, because the sleeve's entry fails when it finds no
// CTaskPostureBlending.
inline PtConfigParams sleeveConfig() {
  return config("SLEEVE",
                {{"insertDir", ParamType::STRING}, {"alignmentDir", ParamType::VEC_6i},
                 {"maxContactForce", ParamType::DOUBLE}, {"insertVel", ParamType::DOUBLE},
                 {"deadbandScale", ParamType::DOUBLE}, {"adjustVelScale", ParamType::DOUBLE}},
                {{"insertDis", ParamType::DOUBLE}, {"isMoving", ParamType::BOOL}},
                {hybridTask(), postureTask(QzvTaskType::TASK_POSTURE_BLENDING)});
}

// Gives a feed along +Z with correction enabled on all axes; the sleeve still skips sideways
// correction along Z, its insertion axis.
struct SleeveInputs {
  std::string insertDir = "Z";
  ParamVector6i alignmentDir = (ParamVector6i() << 1, 1, 1, 1, 1, 1).finished();
  double maxContactForce = 30.0;
  double insertVel = 0.01;
  // Yields deadbands of 5 * 2 = 10 for force and 1.5 * 2 = 3 for moment. The force limit of 30
  // lies above the first, so corrections begin well before the limit is reached.
  double deadbandScale = 2.0;
  double adjustVelScale = 1.0;
};

inline void setSleeveInputs(CPrimitiveBase& pt, const SleeveInputs& s) {
  setIn(pt, "insertDir", s.insertDir);
  setIn(pt, "alignmentDir", s.alignmentDir);
  setIn(pt, "maxContactForce", s.maxContactForce);
  setIn(pt, "insertVel", s.insertVel);
  setIn(pt, "deadbandScale", s.deadbandScale);
  setIn(pt, "adjustVelScale", s.adjustVelScale);
}

inline QzvTaskParams impedanceTask() {
  // Stiffness N/m and N m/rad, damping as ratios.
  QzvTaskParams p = cptest::taskCfg("PosOriControl", QzvTaskType::TASK_LOCALVARISTIFF_IMPEDANCE, 2000.0, 0.7);
  // Eigen's comma initialiser fills a vector without resizing it, so kp must already have six
  // entries here.
  p.kp << 2000, 2000, 2000, 100, 100, 100;
  return p;
}

// insertVel appears twice on purpose: once as the requested input and once as a state that is
// reported back.
inline PtConfigParams screwConfig() {
  return config("SCREWFASTEN",
                {{"insertDir", ParamType::STRING}, {"stiffnessScale", ParamType::DOUBLE},
                 {"maxContactForce", ParamType::DOUBLE}, {"insertVel", ParamType::DOUBLE},
                 {"ioScrewInHole", ParamType::STRING}, {"ioFinish", ParamType::STRING},
                 {"ioScrewJam", ParamType::STRING}},
                {{"insertVel", ParamType::DOUBLE}, {"insertDis", ParamType::DOUBLE}, {"isFinished", ParamType::BOOL},
                 {"isJammed", ParamType::BOOL}, {"isScrewIn", ParamType::BOOL}, {"reachedScrewHole", ParamType::BOOL}},
                {impedanceTask(), postureTask(QzvTaskType::TASK_POSTURE_BLENDING)});
}

struct ScrewInputs {
  std::string insertDir = "Z";
  double stiffnessScale = 0.5;
  double maxContactForce = 8.0;
  double insertVel = 0.005;
  std::string ioScrewInHole = "NONE";
  std::string ioFinish = "NONE";
  std::string ioScrewJam = "NONE";
};

inline void setScrewInputs(CPrimitiveBase& pt, const ScrewInputs& s) {
  setIn(pt, "insertDir", s.insertDir);
  setIn(pt, "stiffnessScale", s.stiffnessScale);
  setIn(pt, "maxContactForce", s.maxContactForce);
  setIn(pt, "insertVel", s.insertVel);
  setIn(pt, "ioScrewInHole", s.ioScrewInHole);
  setIn(pt, "ioFinish", s.ioFinish);
  setIn(pt, "ioScrewJam", s.ioScrewJam);
}

}  // namespace qzv::asmtest
