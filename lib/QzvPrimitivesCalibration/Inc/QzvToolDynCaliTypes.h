#pragma once
// Shared records of the tool identification macros: the stage enumeration and
// its names, one excitation sample, the thirteen-value result block handed to
// the command set, the names of the identification text files and their
// readers and writers, and the geometry of the arm's wrist (joints 5 to 7 and
// the flange) that the inertial regression of the joint torque methods uses.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "QzvNameTables.h"
#include "QzvStatus.h"

namespace qzv {

class QzvDynamicsBase;

// The stage enumeration QzvToolInertialCaliState, its names and the file name
// constants k_toolCaliFilePath ... come from the name tables.

/// One sample of the excitation trajectory (rad, rad/s, rad/s^2; one entry per joint).
struct jointTrajPoint {
  Eigen::VectorXd q, dq, ddq;
};

/// The identified tool: mass (kg), centre of mass x, y, z (m), then the 3x3
/// inertia tensor (kg m^2) column by column. `valid` is set only by a finished
/// identification; the slot keeps its last valid values otherwise.
struct QzvToolMassCaliResult {
  std::array<double, 13> values{};
  bool valid = false;
};

/// k_toolCaliFilePath + name + k_toolCaliFileSuffix.
std::string toolCaliFileName(const char* name);

/// Result file: "m <mass>", "c <cx> <cy> <cz>", "i <Ixx> <Iyy> <Izz> <Ixy> <Ixz> <Iyz>", default
/// stream formatting of doubles, single spaces, no trailing space; replaced whole. Fails when the
/// file cannot be written (the old file stays).
[[nodiscard]] QzvSt writeToolCaliResultFile(const std::string& path, const std::array<double, 13>& block);
/// Reference torque file: one line per sample, each value followed by one space. Every sample
/// must have `dofs` entries (refused otherwise); replaced whole, fails when the file cannot be
/// written (the old file stays). Names no run: the reference pair is written by
/// writeReferenceTorqueFiles.
[[nodiscard]] QzvSt writeJointTorqueFile(const std::string& path, const std::vector<Eigen::VectorXd>& samples,
                                         int dofs);
/// Reads whitespace-separated numbers, `dofs` at a time. Fails (and appends nothing, naming the file)
/// when the file cannot be opened, `dofs` is not positive, or the file is not whole: it does not end
/// with a line feed, holds a text that is not a number, a torque beyond the bound, no sample, or an
/// incomplete last sample. A file cut exactly at the end of a line reads as fewer samples: its user
/// compares the count with the run's. A last line "# run <id>" names the run that wrote the file:
/// its id goes to `*runId` (empty when the file names none; null takes no id).
[[nodiscard]] QzvSt readJointTorqueFile(const std::string& path, int dofs, std::vector<Eigen::VectorXd>* samples,
                                        std::string* runId = nullptr);
/// A name for one run's reference pair, unlike any other run's: the UTC time to the nanosecond
/// and a random number.
std::string newReferenceRunId();
/// The reference pair of a run without the tool: the posture file (`com`) and the sample file
/// (`iner`), each as writeJointTorqueFile writes it followed by the line "# run <runId>" (runId:
/// 1 to 64 letters, digits and ". : - _"). The two are replaced as one set: when either cannot be
/// written nothing is changed, and when the second cannot be put in place the first is put back as
/// it was. A crash between the two can still leave one new file beside an old one: the reader
/// refuses that pair by their run names.
[[nodiscard]] QzvSt writeReferenceTorqueFiles(const std::string& comPath, const std::vector<Eigen::VectorXd>& com,
                                              const std::string& inerPath, const std::vector<Eigen::VectorXd>& iner,
                                              int dofs, const std::string& runId);
/// Both reference files (readJointTorqueFile), appended only when both are read and name the
/// same run; two that name different runs, or a run and none, are refused, naming both files and
/// their runs. Two that name none (written before the files named their run) are taken, with a
/// warning that they cannot be told to be of one run.
[[nodiscard]] QzvSt readReferenceTorqueFiles(const std::string& comPath, const std::string& inerPath, int dofs,
                                             std::vector<Eigen::VectorXd>* com, std::vector<Eigen::VectorXd>* iner);

/// The wrist as a serial chain: frame W fixed to the link that carries joint 5; each joint i of
/// 5, 6, 7 is placed at `place[i]` in the frame of the previous joint's link (W for joint 5) and
/// turns about the unit `axis[i]` of that placed frame; the flange is `flange` in joint 7's link.
/// The default is the shipped arm's wrist.
struct QzvWristGeometry {
  std::array<Eigen::Isometry3d, 3> place;
  std::array<Eigen::Vector3d, 3> axis;
  Eigen::Isometry3d flange;
  QzvWristGeometry();
  /// Joints 5 to 7 and the flange of a loaded model (7 joints, revolute wrist joints).
  [[nodiscard]] static QzvSt fromModel(const QzvDynamicsBase& model, QzvWristGeometry* out);
};

/// Holding torques of joints 5, 6, 7 for a rigid body fixed to the flange, joints 1 to 4 at rest and
/// no gravity: tau = A (Ixx, Iyy, Izz, Ixy, Ixz, Iyz) + B (m, hx, hy, hz), I about the flange origin
/// and h = m c, both in flange axes. q, dq, ddq: one entry per joint (at least 7). Allocates nothing.
void wristInertialRegression(const QzvWristGeometry& geo, const Eigen::VectorXd& q, const Eigen::VectorXd& dq,
                             const Eigen::VectorXd& ddq, Eigen::Matrix<double, 3, 6>& A,
                             Eigen::Matrix<double, 3, 4>& B);

}  // namespace qzv
