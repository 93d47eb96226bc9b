#pragma once
// ScrewFasten: drives the tool along a principal TCP axis ("insertDir") into a
// screw hole under Cartesian impedance ("PosOriControl", a local
// variable-stiffness impedance task): the advance starts softly (0.05 t^2 m/s,
// at most "insertVel") and stops in every cycle in which the contact force
// reaches "maxContactForce"; the first time it does, the screw hole is reached
// and the stiffness across the screw axis drops to "stiffnessScale" of the
// configured one (or, with "ioScrewInHole" naming a BOOL state, while that state
// is true). Latches of the BOOL states named by "ioFinish", "ioScrewJam" and
// "ioScrewInHole" ("NONE": not watched) are reported with the advance since
// contact; the plan's transitions end it.
#include <cstddef>
#include <string>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskLocalVariStiffImpedance;

class CPrimitiveScrewFasten : public CPrimitiveBase {
public:
  using Vector6d = Eigen::Matrix<double, 6, 1>;

  /// IO state names up to this length are taken at entry without allocating.
  static constexpr std::size_t k_ioNameChars = 255;

  CPrimitiveScrewFasten();
  /// Also makes the stiffness filter's storage and the IO names' room, so that no entry allocates.
  QzvSt init(const PtConfigParams& cfg, CMultiTaskController* controller, QzvLEDController* led) override;
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Contact test and the advance of this cycle.
  QzvSt contactMotionCtrl(const QzvStateSet& states);
  /// Chooses, filters and hands the stiffness to the task.
  QzvSt stiffnessScale(const QzvStateSet& states);

  Eigen::Vector3d m_insertDir = Eigen::Vector3d::Zero();  // world after entry
  double m_maxContactForce = 0.0;                          // N
  QzvFrame m_targetFrame;                                  // commanded TCP, world
  CTaskLocalVariStiffImpedance* m_impedanceTask = nullptr;  // not owned
  double m_insertVel = 0.0;                                // m/s
  bool m_finished = false;
  bool m_screwIn = false;
  bool m_jammed = false;
  bool m_reachedScrewHole = false;
  QzvFrame m_contactFrame;
  Eigen::VectorXd m_baseStiffness = Eigen::VectorXd::Zero(6);
  Eigen::VectorXd m_reducedStiffness = Eigen::VectorXd::Zero(6);
  std::string m_ioScrewInHole = "NONE";
  std::string m_ioFinish = "NONE";
  std::string m_ioScrewJam = "NONE";
  LpfButterworth<Vector6d> m_stiffnessFilter;

private:
  /// Hands the stiffness to the task in the target frame's axes; a wrong size is reported and ignored.
  void applyStiffness(const Eigen::VectorXd& stiffness);
  /// The named BOOL among the robot states (or, failing that, the IO states).
  static QzvSt readIo(const QzvStateSet& states, const std::string& name, bool& value);

  Vector6d m_stiffnessIn = Vector6d::Zero();
  Vector6d m_stiffnessOut = Vector6d::Zero();
  Eigen::VectorXd m_stiffnessCmd = Eigen::VectorXd::Zero(6);
};

}  // namespace qzv
