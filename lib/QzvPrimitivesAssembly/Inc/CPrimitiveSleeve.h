#pragma once
// Sleeve: pushes a sleeve (or a part into a sleeve) along a principal TCP axis
// ("insertDir") at "insertVel" while yielding to contact: forces across the
// insertion axis above their deadband shift the TCP sideways, moments above
// theirs turn it (only while the hybrid task feels contact), and the advance
// pauses while a correction is applied or the contact force reaches
// "maxContactForce". States: "insertDis" (sum of the commanded insertion steps)
// and "isMoving" (a correction in this cycle). It never ends by itself. Tasks:
// "HybridCtrl" (on the flange) and "PostureControl" (posture blending).
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "LpfButterworth.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskHybridCtrl;

class CPrimitiveSleeve : public CPrimitiveBase {
public:
  CPrimitiveSleeve();
  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Sideways correction and the insertion step of this cycle.
  QzvSt posAlignment(const QzvStateSet& states);
  /// Turns about the TCP axes whose moment exceeds its deadband.
  QzvSt oriAlignment(const QzvStateSet& states);

  Eigen::Vector3d m_insertDir = Eigen::Vector3d::Zero();  // TCP axes
  double m_maxContactForce = 0.0;                          // N
  QzvFrame m_targetFrame;                                  // commanded TCP, world
  CTaskHybridCtrl* m_hybridTask = nullptr;                 // not owned
  double m_insertVel = 0.0;                                // m/s
  Eigen::Matrix<std::int32_t, 6, 1> m_alignmentDir = Eigen::Matrix<std::int32_t, 6, 1>::Zero();
  Eigen::Vector3d m_forceDeadband = Eigen::Vector3d::Zero();   // N
  Eigen::Vector3d m_momentDeadband = Eigen::Vector3d::Zero();  // N m
  double m_alignmentGain = 0.0;
  double m_insertDis = 0.0;       // m
  std::int32_t m_correcting = 0;  // 0 or 1
  LpfButterworth<double> m_speedFilter;

private:
  QzvSt initSpeedFilter();
};

}  // namespace qzv
