#pragma once
// The sensor calibrations' rows of the primitive cycle-guard table: what they need
// besides the table's arm, and what each run must have achieved by its last cycle.
//
// SensorCaliRig is the observer and the biased sensors of the sensor-offset tests:
// the robot's joint torque offset estimator answers the observer commands (reset,
// set offsets) and the wrist sensor's two-state calibration, the measured joint
// torques carry planted offsets, the wrist sensor a planted offset, the raw torque
// channels and motor temperatures read fixed values. The channel offset's result
// goes to a queue of the rig's own. A row's inputs, world and end condition are
// written against the table's rig type (its members sim, obvCmd, workIn, workDir
// and sensorCali), so this file needs nothing else of the table.
#include <functional>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "ObserverEstimators.h"
#include "PtConfigParams.h"
#include "GuardRigContact.h"
#include "QzvObvData.h"

namespace qzv::pttest::sensorcali {

using Vec6 = Eigen::Matrix<double, 6, 1>;

/// Planted offsets: joint torque sensors (Nm) and wrist sensor (N, Nm).
Eigen::VectorXd plantedJointOffsets();
Vec6 plantedWrenchOffset();

class SensorCaliRig {
public:
  SensorCaliRig();
  /// Wires the observer command record (its per-joint vectors sized for the arm, as
  /// the application sizes its own), the observer's offset state and the primitive.
  void attach(GuardSim& sim, QzvObvCmdData& cmd, CPrimitiveBase& pt);
  /// Between cycles: the observer answers the command, the sensors read their offsets.
  void world(GuardSim& sim, int cycle);
  /// The biased measurements of the sensors.
  void applySensors(GuardSim& sim) const;

  JointTorqueOffsetEstimator estimator;
  Vec6 wrenchApplied = Vec6::Zero();  // what the observer took for the wrist sensor
  CPrimitiveBase* pt = nullptr;
  QzvObvCmdData* cmd = nullptr;
  bool attached = false;
};

// ---- the rows: configurations, inputs (given the rig's folder), end conditions ----
PtConfigParams offsetConfig();
PtConfigParams dynamicOffsetConfig();
PtConfigParams channelConfig();
PtConfigParams gainConfig();
PtConfigParams linkEncoderConfig();
PtConfigParams analysisConfig();
PtConfigParams robotDynamicsConfig();
PtConfigParams forceSensorConfig();

void offsetInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void dynamicOffsetInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void channelInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void gainInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void linkEncoderInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void analysisInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void robotDynamicsInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);
void forceSensorInputs(SensorCaliRig& rig, GuardSim& sim, CPrimitiveBase& pt);

/// False while the channel offsets' run has terminated and its result, posted to the
/// rig's event queue, has not reached the queue's listener (on the queue's own thread).
bool channelPosted(const CPrimitiveBase& pt);

/// Empty once the run has achieved its work, else what it has not.
std::string offsetDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string dynamicOffsetDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string channelDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string gainDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string linkEncoderDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string analysisDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string robotDynamicsDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);
std::string forceSensorDone(const SensorCaliRig& rig, const GuardSim& sim, const CPrimitiveBase& pt);

using Inputs = void (*)(SensorCaliRig&, GuardSim&, CPrimitiveBase&);
using Done = std::string (*)(const SensorCaliRig&, const GuardSim&, const CPrimitiveBase&);

/// A row's inputs on the table's rig: a working folder of its own (the dated records
/// go to "./"), which is also the calibration folder, the observer wired, then `f`.
template <class Rig>
std::function<void(Rig&, CPrimitiveBase&)> inputs(Inputs f, const char* folder) {
  return [f, folder](Rig& r, CPrimitiveBase& pt) {
    r.workIn(folder);
    r.sim.data.calibration_folder = r.workDir->str();
    r.sensorCali.attach(r.sim, r.obvCmd, pt);
    f(r.sensorCali, r.sim, pt);
  };
}
template <class Rig>
void world(Rig& r, int cycle) {
  r.sensorCali.world(r.sim, cycle);
}
/// A row's end condition on what the table's check sees (`Ran`: rig and primitive).
template <class Ran>
std::function<std::string(const Ran&)> done(Done f) {
  return [f](const Ran& r) { return f(r.rig.sensorCali, r.rig.sim, r.pt); };
}

}  // namespace qzv::pttest::sensorcali
