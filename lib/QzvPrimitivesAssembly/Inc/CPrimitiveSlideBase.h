#pragma once
// Common base of the force-guided sliding searches (spiral and zigzag): the
// tool presses along a principal TCP axis with a set force until contact is
// established, then the derived class slides the TCP along its pattern (sweeps
// of rising density, the n-th in n * timeFactor * 360 cycles) in the plane
// across that axis while the tool rocks about it ("wiggle") and a
// bounded random perturbation is added. Every cycle it reports the resistance
// in the search plane ("searchResistanceForce"), the advance along the
// contact axis ("pushDistance"), the shortfall of the contact force
// ("forceDrop") and whether contact has been lost ("lostContact"); the plan's
// transitions decide on them. Tasks: "UnifiedControl" (unified motion/force,
// on the TCP) and "PostureControl". Not registered by itself.
#include <cstdint>

#include <Eigen/Core>

#include "CPrimitiveBase.h"
#include "QzvFrame.h"

namespace qzv {

class CTaskUnifiedMotionForce;

class CPrimitiveSlideBase : public CPrimitiveBase {
public:
  /// Wiggle ranges above this (degrees) need a period of at least range / k_wiggleRangeToPeriodRatio seconds.
  static constexpr double k_wiggleRangeThreshold = 9.0;
  static constexpr double k_wiggleRangeToPeriodRatio = 5.0;
  /// Consecutive search cycles without task contact after which contact counts as lost.
  static constexpr std::uint32_t k_lostContactTicks = 1500;

  CPrimitiveSlideBase() = default;
  ~CPrimitiveSlideBase() override = default;

  QzvSt enter(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// One search cycle: the contact test, then, in contact and not terminated, the pattern's next
  /// point (updateGeometry) with the wiggle as the force task's goal; in step mode the hold once
  /// terminated; the target pose for the controller.
  QzvSt execute(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt checkTermination(const QzvStateSet& states, QzvCmdSet* cmds) override;
  QzvSt updateInputParams() override;
  QzvSt updateStateParams(const QzvStateSet& states, QzvCmdSet* cmds) override;
  /// Advances the wiggle by one tick: range * sin(2 pi k / (1000 period)).
  virtual QzvSt updateWiggle();
  /// One step of the derived pattern: sets m_x and m_y.
  virtual QzvSt updateGeometry() = 0;

  CTaskUnifiedMotionForce* m_forceTask = nullptr;  // not owned
  Eigen::Vector3d m_contactAxis = Eigen::Vector3d::Zero();    // TCP axes
  Eigen::Vector3d m_searchAxis = Eigen::Vector3d::Zero();     // TCP axes
  Eigen::Vector3d m_companionAxis = Eigen::Vector3d::Zero();  // contact x search
  double m_contactForce = 0.0;                                // N
  QzvFrame m_startFrame;                                      // TCP at entry, world
  QzvFrame m_targetFrame;                                     // commanded TCP, world
  double m_wiggleAngle = 0.0;                                 // rad
  double m_wiggleRange = 0.0;                                 // rad
  double m_wigglePeriod = 1.0;                                // s
  std::uint32_t m_wiggleTick = 0;
  std::int32_t m_startDensity = 1;
  bool m_contactEstablished = false;
  double m_randomScale = 1.0 / 6.0;  // fixed share of the random perturbation
  double m_randomFactor = 0.0;       // user share, [0, 1]
  bool m_holdApplied = false;
  std::uint32_t m_lostContactTicks = 0;
  double m_x = 0.0;  // m, pattern offset along the search axis
  double m_y = 0.0;  // m, pattern offset along the companion axis
  // The pattern's sweeps: the n-th sweep takes n * timeFactor * 360 control cycles.
  std::int32_t m_step = 0;  // cycle within the sweep
  std::int32_t m_stepsPerSweep = 0;
  std::uint32_t m_n = 1;           // the sweep's density
  std::uint32_t m_timeFactor = 2;  // input "timeFactor"
  bool m_newSweep = true;

protected:
  /// Contact is established once the force along the contact axis reaches the contact force.
  QzvSt detectContact(const QzvStateSet& states);
  /// max(lower, min(value, upper)).
  static double cap(const double& value, const double& lower, const double& upper);
  /// Clears the lost-contact counter in a cycle in which the force task feels contact, counts it up otherwise.
  QzvSt checkContact();
  /// Reads "timeFactor" (refused unless positive) and the base's inputs; a negative start density is refused.
  QzvSt readSweepInputs();
  /// At entry: the sweep of density "startDensity" is the first to begin; in a manual state every sweep takes
  /// twice as long (the time factor doubled).
  void startSweeps(const QzvStateSet& states);
  /// Begins the sweep of density m_n at its first cycle.
  void beginSweep();
  /// Counts one cycle of the sweep; after its last one the next, denser sweep is due.
  void advanceSweep();
  /// A draw in [-1, 1] from the process-wide generator seeded at entry.
  double uniform() const;
  /// In step mode, once terminated: releases the force axes and holds the current TCP pose.
  QzvSt handleStepTermination(const QzvStateSet& states);
  /// The force part of the observer's external wrench in TCP axes; false without an observer record.
  static bool tcpForce(const QzvStateSet& states, Eigen::Vector3d& f);
  /// The target frame: start position plus the pattern offsets (x along the
  /// search axis, y along the companion axis), start rotation turned by the wiggle.
  void composeTarget(double x, double y);
};

}  // namespace qzv
