#pragma once
// What the primitive cycle-guard table gives the tool identification macros, the Cartesian
// gain tuning and the pin locator besides its arm: a payload on the flange with the arm's
// sensors reporting it (the external joint torque estimate, the measured joint torques and
// the wrist force/torque reading, as the identification tests' rig fills them), the
// reference files of a run without the tool, the pin locator's contact with its sleeve and
// the in-hand camera of the camera calibration.
#include <cstddef>
#include <memory>
#include <string>

#include <Eigen/Core>

#include "PtConfigParams.h"
#include "GuardRigContact.h"

namespace qzv::pttest::toolcali {

class PayloadSensors;

/// The identification tests' payload fixed to the flange: the plant carries it, the
/// controller's model has its frame without mass (as before an identification). Lives as
/// long as the arm it was mounted on; sense() fills the sensors once.
std::shared_ptr<PayloadSensors> mountPayload(GuardSim& sim);
/// The sensors' view of the payload at the arm's present state: obv.tau_ext (the arm-only
/// model's inverse dynamics minus the applied torque) and io.sensor.ft_wrench (flange axes).
void sense(PayloadSensors& payload, GuardSim& sim);

/// What the payload alone adds to the holding torques standing still at `qDeg` (deg): the
/// torque a joint torque sensor sees of it, the negative of the external torque estimate.
Eigen::VectorXd payloadHoldingTorque(PayloadSensors& payload, const Eigen::VectorXd& qDeg);
/// The holding torques of the arm carrying the payload, standing still at `qDeg` (deg).
Eigen::VectorXd armHoldingTorque(PayloadSensors& payload, const Eigen::VectorXd& qDeg);
/// The payload's weight (N), the magnitude of the force the wrist sensor reads standing still.
double payloadWeight(const PayloadSensors& payload);

/// Still posture `i` (0 to 7) of an identification run (deg); the rows stand the arm at the first.
Eigen::VectorXd postureDeg(std::size_t i);

/// The reference files of a run without the tool in the working folder, as that run writes
/// them (eight postures; one inertia sample per excitation cycle), for `dofs` joints.
void writeNoToolReferences(int dofs);

/// The pin locator as its tests configure it: its hybrid task and posture task, its inputs,
/// its "locateFinish" state and its "locationPose" output.
PtConfigParams pinLocatorConfig();
/// The calibration folder of the pin locator's rows: one for the whole program, so that the
/// pose file's write job, queued by an exit, finds it however late it runs.
const std::string& pinLocatorFolder();
/// The sleeve's reaction to the pin pressed along the TCP's y axis (6 N, no moment), as the
/// observer reports it (world axes).
void pressPinAlongY(GuardSim& sim);

/// The in-hand camera calibration with its "Hold" and "moveCam" children and its inputs.
PtConfigParams inHandCameraConfig();
/// The arm's camera (CAMID_0, on link7) mounted so that, where the arm stands, it is at the
/// first pose of the in-hand calibration (looking at `object` from the sphere about (0.3, 0, 0)):
/// the run's first move is there already, the next ones are a few centimetres each. The
/// observer reports its pose.
void mountCameraAtFirstPose(GuardSim& sim, const Eigen::Vector3d& object);
/// The observer's report of the camera's pose, where the arm's model has it now.
void observeCamera(GuardSim& sim);

}  // namespace qzv::pttest::toolcali
