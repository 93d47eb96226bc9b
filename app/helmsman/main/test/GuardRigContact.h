#pragma once
// The arms and worlds a row of the primitive cycle-guard table chooses: the
// table's own arm (the primitive tests' PtSim, as every row had it), the contact
// tests' arm with a surface or a hole the plant presses on, and the long-armed
// arm of the force tests. The contact worlds act on the plant through the flange
// Jacobian and are reported as the observers would; what they push with is
// computed outside the guard, between cycles.
//
// Besides: the inputs, files and end conditions of the table's contact,
// polishing and contour rows that need these worlds.
#include <deque>
#include <memory>
#include <string>

#include "CMultiTaskController.h"
#include "CPrimitiveBase.h"
#include "ParamSet.h"
#include "ContactTestRig.h"
#include "HoleRig.h"
#include "PtTestArm.h"
#include "QzvLEDController.h"

namespace qzv::pttest {

enum class GuardArm {
  Table,    // the primitive tests' arm (PtSim): no world acts on the plant
  Contact,  // the contact tests' arm: a surface or a hole acts on the plant
  LongArm,  // the force tests' arm scaled by 10, a push by hand acts on the plant
};

struct GuardSim {
  using Vec6 = Eigen::Matrix<double, 6, 1>;

  explicit GuardSim(GuardArm kind = GuardArm::Table);

  GuardArm arm;
  QzvRobotData data;
  CMultiTaskController ctl;
  std::unique_ptr<QzvDynamicsBase> plant;
  QzvIOData io;
  QzvObvStateData obv;
  QzvActuatorData act;
  QzvLEDController led;
  QzvStateSet states;
  QzvCmdSet cmds;
  SystemState sysState = SystemState::WORKING_AUTO_EXECUTE;
  std::deque<PtConfigParams> configs;

  // The world of the contact and long arms (none on the table's arm).
  cptest::Surface surface;                    // a plane or a cylinder
  holetest::Hole hole;                        // a hole, once placeHole put it there
  holetest::Peg peg;                          // the tool tip that meets it
  bool holePlaced = false;
  holetest::HoleContact holeTouch;            // where the tip is with respect to the hole
  Vec6 hand = Vec6::Zero();                   // a push by hand at the TCP, base axes
  ParamSet sysStates;                         // the system's IO states a row names
  Vec6 wrench = Vec6::Zero();                 // what the world pushes with at the TCP, base axes

  /// Controller, then 1 ms of the plant (under the world's wrench on the contact and long arms).
  QzvSt step();
  const PtConfigParams& keep(const PtConfigParams& cfg) {
    configs.push_back(cfg);
    return configs.back();
  }
  QzvFrame tcp() const { return ctl.getDynamics()->m_tcpPose; }
  /// The world's wrench of the plant's state, reported as the observers would (contact and long arms).
  void touch();
  /// The surface across the TCP's z axis `gap` ahead of the tool (a plane facing it).
  void placePlane(double gap);
  /// A vertical (TCP z) cylinder of `radius` touched `gap` beyond the tool along the TCP's `side` axis.
  void placeCylinder(double radius, const Eigen::Vector3d& side, double gap);
  /// A hole across the TCP's z axis whose surface lies `gap` ahead of the tip (inside it when negative).
  void placeHole(double gap, double depth);
  double contactForce() const { return wrench.head<3>().norm(); }

private:
  Eigen::MatrixXd m_J;
  int m_flangeId = -1;
};

// ---- the contact, polishing and contour rows' pieces --------------------------------

namespace contactrows {

/// The folder of the files these rows read and write: the robot configuration path
/// (whose "../../trajectory/" is the trajectory folder) and the calibration folder.
const std::string& configPath();
const std::string& trajectoryDir();
const std::string& calibrationDir();

PtConfigParams screwConfig();
void screwInputs(GuardSim& sim, CPrimitiveBase& pt);
std::string screwDone(const GuardSim& sim, const CPrimitiveBase& pt);

PtConfigParams polishEdgeConfig();
void polishEdgeInputs(GuardSim& sim, CPrimitiveBase& pt);
/// Pressed on the surface with its goal force (within 3 N) and stroked `least` m along it.
std::string pressesAndStrokes(const GuardSim& sim, const QzvFrame& start, double least);

PtConfigParams movePolishConfig(bool cop);
/// The path file (5 cm along the TCP's x, then 2 cm along y, pressing 10 N), the inputs,
/// and the plan's preparation of the path (off the cycle, as a plan's assignment runs it).
void movePolishInputs(GuardSim& sim, CPrimitiveBase& pt, bool cop);
/// Its path's end reached (the state and the TCP), pressed on the surface with the path's force.
std::string movePolishDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start);

PtConfigParams edgeLearningConfig();
void edgeLearningInputs(GuardSim& sim, CPrimitiveBase& pt);
/// Went round the cylinder by contact, ended, and its taught path is in its file.
std::string edgeLearningDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start);

PtConfigParams contourFixedConfig();
/// A taught contour (points 4 mm apart from the TCP along its y axis) in the calibration folder.
void contourFixedInputs(GuardSim& sim, CPrimitiveBase& pt);
std::string contourFixedDone(const GuardSim& sim, const CPrimitiveBase& pt, const QzvFrame& start);

PtConfigParams cartFloatingSoftConfig();
void cartFloatingSoftInputs(GuardSim& sim, CPrimitiveBase& pt);
/// A push by hand after 50 ms (felt by the plant and seen by the observers).
void cartFloatingSoftWorld(GuardSim& sim, int cycle);

}  // namespace contactrows
}  // namespace qzv::pttest
