#pragma once
// Common base of the peg-in-hole primitives: the contact axis (a principal TCP
// axis), the search axis across it and their companion, the contact force; at
// entry it records the TCP pose, sets the unified motion/force task
// ("UnifiedControl") to press along the contact axis and freezes the joint
// posture ("PostureControl"); after termination in step mode it holds the arm.
#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskUnifiedMotionForce;

class CPrimitivePihBase : public CPrimitiveBase {
public:
  CPrimitivePihBase() = default;
  ~CPrimitivePihBase() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// updateContactAxis, updateSearchCompanionAxes, updateContactForce.
  QzvSt updateInputParams() override;
  virtual QzvSt updateContactAxis();
  virtual QzvSt updateSearchCompanionAxes();
  virtual QzvSt updateContactForce();
  /// In step mode, once terminated: releases the force axes, holds the current TCP pose, zero wrench.
  virtual QzvSt handleStepTermination(const QzvStateSet& states, QzvCmdSet* cmds);

  QzvFrame m_startFrame;
  QzvFrame m_startFrameInv;
  Eigen::Vector3d m_contactAxis = Eigen::Vector3d::Zero();    // TCP axes
  Eigen::Vector3d m_searchAxis = Eigen::Vector3d::Zero();     // TCP axes
  Eigen::Vector3d m_companionAxis = Eigen::Vector3d::Zero();  // TCP axes
  double m_contactForce = 0.0;                                // N
  CTaskUnifiedMotionForce* m_taskUnified = nullptr;           // not owned
  bool m_holdApplied = false;
};

}  // namespace qzv
